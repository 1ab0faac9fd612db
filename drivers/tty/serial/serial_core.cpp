/*
 * The serial core: turns a UART driver's ports into tty lines. Each line
 * (uart_state) embeds a tty_port; a port attached to it gets one tty per
 * open, a transmit ring between writers and the driver's interrupt
 * handler, its modem lines and flow control, its termios and its power
 * state. The serial ioctls, the /proc report and the sysfs attributes
 * are in serial_info.cpp.
 *
 * Lock order: port_mutex, a line's port mutex, the port lock (interrupt
 * masking on this one-processor system).
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/console.h>
#include <qarno/cred.h>
#include <qarno/delay.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/serial_core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/tty.h>
#include "serial_core_internal.h"

namespace {

constinit mutex port_mutex = __MUTEX_INITIALIZER(port_mutex);

/* The old settings given when console options are applied. */
constinit ktermios dummy_termios;

using port_lock = guard<irqsave>;

} // namespace

void uart_change_pm(uart_state *state, unsigned int pm_state)
{
	uart_port *port = state->uart_port;
	if (state->pm_state != pm_state) {
		if (port->ops->pm)
			port->ops->pm(port, pm_state, state->pm_state);
		state->pm_state = pm_state;
	}
}

void uart_write_wakeup(uart_port *port)
{
	BUG_ON(!port->state);
	tty_wakeup(port->state->port.tty);
}

void uart_update_mctrl(uart_port *port, unsigned int set, unsigned int clear)
{
	port_lock g;
	unsigned int old = port->mctrl;
	port->mctrl = (old & ~clear) | set;
	if (old != port->mctrl)
		port->ops->set_mctrl(port, port->mctrl);
}

namespace {

void uart_stop(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	port_lock g;
	state->uart_port->ops->stop_tx(state->uart_port);
}

void __uart_start(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	uart_port *port = state->uart_port;
	if (!uart_circ_empty(&state->xmit) && state->xmit.buf && !tty->stopped && !tty->hw_stopped)
		port->ops->start_tx(port);
}

void uart_start(tty_struct *tty)
{
	port_lock g;
	__uart_start(tty);
}

void uart_port_shutdown(tty_port *port)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = state->uart_port;
	wake_up_interruptible(&port->delta_msr_wait);
	uport->ops->shutdown(uport);
	if (uport->irq)
		synchronize_irq(uport->irq);
}

} // namespace

void uart_change_speed(tty_struct *tty, uart_state *state, ktermios *old)
{
	uart_port *uport = state->uart_port;
	if (!tty || uport->type == 0)
		return;
	ktermios *termios = &tty->termios;
	tty_port *port = &state->port;
	if (termios->c_cflag & CRTSCTS)
		port->flags |= ASYNC_CTS_FLOW;
	else
		port->flags &= ~ASYNC_CTS_FLOW;
	if (termios->c_cflag & CLOCAL)
		port->flags &= ~ASYNC_CHECK_CD;
	else
		port->flags |= ASYNC_CHECK_CD;
	uport->ops->set_termios(uport, termios, old);
}

int uart_port_startup(tty_struct *tty, uart_state *state, int init_hw)
{
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;

	if (uport->type == 0)
		return 1;
	if (!state->xmit.buf) {
		unsigned long page = get_zeroed_page(GFP_KERNEL);
		if (!page)
			return -ENOMEM;
		state->xmit.buf = (char *)page;
		uart_circ_clear(&state->xmit);
	}
	int retval = uport->ops->startup(uport);
	if (retval == 0) {
		if (uart_console(uport) && uport->cons->cflag) {
			tty->termios.c_cflag = uport->cons->cflag;
			uport->cons->cflag = 0;
		}
		uart_change_speed(tty, state, nullptr);
		if (init_hw && (tty->termios.c_cflag & CBAUD))
			uart_set_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
		if (port->flags & ASYNC_CTS_FLOW) {
			port_lock g;
			if (!(uport->ops->get_mctrl(uport) & TIOCM_CTS))
				tty->hw_stopped = 1;
		}
	}
	/* An administrator may open a line that fails to start, to repair it with TIOCSSERIAL. */
	if (retval && capable(CAP_SYS_ADMIN))
		return 1;
	return retval;
}

int uart_startup(tty_struct *tty, uart_state *state, int init_hw)
{
	tty_port *port = &state->port;
	if (port->flags & ASYNC_INITIALIZED)
		return 0;
	set_bit(TTY_IO_ERROR, &tty->flags);
	int retval = uart_port_startup(tty, state, init_hw);
	if (retval == 0) {
		port->flags |= ASYNC_INITIALIZED;
		clear_bit(TTY_IO_ERROR, &tty->flags);
	} else if (retval > 0) {
		retval = 0; /* no usable hardware: opened, every hardware request fails */
	}
	return retval;
}

