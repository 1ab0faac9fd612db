/*
 * IPsec between two kernel-side endpoints (127.0.0.1 and 127.0.0.2 on
 * "lo", whose IPsec switches the tests turn on): UDP and TCP through
 * AES-CCM transport states with every frame on "lo" seen to be ESP; what
 * the policies decide for a flow (none: the clear, block: EPERM, a
 * missing state: nothing sent, or echo requests held for the key manager
 * and sent once it adds the state, the 102nd refused, while a UDP sender
 * waits for it); lifetimes on the
 * clock; ESP in UDP with its keep-alive, and states taking ESP only the
 * way their template says (in UDP or plain); a packet of seven nested
 * transforms dropped at the seventh while six pass; and the policies'
 * order as traffic sees it: indexes, a replacement taking the index and
 * the held packets, a hashed policy against inexact ones.
 */
#include <net/tcp.h>
#include <net/udp.h>
#include <qarno/fcntl.h>
#include <qarno/kthread.h>
#include <qarno/if_ether.h>
#include <qarno/rtnetlink.h>
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/net/xfrm/xfrm_fixture.h"

namespace {

constexpr const char *A = "127.0.0.1", *B = "127.0.0.2";
constexpr const char *KEY_AB = "00112233445566778899aabbccddeeff010203";
constexpr const char *KEY_BA = "ffeeddccbbaa99887766554433221100040506";

/* The IPv4 frames "lo" sends, by protocol. */
struct wire {
	static inline unsigned by_proto[256];
	static int seen(skbuff *skb, net_device *, packet_type *, net_device *)
	{
		if (skb->pkt_type == PACKET_OUTGOING && skb->protocol == htons(ETH_P_IP))
			by_proto[ip_hdr(skb)->protocol]++;
		kfree_skb(skb);
		return 0;
	}
	packet_type pt = {htons(ETH_P_ALL), nullptr, seen, nullptr, nullptr, {}};
	wire()
	{
		memset(by_proto, 0, sizeof(by_proto));
		pt.dev = init_net.loopback_dev;
		rtnl_lock();
		dev_add_pack(&pt);
		rtnl_unlock();
	}
	~wire()
	{
		rtnl_lock();
		__dev_remove_pack(&pt);
		rtnl_unlock();
		synchronize_net();
	}
	unsigned of(int proto) const { return by_proto[proto]; }
	unsigned total() const
	{
		unsigned n = 0;
		for (unsigned v : by_proto)
			n += v;
		return n;
	}
};

/* Both directions between A and B through ESP transport states under AES-CCM, any protocol. */
void protect_ab()
{
	KT_EXPECT_EQ(xfrmt::add_sa({A, B, 0x101, 0, KEY_AB}), 0);
	KT_EXPECT_EQ(xfrmt::add_sa({B, A, 0x102, 0, KEY_BA}), 0);
	KT_EXPECT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, A, B}), 0);
	KT_EXPECT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, B, A}), 0);
	KT_EXPECT_EQ(xfrmt::add_policy({XFRM_POLICY_IN, A, B}), 0);
	KT_EXPECT_EQ(xfrmt::add_policy({XFRM_POLICY_IN, B, A}), 0);
}

socket *udp_at(const char *addr, u16 port)
{
	socket *s = udpt::make();
	if (s && udpt::bind(s, addr, port)) {
		sock_release(s);
		return nullptr;
	}
	return s;
}

u8 buf[70000], data[70000];

/* Lets ms of time pass, interrupts on (timers and the receive path run). */
void wait_ms(unsigned ms)
{
	u64 until = get_jiffies_64() + (ms * HZ + 999) / 1000;
	while (get_jiffies_64() < until)
		udelay(1000);
}

unsigned long echo_replies() { return init_net.ipv4.mib.icmpmsg[256 + ICMP_ECHOREPLY]; }

/* Up to 3 s for n more echo replies than before. */
bool replies_reach(unsigned long before, unsigned long n)
{
	for (int i = 0; i < 30 && echo_replies() - before < n; i++)
		wait_ms(100);
	return echo_replies() - before == n;
}

struct waiting_send {
	socket *s;
	int result;
	completion done;
};

int udp_sender(void *arg)
{
	waiting_send *w = static_cast<waiting_send *>(arg);
	inett::irqs_on on;
	w->result = udpt::send(w->s, B, 6021, 20, MSG_DONTWAIT);
	complete(&w->done);
	return 0;
}

} // namespace

