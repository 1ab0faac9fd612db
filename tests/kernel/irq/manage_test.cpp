/*
 * Requesting and freeing handlers: the checks a request passes against
 * the line and the handlers already installed, what the first and last
 * handler do to the line, nested disabling and wake-up arming, and the
 * handler threads: woken by the chain walk, run in process context, the
 * one-shot line kept masked until they are done, waited for by
 * synchronize_irq and free_irq. The threads are real kernel threads, run
 * by the scheduler whenever the test (the idle task) calls settle().
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/pid.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/sched/entity.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include "kernel/irq/internals.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "irq_chip_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/irqs_on.h"

namespace {

using namespace irqchipt;

/* A device: its tag, what its primary handler returns, what its handlers saw. */
struct dev {
	const char *tag;
	irqreturn_t primary_ret;
	int primary_runs, thread_runs;
	int irq_seen;
	bool thread_in_irq;        /* in_irq() in the threaded handler */
	u32 thread_softirq_count;  /* preempt_count() & SOFTIRQ_MASK there */
	bool refire_from_thread;   /* the threaded handler's first run sees another interrupt */
	bool gate_closed;          /* the threaded handler sleeps until it opens */
	task_struct *thread_task;
};

irqreturn_t primary(int irq, void *cookie)
{
	dev *d = static_cast<dev *>(cookie);
	d->primary_runs++;
	d->irq_seen = irq;
	note(d->tag);
	return d->primary_ret;
}

void fire();

irqreturn_t threaded(int irq, void *cookie)
{
	dev *d = static_cast<dev *>(cookie);
	d->thread_runs++;
	d->irq_seen = irq;
	d->thread_in_irq = in_irq();
	d->thread_softirq_count = preempt_count() & SOFTIRQ_MASK;
	d->thread_task = get_current();
	char text[16];
	snprintf(text, sizeof(text), "T%s", d->tag);
	note(text);
	if (d->refire_from_thread) {
		d->refire_from_thread = false;
		fire();
	}
	while (__atomic_load_n(&d->gate_closed, __ATOMIC_RELAXED)) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		if (__atomic_load_n(&d->gate_closed, __ATOMIC_RELAXED))
			schedule();
		get_current()->state = TASK_RUNNING;
	}
	return IRQ_HANDLED;
}

void open_gate(dev *d)
{
	d->gate_closed = false;
	wake_up_process(d->thread_task);
}

constexpr unsigned LINE = 121; /* no source on this board */

irq_desc *desc() { return irq_to_desc(LINE); }

/* The line at its defaults, then configured with chip and the level flow; nothing recorded. */
irq_desc *fresh_line(irq_chip *chip = &test_chip, irq_flow_handler_t flow = handle_level_irq)
{
	irq_desc *d = desc();
	dynamic_irq_cleanup(LINE);
	irq_modify_status(LINE, IRQF_MODIFY_MASK, 0);
	d->action = nullptr;
	d->istate = 0;
	d->irq_data.state = IRQD_IRQ_DISABLED;
	d->threads_oneshot = 0;
	d->threads_active = 0;
	d->wake_depth = 0;
	force_irqthreads = false;
	set_type_result = 0;
	set_wake_result = 0;
	if (chip)
		irq_set_chip_and_handler_name(LINE, chip, flow, nullptr);
	calls[0] = 0;
	return d;
}

/* An interrupt on the line, as the dispatcher delivers it. */
void fire()
{
	guard<irqsave> g;
	irq_enter();
	generic_handle_irq(LINE);
	irq_exit();
}

int chain_length()
{
	int n = 0;
	for (irqaction *a = desc()->action; a; a = a->next)
		n++;
	return n;
}

using sleept::settle;

} // namespace

KTEST(kernel_irq_manage, refused_requests_change_nothing)
{
	kt_expect_warning("request_threaded_irq");
	static dev a = { "A", IRQ_HANDLED };
	static const struct {
		const char *what;
		unsigned irq;
		irq_chip *chip;
		u32 status;
		bool handler, thread;
		u32 flags;
		bool cookie;
		int ret;
		const char *message;
	} cases[] = {
		{ "shared without a cookie", LINE, &test_chip, 0, true, false, IRQF_SHARED, false, -EINVAL, nullptr },
		{ "past the table", 128, &test_chip, 0, true, false, 0, true, -EINVAL, nullptr },
		{ "closed to requests", LINE, &test_chip, IRQ_NOREQUEST, true, false, 0, true, -EINVAL, nullptr },
		{ "per-processor cookie line", LINE, &test_chip, IRQ_PER_CPU_DEVID, true, false, 0, true, -EINVAL,
		  "WARNING: at " },
		{ "no handler at all", LINE, &test_chip, 0, false, false, 0, true, -EINVAL, nullptr },
		{ "unconfigured line", LINE, nullptr, 0, true, false, 0, true, -ENOSYS, nullptr },
		{ "thread only, not one-shot", LINE, &test_chip, 0, false, true, 0, true, -EINVAL,
		  "genirq: Threaded irq requested with handler=NULL and !ONESHOT for irq 121\n" },
		{ "nested line without a thread function", LINE, &test_chip, IRQ_NESTED_THREAD, true, false, 0, true,
		  -EINVAL, nullptr },
	};
	for (const auto &c : cases) {
		irq_desc *d = fresh_line(c.chip);
		irq_modify_status(LINE, 0, c.status);
		size_t mark = log_mark();
		int ret = request_threaded_irq(c.irq, c.handler ? primary : nullptr, c.thread ? threaded : nullptr,
					       c.flags, "A", c.cookie ? &a : nullptr);
		KT_EXPECT_EQ(ret, c.ret);
		KT_EXPECT_NULL(d->action);
		KT_EXPECT_EQ(d->depth, 1u);
		KT_EXPECT_STREQ(calls, "");
		if (c.message)
			KT_EXPECT_TRUE(logged_since(mark, c.message));
		else
			KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
		if (ret != c.ret)
			printk("case: %s\n", c.what);
	}

	/* A chip that needs no masking for one-shot takes the thread-only request as it is. */
	fresh_line(&oneshot_safe_chip);
	KT_EXPECT_EQ(request_threaded_irq(LINE, nullptr, threaded, 0, "A", &a), 0);
	KT_EXPECT_EQ(desc()->action->handler, irq_default_primary_handler);
	free_irq(LINE, &a);
	KT_EXPECT_NULL(desc()->action);
}

