/* Error-queue reports: charged to the receive allocation, refused when it is full, marked as transmit status. */
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/errqueue.h>
#include <qarno/ktest.h>
#include <qarno/timekeeping.h>
#include "tests/net/core/sock_fixture.h"
#include "tests/ktest/exported.h"

namespace {

int readied, ready_bytes;
void count_ready(sock *, int bytes)
{
	readied++;
	ready_bytes = bytes;
}

} // namespace

KTEST(sock_errqueue, a_report_is_charged_until_read_and_refused_when_the_buffer_is_full)
{
	sockt::proto_up pu;
	sockt::sock_up su(&pu.prot);
	sock *sk = su.sk;
	sk->data_ready = count_ready;
	readied = 0;

	skbuff *skb = sockt::filled(100);
	unsigned int charge = skb->mem_charge;
	sk->rcvbuf = (int)charge + 1;
	KT_ASSERT_EQ(sock_queue_err_skb(sk, skb), 0);
	KT_EXPECT_EQ(sk_rmem_alloc_get(sk), (int)charge);
	KT_EXPECT_EQ(skb->sk, sk);
	KT_EXPECT_EQ(skb_peek(&sk->error_queue), skb);
	KT_EXPECT_EQ(readied, 1);
	KT_EXPECT_EQ(ready_bytes, 100);

	skbuff *second = sockt::filled(1);
	KT_EXPECT_EQ(sock_queue_err_skb(sk, second), -ENOMEM);
	KT_EXPECT_EQ(skb_queue_len(&sk->error_queue), 1u);
	kfree_skb(second);

	kfree_skb(skb_dequeue(&sk->error_queue));
	KT_EXPECT_EQ(sk_rmem_alloc_get(sk), 0);

	/* A dead socket is not woken. */
	sk->rcvbuf = 1 << 20;
	sock_set_flag(sk, SKF_DEAD);
	KT_ASSERT_EQ(sock_queue_err_skb(sk, sockt::filled(10)), 0);
	KT_EXPECT_EQ(readied, 1);
	sock_reset_flag(sk, SKF_DEAD);
}

KTEST(sock_errqueue, time_stamps_and_acknowledgements_report_enomsg_from_transmit_status)
{
	sockt::proto_up pu;
	sockt::sock_up su(&pu.prot);
	sock *sk = su.sk;
	sk->rcvbuf = 1 << 20;

	skbuff *orig = sockt::filled(60);
	orig->sk = sk;
	ktime_t before = ktime_get_real();
	skb_tstamp_tx(orig, nullptr);
	skbuff *rep = skb_dequeue(&sk->error_queue);
	KT_ASSERT_NOT_NULL(rep);
	KT_EXPECT_NE(rep, orig);
	KT_EXPECT_EQ(SKB_EXT_ERR(rep)->ee.ee_errno, (u32)ENOMSG);
	KT_EXPECT_EQ(SKB_EXT_ERR(rep)->ee.ee_origin, SO_EE_ORIGIN_TIMESTAMPING);
	KT_EXPECT_EQ(SKB_EXT_ERR(rep)->ee.ee_info, 0u);
	KT_EXPECT_GE(ktime_to_ns(rep->tstamp), ktime_to_ns(before));
	kfree_skb(rep);

	skb_shared_hwtstamps hw = { ktime_set(5, 6), ktime_set(7, 8) };
	skb_tstamp_tx(orig, &hw);
	rep = skb_dequeue(&sk->error_queue);
	KT_ASSERT_NOT_NULL(rep);
	KT_EXPECT_EQ(ktime_to_ns(skb_shinfo(rep)->hw_tstamps.hwtstamp), ktime_to_ns(ktime_set(5, 6)));
	KT_EXPECT_EQ(ktime_to_ns(skb_shinfo(rep)->hw_tstamps.syststamp), ktime_to_ns(ktime_set(7, 8)));
	kfree_skb(rep);

	/* No socket, no report; a full buffer drops it silently. */
	orig->sk = nullptr;
	skb_tstamp_tx(orig, nullptr);
	KT_EXPECT_TRUE(skb_queue_empty(&sk->error_queue));
	kfree_skb(orig);

	skbuff *ack = sockt::filled(20);
	ack->sk = sk;
	skb_complete_wifi_ack(ack, true);
	rep = skb_dequeue(&sk->error_queue);
	KT_ASSERT_EQ(rep, ack);
	KT_EXPECT_EQ(rep->wifi_acked_valid, 1);
	KT_EXPECT_EQ(rep->wifi_acked, 1);
	KT_EXPECT_EQ(SKB_EXT_ERR(rep)->ee.ee_origin, SO_EE_ORIGIN_TIMESTAMPING);
	kfree_skb(rep);

	sk->rcvbuf = 0;
	ack = sockt::filled(20);
	ack->sk = sk;
	skb_complete_wifi_ack(ack, false);
	KT_EXPECT_TRUE(skb_queue_empty(&sk->error_queue));
}

KTEST(sock_errqueue, the_reporters_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(sock_queue_err_skb),
		OFFERED(skb_tstamp_tx),
		OFFERED(skb_complete_wifi_ack),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
