/*
 * The TCP option parser over crafted headers: what each option kind sets
 * on a SYN and on an established segment, where the walk stops on bad
 * lengths, and the clamps it applies.
 */
#include <net/tcp.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"

namespace {

/* A segment whose header carries the given option bytes (padded to words with EOL). */
struct crafted {
	skbuff *skb;
	crafted(u8 flags, const u8 *opt, unsigned n)
	{
		unsigned olen = (n + 3) & ~3u;
		skb = alloc_skb(64 + 20 + olen, GFP_KERNEL);
		skb_reserve(skb, 64);
		u8 *h = skb_put(skb, 20 + olen);
		memset(h, 0, 20 + olen);
		h[12] = (u8)((20 + olen) / 4 << 4);
		h[13] = flags;
		memcpy(h + 20, opt, n);
		skb_reset_transport_header(skb);
		memset(skb->cb, 0, sizeof(skb->cb));
	}
	~crafted() { kfree_skb(skb); }
};

struct parsed {
	tcp_peer_opts o;
	tcp_fastopen_cookie foc;
	const u8 *cookie;
	u8 sack_off;
};

parsed parse(u8 flags, const u8 *opt, unsigned n, int estab, bool tstamp_ok = false, u16 user_mss = 0)
{
	crafted c(flags, opt, n);
	parsed p = {};
	p.o.tstamp_ok = tstamp_ok;
	p.o.user_mss_limit = user_mss;
	p.foc.len = -1;
	tcp_parse_options(c.skb, &p.o, &p.cookie, estab, &p.foc);
	p.sack_off = TCP_SEG_CB(c.skb)->sack_tags;
	if (p.cookie)
		p.cookie = reinterpret_cast<const u8 *>(1); /* points into the freed buffer: only "set" is kept */
	return p;
}

constexpr u8 SYN = 0x02, ACK = 0x10;

} // namespace

KTEST(tcp_options, syn_options_each_kind)
{
	/* MSS 1460, SACK permitted + time stamps, NOP, window scale 7: what a peer's SYN carries. */
	const u8 opt[] = {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 0, 5, 0, 0, 0, 0, 1, 3, 3, 7};
	parsed p = parse(SYN, opt, sizeof(opt), 0);
	KT_EXPECT_EQ(p.o.peer_mss_clamp, 1460);
	KT_EXPECT_EQ(p.o.sack_state, TCP_SACK_OK);
	KT_EXPECT_EQ(p.o.saw_tstamp, 1);
	KT_EXPECT_EQ(p.o.peer_tsval, 5u);
	KT_EXPECT_EQ(p.o.wscale_ok, 1);
	KT_EXPECT_EQ(p.o.snd_wscale, 7);

	/* The same options on an established segment: only the time stamp counts, and only once agreed. */
	p = parse(ACK, opt, sizeof(opt), 1);
	KT_EXPECT_EQ(p.o.peer_mss_clamp, 0);
	KT_EXPECT_EQ(p.o.sack_state, 0);
	KT_EXPECT_EQ(p.o.wscale_ok, 0);
	KT_EXPECT_EQ(p.o.saw_tstamp, 0);
	p = parse(ACK, opt, sizeof(opt), 1, true);
	KT_EXPECT_EQ(p.o.saw_tstamp, 1);

	/* MSS is lowered to the user's limit, and an MSS of 0 is ignored. */
	p = parse(SYN, opt, sizeof(opt), 0, false, 1000);
	KT_EXPECT_EQ(p.o.peer_mss_clamp, 1000);
	const u8 zero_mss[] = {2, 4, 0, 0};
	p = parse(SYN, zero_mss, sizeof(zero_mss), 0);
	KT_EXPECT_EQ(p.o.peer_mss_clamp, 0);
}

KTEST(tcp_options, window_scale_above_14_is_clamped_and_logged)
{
	const u8 opt[] = {1, 3, 3, 15};
	u64 mark = ring_mark();
	parsed p = parse(SYN, opt, sizeof(opt), 0);
	KT_EXPECT_EQ(p.o.snd_wscale, 14);
	KT_EXPECT_EQ(p.o.wscale_ok, 1);
	size_t len;
	const char *log = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(log, "TCP: tcp_parse_options: Illegal window scaling value 15 >14 received"));
}

