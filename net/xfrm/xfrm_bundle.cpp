/*
 * Bundles: the chains of route entries that carry a flow through its
 * transforms, built from the states a policy's templates find, kept per
 * flow in the flow cache and checked cheaply on every later use. Also
 * the families' policy records, the default route operations of bundle
 * entries and the hold queue of flows still waiting for their states.
 */
#include <net/xfrm.h>
#include <net/ip_fib.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>


kmem_cache *xfrm_dst_cache;

static xfrm_policy_family *xfrm_policy_afinfo[XFRM_FAMILY_MAX]; /* [rcu] */

/* Bundles of socket policies, which bypass the flow cache, linked through dst.next. */
static dst_cache_entry *xfrm_policy_sk_bundles; /* [B] */

/* ---- Family records ---- */

static dst_ops *xfrm_net_dst_ops(struct net *net, unsigned family)
{
	xfrm_per_net *x = xfrm_pernet(net);
	return family == AF_INET ? &x->xfrm4_dst_ops : &x->xfrm6_dst_ops;
}

xfrm_policy_family *xfrm_policy_get_afinfo(unsigned family)
{
	if (family >= XFRM_FAMILY_MAX)
		return nullptr;
	rcu_read_lock();
	xfrm_policy_family *afinfo = rcu_dereference(xfrm_policy_afinfo[family]);
	if (!afinfo)
		rcu_read_unlock();
	return afinfo;
}

void xfrm_policy_put_afinfo(xfrm_policy_family *) { rcu_read_unlock(); }

static dst_cache_entry *xfrm_dst_check(dst_cache_entry *dst, u32 cookie);
static unsigned int xfrm_default_advmss(const dst_cache_entry *dst);
static unsigned int xfrm_mtu(const dst_cache_entry *dst);
static dst_cache_entry *xfrm_negative_advice(dst_cache_entry *dst);
static void xfrm_link_failure(skbuff *skb);
static neighbour *xfrm_neigh_lookup(const dst_cache_entry *dst, skbuff *skb, const void *daddr);

int xfrm_policy_register_afinfo(xfrm_policy_family *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	if (xfrm_policy_afinfo[afinfo->family])
		return -ENOBUFS; /* the namespaces keep the copies of the record they have */
	::dst_ops *ops = afinfo->dst_ops;
	if (!ops->kmem_cachep)
		ops->kmem_cachep = xfrm_dst_cache;
	if (!ops->check)
		ops->check = xfrm_dst_check;
	if (!ops->default_advmss)
		ops->default_advmss = xfrm_default_advmss;
	if (!ops->mtu)
		ops->mtu = xfrm_mtu;
	if (!ops->negative_advice)
		ops->negative_advice = xfrm_negative_advice;
	if (!ops->link_failure)
		ops->link_failure = xfrm_link_failure;
	if (!ops->neigh_lookup)
		ops->neigh_lookup = xfrm_neigh_lookup;
	if (!afinfo->garbage_collect)
		afinfo->garbage_collect = xfrm_garbage_collect_deferred;
	rcu_assign_pointer(xfrm_policy_afinfo[afinfo->family], afinfo);

	rtnl_lock();
	struct net *net;
	for_each_net(net) {
		if (xfrm_pernet(net) && (afinfo->family == AF_INET || afinfo->family == AF_INET6))
			*xfrm_net_dst_ops(net, afinfo->family) = *ops;
	}
	rtnl_unlock();
	return 0;
}

int xfrm_policy_unregister_afinfo(xfrm_policy_family *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	if (xfrm_policy_afinfo[afinfo->family] != afinfo)
		return -EINVAL;
	rcu_assign_pointer(xfrm_policy_afinfo[afinfo->family], nullptr);
	synchronize_sched();
	::dst_ops *ops = afinfo->dst_ops;
	ops->kmem_cachep = nullptr;
	ops->check = nullptr;
	ops->negative_advice = nullptr;
	ops->link_failure = nullptr;
	afinfo->garbage_collect = nullptr;
	return 0;
}

/* ---- Entries ---- */

static void dst_copy_metrics(dst_cache_entry *dst, const dst_cache_entry *src)
{
	if (u32 *p = dst_metrics_write_ptr(dst))
		memcpy(p, dst_metrics_ptr(src), DST_METRICS_MAX * sizeof(u32));
}

/* The entry when still good for cookie: checked only when its validity is in doubt. */
static dst_cache_entry *dst_check(dst_cache_entry *dst, u32 cookie)
{
	if (dst->obsolete)
		dst = dst->ops->check(dst, cookie);
	return dst;
}

