/*
 * N_TTY, the default line discipline: its state, the settings it derives
 * from termios, and the input side fed by the flip buffers: canonical
 * editing, signals, flow control, break and parity marking, and the echo
 * buffer that batches what typing shows until the driver has room.
 *
 * Every byte is read from or queued at the read buffer under the read
 * lock; the echo buffer is written under echo_lock and drained to the
 * driver under output_lock (which owns the column).
 */
#include <qarno/bitmap.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include <qarno/workqueue.h>
#include "n_tty.h"

// Runs with interrupts off. A byte that finds the buffer full is dropped and the indices stay as
// they are, so callers that must not lose it check read_cnt first.
static void put_tty_queue_nolock(u8 c, n_tty_data *ld)
{
	if (ld->read_cnt < N_TTY_BUF_SIZE) {
		ld->read_buf[ld->read_head] = c;
		ld->read_head = (ld->read_head + 1) & N_TTY_BUF_MASK;
		ld->read_cnt++;
	}
}

static void put_tty_queue(u8 c, n_tty_data *ld)
{
	guard<irqsave> g;
	put_tty_queue_nolock(c, ld);
}

void n_tty_set_room(tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	// One place is held back from ordinary input, so that a line in a nearly full buffer can still
	// take its newline or EOF marker.
	int left = I_FLAG(tty, PARMRK) ? N_TTY_BUF_SIZE - ld->read_cnt * 3 - 1 : N_TTY_BUF_SIZE - ld->read_cnt - 1;
	/* A full buffer still takes erase characters while its line is incomplete. */
	if (left <= 0)
		left = ld->icanon && !ld->canon_data;
	unsigned int old = tty->receive_room;
	tty->receive_room = left;
	// Going from no room to some restarts the flip buffer work, which may still hold bytes that
	// did not fit. Other changes need no kick.
	if (left && !old && tty->port) {
		if (!tty->port->itty && printk_ratelimit())
			warn_slowpath_fmt(WARN_SITE("drivers/tty/n_tty"), 154, "scheduling with invalid itty\n");
		schedule_work(&tty->port->buf.work);
	}
}

// Empties both buffers and forgets line marks without touching the room; n_tty_close depends on
// that. Elsewhere reset_buffer_flags is used, which may queue the flip work.
static void reset_buffer_state(n_tty_data *ld)
{
	{
		guard<irqsave> g;
		ld->read_head = ld->read_tail = ld->read_cnt = 0;
	}
	mutex_lock(&ld->echo_lock);
	ld->echo_pos = ld->echo_cnt = 0;
	ld->echo_overrun = 0;
	mutex_unlock(&ld->echo_lock);
	ld->canon_head = ld->canon_data = 0;
	ld->erasing = 0;
	bitmap_zero(ld->read_flags, N_TTY_BUF_SIZE);
}

static void reset_buffer_flags(tty_struct *tty)
{
	reset_buffer_state(n_tty_state(tty));
	n_tty_set_room(tty);
}

static void packet_flush(tty_struct *tty)
{
	// For a pty whose other end is in packet mode, the flush is recorded as a status bit and that
	// end is woken to see it.
	if (tty->link && tty->link->packet) {
		tty->ctrl_status |= TIOCPKT_FLUSHREAD;
		wake_up_interruptible(&tty->link->read_wait);
	}
}

static void n_tty_flush_buffer(tty_struct *tty)
{
	if (!tty->disc_data)
		return;
	reset_buffer_flags(tty);
	packet_flush(tty);
}

bool n_tty_input_available(tty_struct *tty, int amt)
{
	n_tty_data *ld = n_tty_state(tty);
	// Bytes still in the flip buffers are brought in first, or the answer would miss them.
	tty_flush_to_ldisc(tty);
	// In canonical mode a complete line counts, however short, and amt is ignored. Otherwise amt
	// bytes are needed, and 0 asks for one.
	if (ld->icanon && !L_FLAG(tty, EXTPROC))
		return ld->canon_data > 0;
	return ld->read_cnt >= (amt ? amt : 1);
}

// UTF-8 continuation bytes have the top bits 10: in 0xc3 0xa9 the second byte matches and the
// first does not.
static bool is_continuation(u8 c, tty_struct *tty) { return I_FLAG(tty, IUTF8) && (c & 0xc0) == 0x80; }

/* Echo buffer. */

