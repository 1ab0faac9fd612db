/*
 * Anti-replay windows: the legacy one of at most 32 packets in one word,
 * a bitmap of any size, and a bitmap with extended sequence numbers of
 * which only the lower halves travel. All arithmetic is unsigned 32-bit,
 * wrapping on purpose; bit positions are always below the window, so no
 * shift reaches 32. Every operation runs with the state's lock held.
 */
#include <net/net_namespace.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/netlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/timer.h>

u32 xfrm_replay_seqhi(xfrm_state *x, __be32 net_seq)
{
	if (!(x->props.flags & XFRM_STATE_ESN))
		return 0;
	const xfrm_replay_state_esn *r = x->replay_esn;
	u32 seq = ntohl(net_seq), top = r->seq, hi = r->seq_hi, bottom = top - r->replay_window + 1;
	if (top >= r->replay_window - 1) {
		if (seq < bottom)
			hi++; /* the window lies in one range; a number below it is in the next */
	} else if (seq >= bottom) {
		hi--; /* the window spans the wrap; a number above the top is in the previous */
	}
	return hi;
}

static bool xfrm_aevent_is_on(net *net)
{
	sock *nlsk = xfrm_pernet(net)->nlsk;
	return nlsk && netlink_has_listeners(nlsk, XFRM_GROUP_COUNTER_EVENTS);
}

/* Sends the counters event and rearms the age timer. */
static void send_counters(xfrm_state *x, int event)
{
	xfrm_km_event c = {};
	c.data = event;
	c.event = XFRM_EVENT_NEW_COUNTERS;
	km_state_notify(x, &c);
	if (x->replay_maxage && !mod_timer(&x->rtimer, jiffies + x->replay_maxage))
		x->xflags &= ~XFRM_TIME_DEFER;
}

/* Whether an update below the difference threshold is to be sent; it may turn into a timer event. */
static bool update_due(xfrm_state *x, u32 dseq, u32 doseq, int *event)
{
	if (x->replay_maxdiff && dseq < x->replay_maxdiff && doseq < x->replay_maxdiff) {
		if (!(x->xflags & XFRM_TIME_DEFER))
			return false;
		*event = XFRM_REPLAY_TIMEOUT;
	}
	return true;
}

/*
 * The bit of the window's top. Number n is kept in bit (n - 1) mod W, n
 * taken whole (with its upper half): reducing the 32-bit lower half
 * instead would move every bit when it wraps, or at the first number,
 * unless W divides 2^32, and a replay would find a clear bit.
 */
static u32 top_pos(u32 seq, u32 seq_hi, u32 wsize)
{
	u64 top = (u64)seq_hi << 32 | seq;
	return top ? (u32)((top - 1) % wsize) : wsize - 1;
}

/* Bit of the window for a number d behind the top, pos being the top's own bit. */
static u32 window_bit(u32 pos, u32 diff, u32 wsize) { return pos >= diff ? (pos - diff) % wsize : wsize - (diff - pos); }
static bool test_window_bit(const u32 *bmp, u32 nr) { return bmp[nr >> 5] & (1u << (nr & 31)); }
static void set_window_bit(u32 *bmp, u32 nr) { bmp[nr >> 5] |= 1u << (nr & 31); }
static void clear_window_bit(u32 *bmp, u32 nr) { bmp[nr >> 5] &= ~(1u << (nr & 31)); }

/* Moves the top d numbers forward: the bits passed over are cleared, the new top's set. */
static void window_slide(xfrm_replay_state_esn *r, u32 pos, u32 diff)
{
	u32 wsize = r->replay_window;
	if (diff < wsize) {
		for (u32 i = 1; i < diff; i++)
			clear_window_bit(r->bmp, (u32)(((u64)pos + i) % wsize));
	} else {
		for (u32 i = 0; i <= (wsize - 1) >> 5; i++)
			r->bmp[i] = 0;
	}
	set_window_bit(r->bmp, (u32)(((u64)pos + diff) % wsize));
}

/* ---- Legacy ---- */

static int xfrm_replay_check(xfrm_state *x, skbuff *, __be32 net_seq)
{
	u32 seq = ntohl(net_seq);
	u32 wsize = x->props.replay_window;
	if (!wsize)
		return 0;
	if (!seq)
		return -EINVAL;
	if (seq > x->replay.seq)
		return 0;
	u32 diff = x->replay.seq - seq;
	if (diff >= (wsize < 32 ? wsize : 32)) {
		x->stats.replay_window++;
		return -EINVAL;
	}
	if (x->replay.bitmap & (1u << diff)) {
		x->stats.replay++;
		return -EINVAL;
	}
	return 0;
}

