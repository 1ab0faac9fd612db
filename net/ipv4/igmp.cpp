/*
 * The groups each IPv4 device belongs to, their merged source filters
 * and the host side of IGMP: reports after random delays, fallback to
 * the version of the routers heard, IGMPv3 current-state and
 * state-change reports, and /proc/net/igmp and mcfilter.
 *
 * "In" for a source means listed in the group's effective filter: in
 * include mode a source some filter includes, in exclude mode one every
 * exclude filter names and no include filter wants. Reports list these.
 */
#include <net/arp.h>
#include <net/dst.h>
#include <net/igmp.h>
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/random.h>
#include <qarno/rtnetlink.h>
#include <qarno/seq_file.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// How long after an older query its version stays in force: igmp_heard_query stores jiffies plus
// this as a deadline, so each further query of that version pushes it out by another 400 seconds.
constexpr unsigned long IGMP_V1_ROUTER_PRESENT_TIMEOUT = 400 * HZ;
constexpr unsigned long IGMP_V2_ROUTER_PRESENT_TIMEOUT = 400 * HZ;
constexpr unsigned long IGMP_UNSOLICITED_REPORT_INTERVAL = 10 * HZ;
constexpr unsigned long IGMP_QUERY_RESPONSE_INTERVAL = 10 * HZ;
// Stands in for the robustness variable until a querier announces one: how often a change is
// reported, and the initial number of repeats of a version 1 or 2 report.
constexpr u8 IGMP_UNSOLICITED_REPORT_COUNT = 2;
// One jiffy as the bound makes random_delay return 0, so the first report leaves about two jiffies
// after the join.
constexpr unsigned long IGMP_INITIAL_REPORT_DELAY = 1;
/* Query codes count tenths of a second. */
constexpr unsigned long IGMP_TIMER_SCALE = HZ / 10;
/* IPv4 header with the Router Alert option. */
constexpr unsigned IGMP_IPHDR_LEN = 24;

} // namespace

/* An IGMPv3 query's maximum response code, in tenths of a second. */
unsigned long igmpv3_mrc(u8 code)
{
	// Codes below 128 are the value itself. Others are a small floating-point number: four
	// mantissa bits under an implied 1, and a three-bit exponent plus 3. Code 128 gives 16 << 3 =
	// 128, so the ranges meet; 0x9A gives 26 << 4 = 416, and 255 gives 31 << 10 = 31744.
	if (code < 128)
		return code;
	return (unsigned long)((code & 0x0F) | 0x10) << (((code >> 4) & 7) + 3);
}

namespace {

/* The mode counts are indexed by the filter mode. */
static_assert(MCAST_EXCLUDE == 0 && MCAST_INCLUDE == 1);

// Version 1 rules while the setting forces it, for all devices or this one, or while the deadline
// of the last version 1 query lies ahead. A deadline of 0 means none was heard. Callers ask this
// before igmp_v2_seen, so the oldest version wins when both hold.
bool igmp_v1_seen(const in_device *in_dev)
{
	return IPV4_DEVCONF_ALL(IPV4_DEVCONF_FORCE_IGMP_VERSION) == 1 ||
	       IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION) == 1 ||
	       (in_dev->mr_v1_seen && time_before(jiffies, in_dev->mr_v1_seen));
}

bool igmp_v2_seen(const in_device *in_dev)
{
	return IPV4_DEVCONF_ALL(IPV4_DEVCONF_FORCE_IGMP_VERSION) == 2 ||
	       IN_DEV_CONF_GET(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION) == 2 ||
	       (in_dev->mr_v2_seen && time_before(jiffies, in_dev->mr_v2_seen));
}

// Falls back to 2 while mr_qrv is 0, since a count of 0 would mean that a change is not reported
// at all.
u8 qrv_of(const in_device *in_dev) { return in_dev->mr_qrv ? in_dev->mr_qrv : IGMP_UNSOLICITED_REPORT_COUNT; }

// For max above 0 the result lies in 0 to max - 1. A max of 0 means no bound and returns the whole
// 32-bit number, which is why igmp_heard_query raises a zero delay to 1.
unsigned long random_delay(unsigned long max)
{
	u32 r = prandom_u32();
	return max ? r % max : r;
}

void mc_group_free_rcu(rcu_callback *head) { kfree(container_of(head, mc_group, rcu)); }

// Drops one reference; the list holds one and a pending timer another. The last one releases the
// device at once, but the memory waits for a grace period because readers may still be walking
// through im->next.
void ip_ma_put(mc_group *im)
{
	if (__atomic_sub_fetch(&im->refcnt, 1, __ATOMIC_ACQ_REL) == 0) {
		in_dev_put(im->interface);
		call_rcu_sched(&im->rcu, mc_group_free_rcu);
	}
}

void igmp_stop_timer(mc_group *im)
{
	guard<bh_disabled> g;
	// A timer that was still pending gives its reference back here. The count is not tested for
	// zero because the caller relies on another reference, such as the list's, and drops that
	// through ip_ma_put.
	if (del_timer(&im->timer))
		__atomic_sub_fetch(&im->refcnt, 1, __ATOMIC_RELAXED);
	im->tm_running = 0;
	// Clearing reporter records that another host may have answered last, so a version 2 leave is
	// not sent for this group unless it reports again.
	im->reporter = 0;
	im->unsolicit_count = 0;
}

void igmp_start_timer(mc_group *im, unsigned long max_delay)
{
	unsigned long tv = random_delay(max_delay);
	im->tm_running = 1;
	// mod_timer returns 0 when the timer was idle, and only then is a reference taken: one pending
	// timer holds exactly one. The added 2 keeps the expiry in the future even when the random
	// delay is 0.
	if (!mod_timer(&im->timer, jiffies + tv + 2))
		__atomic_add_fetch(&im->refcnt, 1, __ATOMIC_RELAXED);
}

// Delays the answer to a general query, one timer for the whole device, by a random part of
// mr_maxdelay. The pending timer owns a device reference, which igmp_gq_timer_expire or ip_mc_down
// gives back.
void igmp_gq_start_timer(in_device *in_dev)
{
	unsigned long tv = random_delay(in_dev->mr_maxdelay);
	in_dev->mr_gq_running = 1;
	if (!mod_timer(&in_dev->mr_gq_timer, jiffies + tv + 2))
		in_dev_hold(in_dev);
}

// Same reference rule as the general query timer: an idle timer takes a device reference, one
// merely moved keeps the reference it has.
void igmp_ifc_start_timer(in_device *in_dev, unsigned long delay)
{
	unsigned long tv = random_delay(delay);
	if (!mod_timer(&in_dev->mr_ifc_timer, jiffies + tv + 2))
		in_dev_hold(in_dev);
}

/* Restarts the report timer unless it fires sooner than max_delay. [B] */
void igmp_mod_timer(mc_group *im, unsigned long max_delay)
{
	// A query was heard, so the remaining unsolicited repeats are dropped; the answer takes their
	// place.
	im->unsolicit_count = 0;
	if (del_timer(&im->timer)) {
		// The signed difference stays right when jiffies wraps. With 3 seconds left and a
		// max_delay of 10 seconds the old expiry stands, and the re-added timer keeps the
		// reference it already held.
		if ((long)(im->timer.expires - jiffies) < (long)max_delay) {
			add_timer(&im->timer);
			im->tm_running = 1;
			return;
		}
		// The deleted timer's reference goes first, since igmp_start_timer now finds the timer
		// idle and takes a new one.
		__atomic_sub_fetch(&im->refcnt, 1, __ATOMIC_RELAXED);
	}
	igmp_start_timer(im, max_delay);
}

/* Sending */

unsigned ll_reserved_space(const net_device *dev) { return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16; }

