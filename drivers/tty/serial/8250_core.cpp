/*
 * The 8250 driver: its table of four ports registered with the serial
 * core as "ttyS", the interrupt chains shared by ports on one line, the
 * platform driver "serial8250" that takes the board's ports, and the
 * polling console "ttyS".
 *
 * A table entry goes: empty (type 0, no address) -> registered with an
 * address -> configured (type found) -> started (in a chain, or polled)
 * -> shut down -> possibly unregistered (an empty line again).
 */
#include <qarno/bug.h>
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/serial.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "8250.h"

// Keeps the ports in serial8250_ports, whose index is the line number, for the console, early
// board setup and the platform driver alike. Whichever of them runs first prepares the table;
// serial8250_init later registers the driver, adds the table's entries and lets the probe put
// board ports into them through serial8250_register_8250_port. serial_mutex covers registering and
// unregistering, and hash_mutex the search for an interrupt's irq_info. The chains that
// serial8250_interrupt walks are changed with local interrupts off.
extern console serial8250_console;

namespace {

constinit unsigned int nr_uarts = UART_NR;
// Read when the platform probe copies a port, so a later change does not touch ports already
// registered.
constinit unsigned int share_irqs = 0;

constinit uart_8250_port serial8250_ports[UART_NR];

/* The ports of one interrupt line, while at least one of them is started. */
struct irq_info {
	hlist_node node;
	unsigned int irq;
	// Points at the list node of one of the ports, not at a separate head. Null means no port, and
	// list_empty(head) means exactly one port, not none.
	list_head *head;
};
constexpr unsigned int NR_IRQ_HASH = 32;
// Bucket is irq % 32, so interrupts 4 and 36 share one and the irq field must still be compared.
constinit hlist_head irq_lists[NR_IRQ_HASH];
constinit mutex hash_mutex = __MUTEX_INITIALIZER(hash_mutex);
constinit mutex serial_mutex = __MUTEX_INITIALIZER(serial_mutex);

constinit platform_device *serial8250_isa_devs;
using isa_config_fn = void (*)(int port, uart_port *up, unsigned short *capabilities);
// Optional hook that may adjust a port just before serial8250_register_8250_port adds it.
constinit isa_config_fn serial8250_isa_config = nullptr;


// Goes round the chain until one full round finds no port with work, because on an edge-triggered
// line a port left pending would keep the line active and no new edge would come. end marks the
// first idle port since the last one that had work. With ports A and B, where only A has work
// once: A is handled, B idle sets end to B, A is idle, and reaching B again stops the loop.
irqreturn_t serial8250_interrupt(int irq, void *dev_id)
{
	irq_info *i = (irq_info *)dev_id;
	list_head *l, *end = nullptr;
	int pass_counter = 0, handled = 0;

	l = i->head;
	do {
		uart_8250_port *up = list_entry(l, uart_8250_port, list);
		if (up->port.handle_irq(&up->port)) {
			handled = 1;
			end = nullptr;
		} else if (end == nullptr) {
			end = l;
		}
		l = l->next;
		// Gives up on the 514th return to the head, so that a port that always reports work cannot
		// hold the CPU forever.
		if (l == i->head && pass_counter++ > 512) {
			if (printk_ratelimit())
				printk(KERN_ERR "serial8250: too much work for irq%d\n", irq);
			break;
		}
	} while (l != end);
	return handled ? IRQ_HANDLED : IRQ_NONE;
}

/* Removes up from its chain; moves the head on when it pointed at up. Interrupts off. */
void serial_do_unlink(irq_info *i, uart_8250_port *up)
{
	// No separate head is in the ring, so a nonempty list here means that another port remains
	// besides up.
	if (!list_empty(i->head)) {
		if (i->head == &up->list)
			i->head = i->head->next;
		list_del(&up->list);
	} else {
		BUG_ON(i->head != &up->list);
		i->head = nullptr;
	}
	// The last port takes the irq_info with it: the caller holds hash_mutex, and must not touch i
	// afterwards.
	if (!i->head) {
		hlist_del(&i->node);
		kfree(i);
	}
}

// The caller holds hash_mutex, since entries are removed and freed under it.
irq_info *find_irq_info(unsigned int irq)
{
	hlist_head *h = &irq_lists[irq % NR_IRQ_HASH];
	for (hlist_node *n = h->first; n; n = n->next) {
		irq_info *i = hlist_entry(n, irq_info, node);
		if (i->irq == irq)
			return i;
	}
	return nullptr;
}

} // namespace

