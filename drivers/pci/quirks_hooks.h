/*
 * The fix-up hooks, grouped in files by what they do; the phase tables of
 * quirks.cpp name them. Private to the quirk files and their tests.
 */
#pragma once

#include <qarno/pci.h>

/* IDE and SATA controllers: modes, D3, programming interfaces (quirks_ide.cpp). */
void quirk_jmicron_ata(pci_dev *dev);
void quirk_no_ata_d3(pci_dev *dev);
void quirk_ide_samemode(pci_dev *dev);
void quirk_svwks_csb5ide(pci_dev *dev);
void quirk_amd_ide_mode(pci_dev *dev);
void quirk_tc86c001_ide(pci_dev *dev);

/* Identities, classes, BAR sizes and device-record flags (quirks_header.cpp). */
void fixup_ti816x_class(pci_dev *dev);
void quirk_unhide_mch_dev6(pci_dev *dev);
void quirk_mmio_always_on(pci_dev *dev);
void quirk_broken_intx_masking(pci_dev *dev);
void fixup_mpss_256(pci_dev *dev);
void quirk_hotplug_bridge(pci_dev *dev);
void quirk_p64h2_1k_io(pci_dev *dev);
void fixup_rev1_53c810(pci_dev *dev);
void quirk_netmos(pci_dev *dev);
void quirk_plx_pci9050(pci_dev *dev);
void quirk_eisa_bridge(pci_dev *dev);
void quirk_transparent_bridge(pci_dev *dev);
void quirk_dunord(pci_dev *dev);
void quirk_vt82c598_id(pci_dev *dev);
void quirk_cs5536_vsa(pci_dev *dev);
void quirk_s3_64M(pci_dev *dev);
void quirk_citrine(pci_dev *dev);
void quirk_mellanox_tavor(pci_dev *dev);

/* South bridges: their ACPI/SMBus/GPIO ranges, hidden functions, V-Link interrupts (quirks_lpc.cpp). */
void quirk_sis_503(pci_dev *dev);
void quirk_sis_96x_smbus(pci_dev *dev);
void asus_hides_smbus_hostbridge(pci_dev *dev);
void asus_hides_smbus_lpc(pci_dev *dev);
void asus_hides_smbus_lpc_ich6(pci_dev *dev);
void asus_hides_smbus_lpc_ich6_suspend(pci_dev *dev);
void asus_hides_smbus_lpc_ich6_resume_early(pci_dev *dev);
void asus_hides_smbus_lpc_ich6_resume(pci_dev *dev);
void asus_hides_ac97_lpc(pci_dev *dev);
void quirk_via_bridge(pci_dev *dev);
void quirk_via_acpi(pci_dev *dev);
void quirk_via_vlink(pci_dev *dev);
void quirk_vt8235_acpi(pci_dev *dev);
void quirk_vt82c686_acpi(pci_dev *dev);
void quirk_vt82c586_acpi(pci_dev *dev);
void quirk_ich7_lpc(pci_dev *dev);
void quirk_ich6_lpc(pci_dev *dev);
void quirk_ich4_lpc_acpi(pci_dev *dev);
void quirk_piix4_acpi(pci_dev *dev);
void quirk_ali7101_acpi(pci_dev *dev);
void quirk_tigerpoint_bm_sts(pci_dev *dev);

/* Chipset errata: transfer problems, bridge and bus settings, interrupts left on (quirks_chipset.cpp). */
void quirk_pcie_pxh(pci_dev *dev);
void quirk_intel_mc_errata(pci_dev *dev);
void disable_igfx_irq(pci_dev *dev);
void quirk_brcm_570x_limit_vpd(pci_dev *dev);
void quirk_via_cx700_pci_parking_caching(pci_dev *dev);
void quirk_nvidia_ck804_pcie_aer_ext_cap(pci_dev *dev);
void quirk_disable_aspm_l0s(pci_dev *dev);
void quirk_e100_interrupt(pci_dev *dev);
void quirk_intel_pcie_pm(pci_dev *dev);
void quirk_pcie_mch(pci_dev *dev);
void quirk_disable_pxb(pci_dev *dev);
void quirk_mediagx_master(pci_dev *dev);
void quirk_amd_ordering(pci_dev *dev);
void quirk_cardbus_legacy(pci_dev *dev);
void quirk_amd_8131_mmrbc(pci_dev *dev);
void quirk_xio2000a(pci_dev *dev);
void quirk_ati_exploding_mce(pci_dev *dev);
void quirk_natoma(pci_dev *dev);
void quirk_alimagik(pci_dev *dev);
void quirk_vsfx(pci_dev *dev);
void quirk_viaetbf(pci_dev *dev);
void quirk_vialatency(pci_dev *dev);
void quirk_triton(pci_dev *dev);
void quirk_nopciamd(pci_dev *dev);
void quirk_nopcipci(pci_dev *dev);
void quirk_isa_dma_hangs(pci_dev *dev);
void quirk_passive_release(pci_dev *dev);
void quirk_brcm_5719_limit_mrrs(pci_dev *dev);

/* Firmware-owned USB host controllers (drivers/usb/host/pci-quirks.cpp). */
void quirk_usb_early_handoff(pci_dev *dev);

/* State the hooks share with their tests. */
extern int via_vlink_dev_lo, via_vlink_dev_hi;
extern bool asus_hides_smbus;
extern void *asus_rcba_base;
