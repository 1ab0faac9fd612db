/*
 * TCP over the MAC model's TAP wire with the host's own stack and
 * programs as the peer (tests/peers/tcp-peer): megabytes both ways, each
 * byte checked (the host's SHA-256 of what it took against its own of
 * the pattern, the kernel's reader against the pattern), with and
 * without the host dropping a share of what it receives; the options
 * the host's `ss -ti` reports as negotiated; a host client's upload
 * answered after its half-close (socat), urgent data, curl against a
 * small HTTP responder, a closed port's reset, a full accept queue,
 * keepalive probes the host answers, and a new connection taking over
 * the four-tuple of one in TIME-WAIT.
 */
#include <net/tcp.h>
#include <qarno/tcp_sockopt.h>
#include "tests/net/ipv4/tap_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"

using tapt::finish;
using tapt::line_of;
using tapt::out;
using tapt::said;
using tcpt::pass;
using tapt::start_ready;

namespace {

constexpr const char *HOST = "10.9.0.1", *KERNEL = "10.9.0.2";
using tcpt::ESTABLISHED;

/* "bytes N sha256 H expected E": N, and whether H is E. */
bool host_took(u64 *n)
{
	const char *l = line_of("bytes ");
	char h[65], e[65];
	unsigned long long v;
	if (!l || sscanf(l, "bytes %llu sha256 %64s expected %64s", &v, h, e) != 3)
		return false;
	*n = v;
	return !strcmp(h, e);
}

/* Runs tests/peers/tcp-peer with args to its end: its status, its lines in out. */
int run_peer(const char *const *args)
{
	long pid = sim::emac_tap_script_start("tcp-peer", args);
	return pid > 0 ? finish(pid) : -1;
}

socket *server(u16 port, int backlog = 8) { return tcpt::listen_on(KERNEL, port, backlog); }

/* Reads what comes to the end as text. */
int read_text(socket *s, char *buf, int len)
{
	int at = 0;
	for (int idle = 0; at < len - 1 && idle < 20000;) {
		int r = tcpt::recv(s, buf + at, (size_t)(len - 1 - at));
		if (r == 0)
			break;
		if (r > 0) {
			at += r;
			idle = 0;
		} else {
			pass(1);
			idle++;
		}
	}
	buf[at] = 0;
	return at;
}

void send_text(socket *s, const char *text)
{
	for (size_t done = 0, len = strlen(text); done < len;) {
		int r = tcpt::send(s, text + done, len - done);
		if (r > 0)
			done += (size_t)r;
		else
			pass(1);
	}
}

/* The scales the kernel agreed to, as the host's ss shows them from its side. */
char kernel_wscale[32];

/* tcpdump's line of the host's segment with SYN set from or to the kernel: the options both sides offered. */
bool both_syns_offer(const char *what)
{
	const char *syn = line_of("syn: 10.9.0.2"), *reply = line_of("syn: 10.9.0.1");
	bool ok = syn && reply;
	if (ok) {
		const char *e1 = strchr(syn, '\n'), *e2 = strchr(reply, '\n');
		const char *f1 = strstr(syn, what), *f2 = strstr(reply, what);
		ok = f1 && f2 && (!e1 || f1 < e1) && (!e2 || f2 < e2);
	}
	if (!ok)
		printk("both SYNs should offer %s; the host's tcpdump said:\n%s", what, out);
	return ok;
}

/* A kernel client sends len bytes to the host's sink and closes: what the host reported. */
void upload_to_host(u64 len, const char *port, u64 *took, bool *match)
{
	const char *args[] = {"sink", HOST, port, "60", nullptr};
	long pid = start_ready(args, "tcp-peer");
	*took = 0;
	*match = false;
	if (pid <= 0)
		return;
	socket *s = tcpt::client(HOST, (u16)simple_strtoul(port, nullptr, 10));
	if (s) {
		tcp_peer_opts &o = tcp_sk(s->sk)->peer_opts;
		snprintf(kernel_wscale, sizeof(kernel_wscale), "wscale:%u,%u", o.rcv_wscale, o.snd_wscale);
		tcpt::write_pattern(s, len);
		tcpt::close(s);
	}
	finish(pid);
	*match = host_took(took);
}

/* The host's client takes len bytes from a kernel server: what the host reported. */
void download_from_kernel(u64 len, u16 port, u64 *took, bool *match)
{
	*took = 0;
	*match = false;
	socket *l = server(port);
	if (!l)
		return;
	char p[8];
	snprintf(p, sizeof(p), "%u", port);
	const char *args[] = {"get", KERNEL, p, "60", nullptr};
	long pid = start_ready(args, "tcp-peer");
	if (pid > 0) {
		if (socket *s = tcpt::accept_within(l, 10000)) {
			tcpt::write_pattern(s, len);
			tcpt::close(s);
		}
		finish(pid);
		*match = host_took(took);
	}
	tcpt::close(l);
}

} // namespace