// Puts a starting port on its interrupt's chain; the first one there also installs the handler.
// Returns 0 or a negative error, after which the port is on no chain.
int serial_link_irq_chain(uart_8250_port *up)
{
	unsigned long irq_flags = (up->port.flags & UART_F_SHARE_IRQ) ? IRQF_SHARED : 0;

	mutex_lock(&hash_mutex);
	irq_info *i = find_irq_info(up->port.irq);
	if (!i) {
		// Zeroed, so that a null head marks an interrupt no port uses yet.
		i = (irq_info *)kmalloc(sizeof(*i), GFP_KERNEL | __GFP_ZERO);
		if (!i) {
			mutex_unlock(&hash_mutex);
			return -ENOMEM;
		}
		i->irq = up->port.irq;
		hlist_add_head(&i->node, &irq_lists[up->port.irq % NR_IRQ_HASH]);
	}
	mutex_unlock(&hash_mutex);

	int ret = 0;
	unsigned long flags = local_irq_save();
	// The handler is installed already and finds the new port on its next round, so neither this
	// port's flags nor request_irq are needed.
	if (i->head) {
		list_add(&up->list, i->head);
		local_irq_restore(flags);
	} else {
		// Chained before request_irq, because the interrupt may fire at once and the handler
		// follows i->head without a null check.
		INIT_LIST_HEAD(&up->list);
		i->head = &up->list;
		local_irq_restore(flags);
		irq_flags |= up->port.irqflags;
		ret = request_irq(up->port.irq, serial8250_interrupt, irq_flags, "serial", i);
		if (ret < 0) {
			mutex_lock(&hash_mutex);
			flags = local_irq_save();
			// With up as the only port, this also frees i.
			serial_do_unlink(i, up);
			local_irq_restore(flags);
			mutex_unlock(&hash_mutex);
		}
	}
	return ret;
}

void serial_unlink_irq_chain(uart_8250_port *up)
{
	mutex_lock(&hash_mutex);
	irq_info *i = find_irq_info(up->port.irq);
	BUG_ON(i == nullptr);
	BUG_ON(i->head == nullptr);
	// up is the last port. The handler goes first, since i is its argument and is freed by
	// serial_do_unlink below.
	if (list_empty(i->head))
		free_irq(up->port.irq, i);
	unsigned long flags = local_irq_save();
	serial_do_unlink(i, up);
	local_irq_restore(flags);
	mutex_unlock(&hash_mutex);
}

namespace {

// Called from the console, early setup and driver start; only the first call does the work, so
// later ones do not wipe ports already filled in.
void serial8250_init_ports()
{
	static constinit bool first = true;
	if (!first)
		return;
	first = false;
	if (nr_uarts > UART_NR)
		nr_uarts = UART_NR;
	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		up->port.line = i;
		init_timer(&up->timer);
		up->timer.function = serial8250_timeout;
		// A value matching no access method, so that serial8250_config_port sees a difference and
		// installs the register routines if nothing has done so before.
		up->cur_iotype = 0xff;
		up->mcr_mask = 0xff;
		up->mcr_force = 0;
		up->port.ops = &serial8250_pops;
	}
}

void serial8250_register_ports(uart_driver *drv, device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		// Already owned by another device, which added it itself.
		if (up->port.dev)
			continue;
		up->port.dev = dev;
		// A fixed type is not probed, so its FIFO size and capabilities must come from the table.
		if (up->port.flags & UART_F_FIXED_TYPE)
			serial8250_fill_from_table(up);
		uart_add_one_port(drv, &up->port);
	}
}