KTEST(kernel_irq_manage, second_request_must_agree_on_sharing_trigger_percpu_and_oneshot)
{
	kt_expect_warning("__free_irq");
	static dev a = { "A", IRQ_HANDLED }, b = { "B", IRQ_HANDLED };
	static const struct {
		u32 first, second;
		int ret;
		bool message;
	} cases[] = {
		{ 0, 0, -EBUSY, true },
		{ IRQF_SHARED, 0, -EBUSY, true },
		{ 0, IRQF_SHARED, -EBUSY, true },
		{ IRQF_SHARED, IRQF_SHARED, 0, false },
		{ IRQF_SHARED | IRQ_TYPE_LEVEL_HIGH, IRQF_SHARED | IRQ_TYPE_EDGE_RISING, -EBUSY, true },
		{ IRQF_SHARED, IRQF_SHARED | IRQF_ONESHOT, -EBUSY, true },
		{ IRQF_SHARED | IRQF_PERCPU, IRQF_SHARED, -EBUSY, true },
		{ IRQF_SHARED, IRQF_SHARED | IRQF_NOBALANCING | IRQF_TIMER | IRQF_NO_SUSPEND, 0, false },
		{ IRQF_SHARED | IRQF_ONESHOT, IRQF_SHARED | IRQF_ONESHOT, 0, false },
		{ 0, IRQF_PROBE_SHARED, -EBUSY, false },
		{ IRQF_SHARED, IRQF_PROBE_SHARED | IRQF_ONESHOT, -EBUSY, false },
	};
	for (const auto &c : cases) {
		fresh_line();
		KT_ASSERT_EQ(request_irq(LINE, primary, c.first, "A", &a), 0);
		size_t mark = log_mark();
		KT_EXPECT_EQ(request_irq(LINE, primary, c.second, "B", &b), c.ret);
		KT_EXPECT_EQ(chain_length(), c.ret ? 1 : 2);
		char want[96];
		snprintf(want, sizeof(want), "genirq: Flags mismatch irq 121. %08x (B) vs. %08x (A)\n", c.second,
			 c.first);
		KT_EXPECT_EQ(logged_since(mark, want), c.message);
		KT_EXPECT_EQ(logged_since(mark, "genirq"), c.message);
		free_irq(LINE, &b);
		free_irq(LINE, &a);
	}

	/* Two shared handlers run in the order they were installed, each with its own cookie. */
	fresh_line();
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "A", &a), 0);
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "B", &b), 0);
	calls[0] = 0;
	fire();
	KT_EXPECT_STREQ(calls, "mask ack A B unmask");
	KT_EXPECT_EQ(a.irq_seen, (int)LINE);
	KT_EXPECT_EQ(can_request_irq(LINE, IRQF_SHARED), 1);
	KT_EXPECT_EQ(can_request_irq(LINE, 0), 0);
	free_irq(LINE, &a);
	free_irq(LINE, &b);
}

KTEST(kernel_irq_manage, can_request_irq_says_whether_a_request_would_be_taken)
{
	static dev a = { "A", IRQ_HANDLED };
	fresh_line();
	/* A free line can be requested: the call must not turn every probe of a free line away. */
	KT_EXPECT_EQ(can_request_irq(LINE, 0), 1);
	KT_EXPECT_EQ(can_request_irq(LINE, IRQF_SHARED), 1);
	KT_EXPECT_EQ(can_request_irq(128, IRQF_SHARED), 0);
	KT_ASSERT_EQ(request_irq(LINE, primary, 0, "A", &a), 0);
	KT_EXPECT_EQ(can_request_irq(LINE, IRQF_SHARED), 0);
	free_irq(LINE, &a);
	irq_modify_status(LINE, 0, IRQ_NOREQUEST);
	KT_EXPECT_EQ(can_request_irq(LINE, IRQF_SHARED), 0);
}

