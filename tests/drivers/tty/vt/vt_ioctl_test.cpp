/*
 * The console ttys' requests one at a time: who may make them, the user
 * records' exact bytes, the argument checks, and what reaches the
 * display, font and colour-map services.
 */
#include <qarno/errno.h>
#include <qarno/string.h>
#include "tests/drivers/tty/hand_tty.h"
#include "tests/drivers/tty/vt/vt_ioctl_fixture.h"

using namespace vtt;

// Both refusals give -ENOIOCTLCMD, not -EINVAL, which tells the tty layer that the request was not
// handled here. The second half gets there with a known request on a console number that has no
// record.
KTEST(vt_ioctl, unknown_requests_and_unallocated_consoles_are_left_to_the_tty_layer)
{
	consoles c;
	KT_EXPECT_EQ(ioctl(c.tty[0], 0x5604u, 0ul), -ENOIOCTLCMD);
	KT_EXPECT_EQ(ioctl(c.tty[0], 0x4B00u, 0ul), -ENOIOCTLCMD);

	/* A tty whose console has gone answers nothing itself. */
	console_lock();
	vc_record *gone = c.vc[2];
	c.tty[2]->driver_data = gone;
	u16 num = gone->num;
	// The number, not the pointer, is what makes the console look gone: 40 has no record behind
	// it, while the tty still points at a live one.
	gone->num = 40;
	console_unlock();
	u8 type = 0;
	KT_EXPECT_EQ(ioctl(c.tty[2], KDGKBTYPE, &type), -ENOIOCTLCMD);
	KT_EXPECT_EQ(type, 0);
	// Restored before the fixture's destructor resets this record, which must by then carry its
	// real number again.
	gone->num = num;
}

KTEST(vt_ioctl, privileged_requests_need_the_controlling_tty_or_tty_configuration)
{
	consoles c;
	// Declared after the fixture, so it is destroyed first and the capability is back before the
	// consoles are torn down.
	without_cap no_config(CAP_SYS_TTY_CONFIG);
	vt_mode m = { .mode = VT_PROCESS, .waitv = 0, .relsig = SIGUSR1_, .acqsig = SIGUSR2_, .frsig = 0 };
	u8 cmap[48] = {};
	static u8 font[8192];
	// The arguments are mostly ones a privileged caller could use, so -EPERM shows that the
	// privilege check comes before any work on them. The loop runs while the caller's controlling
	// tty is not console 0.
	struct { unsigned req; unsigned long arg; } refused[] = {
		{ KDSETMODE, KD_GRAPHICS }, { VT_SETMODE, (unsigned long)&m }, { VT_ACTIVATE, 2 },
		{ VT_WAITACTIVE, 1 }, { VT_RELDISP, 1 }, { PIO_CMAP, (unsigned long)cmap },
		{ PIO_FONT, (unsigned long)font }, { KIOCSOUND, 1000 }, { KDMKTONE, 0x00641000 },
		{ VT_RESIZE, (unsigned long)cmap }, { KDSKBMODE, 0 }, { KDSIGACCEPT, 10 },
		/* These need the capability itself, whoever's tty it is. */
		{ VT_LOCKSWITCH, 0 }, { KDKBDREP, (unsigned long)cmap },
	};
	for (auto &r : refused)
		KT_EXPECT_EQ(ioctl(c.tty[0], r.req, r.arg), -EPERM);
	// A refusal must also leave no trace: the display mode, the switching mode and the shown
	// console are as the fixture set them up.
	KT_EXPECT_EQ(c.vc[0]->mode, KD_TEXT);
	KT_EXPECT_EQ(c.vc[0]->vt_mode.mode, VT_AUTO);
	KT_EXPECT_EQ(fg_console, 0);

	/* The caller's own controlling tty is enough for the P requests. */
	tty_struct *own = get_current()->signal->tty;
	// Ownership is per tty. With console 0 as the controlling tty its own mode can be set, but the
	// same request on console 1 is still refused, and so is the switch lock.
	get_current()->signal->tty = c.tty[0];
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_SETMODE, &m), 0);
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_LOCKSWITCH, 0ul), -EPERM);
	KT_EXPECT_EQ(ioctl(c.tty[1], VT_SETMODE, &m), -EPERM);
	// Put back before the fixture frees console 0's tty, or the caller's signal struct would keep
	// a pointer to freed memory.
	get_current()->signal->tty = own;

	/* Reading needs nothing. */
	vt_mode back;
	// The capability is still missing here and the controlling tty is the old one again, yet the
	// record set above can be read back.
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_GETMODE, &back), 0);
	KT_EXPECT_EQ(back.relsig, SIGUSR1_);
}