void uart_shutdown(tty_struct *tty, uart_state *state)
{
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;

	if (tty)
		set_bit(TTY_IO_ERROR, &tty->flags);
	if (port->flags & ASYNC_INITIALIZED) {
		port->flags &= ~ASYNC_INITIALIZED;
		if (!tty || (tty->termios.c_cflag & HUPCL))
			uart_clear_mctrl(uport, TIOCM_DTR | TIOCM_RTS);
		uart_port_shutdown(port);
	}
	port->flags &= ~ASYNC_SUSPENDED;
	if (state->xmit.buf) {
		free_page((unsigned long)state->xmit.buf);
		state->xmit.buf = nullptr;
	}
}

void uart_update_timeout(uart_port *port, unsigned int cflag, unsigned int baud)
{
	unsigned int bits;
	switch (cflag & CSIZE) {
	case CS5: bits = 7; break;
	case CS6: bits = 8; break;
	case CS7: bits = 9; break;
	default: bits = 10; break;
	}
	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	port->timeout = (HZ * bits * port->fifosize) / baud + HZ / 50;
}

unsigned int uart_get_baud_rate(uart_port *port, ktermios *termios, ktermios *old, unsigned int min, unsigned int max)
{
	unsigned int altbaud;
	switch (port->flags & UART_F_SPD_MASK) {
	case UART_F_SPD_HI: altbaud = 57600; break;
	case UART_F_SPD_VHI: altbaud = 115200; break;
	case UART_F_SPD_SHI: altbaud = 230400; break;
	case UART_F_SPD_WARP: altbaud = 460800; break;
	default: altbaud = 38400; break;
	}

	bool hung_up = false;
	for (int tries = 0; tries < 2; tries++) {
		unsigned int baud = tty_termios_baud_rate(termios);
		if (baud == 38400)
			baud = altbaud;
		if (baud == 0) {
			hung_up = true;
			baud = 9600;
		}
		if (baud >= min && baud <= max)
			return baud;

		termios->c_cflag &= ~CBAUD;
		if (old) {
			baud = tty_termios_baud_rate(old);
			if (!hung_up)
				tty_termios_encode_baud_rate(termios, baud, baud);
			old = nullptr;
			continue;
		}
		if (!hung_up) {
			if (baud <= min)
				tty_termios_encode_baud_rate(termios, min + 1, min + 1);
			else
				tty_termios_encode_baud_rate(termios, max - 1, max - 1);
		}
	}
	WARN_ON(1);
	return 0;
}

unsigned int uart_get_divisor(uart_port *port, unsigned int baud)
{
	if (baud == 38400 && (port->flags & UART_F_SPD_MASK) == UART_F_SPD_CUST)
		return port->custom_divisor;
	return (port->uartclk + 8 * baud) / (16 * baud);
}