KTEST(kernel_irq_manage, first_handler_programs_the_trigger_and_starts_the_line)
{
	static dev a = { "A", IRQ_HANDLED }, b = { "B", IRQ_HANDLED };
	irq_desc *d = fresh_line(&bus_chip);
	/* Start-up and bus hooks around it. */
	d->istate = IRQS_AUTODETECT | IRQS_WAITING | IRQS_SPURIOUS_DISABLED | IRQS_PENDING;
	d->irq_count = 7;
	d->irqs_unhandled = 3;
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_PERCPU | IRQF_NOBALANCING, "A", &a), 0);
	KT_EXPECT_STREQ(calls, "bus_lock startup bus_sync_unlock");
	/* The pending interrupt is handed to the resend, which this chip cannot retrigger. */
	KT_EXPECT_EQ(d->istate, IRQS_REPLAY);
	KT_EXPECT_EQ(d->irq_count, 0u);
	KT_EXPECT_EQ(d->irqs_unhandled, 0u);
	KT_EXPECT_EQ(d->depth, 0u);
	KT_EXPECT_EQ(d->status & (IRQ_PER_CPU | IRQ_NO_BALANCING), IRQ_PER_CPU | IRQ_NO_BALANCING);
	KT_EXPECT_EQ(d->irq_data.state & (IRQD_PER_CPU | IRQD_NO_BALANCING), IRQD_PER_CPU | IRQD_NO_BALANCING);
	KT_EXPECT_EQ(d->action->irq, LINE);
	free_irq(LINE, &a);

	/* The trigger bits are programmed; a failure leaves the line without the handler. */
	d = fresh_line();
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED | IRQ_TYPE_LEVEL_HIGH, "A", &a), 0);
	KT_EXPECT_STREQ(calls, "set_type:4 startup");
	KT_EXPECT_EQ(d->status & (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL), IRQ_TYPE_LEVEL_HIGH | IRQ_LEVEL);
	free_irq(LINE, &a);
	d = fresh_line();
	set_type_result = -EINVAL;
	KT_EXPECT_EQ(request_irq(LINE, primary, IRQ_TYPE_EDGE_RISING, "A", &a), -EINVAL);
	KT_EXPECT_NULL(d->action);
	KT_EXPECT_TRUE(irqd_irq_disabled(&d->irq_data));

	/* A shared request naming another type than the line has gets the line's, with a warning. */
	d = fresh_line();
	set_type_result = 1;
	set_type_stores = IRQ_TYPE_LEVEL_LOW;
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED | IRQ_TYPE_LEVEL_HIGH, "A", &a), 0);
	calls[0] = 0;
	size_t mark = log_mark();
	KT_EXPECT_EQ(request_irq(LINE, primary, IRQF_SHARED | IRQ_TYPE_LEVEL_HIGH, "B", &b), 0);
	KT_EXPECT_TRUE(logged_since(mark, "genirq: irq 121 uses trigger mode 8; requested 4\n"));
	KT_EXPECT_STREQ(calls, "");
	KT_EXPECT_EQ(d->status & IRQ_TYPE_SENSE_MASK, IRQ_TYPE_LEVEL_LOW);
	free_irq(LINE, &a);
	free_irq(LINE, &b);

	/* A line marked not to start stays disabled until enable_irq. */
	d = fresh_line();
	irq_modify_status(LINE, 0, IRQ_NOAUTOEN);
	KT_ASSERT_EQ(request_irq(LINE, primary, 0, "A", &a), 0);
	KT_EXPECT_STREQ(calls, "");
	KT_EXPECT_EQ(d->depth, 1u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&d->irq_data));
	enable_irq(LINE);
	KT_EXPECT_STREQ(calls, "enable");
	KT_EXPECT_EQ(d->depth, 0u);
	free_irq(LINE, &a);
}

KTEST(kernel_irq_manage, free_removes_by_cookie_and_the_last_shuts_the_line_down)
{
	kt_expect_warning("__free_irq");
	static dev a = { "A", IRQ_HANDLED }, b = { "B", IRQ_HANDLED }, c = { "C", IRQ_HANDLED }, x = { "X" };
	irq_desc *d = fresh_line();
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "A", &a), 0);
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "B", &b), 0);
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "C", &c), 0);
	calls[0] = 0;
	free_irq(LINE, &b);
	KT_EXPECT_STREQ(calls, "");
	fire();
	KT_EXPECT_STREQ(calls, "mask ack A C unmask");

	size_t mark = log_mark();
	free_irq(LINE, &x);
	KT_EXPECT_TRUE(logged_since(mark, "Trying to free already-free IRQ 121\n"));
	KT_EXPECT_EQ(chain_length(), 2);

	/* From interrupt context it warns and still frees. */
	calls[0] = 0;
	mark = log_mark();
	{
		kt_irqs_on irqs; /* a bottom-half section ends with interrupts on */
		local_bh_disable();
		free_irq(LINE, &a);
		local_bh_enable();
	}
	KT_EXPECT_TRUE(logged_since(mark, "Trying to free IRQ 121 from IRQ context!\n"));
	KT_EXPECT_EQ(chain_length(), 1);
	KT_EXPECT_STREQ(calls, "");

	free_irq(LINE, &c);
	KT_EXPECT_STREQ(calls, "shutdown");
	KT_EXPECT_NULL(d->action);
	KT_EXPECT_EQ(d->depth, 1u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&d->irq_data));

	/* A caller-owned action comes off with remove_irq and stays the caller's. */
	static irqaction mine = { .handler = primary, .dev_id = &a, .name = "A" };
	KT_ASSERT_EQ(setup_irq(LINE, &mine), 0);
	KT_EXPECT_EQ(d->action, &mine);
	remove_irq(LINE, &mine);
	KT_EXPECT_NULL(d->action);
	KT_EXPECT_EQ(mine.handler, primary);
	/* Past the table nothing happens. */
	free_irq(128, &a);
	KT_EXPECT_EQ(setup_irq(128, &mine), -EINVAL);
}