static xfrm_dst *xfrm_alloc_dst(struct net *net, unsigned family)
{
	xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return static_cast<xfrm_dst *>(ERR_PTR(-EINVAL));
	auto *xdst = static_cast<xfrm_dst *>(dst_alloc(xfrm_net_dst_ops(net, family), nullptr, 0, DST_OBSOLETE_NONE, 0));
	if (!xdst) {
		xfrm_policy_put_afinfo(afinfo);
		return static_cast<xfrm_dst *>(ERR_PTR(-ENOBUFS));
	}
	char *rest = reinterpret_cast<char *>(xdst) + sizeof(dst_cache_entry);
	memset(rest, 0, sizeof(xfrm_dst) - sizeof(dst_cache_entry));
	xdst->flo.ops = &xfrm_bundle_fc_ops;
	int err = afinfo->init_dst ? afinfo->init_dst(net, xdst) : 0;
	xfrm_policy_put_afinfo(afinfo);
	if (err) {
		dst_destroy(&xdst->u.dst);
		return static_cast<xfrm_dst *>(ERR_PTR(err));
	}
	return xdst;
}

/* The cache's or the socket list's hold goes: destroyed now when unused, else when the last user lets go. */
static void xfrm_dst_free(dst_cache_entry *dst)
{
	if (dst->obsolete > 0)
		return;
	if (!__atomic_load_n(&dst->__refcnt, __ATOMIC_ACQUIRE)) {
		if (dst_cache_entry *child = dst_destroy(dst))
			__dst_free(child);
	} else {
		__dst_free(dst);
	}
}

static void xfrm_pols_put(xfrm_policy **pols, int npols)
{
	while (--npols >= 0)
		xfrm_pol_put(pols[npols]);
}

static u8 xfrm_flow_flags(const void *fl) { return static_cast<const ipv4_flow_key *>(fl)->flags; }
static_assert(__builtin_offsetof(ipv4_flow_key, flags) == __builtin_offsetof(ipv6_flow_key, flags));

/* The flow's addresses as addresses of its family. */
static void xfrm_flowi_addrs(const void *fl, unsigned family, xfrm_address_t *daddr, xfrm_address_t *saddr)
{
	*daddr = {};
	*saddr = {};
	if (family == AF_INET) {
		auto *k = static_cast<const ipv4_flow_key *>(fl);
		daddr->a4 = k->daddr;
		saddr->a4 = k->saddr;
	} else if (family == AF_INET6) {
		auto *k = static_cast<const ipv6_flow_key *>(fl);
		memcpy(daddr->b, k->daddr, 16);
		memcpy(saddr->b, k->saddr, 16);
	}
}

static bool xfrm_addr_any(const xfrm_address_t *a, unsigned family)
{
	if (family == AF_INET)
		return !a->a4;
	return !(a->a6[0] | a->a6[1] | a->a6[2] | a->a6[3]);
}

xfrm_encap_mode *xfrm_ip2inner_mode(xfrm_state *x, int ipproto)
{
	if ((ipproto == IPPROTO_IPIP && x->props.family == AF_INET) ||
	    (ipproto == IPPROTO_IPV6 && x->props.family == AF_INET6))
		return x->inner_mode;
	return x->inner_mode_iaf;
}

/* ---- Template resolution and bundle creation ---- */

static int xfrm_get_saddr(struct net *net, xfrm_address_t *local, const xfrm_address_t *remote, unsigned family)
{
	xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return -EINVAL;
	int err = afinfo->get_saddr(net, local, remote);
	xfrm_policy_put_afinfo(afinfo);
	return err;
}

/* The states policy's templates find for fl, appended to xfrm from nx on; their number or an error. */
static int xfrm_tmpl_resolve_one(struct net *net, xfrm_policy *policy, const void *fl, xfrm_state **xfrm, int nx,
				 unsigned family)
{
	if (nx + policy->xfrm_nr >= XFRM_MAX_DEPTH)
		return -ENOBUFS;
	xfrm_address_t daddr, saddr;
	xfrm_flowi_addrs(fl, family, &daddr, &saddr);
	int n = nx, error = 0;
	for (int i = 0; i < policy->xfrm_nr; i++) {
		xfrm_policy_template *tmpl = &policy->xfrm_vec[i];
		xfrm_address_t remote = daddr, local = saddr;
		if (tmpl->mode == XFRM_MODE_TUNNEL || tmpl->mode == XFRM_MODE_BEET) {
			remote = tmpl->id.daddr;
			local = tmpl->saddr;
			if (xfrm_addr_any(&local, tmpl->encap_family)) {
				error = xfrm_get_saddr(net, &local, &remote, tmpl->encap_family);
				if (error)
					goto fail;
			}
		}
		{
			xfrm_state *x = xfrm_state_find(&remote, &local, fl, tmpl, policy, &error, family);
			if (x && x->km.state == XFRM_STATE_VALID) {
				xfrm[n++] = x;
				daddr = remote;
				saddr = local;
				continue;
			}
			if (x) {
				error = x->km.state == XFRM_STATE_ERROR ? -EINVAL : -EAGAIN;
				xfrm_state_put(x);
			} else if (error == -ESRCH) {
				error = -EAGAIN;
			}
		}
		if (!tmpl->optional)
			goto fail;
	}
	return n - nx;
fail:
	for (int i = nx; i < n; i++)
		xfrm_state_put(xfrm[i]);
	return error;
}

