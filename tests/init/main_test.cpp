/*
 * Start-up: the initialisation-call runner (what start_kernel has done by
 * the time the command line is parsed, read with the simulated board's
 * boot text, is in main_boot_test.cpp).
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/start_kernel.h>
#include <asm/time.h>
#include "tests/ktest/console_text.h"

namespace {

int returns_zero() { return 0; }
int returns_enodev() { return -ENODEV; }
int returns_enomem() { return -ENOMEM; }
int leaves_interrupts_off()
{
	local_irq_disable();
	return 0;
}
int raises_preemption()
{
	preempt_count_add(1);
	return 0;
}
int breaks_everything()
{
	preempt_count_add(3);
	local_irq_disable();
	return -EIO;
}

struct initcall_case {
	initcall_t fn;
	bool debug;
	int result;
	const char *report; /* after "initcall <fn> returned with ", or nullptr for none */
};

const initcall_case initcall_cases[] = {
	{ returns_zero, false, 0, nullptr },
	{ returns_zero, true, 0, nullptr },
	{ returns_enodev, true, -ENODEV, nullptr },
	{ returns_enomem, false, -ENOMEM, nullptr },
	{ returns_enomem, true, -ENOMEM, "error code -12 \n" },
	{ leaves_interrupts_off, false, 0, "disabled interrupts \n" },
	{ raises_preemption, false, 0, "preemption imbalance \n" },
	{ breaks_everything, true, -EIO, "error code -5 preemption imbalance disabled interrupts \n" },
};

} // namespace

KTEST(init_main, an_initcall_is_reported_only_for_what_it_left_wrong)
{
	u32 count = preempt_count();
	for (const initcall_case &c : initcall_cases) {
		local_irq_enable();
		initcall_debug = c.debug;
		char returned_with[64];
		snprintf(returned_with, sizeof(returned_with), "initcall %pF returned with ", (void *)c.fn);

		u64 mark = ring_mark();
		KT_EXPECT_EQ(do_one_initcall(c.fn), c.result);
		KT_EXPECT_FALSE(arch_irqs_disabled());
		KT_EXPECT_EQ(preempt_count(), count);
		if (c.report) {
			char line[160];
			snprintf(line, sizeof(line), "%s%s", returned_with, c.report);
			KT_EXPECT_TRUE(ring_logged_since(mark, line));
		} else {
			KT_EXPECT_FALSE(ring_logged_since(mark, returned_with));
		}
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %pF debug %d\n", (void *)c.fn, c.debug);
			break;
		}
	}
	initcall_debug = false;
	local_irq_disable();
}

KTEST(init_main, initcall_debug_times_every_call)
{
	local_irq_enable();
	initcall_debug = true;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(do_one_initcall(returns_enodev), -ENODEV);
	initcall_debug = false;
	local_irq_disable();

	char calling[64], returned[80];
	snprintf(calling, sizeof(calling), "calling  %pF @ 1\n", (void *)returns_enodev);
	snprintf(returned, sizeof(returned), "initcall %pF returned -19 after ", (void *)returns_enodev);
	KT_EXPECT_TRUE(ring_logged_since(mark, calling));
	KT_EXPECT_TRUE(ring_logged_since(mark, returned));
	KT_EXPECT_TRUE(ring_logged_since(mark, " usecs\n"));
}