KTEST(kernel_irq_manage, disables_nest_and_an_enable_too_many_only_warns)
{
	kt_expect_warning("kernel/irq/manage.cpp");
	kt_expect_warning("enable_irq");
	static dev a = { "A", IRQ_HANDLED };
	irq_desc *d = fresh_line();
	KT_ASSERT_EQ(request_irq(LINE, primary, 0, "A", &a), 0);
	d->status &= ~IRQ_NOPROBE;
	calls[0] = 0;
	disable_irq(LINE);
	disable_irq_nosync(LINE);
	KT_EXPECT_STREQ(calls, "disable");
	KT_EXPECT_EQ(d->depth, 2u);
	enable_irq(LINE);
	KT_EXPECT_EQ(d->depth, 1u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&d->irq_data));
	/* An interrupt meanwhile is not run. */
	fire();
	KT_EXPECT_EQ(a.primary_runs, 0);
	KT_EXPECT_EQ(d->istate & IRQS_PENDING, IRQS_PENDING);
	enable_irq(LINE);
	KT_EXPECT_EQ(d->depth, 0u);
	KT_EXPECT_FALSE(irqd_irq_disabled(&d->irq_data));
	KT_EXPECT_EQ(d->status & IRQ_NOPROBE, IRQ_NOPROBE);
	KT_EXPECT_STREQ(calls, "disable mask ack enable");
	size_t mark = log_mark();
	enable_irq(LINE);
	KT_EXPECT_TRUE(logged_since(mark, "Unbalanced enable for IRQ 121\n"));
	KT_EXPECT_EQ(d->depth, 0u);
	free_irq(LINE, &a);

	/* An unconfigured line is not enabled; a per-processor-cookie line is refused silently. */
	d = fresh_line(nullptr);
	mark = log_mark();
	enable_irq(LINE);
	KT_EXPECT_TRUE(logged_since(mark, "enable_irq before setup/request_irq: irq 121\n"));
	KT_EXPECT_EQ(d->depth, 1u);
	d = fresh_line();
	irq_modify_status(LINE, 0, IRQ_PER_CPU_DEVID);
	disable_irq(LINE);
	KT_EXPECT_EQ(d->depth, 1u);
	enable_irq(LINE);
	KT_EXPECT_EQ(d->depth, 1u);
	KT_EXPECT_STREQ(calls, "");
}

namespace {

/* What the spurious-interrupt check does to a stuck line: one more disable, marked as its own. */
void disable_as_stuck(irq_desc *d)
{
	d->istate |= IRQS_SPURIOUS_DISABLED;
	d->depth++;
	irq_disable(d);
}

} // namespace

KTEST(kernel_irq_manage, a_new_handler_on_a_shared_line_undoes_the_stuck_disable)
{
	static dev a = { "A", IRQ_HANDLED }, b = { "B", IRQ_HANDLED }, c = { "C", IRQ_HANDLED };
	irq_desc *d = fresh_line();
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "A", &a), 0);
	d->status &= ~IRQ_NOPROBE;
	disable_as_stuck(d);
	d->irq_count = 500;
	d->irqs_unhandled = 99950;
	calls[0] = 0;
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "B", &b), 0);
	KT_EXPECT_STREQ(calls, "enable");
	KT_EXPECT_EQ(d->istate & IRQS_SPURIOUS_DISABLED, 0u);
	KT_EXPECT_EQ(d->depth, 0u);
	KT_EXPECT_FALSE(irqd_irq_disabled(&d->irq_data));
	KT_EXPECT_EQ(d->status & IRQ_NOPROBE, IRQ_NOPROBE);
	KT_EXPECT_EQ(d->irq_count, 0u);
	KT_EXPECT_EQ(d->irqs_unhandled, 0u);
	calls[0] = 0;
	fire();
	KT_EXPECT_STREQ(calls, "mask ack A B unmask");

	/* Only the stuck disable is undone: a driver's own disable stays. */
	disable_irq(LINE);
	disable_as_stuck(d);
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "C", &c), 0);
	KT_EXPECT_EQ(d->depth, 1u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&d->irq_data));
	KT_EXPECT_EQ(d->istate & IRQS_SPURIOUS_DISABLED, 0u);
	free_irq(LINE, &c);

	/* A line disabled only by its driver stays disabled when a handler is added. */
	KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED, "C", &c), 0);
	KT_EXPECT_EQ(d->depth, 1u);
	KT_EXPECT_TRUE(irqd_irq_disabled(&d->irq_data));
	enable_irq(LINE);
	KT_EXPECT_EQ(d->depth, 0u);
	free_irq(LINE, &c);
	free_irq(LINE, &b);
	free_irq(LINE, &a);
}

