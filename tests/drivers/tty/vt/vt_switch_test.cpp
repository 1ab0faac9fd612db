/*
 * Console switching: the release and acquisition handshake with the
 * console's controlling process (the test itself, and a second task that
 * answers its signals as a real program would), an owner that has gone,
 * the refusals, the event waits, the secure-attention reset and the
 * suspend switch.
 */
#include <qarno/errno.h>
#include <qarno/string.h>
#include "tests/drivers/tty/vt/vt_ioctl_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/signals.h"

using namespace vtt;

namespace {

constexpr vt_mode process_mode = { .mode = VT_PROCESS, .waitv = 0, .relsig = SIGUSR1_, .acqsig = SIGUSR2_, .frsig = 0 };

/* Queued, not acted on: the signals stay for the task to take. */
void catch_signal(int sig) { get_current()->sighand->action[sig - 1].sa_handler = 0x400000; }

/* Sleeps until a signal is pending, then takes it. */
int next_signal()
{
	while (!signal_pending(get_current())) {
		get_current()->state = TASK_INTERRUPTIBLE;
		if (!signal_pending(get_current()))
			schedule();
		get_current()->state = TASK_RUNNING;
	}
	siginfo info;
	return ktsig::take(&info);
}

/* A program owning console 1 in process mode, answering each signal with the next VT_RELDISP argument. */
struct owner {
	tty_struct *tty;
	const unsigned long *answers;
	int n_answers;
	bool leave_at_once;
	long setmode;
	int got[4];
	long replies[4];
	int done;
};

int owner_body(void *arg)
{
	owner *o = static_cast<owner *>(arg);
	catch_signal(SIGUSR1_);
	catch_signal(SIGUSR2_);
	o->setmode = ioctl(o->tty, VT_SETMODE, &process_mode);
	if (!o->leave_at_once)
		for (; o->done < o->n_answers; o->done++) {
			o->got[o->done] = next_signal();
			o->replies[o->done] = ioctl(o->tty, VT_RELDISP, o->answers[o->done]);
		}
	do_exit(0);
}

/* A task waiting for a console event or for a console to be shown. */
struct waiter {
	tty_struct *tty;
	unsigned req;
	unsigned long arg;
	long result;
	bool returned;
};

int waiter_body(void *arg)
{
	waiter *w = static_cast<waiter *>(arg);
	catch_signal(SIGUSR1_);
	w->result = ioctl(w->tty, w->req, w->arg);
	w->returned = true;
	do_exit(0);
}

void activate(consoles &c, unsigned long n)
{
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_ACTIVATE, n), 0);
	sleept::settle();
}

} // namespace

KTEST(vt_switch, a_second_task_refuses_releases_and_reacquires_its_console)
{
	consoles c;
	static const unsigned long answers[] = { 0, 1, 2 };
	owner o = { .tty = c.tty[0], .answers = answers, .n_answers = 3, .leave_at_once = false,
		    .setmode = -1, .got = {}, .replies = {}, .done = 0 };
	task t(owner_body, &o);
	KT_ASSERT_EQ(o.setmode, 0);

	activate(c, 2); /* refused with 0 */
	KT_EXPECT_EQ(o.got[0], SIGUSR1_);
	KT_EXPECT_EQ(o.replies[0], 0);
	KT_EXPECT_EQ(fg_console, 0);
	KT_EXPECT_EQ(c.vc[0]->vt_newvt, -1);

	activate(c, 2); /* released with 1 */
	KT_EXPECT_EQ(o.got[1], SIGUSR1_);
	KT_EXPECT_EQ(o.replies[1], 0);
	KT_EXPECT_EQ(fg_console, 1);
	KT_EXPECT_EQ(last_console, 0);

	activate(c, 1); /* back to the owner: told with acqsig, acknowledged with 2 */
	KT_EXPECT_EQ(o.got[2], SIGUSR2_);
	KT_EXPECT_EQ(o.replies[2], 0);
	KT_EXPECT_EQ(fg_console, 0);
	KT_EXPECT_EQ(o.done, 3);
	t.wait();
}