/* The 24-byte header of every IGMP packet, on a buffer routed to dst. */
void igmp_build_iphdr(skbuff *skb, __be32 saddr, __be32 daddr)
{
	// Needs the headroom reserved already and 24 bytes of tailroom. The caller sets the transport
	// header 24 bytes further on, not 20, because of the option.
	skb_reset_network_header(skb);
	iphdr *iph = reinterpret_cast<iphdr *>(skb_put(skb, IGMP_IPHDR_LEN));
	iph->version = 4;
	iph->ihl = IGMP_IPHDR_LEN / 4;
	iph->tos = 0xc0;
	iph->frag_off = htons(IP_DF);
	// A time to live of 1 keeps the message on the local link; routers do not forward it.
	iph->ttl = 1;
	iph->daddr = daddr;
	iph->saddr = saddr;
	iph->protocol = IPPROTO_IGMP;
	iph->id = 0;
	u8 *ra = reinterpret_cast<u8 *>(iph + 1);
	ra[0] = 148; /* Router Alert */
	ra[1] = 4;
	ra[2] = 0;
	ra[3] = 0;
}

// Binds the lookup to the device, so the route cannot leave by another one, and leaves the source
// address it picked in fl4->saddr. Returns an error pointer on failure; otherwise the caller owns
// a route reference and must hand it to a buffer or put it.
rtable *igmp_route(net_device *dev, __be32 dst, ipv4_flow_key *fl4)
{
	flowi4_init_output(fl4, dev->ifindex, 0, 0, RT_SCOPE_UNIVERSE, IPPROTO_IGMP, 0, dst, 0, 0, 0);
	return ip_route_output_key(dev_net(dev), fl4);
}

/* An IGMPv3 report being filled: the buffer, its size limit and the open group record. */
struct v3pkt {
	// Null while no packet is open. igmpv3_sendpack resets it, and the next record then opens a
	// new packet.
	skbuff *skb = nullptr;
	unsigned size = 0;
	// Points into skb, so it is valid only as long as that packet is open.
	igmpv3_grec *grec = nullptr;
};

igmpv3_report *v3_report(skbuff *skb) { return reinterpret_cast<igmpv3_report *>(skb->transport_header); }

// Bytes still free under the size limit, 0 without a packet. A fresh 1500-byte packet has 1500 -
// 24 - 8 = 1468 left: a record header of 8 and 365 sources of 4 bytes fit.
int igmpv3_available(const v3pkt &p)
{
	if (!p.skb)
		return 0;
	return p.skb->dev ? (int)p.size - (int)p.skb->len : skb_tailroom(p.skb);
}

// Opens a packet with its IP header and an empty report header. On failure p is left as it was,
// and the callers stop building.
bool igmpv3_newpack(v3pkt &p, net_device *dev, unsigned size)
{
	unsigned hlen = ll_reserved_space(dev), tlen = dev->needed_tailroom;
	skbuff *skb;
	for (;;) {
		skb = alloc_skb(size + hlen + tlen, GFP_ATOMIC | __GFP_NOWARN);
		if (skb)
			break;
		// A large atomic allocation can fail when memory is scarce, so smaller packets are tried:
		// 1500, 750, 375, then 187 is below 256 and it gives up. p.size keeps the size obtained,
		// which makes later records split earlier.
		size >>= 1;
		if (size < 256)
			return false;
	}
	ipv4_flow_key fl4;
	rtable *rt = igmp_route(dev, IGMPV3_ALL_MCR, &fl4);
	if (IS_ERR(rt)) {
		kfree_skb(skb);
		return false;
	}
	// The buffer now owns the route reference, so freeing or sending it releases the route too.
	skb_dst_set(skb, &rt->dst);
	skb->dev = dev;
	skb_reserve(skb, (int)hlen);
	igmp_build_iphdr(skb, fl4.saddr, IGMPV3_ALL_MCR);
	skb->transport_header = skb->network_header + IGMP_IPHDR_LEN;
	igmpv3_report *pig = reinterpret_cast<igmpv3_report *>(skb_put(skb, sizeof(igmpv3_report)));
	pig->type = IGMPV3_HOST_MEMBERSHIP_REPORT;
	pig->resv1 = 0;
	pig->csum = 0;
	pig->resv2 = 0;
	pig->ngrec = 0;
	p.skb = skb;
	p.size = size;
	p.grec = nullptr;
	return true;
}

// Sends the open packet and closes p. The checksum covers everything from the report header to the
// tail, so the source count of the last record must be stored before this call.
int igmpv3_sendpack(v3pkt &p)
{
	skbuff *skb = p.skb;
	p.skb = nullptr;
	p.grec = nullptr;
	igmpv3_report *pig = v3_report(skb);
	int len = (int)(skb->tail - skb->transport_header);
	pig->csum = csum_fold(csum_partial(pig, len, 0));
	return ip_local_out(skb);
}

// Starts a record with no sources, opening a packet if none is open. It does not check for room:
// callers make sure that 8 bytes are free in an open packet. The source count is filled in later
// through p.grec.
bool add_grhead(v3pkt &p, net_device *dev, mc_group *pmc, u8 type)
{
	if (!p.skb && !igmpv3_newpack(p, dev, dev->mtu))
		return false;
	igmpv3_grec *pgr = reinterpret_cast<igmpv3_grec *>(skb_put(p.skb, sizeof(igmpv3_grec)));
	pgr->grec_type = type;
	pgr->grec_auxwords = 0;
	pgr->grec_nsrcs = 0;
	pgr->grec_mca = pmc->multiaddr;
	igmpv3_report *pih = v3_report(p.skb);
	pih->ngrec = htons((u16)(ntohs(pih->ngrec) + 1));
	p.grec = pgr;
	return true;
}

} // namespace

/* Whether a source belongs in a record of this type. */
int is_in(mc_group *pmc, mc_source_rec *psf, int type, int gdeleted, int sdeleted)
{
	// gdeleted says the group itself is a tombstone, sdeleted that the source comes from the tomb
	// list. Current-state and mode-change records describe live state, so both flags exclude a
	// source from them.
	switch (type) {
	case IGMPV3_MODE_IS_INCLUDE:
	case IGMPV3_MODE_IS_EXCLUDE:
		if (gdeleted || sdeleted)
			return 0;
		// When the pending query named sources, only those igmp_marksources marked are reported.
		if (pmc->gsquery && !psf->gsresp)
			return 0;
		if (pmc->sfmode == MCAST_INCLUDE)
			return 1;
		// In exclude mode a source that some include filter wants must not be listed as excluded.
		if (psf->count[MCAST_INCLUDE])
			return type == IGMPV3_MODE_IS_INCLUDE;
		// Excluded only if all exclude filters name it: with two such filters and a count of 1,
		// one listener still takes the source.
		return pmc->sfcount[MCAST_EXCLUDE] == psf->count[MCAST_EXCLUDE];
	case IGMPV3_CHANGE_TO_INCLUDE:
		if (gdeleted || sdeleted)
			return 0;
		return psf->count[MCAST_INCLUDE] != 0;
	case IGMPV3_CHANGE_TO_EXCLUDE:
		if (gdeleted || sdeleted)
			return 0;
		if (pmc->sfcount[MCAST_EXCLUDE] == 0 || psf->count[MCAST_INCLUDE])
			return 0;
		return pmc->sfcount[MCAST_EXCLUDE] == psf->count[MCAST_EXCLUDE];
	case IGMPV3_ALLOW_NEW_SOURCES:
		if (gdeleted || !psf->crcount)
			return 0;
		// In include mode a source newly listed is allowed. In exclude mode it is one that left
		// the list, found on the tomb list, that gets through again. Sources with no reports left
		// were ruled out above.
		return (pmc->sfmode == MCAST_INCLUDE) ^ (sdeleted != 0);
	case IGMPV3_BLOCK_OLD_SOURCES:
		// The mirror image of the case above. In include mode a left group blocks its sources
		// whatever their own counts; a live group blocks only deleted ones that still have reports
		// due.
		if (pmc->sfmode == MCAST_INCLUDE)
			return gdeleted || (psf->crcount && sdeleted);
		return psf->crcount && !gdeleted && !sdeleted;
	}
	return 0;
}

