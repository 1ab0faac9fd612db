/*
 * Fix-ups of PCI chips that report wrong identifiers, classes or
 * ranges, or need a register set before they work; the resets some
 * chips do their own way; the final-phase start-up step that settles the
 * cache line size.
 */
#include "quirks.h"
#include "quirks_hooks.h"

#include "pci.h"
#include "pcie.h"

#include <qarno/delay.h>
#include <qarno/io.h>
#include <qarno/jiffies.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/printk.h>

bool pci_apply_fixup_final_quirks;
unsigned int pci_pci_problems;
int isa_dma_bridge_buggy;

#define F(vendor, device, hook) { vendor, device, FIXUP_ANY_CLASS, 0, hook }
#define FC(vendor, device, cls, hook) { vendor, device, cls, 8, hook }

/*
 * Every phase in the order its hooks run: where a function matches
 * several entries, the earlier one runs first.
 */
/* The board's fix-up of every function, before anything of its header is read. */
static void board_early_fixup(pci_dev *dev)
{
	if (pcibios_early_fixup)
		pcibios_early_fixup(dev);
}

static constexpr pci_fixup fixups_early[] = {
	F(FIXUP_ANY, FIXUP_ANY, board_early_fixup),
	{ 0x104c, 0xb800, 0, 0, fixup_ti816x_class },
	F(0x8086, 0x2578, quirk_unhide_mch_dev6), F(0x8086, 0x2570, quirk_unhide_mch_dev6),
	F(0x8086, 0x032c, quirk_pcie_pxh), F(0x8086, 0x032a, quirk_pcie_pxh), F(0x8086, 0x0329, quirk_pcie_pxh),
	F(0x8086, 0x0321, quirk_pcie_pxh), F(0x8086, 0x0320, quirk_pcie_pxh),
	F(0x197b, 0x2369, quirk_jmicron_ata), F(0x197b, 0x2368, quirk_jmicron_ata), F(0x197b, 0x2366, quirk_jmicron_ata),
	F(0x197b, 0x2365, quirk_jmicron_ata), F(0x197b, 0x2364, quirk_jmicron_ata), F(0x197b, 0x2363, quirk_jmicron_ata),
	F(0x197b, 0x2362, quirk_jmicron_ata), F(0x197b, 0x2361, quirk_jmicron_ata), F(0x197b, 0x2360, quirk_jmicron_ata),
	FC(0x1106, FIXUP_ANY, PCI_CLASS_STORAGE_IDE, quirk_no_ata_d3),
	FC(0x10b9, FIXUP_ANY, PCI_CLASS_STORAGE_IDE, quirk_no_ata_d3),
	FC(0x1002, FIXUP_ANY, PCI_CLASS_STORAGE_IDE, quirk_no_ata_d3),
	FC(0x1166, FIXUP_ANY, PCI_CLASS_STORAGE_IDE, quirk_no_ata_d3),
	F(0x8086, 0x248a, quirk_ide_samemode),
	F(0x1166, 0x0212, quirk_svwks_csb5ide),
	FC(FIXUP_ANY, FIXUP_ANY, PCI_CLASS_BRIDGE_HOST, quirk_mmio_always_on),
};