/* echo_lock held. A full buffer loses its oldest whole entry. */
static void add_echo_byte(u8 c, n_tty_data *ld)
{
	unsigned int pos;
	if (ld->echo_cnt == N_TTY_BUF_SIZE) {
		pos = ld->echo_pos;
		// The new byte takes the place of the oldest entry's first byte. For a three-byte tab
		// erase at index 10, echo_pos moves to 13 and the count drops by 2, so the next byte lands
		// on 11. Dropping part of an entry would leave its operands to be shown as text.
		if (ld->echo_buf[pos] == ECHO_OP_START) {
			if (ld->echo_buf[(pos + 1) & N_TTY_BUF_MASK] == ECHO_OP_ERASE_TAB) {
				ld->echo_pos += 3;
				ld->echo_cnt -= 2;
			} else {
				ld->echo_pos += 2;
				ld->echo_cnt -= 1;
			}
		} else {
			ld->echo_pos++;
		}
		ld->echo_pos &= N_TTY_BUF_MASK;
		ld->echo_overrun = 1;
	} else {
		// With free space the byte goes right after the last queued one.
		pos = (ld->echo_pos + ld->echo_cnt) & N_TTY_BUF_MASK;
		ld->echo_cnt++;
	}
	ld->echo_buf[pos] = c;
}

// Both bytes are added under one hold of the lock, so the drain cannot meet half an operation.
static void echo_op(n_tty_data *ld, u8 op)
{
	mutex_lock(&ld->echo_lock);
	add_echo_byte(ECHO_OP_START, ld);
	add_echo_byte(op, ld);
	mutex_unlock(&ld->echo_lock);
}

static void echo_erase_tab(unsigned int num_chars, bool after_tab, n_tty_data *ld)
{
	mutex_lock(&ld->echo_lock);
	add_echo_byte(ECHO_OP_START, ld);
	add_echo_byte(ECHO_OP_ERASE_TAB, ld);
	// Tab stops are 8 columns apart, so the count modulo 8 is enough. Bit 7 says that it starts
	// from an earlier tab and needs no starting column added.
	num_chars &= 7;
	if (after_tab)
		num_chars |= 0x80;
	add_echo_byte(num_chars, ld);
	mutex_unlock(&ld->echo_lock);
}

static void echo_char_raw(u8 c, n_tty_data *ld)
{
	mutex_lock(&ld->echo_lock);
	// A literal ECHO_OP_START is stored twice, which the drain turns back into one byte.
	if (c == ECHO_OP_START)
		add_echo_byte(ECHO_OP_START, ld);
	add_echo_byte(c, ld);
	mutex_unlock(&ld->echo_lock);
}

/* A control character but tab shows as ^X with ECHOCTL. */
static void echo_char(u8 c, tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	mutex_lock(&ld->echo_lock);
	// The start byte before a control character makes the character itself the operation, which
	// the drain prints as a caret and a letter.
	if (c == ECHO_OP_START || (L_FLAG(tty, ECHOCTL) && iscntrl(c) && c != '\t'))
		add_echo_byte(ECHO_OP_START, ld);
	add_echo_byte(c, ld);
	mutex_unlock(&ld->echo_lock);
}

// Closes the run of erased characters that ECHOPRT shows between a backslash and a slash.
static void finish_erasing(n_tty_data *ld)
{
	if (ld->erasing) {
		echo_char_raw('/', ld);
		ld->erasing = 0;
	}
}

