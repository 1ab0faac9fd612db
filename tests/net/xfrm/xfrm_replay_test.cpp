/*
 * Anti-replay windows: tables of sequence numbers with the verdicts RFC
 * 4303 gives them, generated runs against a model of the RFC's receiver
 * (its Appendix A inference of the upper half for extended numbers),
 * output numbering up to exhaustion, and counter notifications with a
 * listener on the key managers' netlink group.
 */
#include "tests/net/xfrm/state_fixture.h"

#include "tests/ktest/fuzz.h"
#include <net/netlink.h>
#include <net/sock.h>
#include <qarno/net.h>
#include <qarno/jiffies.h>
#include <qarno/netlink.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>

using namespace xst;

namespace {

/* A valid ESP state of the tests' type whose window is legacy (bmp_words 0) or extended. */
xfrm_state *windowed(u32 wsize, u32 bmp_words = 0, bool esn = false)
{
	xfrm_state *x = make(0x4000);
	x->type = &esp_type;
	if (!bmp_words) {
		x->props.replay_window = (u8)wsize;
	} else {
		unsigned len = 24 + 4 * bmp_words;
		x->replay_esn = (xfrm_replay_state_esn *)kmalloc(len, GFP_KERNEL | __GFP_ZERO);
		x->preplay_esn = (xfrm_replay_state_esn *)kmalloc(len, GFP_KERNEL | __GFP_ZERO);
		x->replay_esn->bmp_len = x->preplay_esn->bmp_len = bmp_words;
		x->replay_esn->replay_window = x->preplay_esn->replay_window = wsize;
		if (esn)
			x->props.flags |= XFRM_STATE_ESN;
	}
	if (xfrm_init_replay(x)) {
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return nullptr;
	}
	x->km.state = XFRM_STATE_VALID;
	return x;
}

void done(xfrm_state *x)
{
	x->type = nullptr;
	x->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

skbuff *skb;
int check(xfrm_state *x, u32 seq) { return x->repl->check(x, skb, htonl(seq)); }
/* The input path's order: the upper half saved, checked, then advanced on success. */
int take(xfrm_state *x, u32 seq)
{
	XFRM_SKB_CB(skb)->seq.input.hi = htonl(xfrm_replay_seqhi(x, htonl(seq)));
	int err = x->repl->recheck(x, skb, htonl(seq));
	if (!err)
		x->repl->advance(x, htonl(seq));
	return err;
}

struct verdict {
	u32 seq;
	int result;
	int window_failures, replays; /* counts after the check */
};

void expect_verdicts(xfrm_state *x, const verdict *v, int n)
{
	for (int i = 0; i < n; i++) {
		KT_EXPECT_EQ(check(x, v[i].seq), v[i].result);
		KT_EXPECT_EQ((int)x->stats.replay_window, v[i].window_failures);
		KT_EXPECT_EQ((int)x->stats.replay, v[i].replays);
	}
}

/*
 * The receiver of RFC 4303 (3.4.3 and Appendix A): the numbers seen, the
 * top T and the window W; with extended numbers the upper half of a
 * received lower half is inferred from T. Number 0 never arrives.
 */
struct model {
	u64 top = 0;
	u32 wsize;
	bool esn;
	u64 seen[256];
	int nseen = 0;

	u64 whole(u32 low) const
	{
		if (!esn)
			return low;
		u32 tl = (u32)top, th = (u32)(top >> 32), bottom = tl - wsize + 1;
		u32 hi;
		if (tl >= wsize - 1)
			hi = low >= bottom ? th : th + 1;
		else
			hi = low >= bottom ? th - 1 : th;
		return (u64)hi << 32 | low;
	}
	bool was_seen(u64 s) const
	{
		for (int i = 0; i < nseen; i++)
			if (seen[i] == s)
				return true;
		return false;
	}
	bool accepts(u32 low) const
	{
		u64 s = whole(low);
		if (s == 0)
			return false;
		if (s > top)
			return true;
		return top - s < wsize && !was_seen(s);
	}
	void advance(u32 low)
	{
		u64 s = whole(low);
		if (s > top)
			top = s;
		/* keep only what the window can still refuse */
		int k = 0;
		for (int i = 0; i < nseen; i++)
			if (top - seen[i] < wsize)
				seen[k++] = seen[i];
		nseen = k;
		seen[nseen++] = s;
	}
};

/* Runs n numbers around the top through both, from a top of start; false at the first difference. */
bool run_against_model(xfrm_state *x, model &m, u64 start, u32 seed, int n)
{
	fuzz_rng rng(seed);
	u32 w = m.wsize;
	m.top = start;
	if (x->replay_esn) {
		x->replay_esn->seq = (u32)start;
		x->replay_esn->seq_hi = (u32)(start >> 32);
	} else {
		x->replay.seq = (u32)start;
	}
	for (int i = 0; i < n; i++) {
		u64 cand;
		if (m.nseen && rng.one_in(4))
			cand = m.seen[rng.below((u32)m.nseen)]; /* a replay */
		else if (rng.one_in(16))
			cand = m.top + 1 + rng.below(3 * w); /* a jump ahead */
		else {
			u64 back = rng.below(w + 8);
			cand = m.top + rng.below(w / 2 + 3);
			cand = cand >= back ? cand - back : rng.below(3); /* 0 is tried too, never below it */
		}
		u32 low = (u32)cand;
		bool want = m.accepts(low);
		int got = take(x, low);
		if ((got == 0) != want) {
			printk("replay model: step %d seq %u (top %llu, window %u): kernel %d, model %s\n", i, low,
			       (unsigned long long)m.top, w, got, want ? "accept" : "refuse");
			return false;
		}
		if (want)
			m.advance(low);
	}
	u64 top = x->replay_esn ? ((u64)x->replay_esn->seq_hi << 32 | x->replay_esn->seq) : x->replay.seq;
	if (top != m.top) {
		printk("replay model: top %llu, model %llu\n", (unsigned long long)top, (unsigned long long)m.top);
		return false;
	}
	return true;
}

} // namespace

KTEST(xfrm_replay, a_legacy_window_refuses_replays_and_numbers_that_fell_behind)
{
	irqs_on on;
	skb = alloc_skb(64, GFP_KERNEL);
	xfrm_state *x = windowed(32);
	KT_ASSERT_NOT_NULL(x);
	x->replay.seq = 100;
	x->replay.bitmap = 1u | 1u << 31; /* 100 and 69 seen */
	const verdict v[] = {
		{ 101, 0, 0, 0 },	  { 1000, 0, 0, 0 },	{ 100, -EINVAL, 0, 1 }, { 69, -EINVAL, 0, 2 },
		{ 70, 0, 0, 2 },	  { 68, -EINVAL, 1, 2 }, { 0, -EINVAL, 1, 2 },	{ 99, 0, 1, 2 },
	};
	expect_verdicts(x, v, 8);

	/* 64 packets asked, 32 kept: d = 32 is behind the window. */
	x->props.replay_window = 64;
	const verdict v64[] = { { 69, -EINVAL, 1, 3 }, { 68, -EINVAL, 2, 3 } };
	expect_verdicts(x, v64, 2);

	/* A jump of 32 or more starts the bitmap afresh; a shorter one shifts it. */
	x->repl->advance(x, htonl(140));
	KT_EXPECT_EQ(x->replay.bitmap, 1u);
	x->repl->advance(x, htonl(143));
	KT_EXPECT_EQ(x->replay.bitmap, 0x9u);
	x->repl->advance(x, htonl(141));
	KT_EXPECT_EQ(x->replay.bitmap, 0xdu);

	/* No window: everything passes, 0 included. */
	x->props.replay_window = 0;
	KT_EXPECT_EQ(check(x, 0), 0);
	KT_EXPECT_EQ(check(x, 143), 0);
	done(x);
	kfree_skb(skb);
}

KTEST(xfrm_replay, bitmap_and_extended_windows_keep_numbers_by_their_place_in_the_window)
{
	irqs_on on;
	skb = alloc_skb(64, GFP_KERNEL);
	xfrm_state *x = windowed(128, 4);
	KT_ASSERT_NOT_NULL(x);
	KT_EXPECT_TRUE(x->repl == &xfrm_replay_bmp);
	for (u32 s = 1; s <= 200; s++)
		KT_ASSERT_EQ(take(x, s), 0);
	const verdict v[] = { { 73, -EINVAL, 0, 1 }, { 72, -EINVAL, 1, 1 }, { 201, 0, 1, 1 }, { 0, -EINVAL, 1, 1 } };
	expect_verdicts(x, v, 4);
	done(x);

	/*
	 * Extended numbers, T = 2^32 - 16, H = 0, W = 64: 5 lies below the window
	 * and belongs to the next range; after it the window spans the wrap and
	 * 2^32 - 8 is 13 behind the top, in bit 64 - (13 - 4) = 55.
	 */
	x = windowed(64, 2, true);
	KT_ASSERT_NOT_NULL(x);
	KT_EXPECT_TRUE(x->repl == &xfrm_replay_esn);
	x->replay_esn->seq = 0xfffffff0u;
	KT_EXPECT_EQ(xfrm_replay_seqhi(x, htonl(5)), 1u);
	KT_EXPECT_EQ(take(x, 5), 0);
	KT_EXPECT_EQ(x->replay_esn->seq, 5u);
	KT_EXPECT_EQ(x->replay_esn->seq_hi, 1u);
	KT_EXPECT_EQ(xfrm_replay_seqhi(x, htonl(0xfffffff8u)), 0u);
	KT_EXPECT_EQ(take(x, 0xfffffff8u), 0);
	KT_EXPECT_EQ(x->replay_esn->bmp[1], 1u << (55 - 32));
	KT_EXPECT_EQ(take(x, 0xfffffff8u), -EINVAL);
	KT_EXPECT_EQ(x->stats.replay, 1u);
	/* A packet whose upper half changed between its first check and its recheck is refused. */
	XFRM_SKB_CB(skb)->seq.input.hi = htonl(0);
	KT_EXPECT_EQ(x->repl->recheck(x, skb, htonl(6)), -EINVAL);
	KT_EXPECT_EQ(x->stats.replay_window, 1u);
	done(x);

	/* Number 0: refused without counting only while no range was passed and the window spans the wrap. */
	x = windowed(64, 2, true);
	KT_EXPECT_EQ(check(x, 0), -EINVAL);
	KT_EXPECT_EQ(x->stats.replay_window + x->stats.replay, 0u);
	x->replay_esn->seq_hi = 1;
	x->replay_esn->seq = 3;
	KT_EXPECT_EQ(check(x, 0), 0); /* 2^32 itself, 3 behind the top */
	done(x);
	kfree_skb(skb);
}

KTEST(xfrm_replay, windows_of_any_size_agree_with_the_receiver_of_the_rfc)
{
	irqs_on on;
	skb = alloc_skb(64, GFP_KERNEL);
	struct {
		u32 wsize, words;
		bool esn;
		u64 start;
	} runs[] = {
		{ 32, 0, false, 0 },	       { 20, 0, false, 1000 },	       { 64, 0, false, 500 },
		{ 128, 4, false, 0 },	       { 100, 4, false, 0 },	       { 37, 2, false, 12345 },
		{ 64, 2, true, 0xffffff00ull }, { 100, 4, true, 0xffffff00ull }, { 1, 1, true, 0x1fffffff0ull },
		{ 256, 8, true, 0x2ffffff80ull },
	};
	u32 seed = 1;
	for (auto &r : runs) {
		xfrm_state *x = windowed(r.wsize, r.words, r.esn);
		KT_ASSERT_NOT_NULL(x);
		model m;
		m.wsize = r.words ? r.wsize : (r.wsize < 32 ? r.wsize : 32);
		m.esn = r.esn;
		KT_EXPECT_TRUE(run_against_model(x, m, r.start, seed++, 3000));
		done(x);
	}
	kfree_skb(skb);
}

KTEST(xfrm_replay, the_first_number_of_a_window_not_dividing_2_32_is_still_refused_again)
{
	irqs_on on;
	skb = alloc_skb(64, GFP_KERNEL);
	/* Bitmap of 100: the very first number, and across the wrap with extended numbers. */
	xfrm_state *x = windowed(100, 4);
	KT_ASSERT_EQ(take(x, 1), 0);
	KT_EXPECT_EQ(take(x, 1), -EINVAL);
	done(x);
	x = windowed(100, 4, true);
	x->replay_esn->seq = 0xfffffff0u;
	KT_ASSERT_EQ(take(x, 0xfffffffeu), 0);
	KT_ASSERT_EQ(take(x, 3), 0);
	KT_EXPECT_EQ(x->replay_esn->seq_hi, 1u);
	KT_EXPECT_EQ(take(x, 3), -EINVAL);
	KT_EXPECT_EQ(take(x, 0xfffffffeu), -EINVAL);
	done(x);
	kfree_skb(skb);
}

KTEST(xfrm_replay, output_numbers_stop_before_they_wrap_and_only_for_numbering_types)
{
	irqs_on on;
	skb = alloc_skb(64, GFP_KERNEL);
	xfrm_state *x = windowed(32);
	x->replay.oseq = 0xfffffffeu;
	KT_EXPECT_EQ(x->repl->overflow(x, skb), 0);
	KT_EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.low, 0xffffffffu);
	KT_EXPECT_EQ(x->repl->overflow(x, skb), -EOVERFLOW);
	KT_EXPECT_EQ(x->replay.oseq, 0xffffffffu);
	KT_EXPECT_EQ(x->repl->overflow(x, skb), -EOVERFLOW);
	KT_EXPECT_EQ(x->replay.oseq, 0xffffffffu);

