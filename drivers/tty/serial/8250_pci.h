/* The PCI serial card driver's records, for its tests. */
#pragma once

#include <qarno/8250_pci.h>
#include <qarno/pci.h>
#include <qarno/serial_8250.h>

/* The board rows, by number: b<BAR>, bt (a BAR per port), ports, baud base; or a card family. */
enum pci_board_num_t {
	pbn_default, /* 0 */
	pbn_b0_1_115200,
	pbn_b0_2_115200,
	pbn_b0_4_115200,
	pbn_b0_5_115200,
	pbn_b0_8_115200,
	pbn_b0_1_921600,
	pbn_b0_2_921600,
	pbn_b0_4_921600,
	pbn_b0_2_1130000,
	pbn_b0_4_1152000,
	pbn_b0_2_1843200,
	pbn_b0_4_1843200,
	pbn_b0_2_1843200_200,
	pbn_b0_4_1843200_200,
	pbn_b0_8_1843200_200,
	pbn_b0_1_4000000,
	pbn_b0_bt_1_115200,
	pbn_b0_bt_2_115200,
	pbn_b0_bt_4_115200,
	pbn_b0_bt_8_115200,
	pbn_b0_bt_1_460800,
	pbn_b0_bt_2_460800,
	pbn_b0_bt_4_460800,
	pbn_b0_bt_1_921600,
	pbn_b0_bt_2_921600,
	pbn_b0_bt_4_921600,
	pbn_b0_bt_8_921600, /* 27 */
	pbn_b1_1_115200,
	pbn_b1_2_115200,
	pbn_b1_4_115200,
	pbn_b1_8_115200,
	pbn_b1_16_115200,
	pbn_b1_1_921600,
	pbn_b1_2_921600,
	pbn_b1_4_921600,
	pbn_b1_8_921600,
	pbn_b1_2_1250000,
	pbn_b1_bt_1_115200,
	pbn_b1_bt_2_115200,
	pbn_b1_bt_4_115200,
	pbn_b1_bt_2_921600,
	pbn_b1_1_1382400,
	pbn_b1_2_1382400,
	pbn_b1_4_1382400,
	pbn_b1_8_1382400,
	pbn_b2_1_115200,
	pbn_b2_2_115200,
	pbn_b2_4_115200,
	pbn_b2_8_115200,
	pbn_b2_1_460800,
	pbn_b2_4_460800,
	pbn_b2_8_460800,
	pbn_b2_16_460800,
	pbn_b2_1_921600,
	pbn_b2_4_921600,
	pbn_b2_8_921600,
	pbn_b2_8_1152000,
	pbn_b2_bt_1_115200,
	pbn_b2_bt_2_115200,
	pbn_b2_bt_4_115200,
	pbn_b2_bt_2_921600,
	pbn_b2_bt_4_921600,
	pbn_b3_2_115200,
	pbn_b3_4_115200,
	pbn_b3_8_115200,
	pbn_b4_bt_2_921600,
	pbn_b4_bt_4_921600,
	pbn_b4_bt_8_921600,
	pbn_panacom,
	pbn_panacom2,
	pbn_panacom4,
	pbn_plx_romulus,
	pbn_oxsemi,
	pbn_oxsemi_1_3906250,
	pbn_oxsemi_2_3906250,
	pbn_b0_32_115200_capped, /* 76 */
	pbn_oxsemi_4_3906250,
	pbn_oxsemi_8_3906250,
	pbn_computone_4,
	pbn_computone_6,
	pbn_intel_i960, /* 81 */
	pbn_sgi_ioc3, /* 82 */
	pbn_computone_8,
	pbn_sbsxrsio,
	pbn_exar_XR17C152,
	pbn_exar_XR17C154,
	pbn_exar_XR17C158,
	pbn_exar_XR17V352,
	pbn_exar_XR17V354,
	pbn_exar_XR17V358,
	pbn_exar_ibm_saturn,
	pbn_ni8430_2,
	pbn_ni8430_4,
	pbn_pasemi_1682M, /* 94 */
	pbn_ni8430_8,
	pbn_ni8430_16,
	pbn_ADDIDATA_PCIe_1_3906250,
	pbn_ADDIDATA_PCIe_2_3906250,
	pbn_ADDIDATA_PCIe_4_3906250,
	pbn_ADDIDATA_PCIe_8_3906250,
	pbn_ce4100_1_115200,
	pbn_omegapci,
	pbn_NETMOS9900_2s_115200,
	pbn_brcm_trumanage,
	pbn_wch384_4,
	pbn_b0_16_1843200_200, /* 106 */
	pbn_count,
};

extern const pciserial_board pci_boards[pbn_count];

struct pci_serial_quirk;

/* One card: its ports' lines, the BARs mapped for them. */
struct serial_private {
	pci_dev *dev;
	unsigned int nr;
	void *remapped_bar[PCI_STD_RESOURCE_END + 1];
	const pci_serial_quirk *quirk;
	int line[];
};

struct pci_serial_quirk {
	u32 vendor, device, subvendor, subdevice;
	int (*probe)(pci_dev *dev);
	int (*init)(pci_dev *dev);
	int (*setup)(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx);
	void (*exit)(pci_dev *dev);
};

/* The first row of the quirk table whose four identifiers each match (the last matches every card). */
const pci_serial_quirk *find_quirk(pci_dev *dev);
size_t pci_serial_quirk_count();
/* The card hooks' helpers: place a port in a BAR; the board's own layout; a complaint about the card. */
int setup_port(serial_private *priv, uart_8250_port *port, int bar, int offset, int regshift);
int pci_default_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx);
void moan_device(const char *str, pci_dev *dev);
/* Fills the port count and base BAR from the card's BARs: 0, or -ENODEV. */
int serial_pci_guess_board(pci_dev *dev, pciserial_board *board);
/* The driver's probe and removal, and its answers to PCI errors. */
int pciserial_init_one(pci_dev *dev, const pci_device_id *ent);
void pciserial_remove_one(pci_dev *dev);
pci_ers_result_t serial8250_io_error_detected(pci_dev *dev, pci_channel_state_t state);
pci_ers_result_t serial8250_io_slot_reset(pci_dev *dev);
void serial8250_io_resume(pci_dev *dev);
extern const pci_device_id serial_pci_tbl[];
void serial_pci_driver_exit();
