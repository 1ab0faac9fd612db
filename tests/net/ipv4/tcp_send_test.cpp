/*
 * TCP's sending and receiving calls on a connection to the wire's
 * scripted peer: bulk data both ways past the send buffer with every byte
 * checked, data held back by MSG_MORE until the last piece and then
 * pushed, the queue ioctls while the peer holds its ACKs, and the broken
 * pipe after the sending half is shut.
 */
#include <net/tcp.h>
#include <qarno/gfp.h>
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/poll.h>
#include <qarno/vmalloc.h>
#include <qarno/tcp_sockopt.h>
#include <qarno/timer.h>
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_connected.h"
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

/* A test buffer from the heap, so that the kernel image stays small. */
struct heap_buf {
	u8 *p;
	size_t n;
	explicit heap_buf(size_t size) : p(static_cast<u8 *>(vzalloc(size))), n(size) {}
	~heap_buf() { vfree(p); }
};

} // namespace

KTEST(tcp_send, bulk_data_goes_both_ways_intact_past_the_send_buffer)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	heap_buf big(256 * 1024), in(100000);
	KT_ASSERT_NOT_NULL(big.p);
	KT_ASSERT_NOT_NULL(in.p);
	const unsigned total = (unsigned)big.n;
	fill_pattern(big.p, 0, total);
	/* More than the send buffer holds: non-blocking sends take what fits and say so. */
	KT_ASSERT_TRUE(c.s->sk->sndbuf < (int)total);
	unsigned sent = 0;
	bool short_send = false;
	for (int i = 0; i < 20000 && sent < total; i++) {
		int n = send(c.s, big.p + sent, total - sent);
		if (n > 0) {
			if (sent + (unsigned)n < total)
				short_send = true;
			sent += (unsigned)n;
		} else {
			KT_ASSERT_EQ(n, -EAGAIN);
			w.pass(1);
		}
	}
	KT_EXPECT_EQ(sent, total);
	KT_EXPECT_TRUE(short_send);
	for (int i = 0; i < 2000 && c.ep.received < total; i++)
		w.pass(1);
	KT_EXPECT_EQ(c.ep.received, (u64)total);
	KT_EXPECT_EQ(c.ep.bad_at, ~0ull);

	/* The peer's stream, read in odd-sized pieces. */
	c.ep.to_send = 100000;
	c.ep.push();
	unsigned got = 0;
	for (int i = 0; i < 5000 && got < in.n; i++) {
		int n = recv(c.s, in.p + got, min(in.n - got, (size_t)777));
		if (n > 0)
			got += (unsigned)n;
		else
			w.pass(1);
	}
	KT_EXPECT_EQ(got, (unsigned)in.n);
	KT_EXPECT_EQ(check_pattern(in.p, 0, (unsigned)in.n), -1l);
}

KTEST(tcp_send, more_data_is_held_and_the_last_piece_pushes_it)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	static u8 data[300];
	fill_pattern(data, 0, sizeof(data));
	KT_ASSERT_EQ(send(c.s, data, 100, MSG_DONTWAIT | MSG_MORE), 100);
	KT_ASSERT_EQ(send(c.s, data + 100, 100, MSG_DONTWAIT | MSG_MORE), 100);
	w.pass(20);
	KT_EXPECT_EQ(c.ep.received, 0ull);
	KT_ASSERT_EQ(send(c.s, data + 200, 100), 100);
	const seg *d = nullptr;
	for (const seg *s; (s = w.next(20)) != nullptr;)
		if (s->len) {
			d = s;
			break;
		}
	KT_ASSERT_NOT_NULL(d);
	/* One segment of all three pieces, pushed. */
	KT_EXPECT_EQ(d->len, 300u);
	KT_EXPECT_TRUE(d->flags & PSH);
	KT_EXPECT_EQ(memcmp(d->data, data, 300), 0);
}

