/*
 * Route information: what routes with equal protocol, scope, source,
 * priority, metrics and next hop share, found again through a hash by
 * content; the next hops' device hash through which a device or address
 * that goes marks them dead; and the choice among default routes.
 */
#include "fib_lookup.h"
#include <net/arp.h>
#include <net/neighbour.h>
#include <net/net_namespace.h>
#include <net/route.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/bootmem.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/netdevice.h>
#include <qarno/netlink.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <net/netlink.h>

// Indexed by route type. A non-zero error is what check_leaf returns for a matching route of that
// type; scope is the lowest value fib_create_info accepts for it, so RTN_LOCAL refuses anything
// below RT_SCOPE_HOST.
const fib_prop fib_props[RTN_MAX + 1] = {
	[RTN_UNSPEC] = {0, RT_SCOPE_NOWHERE},
	[RTN_UNICAST] = {0, RT_SCOPE_UNIVERSE},
	[RTN_LOCAL] = {0, RT_SCOPE_HOST},
	[RTN_BROADCAST] = {0, RT_SCOPE_LINK},
	[RTN_ANYCAST] = {0, RT_SCOPE_LINK},
	[RTN_MULTICAST] = {0, RT_SCOPE_UNIVERSE},
	[RTN_BLACKHOLE] = {-EINVAL, RT_SCOPE_UNIVERSE},
	[RTN_UNREACHABLE] = {-EHOSTUNREACH, RT_SCOPE_UNIVERSE},
	[RTN_PROHIBIT] = {-EACCES, RT_SCOPE_UNIVERSE},
	[RTN_THROW] = {-EAGAIN, RT_SCOPE_UNIVERSE},
	[RTN_NAT] = {-EINVAL, RT_SCOPE_NOWHERE},
	[RTN_XRESOLVE] = {-EINVAL, RT_SCOPE_NOWHERE},
};

