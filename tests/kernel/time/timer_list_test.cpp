/*
 * /proc/timer_list: the text of the timer bases with timers a test
 * queued, one with a callback the symbol table does not know, the tick
 * device in high and in low resolution, and the same text sent to the
 * kernel log.
 */
#include <qarno/hrtimer.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/log_text.h"

hrtimer_restart timer_list_test_fn(hrtimer *) { return HRTIMER_NORESTART; }

namespace {

constexpr const char *HEAD = "Timer List Version: v0.7\nHRTIMER_MAX_CLOCK_BASES: 3\nnow at ";
char text[8192];
char want[512];

const char *proc_timer_list()
{
	proct::mounted p;
	KT_EXPECT_GT(proct::read_file("/proc/timer_list", text, sizeof(text)), 0);
	return text;
}

long long now_of(const char *t)
{
	const char *at = strstr(t, "now at ");
	return at ? simple_strtoll(at + 7, nullptr, 10) : -1;
}

/* Never run: the test cancels it long before its expiry. */
const auto unknown_fn = reinterpret_cast<hrtimer_restart (*)(hrtimer *)>(0x10);

} // namespace

KTEST(timer_list, queued_timers_in_expiry_order_with_their_callbacks)
{
	static hrtimer first, second;
	hrtimer_init(&first, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	hrtimer_init(&second, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	first.function = timer_list_test_fn;
	second.function = unknown_fn;
	const ktime_t at = ktime_add_ns(ktime_get_real(), 1000ull * NSEC_PER_SEC);
	const long long at_ns = ktime_to_ns(at);
	hrtimer_start_range_ns(&second, ktime_add_ns(at, NSEC_PER_SEC), 0, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&first, at, 5000, HRTIMER_MODE_ABS);

	const char *t = proc_timer_list();
	const long long now = now_of(t);
	KT_EXPECT_EQ(strncmp(t, HEAD, strlen(HEAD)), 0);
	KT_EXPECT_GT(now, 0);
	snprintf(want, sizeof(want),
		 "  .get_time:   ktime_get_real\n  .offset:     0 nsecs\nactive timers:\n"
		 " #0: <%pK>, timer_list_test_fn, S:01\n"
		 " # expires at %lld-%lld nsecs [in %lld to %lld nsecs]\n"
		 " #1: <%pK>, <%pK>, S:01\n"
		 " # expires at %lld-%lld nsecs [in %lld to %lld nsecs]\n"
		 " clock 2:\n",
		 (void *)&first, at_ns, at_ns + 5000, at_ns - now, at_ns + 5000 - now, (void *)&second, (void *)unknown_fn,
		 at_ns + NSEC_PER_SEC, at_ns + NSEC_PER_SEC, at_ns + NSEC_PER_SEC - now, at_ns + NSEC_PER_SEC - now);
	KT_EXPECT_NOT_NULL(strstr(t, want));
	/* A base with no timers goes straight on to the processor's fields. */
	KT_EXPECT_NOT_NULL(strstr(t, "  .get_time:   ktime_get_boottime\n  .offset:     0 nsecs\nactive timers:\n"
				     "  .expires_next   : "));
	hrtimer_cancel(&first);
	hrtimer_cancel(&second);
	KT_EXPECT_NULL(strstr(proc_timer_list(), "timer_list_test_fn"));
}

KTEST(timer_list, tick_device_in_high_and_low_resolution)
{
	const char *t = proc_timer_list();
	KT_EXPECT_NOT_NULL(strstr(t, "  .hres_active    : 1\n"));
	KT_EXPECT_NOT_NULL(strstr(t, "\n\nTick Device: mode:     1\nPer CPU device: 0\nClock Event Device: MIPS\n"));
	KT_EXPECT_NOT_NULL(strstr(t, " mode:           3\n"));
	KT_EXPECT_NOT_NULL(strstr(t, " set_next_event: mips_next_event\n set_mode:       mips_set_clock_mode\n"
				     " event_handler:  hrtimer_interrupt\n retries:        "));
	/* No tickless idle: the tick emulation's statistics stay 0. */
	KT_EXPECT_NOT_NULL(strstr(t, "  .nohz_mode      : 0\n  .last_tick      : 0 nsecs\n  .tick_stopped   : 0\n"
				     "  .idle_jiffies   : 0\n  .idle_calls     : 0\n  .idle_sleeps    : 0\n"
				     "  .idle_entrytime : 0 nsecs\n  .idle_waketime  : 0 nsecs\n"
				     "  .idle_exittime  : 0 nsecs\n  .idle_sleeptime : 0 nsecs\n"
				     "  .iowait_sleeptime: 0 nsecs\n  .last_jiffies   : 0\n  .next_jiffies   : 0\n"
				     "  .idle_expires   : 0 nsecs\njiffies: "));
	snprintf(want, sizeof(want), "jiffies: %lu\n\n\n", jiffies);
	KT_EXPECT_NOT_NULL(strstr(t, want));
	KT_EXPECT_EQ(strcmp(t + strlen(t) - 2, "\n\n"), 0);

	tickt::periodic_tick_on_jiffies();
	t = proc_timer_list();
	KT_EXPECT_NOT_NULL(strstr(t, "  .hres_active    : 0\n"));
	KT_EXPECT_NOT_NULL(strstr(t, "Tick Device: mode:     0\n"));
	KT_EXPECT_NOT_NULL(strstr(t, " event_handler:  tick_handle_periodic\n"));
}

/* The same text to the kernel log, from the tick device on (the time and the timers move). */
KTEST(timer_list, sysrq_show_logs_the_text)
{
	const char *t = proc_timer_list();
	static char file_tail[2048];
	KT_ASSERT_NOT_NULL(strstr(t, "Tick Device: "));
	strlcpy(file_tail, strstr(t, "Tick Device: "), sizeof(file_tail));
	u64 mark = ring_mark();
	sysrq_timer_list_show();
	size_t len;
	const char *logged = ring_text_since(mark, &len);
	KT_EXPECT_EQ(strncmp(logged, HEAD, strlen(HEAD)), 0);
	KT_ASSERT_NOT_NULL(strstr(logged, "Tick Device: "));
	KT_EXPECT_STREQ(strstr(logged, "Tick Device: "), file_tail);
}
