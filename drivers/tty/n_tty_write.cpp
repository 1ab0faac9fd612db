/*
 * N_TTY's output side: output processing (newline and carriage-return
 * translation, tab expansion, upper-casing) with the column the erase echo
 * relies on, the write operation, and the wake-up of asynchronous writers.
 */
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/tty.h>
#include <qarno/wait.h>
#include "n_tty.h"
#include "tty_core.h"

// Output post-processing for terminals: n_tty_write loops until the driver has taken the whole
// buffer, or a signal, a hang-up, an error or O_NONBLOCK ends it. With processing on, each round
// hands a run of plain bytes to the driver in one call, then sends the byte that ended the run
// through n_tty_process_output; with it off, the buffer goes to the driver as it is. Both
// processing paths keep column and canon_column under output_lock, so the translation rules in the
// two must agree.
static bool is_continuation(u8 c, tty_struct *tty) { return I_FLAG(tty, IUTF8) && (c & 0xc0) == 0x80; }

// Returns the room the byte used (0 when it is dropped), or -1 when its whole expansion does not
// fit; the caller then offers the same byte again later.
int n_tty_do_output_char(u8 c, tty_struct *tty, int space)
{
	n_tty_data *ld = n_tty_state(tty);
	if (!space)
		return -1;
	switch (c) {
	case '\n':
		if (O_FLAG(tty, ONLRET))
			ld->column = 0;
		if (O_FLAG(tty, ONLCR)) {
			if (space < 2)
				return -1;
			ld->canon_column = ld->column = 0;
			tty->ops->write(tty, reinterpret_cast<const u8 *>("\r\n"), 2);
			return 2;
		}
		ld->canon_column = ld->column;
		break;
	case '\r':
		if (O_FLAG(tty, ONOCR) && ld->column == 0)
			return 0;
		if (O_FLAG(tty, OCRNL)) {
			c = '\n';
			if (O_FLAG(tty, ONLRET))
				ld->canon_column = ld->column = 0;
			break;
		}
		ld->canon_column = ld->column = 0;
		break;
	case '\t': {
		// Distance to the next multiple of 8: column 5 gives 3, column 8 gives 8.
		int spaces = 8 - (ld->column & 7);
		if ((tty->termios.c_oflag & TABDLY) == XTABS) {
			if (space < spaces)
				return -1;
			ld->column += spaces;
			tty->ops->write(tty, reinterpret_cast<const u8 *>("        "), spaces);
			return spaces;
		}
		ld->column += spaces;
		break;
	}
	case '\b':
		if (ld->column > 0)
			ld->column--;
		break;
	default:
		if (!iscntrl(c)) {
			if (O_FLAG(tty, OLCUC))
				c = toupper(c);
			// In UTF-8 mode only the lead byte moves the column: 0xc3 0xa9 is two bytes but one
			// cell.
			if (!is_continuation(c, tty))
				ld->column++;
		}
		break;
	}
	tty_put_char(tty, c);
	return 1;
}

int n_tty_process_output(u8 c, tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	mutex_lock(&ld->output_lock);
	int r = n_tty_do_output_char(c, tty, tty_write_room(tty));
	mutex_unlock(&ld->output_lock);
	return r < 0 ? -1 : 0;
}

/*
 * Hands the driver the longest run of bytes that need no individual
 * processing, as far as its room goes, tracking the column over them.
 */
