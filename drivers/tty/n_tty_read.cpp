/*
 * N_TTY's reading side: the read operation with the canonical and the
 * VMIN/VTIME rules, job control and packet mode; poll; the queue-size
 * ioctls; and the readable count the terminal core asks for.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/tty.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include "n_tty.h"
#include "tty_core.h"

long n_tty_chars_in_buffer(tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	guard<irqsave> g;
	if (!ld->icanon)
		return ld->read_cnt;
	if (!ld->canon_data)
		return 0;
	int n = (ld->canon_head - ld->read_tail) & N_TTY_BUF_MASK;
	return n ? n : N_TTY_BUF_SIZE;
}

static bool is_ignored(int sig)
{
	task_struct *t = get_current();
	return sigismember(&t->blocked, sig) || t->sighand->action[sig - 1].sa_handler == SIG_IGN;
}

static bool is_console_file(file *file) { return file->f_op && file->f_op->write == redirected_tty_write; }

/* A reader outside the foreground group of its controlling terminal stops with SIGTTIN. */
static int job_control(tty_struct *tty, file *file)
{
	task_struct *t = get_current();
	if (is_console_file(file) || t->signal->tty != tty)
		return 0;
	pid *pgrp = task_pgrp(t);
	{
		guard<irqsave> g;
		if (!tty->pgrp) {
			printk(KERN_ERR "n_tty_read: no tty->pgrp!\n");
			return 0;
		}
		if (pgrp == tty->pgrp)
			return 0;
	}
	if (is_ignored(SIGTTIN) || is_current_pgrp_orphaned())
		return -EIO;
	kill_pgrp(pgrp, SIGTTIN, 1);
	{
		guard<irqsave> g;
		task_thread_info(t)->flags |= _TIF_SIGPENDING;
	}
	return -ERESTARTSYS;
}

/*
 * Copies one contiguous piece of the read buffer out; the bytes not
 * copied (a fault) or 0. A lone EOF character read in canonical mode
 * under EXTPROC leaving the buffer empty counts as no byte.
 */
static unsigned long copy_from_read_buf(tty_struct *tty, u8 **b, unsigned long *nr)
{
	n_tty_data *ld = n_tty_state(tty);
	unsigned long n;
	{
		guard<irqsave> g;
		n = ld->read_cnt;
		if (n > (unsigned long)(N_TTY_BUF_SIZE - ld->read_tail))
			n = N_TTY_BUF_SIZE - ld->read_tail;
	}
	if (n > *nr)
		n = *nr;
	if (!n)
		return 0;
	unsigned long uncopied = user_write_block(*b, &ld->read_buf[ld->read_tail], n);
	n -= uncopied;
	bool is_eof = n == 1 && ld->read_buf[ld->read_tail] == CC(tty, VEOF);
	{
		guard<irqsave> g;
		ld->read_tail = (ld->read_tail + n) & N_TTY_BUF_MASK;
		ld->read_cnt -= n;
		if (L_FLAG(tty, EXTPROC) && ld->icanon && is_eof && !ld->read_cnt)
			n = 0;
	}
	*b += n;
	*nr -= n;
	return uncopied;
}

