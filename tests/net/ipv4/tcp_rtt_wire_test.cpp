/* The estimators on a real handshake with the scripted peer: the SYN's RTT sets the first timeout. */
#include <net/inet_connection_sock.h>
#include <net/tcp.h>
#include "tests/net/ipv4/tcp_connected.h"

using namespace tcpt;

KTEST(tcp_rtt_wire, an_active_open_times_its_syn)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	tcp_sock *tp = tcp_sk(c.s->sk);
	/* The SYN-ACK came back: the SYN left the queue and gave the first sample. */
	KT_EXPECT_NE(tp->srtt, 0u);
	KT_EXPECT_NULL(skb_peek(&c.s->sk->write_queue));
	KT_EXPECT_EQ(inet_csk(c.s->sk)->icsk_rto, tp->srtt / 8 + tp->rttvar);
	KT_EXPECT_LT(inet_csk(c.s->sk)->icsk_rto, TCP_TIMEOUT_FALLBACK);
}
