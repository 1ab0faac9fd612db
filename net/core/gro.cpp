/*
 * Generic receive offload: each polling context holds up to eight
 * buffers, one per flow, that consecutive frames are merged into before
 * the protocols see them. The frame's link-layer header decides whether
 * a held buffer may be of its flow; the protocol's handler decides the
 * rest, merges, and says which held buffer must be completed now. Held
 * buffers are completed when their flow ends, when the context finishes
 * polling, or after a full poll once they are a jiffy old.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/jiffies.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/string.h>

// Merges consecutive received frames of a flow before passing them up. Drivers hand in whole
// buffers through napi_gro_receive, or fill the one from napi_get_frags and call napi_gro_frags;
// both go through dev_gro_receive, whose result tells the finishing function what to do with the
// buffer. Held buffers hang on napi->gro_list, newest first and counted by gro_count, until
// napi_gro_complete. Protocol handlers are looked up in offload_base under RCU.
constinit list_head offload_base = LIST_HEAD_INIT(offload_base);

void dev_add_offload(packet_offload *po)
{
	local_bh_disable();
	list_add(&po->list, &offload_base);
	local_bh_enable();
}

void __dev_remove_offload(packet_offload *po)
{
	packet_offload *p;
	list_for_each_entry(p, &offload_base, list) {
		if (p == po) {
			local_bh_disable();
			// po keeps its own links, so a reader standing on it still reaches the rest of the
			// list. It may be freed only after synchronize_net, which dev_remove_offload calls.
			__list_del(po->list.prev, po->list.next);
			local_bh_enable();
			return;
		}
	}
	printk(KERN_WARNING "dev_remove_offload: %p not found\n", po);
}

void dev_remove_offload(packet_offload *po)
{
	__dev_remove_offload(po);
	synchronize_net();
}

namespace {

packet_offload *find_offload(__be16 type, bool complete)
{
	packet_offload *p;
	list_for_each_entry(p, &offload_base, list) {
		if (p->type == type && (complete ? p->callbacks.gro_complete != nullptr : p->callbacks.gro_receive != nullptr))
			return p;
	}
	return nullptr;
}

int napi_gro_complete(skbuff *skb)
{
	// Nothing was merged: the gso_size set when the frame was held is cleared, or a single frame
	// would pass for a series of segments.
	if (NAPI_GRO_CB(skb)->count == 1) {
		skb_shinfo(skb)->gso_size = 0;
		return netif_receive_skb(skb);
	}
	int err = -ENOENT;
	rcu_read_lock();
	packet_offload *po = find_offload(skb->protocol, true);
	if (po)
		err = po->callbacks.gro_complete(skb);
	rcu_read_unlock();
	if (err) {
		WARN_ON_AT(!po, "net/core/dev", 3628);
		kfree_skb(skb);
		return NET_RX_SUCCESS;
	}
	return netif_receive_skb(skb);
}

/* The frame's headers may sit wholly in its first fragment: read them there. */
void skb_gro_reset_offset(skbuff *skb)
{
	NAPI_GRO_CB(skb)->data_offset = 0;
	NAPI_GRO_CB(skb)->frag0 = nullptr;
	NAPI_GRO_CB(skb)->frag0_len = 0;
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	if (skb->mac_header == skb->tail && shinfo->frag_count) {
		NAPI_GRO_CB(skb)->frag0 = skb_frag_address(&shinfo->frags[0]);
		NAPI_GRO_CB(skb)->frag0_len = shinfo->frags[0].size;
	}
}

void gro_list_prepare(napi_context *napi, skbuff *skb)
{
	unsigned int maclen = skb->dev->hard_header_len;
	const u8 *mac = static_cast<const u8 *>(skb_gro_mac_header(skb));
	for (skbuff *p = napi->gro_list; p; p = p->next) {
		bool diffs = p->dev != skb->dev || p->vlan_tci != skb->vlan_tci;
		if (maclen == ETH_HLEN)
			diffs |= memcmp(p->mac_header, mac, ETH_HLEN) != 0;
		else if (!diffs)
			diffs = memcmp(p->mac_header, mac, maclen) != 0;
		NAPI_GRO_CB(p)->same_flow = !diffs;
		NAPI_GRO_CB(p)->flush = 0;
	}
}

