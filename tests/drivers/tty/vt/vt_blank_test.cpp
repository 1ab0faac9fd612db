/*
 * Screen blanking's steps called directly: the blank modes, graphics mode,
 * the blank hook, unblanking and scrolling requests, and the boot
 * parameter.
 */
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include "tests/drivers/tty/vt/shown_console.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"

using namespace vtbt;

namespace {

// hook_arg keeps the arguments of the first four calls, while hook_calls goes on counting past
// them, so surplus calls still show in the count. Only a blanking call gets hook_answer; the
// unblanking call, with argument 0, gets 0.
int hook_calls, hook_arg[4], hook_answer;
int hook(int blank)
{
	if (hook_calls < 4)
		hook_arg[hook_calls] = blank;
	hook_calls++;
	return blank ? hook_answer : 0;
}

} // namespace

KTEST(vt_blank, without_an_off_interval_the_first_blank_uses_the_vesa_mode)
{
	shown_console s;
	blankinterval = 0;
	vesa_blank_mode = 2;
	console_lock();
	poke_blanked_console();
	KT_EXPECT_FALSE(timer_pending(&console_timer)); /* interval 0: never armed */
	// The wait is set by hand, because with interval 0 the poke arms no timer to lead up to the
	// blank.
	blank_state = BLANK_NORMAL_WAIT;
	do_blank_screen(0);
	KT_ASSERT_EQ(blanks(), 1);
	// The back-end gets vesa_blank_mode plus one: 2 arrives as 3. When an off interval is set, the
	// first blank arrives as 1 instead.
	KT_EXPECT_EQ(blank_mode(0), 3);
	KT_EXPECT_EQ(blank_state, (int)BLANK_OFF);
	/* Blanked already: a second request changes nothing. */
	do_blank_screen(0);
	KT_EXPECT_EQ(blanks(), 1);
	/* An unblank with interval 0 leaves the timer off. */
	do_unblank_screen(0);
	console_unlock();
	KT_EXPECT_EQ(console_blanked, 0);
	// blanks() counts back-end calls in both directions, here one blank and one unblank.
	KT_EXPECT_EQ(blanks(), 2);
	KT_EXPECT_FALSE(timer_pending(&console_timer));
	KT_EXPECT_EQ(blank_state, (int)BLANK_OFF);
}

KTEST(vt_blank, entering_graphics_blanks_at_once_and_a_graphics_console_stays_blanked)
{
	shown_console s;
	blankinterval = 600;
	console_lock();
	// Argument 1 means the console is entering graphics: the back-end sees mode -1 with the switch
	// flag set, with no wait state needed beforehand.
	do_blank_screen(1);
	KT_ASSERT_EQ(blanks(), 1);
	KT_EXPECT_EQ(blank_mode(0), -1);
	KT_EXPECT_EQ(blank_switch(0), 1);
	KT_EXPECT_EQ(saves(), 1);
	// The mark is the console number plus one, which leaves 0 free to mean "not blanked" even for
	// console 0.
	KT_EXPECT_EQ(console_blanked, NUM + 1);

	/* In graphics mode only the mark is kept: no unblank, no poke. */
	s.vc.mode = KD_GRAPHICS;
	do_unblank_screen(1);
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	poke_blanked_console();
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	KT_EXPECT_EQ(blanks(), 1);

	/* Unless an oops is being shown on it. */
	s.vc.panic_force_write = 1;
	oops_in_progress++;
	do_unblank_screen(1);
	oops_in_progress--;
	KT_EXPECT_EQ(console_blanked, 0);
	KT_ASSERT_EQ(blanks(), 2);
	KT_EXPECT_EQ(blank_mode(1), 0);
	KT_EXPECT_EQ(blank_switch(1), 1);

	/* A graphics console waiting to blank is only marked. */
	blank_state = BLANK_NORMAL_WAIT;
	do_blank_screen(0);
	console_unlock();
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	KT_EXPECT_EQ(blanks(), 2);
	// Marking alone leaves the timer pending, whereas a completed blank with no further step
	// leaves it off.
	KT_EXPECT_TRUE(timer_pending(&console_timer));
}