static int xfrm_tmpl_resolve(struct net *net, xfrm_policy **pols, int npols, const void *fl, xfrm_state **xfrm,
			     unsigned family)
{
	int cnx = 0;
	for (int i = 0; i < npols; i++) {
		int ret = xfrm_tmpl_resolve_one(net, pols[i], fl, xfrm, cnx, family);
		if (ret < 0) {
			for (int j = 0; j < cnx; j++)
				xfrm_state_put(xfrm[j]);
			return ret;
		}
		cnx += ret;
	}
	return cnx;
}

static int xfrm_get_tos(const void *fl, unsigned family)
{
	xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return -EINVAL;
	int tos = afinfo->get_tos(fl);
	xfrm_policy_put_afinfo(afinfo);
	return tos;
}

static dst_cache_entry *xfrm_dst_lookup(xfrm_state *x, int tos, xfrm_address_t *prev_saddr,
					xfrm_address_t *prev_daddr, unsigned family)
{
	xfrm_address_t *saddr = &x->props.saddr, *daddr = &x->id.daddr;
	if (x->type->flags & XFRM_TYPE_LOCAL_COADDR)
		saddr = x->coaddr;
	if (x->type->flags & XFRM_TYPE_REMOTE_COADDR)
		daddr = x->coaddr;
	xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo)
		return static_cast<dst_cache_entry *>(ERR_PTR(-EAFNOSUPPORT));
	dst_cache_entry *dst = afinfo->dst_lookup(x->xs_net, tos, saddr, daddr);
	xfrm_policy_put_afinfo(afinfo);
	if (!IS_ERR(dst)) {
		if (prev_saddr != saddr)
			*prev_saddr = *saddr;
		if (prev_daddr != daddr)
			*prev_daddr = *daddr;
	}
	return dst;
}

static int xfrm_init_path(xfrm_dst *path, dst_cache_entry *dst, int nfheader_len)
{
	xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(dst->ops->family);
	if (!afinfo)
		return -EINVAL;
	int err = afinfo->init_path(path, dst, nfheader_len);
	xfrm_policy_put_afinfo(afinfo);
	return err;
}

static int xfrm_fill_dst(xfrm_dst *xdst, net_device *dev, const void *fl)
{
	xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(xdst->u.dst.ops->family);
	if (!afinfo)
		return -EINVAL;
	int err = afinfo->fill_dst(xdst, dev, fl);
	xfrm_policy_put_afinfo(afinfo);
	return err;
}

/* MTUs from the last entry (dst) back to the first. */
static void xfrm_init_pmtu(dst_cache_entry *dst)
{
	do {
		xfrm_dst *xdst = to_xfrm_dst(dst);
		u32 pmtu = dst_mtu(dst->child);
		xdst->child_mtu_cached = pmtu;
		pmtu = (u32)xfrm_state_mtu(dst->xfrm, (int)pmtu);
		u32 route_mtu = dst_mtu(xdst->route);
		xdst->route_mtu_cached = route_mtu;
		if (pmtu > route_mtu)
			pmtu = route_mtu;
		dst_metric_set(dst, RTAX_MTU, pmtu);
	} while ((dst = dst->next));
}

