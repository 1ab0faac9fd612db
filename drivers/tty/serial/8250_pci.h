/* The PCI serial card driver's records, for its tests. */
#pragma once

#include <qarno/pci.h>
#include <qarno/serial_8250.h>

/* Board flags: bits 0-2 the BAR of the first port. */
#define FL_BASE_MASK 0x0007
#define FL_GET_BASE(x) ((x) & FL_BASE_MASK)
#define FL_BASE_BARS 0x0008    /* each port in its own successive BAR */
#define FL_NOIRQ 0x0080        /* polled */
#define FL_REGION_SZ_CAP 0x0100 /* the BAR's size caps the ports */

struct pciserial_board {
	unsigned int flags, num_ports, base_baud, uart_offset, reg_shift, first_offset;
};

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

const pci_serial_quirk *find_quirk(pci_dev *dev);
/* Fills the port count and base BAR from the card's BARs: 0, or -ENODEV. */
int serial_pci_guess_board(pci_dev *dev, pciserial_board *board);
serial_private *pciserial_init_ports(pci_dev *dev, const pciserial_board *board);
void pciserial_remove_ports(serial_private *priv);
