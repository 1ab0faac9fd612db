/*
 * The console control request: who may use it, each sub-command's result
 * and effect, and the faults of its argument.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/kbd_kern.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/tty.h>
#include "tests/drivers/tty/vt/shown_console.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/usermem_window.h"

using namespace vtbt;

namespace {

tty_struct a_tty;

// The argument travels as a plain number, and answers are written back into the caller's buffer.
int request(u8 *arg) { return tiocqarno(&a_tty, reinterpret_cast<unsigned long>(arg)); }

// The buffer is local and lost on return, so this form suits sub-commands checked by return value
// or side effect alone.
int request(u8 code, u8 second = 0)
{
	u8 arg[8] = { code, second };
	return request(arg);
}

/* Without the administration capability, and with tty as the controlling terminal or none. */
struct without_admin {
	// Both member initialisers run before the constructor body, so they capture the old values,
	// which the destructor puts back at the end of the scope.
	kernel_cap_t saved = test_cred().cap_effective;
	tty_struct *saved_tty = get_current()->signal->tty;
	explicit without_admin(tty_struct *ctty)
	{
		test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
		get_current()->signal->tty = ctty;
	}
	~without_admin()
	{
		test_cred().cap_effective = saved;
		get_current()->signal->tty = saved_tty;
	}
};

} // namespace

KTEST(vt_control, the_caller_needs_the_tty_as_controlling_terminal_or_the_capability)
{
	shown_console s;
	{
		without_admin w(nullptr);
		KT_EXPECT_EQ(request(12), -EPERM);
		/* Redirection needs the capability even from the controlling terminal. */
		get_current()->signal->tty = &a_tty;
		// Success is the console number itself here, not 0.
		KT_EXPECT_EQ(request(12), NUM);
		KT_EXPECT_EQ(request(11, 1), -EPERM);
	}
	// The guard's scope has ended, so the capability is back and redirection is allowed too.
	KT_EXPECT_EQ(request(12), NUM);
	KT_EXPECT_EQ(request(11, 1), 0);
}

KTEST(vt_control, results_of_the_reporting_sub_commands)
{
	shown_console s;
	s.vc.report_mouse = 2;
	console_blanked = 0;
	KT_EXPECT_EQ(request(12), NUM);
	KT_EXPECT_EQ(request(15), 0);
	// The variable holds the blanked console's number plus one, which leaves 0 free to mean not
	// blanked.
	console_blanked = NUM + 1;
	KT_EXPECT_EQ(request(15), NUM + 1);
	console_blanked = 0;

	// The answer replaces the code in byte 0. The 0xee marker shows that byte 1 stays untouched.
	u8 arg[8] = { 7, 0xee };
	KT_EXPECT_EQ(request(arg), 0);
	KT_EXPECT_EQ(arg[0], 2);
	KT_EXPECT_EQ(arg[1], 0xee);
	// The code must be stored again before each request, because the previous answer overwrote it.
	arg[0] = 17;
	KT_EXPECT_EQ(request(arg), 0);
	KT_EXPECT_EQ(arg[0], 0);
	arg[0] = 6;
	arg[1] = 0xee;
	KT_EXPECT_EQ(request(arg), 0);
	KT_EXPECT_EQ(arg[1], 0xee);
	KT_EXPECT_EQ(arg[0], (u8)vt_get_shift_state());

	const u8 unknown[] = { 0, 1, 8, 9, 16, 18, 255 };
	for (u8 code : unknown)
		KT_EXPECT_EQ(request(code), -EINVAL);
}

KTEST(vt_control, vesa_blank_mode_takes_0_to_3_and_anything_else_is_0)
{
	shown_console s;
	struct {
		u8 value;
		int mode;
	} cases[] = { { 2, 2 }, { 3, 3 }, { 0, 0 }, { 7, 0 }, { 4, 0 }, { 255, 0 } };
	for (auto &c : cases) {
		// No case expects 1, so a request that failed to store a mode would be noticed.
		vesa_blank_mode = 1;
		KT_EXPECT_EQ(request(10, c.value), 0);
		KT_EXPECT_EQ(vesa_blank_mode, c.mode);
	}
}