KTEST(xfrm_local, udp_both_ways_through_esp_and_lo_carries_only_esp)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	protect_ab();
	wire w;
	socket *a = udp_at(A, 6001), *b = udp_at(B, 6002);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	/* one byte, one that needs padding, one of several pages */
	static const unsigned lens[] = {1, 1001, 20000};
	for (unsigned n : lens) {
		for (unsigned i = 0; i < n; i++)
			data[i] = (u8)(i * 7 + n);
		KT_EXPECT_EQ(udpt::send(a, B, 6002, n, 0, data), (int)n);
		udpt::settle();
		udpt::received r = udpt::recv(b, buf, sizeof(buf));
		KT_EXPECT_EQ(r.rc, (int)n);
		KT_EXPECT_MEMEQ(buf, data, n);
		KT_EXPECT_EQ(r.from.sin_addr.s_addr, in_aton(A));
		KT_EXPECT_EQ(udpt::send(b, A, 6001, n, 0, buf), (int)n);
		udpt::settle();
		r = udpt::recv(a, buf, sizeof(buf));
		KT_EXPECT_EQ(r.rc, (int)n);
		KT_EXPECT_MEMEQ(buf, data, n);
	}
	KT_EXPECT_GE(w.of(XFRM_PROTO_ESP), 6u);
	KT_EXPECT_EQ(w.total(), w.of(XFRM_PROTO_ESP));
	xfrm_address_t to_b = xfrmt::addr(B);
	xfrm_state *ab = xfrm_state_lookup(&init_net, 0, &to_b, htonl(0x101), XFRM_PROTO_ESP, AF_INET);
	KT_ASSERT_NOT_NULL(ab);
	/* on lo one state is both ends: three packets out, the same three in */
	KT_EXPECT_EQ(ab->curlft.packets, 6u);
	KT_EXPECT_EQ(ab->replay.oseq, 3u);
	KT_EXPECT_EQ(ab->replay.seq, 3u);
	xfrm_state_put(ab);
	sock_release(a);
	sock_release(b);
}

KTEST(xfrm_local, tcp_stream_through_esp_and_lo_carries_only_esp)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	protect_ab();
	wire w;
	socket *l = nullptr, *c = nullptr, *s = nullptr;
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_STREAM, 0, &l), 0);
	KT_ASSERT_EQ(udpt::bind(l, B, 6100), 0);
	KT_ASSERT_EQ(kernel_listen(l, 4), 0);
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_STREAM, 0, &c), 0);
	KT_ASSERT_EQ(udpt::bind(c, A, 0), 0);
	sockaddr_in to = udpt::sin(B, 6100);
	int rc = kernel_connect(c, reinterpret_cast<sockaddr *>(&to), sizeof(to), O_NONBLOCK);
	KT_EXPECT_TRUE(rc == 0 || rc == -EINPROGRESS);
	udpt::settle();
	KT_ASSERT_EQ(kernel_accept(l, &s, O_NONBLOCK), 0);
	const unsigned total = 100000;
	unsigned sent = 0, got = 0;
	for (int rounds = 0; got < total && rounds < 2000; rounds++) {
		if (sent < total) {
			unsigned n = total - sent < 8192 ? total - sent : 8192;
			for (unsigned i = 0; i < n; i++)
				data[i] = (u8)((sent + i) * 131 >> 3);
			msghdr m = {};
			m.msg_flags = MSG_DONTWAIT;
			kvec v = {data, n};
			int k = kernel_sendmsg(c, &m, &v, 1, n);
			if (k > 0)
				sent += (unsigned)k;
		}
		udpt::settle();
		msghdr m = {};
		kvec v = {buf, sizeof(buf)};
		int k = kernel_recvmsg(s, &m, &v, 1, sizeof(buf), MSG_DONTWAIT);
		for (int i = 0; i < k; i++)
			if (buf[i] != (u8)((got + (unsigned)i) * 131 >> 3)) {
				KT_EXPECT_EQ(buf[i], (u8)((got + (unsigned)i) * 131 >> 3));
				k = -1;
				rounds = 1 << 20;
				break;
			}
		if (k > 0)
			got += (unsigned)k;
	}
	KT_EXPECT_EQ(got, total);
	KT_EXPECT_GE(w.of(XFRM_PROTO_ESP), 10u);
	KT_EXPECT_EQ(w.total(), w.of(XFRM_PROTO_ESP));
	sock_release(s);
	sock_release(c);
	sock_release(l);
}

