/*
 * /proc/net/tcp as a reader gets it: the 150-byte heading alone at
 * start; a listener's line; the requests of unanswered SYNs after their
 * listener (state 03, timer 1); a connection's two ends; TIME-WAIT and
 * FIN-WAIT-2 socks (states 06 and 05, timer 3); and the same text
 * whether read at once or 7 bytes at a time. /proc/net/sockstat's TCP
 * line over such sockets. Then the same sockets through socket
 * diagnostics: dumps by state and filter program, the program's audit,
 * and exact requests with every extension; and socks set field by field:
 * the filter's view of them, the timer a report names, older requests
 * reaching another protocol's handler, and dumps of several passes.
 */
#include <net/tcp.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

char text[16384], again[16384];

const char *proc_tcp(size_t chunk = 4096)
{
	inett::irqs_on on;
	long n = proct::read_file("/proc/net/tcp", text, sizeof(text), chunk);
	return n < 0 ? "(error)" : text;
}

constexpr const char *HEAD = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
			     "inode";

/* The n-th line (0: the heading), its newline cut, in buf; null past the end. */
const char *line(const char *t, int n, char *buf, size_t len)
{
	for (; n > 0 && t; n--) {
		t = strchr(t, '\n');
		if (t)
			t++;
	}
	if (!t || !*t)
		return nullptr;
	const char *nl = strchr(t, '\n');
	size_t l = nl ? (size_t)(nl - t) : strlen(t);
	if (l >= len)
		l = len - 1;
	memcpy(buf, t, l);
	buf[l] = 0;
	return buf;
}

int lines(const char *t)
{
	int n = 0;
	for (; *t; t++)
		n += *t == '\n';
	return n;
}

/* Every line 149 characters and its newline. */
bool all_150(const char *t)
{
	while (*t) {
		const char *nl = strchr(t, '\n');
		if (!nl || nl - t != 149)
			return false;
		t = nl + 1;
	}
	return true;
}

/* A SYN to the kernel's port from the peer's sport; the SYN-ACK's sequence, or 0. */
u32 syn(wire &w, u16 sport, u16 dport, u32 iss)
{
	out_seg s;
	s.flags = SYN;
	s.seq = iss;
	s.sport = sport;
	s.dport = dport;
	s.o.mss(1460);
	w.send(s);
	const seg *sa = w.next_with(SYN | ACK, 100);
	return sa ? sa->seq : 0;
}

void ack(wire &w, u16 sport, u16 dport, u32 seq, u32 ack_seq, u8 flags = ACK)
{
	out_seg s;
	s.flags = flags;
	s.seq = seq;
	s.ack = ack_seq;
	s.sport = sport;
	s.dport = dport;
	w.send(s);
}

/* The peer's handshake from sport to the kernel's port; the accepted socket or null. */
socket *handshake(wire &w, socket *l, u16 sport, u16 dport, u32 iss)
{
	u32 isn = syn(w, sport, dport, iss);
	if (!isn)
		return nullptr;
	ack(w, sport, dport, iss + 1, isn + 1);
	return accept_within(l, 5);
}

/* The kernel closes s first; the peer at sport (next sequence seq) acknowledges the FIN and sends its own. */
bool close_into_time_wait(wire &w, socket *s, u16 sport, u16 dport, u32 seq)
{
	close(s);
	const seg *fin = w.next_with(FIN, 100);
	if (!fin)
		return false;
	u32 fin_end = fin->seq + 1;
	ack(w, sport, dport, seq, fin_end);
	w.pass(5);
	ack(w, sport, dport, seq, fin_end, ACK | FIN);
	w.pass(5);
	return true;
}

} // namespace

KTEST(tcp_proc, the_file_starts_as_its_150_byte_heading_alone)
{
	proct::mounted proc;
	const char *t = proc_tcp();
	char want[160];
	snprintf(want, sizeof(want), "%-149s\n", HEAD);
	KT_EXPECT_STREQ(t, want);
	KT_EXPECT_EQ(strlen(t), 150u);
	KT_EXPECT_EQ(sysfst::mode_of("/proc/net/tcp"), 0444);
}

