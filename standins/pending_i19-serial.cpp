/* The tty core's routines the serial core calls, until the tty core lands. */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/interrupt.h>
#include <qarno/kdev_t.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>

/* A zeroed driver record for the given lines. */
tty_driver *alloc_tty_driver(unsigned int lines)
{
	tty_driver *d = (tty_driver *)kmalloc(sizeof(tty_driver), GFP_KERNEL | __GFP_ZERO);
	if (d) {
		d->magic = TTY_DRIVER_MAGIC;
		d->kref = 1;
		d->num = lines;
	}
	return d;
}
/* Frees the record. */
void put_tty_driver(tty_driver *driver) { kfree(driver); }
/* Installs the operations. */
void tty_set_operations(tty_driver *driver, const tty_operations *op) { driver->ops = op; }
/* Accepts the driver; no nodes are made. */
int tty_register_driver(tty_driver *) { return 0; }
/* Nothing to undo. */
int tty_unregister_driver(tty_driver *) { return 0; }

/* The usual initial settings: 38400 8n1, canonical with echo. */
const ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = 0,
	.c_cc = { 3, 28, 127, 21, 1, 0, 0, 0, 17, 19, 26, 0, 18, 15, 23, 22, 4, 0 },
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

namespace {
constexpr speed_t rates[] = { 0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600,
			      19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600,
			      1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000 };
} // namespace

/* The rate of the speed code, or the stored speed for BOTHER. */
speed_t tty_termios_baud_rate(ktermios *termios)
{
	unsigned int cbaud = termios->c_cflag & CBAUD;
	if (cbaud == BOTHER)
		return termios->c_ospeed;
	if (cbaud & CBAUDEX)
		cbaud = (cbaud & 0xf) + 15;
	return cbaud < ARRAY_SIZE(rates) ? rates[cbaud] : 0;
}
/* Stores the output rate: its speed code when one matches, else BOTHER. */
void tty_termios_encode_baud_rate(ktermios *termios, speed_t ibaud, speed_t obaud)
{
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;
	termios->c_cflag &= ~CBAUD;
	for (unsigned int i = 0; i < ARRAY_SIZE(rates); i++)
		if (rates[i] == obaud) {
			termios->c_cflag |= i < 16 ? i : (i - 15) | CBAUDEX;
			return;
		}
	termios->c_cflag |= BOTHER;
}

/* Prepares the port's wait queues and mutexes. */
void tty_port_init(tty_port *port)
{
	memset(port, 0, sizeof(*port));
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->close_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	port->close_delay = 50;
	port->closing_wait = 3000;
	port->kref = 1;
}
/* Frees the flip chunks. */
void tty_port_destroy(tty_port *port)
{
	while (tty_buffer *b = port->buf.head) {
		port->buf.head = b->next;
		kfree(b);
	}
	port->buf.tail = nullptr;
}
/* Sets or clears the attached tty. */
void tty_port_tty_set(tty_port *port, tty_struct *tty) { port->tty = tty; }
/* Counts the close; the last one is reported, without waiting for output. */
int tty_port_close_start(tty_port *port, tty_struct *, file *)
{
	if (port->count > 0 && --port->count > 0)
		return 0;
	return 1;
}
/* No waiting for carrier. */
int tty_port_block_til_ready(tty_port *, tty_struct *, file *) { return 0; }
/* No file is hung up. */
int tty_hung_up_p(file *) { return 0; }

namespace {
struct pending_node {
	tty_driver *driver;
	unsigned int index;
	device *dev;
};
pending_node pending_nodes[8];
void pending_release(device *dev) { kfree(dev); }
} // namespace

/* Registers a plain device named after the line, with the attribute groups. */
device *tty_port_register_device_attr(tty_port *, tty_driver *driver, unsigned index, device *parent, void *drvdata,
				      const attribute_group **attr_grp)
{
	device *dev = (device *)kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO);
	if (!dev)
		return (device *)ERR_PTR(-ENOMEM);
	dev->devt = MKDEV(driver->major, driver->minor_start + index);
	dev->parent = parent;
	dev->groups = attr_grp;
	dev->release = pending_release;
	dev_set_drvdata(dev, drvdata);
	dev_set_name(dev, "%s%d", driver->name, driver->name_base + (int)index);
	if (device_register(dev)) {
		put_device(dev);
		return (device *)ERR_PTR(-ENODEV);
	}
	for (pending_node &n : pending_nodes)
		if (!n.dev) {
			n = { driver, index, dev };
			break;
		}
	return dev;
}
/* Unregisters the line's device. */
void tty_unregister_device(tty_driver *driver, unsigned int index)
{
	for (pending_node &n : pending_nodes)
		if (n.dev && n.driver == driver && n.index == index) {
			device_unregister(n.dev);
			n.dev = nullptr;
		}
}

/* Stores one byte with its flag in the port's last flip chunk. */
int tty_insert_flip_char(tty_port *port, u8 ch, char flag)
{
	tty_buffer *b = port->buf.tail;
	if (!b || b->used >= b->size) {
		b = (tty_buffer *)kmalloc(sizeof(tty_buffer) + 2 * 256, GFP_ATOMIC | __GFP_ZERO);
		if (!b)
			return 0;
		b->size = 256;
		b->char_buf_ptr = (u8 *)b->data;
		b->flag_buf_ptr = (char *)b->data + 256;
		if (port->buf.tail)
			port->buf.tail->next = b;
		else
			port->buf.head = b;
		port->buf.tail = b;
	}
	b->char_buf_ptr[b->used] = ch;
	b->flag_buf_ptr[b->used] = flag;
	b->used++;
	return 1;
}
/* Makes what was stored visible. */
void tty_flip_buffer_push(tty_port *port)
{
	if (port->buf.tail)
		port->buf.tail->commit = port->buf.tail->used;
}

/* Wakes the tty's writers. */
void tty_wakeup(tty_struct *tty)
{
	if (tty)
		wake_up_interruptible(&tty->write_wait);
}
/* Nothing to hang up without the tty core. */
void tty_hangup(tty_struct *) {}
/* Nothing to hang up without the tty core. */
void tty_vhangup(tty_struct *) {}
/* No secure-attention action without the tty core. */
void do_SAK(tty_struct *) {}
/* No line discipline without the tty core. */
tty_ldisc *tty_ldisc_ref(tty_struct *) { return nullptr; }
/* Nothing held. */
void tty_ldisc_deref(tty_ldisc *) {}
/* Nothing buffered. */
void tty_ldisc_flush(tty_struct *) {}
/* The tty's name. */
char *tty_name(tty_struct *tty, char *buf)
{
	strlcpy(buf, tty ? tty->name : "NULL tty", 64);
	return buf;
}

/* No line found by probing. */
unsigned long probe_irq_on() { return 0; }
/* No line found by probing. */
int probe_irq_off(unsigned long) { return 0; }
