/*
 * The consoles as ttys: the tty driver "tty" (4:1-63, a line per
 * console), /dev/tty0 (4:0, the shown console), and the start-up of
 * console 0 on the default display back-end.
 */
#include "vc_life.h"
#include <qarno/bug.h>
#include <qarno/cdev.h>
#include <qarno/console.h>
#include <qarno/consolemap.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kbd_kern.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/timer.h>
#include <qarno/tty.h>
#include <qarno/tty_driver.h>
#include <qarno/vt_kern.h>
#include <asm/page.h>

// Connects the consoles to the tty layer and brings up the first one. con_init runs first and
// builds console 0 on the default back-end; vty_init later registers /dev/tty0 and the tty driver
// whose operations are con_ops. Opening a line goes through con_install, which allocates the
// console and ties tty and console to each other until con_shutdown. Writes go to do_con_write,
// after which the cursor is put back. The links between tty and console change under the console
// lock.
constexpr u32 TTY_MAJOR = 4;
// A nominal figure: output is drawn during the write and never queued, so there is no real buffer
// to measure.
constexpr int CON_WRITE_ROOM = 32768;

static int con_install(tty_driver *driver, tty_struct *tty)
{
	console_lock();
	int ret = vc_allocate((unsigned)tty->index);
	if (!ret) {
		vc_record *vc = vc_cons[tty->index].d;
		// An earlier tty is still attached until con_shutdown clears the pointer; -ERESTARTSYS
		// lets the open be tried again.
		if (vc->port.tty)
			ret = -ERESTARTSYS;
		else
			ret = tty_port_install(&vc->port, driver, tty);
		if (!ret) {
			tty->driver_data = vc;
			vc->port.tty = tty;
			// Only an unset size is filled in, so one that the tty already carries is kept.
			if (!tty->winsize.ws_row && !tty->winsize.ws_col) {
				tty->winsize.ws_row = (u16)vc->rows;
				tty->winsize.ws_col = (u16)vc->cols;
			}
			if (vc->utf)
				tty->termios.c_iflag |= IUTF8;
			else
				tty->termios.c_iflag &= ~IUTF8;
		}
	}
	console_unlock();
	return ret;
}

static int con_open(tty_struct *, file *) { return 0; }
static void con_close(tty_struct *, file *) {}

static void con_shutdown(tty_struct *tty)
{
	auto *vc = (vc_record *)tty->driver_data;
	console_lock();
	vc->port.tty = nullptr;
	console_unlock();
}

static int con_write(tty_struct *tty, const u8 *buf, int count)
{
	// The console lock cannot be waited for in interrupt context. The bytes are dropped but
	// reported as written, so the caller does not retry them.
	if (in_interrupt())
		return count;
	int n = do_con_write(tty, buf, count);
	console_lock();
	// do_con_write hides the cursor of a visible console before drawing, so it is shown again
	// here. con_put_char leaves that to con_flush_chars.
	set_cursor(vc_cons[tty->index].d);
	console_unlock();
	return n;
}

static int con_put_char(tty_struct *tty, u8 ch)
{
	if (in_interrupt())
		return 0;
	return do_con_write(tty, &ch, 1);
}

static void con_flush_chars(tty_struct *tty)
{
	if (in_interrupt())
		return;
	console_lock();
	set_cursor((vc_record *)tty->driver_data);
	console_unlock();
}

// A stopped tty reports no room, matching do_con_write, which takes no bytes while stopped is set.
static int con_write_room(tty_struct *tty) { return tty->stopped ? 0 : CON_WRITE_ROOM; }
static int con_chars_in_buffer(tty_struct *) { return 0; }
static void con_throttle(tty_struct *) {}

static void con_unthrottle(tty_struct *tty)
{
	auto *vc = (vc_record *)tty->driver_data;
	wake_up_interruptible(&vc->paste_wait);
}

static void con_stop(tty_struct *tty)
{
	if (vc_cons_allocated((unsigned)tty->index))
		vt_kbd_con_stop(tty->index);
}

static void con_start(tty_struct *tty)
{
	if (vc_cons_allocated((unsigned)tty->index))
		vt_kbd_con_start(tty->index);
}

static int vt_resize(tty_struct *tty, winsize *ws)
{
	console_lock();
	// vc_do_resize takes columns before rows, the reverse of winsize's field order.
	int ret = vc_do_resize(tty, (vc_record *)tty->driver_data, ws->ws_col, ws->ws_row);
	console_unlock();
	return ret;
}

static const tty_operations con_ops = {
	.install = con_install,
	.open = con_open,
	.close = con_close,
	.shutdown = con_shutdown,
	.write = con_write,
	.put_char = con_put_char,
	.flush_chars = con_flush_chars,
	.write_room = con_write_room,
	.chars_in_buffer = con_chars_in_buffer,
	.ioctl = vt_ioctl,
	.throttle = con_throttle,
	.unthrottle = con_unthrottle,
	.stop = con_stop,
	.start = con_start,
	.resize = vt_resize,
};

