/* Arming a timer without a callback, or arming a pending one again, is a kernel bug: the machine stops. */
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/timer.h>
#include <asm/mipsregs.h>
#include "sim/stop.h"
#include "tests/arch/cpu/die_fixture.h"
#include "tests/ktest/console_text.h"

namespace {

/* The callback of a timer that never expires here. */
void record(unsigned long) {}

timer_list bad;
void arm_without_callback(void *)
{
	init_timer(&bad);
	mod_timer(&bad, jiffies + 10);
}
void pending_only_without_callback(void *)
{
	init_timer(&bad);
	mod_timer_pending(&bad, jiffies + 10);
}
void add_pending(void *)
{
	setup_timer(&bad, record, 0);
	bad.expires = jiffies + 10;
	add_timer(&bad);
	add_timer(&bad);
}
void add_on_pending(void *)
{
	setup_timer(&bad, record, 0);
	mod_timer(&bad, jiffies + 10);
	add_timer_on(&bad, 0);
}

} // namespace

KTEST(kernel_timer, arming_without_a_callback_or_twice_is_a_kernel_bug)
{
	kt_expect_taint(TAINT_DIE);
	void (*cases[])(void *) = { arm_without_callback, pending_only_without_callback, add_pending, add_on_pending };
	for (auto fn : cases) {
		ends_in_kernel_bug(fn, nullptr, "/kernel/timer.cpp");
		del_timer(&bad);
	}
}