static constexpr pci_fixup fixups_header[] = {
	F(0x1814, 0x0601, quirk_broken_intx_masking), F(0x1425, 0x0030, quirk_broken_intx_masking),
	F(0x8086, 0x65fa, quirk_intel_mc_errata), F(0x8086, 0x65f9, quirk_intel_mc_errata),
	F(0x8086, 0x65f8, quirk_intel_mc_errata), F(0x8086, 0x65f7, quirk_intel_mc_errata),
	F(0x8086, 0x65e7, quirk_intel_mc_errata), F(0x8086, 0x65e6, quirk_intel_mc_errata),
	F(0x8086, 0x65e5, quirk_intel_mc_errata), F(0x8086, 0x65e4, quirk_intel_mc_errata),
	F(0x8086, 0x65e3, quirk_intel_mc_errata), F(0x8086, 0x65e2, quirk_intel_mc_errata),
	F(0x8086, 0x65c0, quirk_intel_mc_errata), F(0x8086, 0x25fa, quirk_intel_mc_errata),
	F(0x8086, 0x25f9, quirk_intel_mc_errata), F(0x8086, 0x25f8, quirk_intel_mc_errata),
	F(0x8086, 0x25f7, quirk_intel_mc_errata), F(0x8086, 0x25e7, quirk_intel_mc_errata),
	F(0x8086, 0x25e6, quirk_intel_mc_errata), F(0x8086, 0x25e5, quirk_intel_mc_errata),
	F(0x8086, 0x25e4, quirk_intel_mc_errata), F(0x8086, 0x25e3, quirk_intel_mc_errata),
	F(0x8086, 0x25e2, quirk_intel_mc_errata), F(0x8086, 0x25d8, quirk_intel_mc_errata),
	F(0x8086, 0x25d4, quirk_intel_mc_errata), F(0x8086, 0x25d0, quirk_intel_mc_errata),
	F(0x8086, 0x25c0, quirk_intel_mc_errata),
	F(0x1924, 0x0710, fixup_mpss_256), F(0x1924, 0x6703, fixup_mpss_256), F(0x1924, 0x0703, fixup_mpss_256),
	F(0x3388, 0x0020, quirk_hotplug_bridge),
	F(0x8086, 0x1460, quirk_p64h2_1k_io),
	F(0x1000, 0x0001, fixup_rev1_53c810),
	FC(0x9710, FIXUP_ANY, PCI_CLASS_COMMUNICATION_SERIAL, quirk_netmos),
	F(0x1402, 0x2600, quirk_plx_pci9050), F(0x1402, 0x2000, quirk_plx_pci9050), F(0x10b5, 0x9050, quirk_plx_pci9050),
	F(0x102f, 0x0105, quirk_tc86c001_ide),
	F(0x1106, 0x3227, asus_hides_ac97_lpc),
	F(0x1039, 0x0008, quirk_sis_503),
	F(0x1039, 0x0018, quirk_sis_96x_smbus), F(0x1039, 0x0963, quirk_sis_96x_smbus),
	F(0x1039, 0x0962, quirk_sis_96x_smbus), F(0x1039, 0x0961, quirk_sis_96x_smbus),
	F(0x8086, 0x2641, asus_hides_smbus_lpc_ich6),
	F(0x8086, 0x24d0, asus_hides_smbus_lpc), F(0x8086, 0x24cc, asus_hides_smbus_lpc),
	F(0x8086, 0x248c, asus_hides_smbus_lpc), F(0x8086, 0x2480, asus_hides_smbus_lpc),
	F(0x8086, 0x2440, asus_hides_smbus_lpc), F(0x8086, 0x24c0, asus_hides_smbus_lpc),
	F(0x8086, 0x2410, asus_hides_smbus_lpc),
	F(0x8086, 0x1132, asus_hides_smbus_hostbridge), F(0x8086, 0x24c2, asus_hides_smbus_hostbridge),
	F(0x8086, 0x7123, asus_hides_smbus_hostbridge), F(0x8086, 0x2590, asus_hides_smbus_hostbridge),
	F(0x8086, 0x3580, asus_hides_smbus_hostbridge), F(0x8086, 0x3340, asus_hides_smbus_hostbridge),
	F(0x8086, 0x254c, asus_hides_smbus_hostbridge), F(0x8086, 0x255d, asus_hides_smbus_hostbridge),
	F(0x8086, 0x2578, asus_hides_smbus_hostbridge), F(0x8086, 0x2570, asus_hides_smbus_hostbridge),
	F(0x8086, 0x2530, asus_hides_smbus_hostbridge), F(0x8086, 0x2560, asus_hides_smbus_hostbridge),
	F(0x8086, 0x1a30, asus_hides_smbus_hostbridge),
	F(0x8086, 0x0482, quirk_eisa_bridge),
	F(0x1022, 0x7800, quirk_amd_ide_mode), F(0x1002, 0x4390, quirk_amd_ide_mode), F(0x1002, 0x4380, quirk_amd_ide_mode),
	F(0x1179, 0x0605, quirk_transparent_bridge), F(0x8086, 0x124b, quirk_transparent_bridge),
	F(0x5544, 0x0001, quirk_dunord),
	F(0x1106, 0x0597, quirk_vt82c598_id),
	F(0x1106, 0x3337, quirk_via_bridge), F(0x1106, 0x3227, quirk_via_bridge), F(0x1106, 0x3177, quirk_via_bridge),
	F(0x1106, 0x3109, quirk_via_bridge), F(0x1106, 0x3147, quirk_via_bridge), F(0x1106, 0x3074, quirk_via_bridge),
	F(0x1106, 0x8231, quirk_via_bridge), F(0x1106, 0x0686, quirk_via_bridge),
	F(0x1106, 0x3057, quirk_via_acpi), F(0x1106, 0x3040, quirk_via_acpi),
	F(0x1106, 0x3177, quirk_vt8235_acpi),
	F(0x1106, 0x3057, quirk_vt82c686_acpi),
	F(0x1106, 0x3040, quirk_vt82c586_acpi),
	F(0x8086, 0x3a16, quirk_ich7_lpc), F(0x8086, 0x2918, quirk_ich7_lpc), F(0x8086, 0x2916, quirk_ich7_lpc),
	F(0x8086, 0x2914, quirk_ich7_lpc), F(0x8086, 0x2912, quirk_ich7_lpc), F(0x8086, 0x2815, quirk_ich7_lpc),
	F(0x8086, 0x2811, quirk_ich7_lpc), F(0x8086, 0x2814, quirk_ich7_lpc), F(0x8086, 0x2812, quirk_ich7_lpc),
	F(0x8086, 0x2810, quirk_ich7_lpc), F(0x8086, 0x27bd, quirk_ich7_lpc), F(0x8086, 0x27b9, quirk_ich7_lpc),
	F(0x8086, 0x27b8, quirk_ich7_lpc),
	F(0x8086, 0x2641, quirk_ich6_lpc), F(0x8086, 0x2640, quirk_ich6_lpc),
	F(0x8086, 0x25a1, quirk_ich4_lpc_acpi), F(0x8086, 0x24d0, quirk_ich4_lpc_acpi),
	F(0x8086, 0x24cc, quirk_ich4_lpc_acpi), F(0x8086, 0x24c0, quirk_ich4_lpc_acpi),
	F(0x8086, 0x248c, quirk_ich4_lpc_acpi), F(0x8086, 0x2480, quirk_ich4_lpc_acpi),
	F(0x8086, 0x244c, quirk_ich4_lpc_acpi), F(0x8086, 0x2440, quirk_ich4_lpc_acpi),
	F(0x8086, 0x2420, quirk_ich4_lpc_acpi), F(0x8086, 0x2410, quirk_ich4_lpc_acpi),
	F(0x8086, 0x719b, quirk_piix4_acpi), F(0x8086, 0x7113, quirk_piix4_acpi),
	F(0x10b9, 0x7101, quirk_ali7101_acpi),
	F(0x1022, 0x2090, quirk_cs5536_vsa),
	F(0x5333, 0x88f0, quirk_s3_64M), F(0x5333, 0x8880, quirk_s3_64M),
	F(0x1014, 0x028c, quirk_citrine),
	F(0x8086, 0x27bc, quirk_tigerpoint_bm_sts),
};