namespace {

int uart_put_char(tty_struct *tty, u8 ch)
{
	uart_state *state = (uart_state *)tty->driver_data;
	circ_buf *circ = &state->xmit;
	if (!circ->buf)
		return 0;
	port_lock g;
	if (uart_circ_chars_free(circ) == 0)
		return 0;
	circ->buf[circ->head] = ch;
	circ->head = (circ->head + 1) & (UART_XMIT_SIZE - 1);
	return 1;
}

void uart_flush_chars(tty_struct *tty) { uart_start(tty); }

int uart_write(tty_struct *tty, const u8 *buf, int count)
{
	uart_state *state = (uart_state *)tty->driver_data;
	if (!state) {
		WARN_ON(1);
		return -EL3HLT;
	}
	circ_buf *circ = &state->xmit;
	if (!circ->buf)
		return 0;

	int ret = 0;
	port_lock g;
	while (count > 0) {
		/* Room up to the end of the buffer, at most the free room. */
		int c = (int)uart_circ_chars_free(circ);
		int to_end = (int)(UART_XMIT_SIZE - circ->head);
		if (c > to_end)
			c = to_end;
		if (count < c)
			c = count;
		if (c <= 0)
			break;
		memcpy(circ->buf + circ->head, buf, c);
		circ->head = (circ->head + c) & (UART_XMIT_SIZE - 1);
		buf += c;
		count -= c;
		ret += c;
	}
	__uart_start(tty);
	return ret;
}

int uart_write_room(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	port_lock g;
	return (int)uart_circ_chars_free(&state->xmit);
}

int uart_chars_in_buffer(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	port_lock g;
	return (int)uart_circ_chars_pending(&state->xmit);
}

void uart_flush_buffer(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	if (!state) {
		WARN_ON(1);
		return;
	}
	uart_port *port = state->uart_port;
	{
		port_lock g;
		uart_circ_clear(&state->xmit);
		if (port->ops->flush_buffer)
			port->ops->flush_buffer(port);
	}
	tty_wakeup(tty);
}

void uart_send_xchar(tty_struct *tty, char ch)
{
	uart_state *state = (uart_state *)tty->driver_data;
	uart_port *port = state->uart_port;
	if (port->ops->send_xchar) {
		port->ops->send_xchar(port, ch);
		return;
	}
	port_lock g;
	port->x_char = ch;
	if (ch)
		port->ops->start_tx(port);
}

/*
 * The flow mechanisms the tty wants (UART_F_SOFT_FLOW, UART_F_HARD_FLOW)
 * that the UART does not do itself; throttle or unthrottle runs for those it does.
 */
unsigned long uart_flow_left(tty_struct *tty, uart_port *port, void (*own)(uart_port *))
{
	unsigned long mask = 0;
	if (tty->termios.c_iflag & IXOFF)
		mask |= UART_F_SOFT_FLOW;
	if (tty->termios.c_cflag & CRTSCTS)
		mask |= UART_F_HARD_FLOW;
	if (port->flags & mask) {
		own(port);
		mask &= ~port->flags;
	}
	return mask;
}

void uart_throttle(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	uart_port *port = state->uart_port;
	unsigned long mask = uart_flow_left(tty, port, port->ops->throttle);
	if (mask & UART_F_SOFT_FLOW)
		uart_send_xchar(tty, (char)tty->termios.c_cc[VSTOP]);
	if (mask & UART_F_HARD_FLOW)
		uart_clear_mctrl(port, TIOCM_RTS);
}

void uart_unthrottle(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	uart_port *port = state->uart_port;
	unsigned long mask = uart_flow_left(tty, port, port->ops->unthrottle);
	if (mask & UART_F_SOFT_FLOW) {
		if (port->x_char)
			port->x_char = 0;
		else
			uart_send_xchar(tty, (char)tty->termios.c_cc[VSTART]);
	}
	if (mask & UART_F_HARD_FLOW)
		uart_set_mctrl(port, TIOCM_RTS);
}

int uart_tiocmget(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	tty_port *port = &state->port;
	uart_port *uport = state->uart_port;
	int result = -EIO;
	mutex_lock(&port->mutex);
	if (!test_bit(TTY_IO_ERROR, &tty->flags)) {
		result = (int)uport->mctrl;
		port_lock g;
		result |= (int)uport->ops->get_mctrl(uport);
	}
	mutex_unlock(&port->mutex);
	return result;
}

int uart_tiocmset(tty_struct *tty, unsigned int set, unsigned int clear)
{
	uart_state *state = (uart_state *)tty->driver_data;
	tty_port *port = &state->port;
	int ret = -EIO;
	mutex_lock(&port->mutex);
	if (!test_bit(TTY_IO_ERROR, &tty->flags)) {
		uart_update_mctrl(state->uart_port, set, clear);
		ret = 0;
	}
	mutex_unlock(&port->mutex);
	return ret;
}

int uart_break_ctl(tty_struct *tty, int break_state)
{
	uart_state *state = (uart_state *)tty->driver_data;
	tty_port *port = &state->port;
	uart_port *uport = state->uart_port;
	mutex_lock(&port->mutex);
	if (uport->type != 0)
		uport->ops->break_ctl(uport, break_state);
	mutex_unlock(&port->mutex);
	return 0;
}

void uart_set_ldisc(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	uart_port *uport = state->uart_port;
	if (uport->ops->set_ldisc)
		uport->ops->set_ldisc(uport, tty->termios.c_line);
}

constexpr tcflag_t RELEVANT_IFLAG = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK;

void uart_set_termios(tty_struct *tty, ktermios *old)
{
	uart_state *state = (uart_state *)tty->driver_data;
	uart_port *uport = state->uart_port;
	unsigned int cflag = tty->termios.c_cflag;
	tcflag_t iflag_mask = RELEVANT_IFLAG;
	bool sw_changed = false;

	if (uport->flags & UART_F_SOFT_FLOW) {
		iflag_mask |= IXANY | IXON | IXOFF;
		sw_changed = tty->termios.c_cc[VSTART] != old->c_cc[VSTART] ||
			     tty->termios.c_cc[VSTOP] != old->c_cc[VSTOP];
	}
	if ((cflag ^ old->c_cflag) == 0 && tty->termios.c_ospeed == old->c_ospeed &&
	    tty->termios.c_ispeed == old->c_ispeed && ((tty->termios.c_iflag ^ old->c_iflag) & iflag_mask) == 0 &&
	    !sw_changed)
		return;

	uart_change_speed(tty, state, old);
	cflag = tty->termios.c_cflag;

	if ((old->c_cflag & CBAUD) && !(cflag & CBAUD))
		uart_clear_mctrl(uport, TIOCM_RTS | TIOCM_DTR);
	else if (!(old->c_cflag & CBAUD) && (cflag & CBAUD)) {
		unsigned int mask = TIOCM_DTR;
		if (!(cflag & CRTSCTS) || !test_bit(TTY_THROTTLED, &tty->flags))
			mask |= TIOCM_RTS;
		uart_set_mctrl(uport, mask);
	}

	if (uport->flags & UART_F_HARD_FLOW)
		return;
	if ((old->c_cflag & CRTSCTS) && !(cflag & CRTSCTS)) {
		port_lock g;
		tty->hw_stopped = 0;
		__uart_start(tty);
	} else if (!(old->c_cflag & CRTSCTS) && (cflag & CRTSCTS)) {
		port_lock g;
		if (!(uport->ops->get_mctrl(uport) & TIOCM_CTS)) {
			tty->hw_stopped = 1;
			uport->ops->stop_tx(uport);
		}
	}
}

void uart_wait_until_sent(tty_struct *tty, int timeout)
{
	uart_state *state = (uart_state *)tty->driver_data;
	uart_port *port = state->uart_port;
	if (port->type == 0 || port->fifosize == 0)
		return;

	unsigned long char_time = ((port->timeout - HZ / 50) / port->fifosize) / 5;
	if (char_time == 0)
		char_time = 1;
	if (timeout && (unsigned long)timeout < char_time)
		char_time = timeout;
	if (timeout == 0 || (unsigned long)timeout > 2 * port->timeout)
		timeout = (int)(2 * port->timeout);
	unsigned long expire = jiffies + timeout;

	while (!port->ops->tx_empty(port)) {
		msleep_interruptible(jiffies_to_msecs(char_time));
		if (signal_pending(current))
			break;
		if (time_after(jiffies, expire))
			break;
	}
}

int uart_open(tty_struct *tty, file *filp)
{
	uart_driver *drv = (uart_driver *)tty->driver->driver_state;
	uart_state *state = &drv->state[tty->index];
	tty_port *port = &state->port;

	if (mutex_lock_interruptible(&port->mutex))
		return -ERESTARTSYS;
	port->count++;
	int retval;
	if (!state->uart_port || (state->uart_port->flags & UART_F_DEAD)) {
		retval = -ENXIO;
		goto err_dec_count;
	}
	tty->driver_data = state;
	state->uart_port->state = state;
	port->low_latency = (state->uart_port->flags & UART_F_LOW_LATENCY) ? 1 : 0;
	tty_port_tty_set(port, tty);
	if (tty_hung_up_p(filp)) {
		retval = -EAGAIN;
		goto err_dec_count;
	}
	if (port->count == 1)
		uart_change_pm(state, UART_PM_STATE_ON);
	retval = uart_startup(tty, state, 0);
	mutex_unlock(&port->mutex);
	if (retval == 0)
		retval = tty_port_block_til_ready(port, tty, filp);
	return retval;

err_dec_count:
	port->count--;
	mutex_unlock(&port->mutex);
	return retval;
}

void uart_close(tty_struct *tty, file *filp)
{
	uart_state *state = (uart_state *)tty->driver_data;
	if (!state)
		return;
	uart_port *uport = state->uart_port;
	tty_port *port = &state->port;

	if (tty_port_close_start(port, tty, filp) == 0)
		return;
	if (port->flags & ASYNC_INITIALIZED) {
		{
			port_lock g;
			uport->ops->stop_rx(uport);
		}
		uart_wait_until_sent(tty, (int)uport->timeout);
	}

	mutex_lock(&port->mutex);
	uart_shutdown(tty, state);
	uart_flush_buffer(tty);
	tty_ldisc_flush(tty);
	tty_port_tty_set(port, nullptr);
	tty->closing = 0;
	if (port->blocked_open) {
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
	} else if (uport && !uart_console(uport)) {
		uart_change_pm(state, UART_PM_STATE_OFF);
	}
	port->flags &= ~(ASYNC_NORMAL_ACTIVE | ASYNC_CLOSING);
	mutex_unlock(&port->mutex);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->close_wait);
}

