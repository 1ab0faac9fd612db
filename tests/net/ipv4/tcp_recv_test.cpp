/*
 * TCP's receive calls over a receive queue filled by hand (the state
 * reception leaves): the SYN's sequence number, peeking, truncating, the
 * FIN that ends a read, urgent data out of line and in line, reading by
 * actor, the errors by state, and what a close makes of unread data.
 */
#include <net/inet_connection_sock.h>
#include <net/tcp.h>
#include <qarno/fs.h>
#include <qarno/pipe.h>
#include <qarno/string.h>
#include <qarno/tcp_sockopt.h>
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

/* A connected-looking socket whose receive queue the test fills. */
struct rsock {
	inett::irqs_on on;
	socket *s;
	rsock() : s(tcp_socket())
	{
		if (!s)
			return;
		tcp_sock *tp = tcp_sk(s->sk);
		s->sk->state = TCP_ESTABLISHED;
		tp->rcv_nxt = tp->read_seq = 1000;
		/* A wide open window: reading finds no reason to announce a new one. */
		tp->adv_wnd_seq = 1000;
		tp->rcv_wnd = 1 << 20;
		tp->rcv_win_max = tp->rcv_win_limit = 65535;
		tp->our_mss = 536;
		inet_csk(s->sk)->icsk_ack.rcv_mss = 536;
	}
	~rsock()
	{
		if (s) {
			s->sk->state = TCP_CLOSE;
			sock_release(s);
		}
	}
	tcp_sock *tp() const { return tcp_sk(s->sk); }
	/* Queues payload at seq as reception would: header pulled, control area filled, RCV.NXT past it. */
	void queue(u32 seq, const char *data, u8 flags = 0)
	{
		unsigned len = (unsigned)strlen(data);
		skbuff *skb = alloc_skb(64 + len, GFP_KERNEL);
		skb_reserve(skb, 40);
		tcphdr *th = reinterpret_cast<tcphdr *>(skb_put(skb, sizeof(tcphdr)));
		memset(th, 0, sizeof(*th));
		th->doff = 5;
		th->syn = !!(flags & SYN);
		th->fin = !!(flags & FIN);
		skb_reset_transport_header(skb);
		skb_pull(skb, sizeof(tcphdr));
		memcpy(skb_put(skb, len), data, len);
		tcp_seg_cb *cb = TCP_SEG_CB(skb);
		memset(cb, 0, sizeof(*cb));
		cb->seq = seq;
		cb->seg_end = seq + len + !!(flags & SYN) + !!(flags & FIN);
		cb->tcp_flags = flags;
		__skb_queue_tail(&s->sk->receive_queue, skb);
		tp()->rcv_nxt = cb->seg_end;
	}
	/* A read that never waits; read_flags waits unless the flags say MSG_DONTWAIT. */
	int read(char *buf, size_t len, int flags, unsigned *msg_flags = nullptr)
	{
		return read_flags(buf, len, flags | MSG_DONTWAIT, msg_flags);
	}
	int read_flags(char *buf, size_t len, int flags, unsigned *msg_flags = nullptr)
	{
		msghdr msg = {};
		kvec v = {buf, len};
		int n = kernel_recvmsg(s, &msg, &v, 1, len, flags);
		if (msg_flags)
			*msg_flags = msg.msg_flags;
		if (n > 0 && (size_t)n < len)
			buf[n] = 0;
		return n;
	}
};

} // namespace

KTEST(tcp_recv, peek_truncate_and_the_fin_end_a_read_where_they_should)
{
	rsock r;
	KT_ASSERT_NOT_NULL(r.s);
	r.tp()->read_seq = 1001;
	/* The SYN takes sequence number 1000; "abc" is 1001-1003. */
	r.queue(1000, "abc", SYN);
	r.queue(1004, "defgh");
	r.queue(1009, "", FIN);
	char buf[64];
	KT_EXPECT_EQ(r.read(buf, 4, MSG_PEEK), 4);
	KT_EXPECT_EQ(strcmp(buf, "abcd"), 0);
	KT_EXPECT_EQ(r.tp()->read_seq, 1001u);
	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(r.read(buf, 2, MSG_TRUNC), 2);
	KT_EXPECT_EQ(buf[0], 0);
	KT_EXPECT_EQ(r.tp()->read_seq, 1003u);
	/* The rest of the data; the FIN ends the read and takes its sequence number. */
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), 6);
	KT_EXPECT_EQ(strcmp(buf, "cdefgh"), 0);
	KT_EXPECT_EQ(r.tp()->read_seq, 1010u);
	KT_EXPECT_TRUE(skb_queue_empty(&r.s->sk->receive_queue));
	/* With the receiving half shut, as reception leaves it after a FIN: end of file. */
	r.s->sk->shutdown |= RCV_SHUTDOWN;
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), 0);
}