KTEST(vt_switch, an_owner_that_has_exited_loses_the_console_and_the_switch_completes)
{
	consoles c;
	owner o = { .tty = c.tty[0], .answers = nullptr, .n_answers = 0, .leave_at_once = true,
		    .setmode = -1, .got = {}, .replies = {}, .done = 0 };
	task t(owner_body, &o);
	t.wait();
	KT_ASSERT_EQ(o.setmode, 0);
	KT_ASSERT_EQ(c.vc[0]->vt_mode.mode, VT_PROCESS);
	c.vc[0]->mode = KD_GRAPHICS; /* the reset puts text back, so the switch is not refused */
	pid *gone = get_pid(c.vc[0]->vt_pid);

	activate(c, 3);
	KT_EXPECT_EQ(fg_console, 2);
	KT_EXPECT_EQ(c.vc[0]->vt_mode.mode, VT_AUTO);
	KT_EXPECT_EQ(c.vc[0]->vt_mode.relsig, 0);
	KT_EXPECT_EQ(c.vc[0]->mode, KD_TEXT);
	KT_EXPECT_NULL(c.vc[0]->vt_pid);
	KT_EXPECT_EQ(c.vc[0]->vt_newvt, -1);

	/* Switching to a console whose owner has gone resets it too. */
	console_lock();
	c.vc[1]->vt_mode = process_mode;
	c.vc[1]->vt_pid = gone;
	console_unlock();
	activate(c, 2);
	KT_EXPECT_EQ(fg_console, 1);
	KT_EXPECT_EQ(c.vc[1]->vt_mode.mode, VT_AUTO);
}

KTEST(vt_switch, release_acknowledgements_by_the_owner_itself)
{
	consoles c;
	ktsig::reset();
	sigaddset(&get_current()->blocked, SIGUSR1_);
	sigaddset(&get_current()->blocked, SIGUSR2_);
	siginfo info;

	KT_EXPECT_EQ(ioctl(c.tty[0], VT_RELDISP, 2ul), -EINVAL); /* automatic mode */
	KT_ASSERT_EQ(ioctl(c.tty[0], VT_SETMODE, &process_mode), 0);
	struct { unsigned long arg; long result; } idle[] = { { 2, 0 }, { 1, -EINVAL }, { 0, -EINVAL } };
	for (auto &k : idle)
		KT_EXPECT_EQ(ioctl(c.tty[0], VT_RELDISP, k.arg), k.result);

	activate(c, 3);
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1_);
	KT_EXPECT_EQ(c.vc[0]->vt_newvt, 2);
	KT_EXPECT_EQ(fg_console, 0);
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_RELDISP, 0ul), 0);
	KT_EXPECT_EQ(c.vc[0]->vt_newvt, -1);
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_RELDISP, 1ul), -EINVAL); /* nothing pending any more */
	KT_EXPECT_EQ(fg_console, 0);

	activate(c, 3);
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1_);
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_RELDISP, 1ul), 0);
	KT_EXPECT_EQ(fg_console, 2);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);

	/* Activation with a mode makes the caller the owner of the console switched to. */
	struct { u32 console; vt_mode mode; } act = { 2, process_mode };
	act.mode.frsig = 9;
	KT_EXPECT_EQ(ioctl(c.tty[2], VT_SETACTIVATE, &act), 0);
	sleept::settle();
	KT_EXPECT_EQ(fg_console, 1);
	KT_EXPECT_EQ(c.vc[1]->vt_mode.mode, VT_PROCESS);
	KT_EXPECT_EQ(c.vc[1]->vt_mode.frsig, 0);
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR2_);
	KT_EXPECT_EQ(pid_vnr(c.vc[1]->vt_pid), task_pid_vnr(get_current()));
	ktsig::reset();
}