KTEST(vt_blank, a_nonzero_hook_answer_ends_the_blank_before_the_power_saving_step)
{
	shown_console s;
	blankinterval = 600;
	// With an off interval set, a blank would normally go on to BLANK_VESA_WAIT with the timer
	// armed, so BLANK_OFF and an idle timer below can only come from the hook's answer.
	vesa_off_interval = 60000;
	vesa_blank_mode = 1;
	hook_calls = 0;
	hook_answer = 1;
	console_blank_hook = hook;
	console_lock();
	blank_state = BLANK_NORMAL_WAIT;
	do_blank_screen(0);
	KT_EXPECT_EQ(blank_state, (int)BLANK_OFF);
	KT_EXPECT_FALSE(timer_pending(&console_timer));
	do_unblank_screen(0);
	console_unlock();
	// The hook pointer is global, so it is cleared before the checks that may end the test.
	console_blank_hook = nullptr;
	KT_ASSERT_EQ(hook_calls, 2);
	KT_EXPECT_EQ(hook_arg[0], 1);
	KT_EXPECT_EQ(hook_arg[1], 0);
	// The answer stops only the later step: the blank and the unblank both still reach the
	// back-end.
	KT_EXPECT_EQ(blanks(), 2);
}

KTEST(vt_blank, an_unblank_for_an_unallocated_shown_console_only_warns)
{
	shown_console s;
	console_blanked = NUM + 1;
	vc_cons[NUM].d = nullptr;
	// Only text logged after this mark is compared, so the warning must be the sole output. Level
	// 4 is the warning level.
	u64 mark = ring_mark();
	size_t len;
	console_lock();
	do_unblank_screen(0);
	console_unlock();
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "unblank_screen: tty 60 not allocated ??\n");
	KT_EXPECT_EQ(newest_level(), 4u);
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	KT_EXPECT_EQ(blanks(), 0);
}

KTEST(vt_blank, scrolling_requests_add_to_the_delta_half_a_screen_for_zero)
{
	shown_console s;
	console_lock();
	// Half a screen is 12 rows here, and back counts as negative: 0 - 12 = -12, + 5 = -7, + 12 =
	// 5, - 2 = 3.
	scrollback(&s.vc, 0);
	KT_EXPECT_EQ(scrollback_delta, -12);
	scrollfront(&s.vc, 5);
	KT_EXPECT_EQ(scrollback_delta, -7);
	scrollfront(&s.vc, 0);
	KT_EXPECT_EQ(scrollback_delta, 5);
	scrollback(&s.vc, 2);
	KT_EXPECT_EQ(scrollback_delta, 3);
	// The delta is global; it is zeroed while the lock is still held so that the leftover 3
	// scrolls nothing later.
	scrollback_delta = 0;
	console_unlock();
}

KTEST(vt_blank, consoleblank_is_a_read_only_boot_parameter)
{
	int saved = blankinterval;
	KT_EXPECT_EQ(saved, 600);
	char line[] = "consoleblank=120";
	KT_EXPECT_EQ(parse_args("Booting kernel", line, __start___param, __stop___param - __start___param, -1, -1,
				nullptr),
		     0);
	KT_EXPECT_EQ(blankinterval, 120);
	blankinterval = saved;
}

KTEST_AT(KT_STAGE_MOUNTS, vt_blank_sysfs, consoleblank_reads_600_from_a_read_only_file)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char text[16];
	KT_EXPECT_EQ(sysfst::read_file("/sys/module/kernel/parameters/consoleblank", text, sizeof(text)), 4l);
	KT_EXPECT_STREQ(text, "600\n");
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/sys/module/kernel/parameters/consoleblank", &st), 0);
	// The whole mode is compared, so a write bit for anyone would fail the test.
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0444));
}
