/*
 * IPsec over the MAC model's TAP wire with scapy's own ESP as the peer
 * (tests/peers/esp-peer; the host's kernel has no ESP and only carries the
 * packets): the kernel encrypts a datagram, scapy decrypts it and
 * answers under its own key, the kernel decrypts the answer; both ways
 * checked byte for byte, in transport and tunnel mode, AES-CCM (with
 * and without extended sequence numbers) and null, plain and in UDP, and
 * the wire seen to carry nothing in the clear. Then the receive window
 * against a table of sequence numbers that scapy sends, and a packet
 * under a wrong key; and a window of extended sequence numbers across the
 * wrap of their lower half, where the upper half the kernel infers is
 * authenticated.
 */
#include <net/udp.h>
#include "tests/net/ipv4/tap_fixture.h"
#include "tests/net/ipv4/udp_fixture.h"
#include "tests/net/xfrm/xfrm_fixture.h"

using namespace tapt;

namespace {

constexpr const char *HOST = "10.9.0.1", *KERNEL = "10.9.0.2";
/* AES-128 key and salt of each direction, as the key manager's user hands them to both ends */
constexpr const char *KEY_OUT = "000102030405060708090a0b0c0d0e0fa1a2a3";
constexpr const char *KEY_IN = "f0e1d2c3b4a5968778695a4b3c2d1e0fb1b2b3";

void hex(const u8 *p, unsigned n, char *to)
{
	for (unsigned i = 0; i < n; i++)
		snprintf(to + 2 * i, 3, "%02x", p[i]);
	to[2 * n] = 0;
}

struct wire_case {
	const char *suite;
	u8 mode;
	u16 encap;
	u32 spi_out, spi_in;
	u16 port;
};

/* Both directions' states and the policies that send this case's datagrams through them. */
int install(const wire_case &c)
{
	bool ccm = !strncmp(c.suite, "ccm", 3);
	xfrmt::sa out_sa = {KERNEL, HOST, c.spi_out, c.mode, ccm ? KEY_OUT : nullptr};
	xfrmt::sa in_sa = {HOST, KERNEL, c.spi_in, c.mode, ccm ? KEY_IN : nullptr};
	out_sa.encap_type = in_sa.encap_type = c.encap;
	if (!strcmp(c.suite, "ccm-esn"))
		out_sa.esn_window = in_sa.esn_window = 64;
	int err = xfrmt::add_sa(out_sa);
	if (!err)
		err = xfrmt::add_sa(in_sa);
	xfrmt::sp out_sp = {XFRM_POLICY_OUT, KERNEL, HOST, IPPROTO_UDP};
	out_sp.dport = c.port;
	xfrmt::sp in_sp = {XFRM_POLICY_IN, HOST, KERNEL, IPPROTO_UDP};
	in_sp.sport = c.port;
	out_sp.mode = in_sp.mode = c.mode;
	out_sp.tsrc = in_sp.tdst = KERNEL;
	out_sp.tdst = in_sp.tsrc = HOST;
	if (!err)
		err = xfrmt::add_policy(out_sp);
	if (!err)
		err = xfrmt::add_policy(in_sp);
	return err;
}

socket *udp_on(u16 port)
{
	local_irq_enable();
	socket *s = udpt::make();
	if (s && udpt::bind(s, KERNEL, port)) {
		sock_release(s);
		s = nullptr;
	}
	local_irq_disable();
	return s;
}

/* An encapsulating socket on port 4500, as a key manager's daemon keeps one. */
socket *encap_socket(u16 type)
{
	socket *s = udp_on(4500);
	if (s) {
		local_irq_enable();
		int rc = udpt::setopt(s, SOL_UDP, UDP_ENCAP, type);
		local_irq_disable();
		if (rc) {
			sock_release(s);
			s = nullptr;
		}
	}
	return s;
}

u8 sent[256], got[256];

void release(socket *s)
{
	inett::irqs_on on;
	sock_release(s);
}

/* Sends n bytes to the peer until its answer comes (at most 20 tries): the answer's length or an error. */
int exchange(socket *s, u16 port, unsigned n)
{
	for (int tries = 0; tries < 20; tries++) {
		local_irq_enable();
		int rc = udpt::send(s, HOST, port, n, 0, sent);
		local_irq_disable();
		if (rc != (int)n)
			return rc;
		for (int wait = 0; wait < 25; wait++) {
			pass(20);
			local_irq_enable();
			udpt::received r = udpt::recv(s, got, sizeof(got));
			local_irq_disable();
			if (r.rc >= 0)
				return r.from.sin_addr.s_addr == in_aton(HOST) && ntohs(r.from.sin_port) == port ? r.rc
														  : -EPROTO;
		}
	}
	return -ETIMEDOUT;
}

} // namespace