/* The console: polled, with the UART's interrupts held off meanwhile. */
void serial8250_console_putchar(uart_port *port, int ch)
{
	uart_8250_port *up = up_to_u8250p(port);
	wait_for_xmitr(up, UART_LSR_THRE);
	serial_out(up, UART_TX, ch);
}

void serial8250_console_write(console *co, const char *s, unsigned int count)
{
	uart_8250_port *up = &serial8250_ports[co->index];
	uart_port *port = &up->port;
	/* While the port is being replaced its registers are not mapped. */
	if (!port->membase && port->iotype >= UPIO_MEM)
		return;
	unsigned long flags = local_irq_save();

	// The UART's interrupts are off while its registers are polled, then put back as they were.
	// The wait for BOTH_EMPTY comes before that, so the text has fully left the chip when
	// interrupts return.
	unsigned int ier = serial_in(up, UART_IER);
	serial_out(up, UART_IER, (up->capabilities & UCAP_UUE) ? UART_IER_UUE : 0);
	uart_console_write(port, s, count, serial8250_console_putchar);
	wait_for_xmitr(up, BOTH_EMPTY);
	serial_out(up, UART_IER, (int)ier);
	// Modem line changes noted while polling would raise no interrupt later, so they are handled
	// here.
	if (up->msr_saved_flags)
		serial8250_modem_status(up);
	local_irq_restore(flags);
}

int serial8250_console_setup(console *co, char *options)
{
	int baud = 9600, bits = 8, parity = 'n', flow = 'n';
	if (co->index < 0 || (unsigned int)co->index >= nr_uarts)
		co->index = 0;
	uart_port *port = &serial8250_ports[co->index].port;
	// No address yet: nothing to print on, so the setup fails instead of touching registers.
	if (!port->iobase && !port->membase)
		return -ENODEV;
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	return uart_set_options(port, co, baud, parity, bits, flow);
}

int serial8250_console_early_setup() { return serial8250_find_port_for_earlycon(); }

} // namespace

console serial8250_console = {
	.name = "ttyS",
	.write = serial8250_console_write,
	.read = nullptr,
	.device = uart_console_device,
	.unblank = nullptr,
	.setup = serial8250_console_setup,
	.early_setup = serial8250_console_early_setup,
	.flags = CONSOLE_REPLAY | CONSOLE_ANYTIME,
	.index = -1,
	.cflag = 0,
	.data = &serial8250_reg,
	.next = nullptr,
};

// Line n has device number 4:(64 + n), so ttyS2 is 4:66. nr stays 0 until serial8250_init sets it
// just before registering.
uart_driver serial8250_reg = {
	.owner = nullptr,
	.driver_name = "serial",
	.dev_name = "ttyS",
	.major = 4,
	.minor = 64,
	.nr = 0,
	.cons = &serial8250_console,
	.state = nullptr,
	.tty_driver = nullptr,
};

int serial8250_console_init()
{
	// The table must be ready first, because registering the console can call its setup, which
	// reads an entry.
	serial8250_init_ports();
	register_console(&serial8250_console);
	return 0;
}
console_initcall(serial8250_console_init, 001);

uart_8250_port *serial8250_get_port(int line) { return &serial8250_ports[line]; }

int serial8250_find_port(uart_port *p)
{
	for (unsigned int line = 0; line < nr_uarts; line++)
		if (uart_match_port(p, &serial8250_ports[line].port))
			return (int)line;
	return -ENODEV;
}