static constexpr pci_fixup fixups_final[] = {
	F(0x8086, 0x010a, disable_igfx_irq), F(0x8086, 0x0102, disable_igfx_irq),
	F(0x14e4, 0x163a, quirk_brcm_570x_limit_vpd), F(0x14e4, 0x1639, quirk_brcm_570x_limit_vpd),
	F(0x14e4, 0x16ac, quirk_brcm_570x_limit_vpd), F(0x14e4, 0x164c, quirk_brcm_570x_limit_vpd),
	F(0x14e4, 0x16aa, quirk_brcm_570x_limit_vpd), F(0x14e4, 0x164a, quirk_brcm_570x_limit_vpd),
	F(0x1106, 0x324e, quirk_via_cx700_pci_parking_caching),
	F(0x10de, 0x005d, quirk_nvidia_ck804_pcie_aer_ext_cap),
	F(0x8086, 0x1508, quirk_disable_aspm_l0s), F(0x8086, 0x10f4, quirk_disable_aspm_l0s),
	F(0x8086, 0x10f1, quirk_disable_aspm_l0s), F(0x8086, 0x10ec, quirk_disable_aspm_l0s),
	F(0x8086, 0x10e1, quirk_disable_aspm_l0s), F(0x8086, 0x10dd, quirk_disable_aspm_l0s),
	F(0x8086, 0x10db, quirk_disable_aspm_l0s), F(0x8086, 0x10d6, quirk_disable_aspm_l0s),
	F(0x8086, 0x10c8, quirk_disable_aspm_l0s), F(0x8086, 0x10c7, quirk_disable_aspm_l0s),
	F(0x8086, 0x10c6, quirk_disable_aspm_l0s), F(0x8086, 0x10b6, quirk_disable_aspm_l0s),
	F(0x8086, 0x10a9, quirk_disable_aspm_l0s), F(0x8086, 0x10a7, quirk_disable_aspm_l0s),
	FC(0x8086, FIXUP_ANY, PCI_CLASS_NETWORK_ETHERNET, quirk_e100_interrupt),
	F(0x8086, 0x260b, quirk_intel_pcie_pm), F(0x8086, 0x260a, quirk_intel_pcie_pm),
	F(0x8086, 0x2609, quirk_intel_pcie_pm), F(0x8086, 0x2608, quirk_intel_pcie_pm),
	F(0x8086, 0x2607, quirk_intel_pcie_pm), F(0x8086, 0x2606, quirk_intel_pcie_pm),
	F(0x8086, 0x2605, quirk_intel_pcie_pm), F(0x8086, 0x2604, quirk_intel_pcie_pm),
	F(0x8086, 0x2603, quirk_intel_pcie_pm), F(0x8086, 0x2602, quirk_intel_pcie_pm),
	F(0x8086, 0x2601, quirk_intel_pcie_pm), F(0x8086, 0x25fa, quirk_intel_pcie_pm),
	F(0x8086, 0x25f9, quirk_intel_pcie_pm), F(0x8086, 0x25f8, quirk_intel_pcie_pm),
	F(0x8086, 0x25f7, quirk_intel_pcie_pm), F(0x8086, 0x25e7, quirk_intel_pcie_pm),
	F(0x8086, 0x25e6, quirk_intel_pcie_pm), F(0x8086, 0x25e5, quirk_intel_pcie_pm),
	F(0x8086, 0x25e4, quirk_intel_pcie_pm), F(0x8086, 0x25e3, quirk_intel_pcie_pm),
	F(0x8086, 0x25e2, quirk_intel_pcie_pm),
	F(0x8086, 0x359e, quirk_pcie_mch), F(0x8086, 0x3592, quirk_pcie_mch), F(0x8086, 0x3590, quirk_pcie_mch),
	F(0x8086, 0x84cb, quirk_disable_pxb),
	F(0x1078, 0x0001, quirk_mediagx_master),
	F(0x1022, 0x700c, quirk_amd_ordering),
	FC(FIXUP_ANY, FIXUP_ANY, PCI_CLASS_BRIDGE_CARDBUS, quirk_cardbus_legacy),
	F(0x1022, 0x7450, quirk_amd_8131_mmrbc),
	F(0x104c, 0x8231, quirk_xio2000a),
	F(0x1002, 0xcab0, quirk_ati_exploding_mce),
	F(0x8086, 0x7192, quirk_natoma), F(0x8086, 0x7191, quirk_natoma), F(0x8086, 0x7190, quirk_natoma),
	F(0x8086, 0x7181, quirk_natoma), F(0x8086, 0x7180, quirk_natoma), F(0x8086, 0x1237, quirk_natoma),
	F(0x10b9, 0x1651, quirk_alimagik), F(0x10b9, 0x1647, quirk_alimagik),
	F(0x1106, 0x0576, quirk_vsfx),
	F(0x1106, 0x0597, quirk_viaetbf),
	F(0x1106, 0x3112, quirk_vialatency), F(0x1106, 0x8391, quirk_vialatency), F(0x1106, 0x0305, quirk_vialatency),
	F(0x8086, 0x7100, quirk_triton), F(0x8086, 0x1250, quirk_triton), F(0x8086, 0x7030, quirk_triton),
	F(0x8086, 0x122d, quirk_triton),
	F(0x1022, 0x7454, quirk_nopciamd),
	F(0x1039, 0x0496, quirk_nopcipci), F(0x1039, 0x5597, quirk_nopcipci),
	F(0x1033, 0x003b, quirk_isa_dma_hangs), F(0x1033, 0x002d, quirk_isa_dma_hangs),
	F(0x1033, 0x0001, quirk_isa_dma_hangs), F(0x10b9, 0x1533, quirk_isa_dma_hangs),
	F(0x8086, 0x7000, quirk_isa_dma_hangs), F(0x1106, 0x0596, quirk_isa_dma_hangs),
	F(0x1106, 0x0586, quirk_isa_dma_hangs),
	F(0x8086, 0x1237, quirk_passive_release),
	F(0x15b3, 0x5a46, quirk_mellanox_tavor), F(0x15b3, 0x5a44, quirk_mellanox_tavor),
	FC(FIXUP_ANY, FIXUP_ANY, PCI_CLASS_SERIAL_USB, quirk_usb_early_handoff),
};