KTEST(xfrm_local, policies_decide_clear_blocked_or_discarded)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	wire w;
	socket *a = udp_at(A, 6010), *b = udp_at(B, 6011);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	/* no policy: the datagram goes in the clear */
	KT_EXPECT_EQ(udpt::send(a, B, 6011, 10), 10);
	udpt::settle();
	KT_EXPECT_EQ(udpt::recv(b, buf, sizeof(buf)).rc, 10);
	KT_EXPECT_EQ(w.of(IPPROTO_UDP), 1u);
	/* a blocking policy for the flow: the sender hears EPERM, nothing leaves */
	xfrmt::sp block = {XFRM_POLICY_OUT, A, B, IPPROTO_UDP};
	block.dport = 6011;
	block.action = 1;
	block.ntmpl = 0;
	xfrm_policy *pol = nullptr;
	KT_ASSERT_EQ(xfrmt::add_policy(block, &pol), 0);
	KT_EXPECT_EQ(udpt::send(a, B, 6011, 10), -EPERM);
	/* a policy that needs a state nobody has, the key manager refusing: discarded, asked each time */
	KT_EXPECT_EQ(xfrm_policy_delete(pol, XFRM_POLICY_OUT), 0);
	xfrmt::sp need = {XFRM_POLICY_OUT, A, B, IPPROTO_UDP};
	need.dport = 6011;
	need.reqid = 9;
	KT_ASSERT_EQ(xfrmt::add_policy(need), 0);
	KT_EXPECT_EQ(udpt::send(a, B, 6011, 10), 10);
	KT_EXPECT_EQ(udpt::send(a, B, 6011, 10), 10);
	udpt::settle();
	KT_EXPECT_EQ(udpt::recv(b, buf, sizeof(buf)).rc, -EAGAIN);
	KT_EXPECT_EQ(xfrmt::kmlog.acquires, 2u);
	KT_EXPECT_EQ(w.of(IPPROTO_UDP), 1u);
	KT_EXPECT_EQ(w.total(), 1u);
	sock_release(a);
	sock_release(b);
}

KTEST(xfrm_local, without_larval_drop_packets_wait_for_the_key_manager)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec(true);
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_pernet(&init_net)->sysctl_larval_drop = 0;
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, A, B}), 0);
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_IN, A, B}), 0);
	inett::irqs_on on;
	inett::group_range pingers(0, 0xFFFF);
	sock *p = inett::ping_at(A);
	KT_ASSERT_NOT_NULL(p);
	/* echo requests, whose route lookups may not wait, are held on the policy: 101 taken, the 102nd refused */
	unsigned long replies = echo_replies();
	for (int i = 0; i < 101; i++)
		KT_EXPECT_EQ(inett::echo_request(p, B), 16);
	KT_EXPECT_EQ(inett::echo_request(p, B), -EAGAIN);
	KT_EXPECT_EQ(xfrmt::kmlog.acquires, 1u);
	udpt::settle();
	KT_EXPECT_EQ(echo_replies(), replies);
	/* a UDP send waits for the state instead, even without blocking; the key manager's answer lets it go */
	socket *a = udp_at(A, 6020), *b = udp_at(B, 6021);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	static waiting_send w;
	w = {a, 1, {}};
	xfrmt::km_waiter kw(udp_sender, &w, &w.done, "udpwait");
	KT_ASSERT_NOT_NULL(kw.th);
	KT_EXPECT_TRUE(kw.waits());
	KT_EXPECT_EQ(xfrmt::kmlog.acquires, 1u);
	KT_EXPECT_EQ(kw.let_go({A, B, 0x201, 0, KEY_AB}), 0);
	KT_EXPECT_EQ(w.result, 20);
	udpt::settle();
	KT_EXPECT_EQ(udpt::recv(b, buf, sizeof(buf)).rc, 20);
	/* the next retry of the held queue sends what waited */
	KT_EXPECT_TRUE(replies_reach(replies, 101));
	inett::close(p);
	sock_release(a);
	sock_release(b);
}

