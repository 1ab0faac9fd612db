/*
 * Merging a received segment into the packet generic receive offload
 * holds for its flow. Payload in page fragments moves over as fragments
 * (and a head that is itself a page fragment moves as one more); other
 * payload chains as a fragment-list member behind the held packet, which
 * on the first such merge is put behind a new head of its own headers.
 * Every refusal comes before anything moved.
 */
#include <qarno/errno.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "skbuff_internal.h"

namespace {

/* Only the payload of this holder is read from now on: the head may be written by the others. */
void skb_header_release(skbuff *skb)
{
	skb->payload_only = 1;
	atomic_add_return(1 << SKB_DATAREF_SHIFT, &skb_shinfo(skb)->data_refs);
}

} // namespace

int skb_gro_receive(skbuff **head, skbuff *skb)
{
	skbuff *p = *head;
	skbuff_shared_info *skbinfo = skb_shinfo(skb);
	skbuff_shared_info *pinfo = skb_shinfo(p);
	unsigned int len = skb_gro_len(skb);
	unsigned int offset = skb_gro_offset(skb);
	unsigned int headlen = skb_headlen(skb);
	unsigned int delta_charge;

	if (p->len + len > 65535)
		return -E2BIG;

	if (pinfo->frag_list)
		goto merge;

	if (headlen <= offset) {
		int n = skbinfo->frag_count;
		int nr_frags = pinfo->frag_count + n;
		offset -= headlen;
		if (nr_frags > MAX_SKB_FRAGS)
			return -E2BIG;
		memcpy(pinfo->frags + pinfo->frag_count, skbinfo->frags, n * sizeof(skbuff_frag));
		skbuff_frag *first = pinfo->frags + pinfo->frag_count;
		pinfo->frag_count = (u8)nr_frags;
		skbinfo->frag_count = 0;
		first->page_offset = (u16)(first->page_offset + offset);
		first->size = (u16)(first->size - offset);
		delta_charge = skb->mem_charge - (skb_end_offset(skb) + SKB_TRUESIZE_HEAD + SKB_SHINFO_SIZE);
		skb->mem_charge -= skb->data_len;
		skb->len -= skb->data_len;
		skb->data_len = 0;
		NAPI_GRO_CB(skb)->free = NAPI_GRO_FREE;
		goto done;
	}

	if (skb->head_frag) {
		int nr_frags = pinfo->frag_count;
		if (nr_frags + 1 + skbinfo->frag_count > MAX_SKB_FRAGS)
			return -E2BIG;
		page *pg = virt_to_head_page(skb->head);
		skbuff_frag *frag = pinfo->frags + nr_frags;
		frag->page = pg;
		frag->page_offset = (u16)(skb->data - static_cast<u8 *>(page_address(pg)) + offset);
		frag->size = (u16)(headlen - offset);
		memcpy(frag + 1, skbinfo->frags, skbinfo->frag_count * sizeof(skbuff_frag));
		pinfo->frag_count = (u8)(nr_frags + 1 + skbinfo->frag_count);
		delta_charge = skb->mem_charge - SKB_TRUESIZE_HEAD;
		NAPI_GRO_CB(skb)->free = NAPI_GRO_FREE_STOLEN_HEAD;
		goto done;
	}

	if (skb_gro_len(p) != pinfo->gso_size)
		return -E2BIG;

	{
		unsigned int headroom = skb_headroom(p);
		unsigned int hoff = skb_gro_offset(p);
		skbuff *nskb = alloc_skb(headroom + hoff, GFP_ATOMIC);
		if (!nskb)
			return -ENOMEM;
		skb_reserve(nskb, (int)headroom);
		skb_put(nskb, hoff);
		copy_skb_header(nskb, p);
		nskb->mac_len = p->mac_len;
		skb_pull(p, hoff);
		memcpy(nskb->mac_header, p->mac_header, (size_t)(p->data - p->mac_header));

		skb_shinfo(nskb)->frag_list = p;
		skb_shinfo(nskb)->gso_size = pinfo->gso_size;
		pinfo->gso_size = 0;
		skb_header_release(p);
		NAPI_GRO_CB(nskb)->last = p;
		nskb->data_len += p->len;
		nskb->mem_charge += p->mem_charge;
		nskb->len += p->len;

		*head = nskb;
		nskb->next = p->next;
		p->next = nullptr;
		p = nskb;
	}

merge:
	delta_charge = skb->mem_charge;
	if (offset > headlen) {
		unsigned int eat = offset - headlen;
		skbinfo->frags[0].page_offset = (u16)(skbinfo->frags[0].page_offset + eat);
		skbinfo->frags[0].size = (u16)(skbinfo->frags[0].size - eat);
		skb->data_len -= eat;
		skb->len -= eat;
		offset = headlen;
	}
	skb->len -= offset;
	BUG_ON(skb->len < skb->data_len);
	skb->data += offset;
	NAPI_GRO_CB(p)->last->next = skb;
	NAPI_GRO_CB(p)->last = skb;
	skb_header_release(skb);

done:
	NAPI_GRO_CB(p)->count++;
	p->data_len += len;
	p->mem_charge += delta_charge;
	p->len += len;
	NAPI_GRO_CB(skb)->same_flow = 1;
	return 0;
}

void __skb_warn_lro_forwarding(const skbuff *skb)
{
	if (net_ratelimit())
		printk(KERN_WARNING "skbuff: %s: received packets cannot be forwarded while LRO is enabled\n",
		       skb->dev->name);
}