KTEST(vt_switch, a_shown_console_in_graphics_mode_is_not_switched_away_from)
{
	consoles c;
	KT_ASSERT_EQ(ioctl(c.tty[0], KDSETMODE, 1ul), 0);
	activate(c, 2);
	KT_EXPECT_EQ(fg_console, 0);
	/* Graphics on the console switched to blanks the screen; text back unblanks it. */
	KT_ASSERT_EQ(ioctl(c.tty[0], KDSETMODE, 0ul), 0);
	KT_ASSERT_EQ(ioctl(c.tty[1], KDSETMODE, 1ul), 0);
	activate(c, 2);
	KT_EXPECT_EQ(fg_console, 1);
	KT_EXPECT_EQ(console_blanked, 2);
	console_lock();
	complete_change_console(c.vc[0]);
	console_unlock();
	KT_EXPECT_EQ(fg_console, 0);
	KT_EXPECT_EQ(console_blanked, 0);
}

KTEST(vt_switch, event_waits_get_the_exact_record_of_the_switch)
{
	consoles c;
	u32 rec[7];
	memset(rec, 0xaa, sizeof(rec));
	rec[0] = VT_EVENT_SWITCH | VT_EVENT_RESIZE;
	u32 blank_only[7] = { VT_EVENT_BLANK };
	u32 nothing[7] = {};
	u32 too_wide[7] = { 16 };
	KT_EXPECT_EQ(ioctl(c.tty[0], VT_WAITEVENT, too_wide), -EINVAL);

	waiter sw = { c.tty[0], VT_WAITEVENT, (unsigned long)rec, -1, false };
	waiter bl = { c.tty[1], VT_WAITEVENT, (unsigned long)blank_only, -1, false };
	waiter none = { c.tty[2], VT_WAITEVENT, (unsigned long)nothing, -1, false };
	waiter shown = { c.tty[2], VT_WAITACTIVE, 2, -1, false };
	task t1(waiter_body, &sw), t2(waiter_body, &bl), t3(waiter_body, &none), t4(waiter_body, &shown);

	activate(c, 3);
	KT_EXPECT_TRUE(sw.returned);
	KT_EXPECT_EQ(sw.result, 0);
	static const u32 want[7] = { VT_EVENT_SWITCH, 1, 3, 0, 0, 0, 0 };
	KT_EXPECT_MEMEQ(rec, want, sizeof(want));
	KT_EXPECT_FALSE(bl.returned);
	KT_EXPECT_FALSE(none.returned);
	KT_EXPECT_FALSE(shown.returned); /* console 2 is not the one shown */

	activate(c, 2);
	KT_EXPECT_TRUE(shown.returned);
	KT_EXPECT_EQ(shown.result, 0);

	/* A signal ends the waits that nothing matched. */
	kill_pid(find_vpid(t2.nr), SIGUSR1_, 1);
	kill_pid(find_vpid(t3.nr), SIGUSR1_, 1);
	sleept::settle();
	KT_EXPECT_EQ(bl.result, -EINTR);
	KT_EXPECT_EQ(none.result, -EINTR);
	KT_EXPECT_EQ(blank_only[1], 0u);
	t1.wait();
	t2.wait();
	t3.wait();
	t4.wait();
}