// Only fills the table entry of port->line; serial8250_init adds it to the serial core later
// through serial8250_register_ports.
int early_serial_setup(uart_port *port)
{
	if (port->line >= UART_NR)
		return -ENODEV;
	serial8250_init_ports();
	uart_8250_port *up = &serial8250_ports[port->line];
	uart_port *p = &up->port;
	p->iobase = port->iobase;
	p->membase = port->membase;
	p->irq = port->irq;
	p->irqflags = port->irqflags;
	p->uartclk = port->uartclk;
	p->fifosize = port->fifosize;
	p->regshift = port->regshift;
	p->iotype = port->iotype;
	p->flags = port->flags;
	p->mapbase = port->mapbase;
	p->private_data = port->private_data;
	p->type = port->type;
	p->line = port->line;
	// Installs the default routines for the access method; it must come before the port's own ones
	// below, or it would overwrite them.
	set_io_from_upio(p);
	if (port->serial_in)
		p->serial_in = port->serial_in;
	if (port->serial_out)
		p->serial_out = port->serial_out;
	if (port->handle_irq)
		p->handle_irq = port->handle_irq;
	return 0;
}

namespace {

// Tries in falling preference: the entry that already describes this hardware, so that one chip
// does not get two lines; an unconfigured entry without an I/O address; then any unconfigured
// entry. Null when every entry is in use.
uart_8250_port *serial8250_find_match_or_unused(uart_port *port)
{
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (uart_match_port(&serial8250_ports[i].port, port))
			return &serial8250_ports[i];
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN && serial8250_ports[i].port.iobase == 0)
			return &serial8250_ports[i];
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.type == PORT_UNKNOWN)
			return &serial8250_ports[i];
	return nullptr;
}

} // namespace

// Copies the caller's port into a table entry and adds it to the serial core. The caller's
// structure can live on the stack, as in serial8250_probe. Returns the line number, -EINVAL
// without a clock, -ENOSPC when no entry can be used, or the error from adding the port.
int serial8250_register_8250_port(uart_8250_port *up)
{
	if (up->port.uartclk == 0)
		return -EINVAL;

	mutex_lock(&serial_mutex);
	int ret = -ENOSPC;
	uart_8250_port *uart = serial8250_find_match_or_unused(&up->port);
	if (uart && uart->port.type != PORT_8250_CIR) {
		// The old port is taken down before its fields change, so that nobody drives the hardware
		// through a half-replaced entry.
		if (uart->port.dev)
			uart_remove_one_port(&serial8250_reg, &uart->port);

		uart->port.iobase = up->port.iobase;
		uart->port.membase = up->port.membase;
		uart->port.irq = up->port.irq;
		uart->port.irqflags = up->port.irqflags;
		uart->port.uartclk = up->port.uartclk;
		uart->port.fifosize = up->port.fifosize;
		uart->port.regshift = up->port.regshift;
		uart->port.iotype = up->port.iotype;
		/* Without it every HUB6 port would select the same wrong register bank. */
		uart->port.hub6 = up->port.hub6;
		// The added flag asks the serial core to configure the port when it is added below.
		uart->port.flags = up->port.flags | UART_F_BOOT_AUTOCONF;
		uart->quirks = up->quirks;
		uart->port.mapbase = up->port.mapbase;
		uart->port.private_data = up->port.private_data;
		uart->tx_loadsz = up->tx_loadsz;
		uart->capabilities = up->capabilities;
		// Without a device from the caller, the entry keeps the one it had.
		if (up->port.dev)
			uart->port.dev = up->port.dev;

		if (up->port.flags & UART_F_FIXED_TYPE) {
			uart->port.type = up->port.type;
			serial8250_fill_from_table(uart);
		}

		// Defaults first, then the caller's own routines over them. The optional ones are copied
		// only when set, whereas set_termios, pm and handle_break are copied even when null, which
		// clears what the previous port left there.
		set_io_from_upio(&uart->port);
		if (up->port.serial_in)
			uart->port.serial_in = up->port.serial_in;
		if (up->port.serial_out)
			uart->port.serial_out = up->port.serial_out;
		if (up->port.handle_irq)
			uart->port.handle_irq = up->port.handle_irq;
		uart->port.set_termios = up->port.set_termios;
		uart->port.pm = up->port.pm;
		uart->port.handle_break = up->port.handle_break;
		if (up->dl_read)
			uart->dl_read = up->dl_read;
		if (up->dl_write)
			uart->dl_write = up->dl_write;
		uart->dma = up->dma;

		// Runs after all copying, so its changes are the ones that the registration sees.
		if (serial8250_isa_config)
			serial8250_isa_config((int)uart->port.line, &uart->port, &uart->capabilities);

		ret = uart_add_one_port(&serial8250_reg, &uart->port);
		if (ret == 0)
			ret = (int)uart->port.line;
	}
	mutex_unlock(&serial_mutex);
	return ret;
}

