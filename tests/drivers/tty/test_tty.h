/*
 * A terminal driver for tests: lines "ttyQ0".."ttyQ3" with a port each,
 * recording what is written to them and the driver calls made, and
 * feeding input bytes with a flag each (break, frame, parity, overrun)
 * and carrier changes back in as a UART's interrupt handler would.
 *
 * ttyq::up registers it (a dynamic major unless one is given) and
 * unregisters it at the end of the scope.
 */
#pragma once

#include <qarno/tty.h>
#include <qarno/tty_flip.h>

namespace ttyq {

constexpr int LINES = 4;
constexpr int OUT_SIZE = 8192;
constexpr int MAX_WRITES = 16;

struct line {
	tty_port port;
	u8 out[OUT_SIZE];  /* the bytes written, in order */
	int out_len;
	int writes;                   /* write calls */
	int write_sizes[MAX_WRITES];  /* the counts of the first calls */
	int room;                     /* what write_room reports; writes take at most this */
	int opens, closes, hangups, shutdowns, cleanups, stops, starts;
	int open_error;               /* returned by open (0: open succeeds) */
	int restart_opens;            /* this many opens first give -ERESTARTSYS, as after a hang-up race */
	int install_error;            /* nonzero: install fails with it */
	int breaks[8];                /* break_ctl states in order */
	int nbreaks;
	bool carrier;
	tty_struct *opened;           /* the tty of the last open */
	unsigned open_flags;          /* the file's flags the last open saw */
	unsigned tiocm_set, tiocm_clear; /* of the last tiocmset */
	int icount_error;             /* nonzero: get_icount fails with it; else it counts cts 1, dsr 2 .. buf_overrun 11 */
};

extern line lines[LINES];
extern tty_driver *driver;

struct up {
	/* flags: driver flags; major 0 asks for a dynamic one. */
	explicit up(unsigned long flags = TTY_DRIVER_REAL_RAW, int major = 0);
	~up();
	int error; /* of the registration */
};

/* Bytes received on a line, with one flag for all, then pushed to the discipline. */
void inject(int idx, const void *bytes, int n, char flag = TTY_NORMAL);
/* Raises or drops the line's carrier: a drop hangs up a tty without CLOCAL. */
void set_carrier(int idx, bool on);
/* The device number of a line. */
u32 devt(int idx);

} // namespace ttyq
