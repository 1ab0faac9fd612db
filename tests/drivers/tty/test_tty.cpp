/* The test terminal driver (test_tty.h). */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/serial.h>
#include <qarno/string.h>
#include <qarno/termios.h>
#include "tests/drivers/tty/test_tty.h"

namespace ttyq {

// Shared by the driver callbacks and the tests. Constructing ttyq::up wipes all four records, so
// counters begin at zero for that scope and two such scopes must not overlap.
line lines[LINES];
// Null outside a successful ttyq::up scope; devt() needs it set.
tty_driver *driver;

namespace {

line &of(tty_struct *tty) { return lines[tty->index]; }

int q_install(tty_driver *drv, tty_struct *tty)
{
	// Refused before the standard install, so the tty does not get into the driver's table.
	if (of(tty).install_error)
		return of(tty).install_error;
	tty->port = &of(tty).port;
	return tty_standard_install(drv, tty);
}

int q_open(tty_struct *tty, file *filp)
{
	line &l = of(tty);
	l.opens++;
	l.opened = tty;
	l.open_flags = filp->f_flags;
	// A refused attempt still counts in opens: with restart_opens at 2, the third attempt is the
	// first to return open_error, and opens is then 3.
	if (l.restart_opens > 0) {
		l.restart_opens--;
		return -ERESTARTSYS;
	}
	return l.open_error;
}

void q_close(tty_struct *tty, file *) { of(tty).closes++; }
void q_shutdown(tty_struct *tty) { of(tty).shutdowns++; }
void q_cleanup(tty_struct *tty) { of(tty).cleanups++; }
void q_hangup(tty_struct *tty) { of(tty).hangups++; }
void q_stop(tty_struct *tty) { of(tty).stops++; }
void q_start(tty_struct *tty) { of(tty).starts++; }

int q_write(tty_struct *tty, const u8 *buf, int count)
{
	line &l = of(tty);
	// The count is cut to the smallest of the request, room and the space left in out. With room
	// 100 and 8150 bytes stored, a write of 60 takes 42.
	if (count > l.room)
		count = l.room;
	if (count > OUT_SIZE - l.out_len)
		count = OUT_SIZE - l.out_len;
	memcpy(l.out + l.out_len, buf, (size_t)count);
	l.out_len += count;
	// writes goes on counting past MAX_WRITES; just the sizes stop being recorded.
	if (l.writes < MAX_WRITES)
		l.write_sizes[l.writes] = count;
	l.writes++;
	return count;
}

int q_write_room(tty_struct *tty)
{
	line &l = of(tty);
	int space = OUT_SIZE - l.out_len;
	return l.room < space ? l.room : space;
}

int q_break_ctl(tty_struct *tty, int state)
{
	line &l = of(tty);
	if (l.nbreaks < 8)
		l.breaks[l.nbreaks++] = state;
	return 0;
}

int q_tiocmset(tty_struct *tty, unsigned set, unsigned clear)
{
	of(tty).tiocm_set = set;
	of(tty).tiocm_clear = clear;
	return 0;
}

int q_get_icount(tty_struct *tty, serial_icounter_struct *icount)
{
	if (of(tty).icount_error)
		return of(tty).icount_error;
	*icount = serial_icounter_struct{ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
	return 0;
}

// The core passes a bare port. It is embedded in its line, so container_of gets back to the record
// holding the carrier.
int q_carrier_raised(tty_port *port) { return container_of(port, line, port)->carrier; }

const tty_port_operations q_port_ops = { .carrier_raised = q_carrier_raised };

const tty_operations q_ops = {
	.install = q_install,
	.open = q_open,
	.close = q_close,
	.shutdown = q_shutdown,
	.cleanup = q_cleanup,
	.write = q_write,
	.write_room = q_write_room,
	.stop = q_stop,
	.start = q_start,
	.hangup = q_hangup,
	.break_ctl = q_break_ctl,
	.tiocmset = q_tiocmset,
	.get_icount = q_get_icount,
};

} // namespace

up::up(unsigned long flags, int major)
{
	for (line &l : lines) {
		// Must come before tty_port_init, whose work it would wipe. It also zeroes room, with
		// which q_write would accept nothing, hence the reset to OUT_SIZE below.
		memset(&l, 0, sizeof(l));
		tty_port_init(&l.port);
		l.port.ops = &q_port_ops;
		l.room = OUT_SIZE;
		l.carrier = true;
	}
	driver = tty_alloc_driver(LINES, flags);
	error = IS_ERR(driver) ? (int)PTR_ERR(driver) : 0;
	if (error) {
		// Null tells the destructor that there is nothing to unregister.
		driver = nullptr;
		return;
	}
	driver->driver_name = "qtty";
	driver->name = "ttyQ";
	driver->major = major;
	driver->type = TTY_DRIVER_TYPE_SERIAL;
	driver->init_termios = tty_std_termios;
	tty_set_operations(driver, &q_ops);
	// A driver allocated with TTY_DRIVER_DYNAMIC_ALLOC has no ports table; q_install sets
	// tty->port in either case.
	for (int i = 0; i < LINES; i++)
		if (driver->ports)
			driver->ports[i] = &lines[i].port;
	error = tty_register_driver(driver);
	if (error) {
		put_tty_driver(driver);
		driver = nullptr;
	}
}

up::~up()
{
	if (!driver)
		return;
	tty_unregister_driver(driver);
	put_tty_driver(driver);
	driver = nullptr;
}

void inject(int idx, const void *bytes, int n, char flag)
{
	tty_insert_flip_string_fixed_flag(&lines[idx].port, static_cast<const u8 *>(bytes), flag, (unsigned long)n);
	tty_flip_buffer_push(&lines[idx].port);
}

void set_carrier(int idx, bool on)
{
	line &l = lines[idx];
	// Stored before the wake-up, so that an opener woken on open_wait reads the new state through
	// q_carrier_raised.
	l.carrier = on;
	if (on) {
		wake_up_interruptible(&l.port.open_wait);
		return;
	}
	tty_struct *tty = l.port.itty;
	if (tty && !(tty->termios.c_cflag & CLOCAL))
		tty_hangup(tty);
}

u32 devt(int idx) { return MKDEV(driver->major, driver->minor_start) + idx; }

} // namespace ttyq
