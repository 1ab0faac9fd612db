/*
 * Fast Open on the tests' wire: the cookies a server makes under its
 * key, the key file, a listener taking data from a SYN with a good
 * cookie, and a client asking for a cookie, then sending data with it.
 */
#include <net/inet_connection_sock.h>
#include <net/request_sock.h>
#include <net/tcp.h>
#include <qarno/completion.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <qarno/tcp_sockopt.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tap_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"
#include "tests/ktest/irqs_on.h"

using namespace tcpt;

namespace {

unsigned long ext_stat(ext_mib f) { return init_net.ipv4.mib.ext[u8(f)]; }

const u8 KEY[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
		    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
/* AES-128 under KEY of the address and twelve zero bytes, first half (openssl enc -aes-128-ecb). */
const u8 COOKIE_10_7_0_1[8] = {0x20, 0x83, 0x36, 0x16, 0x1d, 0xde, 0xf0, 0x68};
const u8 COOKIE_10_7_0_3[8] = {0xd2, 0x49, 0xe5, 0xf4, 0x4d, 0xae, 0x4a, 0xad};

/* Fast Open on (the given sysctl bits) under KEY for a scope; the previous key and bits come back. */
struct fastopen_on {
	int saved = sysctl_tcp_fastopen;
	u8 key[16];
	explicit fastopen_on(int bits)
	{
		inett::irqs_on irqs;
		memcpy(key, tcp_fastopen_ctx->key, sizeof(key));
		sysctl_tcp_fastopen = bits;
		tcp_fastopen_reset_cipher(KEY, sizeof(KEY));
	}
	~fastopen_on()
	{
		inett::irqs_on irqs;
		sysctl_tcp_fastopen = saved;
		tcp_fastopen_reset_cipher(key, sizeof(key));
	}
};

tcp_fastopen_cookie cookie_for(u32 addr_host)
{
	tcp_fastopen_cookie c = {.len = -1, .val = {}};
	tcp_fastopen_cookie_gen(htonl(addr_host), &c);
	return c;
}

/* The Fast Open option's cookie in a segment: its length, or -1 without the option. */
int cookie_in(const seg *s, u8 *out)
{
	for (unsigned i = 0; i < s->optlen;) {
		u8 kind = s->optbytes[i];
		if (kind == 0)
			break;
		if (kind == 1) {
			i++;
			continue;
		}
		u8 len = i + 1 < s->optlen ? s->optbytes[i + 1] : 0;
		if (len < 2 || i + len > s->optlen)
			break;
		if (kind == 254 && len >= 4 && s->optbytes[i + 2] == 0xF9 && s->optbytes[i + 3] == 0x89) {
			memcpy(out, s->optbytes + i + 4, len - 4u);
			return len - 4;
		}
		i += len;
	}
	return -1;
}

/* The Fast Open option with n cookie bytes (0: a request). */
opts &with_cookie(opts &o, const u8 *cookie, unsigned n)
{
	u8 b[20] = {254, (u8)(4 + n), 0xF9, 0x89};
	memcpy(b + 4, cookie, n);
	return o.raw(b, 4 + n);
}

u16 PORT = 9100;

/* A listener on a port of its own with a Fast Open queue of 4. */
struct fo_listener {
	socket *s = nullptr;
	fo_listener()
	{
		PORT++;
		s = tcp_socket();
		if (s && (bind(s, OWN, PORT) || setopt(s, SOL_TCP, TCP_FASTOPEN, 4) || tcpt::listen(s, 8))) {
			close(s);
			s = nullptr;
		}
	}
	~fo_listener()
	{
		if (s)
			close(s);
	}
};

constexpr u32 ISS = 0x50000000;

const seg *syn_with(wire &w, u16 sport, const opts &o, unsigned len = 0, const void *data = nullptr)
{
	out_seg s;
	s.flags = SYN;
	s.seq = ISS;
	s.sport = sport;
	s.dport = PORT;
	s.o = o;
	s.len = len;
	s.data = data;
	w.send(s);
	return w.next_with(SYN | ACK, 50);
}

/* A non-blocking send with MSG_FASTOPEN towards addr (the wire's peer unless given). */
int fastopen_send(socket *s, u16 port, const void *data, size_t len, const char *addr = PEER)
{
	inett::irqs_on on;
	sockaddr_in to = udpt::sin(addr, port);
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	msg.msg_flags = MSG_FASTOPEN | MSG_DONTWAIT;
	kvec v = {const_cast<void *>(data), len};
	return kernel_sendmsg(s, &msg, &v, 1, len);
}

/* A fresh socket's Fast Open send of data and the SYN it made (null when none came); its send's result in *ret. */
const seg *fastopen_syn(wire &w, socket *&s, u16 port, const char *data, int *ret)
{
	s = tcp_socket();
	if (!s)
		return nullptr;
	*ret = fastopen_send(s, port, data, strlen(data));
	return w.next_with(SYN, 20);
}

/* The socket closed and its segments out of the way. */
void done_with(wire &w, socket *s)
{
	close(s);
	w.pass(5);
	w.skip();
}

void synack_to(wire &w, const seg *syn, u32 ack, const opts &o)
{
	out_seg a;
	a.flags = SYN | ACK;
	a.seq = 0x70000000;
	a.ack = ack;
	a.sport = syn->dport;
	a.dport = syn->sport;
	a.o = o;
	w.send(a);
}

/* A Fast Open connect whose SYN-ACK gives 8 cookie bytes; the SYN's cookie length and data length in *asked, *sent. */
bool cookie_from_peer(wire &w, u16 port, const u8 *given, int *asked, unsigned *sent)
{
	socket *s;
	int ret;
	u8 got[16];
	const seg *syn = fastopen_syn(w, s, port, "hello", &ret);
	if (!syn)
		return false;
	*asked = cookie_in(syn, got);
	*sent = syn->len;
	opts o;
	o.mss(1400);
	with_cookie(o, given, 8);
	synack_to(w, syn, syn->seq + 1, o);
	w.pass(5);
	bool ok = state(s) == TCP_ESTABLISHED;
	done_with(w, s);
	return ok;
}

} // namespace

KTEST(tcp_fastopen, a_cookie_is_the_first_half_of_one_aes_block_of_the_address)
{
	fastopen_on on(0);
	tcp_fastopen_cookie c = cookie_for(0x0a070001);
	KT_EXPECT_EQ(c.len, 8);
	KT_EXPECT_MEMEQ(c.val, COOKIE_10_7_0_1, 8);
	c = cookie_for(0x0a070003);
	KT_EXPECT_MEMEQ(c.val, COOKIE_10_7_0_3, 8);
	/* The same address under the same key: the same cookie. */
	c = cookie_for(0x0a070001);
	KT_EXPECT_MEMEQ(c.val, COOKIE_10_7_0_1, 8);

	/* Another key changes it. */
	u8 other[16];
	for (int i = 0; i < 16; i++)
		other[i] = (u8)(0xf0 + i);
	inett::irqs_on irqs;
	KT_ASSERT_EQ(tcp_fastopen_reset_cipher(other, sizeof(other)), 0);
	KT_EXPECT_EQ(memcmp(cookie_for(0x0a070001).val, COOKIE_10_7_0_1, 8) != 0, true);

	/* A key the cipher refuses is reported and leaves the one in use. */
	KT_ASSERT_EQ(tcp_fastopen_reset_cipher(KEY, sizeof(KEY)), 0);
	u64 mark = ring_mark();
	size_t n;
	KT_EXPECT_EQ(tcp_fastopen_reset_cipher(KEY, 5), -EINVAL);
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &n), "TCP: TFO cipher key error: -22\n"));
	KT_EXPECT_MEMEQ(cookie_for(0x0a070001).val, COOKIE_10_7_0_1, 8);
	KT_EXPECT_MEMEQ(tcp_fastopen_ctx->key, KEY, 16);
}