KTEST(xfrm_local, lifetimes_notify_soft_then_delete_hard)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrmt::sa d = {A, B, 0x301, 0, KEY_AB};
	d.lft.soft_add_expires_seconds = 2;
	d.lft.hard_add_expires_seconds = 4;
	d.lft.soft_packet_limit = 3;
	xfrm_state *x = nullptr;
	KT_ASSERT_EQ(xfrmt::add_sa(d, &x), 0);
	xfrm_state_hold(x);
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, A, B, IPPROTO_UDP}), 0);
	socket *a = udp_at(A, 6030), *b = udp_at(B, 6031);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	/* on lo the state counts each packet out and in: the limit of 3 is reached once, the state dying but used */
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(udpt::send(a, B, 6031, 8), 8);
	udpt::settle();
	KT_EXPECT_EQ(xfrmt::kmlog.soft_expires, 1u);
	KT_EXPECT_EQ(x->km.dying, 1);
	KT_EXPECT_EQ(x->curlft.packets, 8u);
	/* the soft add time gives no second notice to a dying state; the hard one deletes it */
	wait_ms(2500);
	KT_EXPECT_EQ(xfrmt::kmlog.soft_expires, 1u);
	KT_EXPECT_EQ(xfrmt::kmlog.hard_expires, 0u);
	wait_ms(2500);
	KT_EXPECT_EQ(xfrmt::kmlog.hard_expires, 1u);
	KT_EXPECT_EQ(x->km.state, XFRM_STATE_DEAD);
	xfrm_state_put(x);
	sock_release(a);
	sock_release(b);
}

KTEST(xfrm_local, esp_in_udp_and_its_keepalive)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	socket *e = udp_at(B, 4500), *a = udp_at(A, 4500), *b = udp_at(B, 6041);
	KT_ASSERT_NOT_NULL(e);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_EQ(udpt::setopt(e, SOL_UDP, UDP_ENCAP, 2), 0);
	/* a keep-alive is taken; another single byte, and IKE (a zero first word), are the socket's */
	static const u8 keepalive = 0xff, other = 0x01, ike[12] = {0, 0, 0, 0, 'i', 'k', 'e'};
	KT_EXPECT_EQ(udpt::send(a, B, 4500, 1, 0, &keepalive), 1);
	KT_EXPECT_EQ(udpt::send(a, B, 4500, 1, 0, &other), 1);
	KT_EXPECT_EQ(udpt::send(a, B, 4500, sizeof(ike), 0, ike), (int)sizeof(ike));
	udpt::settle();
	udpt::received r = udpt::recv(e, buf, sizeof(buf));
	KT_EXPECT_EQ(r.rc, 1);
	KT_EXPECT_EQ(buf[0], 0x01);
	KT_EXPECT_EQ(udpt::recv(e, buf, sizeof(buf)).rc, (int)sizeof(ike));
	KT_EXPECT_EQ(udpt::recv(e, buf, sizeof(buf)).rc, -EAGAIN);
	/* ESP in UDP from A's port 4500 reaches B's datagram socket decrypted */
	xfrmt::sa d = {A, B, 0x401, 0, KEY_AB};
	d.encap_type = 2;
	KT_ASSERT_EQ(xfrmt::add_sa(d), 0);
	xfrmt::sp out = {XFRM_POLICY_OUT, A, B, IPPROTO_UDP};
	out.dport = 6041;
	KT_ASSERT_EQ(xfrmt::add_policy(out), 0);
	socket *s = udp_at(A, 6040);
	KT_ASSERT_NOT_NULL(s);
	wire w;
	for (unsigned i = 0; i < 50; i++)
		data[i] = (u8)(i ^ 0x5a);
	KT_EXPECT_EQ(udpt::send(s, B, 6041, 50, 0, data), 50);
	udpt::settle();
	r = udpt::recv(b, buf, sizeof(buf));
	KT_EXPECT_EQ(r.rc, 50);
	KT_EXPECT_MEMEQ(buf, data, 50);
	KT_EXPECT_EQ(w.of(IPPROTO_UDP), 1u);
	KT_EXPECT_EQ(w.total(), 1u);
	KT_EXPECT_EQ(udpt::recv(e, buf, sizeof(buf)).rc, -EAGAIN);
	sock_release(s);
	sock_release(e);
	sock_release(a);
	sock_release(b);
}

