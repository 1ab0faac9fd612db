/*
 * A send carrying a Unix socket, failed at each of its allocations in
 * turn: it reports the failure, queues nothing, leaves nothing in flight
 * and holds no object afterwards. Hosted only (a chosen allocation fails).
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/grace_period.h"
#include "tests/net/unix/transfer_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace unixdt;

KTEST(unix_transfer_fault, a_send_failing_at_each_allocation_leaves_nothing_behind)
{
	kt_irqs_on irqs;
	up u;
	int sv[2], passed[2];
	KT_ASSERT_EQ(pair(SOCK_DGRAM, sv), 0);
	KT_ASSERT_EQ(pair(SOCK_STREAM, passed), 0);
	sock *rx = sk_of(sv[1]);
	bool failed_once = false;
	for (int n = 1; n < 30; n++) {
		flush_delayed_fput();
		grace_period();
		int held = allocfault::live_objects;
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		long r = send_str(sv[0], "x", 0, fds_of(&passed[0], 1));
		allocfault::fail_at = 0;
		if (allocfault::allocations < n) {
			/* Past the last allocation: the send went through. */
			KT_EXPECT_EQ(r, 1);
			KT_EXPECT_EQ(unix_tot_inflight, 1u);
			got g = recv(sv[1], 8);
			KT_EXPECT_EQ(g.nfds, 1);
			close_fd(g.fds[0]);
			break;
		}
		KT_EXPECT_LT(r, 0);
		KT_EXPECT_EQ(skb_queue_len(&rx->receive_queue), 0u);
		KT_EXPECT_EQ(unix_tot_inflight, 0u);
		KT_EXPECT_EQ(unix_sk(sk_of(passed[0]))->inflight, 0);
		flush_delayed_fput();
		grace_period();
		KT_EXPECT_EQ(allocfault::live_objects, held);
		failed_once = true;
	}
	KT_EXPECT_TRUE(failed_once);
	KT_EXPECT_EQ(unix_tot_inflight, 0u);
}