KTEST(tcp_tap, megabytes_both_ways_arrive_whole_with_the_options_the_host_reports)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	u64 took;
	bool match;
	upload_to_host(4u << 20, "7001", &took, &match);
	KT_EXPECT_EQ(took, (u64)(4u << 20));
	KT_EXPECT_TRUE(match);
	/*
	 * What was agreed, as the host's tools see it: both SYNs offer time
	 * stamps, SACK and a window scale (tcpdump; this host's ss reports no
	 * ts or sack even between its own sockets), and the host's ss shows
	 * the two scales the kernel took.
	 */
	KT_EXPECT_TRUE(both_syns_offer("sackOK"));
	KT_EXPECT_TRUE(both_syns_offer("TS val"));
	KT_EXPECT_TRUE(both_syns_offer("wscale"));
	KT_EXPECT_NOT_NULL(strstr(out, kernel_wscale));
	if (!strstr(out, kernel_wscale))
		printk("the host's ss shows no %s:\n%s", kernel_wscale, out);
	download_from_kernel(4u << 20, 7002, &took, &match);
	KT_EXPECT_EQ(took, (u64)(4u << 20));
	KT_EXPECT_TRUE(match);
	/* the host's upload, read here byte by byte, answered after its half-close */
	socket *l = server(7003);
	KT_ASSERT_NOT_NULL(l);
	const char *args[] = {"put", KERNEL, "7003", "2097152", "60", nullptr};
	long pid = start_ready(args, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	socket *s = tcpt::accept_within(l, 10000);
	KT_ASSERT_NOT_NULL(s);
	bool eof;
	u64 got = tcpt::read_pattern(s, ~0ull, &eof);
	KT_EXPECT_EQ(got, 2097152ull);
	KT_EXPECT_TRUE(eof);
	char answer[64];
	snprintf(answer, sizeof(answer), "got %llu", (unsigned long long)got);
	send_text(s, answer);
	tcpt::close(s);
	finish(pid);
	KT_EXPECT_TRUE(said("answer got 2097152\n"));
	tcpt::close(l);
	tapt::wire_down(dev);
}

KTEST(tcp_tap, transfers_survive_the_host_dropping_a_share_of_what_it_receives)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *drop[] = {"drop", "3", nullptr};
	KT_ASSERT_EQ(run_peer(drop), 0);
	KT_ASSERT_TRUE(said("nft 0"));
	tcpt::counts c;
	u64 took;
	bool match;
	upload_to_host(2u << 20, "7011", &took, &match);
	KT_EXPECT_EQ(took, (u64)(2u << 20));
	KT_EXPECT_TRUE(match);
	download_from_kernel(2u << 20, 7012, &took, &match);
	KT_EXPECT_EQ(took, (u64)(2u << 20));
	KT_EXPECT_TRUE(match);
	/* some of it was lost and sent again */
	KT_EXPECT_GT(c.moved(tcp_mib::RetransSegs), 0ul);
	tapt::wire_down(dev);
}