namespace {

/* Wraps len bytes at p (of protocol nh) in null ESP of spi, sequence 1: the new length. */
unsigned esp_wrap(u8 *p, unsigned len, u8 nh, u32 spi)
{
	memmove(p + 8, p, len);
	__be32 w[2] = {htonl(spi), htonl(1)};
	memcpy(p, w, 8);
	unsigned pad = (4 - ((len + 2) & 3)) & 3;
	u8 *t = p + 8 + len;
	for (unsigned i = 0; i < pad; i++)
		t[i] = (u8)(i + 1);
	t[pad] = (u8)pad;
	t[pad + 1] = nh;
	return 8 + len + pad + 2;
}

/* A UDP datagram A:6050 -> B:6051 in depth null transforms of SPIs spi + depth - 1 .. spi (outermost spi), in data: its length. */
unsigned nested(unsigned depth, u32 spi = 1)
{
	u8 *p = data;
	static const char text[] = "nested";
	__be16 u[4] = {htons(6050), htons(6051), htons(8 + 6), 0};
	memcpy(p, u, 8);
	memcpy(p + 8, text, 6);
	unsigned len = 14;
	u8 nh = IPPROTO_UDP;
	for (unsigned k = depth; k >= 1; k--) {
		len = esp_wrap(p, len, nh, spi + k - 1);
		nh = XFRM_PROTO_ESP;
	}
	return len;
}

/* The first len bytes of data to B, by s (a raw socket of ESP, or UDP to port 4500). */
int send_data(socket *s, unsigned len)
{
	sockaddr_in to = udpt::sin(B, s->sk->protocol == XFRM_PROTO_ESP ? 0 : 4500);
	msghdr m = {};
	m.msg_name = &to;
	m.msg_namelen = sizeof(to);
	kvec v = {data, len};
	return kernel_sendmsg(s, &m, &v, 1, len);
}

int send_nested(socket *raw, unsigned depth) { return send_data(raw, nested(depth)); }

} // namespace

KTEST(xfrm_local, six_nested_transforms_pass_and_the_seventh_drops)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	for (u32 spi = 1; spi <= 7; spi++)
		KT_ASSERT_EQ(xfrmt::add_sa({A, B, spi, 0, nullptr, 0}), 0);
	socket *b = udp_at(B, 6051), *raw = udpt::make(SOCK_RAW, XFRM_PROTO_ESP);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(raw);
	KT_EXPECT_EQ(udpt::bind(raw, A, 0), 0);
	KT_EXPECT_GT(send_nested(raw, 6), 0);
	udpt::settle();
	KT_EXPECT_EQ(udpt::recv(b, buf, sizeof(buf)).rc, 6);
	KT_EXPECT_MEMEQ(buf, "nested", 6);
	KT_EXPECT_GT(send_nested(raw, 7), 0);
	udpt::settle();
	KT_EXPECT_EQ(udpt::recv(b, buf, sizeof(buf)).rc, -EAGAIN);
	/* the first six states took the packet in, the seventh was never reached */
	xfrm_address_t to_b = xfrmt::addr(B);
	xfrm_state *x7 = xfrm_state_lookup(&init_net, 0, &to_b, htonl(7), XFRM_PROTO_ESP, AF_INET);
	xfrm_state *x6 = xfrm_state_lookup(&init_net, 0, &to_b, htonl(6), XFRM_PROTO_ESP, AF_INET);
	KT_ASSERT_NOT_NULL(x7);
	KT_ASSERT_NOT_NULL(x6);
	KT_EXPECT_EQ(x7->curlft.packets, 0u);
	KT_EXPECT_EQ(x6->curlft.packets, 2u);
	xfrm_state_put(x7);
	xfrm_state_put(x6);
	sock_release(raw);
	sock_release(b);
}