KTEST(vt_control, blanking_by_request_holds_against_pokes_until_the_unblank_request)
{
	shown_console s;
	// A nonzero interval lets the timer be armed, which the checks of it below depend on.
	blankinterval = 600;
	console_lock();
	poke_blanked_console();
	console_unlock();
	KT_EXPECT_EQ(request(14), 0);
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	// Blanking and unblanking both count as back-end calls: the first, with mode 1, blanks, and
	// the second, with mode 0, unblanks.
	KT_ASSERT_EQ(blanks(), 1);
	KT_EXPECT_EQ(blank_mode(0), 1);
	// An ordinary poke would wake the screen. After a requested blank it must neither do that nor
	// rearm the timer.
	for (int i = 0; i < 3; i++) {
		console_lock();
		poke_blanked_console();
		console_unlock();
	}
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	KT_EXPECT_EQ(blanks(), 1);
	KT_EXPECT_FALSE(timer_pending(&console_timer));

	KT_EXPECT_EQ(request(4), 0);
	KT_EXPECT_EQ(console_blanked, 0);
	KT_ASSERT_EQ(blanks(), 2);
	KT_EXPECT_EQ(blank_mode(1), 0);
	KT_EXPECT_EQ(ignore_poke, 0);
	KT_EXPECT_TRUE(timer_pending(&console_timer));
	/* Not blanked: the unblank request changes nothing. */
	KT_EXPECT_EQ(request(4), 0);
	KT_EXPECT_EQ(blanks(), 2);
}

KTEST(vt_control, the_blank_request_blanks_with_the_timer_off)
{
	shown_console s;
	blankinterval = 0;
	// The second round shows that unblanking leaves nothing behind that stops another blank. Two
	// rounds of two calls give the 4 below.
	for (int round = 0; round < 2; round++) {
		KT_EXPECT_EQ(request(14), 0);
		KT_EXPECT_EQ(console_blanked, NUM + 1);
		KT_EXPECT_EQ(request(4), 0);
		KT_EXPECT_EQ(console_blanked, 0);
	}
	KT_EXPECT_EQ(blanks(), 4);
	KT_EXPECT_FALSE(timer_pending(&console_timer));
}

KTEST(vt_control, scroll_reads_its_line_count_four_bytes_on)
{
	shown_console s;
	u8 arg[8] = { 13 };
	s32 lines = -3;
	memcpy(arg + 4, &lines, 4);
	KT_EXPECT_EQ(request(arg), 0);
	KT_EXPECT_EQ(scrollback_delta, -3);
	lines = 0;
	memcpy(arg + 4, &lines, 4);
	KT_EXPECT_EQ(request(arg), 0);
	// A count of 0 scrolls forward by half a screen, and requests add up: with 8 rows, -3 + 4
	// would give 1.
	KT_EXPECT_EQ(scrollback_delta, -3 + (int)ROWS / 2);
	// The pending scroll is global, so it is cleared before another test sees it.
	scrollback_delta = 0;
}

KTEST(vt_control, unreadable_arguments_fault)
{
	shown_console s;
	KT_EXPECT_EQ(as_user([] { return request(bad_user()); }), -EFAULT);
	/* The code byte readable, the byte after it or the count four bytes on not. */
	struct {
		u8 code;
		unsigned at; /* offset of the code from the window's base */
	} cases[] = { { 10, 3 }, { 11, 3 }, { 13, 0 } };
	constexpr unsigned long BASE = 0x10000000;
	for (auto &c : cases) {
		alignas(4) u8 page[8] = {};
		page[c.at] = c.code;
		// Reading stops at BASE + 4. A code at offset 3 is the last readable byte, so its second
		// byte faults; a code at offset 0 faults on the count at offset 4.
		usermem_window w(BASE, page, sizeof(page), BASE + 4);
		KT_EXPECT_EQ(tiocqarno(&a_tty, BASE + c.at), -EFAULT);
	}
	// A faulting request must leave the settings as they were.
	KT_EXPECT_EQ(vesa_blank_mode, 0);
	KT_EXPECT_EQ(scrollback_delta, 0);
}