KTEST(tcp_options, bad_lengths_end_the_walk)
{
	struct {
		const char *what;
		u8 opt[12];
		unsigned n;
		bool mss_seen;
	} cases[] = {
		/* A length below 2 would never advance. */
		{"length 0 before MSS", {8, 0, 2, 4, 1, 0}, 6, false},
		{"length 1 before MSS", {8, 1, 2, 4, 1, 0}, 6, false},
		/* A length running past the header. */
		{"length past the end", {2, 4, 1, 0, 3, 9, 1, 1}, 8, true},
		/* A kind with no room for its length byte. */
		{"kind as the last byte", {1, 1, 1, 2}, 4, false},
		/* EOL ends it; what follows is not read. */
		{"EOL before MSS", {0, 2, 4, 1, 0}, 5, false},
		/* Unknown kinds are skipped by their length. */
		{"unknown kind skipped", {99, 4, 0, 0, 2, 4, 1, 0}, 8, true},
		/* MSS with a wrong length is skipped, not read. */
		{"MSS length 5", {2, 5, 1, 0, 0, 2, 4, 1, 0}, 9, true},
	};
	for (auto &c : cases) {
		parsed p = parse(SYN, c.opt, c.n, 0);
		bool ok = (p.o.peer_mss_clamp == 256) == c.mss_seen;
		if (!ok)
			printk("case: %s\n", c.what);
		KT_EXPECT_TRUE(ok);
	}
}

KTEST(tcp_options, sack_blocks_and_cookies)
{
	/* A SACK option is noted by its offset in the header, once SACK was agreed. */
	const u8 sack[] = {1, 1, 5, 10, 0, 0, 0, 1, 0, 0, 0, 2};
	parsed p = parse(ACK, sack, sizeof(sack), 1);
	KT_EXPECT_EQ(p.sack_off, 0);
	crafted c(ACK, sack, sizeof(sack));
	tcp_peer_opts o = {};
	o.sack_state = TCP_SACK_OK;
	const u8 *hv = nullptr;
	tcp_parse_options(c.skb, &o, &hv, 1, nullptr);
	KT_EXPECT_EQ(TCP_SEG_CB(c.skb)->sack_tags, 22);

	/* A SACK length that is not 2 + 8n is ignored. */
	const u8 bad_sack[] = {1, 1, 5, 11, 0, 0, 0, 1, 0, 0, 0, 2, 3};
	crafted c2(ACK, bad_sack, sizeof(bad_sack));
	tcp_parse_options(c2.skb, &o, &hv, 1, nullptr);
	KT_EXPECT_EQ(TCP_SEG_CB(c2.skb)->sack_tags, 0);

	/* Fast Open: 4 to 16 cookie bytes are kept, other lengths stand as -1, 0 asks for one. */
	struct {
		u8 len;
		int want;
	} fo[] = {{4, 0}, {8, 4}, {12, 8}, {20, 16}, {6, -1}, {22, -1}};
	for (auto &f : fo) {
		u8 opt[24] = {254, f.len, 0xF9, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
		p = parse(SYN, opt, f.len, 0);
		KT_EXPECT_EQ(p.foc.len, f.want);
		if (f.want == 8)
			KT_EXPECT_EQ(p.foc.val[7], 8);
	}
	/* Not on a segment without SYN. */
	const u8 fo_ack[] = {254, 8, 0xF9, 0x89, 1, 2, 3, 4};
	p = parse(ACK, fo_ack, sizeof(fo_ack), 0);
	KT_EXPECT_EQ(p.foc.len, -1);

	/* The cookie extension takes 10 to 18 bytes and points at its data. */
	const u8 ck[] = {253, 10, 1, 2, 3, 4, 5, 6, 7, 8};
	p = parse(SYN, ck, sizeof(ck), 0);
	KT_EXPECT_EQ(p.o.cookie_opt_len, 10);
	KT_EXPECT_NOT_NULL(p.cookie);
	const u8 ck_bad[] = {253, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	p = parse(SYN, ck_bad, sizeof(ck_bad), 0);
	KT_EXPECT_EQ(p.o.cookie_opt_len, 0);
	KT_EXPECT_NULL(p.cookie);
}