KTEST_AT(KT_STAGE_MOUNTS, tcp_fastopen, the_key_file_shows_and_takes_four_words)
{
	kt_irqs_on irqs;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	fastopen_on on(0);
	const char *path = "/proc/sys/net/ipv4/tcp_fastopen_key";
	char text[64];
	KT_ASSERT_GT(proct::read_file(path, text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, "03020100-07060504-0b0a0908-0f0e0d0c\n");
	KT_EXPECT_EQ(sysfst::write_file(path, "f0f1f2f3-4-5-ffffffff"), 21l);
	static const u8 want[16] = {0xf3, 0xf2, 0xf1, 0xf0, 4, 0, 0, 0, 5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
	KT_EXPECT_MEMEQ(tcp_fastopen_ctx->key, want, 16);
	KT_ASSERT_GT(proct::read_file(path, text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, "f0f1f2f3-00000004-00000005-ffffffff\n");
	/* Three words are no key: the one in use stays. */
	KT_EXPECT_EQ(sysfst::write_file(path, "1-2-3"), (long)-EINVAL);
	KT_EXPECT_MEMEQ(tcp_fastopen_ctx->key, want, 16);
}

KTEST(tcp_fastopen, a_listener_takes_syn_data_only_with_the_cookie_it_gave)
{
	wire w;
	KT_ASSERT_TRUE(w);
	fastopen_on on(TFO_SERVER_ENABLE);
	fo_listener l;
	KT_ASSERT_NOT_NULL(l.s);

	/* A request: the SYN-ACK brings the cookie for the peer's address. */
	unsigned long reqd = ext_stat(ext_mib::TCPFastOpenCookieReqd);
	opts o;
	o.mss(1460);
	with_cookie(o, nullptr, 0);
	const seg *sa = syn_with(w, 5001, o);
	KT_ASSERT_NOT_NULL(sa);
	u8 got[16];
	KT_EXPECT_EQ(cookie_in(sa, got), 8);
	KT_EXPECT_MEMEQ(got, COOKIE_10_7_0_1, 8);
	KT_EXPECT_EQ(sa->ack, ISS + 1);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenCookieReqd), reqd + 1);
	w.skip();

	/* The cookie with data: a child that holds the data before the handshake ends. */
	unsigned long passive = ext_stat(ext_mib::TCPFastOpenPassive);
	opts g;
	g.mss(1460);
	with_cookie(g, COOKIE_10_7_0_1, 8);
	sa = syn_with(w, 5002, g, 10, "0123456789");
	KT_ASSERT_NOT_NULL(sa);
	KT_EXPECT_EQ(sa->ack, ISS + 11);
	KT_EXPECT_EQ(cookie_in(sa, got), -1);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenPassive), passive + 1);
	socket *child = accept(l.s);
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(state(child), TCP_SYN_RECV);
	char buf[64] = {};
	KT_EXPECT_EQ(recv(child, buf, sizeof(buf)), 10);
	KT_EXPECT_STREQ(buf, "0123456789");
	/* The handshake ends, and further data follows the SYN's. */
	out_seg a;
	a.seq = ISS + 11;
	a.ack = sa->seq + 1;
	a.sport = 5002;
	a.dport = PORT;
	w.send(a);
	a.flags = ACK | PSH;
	a.data = "abcdef";
	a.len = 6;
	w.send(a);
	w.pass(5);
	KT_EXPECT_EQ(state(child), TCP_ESTABLISHED);
	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(recv(child, buf, sizeof(buf)), 6);
	KT_EXPECT_STREQ(buf, "abcdef");
	close(child);
	w.skip();

	/* A wrong cookie: only the SYN is taken, and the right cookie comes back. */
	unsigned long fail = ext_stat(ext_mib::TCPFastOpenPassiveFail);
	u8 wrong[8];
	memcpy(wrong, COOKIE_10_7_0_1, 8);
	wrong[7] ^= 1;
	opts b;
	b.mss(1460);
	with_cookie(b, wrong, 8);
	sa = syn_with(w, 5003, b, 10, "0123456789");
	KT_ASSERT_NOT_NULL(sa);
	KT_EXPECT_EQ(sa->ack, ISS + 1);
	KT_EXPECT_EQ(cookie_in(sa, got), 8);
	KT_EXPECT_MEMEQ(got, COOKIE_10_7_0_1, 8);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenPassiveFail), fail + 1);
	KT_EXPECT_NULL(accept(l.s));
}