KTEST(xfrm_esp_tap, scapy_decrypts_what_the_kernel_sends_and_the_kernel_its_answers)
{
	static const wire_case cases[] = {
		{"ccm", 0, 0, 0x1001, 0x2001, 7001},
		{"ccm", 1, 0, 0x1002, 0x2002, 7002},
		{"null", 0, 0, 0x1003, 0x2003, 7003},
		{"ccm", 0, 2, 0x1004, 0x2004, 7004},
		{"ccm", 1, 2, 0x1005, 0x2005, 7005},
		{"ccm-esn", 0, 0, 0x1006, 0x2006, 7006},
	};
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	for (const wire_case &c : cases) {
		printk("case %s mode %u encap %u\n", c.suite, c.mode, c.encap);
		xfrmt::ipsec ipsec;
		KT_ASSERT_TRUE(ipsec.ok());
		KT_ASSERT_EQ(install(c), 0);
		socket *encap = c.encap ? encap_socket(c.encap) : nullptr;
		socket *s = udp_on(c.port);
		KT_ASSERT_NOT_NULL(s);
		char spi_in[16], spi_out[16], port[8];
		/* the peer's in is the kernel's out */
		snprintf(spi_in, sizeof(spi_in), "0x%x", c.spi_out);
		snprintf(spi_out, sizeof(spi_out), "0x%x", c.spi_in);
		snprintf(port, sizeof(port), "%u", c.port);
		bool ccm = !strncmp(c.suite, "ccm", 3);
		const char *args[] = {"echo",
				      sim::EMAC_TAP_NAME,
				      c.suite,
				      spi_in,
				      ccm ? KEY_OUT : "-",
				      spi_out,
				      ccm ? KEY_IN : "-",
				      c.mode ? "tunnel" : "transport",
				      c.encap ? "udp" : "esp",
				      port,
				      "3",
				      "20",
				      nullptr};
		long pid = start_ready(args, "esp-peer");
		KT_ASSERT_GT(pid, 0);
		static const unsigned lens[] = {1, 37, 200};
		char want[3][2 * 256 + 16];
		for (unsigned i = 0; i < 3; i++) {
			for (unsigned b = 0; b < lens[i]; b++)
				sent[b] = (u8)(b * 29 + i + c.port);
			int n = exchange(s, c.port, lens[i]);
			KT_EXPECT_EQ(n, (int)lens[i] + 3);
			if (n == (int)lens[i] + 3) {
				KT_EXPECT_MEMEQ(got, "re:", 3);
				KT_EXPECT_MEMEQ(got + 3, sent, lens[i]);
			}
			char h[2 * 256 + 1];
			hex(sent, lens[i], h);
			snprintf(want[i], sizeof(want[i]), " %s\n", h);
		}
		KT_EXPECT_EQ(finish(pid), 0);
		for (unsigned i = 0; i < 3; i++)
			KT_EXPECT_TRUE(strstr(out, want[i]) != nullptr);
		KT_EXPECT_TRUE(said("got 1 "));
		KT_EXPECT_TRUE(said("clear 0"));
		KT_EXPECT_TRUE(said("other 0"));
		KT_EXPECT_TRUE(line_of("bad") == nullptr);
		if (encap) {
			/* the host's NAT keep-alive (0xFF) was taken by the framework, never queued as a datagram */
			local_irq_enable();
			KT_EXPECT_EQ(udpt::recv(encap, got, sizeof(got)).rc, -EAGAIN);
			local_irq_disable();
			release(encap);
		}
		release(s);
	}
	wire_down(dev);
}

namespace {

/* An inbound state from the host (d), the policy that asks for it on datagrams from port, and a socket on port. */
socket *receiver(const xfrmt::sa &d, u16 port, xfrm_state **x)
{
	if (xfrmt::add_sa(d, x))
		return nullptr;
	xfrmt::sp in_sp = {XFRM_POLICY_IN, HOST, KERNEL, IPPROTO_UDP};
	in_sp.sport = port;
	return xfrmt::add_policy(in_sp) ? nullptr : udp_on(port);
}

/* Runs the peer's seqs mode to its end, then lets the wire settle: whether it ended well. */
bool peer_sends(const char *const *args)
{
	bool ok = finish(sim::emac_tap_script_start("esp-peer", args)) == 0;
	pass(200);
	return ok;
}

/* The "seq N" datagrams that reached the socket, in order, as "N,N,...". */
void delivered(socket *s, char *list, unsigned len)
{
	list[0] = 0;
	for (;;) {
		local_irq_enable();
		udpt::received r = udpt::recv(s, got, sizeof(got) - 1);
		local_irq_disable();
		if (r.rc < 0)
			break;
		got[r.rc] = 0;
		size_t at = strlen(list);
		snprintf(list + at, len - at, "%s%s", at ? "," : "", reinterpret_cast<char *>(got) + 4);
	}
}

} // namespace

