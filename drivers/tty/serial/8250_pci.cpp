/*
 * UARTs on PCI serial and modem cards, registered as 8250 ports: a card
 * is described by its board row, found through the identifier table or,
 * for a card of the serial or modem class in no table, guessed from its
 * BARs; per-card hooks prepare the card and place each port.
 */
#include "8250_pci.h"

#include <asm/ioremap.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/serial_8250.h>
#include <qarno/slab.h>
#include <qarno/string.h>

enum {
	pbn_default = 0,
	pbn_b0_1_115200,
	pbn_b0_2_115200,
	pbn_b0_4_115200,
	pbn_b0_bt_2_115200,
	pbn_b0_bt_4_115200,
	pbn_b2_8_115200,
	pbn_b0_4_921600,
	pbn_b1_1_115200,
	pbn_b1_2_115200,
	pbn_b1_4_115200,
	pbn_count,
};

static const pciserial_board pci_boards[pbn_count] = {
	[pbn_default] = { 0, 1, 115200, 8, 0, 0 },
	[pbn_b0_1_115200] = { 0, 1, 115200, 8, 0, 0 },
	[pbn_b0_2_115200] = { 0, 2, 115200, 8, 0, 0 },
	[pbn_b0_4_115200] = { 0, 4, 115200, 8, 0, 0 },
	[pbn_b0_bt_2_115200] = { FL_BASE_BARS, 2, 115200, 8, 0, 0 },
	[pbn_b0_bt_4_115200] = { FL_BASE_BARS, 4, 115200, 8, 0, 0 },
	[pbn_b2_8_115200] = { 2, 8, 115200, 8, 0, 0 },
	[pbn_b0_4_921600] = { 0, 4, 921600, 8, 0, 0 },
	[pbn_b1_1_115200] = { 1, 1, 115200, 8, 0, 0 },
	[pbn_b1_2_115200] = { 1, 2, 115200, 8, 0, 0 },
	[pbn_b1_4_115200] = { 1, 4, 115200, 8, 0, 0 },
};

/* Modems without serial ports, and a parallel-port card: never guessed. */
static const pci_device_id blacklist[] = {
	{ PCI_DEVICE(0x10b9, 0x5457), 0, 0, 0 },
	{ PCI_DEVICE(0x1057, 0x3052), 0, 0, 0 },
	{ PCI_DEVICE(0x1543, 0x3052), 0, 0, 0 },
	{ PCI_DEVICE(0x4348, 0x7053), 0, 0, 0 },
	{},
};

static int setup_port(serial_private *priv, uart_8250_port *port, int bar, int offset, int regshift)
{
	pci_dev *dev = priv->dev;
	if (bar >= PCI_STD_RESOURCE_END + 1)
		return -EINVAL;
	unsigned long base = pci_resource_start(dev, bar);
	if (pci_resource_flags(dev, bar) & IORESOURCE_MEM) {
		if (!priv->remapped_bar[bar])
			priv->remapped_bar[bar] = ioremap(base, pci_resource_len(dev, bar));
		if (!priv->remapped_bar[bar])
			return -ENOMEM;
		port->port.iotype = UPIO_MEM;
		port->port.iobase = 0;
		port->port.mapbase = base + offset;
		port->port.membase = static_cast<u8 *>(priv->remapped_bar[bar]) + offset;
		port->port.regshift = (u8)regshift;
	} else {
		port->port.iotype = UPIO_PORT;
		port->port.iobase = base + offset;
		port->port.mapbase = 0;
		port->port.membase = nullptr;
		port->port.regshift = 0;
	}
	return 0;
}

static int pci_default_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	unsigned int bar = FL_GET_BASE(board->flags), offset = board->first_offset;
	if (board->flags & FL_BASE_BARS)
		bar += idx;
	else
		offset += idx * board->uart_offset;
	unsigned int maxnr = (unsigned int)(pci_resource_len(priv->dev, bar) - board->first_offset) >>
			     (board->reg_shift + 3);
	if ((board->flags & FL_REGION_SZ_CAP) && (unsigned int)idx >= maxnr)
		return 1;
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

static int skip_tx_en_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	port->port.flags |= UART_F_NO_TXEN_TEST;
	printk(KERN_DEBUG "serial8250: skipping TxEn test for device [%04x:%04x] subsystem [%04x:%04x]\n",
	       priv->dev->vendor, priv->dev->device, priv->dev->subsystem_vendor, priv->dev->subsystem_device);
	return pci_default_setup(priv, board, port, idx);
}

static int pci_omegapci_setup(serial_private *priv, const pciserial_board *, uart_8250_port *port, int idx)
{
	return setup_port(priv, port, 2, idx * 8, 0);
}

static int pci_wch_ch353_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	port->port.flags |= UART_F_FIXED_TYPE;
	port->port.type = PORT_16550A;
	return pci_default_setup(priv, board, port, idx);
}

static int pci_asix_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	port->quirks |= UQUIRK_PARITY;
	return pci_default_setup(priv, board, port, idx);
}