namespace {

/* Route information that sets no metric shares these. */
u32 fib_default_metrics[RTAX_MAX];

/* The content and source hashes grow together; all three and the count change with software interrupts off. */
hlist_head *fib_info_hash;
// Holds just the entries with a preferred source, keyed by it, for fib_sync_down_addr.
hlist_head *fib_info_laddrhash;
// Zero until the first route, then 16 and doubled from there. It must stay a power of two, since
// the hash functions mask with size - 1.
unsigned fib_info_hash_size;
unsigned fib_info_cnt;

constexpr unsigned DEVINDEX_HASHBITS = 8;
constexpr unsigned DEVINDEX_HASHSIZE = 1u << DEVINDEX_HASHBITS;
// Links next hops rather than whole entries, and never grows, so its hash does not depend on
// fib_info_hash_size.
hlist_head fib_info_devhash[DEVINDEX_HASHSIZE];

// Keeps software interrupts off to the end of the enclosing block, early returns included. It
// can't be copied, as a second destructor would enable them once too often.
struct bh_guard {
	bh_guard() { local_bh_disable(); }
	~bh_guard() { local_bh_enable(); }
	bh_guard(const bh_guard &) = delete;
	bh_guard &operator=(const bh_guard &) = delete;
};

inline unsigned fib_devindex_hashfn(unsigned val)
{
	unsigned mask = DEVINDEX_HASHSIZE - 1;
	// Folds the higher bytes into the low one: index 0x102 gives 0x102 ^ 0x1 = 0x103, masked to
	// bucket 3.
	return (val ^ (val >> DEVINDEX_HASHBITS) ^ (val >> (DEVINDEX_HASHBITS * 2))) & mask;
}

// A field mixed in here must also be compared by fib_find_info, or equal entries could land in
// different buckets and never be shared.
inline unsigned fib_info_hashfn(const fib_info *fi)
{
	unsigned mask = fib_info_hash_size - 1;
	unsigned val = (unsigned)fi->fib_nhs;
	val ^= (fi->fib_protocol << 8) | fi->fib_scope;
	val ^= fi->fib_prefsrc;
	val ^= fi->fib_priority;
	val ^= fib_devindex_hashfn(fi->fib_nh[0].nh_oif);
	return (val ^ (val >> 7) ^ (val >> 12)) & mask;
}

inline unsigned fib_laddr_hashfn(__be32 val)
{
	unsigned mask = fib_info_hash_size - 1;
	return (val ^ (val >> 7) ^ (val >> 14)) & mask;
}

inline fib_info *fi_of_hash(hlist_node *n) { return container_of(n, fib_info, fib_hash); }
inline fib_info *fi_of_lhash(hlist_node *n) { return container_of(n, fib_info, fib_lhash); }
inline fib_nh *nh_of_hash(hlist_node *n) { return container_of(n, fib_nh, nh_hash); }

// Arrays up to a page come from kmalloc, larger ones from whole pages. fib_info_hash_free picks
// the release by the same limit, so it must be given the same byte count.
hlist_head *fib_info_hash_alloc(unsigned bytes)
{
	if (bytes <= PAGE_SIZE)
		return static_cast<hlist_head *>(kmalloc(bytes, GFP_KERNEL | __GFP_ZERO));
	void *p = alloc_pages_exact(bytes, GFP_KERNEL);
	if (p)
		memset(p, 0, bytes);
	return static_cast<hlist_head *>(p);
}

void fib_info_hash_free(hlist_head *hash, unsigned bytes)
{
	if (!hash)
		return;
	if (bytes <= PAGE_SIZE)
		kfree(hash);
	else
		free_pages_exact(hash, bytes);
}

// Rehashes every entry into the larger arrays and takes ownership of them. The caller passes
// zeroed arrays of new_size buckets.
void fib_info_hash_move(hlist_head *new_info_hash, hlist_head *new_laddrhash, unsigned new_size)
{
	hlist_head *old_info_hash, *old_laddrhash;
	unsigned old_size = fib_info_hash_size;
	{
		bh_guard g;
		old_info_hash = fib_info_hash;
		old_laddrhash = fib_info_laddrhash;
		// Both hash functions mask with this variable, so the new size must be in place before the
		// first entry is rehashed.
		fib_info_hash_size = new_size;
		for (unsigned i = 0; i < old_size; i++) {
			hlist_node *n = old_info_hash[i].first;
			while (n) {
				// Read before the move, because hlist_add_head overwrites the node's next pointer.
				hlist_node *next = n->next;
				fib_info *fi = fi_of_hash(n);
				hlist_add_head(&fi->fib_hash, &new_info_hash[fib_info_hashfn(fi)]);
				n = next;
			}
		}
		fib_info_hash = new_info_hash;
		for (unsigned i = 0; i < old_size; i++) {
			hlist_node *n = old_laddrhash[i].first;
			while (n) {
				hlist_node *next = n->next;
				fib_info *fi = fi_of_lhash(n);
				hlist_add_head(&fi->fib_lhash, &new_laddrhash[fib_laddr_hashfn(fi->fib_prefsrc)]);
				n = next;
			}
		}
		fib_info_laddrhash = new_laddrhash;
	}
	// The old arrays are released by the old size; the new one could pick the wrong release
	// function.
	unsigned bytes = old_size * sizeof(hlist_head);
	fib_info_hash_free(old_info_hash, bytes);
	fib_info_hash_free(old_laddrhash, bytes);
}

// Runs after the grace period, when no lookup can still hold the entry, and gives up the device
// references and cached routes with it.
void free_fib_info_rcu(rcu_callback *head)
{
	fib_info *fi = container_of(head, fib_info, rcu);
	for (int i = 0; i < fi->fib_nhs; i++) {
		fib_nh *nh = &fi->fib_nh[i];
		if (nh->nh_dev)
			dev_put(nh->nh_dev);
		fib_nh_release_routes(nh);
	}
	// The default metrics are a static array shared by many entries and must never reach kfree.
	if (fi->fib_metrics != fib_default_metrics)
		kfree(fi->fib_metrics);
	kfree(fi);
}

fib_info *fib_find_info(const fib_info *nfi)
{
	// Before the first growth there is no bucket array to index.
	if (!fib_info_hash_size)
		return nullptr;
	for (hlist_node *n = fib_info_hash[fib_info_hashfn(nfi)].first; n; n = n->next) {
		fib_info *fi = fi_of_hash(n);
		if (fi->fib_nhs != nfi->fib_nhs)
			continue;
		if (nfi->fib_protocol == fi->fib_protocol && nfi->fib_scope == fi->fib_scope &&
		    nfi->fib_prefsrc == fi->fib_prefsrc && nfi->fib_priority == fi->fib_priority &&
		    nfi->fib_type == fi->fib_type &&
		    memcmp(nfi->fib_metrics, fi->fib_metrics, sizeof(u32) * RTAX_MAX) == 0 &&
		    ((nfi->fib_flags ^ fi->fib_flags) & ~RTNH_F_DEAD) == 0) {
			// One comparison is enough, as fib_create_info gives each entry exactly one next hop.
			const fib_nh *a = &fi->fib_nh[0], *b = &nfi->fib_nh[0];
			if (a->nh_oif == b->nh_oif && a->nh_gw == b->nh_gw && a->nh_scope == b->nh_scope &&
			    ((a->nh_flags ^ b->nh_flags) & ~RTNH_F_DEAD) == 0)
				return fi;
		}
	}
	return nullptr;
}

// Finds the next hop's device, takes a reference on it and sets nh_scope. If the device turns out
// to be down after a gateway lookup, the reference stays in nh_dev and is dropped when the caller
// frees the entry.
int fib_check_nh(fib_config *cfg, fib_nh *nh)
{
	::net *net = cfg->fc_nlinfo.nl_net;
	if (nh->nh_gw) {
		if (nh->nh_flags & RTNH_F_ONLINK) {
			// An onlink gateway is taken as reachable without a route that covers it, so no lookup
			// is made; the scope, the address type and the device are checked instead.
			if (cfg->fc_scope >= RT_SCOPE_LINK)
				return -EINVAL;
			if (inet_addr_type(net, nh->nh_gw) != RTN_UNICAST)
				return -EINVAL;
			net_device *dev = __dev_get_by_index(net, nh->nh_oif);
			if (!dev)
				return -ENODEV;
			if (!(dev->flags & IFF_UP))
				return -ENETDOWN;
			nh->nh_dev = dev;
			dev_hold(dev);
			nh->nh_scope = RT_SCOPE_LINK;
			return 0;
		}
		ipv4_flow_key fl4 = {};
		fl4.daddr = nh->nh_gw;
		// The gateway must be reached through a narrower scope than the route's own. For
		// RT_SCOPE_UNIVERSE, 0, the sum is 1, which is raised to RT_SCOPE_LINK.
		fl4.scope = cfg->fc_scope + 1 > RT_SCOPE_LINK ? cfg->fc_scope + 1 : RT_SCOPE_LINK;
		fl4.oif = nh->nh_oif;
		fib_result res;
		rcu_read_lock();
		int err = fib_lookup(net, &fl4, &res);
		if (err) {
			rcu_read_unlock();
			return err;
		}
		err = -EINVAL;
		if (res.type != RTN_UNICAST && res.type != RTN_LOCAL)
			goto out;
		nh->nh_scope = res.scope;
		nh->nh_oif = FIB_RES_NH(res).nh_oif;
		nh->nh_dev = FIB_RES_DEV(res);
		if (!nh->nh_dev)
			goto out;
		// Taken before rcu_read_unlock, since after it the lookup's result no longer keeps the
		// device in place.
		dev_hold(nh->nh_dev);
		err = (nh->nh_dev->flags & IFF_UP) ? 0 : -ENETDOWN;
out:
		rcu_read_unlock();
		return err;
	}
	if (nh->nh_flags & (RTNH_F_PERVASIVE | RTNH_F_ONLINK))
		return -EINVAL;
	net_device *dev = __dev_get_by_index(net, nh->nh_oif);
	in_device *in_dev = dev ? __in_dev_get_rtnl(dev) : nullptr;
	if (!in_dev)
		return -ENODEV;
	if (!(dev->flags & IFF_UP))
		return -ENETDOWN;
	nh->nh_dev = dev;
	dev_hold(dev);
	// Without a gateway the destination is itself the neighbour, so the next hop counts as on this
	// host.
	nh->nh_scope = RT_SCOPE_HOST;
	return 0;
}

} // namespace