/* Headers the protocol parsed from the first fragment move into the linear part. */
void gro_pull_from_frag0(skbuff *skb)
{
	if (skb_headlen(skb) >= skb_gro_offset(skb))
		return;
	// With 54 bytes of headers parsed and an empty linear part, 54 bytes move and the fragment
	// starts 54 later. len stays the same, as bytes only change place.
	unsigned int grow = skb_gro_offset(skb) - skb_headlen(skb);
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	BUG_ON(skb->end - skb->tail < (int)grow);
	memcpy(skb->tail, NAPI_GRO_CB(skb)->frag0, grow);
	skb->tail += grow;
	skb->data_len -= grow;
	shinfo->frags[0].page_offset = (u16)(shinfo->frags[0].page_offset + grow);
	shinfo->frags[0].size = (u16)(shinfo->frags[0].size - grow);
	if (!shinfo->frags[0].size) {
		skb_frag_unref(&shinfo->frags[0]);
		shinfo->frag_count--;
		memmove(shinfo->frags, shinfo->frags + 1, shinfo->frag_count * sizeof(skbuff_frag));
	}
}

gro_result dev_gro_receive(napi_context *napi, skbuff *skb)
{
	gro_result ret = GRO_NORMAL;

	if (!(skb->dev->features & NETIF_F_GRO) || skb_shinfo(skb)->gso_size || skb_has_frag_list(skb))
		goto pull;

	gro_list_prepare(napi, skb);

	{
		rcu_read_lock();
		packet_offload *po = find_offload(skb->protocol, false);
		skbuff **pp = nullptr;
		if (po) {
			skb_set_network_header(skb, (int)skb_gro_offset(skb));
			skb->mac_len = (u16)(skb->network_header - skb->mac_header);
			NAPI_GRO_CB(skb)->same_flow = 0;
			NAPI_GRO_CB(skb)->flush = 0;
			NAPI_GRO_CB(skb)->free = 0;
			// pp, if set, is the link pointing at the held buffer to complete, so it can be
			// unlinked without walking the list.
			pp = po->callbacks.gro_receive(&napi->gro_list, skb);
		}
		rcu_read_unlock();
		if (!po)
			goto pull;

		bool same_flow = NAPI_GRO_CB(skb)->same_flow;
		ret = NAPI_GRO_CB(skb)->free ? GRO_MERGED_FREE : GRO_MERGED;
		// Done before the frame itself is held or delivered, so the completed buffer's older data
		// goes up first and its slot counts as free below.
		if (pp) {
			skbuff *nskb = *pp;
			*pp = nskb->next;
			nskb->next = nullptr;
			napi_gro_complete(nskb);
			napi->gro_count--;
		}
		if (same_flow)
			return ret;

		if (NAPI_GRO_CB(skb)->flush || napi->gro_count >= MAX_GRO_SKBS) {
			ret = GRO_NORMAL;
			goto pull;
		}
		napi->gro_count++;
		NAPI_GRO_CB(skb)->count = 1;
		NAPI_GRO_CB(skb)->age = jiffies;
		skb_shinfo(skb)->gso_size = (u16)skb_gro_len(skb);
		// Inserting at the head keeps the list newest first, which napi_gro_flush relies on.
		skb->next = napi->gro_list;
		napi->gro_list = skb;
		ret = GRO_HELD;
	}
pull:
	gro_pull_from_frag0(skb);
	return ret;
}

gro_result napi_skb_finish(gro_result ret, skbuff *skb)
{
	switch (ret) {
	case GRO_NORMAL:
		if (netif_receive_skb(skb))
			ret = GRO_DROP;
		break;
	case GRO_DROP:
		kfree_skb(skb);
		break;
	case GRO_MERGED_FREE:
		// If the frame's head was taken over by the merge, only the skbuff itself may be freed.
		kfree_skb_partial(skb, NAPI_GRO_CB(skb)->free == NAPI_GRO_FREE_STOLEN_HEAD);
		break;
	case GRO_HELD:
	case GRO_MERGED:
		break;
	}
	return ret;
}