static constexpr pci_fixup fixups_enable[] = {
	F(0x14e4, 0x1657, quirk_brcm_5719_limit_mrrs),
	F(0x1106, FIXUP_ANY, quirk_via_vlink),
};

/* Tabled for a power-management path that this system does not run. */
static constexpr pci_fixup fixups_resume[] = {
	F(0x8086, 0x2641, asus_hides_smbus_lpc_ich6_resume),
	F(0x1078, 0x0001, quirk_mediagx_master),
	F(0x1106, 0x3112, quirk_vialatency), F(0x1106, 0x8391, quirk_vialatency), F(0x1106, 0x0305, quirk_vialatency),
	F(0x8086, 0x1237, quirk_passive_release),
};

static constexpr pci_fixup fixups_resume_early[] = {
	F(0x10de, 0x005d, quirk_nvidia_ck804_pcie_aer_ext_cap),
	F(0x197b, 0x2369, quirk_jmicron_ata), F(0x197b, 0x2368, quirk_jmicron_ata), F(0x197b, 0x2366, quirk_jmicron_ata),
	F(0x197b, 0x2365, quirk_jmicron_ata), F(0x197b, 0x2364, quirk_jmicron_ata), F(0x197b, 0x2363, quirk_jmicron_ata),
	F(0x197b, 0x2362, quirk_jmicron_ata), F(0x197b, 0x2361, quirk_jmicron_ata), F(0x197b, 0x2360, quirk_jmicron_ata),
	F(0x1106, 0x3227, asus_hides_ac97_lpc),
	F(0x1039, 0x0008, quirk_sis_503),
	F(0x1039, 0x0018, quirk_sis_96x_smbus), F(0x1039, 0x0963, quirk_sis_96x_smbus),
	F(0x1039, 0x0962, quirk_sis_96x_smbus), F(0x1039, 0x0961, quirk_sis_96x_smbus),
	F(0x8086, 0x2641, asus_hides_smbus_lpc_ich6_resume_early),
	F(0x8086, 0x24d0, asus_hides_smbus_lpc), F(0x8086, 0x24cc, asus_hides_smbus_lpc),
	F(0x8086, 0x248c, asus_hides_smbus_lpc), F(0x8086, 0x2480, asus_hides_smbus_lpc),
	F(0x8086, 0x2440, asus_hides_smbus_lpc), F(0x8086, 0x24c0, asus_hides_smbus_lpc),
	F(0x8086, 0x2410, asus_hides_smbus_lpc),
	F(0x1022, 0x7800, quirk_amd_ide_mode), F(0x1002, 0x4390, quirk_amd_ide_mode), F(0x1002, 0x4380, quirk_amd_ide_mode),
	F(0x8086, 0x84cb, quirk_disable_pxb),
	F(0x1022, 0x700c, quirk_amd_ordering),
	FC(FIXUP_ANY, FIXUP_ANY, PCI_CLASS_BRIDGE_CARDBUS, quirk_cardbus_legacy),
};