KTEST(tcp_tap, socat_half_closes_and_urgent_data_stays_out_of_band)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	socket *l = server(7021);
	KT_ASSERT_NOT_NULL(l);
	const char *hc[] = {"halfclose", KERNEL, "7021", "over tcp", "10", nullptr};
	long pid = start_ready(hc, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	socket *s = tcpt::accept_within(l, 10000);
	KT_ASSERT_NOT_NULL(s);
	char text[128];
	read_text(s, text, sizeof(text));
	KT_EXPECT_STREQ(text, "over tcp\n");
	/* socat's half-close ended our reading; our side still writes */
	char reply[160];
	snprintf(reply, sizeof(reply), "after your end: %s", text);
	send_text(s, reply);
	tcpt::close(s);
	finish(pid);
	KT_EXPECT_TRUE(said("socat 0\n"));
	KT_EXPECT_TRUE(said("answer after your end: over tcp\n"));
	const char *urg[] = {"urgent", KERNEL, "7021", "10", nullptr};
	pid = start_ready(urg, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	s = tcpt::accept_within(l, 10000);
	KT_ASSERT_NOT_NULL(s);
	pass(1000);
	char oob = 0;
	int r = -EAGAIN;
	for (int i = 0; i < 2000 && r < 0; i++) {
		r = tcpt::recv(s, &oob, 1, MSG_OOB | MSG_DONTWAIT);
		if (r < 0)
			pass(1);
	}
	KT_EXPECT_EQ(r, 1);
	KT_EXPECT_EQ(oob, '!');
	read_text(s, text, sizeof(text));
	KT_EXPECT_STREQ(text, "abcd");
	tcpt::close(s);
	finish(pid);
	tcpt::close(l);
	tapt::wire_down(dev);
}

KTEST(tcp_tap, curl_fetches_a_body_from_a_kernel_side_http_responder)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	socket *l = server(8080);
	KT_ASSERT_NOT_NULL(l);
	const char *args[] = {"curl", "http://10.9.0.2:8080/file", "30", nullptr};
	long pid = start_ready(args, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	socket *s = tcpt::accept_within(l, 10000);
	KT_ASSERT_NOT_NULL(s);
	/* the request up to its blank line */
	char req[1024];
	int at = 0;
	for (int idle = 0; at < (int)sizeof(req) - 1 && idle < 10000 && !strstr(req, "\r\n\r\n");) {
		int r = tcpt::recv(s, req + at, sizeof(req) - 1 - (size_t)at);
		if (r > 0) {
			at += r;
			req[at] = 0;
		} else {
			pass(1);
			idle++;
		}
		req[at] = 0;
	}
	KT_EXPECT_EQ(strncmp(req, "GET /file HTTP/1.1\r\n", 20), 0);
	constexpr u64 BODY = 1500000;
	send_text(s, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1500000\r\n\r\n");
	KT_EXPECT_EQ(tcpt::write_pattern(s, BODY), BODY);
	tcpt::close(s);
	finish(pid);
	const char *l2 = line_of("curl ");
	KT_ASSERT_NOT_NULL(l2);
	int rc = -1;
	unsigned long long n = 0;
	char h[65] = "", e[65] = "";
	KT_EXPECT_EQ(sscanf(l2, "curl %d bytes %llu sha256 %64s expected %64s", &rc, &n, h, e), 4);
	KT_EXPECT_EQ(rc, 0);
	KT_EXPECT_EQ(n, BODY);
	KT_EXPECT_STREQ(h, e);
	tcpt::close(l);
	tapt::wire_down(dev);
}

KTEST(tcp_tap, a_closed_port_resets_and_a_full_accept_queue_turns_connections_away)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	tcpt::counts c;
	const char *closed[] = {"closed", KERNEL, "7999", nullptr};
	KT_EXPECT_EQ(run_peer(closed), 0);
	KT_EXPECT_TRUE(said("refused\n"));
	KT_EXPECT_EQ(c.moved(tcp_mib::OutRsts), 1ul);
	/* a listener of backlog 1 that accepts nobody while eight connect */
	socket *l = server(7031, 1);
	KT_ASSERT_NOT_NULL(l);
	const char *many[] = {"many", KERNEL, "7031", "8", "3", nullptr};
	long pid = start_ready(many, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	finish(pid);
	KT_EXPECT_GT(c.moved(ext_mib::ListenOverflows), 0ul);
	int accepted = 0;
	while (socket *s = tcpt::accept(l)) {
		accepted++;
		tcpt::close(s);
	}
	/* the queue holds one more than its backlog */
	KT_EXPECT_EQ(accepted, 2);
	tcpt::close(l);
	tapt::wire_down(dev);
}

KTEST(tcp_tap, keepalive_probes_keep_an_idle_connection_and_time_wait_gives_way_to_a_new_syn)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	socket *l = server(7041);
	KT_ASSERT_NOT_NULL(l);
	const char *hold[] = {"hold", KERNEL, "7041", "20", nullptr};
	long pid = start_ready(hold, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	socket *s = tcpt::accept_within(l, 10000);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(tcpt::setopt(s, SOL_SOCKET, SO_KEEPALIVE, 1), 0);
	KT_EXPECT_EQ(tcpt::setopt(s, SOL_TCP, TCP_KEEPIDLE, 1), 0);
	KT_EXPECT_EQ(tcpt::setopt(s, SOL_TCP, TCP_KEEPINTVL, 1), 0);
	KT_EXPECT_EQ(tcpt::setopt(s, SOL_TCP, TCP_KEEPCNT, 2), 0);
	unsigned before = sim::emac_tap_seen.to_host;
	pass(4000);
	/* a probe a second after the first second, each answered: the connection stands */
	KT_EXPECT_GE(sim::emac_tap_seen.to_host - before, 3u);
	KT_EXPECT_EQ(tcpt::state(s), ESTABLISHED);
	KT_EXPECT_EQ(s->sk->err, 0);
	tcpt::close(s);
	finish(pid);
	KT_EXPECT_TRUE(said("eof\n"));
	/* we close first, so the four-tuple waits here; the host's next SYN from the same port takes it */
	const char *twice[] = {"twice", KERNEL, "7041", "7042", nullptr};
	pid = start_ready(twice, "tcp-peer");
	KT_ASSERT_GT(pid, 0);
	tcpt::counts c;
	static const char *const words[] = {"one", "two"};
	for (const char *word : words) {
		s = tcpt::accept_within(l, 10000);
		KT_ASSERT_NOT_NULL(s);
		send_text(s, word);
		tcpt::close(s);
	}
	finish(pid);
	KT_EXPECT_TRUE(said("first one\n"));
	KT_EXPECT_TRUE(said("second two\n"));
	KT_EXPECT_EQ(c.moved(tcp_mib::PassiveOpens), 2ul);
	tcpt::close(l);
	tapt::wire_down(dev);
}