namespace {

int igmp_scount(mc_group *pmc, int type, int gdeleted, int sdeleted)
{
	int scount = 0;
	for (mc_source_rec *psf = pmc->sources; psf; psf = psf->next)
		scount += is_in(pmc, psf, type, gdeleted, sdeleted);
	return scount;
}

/* Appends a record of type for the group, sending full packets on the way. [B] */
void add_grec(v3pkt &p, net_device *dev, mc_group *pmc, int type, int gdeleted, int sdeleted)
{
	if (pmc->multiaddr == IGMP_ALL_HOSTS)
		return;
	bool isquery = type == IGMPV3_MODE_IS_INCLUDE || type == IGMPV3_MODE_IS_EXCLUDE;
	// Exclude lists may be cut short but not split, because a second record of this kind would
	// replace the first at the router. Leaving out an excluded source only brings in traffic that
	// is filtered here.
	bool truncate = type == IGMPV3_MODE_IS_EXCLUDE || type == IGMPV3_CHANGE_TO_EXCLUDE;
	bool blockallow = type == IGMPV3_ALLOW_NEW_SOURCES || type == IGMPV3_BLOCK_OLD_SOURCES;
	mc_source_rec **psf_list = sdeleted ? &pmc->tomb : &pmc->sources;
	int scount = 0, stotal = 0;
	// Forgets the record of the previous call. Otherwise the count stored at the end would
	// overwrite that record's number of sources when this call adds none.
	p.grec = nullptr;

	if (*psf_list) {
		// An exclude record that does not fit behind earlier records gets a packet of its own, so
		// that less of it is cut off.
		if (truncate && p.skb && v3_report(p.skb)->ngrec &&
		    igmpv3_available(p) < 8 + 4 * igmp_scount(pmc, type, gdeleted, sdeleted))
			igmpv3_sendpack(p);
		bool first = true;
		mc_source_rec *psf_prev = nullptr, *psf_next;
		for (mc_source_rec *psf = *psf_list; psf; psf = psf_next) {
			psf_next = psf->next;
			if (!is_in(pmc, psf, type, gdeleted, sdeleted)) {
				psf_prev = psf;
				continue;
			}
			if (isquery)
				psf->gsresp = 0;
			// A source takes 4 bytes, and the first one in a record 8 more for the header.
			if (igmpv3_available(p) < 4 + (first ? 8 : 0)) {
				if (truncate && !first)
					break;
				// Closes the full record before its packet leaves. The remaining sources go on in
				// a new record of the same type, so first and scount start over, while stotal
				// keeps counting across packets.
				if (p.grec)
					p.grec->grec_nsrcs = htons((u16)scount);
				if (p.skb)
					igmpv3_sendpack(p);
				if (!igmpv3_newpack(p, dev, dev->mtu))
					return;
				first = true;
				scount = 0;
			}
			if (first) {
				if (!add_grhead(p, dev, pmc, (u8)type))
					return;
				first = false;
			}
			__be32 *src = reinterpret_cast<__be32 *>(skb_put(p.skb, 4));
			*src = psf->addr;
			scount++;
			stotal++;
			if (blockallow && psf->crcount) {
				// One of this source's reports is now spent. Deleted sources exist only to be
				// reported, so the last report unlinks and frees them; psf_prev stays put because
				// its successor changed. Live sources stay listed at 0.
				psf->crcount--;
				if ((sdeleted || gdeleted) && psf->crcount == 0) {
					if (psf_prev)
						psf_prev->next = psf_next;
					else
						*psf_list = psf_next;
					kfree(psf);
					continue;
				}
			}
			psf_prev = psf;
		}
	}
	// No source was listed. An allow or block record without sources says nothing and is left out,
	// but a mode record still counts: exclude with no sources means everything is wanted, include
	// with none means the group was left.
	if (!stotal) {
		if (blockallow)
			return;
		if (pmc->crcount || isquery) {
			if (p.skb && igmpv3_available(p) < 8)
				igmpv3_sendpack(p);
			if (!add_grhead(p, dev, pmc, (u8)type))
				return;
		}
	}
	if (p.grec)
		p.grec->grec_nsrcs = htons((u16)scount);
	// The query has been answered, so the next report is no longer limited to marked sources.
	if (isquery)
		pmc->gsquery = 0;
}

} // namespace

/* A current-state report for one group, or for all (pmc null). */
int igmpv3_send_report(in_device *in_dev, mc_group *pmc)
{
	net_device *dev = in_dev->dev;
	v3pkt p;
	rcu_read_lock();
	// With a group given the loop runs once; otherwise it walks the whole list. All groups share
	// p, so their records are packed together and only a full packet is sent early.
	for (mc_group *im = pmc ? pmc : rcu_dereference(in_dev->mc_list); im; im = pmc ? nullptr : rcu_dereference(im->next)) {
		if (im->multiaddr == IGMP_ALL_HOSTS)
			continue;
		guard<bh_disabled> g;
		int type = im->sfcount[MCAST_EXCLUDE] ? IGMPV3_MODE_IS_EXCLUDE : IGMPV3_MODE_IS_INCLUDE;
		add_grec(p, dev, im, type, 0, 0);
	}
	rcu_read_unlock();
	if (!p.skb)
		return 0;
	return igmpv3_sendpack(p);
}

