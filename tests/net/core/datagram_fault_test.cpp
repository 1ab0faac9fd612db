/*
 * Datagram services against user memory that faults inside a page:
 * taking datagrams (peek and offset, the error order), copies between a
 * buffer's three parts and consumed or offset vectors, the checksumming
 * copies, the import of a message's vectors, poll, and the stream error
 * and memory wait. Hosted only.
 */
#include <qarno/ktest.h>
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/mm.h>
#include <qarno/net.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include "sim/usermem.h"
#include "tests/ktest/usermem_window.h"
#include "sock_fixture.h"
#include "tests/ktest/signals.h"
#include "tests/ktest/irqs_on.h"

using namespace sockt;

namespace {

constexpr unsigned long UBASE = 0x10000000;
alignas(8) u8 backing[4096];

// The fault is an absolute address from which accesses fail; the default lies beyond the window,
// so nothing faults. Each window clears the backing bytes, so one block's results cannot satisfy
// the next block's checks.
struct window : usermem_window {
	explicit window(unsigned long fault = ~0ul) : usermem_window(UBASE, backing, sizeof(backing), fault)
	{
		memset(backing, 0, sizeof(backing));
	}
};

void *ua(unsigned long off) { return reinterpret_cast<void *>(UBASE + off); }

// Because 7 is odd, the values repeat only after 256 bytes, so a copy misplaced by less than that
// shows up.
u8 byte_at(unsigned i) { return u8(i * 7 + 3); }

/* 100 linear bytes, two page fragments of 200, and a 150-byte member of the fragment list: 650 in all. */
skbuff *three_part_buffer()
{
	skbuff *skb = alloc_skb(100, GFP_KERNEL);
	u8 *p = skb_put(skb, 100);
	unsigned at = 0;
	for (unsigned i = 0; i < 100; i++)
		p[i] = byte_at(at++);
	for (int f = 0; f < 2; f++) {
		page *pg = alloc_page(GFP_KERNEL);
		u8 *q = static_cast<u8 *>(page_address(pg)) + 8;
		for (unsigned i = 0; i < 200; i++)
			q[i] = byte_at(at++);
		// The fragments start 8 bytes into their pages, so a copy that ignored the page offset
		// would bring the wrong bytes.
		skb_fill_page_desc(skb, f, pg, 8, 200);
	}
	skbuff *member = alloc_skb(150, GFP_KERNEL);
	u8 *m = skb_put(member, 150);
	for (unsigned i = 0; i < 150; i++)
		m[i] = byte_at(at++);
	skb_shinfo(skb)->frag_list = member;
	// Only the linear 100 bytes are counted so far. The fragments and the list member, 200 + 200 +
	// 150, are added by hand, giving len 650 with 550 of it outside the linear part.
	skb->len += 550;
	skb->data_len += 550;
	return skb;
}

bool user_bytes_are(unsigned long off, unsigned from, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		if (backing[off + i] != byte_at(from + i))
			return false;
	return true;
}

} // namespace

