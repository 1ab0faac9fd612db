/*
 * The neighbour tables' administrative face: neighbour and proxy entries
 * added, deleted and listed over routing netlink, the change
 * notifications, table parameters read and changed, and the sysctl
 * directories of every parameter set under /proc/sys/net/<proto>/neigh/.
 */
#include <net/neighbour.h>

#include <net/net_namespace.h>
#include <net/rtnetlink.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/netlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

namespace {

/* The true size of a buffer holding a full Ethernet frame: packets and bytes convert by it. */
constexpr int FRAME_TRUESIZE = 1898;
/* The most packets a byte limit of a signed word holds. */
constexpr int UNRES_QLEN_MAX = 0x7FFFFFFF / FRAME_TRUESIZE;
// 1131445 frames come to 2147482610 bytes; one more would pass the largest signed 32-bit value.
static_assert(UNRES_QLEN_MAX == 1131445);

// Attribute numbers are shared with user space, so the order is fixed.
enum { NDA_UNSPEC, NDA_DST, NDA_LLADDR, NDA_CACHEINFO, NDA_PROBES, NDA_VLAN, __NDA_MAX };
constexpr int NDA_PARSE_MAX = NDA_VLAN;

// Goes to user space as raw bytes, hence the size check below. The three times are ages in clock
// ticks, not points in time.
struct nda_cacheinfo {
	u32 ndm_confirmed;
	u32 ndm_used;
	u32 ndm_updated;
	u32 ndm_refcnt;
};
static_assert(sizeof(nda_cacheinfo) == 16);

// Attributes of a table message; they index nl_neightbl_policy and the tb array in neightbl_set.
enum { NDTA_UNSPEC, NDTA_NAME, NDTA_THRESH1, NDTA_THRESH2, NDTA_THRESH3, NDTA_CONFIG, NDTA_PARMS, NDTA_STATS,
       NDTA_GC_INTERVAL, __NDTA_MAX };
constexpr int NDTA_MAX = __NDTA_MAX - 1;

// Attributes nested inside NDTA_PARMS. neightbl_set applies them in ascending order, so their
// numbers also decide which of two related settings wins.
enum { NDTPA_UNSPEC, NDTPA_IFINDEX, NDTPA_REFCNT, NDTPA_REACHABLE_TIME, NDTPA_BASE_REACHABLE_TIME,
       NDTPA_RETRANS_TIME, NDTPA_GC_STALETIME, NDTPA_DELAY_PROBE_TIME, NDTPA_QUEUE_LEN, NDTPA_APP_PROBES,
       NDTPA_UCAST_PROBES, NDTPA_MCAST_PROBES, NDTPA_ANYCAST_DELAY, NDTPA_PROXY_DELAY, NDTPA_PROXY_QLEN,
       NDTPA_LOCKTIME, NDTPA_QUEUE_LENBYTES, __NDTPA_MAX };
constexpr int NDTPA_MAX = __NDTPA_MAX - 1;

// Copied whole into NDTA_CONFIG, so field order and sizes are part of the message format.
struct ndt_config {
	u16 ndtc_key_len;
	u16 ndtc_entry_size;
	u32 ndtc_entries;
	u32 ndtc_last_flush; /* milliseconds ago */
	u32 ndtc_last_rand;
	u32 ndtc_hash_rnd;
	u32 ndtc_hash_mask;
	u32 ndtc_hash_chain_gc;
	u32 ndtc_proxy_qlen;
};
static_assert(sizeof(ndt_config) == 32);

// Copied whole into NDTA_STATS, ten 64-bit counters filled from the table's own statistics.
struct ndt_stats {
	u64 ndts_allocs, ndts_destroys, ndts_hash_grows, ndts_res_failed, ndts_lookups, ndts_hits;
	u64 ndts_rcv_probes_mcast, ndts_rcv_probes_ucast, ndts_periodic_gc_runs, ndts_forced_gc_runs;
};
static_assert(sizeof(ndt_stats) == 80);

// The type each attribute must have when a table is changed. Entries left empty are sent in dumps,
// and neightbl_set does not read them.
const nla_policy nl_neightbl_policy[NDTA_MAX + 1] = {
	[NDTA_UNSPEC] = {},
	[NDTA_NAME] = { NLA_STRING, 0 },
	[NDTA_THRESH1] = { NLA_U32, 0 },
	[NDTA_THRESH2] = { NLA_U32, 0 },
	[NDTA_THRESH3] = { NLA_U32, 0 },
	[NDTA_CONFIG] = {},
	[NDTA_PARMS] = { NLA_NESTED, 0 },
	[NDTA_STATS] = {},
	[NDTA_GC_INTERVAL] = { NLA_U64, 0 },
};

// The same for the nested parameters: times are 64-bit milliseconds, counts 32-bit. NDTPA_REFCNT
// and NDTPA_REACHABLE_TIME are for reading only.
const nla_policy nl_ntbl_parm_policy[NDTPA_MAX + 1] = {
	[NDTPA_UNSPEC] = {},
	[NDTPA_IFINDEX] = { NLA_U32, 0 },
	[NDTPA_REFCNT] = {},
	[NDTPA_REACHABLE_TIME] = {},
	[NDTPA_BASE_REACHABLE_TIME] = { NLA_U64, 0 },
	[NDTPA_RETRANS_TIME] = { NLA_U64, 0 },
	[NDTPA_GC_STALETIME] = { NLA_U64, 0 },
	[NDTPA_DELAY_PROBE_TIME] = { NLA_U64, 0 },
	[NDTPA_QUEUE_LEN] = { NLA_U32, 0 },
	[NDTPA_APP_PROBES] = { NLA_U32, 0 },
	[NDTPA_UCAST_PROBES] = { NLA_U32, 0 },
	[NDTPA_MCAST_PROBES] = { NLA_U32, 0 },
	[NDTPA_ANYCAST_DELAY] = { NLA_U64, 0 },
	[NDTPA_PROXY_DELAY] = { NLA_U64, 0 },
	[NDTPA_PROXY_QLEN] = { NLA_U32, 0 },
	[NDTPA_LOCKTIME] = { NLA_U64, 0 },
	[NDTPA_QUEUE_LENBYTES] = { NLA_U32, 0 },
};

int nla_put_msecs(skbuff *skb, int type, unsigned long j) { return nla_put_u64(skb, type, jiffies_to_msecs(j)); }

// An upper bound for what neigh_fill_info writes, with both addresses at their longest. An
// attribute added there must be added here too, or __neigh_notify will warn and lose the message.
size_t neigh_nlmsg_size()
{
	return NLMSG_ALIGN(sizeof(ndmsg)) + nla_total_size(MAX_ADDR_LEN) /* NDA_DST */ +
	       nla_total_size(MAX_ADDR_LEN) /* NDA_LLADDR */ + nla_total_size(sizeof(nda_cacheinfo)) +
	       nla_total_size(4) /* NDA_PROBES */;
}

// Writes one entry as a message, for notifications and dumps alike. When the buffer is too small
// the partial message is taken back and -EMSGSIZE returned, so a dump buffer holds whole messages
// only.
int neigh_fill_info(skbuff *skb, neighbour *neigh, u32 pid, u32 seq, int type, unsigned int flags)
{
	nlmsg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ndmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	ndmsg *ndm = (ndmsg *)nlmsg_data(nlh);
	ndm->ndm_family = (u8)neigh->ops->family;
	ndm->ndm_pad1 = 0;
	ndm->ndm_pad2 = 0;
	ndm->ndm_flags = neigh->flags;
	ndm->ndm_type = neigh->type;
	ndm->ndm_ifindex = neigh->dev->ifindex;
	if (nla_put(skb, NDA_DST, neigh->tbl->key_len, neigh->primary_key))
		goto nla_put_failure;
	{
		nda_cacheinfo ci;
		unsigned long now = jiffies;
		local_bh_disable();
		// The state is filled in here rather than with the other header fields, so that it agrees
		// with the address taken in the same section.
		ndm->ndm_state = neigh->nud_state;
		if (neigh->nud_state & NUD_VALID) {
			u8 haddr[MAX_ADDR_LEN];
			unsigned seq_ha;
			// The address is copied aside first and the copy repeated if a writer got in between,
			// so the message does not carry half of an old address and half of a new one.
			do {
				seq_ha = read_seqcount_begin(&neigh->ha_lock);
				memcpy(haddr, neigh->ha, neigh->dev->addr_len);
			} while (read_seqcount_retry(&neigh->ha_lock, seq_ha));
			if (nla_put(skb, NDA_LLADDR, neigh->dev->addr_len, haddr) < 0) {
				// The failure label does not leave the section, so it has to be left here.
				local_bh_enable();
				goto nla_put_failure;
			}
		}
		ci.ndm_used = (u32)jiffies_to_clock_t(now - neigh->used);
		ci.ndm_confirmed = (u32)jiffies_to_clock_t(now - neigh->confirmed);
		ci.ndm_updated = (u32)jiffies_to_clock_t(now - neigh->updated);
		// Leaves out one reference, so an entry held only by its table shows 0.
		ci.ndm_refcnt = (u32)(__atomic_load_n(&neigh->refcnt, __ATOMIC_RELAXED) - 1);
		local_bh_enable();
		if (nla_put_u32(skb, NDA_PROBES, (u32)__atomic_load_n(&neigh->probes, __ATOMIC_RELAXED)) ||
		    nla_put(skb, NDA_CACHEINFO, sizeof(ci), &ci))
			goto nla_put_failure;
	}
	return nlmsg_end(skb, nlh);
nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// A proxy entry has no link-layer address or reachability state of its own, so only the key goes
// out, with state NUD_NONE. NTF_PROXY is added for the reader to tell it from a normal entry, and
// interface index 0 stands for an entry without a device.
int pneigh_fill_info(skbuff *skb, pneigh_entry *pn, u32 pid, u32 seq, int type, unsigned int flags, neigh_table *tbl)
{
	nlmsg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ndmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	ndmsg *ndm = (ndmsg *)nlmsg_data(nlh);
	ndm->ndm_family = (u8)tbl->family;
	ndm->ndm_pad1 = 0;
	ndm->ndm_pad2 = 0;
	ndm->ndm_flags = pn->flags | NTF_PROXY;
	ndm->ndm_type = 1; /* unicast */
	ndm->ndm_ifindex = pn->dev ? pn->dev->ifindex : 0;
	ndm->ndm_state = NUD_NONE;
	if (nla_put(skb, NDA_DST, tbl->key_len, pn->key)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

neigh_table *table_of_family(int family)
{
	for (neigh_table *tbl = neigh_tables; tbl; tbl = tbl->next)
		if (tbl->family == family)
			return tbl;
	return nullptr;
}

// Serves RTM_NEWNEIGH, with rtnl_lock held. The request either sets a proxy entry, starts the
// resolution of an entry (NTF_USE), or creates or changes one through neigh_update.
int neigh_add(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	nlattr *tb[NDA_PARSE_MAX + 1];
	net_device *dev = nullptr;
	ASSERT_RTNL();

	int err = nlmsg_parse(nlh, sizeof(ndmsg), tb, NDA_PARSE_MAX, nullptr);
	if (err < 0)
		return err;
	if (!tb[NDA_DST])
		return -EINVAL;
	const ndmsg *ndm = (const ndmsg *)nlmsg_data(nlh);
	if (ndm->ndm_ifindex) {
		dev = __dev_get_by_index(net, ndm->ndm_ifindex);
		if (!dev)
			return -ENODEV;
		// neigh_update copies addr_len bytes, so a shorter address would be read past its end.
		if (tb[NDA_LLADDR] && nla_len(tb[NDA_LLADDR]) < dev->addr_len)
			return -EINVAL;
	}
	neigh_table *tbl = table_of_family(ndm->ndm_family);
	if (!tbl)
		return -EAFNOSUPPORT;
	// Likewise the table hashes and compares key_len bytes. A longer attribute is accepted and its
	// tail ignored.
	if (nla_len(tb[NDA_DST]) < tbl->key_len)
		return -EINVAL;
	const void *dst = nla_data(tb[NDA_DST]);
	const u8 *lladdr = tb[NDA_LLADDR] ? (const u8 *)nla_data(tb[NDA_LLADDR]) : nullptr;

	if (ndm->ndm_flags & NTF_PROXY) {
		// The last argument asks for the entry to be made if it does not exist.
		pneigh_entry *pn = pneigh_lookup(tbl, net, dst, dev, true);
		if (!pn)
			return -ENOBUFS;
		pn->flags = ndm->ndm_flags;
		return 0;
	}
	// Interface index 0 is acceptable for proxy entries only.
	if (!dev)
		return -EINVAL;

	// The admin flag lets the request change NOARP and PERMANENT entries as well.
	u32 flags = NEIGH_UPDATE_F_ADMIN | NEIGH_UPDATE_F_OVERRIDE;
	neighbour *neigh = neigh_lookup(tbl, dst, dev);
	if (!neigh) {
		if (!(nlh->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
		neigh = neigh_create(tbl, dst, dev);
		if (IS_ERR(neigh))
			return (int)PTR_ERR(neigh);
	} else {
		if (nlh->nlmsg_flags & NLM_F_EXCL) {
			neigh_release(neigh);
			return -EEXIST;
		}
		// Without NLM_F_REPLACE, neigh_update keeps a valid address when the request names a
		// different one, and still returns 0.
		if (!(nlh->nlmsg_flags & NLM_F_REPLACE))
			flags &= ~NEIGH_UPDATE_F_OVERRIDE;
	}
	if (ndm->ndm_flags & NTF_USE) {
		// With no packet to queue, this only moves the state machine on: a new or failed entry
		// starts resolving, a stale one goes to DELAY.
		neigh_event_send(neigh, nullptr);
		err = 0;
	} else {
		err = neigh_update(neigh, lladdr, (u8)ndm->ndm_state, flags);
	}
	// Gives back the reference from the lookup or the creation; a hashed entry lives on by the
	// table's own.
	neigh_release(neigh);
	return err;
}

// Serves RTM_DELNEIGH. Proxy entries are removed directly, while a normal entry needs a device and
// is marked failed.
int neigh_delete(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	net_device *dev = nullptr;
	ASSERT_RTNL();

	if (nlmsg_len(nlh) < (int)sizeof(ndmsg))
		return -EINVAL;
	nlattr *dst_attr = nlmsg_find_attr(nlh, sizeof(ndmsg), NDA_DST);
	if (!dst_attr)
		return -EINVAL;
	const ndmsg *ndm = (const ndmsg *)nlmsg_data(nlh);
	if (ndm->ndm_ifindex) {
		dev = __dev_get_by_index(net, ndm->ndm_ifindex);
		if (!dev)
			return -ENODEV;
	}
	neigh_table *tbl = table_of_family(ndm->ndm_family);
	if (!tbl)
		return -EAFNOSUPPORT;
	if (nla_len(dst_attr) < tbl->key_len)
		return -EINVAL;
	if (ndm->ndm_flags & NTF_PROXY)
		return pneigh_delete(tbl, net, nla_data(dst_attr), dev);
	if (!dev)
		return -EINVAL;
	neighbour *neigh = neigh_lookup(tbl, nla_data(dst_attr), dev);
	if (!neigh)
		return -ENOENT;
	/* It stays listed as failed until a collection takes it. */
	int err = neigh_update(neigh, nullptr, NUD_FAILED, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_release(neigh);
	return err;
}

// Resumable dump of one table: args[1] keeps the bucket and args[2] the position in it, counting
// only entries of the caller's namespace. If the third such entry of bucket 5 does not fit, 5 and
// 2 are saved, and the next pass skips two entries there and starts with the third.
int neigh_dump_table(neigh_table *tbl, skbuff *skb, netlink_callback *cb)
{
	net *net = rtnl_net_of(skb);
	unsigned s_h = (unsigned)cb->args[1];
	int s_idx = (int)cb->args[2], idx = 0;
	int rc = (int)skb->len;
	unsigned h;
	local_bh_disable();
	neigh_hash_table *nht = tbl->nht;
	for (h = s_h; h < (1u << nht->hash_shift); h++) {
		// The saved position applies only to the bucket where the last pass stopped.
		if (h > s_h)
			s_idx = 0;
		idx = 0;
		for (neighbour *n = nht->hash_buckets[h]; n; n = n->next) {
			if (dev_net(n->dev) != net)
				continue;
			if (idx >= s_idx &&
			    neigh_fill_info(skb, n, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, RTM_NEWNEIGH,
					    NLM_F_MULTI) < 0) {
				rc = -1;
				goto out;
			}
			// Not reached for an entry that did not fit, so the saved position points at that
			// entry.
			idx++;
		}
	}
	rc = (int)skb->len;
out:
	local_bh_enable();
	// After a full walk h equals the number of buckets, so another call for this table adds
	// nothing.
	cb->args[1] = h;
	cb->args[2] = idx;
	return rc;
}

// Works as neigh_dump_table does, but keeps its position in args[3] and args[4], so the two kinds
// of dump do not mix their cursors.
int pneigh_dump_table(neigh_table *tbl, skbuff *skb, netlink_callback *cb)
{
	unsigned s_h = (unsigned)cb->args[3];
	int s_idx = (int)cb->args[4], idx = 0;
	int rc;
	unsigned h;
	local_bh_disable();
	for (h = s_h; h <= PNEIGH_HASHMASK; h++) {
		if (h > s_h)
			s_idx = 0;
		idx = 0;
		for (pneigh_entry *n = tbl->phash_buckets[h]; n; n = n->next) {
			if (idx >= s_idx && pneigh_fill_info(skb, n, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
							     RTM_NEWNEIGH, NLM_F_MULTI, tbl) < 0) {
				rc = -1;
				goto out;
			}
			idx++;
		}
	}
	rc = (int)skb->len;
out:
	local_bh_enable();
	cb->args[3] = h;
	cb->args[4] = idx;
	return rc;
}

int neigh_dump_info(skbuff *skb, netlink_callback *cb)
{
	// The family is the first byte of the request body; 0 asks for every table.
	int family = ((const u8 *)nlmsg_data(cb->nlh))[0];
	/* Proxy entries only when the body's flags are exactly NTF_PROXY. */
	bool proxy = nlmsg_len(cb->nlh) >= (int)sizeof(ndmsg) &&
		     ((const ndmsg *)nlmsg_data(cb->nlh))->ndm_flags == NTF_PROXY;
	int s_t = (int)cb->args[0], t = 0;
	for (neigh_table *tbl = neigh_tables; tbl; tbl = tbl->next, t++) {
		if (t < s_t || (family && tbl->family != family))
			continue;
		// The cursors belong to the table where the last pass stopped; a later table starts from
		// its beginning.
		if (t > s_t)
			memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
		int err = proxy ? pneigh_dump_table(tbl, skb, cb) : neigh_dump_table(tbl, skb, cb);
		if (err < 0)
			break;
	}
	// After a break t still names the unfinished table. Once all are done it equals the number of
	// tables, so the next call adds nothing, and the zero length ends the dump.
	cb->args[0] = t;
	return (int)skb->len;
}

// Writes one parameter set as a nested attribute and cancels the nest if it does not fit.
// NDTPA_IFINDEX is left out for the table's default set, which has no device. The byte limit goes
// out twice, also as whole frames rounded down: 65536 / 1898 gives 34.
int neightbl_fill_parms(skbuff *skb, neigh_parms *parms)
{
	nlattr *nest = nla_nest_start(skb, NDTA_PARMS);
	if (!nest)
		return -ENOBUFS;
	if ((parms->dev && nla_put_u32(skb, NDTPA_IFINDEX, (u32)parms->dev->ifindex)) ||
	    nla_put_u32(skb, NDTPA_REFCNT, (u32)__atomic_load_n(&parms->refcnt, __ATOMIC_RELAXED)) ||
	    nla_put_u32(skb, NDTPA_QUEUE_LENBYTES, (u32)parms->queue_len_bytes) ||
	    nla_put_u32(skb, NDTPA_QUEUE_LEN, (u32)(parms->queue_len_bytes / FRAME_TRUESIZE)) ||
	    nla_put_u32(skb, NDTPA_PROXY_QLEN, (u32)parms->proxy_qlen) ||
	    nla_put_u32(skb, NDTPA_APP_PROBES, (u32)parms->app_probes) ||
	    nla_put_u32(skb, NDTPA_UCAST_PROBES, (u32)parms->ucast_probes) ||
	    nla_put_u32(skb, NDTPA_MCAST_PROBES, (u32)parms->mcast_probes) ||
	    nla_put_msecs(skb, NDTPA_REACHABLE_TIME, (unsigned long)parms->reachable_time) ||
	    nla_put_msecs(skb, NDTPA_BASE_REACHABLE_TIME, (unsigned long)parms->base_reachable_time) ||
	    nla_put_msecs(skb, NDTPA_GC_STALETIME, (unsigned long)parms->gc_staletime) ||
	    nla_put_msecs(skb, NDTPA_DELAY_PROBE_TIME, (unsigned long)parms->delay_probe_time) ||
	    nla_put_msecs(skb, NDTPA_RETRANS_TIME, (unsigned long)parms->retrans_time) ||
	    nla_put_msecs(skb, NDTPA_ANYCAST_DELAY, (unsigned long)parms->anycast_delay) ||
	    nla_put_msecs(skb, NDTPA_PROXY_DELAY, (unsigned long)parms->proxy_delay) ||
	    nla_put_msecs(skb, NDTPA_LOCKTIME, (unsigned long)parms->locktime)) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	return nla_nest_end(skb, nest);
}

// Describes a whole table: its name, thresholds, configuration, counters and default parameters.
// All of it is read in one section, so the figures belong together.
int neightbl_fill_info(skbuff *skb, neigh_table *tbl, u32 pid, u32 seq, int type, unsigned int flags)
{
	nlmsg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ndtmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	ndtmsg *ndtmsg_ = (ndtmsg *)nlmsg_data(nlh);
	local_bh_disable();
	ndtmsg_->ndtm_family = (u8)tbl->family;
	ndtmsg_->ndtm_pad1 = 0;
	ndtmsg_->ndtm_pad2 = 0;
	if (nla_put_string(skb, NDTA_NAME, tbl->id) || nla_put_msecs(skb, NDTA_GC_INTERVAL, (unsigned long)tbl->gc_interval) ||
	    nla_put_u32(skb, NDTA_THRESH1, (u32)tbl->gc_thresh1) || nla_put_u32(skb, NDTA_THRESH2, (u32)tbl->gc_thresh2) ||
	    nla_put_u32(skb, NDTA_THRESH3, (u32)tbl->gc_thresh3))
		goto nla_put_failure;
	{
		unsigned long now = jiffies;
		ndt_config ndc = {};
		ndc.ndtc_key_len = (u16)tbl->key_len;
		ndc.ndtc_entry_size = (u16)tbl->entry_size;
		ndc.ndtc_entries = (u32)__atomic_load_n(&tbl->entries, __ATOMIC_RELAXED);
		ndc.ndtc_last_flush = jiffies_to_msecs(now - tbl->last_flush);
		ndc.ndtc_last_rand = jiffies_to_msecs(now - tbl->last_rand);
		ndc.ndtc_proxy_qlen = tbl->proxy_queue.qlen;
		neigh_hash_table *nht = tbl->nht;
		ndc.ndtc_hash_rnd = nht->hash_rnd[0];
		// The number of buckets less one: a shift of 4 gives 15.
		ndc.ndtc_hash_mask = (1u << nht->hash_shift) - 1;
		if (nla_put(skb, NDTA_CONFIG, sizeof(ndc), &ndc))
			goto nla_put_failure;
	}
	{
		const neigh_statistics &st = tbl->stats;
		ndt_stats ndst = {};
		ndst.ndts_allocs = st.allocs;
		ndst.ndts_destroys = st.destroys;
		ndst.ndts_hash_grows = st.hash_grows;
		ndst.ndts_res_failed = st.res_failed;
		ndst.ndts_lookups = st.lookups;
		ndst.ndts_hits = st.hits;
		ndst.ndts_rcv_probes_mcast = st.rcv_probes_mcast;
		ndst.ndts_rcv_probes_ucast = st.rcv_probes_ucast;
		ndst.ndts_periodic_gc_runs = st.periodic_gc_runs;
		ndst.ndts_forced_gc_runs = st.forced_gc_runs;
		if (nla_put(skb, NDTA_STATS, sizeof(ndst), &ndst))
			goto nla_put_failure;
	}
	// The set embedded in the table is the default one and must not belong to a device.
	BUG_ON(tbl->parms.dev);
	if (neightbl_fill_parms(skb, &tbl->parms) < 0)
		goto nla_put_failure;
	local_bh_enable();
	return nlmsg_end(skb, nlh);
nla_put_failure:
	local_bh_enable();
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Describes one device's parameter set. It carries the table's name and the set, whose
// NDTPA_IFINDEX tells the device, without repeating the table's configuration and counters.
int neightbl_fill_param_info(skbuff *skb, neigh_table *tbl, neigh_parms *parms, u32 pid, u32 seq, int type,
			     unsigned int flags)
{
	nlmsg_header *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ndtmsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	ndtmsg *ndtmsg_ = (ndtmsg *)nlmsg_data(nlh);
	local_bh_disable();
	ndtmsg_->ndtm_family = (u8)tbl->family;
	ndtmsg_->ndtm_pad1 = 0;
	ndtmsg_->ndtm_pad2 = 0;
	if (nla_put_string(skb, NDTA_NAME, tbl->id) < 0 || neightbl_fill_parms(skb, parms) < 0) {
		local_bh_enable();
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	local_bh_enable();
	return nlmsg_end(skb, nlh);
}

int neightbl_dump_info(skbuff *skb, netlink_callback *cb)
{
	net *net = rtnl_net_of(skb);
	int family = ((const u8 *)nlmsg_data(cb->nlh))[0];
	// Cursor of the dump: args[0] is the table, args[1] the parameter set within it, args[2]
	// whether the table's own message is out. If the fourth device set of table 0 does not fit, 0,
	// 3 and true are saved, and the next pass goes straight to that set.
	int tbl_skip = (int)cb->args[0], neigh_skip = (int)cb->args[1];
	/* A pass that stopped among a table's parameter sets resumes there: the table's own message went out. */
	bool head_sent = cb->args[2];
	int tidx = 0, nidx = 0;
	for (neigh_table *tbl = neigh_tables; tbl; tbl = tbl->next, tidx++) {
		if (tidx < tbl_skip || (family && tbl->family != family))
			continue;
		if (!head_sent && neightbl_fill_info(skb, tbl, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
						     RTM_NEWNEIGHTBL, NLM_F_MULTI) <= 0) {
			// Nothing of this table went out, so the next pass starts it afresh.
			nidx = 0;
			break;
		}
		head_sent = true;
		nidx = 0;
		// Begins after the embedded set, which the table's own message already carried.
		for (neigh_parms *p = tbl->parms.next; p; p = p->next) {
			if (p->dev && dev_net(p->dev) != net)
				continue;
			if (nidx >= neigh_skip &&
			    neightbl_fill_param_info(skb, tbl, p, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
						     RTM_NEWNEIGHTBL, NLM_F_MULTI) <= 0)
				goto out;
			nidx++;
		}
		// Both resume values apply to the first table of a pass only.
		neigh_skip = 0;
		head_sent = false;
	}
out:
	cb->args[0] = tidx;
	cb->args[1] = nidx;
	cb->args[2] = head_sent;
	return (int)skb->len;
}

// Index 0 selects the table's default set; any other index must match a device in the caller's
// namespace.
neigh_parms *lookup_neigh_parms(neigh_table *tbl, net *net, int ifindex)
{
	for (neigh_parms *p = &tbl->parms; p; p = p->next)
		if ((p->dev && p->dev->ifindex == ifindex && dev_net(p->dev) == net) || (!p->dev && !ifindex))
			return p;
	return nullptr;
}

// Serves RTM_SETNEIGHTBL. The table is found by name, and everything is checked before the section
// that stores the values, so a refused request changes nothing.
int neightbl_set(skbuff *skb, nlmsg_header *nlh, nlattr **)
{
	net *net = rtnl_net_of(skb);
	nlattr *tb[NDTA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(ndtmsg), tb, NDTA_MAX, nl_neightbl_policy);
	if (err < 0)
		return err;
	if (!tb[NDTA_NAME])
		return -EINVAL;
	const ndtmsg *ndtm = (const ndtmsg *)nlmsg_data(nlh);
	neigh_table *tbl;
	for (tbl = neigh_tables; tbl; tbl = tbl->next) {
		// Family 0 matches all tables, so the name alone decides.
		if (ndtm->ndtm_family && tbl->family != ndtm->ndtm_family)
			continue;
		if (nla_strcmp(tb[NDTA_NAME], tbl->id) == 0)
			break;
	}
	if (!tbl)
		return -ENOENT;

	// Zeroed because the nest may be absent; p then stays null and only the table's own values can
	// change.
	nlattr *tbp[NDTPA_MAX + 1] = {};
	neigh_parms *p = nullptr;
	if (tb[NDTA_PARMS]) {
		err = nla_parse_nested(tbp, NDTPA_MAX, tb[NDTA_PARMS], nl_ntbl_parm_policy);
		if (err < 0)
			return err;
		int ifindex = tbp[NDTPA_IFINDEX] ? (int)nla_get_u32(tbp[NDTPA_IFINDEX]) : 0;
		p = lookup_neigh_parms(tbl, net, ifindex);
		if (!p)
			return -ENOENT;
		/* Queue limits within what the sysctl files accept, so the byte count stays a positive int. */
		if (tbp[NDTPA_QUEUE_LEN] && nla_get_u32(tbp[NDTPA_QUEUE_LEN]) > (u32)UNRES_QLEN_MAX)
			return -EINVAL;
		if (tbp[NDTPA_QUEUE_LENBYTES] && nla_get_u32(tbp[NDTPA_QUEUE_LENBYTES]) > 0x7FFFFFFFu)
			return -EINVAL;
	}

	local_bh_disable();
	if (p) {
		// Ascending order matters for the queue limit: NDTPA_QUEUE_LEN is 8 and
		// NDTPA_QUEUE_LENBYTES is 16, so the byte form wins when both are given. Attributes
		// without a case, such as NDTPA_REFCNT, are ignored.
		for (int i = 1; i <= NDTPA_MAX; i++) {
			if (!tbp[i])
				continue;
			switch (i) {
			case NDTPA_QUEUE_LEN:
				// 34 frames are stored as 34 * 1898 = 64532 bytes; the check above keeps the
				// product within an int.
				p->queue_len_bytes = (int)nla_get_u32(tbp[i]) * FRAME_TRUESIZE;
				break;
			case NDTPA_QUEUE_LENBYTES:
				p->queue_len_bytes = (int)nla_get_u32(tbp[i]);
				break;
			case NDTPA_PROXY_QLEN:
				p->proxy_qlen = (int)nla_get_u32(tbp[i]);
				break;
			case NDTPA_APP_PROBES:
				p->app_probes = (int)nla_get_u32(tbp[i]);
				break;
			case NDTPA_UCAST_PROBES:
				p->ucast_probes = (int)nla_get_u32(tbp[i]);
				break;
			case NDTPA_MCAST_PROBES:
				p->mcast_probes = (int)nla_get_u32(tbp[i]);
				break;
			case NDTPA_BASE_REACHABLE_TIME:
				// Changes the base value only; reachable_time, which the entry timer goes by, is
				// not touched here.
				p->base_reachable_time = (int)msecs_to_jiffies((unsigned)nla_get_u64(tbp[i]));
				break;
			case NDTPA_GC_STALETIME:
				p->gc_staletime = (int)msecs_to_jiffies((unsigned)nla_get_u64(tbp[i]));
				break;
			case NDTPA_DELAY_PROBE_TIME:
				p->delay_probe_time = (int)msecs_to_jiffies((unsigned)nla_get_u64(tbp[i]));
				break;
			case NDTPA_RETRANS_TIME:
				p->retrans_time = (int)msecs_to_jiffies((unsigned)nla_get_u64(tbp[i]));
				break;
			case NDTPA_ANYCAST_DELAY:
				p->anycast_delay = (int)msecs_to_jiffies((unsigned)nla_get_u64(tbp[i]));
				break;
			case NDTPA_PROXY_DELAY:
				p->proxy_delay = (int)msecs_to_jiffies((unsigned)nla_get_u64(tbp[i]));
				break;
			case NDTPA_LOCKTIME:
				p->locktime = (int)msecs_to_jiffies((unsigned)nla_get_u64(tbp[i]));
				break;
			}
		}
	}
	// The thresholds and the collection interval belong to the table, not to a parameter set, and
	// may come without NDTA_PARMS.
	if (tb[NDTA_THRESH1])
		tbl->gc_thresh1 = (int)nla_get_u32(tb[NDTA_THRESH1]);
	if (tb[NDTA_THRESH2])
		tbl->gc_thresh2 = (int)nla_get_u32(tb[NDTA_THRESH2]);
	if (tb[NDTA_THRESH3])
		tbl->gc_thresh3 = (int)nla_get_u32(tb[NDTA_THRESH3]);
	if (tb[NDTA_GC_INTERVAL])
		tbl->gc_interval = (int)msecs_to_jiffies((unsigned)nla_get_u64(tb[NDTA_GC_INTERVAL]));
	local_bh_enable();
	return 0;
}

/* unres_qlen: the byte limit shown and written in whole frames. */
int unres_qlen_zero = 0, unres_qlen_max = UNRES_QLEN_MAX, int_max = 0x7FFFFFFF;

// Runs the generic integer handler on a copy of the table entry whose data is a local frame count,
// then converts back. A stored 65536 reads as 34, and writing 34 stores 64532.
int proc_unres_qlen(ctl_table *ctl, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int size;
	ctl_table tmp = *ctl;
	tmp.extra1 = &unres_qlen_zero;
	tmp.extra2 = &unres_qlen_max;
	tmp.data = &size;
	size = *(int *)ctl->data / FRAME_TRUESIZE;
	int ret = proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
	// Stored only after an accepted write; a plain read would otherwise round the byte limit down
	// to whole frames.
	if (write && !ret)
		*(int *)ctl->data = size * FRAME_TRUESIZE;
	return ret;
}

// The first 15 variables belong to a parameter set; the last 4 are the table's and appear in
// "default" only.
enum { NEIGH_VAR_COUNT_DEV = 15, NEIGH_VAR_COUNT = 19 };

struct neigh_sysctl_table {
	// One element more than the variables: the zeroed last one ends the list.
	ctl_table vars[NEIGH_VAR_COUNT + 1];
};

} // namespace

// Tells the RTNLGRP_NEIGH listeners of a change. It allocates with GFP_ATOMIC because callers such
// as the forced collection run with software interrupts disabled.
void __neigh_notify(neighbour *n, int type, int flags)
{
	net *net = dev_net(n->dev);
	int err = -ENOBUFS;
	skbuff *skb = nlmsg_new(neigh_nlmsg_size(), GFP_ATOMIC);
	if (!skb)
		goto errout;
	err = neigh_fill_info(skb, n, 0, 0, type, (unsigned)flags);
	if (err < 0) {
		/* The size is computed to fit. */
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
	return;
errout:
	// Listeners get the error on their sockets and so learn that a notice was lost and that they
	// may need to list the table again.
	rtnl_set_sk_err(net, RTNLGRP_NEIGH, err);
}

// Builds one directory of files whose data pointers lead straight into the parameter set and its
// table, so the files show and change the live values. The set must therefore outlive the
// registration.
int neigh_sysctl_register(net_device *dev, neigh_parms *p, const char *p_name, proc_handler_fn *handler)
{
	auto *t = static_cast<neigh_sysctl_table *>(kmalloc(sizeof(neigh_sysctl_table), GFP_KERNEL | __GFP_ZERO));
	if (!t)
		return -ENOBUFS;
	// The order counts: the device part is cut off by position, and the list of timed variables
	// below goes by index.
	struct {
		const char *name;
		int *data;
		proc_handler_fn *h;
		void *extra1, *extra2;
	} const vars[NEIGH_VAR_COUNT] = {
		{ "mcast_solicit", &p->mcast_probes, proc_dointvec, nullptr, nullptr },
		{ "ucast_solicit", &p->ucast_probes, proc_dointvec, nullptr, nullptr },
		{ "app_solicit", &p->app_probes, proc_dointvec, nullptr, nullptr },
		{ "retrans_time", &p->retrans_time, proc_dointvec_userhz_jiffies, nullptr, nullptr },
		{ "base_reachable_time", &p->base_reachable_time, proc_dointvec_jiffies, nullptr, nullptr },
		{ "delay_first_probe_time", &p->delay_probe_time, proc_dointvec_jiffies, nullptr, nullptr },
		{ "gc_stale_time", &p->gc_staletime, proc_dointvec_jiffies, nullptr, nullptr },
		{ "unres_qlen", &p->queue_len_bytes, proc_unres_qlen, nullptr, nullptr },
		{ "unres_qlen_bytes", &p->queue_len_bytes, proc_dointvec_minmax, &unres_qlen_zero, &int_max },
		{ "proxy_qlen", &p->proxy_qlen, proc_dointvec, nullptr, nullptr },
		{ "anycast_delay", &p->anycast_delay, proc_dointvec_userhz_jiffies, nullptr, nullptr },
		{ "proxy_delay", &p->proxy_delay, proc_dointvec_userhz_jiffies, nullptr, nullptr },
		{ "locktime", &p->locktime, proc_dointvec_userhz_jiffies, nullptr, nullptr },
		{ "retrans_time_ms", &p->retrans_time, proc_dointvec_ms_jiffies, nullptr, nullptr },
		{ "base_reachable_time_ms", &p->base_reachable_time, proc_dointvec_ms_jiffies, nullptr, nullptr },
		{ "gc_interval", &p->tbl->gc_interval, proc_dointvec_jiffies, nullptr, nullptr },
		{ "gc_thresh1", &p->tbl->gc_thresh1, proc_dointvec, nullptr, nullptr },
		{ "gc_thresh2", &p->tbl->gc_thresh2, proc_dointvec, nullptr, nullptr },
		{ "gc_thresh3", &p->tbl->gc_thresh3, proc_dointvec, nullptr, nullptr },
	};
	/* A device's directory has the set's own values; "default" adds the table's. */
	int count = dev ? NEIGH_VAR_COUNT_DEV : NEIGH_VAR_COUNT;
	for (int i = 0; i < count; i++) {
		ctl_table &e = t->vars[i];
		e.procname = vars[i].name;
		e.data = vars[i].data;
		e.maxlen = sizeof(int);
		e.mode = 0644;
		e.proc_handler = vars[i].h;
		e.extra1 = vars[i].extra1;
		e.extra2 = vars[i].extra2;
	}
	if (handler) {
		/* The protocol's handler sees the device of the directory. */
		static constexpr int timed[] = { 3, 4, 13, 14 };
		// Indexes 3 and 13 are retrans_time in its two units, 4 and 14 base_reachable_time. A
		// change to either can then be acted on by the protocol; extra1 is null for the "default"
		// directory.
		for (int i : timed) {
			t->vars[i].proc_handler = handler;
			t->vars[i].extra1 = dev;
		}
	}
	// The fixed parts take 11 characters and the terminator 1, which leaves 32 for the two names
	// together; snprintf cuts anything longer.
	char path[44];
	snprintf(path, sizeof(path), "net/%s/neigh/%s", p_name, dev ? dev->name : "default");
	// A device's files appear in its own namespace, the defaults in the initial one.
	p->sysctl_table = register_net_sysctl(dev ? dev_net(dev) : &init_net, path, t->vars);
	if (!p->sysctl_table) {
		kfree(t);
		return -ENOBUFS;
	}
	return 0;
}

// Does nothing for a set that was not registered or is already unregistered.
void neigh_sysctl_unregister(neigh_parms *p)
{
	ctl_table_header *h = p->sysctl_table;
	if (!h)
		return;
	p->sysctl_table = nullptr;
	// Taken before the header is unregistered, as the header is not to be used after that.
	ctl_table *table = h->table;
	unregister_net_sysctl_table(h);
	// The files are gone by now, so the block from neigh_sysctl_register can be freed; vars is the
	// member that was registered.
	kfree(container_of(table, neigh_sysctl_table, vars[0]));
}

int neigh_init()
{
	// Registered for family 0 rather than for one protocol; the handlers pick the table by the
	// family in the message body.
	rtnl_register(0, RTM_NEWNEIGH, neigh_add, nullptr, nullptr);
	rtnl_register(0, RTM_DELNEIGH, neigh_delete, nullptr, nullptr);
	rtnl_register(0, RTM_GETNEIGH, nullptr, neigh_dump_info, nullptr);
	rtnl_register(0, RTM_GETNEIGHTBL, nullptr, neightbl_dump_info, nullptr);
	rtnl_register(0, RTM_SETNEIGHTBL, neightbl_set, nullptr, nullptr);
	return 0;
}
subsys_initcall(neigh_init, 071);