KTEST(tcp_proc, a_listener_then_its_pending_requests_then_connections_and_time_wait)
{
	proct::mounted proc;
	wire w;
	KT_ASSERT_TRUE(w);
	socket *l = listen_on("0.0.0.0", 22, 8);
	KT_ASSERT_NOT_NULL(l);
	const char *t = proc_tcp();
	char buf[200], want[200];
	KT_EXPECT_EQ(lines(t), 2);
	KT_EXPECT_TRUE(all_150(t));
	unsigned long ino;
	{
		inett::irqs_on on;
		ino = sock_i_ino(l->sk);
	}
	snprintf(want, sizeof(want), "   0: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 %lu ",
		 ino);
	KT_ASSERT_NOT_NULL(line(t, 1, buf, sizeof(buf)));
	KT_EXPECT_EQ(strncmp(buf, want, strlen(want)), 0);
	if (strncmp(buf, want, strlen(want)))
		printk("line: %s\nwant: %s\n", buf, want);

	/* two SYNs nobody answers: their requests follow the listener */
	KT_ASSERT_NE(syn(w, 41000, 22, 5000), 0u);
	KT_ASSERT_NE(syn(w, 41001, 22, 6000), 0u);
	t = proc_tcp();
	KT_EXPECT_EQ(lines(t), 4);
	KT_EXPECT_TRUE(all_150(t));
	for (int i = 2; i <= 3; i++) {
		KT_ASSERT_NOT_NULL(line(t, i, buf, sizeof(buf)));
		/* 10.7.0.2:22 from 10.7.0.1:41000 or 41001, SYN-RECEIVED, timer 1, no inode */
		snprintf(want, sizeof(want), "%4d: 0200070A:0016 0100070A:A0", i - 1);
		KT_EXPECT_EQ(strncmp(buf, want, strlen(want)), 0);
		KT_EXPECT_EQ(strncmp(buf + 33, " 03 00000000:00000000 01:", 25), 0);
		KT_EXPECT_NOT_NULL(strstr(buf, "        0 0 "));
	}

	/* the first request completes: its connection is listed after the listener part */
	socket *a = handshake(w, l, 41002, 22, 7000);
	KT_ASSERT_NOT_NULL(a);
	t = proc_tcp();
	KT_EXPECT_TRUE(all_150(t));
	KT_EXPECT_NOT_NULL(strstr(t, ": 0200070A:0016 0100070A:A02A 01 "));
	/* read 7 bytes at a time, the text is the same */
	strlcpy(again, t, sizeof(again));
	KT_EXPECT_STREQ(proc_tcp(7), again);

	/* we close first; the peer acknowledges our FIN and sends its own: TIME-WAIT */
	KT_ASSERT_TRUE(close_into_time_wait(w, a, 41002, 22, 7001));
	t = proc_tcp();
	KT_EXPECT_TRUE(all_150(t));
	const char *tw = strstr(t, ": 0200070A:0016 0100070A:A02A 06 00000000:00000000 03:");
	KT_ASSERT_NOT_NULL(tw);
	/* a minute to wait, in hundredths of a second, then no retransmits, uid, probes or inode */
	char *end;
	unsigned long when = simple_strtoul(tw + 54, &end, 16);
	KT_EXPECT_LE(when, 6000ul);
	KT_EXPECT_GE(when, 5990ul);
	KT_EXPECT_EQ(strncmp(end, " 00000000     0        0 0 ", 27), 0);
	close(l);
}

KTEST(tcp_proc, an_orphan_in_fin_wait_2_is_listed_in_that_substate)
{
	proct::mounted proc;
	wire w;
	KT_ASSERT_TRUE(w);
	socket *l = listen_on(OWN, 23, 8);
	KT_ASSERT_NOT_NULL(l);
	socket *a = handshake(w, l, 42000, 23, 9000);
	KT_ASSERT_NOT_NULL(a);
	close(a);
	const seg *fin = w.next_with(FIN, 100);
	KT_ASSERT_NOT_NULL(fin);
	/* the FIN acknowledged, ours never sent */
	ack(w, 42000, 23, 9001, fin->seq + 1);
	w.pass(5);
	const char *t = proc_tcp();
	KT_EXPECT_TRUE(all_150(t));
	KT_EXPECT_NOT_NULL(strstr(t, ": 0200070A:0017 0100070A:A410 05 00000000:00000000 03:"));
	close(l);
}

namespace {

/* /proc/net/sockstat's TCP line, its newline cut. */
const char *sockstat_tcp()
{
	static char st[512];
	inett::irqs_on on;
	if (proct::read_file("/proc/net/sockstat", st, sizeof(st)) < 0)
		return "(error)";
	char *t = strstr(st, "TCP:");
	if (!t)
		return "(no TCP line)";
	if (char *nl = strchr(t, '\n'))
		*nl = 0;
	return t;
}

/* The pages a sock holds of TCP's pool: its buffers' charge and what it keeps in advance. */
long pool_pages(const sock *sk)
{
	return (sk->forward_alloc + sk->wmem_queued + __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED)) / 4096;
}

} // namespace

/* Its own suite: the tests above leave TIME-WAIT socks behind. */
KTEST(tcp_sockstat, the_tcp_line_counts_sockets_orphans_time_wait_and_pages)
{
	proct::mounted proc;
	wire w;
	KT_ASSERT_TRUE(w);
	/* Allocated and never hashed: counted by alloc, not by inuse. */
	socket *idle = tcp_socket();
	KT_ASSERT_NOT_NULL(idle);
	KT_EXPECT_STREQ(sockstat_tcp(), "TCP: inuse 0 orphan 0 tw 0 alloc 1 mem 0");
	socket *l = listen_on(OWN, 24, 8);
	KT_ASSERT_NOT_NULL(l);
	KT_EXPECT_STREQ(sockstat_tcp(), "TCP: inuse 1 orphan 0 tw 0 alloc 2 mem 0");
	socket *a = handshake(w, l, 43000, 24, 10000);
	socket *b = handshake(w, l, 43001, 24, 20000);
	socket *c = handshake(w, l, 43002, 24, 30000);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_STREQ(sockstat_tcp(), "TCP: inuse 4 orphan 0 tw 0 alloc 5 mem 0");

	KT_ASSERT_TRUE(close_into_time_wait(w, b, 43001, 24, 20001));
	/* c closes behind data the peer never acknowledges: an orphan in FIN-WAIT-1 */
	static char data[3000];
	KT_ASSERT_EQ(send(c, data, sizeof(data)), (int)sizeof(data));
	sock *orphan = c->sk;
	close(c);
	w.pass(5);
	KT_ASSERT_EQ(orphan->state, TCP_FIN_WAIT1);
	long pages = pool_pages(l->sk) + pool_pages(a->sk) + pool_pages(orphan);
	KT_EXPECT_GE(pages, 1);
	char want[80];
	snprintf(want, sizeof(want), "TCP: inuse 3 orphan 1 tw 1 alloc 4 mem %ld", pages);
	KT_EXPECT_STREQ(sockstat_tcp(), want);
	close(a);
	close(l);
	close(idle);
}

/* The same sockets through socket diagnostics (netlink protocol 4). */
#include <net/inet_diag.h>
#include <net/inet_connection_sock.h>
#include "tests/ktest/log_text.h"
#include "tests/net/core/rtnl_socket.h"