// The line must be one returned by serial8250_register_8250_port; it is not checked here.
void serial8250_unregister_port(int line)
{
	uart_8250_port *uart = &serial8250_ports[line];
	mutex_lock(&serial_mutex);
	uart_remove_one_port(&serial8250_reg, &uart->port);
	// While the driver's own device exists, the line is added back as an empty port of that
	// device, so that ttyS keeps the line. Without the flag cleared here, adding it would probe
	// the old address again.
	if (serial8250_isa_devs) {
		uart->port.flags &= ~UART_F_BOOT_AUTOCONF;
		uart->port.type = PORT_UNKNOWN;
		uart->port.dev = &serial8250_isa_devs->dev;
		uart->capabilities = uart_config[uart->port.type].flags;
		uart_add_one_port(&serial8250_reg, &uart->port);
	} else {
		uart->port.dev = nullptr;
	}
	mutex_unlock(&serial_mutex);
}

void serial8250_suspend_port(int line) { uart_suspend_port(&serial8250_reg, &serial8250_ports[line].port); }
void serial8250_resume_port(int line)
{
	// The clock comes first, because uart_resume_port sets the port up again and the divisor
	// depends on uartclk.
	uart_8250_port *up = &serial8250_ports[line];
	if (up->capabilities & UCAP_NATSEMI) {
		/* The suspend lost the prescaler that gives the high-speed clock. */
		serial_out(up, UART_LCR, UART_LCR_NATSEMI);
		unsigned int excr2 = serial_in(up, UART_NATSEMI_EXCR2);
		// Touched only when the fast clock is not selected: 0x23 becomes 0x03 | 0x10 = 0x13.
		if ((excr2 & 0x30) != 0x10)
			serial_out(up, UART_NATSEMI_EXCR2, (int)((excr2 & ~0xb0u) | 0x10));
		serial_out(up, UART_LCR, 0);
		up->port.uartclk = 921600 * 16;
	}
	uart_resume_port(&serial8250_reg, &up->port);
}