long n_tty_read(tty_struct *tty, file *file, u8 *buf, unsigned long nr)
{
	n_tty_data *ld = n_tty_state(tty);
	u8 *b;
	long retval;
	int minimum;

	b = buf;
	retval = job_control(tty, file);
	if (retval < 0)
		return retval;

	minimum = 0;
	long time = 0, timeout = MAX_SCHEDULE_TIMEOUT;
	if (!ld->icanon) {
		time = (HZ / 10) * CC(tty, VTIME);
		minimum = CC(tty, VMIN);
		if (minimum) {
			if (time)
				tty->minimum_to_wake = 1;
			else if (!waitqueue_active(&tty->read_wait) || tty->minimum_to_wake > minimum)
				tty->minimum_to_wake = minimum;
		} else {
			timeout = time;
			time = 0;
			tty->minimum_to_wake = minimum = 1;
		}
	}

	if (file->f_flags & O_NONBLOCK) {
		if (!mutex_trylock(&ld->atomic_read_lock))
			return -EAGAIN;
	} else if (mutex_lock_interruptible(&ld->atomic_read_lock)) {
		return -ERESTARTSYS;
	}
	bool packet = tty->packet;
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, get_current());
	add_wait_queue(&tty->read_wait, &wait);
	while (nr) {
		if (packet && tty->link->ctrl_status) {
			if (b != buf)
				break;
			u8 cs;
			{
				guard<irqsave> g;
				cs = tty->link->ctrl_status;
				tty->link->ctrl_status = 0;
			}
			if (user_write_value(cs, b)) {
				retval = -EFAULT;
				break;
			}
			b++;
			nr--;
			break;
		}
		n_tty_sleep_state(TASK_INTERRUPTIBLE);
		long want = minimum - (b - buf);
		if (want < tty->minimum_to_wake && want >= 1)
			tty->minimum_to_wake = want;

		if (!n_tty_input_available(tty, 0)) {
			if (tty->flags & (1ul << TTY_OTHER_CLOSED)) {
				retval = -EIO;
				break;
			}
			if (tty_hung_up_p(file) || !timeout)
				break;
			if (file->f_flags & O_NONBLOCK) {
				retval = -EAGAIN;
				break;
			}
			if (signal_pending(get_current())) {
				retval = -ERESTARTSYS;
				break;
			}
			n_tty_set_room(tty);
			timeout = schedule_timeout(timeout);
			continue;
		}
		n_tty_sleep_state(TASK_RUNNING);

		if (packet && b == buf) {
			if (user_write_value((u8)TIOCPKT_DATA, b)) {
				retval = -EFAULT;
				break;
			}
			b++;
			nr--;
		}

		if (ld->icanon && !L_FLAG(tty, EXTPROC)) {
			/*
			 * One line, without its EOF marker; a marker right after
			 * the last byte taken goes with it, even when the caller
			 * asked for no more, so that it never reads as an empty line.
			 */
			while (ld->read_cnt) {
				if (!nr && !(test_bit(ld->read_tail, ld->read_flags) && !ld->read_buf[ld->read_tail]))
					break;
				bool eol;
				u8 c;
				{
					guard<irqsave> g;
					eol = __test_and_clear_bit(ld->read_tail, ld->read_flags);
					c = ld->read_buf[ld->read_tail];
					ld->read_tail = (ld->read_tail + 1) & N_TTY_BUF_MASK;
					ld->read_cnt--;
					if (eol && --ld->canon_data < 0)
						ld->canon_data = 0;
				}
				if (!eol || c) {
					if (user_write_value(c, b)) {
						retval = -EFAULT;
						break;
					}
					b++;
					nr--;
				}
				if (eol)
					break;
			}
			if (retval)
				break;
		} else {
			unsigned long uncopied = copy_from_read_buf(tty, &b, &nr);
			uncopied += copy_from_read_buf(tty, &b, &nr);
			if (uncopied) {
				retval = -EFAULT;
				break;
			}
		}

		/* Readable, not stored: an unfinished line after the last complete one must still come in. */
		if (n_tty_chars_in_buffer(tty) <= TTY_THRESHOLD_UNTHROTTLE) {
			n_tty_set_room(tty);
			if (tty->count)
				tty_unthrottle(tty);
		}
		if (b - buf >= minimum)
			break;
		if (time)
			timeout = time;
	}
	mutex_unlock(&ld->atomic_read_lock);
	remove_wait_queue(&tty->read_wait, &wait);
	if (!waitqueue_active(&tty->read_wait))
		tty->minimum_to_wake = minimum;
	n_tty_sleep_state(TASK_RUNNING);

	long size = b - buf;
	if (size)
		retval = size;
	/* Markers go with their lines (above): a read of nothing after an EOF is a real end of file. */
	clear_bit(TTY_PUSH, &tty->flags);
	n_tty_set_room(tty);
	return retval;
}

unsigned int n_tty_poll(tty_struct *tty, file *file, poll_table *wait)
{
	unsigned int mask = 0;
	poll_wait(file, &tty->read_wait, wait);
	poll_wait(file, &tty->write_wait, wait);
	int threshold = CC(tty, VTIME) || !CC(tty, VMIN) ? 1 : CC(tty, VMIN);
	if (n_tty_input_available(tty, threshold))
		mask |= POLLIN | POLLRDNORM;
	if (tty->packet && tty->link->ctrl_status)
		mask |= POLLPRI;
	if ((tty->flags & (1ul << TTY_OTHER_CLOSED)) || tty_hung_up_p(file))
		mask |= POLLHUP;
	if (!(mask & (POLLHUP | POLLIN | POLLRDNORM))) {
		if (CC(tty, VMIN) && !CC(tty, VTIME))
			tty->minimum_to_wake = CC(tty, VMIN);
		else
			tty->minimum_to_wake = 1;
	}
	if (tty->ops->write && !mutex_is_locked(&tty->atomic_write_lock) &&
	    tty_chars_in_buffer(tty) < WAKEUP_CHARS && tty_write_room(tty) > 0)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

/* Readable bytes up to the last complete line, without the EOF markers among them. */
static int inq_canon(n_tty_data *ld)
{
	if (!ld->canon_data)
		return 0;
	int n = (ld->canon_head - ld->read_tail) & N_TTY_BUF_MASK;
	if (!n)
		n = N_TTY_BUF_SIZE;
	int nr = n;
	for (int i = 0, tail = ld->read_tail; i < n; i++, tail = (tail + 1) & N_TTY_BUF_MASK)
		if (test_bit(tail, ld->read_flags) && !ld->read_buf[tail])
			nr--;
	return nr;
}

int n_tty_ioctl(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg)
{
	n_tty_data *ld = n_tty_state(tty);
	int *p = reinterpret_cast<int *>(arg);
	switch (cmd) {
	case TIOCOUTQ:
		return user_write_value(tty_chars_in_buffer(tty), p);
	case TIOCINQ: {
		int n;
		{
			guard<irqsave> g;
			n = L_FLAG(tty, ICANON) ? inq_canon(ld) : ld->read_cnt;
		}
		return user_write_value(n, p);
	}
	default:
		return n_tty_ioctl_helper(tty, file, cmd, arg);
	}
}
