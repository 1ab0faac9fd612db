/*
 * The least of the line disciplines, flip buffers and settings that the
 * tty core needs until their own files land.
 */
#include <qarno/errno.h>
#include <qarno/poll.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <asm/atomic.h>
#include <asm/bitops.h>

/* The standard settings: ICRNL|IXON, OPOST|ONLCR, B38400|CS8|CREAD|HUPCL, the usual local modes. */
const ktermios tty_std_termios = { 0x500, 0x5, 0x4bf, 0xb3b, 0,
				   { 3, 28, 127, 21, 1, 0, 0, 0, 17, 19, 26, 0, 18, 15, 23, 22, 4 }, 38400, 38400 };

/* N_TTY by name only: no read or write. */
tty_ldisc_ops tty_ldisc_N_TTY = { .magic = TTY_LDISC_MAGIC, .name = "n_tty" };

static tty_ldisc_ops *ldiscs[NR_LDISCS];

/* Stores the operations under their number. */
int tty_register_ldisc(int disc, tty_ldisc_ops *new_ldisc)
{
	if (disc < N_TTY || disc >= NR_LDISCS)
		return -EINVAL;
	new_ldisc->num = disc;
	ldiscs[disc] = new_ldisc;
	return 0;
}

/* Forgets the number. */
int tty_unregister_ldisc(int disc)
{
	ldiscs[disc] = nullptr;
	return 0;
}

/* Registers N_TTY. */
void tty_ldisc_begin() { tty_register_ldisc(N_TTY, &tty_ldisc_N_TTY); }

/* A new instance of disc 0 on the tty. */
void tty_ldisc_init(tty_struct *tty)
{
	auto *ld = static_cast<tty_ldisc *>(kmalloc(sizeof(tty_ldisc), GFP_KERNEL | __GFP_ZERO));
	ld->ops = ldiscs[N_TTY];
	ld->users = 1;
	init_waitqueue_head(&ld->wq_idle);
	tty->ldisc = ld;
}

/* Frees the instance. */
void tty_ldisc_deinit(tty_struct *tty)
{
	kfree(tty->ldisc);
	tty->ldisc = nullptr;
}

/* Another holder of the instance. */
tty_ldisc *tty_ldisc_ref(tty_struct *tty)
{
	if (!tty->ldisc)
		return nullptr;
	(void)atomic_add_return(1, &tty->ldisc->users);
	return tty->ldisc;
}

/* As tty_ldisc_ref; never waits here. */
tty_ldisc *tty_ldisc_ref_wait(tty_struct *tty) { return tty_ldisc_ref(tty); }

/* One holder fewer. */
void tty_ldisc_deref(tty_ldisc *ld) { (void)atomic_sub_return(1, &ld->users); }

/* Marks the discipline attached. */
void tty_ldisc_enable(tty_struct *tty) { set_bit(TTY_LDISC, &tty->flags); }

/* The discipline's flush. */
void tty_ldisc_flush(tty_struct *tty)
{
	if (tty->ldisc && tty->ldisc->ops->flush_buffer)
		tty->ldisc->ops->flush_buffer(tty);
}

/* Opens the discipline. */
int tty_ldisc_setup(tty_struct *tty, tty_struct *)
{
	if (tty->ldisc->ops->open) {
		int r = tty->ldisc->ops->open(tty);
		if (r)
			return r;
	}
	set_bit(TTY_LDISC_OPEN, &tty->flags);
	tty_ldisc_enable(tty);
	return 0;
}

/* Closes and frees the discipline. */
void tty_ldisc_release(tty_struct *tty, tty_struct *)
{
	if (tty->ldisc->ops->close)
		tty->ldisc->ops->close(tty);
	tty_ldisc_deinit(tty);
}

/* Flushes and wakes every sleeper. */
void tty_ldisc_hangup(tty_struct *tty)
{
	tty_ldisc_flush(tty);
	__wake_up(&tty->write_wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLOUT);
	__wake_up(&tty->read_wait, WAKE_INTERRUPTIBLE, 1, (void *)(uintptr_t)POLLIN);
}

/* Closes the old discipline and opens the new one in its place. */
int tty_set_ldisc(tty_struct *tty, int ldisc)
{
	if (ldisc < N_TTY || ldisc >= NR_LDISCS || !ldiscs[ldisc])
		return -EINVAL;
	if (tty->ldisc->ops == ldiscs[ldisc])
		return 0;
	if (tty->ldisc->ops->close)
		tty->ldisc->ops->close(tty);
	tty->ldisc->ops = ldiscs[ldisc];
	return tty->ldisc->ops->open ? tty->ldisc->ops->open(tty) : 0;
}

/* The saved settings, or the driver's initial ones. */
int tty_init_termios(tty_struct *tty)
{
	ktermios *tp = tty->driver->termios ? tty->driver->termios[tty->index] : nullptr;
	tty->termios = tp && !(tty->driver->flags & TTY_DRIVER_RESET_TERMIOS) ? *tp : tty->driver->init_termios;
	return 0;
}

/* Nothing is queued in a driver here. */
void tty_wait_until_sent(tty_struct *, long) {}

/* No flip buffers yet. */
void tty_buffer_flush(tty_struct *) {}

/* Stores the size. */
int tty_do_resize(tty_struct *tty, winsize *ws)
{
	tty->winsize = *ws;
	return 0;
}

/* The driver's flush. */
void tty_driver_flush_buffer(tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

/* A zeroed port with its wait queues and locks. */
void tty_port_init(tty_port *port)
{
	memset(port, 0, sizeof(*port));
	init_waitqueue_head(&port->open_wait);
	init_waitqueue_head(&port->close_wait);
	init_waitqueue_head(&port->delta_msr_wait);
	mutex_init(&port->mutex);
	mutex_init(&port->buf_mutex);
	port->kref = 1;
}

/* Straight to the discipline of the port's tty, without buffering. */
int tty_insert_flip_string_fixed_flag(tty_port *port, const u8 *chars, char flag, unsigned long size)
{
	static char flags[256];
	tty_struct *tty = port->itty;
	if (!tty || !tty->ldisc || !tty->ldisc->ops->receive_buf)
		return 0;
	unsigned long done = 0;
	while (done < size) {
		int n = size - done < sizeof(flags) ? (int)(size - done) : (int)sizeof(flags);
		memset(flags, flag, (size_t)n);
		tty->ldisc->ops->receive_buf(tty, chars + done, flags, n);
		done += (unsigned long)n;
	}
	return (int)size;
}

/* Delivery is immediate here. */
void tty_flip_buffer_push(tty_port *) {}