	static xfrm_transform_type unnumbered = { .description = "plain", .proto = XFRM_PROTO_ESP, .flags = 0 };
	x->type = &unnumbered;
	x->replay.oseq = 7;
	XFRM_SKB_CB(skb)->seq.output.low = 0;
	KT_EXPECT_EQ(x->repl->overflow(x, skb), 0);
	KT_EXPECT_EQ(x->replay.oseq, 7u);
	KT_EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.low, 0u);
	done(x);

	/* Extended: the lower half wraps into the upper; both wrapping is the end. */
	x = windowed(64, 2, true);
	x->replay_esn->oseq = 0xffffffffu;
	x->replay_esn->oseq_hi = 4;
	KT_EXPECT_EQ(x->repl->overflow(x, skb), 0);
	KT_EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.low, 0u);
	KT_EXPECT_EQ(XFRM_SKB_CB(skb)->seq.output.hi, 5u);
	x->replay_esn->oseq = 0xffffffffu;
	x->replay_esn->oseq_hi = 0xffffffffu;
	KT_EXPECT_EQ(x->repl->overflow(x, skb), -EOVERFLOW);
	KT_EXPECT_EQ(x->replay_esn->oseq, 0xffffffffu);
	KT_EXPECT_EQ(x->replay_esn->oseq_hi, 0xffffffffu);
	done(x);
	kfree_skb(skb);
}