namespace {

/* Reception's share of a peek: what arrived while the reader held the lock, queued as release_sock hands it over. */
rsock *backlog_reader;
const char *backlog_data;

int queue_from_backlog(sock *, skbuff *skb)
{
	kfree_skb(skb);
	backlog_reader->queue(backlog_reader->tp()->rcv_nxt, backlog_data);
	return 0;
}

} // namespace

KTEST(tcp_recv, a_peek_that_lets_the_backlog_in_goes_on_where_it_stopped)
{
	const struct {
		const char *queued, *later, *want;
		bool urgent; /* the first byte urgent, out of line */
	} cases[] = {
		{"abc", "def", "abcdef", false},
		{"Uc", "def", "cdef", true},
	};
	for (const auto &c : cases) {
		rsock r;
		KT_ASSERT_NOT_NULL(r.s);
		r.queue(1000, c.queued);
		if (c.urgent) {
			r.tp()->urg_ptr_seq = 1000;
			r.tp()->urg_state = TCP_URG_VALID | 'U';
		}
		backlog_reader = &r;
		backlog_data = c.later;
		r.s->sk->backlog_rcv = queue_from_backlog;
		KT_ASSERT_EQ(sk_add_backlog(r.s->sk, alloc_skb(0, GFP_KERNEL), 1u << 20), 0);
		char buf[64] = {};
		KT_EXPECT_EQ(r.read_flags(buf, sizeof(buf), MSG_PEEK), (int)strlen(c.want));
		KT_EXPECT_EQ(strcmp(buf, c.want), 0);
		KT_EXPECT_EQ(r.tp()->read_seq, 1000u);
		KT_EXPECT_NULL(r.s->sk->backlog_tail);
	}
}

KTEST(tcp_recv, urgent_data_stays_out_of_line_unless_asked_in)
{
	rsock r;
	KT_ASSERT_NOT_NULL(r.s);
	r.queue(1000, "xyzUrest");
	tcp_sock *tp = r.tp();
	tp->urg_ptr_seq = 1003;
	tp->urg_state = TCP_URG_VALID | 'U';
	char buf[64];
	unsigned fl;
	/* The read stops before the urgent byte. */
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), 3);
	KT_EXPECT_EQ(strcmp(buf, "xyz"), 0);
	int mark = -1;
	KT_EXPECT_EQ(r.s->ops->ioctl(r.s, 0x40047307, reinterpret_cast<unsigned long>(&mark)), 0);
	KT_EXPECT_EQ(mark, 1);
	/* Peeked out of band it stays; read, it is gone. */
	KT_EXPECT_EQ(r.read(buf, 1, MSG_OOB | MSG_PEEK, &fl), 1);
	KT_EXPECT_EQ(buf[0], 'U');
	KT_EXPECT_TRUE(fl & MSG_OOB);
	KT_EXPECT_EQ(r.read(buf, 0, MSG_OOB | MSG_PEEK, &fl), 0);
	KT_EXPECT_TRUE(fl & MSG_TRUNC);
	KT_EXPECT_EQ(r.read(buf, 10, MSG_OOB, &fl), 1);
	KT_EXPECT_EQ(buf[0], 'U');
	KT_EXPECT_EQ(r.read(buf, 10, MSG_OOB), -EINVAL);
	/* The next ordinary read steps over the urgent byte. */
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), 4);
	KT_EXPECT_EQ(strcmp(buf, "rest"), 0);
	KT_EXPECT_EQ(tp->urg_state, 0);

	/* In line, the byte is ordinary data at its place. */
	rsock in;
	KT_ASSERT_NOT_NULL(in.s);
	sock_set_flag(in.s->sk, SKF_URGINLINE);
	in.queue(1000, "abUc");
	in.tp()->urg_ptr_seq = 1002;
	in.tp()->urg_state = TCP_URG_VALID | 'U';
	KT_EXPECT_EQ(in.read(buf, sizeof(buf), MSG_OOB), -EINVAL);
	KT_EXPECT_EQ(in.read(buf, sizeof(buf), 0), 2);
	KT_EXPECT_EQ(in.read(buf, sizeof(buf), 0), 2);
	KT_EXPECT_EQ(strcmp(buf, "Uc"), 0);

	/* Announced but not here: try again, unless the connection is over. */
	rsock wait;
	KT_ASSERT_NOT_NULL(wait.s);
	wait.tp()->urg_state = TCP_URG_NOTYET;
	KT_EXPECT_EQ(wait.read(buf, 1, MSG_OOB), -EAGAIN);
	wait.s->sk->shutdown |= RCV_SHUTDOWN;
	KT_EXPECT_EQ(wait.read(buf, 1, MSG_OOB), 0);
	wait.tp()->urg_state = 0;
	KT_EXPECT_EQ(wait.read(buf, 1, MSG_OOB), -EINVAL);
}

