/*
 * UARTs on PCI serial and modem cards, registered as 8250 ports: a card
 * is described by its board row, found through the identifier table or,
 * for a card of the serial or modem class in no table, guessed from its
 * BARs; per-card hooks (8250_pci_quirks.cpp) prepare the card and place
 * each port.
 */
#include "8250_pci.h"

#include <asm/ioremap.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/serial_8250.h>
#include <qarno/slab.h>
#include <qarno/string.h>

const pciserial_board pci_boards[pbn_count] = {
	[pbn_default] = { 0, 1, 115200, 8, 0, 0 },
	[pbn_b0_1_115200] = { 0, 1, 115200, 8, 0, 0 },
	[pbn_b0_2_115200] = { 0, 2, 115200, 8, 0, 0 },
	[pbn_b0_4_115200] = { 0, 4, 115200, 8, 0, 0 },
	[pbn_b0_5_115200] = { 0, 5, 115200, 8, 0, 0 },
	[pbn_b0_8_115200] = { 0, 8, 115200, 8, 0, 0 },
	[pbn_b0_1_921600] = { 0, 1, 921600, 8, 0, 0 },
	[pbn_b0_2_921600] = { 0, 2, 921600, 8, 0, 0 },
	[pbn_b0_4_921600] = { 0, 4, 921600, 8, 0, 0 },
	[pbn_b0_2_1130000] = { 0, 2, 1130000, 8, 0, 0 },
	[pbn_b0_4_1152000] = { 0, 4, 1152000, 8, 0, 0 },
	[pbn_b0_2_1843200] = { 0, 2, 1843200, 8, 0, 0 },
	[pbn_b0_4_1843200] = { 0, 4, 1843200, 8, 0, 0 },
	[pbn_b0_2_1843200_200] = { 0, 2, 1843200, 0x200, 0, 0 },
	[pbn_b0_4_1843200_200] = { 0, 4, 1843200, 0x200, 0, 0 },
	[pbn_b0_8_1843200_200] = { 0, 8, 1843200, 0x200, 0, 0 },
	[pbn_b0_1_4000000] = { 0, 1, 4000000, 8, 0, 0 },
	[pbn_b0_bt_1_115200] = { FL_BASE_BARS, 1, 115200, 8, 0, 0 },
	[pbn_b0_bt_2_115200] = { FL_BASE_BARS, 2, 115200, 8, 0, 0 },
	[pbn_b0_bt_4_115200] = { FL_BASE_BARS, 4, 115200, 8, 0, 0 },
	[pbn_b0_bt_8_115200] = { FL_BASE_BARS, 8, 115200, 8, 0, 0 },
	[pbn_b0_bt_1_460800] = { FL_BASE_BARS, 1, 460800, 8, 0, 0 },
	[pbn_b0_bt_2_460800] = { FL_BASE_BARS, 2, 460800, 8, 0, 0 },
	[pbn_b0_bt_4_460800] = { FL_BASE_BARS, 4, 460800, 8, 0, 0 },
	[pbn_b0_bt_1_921600] = { FL_BASE_BARS, 1, 921600, 8, 0, 0 },
	[pbn_b0_bt_2_921600] = { FL_BASE_BARS, 2, 921600, 8, 0, 0 },
	[pbn_b0_bt_4_921600] = { FL_BASE_BARS, 4, 921600, 8, 0, 0 },
	[pbn_b0_bt_8_921600] = { FL_BASE_BARS, 8, 921600, 8, 0, 0 },
	[pbn_b1_1_115200] = { 1, 1, 115200, 8, 0, 0 },
	[pbn_b1_2_115200] = { 1, 2, 115200, 8, 0, 0 },
	[pbn_b1_4_115200] = { 1, 4, 115200, 8, 0, 0 },
	[pbn_b1_8_115200] = { 1, 8, 115200, 8, 0, 0 },
	[pbn_b1_16_115200] = { 1, 16, 115200, 8, 0, 0 },
	[pbn_b1_1_921600] = { 1, 1, 921600, 8, 0, 0 },
	[pbn_b1_2_921600] = { 1, 2, 921600, 8, 0, 0 },
	[pbn_b1_4_921600] = { 1, 4, 921600, 8, 0, 0 },
	[pbn_b1_8_921600] = { 1, 8, 921600, 8, 0, 0 },
	[pbn_b1_2_1250000] = { 1, 2, 1250000, 8, 0, 0 },
	[pbn_b1_bt_1_115200] = { 1 | FL_BASE_BARS, 1, 115200, 8, 0, 0 },
	[pbn_b1_bt_2_115200] = { 1 | FL_BASE_BARS, 2, 115200, 8, 0, 0 },
	[pbn_b1_bt_4_115200] = { 1 | FL_BASE_BARS, 4, 115200, 8, 0, 0 },
	[pbn_b1_bt_2_921600] = { 1 | FL_BASE_BARS, 2, 921600, 8, 0, 0 },
	[pbn_b1_1_1382400] = { 1, 1, 1382400, 8, 0, 0 },
	[pbn_b1_2_1382400] = { 1, 2, 1382400, 8, 0, 0 },
	[pbn_b1_4_1382400] = { 1, 4, 1382400, 8, 0, 0 },
	[pbn_b1_8_1382400] = { 1, 8, 1382400, 8, 0, 0 },
	[pbn_b2_1_115200] = { 2, 1, 115200, 8, 0, 0 },
	[pbn_b2_2_115200] = { 2, 2, 115200, 8, 0, 0 },
	[pbn_b2_4_115200] = { 2, 4, 115200, 8, 0, 0 },
	[pbn_b2_8_115200] = { 2, 8, 115200, 8, 0, 0 },
	[pbn_b2_1_460800] = { 2, 1, 460800, 8, 0, 0 },
	[pbn_b2_4_460800] = { 2, 4, 460800, 8, 0, 0 },
	[pbn_b2_8_460800] = { 2, 8, 460800, 8, 0, 0 },
	[pbn_b2_16_460800] = { 2, 16, 460800, 8, 0, 0 },
	[pbn_b2_1_921600] = { 2, 1, 921600, 8, 0, 0 },
	[pbn_b2_4_921600] = { 2, 4, 921600, 8, 0, 0 },
	[pbn_b2_8_921600] = { 2, 8, 921600, 8, 0, 0 },
	[pbn_b2_8_1152000] = { 2, 8, 1152000, 8, 0, 0 },
	[pbn_b2_bt_1_115200] = { 2 | FL_BASE_BARS, 1, 115200, 8, 0, 0 },
	[pbn_b2_bt_2_115200] = { 2 | FL_BASE_BARS, 2, 115200, 8, 0, 0 },
	[pbn_b2_bt_4_115200] = { 2 | FL_BASE_BARS, 4, 115200, 8, 0, 0 },
	[pbn_b2_bt_2_921600] = { 2 | FL_BASE_BARS, 2, 921600, 8, 0, 0 },
	[pbn_b2_bt_4_921600] = { 2 | FL_BASE_BARS, 4, 921600, 8, 0, 0 },
	[pbn_b3_2_115200] = { 3, 2, 115200, 8, 0, 0 },
	[pbn_b3_4_115200] = { 3, 4, 115200, 8, 0, 0 },
	[pbn_b3_8_115200] = { 3, 8, 115200, 8, 0, 0 },
	[pbn_b4_bt_2_921600] = { 4 | FL_BASE_BARS, 2, 921600, 8, 0, 0 },
	[pbn_b4_bt_4_921600] = { 4 | FL_BASE_BARS, 4, 921600, 8, 0, 0 },
	[pbn_b4_bt_8_921600] = { 4 | FL_BASE_BARS, 8, 921600, 8, 0, 0 },
	[pbn_panacom] = { 1, 2, 921600, 0x400, 7, 0 },
	[pbn_panacom2] = { 2 | FL_BASE_BARS, 2, 921600, 0x400, 7, 0 },
	[pbn_panacom4] = { 2 | FL_BASE_BARS, 4, 921600, 0x400, 7, 0 },
	[pbn_plx_romulus] = { 2, 4, 921600, 0x20, 2, 0 },
	[pbn_oxsemi] = { 0, 1, 3906250, 8, 0, 0 },
	[pbn_oxsemi_1_3906250] = { 0, 1, 3906250, 0x200, 0, 0x1000 },
	[pbn_oxsemi_2_3906250] = { 0, 2, 3906250, 0x200, 0, 0x1000 },
	[pbn_b0_32_115200_capped] = { FL_REGION_SZ_CAP, 32, 115200, 8, 0, 0 },
	[pbn_oxsemi_4_3906250] = { 0, 4, 3906250, 0x200, 0, 0x1000 },
	[pbn_oxsemi_8_3906250] = { 0, 8, 3906250, 0x200, 0, 0x1000 },
	[pbn_computone_4] = { 0, 4, 921600, 0x40, 2, 0x200 },
	[pbn_computone_6] = { 0, 6, 921600, 0x40, 2, 0x200 },
	[pbn_intel_i960] = { 0, 32, 921600, 0x20, 2, 0x10000 },
	[pbn_sgi_ioc3] = { FL_NOIRQ, 1, 458333, 8, 0, 0x20178 },
	[pbn_computone_8] = { 0, 8, 921600, 0x40, 2, 0x200 },
	[pbn_sbsxrsio] = { 0, 8, 460800, 0x100, 0, 0x1000 },
	[pbn_exar_XR17C152] = { 0, 2, 921600, 0x200, 0, 0 },
	[pbn_exar_XR17C154] = { 0, 4, 921600, 0x200, 0, 0 },
	[pbn_exar_XR17C158] = { 0, 8, 921600, 0x200, 0, 0 },
	[pbn_exar_XR17V352] = { 0, 2, 7812500, 0x400, 0, 0 },
	[pbn_exar_XR17V354] = { 0, 4, 7812500, 0x400, 0, 0 },
	[pbn_exar_XR17V358] = { 0, 8, 7812500, 0x400, 0, 0 },
	[pbn_exar_ibm_saturn] = { 0, 1, 921600, 0x200, 0, 0 },
	[pbn_ni8430_2] = { 0, 2, 3686400, 0x10, 2, 0x800 },
	[pbn_ni8430_4] = { 0, 4, 3686400, 0x10, 2, 0x800 },
	[pbn_pasemi_1682M] = { 0, 1, 8333333, 0, 0, 0 },
	[pbn_ni8430_8] = { 0, 8, 3686400, 0x10, 2, 0x800 },
	[pbn_ni8430_16] = { 0, 16, 3686400, 0x10, 2, 0x800 },
	[pbn_ADDIDATA_PCIe_1_3906250] = { 0, 1, 3906250, 0x200, 0, 0x1000 },
	[pbn_ADDIDATA_PCIe_2_3906250] = { 0, 2, 3906250, 0x200, 0, 0x1000 },
	[pbn_ADDIDATA_PCIe_4_3906250] = { 0, 4, 3906250, 0x200, 0, 0x1000 },
	[pbn_ADDIDATA_PCIe_8_3906250] = { 0, 8, 3906250, 0x200, 0, 0x1000 },
	[pbn_ce4100_1_115200] = { FL_BASE_BARS, 1, 921600, 8, 2, 0 },
	[pbn_omegapci] = { 0, 8, 115200, 0x200, 0, 0 },
	[pbn_NETMOS9900_2s_115200] = { 0, 2, 115200, 8, 0, 0 },
	[pbn_brcm_trumanage] = { 0, 1, 1843200, 8, 0, 0 },
	[pbn_wch384_4] = { 0, 4, 115200, 8, 0, 0xc0 },
	[pbn_b0_16_1843200_200] = { 0, 16, 1843200, 0x200, 0, 0 },
};