static constexpr pci_fixup fixups_suspend[] = {
	F(0x8086, 0x2641, asus_hides_smbus_lpc_ich6_suspend),
};

#undef F
#undef FC

struct fixup_range {
	const pci_fixup *start;
	size_t n;
};

template <size_t N> constexpr fixup_range range(const pci_fixup (&t)[N]) { return { t, N }; }

static constexpr fixup_range phases[] = {
	[pci_fixup_early_pass] = range(fixups_early),
	[pci_fixup_header_pass] = range(fixups_header),
	[pci_fixup_final_pass] = range(fixups_final),
	[pci_fixup_enable_pass] = range(fixups_enable),
	[pci_fixup_resume_pass] = range(fixups_resume),
	[pci_fixup_suspend_pass] = range(fixups_suspend),
	[pci_fixup_resume_early_pass] = range(fixups_resume_early),
};

size_t pci_fixup_count(pci_fixup_pass pass)
{
	return (unsigned int)pass > pci_fixup_resume_early_pass ? 0 : phases[pass].n;
}

static bool fixup_matches(const pci_fixup *f, const pci_dev *dev)
{
	return (f->class_code == FIXUP_ANY_CLASS || f->class_code == dev->class_code >> f->class_shift) &&
	       (f->vendor == FIXUP_ANY || f->vendor == dev->vendor) &&
	       (f->device == FIXUP_ANY || f->device == dev->device);
}