KTEST(vt_ioctl, display_mode_blanks_and_unblanks_only_the_shown_console)
{
	consoles c;
	int mode = -1;
	// The rows share one console, so each starts from the mode the row before it left. Argument 1
	// selects graphics and blanks the screen; 2, 3 and 0 give text and unblank it; 4 is refused
	// and the text mode from the row before stays.
	struct { unsigned long arg; long result; u8 mode; } cases[] = {
		{ 1, 0, KD_GRAPHICS }, { 2, 0, KD_TEXT }, { 1, 0, KD_GRAPHICS },
		{ 3, 0, KD_TEXT }, { 4, -EINVAL, KD_TEXT }, { 0, 0, KD_TEXT },
	};
	for (auto &k : cases) {
		KT_EXPECT_EQ(ioctl(c.tty[0], KDSETMODE, k.arg), k.result);
		KT_EXPECT_EQ(c.vc[0]->mode, k.mode);
		KT_EXPECT_EQ(console_blanked, k.mode == KD_GRAPHICS ? 1 : 0);
		KT_EXPECT_EQ(ioctl(c.tty[0], KDGETMODE, &mode), 0);
		KT_EXPECT_EQ(mode, k.mode);
	}
	/* A console not shown changes mode without touching the screen. */
	KT_EXPECT_EQ(ioctl(c.tty[1], KDSETMODE, 1ul), 0);
	KT_EXPECT_EQ(c.vc[1]->mode, KD_GRAPHICS);
	KT_EXPECT_EQ(console_blanked, 0);
}

KTEST(vt_ioctl, small_reads_write_exactly_their_width)
{
	consoles c;
	u8 buf[4];
	// The filler makes a write that is too wide visible: the keyboard type may change one byte and
	// the font mask below two, and the rest must still read 0xee.
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(ioctl(c.tty[1], KDGKBTYPE, buf), 0);
	static const u8 kb[4] = { 2, 0xee, 0xee, 0xee };
	KT_EXPECT_MEMEQ(buf, kb, 4);

	c.vc[1]->hi_font_mask = 0x0800;
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(ioctl(c.tty[1], VT_GETHIFONTMASK, buf), 0);
	// The mask is a 16-bit value stored low byte first, so 0x0800 reads back as 0x00, 0x08.
	static const u8 mask[4] = { 0x00, 0x08, 0xee, 0xee };
	KT_EXPECT_MEMEQ(buf, mask, 4);
}

