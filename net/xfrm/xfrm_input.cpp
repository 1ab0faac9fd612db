/*
 * IPsec input: a packet carrying an IPsec header is matched by SPI to its
 * state, checked against the state's replay window and lifetime, handed
 * to the state's transform type and modes, and again while further
 * IPsec headers follow. The states it went through stay in its security
 * path for the inbound policy check.
 */
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/netif.h>
#include <qarno/slab.h>
#include <qarno/string.h>

static kmem_cache *secpath_cachep;

void __secpath_destroy(sec_path *sp)
{
	for (int i = 0; i < sp->len; i++)
		xfrm_state_put(sp->xvec[i]);
	kmem_cache_free(secpath_cachep, sp);
}

sec_path *secpath_dup(sec_path *src)
{
	auto *sp = static_cast<sec_path *>(kmem_cache_alloc(secpath_cachep, GFP_ATOMIC));
	if (!sp)
		return nullptr;
	sp->len = 0;
	if (src) {
		memcpy(sp, src, sizeof(*sp));
		for (int i = 0; i < sp->len; i++)
			xfrm_state_hold(sp->xvec[i]);
	}
	__atomic_store_n(&sp->refcnt, 1, __ATOMIC_RELAXED);
	return sp;
}

void xfrm_input_init()
{
	secpath_cachep = kmem_cache_create("secpath_cache", sizeof(sec_path), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
					   nullptr);
}

int xfrm_parse_spi(skbuff *skb, u8 nexthdr, __be32 *spi, __be32 *seq)
{
	int offset, offset_seq, hlen;
	switch (nexthdr) {
	case IPPROTO_AH:
		hlen = 12;
		offset = 4;
		offset_seq = 8;
		break;
	case IPPROTO_ESP:
		hlen = 8;
		offset = 0;
		offset_seq = 4;
		break;
	case IPPROTO_COMP:
		hlen = 4;
		offset = 2;
		offset_seq = -1;
		break;
	default:
		return 1;
	}
	int need = skb_transport_offset(skb) + hlen;
	if (need > 0 && !pskb_may_pull(skb, (unsigned)need))
		return -EINVAL;
	const u8 *h = skb->transport_header;
	if (offset_seq < 0) {
		__be16 cpi;
		memcpy(&cpi, h + offset, 2);
		*spi = htonl(ntohs(cpi));
		*seq = 0;
	} else {
		memcpy(spi, h + offset, 4);
		memcpy(seq, h + offset_seq, 4);
	}
	return 0;
}

int xfrm_prepare_input(xfrm_state *x, skbuff *skb)
{
	int err = x->outer_mode->afinfo->extract_input(x, skb);
	if (err)
		return err;
	xfrm_encap_mode *inner_mode = x->inner_mode;
	if (x->sel.family == AF_UNSPEC)
		inner_mode = xfrm_ip2inner_mode(x, XFRM_SKB_CB(skb)->mode.protocol);
	if (!inner_mode)
		return -EAFNOSUPPORT;
	skb->protocol = inner_mode->afinfo->eth_proto;
	return inner_mode->input2(x, skb);
}

/* The destination at off in the network header, as an address of family. */
static void xfrm_input_daddr(skbuff *skb, int off, unsigned family, xfrm_address_t *daddr)
{
	*daddr = {};
	memcpy(daddr->b, skb->network_header + off, family == AF_INET6 ? 16 : 4);
}

int xfrm_input(skbuff *skb, int nexthdr, __be32 spi, int encap_type)
{
	struct net *net = dev_net(skb->dev);
	xfrm_state *x = nullptr;
	xfrm_encap_mode *inner_mode = nullptr;
	xfrm_address_t daddr;
	unsigned family;
	__be32 seq = 0;
	bool decaps = false, async = false;
	int err = 0;

	if (encap_type < 0) {
		/* The type finished asynchronously: its state is the path's last. */
		async = true;
		x = skb->secpath->xvec[skb->secpath->len - 1];
		seq = XFRM_SKB_CB(skb)->seq.input.low;
		goto resume;
	}

	if (!skb->secpath || __atomic_load_n(&skb->secpath->refcnt, __ATOMIC_RELAXED) != 1) {
		sec_path *sp = secpath_dup(skb->secpath);
		if (!sp)
			goto drop;
		secpath_put(skb->secpath);
		skb->secpath = sp;
	}

	family = (unsigned)XFRM_SKB_CB(skb)->seq.lookup.family;
	xfrm_input_daddr(skb, XFRM_SKB_CB(skb)->seq.lookup.daddroff, family, &daddr);
	if (!spi && xfrm_parse_spi(skb, (u8)nexthdr, &spi, &seq) != 0)
		goto drop;

	do {
		if (skb->secpath->len == XFRM_MAX_DEPTH)
			goto drop;
		x = xfrm_state_lookup(net, skb->mark, &daddr, spi, (u8)nexthdr, family);
		if (!x)
			goto drop;
		/* Released with the packet whatever happens next. */
		skb->secpath->xvec[skb->secpath->len++] = x;

		{
			/* The state's lock: its replay window and lifetime are shared with other receivers. */
			guard<bh_disabled> g;
			if (x->km.state != XFRM_STATE_VALID)
				goto drop;
			if ((x->encap ? x->encap->encap_type : 0) != encap_type)
				goto drop;
			if (x->repl->check(x, skb, seq))
				goto drop;
			if (xfrm_state_check_expire(x))
				goto drop;
		}
		XFRM_SKB_CB(skb)->seq.input.low = seq;
		XFRM_SKB_CB(skb)->seq.input.hi = htonl(xfrm_replay_seqhi(x, seq));
		skb_dst_keep(skb);

		nexthdr = x->type->input(x, skb);
		if (nexthdr == -EINPROGRESS)
			return 0;
resume:
		{
			/* A transform finishing late may resume from process context. */
			guard<bh_disabled> g;
			if (nexthdr <= 0) {
				if (nexthdr == -EBADMSG)
					x->stats.integrity_failed++;
				goto drop;
			}
			/* Only the outermost transform answers to the encapsulation. */
			encap_type = 0;
			if (async && x->repl->recheck(x, skb, seq))
				goto drop;
			x->repl->advance(x, seq);
			x->curlft.bytes += skb->len;
			x->curlft.packets++;
		}

		XFRM_SKB_CB(skb)->mode.protocol = (u8)nexthdr;
		inner_mode = x->inner_mode;
		if (x->sel.family == AF_UNSPEC)
			inner_mode = xfrm_ip2inner_mode(x, nexthdr);
		if (!inner_mode)
			goto drop;
		if (inner_mode->input(x, skb))
			goto drop;
		if (x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL) {
			decaps = true;
			break;
		}
		daddr = x->id.daddr;
		family = x->outer_mode->afinfo->family;
		err = xfrm_parse_spi(skb, (u8)nexthdr, &spi, &seq);
		if (err < 0)
			goto drop;
	} while (!err);

	nf_reset(skb);
	if (decaps) {
		skb_dst_drop(skb);
		netif_rx(skb);
		return 0;
	}
	return inner_mode->afinfo->transport_finish(skb, async);

drop:
	kfree_skb(skb);
	return 0;
}

int xfrm_input_resume(skbuff *skb, int nexthdr) { return xfrm_input(skb, nexthdr, 0, -1); }
