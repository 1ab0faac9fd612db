/*
 * Three consoles for the VT ioctl tests: 0 (shown), 1 and 2, each with a
 * hand-built tty in the console driver's table and a back-end that
 * records font and resize calls, and the caller's capabilities to edit.
 * Console numbers in requests count from 1; the records' from 0.
 */
#pragma once

#include <qarno/capability.h>
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/tty.h>
#include <qarno/tty_driver.h>
#include <qarno/vt_kern.h>
#include "tests/drivers/tty/bare_tty.h"
#include "tests/kernel/settle.h"
#include "tests/ktest/test_cred.h"

namespace vtt {

enum : unsigned {
	KDGKBTYPE = 0x4B33, KDSETMODE = 0x4B3A, KDGETMODE = 0x4B3B, KDSKBMODE = 0x4B45, KDSIGACCEPT = 0x4B4E,
	KDKBDREP = 0x4B52, GIO_FONT = 0x4B60, PIO_FONT = 0x4B61, GIO_FONTX = 0x4B6B, PIO_FONTX = 0x4B6C,
	GIO_CMAP = 0x4B70, PIO_CMAP = 0x4B71, KDFONTOP = 0x4B72, KDMKTONE = 0x4B30, KIOCSOUND = 0x4B2F,
	TIOCQARNO = 0x5483,
	VT_OPENQRY = 0x5600, VT_GETMODE = 0x5601, VT_SETMODE = 0x5602, VT_GETSTATE = 0x5603, VT_RELDISP = 0x5605,
	VT_ACTIVATE = 0x5606, VT_WAITACTIVE = 0x5607, VT_DISALLOCATE = 0x5608, VT_RESIZE = 0x5609,
	VT_RESIZEX = 0x560A, VT_LOCKSWITCH = 0x560B, VT_UNLOCKSWITCH = 0x560C, VT_GETHIFONTMASK = 0x560D,
	VT_WAITEVENT = 0x560E, VT_SETACTIVATE = 0x560F,
};
constexpr int SIGUSR1_ = 16, SIGUSR2_ = 17;
constexpr int NCONS = 3;

/* What the recording back-end's font slots were handed. */
struct font_call {
	int sets, gets;
	vc_record *vc;
	unsigned flags, width, charcount;
};
inline constinit font_call fonts;

inline int rec_font_set(vc_record *vc, console_font *f, unsigned flags)
{
	// The struct is rebuilt whole on the next line, so the new total is counted first and then
	// carried over with the gets count.
	fonts.sets++;
	fonts = { fonts.sets, fonts.gets, vc, flags, f->width, f->charcount };
	return 0;
}
inline int rec_font_get(vc_record *vc, console_font *f)
{
	fonts.gets++;
	fonts.vc = vc;
	f->width = 8;
	f->height = 16;
	f->charcount = 256;
	// The buffer is optional. Each of the 256 glyphs takes 32 bytes whatever the height, so a
	// caller's buffer must hold 8192 bytes even for the 16-line font reported here.
	if (f->data)
		memset(f->data, 0x5a, 256 * 32);
	return 0;
}
/* The back-end's last resize of each fixture console. */
struct resize_call {
	int calls;
	unsigned width, height, user;
};
inline constinit resize_call resizes[NCONS];

inline int rec_resize(vc_record *vc, unsigned width, unsigned height, unsigned user)
{
	// A record whose number lies past the fixture's three still gets success but is not recorded,
	// since its number would index beyond the array.
	if (vc->num < NCONS)
		resizes[vc->num] = { resizes[vc->num].calls + 1, width, height, user };
	return 0;
}

inline consw rec_sw;

// Numbers must be passed as unsigned long, as in 0ul: a plain 0 converts equally well to an
// integer and to a pointer, so the call would be ambiguous.
inline long ioctl(tty_struct *tty, unsigned cmd, unsigned long arg) { return vt_ioctl(tty, cmd, arg); }
inline long ioctl(tty_struct *tty, unsigned cmd, const void *arg)
{
	return vt_ioctl(tty, cmd, reinterpret_cast<unsigned long>(arg));
}

/* The caller without a capability for one scope. */
struct without_cap {
	// Copied before the constructor's body clears the bit, so the destructor can put the whole set
	// back. Capability 37, for example, would be bit 5 of word 1.
	kernel_cap_t saved = test_cred().cap_effective;
	explicit without_cap(int cap) { test_cred().cap_effective.cap[cap / 32] &= ~(1u << (cap % 32)); }
	~without_cap() { test_cred().cap_effective = saved; }
};

struct consoles {
	tty_driver own_driver = {};
	tty_struct *own_ttys[MAX_NR_CONSOLES] = {};
	// Read before the constructor's body runs, so it stays null when there was no driver, and the
	// destructor then puts that null back.
	tty_driver *saved_driver = console_driver;
	tty_struct *saved_ttys[NCONS];
	const consw *saved_sw[NCONS];
	tty_struct *tty[NCONS];
	vc_record *vc[NCONS];