/* What the server bits of "tcp_fastopen" let a SYN bring into a child at once. */
KTEST(tcp_fastopen, the_server_bits_decide_which_syns_need_no_cookie)
{
	enum { NONE = -1 };
	static const struct {
		const char *what;
		int bits, cookie; /* cookie: NONE, or how many bytes of the wrong one */
		bool data;
		bool child;
		int echoed; /* cookie bytes in the SYN-ACK */
	} cases[] = {
		{"data, no cookie, not required", TFO_SERVER_ENABLE | TFO_SERVER_COOKIE_NOT_REQD, NONE, true, true, -1},
		{"no data, no cookie, not required", TFO_SERVER_ENABLE | TFO_SERVER_COOKIE_NOT_REQD, NONE, false, false, -1},
		{"no data, no cookie, always", TFO_SERVER_ENABLE | TFO_SERVER_ALWAYS, NONE, false, true, -1},
		{"wrong cookie, not checked", TFO_SERVER_ENABLE | TFO_SERVER_COOKIE_NOT_CHKED, 8, true, true, -1},
		{"a cookie of 4 bytes", TFO_SERVER_ENABLE | TFO_SERVER_COOKIE_NOT_CHKED, 4, true, false, 8},
		{"data, no cookie, server off", TFO_SERVER_COOKIE_NOT_REQD, NONE, true, false, -1},
		{"data, no cookie, cookie required", TFO_SERVER_ENABLE, NONE, true, false, -1},
	};
	wire w;
	KT_ASSERT_TRUE(w);
	u16 sport = 5100;
	for (const auto &c : cases) {
		fastopen_on on(c.bits);
		fo_listener l;
		KT_ASSERT_NOT_NULL(l.s);
		opts o;
		o.mss(1460);
		u8 wrong[8];
		memcpy(wrong, COOKIE_10_7_0_1, 8);
		wrong[0] ^= 0x80;
		if (c.cookie != NONE)
			with_cookie(o, wrong, (unsigned)c.cookie);
		const seg *sa = syn_with(w, ++sport, o, c.data ? 10 : 0, c.data ? "0123456789" : nullptr);
		KT_ASSERT_NOT_NULL(sa);
		KT_EXPECT_EQ(sa->ack, ISS + 1 + (c.child && c.data ? 10 : 0));
		u8 got[16];
		KT_EXPECT_EQ(cookie_in(sa, got), c.echoed);
		if (c.echoed == 8)
			KT_EXPECT_MEMEQ(got, COOKIE_10_7_0_1, 8);
		socket *child = accept(l.s);
		KT_EXPECT_EQ(child != nullptr, c.child);
		if (child) {
			KT_EXPECT_EQ(state(child), TCP_SYN_RECV);
			char buf[16] = {};
			KT_EXPECT_EQ(recv(child, buf, sizeof(buf)), c.data ? 10 : -EAGAIN);
			close(child);
		}
		w.pass(5);
		w.skip();
	}
}