namespace {

struct diag_socket : rtnlt::socket {
	diag_socket() : rtnlt::socket(0, NETLINK_SOCK_DIAG) {}
};

inet_diag_req_v2 v2(u32 states, u8 ext = 0)
{
	inet_diag_req_v2 r = {};
	r.sdiag_family = AF_INET;
	r.sdiag_protocol = IPPROTO_TCP;
	r.idiag_states = states;
	r.idiag_ext = ext;
	return r;
}

/* The acknowledgement's error of a request of type with body. */
int diag_call(int type, u16 flags, const void *body, int len)
{
	inett::irqs_on on;
	diag_socket s;
	rtnlt::request q(type, flags, body, len);
	return s.call(q);
}

constexpr int MAX_MSGS = 16;
struct dump_result {
	int err = 0, n = 0;
	inet_diag_msg m[MAX_MSGS];
	/* The first message of state st with local port lport (host order), or null. */
	const inet_diag_msg *find(u8 st, u16 lport) const
	{
		for (int i = 0; i < n; i++)
			if (m[i].idiag_state == st && ntohs(m[i].id.idiag_sport) == lport)
				return &m[i];
		return nullptr;
	}
};

/* A dump of r (with a filter program when given): its messages, or its error. */
dump_result dump(const inet_diag_req_v2 &r, const void *bc = nullptr, int bclen = 0)
{
	inett::irqs_on on;
	dump_result d;
	diag_socket s;
	rtnlt::request q(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof(r));
	if (bc)
		q.attr(INET_DIAG_REQ_BYTECODE, bc, bclen);
	d.err = s.dump(q, [&](const nlmsg_header *h) {
		if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && d.n < MAX_MSGS)
			d.m[d.n++] = *(const inet_diag_msg *)nlmsg_data(h);
	});
	return d;
}

/* A port comparison: local port >= port, then the port record; false jumps 12, past an 8-byte program. */
struct s_ge {
	inet_diag_bc_op op = {INET_DIAG_BC_S_GE, 8, 12};
	inet_diag_bc_op val;
	explicit s_ge(u16 port) : val{0, 0, port} {}
};

/* A remote-address condition over prefix bits of addr, any port; false jumps past the end. */
struct d_cond {
	inet_diag_bc_op op = {INET_DIAG_BC_D_COND, 16, 20};
	u8 family = AF_INET, prefix;
	u8 pad[2] = {};
	int port = -1;
	__be32 addr;
	d_cond(u8 bits, u32 host_addr) : prefix(bits), addr(htonl(host_addr)) {}
};
static_assert(sizeof(d_cond) == 16);

unsigned long ino_of(socket *s)
{
	inett::irqs_on on;
	return sock_i_ino(s->sk);
}

} // namespace