static void xfrm_replay_advance(xfrm_state *x, __be32 net_seq)
{
	u32 wsize = x->props.replay_window;
	if (!wsize)
		return;
	u32 seq = ntohl(net_seq);
	if (seq > x->replay.seq) {
		u32 diff = seq - x->replay.seq;
		if (diff < wsize && diff < 32)
			x->replay.bitmap = (x->replay.bitmap << diff) | 1;
		else
			x->replay.bitmap = 1;
		x->replay.seq = seq;
	} else {
		u32 diff = x->replay.seq - seq;
		if (diff < 32)
			x->replay.bitmap |= 1u << diff;
	}
	if (xfrm_aevent_is_on(x->xs_net))
		x->repl->notify(x, XFRM_REPLAY_UPDATE);
}

static void xfrm_replay_notify(xfrm_state *x, int event)
{
	if (event == XFRM_REPLAY_UPDATE) {
		if (!update_due(x, x->replay.seq - x->preplay.seq, x->replay.oseq - x->preplay.oseq, &event))
			return;
	} else if (event == XFRM_REPLAY_TIMEOUT && !memcmp(&x->replay, &x->preplay, sizeof(x->replay))) {
		x->xflags |= XFRM_TIME_DEFER;
		return;
	}
	x->preplay = x->replay;
	send_counters(x, event);
}

/* The next output number of a 32-bit counter, which stops at its last value. */
static int number_output(xfrm_state *x, skbuff *skb, u32 *oseq)
{
	if (!(x->type->flags & XFRM_TYPE_REPLAY_PROT))
		return 0;
	XFRM_SKB_CB(skb)->seq.output.low = ++*oseq;
	if (*oseq == 0) {
		--*oseq;
		return -EOVERFLOW;
	}
	if (xfrm_aevent_is_on(x->xs_net))
		x->repl->notify(x, XFRM_REPLAY_UPDATE);
	return 0;
}

static int xfrm_replay_overflow(xfrm_state *x, skbuff *skb) { return number_output(x, skb, &x->replay.oseq); }

/* ---- Bitmap ---- */

static int xfrm_replay_check_bmp(xfrm_state *x, skbuff *, __be32 net_seq)
{
	const xfrm_replay_state_esn *r = x->replay_esn;
	u32 wsize = r->replay_window, seq = ntohl(net_seq);
	if (!wsize)
		return 0;
	if (!seq)
		return -EINVAL;
	if (seq > r->seq)
		return 0;
	u32 diff = r->seq - seq;
	if (diff >= wsize) {
		x->stats.replay_window++;
		return -EINVAL;
	}
	if (test_window_bit(r->bmp, window_bit(top_pos(r->seq, 0, wsize), diff, wsize))) {
		x->stats.replay++;
		return -EINVAL;
	}
	return 0;
}

static void xfrm_replay_advance_bmp(xfrm_state *x, __be32 net_seq)
{
	xfrm_replay_state_esn *r = x->replay_esn;
	u32 wsize = r->replay_window, seq = ntohl(net_seq);
	if (!wsize)
		return;
	u32 pos = top_pos(r->seq, 0, wsize);
	if (seq > r->seq) {
		window_slide(r, pos, seq - r->seq);
		r->seq = seq;
	} else {
		set_window_bit(r->bmp, window_bit(pos, r->seq - seq, wsize));
	}
	if (xfrm_aevent_is_on(x->xs_net))
		x->repl->notify(x, XFRM_REPLAY_UPDATE);
}

static void xfrm_replay_notify_bmp(xfrm_state *x, int event)
{
	xfrm_replay_state_esn *r = x->replay_esn, *p = x->preplay_esn;
	unsigned len = xfrm_replay_state_esn_len(r);
	if (event == XFRM_REPLAY_UPDATE) {
		if (!update_due(x, r->seq - p->seq, r->oseq - p->oseq, &event))
			return;
	} else if (event == XFRM_REPLAY_TIMEOUT && !memcmp(r, p, len)) {
		x->xflags |= XFRM_TIME_DEFER;
		return;
	}
	memcpy(p, r, len);
	send_counters(x, event);
}

static int xfrm_replay_overflow_bmp(xfrm_state *x, skbuff *skb)
{
	return number_output(x, skb, &x->replay_esn->oseq);
}

/* ---- Extended sequence numbers ---- */