namespace {

/* Frees the sources whose reports are done. */
void igmpv3_clear_zeros(mc_source_rec **ppsf)
{
	// Called on a tombstone whose own count ran out. Sources that still have reports due stay, and
	// keep the tombstone alive with them.
	mc_source_rec *psf_prev = nullptr, *psf_next;
	for (mc_source_rec *psf = *ppsf; psf; psf = psf_next) {
		psf_next = psf->next;
		if (psf->crcount == 0) {
			if (psf_prev)
				psf_prev->next = psf_next;
			else
				*ppsf = psf_next;
			kfree(psf);
		} else
			psf_prev = psf;
	}
}

void free_sources(mc_source_rec *psf)
{
	while (psf) {
		mc_source_rec *next = psf->next;
		kfree(psf);
		psf = next;
	}
}

/* The state-change report: what changed since the last ones. */
void igmpv3_send_cr(in_device *in_dev)
{
	net_device *dev = in_dev->dev;
	v3pkt p;
	{
		guard<bh_disabled> g;
		mc_group *pmc_prev = nullptr, *pmc_next;
		for (mc_group *pmc = in_dev->mc_tomb; pmc; pmc = pmc_next) {
			pmc_next = pmc->next;
			// A group left in include mode is reported by blocking its sources, those on the live
			// list and those deleted before. One left in exclude mode is reported by a change to
			// include with an empty list.
			if (pmc->sfmode == MCAST_INCLUDE) {
				add_grec(p, dev, pmc, IGMPV3_BLOCK_OLD_SOURCES, 1, 0);
				add_grec(p, dev, pmc, IGMPV3_BLOCK_OLD_SOURCES, 1, 1);
			}
			if (pmc->crcount) {
				if (pmc->sfmode == MCAST_EXCLUDE)
					add_grec(p, dev, pmc, IGMPV3_CHANGE_TO_INCLUDE, 1, 0);
				pmc->crcount--;
				if (pmc->crcount == 0) {
					igmpv3_clear_zeros(&pmc->tomb);
					igmpv3_clear_zeros(&pmc->sources);
				}
			}
			// The tombstone goes once neither it nor its sources have reports left, and with it
			// the device reference taken in igmpv3_add_delrec.
			if (pmc->crcount == 0 && !pmc->tomb && !pmc->sources) {
				if (pmc_prev)
					pmc_prev->next = pmc_next;
				else
					in_dev->mc_tomb = pmc_next;
				in_dev_put(pmc->interface);
				kfree(pmc);
			} else
				pmc_prev = pmc;
		}
	}
	rcu_read_lock();
	for (mc_group *pmc = rcu_dereference(in_dev->mc_list); pmc; pmc = rcu_dereference(pmc->next)) {
		guard<bh_disabled> g;
		int type, dtype;
		// In exclude mode the listed sources are the unwanted ones, so a new entry is a block and
		// a removed one an allow. In include mode it is the other way round.
		if (pmc->sfcount[MCAST_EXCLUDE]) {
			type = IGMPV3_BLOCK_OLD_SOURCES;
			dtype = IGMPV3_ALLOW_NEW_SOURCES;
		} else {
			type = IGMPV3_ALLOW_NEW_SOURCES;
			dtype = IGMPV3_BLOCK_OLD_SOURCES;
		}
		add_grec(p, dev, pmc, type, 0, 0);
		add_grec(p, dev, pmc, dtype, 0, 1);
		// A pending mode change is sent with the full source list. mode_changed has zeroed the
		// counts of the sources, so the two calls above do not report the same sources again.
		if (pmc->crcount) {
			add_grec(p, dev, pmc,
				 pmc->sfmode == MCAST_EXCLUDE ? IGMPV3_CHANGE_TO_EXCLUDE : IGMPV3_CHANGE_TO_INCLUDE, 0,
				 0);
			pmc->crcount--;
		}
	}
	rcu_read_unlock();
	// The last packet is still open here, as add_grec sends only to make room.
	if (p.skb)
		igmpv3_sendpack(p);
}

/* A version 1 or 2 report, or a leave, for the group. */
int igmp_send_report(in_device *in_dev, mc_group *pmc, u8 type)
{
	if (type == IGMPV3_HOST_MEMBERSHIP_REPORT)
		return igmpv3_send_report(in_dev, pmc);
	net_device *dev = in_dev->dev;
	__be32 group = pmc ? pmc->multiaddr : 0;
	// Reports go to the group itself, so other members hear them and hold back theirs. A leave
	// concerns routers only and goes to all of them.
	__be32 dst = type == IGMP_HOST_LEAVE_MESSAGE ? IGMP_ALL_ROUTER : group;
	ipv4_flow_key fl4;
	rtable *rt = igmp_route(dev, dst, &fl4);
	if (IS_ERR(rt))
		return -1;
	unsigned hlen = ll_reserved_space(dev), tlen = dev->needed_tailroom;
	skbuff *skb = alloc_skb(IGMP_IPHDR_LEN + sizeof(igmphdr) + hlen + tlen, GFP_ATOMIC);
	if (!skb) {
		// No buffer has taken over the route reference yet, so it is put by hand.
		ip_rt_put(rt);
		return -1;
	}
	skb_dst_set(skb, &rt->dst);
	skb_reserve(skb, (int)hlen);
	igmp_build_iphdr(skb, fl4.saddr, dst);
	skb->transport_header = skb->network_header + IGMP_IPHDR_LEN;
	igmphdr *ih = reinterpret_cast<igmphdr *>(skb_put(skb, sizeof(igmphdr)));
	ih->type = type;
	ih->code = 0;
	ih->csum = 0;
	ih->group = group;
	ih->csum = csum_fold(csum_partial(ih, sizeof(igmphdr), 0));
	return ip_local_out(skb);
}

void igmp_gq_timer_expire(unsigned long data)
{
	in_device *in_dev = reinterpret_cast<in_device *>(data);
	in_dev->mr_gq_running = 0;
	igmpv3_send_report(in_dev, nullptr);
	in_dev_put(in_dev);
}

void igmp_ifc_timer_expire(unsigned long data)
{
	in_device *in_dev = reinterpret_cast<in_device *>(data);
	// Sends before counting down. With mr_ifc_count 2 the timer fires three times, but sources and
	// groups keep their own crcount, so a pass with nothing left to report sends no packet.
	igmpv3_send_cr(in_dev);
	if (in_dev->mr_ifc_count) {
		in_dev->mr_ifc_count--;
		igmp_ifc_start_timer(in_dev, IGMP_UNSOLICITED_REPORT_INTERVAL);
	}
	// Gives back the reference of the expiry now handled. A restart above took its own, so the
	// device is held throughout.
	in_dev_put(in_dev);
}

// Schedules state-change reports after a filter or membership change. Version 1 and 2 routers do
// not understand them, so nothing is scheduled while one is present. A burst of changes moves one
// timer and shares the reports.
void igmp_ifc_event(in_device *in_dev)
{
	if (igmp_v1_seen(in_dev) || igmp_v2_seen(in_dev))
		return;
	in_dev->mr_ifc_count = qrv_of(in_dev);
	igmp_ifc_start_timer(in_dev, 1);
}

void igmp_timer_expire(unsigned long data)
{
	mc_group *im = reinterpret_cast<mc_group *>(data);
	in_device *in_dev = im->interface;
	im->tm_running = 0;
	// An unsolicit_count of 2 gives three reports: this one and two repeats, each at a random
	// moment within 10 seconds. Hearing another member's report or a query for the group ends the
	// series.
	if (im->unsolicit_count) {
		im->unsolicit_count--;
		igmp_start_timer(im, IGMP_UNSOLICITED_REPORT_INTERVAL);
	}
	// Remembered for the leave: under version 2, igmp_group_dropped sends one only if this host
	// reported last.
	im->reporter = 1;
	if (igmp_v1_seen(in_dev))
		igmp_send_report(in_dev, im, IGMP_HOST_MEMBERSHIP_REPORT);
	else if (igmp_v2_seen(in_dev))
		igmp_send_report(in_dev, im, IGMPV2_HOST_MEMBERSHIP_REPORT);
	else
		igmp_send_report(in_dev, im, IGMPV3_HOST_MEMBERSHIP_REPORT);
	// Ends the reference of the timer that fired; a timer restarted above holds its own. After
	// this line im may be gone.
	ip_ma_put(im);
}

/* Marks the queried sources of an exclude-mode group; 0 when all of them are excluded anyway. */
int igmp_xmarksources(mc_group *pmc, int nsrcs, const __be32 *srcs)
{
	int scount = 0;
	for (mc_source_rec *psf = pmc->sources; psf && scount < nsrcs; psf = psf->next) {
		/* Only sources every exclude filter names count. */
		if (psf->count[MCAST_INCLUDE] || pmc->sfcount[MCAST_EXCLUDE] != psf->count[MCAST_EXCLUDE])
			continue;
		for (int i = 0; i < nsrcs; i++)
			if (srcs[i] == psf->addr) {
				scount++;
				break;
			}
	}
	// An exclude record carries the whole filter, so the answer must not be limited to marked
	// sources.
	pmc->gsquery = 0;
	// If A and B are queried and only A is excluded, the count is 1 of 2: B is still wanted and a
	// report is due.
	return scount != nsrcs;
}

int igmp_marksources(mc_group *pmc, int nsrcs, const __be32 *srcs)
{
	// Include mode marks the queried sources the group wants, and returns 0 if there are none, in
	// which case no answer is needed.
	if (pmc->sfmode == MCAST_EXCLUDE)
		return igmp_xmarksources(pmc, nsrcs, srcs);
	int scount = 0;
	for (mc_source_rec *psf = pmc->sources; psf && scount < nsrcs; psf = psf->next)
		for (int i = 0; i < nsrcs; i++)
			if (srcs[i] == psf->addr) {
				psf->gsresp = 1;
				scount++;
				break;
			}
	pmc->gsquery = scount != 0;
	return scount != 0;
}

} // namespace

void igmpv3_clear_delrec(in_device *in_dev)
{
	mc_group *pmc;
	{
		// The list is detached in one step with bottom halves off, so the report timer no longer
		// finds these tombstones while they are freed below.
		guard<bh_disabled> g;
		pmc = in_dev->mc_tomb;
		in_dev->mc_tomb = nullptr;
	}
	while (pmc) {
		mc_group *next = pmc->next;
		free_sources(pmc->tomb);
		free_sources(pmc->sources);
		in_dev_put(pmc->interface);
		kfree(pmc);
		pmc = next;
	}
	rcu_read_lock();
	// Groups still joined lose only their deleted sources; their live filter stays.
	for (pmc = rcu_dereference(in_dev->mc_list); pmc; pmc = rcu_dereference(pmc->next)) {
		guard<bh_disabled> g;
		mc_source_rec *psf = pmc->tomb;
		pmc->tomb = nullptr;
		free_sources(psf);
	}
	rcu_read_unlock();
}