/* One entry per state, the first returned; the states' references pass to the entries. */
static dst_cache_entry *xfrm_bundle_create(struct net *net, xfrm_policy *policy, xfrm_state **xfrm, int nx,
					   const void *fl, dst_cache_entry *dst)
{
	unsigned family = policy->selector.family;
	xfrm_address_t daddr, saddr;
	xfrm_flowi_addrs(fl, family, &daddr, &saddr);
	dst_cache_entry *dst0 = nullptr, *dst_prev = nullptr;
	int i = 0, err, header_len = 0, nfheader_len = 0, trailer_len = 0;
	net_device *dev;

	int tos = xfrm_get_tos(fl, family);
	if (tos < 0) {
		err = tos;
		goto put_states;
	}
	dst_hold(dst);
	for (; i < nx; i++) {
		xfrm_dst *xdst = xfrm_alloc_dst(net, family);
		if (IS_ERR(xdst)) {
			err = (int)PTR_ERR(xdst);
			dst_release(dst);
			goto put_states;
		}
		dst_cache_entry *dst1 = &xdst->u.dst;
		xfrm_encap_mode *inner_mode = xfrm[i]->sel.family == AF_UNSPEC
						      ? xfrm_ip2inner_mode(xfrm[i], xfrm_af2proto(family))
						      : xfrm[i]->inner_mode;
		if (!inner_mode) {
			err = -EAFNOSUPPORT;
			dst_release(dst);
			dst_destroy(dst1);
			goto put_states;
		}
		if (!dst_prev) {
			dst0 = dst1;
		} else {
			dst_prev->child = dst_clone(dst1);
			dst1->flags |= DST_NOHASH;
		}
		xdst->route = dst;
		dst_copy_metrics(dst1, dst);
		if (xfrm[i]->props.mode != XFRM_MODE_TRANSPORT) {
			family = xfrm[i]->props.family;
			dst = xfrm_dst_lookup(xfrm[i], tos, &saddr, &daddr, family);
			if (IS_ERR(dst)) {
				err = (int)PTR_ERR(dst);
				goto put_states;
			}
		} else {
			dst_hold(dst);
		}
		dst1->xfrm = xfrm[i];
		xdst->xfrm_genid = xfrm[i]->genid;
		dst1->obsolete = DST_OBSOLETE_FORCE_CHK;
		dst1->flags |= DST_HOST;
		dst1->lastuse = jiffies;
		dst1->input = dst_discard;
		dst1->output = inner_mode->afinfo->output;
		dst1->next = dst_prev;
		dst_prev = dst1;
		header_len += xfrm[i]->props.header_len;
		if (xfrm[i]->type->flags & XFRM_TYPE_NON_FRAGMENT)
			nfheader_len += xfrm[i]->props.header_len;
		trailer_len += xfrm[i]->props.trailer_len;
	}

	dst_prev->child = dst;
	dst0->path = dst;
	err = -ENODEV;
	dev = dst->dev;
	if (!dev)
		goto free_dst;
	xfrm_init_path(to_xfrm_dst(dst0), dst, nfheader_len);
	xfrm_init_pmtu(dst_prev);
	for (dst_prev = dst0; dst_prev != dst; dst_prev = dst_prev->child) {
		err = xfrm_fill_dst(to_xfrm_dst(dst_prev), dev, fl);
		if (err)
			goto free_dst;
		dst_prev->header_len = (u16)header_len;
		dst_prev->trailer_len = (u16)trailer_len;
		header_len -= dst_prev->xfrm->props.header_len;
		trailer_len -= dst_prev->xfrm->props.trailer_len;
	}
	return dst0;

put_states:
	for (; i < nx; i++)
		xfrm_state_put(xfrm[i]);
free_dst:
	if (dst0)
		xfrm_dst_free(dst0);
	return static_cast<dst_cache_entry *>(ERR_PTR(err));
}

/* A bundle for pols and fl, NULL when no state is needed, or an error (-EAGAIN: states missing). */
static xfrm_dst *xfrm_resolve_and_create_bundle(struct net *net, xfrm_policy **pols, int num_pols, const void *fl,
						unsigned family, dst_cache_entry *dst_orig)
{
	xfrm_state *xfrm[XFRM_MAX_DEPTH];
	int err = xfrm_tmpl_resolve(net, pols, num_pols, fl, xfrm, family);
	if (err <= 0)
		return err ? static_cast<xfrm_dst *>(ERR_PTR(err)) : nullptr;
	dst_cache_entry *dst = xfrm_bundle_create(net, pols[0], xfrm, err, fl, dst_orig);
	if (IS_ERR(dst))
		return static_cast<xfrm_dst *>(static_cast<void *>(dst));
	xfrm_dst *xdst = to_xfrm_dst(dst);
	xdst->num_xfrms = err;
	xdst->num_pols = num_pols;
	memcpy(xdst->pols, pols, sizeof(xfrm_policy *) * num_pols);
	xdst->policy_genid = (u32)__atomic_load_n(&pols[0]->genid, __ATOMIC_RELAXED);
	return xdst;
}

/* ---- Validity ---- */

bool xfrm_bundle_ok(xfrm_dst *first)
{
	dst_cache_entry *dst = &first->u.dst;
	if (!dst_check(dst->path, first->path_cookie) || (dst->dev && !netif_running(dst->dev)))
		return false;
	if (dst->flags & DST_XFRM_QUEUE)
		return true;

	xfrm_dst *last = nullptr;
	do {
		xfrm_dst *xdst = to_xfrm_dst(dst);
		if (dst->xfrm->km.state != XFRM_STATE_VALID)
			return false;
		if (xdst->xfrm_genid != dst->xfrm->genid)
			return false;
		if (first->num_pols > 0 &&
		    first->policy_genid != (u32)__atomic_load_n(&first->pols[0]->genid, __ATOMIC_RELAXED))
			return false;
		u32 mtu = dst_mtu(dst->child);
		if (xdst->child_mtu_cached != mtu) {
			last = xdst;
			xdst->child_mtu_cached = mtu;
		}
		if (!dst_check(xdst->route, xdst->route_cookie))
			return false;
		mtu = dst_mtu(xdst->route);
		if (xdst->route_mtu_cached != mtu) {
			last = xdst;
			xdst->route_mtu_cached = mtu;
		}
		dst = dst->child;
	} while (dst->xfrm);

	if (!last)
		return true;
	u32 mtu = last->child_mtu_cached;
	for (;;) {
		dst = &last->u.dst;
		mtu = (u32)xfrm_state_mtu(dst->xfrm, (int)mtu);
		if (mtu > last->route_mtu_cached)
			mtu = last->route_mtu_cached;
		dst_metric_set(dst, RTAX_MTU, mtu);
		if (last == first)
			break;
		last = to_xfrm_dst(last->u.dst.next);
		last->child_mtu_cached = mtu;
	}
	return true;
}