static long process_output_block(tty_struct *tty, const u8 *buf, unsigned long nr)
{
	n_tty_data *ld = n_tty_state(tty);
	mutex_lock(&ld->output_lock);
	int space = tty_write_room(tty);
	if (space <= 0) {
		mutex_unlock(&ld->output_lock);
		return space;
	}
	if (nr > (unsigned long)space)
		nr = space;
	unsigned long i;
	for (i = 0; i < nr; i++) {
		u8 c = buf[i];
		if (c == '\n') {
			if (O_FLAG(tty, ONLRET))
				ld->column = 0;
			if (O_FLAG(tty, ONLCR))
				break;
			ld->canon_column = ld->column;
		} else if (c == '\r') {
			if ((O_FLAG(tty, ONOCR) && ld->column == 0) || O_FLAG(tty, OCRNL))
				break;
			ld->canon_column = ld->column = 0;
		} else if (c == '\t') {
			// A tab ends the run even without XTABS, since n_tty_do_output_char works out its
			// width.
			break;
		} else if (c == '\b') {
			if (ld->column > 0)
				ld->column--;
		} else if (!iscntrl(c)) {
			if (O_FLAG(tty, OLCUC))
				break;
			if (!is_continuation(c, tty))
				ld->column++;
		}
	}
	long n = i ? tty->ops->write(tty, buf, i) : 0;
	mutex_unlock(&ld->output_lock);
	return n;
}

/* Files of /dev/console write through the redirection and skip the job-control checks. */
static bool is_console_file(file *file) { return file->f_op && file->f_op->write == redirected_tty_write; }

long n_tty_write(tty_struct *tty, file *file, const u8 *buf, unsigned long nr)
{
	const u8 *b = buf;
	long retval = 0;
	if (L_FLAG(tty, TOSTOP) && !is_console_file(file)) {
		retval = tty_check_change(tty);
		if (retval)
			return retval;
	}
	n_tty_process_echoes(tty);

	wait_queue_entry wait;
	init_waitqueue_entry(&wait, get_current());
	add_wait_queue(&tty->write_wait, &wait);
	for (;;) {
		// Set before the checks and the write attempts, so that a wake-up arriving after them
		// makes schedule() return instead of being lost.
		n_tty_sleep_state(TASK_INTERRUPTIBLE);
		if (signal_pending(get_current())) {
			retval = -ERESTARTSYS;
			break;
		}
		if (tty_hung_up_p(file) || (tty->link && !tty->link->count)) {
			retval = -EIO;
			break;
		}
		if (n_tty_opost(tty)) {
			while (nr > 0) {
				long num = process_output_block(tty, b, nr);
				if (num < 0) {
					if (num == -EAGAIN)
						break;
					retval = num;
					goto out;
				}
				b += num;
				nr -= num;
				if (nr == 0)
					break;
				// The byte that ended the run, or the next one when room ran out; in that case
				// this returns -1 and the loop goes on to wait.
				if (n_tty_process_output(*b, tty) < 0)
					break;
				b++;
				nr--;
			}
			if (tty->ops->flush_chars)
				tty->ops->flush_chars(tty);
		} else {
			while (nr > 0) {
				int c = tty->ops->write(tty, b, nr);
				if (c < 0) {
					retval = c;
					goto out;
				}
				if (!c)
					break;
				b += c;
				nr -= c;
			}
		}
		if (!nr)
			break;
		if (file->f_flags & O_NONBLOCK) {
			retval = -EAGAIN;
			break;
		}
		schedule();
	}
out:
	n_tty_sleep_state(TASK_RUNNING);
	remove_wait_queue(&tty->write_wait, &wait);
	/* Any write but an empty one asks for SIGIO when the driver drains, a partial one above all. */
	if (tty->fasync && (b != buf || nr))
		set_bit(TTY_DO_WRITE_WAKEUP, &tty->flags);
	// Progress wins over an error: 10 of 100 bytes written before a signal returns 10, not
	// -ERESTARTSYS.
	return b - buf ? b - buf : retval;
}

void n_tty_write_wakeup(tty_struct *tty)
{
	// Clearing the bit gives one SIGIO per request, however often the driver wakes the writer.
	if (tty->fasync && test_and_clear_bit(TTY_DO_WRITE_WAKEUP, &tty->flags))
		kill_fasync(&tty->fasync, SIGIO, POLL_OUT);
}