/* A suite of its own: the index generator starts at 0 with the kernel. */
KTEST(xfrm_local_policies, indexes_step_by_eight_and_a_replacement_takes_the_index_and_the_held_packets)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec(true);
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_pernet(&init_net)->sysctl_larval_drop = 0;
	xfrm_policy *p[4] = {};
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, A, B, IPPROTO_ICMP}, &p[0]), 0);
	for (int i = 1; i < 3; i++) {
		xfrmt::sp d = {XFRM_POLICY_OUT, A, B, IPPROTO_UDP};
		d.dport = (u16)(6060 + i);
		KT_ASSERT_EQ(xfrmt::add_policy(d, &p[i]), 0);
	}
	xfrmt::sp in = {XFRM_POLICY_IN, "10.1.1.1", B};
	KT_ASSERT_EQ(xfrmt::add_policy(in, &p[3]), 0);
	KT_EXPECT_EQ(p[0]->index, 1u);
	KT_EXPECT_EQ(p[1]->index, 9u);
	KT_EXPECT_EQ(p[2]->index, 17u);
	KT_EXPECT_EQ(p[3]->index, 24u);
	inett::irqs_on on;
	inett::group_range pingers(0, 0xFFFF);
	sock *ping = inett::ping_at(A);
	KT_ASSERT_NOT_NULL(ping);
	unsigned long replies = echo_replies();
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(inett::echo_request(ping, B), 16);
	KT_EXPECT_EQ(p[0]->polq.hold_queue.qlen, 5u);
	/* an equal policy replaces the first: its index, its five packets; an exclusive one is refused */
	xfrmt::sp again = {XFRM_POLICY_OUT, A, B, IPPROTO_ICMP};
	xfrm_policy *q = nullptr;
	KT_EXPECT_EQ(xfrmt::add_policy(again, nullptr, 1), -EEXIST);
	xfrm_pol_hold(p[0]);
	KT_ASSERT_EQ(xfrmt::add_policy(again, &q), 0);
	KT_EXPECT_EQ(q->index, 1u);
	KT_EXPECT_EQ(p[0]->walk.dead, 1);
	KT_EXPECT_EQ(p[0]->polq.hold_queue.qlen, 0u);
	KT_EXPECT_EQ(q->polq.hold_queue.qlen, 5u);
	xfrm_pol_put(p[0]);
	/* the state comes; a retry of the new policy's queue sends all five */
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x601, 0, KEY_AB}), 0);
	KT_EXPECT_TRUE(replies_reach(replies, 5));
	KT_EXPECT_EQ(q->polq.hold_queue.qlen, 0u);
	inett::close(ping);
}

KTEST(xfrm_local, a_hashed_policy_wins_an_equal_priority_and_a_lower_inexact_one_wins)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	socket *a = udp_at(A, 6070), *b = udp_at(B, 6071);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	xfrmt::sp hashed = {XFRM_POLICY_OUT, A, B, IPPROTO_UDP};
	hashed.priority = 10;
	hashed.action = 1;
	hashed.ntmpl = 0;
	KT_ASSERT_EQ(xfrmt::add_policy(hashed), 0);
	xfrmt::sp inexact = {XFRM_POLICY_OUT, A, B, IPPROTO_UDP};
	inexact.plen_s = inexact.plen_d = 24;
	inexact.priority = 10;
	inexact.ntmpl = 0;
	KT_ASSERT_EQ(xfrmt::add_policy(inexact), 0);
	KT_EXPECT_EQ(udpt::send(a, B, 6071, 8), -EPERM);
	inexact.priority = 9;
	KT_ASSERT_EQ(xfrmt::add_policy(inexact), 0);
	KT_EXPECT_EQ(udpt::send(a, B, 6071, 8), 8);
	udpt::settle();
	KT_EXPECT_EQ(udpt::recv(b, buf, sizeof(buf)).rc, 8);
	sock_release(a);
	sock_release(b);
}

KTEST(xfrm_local, a_state_in_udp_takes_esp_only_from_its_socket_and_a_plain_one_only_from_esp)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrmt::sa in_udp = {A, B, 0x11, 0, nullptr, 0};
	in_udp.encap_type = 2;
	KT_ASSERT_EQ(xfrmt::add_sa(in_udp), 0);
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x12, 0, nullptr, 0}), 0);
	socket *e = udp_at(B, 4500), *u = udp_at(A, 4501), *b = udp_at(B, 6051);
	socket *raw = udpt::make(SOCK_RAW, XFRM_PROTO_ESP);
	KT_ASSERT_NOT_NULL(e);
	KT_ASSERT_NOT_NULL(u);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(raw);
	KT_ASSERT_EQ(udpt::setopt(e, SOL_UDP, UDP_ENCAP, 2), 0);
	static const struct {
		u32 spi;
		bool by_udp, delivered;
	} cases[] = {{0x11, false, false}, {0x11, true, true}, {0x12, true, false}, {0x12, false, true}};
	for (const auto &c : cases) {
		KT_EXPECT_GT(send_data(c.by_udp ? u : raw, nested(1, c.spi)), 0);
		udpt::settle();
		KT_EXPECT_EQ(udpt::recv(b, buf, sizeof(buf)).rc, c.delivered ? 6 : -EAGAIN);
	}
	/* nothing reached the encapsulating socket as a datagram */
	KT_EXPECT_EQ(udpt::recv(e, buf, sizeof(buf)).rc, -EAGAIN);
	sock_release(raw);
	sock_release(b);
	sock_release(u);
	sock_release(e);
}
