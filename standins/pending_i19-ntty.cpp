/* What N_TTY calls of the tty core and the settings code, until their own bodies land. */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/tty.h>

/* The standard initial settings. */
const ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = 0,
	.c_cc = { 3, 28, 127, 21, 1, 0, 0, 0, 17, 19, 26, 0, 18, 15, 23, 22, 4 },
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

/* No process is ever in an orphaned group. */
int is_current_pgrp_orphaned() { return 0; }

/* Sets the throttled bit and calls the driver's throttle when it was clear. */
void tty_throttle(tty_struct *tty)
{
	if (!test_and_set_bit(TTY_THROTTLED, &tty->flags) && tty->ops->throttle)
		tty->ops->throttle(tty);
}

/* Clears the throttled bit and calls the driver's unthrottle when it was set. */
void tty_unthrottle(tty_struct *tty)
{
	if (test_and_clear_bit(TTY_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
}

/* Marks output stopped and calls the driver's stop. */
void stop_tty(tty_struct *tty)
{
	if (tty->stopped)
		return;
	tty->stopped = 1;
	if (tty->ops->stop)
		tty->ops->stop(tty);
}

/* Restarts output unless a flow ioctl stopped it. */
void start_tty(tty_struct *tty)
{
	if (!tty->stopped || tty->flow_stopped)
		return;
	tty->stopped = 0;
	if (tty->ops->start)
		tty->ops->start(tty);
}

/* The driver's flush_buffer. */
void tty_driver_flush_buffer(tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

/* The driver's write room, 2048 without the operation. */
int tty_write_room(tty_struct *tty) { return tty->ops->write_room ? tty->ops->write_room(tty) : 2048; }

/* The driver's queued bytes, 0 without the operation. */
int tty_chars_in_buffer(tty_struct *tty) { return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0; }

/* The driver's put_char, or a one-byte write. */
int tty_put_char(tty_struct *tty, u8 c) { return tty->ops->put_char ? tty->ops->put_char(tty, c) : tty->ops->write(tty, &c, 1); }

/* No flip-buffer work to wait for. */
void tty_flush_to_ldisc(tty_struct *) {}

/* Every caller may change the terminal. */
int tty_check_change(tty_struct *) { return 0; }

/* No mode ioctls. */
int n_tty_ioctl_helper(tty_struct *, file *, unsigned int, unsigned long) { return -ENOIOCTLCMD; }

/* No file is hung up. */
int tty_hung_up_p(file *) { return 0; }

/* The tty's name into buf. */
char *tty_name(tty_struct *tty, char *buf)
{
	strlcpy(buf, tty ? tty->name : "NULL tty", 64);
	return buf;
}

/* Never reached: no console file exists yet. */
ssize_t redirected_tty_write(file *, const char *, size_t, loff_t *) { return -EIO; }