static int pci_siig_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	unsigned int bar = FL_GET_BASE(board->flags) + (unsigned int)idx, offset = 0;
	if (idx > 3) {
		bar = 4;
		offset = (unsigned int)(idx - 4) * 8;
	}
	return setup_port(priv, port, (int)bar, (int)offset, 0);
}

static int titan_400l_800l_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	unsigned int bar = 4, offset = (unsigned int)(idx - 2) * board->uart_offset;
	if (idx < 2) {
		bar = 1 + (unsigned int)idx;
		offset = 0;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

static int pci_xircom_init(pci_dev *)
{
	msleep(100);
	return 0;
}

static int pci_eg20t_init(pci_dev *) { return 0; }

/* The first row whose identifiers all match wins; the last matches every card. */
static const pci_serial_quirk pci_serial_quirks[] = {
	{ 0x8086, 0x1062, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, skip_tx_en_setup, nullptr },
	{ 0x8086, 0x108f, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, skip_tx_en_setup, nullptr },
	{ 0x8086, 0x1085, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, skip_tx_en_setup, nullptr },
	{ 0x131f, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, pci_siig_setup, nullptr },
	{ 0x14d2, 0x8040, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, titan_400l_800l_setup, nullptr },
	{ 0x14d2, 0x8080, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, titan_400l_800l_setup, nullptr },
	{ 0x115d, 0x0103, PCI_ANY_ID, PCI_ANY_ID, nullptr, pci_xircom_init, pci_default_setup, nullptr },
	{ 0x8086, 0x8811, PCI_ANY_ID, PCI_ANY_ID, nullptr, pci_eg20t_init, pci_default_setup, nullptr },
	{ 0x10b5, 0xc001, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, pci_omegapci_setup, nullptr },
	{ 0x4348, 0x7053, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, pci_wch_ch353_setup, nullptr },
	{ 0x4348, 0x3453, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, pci_wch_ch353_setup, nullptr },
	{ 0x9710, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, pci_asix_setup, nullptr },
	{ PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, nullptr, nullptr, pci_default_setup, nullptr },
};

static bool quirk_id_matches(u32 quirk_id, u32 dev_id) { return quirk_id == PCI_ANY_ID || quirk_id == dev_id; }

const pci_serial_quirk *find_quirk(pci_dev *dev)
{
	const pci_serial_quirk *q = pci_serial_quirks;
	for (;; q++)
		if (quirk_id_matches(q->vendor, dev->vendor) && quirk_id_matches(q->device, dev->device) &&
		    quirk_id_matches(q->subvendor, dev->subsystem_vendor) &&
		    quirk_id_matches(q->subdevice, dev->subsystem_device))
			return q;
}

static void moan_device(const char *str, pci_dev *dev)
{
	printk(KERN_WARNING "%s: %s\n"
			    "Please send the output of lspci -vv, this\n"
			    "message (0x%04x,0x%04x,0x%04x,0x%04x), the\n"
			    "manufacturer and name of serial board or\n"
			    "modem board to the maintainers of this kernel.\n",
	       pci_name(dev), str, dev->vendor, dev->device, dev->subsystem_vendor, dev->subsystem_device);
}

int serial_pci_guess_board(pci_dev *dev, pciserial_board *board)
{
	unsigned int cls = dev->class_code >> 8;
	if ((cls != PCI_CLASS_COMMUNICATION_SERIAL && cls != PCI_CLASS_COMMUNICATION_MODEM) ||
	    (dev->class_code & 0xff) > 6)
		return -ENODEV;
	if (pci_match_id(blacklist, dev))
		return -ENODEV;
	int num_iomem = 0, num_port = 0, first_port = -1;
	for (int i = 0; i < PCI_STD_RESOURCE_END + 1; i++) {
		if (pci_resource_flags(dev, i) & IORESOURCE_IO) {
			num_port++;
			if (first_port == -1)
				first_port = i;
		}
		if (pci_resource_flags(dev, i) & IORESOURCE_MEM)
			num_iomem++;
	}
	if (num_iomem <= 1 && num_port == 1) {
		board->flags = (unsigned int)first_port;
		board->num_ports = (unsigned int)(pci_resource_len(dev, first_port) / 8);
		return 0;
	}
	/* A run of 8-byte I/O BARs: one port in each. */
	first_port = -1;
	num_port = 0;
	for (int i = 0; i < PCI_STD_RESOURCE_END + 1; i++) {
		if ((pci_resource_flags(dev, i) & IORESOURCE_IO) && pci_resource_len(dev, i) == 8 &&
		    (first_port == -1 || first_port + num_port == i)) {
			num_port++;
			if (first_port == -1)
				first_port = i;
		}
	}
	if (num_port > 1) {
		board->flags = (unsigned int)first_port | FL_BASE_BARS;
		board->num_ports = (unsigned int)num_port;
		return 0;
	}
	return -ENODEV;
}

static bool serial_pci_matches(const pciserial_board *a, const pciserial_board *b)
{
	return a->num_ports == b->num_ports && a->base_baud == b->base_baud && a->uart_offset == b->uart_offset &&
	       a->reg_shift == b->reg_shift && a->first_offset == b->first_offset;
}

serial_private *pciserial_init_ports(pci_dev *dev, const pciserial_board *board)
{
	const pci_serial_quirk *quirk = find_quirk(dev);
	unsigned int nr_ports = board->num_ports;
	if (quirk->init) {
		int rc = quirk->init(dev);
		if (rc < 0)
			return static_cast<serial_private *>(ERR_PTR(rc));
		if (rc)
			nr_ports = (unsigned int)rc;
	}
	auto *priv = static_cast<serial_private *>(kmalloc(sizeof(serial_private) + sizeof(int) * nr_ports, GFP_KERNEL | __GFP_ZERO));
	if (!priv) {
		if (quirk->exit)
			quirk->exit(dev);
		return static_cast<serial_private *>(ERR_PTR(-ENOMEM));
	}
	priv->dev = dev;
	priv->quirk = quirk;

	static uart_8250_port uart;
	uart = {};
	uart.port.uartclk = board->base_baud * 16;
	uart.port.flags = UART_F_SKIP_TEST | UART_F_BOOT_AUTOCONF | UART_F_SHARE_IRQ;
	uart.port.irq = (board->flags & FL_NOIRQ) ? 0 : dev->irq;
	uart.port.dev = &dev->dev;
	unsigned int i;
	for (i = 0; i < nr_ports; i++) {
		if (quirk->setup(priv, board, &uart, (int)i))
			break;
		priv->line[i] = serial8250_register_8250_port(&uart);
		if (priv->line[i] < 0) {
			printk(KERN_WARNING "Couldn't register serial port %s: %d\n", pci_name(dev), priv->line[i]);
			break;
		}
	}
	priv->nr = i;
	return priv;
}

void pciserial_remove_ports(serial_private *priv)
{
	for (unsigned int i = 0; i < priv->nr; i++)
		serial8250_unregister_port(priv->line[i]);
	for (void *&bar : priv->remapped_bar) {
		if (bar)
			iounmap(bar);
		bar = nullptr;
	}
	if (priv->quirk->exit)
		priv->quirk->exit(priv->dev);
	kfree(priv);
}

static int pciserial_init_one(pci_dev *dev, const pci_device_id *ent)
{
	const pci_serial_quirk *quirk = find_quirk(dev);
	if (quirk->probe) {
		int rc = quirk->probe(dev);
		if (rc)
			return rc;
	}
	if (ent->driver_data >= pbn_count) {
		printk(KERN_ERR "pci_init_one: invalid driver_data: %ld\n", (long)ent->driver_data);
		return -EINVAL;
	}
	const pciserial_board *board = &pci_boards[ent->driver_data];
	int rc = pci_enable_device(dev);
	if (rc)
		return rc;
	pciserial_board tmp;
	if (ent->driver_data == pbn_default) {
		tmp = *board;
		board = &tmp;
		if (serial_pci_guess_board(dev, &tmp)) {
			pci_disable_device(dev);
			return -ENODEV;
		}
	} else {
		tmp = pci_boards[pbn_default];
		if (!serial_pci_guess_board(dev, &tmp) && serial_pci_matches(board, &tmp))
			moan_device("Redundant entry in serial pci_table.", dev);
	}
	serial_private *priv = pciserial_init_ports(dev, board);
	if (IS_ERR(priv)) {
		pci_disable_device(dev);
		return (int)PTR_ERR(priv);
	}
	pci_set_drvdata(dev, priv);
	return 0;
}

static void pciserial_remove_one(pci_dev *dev)
{
	auto *priv = static_cast<serial_private *>(pci_get_drvdata(dev));
	pci_set_drvdata(dev, nullptr);
	pciserial_remove_ports(priv);
	pci_disable_device(dev);
}

static const pci_device_id serial_pci_tbl[] = {
	{ 0x14d2, 0x8040, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_4_921600 },
	{ 0x14d2, 0x8080, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_4_921600 },
	{ 0x131f, 0x1000, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b2_8_115200 },
	{ 0x10b5, 0xc001, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_1_115200 },
	{ 0x4348, 0x3453, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_b0_bt_4_115200 },
	/* Any other serial or modem function: its layout is guessed. */
	{ PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_COMMUNICATION_SERIAL << 8, 0xffff00, pbn_default },
	{ PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_COMMUNICATION_MODEM << 8, 0xffff00, pbn_default },
	{ PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_COMMUNICATION_MULTISERIAL << 8, 0xffff00,
	  pbn_default },
	{},
};

static pci_driver serial_pci_driver = {
	.name = "serial",
	.id_table = serial_pci_tbl,
	.probe = pciserial_init_one,
	.remove = pciserial_remove_one,
};

static int __init serial_pci_driver_init() { return pci_register_driver(&serial_pci_driver); }
device_initcall(serial_pci_driver_init, 089);