KTEST(inet_diag, the_front_door_takes_only_what_a_handler_answers)
{
	u8 fam41[2] = {41, 6}, fam1[2] = {1, 0}, one[1] = {2};
	inet_diag_req_v2 r = v2(0xfff);
	struct {
		int type, len;
		const void *body;
		int err;
	} cases[] = {
		{SOCK_DIAG_BY_FAMILY, 2, fam41, -EINVAL},
		{SOCK_DIAG_BY_FAMILY, 2, fam1, -ENOENT},
		{SOCK_DIAG_BY_FAMILY, 1, one, -EINVAL},
		{16, (int)sizeof(r), &r, -EINVAL},
		/* Shorter than the INET request. */
		{SOCK_DIAG_BY_FAMILY, 52, &r, -EINVAL},
		/* The older request, too short, and of a type past its range. */
		{TCPDIAG_GETSOCK, 56, &r, -EINVAL},
		{24, 60, &r, -EINVAL},
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(diag_call(c.type, 0, c.body, c.len), c.err);

	/*
	 * Cookies: none given always matches; a second word other than 0 never
	 * does. Every user who lists sockets reads them: a record's cookie is
	 * not its address, and neighbouring records' cookies do not differ as
	 * their addresses do.
	 */
	static int x[3];
	u32 none[2] = {INET_DIAG_NOCOOKIE, INET_DIAG_NOCOOKIE}, c[2], c1[2], c2[2];
	KT_EXPECT_EQ(sock_diag_check_cookie(&x[0], none), 0);
	sock_diag_save_cookie(&x[0], c);
	KT_EXPECT_EQ(sock_diag_check_cookie(&x[0], c), 0);
	KT_EXPECT_EQ(sock_diag_check_cookie(&x[1], c), -ESTALE);
	KT_EXPECT_NE(c[0], (u32)(unsigned long)&x[0]);
	sock_diag_save_cookie(&x[1], c1);
	sock_diag_save_cookie(&x[2], c2);
	KT_EXPECT_NE(c1[0], c[0]);
	KT_EXPECT_NE(c1[0] - c[0], c2[0] - c1[0]);
	c[1] = 1;
	KT_EXPECT_EQ(sock_diag_check_cookie(&x[0], c), -ESTALE);
}

KTEST(inet_diag, a_dump_lists_what_proc_net_tcp_lists_through_states_and_filters)
{
	proct::mounted proc;
	wire w;
	KT_ASSERT_TRUE(w);
	socket *l1 = listen_on("0.0.0.0", 1000, 8);
	socket *l2 = listen_on(OWN, 2000, 8);
	KT_ASSERT_NOT_NULL(l1);
	KT_ASSERT_NOT_NULL(l2);
	KT_ASSERT_NE(syn(w, 41009, 2000, 1000), 0u);
	socket *a = handshake(w, l2, 41010, 2000, 2000);
	KT_ASSERT_NOT_NULL(a);
	socket *b = handshake(w, l2, 41011, 2000, 3000);
	KT_ASSERT_NOT_NULL(b);
	/* b closes first and gets the peer's FIN: TIME-WAIT. */
	close(b);
	const seg *fin = w.next_with(FIN, 100);
	KT_ASSERT_NOT_NULL(fin);
	ack(w, 41011, 2000, 3001, fin->seq + 1, ACK | FIN);
	w.pass(5);

	dump_result d = dump(v2(0xfff));
	KT_ASSERT_EQ(d.err, 0);
	/* One message a line of /proc/net/tcp. */
	KT_EXPECT_EQ(d.n, lines(proc_tcp()) - 1);
	const inet_diag_msg *m = d.find(TCP_LISTEN, 1000);
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(m->id.idiag_src[0], 0u);
	KT_EXPECT_EQ(m->idiag_inode, (u32)ino_of(l1));
	KT_EXPECT_EQ(m->idiag_wqueue, 8u);
	m = d.find(TCP_SYN_RECV, 2000);
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(m->idiag_timer, 1);
	KT_EXPECT_EQ(m->idiag_inode, 0u);
	KT_EXPECT_EQ(ntohs(m->id.idiag_dport), 41009);
	KT_EXPECT_EQ(m->id.idiag_dst[0], htonl(PEER_ADDR));
	KT_EXPECT_GT(m->idiag_expires, 0u);
	m = d.find(TCP_ESTABLISHED, 2000);
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(ntohs(m->id.idiag_dport), 41010);
	KT_EXPECT_EQ(m->id.idiag_src[0], htonl(OWN_ADDR));
	KT_EXPECT_EQ(m->idiag_inode, (u32)ino_of(a));
	m = d.find(TCP_TIME_WAIT, 2000);
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(m->idiag_timer, 3);
	KT_EXPECT_EQ(ntohs(m->id.idiag_dport), 41011);
	KT_EXPECT_LE(m->idiag_expires, 60000u);
	KT_EXPECT_GT(m->idiag_expires, 59000u);

	/* Only TIME-WAIT asked: nothing of the listening part. */
	d = dump(v2(TCPF_TIME_WAIT));
	KT_EXPECT_EQ(d.err, 0);
	KT_EXPECT_EQ(d.n, 1);
	KT_EXPECT_EQ(d.m[0].idiag_state, TCP_TIME_WAIT);

	/* A local port of 1024 or more: the listener on 1000 fails by jumping past the end. */
	s_ge ge(1024);
	d = dump(v2(TCPF_LISTEN), &ge, sizeof(ge));
	KT_EXPECT_EQ(d.err, 0);
	KT_EXPECT_EQ(d.n, 1);
	KT_EXPECT_NULL(d.find(TCP_LISTEN, 1000));
	KT_EXPECT_NOT_NULL(d.find(TCP_LISTEN, 2000));

	/* A remote address in 10.7.0.0/24: the connection, not the listeners. */
	d_cond dc(24, 0x0a070000);
	d = dump(v2(TCPF_LISTEN | TCPF_ESTABLISHED), &dc, sizeof(dc));
	KT_EXPECT_EQ(d.err, 0);
	KT_EXPECT_EQ(d.n, 1);
	KT_EXPECT_NOT_NULL(d.find(TCP_ESTABLISHED, 2000));
	d_cond other(24, 0x0a080000);
	d = dump(v2(TCPF_ESTABLISHED), &other, sizeof(other));
	KT_EXPECT_EQ(d.n, 0);

	close(a);
	close(l1);
	close(l2);
}

KTEST(inet_diag, a_filter_program_is_audited_before_the_dump_starts)
{
	inet_diag_req_v2 r = v2(0xfff);
	struct prog {
		const char *what;
		u8 b[28];
		int len, err;
	} cases[] = {
		{"two bytes", {0, 4}, 2, -EINVAL},
		/* A jump into the middle of the host condition that follows it. */
		{"jump into a condition", {1, 4, 8, 0, 8, 16, 20, 0, 2, 8, 0, 0, 0xff, 0xff, 0xff, 0xff, 10, 0, 0, 0}, 20,
		 -EINVAL},
		{"unknown code", {9, 4, 8, 0}, 4, -EINVAL},
		{"yes offset not a multiple of 4", {0, 6, 8, 0, 0, 4, 4, 0}, 8, -EINVAL},
		{"address longer than the program", {8, 20, 24, 0, 2, 8, 0, 0, 0xff, 0xff, 0xff, 0xff}, 12, -EINVAL},
		/* Each prefix one bit past its family's address, and the longest that fits. */
		{"prefix beyond the address", {8, 16, 20, 0, 2, 33, 0, 0, 0xff, 0xff, 0xff, 0xff, 10, 0, 0, 0}, 16,
		 -EINVAL},
		{"prefix beyond no address", {8, 12, 16, 0, 0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff}, 12, -EINVAL},
		{"prefix beyond an IPv6 address",
		 {8, 28, 32, 0, 10, 129, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
		 28, -EINVAL},
		{"a whole address", {8, 16, 20, 0, 2, 32, 0, 0, 0xff, 0xff, 0xff, 0xff, 10, 0, 0, 1}, 16, 0},
		{"a jump to the end", {1, 4, 8, 0, 0, 4, 0, 0}, 8, 0},
		{"a condition then the end", {8, 16, 20, 0, 2, 8, 0, 0, 0xff, 0xff, 0xff, 0xff, 10, 0, 0, 0}, 16, 0},
	};
	for (auto &c : cases) {
		inett::irqs_on on;
		diag_socket s;
		rtnlt::request q(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP | NLM_F_ACK, &r, sizeof(r));
		q.attr(INET_DIAG_REQ_BYTECODE, c.b, c.len);
		KT_ASSERT_GT(s.send(q), 0);
		int err = 1;
		for (const nlmsg_header *h; (h = s.next());)
			if (h->nlmsg_type == NLMSG_ERROR)
				err = ((const nlmsg_error *)nlmsg_data(h))->error;
			else if (h->nlmsg_type == NLMSG_DONE)
				err = 0;
		if (err != c.err)
			printk("program: %s\n", c.what);
		KT_EXPECT_EQ(err, c.err);
	}
}

KTEST(inet_diag, the_reply_buffer_holds_every_extension_an_exact_request_asks_for)
{
	wire w;
	KT_ASSERT_TRUE(w);
	socket *l = listen_on(OWN, 2100, 8);
	KT_ASSERT_NOT_NULL(l);
	socket *a = handshake(w, l, 41020, 2100, 4000);
	KT_ASSERT_NOT_NULL(a);

	/* MEMINFO, INFO, CONG, TOS and SKMEMINFO: more than a small fixed buffer holds. */
	inet_diag_req_v2 r = v2(0xfff, 0x5b);
	r.id.idiag_sport = htons(2100);
	r.id.idiag_dport = htons(41020);
	r.id.idiag_src[0] = htonl(OWN_ADDR);
	r.id.idiag_dst[0] = htonl(PEER_ADDR);
	r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
	u64 mark = ring_mark();
	{
		inett::irqs_on on;
		diag_socket s;
		rtnlt::request q(SOCK_DIAG_BY_FAMILY, 0, &r, sizeof(r));
		KT_ASSERT_GT(s.send(q), 0);
		const nlmsg_header *h = s.next();
		KT_ASSERT_NOT_NULL(h);
		KT_ASSERT_EQ(h->nlmsg_type, SOCK_DIAG_BY_FAMILY);
		const auto *m = (const inet_diag_msg *)nlmsg_data(h);
		KT_EXPECT_EQ(m->idiag_state, TCP_ESTABLISHED);
		KT_EXPECT_EQ(m->idiag_inode, (u32)sock_i_ino(a->sk));
		KT_EXPECT_NE(m->id.idiag_cookie[0], (u32)(unsigned long)a->sk);
		KT_EXPECT_EQ(m->id.idiag_cookie[1], 0u);
		rtnlt::attrs<8> at(h, sizeof(inet_diag_msg));
		static const int order[] = {INET_DIAG_SHUTDOWN, INET_DIAG_TOS,  INET_DIAG_MEMINFO,
					    INET_DIAG_SKMEMINFO, INET_DIAG_INFO, INET_DIAG_CONG};
		KT_ASSERT_EQ(at.n, 6);
		for (int i = 0; i < 6; i++)
			KT_EXPECT_EQ(at.order[i], order[i]);
		KT_EXPECT_EQ(nla_len(at[INET_DIAG_INFO]), 104);
		KT_EXPECT_EQ(nla_len(at[INET_DIAG_SKMEMINFO]), SK_MEMINFO_SIZE);
		KT_EXPECT_STREQ((const char *)nla_data(at[INET_DIAG_CONG]),
				inet_csk(a->sk)->icsk_ca_ops->name);
		size_t n;
		KT_EXPECT_NULL(strstr(ring_text_since(mark, &n), "WARNING"));

		/* The cookie it gave names the socket; another does not. */
		r.id.idiag_cookie[0] = m->id.idiag_cookie[0];
		r.id.idiag_cookie[1] = 0;
	}
	KT_EXPECT_EQ(diag_call(SOCK_DIAG_BY_FAMILY, NLM_F_ACK, &r, sizeof(r)), 0);

	/* Whatever is asked, the reply's size covers what its fill writes. */
	static const u8 exts[] = {0x00, 0x01, 0x02, 0x08, 0x10, 0x20, 0x40, 0x5b, 0x7f};
	for (u8 ext : exts) {
		inett::irqs_on on;
		inet_diag_req_v2 e = r;
		e.idiag_ext = ext;
		skbuff *skb = alloc_skb(4096, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(skb);
		nlmsg_header req_hdr = {};
		req_hdr.nlmsg_type = SOCK_DIAG_BY_FAMILY;
		int len = inet_sk_diag_fill(a->sk, inet_csk(a->sk), skb, &e, 0, 0, 0, &req_hdr);
		KT_EXPECT_GT(len, 0);
		KT_EXPECT_LE(len, nlmsg_total_size((int)inet_diag_msg_size(&e, AF_INET)));
		kfree_skb(skb);
	}
	/* A congestion module's own report (none of the image writes one) goes into the reply that asks for it. */
	{
		static tcp_congestion_ops reporting;
		inet_connection_sock *icsk = inet_csk(a->sk);
		const tcp_congestion_ops *was = icsk->icsk_ca_ops;
		reporting = *was;
		reporting.get_info = [](sock *, u32 ext, skbuff *skb) {
			static const u32 v[4] = {1, 2, 3, 4};
			if (ext & (1u << (INET_DIAG_VEGASINFO - 1)))
				nla_put(skb, INET_DIAG_VEGASINFO, sizeof(v), v);
		};
		inet_diag_req_v2 e = r;
		e.idiag_ext = 1u << (INET_DIAG_VEGASINFO - 1);
		inett::irqs_on on;
		diag_socket s;
		rtnlt::request q(SOCK_DIAG_BY_FAMILY, 0, &e, sizeof(e));
		icsk->icsk_ca_ops = &reporting;
		int sent = s.send(q);
		icsk->icsk_ca_ops = was;
		KT_ASSERT_GT(sent, 0);
		const nlmsg_header *h = s.next();
		KT_ASSERT_NOT_NULL(h);
		KT_ASSERT_EQ(h->nlmsg_type, SOCK_DIAG_BY_FAMILY);
		rtnlt::attrs<8> at(h, sizeof(inet_diag_msg));
		KT_ASSERT_NOT_NULL(at[INET_DIAG_VEGASINFO]);
		KT_EXPECT_EQ(nla_len(at[INET_DIAG_VEGASINFO]), 16);
	}
	r.id.idiag_cookie[0]++;
	KT_EXPECT_EQ(diag_call(SOCK_DIAG_BY_FAMILY, 0, &r, sizeof(r)), -ESTALE);
	/* Nothing on the port: no connection, and no listener to fall back on. */
	r.id.idiag_sport = htons(2101);
	KT_EXPECT_EQ(diag_call(SOCK_DIAG_BY_FAMILY, 0, &r, sizeof(r)), -ENOENT);
	close(a);
	close(l);
}

/* Socks set field by field: the filter's view of them, their timers in a report, and other protocols' handlers. */
#include <qarno/nsproxy.h>
#include "tests/fs/module_ask.h"
#include "tests/ktest/exported.h"
#include "tests/net/ipv4/tcp_conn_fixture.h"

namespace {

/* A filter program as the attribute that carries it. */
struct program {
	u8 buf[4 + 32] = {};
	explicit program(const void *ops, int len)
	{
		nlattr a = {(u16)(4 + len), (u16)INET_DIAG_REQ_BYTECODE};
		memcpy(buf, &a, 4);
		memcpy(buf + 4, ops, (size_t)len);
	}
	const nlattr *attr() const { return (const nlattr *)buf; }
};

/* A local-address condition on one address word (network order) and port; false jumps past the end. */
struct s_cond {
	inet_diag_bc_op op = {INET_DIAG_BC_S_COND, 16, 20};
	u8 family = AF_INET, prefix;
	u8 pad[2] = {};
	int port;
	__be32 addr;
	s_cond(u8 bits, u32 host_addr, int p = -1) : prefix(bits), port(p), addr(htonl(host_addr)) {}
};

ipv6_pinfo v6_infos[4];

/* A sock of the rig; with v6, an IPv6 one whose local address is the four words given (host order). */
sock *filter_sock(connt::rig &rg, const u32 *v6, u32 v4, u16 lport, u16 rport, u32 locks)
{
	sock *sk = rg.make();
	sk->local_addr = htonl(v4);
	sk->local_port = lport;
	sk->peer_port = htons(rport);
	sk->userlocks = locks;
	if (v6) {
		static int used;
		ipv6_pinfo *np = &v6_infos[used++ % 4];
		*np = {};
		for (int i = 0; i < 4; i++)
			np->rcv_saddr.s6_addr32[i] = htonl(v6[i]);
		sk->family = AF_INET6;
		inet_sk(sk)->pinet6 = np;
	}
	return sk;
}

} // namespace

KTEST(inet_diag, the_filter_sees_ports_locks_and_ipv4_inside_mapped_ipv6_addresses)
{
	connt::rig rg;
	static const u32 mapped[4] = {0, 0, 0xffff, 0x0a010203}, mapped11[4] = {0, 0, 0xffff, 0x0b010203},
			 plain6[4] = {0x20010db8, 0, 0, 0x0a010203}, compat6[4] = {0, 0, 0, 0x0a010203};
	s_cond net10(8, 0x0a000000), port80(0, 0, 80), host32(32, 0x0a010203, 80);
	inet_diag_bc_op automatic[1] = {{INET_DIAG_BC_AUTO, 4, 8}};
	inet_diag_bc_op d_le[2] = {{INET_DIAG_BC_D_LE, 8, 12}, {0, 0, 1000}};
	program p_net10(&net10, sizeof(net10)), p_port80(&port80, sizeof(port80)), p_host32(&host32, sizeof(host32)),
		p_auto(automatic, sizeof(automatic)), p_dle(d_le, sizeof(d_le));
	struct {
		const char *what;
		const program *prog;
		const u32 *v6;
		u32 v4;
		u16 lport, rport;
		u32 locks;
		int pass;
	} cases[] = {
		{"10/8, IPv6 ::ffff:10.1.2.3", &p_net10, mapped, 0, 1, 1, 0, 1},
		{"10/8, IPv6 ::ffff:11.1.2.3", &p_net10, mapped11, 0, 1, 1, 0, 0},
		{"10/8, IPv6 not mapped", &p_net10, plain6, 0, 1, 1, 0, 0},
		{"10/8, IPv6 ::10.1.2.3", &p_net10, compat6, 0, 1, 1, 0, 0},
		{"10/8, IPv4 10.9.9.9", &p_net10, nullptr, 0x0a090909, 1, 1, 0, 1},
		{"10/8, IPv4 11.0.0.1", &p_net10, nullptr, 0x0b000001, 1, 1, 0, 0},
		{"port 80, any address", &p_port80, nullptr, 0x0b000001, 80, 1, 0, 1},
		{"port 80, local port 81", &p_port80, nullptr, 0x0b000001, 81, 80, 0, 0},
		{"10.1.2.3/32 port 80, mapped", &p_host32, mapped, 0, 80, 1, 0, 1},
		{"10.1.2.3/32, last bit differs", &p_host32, nullptr, 0x0a010202, 80, 1, 0, 0},
		{"automatic port", &p_auto, nullptr, 0, 1, 1, SOCK_BINDADDR_LOCK, 1},
		{"bound port", &p_auto, nullptr, 0, 1, 1, SOCK_BINDPORT_LOCK, 0},
		{"remote port 1000 <= 1000", &p_dle, nullptr, 0, 1, 1000, 0, 1},
		{"remote port 1001 <= 1000", &p_dle, nullptr, 0, 1, 1001, 0, 0},
		{"no program", nullptr, nullptr, 0, 1, 1, SOCK_BINDPORT_LOCK, 1},
	};
	for (auto &c : cases) {
		sock *sk = filter_sock(rg, c.v6, c.v4, c.lport, c.rport, c.locks);
		KT_ASSERT_NOT_NULL(sk);
		int got = inet_diag_bc_sk(c.prog ? c.prog->attr() : nullptr, sk);
		if (got != c.pass)
			printk("filter: %s\n", c.what);
		KT_EXPECT_EQ(got, c.pass);
	}
}

KTEST(inet_diag, a_report_names_the_pending_timer_and_the_milliseconds_left)
{
	connt::rig rg;
	static const struct {
		const char *what;
		u8 pending;
		long timeout, keepalive; /* ticks from now; keepalive 0: not armed */
		u8 timer, retrans;
		u32 lo, hi;
	} cases[] = {
		{"retransmission, already due", ICSK_TIME_RETRANS, -5, 0, 1, 3, 0, 0},
		{"retransmission", ICSK_TIME_RETRANS, 1500, 9000, 1, 3, 1400, 1500},
		{"early retransmission", ICSK_TIME_EARLY_RETRANS, 40, 0, 1, 3, 1, 40},
		{"zero-window probe", ICSK_TIME_PROBE0, 200, 9000, 4, 2, 100, 200},
		/* The keep-alive timer's deadline may be rounded a little later. */
		{"keep-alive", 0, 0, 7000, 2, 2, 6900, 7100},
		{"delayed ACK only", ICSK_TIME_DACK, 40, 0, 0, 0, 0, 0},
		{"nothing", 0, 0, 0, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		sock *sk = rg.make();
		KT_ASSERT_NOT_NULL(sk);
		sk->state = TCP_ESTABLISHED;
		inet_connection_sock *icsk = inet_csk(sk);
		icsk->icsk_retransmits = 3;
		icsk->icsk_probes_out = 2;
		icsk->icsk_pending = c.pending;
		icsk->icsk_timeout = jiffies + c.timeout;
		if (c.keepalive)
			inet_csk_reset_keepalive_timer(sk, (unsigned long)c.keepalive);
		skbuff *skb = alloc_skb(1024, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(skb);
		inet_diag_req_v2 r = v2(0xfff);
		nlmsg_header req_hdr = {};
		req_hdr.nlmsg_type = SOCK_DIAG_BY_FAMILY;
		int len = inet_sk_diag_fill(sk, icsk, skb, &r, 0, 0, 0, &req_hdr);
		icsk->icsk_pending = 0;
		KT_ASSERT_GT(len, 0);
		const auto *m = (const inet_diag_msg *)nlmsg_data((const nlmsg_header *)skb->data);
		if (m->idiag_timer != c.timer || m->idiag_retrans != c.retrans || m->idiag_expires < c.lo ||
		    m->idiag_expires > c.hi)
			printk("timer: %s: %u %u %u\n", c.what, m->idiag_timer, m->idiag_retrans, m->idiag_expires);
		KT_EXPECT_EQ(m->idiag_timer, c.timer);
		KT_EXPECT_EQ(m->idiag_retrans, c.retrans);
		KT_EXPECT_GE(m->idiag_expires, c.lo);
		KT_EXPECT_LE(m->idiag_expires, c.hi);
		kfree_skb(skb);
	}
}

namespace {

/* A handler of another protocol: what it was asked. */
struct other_proto {
	inet_diag_req_v2 one, dumped;
	int ones, dumps;
};
other_proto asked;

int other_dump_one(skbuff *, const nlmsg_header *, const inet_diag_req_v2 *req)
{
	asked.one = *req;
	asked.ones++;
	return -EPERM;
}
void other_dump(skbuff *, netlink_callback *, const inet_diag_req_v2 *r, const nlattr *)
{
	asked.dumped = *r;
	asked.dumps++;
}
void other_info(sock *, inet_diag_msg *, void *) {}

inet_diag_req older_req()
{
	inet_diag_req rc = {};
	rc.idiag_family = AF_INET;
	rc.idiag_ext = 0x11;
	rc.idiag_states = TCPF_ESTABLISHED | TCPF_TIME_WAIT;
	rc.id.idiag_sport = htons(4000);
	rc.id.idiag_dport = htons(5000);
	rc.id.idiag_src[0] = htonl(0x0a000001);
	rc.id.idiag_dst[0] = htonl(0x0a000002);
	rc.id.idiag_if = 3;
	rc.idiag_dbs = 0xdeadbeef;
	return rc;
}

long older_exact_request(void *)
{
	/* A bare kernel thread: the netlink socket's automatic port reads the group leader. */
	get_current()->nsproxy = &init_nsproxy;
	get_current()->group_leader = get_current();
	inet_diag_req rc = older_req();
	return diag_call(DCCPDIAG_GETSOCK, 0, &rc, sizeof(rc));
}

} // namespace

KTEST(inet_diag, older_requests_reach_the_handler_of_their_type_s_protocol)
{
	static const inet_diag_handler other = {
		.dump = other_dump, .dump_one = other_dump_one, .idiag_get_info = other_info, .idiag_type = 33};
	static const inet_diag_handler too_big = {
		.dump = other_dump, .dump_one = other_dump_one, .idiag_get_info = other_info, .idiag_type = 256};
	static const inet_diag_handler second_tcp = {
		.dump = other_dump, .dump_one = other_dump_one, .idiag_get_info = other_info, .idiag_type = IPPROTO_TCP};
	asked = {};
	KT_EXPECT_EQ(inet_diag_register(&too_big), -EINVAL);
	KT_EXPECT_EQ(inet_diag_register(&second_tcp), -EEXIST);
	KT_ASSERT_EQ(inet_diag_register(&other), 0);
	KT_EXPECT_EQ(inet_diag_register(&other), -EEXIST);

	/* An exact request: the family form of it, with protocol 33. */
	inet_diag_req rc = older_req();
	KT_EXPECT_EQ(diag_call(DCCPDIAG_GETSOCK, 0, &rc, sizeof(rc)), -EPERM);
	KT_EXPECT_EQ(asked.ones, 1);
	KT_EXPECT_EQ(asked.one.sdiag_family, AF_INET);
	KT_EXPECT_EQ(asked.one.sdiag_protocol, 33);
	KT_EXPECT_EQ(asked.one.idiag_ext, 0x11);
	KT_EXPECT_EQ(asked.one.idiag_states, (u32)(TCPF_ESTABLISHED | TCPF_TIME_WAIT));
	KT_EXPECT_EQ(memcmp(&asked.one.id, &rc.id, sizeof(rc.id)), 0);

	/* A dump of it asks for any family. */
	{
		inett::irqs_on on;
		diag_socket s;
		rtnlt::request q(DCCPDIAG_GETSOCK, NLM_F_DUMP, &rc, sizeof(rc));
		KT_EXPECT_EQ(s.dump(q, [](const nlmsg_header *) {}), 0);
	}
	KT_EXPECT_GE(asked.dumps, 1);
	KT_EXPECT_EQ(asked.dumped.sdiag_family, AF_UNSPEC);
	KT_EXPECT_EQ(asked.dumped.sdiag_protocol, 33);
	KT_EXPECT_EQ(asked.dumped.idiag_states, (u32)(TCPF_ESTABLISHED | TCPF_TIME_WAIT));

	inet_diag_unregister(&other);
	KT_EXPECT_EQ(diag_call(DCCPDIAG_GETSOCK, 0, &rc, sizeof(rc)), -ENOENT);
	KT_EXPECT_EQ(asked.ones, 1);

	static const offered_symbol calls[] = {
		OFFERED(inet_diag_register),      OFFERED(inet_diag_unregister), OFFERED(inet_sk_diag_fill),
		OFFERED(inet_diag_dump_icsk),     OFFERED(inet_diag_dump_one_icsk), OFFERED(inet_diag_bc_sk),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* A protocol without a handler asks for its module by the diagnostics name. */
KTEST_AT(KT_STAGE_MOUNTS, inet_diag_module, a_missing_protocol_handler_is_asked_for_once)
{
	exec_recorder_install();
	sleept::settle();
	exec_result = -ENOENT;
	modask::asked a = modask::run_with_modprobe_exiting(older_exact_request, 1, 1);
	KT_EXPECT_EQ(a.result, (long)-ENOENT);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_STREQ(a.last, "net-pf-16-proto-4-type-2-33");
}

/*
 * Over 100 reports take passes of one buffer each: each resumes where the
 * last stopped, in the request table and inside a bucket, and later
 * buckets start from their first socket.
 */
KTEST(inet_diag, a_dump_of_several_passes_lists_each_listener_request_and_connection_once)
{
	connt::rig rg;
	constexpr int N = 50, SHARED = 40;
	constexpr u16 LPORT = 5170, RQ_PORT = 1000, CONN_PORT = 20000;
	const __be32 laddr = htonl(0x0a000001), faddr = htonl(0x0a000002);
	/* Remote ports: the first SHARED put their connection in bucket 0, the rest anywhere else. */
	static u16 rports[N];
	int found = 0;
	for (int i = 0; i < N; i++)
		for (u32 rp = 1; rp < 65536; rp++) {
			u32 bucket = inet_ehashfn(&init_net, laddr, (u16)(CONN_PORT + i), faddr, htons((u16)rp)) &
				     tcp_hashinfo.ehash_mask;
			if ((bucket == 0) == (i < SHARED)) {
				rports[i] = (u16)rp;
				found++;
				break;
			}
		}
	KT_ASSERT_EQ(found, N);
	sock *l = rg.make();
	KT_ASSERT_NOT_NULL(l);
	l->local_addr = htonl(0x0a000001);
	l->local_port = LPORT;
	KT_ASSERT_EQ(inet_csk_listen_start(l, 8), 0);
	for (int i = 0; i < N; i++) {
		request_sock *req = rg.request("10.0.0.2", (u16)(RQ_PORT + i), "10.0.0.1", LPORT);
		KT_ASSERT_NOT_NULL(req);
		inet_csk_reqsk_queue_hash_add(l, req, 30000);
		sock *sk = rg.make();
		KT_ASSERT_NOT_NULL(sk);
		sk->local_addr = laddr;
		sk->peer_addr = faddr;
		sk->local_port = (u16)(CONN_PORT + i);
		inet_sk(sk)->inet_sport = htons(sk->local_port);
		sk->peer_port = htons(rports[i]);
		sk->state = TCP_ESTABLISHED;
		local_bh_disable();
		__inet_hash_nolisten(sk, nullptr);
		local_bh_enable();
	}

	static int listeners, reqs[N], conns[N], others;
	listeners = others = 0;
	memset(reqs, 0, sizeof(reqs));
	memset(conns, 0, sizeof(conns));
	inet_diag_req_v2 r = v2(TCPF_LISTEN | TCPF_SYN_RECV | TCPF_ESTABLISHED);
	int err;
	{
		inett::irqs_on on;
		diag_socket s;
		rtnlt::request q(SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, &r, sizeof(r));
		err = s.dump(q, [](const nlmsg_header *h) {
			const auto *m = (const inet_diag_msg *)nlmsg_data(h);
			u16 sport = ntohs(m->id.idiag_sport), dport = ntohs(m->id.idiag_dport);
			if (m->idiag_state == TCP_LISTEN && sport == LPORT)
				listeners++;
			else if (m->idiag_state == TCP_SYN_RECV && sport == LPORT && dport - RQ_PORT < N)
				reqs[dport - RQ_PORT]++;
			else if (m->idiag_state == TCP_ESTABLISHED && sport - CONN_PORT < N)
				conns[sport - CONN_PORT]++;
			else
				others++;
		});
	}
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(listeners, 1);
	int once = 0;
	for (int i = 0; i < N; i++)
		once += (reqs[i] == 1) + (conns[i] == 1);
	KT_EXPECT_EQ(once, 2 * N);
}
