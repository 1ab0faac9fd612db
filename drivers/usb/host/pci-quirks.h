/*
 * PCI USB host controllers taken from firmware before any driver binds,
 * and what PCI host-controller drivers call: the UHCI reset, the AMD PLL
 * switch around isochronous transfers, the routing of Intel xHCI ports.
 */
#pragma once

#include <qarno/pci.h>

#define PCI_CLASS_SERIAL_USB_UHCI 0x0c0300
#define PCI_CLASS_SERIAL_USB_OHCI 0x0c0310
#define PCI_CLASS_SERIAL_USB_EHCI 0x0c0320
#define PCI_CLASS_SERIAL_USB_XHCI 0x0c0330

void uhci_reset_hc(pci_dev *pdev, unsigned long base);
/* 1 when the controller had to be reset, 0 when firmware left it quiet. */
int uhci_check_and_reset_hc(pci_dev *pdev, unsigned long base);

/* Whether the PLL must be switched around isochronous use; holds the chipset record until usb_amd_dev_put. */
int usb_amd_find_chipset_info();
void usb_amd_dev_put();
void usb_amd_quirk_pll_disable();
void usb_amd_quirk_pll_enable();

bool usb_is_intel_switchable_xhci(pci_dev *pdev);
bool usb_is_intel_ppt_switchable_xhci(pci_dev *pdev);
bool usb_is_intel_lpt_switchable_xhci(pci_dev *pdev);
void usb_enable_xhci_ports(pci_dev *xhci_pdev);
void usb_disable_xhci_ports(pci_dev *xhci_pdev);

/* The chipset record, for its tests. */
struct amd_chipset_info {
	pci_dev *nb_dev, *smbus_dev;
	int nb_type, sb_type;
	int isoc_reqs, probe_count, probe_result;
};
extern amd_chipset_info amd_chipset;