KTEST(vt_switch, a_blank_and_an_unblank_post_their_events_for_the_shown_console)
{
	consoles c;
	u32 blank_rec[7] = { VT_EVENT_BLANK };
	u32 unblank_rec[7] = { VT_EVENT_UNBLANK };
	waiter bl = { c.tty[1], VT_WAITEVENT, (unsigned long)blank_rec, -1, false };
	waiter ub = { c.tty[2], VT_WAITEVENT, (unsigned long)unblank_rec, -1, false };
	task t1(waiter_body, &bl), t2(waiter_body, &ub);
	int saved_interval = blankinterval, saved_state = blank_state;
	blankinterval = 0;
	console_lock();
	blank_state = BLANK_NORMAL_WAIT;
	do_blank_screen(0);
	console_unlock();
	sleept::settle();
	KT_EXPECT_TRUE(bl.returned);
	KT_EXPECT_EQ(bl.result, 0);
	static const u32 blanked[7] = { VT_EVENT_BLANK, 1, 1, 0, 0, 0, 0 };
	KT_EXPECT_MEMEQ(blank_rec, blanked, sizeof(blanked));
	KT_EXPECT_FALSE(ub.returned);

	console_lock();
	do_unblank_screen(0);
	console_unlock();
	sleept::settle();
	KT_EXPECT_TRUE(ub.returned);
	static const u32 unblanked[7] = { VT_EVENT_UNBLANK, 1, 1, 0, 0, 0, 0 };
	KT_EXPECT_MEMEQ(unblank_rec, unblanked, sizeof(unblanked));
	blankinterval = saved_interval;
	blank_state = saved_state;
	/* A wait nothing ended is ended by a signal. */
	if (!bl.returned)
		kill_pid(find_vpid(t1.nr), SIGUSR1_, 1);
	if (!ub.returned)
		kill_pid(find_vpid(t2.nr), SIGUSR1_, 1);
	t1.wait();
	t2.wait();
}

/* A task whose controlling tty is the given one until a signal comes: it records the signal. */
struct session_member {
	tty_struct *tty;
	int got;
};

int member_body(void *arg)
{
	session_member *m = static_cast<session_member *>(arg);
	get_current()->signal->tty = m->tty;
	m->got = next_signal();
	get_current()->signal->tty = nullptr;
	do_exit(0);
}

KTEST(vt_switch, secure_attention_kills_the_users_of_an_open_console_and_resets_it)
{
	consoles c;
	static const tty_operations no_ops = {};
	c.tty[1]->ops = &no_ops;
	session_member m = { c.tty[1], 0 };
	task t(member_body, &m);
	KT_ASSERT_EQ(ioctl(c.tty[1], VT_SETMODE, &process_mode), 0);
	KT_ASSERT_EQ(ioctl(c.tty[1], KDSETMODE, 1ul), 0);
	c.vc[1]->vt_newvt = 2;

	console_lock();
	c.vc[1]->port.tty = c.tty[1];
	console_unlock();
	vc_SAK(&vc_cons[1].SAK_work);
	sleept::settle();
	KT_EXPECT_EQ(m.got, SIGKILL);
	KT_EXPECT_EQ(c.vc[1]->mode, KD_TEXT);
	KT_EXPECT_EQ(c.vc[1]->vt_mode.mode, VT_AUTO);
	KT_EXPECT_NULL(c.vc[1]->vt_pid);
	KT_EXPECT_EQ(c.vc[1]->vt_newvt, -1);
	console_lock();
	c.vc[1]->port.tty = nullptr;
	console_unlock();
	t.wait();

	/* Without an open tty only the reset happens. */
	KT_ASSERT_EQ(ioctl(c.tty[2], VT_SETMODE, &process_mode), 0);
	vc_SAK(&vc_cons[2].SAK_work);
	KT_EXPECT_EQ(c.vc[2]->vt_mode.mode, VT_AUTO);
}

KTEST(vt_switch, the_suspend_switch_reports_the_previous_console_or_why_not)
{
	consoles c;
	pm_set_vt_switch(0);
	KT_EXPECT_EQ(vt_move_to_console(2, 1), 0);
	KT_EXPECT_EQ(fg_console, 0);
	pm_set_vt_switch(1);
	KT_EXPECT_EQ(vt_move_to_console(2, 1), 0); /* from console 0 */
	KT_EXPECT_EQ(fg_console, 2);
	KT_EXPECT_EQ(vt_move_to_console(0, 0), 2);
	KT_EXPECT_EQ(fg_console, 0);
	KT_EXPECT_EQ(vt_move_to_console(63, 1), -ENOSPC);
	KT_EXPECT_EQ(vt_move_to_console(40, 0), -EIO);
	KT_EXPECT_EQ(fg_console, 0);
	/* A display driver in a module tells the console to stay around its own suspend. */
	static const offered_symbol calls[] = { OFFERED(pm_set_vt_switch) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
