/*
 * Allocation failures while a device gets its default disciplines: the
 * queues stay on noop_qdisc, nothing made so far is kept or leaked, and
 * the next activation attaches the defaults.
 */
#include <qarno/ktest.h>
#include "sim/sim.h" /* hosted only: the allocator wrappers fail the allocation */
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"
#include "tests/net/sched/qdisc_fixture.h"

using namespace schedt;

namespace {

int occurrences(const char *text, const char *needle)
{
	int n = 0;
	for (const char *p = strstr(text, needle); p; p = strstr(p + 1, needle))
		n++;
	return n;
}

} // namespace

KTEST(net_sched_fault, a_failed_allocation_in_dev_activate_leaves_noop_and_the_next_one_attaches)
{
	kt_irqs_on irqs;
	static const struct {
		unsigned queues;
		const qdisc_ops *root;
		int messages; /* "activation failed" per failed activation */
	} cases[] = {
		{ 1, &pfifo_fast_ops, 1 },
		{ 4, &mq_qdisc_ops, 0 }, /* a failed mq root leaves the root as it was, quietly */
	};
	for (const auto &c : cases) {
		int n = 1;
		for (; n < 40; n++) {
			int held = allocfault::settled_objects();
			{
				test_dev d(c.queues);
				KT_ASSERT_NOT_NULL(d.dev);
				u64 mark = ring_mark();
				allocfault::allocations = 0;
				allocfault::fail_at = n;
				d.activate();
				allocfault::fail_at = 0;
				bool failed_one = allocfault::allocations >= n;
				if (failed_one) {
					size_t len;
					KT_EXPECT_EQ(occurrences(ring_text_since(mark, &len), ": activation failed\n"), c.messages);
					KT_EXPECT_TRUE(d.dev->qdisc == &noop_qdisc);
					for (unsigned i = 0; i < c.queues; i++) {
						KT_EXPECT_TRUE(d.txq(i)->qdisc_sleeping == &noop_qdisc);
						KT_EXPECT_TRUE(d.txq(i)->qdisc == &noop_qdisc);
					}
				}
				d.deactivate();
				d.activate();
				KT_EXPECT_TRUE(d.dev->qdisc->ops == c.root);
				for (unsigned i = 0; i < c.queues; i++)
					KT_EXPECT_TRUE(d.txq(i)->qdisc->ops == &pfifo_fast_ops);
				if (!failed_one)
					break;
			}
			/* The children an mq root had made before the failure went with it. */
			KT_EXPECT_EQ(allocfault::settled_objects(), held);
		}
		/* mq: its record, the children's array and a record for each queue. */
		KT_EXPECT_GT(n, c.queues == 1 ? 1 : 6);
	}
}
