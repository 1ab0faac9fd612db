/*
 * What the set-top board offers drivers loaded as modules, beside the
 * kernel's exports (kernel/module_exports.cpp): only this board has the
 * reserved-memory queries, the clock tree and its power hooks.
 */
#include <qarno/clk.h>
#include <qarno/export.h>
#include <asm/bmem.h>
#include <asm/brcmstb.h>

EXPORT_SYMBOL(bmem_find_region);
EXPORT_SYMBOL(bmem_region_info);
EXPORT_SYMBOL(bmem_get_page);
EXPORT_SYMBOL(clk_get_parent);
EXPORT_SYMBOL(clk_set_parent);
EXPORT_SYMBOL(brcm_pm_register_cb);
EXPORT_SYMBOL(brcm_pm_unregister_cb);
EXPORT_SYMBOL(brcm_pm_set_dram_encoder);
EXPORT_SYMBOL(brcm_pm_deep_sleep);
EXPORT_SYMBOL(brcm_pm_sata_enable);
EXPORT_SYMBOL(brcm_pm_sata_disable);
EXPORT_SYMBOL(brcm_pm_genet_enable);
EXPORT_SYMBOL(brcm_pm_genet_disable);
EXPORT_SYMBOL(brcm_pm_genet1_enable);
EXPORT_SYMBOL(brcm_pm_genet1_disable);
EXPORT_SYMBOL(brcm_pm_moca_enable);
EXPORT_SYMBOL(brcm_pm_moca_disable);
EXPORT_SYMBOL(brcm_pm_usb_enable);
EXPORT_SYMBOL(brcm_pm_usb_disable);
EXPORT_SYMBOL(brcm_pm_network_enable);
EXPORT_SYMBOL(brcm_pm_network_disable);
EXPORT_SYMBOL(brcm_pm_genet_enable_wol);
EXPORT_SYMBOL(brcm_pm_genet_disable_wol);
EXPORT_SYMBOL(brcm_pm_moca_enable_wol);
EXPORT_SYMBOL(brcm_pm_moca_disable_wol);
EXPORT_SYMBOL(brcm_alloc_macaddr);
EXPORT_SYMBOL(brcm_set_nmi_handler);
EXPORT_SYMBOL(brcm_get_ocap_info);
EXPORT_SYMBOL(board_get_partition_map);
EXPORT_SYMBOL(module_frob_sections);