/*
 * At its limit of pending children a listener takes no more SYN data,
 * unless the oldest child reset before accept has served its time.
 */
KTEST(tcp_fastopen, a_full_queue_of_pending_children_waits_for_its_oldest_reset_one)
{
	wire w;
	KT_ASSERT_TRUE(w);
	fastopen_on on(TFO_SERVER_ENABLE);
	fo_listener l;
	KT_ASSERT_NOT_NULL(l.s);
	fastopen_queue *q = inet_csk(l.s->sk)->icsk_accept_queue.fastopenq;
	KT_ASSERT_NOT_NULL(q);
	opts g;
	g.mss(1460);
	with_cookie(g, COOKIE_10_7_0_1, 8);
	const seg *sa = nullptr;
	for (u16 p = 5201; p <= 5204; p++) {
		sa = syn_with(w, p, g, 4, "abcd");
		KT_ASSERT_NOT_NULL(sa);
		KT_ASSERT_EQ(sa->ack, ISS + 5);
	}
	KT_ASSERT_EQ(q->qlen, 4);
	w.skip();

	/* The first, accepted, resets before its handshake ends: it keeps its place on the reset list. */
	socket *first = accept(l.s);
	KT_ASSERT_NOT_NULL(first);
	out_seg r;
	r.flags = RST;
	r.seq = ISS + 5;
	r.sport = 5201;
	r.dport = PORT;
	w.send(r);
	w.pass(2);
	KT_ASSERT_NOT_NULL(q->rskq_rst_head);
	KT_EXPECT_EQ(q->qlen, 4);

	unsigned long overflow = ext_stat(ext_mib::TCPFastOpenListenOverflow),
		      fail = ext_stat(ext_mib::TCPFastOpenPassiveFail);
	sa = syn_with(w, 5205, g, 4, "abcd");
	KT_ASSERT_NOT_NULL(sa);
	KT_EXPECT_EQ(sa->ack, ISS + 1);
	u8 got[16];
	KT_EXPECT_EQ(cookie_in(sa, got), -1);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenListenOverflow), overflow + 1);
	/* Its cookie counts as never sent: no failure either. */
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenPassiveFail), fail);
	KT_EXPECT_EQ(q->qlen, 4);

	/* Once the reset one has served its minute, it makes room. */
	q->rskq_rst_head->expires = jiffies - 1;
	sa = syn_with(w, 5206, g, 4, "abcd");
	KT_ASSERT_NOT_NULL(sa);
	KT_EXPECT_EQ(sa->ack, ISS + 5);
	KT_EXPECT_NULL(q->rskq_rst_head);
	KT_EXPECT_EQ(q->qlen, 4);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenListenOverflow), overflow + 1);
	close(first);
	for (socket *child; (child = accept(l.s)) != nullptr;)
		close(child);
}

/*
 * With "tcp_fastopen" bits 0x400 or 0x800 beside the server bit, a
 * listener gets its Fast Open queue without the socket option: limited to
 * the backlog, or to the sysctl's upper 16 bits; a queue the program made
 * keeps its limit.
 */
