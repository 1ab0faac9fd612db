/* PCI Express and PCI-X controls and the reset of single functions, within the PCI core. */
#pragma once

#include <qarno/pci.h>

#define PCI_EXP_DEVCTL_PAYLOAD 0x00e0
#define PCI_EXP_DEVCTL_READRQ 0x7000
#define PCI_EXP_DEVCTL_BCR_FLR 0x8000
#define PCI_EXP_DEVSTA_TRPND 0x0020
#define PCI_EXP_DEVCAP2_ARI 0x0020
#define PCI_EXP_DEVCAP2_LTR 0x0800
#define PCI_EXP_DEVCTL2_ARI 0x0020
#define PCI_EXP_DEVCTL2_LTR_EN 0x0400
#define PCI_EXP_DEVCAP2_OBFF_MASK 0x000c0000
#define PCI_EXP_DEVCAP2_OBFF_WAKE 0x00080000
#define PCI_EXP_IDO_REQ_EN 0x0100
#define PCI_EXP_IDO_CMP_EN 0x0200
#define PCI_EXP_OBFF_MSGA_EN 0x2000
#define PCI_EXP_OBFF_MSGB_EN 0x4000
#define PCI_EXP_OBFF_WAKE_EN 0x6000
#define PCI_LTR_MAX_SNOOP_LAT 4
#define PCI_LTR_MAX_NOSNOOP_LAT 6
#define PCI_LTR_VALUE_MASK 0x03ff
#define PCI_LTR_SCALE_SHIFT 10
#define PCI_X_CMD 2
#define PCI_X_CMD_MAX_READ 0x000c
#define PCI_X_STATUS_MAX_READ 0x00600000
#define PCI_AF_CAP 3
#define PCI_AF_CAP_TP 0x01
#define PCI_AF_CAP_FLR 0x02
#define PCI_AF_CTRL 4
#define PCI_AF_CTRL_FLR 0x01
#define PCI_AF_STATUS 5
#define PCI_AF_STATUS_TP 0x01
#define PCI_BUS_FLAGS_NO_MMRBC 0x2
#define ENOTSUPP 524

void pci_configure_ari(pci_dev *dev);
/* Access control, asked for by pci_request_acs, turned on in each function added. */
void pci_enable_acs(pci_dev *dev);

/* Waits up to 700 ms for the Express transactions-pending bit to clear, then goes on with a message. */
void pcie_wait_pending_transaction(pci_dev *dev);
int __pci_dev_reset(pci_dev *dev, int probe);
