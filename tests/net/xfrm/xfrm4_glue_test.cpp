/*
 * The IPv4 glue of IPsec on packets built here: the flow keys decoded
 * from IPv4 headers (ports both ways, fragments, SPIs, the IPComp CPI,
 * GRE keys, ICMP), the receive side of ESP in UDP telling keep-alives,
 * IKE and ESP apart, the reading of SPIs for the input path, and the
 * settings under /proc/sys.
 */
#include <net/ip.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/net_utils.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/net/xfrm/xfrm_fixture.h"
#include <qarno/stat.h>
#include "tests/ktest/irqs_on.h"

namespace {

skbuff *ip_packet(u8 proto, const u8 *xprt, unsigned len, u16 frag_off = 0)
{
	skbuff *skb = xfrmt::ip_packet("10.0.0.1", "10.0.0.2", proto, xprt, len, frag_off);
	skb->dev = init_net.loopback_dev;
	return skb;
}

struct decode_case {
	const char *what;
	u8 proto;
	u8 bytes[12];
	unsigned len;
	u16 frag_off;
	int reverse;
	u32 uli; /* the key's transport word, as its bytes read in network order */
};

KTEST(xfrm4_glue, flow_keys_from_ipv4_headers)
{
	const decode_case cases[] = {
		{"udp 5000 -> 53", IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 8, 0, 0, 0x13880035},
		{"udp reversed", IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 8, 0, 1, 0x00351388},
		{"tcp, not the first fragment", IPPROTO_TCP, {0x13, 0x88, 0x00, 0x35}, 8, 185, 0, 0},
		{"tcp, more fragments follow", IPPROTO_TCP, {0x13, 0x88, 0x00, 0x35}, 8, 0x2000, 0, 0},
		{"icmp echo", IPPROTO_ICMP, {8, 0}, 8, 0, 0, 0x08000000},
		{"esp spi", IPPROTO_ESP, {0, 0, 0x12, 0x34, 0, 0, 0, 1}, 8, 0, 0, 0x00001234},
		{"ah spi is the second word", IPPROTO_AH, {50, 4, 0, 0, 0xab, 0xcd, 0, 1}, 12, 0, 0, 0xabcd0001},
		{"ipcomp cpi widened", IPPROTO_COMP, {4, 0, 0x56, 0x78}, 4, 0, 0, 0x00005678},
		{"gre key", IPPROTO_GRE, {0x20, 0, 0x08, 0, 1, 2, 3, 4, 9, 9, 9, 9}, 12, 0, 0, 0x01020304},
		{"gre key behind a checksum", IPPROTO_GRE, {0xa0, 0, 0x08, 0, 7, 7, 0, 0, 5, 6, 7, 8}, 12, 0, 0,
		 0x05060708},
		{"gre without a key", IPPROTO_GRE, {0x80, 0, 0x08, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 12, 0, 0, 0},
		{"esp cut short", IPPROTO_ESP, {0, 0}, 2, 0, 0, 0},
	};
	for (const decode_case &c : cases) {
		printk("case %s\n", c.what);
		skbuff *skb = ip_packet(c.proto, c.bytes, c.len, c.frag_off);
		ipv4_flow_key fl;
		memset(&fl, 0xee, sizeof(fl));
		KT_EXPECT_EQ(__xfrm_decode_session(skb, &fl, AF_INET, c.reverse), 0);
		u32 word;
		memcpy(&word, &fl.uli, 4);
		KT_EXPECT_EQ(ntohl(word), c.uli);
		KT_EXPECT_EQ(fl.proto, c.proto);
		KT_EXPECT_EQ(fl.saddr, in_aton(c.reverse ? "10.0.0.2" : "10.0.0.1"));
		KT_EXPECT_EQ(fl.daddr, in_aton(c.reverse ? "10.0.0.1" : "10.0.0.2"));
		KT_EXPECT_EQ(fl.tos, 0x10);
		KT_EXPECT_EQ(fl.oif, 0);
		kfree_skb(skb);
	}
}

/*
 * Ports may be read from bytes the packet has already passed (a socket's
 * receive path pulls its header first); the other transport words are
 * taken only from bytes at or after the data position.
 */
KTEST(xfrm4_glue, only_ports_are_read_from_bytes_behind_the_data)
{
	const struct {
		const char *what;
		u8 proto;
		u8 bytes[8];
		unsigned pull; /* bytes of the transport header passed */
		u32 uli;
	} cases[] = {
		{"udp header passed", IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 8, 0x13880035},
		{"icmp header passed", IPPROTO_ICMP, {3, 1}, 8, 0},
		{"icmp ending at the data", IPPROTO_ICMP, {3, 1}, 2, 0x03010000},
		{"esp header passed", IPPROTO_ESP, {0, 0, 0x12, 0x34}, 8, 0},
		{"esp ending at the data", IPPROTO_ESP, {0, 0, 0x12, 0x34}, 4, 0x00001234},
	};
	for (const auto &c : cases) {
		printk("case %s\n", c.what);
		skbuff *skb = ip_packet(c.proto, c.bytes, 8);
		skb_pull(skb, sizeof(iphdr) + c.pull);
		ipv4_flow_key fl;
		KT_EXPECT_EQ(__xfrm_decode_session(skb, &fl, AF_INET, 0), 0);
		u32 word;
		memcpy(&word, &fl.uli, 4);
		KT_EXPECT_EQ(ntohl(word), c.uli);
		KT_EXPECT_EQ(fl.daddr, in_aton("10.0.0.2"));
		kfree_skb(skb);
	}
}

/* A larval state's selector takes the ports that selector matching reads from the flow. */
KTEST(xfrm4_glue, the_temporary_selector_has_the_ports_of_the_flow)
{
	const struct {
		u8 proto;
		u8 uli[4];
		u16 sport, dport;
	} cases[] = {
		{IPPROTO_UDP, {0x13, 0x88, 0x00, 0x35}, 5000, 53},
		{IPPROTO_ICMP, {8, 3}, 8, 3},			   /* type, code */
		{IPPROTO_GRE, {0x01, 0x02, 0x03, 0x04}, 0x0102, 0x0304}, /* the key's halves */
		{135, {5, 0}, 5, 0},					   /* mobility header: its type */
		{IPPROTO_ESP, {0, 0, 0x12, 0x34}, 0, 0},
	};
	xfrm_state_family *afinfo = xfrm_state_get_afinfo(AF_INET);
	KT_ASSERT_NE(afinfo, nullptr);
	for (const auto &c : cases) {
		ipv4_flow_key fl = {};
		fl.proto = c.proto;
		fl.oif = 3;
		fl.saddr = in_aton("10.0.0.1");
		fl.daddr = in_aton("10.0.0.2");
		memcpy(&fl.uli, c.uli, 4);
		xfrm_flow_selector sel = {};
		afinfo->init_tempsel(&sel, &fl);
		KT_EXPECT_EQ(ntohs(sel.sport), c.sport);
		KT_EXPECT_EQ(ntohs(sel.dport), c.dport);
		KT_EXPECT_EQ(sel.sport_mask, 0xffff);
		KT_EXPECT_EQ(sel.dport_mask, 0xffff);
		KT_EXPECT_EQ(sel.proto, c.proto);
		KT_EXPECT_EQ(sel.ifindex, 3);
		KT_EXPECT_EQ(sel.daddr.a4, in_aton("10.0.0.2"));
		KT_EXPECT_EQ(sel.prefixlen_d, 32);
		KT_EXPECT_EQ(sel.prefixlen_s, 32);
		KT_EXPECT_EQ(sel.family, AF_INET);
	}
	xfrm_state_put_afinfo(afinfo);
}

KTEST(xfrm4_glue, spis_as_the_input_path_reads_them)
{
	struct {
		u8 proto;
		u8 bytes[12];
		int rc;
		u32 spi, seq;
	} cases[] = {
		{IPPROTO_ESP, {0, 0, 1, 2, 0, 0, 0, 7}, 0, 0x102, 7},
		{IPPROTO_AH, {50, 4, 0, 0, 0, 0, 3, 4, 0, 0, 0, 9}, 0, 0x304, 9},
		{IPPROTO_COMP, {4, 0, 0xbe, 0xef}, 0, 0xbeef, 0},
		{IPPROTO_UDP, {0, 1, 0, 2}, 1, 0, 0},
	};
	for (auto &c : cases) {
		skbuff *skb = ip_packet(c.proto, c.bytes, c.proto == IPPROTO_AH ? 12 : c.proto == IPPROTO_ESP ? 8 : 4);
		skb_pull(skb, sizeof(iphdr));
		__be32 spi = 0, seq = 0;
		KT_EXPECT_EQ(xfrm_parse_spi(skb, c.proto, &spi, &seq), c.rc);
		KT_EXPECT_EQ(ntohl(spi), c.spi);
		KT_EXPECT_EQ(ntohl(seq), c.seq);
		kfree_skb(skb);
	}
	/* ESP needs its 8 bytes */
	u8 short_esp[4] = {0, 0, 1, 2};
	skbuff *skb = ip_packet(IPPROTO_ESP, short_esp, 4);
	skb_pull(skb, sizeof(iphdr));
	__be32 spi, seq;
	KT_EXPECT_EQ(xfrm_parse_spi(skb, IPPROTO_ESP, &spi, &seq), -EINVAL);
	kfree_skb(skb);
}

struct encap_case {
	const char *what;
	u16 type;
	u8 payload[32];
	unsigned len;
	int rc;	   /* 0 consumed, 1 left to UDP */
	bool esp;  /* handed to the input path (which gives it a security path) */
};

KTEST(xfrm4_glue, esp_in_udp_takes_esp_and_keepalives_and_leaves_the_rest)
{
	const encap_case cases[] = {
		{"keep-alive, type 2", 2, {0xff}, 1, 0, false},
		{"keep-alive, type 1", 1, {0xff}, 1, 0, false},
		{"one other byte", 2, {0x00}, 1, 1, false},
		{"ike on type 2", 2, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 12, 1, false},
		{"esp on type 2", 2, {0, 0, 1, 2, 0, 0, 0, 1, 5, 6, 7, 8}, 24, 0, true},
		{"8 bytes are too short for esp", 2, {0, 0, 1, 2, 0, 0, 0, 1}, 8, 1, false},
		{"marker and 8 bytes: udp", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1}, 16, 1, false},
		{"marker and esp", 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1, 9}, 28, 0, true},
		{"no marker on type 1", 1, {0, 0, 1, 2, 0, 0, 0, 1, 0, 0, 1, 2, 0, 0, 0, 1, 9}, 17, 1, false},
	};
	udpt::lo_up up;
	socket *s = udpt::make();
	KT_ASSERT_NOT_NULL(s);
	for (const encap_case &c : cases) {
		printk("case %s\n", c.what);
		u8 dgram[8 + sizeof(c.payload)] = {0x11, 0x94, 0x11, 0x94};
		dgram[5] = (u8)(8 + c.len);
		memcpy(dgram + 8, c.payload, c.len);
		skbuff *skb = ip_packet(IPPROTO_UDP, dgram, 8 + c.len);
		skb_pull(skb, sizeof(iphdr));
		skb_get(skb); /* to look at it after the call */
		udp_sk(s->sk)->encap_type = c.type;
		KT_EXPECT_EQ(xfrm4_udp_encap_rcv(s->sk, skb), c.rc);
		KT_EXPECT_EQ(skb->secpath != nullptr, c.esp);
		if (c.esp)
			KT_EXPECT_EQ(ntohs(ip_hdr(skb)->tot_len), 20 + 8 + c.len - (c.type == 1 ? 16 : 8));
		if (c.rc)
			kfree_skb(skb);
		kfree_skb(skb);
	}
	udp_sk(s->sk)->encap_type = 0;
	sock_release(s);
}

} // namespace

