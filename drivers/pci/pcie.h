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
#define PCI_ACS_CAP 4
#define PCI_ACS_CTRL 6
#define PCI_ACS_SV 0x01
#define PCI_ACS_RR 0x04
#define PCI_ACS_CR 0x08
#define PCI_ACS_UF 0x10
#define PCI_ACS_EC 0x20
#define PCI_ACS_DT 0x40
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

int pcie_get_mps(pci_dev *dev);
int pcie_set_mps(pci_dev *dev, int mps);
int pcie_get_readrq(pci_dev *dev);
int pcie_set_readrq(pci_dev *dev, int rq);
void pci_configure_ari(pci_dev *dev);
/* The payload-size policy (pcie_bus_config) over the bridge of bus and everything below; mpss: the host's largest code. */
void pcie_bus_configure_settings(pci_bus *bus, u8 mpss);

/* Access control: asked for once, then turned on in each function added. */
void pci_request_acs();
void pci_enable_acs(pci_dev *dev);
bool pci_acs_enabled(pci_dev *dev, u16 acs_flags);
bool pci_acs_path_enabled(pci_dev *start, pci_dev *end, u16 acs_flags);

/* Buffer flush/fill signalling: message variation A, or B whenever the link allows. */
enum pci_obff_signal_type { PCI_EXP_OBFF_SIGNAL_L0 = 0, PCI_EXP_OBFF_SIGNAL_ALWAYS = 1 };
int pci_enable_obff(pci_dev *dev, int type);
void pci_disable_obff(pci_dev *dev);

/* ID-based ordering of requests (bit 0) and completions (bit 1). */
#define PCI_EXP_IDO_REQUEST 0x01
#define PCI_EXP_IDO_COMPLETION 0x02
void pci_enable_ido(pci_dev *dev, unsigned long type);
void pci_disable_ido(pci_dev *dev, unsigned long type);

int pci_set_ltr(pci_dev *dev, int snoop_lat_ns, int nosnoop_lat_ns);
int pci_enable_ltr(pci_dev *dev);
int pci_disable_ltr(pci_dev *dev);
int pcix_get_max_mmrbc(pci_dev *dev);
int pcix_get_mmrbc(pci_dev *dev);
int pcix_set_mmrbc(pci_dev *dev, int mmrbc);

/* Waits up to 700 ms for the Express transactions-pending bit to clear, then goes on with a message. */
void pcie_wait_pending_transaction(pci_dev *dev);
int __pci_dev_reset(pci_dev *dev, int probe);
int pci_reset_function(pci_dev *dev);
int __pci_reset_function(pci_dev *dev);
int __pci_reset_function_locked(pci_dev *dev);
int pci_probe_reset_function(pci_dev *dev);