void uart_hangup(tty_struct *tty)
{
	uart_state *state = (uart_state *)tty->driver_data;
	tty_port *port = &state->port;
	mutex_lock(&port->mutex);
	if (port->flags & ASYNC_NORMAL_ACTIVE) {
		uart_flush_buffer(tty);
		uart_shutdown(tty, state);
		port->count = 0;
		port->flags &= ~ASYNC_NORMAL_ACTIVE;
		tty_port_tty_set(port, nullptr);
		wake_up_interruptible(&port->open_wait);
		wake_up_interruptible(&port->delta_msr_wait);
	}
	mutex_unlock(&port->mutex);
}

int uart_carrier_raised(tty_port *port)
{
	uart_state *state = container_of(port, uart_state, port);
	uart_port *uport = state->uart_port;
	port_lock g;
	uport->ops->enable_ms(uport);
	return (uport->ops->get_mctrl(uport) & TIOCM_CAR) ? 1 : 0;
}

void uart_dtr_rts(tty_port *port, int onoff)
{
	uart_state *state = container_of(port, uart_state, port);
	if (onoff)
		uart_set_mctrl(state->uart_port, TIOCM_DTR | TIOCM_RTS);
	else
		uart_clear_mctrl(state->uart_port, TIOCM_DTR | TIOCM_RTS);
}

