/* The transport core on a class of the test's own: slots, the send lock and window, time-outs, the estimator. */
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/net/sunrpc/xprt_fixture.h"

#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>

using namespace xprtt;

KTEST(sunrpc_xprt, classes_register_once_by_identifier)
{
	// No rig is used here, so the test turns interrupts on itself and off again at its end; the
	// mark taken next limits the log checks to lines written from then on.
	local_irq_enable();
	u64 mark = ring_mark();
	/* the start-up registered "tcp" as 6 */
	rpc_xprt_class tcp_again = { LIST_HEAD_INIT(tcp_again.list), nullptr, 6, fake_setup, "tcp again" };
	// Identifier 6 is refused although the name and the record are new, so the identifier alone
	// decides what counts as a duplicate.
	KT_EXPECT_EQ(xprt_register_transport(&tcp_again), -EEXIST);
	rpc_xprt_class a = { LIST_HEAD_INIT(a.list), nullptr, 4344, fake_setup, "first" };
	rpc_xprt_class b = { LIST_HEAD_INIT(b.list), nullptr, 4344, fake_setup, "second" };
	KT_ASSERT_EQ(xprt_register_transport(&a), 0);
	KT_EXPECT_EQ(xprt_register_transport(&b), -EEXIST);
	KT_EXPECT_TRUE(ring_logged_since(mark, "RPC: Registered first transport module.\n"));
	// This text stops before the newline, so it would match a line with anything after the word
	// "module.".
	KT_EXPECT_FALSE(ring_logged_since(mark, "RPC: Registered second transport module."));
	KT_EXPECT_EQ(xprt_load_transport("first"), 0);
	// The refused record was never linked. It is looked up while a class with the same identifier
	// is still registered, so -ENOENT shows that removal goes by the record and not by the
	// identifier.
	KT_EXPECT_EQ(xprt_unregister_transport(&b), -ENOENT);
	KT_EXPECT_EQ(xprt_unregister_transport(&a), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "RPC: Unregistered first transport module.\n"));

	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	// 4343 belongs to no class: the pair above used 4344 and the fixture's class is 4242.
	xprt_create_record args = { 4343, &init_net, nullptr, reinterpret_cast<sockaddr *>(&sin), sizeof(sin), "s",
				    nullptr };
	KT_EXPECT_EQ(PTR_ERR(xprt_create_transport(&args)), -EIO);
	KT_EXPECT_TRUE(ring_logged_since(mark, "RPC: transport (4343) not supported\n"));

	/* a server name of 257 characters is refused, 256 taken */
	fake_ops = {};
	// Creation and the final put are all that happens to this transport, so destroy is the one
	// operation it needs; fake_setup points every transport at this shared table.
	fake_ops.destroy = fake_destroy;
	xprt_register_transport(&fake_class);
	char name[258];
	memset(name, 'n', 257);
	name[257] = 0;
	args.ident = FAKE_IDENT;
	args.servername = name;
	KT_EXPECT_EQ(PTR_ERR(xprt_create_transport(&args)), -EINVAL);
	// Cutting the same buffer one character shorter leaves exactly 256, the longest name taken.
	name[256] = 0;
	rpc_xprt *xprt = xprt_create_transport(&args);
	KT_ASSERT_FALSE(IS_ERR(xprt));
	KT_EXPECT_STREQ(xprt->servername, name);
	KT_EXPECT_EQ(xprt->cwnd, 256ul);
	KT_EXPECT_EQ(xprt->count, 1);
	// The creator's reference makes the count 1 and this one makes it 2, so two puts follow. The
	// last one runs fake_destroy, which frees the transport, and has to come before the class is
	// unregistered.
	KT_EXPECT_EQ(xprt_get(xprt), xprt);
	xprt_put(xprt);
	xprt_put(xprt);
	xprt_unregister_transport(&fake_class);
	local_irq_disable();
}