KTEST(vt_ioctl, mode_records_round_trip_and_bad_modes_are_refused)
{
	consoles c;
	vt_mode m = { .mode = VT_PROCESS, .waitv = 1, .relsig = SIGUSR1_, .acqsig = SIGUSR2_, .frsig = 5 };
	KT_ASSERT_EQ(ioctl(c.tty[1], VT_SETMODE, &m), 0);
	u8 back[8];
	KT_EXPECT_EQ(ioctl(c.tty[1], VT_GETMODE, back), 0);
	// One byte each for mode and waitv, then three 16-bit fields, low byte first: 16 for relsig,
	// 17 for acqsig, and 0 for frsig although 5 was passed in.
	static const u8 want[8] = { 1, 1, 16, 0, 17, 0, 0, 0 }; /* frsig is never kept */
	KT_EXPECT_MEMEQ(back, want, 8);
	// The record also remembers who asked for process mode, and -1 means that no switch is waiting
	// for that process's answer.
	KT_EXPECT_EQ(pid_vnr(c.vc[1]->vt_pid), task_pid_vnr(get_current()));
	KT_EXPECT_EQ(c.vc[1]->vt_newvt, -1);

	/* Only automatic and process mode exist; a negative byte is not process mode either. */
	static const s8 bad_modes[] = { 2, -1, 0x7f };
	for (s8 bad : bad_modes) {
		vt_mode b = m;
		b.mode = bad;
		KT_EXPECT_EQ(ioctl(c.tty[1], VT_SETMODE, &b), -EINVAL);
		// Console 3 is a valid target, so the refusal can come from the mode alone. It has to come
		// before the switch, which is why console 0 must still be shown at the end.
		struct { u32 console; vt_mode mode; } act = { 3, b };
		KT_EXPECT_EQ(ioctl(c.tty[1], VT_SETACTIVATE, &act), -EINVAL);
	}
	// The refused modes must not have changed the record stored by the first call.
	KT_EXPECT_EQ(ioctl(c.tty[1], VT_GETMODE, back), 0);
	KT_EXPECT_MEMEQ(back, want, 8);
	KT_EXPECT_EQ(fg_console, 0);
}

KTEST(vt_ioctl, state_and_first_free_console_follow_the_open_ttys)
{
	consoles c;
	int free_nr = 0;
	u16 st[3] = { 0xeeee, 0xeeee, 0xeeee };
	KT_EXPECT_EQ(ioctl(c.tty[2], VT_GETSTATE, st), 0);
	KT_EXPECT_EQ(st[0], 1);       /* console 1 shown */
	KT_EXPECT_EQ(st[1], 0xeeee);  /* the signal field is not written */
	KT_EXPECT_EQ(st[2], 0xf);     /* bit 0, and consoles 1-3 open */
	KT_EXPECT_EQ(ioctl(c.tty[2], VT_OPENQRY, &free_nr), 0);
	KT_EXPECT_EQ(free_nr, 4);

	// A count of zero makes the second console's tty count as closed. Its bit 2 drops out of the
	// mask, 0xf becoming 0xb, and it becomes the first free console, number 2 in the request's
	// counting.
	c.tty[1]->count = 0;
	KT_EXPECT_EQ(ioctl(c.tty[2], VT_GETSTATE, st), 0);
	KT_EXPECT_EQ(st[2], 0xb);
	KT_EXPECT_EQ(ioctl(c.tty[2], VT_OPENQRY, &free_nr), 0);
	KT_EXPECT_EQ(free_nr, 2);
	// Restored so that the fixture takes down a tty that counts as open, as it was built.
	c.tty[1]->count = 1;
}

KTEST(vt_ioctl, deallocation_frees_only_idle_consoles_and_never_the_first)
{
	consoles c;
	// 64 lies outside the valid numbers, 1 is the console on display, and 2 is idle on screen but
	// its tty is still open.
	struct { unsigned long arg; long result; } cases[] = {
		{ 64, -ENXIO }, { 1, -EBUSY } /* shown */, { 2, -EBUSY } /* open */,
	};
	for (auto &k : cases)
		KT_EXPECT_EQ(ioctl(c.tty[2], VT_DISALLOCATE, k.arg), k.result);
	/* Not there: nothing to free, and with nothing selected it is not busy either. */
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_DISALLOCATE, 5ul), 0);

	c.tty[1]->count = 0;
	c.tty[2]->count = 0;
	// With both ttys closed, the selection is the one thing left that keeps the third console
	// busy, so this case tests that check alone.
	sel_cons = c.vc[2];
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_DISALLOCATE, 3ul), -EBUSY);
	sel_cons = nullptr;
	// The table entries go before the consoles they belong to. The fixture still frees these ttys,
	// because it holds its own pointers to them.
	console_driver->ttys[1] = nullptr;
	console_driver->ttys[2] = nullptr;
	// Zero asks for every idle console to be freed. The call succeeds even though the first one,
	// which is also on display, has to stay.
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_DISALLOCATE, 0ul), 0);
	KT_EXPECT_TRUE(vc_cons_allocated(0));
	KT_EXPECT_FALSE(vc_cons_allocated(1));
	KT_EXPECT_FALSE(vc_cons_allocated(2));
}