// Sends queued echoes while the driver has room. It works on local copies of position and count
// and stores them at the end, so an entry that does not fit stays whole for the next call.
// output_lock is taken before echo_lock.
void n_tty_process_echoes(tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	if (!ld->echo_cnt)
		return;
	mutex_lock(&ld->output_lock);
	mutex_lock(&ld->echo_lock);
	int space = tty_write_room(tty);
	unsigned int i = ld->echo_pos;
	int nr = ld->echo_cnt;
	const u8 *eb = ld->echo_buf;
	/* Every index wraps: an operation may straddle the buffer's end. */
	while (nr > 0) {
		u8 c = eb[i];
		int used;
		if (c == ECHO_OP_START) {
			u8 op = eb[(i + 1) & N_TTY_BUF_MASK];
			used = 2;
			if (op == ECHO_OP_ERASE_TAB) {
				unsigned int num_chars = eb[(i + 2) & N_TTY_BUF_MASK];
				if (!(num_chars & 0x80))
					num_chars += ld->canon_column;
				// If the line's echo started at column 3 and "ab" precedes the tab, 2 + 3 gives 5
				// and the tab covered columns 5 to 7: three backspaces. A multiple of 8 gives a
				// full eight.
				int num_bs = 8 - (num_chars & 7);
				if (num_bs > space)
					break;
				space -= num_bs;
				while (num_bs--) {
					tty_put_char(tty, '\b');
					if (ld->column > 0)
						ld->column--;
				}
				used = 3;
			} else if (op == ECHO_OP_SET_CANON_COL) {
				// This and the step back below change bookkeeping alone, so they need no room in
				// the driver.
				ld->canon_column = ld->column;
			} else if (op == ECHO_OP_MOVE_BACK_COL) {
				if (ld->column > 0)
					ld->column--;
			} else if (op == ECHO_OP_START) {
				if (!space)
					break;
				tty_put_char(tty, ECHO_OP_START);
				ld->column++;
				space--;
			} else {
				if (space < 2)
					break;
				tty_put_char(tty, '^');
				// Flipping bit 6 gives the letter: 0x03 becomes C, and 0x7f becomes a question
				// mark.
				tty_put_char(tty, op ^ 0x40);
				ld->column += 2;
				space -= 2;
			}
		} else {
			used = 1;
			if (n_tty_opost(tty)) {
				int n = n_tty_do_output_char(c, tty, space);
				// A negative result means the output form of the byte does not fit, so it stays
				// queued.
				if (n < 0)
					break;
				space -= n;
			} else {
				if (!space)
					break;
				tty_put_char(tty, c);
				space--;
			}
		}
		i = (i + used) & N_TTY_BUF_MASK;
		nr -= used;
	}
	if (nr <= 0) {
		ld->echo_pos = 0;
		ld->echo_cnt = 0;
		ld->echo_overrun = 0;
	} else {
		// With 10 bytes queued and 4 left, done is 6 and the position advances past those 6.
		unsigned int done = ld->echo_cnt - nr;
		ld->echo_pos = (ld->echo_pos + done) & N_TTY_BUF_MASK;
		ld->echo_cnt = nr;
		if (done)
			ld->echo_overrun = 0;
	}
	mutex_unlock(&ld->echo_lock);
	mutex_unlock(&ld->output_lock);
	if (tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

/* Canonical erase, word erase and kill. */
static void eraser(u8 c, tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	enum { ERASE, WERASE, KILL } kill_type;
	// Erasing stops at canon_head: completed lines before it belong to the reader.
	if (ld->read_head == ld->canon_head)
		return;
	if (c == CC(tty, VERASE)) {
		kill_type = ERASE;
	} else if (c == CC(tty, VWERASE)) {
		kill_type = WERASE;
	} else {
		// Without all four flags the line cannot be wiped from the screen character by character,
		// so it is dropped at once and the kill character is shown instead. With them, kill runs
		// through the loop below.
		if (!L_FLAG(tty, ECHO) || !L_FLAG(tty, ECHOK) || !L_FLAG(tty, ECHOKE) || !L_FLAG(tty, ECHOE)) {
			{
				guard<irqsave> g;
				// The mask keeps the length right when the line wraps round the buffer's end.
				ld->read_cnt -= (ld->read_head - ld->canon_head) & N_TTY_BUF_MASK;
				ld->read_head = ld->canon_head;
			}
			if (!L_FLAG(tty, ECHO))
				return;
			finish_erasing(ld);
			echo_char(CC(tty, VKILL), tty);
			if (L_FLAG(tty, ECHOK))
				echo_char_raw('\n', ld);
			return;
		}
		kill_type = KILL;
	}

	int seen_alnums = 0;
	while (ld->read_head != ld->canon_head) {
		int head = ld->read_head;
		/* One character: with IUTF8 a lead byte and its continuation bytes. */
		do {
			head = (head - 1) & N_TTY_BUF_MASK;
			c = ld->read_buf[head];
		} while (is_continuation(c, tty) && head != ld->canon_head);
		/* Its start lies before the line: leave it whole. */
		if (is_continuation(c, tty))
			break;
		if (kill_type == WERASE) {
			// Word erase first takes trailing separators, then the word, and stops before the
			// separator ahead of it: "foo bar  " becomes "foo ".
			if (isalnum(c) || c == '_')
				seen_alnums++;
			else if (seen_alnums)
				break;
		}
		int cnt = (ld->read_head - head) & N_TTY_BUF_MASK;
		{
			// Head and count change together under the read lock, so a reader does not see one
			// without the other.
			guard<irqsave> g;
			ld->read_head = head;
			ld->read_cnt -= cnt;
		}
		if (L_FLAG(tty, ECHO)) {
			if (L_FLAG(tty, ECHOPRT)) {
				if (!ld->erasing) {
					echo_char_raw('\\', ld);
					ld->erasing = 1;
				}
				echo_char(c, tty);
				// The rest of a multibyte character follows raw, each byte paired with a step back
				// of the tracked column.
				while (--cnt > 0) {
					head = (head + 1) & N_TTY_BUF_MASK;
					echo_char_raw(ld->read_buf[head], ld);
					echo_op(ld, ECHO_OP_MOVE_BACK_COL);
				}
			} else if (kill_type == ERASE && !L_FLAG(tty, ECHOE)) {
				// Without ECHOE the screen is not wiped; the erase character itself is shown.
				echo_char(CC(tty, VERASE), tty);
			} else if (c == '\t') {
				/* Columns since the line start, or since the tab before. */
				unsigned int num_chars = 0;
				bool after_tab = false;
				int tail = ld->read_head;
				// Walks back to the previous tab or the line start, counting what each character
				// took on the screen: two columns for a control character shown with a caret, none
				// if hidden, one for a whole UTF-8 character.
				while (tail != ld->canon_head) {
					tail = (tail - 1) & N_TTY_BUF_MASK;
					u8 t = ld->read_buf[tail];
					if (t == '\t') {
						after_tab = true;
						break;
					} else if (iscntrl(t)) {
						if (L_FLAG(tty, ECHOCTL))
							num_chars += 2;
					} else if (!is_continuation(t, tty)) {
						num_chars++;
					}
				}
				echo_erase_tab(num_chars, after_tab, ld);
			} else {
				// A character shown with a caret takes two columns to wipe, a hidden control
				// character none.
				int times = !iscntrl(c) ? 1 : L_FLAG(tty, ECHOCTL) ? 2 : 0;
				while (times--) {
					echo_char_raw('\b', ld);
					echo_char_raw(' ', ld);
					echo_char_raw('\b', ld);
				}
			}
		}
		if (kill_type == ERASE)
			break;
	}
	if (ld->read_head == ld->canon_head && L_FLAG(tty, ECHO))
		finish_erasing(ld);
}

static void n_tty_receive_break(tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	if (I_FLAG(tty, IGNBRK))
		return;
	// BRKINT turns the break into an interrupt, discarding input and pending output; nothing is
	// queued for the reader.
	if (I_FLAG(tty, BRKINT)) {
		if (tty->pgrp)
			kill_pgrp(tty->pgrp, SIGINT, 1);
		n_tty_flush_buffer(tty);
		tty_driver_flush_buffer(tty);
		return;
	}
	// With PARMRK a break reads as 0xff 0 0, without it as a single 0.
	if (I_FLAG(tty, PARMRK)) {
		put_tty_queue(0xff, ld);
		put_tty_queue(0, ld);
	}
	put_tty_queue(0, ld);
	wake_up_interruptible(&tty->read_wait);
}

static void n_tty_receive_overrun(tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	ld->num_overrun++;
	// Reports at most about once a second and counts in between. The second comparison covers a
	// stored time that lies ahead of jiffies, which would otherwise hold messages back.
	if (time_after(jiffies, ld->overrun_time + HZ) || time_after(ld->overrun_time, jiffies)) {
		char name[64];
		printk(KERN_WARNING "%s: %d input overrun(s)\n", tty_name(tty, name), ld->num_overrun);
		ld->overrun_time = jiffies;
		ld->num_overrun = 0;
	}
}

static void n_tty_receive_parity_error(tty_struct *tty, u8 c)
{
	n_tty_data *ld = n_tty_state(tty);
	if (I_FLAG(tty, IGNPAR))
		return;
	// A marked bad 0x41 reads as 0xff 0 0x41. Without PARMRK, INPCK replaces the byte with 0, and
	// with neither flag it passes unchanged.
	if (I_FLAG(tty, PARMRK)) {
		put_tty_queue(0xff, ld);
		put_tty_queue(0, ld);
		put_tty_queue(c, ld);
	} else if (I_FLAG(tty, INPCK)) {
		put_tty_queue(0, ld);
	} else {
		put_tty_queue(c, ld);
	}
	wake_up_interruptible(&tty->read_wait);
}

/* Rings the bell for a byte the full buffer drops. */
static void bell(tty_struct *tty)
{
	if (L_FLAG(tty, ECHO))
		n_tty_process_output('\a', tty);
}

/* Queues a line end (newline, EOF marker, EOL) and wakes readers. */
static void end_line(u8 c, tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	{
		guard<irqsave> g;
		// Marks the place the byte is about to take, so it must come before the head moves.
		// Callers have made sure there is room; otherwise a line would be counted without its end.
		__set_bit(ld->read_head, ld->read_flags);
		put_tty_queue_nolock(c, ld);
		ld->canon_head = ld->read_head;
		ld->canon_data++;
	}
	kill_fasync(&tty->fasync, SIGIO, POLL_IN);
	if (waitqueue_active(&tty->read_wait))
		wake_up_interruptible(&tty->read_wait);
}

/* Echoes a byte of the line, noting the column where the line's echo starts. */
static void echo_line_char(u8 c, tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	// An empty line means this is its first byte. The column is recorded ahead of the echo, as
	// later tab erases count from there.
	if (ld->canon_head == ld->read_head)
		echo_op(ld, ECHO_OP_SET_CANON_COL);
	echo_char(c, tty);
}

/*
 * Queues an ordinary byte (doubled when it is a 0xff that PARMRK marks)
 * with its echo; a full buffer drops it with a bell. plain_newline: a
 * newline echoes as itself, not as ^J.
 */
static void queue_echoed(tty_struct *tty, u8 c, bool plain_newline)
{
	n_tty_data *ld = n_tty_state(tty);
	int parmrk = c == 0xff && I_FLAG(tty, PARMRK);
	// A doubled byte needs two places, and one more stays free for the line's end.
	if (ld->read_cnt >= N_TTY_BUF_SIZE - parmrk - 1) {
		bell(tty);
		return;
	}
	// The echo comes before the byte is queued, because echo_line_char recognises the start of a
	// line by the unmoved read_head.
	if (L_FLAG(tty, ECHO)) {
		finish_erasing(ld);
		if (plain_newline && c == '\n')
			echo_char_raw('\n', ld);
		else
			echo_line_char(c, tty);
		n_tty_process_echoes(tty);
	}
	// Doubling lets the reader tell a real 0xff from the one that opens a parity or break mark.
	if (parmrk)
		put_tty_queue(c, ld);
	put_tty_queue(c, ld);
}

/* A control character set to 0 is disabled: it matches nothing, a NUL byte included. */
static bool is_cc(tty_struct *tty, u8 c, unsigned idx) { return c && c == CC(tty, idx); }

// Takes one byte through the stages in a fixed order: stripping and case, flow control, signals,
// CR/NL mapping, canonical editing, and at last plain queueing. A stage that consumes the byte
// returns.
static void n_tty_receive_char(tty_struct *tty, u8 c)
{
	n_tty_data *ld = n_tty_state(tty);
	if (ld->raw) {
		put_tty_queue(c, ld);
		return;
	}
	if (I_FLAG(tty, ISTRIP))
		c &= 0x7f;
	if (I_FLAG(tty, IUCLC) && L_FLAG(tty, IEXTEN))
		c = tolower(c);
	if (L_FLAG(tty, EXTPROC)) {
		put_tty_queue(c, ld);
		return;
	}
	// With IXANY nearly any key restarts stopped output and is still processed as input. The
	// excluded characters have their own handling below.
	if (tty->stopped && !tty->flow_stopped && I_FLAG(tty, IXON) && I_FLAG(tty, IXANY) && !is_cc(tty, c, VSTART) &&
	    !is_cc(tty, c, VSTOP) && !is_cc(tty, c, VINTR) && !is_cc(tty, c, VQUIT) && !is_cc(tty, c, VSUSP)) {
		start_tty(tty);
		n_tty_process_echoes(tty);
	}
	// While the tty closes, input is dropped, but start and stop still work so that pending output
	// can drain.
	if (tty->closing) {
		if (I_FLAG(tty, IXON)) {
			if (is_cc(tty, c, VSTART)) {
				start_tty(tty);
				n_tty_process_echoes(tty);
			} else if (is_cc(tty, c, VSTOP)) {
				stop_tty(tty);
			}
		}
		return;
	}

	/* The fast path: a byte that is nobody's special character, or a literal one. */
	if (ld->lnext || !test_bit(c, ld->char_map)) {
		// lnext covers one byte, which skips signals, CR/NL mapping and editing alike.
		ld->lnext = 0;
		queue_echoed(tty, c, false);
		return;
	}

	if (I_FLAG(tty, IXON)) {
		if (is_cc(tty, c, VSTART)) {
			start_tty(tty);
			n_tty_process_echoes(tty);
			return;
		}
		if (is_cc(tty, c, VSTOP)) {
			stop_tty(tty);
			return;
		}
	}

	if (L_FLAG(tty, ISIG)) {
		int sig = is_cc(tty, c, VINTR) ? SIGINT : is_cc(tty, c, VQUIT) ? SIGQUIT : is_cc(tty, c, VSUSP) ? SIGTSTP : 0;
		if (sig) {
			// The flush comes before the echo, which it would otherwise discard along with the old
			// output.
			if (!L_FLAG(tty, NOFLSH)) {
				n_tty_flush_buffer(tty);
				tty_driver_flush_buffer(tty);
			}
			// Output stopped by the stop character is released, or the echo would stay stuck
			// behind it.
			if (I_FLAG(tty, IXON))
				start_tty(tty);
			if (L_FLAG(tty, ECHO)) {
				echo_char(c, tty);
				n_tty_process_echoes(tty);
			}
			if (tty->pgrp)
				kill_pgrp(tty->pgrp, sig, 1);
			return;
		}
	}

	// Mapping precedes the canonical tests, so a carriage return with ICRNL ends a line as a
	// newline.
	if (c == '\r') {
		if (I_FLAG(tty, IGNCR))
			return;
		if (I_FLAG(tty, ICRNL))
			c = '\n';
	} else if (c == '\n' && I_FLAG(tty, INLCR)) {
		c = '\r';
	}

	if (ld->icanon) {
		if (is_cc(tty, c, VERASE) || is_cc(tty, c, VKILL) || (is_cc(tty, c, VWERASE) && L_FLAG(tty, IEXTEN))) {
			eraser(c, tty);
			n_tty_process_echoes(tty);
			return;
		}
		if (is_cc(tty, c, VLNEXT) && L_FLAG(tty, IEXTEN)) {
			ld->lnext = 1;
			if (L_FLAG(tty, ECHO)) {
				finish_erasing(ld);
				if (L_FLAG(tty, ECHOCTL)) {
					// The caret is a placeholder: the cursor steps back onto it, and the echo of
					// the next byte overwrites it.
					echo_char_raw('^', ld);
					echo_char_raw('\b', ld);
					n_tty_process_echoes(tty);
				}
			}
			return;
		}
		if (is_cc(tty, c, VREPRINT) && L_FLAG(tty, ECHO) && L_FLAG(tty, IEXTEN)) {
			finish_erasing(ld);
			echo_char(c, tty);
			echo_char_raw('\n', ld);
			// Shows the unfinished line again from the buffer, which is left unchanged.
			for (int tail = ld->canon_head; tail != ld->read_head; tail = (tail + 1) & N_TTY_BUF_MASK)
				echo_char(ld->read_buf[tail], tty);
			n_tty_process_echoes(tty);
			return;
		}
		if (c == '\n') {
			// Tests for a completely full buffer: the place that ordinary bytes leave free is
			// meant for this.
			if (ld->read_cnt >= N_TTY_BUF_SIZE) {
				bell(tty);
				return;
			}
			if (L_FLAG(tty, ECHO) || L_FLAG(tty, ECHONL)) {
				echo_char_raw('\n', ld);
				n_tty_process_echoes(tty);
			}
			end_line(c, tty);
			return;
		}
		if (is_cc(tty, c, VEOF)) {
			if (ld->read_cnt >= N_TTY_BUF_SIZE)
				return;
			// Records that the marker ended a line that already had bytes, as opposed to an empty
			// one.
			if (ld->canon_head != ld->read_head)
				set_bit(TTY_PUSH, &tty->flags);
			// The marker is queued as a 0 byte with its flag bit, not as the character typed.
			end_line(0, tty);
			return;
		}
		if (is_cc(tty, c, VEOL) || (is_cc(tty, c, VEOL2) && L_FLAG(tty, IEXTEN))) {
			int parmrk = c == 0xff && I_FLAG(tty, PARMRK);
			if (ld->read_cnt >= N_TTY_BUF_SIZE - parmrk) {
				bell(tty);
				return;
			}
			if (L_FLAG(tty, ECHO)) {
				echo_line_char(c, tty);
				n_tty_process_echoes(tty);
			}
			// Unlike the EOF marker, an EOL character stays in the line as data, so a marked 0xff
			// is doubled here too. end_line adds the second byte with the line flag.
			if (parmrk)
				put_tty_queue(c, ld);
			end_line(c, tty);
			return;
		}
	}

	// Reached by special bytes that no stage consumed, for example a newline outside canonical
	// mode.
	queue_echoed(tty, c, true);
}

static void n_tty_receive_buf(tty_struct *tty, const u8 *cp, const char *fp, int count)
{
	n_tty_data *ld = n_tty_state(tty);
	if (!ld || !ld->read_buf)
		return;
	// Without any processing to do, bytes are copied in blocks and the flag array is not looked
	// at.
	if (ld->real_raw) {
		guard<irqsave> g;
		/* Two pieces: up to the buffer's end, then from its start; what does not fit is dropped. */
		for (int piece = 0; piece < 2 && count > 0; piece++) {
			int n = N_TTY_BUF_SIZE - ld->read_cnt;
			// With 6 places before the buffer's end and 10 bytes to store, the first piece copies
			// 6 and the second 4 from index 0.
			if (n > N_TTY_BUF_SIZE - ld->read_head)
				n = N_TTY_BUF_SIZE - ld->read_head;
			if (n > count)
				n = count;
			memcpy(ld->read_buf + ld->read_head, cp, n);
			ld->read_head = (ld->read_head + n) & N_TTY_BUF_MASK;
			ld->read_cnt += n;
			cp += n;
			count -= n;
		}
	} else {
		char flag = TTY_NORMAL;
		for (int i = 0; i < count; i++) {
			// Without a flag array every byte counts as normal.
			if (fp)
				flag = fp[i];
			switch (flag) {
			case TTY_NORMAL:
				n_tty_receive_char(tty, cp[i]);
				break;
			case TTY_BREAK:
				n_tty_receive_break(tty);
				break;
			case TTY_PARITY:
			case TTY_FRAME:
				n_tty_receive_parity_error(tty, cp[i]);
				break;
			case TTY_OVERRUN:
				n_tty_receive_overrun(tty);
				break;
			default: {
				char name[64];
				printk(KERN_ERR "%s: unknown flag %d\n", tty_name(tty, name), flag);
				break;
			}
			}
		}
		if (tty->ops->flush_chars)
			tty->ops->flush_chars(tty);
	}
	// Recomputed after the whole batch, because the throttle test below relies on the new room.
	n_tty_set_room(tty);
	// Canonical readers are woken by end_line; here others are, once enough bytes for them have
	// gathered.
	if ((!ld->icanon && ld->read_cnt >= tty->minimum_to_wake) || L_FLAG(tty, EXTPROC)) {
		kill_fasync(&tty->fasync, SIGIO, POLL_IN);
		if (waitqueue_active(&tty->read_wait))
			wake_up_interruptible(&tty->read_wait);
	}
	if (tty->receive_room < TTY_THRESHOLD_THROTTLE)
		tty_throttle(tty);
}

static void n_tty_set_termios(tty_struct *tty, ktermios *old)
{
	n_tty_data *ld = n_tty_state(tty);
	// The first call, from n_tty_open, has no old settings and counts as a change.
	bool canon_change = !old || ((old->c_lflag ^ tty->termios.c_lflag) & ICANON);
	if (canon_change) {
		bitmap_zero(ld->read_flags, N_TTY_BUF_SIZE);
		// Unread bytes lose their line marks and become one unfinished line. On leaving canonical
		// mode they can be read at once, hence the wakeup below.
		ld->canon_head = ld->read_tail;
		ld->canon_data = 0;
		ld->erasing = 0;
		if (!L_FLAG(tty, ICANON) && ld->read_cnt)
			wake_up_interruptible(&tty->read_wait);
	}
	ld->icanon = L_FLAG(tty, ICANON);
	// The driver does the cooking itself here, so the settings below do not matter.
	if (tty->flags & (1ul << TTY_HW_COOK_IN)) {
		ld->raw = 1;
		ld->real_raw = 1;
		n_tty_set_room(tty);
		return;
	}
	// Any of these flags means bytes must be looked at. The map marks those needing more than
	// plain queueing, and n_tty_receive_char sends the rest down its fast path.
	if (I_FLAG(tty, ISTRIP | IUCLC | IGNCR | ICRNL | INLCR | IXON | PARMRK) ||
	    L_FLAG(tty, ICANON | ISIG | ECHO)) {
		unsigned long *map = ld->char_map;
		bitmap_zero(map, 256);
		if (I_FLAG(tty, IGNCR | ICRNL))
			__set_bit('\r', map);
		if (I_FLAG(tty, INLCR))
			__set_bit('\n', map);
		if (L_FLAG(tty, ICANON)) {
			__set_bit(CC(tty, VERASE), map);
			__set_bit(CC(tty, VKILL), map);
			__set_bit(CC(tty, VEOF), map);
			__set_bit('\n', map);
			__set_bit(CC(tty, VEOL), map);
			if (L_FLAG(tty, IEXTEN)) {
				__set_bit(CC(tty, VWERASE), map);
				__set_bit(CC(tty, VLNEXT), map);
				__set_bit(CC(tty, VEOL2), map);
				if (L_FLAG(tty, ECHO))
					__set_bit(CC(tty, VREPRINT), map);
			}
		}
		if (I_FLAG(tty, IXON)) {
			__set_bit(CC(tty, VSTART), map);
			__set_bit(CC(tty, VSTOP), map);
		}
		if (L_FLAG(tty, ISIG)) {
			__set_bit(CC(tty, VINTR), map);
			__set_bit(CC(tty, VQUIT), map);
			__set_bit(CC(tty, VSUSP), map);
		}
		/* A control character set to 0 is disabled. */
		__clear_bit(0, map);
		ld->raw = 0;
		ld->real_raw = 0;
	} else {
		ld->raw = 1;
		// Block copies lose the per-byte flags, so they are allowed when breaks and parity errors
		// need no signal or mark and the driver declares itself real raw.
		ld->real_raw = (I_FLAG(tty, IGNBRK) || !I_FLAG(tty, BRKINT | PARMRK)) &&
			       (I_FLAG(tty, IGNPAR) || !I_FLAG(tty, INPCK)) && tty->driver &&
			       (tty->driver->flags & TTY_DRIVER_REAL_RAW);
	}
	// The room depends on PARMRK and canonical mode, which may both have changed.
	n_tty_set_room(tty);
	// With IXON gone the start character no longer works, so output stopped by it is restarted
	// here. A stop through flow_stopped stays in force.
	if (!I_FLAG(tty, IXON) && old && (old->c_iflag & IXON) && !tty->flow_stopped)
		start_tty(tty);
	wake_up_interruptible(&tty->write_wait);
	wake_up_interruptible(&tty->read_wait);
}

// Also serves a half-finished open, since kfree accepts a null pointer.
static void free_state(n_tty_data *ld)
{
	kfree(ld->read_buf);
	kfree(ld->echo_buf);
	kfree(ld);
}

static int n_tty_open(tty_struct *tty)
{
	n_tty_data *ld = static_cast<n_tty_data *>(kmalloc(sizeof(*ld), GFP_KERNEL | __GFP_ZERO));
	if (!ld)
		return -ENOMEM;
	ld->read_buf = static_cast<u8 *>(kmalloc(N_TTY_BUF_SIZE, GFP_KERNEL | __GFP_ZERO));
	ld->echo_buf = static_cast<u8 *>(kmalloc(N_TTY_BUF_SIZE, GFP_KERNEL | __GFP_ZERO));
	if (!ld->read_buf || !ld->echo_buf) {
		free_state(ld);
		return -ENOMEM;
	}
	ld->overrun_time = jiffies;
	mutex_init(&ld->atomic_read_lock);
	mutex_init(&ld->output_lock);
	mutex_init(&ld->echo_lock);
	// Set before the calls below, which find their state through the tty.
	tty->disc_data = ld;
	reset_buffer_flags(tty);
	tty_unthrottle(tty);
	ld->column = 0;
	// Builds the character map and the raw flags from the current termios.
	n_tty_set_termios(tty, nullptr);
	tty->minimum_to_wake = 1;
	tty->closing = 0;
	return 0;
}

static void n_tty_close(tty_struct *tty)
{
	n_tty_data *ld = n_tty_state(tty);
	/*
	 * The room is left alone: the halt has cancelled the port's flip
	 * work, and opening room would queue it again for a port that may
	 * be freed with the tty.
	 */
	reset_buffer_state(ld);
	packet_flush(tty);
	free_state(ld);
	// n_tty_flush_buffer and n_tty_receive_buf test for null and then do nothing.
	tty->disc_data = nullptr;
}

// Null entries are hooks this discipline does not provide.
constinit tty_ldisc_ops tty_ldisc_N_TTY = {
	.magic = TTY_LDISC_MAGIC,
	.name = "n_tty",
	.num = 0,
	.flags = 0,
	.open = n_tty_open,
	.close = n_tty_close,
	.flush_buffer = n_tty_flush_buffer,
	.chars_in_buffer = n_tty_chars_in_buffer,
	.read = n_tty_read,
	.write = n_tty_write,
	.ioctl = n_tty_ioctl,
	.compat_ioctl = nullptr,
	.set_termios = n_tty_set_termios,
	.poll = n_tty_poll,
	.hangup = nullptr,
	.receive_buf = n_tty_receive_buf,
	.write_wakeup = n_tty_write_wakeup,
	.dcd_change = nullptr,
	.owner = nullptr,
	.refcount = 0,
};

// Gives another discipline a copy of these operations to change as it needs.
void n_tty_inherit_ops(tty_ldisc_ops *ops)
{
	*ops = tty_ldisc_N_TTY;
	// Owner, flags and use count describe the registered original, so the copy starts with its
	// own.
	ops->owner = nullptr;
	ops->refcount = ops->flags = 0;
}