static int xfrm_replay_check_esn(xfrm_state *x, skbuff *, __be32 net_seq)
{
	const xfrm_replay_state_esn *r = x->replay_esn;
	u32 wsize = r->replay_window, seq = ntohl(net_seq), top = r->seq;
	if (!wsize)
		return 0;
	u32 bottom = top - wsize + 1;
	if (!seq && !r->seq_hi && top < wsize - 1)
		return -EINVAL; /* no counter reaches 0 yet */
	u32 diff = top - seq;
	if (top >= wsize - 1) {
		if (seq > top || seq < bottom)
			return 0;
	} else if (seq > top && seq < bottom) {
		return 0;
	}
	if (diff >= wsize) {
		x->stats.replay_window++;
		return -EINVAL;
	}
	if (test_window_bit(r->bmp, window_bit(top_pos(top, r->seq_hi, wsize), diff, wsize))) {
		x->stats.replay++;
		return -EINVAL;
	}
	return 0;
}

static int xfrm_replay_recheck_esn(xfrm_state *x, skbuff *skb, __be32 net_seq)
{
	if (XFRM_SKB_CB(skb)->seq.input.hi != htonl(xfrm_replay_seqhi(x, net_seq))) {
		x->stats.replay_window++;
		return -EINVAL;
	}
	return xfrm_replay_check_esn(x, skb, net_seq);
}

static void xfrm_replay_advance_esn(xfrm_state *x, __be32 net_seq)
{
	xfrm_replay_state_esn *r = x->replay_esn;
	u32 wsize = r->replay_window, seq = ntohl(net_seq);
	if (!wsize)
		return;
	u32 pos = top_pos(r->seq, r->seq_hi, wsize);
	int wrap = (int)(xfrm_replay_seqhi(x, net_seq) - r->seq_hi);
	if ((!wrap && seq > r->seq) || wrap > 0) {
		window_slide(r, pos, seq - r->seq);
		r->seq = seq;
		if (wrap > 0)
			r->seq_hi++;
	} else {
		set_window_bit(r->bmp, window_bit(pos, r->seq - seq, wsize));
	}
	if (xfrm_aevent_is_on(x->xs_net))
		x->repl->notify(x, XFRM_REPLAY_UPDATE);
}

static int xfrm_replay_overflow_esn(xfrm_state *x, skbuff *skb)
{
	if (!(x->type->flags & XFRM_TYPE_REPLAY_PROT))
		return 0;
	xfrm_replay_state_esn *r = x->replay_esn;
	xfrm_skb_cb *cb = XFRM_SKB_CB(skb);
	cb->seq.output.low = ++r->oseq;
	cb->seq.output.hi = r->oseq_hi;
	if (r->oseq == 0) {
		cb->seq.output.hi = ++r->oseq_hi;
		if (r->oseq_hi == 0) {
			r->oseq--;
			r->oseq_hi--;
			return -EOVERFLOW;
		}
	}
	if (xfrm_aevent_is_on(x->xs_net))
		x->repl->notify(x, XFRM_REPLAY_UPDATE);
	return 0;
}

const xfrm_replay xfrm_replay_legacy = {
	.advance = xfrm_replay_advance,
	.check = xfrm_replay_check,
	.recheck = xfrm_replay_check,
	.notify = xfrm_replay_notify,
	.overflow = xfrm_replay_overflow,
};

const xfrm_replay xfrm_replay_bmp = {
	.advance = xfrm_replay_advance_bmp,
	.check = xfrm_replay_check_bmp,
	.recheck = xfrm_replay_check_bmp,
	.notify = xfrm_replay_notify_bmp,
	.overflow = xfrm_replay_overflow_bmp,
};

const xfrm_replay xfrm_replay_esn = {
	.advance = xfrm_replay_advance_esn,
	.check = xfrm_replay_check_esn,
	.recheck = xfrm_replay_recheck_esn,
	.notify = xfrm_replay_notify_bmp,
	.overflow = xfrm_replay_overflow_esn,
};

int xfrm_init_replay(xfrm_state *x)
{
	const xfrm_replay_state_esn *r = x->replay_esn;
	if (!r) {
		x->repl = &xfrm_replay_legacy;
		return 0;
	}
	if (r->replay_window > (u64)r->bmp_len * 32)
		return -EINVAL;
	if (x->props.flags & XFRM_STATE_ESN) {
		if (r->replay_window == 0)
			return -EINVAL;
		x->repl = &xfrm_replay_esn;
	} else {
		x->repl = &xfrm_replay_bmp;
	}
	return 0;
}