void pci_fixup_device(pci_fixup_pass pass, pci_dev *dev)
{
	if ((unsigned int)pass > pci_fixup_resume_early_pass)
		return;
	if (pass == pci_fixup_final_pass && !pci_apply_fixup_final_quirks)
		return;
	const fixup_range &r = phases[pass];
	for (size_t i = 0; i < r.n; i++)
		if (fixup_matches(&r.start[i], dev))
			r.start[i].hook(dev);
}

void pci_fixup_early(pci_dev *dev) { pci_fixup_device(pci_fixup_early_pass, dev); }
void pci_fixup_header(pci_dev *dev) { pci_fixup_device(pci_fixup_header_pass, dev); }
void pci_fixup_final(pci_dev *dev) { pci_fixup_device(pci_fixup_final_pass, dev); }

void pci_final_fixups_all()
{
	u8 cls = 0;
	if (pci_cache_line_size)
		printk(KERN_DEBUG "PCI: CLS %u bytes\n", pci_cache_line_size << 2);
	pci_apply_fixup_final_quirks = true;
	pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev))) {
		pci_fixup_device(pci_fixup_final_pass, dev);
		if (pci_cache_line_size)
			continue;
		u8 tmp;
		pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &tmp);
		if (!tmp || cls == tmp)
			continue;
		if (!cls) {
			cls = tmp;
		} else {
			printk(KERN_DEBUG "PCI: CLS mismatch (%u != %u), using %u bytes\n", cls << 2, tmp << 2,
			       pci_dfl_cache_line_size << 2);
			pci_cache_line_size = pci_dfl_cache_line_size;
		}
	}
	if (!pci_cache_line_size) {
		printk(KERN_DEBUG "PCI: CLS %u bytes, default %u\n", cls << 2, pci_dfl_cache_line_size << 2);
		pci_cache_line_size = cls ? cls : pci_dfl_cache_line_size;
	}
}

