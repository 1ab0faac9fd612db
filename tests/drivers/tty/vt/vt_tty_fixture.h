/*
 * A console on the recording back-end with a tty written to it: the tty's
 * driver data is the console record and its port the record's port, and
 * its discipline records what the terminal answers into the input.
 */
#pragma once

#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/vt_kern.h>
#include "tests/drivers/tty/hand_tty.h"
#include "tests/drivers/tty/vt/recording_consw.h"
#include "tests/kernel/settle.h"

namespace vtrec {

struct vt_tty {
	rec_console con;
	vc_record *vc;
	tty_driver driver = {};
	tty_struct *ttys[1] = {};
	tty_port *ports[1] = {};
	tty_struct *tty;

	explicit vt_tty(bool reset_cfg = true) : con(reset_cfg), vc(con.vc)
	{
		memset(handt::seen, 0, sizeof(handt::seen));
		tty_register_ldisc(N_TTY, &handt::rec0);
		driver.magic = TTY_DRIVER_MAGIC;
		driver.name = "vtrec";
		driver.num = 1;
		driver.init_termios = tty_std_termios;
		driver.ttys = ttys;
		driver.ports = ports;
		driver.ops = &handt::hand_ops;
		tty_port_init(&vc->port);
		tty = bare_tty(&driver, &handt::hand_ops, &vc->port, "vtrec0", driver.init_termios);
		tty->driver_data = vc;
		tty->index = vc->num;
		tty->receive_room = 4096;
		tty_ldisc_init(tty);
		tty_ldisc_setup(tty, nullptr);
	}
	~vt_tty()
	{
		sleept::settle();
		tty_ldisc_release(tty, nullptr);
		tty_buffer_free_all(&vc->port);
		kfree(tty);
		handt::restore_n_tty();
	}
	vt_tty(const vt_tty &) = delete;
	vt_tty &operator=(const vt_tty &) = delete;

	/* Writes s (or n bytes of it) through the emulator; the bytes consumed. */
	int write(const char *s, int n = -1) { return do_con_write(tty, (const u8 *)s, n < 0 ? (int)strlen(s) : n); }

	/* What the terminal answered so far, NUL-terminated. */
	const char *answers()
	{
		sleept::settle();
		handt::ldisc_record &r = handt::seen[0];
		r.bytes[r.len < (int)sizeof(r.bytes) ? r.len : (int)sizeof(r.bytes) - 1] = 0;
		return (const char *)r.bytes;
	}

	u16 cell(unsigned x, unsigned y) const { return con.cell(x, y); }
	void row_text(unsigned y, char *out, unsigned x = 0, unsigned n = ~0u) const { con.row_text(y, out, x, n); }
};

} // namespace vtrec