namespace {

void igmp_heard_report(in_device *in_dev, __be32 group)
{
	if (group == IGMP_ALL_HOSTS)
		return;
	rcu_read_lock();
	for (mc_group *im = rcu_dereference(in_dev->mc_list); im; im = rcu_dereference(im->next))
		if (im->multiaddr == group) {
			// The router now knows the group has a member on this link, so a report of our own is
			// redundant.
			igmp_stop_timer(im);
			break;
		}
	rcu_read_unlock();
}

void igmp_heard_query(in_device *in_dev, skbuff *skb, int len)
{
	igmphdr *ih = reinterpret_cast<igmphdr *>(skb->transport_header);
	igmpv3_query *ih3 = nullptr;
	__be32 group = ih->group;
	unsigned long max_delay;
	int mark = 0;

	// The length tells the versions apart: 8 bytes is version 1 or 2, at least 12 is version 3,
	// and anything between or shorter is ignored.
	if (len == 8) {
		if (ih->code == 0) {
			/* A version 1 router: its queries are general. */
			max_delay = IGMP_QUERY_RESPONSE_INTERVAL;
			in_dev->mr_v1_seen = jiffies + IGMP_V1_ROUTER_PRESENT_TIMEOUT;
			group = 0;
		} else {
			// The code counts tenths of a second: 100 becomes 100 * HZ / 10, or 10 seconds.
			max_delay = ih->code * IGMP_TIMER_SCALE;
			in_dev->mr_v2_seen = jiffies + IGMP_V2_ROUTER_PRESENT_TIMEOUT;
		}
		/* The older router cannot take state-change reports. */
		in_dev->mr_ifc_count = 0;
		// The pending timer's device reference has to be dropped along with it.
		if (del_timer(&in_dev->mr_ifc_timer))
			__in_dev_put(in_dev);
		igmpv3_clear_delrec(in_dev);
	} else if (len < 12) {
		return;
	} else if (igmp_v1_seen(in_dev)) {
		// A version 3 query while a version 1 router is present is answered as that router's would
		// be: for all groups, within 10 seconds.
		max_delay = IGMP_QUERY_RESPONSE_INTERVAL;
		group = 0;
	} else if (igmp_v2_seen(in_dev)) {
		// Under version 2 the group in the query counts but its source list is ignored, so mark
		// stays 0.
		max_delay = igmpv3_mrc(ih->code) * IGMP_TIMER_SCALE;
		if (!max_delay)
			max_delay = 1;
	} else {
		if (!pskb_may_pull(skb, sizeof(igmpv3_query)))
			return;
		ih3 = reinterpret_cast<igmpv3_query *>(skb->transport_header);
		if (ih3->nsrcs) {
			if (!pskb_may_pull(skb, sizeof(igmpv3_query) + ntohs(ih3->nsrcs) * 4u))
				return;
			// Pulling may move the packet's data, so the header pointer is fetched again before
			// the sources are read.
			ih3 = reinterpret_cast<igmpv3_query *>(skb->transport_header);
		}
		max_delay = igmpv3_mrc(ih3->code) * IGMP_TIMER_SCALE;
		if (!max_delay)
			max_delay = 1;
		// Kept on the device because igmp_gq_start_timer reads it from there. A robustness value
		// of 0 below leaves the earlier one in place.
		in_dev->mr_maxdelay = max_delay;
		if (ih3->qrv)
			in_dev->mr_qrv = ih3->qrv;
		if (!group) {
			/* A general query lists no sources. */
			if (ih3->nsrcs)
				return;
			// A general query is answered by one device-wide report of all groups, so the
			// per-group timers are not touched.
			igmp_gq_start_timer(in_dev);
			return;
		}
		mark = ih3->nsrcs != 0;
	}

	rcu_read_lock();
	for (mc_group *im = rcu_dereference(in_dev->mc_list); im; im = rcu_dereference(im->next)) {
		if (group && group != im->multiaddr)
			continue;
		if (im->multiaddr == IGMP_ALL_HOSTS)
			continue;
		guard<bh_disabled> g;
		// An answer already pending for the whole group must not shrink to a few sources, so the
		// source limit survives only if both the pending and the new query named sources.
		if (im->tm_running)
			im->gsquery = im->gsquery && mark;
		else
			im->gsquery = (u8)mark;
		// A query without sources restarts the timer for each matching group. One with sources
		// does so only if the marking finds something to tell the router.
		bool changed = !im->gsquery || (ih3 && igmp_marksources(im, ntohs(ih3->nsrcs), ih3->srcs));
		if (changed)
			igmp_mod_timer(im, max_delay);
	}
	rcu_read_unlock();
}

} // namespace

// Takes over the buffer: it is freed on each path, and the result is 0 even for packets that are
// dropped or of an unknown type.
int igmp_rcv(skbuff *skb)
{
	in_device *in_dev = __in_dev_get_rcu(skb->dev);
	int len = (int)skb->len;
	if (!in_dev || !pskb_may_pull(skb, sizeof(igmphdr)))
		goto drop;
	// The sum runs over the whole message including its checksum field, so a correct one folds to
	// 0.
	if (skb->ip_summed != CHECKSUM_UNNECESSARY && csum_fold(skb_checksum(skb, 0, len, 0)) != 0)
		goto drop;
	{
		igmphdr *ih = reinterpret_cast<igmphdr *>(skb->transport_header);
		switch (ih->type) {
		case IGMP_HOST_MEMBERSHIP_QUERY:
			igmp_heard_query(in_dev, skb, len);
			break;
		case IGMP_HOST_MEMBERSHIP_REPORT:
		case IGMPV2_HOST_MEMBERSHIP_REPORT:
			/* Our own, looped back. */
			if (rt_is_output_route(skb_rtable(skb)))
				break;
			// Only a report sent to the group on the link lets this host hold back its own.
			if (skb->pkt_type == PACKET_MULTICAST || skb->pkt_type == PACKET_BROADCAST)
				igmp_heard_report(in_dev, ih->group);
			break;
		default:
			break;
		}
	}
	consume_skb(skb);
	return 0;
drop:
	kfree_skb(skb);
	return 0;
}