int uart_port_activate(tty_port *, tty_struct *) { return 0; }

constexpr tty_operations uart_ops = {
	.open = uart_open,
	.close = uart_close,
	.write = uart_write,
	.put_char = uart_put_char,
	.flush_chars = uart_flush_chars,
	.write_room = uart_write_room,
	.chars_in_buffer = uart_chars_in_buffer,
	.ioctl = uart_ioctl,
	.set_termios = uart_set_termios,
	.throttle = uart_throttle,
	.unthrottle = uart_unthrottle,
	.stop = uart_stop,
	.start = uart_start,
	.hangup = uart_hangup,
	.break_ctl = uart_break_ctl,
	.flush_buffer = uart_flush_buffer,
	.set_ldisc = uart_set_ldisc,
	.wait_until_sent = uart_wait_until_sent,
	.send_xchar = uart_send_xchar,
	.tiocmget = uart_tiocmget,
	.tiocmset = uart_tiocmset,
	.get_icount = uart_get_icount,
	.proc_fops = &uart_proc_fops,
};

constexpr tty_port_operations uart_port_ops = {
	.carrier_raised = uart_carrier_raised,
	.dtr_rts = uart_dtr_rts,
	.shutdown = uart_port_shutdown,
	.activate = uart_port_activate,
};

} // namespace

int uart_register_driver(uart_driver *drv)
{
	BUG_ON(drv->state);
	drv->state = (uart_state *)kmalloc(sizeof(uart_state) * drv->nr, GFP_KERNEL | __GFP_ZERO);
	if (!drv->state)
		return -ENOMEM;

	tty_driver *normal = alloc_tty_driver(drv->nr);
	if (!normal)
		goto out_kfree;
	drv->tty_driver = normal;
	normal->driver_name = drv->driver_name;
	normal->name = drv->dev_name;
	normal->major = drv->major;
	normal->minor_start = drv->minor;
	normal->type = TTY_DRIVER_TYPE_SERIAL;
	normal->subtype = SERIAL_TYPE_NORMAL;
	normal->init_termios = tty_std_termios;
	normal->init_termios.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
	normal->init_termios.c_ispeed = normal->init_termios.c_ospeed = 9600;
	normal->flags = TTY_DRIVER_REAL_RAW | TTY_DRIVER_DYNAMIC_DEV;
	normal->driver_state = drv;
	tty_set_operations(normal, &uart_ops);

	for (int i = 0; i < drv->nr; i++) {
		tty_port *port = &drv->state[i].port;
		tty_port_init(port);
		port->ops = &uart_port_ops;
		port->close_delay = HZ / 2;
		port->closing_wait = 30 * HZ;
	}
	if (tty_register_driver(normal) == 0)
		return 0;

	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	put_tty_driver(normal);
out_kfree:
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
	return -ENOMEM;
}

void uart_unregister_driver(uart_driver *drv)
{
	tty_driver *p = drv->tty_driver;
	tty_unregister_driver(p);
	put_tty_driver(p);
	for (int i = 0; i < drv->nr; i++)
		tty_port_destroy(&drv->state[i].port);
	kfree(drv->state);
	drv->state = nullptr;
	drv->tty_driver = nullptr;
}