// Stores the chosen source together with the address generation it was chosen under, which lets
// FIB_RES_PREFSRC notice when addresses have changed.
__be32 fib_info_update_nh_saddr(::net *net, fib_nh *nh)
{
	nh->nh_saddr = inet_select_addr(nh->nh_dev, nh->nh_gw, nh->nh_parent->fib_scope);
	nh->nh_saddr_genid = fib_dev_addr_genid(net);
	return nh->nh_saddr;
}

// The route's preferred source wins; then the next hop's stored address if its generation is
// current; else the address is selected anew and stored.
__be32 FIB_RES_PREFSRC(::net *net, const fib_result &res)
{
	if (res.fi->fib_prefsrc)
		return res.fi->fib_prefsrc;
	fib_nh &nh = FIB_RES_NH(res);
	if (nh.nh_saddr_genid == fib_dev_addr_genid(net))
		return nh.nh_saddr;
	return fib_info_update_nh_saddr(net, &nh);
}

void free_fib_info(fib_info *fi)
{
	// An entry that is not marked dead may still be hashed, so it is reported and kept rather than
	// freed under its users.
	if (!fi->fib_dead) {
		pr_warning("Freeing alive fib_info %p\n", (void *)fi);
		return;
	}
	bh_guard g;
	fib_info_cnt--;
	call_rcu_sched(&fi->rcu, free_fib_info_rcu);
}