namespace {

/* The device's link-layer filter; a group without a mapping is still joined at IP level. */
void ip_mc_filter_add(in_device *in_dev, __be32 addr)
{
	u8 buf[MAX_ADDR_LEN];
	if (arp_mc_map(addr, buf, in_dev->dev, 0) == 0)
		dev_mc_add(in_dev->dev, buf);
}

// Must undo exactly one ip_mc_filter_add; the group's loaded flag pairs the two calls.
void ip_mc_filter_del(in_device *in_dev, __be32 addr)
{
	u8 buf[MAX_ADDR_LEN];
	if (arp_mc_map(addr, buf, in_dev->dev, 0) == 0)
		dev_mc_del(in_dev->dev, buf);
}

/* A tombstone: the left group lives on until its change reports are sent. */
void igmpv3_add_delrec(in_device *in_dev, mc_group *im)
{
	// Allocated before bottom halves go off, since GFP_KERNEL may sleep. If it fails, the source
	// lists stay with im and the departure goes unreported.
	auto *pmc = static_cast<mc_group *>(kmalloc(sizeof(mc_group), GFP_KERNEL | __GFP_ZERO));
	if (!pmc)
		return;
	guard<bh_disabled> g;
	pmc->interface = im->interface;
	in_dev_hold(in_dev);
	pmc->multiaddr = im->multiaddr;
	pmc->crcount = qrv_of(in_dev);
	pmc->sfmode = im->sfmode;
	if (pmc->sfmode == MCAST_INCLUDE) {
		// The lists move over, because the block records need their addresses. Clearing them in im
		// keeps ip_mc_clear_src from freeing them a second time. In exclude mode the empty include
		// record is enough and the sources stay behind.
		pmc->tomb = im->tomb;
		pmc->sources = im->sources;
		im->tomb = im->sources = nullptr;
		for (mc_source_rec *psf = pmc->sources; psf; psf = psf->next)
			psf->crcount = pmc->crcount;
	}
	pmc->next = in_dev->mc_tomb;
	in_dev->mc_tomb = pmc;
}

// Discards the tombstone of a group that is joined again, so that its pending leave does not
// contradict the new join. Does nothing if there is none.
void igmpv3_del_delrec(in_device *in_dev, __be32 multiaddr)
{
	mc_group *pmc;
	{
		guard<bh_disabled> g;
		mc_group **pp = &in_dev->mc_tomb;
		while ((pmc = *pp) && pmc->multiaddr != multiaddr)
			pp = &pmc->next;
		if (pmc)
			*pp = pmc->next;
	}
	if (!pmc)
		return;
	free_sources(pmc->tomb);
	free_sources(pmc->sources);
	in_dev_put(pmc->interface);
	kfree(pmc);
}

void igmp_group_dropped(mc_group *im)
{
	in_device *in_dev = im->interface;
	if (im->loaded) {
		im->loaded = 0;
		ip_mc_filter_del(in_dev, im->multiaddr);
	}
	if (im->multiaddr == IGMP_ALL_HOSTS)
		return;
	// Read before igmp_stop_timer, which clears it.
	bool reporter = im->reporter;
	igmp_stop_timer(im);
	if (in_dev->dead)
		return;
	// Version 1 has no leave message; its routers notice only when reports stop.
	if (igmp_v1_seen(in_dev))
		return;
	if (igmp_v2_seen(in_dev)) {
		if (reporter)
			igmp_send_report(in_dev, im, IGMP_HOST_LEAVE_MESSAGE);
		return;
	}
	// Version 3 sends nothing here: the tombstone carries the departure and the timer set by
	// igmp_ifc_event reports it.
	igmpv3_add_delrec(in_dev, im);
	igmp_ifc_event(in_dev);
}

void igmp_group_added(mc_group *im)
{
	in_device *in_dev = im->interface;
	// The flag keeps the link-layer filter from being added twice, as when ip_mc_up calls this
	// again for the all-hosts group it has just joined.
	if (!im->loaded) {
		im->loaded = 1;
		ip_mc_filter_add(in_dev, im->multiaddr);
	}
	if (im->multiaddr == IGMP_ALL_HOSTS || in_dev->dead)
		return;
	if (igmp_v1_seen(in_dev) || igmp_v2_seen(in_dev)) {
		guard<bh_disabled> g;
		igmp_start_timer(im, IGMP_INITIAL_REPORT_DELAY);
		return;
	}
	// Makes the next state-change reports carry a mode record for this group, which is what
	// announces the join.
	im->crcount = qrv_of(in_dev);
	igmp_ifc_event(in_dev);
}

// Frees both source lists and returns the group to its starting state: one exclude filter without
// sources, which accepts all of them.
void ip_mc_clear_src(mc_group *pmc)
{
	guard<bh_disabled> g;
	free_sources(pmc->tomb);
	free_sources(pmc->sources);
	pmc->tomb = pmc->sources = nullptr;
	pmc->sfmode = MCAST_EXCLUDE;
	pmc->sfcount[MCAST_INCLUDE] = 0;
	pmc->sfcount[MCAST_EXCLUDE] = 1;
}

// The caller must hold the RCU read lock or RTNL for as long as it uses the result.
mc_group *find_group(in_device *in_dev, __be32 addr)
{
	for (mc_group *pmc = rcu_dereference(in_dev->mc_list); pmc; pmc = rcu_dereference(pmc->next))
		if (pmc->multiaddr == addr)
			return pmc;
	return nullptr;
}

} // namespace

void ip_mc_inc_group(in_device *in_dev, __be32 addr)
{
	ASSERT_RTNL();
	for (mc_group *im = in_dev->mc_list; im; im = im->next)
		if (im->multiaddr == addr) {
			im->users++;
			// Another plain join is one more exclude filter without sources. It raises the exclude
			// count, so a source excluded by an earlier filter alone is no longer excluded for the
			// group.
			ip_mc_add_src(in_dev, &addr, MCAST_EXCLUDE, 0, nullptr, 0);
			return;
		}
	auto *im = static_cast<mc_group *>(kmalloc(sizeof(mc_group), GFP_KERNEL | __GFP_ZERO));
	if (!im)
		return;
	im->users = 1;
	im->interface = in_dev;
	in_dev_hold(in_dev);
	im->multiaddr = addr;
	im->sfmode = MCAST_EXCLUDE;
	im->sfcount[MCAST_EXCLUDE] = 1;
	// This reference belongs to the device's list and is dropped when the group leaves it.
	im->refcnt = 1;
	im->unsolicit_count = IGMP_UNSOLICITED_REPORT_COUNT;
	setup_timer(&im->timer, igmp_timer_expire, (unsigned long)im);
	im->next = in_dev->mc_list;
	// Published only after the fields and the next pointer are set, since readers walk the list
	// without taking RTNL.
	rcu_assign_pointer(in_dev->mc_list, im);
	in_dev->mc_count++;
	igmpv3_del_delrec(in_dev, addr);
	igmp_group_added(im);
	if (!in_dev->dead)
		ip_rt_multicast_event(in_dev);
}

void ip_mc_dec_group(in_device *in_dev, __be32 addr)
{
	ASSERT_RTNL();
	mc_group *i;
	for (mc_group **ip = &in_dev->mc_list; (i = *ip) != nullptr; ip = &i->next) {
		if (i->multiaddr != addr)
			continue;
		// Only the last user removes the group. The order matters: it is unlinked first,
		// igmp_group_dropped may then move its sources to a tombstone, the rest is freed, and the
		// list's reference goes last.
		if (--i->users == 0) {
			*ip = i->next;
			in_dev->mc_count--;
			igmp_group_dropped(i);
			ip_mc_clear_src(i);
			if (!in_dev->dead)
				ip_rt_multicast_event(in_dev);
			ip_ma_put(i);
		}
		return;
	}
}

// Takes all groups off the link layer and stops their reports without ending the memberships.
// ip_mc_remap puts them back.
void ip_mc_unmap(in_device *in_dev)
{
	ASSERT_RTNL();
	for (mc_group *pmc = in_dev->mc_list; pmc; pmc = pmc->next)
		igmp_group_dropped(pmc);
}

void ip_mc_remap(in_device *in_dev)
{
	ASSERT_RTNL();
	for (mc_group *pmc = in_dev->mc_list; pmc; pmc = pmc->next)
		igmp_group_added(pmc);
}

void ip_mc_down(in_device *in_dev)
{
	ASSERT_RTNL();
	for (mc_group *pmc = in_dev->mc_list; pmc; pmc = pmc->next)
		igmp_group_dropped(pmc);
	// Dropping the groups may just have scheduled change reports and made tombstones, so the
	// timers are stopped and the tombstones cleared only after that loop.
	in_dev->mr_ifc_count = 0;
	if (del_timer(&in_dev->mr_ifc_timer))
		__in_dev_put(in_dev);
	in_dev->mr_gq_running = 0;
	if (del_timer(&in_dev->mr_gq_timer))
		__in_dev_put(in_dev);
	igmpv3_clear_delrec(in_dev);
	// Undoes the join made by ip_mc_up. The loop above has already cleared loaded, so the
	// link-layer filter is not removed twice.
	ip_mc_dec_group(in_dev, IGMP_ALL_HOSTS);
}