KTEST(xfrm_esp_tap, the_receive_window_takes_what_rfc4303_lets_through)
{
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_state *x = nullptr;
	socket *s = receiver({HOST, KERNEL, 0x3001, 0, KEY_IN}, 7010, &x);
	KT_ASSERT_NOT_NULL(s);
	/*
	 * A window of 32: 0 is never valid; a number above the top moves the
	 * window; one inside it passes once; one 32 or more behind the top is
	 * outside. Top after each: 1 2 3 3 40 40 40 40 41 100 100 100 100 101 101.
	 */
	const char *seqs = "0,1,2,3,3,40,9,8,2,41,100,68,69,69,101,70";
	const char *args[] = {"seqs", "ccm", "0x3001", KEY_IN, "transport", "esp", "7010", seqs, nullptr};
	KT_EXPECT_TRUE(peer_sends(args));
	static char list[256];
	delivered(s, list, sizeof(list));
	KT_EXPECT_STREQ(list, "1,2,3,40,9,41,100,69,101,70");
	KT_EXPECT_EQ(x->stats.replay, 2u);	  /* 3 and 69 again */
	KT_EXPECT_EQ(x->stats.replay_window, 3u); /* 8, 2 and 68 */
	KT_EXPECT_EQ(x->stats.integrity_failed, 0u);

	/* under another key 200 fails its integrity check and moves nothing; then under the right one it passes */
	const char *wrong[] = {"seqs", "ccm", "0x3001", KEY_OUT, "transport", "esp", "7010", "200", nullptr};
	const char *right[] = {"seqs", "ccm", "0x3001", KEY_IN, "transport", "esp", "7010", "200", nullptr};
	KT_EXPECT_TRUE(peer_sends(wrong));
	KT_EXPECT_EQ(x->stats.integrity_failed, 1u);
	KT_EXPECT_EQ(x->replay.seq, 101u);
	KT_EXPECT_TRUE(peer_sends(right));
	delivered(s, list, sizeof(list));
	KT_EXPECT_STREQ(list, "200");
	release(s);
	wire_down(dev);
}

KTEST(xfrm_esp_tap, extended_numbers_cross_the_wrap_and_a_wrong_upper_half_fails_integrity)
{
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_state *x = nullptr;
	xfrmt::sa d = {HOST, KERNEL, 0x3002, 0, KEY_IN};
	d.esn_window = 64;
	d.esn_top = 0xfffffff0; /* 2^32 - 16 in the first range */
	socket *s = receiver(d, 7020, &x);
	KT_ASSERT_NOT_NULL(s);
	KT_ASSERT_NOT_NULL(x->replay_esn);
	/*
	 * 2^32-20 inside the window; 5 of the next range moves the top there;
	 * 2^32-8 of the first range is still inside, once; 2^32-20 again is a
	 * replay across the wrap; 2^32-96 and 7 under upper half 0 are taken
	 * as numbers of the next range, whose upper half fails the ICV.
	 */
	const char *seqs = "4294967276:0,5:1,4294967288:0,4294967288:0,4294967276:0,4294967200:0,6:1,7:0,7:1";
	const char *args[] = {"seqs", "ccm-esn", "0x3002", KEY_IN, "transport", "esp", "7020", seqs, nullptr};
	KT_EXPECT_TRUE(peer_sends(args));
	static char list[256];
	delivered(s, list, sizeof(list));
	KT_EXPECT_STREQ(list, "4294967276:0,5:1,4294967288:0,6:1,7:1");
	KT_EXPECT_EQ(x->stats.replay, 2u);
	KT_EXPECT_EQ(x->stats.integrity_failed, 2u);
	KT_EXPECT_EQ(x->stats.replay_window, 0u);
	KT_EXPECT_EQ(x->replay_esn->seq, 7u);
	KT_EXPECT_EQ(x->replay_esn->seq_hi, 1u);
	release(s);
	wire_down(dev);
}