KTEST(vt_ioctl, activation_checks_its_number_and_a_shown_console_needs_no_switch)
{
	consoles c;
	// Requests count from 1, so 0 is as invalid as a number that is too large. The last value is
	// the largest that fits in 32 bits.
	static const unsigned long outside[] = { 0, 64, 0xffffffff };
	for (unsigned long n : outside) {
		KT_EXPECT_EQ(ioctl(c.tty[0], VT_ACTIVATE, n), -ENXIO);
		KT_EXPECT_EQ(ioctl(c.tty[0], VT_WAITACTIVE, n), -ENXIO);
	}
	struct { u32 console; vt_mode mode; } act = { 64, {} };
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_SETACTIVATE, &act), -ENXIO);

	KT_EXPECT_EQ(ioctl(c.tty[0], VT_ACTIVATE, 1ul), 0);
	// The activation may be carried out later by other work, so that work is given time to finish
	// before the shown console is checked.
	sleept::settle();
	KT_EXPECT_EQ(fg_console, 0);
	// The number in the request names the console to wait for, not the tty the request is made on,
	// so asking through console 1's tty about the first console returns at once.
	KT_EXPECT_EQ(ioctl(c.tty[1], VT_WAITACTIVE, 1ul), 0); /* shown already: no wait */
}

KTEST(vt_ioctl, resizes_take_their_records_and_check_the_extended_one)
{
	consoles c;
	u16 sizes[3] = { 30, 100, 999 };
	KT_ASSERT_EQ(ioctl(c.tty[0], VT_RESIZE, sizes), 0);
	// The request is made on one tty but resizes all the fixture's consoles, once each. The
	// record's third value, 999, has no effect on the result.
	for (int i = 0; i < NCONS; i++) {
		KT_EXPECT_EQ(c.vc[i]->rows, 30u);
		KT_EXPECT_EQ(c.vc[i]->cols, 100u);
		KT_EXPECT_EQ(resizes[i].calls, 1);
		KT_EXPECT_EQ(resizes[i].user, 1u); /* the back-end hears user space asked */
	}

	// Gives a known height in pixel lines for records that leave theirs at 0. The first and last
	// rows below both divide 400 by a 16-line character and get 25 rows.
	c.vc[0]->scan_lines = 400;
	/* rows, cols, pixel lines, char height, pixel columns, char width */
	struct { u16 v[6]; long result; } cases[] = {
		{ { 20, 0, 0, 16, 0, 0 }, -EINVAL },     /* 400 / 16 is 25 rows, not 20 */
		{ { 0, 90, 0, 0, 640, 8 }, -EINVAL },    /* 640 / 8 is 80 columns */
		{ { 0, 0, 0, 33, 0, 0 }, -EINVAL },      /* characters up to 32 lines */
		{ { 0, 0, 0, 16, 640, 8 }, 0 },          /* both computed: 25 x 80 */
	};
	for (auto &k : cases)
		KT_EXPECT_EQ(ioctl(c.tty[0], VT_RESIZEX, k.v), k.result);
	// The calls stand at 2 for each console: one from the plain resize and one from the single
	// record accepted here.
	for (int i = 0; i < NCONS; i++) {
		KT_EXPECT_EQ(c.vc[i]->rows, 25u);
		KT_EXPECT_EQ(c.vc[i]->cols, 80u);
		KT_EXPECT_EQ(c.vc[i]->scan_lines, 400u);
		KT_EXPECT_EQ(c.vc[i]->font.height, 16u);
		KT_EXPECT_EQ(resizes[i].calls, 2); /* the refused records resized nothing */
		KT_EXPECT_EQ(resizes[i].user, 1u);
	}
	/* A size the consoles refuse is reported, not taken. */
	u16 too_wide[3] = { 25, 40000, 0 };
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_RESIZE, too_wide), -EINVAL);
	KT_EXPECT_EQ(c.vc[1]->cols, 80u);

	// Zero columns keep the present width. The rows come from 320 pixel lines divided by 8 lines
	// per character, which is 40.
	u16 rows_only[6] = { 0, 0, 320, 8, 0, 0 };
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_RESIZEX, rows_only), 0);
	KT_EXPECT_EQ(c.vc[1]->rows, 40u);
	KT_EXPECT_EQ(c.vc[1]->cols, 80u);
	KT_EXPECT_EQ(c.vc[1]->scan_lines, 320u);
}