KTEST(kernel_irq_manage, wake_arming_nests_through_wake_depth)
{
	kt_expect_warning("irq_set_irq_wake");
	irq_desc *d = fresh_line();
	KT_EXPECT_EQ(irq_set_irq_wake(LINE, 1), 0);
	KT_EXPECT_EQ(enable_irq_wake(LINE), 0);
	KT_EXPECT_STREQ(calls, "wake:1");
	KT_EXPECT_EQ(d->wake_depth, 2u);
	KT_EXPECT_TRUE(d->irq_data.state & IRQD_WAKEUP_STATE);
	KT_EXPECT_EQ(disable_irq_wake(LINE), 0);
	KT_EXPECT_TRUE(d->irq_data.state & IRQD_WAKEUP_STATE);
	KT_EXPECT_EQ(disable_irq_wake(LINE), 0);
	KT_EXPECT_STREQ(calls, "wake:1 wake:0");
	KT_EXPECT_FALSE(d->irq_data.state & IRQD_WAKEUP_STATE);
	size_t mark = log_mark();
	KT_EXPECT_EQ(disable_irq_wake(LINE), 0);
	KT_EXPECT_TRUE(logged_since(mark, "Unbalanced IRQ 121 wake disable\n"));
	KT_EXPECT_EQ(d->wake_depth, 0u);

	/* A failing chip: arming leaves the depth 0, disarming puts it back to 1. */
	set_wake_result = -EIO;
	KT_EXPECT_EQ(enable_irq_wake(LINE), -EIO);
	KT_EXPECT_EQ(d->wake_depth, 0u);
	set_wake_result = 0;
	KT_EXPECT_EQ(enable_irq_wake(LINE), 0);
	set_wake_result = -EIO;
	KT_EXPECT_EQ(disable_irq_wake(LINE), -EIO);
	KT_EXPECT_EQ(d->wake_depth, 1u);
	KT_EXPECT_TRUE(d->irq_data.state & IRQD_WAKEUP_STATE);

	/* No set_wake: -ENXIO; told to skip it: armed without a call. */
	d = fresh_line(&no_wake_chip);
	KT_EXPECT_EQ(enable_irq_wake(LINE), -ENXIO);
	KT_EXPECT_EQ(d->wake_depth, 0u);
	d = fresh_line(&skip_wake_chip);
	KT_EXPECT_EQ(enable_irq_wake(LINE), 0);
	KT_EXPECT_EQ(d->wake_depth, 1u);
	KT_EXPECT_STREQ(calls, "");
	KT_EXPECT_EQ(enable_irq_wake(128), -EINVAL);
	irq_modify_status(LINE, 0, IRQ_PER_CPU_DEVID);
	KT_EXPECT_EQ(enable_irq_wake(LINE), -EINVAL);
}