namespace {

int serial8250_probe(platform_device *dev)
{
	plat_serial8250_port *p = (plat_serial8250_port *)dev->dev.platform_data;
	// The array ends at an entry whose flags are 0. The driver's own device is given no platform
	// data here, so p is null for it and the loop does not run.
	for (int i = 0; p && p->flags != 0; p++, i++) {
		uart_8250_port uart;
		memset(&uart, 0, sizeof(uart));
		uart.port.iobase = p->iobase;
		uart.port.membase = p->membase;
		uart.port.irq = p->irq;
		uart.port.irqflags = p->irqflags | (share_irqs ? IRQF_SHARED : 0);
		uart.port.uartclk = p->uartclk;
		uart.port.regshift = p->regshift;
		uart.port.iotype = p->iotype;
		uart.port.flags = p->flags;
		uart.port.mapbase = p->mapbase;
		uart.port.hub6 = p->hub6;
		uart.port.private_data = p->private_data;
		uart.port.type = p->type;
		uart.port.serial_in = p->serial_in;
		uart.port.serial_out = p->serial_out;
		uart.port.handle_irq = p->handle_irq;
		uart.port.handle_break = p->handle_break;
		uart.port.set_termios = p->set_termios;
		uart.port.pm = p->pm;
		uart.port.dev = &dev->dev;
		int ret = serial8250_register_8250_port(&uart);
		// A port that fails is reported and the rest still go in; the probe itself succeeds.
		if (ret < 0)
			dev_err(&dev->dev, "unable to register port at index %d (IO%lx MEM%llx IRQ%d): %d\n", i, p->iobase,
				(unsigned long long)p->mapbase, (int)p->irq, ret);
	}
	return 0;
}

int serial8250_remove(platform_device *dev)
{
	for (unsigned int i = 0; i < nr_uarts; i++)
		if (serial8250_ports[i].port.dev == &dev->dev)
			serial8250_unregister_port((int)i);
	return 0;
}

int serial8250_suspend(platform_device *dev, u32)
{
	for (unsigned int i = 0; i < UART_NR; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		// Lines without a UART have no registers to save, and ports of other devices are left to
		// their own drivers.
		if (up->port.type != PORT_UNKNOWN && up->port.dev == &dev->dev)
			uart_suspend_port(&serial8250_reg, &up->port);
	}
	return 0;
}

int serial8250_resume(platform_device *dev)
{
	for (unsigned int i = 0; i < UART_NR; i++) {
		uart_8250_port *up = &serial8250_ports[i];
		// Goes through serial8250_resume_port, not straight to the serial core, for the clock
		// repair that NatSemi parts need.
		if (up->port.type != PORT_UNKNOWN && up->port.dev == &dev->dev)
			serial8250_resume_port((int)i);
	}
	return 0;
}

platform_driver serial8250_isa_driver = {
	.probe = serial8250_probe,
	.remove = serial8250_remove,
	.shutdown = nullptr,
	.suspend = serial8250_suspend,
	.resume = serial8250_resume,
	.driver = { .name = "serial8250" },
	.id_table = nullptr,
};

// Builds up in steps, and a failure undoes the earlier ones through the labels in reverse order.
int serial8250_init()
{
	serial8250_init_ports();
	printk(KERN_INFO "Serial: 8250/16550 driver, %d ports, IRQ sharing %sabled\n", (int)nr_uarts,
	       share_irqs ? "en" : "dis");

	serial8250_reg.nr = UART_NR;
	int ret = uart_register_driver(&serial8250_reg);
	if (ret)
		return ret;

	serial8250_isa_devs = platform_device_alloc("serial8250", PLATFORM_DEVID_NONE);
	if (!serial8250_isa_devs) {
		ret = -ENOMEM;
		goto unreg_uart_drv;
	}
	ret = platform_device_add(serial8250_isa_devs);
	if (ret)
		goto put_dev;

	// Before the platform driver, whose registration can run the probe at once; the probe then
	// replaces entries that are already in place.
	serial8250_register_ports(&serial8250_reg, &serial8250_isa_devs->dev);

	ret = platform_driver_register(&serial8250_isa_driver);
	if (ret == 0)
		return 0;

	platform_device_del(serial8250_isa_devs);
// A device that was allocated but could not be added is only put, not deleted. The pointer is
// cleared so that serial8250_unregister_port does not use it.
put_dev:
	platform_device_put(serial8250_isa_devs);
	serial8250_isa_devs = nullptr;
unreg_uart_drv:
	uart_unregister_driver(&serial8250_reg);
	return ret;
}
device_initcall(serial8250_init, 445);

} // namespace

// The same three variables under two prefixes, so that a command line with either 8250. or
// 8250_core. works.
kernel_param_named("8250.nr_uarts", nr_uarts, param_ops_uint, 0644);
kernel_param_named("8250.share_irqs", share_irqs, param_ops_uint, 0644);
kernel_param_named("8250.skip_txen_test", skip_txen_test, param_ops_uint, 0644);
kernel_param_named("8250_core.nr_uarts", nr_uarts, param_ops_uint, 0644);
kernel_param_named("8250_core.share_irqs", share_irqs, param_ops_uint, 0644);
kernel_param_named("8250_core.skip_txen_test", skip_txen_test, param_ops_uint, 0644);

// Affects only ports registered after the call, so it must run before the platform probe to reach
// the board's ports; null removes the hook.
void serial8250_set_isa_configurator(void (*v)(int port, uart_port *up, unsigned short *capabilities))
{
	serial8250_isa_config = v;
}
