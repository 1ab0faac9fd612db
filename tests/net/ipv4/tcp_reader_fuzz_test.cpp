/*
 * The reader's side under generated load: the peer streams the pattern in
 * segments of changing sizes through loss, swapped pairs and duplicates
 * (so retransmissions overlap what came, the out-of-order queue fills and
 * arriving segments are merged into the queue's tail), while the kernel's
 * reader takes it by every way a program or a splice has: reads of any
 * size, peeks, truncating reads, the read actor under the socket's lock,
 * the queue ioctls, and receive buffers and low-water marks changed
 * mid-stream (pruning and collapsing the queues). Every byte must reach
 * the reader once, in order, and every peek must show what the next read
 * returns. Run it under qarno-sim -P to hold freed buffers back.
 */
#include <net/tcp.h>
#include <qarno/vmalloc.h>
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"
#include "tests/ktest/fuzz.h"

using namespace tcpt;

namespace {

constexpr u16 KPORT = 7400;
constexpr u64 STREAM_LEN = 768 * 1024;
constexpr unsigned BUF = 65536;
constexpr unsigned SIOCINQ = 0x467F; /* this processor's FIONREAD */

u8 *actor_out;
size_t actor_got;

int take(read_descriptor *desc, skbuff *skb, unsigned int offset, size_t len)
{
	size_t n = min(len, desc->count);
	if (skb_copy_bits(skb, (int)offset, actor_out + actor_got, (int)n))
		return -EFAULT;
	actor_got += n;
	desc->count -= n;
	return (int)n;
}

struct reader {
	fuzz_rng r;
	socket *s;
	u8 *buf;
	u64 delivered = 0;
	bool eof = false;
	int faults = 0;

	void fault(const char *what, u64 a, long b)
	{
		if (faults++ < 5)
			printk("tcp_reader_fuzz: %s (offset %llu, %ld)\n", what, a, b);
	}
	/* Bytes that must be the pattern at the stream offset delivered. */
	void got(const u8 *b, int n, bool advance)
	{
		long bad = check_pattern(b, (u32)delivered, (unsigned)n);
		if (bad >= 0)
			fault("a byte off the pattern", delivered + (u64)bad, n);
		if (delivered + (u64)n > STREAM_LEN)
			fault("more than the peer sent", delivered, n);
		if (advance)
			delivered += (u64)n;
	}
	void result(int n, bool advance, bool check = true)
	{
		if (n == 0) {
			if (advance)
				eof = true;
			return;
		}
		if (n < 0) {
			if (n != -EAGAIN)
				fault("a read failed", delivered, n);
			return;
		}
		if (check)
			got(buf, n, advance);
		else
			delivered += (u64)n;
	}
	size_t some() { return 1 + r.below(r.one_in(4) ? BUF : 3000); }

	void step()
	{
		switch (r.below(9)) {
		case 0:
		case 1:
			result(recv(s, buf, some(), MSG_DONTWAIT), true);
			break;
		case 2: {
			/* A peek shows what the read then takes. */
			size_t len = some();
			int p = recv(s, buf, len, MSG_DONTWAIT | MSG_PEEK);
			result(p, false);
			if (p > 0) {
				int n = recv(s, buf, (size_t)p, MSG_DONTWAIT);
				if (n != p)
					fault("a read after a peek took another length", delivered, n);
				result(n, true);
			}
			break;
		}
		case 3:
			result(recv(s, buf, some(), MSG_DONTWAIT | MSG_TRUNC), true, false);
			break;
		case 4: {
			inett::irqs_on on;
			read_descriptor desc = {};
			desc.count = some();
			actor_out = buf;
			actor_got = 0;
			lock_sock(s->sk);
			int n = tcp_read_sock(s->sk, &desc, take);
			release_sock(s->sk);
			if (n != (int)actor_got && n >= 0)
				fault("the actor's count and the walk's disagree", delivered, n);
			if (n > 0)
				got(buf, n, true);
			break;
		}
		case 5: {
			inett::irqs_on on;
			int inq = -1;
			int err = s->ops->ioctl(s, SIOCINQ, reinterpret_cast<unsigned long>(&inq));
			if (err || inq < 0)
				fault("SIOCINQ failed", delivered, err ? err : inq);
			else if (inq > 0) {
				/* At least that much can be read now. */
				int want = min(inq, (int)BUF);
				int n = recv(s, buf, (size_t)want, MSG_DONTWAIT | MSG_PEEK);
				if (n < want)
					fault("SIOCINQ promised more than a peek found", delivered, inq - n);
			}
			break;
		}
		case 6:
			setopt(s, SOL_SOCKET, SO_RCVBUF, (int)(2048 + r.below(r.one_in(2) ? 16384 : 262144)));
			break;
		case 7:
			setopt(s, SOL_SOCKET, SO_RCVLOWAT, (int)(1 + r.below(4000)));
			break;
		default:
			pass(1 + r.below(4));
			break;
		}
	}
};

void stream(u32 seed)
{
	wire w;
	KT_ASSERT_TRUE(w);
	socket *l = listen_on(OWN, KPORT, 4);
	KT_ASSERT_NOT_NULL(l);
	endpoint ep;
	ep.to_send = STREAM_LEN;
	ep.send_fin = true;
	ep.connect(KPORT);
	socket *s = accept_within(l, 200);
	KT_ASSERT_NOT_NULL(s);
	reader rd{ fuzz_rng(seed * 0x9e3779b9u + 7), s, static_cast<u8 *>(vmalloc(BUF)) };
	KT_ASSERT_NOT_NULL(rd.buf);
	fuzz_rng &r = rd.r;
	unsigned idle = 0;
	for (int i = 0; i < 200000 && !rd.eof && idle < 20000; i++) {
		if (r.one_in(40)) {
			/* The wire changes its ways, and the peer its segment size. */
			auto &sw = peer_sw();
			sw.lose_every = r.one_in(3) ? 0 : 7 + r.below(50);
			sw.swap_next = r.one_in(2) ? r.below(20) : 0;
			sw.duplicate_next = r.one_in(3) ? r.below(10) : 0;
			ep.mss = (u16)(r.one_in(3) ? 20 + r.below(180) : 200 + r.below(1261));
		}
		u64 before = rd.delivered;
		rd.step();
		/* Frames reach the kernel only as time passes: the peer's queue must drain. */
		if (!r.one_in(3))
			pass(1);
		idle = rd.delivered == before ? idle + 1 : 0;
	}
	peer_sw() = {};
	/* What is left, read plainly. */
	for (int i = 0; i < 20000 && !rd.eof; i++) {
		int n = recv(s, rd.buf, BUF, MSG_DONTWAIT);
		if (n == -EAGAIN) {
			ep.push();
			pass(2);
			continue;
		}
		rd.result(n, true);
	}
	KT_EXPECT_TRUE(rd.eof);
	KT_EXPECT_EQ(rd.delivered, STREAM_LEN);
	KT_EXPECT_EQ(rd.faults, 0);
	if (rd.faults || rd.delivered != STREAM_LEN)
		printk("tcp_reader_fuzz: seed %u\n", seed);
	vfree(rd.buf);
	close(s);
	close(l);
	w.pass(10);
}

} // namespace

KTEST(tcp_reader_fuzz, every_byte_reaches_a_reader_of_many_ways_once_and_in_order)
{
	for (u32 seed = 1; seed <= 8 && !ktest_current.failed; seed++)
		stream(seed);
}