KTEST(kernel_irq_manage, threaded_handler_runs_in_its_thread_with_the_one_shot_line_masked)
{
	static dev a = { "A", IRQ_WAKE_THREAD };
	irq_desc *d = fresh_line();
	KT_ASSERT_EQ(request_threaded_irq(LINE, primary, threaded, IRQF_ONESHOT, "dev", &a), 0);
	irqaction *act = d->action;
	task_struct *t = act->thread;
	KT_ASSERT_NOT_NULL(t);
	/* Held, so that its end can be looked at after it exits. */
	get_task_struct(t);
	KT_EXPECT_STREQ(t->comm, "irq/121-dev");
	KT_EXPECT_EQ(act->thread_mask, 1u);
	KT_EXPECT_EQ(d->istate & IRQS_ONESHOT, IRQS_ONESHOT);
	KT_EXPECT_EQ(kthread_data(t), static_cast<void *>(act));
	settle();
	/* The thread made itself a real-time task and waits for its first run request. */
	KT_EXPECT_EQ(t->policy, (unsigned)SCHED_FIFO);
	KT_EXPECT_EQ(t->rt_priority, 50u);
	KT_EXPECT_EQ(t->state, TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(a.thread_runs, 0);

	calls[0] = 0;
	fire();
	KT_EXPECT_STREQ(calls, "mask ack A");
	KT_EXPECT_EQ(d->threads_oneshot, 1u);
	KT_EXPECT_EQ(d->threads_active, 1);
	KT_EXPECT_TRUE(irqd_irq_masked(&d->irq_data));
	/* Again before the thread ran: still one run owed. */
	fire();
	KT_EXPECT_EQ(d->threads_active, 1);
	settle();
	KT_EXPECT_STREQ(calls, "mask ack A mask ack A TA unmask");
	KT_EXPECT_EQ(a.thread_runs, 1);
	KT_EXPECT_EQ(a.irq_seen, (int)LINE);
	KT_EXPECT_EQ(a.thread_task, t);
	KT_EXPECT_FALSE(a.thread_in_irq);
	KT_EXPECT_EQ(a.thread_softirq_count, 0u);
	KT_EXPECT_EQ(d->threads_oneshot, 0u);
	KT_EXPECT_EQ(d->threads_active, 0);
	KT_EXPECT_FALSE(irqd_irq_masked(&d->irq_data));

	/* An interrupt while the thread runs asks for another run: the line opens only after that one. */
	calls[0] = 0;
	a.refire_from_thread = true;
	fire();
	settle();
	KT_EXPECT_STREQ(calls, "mask ack A TA mask ack A TA unmask");
	KT_EXPECT_EQ(a.thread_runs, 3);
	KT_EXPECT_FALSE(irqd_irq_masked(&d->irq_data));

	/* Disabled while the thread ran: the line stays masked. */
	calls[0] = 0;
	a.gate_closed = true;
	fire();
	settle();
	disable_irq_nosync(LINE);
	open_gate(&a);
	settle();
	KT_EXPECT_STREQ(calls, "mask ack A TA disable");
	KT_EXPECT_TRUE(irqd_irq_masked(&d->irq_data));
	KT_EXPECT_EQ(d->threads_oneshot, 0u);
	enable_irq(LINE);

	/* Freeing stops the thread. */
	free_irq(LINE, &a);
	KT_EXPECT_NULL(d->action);
	KT_EXPECT_EQ(t->state, TASK_DEAD); /* it exited */
	KT_EXPECT_EQ(t->exit_code, 0);
	KT_EXPECT_FALSE(t->on_rq);
	put_task_struct(t);
	fire();
	settle();
	KT_EXPECT_EQ(a.thread_runs, 4);
}

KTEST(kernel_irq_manage, synchronize_irq_and_free_irq_wait_for_a_running_thread)
{
	static dev a = { "A", IRQ_WAKE_THREAD };
	irq_desc *d = fresh_line();
	KT_ASSERT_EQ(request_threaded_irq(LINE, primary, threaded, IRQF_ONESHOT, "dev", &a), 0);
	settle();
	a.gate_closed = true;
	fire();
	settle(); /* the thread is inside the threaded handler, asleep */
	KT_ASSERT_EQ(a.thread_runs, 1);
	KT_EXPECT_EQ(d->threads_active, 1);

	sleept::thread *waiter = sleept::spawn([](void *) -> long {
		synchronize_irq(LINE);
		return 1;
	});
	KT_ASSERT_NOT_NULL(waiter);
	KT_EXPECT_FALSE(waiter->done);
	open_gate(&a);
	settle();
	KT_EXPECT_TRUE(waiter->done);
	KT_EXPECT_EQ(d->threads_active, 0);

	/* free_irq waits the same way, then stops the thread. */
	a.gate_closed = true;
	fire();
	settle();
	task_struct *t = d->action->thread;
	get_task_struct(t); /* looked at after free_irq let it go */
	sleept::thread *freer = sleept::spawn([](void *) -> long {
		free_irq(LINE, &a);
		return 2;
	});
	KT_ASSERT_NOT_NULL(freer);
	KT_EXPECT_FALSE(freer->done);
	KT_EXPECT_NULL(d->action); /* unlinked before the wait */
	open_gate(&a);
	settle();
	KT_EXPECT_TRUE(freer->done);
	KT_EXPECT_EQ(a.thread_runs, 2);
	KT_EXPECT_EQ(t->state, TASK_DEAD); /* stopped: it exited */
	put_task_struct(t);
	KT_EXPECT_TRUE(irqd_irq_disabled(&d->irq_data));
}

KTEST(kernel_irq_manage, threadirqs_moves_a_plain_handler_into_a_thread_with_bottom_halves_held)
{
	static dev a = { "A", IRQ_HANDLED }, n = { "N", IRQ_HANDLED };
	char line[] = "threadirqs";
	force_irqthreads = false;
	parse_early_options(line);
	KT_EXPECT_TRUE(force_irqthreads);

	irq_desc *d = fresh_line();
	force_irqthreads = true;
	KT_ASSERT_EQ(request_irq(LINE, threaded, 0, "forced", &a), 0);
	irqaction *act = d->action;
	KT_EXPECT_EQ(act->handler, irq_default_primary_handler);
	KT_EXPECT_EQ(act->thread_fn, threaded);
	KT_EXPECT_EQ(act->flags, IRQF_ONESHOT);
	KT_EXPECT_TRUE(test_bit(IRQTF_FORCED_THREAD, &act->thread_flags));
	KT_EXPECT_EQ(d->istate & IRQS_ONESHOT, IRQS_ONESHOT);
	KT_ASSERT_NOT_NULL(act->thread);
	KT_EXPECT_STREQ(act->thread->comm, "irq/121-forced");
	settle();
	calls[0] = 0;
	fire();
	KT_EXPECT_EQ(a.thread_runs, 0);
	settle();
	KT_EXPECT_STREQ(calls, "mask ack TA unmask");
	KT_EXPECT_EQ(a.thread_runs, 1);
	KT_EXPECT_FALSE(a.thread_in_irq);
	KT_EXPECT_EQ(a.thread_softirq_count, (u32)SOFTIRQ_DISABLE_OFFSET);
	free_irq(LINE, &a);

	/* Handlers that may not be threaded, and lines that may not be, keep their primary. */
	static const struct {
		u32 status, flags;
	} kept[] = { { 0, IRQF_NO_THREAD }, { 0, IRQF_PERCPU }, { IRQ_NOTHREAD, 0 } };
	for (const auto &k : kept) {
		d = fresh_line();
		force_irqthreads = true;
		irq_modify_status(LINE, 0, k.status);
		KT_ASSERT_EQ(request_irq(LINE, primary, k.flags, "N", &n), 0);
		KT_EXPECT_EQ(d->action->handler, primary);
		KT_EXPECT_NULL(d->action->thread);
		KT_EXPECT_EQ(d->action->flags, k.flags);
		free_irq(LINE, &n);
	}
	force_irqthreads = false;
}

KTEST(kernel_irq_manage, a_shared_line_has_32_one_shot_bits)
{
	static dev devs[33];
	irq_desc *d = fresh_line();
	for (int i = 0; i < 32; i++) {
		devs[i] = { "S", IRQ_HANDLED };
		KT_ASSERT_EQ(request_irq(LINE, primary, IRQF_SHARED | IRQF_ONESHOT, "S", &devs[i]), 0);
	}
	u32 bits = 0;
	int i = 0;
	for (irqaction *a = d->action; a; a = a->next, i++) {
		KT_EXPECT_EQ(a->thread_mask, 1u << i);
		bits |= a->thread_mask;
	}
	KT_EXPECT_EQ(bits, 0xffffffffu);
	size_t mark = log_mark();
	KT_EXPECT_EQ(request_irq(LINE, primary, IRQF_SHARED | IRQF_ONESHOT, "S", &devs[32]), -EBUSY);
	KT_EXPECT_FALSE(logged_since(mark, "genirq"));
	KT_EXPECT_EQ(chain_length(), 32);
	/* A freed bit is handed out again. */
	free_irq(LINE, &devs[5]);
	KT_EXPECT_EQ(request_irq(LINE, primary, IRQF_SHARED | IRQF_ONESHOT, "S", &devs[32]), 0);
	irqaction *last = d->action;
	while (last->next)
		last = last->next;
	KT_EXPECT_EQ(last->thread_mask, 1u << 5);
}

KTEST(kernel_irq_manage, nested_lines_take_thread_functions_only)
{
	kt_expect_warning("irq_nested_primary_handler");
	static dev a = { "A", IRQ_HANDLED };
	irq_desc *d = fresh_line();
	KT_EXPECT_EQ(request_any_context_irq(LINE, primary, 0, "A", &a), IRQC_IS_HARDIRQ);
	KT_EXPECT_EQ(d->action->handler, primary);
	free_irq(LINE, &a);

	d = fresh_line();
	irq_modify_status(LINE, 0, IRQ_NESTED_THREAD);
	KT_EXPECT_EQ(request_any_context_irq(LINE, threaded, IRQF_ONESHOT, "A", &a), IRQC_IS_NESTED);
	KT_EXPECT_EQ(d->action->handler, irq_nested_primary_handler);
	KT_EXPECT_EQ(d->action->thread_fn, threaded);
	KT_EXPECT_NULL(d->action->thread);
	/* The parent's thread runs it. */
	handle_nested_irq(LINE);
	KT_EXPECT_EQ(a.thread_runs, 1);
	size_t mark = log_mark();
	KT_EXPECT_EQ(irq_nested_primary_handler((int)LINE, &a), IRQ_NONE);
	KT_EXPECT_TRUE(logged_since(mark, "Primary handler called for nested irq 121\n"));
	free_irq(LINE, &a);
	KT_EXPECT_EQ(request_any_context_irq(128, primary, 0, "A", &a), -EINVAL);
}

KTEST(kernel_irq_manage, per_processor_cookie_lines)
{
	kt_expect_warning("request_threaded_irq");
	kt_expect_warning("__free_percpu_irq");
	kt_expect_warning("enable_percpu_irq");
	static dev a = { "P", IRQ_HANDLED };
	constexpr unsigned PLINE = 122;
	fresh_line();
	irq_desc *d = irq_to_desc(PLINE);
	irq_set_chip_and_handler_name(PLINE, &test_chip, handle_percpu_devid_irq, nullptr);
	KT_ASSERT_EQ(irq_set_percpu_devid(PLINE), 0);
	KT_EXPECT_EQ(request_percpu_irq(PLINE, primary, "P", nullptr), -EINVAL);
	KT_EXPECT_EQ(request_percpu_irq(LINE, primary, "P", &a), -EINVAL); /* not such a line */
	size_t mark = log_mark();
	KT_EXPECT_EQ(request_irq(PLINE, primary, 0, "P", &a), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));

	calls[0] = 0;
	KT_ASSERT_EQ(request_percpu_irq(PLINE, primary, "P", &a), 0);
	KT_EXPECT_EQ(d->action->flags, 0x4400u);
	KT_EXPECT_EQ(d->action->percpu_dev_id, static_cast<void *>(&a));
	KT_EXPECT_EQ(d->depth, 1u);
	KT_EXPECT_STREQ(calls, "");
	enable_percpu_irq(PLINE, 0);
	KT_EXPECT_STREQ(calls, "enable");
	KT_EXPECT_EQ(*d->percpu_enabled, 1ul);
	calls[0] = 0;
	unsigned long flags = local_irq_save();
	generic_handle_irq(PLINE);
	local_irq_restore(flags);
	KT_EXPECT_STREQ(calls, "ack P");

	mark = log_mark();
	free_percpu_irq(PLINE, &a);
	KT_EXPECT_TRUE(logged_since(mark, "percpu IRQ 122 still enabled on CPU0!\n"));
	KT_EXPECT_NOT_NULL(d->action);
	disable_percpu_irq(PLINE);
	KT_EXPECT_EQ(*d->percpu_enabled, 0ul);
	mark = log_mark();
	free_percpu_irq(PLINE, &d);
	KT_EXPECT_TRUE(logged_since(mark, "Trying to free already-free IRQ 122\n"));
	free_percpu_irq(PLINE, &a);
	KT_EXPECT_NULL(d->action);

	/* A type the chip refuses leaves the line disabled. */
	set_type_result = -EINVAL;
	calls[0] = 0;
	mark = log_mark();
	enable_percpu_irq(PLINE, IRQ_TYPE_EDGE_RISING);
	KT_EXPECT_TRUE(logged_since(mark, "failed to set type for IRQ122\n"));
	KT_EXPECT_STREQ(calls, "set_type:1");
	KT_EXPECT_EQ(*d->percpu_enabled, 0ul);
	set_type_result = 0;

	/* A caller-owned action the same way. */
	static irqaction mine = { .handler = primary, .percpu_dev_id = &a, .flags = IRQF_PERCPU, .name = "P" };
	KT_EXPECT_EQ(setup_percpu_irq(LINE, &mine), -EINVAL);
	KT_ASSERT_EQ(setup_percpu_irq(PLINE, &mine), 0);
	remove_percpu_irq(PLINE, &mine);
	KT_EXPECT_NULL(d->action);
}