/* ---- Route operations of bundle entries ---- */

static dst_cache_entry *xfrm_dst_check(dst_cache_entry *dst, u32)
{
	return dst->obsolete < 0 && xfrm_bundle_ok(to_xfrm_dst(dst)) ? dst : nullptr;
}

static unsigned int xfrm_default_advmss(const dst_cache_entry *dst)
{
	const dst_cache_entry *path = dst->path;
	u32 advmss = dst_metric_raw(path, RTAX_ADVMSS);
	return advmss ? advmss : path->ops->default_advmss(path);
}

static unsigned int xfrm_mtu(const dst_cache_entry *dst)
{
	u32 mtu = dst_metric_raw(dst, RTAX_MTU);
	return mtu ? mtu : dst_mtu(dst->path);
}

static dst_cache_entry *xfrm_negative_advice(dst_cache_entry *dst)
{
	if (dst && dst->obsolete) {
		dst_release(dst);
		dst = nullptr;
	}
	return dst;
}

static void xfrm_link_failure(skbuff *) {}

static neighbour *xfrm_neigh_lookup(const dst_cache_entry *dst, skbuff *skb, const void *daddr)
{
	return dst->path->ops->neigh_lookup(dst, skb, daddr);
}

void xfrm_dst_ifdown(dst_cache_entry *dst, net_device *dev)
{
	while ((dst = dst->child) && dst->xfrm && dst->dev == dev) {
		dst->dev = dev_net(dev)->loopback_dev;
		dev_hold(dst->dev);
		dev_put(dev);
	}
}

/* ---- The flow cache's view of a bundle ---- */

static flow_cache_object *xfrm_bundle_flo_get(flow_cache_object *flo)
{
	xfrm_dst *xdst = container_of(flo, xfrm_dst, flo);
	dst_cache_entry *dst = &xdst->u.dst;
	if (dst->flags & DST_XFRM_QUEUE)
		return nullptr; /* retried on every packet until the states come */
	if (!dst->xfrm) {
		if (xdst->num_xfrms > 0)
			return nullptr;
	} else if (!xfrm_bundle_ok(xdst)) {
		return nullptr;
	}
	dst_hold(dst);
	return flo;
}

static int xfrm_bundle_flo_check(flow_cache_object *flo)
{
	xfrm_dst *xdst = container_of(flo, xfrm_dst, flo);
	dst_cache_entry *dst = &xdst->u.dst;
	if (!dst->xfrm && !(dst->flags & DST_XFRM_QUEUE))
		return 0;
	return xfrm_bundle_ok(xdst);
}

static void xfrm_bundle_flo_delete(flow_cache_object *flo)
{
	xfrm_dst_free(&container_of(flo, xfrm_dst, flo)->u.dst);
}

const flow_cache_ops xfrm_bundle_fc_ops = {
	.get = xfrm_bundle_flo_get,
	.check = xfrm_bundle_flo_check,
	.del = xfrm_bundle_flo_delete,
};

/* ---- The hold queue ---- */

static void xfrm_queue_purge(skbuff_queue *list)
{
	while (skbuff *skb = skb_dequeue(list)) {
		dev_put(skb->dev);
		kfree_skb(skb);
	}
}

/* Moves every packet of from to the front (head) or the back of to. */
static void xfrm_queue_splice(skbuff_queue *from, skbuff_queue *to, bool head)
{
	if (head) {
		while (skbuff *skb = __skb_dequeue_tail(from))
			__skb_queue_head(to, skb);
	} else {
		while (skbuff *skb = __skb_dequeue(from))
			__skb_queue_tail(to, skb);
	}
}