KTEST(net_datagram_fault, peek_with_offset_skips_whole_datagrams_but_never_empty_ones)
{
	proto_up p;
	sock_up s(&p.prot);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	skbuff *a = filled(1000), *b = filled(1000), *empty = filled(0);
	skb_queue_tail(&sk->receive_queue, a);
	skb_queue_tail(&sk->receive_queue, b);
	// An offset of 1500 passes over the 1000 bytes of a and leaves 500 to skip inside b.
	int peeked = -1, off = 1500, err = 1;
	KT_EXPECT_EQ(__skb_recv_datagram(sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &off, &err), b);
	KT_EXPECT_EQ(off, 500);
	KT_EXPECT_EQ(peeked, 0);
	KT_EXPECT_EQ(b->peeked, 1u);
	// One reference is the queue's and one the peek's, so the kfree_skb below drops only the
	// latter and b stays queued.
	KT_EXPECT_EQ(b->refcount, 2);
	kfree_skb(b);
	off = 0;
	KT_EXPECT_EQ(__skb_recv_datagram(sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &off, &err), a);
	kfree_skb(a);
	// Both datagrams are skipped whole, which leaves nothing to return.
	off = 2000;
	KT_EXPECT_NULL(__skb_recv_datagram(sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &off, &err));
	KT_EXPECT_EQ(err, -EAGAIN);

	/* A plain read unlinks the head. */
	KT_EXPECT_EQ(skb_recv_datagram(sk, 0, 1, &err), a);
	KT_EXPECT_EQ(skb_queue_len(&sk->receive_queue), 1u);
	kfree_skb(a);
	KT_EXPECT_EQ(skb_recv_datagram(sk, MSG_PEEK, 1, &err), b);
	kfree_skb(b);

	skb_queue_head(&sk->receive_queue, empty);
	off = 100;
	// An empty datagram is returned even with 100 bytes still to skip, and the offset is not used
	// up.
	KT_EXPECT_EQ(__skb_recv_datagram(sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &off, &err), empty);
	KT_EXPECT_EQ(off, 100);
	kfree_skb(empty);

	/* A peeked buffer killed while still first leaves the queue; one no longer first is not found. */
	KT_EXPECT_EQ(skb_recv_datagram(sk, MSG_PEEK, 1, &err), empty);
	KT_EXPECT_EQ(skb_kill_datagram(sk, empty, MSG_PEEK), 0);
	KT_EXPECT_EQ(skb_peek(&sk->receive_queue), b);
	// The extra reference is for the kill to drop; the one left over from the queue goes with the
	// kfree_skb at the end.
	skb_get(b);
	skb_unlink(b, &sk->receive_queue);
	KT_EXPECT_EQ(skb_kill_datagram(sk, b, MSG_PEEK), -ENOENT);
	// The kill that returned -ENOENT counts as a drop too.
	KT_EXPECT_EQ(sk->drops, 2);
	kfree_skb(b);
}

KTEST(net_datagram_fault, a_read_with_nothing_queued_ends_in_order)
{
	kt_irqs_on irqs;
	proto_up p;
	// The rows follow the order of the checks. A listening stream passes the connection check and
	// gets as far as the signal. A signal gives -ERESTARTSYS when the wait has no limit and -EINTR
	// when it has one.
	struct {
		const char *what;
		int type, state, err, shutdown;
		bool signal;
		long timeo;
		int want_err;
	} cases[] = {
		{ "non-blocking", SOCK_DGRAM, TCP_CLOSE, 0, 0, false, 0, -EAGAIN },
		{ "pending error, taken", SOCK_DGRAM, TCP_CLOSE, 111, 0, false, MAX_SCHEDULE_TIMEOUT, -111 },
		{ "receive side shut: end of file", SOCK_DGRAM, TCP_CLOSE, 0, RCV_SHUTDOWN, false, MAX_SCHEDULE_TIMEOUT, 0 },
		{ "unconnected stream", SOCK_STREAM, TCP_CLOSE, 0, 0, false, MAX_SCHEDULE_TIMEOUT, -ENOTCONN },
		{ "unconnected sequenced packets", SOCK_SEQPACKET, TCP_SYN_SENT, 0, 0, false, 5, -ENOTCONN },
		{ "listening stream with a signal", SOCK_STREAM, TCP_LISTEN, 0, 0, true, MAX_SCHEDULE_TIMEOUT,
		  -ERESTARTSYS },
		{ "signal with a time-out", SOCK_DGRAM, TCP_CLOSE, 0, 0, true, 5, -EINTR },
	};
	for (auto &c : cases) {
		sock_up s(&p.prot, c.type);
		KT_ASSERT_NOT_NULL(s.sk);
		s.sk->state = (u8)c.state;
		s.sk->err = c.err;
		s.sk->shutdown = c.shutdown;
		s.sk->rcvtimeo = c.timeo;
		if (c.signal)
			current_thread_info()->flags |= _TIF_SIGPENDING;
		// Starts at 1 so that the end-of-file row, which wants 0, proves that the call stored a
		// value.
		int err = 1;
		skbuff *skb = skb_recv_datagram(s.sk, 0, 0, &err);
		// Cleared before any check, so the made-up signal does not carry over into the next row.
		current_thread_info()->flags &= ~_TIF_SIGPENDING;
		if (err != c.want_err)
			printk("case: %s\n", c.what);
		KT_EXPECT_NULL(skb);
		KT_EXPECT_EQ(err, c.want_err);
		// Holds for the row with error 111 as well: reporting the error takes it off the sock.
		KT_EXPECT_EQ(s.sk->err, 0);
	}

	/* A time-out runs out on the clock. */
	sock_up s(&p.prot);
	s.sk->rcvtimeo = 3;
	int err = 0;
	unsigned long start = jiffies;
	KT_EXPECT_NULL(skb_recv_datagram(s.sk, 0, 0, &err));
	KT_EXPECT_EQ(err, -EAGAIN);
	KT_EXPECT_GE(jiffies - start, 3ul);
}