	consoles()
	{
		fonts = {};
		// Starts as a copy of the current back-end, so the slots not replaced below keep working.
		rec_sw = *conswitchp;
		rec_sw.con_font_set = rec_font_set;
		rec_sw.con_font_get = rec_font_get;
		rec_sw.con_resize = rec_resize;
		memset(resizes, 0, sizeof(resizes));
		if (!console_driver) {
			own_driver.magic = TTY_DRIVER_MAGIC;
			own_driver.num = MAX_NR_CONSOLES;
			own_driver.ttys = own_ttys;
			console_driver = &own_driver;
		}
		console_lock();
		for (int i = 0; i < NCONS; i++) {
			KT_EXPECT_EQ(vc_allocate(i), 0);
			vc[i] = vc_cons[i].d;
			saved_sw[i] = vc[i]->sw;
			vc[i]->sw = &rec_sw;
			tty[i] = bare_tty(console_driver, nullptr, &vc[i]->port, "tty", tty_std_termios);
			tty[i]->index = i;
			tty[i]->driver_data = vc[i];
			saved_ttys[i] = console_driver->ttys[i];
			console_driver->ttys[i] = tty[i];
		}
		console_unlock();
		KT_EXPECT_EQ(fg_console, 0);
	}

	~consoles()
	{
		console_lock();
		// A test can end with switching still locked, so the lock is dropped before the switch
		// back below.
		vt_dont_switch = 0;
		for (int i = 0; i < NCONS; i++)
			if (vc_cons[i].d == vc[i])
				reset_vc(vc[i]);
		// The first console is shown again before the ttys are freed and the records get their own
		// back-ends back.
		if (fg_console != 0)
			complete_change_console(vc[0]);
		for (int i = 0; i < NCONS; i++) {
			console_driver->ttys[i] = saved_ttys[i];
			kfree(tty[i]);
			// A test may have deallocated this console. Comparing the pointers reads nothing from
			// the old record, so one that was freed is left alone.
			if (vc_cons[i].d == vc[i]) {
				vc[i]->port.itty = nullptr;
				vc[i]->sw = saved_sw[i];
			}
		}
		console_unlock();
		console_driver = saved_driver;
	}

	consoles(const consoles &) = delete;
	consoles &operator=(const consoles &) = delete;
};

/* A second task: runs fn(arg) at once, then is reaped by wait(). */
struct task {
	int nr;
	task(int (*fn)(void *), void *arg)
	{
		task_struct *self = get_current();
		unsigned saved = self->flags;
		// The flag is raised just for the kernel_thread call and the caller's own flags are put
		// back straight after.
		self->flags |= PF_KTHREAD;
		nr = kernel_thread(fn, arg, SIGCHLD);
		self->flags = saved;
		sleept::settle();
	}
	void wait() { sys_wait4(nr, nullptr, 0, nullptr); }
};

} // namespace vtt
