/*
 * N_TTY's per-tty state, shared by its input side (n_tty.cpp) and its
 * reading and writing side (n_tty_read.cpp, n_tty_write.cpp).
 *
 * Locks: [R] the read lock: interrupts masked (head, tail, count, the
 * line-end map); [E] echo_lock; [O] output_lock (column, canonical
 * column); [A] atomic_read_lock (one reader). Order: output_lock, then
 * echo_lock.
 */
#pragma once

#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/termios.h>
#include <qarno/tty.h>
#include <qarno/types.h>

constexpr int N_TTY_BUF_SIZE = 4096;
constexpr int N_TTY_BUF_MASK = N_TTY_BUF_SIZE - 1;
constexpr int TTY_THRESHOLD_THROTTLE = 128;   /* receive room below this throttles */
constexpr int TTY_THRESHOLD_UNTHROTTLE = 128; /* readable bytes at or below this unthrottle */
constexpr int WAKEUP_CHARS = 256;             /* poll reports writable below this in the driver */

/* Echo-buffer operations, each after ECHO_OP_START. */
constexpr u8 ECHO_OP_START = 0xff;
constexpr u8 ECHO_OP_MOVE_BACK_COL = 0x80;
constexpr u8 ECHO_OP_SET_CANON_COL = 0x81;
constexpr u8 ECHO_OP_ERASE_TAB = 0x82;

struct n_tty_data {
	unsigned int column;         /* [O] output column, 0 = left margin */
	unsigned long overrun_time;  /* jiffies of the last overrun report */
	int num_overrun;
	unsigned int lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1, echo_overrun : 1;
	unsigned long char_map[256 / 32];                 /* bytes needing their own processing */
	unsigned long read_flags[N_TTY_BUF_SIZE / 32];    /* [R] read-buffer positions ending a line */
	u8 *read_buf;
	int read_head, read_tail, read_cnt;               /* [R] */
	u8 *echo_buf;
	unsigned int echo_pos, echo_cnt;                  /* [E] */
	int canon_data;               /* complete lines in the read buffer */
	int canon_head;               /* just after the last complete line */
	unsigned int canon_column;    /* [O] where the current line's echo began */
	mutex atomic_read_lock;
	mutex output_lock;
	mutex echo_lock;
};

inline n_tty_data *n_tty_state(tty_struct *tty) { return static_cast<n_tty_data *>(tty->disc_data); }

inline bool I_FLAG(tty_struct *tty, tcflag_t f) { return tty->termios.c_iflag & f; }
inline bool O_FLAG(tty_struct *tty, tcflag_t f) { return tty->termios.c_oflag & f; }
inline bool L_FLAG(tty_struct *tty, tcflag_t f) { return tty->termios.c_lflag & f; }
inline u8 CC(tty_struct *tty, unsigned i) { return tty->termios.c_cc[i]; }
/* Output processing applies: OPOST, and the driver does not cook output itself. */
inline bool n_tty_opost(tty_struct *tty)
{
	return O_FLAG(tty, OPOST) && !(tty->flags & (1ul << TTY_HW_COOK_OUT));
}

/* The reader's or writer's state before it tests its condition and sleeps. */
inline void n_tty_sleep_state(long state)
{
	get_current()->state = state;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* n_tty.cpp */
void n_tty_set_room(tty_struct *tty);
void n_tty_process_echoes(tty_struct *tty);
/* Input is readable: a complete line in canonical mode, else at least amt bytes. */
bool n_tty_input_available(tty_struct *tty, int amt);

/* n_tty_write.cpp: one byte through output processing, output_lock held; bytes used or -1 for no room. */
int n_tty_do_output_char(u8 c, tty_struct *tty, int space);
/* The same, taking output_lock and the driver's write room: 0 or -1 for no room. */
int n_tty_process_output(u8 c, tty_struct *tty);
long n_tty_write(tty_struct *tty, file *file, const u8 *buf, unsigned long nr);
void n_tty_write_wakeup(tty_struct *tty);

/* n_tty_read.cpp */
long n_tty_read(tty_struct *tty, file *file, u8 *buf, unsigned long nr);
unsigned int n_tty_poll(tty_struct *tty, file *file, poll_table *wait);
int n_tty_ioctl(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
long n_tty_chars_in_buffer(tty_struct *tty);
