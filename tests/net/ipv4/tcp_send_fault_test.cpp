/*
 * TCP send against user memory that faults: what a failed copy leaves
 * on the write queue and in the SACK scoreboard. Hosted only.
 */
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/uio.h>
#include "sim/usermem.h"
#include "tests/ktest/usermem_window.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_peer_conn.h"

using namespace tcpt;

namespace {

constexpr unsigned long UBASE = 0x10000000;
alignas(8) u8 backing[4096];

void *ua(unsigned long off) { return reinterpret_cast<void *>(UBASE + off); }

/* A send of the vectors (user addresses from UBASE, whose bytes from UBASE + fault on are unmapped). */
int send_user(socket *s, iovec *v, int n, unsigned long fault)
{
	usermem_window uw(UBASE, backing, sizeof(backing), UBASE + fault);
	inett::irqs_on on;
	msghdr msg = {};
	msg.msg_iov = v;
	msg.msg_iovlen = n;
	msg.msg_flags = MSG_DONTWAIT;
	size_t len = 0;
	for (int i = 0; i < n; i++)
		len += v[i].iov_len;
	return sock_sendmsg(s, &msg, len);
}

bool on_write_queue(sock *sk, const skbuff *skb)
{
	skbuff *q;
	skb_queue_walk(&sk->write_queue, q)
		if (q == skb)
			return true;
	return false;
}

/* An ACK at una with one SACK block. */
out_seg sack(sent &d, u32 una, u32 left, u32 right)
{
	out_seg o = d.ack(una);
	u32 b[1][2] = {{left, right}};
	o.o.sack(b, 1).pad();
	return o;
}

} // namespace

KTEST(tcp_send_fault, a_faulting_send_behind_sacked_data_leaves_highest_sacked_on_the_queue)
{
	wire w;
	KT_ASSERT_TRUE(bool(w));
	conn c(w, true, false);
	KT_ASSERT_TRUE(bool(c));
	sock *sk = c.s->sk;
	tcp_sock *tp = c.tp();
	sent d(c, 3 * 1460);
	KT_ASSERT_EQ(tp->snd_nxt, d.una + 3 * 1460);

	/* The last segment SACKed: the scoreboard's high mark runs off the queue's end, nothing unsent. */
	w.send(sack(d, d.una, d.una + 2 * 1460, d.una + 3 * 1460));
	w.pass(2);
	KT_ASSERT_EQ(tp->sacked_pkts, 1u);
	KT_ASSERT_NULL(tcp_send_head(sk));
	unsigned queued = skb_queue_len(&sk->write_queue);
	int wmem = sk->wmem_queued;

	/* The first byte faults: the new empty buffer goes again, and nothing may point at it. */
	iovec first_faults = {ua(0), 100};
	KT_EXPECT_EQ(send_user(c.s, &first_faults, 1, 0), -EFAULT);
	KT_EXPECT_EQ(skb_queue_len(&sk->write_queue), queued);
	KT_EXPECT_EQ(sk->wmem_queued, wmem);
	KT_EXPECT_NULL(tcp_send_head(sk));
	KT_EXPECT_TRUE(!tp->highest_sacked || on_write_queue(sk, tp->highest_sacked));

	/* The scoreboard goes on from there: the middle segment SACKed, then all acknowledged. */
	w.send(sack(d, d.una, d.una + 1460, d.una + 3 * 1460));
	w.pass(2);
	KT_EXPECT_EQ(tp->sacked_pkts, 2u);
	KT_EXPECT_TRUE(!tp->highest_sacked || on_write_queue(sk, tp->highest_sacked));
	w.send(d.ack(d.una + 3 * 1460));
	w.pass(2);
	KT_EXPECT_EQ(tp->snd_una, d.una + 3 * 1460);
	KT_EXPECT_EQ(tp->sacked_pkts, 0u);

	/* A second vector that faults: the first one's bytes are taken and sent. */
	memset(backing, 'u', sizeof(backing));
	w.skip();
	iovec two[2] = {{ua(0), 40}, {ua(1024), 100}};
	KT_EXPECT_EQ(send_user(c.s, two, 2, 1024), 40);
	const seg *s = w.next_with(ACK, 20);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(s->seq, d.una + 3 * 1460);
	KT_EXPECT_EQ(s->len, 40u);
	KT_EXPECT_EQ(s->data[39], 'u');
}