// fib_treeref counts the table's uses of an entry. The last release takes it out of the hashes so
// that no new route can share it; the memory stays until the other references are gone.
void fib_release_info(fib_info *fi)
{
	if (!fi)
		return;
	{
		bh_guard g;
		if (--fi->fib_treeref != 0)
			return;
		hlist_del(&fi->fib_hash);
		if (fi->fib_prefsrc)
			hlist_del(&fi->fib_lhash);
		// Mirrors fib_create_info, which hashes a next hop only when it has a device.
		for (int i = 0; i < fi->fib_nhs; i++)
			if (fi->fib_nh[i].nh_dev)
				hlist_del(&fi->fib_nh[i].nh_hash);
		fi->fib_dead = 1;
	}
	// Comes after fib_dead is set, because free_fib_info refuses an entry that is not dead.
	fib_info_put(fi);
}

// The list is sorted by falling TOS, then rising priority. With (16, 0), (0, 5), (0, 10), a search
// for TOS 0 and priority 7 returns the third; one for TOS 8 returns the second, the alias a new
// entry must go before. Callers check for an exact match themselves.
fib_alias *fib_find_alias(list_head *fah, u8 tos, u32 prio)
{
	if (!fah)
		return nullptr;
	fib_alias *fa;
	list_for_each_entry (fa, fah, fa_list) {
		if (fa->fa_tos > tos)
			continue;
		if (fa->fa_info->fib_priority >= prio || fa->fa_tos < tos)
			return fa;
	}
	return nullptr;
}

// Returns 0 for a match and 1 for none. Zero fields in the request are wildcards.
int fib_nh_match(fib_config *cfg, fib_info *fi)
{
	if (cfg->fc_priority && cfg->fc_priority != fi->fib_priority)
		return 1;
	if (cfg->fc_oif || cfg->fc_gw) {
		if ((!cfg->fc_oif || cfg->fc_oif == fi->fib_nh[0].nh_oif) &&
		    (!cfg->fc_gw || cfg->fc_gw == fi->fib_nh[0].nh_gw))
			return 0;
		return 1;
	}
	return 0;
}