void ip_mc_init_dev(in_device *in_dev)
{
	ASSERT_RTNL();
	in_dev->mc_list = nullptr;
	in_dev->mc_count = 0;
	in_dev->mc_tomb = nullptr;
	in_dev->mr_gq_running = 0;
	in_dev->mr_ifc_count = 0;
	setup_timer(&in_dev->mr_gq_timer, igmp_gq_timer_expire, (unsigned long)in_dev);
	setup_timer(&in_dev->mr_ifc_timer, igmp_ifc_timer_expire, (unsigned long)in_dev);
	in_dev->mr_qrv = IGMP_UNSOLICITED_REPORT_COUNT;
}

void ip_mc_up(in_device *in_dev)
{
	ASSERT_RTNL();
	ip_mc_inc_group(in_dev, IGMP_ALL_HOSTS);
	for (mc_group *pmc = in_dev->mc_list; pmc; pmc = pmc->next)
		igmp_group_added(pmc);
}

void ip_mc_destroy_dev(in_device *in_dev)
{
	ASSERT_RTNL();
	// Stops the timers and drops their references before the groups themselves are released.
	ip_mc_down(in_dev);
	while (mc_group *i = in_dev->mc_list) {
		in_dev->mc_list = i->next;
		in_dev->mc_count--;
		/* Its filter left with ip_mc_down; the group itself goes now. */
		ip_mc_clear_src(i);
		ip_ma_put(i);
	}
}

void ip_mc_rejoin_groups(in_device *in_dev)
{
	ASSERT_RTNL();
	// Reports all groups but all-hosts at once, without the random delay, in the version in force.
	// Under version 3 each group gets a current-state report of its own.
	u8 type = igmp_v1_seen(in_dev)	 ? IGMP_HOST_MEMBERSHIP_REPORT
		  : igmp_v2_seen(in_dev) ? IGMPV2_HOST_MEMBERSHIP_REPORT
					 : IGMPV3_HOST_MEMBERSHIP_REPORT;
	for (mc_group *im = in_dev->mc_list; im; im = im->next)
		if (im->multiaddr != IGMP_ALL_HOSTS)
			igmp_send_report(in_dev, im, type);
}

/* Source filters */

namespace {

mc_source_rec *find_source(mc_source_rec *list, __be32 addr)
{
	for (mc_source_rec *psf = list; psf; psf = psf->next)
		if (psf->addr == addr)
			return psf;
	return nullptr;
}

/* Removes one filter's count from a source; 1 when it moved to the deleted list. [B] */
int ip_mc_del1_src(mc_group *pmc, int sfmode, __be32 src)
{
	mc_source_rec *psf_prev = nullptr, *psf;
	for (psf = pmc->sources; psf && psf->addr != src; psf = psf->next)
		psf_prev = psf;
	if (!psf || psf->count[sfmode] == 0)
		return -ESRCH;
	psf->count[sfmode]--;
	// A count falling to 0 can change which sources are accepted, so the multicast routes are
	// told.
	if (psf->count[sfmode] == 0)
		ip_rt_multicast_event(pmc->interface);
	if (psf->count[MCAST_INCLUDE] || psf->count[MCAST_EXCLUDE])
		return 0;
	in_device *in_dev = pmc->interface;
	if (psf_prev)
		psf_prev->next = psf->next;
	else
		pmc->sources = psf->next;
	// Routers need to hear of the removal only if the source was in effect before the change, and
	// only under version 3. oldin comes from sf_markstate, which change_group runs first.
	if (psf->oldin && !igmp_v1_seen(in_dev) && !igmp_v2_seen(in_dev)) {
		psf->crcount = qrv_of(in_dev);
		psf->next = pmc->tomb;
		pmc->tomb = psf;
		return 1;
	}
	kfree(psf);
	return 0;
}

int ip_mc_add1_src(mc_group *pmc, int sfmode, __be32 src)
{
	mc_source_rec *psf_prev = nullptr, *psf;
	for (psf = pmc->sources; psf && psf->addr != src; psf = psf->next)
		psf_prev = psf;
	if (!psf) {
		// Atomic because change_group runs this with bottom halves off. Zeroed memory leaves oldin
		// 0, so sf_setstate sees the source as new.
		psf = static_cast<mc_source_rec *>(kmalloc(sizeof(mc_source_rec), GFP_ATOMIC | __GFP_ZERO));
		if (!psf)
			return -ENOBUFS;
		psf->addr = src;
		if (psf_prev)
			psf_prev->next = psf;
		else
			pmc->sources = psf;
	}
	psf->count[sfmode]++;
	if (psf->count[sfmode] == 1)
		ip_rt_multicast_event(pmc->interface);
	return 0;
}

bool source_in(const mc_group *pmc, const mc_source_rec *psf)
{
	// One exclude filter is enough to put the whole group in exclude mode; a source is then listed
	// only if all exclude filters name it and no include filter wants it.
	if (pmc->sfcount[MCAST_EXCLUDE])
		return pmc->sfcount[MCAST_EXCLUDE] == psf->count[MCAST_EXCLUDE] && !psf->count[MCAST_INCLUDE];
	return psf->count[MCAST_INCLUDE] != 0;
}

} // namespace

// Records which sources are in effect now. It has to run before the counts change, as sf_setstate
// compares against it afterwards.
void sf_markstate(mc_group *pmc)
{
	for (mc_source_rec *psf = pmc->sources; psf; psf = psf->next)
		psf->oldin = source_in(pmc, psf);
}

// Compares each source with its recorded state, gives changed ones a report count and returns how
// many changed. Sources removed altogether are not seen here; ip_mc_del1_src handles those.
int sf_setstate(mc_group *pmc)
{
	u8 qrv = pmc->interface->mr_qrv;
	int rv = 0;
	for (mc_source_rec *psf = pmc->sources; psf; psf = psf->next) {
		bool new_in = source_in(pmc, psf);
		if (new_in) {
			if (psf->oldin)
				continue;
			/* Wanted again: no longer to be reported as blocked. */
			mc_source_rec *prev = nullptr, *dpsf;
			for (dpsf = pmc->tomb; dpsf && dpsf->addr != psf->addr; dpsf = dpsf->next)
				prev = dpsf;
			if (dpsf) {
				if (prev)
					prev->next = dpsf->next;
				else
					pmc->tomb = dpsf->next;
				kfree(dpsf);
			}
			psf->crcount = qrv;
			rv++;
		} else if (psf->oldin) {
			// The source still has filters but is out of effect: A is excluded by the only filter,
			// then a second filter without A raises the exclude count to 2 while A stays at 1. A
			// copy on the tomb list carries the report, here an allow record for A.
			psf->crcount = 0;
			mc_source_rec *dpsf = find_source(pmc->tomb, psf->addr);
			if (!dpsf) {
				dpsf = static_cast<mc_source_rec *>(kmalloc(sizeof(mc_source_rec), GFP_ATOMIC));
				if (!dpsf)
					continue;
				*dpsf = *psf;
				dpsf->next = pmc->tomb;
				pmc->tomb = dpsf;
			}
			dpsf->crcount = qrv;
			rv++;
		}
	}
	return rv;
}

namespace {

/* A filter-mode change: crcount reports of the new mode. [B] */
void mode_changed(in_device *in_dev, mc_group *pmc)
{
	pmc->crcount = qrv_of(in_dev);
	in_dev->mr_ifc_count = pmc->crcount;
	// The mode record lists the full filter, so separate allow and block records for the same
	// sources are cancelled.
	for (mc_source_rec *psf = pmc->sources; psf; psf = psf->next)
		psf->crcount = 0;
	igmp_ifc_event(in_dev);
}

} // namespace

namespace {

/* Runs a filter change on the device's group: its result, -ENODEV or -ESRCH. */
template <typename F> int change_group(in_device *in_dev, __be32 addr, F change)
{
	if (!in_dev)
		return -ENODEV;
	rcu_read_lock();
	mc_group *pmc = find_group(in_dev, addr);
	int err = -ESRCH;
	if (pmc) {
		guard<bh_disabled> g;
		// The change runs with bottom halves off inside an RCU read section, so it must not sleep.
		sf_markstate(pmc);
		err = change(pmc);
	}
	rcu_read_unlock();
	return err;
}

} // namespace

