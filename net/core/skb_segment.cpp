/*
 * Software segmentation: one buffer of many wire segments becomes a list
 * of buffers, each starting with a copy of the headers (from the MAC
 * header on, and a tunnel's outer headers before it) and carrying one
 * segment's payload. With scatter-gather the payload pages are shared,
 * else it is copied and checksummed. Payload already cut into fragment-
 * list members of exactly one segment each is reused as those members.
 */
#include <qarno/errno.h>
#include <qarno/netif.h>
#include <qarno/string.h>
#include "skbuff_internal.h"

namespace {

/* Room for headroom bytes in front, private: the head grown in 64-byte steps when needed. */
int segment_cow_head(skbuff *skb, unsigned int headroom)
{
	int delta = headroom > skb_headroom(skb) ? (int)(headroom - skb_headroom(skb)) : 0;
	if (delta || skb_header_cloned(skb))
		return pskb_expand_head(skb, (int)SKB_DATA_ALIGN((unsigned)delta), 0, GFP_ATOMIC);
	return 0;
}

} // namespace

skbuff *skb_segment(skbuff *skb, u64 features)
{
	skbuff *segs = nullptr, *tail = nullptr;
	skbuff_shared_info *sinfo = skb_shinfo(skb);
	skbuff *fskb = sinfo->frag_list;
	unsigned int mss = sinfo->gso_size;
	unsigned int doffset = (unsigned int)(skb->data - skb->mac_header);
	unsigned int offset = doffset;
	unsigned int tnl_hlen = (unsigned int)(skb->mac_header - skb->head) - (unsigned int)SKB_GSO_CB(skb)->mac_offset;
	unsigned int nhlen = (unsigned int)(skb->transport_header - skb->network_header);
	bool sg = features & NETIF_F_SG;
	int nfrags = sinfo->frag_count;
	int i = 0;
	unsigned int len;

	skb_push(skb, doffset);
	unsigned int headroom = skb_headroom(skb);
	unsigned int pos = skb_headlen(skb);

	/* A buffer of headers alone yields no segment, not one without payload. */
	for (; offset < skb->len; offset += len) {
		skbuff *nskb;
		len = min(skb->len - offset, mss);
		int hsize = (int)skb_headlen(skb) - (int)offset;
		if (hsize < 0)
			hsize = 0;
		if (hsize > (int)len || !sg)
			hsize = (int)len;

		bool from_list = !hsize && i >= nfrags;
		if (from_list) {
			BUG_ON(fskb->len != len);
			pos += len;
			nskb = skb_clone(fskb, GFP_ATOMIC);
			fskb = fskb->next;
			if (!nskb)
				goto err;
			unsigned int old_end = skb_end_offset(nskb);
			if (segment_cow_head(nskb, doffset + headroom)) {
				kfree_skb(nskb);
				goto err;
			}
			nskb->mem_charge += skb_end_offset(nskb) - old_end;
			skb_release_head_state(nskb);
			skb_push(nskb, doffset);
		} else {
			nskb = __alloc_skb((unsigned)hsize + doffset + headroom, GFP_ATOMIC,
					   skb->pfmemalloc ? SKB_ALLOC_RX : 0, -1);
			if (!nskb)
				goto err;
			skb_reserve(nskb, (int)headroom);
			skb_put(nskb, doffset);
		}

		if (segs)
			tail->next = nskb;
		else
			segs = nskb;
		tail = nskb;

		copy_skb_header(nskb, skb);
		nskb->mac_len = skb->mac_len;
		if (nskb->ip_summed == CHECKSUM_PARTIAL)
			nskb->csum_start = (u16)(nskb->csum_start + skb_headroom(nskb) - headroom);
		skb_reset_mac_header(nskb);
		skb_set_network_header(nskb, skb->mac_len);
		nskb->transport_header = nskb->network_header + nhlen;
		memcpy(nskb->data - tnl_hlen, skb->data - tnl_hlen, doffset + tnl_hlen);

		if (from_list)
			continue;

		if (!sg) {
			nskb->ip_summed = CHECKSUM_NONE;
			nskb->csum = skb_copy_and_csum_bits(skb, (int)offset, skb_put(nskb, len), (int)len, 0);
			continue;
		}

		{
			skbuff_shared_info *ninfo = skb_shinfo(nskb);
			skbuff_frag *frag = ninfo->frags;
			memcpy(skb_put(nskb, (unsigned)hsize), skb->data + offset, (unsigned)hsize);
			ninfo->tx_flags = sinfo->tx_flags & TXF_SHARED_FRAG;

			bool ends_in_frag = false;
			while (pos < offset + len && i < nfrags) {
				*frag = sinfo->frags[i];
				skb_frag_ref(frag);
				unsigned int size = frag->size;
				if (pos < offset) {
					frag->page_offset = (u16)(frag->page_offset + offset - pos);
					frag->size = (u16)(frag->size - (offset - pos));
				}
				ninfo->frag_count++;
				if (pos + size <= offset + len) {
					i++;
					pos += size;
				} else {
					/* The rest of this fragment belongs to the next segment. */
					frag->size = (u16)(frag->size - (pos + size - (offset + len)));
					ends_in_frag = true;
					break;
				}
				frag++;
			}

			if (!ends_in_frag && pos < offset + len) {
				skbuff *member = fskb;
				BUG_ON(pos + fskb->len != offset + len);
				pos += fskb->len;
				fskb = fskb->next;
				if (member->next) {
					member = skb_clone(member, GFP_ATOMIC);
					if (!member)
						goto err;
				} else {
					skb_get(member);
				}
				ninfo->frag_list = member;
			}
		}
		nskb->data_len = len - (unsigned)hsize;
		nskb->len += nskb->data_len;
		nskb->mem_charge += nskb->data_len;
	}
	return segs;

err:
	while (segs) {
		skbuff *next = segs->next;
		kfree_skb(segs);
		segs = next;
	}
	return ERR_PTR<skbuff>(-ENOMEM);
}