static int xdst_queue_output(skbuff *skb)
{
	xfrm_dst *xdst = to_xfrm_dst(skb_dst(skb));
	xfrm_policy_queue *pq = &xdst->pols[0]->polq;
	if (pq->hold_queue.qlen > XFRM_MAX_QUEUE_LEN) {
		kfree_skb(skb);
		return -EAGAIN;
	}
	skb_dst_keep(skb);
	/* A packet of our own has no device yet: it waits on the route's. */
	if (!skb->dev)
		skb->dev = skb_dst(skb)->dev;
	dev_hold(skb->dev);

	guard<bh_disabled> g;
	if (!pq->timeout)
		pq->timeout = XFRM_QUEUE_TMO_MIN;
	unsigned long sched_next = jiffies + pq->timeout;
	if (del_timer(&pq->hold_timer) && time_before(pq->hold_timer.expires, sched_next))
		sched_next = pq->hold_timer.expires;
	__skb_queue_tail(&pq->hold_queue, skb);
	mod_timer(&pq->hold_timer, sched_next);
	return 0;
}

static int xfrm_decode_session(skbuff *skb, void *fl, unsigned family)
{
	return __xfrm_decode_session(skb, fl, family, 0);
}

void xfrm_policy_queue_process(unsigned long data)
{
	auto *pol = reinterpret_cast<xfrm_policy *>(data);
	xfrm_policy_queue *pq = &pol->polq;
	ipv6_flow_key fl; /* room for either family's key */
	skbuff *skb = skb_peek(&pq->hold_queue);
	if (!skb)
		return;
	dst_cache_entry *dst = skb_dst(skb);
	struct net *net = dev_net(dst->dev);
	sock *sk = skb->sk;
	skbuff_queue list;

	fl = {};
	xfrm_decode_session(skb, &fl, dst->ops->family);
	dst_hold(dst->path);
	dst = xfrm_lookup(net, dst->path, &fl, sk, 0);
	if (IS_ERR(dst))
		goto purge_queue;
	if (dst->flags & DST_XFRM_QUEUE) {
		dst_release(dst);
		if (pq->timeout >= XFRM_QUEUE_TMO_MAX)
			goto purge_queue;
		pq->timeout <<= 1;
		mod_timer(&pq->hold_timer, jiffies + pq->timeout);
		return;
	}
	dst_release(dst);

	skb_queue_head_init(&list);
	{
		guard<bh_disabled> g;
		xfrm_queue_splice(&pq->hold_queue, &list, false);
		pq->timeout = 0;
	}
	while ((skb = __skb_dequeue(&list))) {
		fl = {};
		xfrm_decode_session(skb, &fl, skb_dst(skb)->ops->family);
		dst_hold(skb_dst(skb)->path);
		dst = xfrm_lookup(net, skb_dst(skb)->path, &fl, skb->sk, 0);
		net_device *dev = skb->dev;
		if (IS_ERR(dst)) {
			kfree_skb(skb);
		} else {
			nf_reset(skb);
			skb_dst_drop(skb);
			skb_dst_set(skb, dst);
			dst_output(skb);
		}
		dev_put(dev);
	}
	return;

purge_queue:
	pq->timeout = 0;
	xfrm_queue_purge(&pq->hold_queue);
}

void xfrm_policy_requeue(xfrm_policy *old, xfrm_policy *new_pol)
{
	xfrm_policy_queue *pq = &old->polq;
	if (skb_queue_empty(&pq->hold_queue))
		return;
	skbuff_queue list;
	skb_queue_head_init(&list);
	{
		guard<bh_disabled> g;
		xfrm_queue_splice(&pq->hold_queue, &list, false);
		del_timer(&pq->hold_timer);
	}
	if (skb_queue_empty(&list))
		return;
	pq = &new_pol->polq;
	guard<bh_disabled> g;
	xfrm_queue_splice(&list, &pq->hold_queue, true);
	pq->timeout = XFRM_QUEUE_TMO_MIN;
	mod_timer(&pq->hold_timer, jiffies);
}

/* ---- The resolver and the lookup ---- */

/* A dummy for the flow: queueing when packets may wait for states, plain otherwise. */
static xfrm_dst *xfrm_create_dummy_bundle(struct net *net, const void *fl, dst_cache_entry *dst, unsigned family,
					  int num_xfrms)
{
	xfrm_dst *xdst = xfrm_alloc_dst(net, family);
	if (IS_ERR(xdst))
		return xdst;
	if (xfrm_pernet(net)->sysctl_larval_drop || num_xfrms <= 0 || (xfrm_flow_flags(fl) & FLOWI_FLAG_CAN_SLEEP))
		return xdst;

	dst_cache_entry *dst1 = &xdst->u.dst;
	xdst->route = dst;
	dst_hold(dst);
	dst_copy_metrics(dst1, dst);
	dst1->obsolete = DST_OBSOLETE_FORCE_CHK;
	dst1->flags |= DST_HOST | DST_XFRM_QUEUE;
	dst1->lastuse = jiffies;
	dst1->input = dst_discard;
	dst1->output = xdst_queue_output;
	dst_hold(dst);
	dst1->child = dst;
	dst1->path = dst;
	xfrm_init_path(xdst, dst, 0);

	int err = -ENODEV;
	if (dst->dev)
		err = xfrm_fill_dst(xdst, dst->dev, fl);
	if (err) {
		xfrm_dst_free(dst1);
		return static_cast<xfrm_dst *>(ERR_PTR(err));
	}
	return xdst;
}

