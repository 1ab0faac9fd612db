/*
 * IPsec output: a packet routed through a bundle passes each state of it
 * in turn, each one's transform applied and its route left for the next,
 * before it leaves through the bundle's last route.
 */
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/netif.h>

/* Room in front and behind for this state's headers and the device's link header. */
static int xfrm_skb_check_space(skbuff *skb)
{
	dst_cache_entry *dst = skb_dst(skb);
	const net_device *dev = dst->dev;
	int nhead = (int)dst->header_len + (int)(((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16) -
		    (int)skb_headroom(skb);
	int ntail = (int)dev->needed_tailroom - skb_tailroom(skb);
	if (nhead <= 0 && ntail <= 0)
		return 0;
	return pskb_expand_head(skb, nhead > 0 ? nhead : 0, ntail > 0 ? ntail : 0, GFP_ATOMIC);
}

/* Leaves the current entry for its child, or NULL at the end of the chain. */
static dst_cache_entry *skb_dst_pop(skbuff *skb)
{
	dst_cache_entry *child = dst_clone(skb_dst(skb)->child);
	skb_dst_drop(skb);
	return child;
}

/* The transforms up to the next tunnel; 0, -EINPROGRESS, or an error with the packet freed. */
static int xfrm_output_one(skbuff *skb, int err)
{
	dst_cache_entry *dst = skb_dst(skb);
	xfrm_state *x = dst->xfrm;

	if (err <= 0)
		goto resume;
	do {
		err = xfrm_skb_check_space(skb);
		if (err)
			goto error;
		err = x->outer_mode->output(x, skb);
		if (err)
			goto error;
		{
			guard<bh_disabled> g;
			err = x->km.state != XFRM_STATE_VALID ? -EINVAL : 0;
			if (!err)
				err = xfrm_state_check_expire(x);
			if (!err)
				err = x->repl->overflow(x, skb);
			if (err)
				goto error;
			x->curlft.bytes += skb->len;
			x->curlft.packets++;
		}
		skb_dst_keep(skb);
		err = x->type->output(x, skb);
		if (err == -EINPROGRESS)
			return err;
resume:
		if (err)
			goto error;
		dst = skb_dst_pop(skb);
		if (!dst) {
			err = -EHOSTUNREACH;
			goto error;
		}
		skb_dst_set(skb, dst);
		x = dst->xfrm;
	} while (x && !(x->outer_mode->flags & XFRM_MODE_FLAG_TUNNEL));
	return 0;

error:
	kfree_skb(skb);
	return err;
}

int xfrm_output_resume(skbuff *skb, int err)
{
	while ((err = xfrm_output_one(skb, err)) == 0) {
		nf_reset(skb);
		err = skb_dst(skb)->ops->local_out(skb);
		if (err != 1)
			return err;
		if (!skb_dst(skb)->xfrm)
			return dst_output(skb);
		err = nf_hook(skb_dst(skb)->ops->family, NF_INET_POST_ROUTING, skb, nullptr, skb_dst(skb)->dev,
			      xfrm_output2);
		if (err != 1)
			return err;
	}
	return err == -EINPROGRESS ? 0 : err;
}

int xfrm_output2(skbuff *skb) { return xfrm_output_resume(skb, 1); }

/* Segments transformed one by one. */
static int xfrm_output_gso(skbuff *skb)
{
	skbuff *segs = __skb_gso_segment(skb, 0, true);
	kfree_skb(skb);
	if (IS_ERR(segs))
		return (int)PTR_ERR(segs);
	if (!segs)
		return -EINVAL;
	while (segs) {
		skbuff *next = segs->next;
		segs->next = nullptr;
		int err = xfrm_output2(segs);
		if (err) {
			while (next) {
				segs = next->next;
				kfree_skb(next);
				next = segs;
			}
			return err;
		}
		segs = next;
	}
	return 0;
}

int xfrm_output(skbuff *skb)
{
	if (skb_shinfo(skb)->gso_size)
		return xfrm_output_gso(skb);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		int err = skb_checksum_help(skb);
		if (err) {
			kfree_skb(skb);
			return err;
		}
	}
	return xfrm_output2(skb);
}

int xfrm_inner_extract_output(xfrm_state *x, skbuff *skb)
{
	xfrm_encap_mode *inner_mode = x->inner_mode;
	if (x->sel.family == AF_UNSPEC) {
		int proto = xfrm_af2proto(skb_dst(skb)->ops->family);
		inner_mode = proto ? xfrm_ip2inner_mode(x, proto) : nullptr;
	}
	if (!inner_mode)
		return -EAFNOSUPPORT;
	return inner_mode->afinfo->extract_output(x, skb);
}