namespace {

irqreturn_t dying_thread(int, void *cookie)
{
	static_cast<dev *>(cookie)->thread_runs++;
	do_exit(SIGSEGV); /* as an oops in the handler ends it */
}

} // namespace

KTEST(kernel_irq_manage, a_handler_thread_that_dies_unmasks_its_one_shot_line_on_the_way_out)
{
	static dev a = { "dev", IRQ_WAKE_THREAD };
	irq_desc *d = fresh_line();
	KT_ASSERT_EQ(request_threaded_irq(LINE, primary, dying_thread, IRQF_ONESHOT, "dev", &a), 0);
	task_struct *t = d->action->thread;
	settle();
	fire();
	KT_EXPECT_TRUE(irqd_irq_masked(&d->irq_data));
	KT_EXPECT_EQ(d->threads_oneshot, 1u);
	size_t mark = log_mark();
	settle();
	KT_EXPECT_EQ(a.thread_runs, 1);
	KT_EXPECT_EQ(t->state, TASK_DEAD);
	KT_EXPECT_EQ(t->exit_code, SIGSEGV);
	char want[96];
	snprintf(want, sizeof(want), "genirq: exiting task \"irq/121-dev\" (%d) is an active IRQ thread (irq 121)\n",
		 t->pid);
	KT_EXPECT_STREQ(console_since(mark), want);
	KT_EXPECT_FALSE(irqd_irq_masked(&d->irq_data));
	KT_EXPECT_EQ(d->threads_oneshot, 0u);
	/* The run it died in is over: freeing the line does not wait for it for ever. */
	KT_EXPECT_EQ(d->threads_active, 0);
	free_irq(LINE, &a);
	KT_EXPECT_NULL(d->action);
}

/* Driver modules request, free, disable and arm their lines. */
KTEST(kernel_irq_manage, what_drivers_call_on_their_lines_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(request_threaded_irq), OFFERED(request_any_context_irq), OFFERED(request_percpu_irq),
		OFFERED(can_request_irq),      OFFERED(free_irq),                OFFERED(free_percpu_irq),
		OFFERED(disable_irq_nosync),   OFFERED(disable_irq),             OFFERED(enable_irq),
		OFFERED(synchronize_irq),      OFFERED(enable_percpu_irq),       OFFERED(disable_percpu_irq),
		OFFERED(irq_set_irq_wake),     OFFERED(devm_request_threaded_irq), OFFERED(devm_free_irq),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