KTEST(net_datagram_fault, copies_walk_all_three_parts)
{
	skbuff *skb = three_part_buffer();
	KT_ASSERT_EQ(skb->len, 650u);
	{
		window w;
		/* Consumed vectors, an empty one between; from offset 50 through every part. */
		iovec iov[3] = { { ua(0), 100 }, { ua(100), 0 }, { ua(104), 500 } };
		// Bytes 50 to 629 are copied: 100 fill the first vector and 480 go to the third, which
		// then starts at 104 + 480 = 584 with 20 bytes left.
		KT_EXPECT_EQ(skb_copy_datagram_iovec(skb, 50, iov, 580), 0);
		KT_EXPECT_TRUE(user_bytes_are(0, 50, 100));
		KT_EXPECT_TRUE(user_bytes_are(104, 150, 480));
		KT_EXPECT_EQ(iov[0].iov_len, 0u);
		KT_EXPECT_EQ(iov[2].iov_base, ua(584));
		KT_EXPECT_EQ(iov[2].iov_len, 20u);
		/* Past the data. */
		iovec more = { ua(1000), 100 };
		// The vector has room for the 60 bytes, but 600 + 60 runs past the buffer's 650.
		KT_EXPECT_EQ(skb_copy_datagram_iovec(skb, 600, &more, 60), -EFAULT);
	}
	{
		/* Offset vectors stay as they are. */
		window w;
		iovec iov[2] = { { ua(0), 10 }, { ua(16), 1000 } };
		// Offset 5 leaves room for 5 bytes in the first vector, so bytes 290 to 294 go there and
		// the other 295 go to the second.
		KT_EXPECT_EQ(skb_copy_datagram_const_iovec(skb, 290, iov, 5, 300), 0);
		KT_EXPECT_TRUE(user_bytes_are(5, 290, 5));
		KT_EXPECT_TRUE(user_bytes_are(16, 295, 295));
		KT_EXPECT_EQ(iov[0].iov_len, 10u);
		KT_EXPECT_EQ(iov[1].iov_base, ua(16));
	}
	{
		/* A fault partway is -EFAULT. */
		window w(UBASE + 300);
		iovec iov = { ua(0), 650 };
		KT_EXPECT_EQ(skb_copy_datagram_iovec(skb, 0, &iov, 650), -EFAULT);
		KT_EXPECT_TRUE(user_bytes_are(0, 0, 300));
	}
	{
		/* The other way: user bytes into every part. */
		window w;
		// The complement differs from the buffer's present byte at every position, so a byte that
		// was not copied cannot pass the comparison.
		for (unsigned i = 0; i < 650; i++)
			backing[i] = u8(~byte_at(i));
		// The split at 333 falls inside the second fragment, so one part of the buffer is filled
		// from two vectors.
		iovec iov[2] = { { ua(0), 333 }, { ua(333), 317 } };
		KT_EXPECT_EQ(skb_copy_datagram_from_iovec(skb, 0, iov, 0, 650), 0);
		u8 out[650];
		KT_ASSERT_EQ(skb_copy_bits(skb, 0, out, 650), 0);
		KT_EXPECT_MEMEQ(out, backing, 650);
		usermem_set_fault(UBASE, UBASE + 400);
		KT_EXPECT_EQ(skb_copy_datagram_from_iovec(skb, 0, iov, 0, 650), -EFAULT);
	}
	kfree_skb(skb);
}