/* The fragment buffer back to the context, emptied, with the headroom it was made with. */
void napi_reuse_skb(napi_context *napi, skbuff *skb)
{
	/* A dropped frame's pages go with it, or the next frame would start with them. */
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->frag_count; i++)
		skb_frag_unref(&shinfo->frags[i]);
	shinfo->frag_count = 0;
	skb->mem_charge -= skb->data_len;
	// The order matters: with len 1500 and data_len 1446, len becomes 54; once data_len is 0,
	// skb_headlen gives those 54, leaving len 0.
	skb->len -= skb->data_len;
	skb->data_len = 0;
	skb->len -= skb_headlen(skb);
	skb->data = skb->tail;
	// Bytes that were in the linear part now count as headroom, so the difference can be negative
	// and move data and tail back.
	skb_reserve(skb, (int)(NET_SKB_PAD + NET_IP_ALIGN) - (int)skb_headroom(skb));
	skb->vlan_tci = 0;
	skb->dev = napi->dev;
	skb->iif = 0;
	napi->skb = skb;
}

skbuff *napi_frags_skb(napi_context *napi)
{
	skbuff *skb = napi->skb;
	napi->skb = nullptr;

	skb_reset_mac_header(skb);
	skb_gro_reset_offset(skb);
	unsigned int off = skb_gro_offset(skb);
	unsigned int hlen = off + ETH_HLEN;
	const ethhdr *eth = static_cast<const ethhdr *>(skb_gro_header_fast(skb, off));
	// The fast pointer serves only if the first fragment covers the Ethernet header. Otherwise the
	// header is pulled into the linear part; a frame too short for that is dropped and its buffer
	// kept.
	if (skb_gro_header_hard(skb, hlen)) {
		eth = static_cast<const ethhdr *>(skb_gro_header_slow(skb, hlen, off));
		if (!eth) {
			napi_reuse_skb(napi, skb);
			return nullptr;
		}
	}
	skb_gro_pull(skb, ETH_HLEN);
	skb->protocol = eth->h_proto;
	return skb;
}

gro_result napi_frags_finish(napi_context *napi, skbuff *skb, gro_result ret)
{
	switch (ret) {
	case GRO_NORMAL:
	case GRO_HELD:
		skb->protocol = eth_type_trans(skb, skb->dev);
		// eth_type_trans has moved data past the 14-byte Ethernet header, and the GRO offset
		// counts from data: 54 must become 40.
		if (ret == GRO_HELD)
			skb_gro_pull(skb, -ETH_HLEN);
		else if (netif_receive_skb(skb))
			ret = GRO_DROP;
		break;
	case GRO_DROP:
	case GRO_MERGED_FREE:
		napi_reuse_skb(napi, skb);
		break;
	case GRO_MERGED:
		break;
	}
	return ret;
}

} // namespace

gro_result napi_gro_receive(napi_context *napi, skbuff *skb)
{
	skb_gro_reset_offset(skb);
	return napi_skb_finish(dev_gro_receive(napi, skb), skb);
}

// Returns the same buffer until napi_gro_frags consumes it, or null if allocation fails;
// napi_gro_frags must not be called without one.
skbuff *napi_get_frags(napi_context *napi)
{
	if (!napi->skb) {
		skbuff *skb = __netdev_alloc_skb(napi->dev, GRO_MAX_HEAD + NET_IP_ALIGN, GFP_ATOMIC);
		if (skb) {
			skb_reserve(skb, NET_IP_ALIGN);
			napi->skb = skb;
		}
	}
	return napi->skb;
}

gro_result napi_gro_frags(napi_context *napi)
{
	skbuff *skb = napi_frags_skb(napi);
	if (!skb)
		return GRO_DROP;
	return napi_frags_finish(napi, skb, dev_gro_receive(napi, skb));
}

void napi_gro_flush(napi_context *napi, bool flush_old)
{
	skbuff *prev = nullptr;
	// Sets the back links that let the second pass start at the oldest buffer and complete in
	// order of arrival.
	for (skbuff *skb = napi->gro_list; skb; skb = skb->next) {
		skb->prev = prev;
		prev = skb;
	}
	for (skbuff *skb = prev; skb; skb = prev) {
		// Cuts off the completed buffers behind this one, which becomes the tail if the pass stops
		// here. With flush_old and ages 102, 101, 100 at jiffy 102, 100 and 101 are completed and
		// 102 stays.
		skb->next = nullptr;
		if (flush_old && NAPI_GRO_CB(skb)->age == jiffies)
			return;
		prev = skb->prev;
		napi_gro_complete(skb);
		napi->gro_count--;
	}
	napi->gro_list = nullptr;
}