tty_driver *uart_console_device(console *co, int *index)
{
	uart_driver *p = (uart_driver *)co->data;
	*index = co->index;
	return p->tty_driver;
}

uart_port *uart_get_console(uart_port *ports, int nr, console *co)
{
	int idx = co->index;
	if (idx < 0 || idx >= nr || (ports[idx].iobase == 0 && ports[idx].membase == nullptr)) {
		for (idx = 0; idx < nr; idx++)
			if (ports[idx].iobase != 0 || ports[idx].membase != nullptr)
				break;
		if (idx == nr)
			return nullptr;
		co->index = (s16)idx;
	}
	return ports + idx;
}

void uart_parse_options(char *options, int *baud, int *parity, int *bits, int *flow)
{
	char *s = options;
	*baud = (int)simple_strtoul(s, nullptr, 10);
	while (*s >= '0' && *s <= '9')
		s++;
	if (*s)
		*parity = *s++;
	if (*s)
		*bits = *s++ - '0';
	if (*s)
		*flow = *s;
}

namespace {

struct baud_rate {
	unsigned int rate;
	unsigned int cflag;
};

/* Down to the lowest speed code: a slow console rate must not fall through to 38400. */
constexpr baud_rate baud_rates[] = {
	{ 921600, B921600 }, { 460800, B460800 }, { 230400, B230400 }, { 115200, B115200 }, { 57600, B57600 },
	{ 38400, B38400 },   { 19200, B19200 },   { 9600, B9600 },     { 4800, B4800 },     { 2400, B2400 },
	{ 1800, B1800 },     { 1200, B1200 },     { 600, B600 },       { 300, B300 },       { 200, B200 },
	{ 150, B150 },       { 134, B134 },       { 110, B110 },       { 75, B75 },         { 50, B50 },
};

} // namespace

unsigned int uart_console_baud_code(int baud)
{
	for (const baud_rate &b : baud_rates)
		if ((int)b.rate <= baud)
			return b.cflag;
	/* No rate (0, negative or below every code): the 38400 code. */
	return B38400;
}

int uart_set_options(uart_port *port, console *co, int baud, int parity, int bits, int flow)
{
	ktermios termios;
	memset(&termios, 0, sizeof(termios));
	termios.c_cflag = CREAD | HUPCL | CLOCAL | uart_console_baud_code(baud);
	termios.c_cflag |= bits == 7 ? CS7 : CS8;
	if (parity == 'o' || parity == 'O')
		termios.c_cflag |= PARODD | PARENB;
	else if (parity == 'e' || parity == 'E')
		termios.c_cflag |= PARENB;
	if (flow == 'r')
		termios.c_cflag |= CRTSCTS;

	/* The 8250 line setting writes mctrl to the UART: raise DTR. */
	port->mctrl |= TIOCM_DTR;
	port->ops->set_termios(port, &termios, &dummy_termios);
	if (co)
		co->cflag = (int)termios.c_cflag;
	return 0;
}

namespace {

void uart_report_port(uart_driver *drv, uart_port *port)
{
	char address[64];
	switch (port->iotype) {
	case UPIO_PORT: snprintf(address, sizeof(address), "I/O 0x%lx", port->iobase); break;
	case UPIO_HUB6: snprintf(address, sizeof(address), "I/O 0x%lx offset 0x%x", port->iobase, port->hub6); break;
	case UPIO_MEM:
	case UPIO_MEM32:
	case UPIO_AU:
	case UPIO_TSI: snprintf(address, sizeof(address), "MMIO 0x%llx", (unsigned long long)port->mapbase); break;
	default: strlcpy(address, "*unknown*", sizeof(address)); break;
	}
	const char *type = port->ops->type ? port->ops->type(port) : nullptr;
	printk(KERN_INFO "%s%s%s%d at %s (irq = %d) is a %s\n", port->dev ? dev_name(port->dev) : "",
	       port->dev ? ": " : "", drv->dev_name, drv->tty_driver->name_base + (int)port->line, address,
	       (int)port->irq, type ? type : "unknown");
}

void uart_configure_port(uart_driver *drv, uart_state *state, uart_port *port)
{
	if (!port->iobase && !port->mapbase && !port->membase)
		return;
	int flags = 0;
	if (port->flags & UART_F_AUTO_IRQ)
		flags |= UART_CONFIG_IRQ;
	if (port->flags & UART_F_BOOT_AUTOCONF) {
		if (!(port->flags & UART_F_FIXED_TYPE)) {
			port->type = 0;
			flags |= UART_CONFIG_TYPE;
		}
		port->ops->config_port(port, flags);
	}
	if (port->type == 0)
		return;

	uart_report_port(drv, port);
	uart_change_pm(state, UART_PM_STATE_ON);
	{
		port_lock g;
		port->ops->set_mctrl(port, port->mctrl & TIOCM_DTR);
	}
	if (port->cons && !(port->cons->flags & CONSOLE_ENABLED))
		register_console(port->cons);
	if (!uart_console(port))
		uart_change_pm(state, UART_PM_STATE_OFF);
}

} // namespace