// Builds an entry from the request, resolves its next hop, and returns either an equal one already
// hashed or the new one, with a tree reference for the caller to drop through fib_release_info.
// Errors come back as an ERR_PTR, never as null.
fib_info *fib_create_info(fib_config *cfg)
{
	int err;
	fib_info *fi = nullptr, *ofi;
	fib_nh *nh;

	if (cfg->fc_type > RTN_MAX)
		return (fib_info *)ERR_PTR(-EINVAL);
	if (fib_props[cfg->fc_type].scope > cfg->fc_scope)
		return (fib_info *)ERR_PTR(-EINVAL);

	// Grows once there are as many entries as buckets. When memory is short the old arrays stay in
	// use with longer chains; only a first allocation that fails is an error.
	if (fib_info_cnt >= fib_info_hash_size) {
		unsigned new_size = fib_info_hash_size << 1;
		if (!new_size)
			new_size = 16;
		unsigned bytes = new_size * sizeof(hlist_head);
		hlist_head *new_info_hash = fib_info_hash_alloc(bytes);
		hlist_head *new_laddrhash = fib_info_hash_alloc(bytes);
		if (!new_info_hash || !new_laddrhash) {
			fib_info_hash_free(new_info_hash, bytes);
			fib_info_hash_free(new_laddrhash, bytes);
		} else
			fib_info_hash_move(new_info_hash, new_laddrhash, new_size);
		if (!fib_info_hash_size)
			return (fib_info *)ERR_PTR(-ENOBUFS);
	}

	fi = static_cast<fib_info *>(kmalloc(sizeof(fib_info), GFP_KERNEL | __GFP_ZERO));
	if (!fi)
		return (fib_info *)ERR_PTR(-ENOBUFS);
	if (cfg->fc_mx) {
		fi->fib_metrics = static_cast<u32 *>(kmalloc(sizeof(u32) * RTAX_MAX, GFP_KERNEL | __GFP_ZERO));
		if (!fi->fib_metrics) {
			kfree(fi);
			return (fib_info *)ERR_PTR(-ENOBUFS);
		}
	} else
		fi->fib_metrics = fib_default_metrics;
	{
		bh_guard g;
		// Counted before the first jump to failure, where free_fib_info counts down again. The
		// earlier return frees fi directly for that reason.
		fib_info_cnt++;
	}

	fi->fib_net = cfg->fc_nlinfo.nl_net;
	fi->fib_protocol = cfg->fc_protocol;
	fi->fib_scope = cfg->fc_scope;
	fi->fib_flags = cfg->fc_flags;
	fi->fib_priority = cfg->fc_priority;
	fi->fib_prefsrc = cfg->fc_prefsrc;
	fi->fib_type = cfg->fc_type;
	fi->fib_nhs = 1;
	nh = &fi->fib_nh[0];
	nh->nh_parent = fi;
	nh->nh_pcpu_rth_output = static_cast<rtable **>(kmalloc(sizeof(rtable *), GFP_KERNEL | __GFP_ZERO));
	err = -ENOBUFS;
	if (!nh->nh_pcpu_rth_output)
		goto failure;

	if (cfg->fc_mx) {
		const nlattr *nla = cfg->fc_mx;
		int remaining = cfg->fc_mx_len;
		for (; nla_ok(nla, remaining); nla = nla_next(nla, &remaining)) {
			int type = nla_type(nla);
			if (!type)
				continue;
			err = -EINVAL;
			/* The request's own attribute lengths are not to be trusted. */
			if (type > RTAX_MAX || nla_len(nla) < (int)sizeof(u32))
				goto failure;
			u32 val;
			memcpy(&val, nla_data(nla), sizeof(val));
			// Leaves room for 20 bytes each of IP and TCP header in the largest IPv4 packet: 65535
			// - 40 = 65495.
			if (type == RTAX_ADVMSS && val > 65535 - 40)
				val = 65535 - 40;
			/* A route MTU below a header and one fragment unit is stored as asked; the route's MTU is floored where it is used. */
			if (type == RTAX_MTU && val > 65535 - 15)
				val = 65535 - 15;
			// Attribute types start at 1 and the array at 0.
			fi->fib_metrics[type - 1] = val;
		}
	}

	err = -EINVAL;
	if (cfg->fc_mp)
		goto failure;
	nh->nh_oif = cfg->fc_oif;
	nh->nh_gw = cfg->fc_gw;
	nh->nh_flags = cfg->fc_flags;

	// Types such as blackhole or unreachable send nothing, so a gateway or interface is refused,
	// and nh_dev stays null through linking.
	if (fib_props[cfg->fc_type].error) {
		if (cfg->fc_gw || cfg->fc_oif)
			goto failure;
		goto link_it;
	}
	switch (cfg->fc_type) {
	case RTN_UNICAST: case RTN_LOCAL: case RTN_BROADCAST: case RTN_ANYCAST: case RTN_MULTICAST:
		break;
	default:
		goto failure;
	}
	if (cfg->fc_scope > RT_SCOPE_HOST)
		goto failure;

	// A host-scope route ends on this machine: no gateway may follow, and RT_SCOPE_NOWHERE marks
	// that there is no further hop. dev_get_by_index already takes the device reference.
	if (cfg->fc_scope == RT_SCOPE_HOST) {
		if (nh->nh_gw)
			goto failure;
		nh->nh_scope = RT_SCOPE_NOWHERE;
		nh->nh_dev = dev_get_by_index(cfg->fc_nlinfo.nl_net, nh->nh_oif);
		err = -ENODEV;
		if (!nh->nh_dev)
			goto failure;
	} else {
		err = fib_check_nh(cfg, nh);
		if (err)
			goto failure;
	}

	if (fi->fib_prefsrc) {
		// The preferred source must be a local address. A local route for that very address is let
		// through, since this route may be what makes it local.
		if (cfg->fc_type != RTN_LOCAL || !cfg->fc_dst || fi->fib_prefsrc != cfg->fc_dst)
			if (inet_addr_type(cfg->fc_nlinfo.nl_net, fi->fib_prefsrc) != RTN_LOCAL) {
				err = -EINVAL;
				goto failure;
			}
	}
	fib_info_update_nh_saddr(cfg->fc_nlinfo.nl_net, nh);

link_it:
	ofi = fib_find_info(fi);
	if (ofi) {
		// The duplicate was never hashed, so it can go at once; marking it dead is what
		// free_fib_info requires.
		fi->fib_dead = 1;
		free_fib_info(fi);
		ofi->fib_treeref++;
		return ofi;
	}
	// One reference for the table and one in fib_clntref, which fib_release_info puts when the
	// table's last use ends.
	fi->fib_treeref++;
	__atomic_add_fetch(&fi->fib_clntref, 1, __ATOMIC_RELAXED);
	{
		bh_guard g;
		hlist_add_head(&fi->fib_hash, &fib_info_hash[fib_info_hashfn(fi)]);
		if (fi->fib_prefsrc)
			hlist_add_head(&fi->fib_lhash, &fib_info_laddrhash[fib_laddr_hashfn(fi->fib_prefsrc)]);
		if (nh->nh_dev)
			hlist_add_head(&nh->nh_hash, &fib_info_devhash[fib_devindex_hashfn(nh->nh_dev->ifindex)]);
	}
	return fi;

failure:
	fi->fib_dead = 1;
	free_fib_info(fi);
	return (fib_info *)ERR_PTR(err);
}