KTEST(vt_ioctl, font_requests_reach_the_shown_console_with_their_flags)
{
	consoles c;
	static u8 font[8192];
	memset(font, 0xff, sizeof(font));
	KT_ASSERT_EQ(ioctl(c.tty[1], PIO_FONT, font), 0);
	KT_EXPECT_EQ(fonts.sets, 1);
	// The request came in on console 1's tty, but the font goes to the shown console. The pointers
	// are compared as plain addresses.
	KT_EXPECT_EQ((const void *)fonts.vc, (const void *)c.vc[0]);
	KT_EXPECT_EQ(fonts.flags, 0x80000001u);
	KT_EXPECT_EQ(fonts.width, 8u);
	KT_EXPECT_EQ(fonts.charcount, 256u);

	KT_EXPECT_EQ(ioctl(c.tty[2], GIO_FONT, font), 0);
	KT_EXPECT_EQ(fonts.gets, 1);
	KT_EXPECT_EQ((const void *)fonts.vc, (const void *)c.vc[0]);

	struct { u16 count, height; u8 *data; } desc = { 256, 16, font };
	KT_EXPECT_EQ(ioctl(c.tty[1], PIO_FONTX, &desc), 0);
	KT_EXPECT_EQ(fonts.flags, 0x80000000u);
	// On the way in, count and height say how much room the caller has, 512 glyphs of 32 lines. On
	// the way out they hold what the back-end reported, 256 and 16.
	desc = { 512, 32, font };
	KT_EXPECT_EQ(ioctl(c.tty[1], GIO_FONTX, &desc), 0);
	KT_EXPECT_EQ(desc.count, 256);
	KT_EXPECT_EQ(desc.height, 16);

	/* The general request works on its own console; unprivileged callers may only read. */
	console_font_op op = { .op = KD_FONT_OP_GET, .flags = 0, .width = 8, .height = 32, .charcount = 512, .data = font };
	KT_EXPECT_EQ(ioctl(c.tty[2], KDFONTOP, &op), 0);
	KT_EXPECT_EQ((const void *)fonts.vc, (const void *)c.vc[2]);
	KT_EXPECT_EQ(op.height, 16u);
	KT_EXPECT_EQ(op.charcount, 256u);
	without_cap no_config(CAP_SYS_TTY_CONFIG);
	KT_EXPECT_EQ(ioctl(c.tty[2], KDFONTOP, &op), 0);
	// The same record was accepted a moment ago as a read, so turning it into a set shows that the
	// refusal depends on the operation and not on the request number.
	op.op = KD_FONT_OP_SET;
	KT_EXPECT_EQ(ioctl(c.tty[2], KDFONTOP, &op), -EPERM);
	KT_EXPECT_EQ(ioctl(c.tty[2], PIO_FONTX, &desc), -EPERM);
	// One set from PIO_FONT and one from PIO_FONTX; the two refused ones did not reach the
	// back-end.
	KT_EXPECT_EQ(fonts.sets, 2);
}