int uart_add_one_port(uart_driver *drv, uart_port *uport)
{
	BUG_ON(in_interrupt());
	if (uport->line >= (unsigned int)drv->nr)
		return -EINVAL;
	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;

	mutex_lock(&port_mutex);
	mutex_lock(&port->mutex);
	int ret = 0;
	if (state->uart_port) {
		ret = -EINVAL;
		goto out;
	}
	state->uart_port = uport;
	state->pm_state = UART_PM_STATE_UNDEFINED;
	uport->cons = drv->cons;
	uport->state = state;

	uart_configure_port(drv, state, uport);

	{
		device *tty_dev = tty_port_register_device_attr(port, drv->tty_driver, uport->line, uport->dev, port,
								uart_dev_attr_groups);
		if (!IS_ERR_OR_NULL(tty_dev))
			device_set_wakeup_capable(tty_dev, true);
		else
			printk(KERN_ERR "Cannot register tty device on line %d\n", (int)uport->line);
	}
	uport->flags &= ~UART_F_DEAD;
out:
	mutex_unlock(&port->mutex);
	mutex_unlock(&port_mutex);
	return ret;
}

int uart_remove_one_port(uart_driver *drv, uart_port *uport)
{
	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;

	BUG_ON(in_interrupt());
	if (state->uart_port != uport)
		printk(KERN_ALERT "Removing wrong port: %p != %p\n", (void *)state->uart_port, (void *)uport);

	mutex_lock(&port_mutex);
	mutex_lock(&port->mutex);
	if (!state->uart_port) {
		mutex_unlock(&port->mutex);
		mutex_unlock(&port_mutex);
		return -EINVAL;
	}
	uport->flags |= UART_F_DEAD;
	mutex_unlock(&port->mutex);

	tty_unregister_device(drv->tty_driver, uport->line);
	if (port->tty)
		tty_vhangup(port->tty);
	if (uport->type != 0)
		uport->ops->release_port(uport);
	uport->type = 0;
	state->uart_port = nullptr;
	mutex_unlock(&port_mutex);
	return 0;
}

int uart_match_port(uart_port *port1, uart_port *port2)
{
	if (port1->iotype != port2->iotype)
		return 0;
	switch (port1->iotype) {
	case UPIO_PORT: return port1->iobase == port2->iobase;
	case UPIO_HUB6: return port1->iobase == port2->iobase && port1->hub6 == port2->hub6;
	case UPIO_MEM:
	case UPIO_MEM32:
	case UPIO_AU:
	case UPIO_TSI: return port1->mapbase == port2->mapbase;
	}
	return 0;
}

namespace {

/* Whether the line's tty device (a child of the port's device) is allowed to wake the system. */
bool uart_tty_may_wake(uart_driver *drv, uart_port *uport)
{
	dev_t devt = MKDEV((u32)drv->major, (u32)drv->minor) + uport->line;
	device *tty_dev = device_find_child(uport->dev, &devt, device_match_devt);
	if (!tty_dev)
		return false;
	bool may = device_may_wakeup(tty_dev);
	put_device(tty_dev);
	return may;
}

} // namespace

/*
 * A line whose tty may wake the system keeps running with its interrupt
 * armed. Otherwise it is suspended, except a console port while console
 * suspension is off (the kept console), which only drains.
 */