KTEST(tcp_recv, errors_by_state)
{
	rsock r;
	KT_ASSERT_NOT_NULL(r.s);
	char buf[8];
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), -EAGAIN);
	r.s->sk->state = TCP_LISTEN;
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), -ENOTCONN);
	r.s->sk->state = TCP_CLOSE;
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), -ENOTCONN);
	/* A connection that ended normally reads as end of file. */
	sock_set_flag(r.s->sk, SKF_DONE);
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), 0);
	sock_reset_flag(r.s->sk, SKF_DONE);
	r.s->sk->state = TCP_ESTABLISHED;
	r.s->sk->err = ECONNRESET;
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), -ECONNRESET);
	KT_EXPECT_EQ(r.s->sk->err, 0);
	/* Repair reads only by peeking, and only a selected queue. */
	r.tp()->repair = 1;
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), -EPERM);
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), MSG_PEEK), -EINVAL);
	r.tp()->repair_queue = TCP_RECV_QUEUE;
	r.queue(1000, "ab");
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), MSG_PEEK), 2);
	KT_EXPECT_EQ(r.tp()->read_seq, 1000u);
	r.tp()->repair = 0;
}

namespace {

char actor_buf[64];
size_t actor_len;

int collect(read_descriptor *desc, skbuff *skb, unsigned int offset, size_t len)
{
	size_t n = min(len, desc->count);
	skb_copy_bits(skb, (int)offset, actor_buf + actor_len, (int)n);
	actor_len += n;
	desc->count -= n;
	return (int)n;
}

} // namespace

KTEST(tcp_recv, reading_by_actor_stops_at_the_urgent_byte_and_at_the_count)
{
	rsock r;
	KT_ASSERT_NOT_NULL(r.s);
	r.queue(1000, "hello");
	r.queue(1005, "world!");
	actor_len = 0;
	read_descriptor desc = {};
	desc.count = 7;
	KT_EXPECT_EQ(tcp_read_sock(r.s->sk, &desc, collect), 7);
	KT_EXPECT_EQ(memcmp(actor_buf, "hellowo", 7), 0);
	KT_EXPECT_EQ(r.tp()->read_seq, 1007u);
	/* The urgent byte at 1009 cuts the next walk short. */
	r.tp()->urg_ptr_seq = 1009;
	r.tp()->urg_state = TCP_URG_VALID | 'd';
	desc.count = 100;
	KT_EXPECT_EQ(tcp_read_sock(r.s->sk, &desc, collect), 2);
	KT_EXPECT_EQ(memcmp(actor_buf + 7, "rl", 2), 0);
	r.tp()->urg_state = 0;
	KT_EXPECT_EQ(tcp_read_sock(r.s->sk, &desc, collect), 2);
	KT_EXPECT_EQ(memcmp(actor_buf, "helloworld!", 11), 0);
	KT_EXPECT_TRUE(skb_queue_empty(&r.s->sk->receive_queue));
	r.s->sk->state = TCP_LISTEN;
	KT_EXPECT_EQ(tcp_read_sock(r.s->sk, &desc, collect), -ENOTCONN);
}

namespace {

/* An actor that lets the lock go, as splicing does, while another reader reads on: its first call only. */
socket *other_sock;
size_t other_len;
char other_buf[16];
int other_got;

int collect_while_another_reads(read_descriptor *desc, skbuff *skb, unsigned int offset, size_t len)
{
	int n = collect(desc, skb, offset, min(len, (size_t)2));
	if (other_len) {
		release_sock(other_sock->sk);
		msghdr msg = {};
		kvec v = {other_buf, other_len};
		other_got = kernel_recvmsg(other_sock, &msg, &v, 1, other_len, MSG_DONTWAIT);
		other_len = 0;
		lock_sock(other_sock->sk);
	}
	return n;
}

} // namespace