namespace {

const char *read_text(const char *path)
{
	static char text[64];
	long n = proct::read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, xfrm4_glue_settings, defaults_and_the_bundle_entry_threshold)
{
	kt_irqs_on irqs;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const struct {
		const char *path, *text;
	} cases[] = {
		{"/proc/sys/net/core/xfrm_aevent_etime", "10\n"},
		{"/proc/sys/net/core/xfrm_aevent_rseqth", "2\n"},
		{"/proc/sys/net/core/xfrm_larval_drop", "1\n"},
		{"/proc/sys/net/core/xfrm_acq_expires", "30\n"},
		{"/proc/sys/net/ipv4/xfrm4_gc_thresh", "1024\n"},
	};
	for (const auto &c : cases) {
		printk("case %s\n", c.path);
		KT_EXPECT_STREQ(read_text(c.path), c.text);
		kstat st;
		KT_EXPECT_EQ(vfs_stat(c.path, &st), 0);
		KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0644));
	}

	/* 2048: collection starts above 2048 entries, new ones are refused above 4096 */
	dst_ops *ops = &xfrm_pernet(&init_net)->xfrm4_dst_ops;
	KT_ASSERT_EQ(sysfst::write_file("/proc/sys/net/ipv4/xfrm4_gc_thresh", "2048\n"), 5l);
	KT_EXPECT_EQ(ops->gc_thresh, 2048u);
	long long entries = ops->entries;
	ops->entries = 4096;
	KT_EXPECT_EQ(ops->gc(ops), 0);
	ops->entries = 4097;
	KT_EXPECT_NE(ops->gc(ops), 0);
	ops->entries = entries;
	KT_ASSERT_EQ(sysfst::write_file("/proc/sys/net/ipv4/xfrm4_gc_thresh", "1024\n"), 5l);

	/* the lookup reads the namespace's copy of larval_drop */
	KT_ASSERT_EQ(sysfst::write_file("/proc/sys/net/core/xfrm_larval_drop", "0\n"), 2l);
	KT_EXPECT_EQ(xfrm_pernet(&init_net)->sysctl_larval_drop, 0);
	KT_ASSERT_EQ(sysfst::write_file("/proc/sys/net/core/xfrm_larval_drop", "1\n"), 2l);
}