// Only marks entries whose preferred source goes away and returns their number; fib_table_flush is
// what removes their aliases.
int fib_sync_down_addr(::net *net, __be32 local)
{
	if (!fib_info_laddrhash || local == 0)
		return 0;
	int ret = 0;
	for (hlist_node *n = fib_info_laddrhash[fib_laddr_hashfn(local)].first; n; n = n->next) {
		fib_info *fi = fi_of_lhash(n);
		if (fi->fib_net != net)
			continue;
		if (fi->fib_prefsrc == local) {
			fi->fib_flags |= RTNH_F_DEAD;
			ret++;
		}
	}
	return ret;
}

int fib_sync_down_dev(net_device *dev, int force)
{
	// Next hops of this scope are spared. Without force that is RT_SCOPE_NOWHERE, so host-scope
	// routes outlive a device going down; with force it is -1, which fits none of them.
	int ret = 0, scope = force ? -1 : RT_SCOPE_NOWHERE;
	fib_info *prev_fi = nullptr;
	for (hlist_node *n = fib_info_devhash[fib_devindex_hashfn(dev->ifindex)].first; n; n = n->next) {
		fib_nh *nh = nh_of_hash(n);
		fib_info *fi = nh->nh_parent;
		if (nh->nh_dev != dev || fi == prev_fi)
			continue;
		prev_fi = fi;
		int dead = 0;
		for (int i = 0; i < fi->fib_nhs; i++) {
			fib_nh *nexthop = &fi->fib_nh[i];
			if (nexthop->nh_flags & RTNH_F_DEAD)
				dead++;
			else if (nexthop->nh_dev == dev && nexthop->nh_scope != scope) {
				nexthop->nh_flags |= RTNH_F_DEAD;
				dead++;
			}
		}
		// The route as a whole is dead only when no next hop is left alive.
		if (dead == fi->fib_nhs) {
			fi->fib_flags |= RTNH_F_DEAD;
			ret++;
		}
	}
	return ret;
}