KTEST(net_datagram_fault, vector_copies_consume_or_leave_the_vectors)
{
	window w(UBASE + 2048);
	u8 k[64];
	for (unsigned i = 0; i < sizeof(k); i++)
		k[i] = byte_at(i);
	iovec iov[3] = { { ua(0), 5 }, { ua(100), 0 }, { ua(200), 40 } };
	// 5 bytes go to the first vector and 25 to the third, leaving 15 there; the next call carries
	// on at 200 + 25.
	KT_EXPECT_EQ(memcpy_toiovec(iov, k, 30), 0);
	KT_EXPECT_TRUE(user_bytes_are(0, 0, 5) && user_bytes_are(200, 5, 25));
	KT_EXPECT_EQ(iov[2].iov_len, 15u);
	KT_EXPECT_EQ(memcpy_toiovec(iov, k, 10), 0);
	KT_EXPECT_TRUE(user_bytes_are(225, 0, 10));

	iovec fixed[2] = { { ua(300), 8 }, { ua(400), 32 } };
	// Offset 10 passes the first vector's 8 bytes and lands 2 into the second, at 402. The read
	// back uses the same vectors and offset, which works only if they were left unchanged.
	KT_EXPECT_EQ(memcpy_toiovecend(fixed, k, 10, 20), 0);
	KT_EXPECT_TRUE(user_bytes_are(402, 0, 20));
	u8 back[20] = {};
	KT_EXPECT_EQ(memcpy_fromiovecend(back, fixed, 10, 20), 0);
	KT_EXPECT_MEMEQ(back, k, 20);
	KT_EXPECT_EQ(fixed[1].iov_len, 32u);

	// 2040 + 16 crosses the fault at 2048. The second call gets a vector of its own, since the
	// first may have consumed part of this one.
	iovec faulting = { ua(2040), 16 };
	KT_EXPECT_EQ(memcpy_fromiovec(back, &faulting, 16), -EFAULT);
	iovec faulting2 = { ua(2040), 16 };
	KT_EXPECT_EQ(memcpy_toiovec(&faulting2, k, 16), -EFAULT);
}

KTEST(net_datagram_fault, verify_iovec_caps_the_total)
{
	window w;
	// The first vector alone reaches the largest total an int can return, so the later two are cut
	// to length 0 instead of the call failing.
	iovec user_vec[3] = { { ua(512), 0x7fffffff }, { ua(600), 0x7fffffff }, { ua(700), 4 } };
	memcpy(backing, user_vec, sizeof(user_vec));
	iovec kvec[3];
	char addr[128];
	msghdr m = {};
	m.msg_iov = static_cast<iovec *>(ua(0));
	m.msg_iovlen = 3;
	m.msg_name = ua(1024);
	KT_EXPECT_EQ(verify_iovec(&m, kvec, addr, VERIFY_READ), 0x7fffffff);
	// The name length is 0 here, so the name pointer is cleared even though the caller set one.
	KT_EXPECT_NULL(m.msg_name);
	KT_EXPECT_EQ(m.msg_iov, kvec);
	KT_EXPECT_EQ(kvec[0].iov_len, 0x7fffffffu);
	KT_EXPECT_EQ(kvec[1].iov_len, 0u);
	KT_EXPECT_EQ(kvec[2].iov_len, 0u);

	/* Writing mode points the name at the buffer without reading it. */
	m.msg_iov = static_cast<iovec *>(ua(0));
	m.msg_iovlen = 1;
	m.msg_name = ua(1024);
	m.msg_namelen = 16;
	KT_EXPECT_EQ(verify_iovec(&m, kvec, addr, VERIFY_WRITE), 0x7fffffff);
	KT_EXPECT_EQ(m.msg_name, static_cast<void *>(addr));

	// The fault lies within the array of two vectors, so the array cannot be read in full and the
	// import fails.
	usermem_set_fault(UBASE, UBASE + 8);
	m.msg_iov = static_cast<iovec *>(ua(0));
	m.msg_iovlen = 2;
	m.msg_namelen = 0;
	KT_EXPECT_EQ(verify_iovec(&m, kvec, addr, VERIFY_WRITE), -EFAULT);
}

KTEST(net_datagram_fault, checksumming_copy_across_odd_vectors)
{
	window w(UBASE + 1024);
	for (unsigned i = 0; i < 64; i++)
		backing[i] = byte_at(i);
	/* Pieces of 3, 1, 2, 7 and 5 bytes: units left open across three vectors, one closed by a later one. */
	iovec iov[6] = { { ua(100), 8 }, { ua(0), 3 }, { ua(3), 1 }, { ua(4), 2 }, { ua(6), 7 }, { ua(13), 5 } };
	// Offset 8 skips the first vector, whose bytes are zero and would spoil the comparison. The
	// other five hold 18 bytes together, so the lengths stop at every point within and between
	// them.
	for (unsigned len = 1; len <= 18; len++) {
		u8 out[32] = {};
		u32 sum = 0x1234;
		KT_EXPECT_EQ(csum_partial_copy_fromiovecend(out, iov, 8, len, &sum), 0);
		KT_EXPECT_MEMEQ(out, backing, len);
		// Folded values are compared because two 32-bit partial sums can differ and still stand
		// for the same checksum.
		KT_EXPECT_EQ(csum_fold(sum), csum_fold(csum_partial(backing, len, 0x1234)));
	}
	// The first vector ends at 1022 and is readable; the second crosses 1024 after 22 bytes have
	// been summed. The caller's sum must still be the old 77.
	iovec far[2] = { { ua(1000), 22 }, { ua(1020), 8 } };
	u8 out[32];
	u32 sum = 77;
	KT_EXPECT_EQ(csum_partial_copy_fromiovecend(out, far, 0, 30, &sum), -EFAULT);
	KT_EXPECT_EQ(sum, 77u);
}