/* Console 0 on the default back-end; without a back-end there are no consoles. */
static int __init con_init()
{
	console_lock();
	const char *desc = conswitchp ? conswitchp->con_startup() : nullptr;
	if (!desc) {
		fg_console = 0;
		console_unlock();
		return 0;
	}
	// The default back-end takes the first free slot and is entered there for every console, 0 to
	// MAX_NR_CONSOLES - 1.
	for (int i = 0; i < MAX_NR_CON_DRIVER; i++) {
		con_driver_entry *con = &registered_con_driver[i];
		if (!con->con) {
			*con = { conswitchp, desc, nullptr, i, 0, MAX_NR_CONSOLES - 1, CON_DRIVER_FLAG_INIT };
			break;
		}
	}
	for (auto &map : con_driver_map)
		map = conswitchp;
	if (blankinterval) {
		blank_state = 1;
		// blankinterval is in seconds: 600 with an HZ of 100 sets the timer 60000 jiffies ahead.
		mod_timer(&console_timer, jiffies + (unsigned long)blankinterval * HZ);
	}

	auto *vc = (vc_record *)kmalloc(sizeof(vc_record), GFP_ATOMIC | __GFP_ZERO);
	if (!vc) {
		console_unlock();
		return -ENOMEM;
	}
	tty_port_init(&vc->port);
	INIT_WORK(&vc_cons[0].SAK_work, vc_SAK);
	visual_init(vc, 0, 1);
	vc->screenbuf = (u16 *)kmalloc(vc->screenbuf_size, GFP_ATOMIC);
	if (!vc->screenbuf) {
		/* Without console 0 there are no consoles; nothing else may point at it. */
		module_put(vc->sw->owner);
		tty_port_destroy(&vc->port);
		kfree(vc);
		console_unlock();
		return -ENOMEM;
	}
	// Published only after both allocations have succeeded, so the failure path above can free the
	// record.
	vc_cons[0].d = vc;
	// The last argument is true only for a back-end without con_save_screen; otherwise that call
	// below brings in what the display already shows.
	vc_init(vc, vc->rows, vc->cols, !vc->sw->con_save_screen);

	fg_console = 0;
	master_display_fg = vc;
	set_origin(vc);
	if (vc->sw->con_save_screen)
		vc->sw->con_save_screen(vc);
	gotoxy(vc, (int)vc->x, (int)vc->y);
	csi_J(vc, 0);
	// Not marked as a switch: fg_console already names this console, and redraw_screen would
	// return without drawing.
	redraw_screen(vc, 0);
	printk(KERN_INFO "Console: %s %s %dx%d\n", vc->can_do_color ? "colour" : "mono", desc, vc->cols, vc->rows);
	console_unlock();
	return 0;
}
console_initcall(con_init, 000);

static cdev vc0_cdev;
device *tty0dev;

static ssize_t show_tty_active(device *, device_attribute *, char *buf)
{
	// Console 0 is reported as tty1, since the name tty0 stands for whichever console is shown.
	return snprintf(buf, PAGE_SIZE, "tty%d\n", fg_console + 1);
}
static const device_attribute dev_attr_tty0_active = __ATTR(active, 0444, show_tty_active, nullptr);

void __init vty_init(const file_operations *console_fops)
{
	cdev_init(&vc0_cdev, console_fops);
	if (cdev_add(&vc0_cdev, MKDEV(TTY_MAJOR, 0), 1) ||
	    register_chrdev_region(MKDEV(TTY_MAJOR, 0), 1, "/dev/vc/0") < 0)
		panic("Couldn't register /dev/tty0 driver\n");
	device *dev = device_create(tty_class, nullptr, MKDEV(TTY_MAJOR, 0), nullptr, "tty0");
	if (!IS_ERR(dev)) {
		// Stays null if the device could not be created, and redraw_screen then skips its sysfs
		// notification.
		tty0dev = dev;
		WARN_ON(device_create_file(dev, &dev_attr_tty0_active) < 0);
	}
	vcs_init();

	console_driver = alloc_tty_driver(MAX_NR_CONSOLES);
	if (!console_driver)
		panic("Couldn't allocate console driver\n");
	console_driver->name = "tty";
	// Index 0 becomes tty1 with minor 1, which leaves minor 0 to the /dev/tty0 device registered
	// above.
	console_driver->name_base = 1;
	console_driver->major = TTY_MAJOR;
	console_driver->minor_start = 1;
	console_driver->type = TTY_DRIVER_TYPE_CONSOLE;
	console_driver->init_termios = tty_std_termios;
	if (default_utf8)
		console_driver->init_termios.c_iflag |= IUTF8;
	console_driver->flags = TTY_DRIVER_REAL_RAW | TTY_DRIVER_RESET_TERMIOS;
	tty_set_operations(console_driver, &con_ops);
	if (tty_register_driver(console_driver))
		panic("Couldn't register console driver\n");
	kbd_init();
	console_map_init();
}
