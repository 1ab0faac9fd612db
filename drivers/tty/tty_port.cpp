/*
 * Terminal ports: the part of a line that outlives its open tty. A port
 * is initialised (its hardware active) from the first successful
 * activate until the last close or a hang-up shuts it down, normal
 * active while opened for use, and closing from the start of its last
 * close to the end. Interrupt masking guards count, blocked_open, flags
 * and the tty pointer; mutex serialises activate against shutdown. The
 * open and close paths sleep with the tty lock dropped, so that a close
 * or hang-up of the same tty can go on meanwhile.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>

namespace {

// ASYNC_INITIALIZED is both the test and the record, so a hang-up followed by a close runs the
// driver's shutdown once. A console port keeps its hardware running and the flag set, so a later
// open does not activate it again.
void tty_port_shutdown(tty_port *port)
{
	mutex_lock(&port->mutex);
	if (!port->console && port->ops && port->ops->shutdown && (port->flags & ASYNC_INITIALIZED)) {
		port->flags &= ~ASYNC_INITIALIZED;
		port->ops->shutdown(port);
	}
	mutex_unlock(&port->mutex);
}

void set_port_flags(tty_port *port, unsigned long set)
{
	// The or rewrites the whole word; masking keeps a flag changed by an interrupt in between from
	// being lost.
	guard<irqsave> g;
	port->flags |= set;
}

} // namespace

// Wipes the whole port, so ops, console and other fields of the driver's must be filled in
// afterwards. The caller owns the one reference and gives it back with tty_port_put.
void tty_port_init(tty_port *port)
{
	memset(port, 0, sizeof(*port));
	tty_buffer_init(port);
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->close_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	port->close_delay = HZ / 2;
	port->closing_wait = 30 * HZ;
	port->kref = 1;
}

void tty_port_link_device(tty_port *port, tty_driver *driver, unsigned index)
{
	if (index >= driver->num) {
		warn_slowpath_null(WARN_SITE("drivers/tty/tty_port"), 51);
		return;
	}
	driver->ports[index] = port;
}

device *tty_port_register_device(tty_port *port, tty_driver *driver, unsigned index, device *parent)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device(driver, index, parent);
}

device *tty_port_register_device_attr(tty_port *port, tty_driver *driver, unsigned index, device *parent,
				      void *drvdata, const attribute_group **attr_grp)
{
	tty_port_link_device(port, driver, index);
	return tty_register_device_attr(driver, index, parent, drvdata, attr_grp);
}

int tty_port_install(tty_port *port, tty_driver *driver, tty_struct *tty)
{
	tty->port = port;
	return tty_standard_install(driver, tty);
}

tty_struct *tty_port_tty_get(tty_port *port)
{
	guard<irqsave> g;
	return tty_kref_get(port->tty);
}

void tty_port_tty_set(tty_port *port, tty_struct *tty)
{
	guard<irqsave> g;
	// The old reference is dropped before the new one is taken, so when both are the same tty the
	// caller must hold one of its own; during an open the tty lock does.
	if (port->tty)
		tty_kref_put(port->tty);
	port->tty = tty_kref_get(tty);
}

int tty_port_carrier_raised(tty_port *port)
{
	if (!port->ops || !port->ops->carrier_raised)
		return 1;
	return port->ops->carrier_raised(port);
}

void tty_port_raise_dtr_rts(tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 1);
}

void tty_port_lower_dtr_rts(tty_port *port)
{
	if (port->ops && port->ops->dtr_rts)
		port->ops->dtr_rts(port, 0);
}

int tty_port_alloc_xmit_buf(tty_port *port)
{
	mutex_lock(&port->buf_mutex);
	if (!port->xmit_buf)
		port->xmit_buf = reinterpret_cast<u8 *>(get_zeroed_page(GFP_KERNEL));
	mutex_unlock(&port->buf_mutex);
	return port->xmit_buf ? 0 : -ENOMEM;
}

void tty_port_free_xmit_buf(tty_port *port)
{
	mutex_lock(&port->buf_mutex);
	if (port->xmit_buf) {
		free_pages(reinterpret_cast<unsigned long>(port->xmit_buf), 0);
		port->xmit_buf = nullptr;
	}
	mutex_unlock(&port->buf_mutex);
}

void tty_port_destroy(tty_port *port) { tty_buffer_free_all(port); }

void tty_port_put(tty_port *port)
{
	if (!port || __atomic_sub_fetch(&port->kref, 1, __ATOMIC_SEQ_CST))
		return;
	// No reference is left, so buf_mutex is not needed. A port without a destruct callback goes to
	// kfree and must come from the slab allocator.
	if (port->xmit_buf)
		free_pages(reinterpret_cast<unsigned long>(port->xmit_buf), 0);
	tty_buffer_free_all(port);
	if (port->ops && port->ops->destruct)
		port->ops->destruct(port);
	else
		kfree(port);
}

void tty_port_hangup(tty_port *port)
{
	tty_struct *tty;
	{
		guard<irqsave> g;
		port->count = 0;
		port->flags &= ~ASYNC_NORMAL_ACTIVE;
		tty = port->tty;
		if (tty)
			set_bit(TTY_IO_ERROR, &tty->flags);
		port->tty = nullptr;
	}
	tty_kref_put(tty);
	wake_up_interruptible(&port->open_wait);
	wake_up_interruptible(&port->delta_msr_wait);
	tty_port_shutdown(port);
}

int tty_port_block_til_ready(tty_port *port, tty_struct *tty, file *filp)
{
	DEFINE_WAIT(wait);
	if (tty_hung_up_p(filp) || (port->flags & ASYNC_CLOSING)) {
		for (;;) {
			prepare_to_wait(&port->close_wait, &wait, TASK_INTERRUPTIBLE);
			if (!(port->flags & ASYNC_CLOSING) || signal_pending(current))
				break;
			tty_unlock(tty);
			schedule();
			tty_lock(tty);
		}
		finish_wait(&port->close_wait, &wait);
		// Even when the close has finished, the open does not carry on here, because the port may
		// have been shut down meanwhile; a new attempt has to begin with tty_port_open.
		return port->flags & ASYNC_HUP_NOTIFY ? -EAGAIN : -ERESTARTSYS;
	}
	if (test_bit(TTY_IO_ERROR, &tty->flags)) {
		set_port_flags(port, ASYNC_NORMAL_ACTIVE);
		return 0;
	}
	if (filp->f_flags & O_NONBLOCK) {
		if (tty->termios.c_cflag & CBAUD)
			tty_port_raise_dtr_rts(port);
		set_port_flags(port, ASYNC_NORMAL_ACTIVE);
		return 0;
	}

	bool do_clocal = tty->termios.c_cflag & CLOCAL;
	int retval = 0;
	{
		guard<irqsave> g;
		// A blocked opener is not counted as a user. With one user and one opener waiting, count
		// goes from 2 to 1 here, so the user's close brings it to 0 and is handled as the last
		// one. A hang-up has already zeroed count, so it is left alone.
		if (!tty_hung_up_p(filp))
			port->count--;
		port->blocked_open++;
	}
	for (;;) {
		// Repeated on each round, since a close during the sleep may have lowered the lines.
		if (tty->termios.c_cflag & CBAUD)
			tty_port_raise_dtr_rts(port);
		prepare_to_wait(&port->open_wait, &wait, TASK_INTERRUPTIBLE);
		if (tty_hung_up_p(filp) || !(port->flags & ASYNC_INITIALIZED)) {
			retval = port->flags & ASYNC_HUP_NOTIFY ? -EAGAIN : -ERESTARTSYS;
			break;
		}
		if (!(port->flags & ASYNC_CLOSING) && (do_clocal || tty_port_carrier_raised(port)))
			break;
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		tty_unlock(tty);
		schedule();
		tty_lock(tty);
	}
	finish_wait(&port->open_wait, &wait);
	guard<irqsave> g;
	if (!tty_hung_up_p(filp))
		port->count++;
	port->blocked_open--;
	if (retval == 0)
		port->flags |= ASYNC_NORMAL_ACTIVE;
	return retval;
}

int tty_port_open(tty_port *port, tty_struct *tty, file *filp)
{
	{
		guard<irqsave> g;
		if (!tty_hung_up_p(filp))
			++port->count;
	}
	tty_port_tty_set(port, tty);

	mutex_lock(&port->mutex);
	// The flag is set only after activate succeeds, so a failure lets the next open try again,
	// while an opener that waited for the mutex finds the work done.
	if (!(port->flags & ASYNC_INITIALIZED)) {
		clear_bit(TTY_IO_ERROR, &tty->flags);
		if (port->ops && port->ops->activate) {
			int retval = port->ops->activate(port, tty);
			if (retval) {
				mutex_unlock(&port->mutex);
				return retval;
			}
		}
		set_port_flags(port, ASYNC_INITIALIZED);
	}
	mutex_unlock(&port->mutex);
	return tty_port_block_til_ready(port, tty, filp);
}

// Returns 1 for the last close, after which the caller must shut the port down and call
// tty_port_close_end; 0 means neither is needed. ASYNC_CLOSING is set in the same masked section
// that brings count to 0, so openers arriving during the waits below see it.
int tty_port_close_start(tty_port *port, tty_struct *tty, file *filp)
{
	{
		guard<irqsave> g;
		if (tty_hung_up_p(filp))
			return 0;
		// The tty's last file is closing, so this must be the port's last close too. A stale count
		// of 3 would become 2 and leave the hardware running.
		if (tty->count == 1 && port->count != 1) {
			printk(KERN_WARNING "tty_port_close_start: tty->count = 1 port count = %d.\n", port->count);
			port->count = 1;
		}
		if (--port->count < 0) {
			printk(KERN_WARNING "tty_port_close_start: count = %d\n", port->count);
			port->count = 0;
		}
		if (!port->count) {
			port->flags |= ASYNC_CLOSING;
			tty->closing = 1;
		}
	}
	if (port->count) {
		if (port->ops && port->ops->drop)
			port->ops->drop(port);
		return 0;
	}
	// Stopped output would not drain, so it is discarded rather than waited for.
	if (tty->flow_stopped)
		tty_driver_flush_buffer(tty);
	if ((port->flags & ASYNC_INITIALIZED) && port->closing_wait != ASYNC_CLOSING_WAIT_NONE) {
		tty_unlock(tty);
		tty_wait_until_sent(tty, port->closing_wait);
		tty_lock(tty);
	}
	if (port->drain_delay) {
		speed_t bps = tty_get_baud_rate(tty);
		long timeout = 2 * HZ;
		// Time for drain_delay characters of 10 bits, but at least a tenth of a second: with HZ
		// 100 and a delay of 256, 9600 baud gives 26 ticks, while 115200 gives 2, raised to 10. At
		// 1200 or below the fixed two seconds stand, so a rate of 0 is never divided by.
		if (bps > 1200) {
			timeout = (HZ * 10 * port->drain_delay) / bps;
			if (timeout < (long)(HZ / 10))
				timeout = HZ / 10;
		}
		schedule_timeout_interruptible(timeout);
	}
	tty_ldisc_flush(tty);
	if (tty->termios.c_cflag & HUPCL)
		tty_port_lower_dtr_rts(port);
	return 1;
}

void tty_port_close_end(tty_port *port, tty_struct *tty)
{
	unsigned long flags = local_irq_save();
	tty->closing = 0;
	// Sleeping needs interrupts on again. ASYNC_CLOSING stays set meanwhile, so new opens wait on
	// close_wait until the delay is over.
	if (port->blocked_open) {
		local_irq_restore(flags);
		if (port->close_delay)
			msleep_interruptible(jiffies_to_msecs(port->close_delay));
		flags = local_irq_save();
		wake_up_interruptible(&port->open_wait);
	}
	port->flags &= ~(ASYNC_NORMAL_ACTIVE | ASYNC_CLOSING);
	wake_up_interruptible(&port->close_wait);
	local_irq_restore(flags);
}

void tty_port_close(tty_port *port, tty_struct *tty, file *filp)
{
	if (!tty_port_close_start(port, tty, filp))
		return;
	// The hardware stops while ASYNC_CLOSING still holds openers back.
	tty_port_shutdown(port);
	set_bit(TTY_IO_ERROR, &tty->flags);
	tty_port_close_end(port, tty);
	tty_port_tty_set(port, nullptr);
}