namespace {

/* An 8-byte header and len bytes of payload whose Internet checksum over the whole is correct. */
skbuff *checksummed(unsigned len, bool corrupt)
{
	skbuff *skb = alloc_skb(8 + len, GFP_KERNEL);
	u8 *p = skb_put(skb, 8 + len);
	for (unsigned i = 0; i < 8 + len; i++)
		p[i] = byte_at(i);
	// The check field counts as zero while the sum is taken; with the result stored in it, the
	// whole buffer sums to a valid checksum.
	p[6] = p[7] = 0;
	u16 check = csum_fold(csum_partial(p, 8 + len, 0));
	memcpy(p + 6, &check, 2);
	if (corrupt)
		p[8 + len / 2] ^= 0x40;
	// Says that nothing has verified the sum yet, so the copy has to do it.
	skb->ip_summed = CHECKSUM_NONE;
	return skb;
}

} // namespace

KTEST(net_datagram_fault, checksum_copy_verifies_before_the_reader_sees_bytes)
{
	window w;
	struct {
		bool corrupt, short_vector;
		int want;
	} cases[] = { { false, false, 0 }, { true, false, -EINVAL }, { false, true, 0 }, { true, true, -EINVAL } };
	for (auto &c : cases) {
		memset(backing, 0, sizeof(backing));
		skbuff *skb = checksummed(301, c.corrupt);
		// The empty vector must be passed over. The 301 payload bytes fit into one vector of 1000,
		// or else split into 100 and 201.
		iovec iov[3] = { { ua(0), 0 }, { ua(0), c.short_vector ? 100u : 1000u }, { ua(200), 1000 } };
		KT_EXPECT_EQ(skb_copy_and_csum_datagram_iovec(skb, 8, iov), c.want);
		/* One long vector takes the bytes while summing; a short one only after the sum proved good. */
		bool copied = memcmp(backing, skb->data + 8, 100) == 0;
		// With a long vector, corrupt bytes have already reached user memory when -EINVAL comes
		// back; the caller has to go by the return value.
		KT_EXPECT_EQ(copied, !c.short_vector || c.want == 0);
		// A failed sum puts the vector back to 1000, so the caller can use it again for another
		// datagram; success leaves 699.
		if (!c.short_vector)
			KT_EXPECT_EQ(iov[1].iov_len, c.want ? 1000u : 1000u - 301);
		if (c.want == 0)
			KT_EXPECT_EQ(skb->ip_summed, c.short_vector ? CHECKSUM_UNNECESSARY : CHECKSUM_NONE);
		kfree_skb(skb);
	}
	/* Nothing to copy past the header. */
	skbuff *skb = checksummed(0, false);
	iovec iov = { ua(0), 10 };
	KT_EXPECT_EQ(skb_copy_and_csum_datagram_iovec(skb, 8, &iov), 0);
	kfree_skb(skb);
}