KTEST(tcp_fastopen, listeners_take_a_queue_from_the_sysctl_alone)
{
	wire w;
	KT_ASSERT_TRUE(w);
	static const struct {
		int bits, sockopt, max_qlen; /* sockopt -1: not set; max_qlen -1: no queue */
	} cases[] = {
		{TFO_SERVER_ENABLE | 0x400, -1, 7},
		{TFO_SERVER_ENABLE | 0x800 | (5 << 16), -1, 5},
		{TFO_SERVER_ENABLE | 0x400, 3, 3},
		{0x400, -1, -1},
		{TFO_SERVER_ENABLE, -1, -1},
	};
	for (const auto &c : cases) {
		fastopen_on on(c.bits);
		socket *s = tcp_socket();
		KT_ASSERT_NOT_NULL(s);
		KT_ASSERT_EQ(bind(s, OWN, ++PORT), 0);
		if (c.sockopt >= 0)
			KT_EXPECT_EQ(setopt(s, SOL_TCP, TCP_FASTOPEN, c.sockopt), 0);
		KT_ASSERT_EQ(tcpt::listen(s, 7), 0);
		fastopen_queue *q = inet_csk(s->sk)->icsk_accept_queue.fastopenq;
		if (c.max_qlen < 0) {
			KT_EXPECT_NULL(q);
		} else {
			KT_ASSERT_NOT_NULL(q);
			KT_EXPECT_EQ(q->max_qlen, c.max_qlen);
			KT_EXPECT_EQ(s->sk->destruct, tcp_sock_destruct);
		}
		close(s);
	}
}

/*
 * MSS, time stamps, window scale and the cookie request leave 16 option
 * bytes: a 16-byte cookie extension (20 with its padding) first gives up
 * the padding as a 14-byte one, which fits. (Before the next test: the SYN
 * is never answered, so no cookie is cached for the peer.)
 */
KTEST(tcp_fastopen, a_cookie_extension_beside_a_cookie_request_drops_its_padding_first)
{
	wire w;
	KT_ASSERT_TRUE(w);
	fastopen_on on(TFO_CLIENT_ENABLE);
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	tcp_cookie_transactions ctd = {};
	ctd.tcpct_cookie_desired = 16;
	{
		inett::irqs_on irqs;
		KT_ASSERT_EQ(kernel_setsockopt(s, SOL_TCP, TCP_COOKIE_TRANSACTIONS, reinterpret_cast<char *>(&ctd),
					       sizeof(ctd)),
			     0);
	}
	fastopen_send(s, 7004, "hello", 5);
	const seg *syn = w.next_with(SYN, 20);
	KT_ASSERT_NOT_NULL(syn);
	u8 got[16];
	KT_EXPECT_EQ(cookie_in(syn, got), 0);
	KT_EXPECT_EQ(syn->optlen, 40u);
	static const u8 kind_len[2] = {253, 16};
	KT_EXPECT_MEMEQ(syn->optbytes + 16, kind_len, 2);
	const tcp_cookie_values *cvp = tcp_sk(s->sk)->cookie_values;
	KT_ASSERT_NOT_NULL(cvp);
	KT_EXPECT_EQ(cvp->cookie_desired, 14);
	KT_EXPECT_MEMEQ(syn->optbytes + 18, cvp->cookie_pair, 14);
	done_with(w, s);
}

KTEST(tcp_fastopen, a_client_asks_for_a_cookie_then_sends_data_in_its_syn)
{
	wire w;
	KT_ASSERT_TRUE(w);
	fastopen_on on(TFO_CLIENT_ENABLE);
	static const u8 given[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
	u8 got[16];

	socket *s;
	int ret, asked;
	unsigned sent;
	/* No cookie yet: the SYN asks for one and carries no data. */
	KT_ASSERT_TRUE(cookie_from_peer(w, 7001, given, &asked, &sent));
	KT_EXPECT_EQ(asked, 0);
	KT_EXPECT_EQ(sent, 0u);

	/* With it: cookie and data in the SYN, and a SYN-ACK that takes them both. */
	const seg *syn = fastopen_syn(w, s, 7002, "hello", &ret);
	KT_ASSERT_NOT_NULL(syn);
	KT_EXPECT_EQ(ret, 5);
	KT_EXPECT_EQ(cookie_in(syn, got), 8);
	KT_EXPECT_MEMEQ(got, given, 8);
	KT_EXPECT_EQ(syn->len, 5u);
	KT_EXPECT_MEMEQ(syn->data, "hello", 5);
	opts m;
	m.mss(1400);
	synack_to(w, syn, syn->seq + 6, m);
	w.pass(5);
	KT_EXPECT_EQ(state(s), TCP_ESTABLISHED);
	KT_EXPECT_TRUE(tcp_sk(s->sk)->syn_data_acked);
	done_with(w, s);

	/* A SYN-ACK for the SYN alone: the data goes again at once. */
	syn = fastopen_syn(w, s, 7003, "world", &ret);
	KT_ASSERT_NOT_NULL(syn);
	KT_EXPECT_EQ(ret, 5);
	KT_EXPECT_EQ(syn->len, 5u);
	w.skip();
	synack_to(w, syn, syn->seq + 1, m);
	const seg *d = w.next(2);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(d->flags & SYN, 0);
	KT_EXPECT_EQ(d->seq, syn->seq + 1);
	KT_EXPECT_EQ(d->len, 5u);
	KT_EXPECT_MEMEQ(d->data, "world", 5);
	KT_EXPECT_FALSE(tcp_sk(s->sk)->syn_data_acked);
	close(s);
}

/* Data sent with no cookie asked for: a cookie in the SYN-ACK is not the one to keep. */
KTEST(tcp_fastopen, a_cookie_the_client_did_not_ask_for_is_not_kept)
{
	wire w;
	KT_ASSERT_TRUE(w);
	static const u8 unasked[8] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18};
	u8 got[16];
	socket *s;
	int ret;
	{
		fastopen_on on(TFO_CLIENT_ENABLE | TFO_CLIENT_NO_COOKIE);
		const seg *syn = fastopen_syn(w, s, 7011, "hello", &ret);
		KT_ASSERT_NOT_NULL(syn);
		KT_EXPECT_EQ(cookie_in(syn, got), -1);
		KT_EXPECT_EQ(syn->len, 5u);
		opts m;
		m.mss(1400);
		with_cookie(m, unasked, 8);
		synack_to(w, syn, syn->seq + 6, m);
		w.pass(5);
		KT_EXPECT_EQ(state(s), TCP_ESTABLISHED);
		KT_EXPECT_TRUE(tcp_sk(s->sk)->syn_data_acked);
		done_with(w, s);
	}
	fastopen_on on(TFO_CLIENT_ENABLE);
	const seg *syn = fastopen_syn(w, s, 7012, "again", &ret);
	KT_ASSERT_NOT_NULL(syn);
	int n = cookie_in(syn, got);
	KT_EXPECT_TRUE(n != 8 || memcmp(got, unasked, 8) != 0);
	done_with(w, s);
}