int ip_mc_add_src(in_device *in_dev, __be32 *pmca, int sfmode, int sfcount, __be32 *psfsrc, int delta)
{
	return change_group(in_dev, *pmca, [&](mc_group *pmc) {
		// The mode before the change, compared below with whether any exclude filter is left, to
		// choose between a mode record and source records.
		bool isexclude = pmc->sfmode == MCAST_EXCLUDE;
		// With delta set, an existing filter gains sources; without it, a new filter is added and
		// has to be counted.
		if (!delta)
			pmc->sfcount[sfmode]++;
		int err = 0, i;
		for (i = 0; i < sfcount; i++) {
			err = ip_mc_add1_src(pmc, sfmode, psfsrc[i]);
			if (err)
				break;
		}
		// All or nothing: if the third of three sources fails, i is 2 and sources 0 and 1 are
		// taken out again, as is the filter's own count.
		if (err) {
			if (!delta)
				pmc->sfcount[sfmode]--;
			for (int j = 0; j < i; j++)
				ip_mc_del1_src(pmc, sfmode, psfsrc[j]);
		} else if (isexclude != (pmc->sfcount[MCAST_EXCLUDE] != 0)) {
			/* Without filters the group keeps its mode for reporting. */
			if (pmc->sfcount[MCAST_EXCLUDE])
				pmc->sfmode = MCAST_EXCLUDE;
			else if (pmc->sfcount[MCAST_INCLUDE])
				pmc->sfmode = MCAST_INCLUDE;
			mode_changed(in_dev, pmc);
		} else if (sf_setstate(pmc)) {
			igmp_ifc_event(in_dev);
		}
		return err;
	});
}

int ip_mc_del_src(in_device *in_dev, __be32 *pmca, int sfmode, int sfcount, __be32 *psfsrc, int delta)
{
	return change_group(in_dev, *pmca, [&](mc_group *pmc) {
		if (!delta) {
			// Returns before anything has changed when no filter of this mode is counted.
			if (!pmc->sfcount[sfmode])
				return -EINVAL;
			pmc->sfcount[sfmode]--;
		}
		int err = 0, changerec = 0;
		for (int i = 0; i < sfcount; i++) {
			// A source that is not found does not stop the loop: the rest are still removed and
			// the first error is returned.
			int rv = ip_mc_del1_src(pmc, sfmode, psfsrc[i]);
			changerec |= rv > 0;
			if (!err && rv < 0)
				err = rv;
		}
		// The last exclude filter went while include filters remain, so the group turns to include
		// mode. With no filters at all it keeps its mode, which a tombstone then copies to report
		// the leave.
		if (pmc->sfmode == MCAST_EXCLUDE && pmc->sfcount[MCAST_EXCLUDE] == 0 && pmc->sfcount[MCAST_INCLUDE]) {
			pmc->sfmode = MCAST_INCLUDE;
			mode_changed(in_dev, pmc);
		} else if (sf_setstate(pmc) || changerec) {
			igmp_ifc_event(in_dev);
		}
		return err;
	});
}

// Whether a packet from src_addr to the group is wanted here: 0 without membership. IGMP itself,
// or a lookup without a source, needs the membership alone.
int ip_check_mc_rcu(in_device *in_dev, __be32 mc_addr, __be32 src_addr, u16 proto)
{
	mc_group *im = find_group(in_dev, mc_addr);
	if (!im)
		return 0;
	if (proto == IPPROTO_IGMP || !src_addr)
		return 1;
	guard<bh_disabled> g;
	mc_source_rec *psf = find_source(im->sources, src_addr);
	// Wanted if some include filter names the source or at least one exclude filter does not: with
	// two exclude filters and a count of 1 it passes. A source without a record passes only in the
	// presence of an exclude filter.
	if (psf)
		return psf->count[MCAST_INCLUDE] || psf->count[MCAST_EXCLUDE] != im->sfcount[MCAST_EXCLUDE];
	return im->sfcount[MCAST_EXCLUDE] != 0;
}

/* /proc/net/igmp and /proc/net/mcfilter */

namespace {

int igmp_mc_seq_show(seq_file *seq, void *)
{
	net *ns = static_cast<net *>(seq->private_data);
	seq_puts(seq, "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n");
	rcu_read_lock();
	net_device *dev;
	for_each_netdev_rcu(ns, dev) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev || !rcu_dereference(in_dev->mc_list))
			continue;
		guard<bh_disabled> g;
		const char *querier = igmp_v1_seen(in_dev) ? "V1" : igmp_v2_seen(in_dev) ? "V2" : "V3";
		seq_printf(seq, "%d\t%-10s: %5d %7s\n", dev->ifindex, dev->name, in_dev->mc_count, querier);
		for (mc_group *im = rcu_dereference(in_dev->mc_list); im; im = rcu_dereference(im->next)) {
			// Signed, so an expiry already past comes out negative and is shown as 0, as is a
			// timer that is not running.
			long delta = (long)(im->timer.expires - jiffies);
			unsigned long left = im->tm_running && delta > 0 ? (unsigned long)jiffies_to_clock_t((unsigned long)delta) : 0;
			seq_printf(seq, "\t\t\t\t%08X %5d %d:%08lX\t\t%d\n", im->multiaddr, im->users, im->tm_running, left,
				   im->reporter);
		}
	}
	rcu_read_unlock();
	return 0;
}

// Prints one line for each source, so a group without source filters does not appear. The last two
// columns count the include and exclude filters naming it.
int igmp_mcf_seq_show(seq_file *seq, void *)
{
	net *ns = static_cast<net *>(seq->private_data);
	seq_printf(seq, "%3s %6s %10s %10s %6s %6s\n", "Idx", "Device", "MCA", "SRC", "INC", "EXC");
	rcu_read_lock();
	net_device *dev;
	for_each_netdev_rcu(ns, dev) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev)
			continue;
		guard<bh_disabled> g;
		for (mc_group *im = rcu_dereference(in_dev->mc_list); im; im = rcu_dereference(im->next))
			for (mc_source_rec *psf = im->sources; psf; psf = psf->next)
				seq_printf(seq, "%3d %6.6s 0x%08x 0x%08x %6lu %6lu\n", dev->ifindex, dev->name,
					   ntohl(im->multiaddr), ntohl(psf->addr), psf->count[MCAST_INCLUDE],
					   psf->count[MCAST_EXCLUDE]);
	}
	rcu_read_unlock();
	return 0;
}

int igmp_mc_seq_open(inode *i, file *f) { return single_open_net(i, f, igmp_mc_seq_show); }
int igmp_mcf_seq_open(inode *i, file *f) { return single_open_net(i, f, igmp_mcf_seq_show); }

constexpr file_operations igmp_mc_seq_fops = single_net_file_operations(igmp_mc_seq_open);
constexpr file_operations igmp_mcf_seq_fops = single_net_file_operations(igmp_mcf_seq_open);

int igmp_net_init(net *ns)
{
	if (!proc_create("igmp", 0444, ns->proc_net, &igmp_mc_seq_fops))
		return -ENOMEM;
	if (!proc_create("mcfilter", 0444, ns->proc_net, &igmp_mcf_seq_fops)) {
		// Undoes the first entry, so a failed setup leaves neither behind.
		remove_proc_entry("igmp", ns->proc_net);
		return -ENOMEM;
	}
	return 0;
}

void igmp_net_exit(net *ns)
{
	remove_proc_entry("mcfilter", ns->proc_net);
	remove_proc_entry("igmp", ns->proc_net);
}

pernet_operations igmp_net_ops = {
	.init = igmp_net_init,
	.exit = igmp_net_exit,
};

} // namespace

// Registering creates both entries in the namespaces that exist and in each one set up later.
int igmp_mc_proc_init() { return register_pernet_subsys(&igmp_net_ops); }
