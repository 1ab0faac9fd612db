/*
 * Asynchronous calls on workqueue workers, with waiters as kernel threads
 * under the real scheduler (sleep_fixture.h): cookies, which waits
 * wait for which entries, domains and the synchronous fall-back over the
 * limit.
 */
#include <qarno/async.h>
#include <qarno/completion.h>
#include <qarno/init.h>
#include <qarno/ktime.h>
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include <qarno/printk.h>
#include <qarno/start_kernel.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "sleep_fixture.h"

using namespace sleept;

namespace {

/* A call that notes how it ran and, when given a gate, sleeps until it opens. */
struct call {
	completion *gate;
	bool ran;
	async_cookie_t cookie;
	bool in_worker;
	bool async;
};

void run_call(void *data, async_cookie_t cookie)
{
	call *c = static_cast<call *>(data);
	c->cookie = cookie;
	c->in_worker = get_current()->flags & PF_WQ_WORKER;
	c->async = current_is_async();
	if (c->gate)
		wait_for_completion(c->gate);
	c->ran = true;
}

/* c, set up to sleep in its call until gate is completed. */
void gated(call *c, completion *gate)
{
	init_completion(gate);
	*c = { gate, false, 0, false, false };
}

async_cookie_t wait_for;
async_domain *wait_domain;
long sync_cookie(void *) { async_synchronize_cookie(wait_for); return 0; }
long sync_full(void *) { async_synchronize_full(); return 0; }
long sync_domain(void *) { async_synchronize_full_domain(wait_domain); return 0; }

call first_call;
long schedule_first(void *) { return (long)async_schedule(run_call, &first_call); }

} // namespace

KTEST(kernel_async, the_first_call_gets_cookie_one_and_runs_on_a_worker)
{
	settle();
	u64 mark = ring_mark();
	thread *t = spawn(schedule_first, nullptr, false);
	settle();
	KT_EXPECT_EQ(t->result, 1);
	KT_EXPECT_TRUE(t->task->flags & PF_USED_ASYNC);
	KT_EXPECT_TRUE(first_call.ran);
	KT_EXPECT_EQ(first_call.cookie, 1ull);
	KT_EXPECT_TRUE(first_call.in_worker);
	KT_EXPECT_TRUE(first_call.async);
	KT_EXPECT_FALSE(current_is_async());
	/* Without initcall_debug nothing is reported. */
	KT_EXPECT_FALSE(ring_logged_since(mark, "calling"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "async_"));
}

KTEST(kernel_async, a_cookie_wait_waits_only_for_lower_cookies)
{
	settle();
	static completion gate_a, gate_b;
	static call a, b;
	gated(&a, &gate_a);
	gated(&b, &gate_b);
	async_cookie_t ca = async_schedule(run_call, &a);
	async_cookie_t cb = async_schedule(run_call, &b);
	KT_EXPECT_EQ(cb, ca + 1);
	settle();
	/* Both run at once: a sleeping call does not hold up the next. */
	KT_EXPECT_NE(a.cookie, 0ull);
	KT_EXPECT_NE(b.cookie, 0ull);

	wait_for = ca;
	thread *below_a = spawn(sync_cookie);
	KT_EXPECT_TRUE(below_a->done); /* a itself still running does not count */
	wait_for = cb;
	thread *below_b = spawn(sync_cookie);
	thread *full = spawn(sync_full);
	complete(&gate_b);
	settle();
	KT_EXPECT_TRUE(b.ran);
	KT_EXPECT_FALSE(below_b->done); /* a, below b, still runs */
	KT_EXPECT_FALSE(full->done);
	complete(&gate_a);
	settle();
	KT_EXPECT_TRUE(a.ran);
	KT_EXPECT_TRUE(below_b->done);
	KT_EXPECT_TRUE(full->done);
}

KTEST(kernel_async, a_full_wait_skips_exclusive_domains_and_a_domain_wait_does_not)
{
	settle();
	static ASYNC_DOMAIN_EXCLUSIVE(own);
	static ASYNC_DOMAIN(shared);
	static completion gate_own, gate_shared;
	static call in_own, in_shared;
	gated(&in_own, &gate_own);
	gated(&in_shared, &gate_shared);
	async_schedule_domain(run_call, &in_own, &own);
	settle();
	thread *full = spawn(sync_full);
	KT_EXPECT_TRUE(full->done);
	wait_domain = &own;
	thread *of_own = spawn(sync_domain);
	KT_EXPECT_FALSE(of_own->done);

	async_schedule_domain(run_call, &in_shared, &shared);
	settle();
	full = spawn(sync_full);
	KT_EXPECT_FALSE(full->done);
	complete(&gate_shared);
	settle();
	KT_EXPECT_TRUE(full->done);
	KT_EXPECT_FALSE(of_own->done);
	complete(&gate_own);
	settle();
	KT_EXPECT_TRUE(of_own->done);
}

KTEST(kernel_async, unregistering_a_busy_or_unregistered_domain_warns_and_clears_the_bit)
{
	kt_expect_warning("kernel/async");
	settle();
	static ASYNC_DOMAIN(dom);
	static completion gate;
	static call c;
	gated(&c, &gate);
	async_schedule_domain(run_call, &c, &dom);
	settle();
	u64 mark = ring_mark();
	async_unregister_domain(&dom);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/kernel/async:259 "));
	KT_EXPECT_EQ(dom.registered, 0u);
	/* Queued while registered: a full wait still waits for it. */
	thread *full = spawn(sync_full);
	KT_EXPECT_FALSE(full->done);
	complete(&gate);
	settle();
	KT_EXPECT_TRUE(full->done);
	mark = ring_mark();
	async_unregister_domain(&dom);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/kernel/async:259 "));
	static ASYNC_DOMAIN(idle);
	mark = ring_mark();
	async_unregister_domain(&idle);
	KT_EXPECT_FALSE(ring_logged_since(mark, "WARNING"));
	KT_EXPECT_EQ(idle.registered, 0u);
}

namespace {

int nr_counted;
void count_call(void *, async_cookie_t) { nr_counted++; }

} // namespace

/*
 * Queued calls pile up while nothing runs: at the latest the call after
 * 32769 outstanding ones (sooner when memory for an entry runs out first)
 * runs in the caller, with the next cookie all the same.
 */
KTEST(kernel_async, a_call_that_cannot_be_queued_runs_in_the_caller)
{
	settle();
	nr_counted = 0;
	static call c;
	async_cookie_t first = async_schedule(count_call, nullptr), cookie = first;
	int queued = 1;
	for (;;) {
		c = { nullptr, false, 0, false, false };
		cookie = async_schedule(run_call, &c);
		if (c.ran)
			break;
		queued++;
		KT_ASSERT_LE(queued, 32769);
	}
	KT_EXPECT_FALSE(c.in_worker);
	KT_EXPECT_FALSE(c.async);
	KT_EXPECT_EQ(c.cookie, cookie);
	KT_EXPECT_EQ(cookie, first + queued);
	settle();
	thread *full = spawn(sync_full);
	KT_EXPECT_TRUE(full->done);
	KT_EXPECT_EQ(nr_counted, 1);
}

/* Drivers probe in parallel (disks, ports) and wait for their own calls. */
KTEST(kernel_async, the_calls_and_waits_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(async_schedule),           OFFERED(async_schedule_domain),
		OFFERED(async_synchronize_cookie), OFFERED(async_synchronize_cookie_domain),
		OFFERED(async_synchronize_full),   OFFERED(async_synchronize_full_domain),
		OFFERED(async_unregister_domain),  OFFERED(current_is_async),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