// Returns 0 if a live next hop on dev uses gw, -1 otherwise.
int ip_fib_check_default(__be32 gw, net_device *dev)
{
	bh_guard g;
	for (hlist_node *n = fib_info_devhash[fib_devindex_hashfn(dev->ifindex)].first; n; n = n->next) {
		fib_nh *nh = nh_of_hash(n);
		if (nh->nh_dev == dev && nh->nh_gw == gw && !(nh->nh_flags & RTNH_F_DEAD))
			return 0;
	}
	return -1;
}

// Returns 0 when the gateway may be used, 1 when the search should go on. A reachable neighbour
// always passes; one that is merely valid passes unless it is the current default (order == dflt),
// which gives the others a turn. A rejected entry is kept as last resort if valid, or if none is
// kept yet and it comes after the current default.
int fib_detect_death(fib_info *fi, int order, fib_info **last_resort, int *last_idx, int dflt)
{
	int state = NUD_NONE;
	neighbour *n = neigh_lookup(&arp_tbl, &fi->fib_nh[0].nh_gw, fi->fib_nh[0].nh_dev);
	if (n) {
		state = n->nud_state;
		neigh_release(n);
	}
	if (state == NUD_REACHABLE)
		return 0;
	if ((state & NUD_VALID) && order != dflt)
		return 0;
	if ((state & NUD_VALID) || (*last_idx < 0 && order > dflt)) {
		*last_resort = fi;
		*last_idx = order;
	}
	return 1;
}

// Picks among equally good default routes by the state of their gateways. tb_default remembers the
// position chosen, so that the next call can judge it against the rest; -1 stands for no choice.
void fib_select_default(fib_result *res)
{
	fib_info *fi = nullptr, *last_resort = nullptr;
	fib_table *tb = res->table;
	int order = -1, last_idx = -1;
	list_head *fa_head = res->fa_head;

	fib_alias *fa;
	list_for_each_entry (fa, fa_head, fa_list) {
		fib_info *next_fi = fa->fa_info;
		if (next_fi->fib_scope != res->scope || fa->fa_type != RTN_UNICAST)
			continue;
		if (next_fi->fib_priority > res->fi->fib_priority)
			break;
		if (!next_fi->fib_nh[0].nh_gw || next_fi->fib_nh[0].nh_scope != RT_SCOPE_LINK)
			continue;
		fib_alias_accessed(fa);
		if (!fi) {
			// The first candidate must be the route the lookup found; otherwise the lookup's own
			// choice is left alone.
			if (next_fi != res->fi)
				break;
		} else if (!fib_detect_death(fi, order, &last_resort, &last_idx, tb->tb_default)) {
			res->fi = fi;
			tb->tb_default = order;
			return;
		}
		// Each candidate is judged one round later, when the next one is seen, so a list with a
		// single candidate never asks for its neighbour.
		fi = next_fi;
		order++;
	}
	// With no candidate or just one (order 0) there is nothing to choose, and the result stays.
	if (order <= 0 || !fi) {
		tb->tb_default = -1;
		return;
	}
	if (!fib_detect_death(fi, order, &last_resort, &last_idx, tb->tb_default)) {
		res->fi = fi;
		tb->tb_default = order;
		return;
	}
	// No gateway passed, so the best of the rejected ones is used if there is one; otherwise the
	// result stays and tb_default becomes -1.
	if (last_idx >= 0)
		res->fi = last_resort;
	tb->tb_default = last_idx;
}