KTEST(tcp_recv, a_read_by_actor_goes_on_after_another_reader_that_ran_meanwhile)
{
	/* The other reader takes 3 bytes (behind the actor's place) or 7 (past the first buffer). */
	const struct {
		size_t other;
		const char *other_got, *actor_got;
	} cases[] = {
		{3, "hel", "heloworld"},
		{7, "hellowo", "herld"},
	};
	for (const auto &c : cases) {
		rsock r;
		KT_ASSERT_NOT_NULL(r.s);
		r.queue(1000, "hello");
		r.queue(1005, "world");
		other_sock = r.s;
		other_len = c.other;
		memset(other_buf, 0, sizeof(other_buf));
		actor_len = 0;
		memset(actor_buf, 0, sizeof(actor_buf));
		read_descriptor desc = {};
		desc.count = 100;
		lock_sock(r.s->sk);
		int n = tcp_read_sock(r.s->sk, &desc, collect_while_another_reads);
		release_sock(r.s->sk);
		KT_EXPECT_EQ(other_got, (int)c.other);
		KT_EXPECT_EQ(strcmp(other_buf, c.other_got), 0);
		KT_EXPECT_EQ(n, (int)strlen(c.actor_got));
		KT_EXPECT_EQ(strcmp(actor_buf, c.actor_got), 0);
		/* Nothing left behind, nothing read twice by the kernel's count: the place is the end. */
		KT_EXPECT_EQ(r.tp()->read_seq, 1010u);
		KT_EXPECT_TRUE(skb_queue_empty(&r.s->sk->receive_queue));
	}
}

KTEST(tcp_recv, a_splice_at_the_urgent_mark_returns_what_it_has)
{
	rsock r;
	KT_ASSERT_NOT_NULL(r.s);
	file f = {};
	r.s->file = &f;
	r.queue(1000, "abUc");
	/* Splicing finds the socket through the buffer, as reception leaves it. */
	skb_peek(&r.s->sk->receive_queue)->sk = r.s->sk;
	r.tp()->urg_ptr_seq = 1002;
	r.tp()->urg_state = TCP_URG_VALID | 'U';
	pipe_info *pipe = alloc_pipe_info(nullptr);
	KT_ASSERT_NOT_NULL(pipe);
	pipe->readers = 1;
	loff_t pos = 0;
	/* Up to the mark, then nothing more: a blocking splice must not wait on data it will never take. */
	KT_EXPECT_EQ(tcp_splice_read(r.s, &pos, pipe, 100, 0), 2);
	KT_EXPECT_EQ(tcp_splice_read(r.s, &pos, pipe, 100, 0), 0);
	KT_EXPECT_EQ(pipe->nrbufs, 1u);
	/* An ordinary read steps over the urgent byte. */
	char buf[8];
	KT_EXPECT_EQ(r.read(buf, sizeof(buf), 0), 1);
	KT_EXPECT_EQ(buf[0], 'c');
	__free_pipe_info(pipe);
	r.s->file = nullptr;
}

KTEST(tcp_recv, a_close_resets_what_it_cannot_finish)
{
	auto stat = [](ext_mib f) { return init_net.ipv4.mib.ext[u8(f)]; };
	/* Unread data would be lost without the peer knowing. */
	{
		rsock r;
		KT_ASSERT_NOT_NULL(r.s);
		r.queue(1000, "unread");
		unsigned long before = stat(ext_mib::TCPAbortOnClose);
		::sock *sk = r.s->sk;
		sock_hold(sk);
		sock_release(r.s);
		r.s = nullptr;
		KT_EXPECT_EQ(stat(ext_mib::TCPAbortOnClose), before + 1);
		KT_EXPECT_EQ(sk->state, TCP_CLOSE);
		KT_EXPECT_TRUE(sock_flag(sk, SKF_DEAD));
		KT_EXPECT_EQ(sk->shutdown, SHUTDOWN_MASK);
		sock_put(sk);
	}
	/* A linger time of 0 aborts. */
	{
		rsock r;
		KT_ASSERT_NOT_NULL(r.s);
		sock_set_flag(r.s->sk, SKF_LINGER);
		r.s->sk->linger_time = 0;
		unsigned long before = stat(ext_mib::TCPAbortOnData), unread = stat(ext_mib::TCPAbortOnClose);
		sock_release(r.s);
		r.s = nullptr;
		KT_EXPECT_EQ(stat(ext_mib::TCPAbortOnData), before + 1);
		KT_EXPECT_EQ(stat(ext_mib::TCPAbortOnClose), unread);
	}
	/* A connection not yet made just goes. */
	{
		rsock r;
		KT_ASSERT_NOT_NULL(r.s);
		r.s->sk->state = TCP_SYN_SENT;
		::sock *sk = r.s->sk;
		sock_hold(sk);
		sock_release(r.s);
		r.s = nullptr;
		KT_EXPECT_EQ(sk->state, TCP_CLOSE);
		sock_put(sk);
	}
}