/* Modems without serial ports, and a parallel-port card: never guessed. */
static const pci_device_id blacklist[] = {
	{ PCI_DEVICE(0x10b9, 0x5457), 0, 0, 0 },
	{ PCI_DEVICE(0x1057, 0x3052), 0, 0, 0 },
	{ PCI_DEVICE(0x1543, 0x3052), 0, 0, 0 },
	{ PCI_DEVICE(0x4348, 0x7053), 0, 0, 0 },
	{},
};

int setup_port(serial_private *priv, uart_8250_port *port, int bar, int offset, int regshift)
{
	pci_dev *dev = priv->dev;
	if (bar >= PCI_STD_RESOURCE_END + 1)
		return -EINVAL;
	unsigned long base = pci_resource_start(dev, bar);
	bool mem = pci_resource_flags(dev, bar) & IORESOURCE_MEM;
	/* A count the card reports may place a port past its BAR: its eight registers must lie inside. */
	unsigned long span = 8ul << (mem ? regshift : 0);
	if (offset < 0 || (unsigned long)offset + span > pci_resource_len(dev, bar))
		return -EINVAL;
	if (mem) {
		if (!priv->remapped_bar[bar])
			priv->remapped_bar[bar] = ioremap_nocache(base, pci_resource_len(dev, bar));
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

int pci_default_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	unsigned int bar = FL_GET_BASE(board->flags), offset = board->first_offset;
	if (board->flags & FL_BASE_BARS)
		bar += idx;
	else
		offset += idx * board->uart_offset;
	if (board->flags & FL_REGION_SZ_CAP) {
		unsigned long maxnr = (pci_resource_len(priv->dev, (int)bar) - board->first_offset) >> (board->reg_shift + 3);
		if ((unsigned long)idx >= maxnr)
			return 1;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

void moan_device(const char *str, pci_dev *dev)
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
	auto *priv = static_cast<serial_private *>(
		kmalloc(sizeof(serial_private) + sizeof(int) * nr_ports, GFP_KERNEL | __GFP_ZERO));
	if (!priv) {
		if (quirk->exit)
			quirk->exit(dev);
		return static_cast<serial_private *>(ERR_PTR(-ENOMEM));
	}
	priv->dev = dev;
	priv->quirk = quirk;

	/* One record for every port: what a setup hook set for one carries over to the next. */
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

void pciserial_suspend_ports(serial_private *priv)
{
	for (unsigned int i = 0; i < priv->nr; i++)
		if (priv->line[i] >= 0)
			serial8250_suspend_port(priv->line[i]);
	/* The card may lose what its init hook set while it sleeps. */
	if (priv->quirk->exit)
		priv->quirk->exit(priv->dev);
}

void pciserial_resume_ports(serial_private *priv)
{
	if (priv->quirk->init)
		priv->quirk->init(priv->dev);
	for (unsigned int i = 0; i < priv->nr; i++)
		if (priv->line[i] >= 0)
			serial8250_resume_port(priv->line[i]);
}

int pciserial_init_one(pci_dev *dev, const pci_device_id *ent)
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
	pci_save_state(dev);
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

void pciserial_remove_one(pci_dev *dev)
{
	auto *priv = static_cast<serial_private *>(pci_get_drvdata(dev));
	pci_set_drvdata(dev, nullptr);
	pciserial_remove_ports(priv);
	pci_disable_device(dev);
}

pci_ers_result_t serial8250_io_error_detected(pci_dev *dev, pci_channel_state_t state)
{
	if (state == pci_channel_io_perm_failure)
		return PCI_ERS_RESULT_DISCONNECT;
	if (auto *priv = static_cast<serial_private *>(pci_get_drvdata(dev)))
		pciserial_suspend_ports(priv);
	pci_disable_device(dev);
	return PCI_ERS_RESULT_NEED_RESET;
}

pci_ers_result_t serial8250_io_slot_reset(pci_dev *dev)
{
	if (pci_enable_device(dev))
		return PCI_ERS_RESULT_DISCONNECT;
	pci_restore_state(dev);
	pci_save_state(dev);
	return PCI_ERS_RESULT_RECOVERED;
}

void serial8250_io_resume(pci_dev *dev)
{
	if (auto *priv = static_cast<serial_private *>(pci_get_drvdata(dev)))
		pciserial_resume_ports(priv);
}

static const pci_error_handlers serial8250_err_handler = {
	.error_detected = serial8250_io_error_detected,
	.slot_reset = serial8250_io_slot_reset,
	.resume = serial8250_io_resume,
};

static pci_driver serial_pci_driver = {
	.name = "serial",
	.id_table = serial_pci_tbl,
	.probe = pciserial_init_one,
	.remove = pciserial_remove_one,
	.err_handler = &serial8250_err_handler,
};

static int __init serial_pci_driver_init() { return __pci_register_driver(&serial_pci_driver, nullptr, "8250_pci"); }
device_initcall(serial_pci_driver_init, 450);

void serial_pci_driver_exit() { pci_unregister_driver(&serial_pci_driver); }