KTEST(tcp_send, queue_ioctls_count_what_the_peer_has_not_acknowledged)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	/* The peer takes the data but keeps its ACKs back. */
	c.ep.detach();
	static u8 data[1000];
	fill_pattern(data, 0, sizeof(data));
	KT_ASSERT_EQ(send(c.s, data, sizeof(data)), (int)sizeof(data));
	w.pass(5);
	int outq = -1, notsent = -1;
	KT_EXPECT_EQ(c.s->ops->ioctl(c.s, 0x7472, reinterpret_cast<unsigned long>(&outq)), 0);
	KT_EXPECT_EQ(c.s->ops->ioctl(c.s, 0x894B, reinterpret_cast<unsigned long>(&notsent)), 0);
	KT_EXPECT_EQ(outq, 1000);
	KT_EXPECT_EQ(notsent, 0);
	c.ep.attach();
}

KTEST(tcp_send, a_shut_sending_half_is_a_broken_pipe)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	{
		inett::irqs_on on;
		KT_ASSERT_EQ(kernel_sock_shutdown(c.s, SHUT_WR), 0);
	}
	KT_EXPECT_EQ(state(c.s), TCP_FIN_WAIT1);
	u8 b[10] = {};
	KT_EXPECT_EQ(send(c.s, b, sizeof(b), MSG_DONTWAIT | MSG_NOSIGNAL), -EPIPE);
	/* A pending error of the socket's own is reported in place of the broken pipe. */
	c.s->sk->err = ECONNRESET;
	KT_EXPECT_EQ(send(c.s, b, sizeof(b), MSG_DONTWAIT | MSG_NOSIGNAL), -ECONNRESET);
	KT_EXPECT_EQ(send(c.s, b, sizeof(b), MSG_DONTWAIT | MSG_NOSIGNAL), -EPIPE);
}

KTEST(tcp_send, pages_go_out_as_they_are)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pg);
	fill_pattern(static_cast<u8 *>(page_address(pg)), 0, PAGE_SIZE);
	{
		inett::irqs_on on;
		/* Two pieces of one page, the second where the first ends; more follows the first. */
		KT_EXPECT_EQ(kernel_sendpage(c.s, pg, 0, 2000, MSG_DONTWAIT | MSG_SENDPAGE_NOTLAST), 2000);
		KT_EXPECT_EQ(kernel_sendpage(c.s, pg, 2000, 2000, MSG_DONTWAIT), 2000);
	}
	for (int i = 0; i < 200 && c.ep.received < 4000; i++)
		w.pass(1);
	KT_EXPECT_EQ(c.ep.received, 4000ull);
	KT_EXPECT_EQ(c.ep.bad_at, ~0ull);
	__free_page(pg);
}