KTEST(vt_ioctl, the_colour_map_round_trips_its_48_bytes)
{
	consoles c;
	u8 in[48], out[48];
	for (int i = 0; i < 48; i++)
		in[i] = (u8)(i * 5 + 1);
	KT_ASSERT_EQ(ioctl(c.tty[1], PIO_CMAP, in), 0);
	memset(out, 0, sizeof(out));
	// Written through one console's tty and read through another's, so the map is shared and not
	// kept per console.
	KT_EXPECT_EQ(ioctl(c.tty[2], GIO_CMAP, out), 0);
	KT_EXPECT_MEMEQ(out, in, 48);
}

KTEST(vt_ioctl, keyboard_mode_sets_flush_the_discipline_only_when_they_succeed)
{
	consoles c;
	handt::hand_tty h;
	// The hand-built tty records discipline flushes but has no console of its own, so it borrows
	// the second one's record.
	h.tty->driver_data = c.vc[1];
	KT_EXPECT_EQ(ioctl(h.tty, KDSKBMODE, 3ul), 0);
	KT_EXPECT_EQ(handt::rec(h.tty).flushes, 1);
	// 5 is refused, and the flush count must stay at the 1 left by the successful call.
	KT_EXPECT_EQ(ioctl(h.tty, KDSKBMODE, 5ul), -EINVAL);
	KT_EXPECT_EQ(handt::rec(h.tty).flushes, 1);
}

KTEST(vt_ioctl, spawn_signal_and_switch_lock_check_their_arguments)
{
	consoles c;
	// Values just outside the range at both ends, 0 and 129, plus signal 9 inside it; 128 is
	// accepted below as the highest.
	static const unsigned long bad_signals[] = { 0, 9, 129 };
	for (unsigned long sig : bad_signals)
		KT_EXPECT_EQ(ioctl(c.tty[0], KDSIGACCEPT, sig), -EINVAL);
	KT_ASSERT_EQ(ioctl(c.tty[0], KDSIGACCEPT, 128ul), 0);
	KT_EXPECT_EQ(vt_spawn_con.sig, 128);
	KT_EXPECT_EQ(pid_vnr(vt_spawn_con.pid), task_pid_vnr(get_current()));
	{
		without_cap no_kill(CAP_KILL);
		// Signal 10 is in range, so the refusal comes from the missing capability. The signal
		// registered earlier stays in force.
		KT_EXPECT_EQ(ioctl(c.tty[0], KDSIGACCEPT, 10ul), -EPERM);
	}
	KT_EXPECT_EQ(vt_spawn_con.sig, 128);

	KT_EXPECT_EQ(ioctl(c.tty[0], VT_LOCKSWITCH, 0ul), 0);
	KT_EXPECT_EQ(vt_dont_switch, 1);
	// While the lock is on, the activation still reports success, but the switch does not happen.
	// Settling first makes sure that a late switch would be noticed.
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_ACTIVATE, 2ul), 0);
	sleept::settle();
	KT_EXPECT_EQ(fg_console, 0);
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_UNLOCKSWITCH, 0ul), 0);
	KT_EXPECT_EQ(vt_dont_switch, 0);

	/* Tones: a zero count with a duration is silence, not a division by zero. */
	KT_EXPECT_EQ(ioctl(c.tty[0], KDMKTONE, 0x00640000ul), 0);
	KT_EXPECT_EQ(ioctl(c.tty[0], KIOCSOUND, 0ul), 0);
	u32 rep[2] = { 250, 33 };
	KT_EXPECT_EQ(ioctl(c.tty[0], KDKBDREP, rep), 0);
}