/* What a transport class of a module of its own calls into the core. */
KTEST(sunrpc_xprt, a_class_module_links_against_the_core)
{
	static const offered_symbol calls[] = {
		OFFERED(xprt_register_transport),    OFFERED(xprt_unregister_transport), OFFERED(xprt_load_transport),
		OFFERED(xprt_alloc),                 OFFERED(xprt_free),                 OFFERED(xprt_get),
		OFFERED(xprt_put),                   OFFERED(xprt_reserve_xprt),         OFFERED(xprt_reserve_xprt_cong),
		OFFERED(xprt_release_xprt),          OFFERED(xprt_release_xprt_cong),    OFFERED(xprt_alloc_slot),
		OFFERED(xprt_lock_and_alloc_slot),   OFFERED(xprt_release_rqst_cong),    OFFERED(xprt_adjust_cwnd),
		OFFERED(xprt_wait_for_buffer_space), OFFERED(xprt_write_space),          OFFERED(xprt_wake_pending_tasks),
		OFFERED(xprt_disconnect_done),       OFFERED(xprt_force_disconnect),     OFFERED(xprt_conditional_disconnect),
		OFFERED(xprt_set_retrans_timeout_def), OFFERED(xprt_set_retrans_timeout_rtt),
		OFFERED(xprt_lookup_rqst),           OFFERED(xprt_complete_rqst),        OFFERED(rpc_init_rtt),
		OFFERED(rpc_update_rtt),             OFFERED(rpc_calc_rto),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(sunrpc_xprt, a_17th_task_waits_on_the_backlog_for_a_released_slot)
{
	// Preallocated and maximum counts are both 16, so no slot can be added on demand and the 17th
	// task must find none.
	rig r(17, true, 16, 16);
	KT_ASSERT_TRUE(r.ok());
	for (unsigned int i = 0; i < 16; i++) {
		xprt_reserve(r.t(i));
		KT_ASSERT_NOT_NULL(r.req(i));
		KT_EXPECT_EQ(r.t(i)->tk_status, 0);
		KT_EXPECT_EQ(r.req(i)->rq_timeout, 5ul * HZ);
		/* XIDs come from one counter, unconverted */
		if (i)
			KT_EXPECT_EQ((u32)r.req(i)->rq_xid, (u32)r.req(i - 1)->rq_xid + 1);
	}
	xprt_reserve(r.t(16));
	KT_EXPECT_NULL(r.req(16));
	// A failed reserve does not block here: it queues the task on the backlog, leaves -EAGAIN as
	// its status and returns, with the slot count unchanged.
	KT_EXPECT_EQ(r.t(16)->tk_status, -EAGAIN);
	KT_EXPECT_EQ(r.xprt->backlog.qlen, 1);
	KT_EXPECT_EQ(r.xprt->num_reqs, 16u);

	// Releasing a slot takes the waiter off the backlog but gives it no request. The task has to
	// reserve again, which the test does for it because nothing runs these tasks.
	xprt_release(r.t(0));
	KT_EXPECT_NULL(r.req(0));
	KT_EXPECT_EQ(r.xprt->backlog.qlen, 0);
	xprt_reserve(r.t(16));
	KT_ASSERT_NOT_NULL(r.req(16));
	// The XID follows directly on that of task 15, so the attempt that ended on the backlog used
	// none up.
	KT_EXPECT_EQ((u32)r.req(16)->rq_xid, (u32)r.req(15)->rq_xid + 1);
	KT_EXPECT_EQ(r.xprt->num_reqs, 16u);
}

KTEST(sunrpc_xprt, dynamic_slots_are_freed_above_the_preallocated_count)
{
	// Two slots exist from the start and up to 65536 may, so the third reserve allocates one.
	rig r(3, false, 2, 65536, &tcp_timeout);
	KT_ASSERT_TRUE(r.ok());
	for (unsigned int i = 0; i < 3; i++)
		xprt_reserve(r.t(i));
	KT_ASSERT_NOT_NULL(r.req(2));
	KT_EXPECT_EQ(r.xprt->num_reqs, 3u);
	KT_EXPECT_EQ(r.xprt->min_reqs, 2u);
	KT_EXPECT_EQ(r.xprt->max_reqs, 65536u);
	// With 3 slots against a minimum of 2, the released one is freed instead of kept. The free
	// list stays empty because tasks 0 and 1 still hold the other two.
	xprt_release(r.t(2));
	KT_EXPECT_EQ(r.xprt->num_reqs, 2u);
	KT_EXPECT_TRUE(list_empty(&r.xprt->free));
	// Now the count is at the minimum, so this slot goes back on the free list and num_reqs stays
	// 2.
	xprt_release(r.t(1));
	KT_EXPECT_EQ(r.xprt->num_reqs, 2u);
	KT_EXPECT_FALSE(list_empty(&r.xprt->free));
}

KTEST(sunrpc_xprt, the_window_admits_one_then_grows_by_its_formula_and_halves_on_a_timeout)
{
	// The window is counted in units of 256 per request: cwnd is the limit and cong is the sum of
	// the shares held by requests in flight.
	rig r(3, true, 16, 16);
	KT_ASSERT_TRUE(r.ok());
	for (unsigned int i = 0; i < 3; i++)
		xprt_reserve(r.t(i));
	rpc_xprt *x = r.xprt;
	/* 256 admits one request */
	KT_EXPECT_EQ(xprt_prepare_transmit(r.t(0)), 0);
	xprt_transmit(r.t(0));
	xprt_end_transmit(r.t(0));
	KT_EXPECT_EQ(x->cong, 256ul);
	// cong is 256 and cwnd is 256, so a second share does not fit and the task sleeps on the
	// sending queue without having sent.
	KT_EXPECT_EQ(xprt_prepare_transmit(r.t(1)), -EAGAIN);
	KT_EXPECT_EQ(x->sending.qlen, 1);
	KT_EXPECT_EQ(sends, 1);

	/* a reply while full: 256 + (65536 + 128) / 256 = 512, and the waiter takes the lock and a share */
	xprt_adjust_cwnd(x, r.t(0), 100);
	wake(&x->pending, r.t(0));
	KT_EXPECT_EQ(x->cwnd, 512ul);
	KT_EXPECT_EQ(x->sending.qlen, 0);
	KT_EXPECT_EQ(x->snd_task, r.t(1));
	// This 256 is no longer task 0's share, which the reply gave back, but that of task 1, charged
	// when the lock was handed to it. Task 1 can therefore transmit next without preparing again.
	KT_EXPECT_EQ(x->cong, 256ul);
	xprt_transmit(r.t(1));
	xprt_end_transmit(r.t(1));
	KT_EXPECT_EQ(xprt_prepare_transmit(r.t(2)), 0);
	xprt_transmit(r.t(2));
	xprt_end_transmit(r.t(2));
	KT_EXPECT_EQ(x->cong, 512ul);
	/* full again: (65536 + 256) / 512 = 128 more */
	xprt_adjust_cwnd(x, r.t(1), 100);
	wake(&x->pending, r.t(1));
	// The division drops the fraction: 65792 / 512 is 128.5, so the window grows from 512 to 640.
	KT_EXPECT_EQ(x->cwnd, 640ul);
	// Task 1's share is returned; task 2 is still in flight and accounts for what is left.
	KT_EXPECT_EQ(x->cong, 256ul);
	/* not full: no growth; a timeout halves */
	xprt_adjust_cwnd(x, r.t(2), -ETIMEDOUT);
	KT_EXPECT_EQ(x->cwnd, 320ul);
	KT_EXPECT_EQ(x->cong, 0ul);
	// Half of 320 is 160, too little for even one request, so the window stops at 256 and a
	// further time-out leaves it there.
	xprt_adjust_cwnd(x, r.t(2), -ETIMEDOUT);
	xprt_adjust_cwnd(x, r.t(2), -ETIMEDOUT);
	KT_EXPECT_EQ(x->cwnd, 256ul);
	KT_EXPECT_EQ(x->stat.sends, 3ul);
	KT_EXPECT_EQ(x->stat.max_slots, 16ul); /* the slots that exist */
}

KTEST(sunrpc_xprt, udp_waits_5_10_20_s_and_the_third_expiry_is_major)
{
	rig r(1, true, 16, 16);
	KT_ASSERT_TRUE(r.ok());
	xprt_reserve(r.t(0));
	rpc_rqst *req = r.req(0);
	KT_ASSERT_NOT_NULL(req);
	/* The clock may tick between the deadline's setting and its check: bracket it. */
	auto expect_deadline_in = [&](unsigned long before, unsigned long span) {
		// The deadline was set at some tick between before and now, so its distance from before
		// lies between span and span plus the ticks elapsed. With before 1000, the setting at 1001
		// and the check at 1002, a span of 30000 gives 30001, within 30000 to 30002. Unsigned
		// subtraction keeps this right when jiffies wraps.
		KT_EXPECT_GE(req->rq_majortimeo - before, span);
		KT_EXPECT_LE(req->rq_majortimeo - before, span + (jiffies - before));
	};
	unsigned long sent = jiffies;
	xprt_prepare_transmit(r.t(0));
	xprt_transmit(r.t(0));
	xprt_end_transmit(r.t(0));
	/* 5 s + 5 retries of 5 s */
	expect_deadline_in(sent, 30ul * HZ);
	// Each minor expiry doubles the wait. Only the first two are adjusted in the loop; the third
	// is left for the major expiry below.
	unsigned long waits[] = { 5, 10, 20 };
	for (unsigned long w : waits) {
		xprt_set_retrans_timeout_rtt(r.t(0));
		KT_EXPECT_EQ(r.t(0)->tk_timeout, w * HZ);
		if (w != 20)
			KT_EXPECT_EQ(xprt_adjust_timeout(req), 0);
	}
	KT_EXPECT_EQ(req->rq_retries, 2u);
	/* 35 s after the first send */
	unsigned long expired = jiffies;
	// The deadline is moved one tick into the past instead of waiting for it: 5 + 10 + 20 = 35 s
	// would be past the 30 s limit.
	req->rq_majortimeo = expired - 1;
	KT_EXPECT_EQ(xprt_adjust_timeout(req), -ETIMEDOUT);
	// A major expiry starts the cycle anew: first wait, no retries, and a fresh deadline counted
	// from now.
	KT_EXPECT_EQ(req->rq_timeout, 5ul * HZ);
	KT_EXPECT_EQ(req->rq_retries, 0u);
	expect_deadline_in(expired, 30ul * HZ);
}

KTEST(sunrpc_xprt, tcp_waits_60_s_and_its_first_expiry_is_major)
{
	rig r(1, false, 2, 16, &tcp_timeout);
	KT_ASSERT_TRUE(r.ok());
	xprt_reserve(r.t(0));
	rpc_rqst *req = r.req(0);
	KT_ASSERT_NOT_NULL(req);
	unsigned long sent = jiffies;
	xprt_prepare_transmit(r.t(0));
	xprt_transmit(r.t(0));
	xprt_end_transmit(r.t(0));
	KT_EXPECT_EQ(r.t(0)->tk_timeout, 60ul * HZ);
	// The major deadline follows the same sum as for UDP, first wait plus retries times increment:
	// 60 s + 2 x 0. It therefore coincides with the end of the first wait.
	KT_EXPECT_GE(req->rq_majortimeo - sent, 60ul * HZ);
	KT_EXPECT_LE(req->rq_majortimeo - sent, 60ul * HZ + (jiffies - sent));
	// A deadline equal to the current tick already counts as reached.
	req->rq_majortimeo = jiffies; /* the first expiry, 60 s on */
	KT_EXPECT_EQ(xprt_adjust_timeout(req), -ETIMEDOUT);
}

KTEST(sunrpc_xprt, a_reply_that_arrives_while_a_retransmission_waits_is_not_sent_again)
{
	rig r(2, false, 2, 16, &tcp_timeout);
	KT_ASSERT_TRUE(r.ok());
	xprt_reserve(r.t(0));
	xprt_reserve(r.t(1));
	KT_EXPECT_EQ(xprt_prepare_transmit(r.t(0)), 0);
	xprt_transmit(r.t(0));
	xprt_end_transmit(r.t(0));
	KT_EXPECT_EQ(r.xprt->pending.qlen, 1);
	/* another sender holds the lock: the retransmission waits */
	KT_EXPECT_EQ(xprt_prepare_transmit(r.t(1)), 0);
	/* t0's wait ends without a reply: a time-out, then its retransmission waits for the lock */
	r.t(0)->tk_status = -ETIMEDOUT;
	wake(&r.xprt->pending, r.t(0));
	KT_EXPECT_EQ(xprt_prepare_transmit(r.t(0)), -EAGAIN);
	KT_EXPECT_EQ(r.xprt->sending.qlen, 1);
	{
		// Software interrupts stay off across the lookup, the completion and the second lookup, so
		// nothing in that context can come between them.
		guard<bh_disabled> g;
		rpc_rqst *req = xprt_lookup_rqst(r.xprt, r.req(0)->rq_xid);
		KT_ASSERT_EQ(req, r.req(0));
		xprt_complete_rqst(r.t(0), 40);
		KT_EXPECT_NULL(xprt_lookup_rqst(r.xprt, r.req(0)->rq_xid));
	}
	// Completing the request took it off the list that lookups search, so the second lookup missed
	// and was counted; the first one matched and was not.
	KT_EXPECT_EQ(r.xprt->stat.bad_xids, 1ul);
	KT_EXPECT_EQ(r.req(0)->rq_private_buf.len, 40u);
	xprt_end_transmit(r.t(1));
	/* the lock passes to t0, which finds its reply there */
	KT_EXPECT_EQ(r.xprt->snd_task, r.t(0));
	run_callback(r.t(0));
	// A positive result is the length of the reply already received and means there is nothing to
	// transmit. The task still owns the send lock, so it must end the transmission all the same.
	KT_EXPECT_EQ(xprt_prepare_transmit(r.t(0)), 40);
	xprt_end_transmit(r.t(0));
	// The one send is task 0's first; task 1 took the lock and gave it up without transmitting.
	KT_EXPECT_EQ(sends, 1);
}

KTEST(sunrpc_xprt, the_estimator_smooths_round_trips_per_timer_class)
{
	rpc_rtt rt;
	rpc_init_rtt(&rt, 5000);
	// The smoothed time is kept times 8 and starts at (5000 - 200) x 8 = 38400; with the starting
	// deviation of 200 the first time-out is 4800 + 200, the base again.
	KT_EXPECT_EQ(rt.srtt[0], 38400ul);
	KT_EXPECT_EQ(rt.sdrtt[4], 200ul);
	KT_EXPECT_EQ(rpc_calc_rto(&rt, 1), 5000ul);
	KT_EXPECT_EQ(rpc_calc_rto(&rt, 0), 5000ul); /* class 0: the base */
	rpc_update_rtt(&rt, 1, 100);
	// The sample differs from 38400 / 8 = 4800 by -4700, which is added to the smoothed time:
	// 33700. The deviation loses a quarter and gains the absolute difference: 200 - 50 + 4700 =
	// 4850.
	KT_EXPECT_EQ(rt.srtt[0], 33700ul);
	KT_EXPECT_EQ(rt.sdrtt[0], 4850ul);
	// The eighth is rounded up: (33700 + 7) / 8 = 4213, plus the deviation of 4850.
	KT_EXPECT_EQ(rpc_calc_rto(&rt, 1), 9063ul);
	rpc_update_rtt(&rt, 1, 0); /* counts as 1 */
	// A much faster reply raises the time-out at first, because its distance from the average
	// counts as deviation: 3687 + 7849.
	KT_EXPECT_EQ(rpc_calc_rto(&rt, 1), 11536ul);
	for (int i = 0; i < 40; i++)
		rpc_update_rtt(&rt, 1, 0);
	// Equal samples let both parts decay: 142 of deviation and 20 of smoothed time make the 162
	// below.
	KT_EXPECT_EQ(rt.sdrtt[0], 142ul);
	KT_EXPECT_EQ(rpc_calc_rto(&rt, 1), 162ul);
	rpc_update_rtt(&rt, 0, 5);  /* class 0: ignored */
	rpc_update_rtt(&rt, 2, -1); /* negative: ignored */
	// Timer class n uses entry n - 1, so this is class 2, untouched by the negative sample.
	KT_EXPECT_EQ(rt.srtt[1], 38400ul);
	rpc_init_rtt(&rt, 100);
	// A base of 100 lies below the starting deviation of 200, so the smoothed time starts at 0
	// instead of going negative.
	KT_EXPECT_EQ(rt.srtt[2], 0ul);
	rpc_update_rtt(&rt, 3, 10000000);
	// However large the sample, the time-out is capped at 60000.
	KT_EXPECT_EQ(rpc_calc_rto(&rt, 3), 60000ul);
}