KTEST(net_datagram_fault, poll_mask_cases)
{
	proto_up p;
	// The last row charges half of the send buffer, 81920 bytes, which is already too much to
	// count as writable; poll then also sets the no-space flag. A stream still connecting reports
	// nothing, while a closed one reports a hang-up.
	struct {
		int type, state, err, shutdown, wmem;
		bool queued;
		unsigned want;
		bool nospace;
	} cases[] = {
		{ SOCK_DGRAM, TCP_CLOSE, 0, 0, 1, false, POLLOUT | POLLWRNORM | POLLWRBAND, false },
		{ SOCK_DGRAM, TCP_CLOSE, 0, 0, 1, true, POLLIN | POLLRDNORM | POLLOUT | POLLWRBAND, false },
		{ SOCK_DGRAM, TCP_CLOSE, 5, 0, 1, false, POLLERR | POLLOUT | POLLWRBAND, false },
		{ SOCK_DGRAM, TCP_CLOSE, 0, RCV_SHUTDOWN, 1, false, POLLRDHUP | POLLIN | POLLRDNORM | POLLOUT | POLLWRBAND,
		  false },
		{ SOCK_DGRAM, TCP_CLOSE, 0, SHUTDOWN_MASK, 1, false,
		  POLLHUP | POLLRDHUP | POLLIN | POLLRDNORM | POLLOUT | POLLWRBAND, false },
		{ SOCK_STREAM, TCP_CLOSE, 0, 0, 1, false, POLLHUP | POLLOUT | POLLWRBAND, false },
		{ SOCK_STREAM, TCP_SYN_SENT, 0, 0, 1, false, 0, false },
		{ SOCK_DGRAM, TCP_CLOSE, 0, 0, 163840 / 2, false, 0, true },
	};
	for (auto &c : cases) {
		sock_up s(&p.prot, c.type);
		KT_ASSERT_NOT_NULL(s.sk);
		s.sk->state = (u8)c.state;
		s.sk->err = c.err;
		s.sk->shutdown = c.shutdown;
		s.sk->wmem_alloc = c.wmem;
		if (c.queued)
			skb_queue_tail(&s.sk->receive_queue, filled(1));
		KT_EXPECT_EQ(datagram_poll(nullptr, &s.so, nullptr), c.want);
		KT_EXPECT_EQ(test_bit(SOCKETF_ASYNC_NOSPACE, &s.so.flags) != 0, c.nospace);
		// The invented charge and error are taken back before the sock goes away with the scope.
		s.sk->wmem_alloc = 1;
		s.sk->err = 0;
	}
}

KTEST(net_datagram_fault, stream_errors_and_the_memory_wait)
{
	kt_irqs_on irqs;
	ktsig::reset();
	proto_up p;
	sock_up s(&p.prot, SOCK_STREAM);
	sock *sk = s.sk;
	KT_ASSERT_NOT_NULL(sk);
	sigset_t block = {};
	sigaddset(&block, SIGPIPE);
	// Blocked, SIGPIPE stays in the pending set, where the checks below can see whether it was
	// sent.
	get_current()->blocked = block;

	KT_EXPECT_EQ(sk_stream_error(sk, MSG_NOSIGNAL, -EPIPE), -EPIPE);
	KT_EXPECT_FALSE(sigismember(&get_current()->pending.signal, SIGPIPE));
	// A pending error replaces the -EPIPE passed in and is used up; as the result is then not
	// -EPIPE, no signal follows.
	sk->err = 104;
	KT_EXPECT_EQ(sk_stream_error(sk, 0, -EPIPE), -104);
	KT_EXPECT_EQ(sk->err, 0);
	KT_EXPECT_EQ(sk_stream_error(sk, 0, -EAGAIN), -EAGAIN);
	KT_EXPECT_FALSE(sigismember(&get_current()->pending.signal, SIGPIPE));
	KT_EXPECT_EQ(sk_stream_error(sk, 0, -EPIPE), -EPIPE);
	KT_EXPECT_TRUE(sigismember(&get_current()->pending.signal, SIGPIPE));
	ktsig::reset();

	/* Send buffer left: the pool is short, and the wait is a short random one whatever the caller asked. */
	long timeo = MAX_SCHEDULE_TIMEOUT;
	// The wait is entered with the sock locked and returns with it locked, hence the release after
	// each call.
	lock_sock(sk);
	unsigned long start = jiffies;
	KT_EXPECT_EQ(sk_stream_wait_memory(sk, &timeo), 0);
	release_sock(sk);
	KT_EXPECT_GE(jiffies - start, 2ul);
	KT_EXPECT_LE(jiffies - start, 202ul);
	// The short pause is not charged to the caller's time-out.
	KT_EXPECT_EQ(timeo, MAX_SCHEDULE_TIMEOUT);

	// With the send side shut there is nothing to wait for, so the call fails although the
	// time-out is unlimited.
	sk->shutdown = SEND_SHUTDOWN;
	lock_sock(sk);
	KT_EXPECT_EQ(sk_stream_wait_memory(sk, &timeo), -EPIPE);
	release_sock(sk);
}