/*
 * Two SYNs with data lost to a peer: for 60 s doubled twice after the
 * last loss the client's SYNs carry neither cookie nor data, then both
 * again.
 */
KTEST(tcp_fastopen, two_recent_lost_syns_with_data_mean_plain_syns_for_four_minutes)
{
	wire w;
	KT_ASSERT_TRUE(w);
	fastopen_on on(TFO_CLIENT_ENABLE);
	static const u8 given[8] = {0x31, 0x42, 0x53, 0x64, 0x75, 0x86, 0x97, 0xa8};
	int asked;
	unsigned sent;
	KT_ASSERT_TRUE(cookie_from_peer(w, 7041, given, &asked, &sent));

	socket *s;
	int ret;
	const seg *syn = fastopen_syn(w, s, 7042, "hello", &ret);
	KT_ASSERT_NOT_NULL(syn);
	tcp_fastopen_cookie none = {.len = -1, .val = {}};
	{
		inett::irqs_on irqs;
		tcp_fastopen_cache_set(s->sk, 0, &none, true);
		tcp_fastopen_cache_set(s->sk, 0, &none, true);
	}
	unsigned long lost = jiffies;
	done_with(w, s);

	static const struct {
		unsigned long after; /* ms past the last loss, at least */
		bool fast_open;
	} cases[] = {
		{0, false},
		{230000, false},
		{240000, true},
	};
	u16 port = 7043;
	for (const auto &k : cases) {
		/* Time only moves on, so a tick landing here cannot turn a case. */
		if (time_before(jiffies, lost + k.after))
			jiffies = lost + k.after;
		syn = fastopen_syn(w, s, port++, "hello", &ret);
		KT_ASSERT_NOT_NULL(syn);
		u8 got[16];
		KT_EXPECT_EQ(cookie_in(syn, got), k.fast_open ? 8 : -1);
		KT_EXPECT_EQ(syn->len, k.fast_open ? 5u : 0u);
		/* The peer's record as it was, for the tests after this one. */
		if (k.fast_open) {
			inett::irqs_on irqs;
			tcp_fastopen_cache_set(s->sk, 0, &none, false);
		}
		done_with(w, s);
	}
}

namespace {

/* The first segment a socket sends is refused by the IP layer, as a full device queue would. */
int refusals;
int refuse_first_xmit(skbuff *skb, ipv4_flow_key *fl4)
{
	if (refusals > 0) {
		refusals--;
		kfree_skb(skb);
		return -ENOBUFS;
	}
	return ipv4_specific.queue_xmit(skb, fl4);
}

} // namespace

/*
 * A SYN with data that the IP layer refuses falls back to a plain SYN;
 * the data-only copy queued behind it stays queued and goes once the
 * SYN-ACK takes the SYN alone.
 */