int uart_suspend_port(uart_driver *drv, uart_port *uport)
{
	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;
	bool kept_console = uart_console(uport) && !console_suspend_enabled;

	mutex_lock(&port->mutex);
	if (uart_tty_may_wake(drv, uport)) {
		if (!enable_irq_wake(uport->irq))
			uport->irq_wake = 1;
		mutex_unlock(&port->mutex);
		return 0;
	}
	if (!kept_console)
		uport->suspended = 1;
	if (port->flags & ASYNC_INITIALIZED) {
		const uart_hw_ops *ops = uport->ops;
		if (!kept_console) {
			port->flags |= ASYNC_SUSPENDED;
			port->flags &= ~ASYNC_INITIALIZED;
			port_lock g;
			ops->stop_tx(uport);
			ops->set_mctrl(uport, 0);
			ops->stop_rx(uport);
		}
		/* Empty on the last look counts as drained. */
		bool empty;
		for (int tries = 3; !(empty = ops->tx_empty(uport)) && tries; tries--)
			msleep(10);
		if (!empty)
			printk(KERN_ERR "%s%s%s%d: Unable to drain transmitter\n", uport->dev ? dev_name(uport->dev) : "",
			       uport->dev ? ": " : "", drv->dev_name, drv->tty_driver->name_base + (int)uport->line);
		if (!kept_console)
			ops->shutdown(uport);
	}
	if (console_suspend_enabled && uart_console(uport))
		console_stop(uport->cons);
	if (!kept_console)
		uart_change_pm(state, UART_PM_STATE_OFF);
	mutex_unlock(&port->mutex);
	return 0;
}

int uart_resume_port(uart_driver *drv, uart_port *uport)
{
	uart_state *state = drv->state + uport->line;
	tty_port *port = &state->port;

	mutex_lock(&port->mutex);
	if (!uport->suspended && uart_tty_may_wake(drv, uport)) {
		if (uport->irq_wake) {
			disable_irq_wake(uport->irq);
			uport->irq_wake = 0;
		}
		mutex_unlock(&port->mutex);
		return 0;
	}
	uport->suspended = 0;
	if (uart_console(uport)) {
		ktermios termios;
		memset(&termios, 0, sizeof(termios));
		termios.c_cflag = (tcflag_t)uport->cons->cflag;
		if (port->tty && termios.c_cflag == 0)
			termios = port->tty->termios;
		if (console_suspend_enabled)
			uart_change_pm(state, UART_PM_STATE_ON);
		uport->ops->set_termios(uport, &termios, nullptr);
		if (console_suspend_enabled)
			console_start(uport->cons);
	}
	if (port->flags & ASYNC_SUSPENDED) {
		const uart_hw_ops *ops = uport->ops;
		uart_change_pm(state, UART_PM_STATE_ON);
		{
			port_lock g;
			ops->set_mctrl(uport, 0);
		}
		if (console_suspend_enabled || !uart_console(uport)) {
			tty_struct *tty = port->tty;
			if (ops->startup(uport) == 0) {
				if (tty)
					uart_change_speed(tty, state, nullptr);
				port_lock g;
				ops->set_mctrl(uport, uport->mctrl);
				ops->start_tx(uport);
				port->flags |= ASYNC_INITIALIZED;
			} else {
				uart_shutdown(tty, state);
			}
		}
		port->flags &= ~ASYNC_SUSPENDED;
	}
	mutex_unlock(&port->mutex);
	return 0;
}

void uart_insert_char(uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch, unsigned int flag)
{
	tty_port *tport = &port->state->port;
	if ((status & port->ignore_status_mask & ~overrun) == 0)
		if (tty_insert_flip_char(tport, (u8)ch, (char)flag) == 0)
			++port->icount.buf_overrun;
	/* The overrun marker follows the character it arrived with. */
	if (status & ~port->ignore_status_mask & overrun)
		if (tty_insert_flip_char(tport, 0, TTY_OVERRUN) == 0)
			++port->icount.buf_overrun;
}

void uart_handle_dcd_change(uart_port *uport, unsigned int status)
{
	tty_port *port = &uport->state->port;
	tty_struct *tty = port->tty;
	tty_ldisc *ld = tty ? tty_ldisc_ref(tty) : nullptr;
	if (ld) {
		if (ld->ops->dcd_change)
			ld->ops->dcd_change(tty, status);
		tty_ldisc_deref(ld);
	}
	uport->icount.dcd++;
	if (port->flags & ASYNC_CHECK_CD) {
		if (status)
			wake_up_interruptible(&port->open_wait);
		else if (tty)
			tty_hangup(tty);
	}
}

void uart_handle_cts_change(uart_port *uport, unsigned int status)
{
	tty_port *port = &uport->state->port;
	tty_struct *tty = port->tty;
	uport->icount.cts++;
	if (!tty || !(port->flags & ASYNC_CTS_FLOW))
		return;
	if (tty->hw_stopped) {
		if (status) {
			tty->hw_stopped = 0;
			uport->ops->start_tx(uport);
			uart_write_wakeup(uport);
		}
	} else if (!status) {
		tty->hw_stopped = 1;
		uport->ops->stop_tx(uport);
	}
}

void uart_console_write(uart_port *port, const char *s, unsigned int count, void (*putchar)(uart_port *, int))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, *s);
	}
}