KTEST(vt_ioctl, the_qarno_requests_need_the_own_tty_or_administration)
{
	consoles c;
	// The caller's controlling tty is not the fixture's, so without this capability neither way of
	// qualifying is left.
	without_cap no_admin(CAP_SYS_ADMIN);
	u8 sub = 0;
	KT_EXPECT_EQ(ioctl(c.tty[0], TIOCQARNO, &sub), -EPERM);
}

KTEST(vt_ioctl, screen_and_unicode_map_requests_reach_the_maps_with_their_privileges)
{
	consoles c;
	enum : unsigned { GIO_SCRNMAP = 0x4B40, PIO_SCRNMAP = 0x4B41, GIO_UNIMAP = 0x4B66, PIO_UNIMAP = 0x4B67,
			  PIO_UNIMAPCLR = 0x4B68, GIO_UNISCRNMAP = 0x4B69, PIO_UNISCRNMAP = 0x4B6A };
	static u8 bytes[256];
	static u16 wide[256];
	for (int i = 0; i < 256; i++)
		bytes[i] = (u8)(255 - i);
	KT_ASSERT_EQ(ioctl(c.tty[1], PIO_SCRNMAP, bytes), 0);
	KT_EXPECT_EQ(ioctl(c.tty[2], GIO_UNISCRNMAP, wide), 0);
	// Each byte comes back with 0xf000 added. Entry 0 holds 255, giving 0xf0ff, and entry 200
	// holds 55, or 0x37, giving 0xf037.
	KT_EXPECT_EQ(wide[0], 0xf0ff);
	KT_EXPECT_EQ(wide[200], 0xf037);
	memset(bytes, 0, sizeof(bytes));
	KT_EXPECT_EQ(ioctl(c.tty[2], GIO_SCRNMAP, bytes), 0);
	KT_EXPECT_EQ(bytes[0], 0xff);
	KT_EXPECT_EQ(bytes[200], 0x37);

	/* One pair on console 2 after a clear; read back by its count. */
	u16 init[3] = {};
	KT_ASSERT_EQ(ioctl(c.tty[1], PIO_UNIMAPCLR, init), 0);
	unipair one = { 0x263a, 0x01 }, back[4] = {};
	// The count is the number of pairs when setting and the room available when getting. After the
	// read it drops from 4 to the single pair that the map holds.
	struct { u16 count; unipair *entries; } set = { 1, &one }, get = { 4, back };
	KT_ASSERT_EQ(ioctl(c.tty[1], PIO_UNIMAP, &set), 0);
	KT_EXPECT_EQ(ioctl(c.tty[1], GIO_UNIMAP, &get), 0);
	KT_EXPECT_EQ(get.count, 1);
	KT_EXPECT_EQ(back[0].unicode, 0x263a);
	KT_EXPECT_EQ(back[0].fontpos, 0x01);

	without_cap no_config(CAP_SYS_TTY_CONFIG);
	struct { unsigned req; const void *arg; } refused[] = {
		{ PIO_SCRNMAP, bytes }, { PIO_UNISCRNMAP, wide }, { PIO_UNIMAP, &set }, { PIO_UNIMAPCLR, init },
		{ GIO_UNIMAP, &get }, /* console 2 is not shown */
	};
	for (auto &r : refused)
		KT_EXPECT_EQ(ioctl(c.tty[1], r.req, r.arg), -EPERM);
	static unipair all[512];
	// The same record is pointed at a larger buffer, because the shown console's map is not the
	// one-pair map set up above.
	get = { 512, all };
	KT_EXPECT_EQ(ioctl(c.tty[0], GIO_UNIMAP, &get), 0); /* the shown console's map is anyone's to read */
	KT_EXPECT_GT(get.count, 0);
	KT_EXPECT_EQ(ioctl(c.tty[1], GIO_SCRNMAP, bytes), 0);
}