static int __init pci_apply_final_quirks()
{
	pci_final_fixups_all();
	return 0;
}
fs_initcall(pci_apply_final_quirks, 018);

/*
 * Matched on the whole class value 0x000c03, which no USB controller
 * (0x0c03xx) has: kept so, the vendor capability of a controller is
 * never written.
 */
static int reset_intel_generic_dev(pci_dev *dev, int probe)
{
	if (dev->class_code != PCI_CLASS_SERIAL_USB)
		return -ENOTTY;
	int pos = pci_find_capability(dev, PCI_CAP_ID_VNDR);
	if (!pos)
		return -ENOTTY;
	if (probe)
		return 0;
	pci_write_config_byte(dev, pos + 0x4, 1);
	msleep(100);
	return 0;
}

static int reset_intel_82599_sfp_virtfn(pci_dev *dev, int probe)
{
	if (probe)
		return 0;
	pcie_wait_pending_transaction(dev);
	pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, 0, PCI_EXP_DEVCTL_BCR_FLR);
	msleep(100);
	return 0;
}

/* Ivy Bridge graphics: the display engine is stopped through its own registers. */
static int reset_ivb_igd(pci_dev *dev, int probe)
{
	if (probe)
		return 0;
	u8 *mmio_base = (u8 *)pci_iomap(dev, 0, 0);
	if (!mmio_base)
		return -ENOMEM;
	iowrite32(0x00000002, mmio_base + 0x45010);
	iowrite32(0x00000005, mmio_base + 0xc2004);
	iowrite32(ioread32(mmio_base + 0xc7204) & ~0x1u, mmio_base + 0xc7204);
	unsigned long timeout = jiffies + msecs_to_jiffies(10000);
	do {
		if (!(ioread32(mmio_base + 0xc7200) & 0xb0000000))
			break;
		msleep(10);
	} while (time_before(jiffies, timeout));
	if (ioread32(mmio_base + 0xc7200) & 0xb0000000)
		dev_warn(&dev->dev, "timeout during reset\n");
	iowrite32(0x00000002, mmio_base + 0xd0100);
	pci_iounmap(dev, mmio_base);
	return 0;
}

static const struct {
	u16 vendor, device;
	int (*reset)(pci_dev *dev, int probe);
} pci_dev_reset_methods[] = {
	{ 0x8086, 0x10ed, reset_intel_82599_sfp_virtfn },
	{ 0x8086, 0x0156, reset_ivb_igd },
	{ 0x8086, 0x0166, reset_ivb_igd },
	{ 0x8086, FIXUP_ANY, reset_intel_generic_dev },
};

int pci_dev_specific_reset(pci_dev *dev, int probe)
{
	for (auto &m : pci_dev_reset_methods)
		if ((m.vendor == dev->vendor || m.vendor == FIXUP_ANY) && (m.device == dev->device || m.device == FIXUP_ANY))
			return m.reset(dev, probe);
	return -ENOTTY;
}

/* Functions of these chips do DMA as function 0 of their slot. */
static pci_dev *pci_func_0_dma_source(pci_dev *dev)
{
	if (!PCI_FUNC(dev->devfn))
		return pci_dev_get(dev);
	return pci_get_slot(dev->bus, PCI_DEVFN(PCI_SLOT(dev->devfn), 0));
}

pci_dev *pci_get_dma_source(pci_dev *dev)
{
	static const u16 ricoh[] = { 0xe822, 0xe230, 0xe832, 0xe476 };
	if (dev->vendor == 0x1180)
		for (u16 d : ricoh)
			if (dev->device == d)
				return pci_func_0_dma_source(dev);
	return pci_dev_get(dev);
}

int pci_dev_specific_acs_enabled(pci_dev *, u16) { return -ENOTTY; }
