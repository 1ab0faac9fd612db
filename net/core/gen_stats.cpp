/*
 * Statistics dumps: the counters go into a nested attribute of the
 * message, and where older readers want them also into a flat record
 * and an application copy appended when the dump finishes.
 */
#include <net/gen_stats.h>
#include <net/netlink.h>
#include <net/sch_generic.h>
#include <qarno/interrupt.h>
#include <qarno/string.h>

namespace {

// Software interrupts stay disabled from gnet_stats_start_copy_compat until gnet_stats_finish_copy
// or the first failed copy. The copy calls in between write attributes to d->skb, park values in d
// for the finish to append, or both. A -1 means interrupts are already enabled again, so the
// caller must give up the dump and not call the finish.
void dump_unlock(gnet_dump *) { local_bh_enable(); }

int gnet_stats_copy(gnet_dump *d, int type, const void *buf, int size)
{
	if (nla_put(d->skb, type, size, buf) < 0) {
		dump_unlock(d);
		return -1;
	}
	return 0;
}

} // namespace

int gnet_stats_start_copy_compat(skbuff *skb, int type, int tc_stats_type, int xstats_type, void *lock, gnet_dump *d)
{
	memset(d, 0, sizeof(*d));
	local_bh_disable();
	d->lock = lock;
	// tail marks where the nested attribute starts; with type 0 it stays null and the copy calls
	// write no attributes themselves.
	if (type)
		d->tail = reinterpret_cast<nlattr *>(skb->tail);
	d->skb = skb;
	d->compat_tc_stats = tc_stats_type;
	d->compat_xstats = xstats_type;
	if (d->tail)
		return gnet_stats_copy(d, type, nullptr, 0);
	return 0;
}

int gnet_stats_start_copy(skbuff *skb, int type, void *lock, gnet_dump *d)
{
	return gnet_stats_start_copy_compat(skb, type, 0, 0, lock, d);
}

int gnet_stats_copy_basic(gnet_dump *d, gnet_stats_basic_packed *b)
{
	if (d->compat_tc_stats) {
		d->tc_stats.bytes = b->bytes;
		d->tc_stats.packets = b->packets;
	}
	if (d->tail) {
		gnet_stats_basic sb = {};
		sb.bytes = b->bytes;
		sb.packets = b->packets;
		return gnet_stats_copy(d, TCA_STATS_BASIC, &sb, sizeof(sb));
	}
	return 0;
}

// With b given, a missing estimator adds nothing and returns 0, and the check asserts the RTNL
// lock. With b null, r is dumped unchecked.
int gnet_stats_copy_rate_est(gnet_dump *d, const gnet_stats_basic_packed *b, gnet_stats_rate_est *r)
{
	if (b && !gen_estimator_active(b, r))
		return 0;
	if (d->compat_tc_stats) {
		d->tc_stats.bps = r->bps;
		d->tc_stats.pps = r->pps;
	}
	if (d->tail)
		return gnet_stats_copy(d, TCA_STATS_RATE_EST, r, sizeof(*r));
	return 0;
}

int gnet_stats_copy_queue(gnet_dump *d, gnet_stats_queue *q)
{
	if (d->compat_tc_stats) {
		d->tc_stats.drops = q->drops;
		d->tc_stats.qlen = q->qlen;
		d->tc_stats.backlog = q->backlog;
		d->tc_stats.overlimits = q->overlimits;
	}
	if (d->tail)
		return gnet_stats_copy(d, TCA_STATS_QUEUE, q, sizeof(*q));
	return 0;
}

int gnet_stats_copy_app(gnet_dump *d, void *st, int len)
{
	if (d->compat_xstats) {
		// Only the pointer is kept: st must stay valid until the finish.
		d->xstats = st;
		d->xstats_len = len;
	}
	if (d->tail)
		return gnet_stats_copy(d, TCA_STATS_APP, st, len);
	return 0;
}

int gnet_stats_finish_copy(gnet_dump *d)
{
	// The nest is closed before the flat copies, as its length runs from tail to the message's
	// end: 100 to 160 gives 60.
	if (d->tail)
		d->tail->nla_len = (u16)(d->skb->tail - reinterpret_cast<unsigned char *>(d->tail));
	if (d->compat_tc_stats && gnet_stats_copy(d, d->compat_tc_stats, &d->tc_stats, sizeof(d->tc_stats)) < 0)
		return -1;
	if (d->compat_xstats && d->xstats && gnet_stats_copy(d, d->compat_xstats, d->xstats, d->xstats_len) < 0)
		return -1;
	dump_unlock(d);
	return 0;
}