flow_cache_object *xfrm_bundle_lookup(struct net *net, const void *fl, u16 family, u8 dir, flow_cache_object *oldflo,
				      void *ctx)
{
	auto *dst_orig = static_cast<dst_cache_entry *>(ctx);
	xfrm_policy *pols[2];
	xfrm_dst *xdst = nullptr, *new_xdst;
	int num_pols = 0, num_xfrms = 0, err;

	if (oldflo) {
		xdst = container_of(oldflo, xfrm_dst, flo);
		num_pols = xdst->num_pols;
		num_xfrms = xdst->num_xfrms;
		bool pol_dead = false;
		for (int i = 0; i < num_pols; i++) {
			pols[i] = xdst->pols[i];
			pol_dead |= pols[i]->walk.dead;
		}
		if (pol_dead) {
			xfrm_dst_free(&xdst->u.dst);
			xdst = nullptr;
			num_pols = 0;
			num_xfrms = 0;
			oldflo = nullptr;
		}
	}

	if (num_pols == 0) {
		pols[0] = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_MAIN, fl, family, dir);
		if (IS_ERR(pols[0]))
			return static_cast<flow_cache_object *>(static_cast<void *>(pols[0]));
		if (!pols[0])
			return nullptr;
		num_pols = 1;
		if (pols[0]->action == XFRM_POLICY_BLOCK) {
			num_xfrms = -1;
			goto make_dummy;
		}
		num_xfrms = pols[0]->xfrm_nr;
		if (num_xfrms == 0)
			goto make_dummy;
	}

	new_xdst = xfrm_resolve_and_create_bundle(net, pols, num_pols, fl, family, dst_orig);
	if (IS_ERR(new_xdst)) {
		err = (int)PTR_ERR(new_xdst);
		if (err != -EAGAIN)
			goto error;
		if (!oldflo)
			goto make_dummy;
		dst_hold(&xdst->u.dst);
		return oldflo;
	}
	if (!new_xdst) {
		num_xfrms = 0;
		if (!oldflo)
			goto make_dummy;
		xdst->num_xfrms = 0;
		dst_hold(&xdst->u.dst);
		return oldflo;
	}
	if (xdst) {
		/* The new bundle took over the policies. */
		xdst->num_pols = 0;
		xfrm_dst_free(&xdst->u.dst);
	}
	dst_hold(&new_xdst->u.dst);
	return &new_xdst->flo;

make_dummy:
	xdst = xfrm_create_dummy_bundle(net, fl, dst_orig, family, num_xfrms);
	if (IS_ERR(xdst)) {
		xfrm_pols_put(pols, num_pols);
		return static_cast<flow_cache_object *>(static_cast<void *>(xdst));
	}
	xdst->num_pols = num_pols;
	xdst->num_xfrms = num_xfrms;
	memcpy(xdst->pols, pols, sizeof(xfrm_policy *) * num_pols);
	dst_hold(&xdst->u.dst);
	return &xdst->flo;

error:
	if (xdst)
		xfrm_dst_free(&xdst->u.dst);
	else
		xfrm_pols_put(pols, num_pols);
	return static_cast<flow_cache_object *>(ERR_PTR(err));
}

static dst_cache_entry *make_blackhole(struct net *net, unsigned family, dst_cache_entry *dst_orig)
{
	xfrm_policy_family *afinfo = xfrm_policy_get_afinfo(family);
	if (!afinfo) {
		dst_release(dst_orig);
		return static_cast<dst_cache_entry *>(ERR_PTR(-EINVAL));
	}
	dst_cache_entry *ret = afinfo->blackhole_route(net, dst_orig);
	xfrm_policy_put_afinfo(afinfo);
	return ret;
}

/* Waits for the next change of the state database; false when a signal came. */
static bool xfrm_wait_for_states(struct net *net)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	prepare_to_wait(&xfrm_pernet(net)->km_waitq, &wait, TASK_INTERRUPTIBLE);
	schedule();
	finish_wait(&xfrm_pernet(net)->km_waitq, &wait);
	return !signal_pending(current);
}

