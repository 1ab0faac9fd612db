/*
 * Ports of a PCI serial card for drivers of their own: a driver describes its
 * card's layout and gets its ports registered as 8250 lines.
 */
#pragma once

#include <qarno/pci.h>

/* Board flags: bits 0-2 the BAR of the first port. */
#define FL_BASE_MASK 0x0007
#define FL_GET_BASE(x) ((x) & FL_BASE_MASK)
#define FL_BASE_BARS 0x0008    /* each port in its own successive BAR */
#define FL_NOIRQ 0x0080        /* polled */
#define FL_REGION_SZ_CAP 0x0100 /* the BAR's size caps the ports */

struct pciserial_board {
	unsigned int flags, num_ports, base_baud, uart_offset, reg_shift, first_offset;
};

/* One card's registered ports. */
struct serial_private;

/* The card's state or an error pointer. */
serial_private *pciserial_init_ports(pci_dev *dev, const pciserial_board *board);
void pciserial_remove_ports(serial_private *priv);
void pciserial_suspend_ports(serial_private *priv);
void pciserial_resume_ports(serial_private *priv);
