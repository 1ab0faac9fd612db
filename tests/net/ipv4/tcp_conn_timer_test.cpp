/*
 * The listener's walk of its request table over tens of seconds of the
 * virtual clock (hosted only): SYN-ACKs resent at doubling gaps and the
 * request dropped after the last, deferred accept holding its resends,
 * a failed resend dropping the request.
 */
#include "tests/net/ipv4/tcp_conn_fixture.h"

#include "sim/timers.h" /* hosted only: a minute of guest time is a minute on the emulator */
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace connt;

namespace {

constexpr u16 PORT = 8081;

/* The listener's timer as TCP runs it: the walk every 200 ticks, 1 s first timeout, 120 s cap. */
void prune_timer(unsigned long data)
{
	sock *sk = reinterpret_cast<sock *>(data);
	inet_csk_reqsk_queue_prune(sk, 200, 1000, 120000);
	sock_put(sk);
}

sock *listener(rig &r)
{
	sock *sk = r.make();
	sk->local_port = PORT;
	inet_csk_init_xmit_timers(sk, keepalive_nop, keepalive_nop, prune_timer);
	if (inet_csk_listen_start(sk, 8))
		return nullptr;
	return sk;
}

} // namespace

KTEST(tcp_conn_timer, an_unanswered_request_gets_five_syn_ack_resends_and_is_dropped_after_63_s)
{
	kt_irqs_on irqs;
	rig r;
	sock *sk = listener(r);
	KT_ASSERT_NOT_NULL(sk);
	int saved = sysctl_tcp_synack_retries;
	sysctl_tcp_synack_retries = 5;
	unsigned long t0 = jiffies;
	inet_csk_reqsk_queue_hash_add(sk, r.request("10.0.0.2", 1000, "10.0.0.1", PORT), 1000);

	tickt::spin_until(get_jiffies_64() + 62500);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 1);
	KT_ASSERT_EQ(seen.rtx, 5);
	/* Gaps of 1, 2, 4, 8 and 16 s, each taken at the walk's next visit of the request's chain. */
	unsigned long prev = t0, nominal = 1000;
	for (int i = 0; i < 5; i++, nominal *= 2) {
		unsigned long gap = seen.rtx_at[i] - prev;
		KT_EXPECT_GE(gap, nominal);
		KT_EXPECT_LE(gap, nominal + 800);
		prev = seen.rtx_at[i];
	}
	KT_EXPECT_EQ(inet_csk_reqsk_queue_young(sk), 0);

	tickt::spin_until(get_jiffies_64() + 5000);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 0);
	KT_EXPECT_EQ(seen.rtx, 5);
	KT_EXPECT_EQ(seen.synack_timeouts, 6);
	KT_EXPECT_EQ(seen.req_destructors, 1);
	KT_EXPECT_FALSE(timer_pending(&sk->timer));
	sysctl_tcp_synack_retries = saved;
}

KTEST(tcp_conn_timer, an_acked_request_under_deferred_accept_is_resent_only_at_the_last_deferred_round)
{
	kt_irqs_on irqs;
	rig r;
	sock *sk = listener(r);
	KT_ASSERT_NOT_NULL(sk);
	inet_csk(sk)->icsk_accept_queue.rskq_defer_accept = 3;
	request_sock *req = r.request("10.0.0.2", 1000, "10.0.0.1", PORT);
	inet_rsk(req)->acked = 1;
	inet_csk_reqsk_queue_hash_add(sk, req, 1000);

	/* Expiries at about 1 and 3 s pass quietly; the third, about 7 s in, resends. */
	tickt::spin_until(get_jiffies_64() + 4000);
	KT_EXPECT_EQ(seen.synack_timeouts, 2);
	KT_EXPECT_EQ(seen.rtx, 0);
	tickt::spin_until(get_jiffies_64() + 4500);
	KT_EXPECT_EQ(seen.synack_timeouts, 3);
	KT_EXPECT_EQ(seen.rtx, 1);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 1);
}

KTEST(tcp_conn_timer, a_resend_that_fails_drops_a_request_not_yet_acked)
{
	kt_irqs_on irqs;
	rig r;
	sock *sk = listener(r);
	KT_ASSERT_NOT_NULL(sk);
	inet_csk_reqsk_queue_hash_add(sk, r.request("10.0.0.2", 1000, "10.0.0.1", PORT), 1000);
	request_sock *acked = r.request("10.0.0.2", 1001, "10.0.0.1", PORT);
	inet_rsk(acked)->acked = 1;
	inet_csk_reqsk_queue_hash_add(sk, acked, 1000);
	seen.rtx_fail_left = 2;
	tickt::spin_until(get_jiffies_64() + 1800);
	KT_EXPECT_EQ(seen.rtx, 2);
	/* The acked one stays though its resend failed too. */
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 1);
	request_sock **prev;
	KT_EXPECT_EQ(inet_csk_search_req(sk, &prev, htons(1001), ip("10.0.0.2"), ip("10.0.0.1")), acked);
}