dst_cache_entry *xfrm_lookup(struct net *net, dst_cache_entry *dst_orig, const void *fl, sock *sk, int flags)
{
	xfrm_policy *pols[2];
	int num_pols = 0, num_xfrms = 0, drop_pols = 0, err;
	u16 family = dst_orig->ops->family;
	const u8 dir = XFRM_POLICY_OUT;
	dst_cache_entry *dst, *route;
	xfrm_dst *xdst;

restart:
	dst = nullptr;
	xdst = nullptr;
	route = nullptr;

	if (sk && sk->policy_out) {
		num_pols = 1;
		pols[0] = xfrm_sk_policy_lookup(sk, XFRM_POLICY_OUT, fl);
		if (IS_ERR(pols[0])) {
			err = (int)PTR_ERR(pols[0]);
			num_pols = 0;
			goto dropdst;
		}
		if (!pols[0])
			num_pols = 0;
		if (num_pols) {
			num_xfrms = pols[0]->action == XFRM_POLICY_BLOCK ? -1 : pols[0]->xfrm_nr;
			if (num_xfrms <= 0) {
				drop_pols = num_pols;
				goto no_transform;
			}
			xdst = xfrm_resolve_and_create_bundle(net, pols, num_pols, fl, family, dst_orig);
			if (IS_ERR(xdst)) {
				xfrm_pols_put(pols, num_pols);
				err = (int)PTR_ERR(xdst);
				goto dropdst;
			}
			if (!xdst) {
				num_xfrms = 0;
				drop_pols = num_pols;
				goto no_transform;
			}
			dst_hold(&xdst->u.dst);
			{
				guard<bh_disabled> g;
				xdst->u.dst.next = xfrm_policy_sk_bundles;
				xfrm_policy_sk_bundles = &xdst->u.dst;
			}
			route = xdst->route;
		}
	}

	if (!xdst) {
		if ((dst_orig->flags & DST_NOXFRM) || !xfrm_pernet(net)->policy_count[XFRM_POLICY_OUT])
			goto nopol;
		flow_cache_object *flo = flow_cache_lookup(net, fl, family, dir, xfrm_bundle_lookup, dst_orig);
		if (!flo)
			goto nopol;
		if (IS_ERR(flo)) {
			err = (int)PTR_ERR(flo);
			goto dropdst;
		}
		xdst = container_of(flo, xfrm_dst, flo);
		num_pols = xdst->num_pols;
		num_xfrms = xdst->num_xfrms;
		memcpy(pols, xdst->pols, sizeof(xfrm_policy *) * num_pols);
		route = xdst->route;
	}

	dst = &xdst->u.dst;
	if (!route && num_xfrms > 0) {
		/* States are missing: a dummy stands for the flow. */
		if (xfrm_pernet(net)->sysctl_larval_drop) {
			dst_release(dst);
			return make_blackhole(net, family, dst_orig);
		}
		if (xfrm_flow_flags(fl) & FLOWI_FLAG_CAN_SLEEP) {
			if (xfrm_wait_for_states(net)) {
				dst_release(dst);
				goto restart;
			}
			err = -ERESTART;
		} else {
			err = -EAGAIN;
		}
		goto error;
	}

no_transform:
	if (num_pols == 0)
		goto nopol;
	if ((flags & XFRM_LOOKUP_ICMP) && !(pols[0]->flags & XFRM_POLICY_ICMP)) {
		err = -ENOENT;
		goto error;
	}
	for (int i = 0; i < num_pols; i++)
		pols[i]->curlft.use_time = get_seconds();
	if (num_xfrms < 0) {
		err = -EPERM;
		goto error;
	}
	if (num_xfrms > 0) {
		dst_release(dst_orig);
	} else {
		dst_release(dst);
		dst = dst_orig;
	}
ok:
	xfrm_pols_put(pols, drop_pols);
	if (dst && dst->xfrm && dst->xfrm->props.mode == XFRM_MODE_TUNNEL)
		dst->flags |= DST_XFRM_TUNNEL;
	return dst;

nopol:
	if (!(flags & XFRM_LOOKUP_ICMP)) {
		dst = dst_orig;
		goto ok;
	}
	err = -ENOENT;
error:
	dst_release(dst);
dropdst:
	dst_release(dst_orig);
	xfrm_pols_put(pols, drop_pols);
	return static_cast<dst_cache_entry *>(ERR_PTR(err));
}

/* ---- Collection ---- */

void __xfrm_garbage_collect(struct net *)
{
	dst_cache_entry *head;
	{
		guard<bh_disabled> g;
		head = xfrm_policy_sk_bundles;
		xfrm_policy_sk_bundles = nullptr;
	}
	while (head) {
		dst_cache_entry *next = head->next;
		xfrm_dst_free(head);
		head = next;
	}
}

void xfrm_garbage_collect_deferred(struct net *net)
{
	flow_cache_flush_deferred();
	__xfrm_garbage_collect(net);
}

static int xfrm_dev_event(notifier_block *, unsigned long event, void *ptr)
{
	if (event == NETDEV_DOWN) {
		flow_cache_flush();
		__xfrm_garbage_collect(dev_net(static_cast<net_device *>(ptr)));
	}
	return NOTIFY_DONE;
}

notifier_block xfrm_dev_notifier = {.notifier_call = xfrm_dev_event, .next = nullptr, .priority = 0};