KTEST(tcp_fastopen, a_refused_syn_with_data_leaves_its_data_queued)
{
	wire w;
	KT_ASSERT_TRUE(w);
	fastopen_on on(TFO_CLIENT_ENABLE);
	static const u8 given[8] = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98};
	u8 got[16];
	int asked;
	unsigned sent;
	KT_ASSERT_TRUE(cookie_from_peer(w, 7011, given, &asked, &sent));

	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	int ret;
	static inet_connection_sock_af_ops ops;
	ops = ipv4_specific;
	ops.queue_xmit = refuse_first_xmit;
	inet_csk(s->sk)->icsk_af_ops = &ops;
	refusals = 1;
	unsigned long active = ext_stat(ext_mib::TCPFastOpenActive);
	ret = fastopen_send(s, 7011, "world", 5);
	const seg *syn = w.next_with(SYN, 20);
	KT_ASSERT_NOT_NULL(syn);
	KT_EXPECT_EQ(refusals, 0);
	KT_EXPECT_EQ(ret, 5);
	KT_EXPECT_EQ(syn->len, 0u);
	KT_EXPECT_EQ(cookie_in(syn, got), 0);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenActive), active);
	w.skip();
	opts m;
	m.mss(1400);
	synack_to(w, syn, syn->seq + 1, m);
	/* Queued as sent: it goes again when the retransmission timer fires. */
	const seg *d = w.next(2);
	while (d && (d->len == 0 || d->sport != syn->sport))
		d = w.next(3000);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(d->flags & SYN, 0);
	KT_EXPECT_EQ(d->seq, syn->seq + 1);
	KT_EXPECT_EQ(d->len, 5u);
	KT_EXPECT_MEMEQ(d->data, "world", 5);
	/* A reset ends the connection, so that nothing of it goes on into the next test. */
	out_seg r;
	r.flags = RST;
	r.seq = 0x70000001;
	r.sport = syn->dport;
	r.dport = syn->sport;
	w.send(r);
	w.pass(5);
	KT_EXPECT_EQ(state(s), TCP_CLOSE);
	inet_csk(s->sk)->icsk_af_ops = &ipv4_specific;
	done_with(w, s);
}

namespace {

struct blocking_fastopen {
	socket *s;
	u16 port;
	int result;
	completion done;
};

/* More than a SYN holds, so that some of it waits for the handshake. */
char blocking_data[3000];

int blocking_fastopen_sender(void *arg)
{
	auto *b = static_cast<blocking_fastopen *>(arg);
	inett::irqs_on on;
	sockaddr_in to = udpt::sin(PEER, b->port);
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	msg.msg_flags = MSG_FASTOPEN;
	kvec v = {blocking_data, sizeof(blocking_data)};
	b->result = kernel_sendmsg(b->s, &msg, &v, 1, sizeof(blocking_data));
	complete(&b->done);
	return 0;
}

} // namespace

/*
 * A blocking Fast Open send whose data does not all fit in the SYN waits
 * for the handshake as a writer: the SYN-ACK is not answered by a pure
 * ACK, the rest of the data carries it.
 */
KTEST(tcp_fastopen, a_blocking_send_with_data_left_over_waits_as_a_writer)
{
	wire w;
	KT_ASSERT_TRUE(w);
	fastopen_on on(TFO_CLIENT_ENABLE);
	static const u8 given[8] = {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98};
	socket *s;
	int ret;
	/* The cookie first. */
	const seg *syn = fastopen_syn(w, s, 7021, "", &ret);
	KT_ASSERT_NOT_NULL(syn);
	opts o;
	o.mss(1400);
	with_cookie(o, given, 8);
	synack_to(w, syn, syn->seq + 1, o);
	w.pass(5);
	done_with(w, s);

	memset(blocking_data, 'x', sizeof(blocking_data));
	static blocking_fastopen b;
	b = {tcp_socket(), 7022, 0, {}};
	KT_ASSERT_NOT_NULL(b.s);
	init_completion(&b.done);
	task_struct *th = kthread_create(blocking_fastopen_sender, &b, "fosend");
	KT_ASSERT_FALSE(IS_ERR(th));
	wake_up_process(th);
	syn = w.next_with(SYN, 500);
	KT_ASSERT_NOT_NULL(syn);
	KT_ASSERT_GT(syn->len, 0u);
	KT_ASSERT_LT(syn->len, sizeof(blocking_data));
	/* The sender goes on from the SYN to its wait; give it time on a loaded host. */
	for (int i = 0; i < 100 && b.s->sk->write_pending != 1; i++)
		w.pass(5);
	KT_EXPECT_EQ(b.s->sk->write_pending, 1);
	opts m;
	m.mss(1400);
	synack_to(w, syn, syn->seq + 1 + syn->len, m);
	KT_EXPECT_TRUE(wait_for_completion_timeout(&b.done, msecs_to_jiffies(2000)) != 0);
	KT_EXPECT_EQ(b.result, (int)sizeof(blocking_data));
	KT_EXPECT_EQ(b.s->sk->write_pending, 0);
	const seg *d = w.next(200);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(d->seq, syn->seq + 1 + syn->len);
	KT_EXPECT_GT(d->len, 0u);
	close(b.s);
}