KTEST(tcp_send, over_lo_pages_are_attached_and_bytes_arrive_in_order)
{
	udpt::lo_up up;
	socket *l = tcp_socket(), *c = tcp_socket();
	KT_ASSERT_NOT_NULL(l);
	KT_ASSERT_NOT_NULL(c);
	KT_ASSERT_EQ(bind(l, "127.0.0.1", 5123), 0);
	KT_ASSERT_EQ(listen(l, 4), 0);
	/* A listener is readable only with a connection to accept. */
	KT_EXPECT_EQ(tcp_poll(nullptr, l, nullptr), 0u);
	KT_ASSERT_EQ(connect(c, "127.0.0.1", 5123), -EINPROGRESS);
	for (int i = 0; i < 100 && tcp_poll(nullptr, l, nullptr) == 0; i++)
		inett::pass(1);
	KT_EXPECT_EQ(tcp_poll(nullptr, l, nullptr), (unsigned)(POLLIN | POLLRDNORM));
	socket *a = accept(l);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(tcp_poll(nullptr, l, nullptr), 0u);
	KT_EXPECT_EQ(state(c), TCP_ESTABLISHED);
	/* lo gathers and sums: pages go on as fragments, the contiguous second piece extends the first. */
	KT_EXPECT_TRUE(c->sk->route_caps & NETIF_F_SG);
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pg);
	fill_pattern(static_cast<u8 *>(page_address(pg)), 0, PAGE_SIZE);
	KT_EXPECT_EQ(kernel_sendpage(c, pg, 0, 1000, MSG_DONTWAIT | MSG_SENDPAGE_NOTLAST), 1000);
	KT_EXPECT_EQ(kernel_sendpage(c, pg, 1000, 3000, MSG_DONTWAIT), 3000);
	/* Then copied data behind them. */
	heap_buf more(50000), in(54000);
	KT_ASSERT_NOT_NULL(more.p);
	KT_ASSERT_NOT_NULL(in.p);
	fill_pattern(more.p, 4000, (unsigned)more.n);
	KT_EXPECT_EQ(send(c, more.p, more.n), (int)more.n);
	unsigned got = 0;
	for (int i = 0; i < 500 && got < in.n; i++) {
		int n = recv(a, in.p + got, in.n - got);
		if (n > 0)
			got += (unsigned)n;
		else
			inett::pass(1);
	}
	KT_EXPECT_EQ(got, (unsigned)in.n);
	KT_EXPECT_EQ(check_pattern(in.p, 0, (unsigned)in.n), -1l);
	/* Urgent data: its last byte is out of band, the rest ordinary. */
	KT_EXPECT_EQ(send(c, "xyz", 3, MSG_DONTWAIT | MSG_OOB), 3);
	char u[8] = {};
	int n = 0;
	for (int i = 0; i < 50 && n <= 0; i++) {
		inett::pass(1);
		n = recv(a, u, sizeof(u));
	}
	KT_EXPECT_EQ(n, 2);
	KT_EXPECT_EQ(memcmp(u, "xy", 2), 0);
	KT_EXPECT_EQ(recv(a, u, sizeof(u), MSG_DONTWAIT | MSG_OOB), 1);
	KT_EXPECT_EQ(u[0], 'z');
	__free_page(pg);
	close(a);
	close(c);
	close(l);
}

KTEST(tcp_send, a_new_idle_time_rearms_keepalive_less_the_time_already_idle)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	int on = 1, idle = 10;
	{
		inett::irqs_on irq;
		KT_ASSERT_EQ(kernel_setsockopt(c.s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char *>(&on), sizeof(on)), 0);
	}
	w.pass(300);
	{
		inett::irqs_on irq;
		KT_ASSERT_EQ(kernel_setsockopt(c.s, SOL_TCP, TCP_KEEPIDLE, reinterpret_cast<char *>(&idle), sizeof(idle)), 0);
	}
	timer_list *t = &c.s->sk->timer;
	KT_ASSERT_TRUE(timer_pending(t));
	/* 10 s from the last sign of the peer: its last ACK, at least 300 ms ago (no data came). */
	long left = (long)(t->expires - jiffies);
	long idle_for = (long)((u32)jiffies - tcp_sk(c.s->sk)->last_ack_time);
	KT_EXPECT_TRUE(idle_for >= 300);
	/* The timer may round its expiry up by a few ticks. */
	KT_EXPECT_TRUE(left >= 10000 - idle_for && left <= 10000 - idle_for + 10);
}

KTEST(tcp_send, closing_with_unread_data_resets_the_peer)
{
	wire w;
	KT_ASSERT_TRUE(w);
	connected c(w);
	KT_ASSERT_TRUE(c.ok());
	c.ep.to_send = 100;
	c.ep.push();
	for (int i = 0; i < 50 && tcp_sk(c.s->sk)->rcv_nxt - tcp_sk(c.s->sk)->read_seq < 100; i++)
		w.pass(1);
	KT_ASSERT_EQ(tcp_sk(c.s->sk)->rcv_nxt - tcp_sk(c.s->sk)->read_seq, 100u);
	unsigned long aborts = init_net.ipv4.mib.ext[u8(ext_mib::TCPAbortOnClose)];
	w.skip();
	close(c.s);
	c.s = nullptr;
	const seg *r = w.next_with(RST, 20);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->len, 0u);
	/* No FIN first: the reset is the connection's last word. */
	KT_EXPECT_EQ(r->flags & FIN, 0);
	KT_EXPECT_EQ(init_net.ipv4.mib.ext[u8(ext_mib::TCPAbortOnClose)], aborts + 1);
}