namespace {
constexpr int NETLINK_XFRM_UNIT = 6;
}

KTEST(xfrm_replay, counters_are_announced_every_tenth_change_or_when_the_timer_finds_a_deferred_one)
{
	irqs_on on;
	skb = alloc_skb(64, GFP_KERNEL);
	recorder *r = manager<0>(-EINVAL);
	xfrm_state *x = windowed(32);
	KT_ASSERT_NOT_NULL(x);
	x->replay_maxdiff = 10;

	/* No listener: nothing is announced. */
	for (u32 s = 1; s <= 20; s++)
		take(x, s);
	KT_EXPECT_EQ(r->counters, 0);

	netlink_kernel_cfg cfg = {};
	cfg.groups = 32;
	sock *nlsk = netlink_kernel_create(&init_net, NETLINK_XFRM_UNIT, &cfg);
	KT_ASSERT_NOT_NULL(nlsk);
	xfrm_pernet(&init_net)->nlsk = nlsk;
	socket *listener = nullptr;
	KT_ASSERT_EQ(sock_create_kern(PF_NETLINK, SOCK_RAW, NETLINK_XFRM_UNIT, &listener), 0);
	sockaddr_nl addr = { .nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = 1u << (XFRM_GROUP_COUNTER_EVENTS - 1) };
	KT_ASSERT_EQ(kernel_bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

	/* The announcement copy is of before the listener: the next change differs by 20. */
	take(x, 21);
	KT_EXPECT_EQ(r->counters, 1);
	for (u32 s = 22; s <= 30; s++)
		take(x, s);
	KT_EXPECT_EQ(r->counters, 1); /* nine changes */
	take(x, 31);
	KT_EXPECT_EQ(r->counters, 2);
	KT_EXPECT_EQ(r->last_counter_event, XFRM_REPLAY_UPDATE);

	/* The timer with nothing new defers; the next small change is then announced as a timer event. */
	x->replay_maxage = 10;
	xfrm_replay_timer_handler((unsigned long)x);
	KT_EXPECT_EQ(r->counters, 2);
	KT_EXPECT_TRUE(x->xflags & XFRM_TIME_DEFER);
	take(x, 32);
	KT_EXPECT_EQ(r->counters, 3);
	KT_EXPECT_EQ(r->last_counter_event, XFRM_REPLAY_TIMEOUT);
	KT_EXPECT_TRUE(timer_pending(&x->rtimer));
	KT_EXPECT_FALSE(x->xflags & XFRM_TIME_DEFER);

	del_timer_sync(&x->rtimer);
	xfrm_pernet(&init_net)->nlsk = nullptr;
	sock_release(listener);
	netlink_kernel_release(nlsk);
	done(x);
	drop(r);
	kfree_skb(skb);
}