/* Over the TAP wire, with the host's own stack at the other end. */
namespace {

constexpr const char *TAP_HOST = "10.9.0.1", *TAP_KERNEL = "10.9.0.2";

/* What comes to the end (or 10 s without any), as text. */
int read_all(socket *s, char *buf, int len)
{
	int at = 0;
	for (int idle = 0; at < len - 1 && idle < 10000;) {
		int r = tcpt::recv(s, buf + at, (size_t)(len - 1 - at));
		if (r == 0)
			break;
		if (r > 0) {
			at += r;
			idle = 0;
		} else {
			tcpt::pass(1);
			idle++;
		}
	}
	buf[at] = 0;
	return at;
}

bool until_established(socket *s)
{
	for (int i = 0; i < 10000 && state(s) != TCP_ESTABLISHED; i++)
		tcpt::pass(1);
	return state(s) == TCP_ESTABLISHED;
}

} // namespace

KTEST(tcp_fastopen_tap, the_hosts_client_sends_data_in_a_syn_with_the_cookie_an_earlier_one_got)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	fastopen_on on(TFO_SERVER_ENABLE);
	socket *l = tcp_socket();
	KT_ASSERT_NOT_NULL(l);
	KT_ASSERT_EQ(bind(l, TAP_KERNEL, 7031), 0);
	KT_ASSERT_EQ(setopt(l, SOL_TCP, TCP_FASTOPEN, 4), 0);
	KT_ASSERT_EQ(tcpt::listen(l, 8), 0);
	unsigned long reqd = ext_stat(ext_mib::TCPFastOpenCookieReqd), passive = ext_stat(ext_mib::TCPFastOpenPassive),
		      fail = ext_stat(ext_mib::TCPFastOpenPassiveFail);
	/*
	 * The host asks first with the option kind of the later standard, which
	 * this stack does not speak, then with the experimental kind 254: the
	 * third connection has a cookie.
	 */
	const char *args[] = {"fo-put", TAP_KERNEL, "7031", "hello", "3", nullptr};
	long pid = tapt::start_ready(args, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	for (int i = 0; i < 3; i++) {
		socket *c = tcpt::accept_within(l, 10000);
		KT_ASSERT_NOT_NULL(c);
		char text[64];
		read_all(c, text, 6);
		KT_EXPECT_STREQ(text, "hello");
		KT_EXPECT_EQ(tcpt::send(c, "got hello", 9), 9);
		close(c);
	}
	tapt::finish(pid);
	KT_EXPECT_TRUE(tapt::said("answer got hello\nanswer got hello\nanswer got hello\n"));
	/* The second SYN asked for a cookie; the third brought it and its data was taken. */
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenCookieReqd), reqd + 1);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenPassive), passive + 2);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenPassiveFail), fail);
	KT_EXPECT_TRUE(tapt::said("active 1\n"));
	close(l);
	tapt::wire_down(dev);
}

KTEST(tcp_fastopen_tap, our_client_sends_data_in_its_second_syn_to_the_hosts_listener)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	fastopen_on on(TFO_CLIENT_ENABLE);
	const char *args[] = {"fo-serve", TAP_HOST, "7032", "20", "2", nullptr};
	long pid = tapt::start_ready(args, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	unsigned long active = ext_stat(ext_mib::TCPFastOpenActive);
	char text[64];

	/* No cookie yet: the SYN only asks for one, so the data waits for the handshake. */
	socket *s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(fastopen_send(s, 7032, "hello", 5, TAP_HOST), -EINPROGRESS);
	KT_ASSERT_TRUE(until_established(s));
	KT_EXPECT_FALSE(tcp_sk(s->sk)->syn_data_acked);
	KT_EXPECT_EQ(tcpt::send(s, "hello", 5), 5);
	read_all(s, text, sizeof(text));
	KT_EXPECT_STREQ(text, "got hello");
	close(s);

	/* With the host's cookie the data rides in the SYN, and the host takes it. */
	s = tcp_socket();
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(fastopen_send(s, 7032, "again", 5, TAP_HOST), 5);
	read_all(s, text, sizeof(text));
	KT_EXPECT_STREQ(text, "got again");
	KT_EXPECT_TRUE(tcp_sk(s->sk)->syn_data_acked);
	KT_EXPECT_EQ(ext_stat(ext_mib::TCPFastOpenActive), active + 1);
	close(s);
	tapt::finish(pid);
	KT_EXPECT_TRUE(tapt::said("passive 1 cookiereqd 1 fail 0\n"));
	tapt::wire_down(dev);
}
