/*
 * Socket-buffer data operations: the window over the linear part, making
 * bytes linear, trimming, copying in and out across fragments and the
 * fragment list, and moving data between buffers. The caller owns the
 * buffer; nothing here sleeps.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/scatterlist.h>
#include <qarno/string.h>
#include "skbuff_internal.h"

unsigned char *skb_put(skbuff *skb, unsigned int len)
{
	unsigned char *tmp = skb->tail;
	BUG_ON(skb_is_nonlinear(skb));
	bool over = len > (unsigned int)(skb->end - skb->tail);
	skb->tail += len;
	skb->len += len;
	if (unlikely(over))
		skb_panic(skb, len, __builtin_return_address(0), "skb_over_panic");
	return tmp;
}

unsigned char *skb_push(skbuff *skb, unsigned int len)
{
	bool under = len > skb_headroom(skb);
	skb->data -= len;
	skb->len += len;
	if (unlikely(under))
		skb_panic(skb, len, __builtin_return_address(0), "skb_under_panic");
	return skb->data;
}

unsigned char *skb_pull(skbuff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	skb->len -= len;
	BUG_ON(skb->len < skb->data_len);
	return skb->data += len;
}

unsigned char *skb_pull_rcsum(skbuff *skb, unsigned int len)
{
	BUG_ON(len > skb->len);
	skb->len -= len;
	BUG_ON(skb->len < skb->data_len);
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->csum = csum_sub(skb->csum, csum_partial(skb->data, (int)len, 0));
	return skb->data += len;
}

void skb_trim(skbuff *skb, unsigned int len)
{
	if (skb->len <= len)
		return;
	if (WARN_ON_AT(skb->data_len, "include/qarno/skbuff", 1767))
		return;
	skb->len = len;
	skb->tail = skb->data + len;
}

namespace {

void skb_drop_list(skbuff **listp)
{
	skbuff *list = *listp;
	*listp = nullptr;
	while (list) {
		skbuff *next = list->next;
		kfree_skb(list);
		list = next;
	}
}

unsigned char *pskb_pull(skbuff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	if (len > skb_headlen(skb) && !__pskb_pull_tail(skb, (int)(len - skb_headlen(skb))))
		return nullptr;
	skb->len -= len;
	return skb->data += len;
}

/* A private descriptor in place of the fragment-list member at *slot that others also hold; false on failure. */
bool unshare_member(skbuff **slot)
{
	skbuff *member = *slot;
	if (!skb_shared(member))
		return true;
	skbuff *n = skb_clone(member, GFP_ATOMIC);
	if (!n)
		return false;
	n->next = member->next;
	consume_skb(member);
	*slot = n;
	return true;
}

} // namespace

int ___pskb_trim(skbuff *skb, unsigned int len)
{
	if (skb_cloned(skb)) {
		int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
		if (err)
			return err;
	}
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	int offset = (int)skb_headlen(skb);
	int nfrags = shinfo->frag_count;
	int i = 0;
	bool in_frags = offset >= (int)len;
	for (; !in_frags && i < nfrags; i++) {
		int end = offset + shinfo->frags[i].size;
		if (end < (int)len) {
			offset = end;
			continue;
		}
		shinfo->frags[i].size = (u16)(len - offset);
		i++;
		in_frags = true;
		break;
	}
	if (in_frags) {
		shinfo->frag_count = (u8)i;
		for (; i < nfrags; i++)
			skb_frag_unref(&shinfo->frags[i]);
		if (skb_has_frag_list(skb))
			skb_drop_fraglist(skb);
	} else {
		for (skbuff **slot = &shinfo->frag_list; *slot; slot = &(*slot)->next) {
			if (!unshare_member(slot))
				return -ENOMEM;
			skbuff *member = *slot;
			int end = offset + (int)member->len;
			if (end < (int)len) {
				offset = end;
				continue;
			}
			if (end > (int)len) {
				int err = pskb_trim(member, len - offset);
				if (err)
					return err;
			}
			if (member->next)
				skb_drop_list(&member->next);
			break;
		}
	}
	if (len > skb_headlen(skb)) {
		skb->data_len -= skb->len - len;
		skb->len = len;
	} else {
		skb->len = len;
		skb->data_len = 0;
		skb->tail = skb->data + len;
	}
	return 0;
}

unsigned char *__pskb_pull_tail(skbuff *skb, int delta)
{
	int eat = (int)(skb->tail + delta - skb->end);
	if ((eat > 0 || skb_cloned(skb)) && pskb_expand_head(skb, 0, eat > 0 ? eat + 128 : 0, GFP_ATOMIC))
		return nullptr;
	BUG_ON(skb_copy_bits(skb, (int)skb_headlen(skb), skb->tail, delta));

	skbuff_shared_info *shinfo = skb_shinfo(skb);
	eat = delta;
	for (int i = 0; i < shinfo->frag_count && eat > 0; i++)
		eat = shinfo->frags[i].size >= eat ? 0 : eat - shinfo->frags[i].size;
	if (shinfo->frag_list && eat) {
		/* The fragments hold fewer than delta bytes: the rest comes off the front of the list. */
		skbuff *list = shinfo->frag_list, *clone = nullptr, *insp = nullptr;
		do {
			BUG_ON(!list);
			if ((int)list->len <= eat) {
				eat -= (int)list->len;
				list = list->next;
				insp = list;
			} else {
				if (skb_shared(list)) {
					clone = skb_clone(list, GFP_ATOMIC);
					if (!clone)
						return nullptr;
					insp = list->next;
					list = clone;
				} else {
					insp = list;
				}
				if (!pskb_pull(list, (unsigned int)eat)) {
					kfree_skb(clone);
					return nullptr;
				}
				break;
			}
		} while (eat);
		while ((list = shinfo->frag_list) != insp) {
			shinfo->frag_list = list->next;
			kfree_skb(list);
		}
		if (clone) {
			clone->next = list;
			shinfo->frag_list = clone;
		}
	}

	eat = delta;
	int k = 0;
	for (int i = 0; i < shinfo->frag_count; i++) {
		int size = shinfo->frags[i].size;
		if (size <= eat) {
			skb_frag_unref(&shinfo->frags[i]);
			eat -= size;
		} else {
			shinfo->frags[k] = shinfo->frags[i];
			if (eat) {
				shinfo->frags[k].page_offset = (u16)(shinfo->frags[k].page_offset + eat);
				shinfo->frags[k].size = (u16)(shinfo->frags[k].size - eat);
				eat = 0;
			}
			k++;
		}
	}
	shinfo->frag_count = (u8)k;
	skb->tail += delta;
	skb->data_len -= delta;
	return skb->tail;
}

int skb_pad(skbuff *skb, int pad)
{
	if (!skb_cloned(skb) && skb_tailroom(skb) >= pad) {
		memset(skb->data + skb->len, 0, pad);
		return 0;
	}
	int ntail = (int)skb->data_len + pad - (int)(skb->end - skb->tail);
	if ((skb_cloned(skb) || ntail > 0) && pskb_expand_head(skb, 0, ntail, GFP_ATOMIC))
		goto free_skb;
	if (skb_is_nonlinear(skb) && !__pskb_pull_tail(skb, (int)skb->data_len))
		goto free_skb;
	memset(skb->data + skb->len, 0, pad);
	return 0;
free_skb:
	kfree_skb(skb);
	return -ENOMEM;
}

int skb_copy_bits(const skbuff *skb, int offset, void *to, int len)
{
	if (offset > (int)skb->len - len)
		return -EFAULT;
	u8 *dst = static_cast<u8 *>(to);
	int left = skb_walk(skb, offset, len, 0, [&](const u8 *p, int n, int pos) { memcpy(dst + pos, p, n); });
	return left ? -EFAULT : 0;
}

int skb_store_bits(skbuff *skb, int offset, const void *from, int len)
{
	if (offset > (int)skb->len - len)
		return -EFAULT;
	const u8 *src = static_cast<const u8 *>(from);
	int left = skb_walk(skb, offset, len, 0,
			    [&](const u8 *p, int n, int pos) { memcpy(const_cast<u8 *>(p), src + pos, n); });
	return left ? -EFAULT : 0;
}

int skb_to_sgvec(skbuff *skb, scatterlist *sg, int offset, int len)
{
	int nsg = 0;
	int left = skb_walk(skb, offset, len, 0, [&](const u8 *p, int n, int) {
		sg_set_page(&sg[nsg++], virt_to_page(p), (unsigned int)n, (unsigned int)((unsigned long)p & (PAGE_SIZE - 1)));
	});
	BUG_ON(left);
	/* No bytes, no entry: there is no last one to mark. */
	if (nsg)
		sg_mark_end(&sg[nsg - 1]);
	return nsg;
}

/* Restructuring */

void skb_split(skbuff *skb, skbuff *skb1, u32 len)
{
	skbuff_shared_info *sh = skb_shinfo(skb), *sh1 = skb_shinfo(skb1);
	int pos = (int)skb_headlen(skb);
	sh1->tx_flags = sh->tx_flags & TXF_SHARED_FRAG;
	if ((int)len < pos) {
		memcpy(skb_put(skb1, pos - len), skb->data + len, pos - len);
		for (int i = 0; i < sh->frag_count; i++)
			sh1->frags[i] = sh->frags[i];
		sh1->frag_count = sh->frag_count;
		sh->frag_count = 0;
		skb1->data_len = skb->data_len;
		skb1->len += skb1->data_len;
		skb->data_len = 0;
		skb->len = len;
		skb->tail = skb->data + len;
		return;
	}
	int nfrags = sh->frag_count, k = 0;
	sh->frag_count = 0;
	skb1->len = skb1->data_len = skb->len - len;
	skb->len = len;
	skb->data_len = len - pos;
	for (int i = 0; i < nfrags; i++) {
		int size = sh->frags[i].size;
		if (pos + size > (int)len) {
			sh1->frags[k] = sh->frags[i];
			if (pos < (int)len) {
				/* The fragment straddles the cut: both keep a part and a page reference. */
				skb_frag_ref(&sh->frags[i]);
				sh1->frags[0].page_offset = (u16)(sh1->frags[0].page_offset + len - pos);
				sh1->frags[0].size = (u16)(sh1->frags[0].size - (len - pos));
				sh->frags[i].size = (u16)(len - pos);
				sh->frag_count++;
			}
			k++;
		} else {
			sh->frag_count++;
		}
		pos += size;
	}
	sh1->frag_count = (u8)k;
}

namespace {

bool skb_prepare_for_shift(skbuff *skb) { return skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC); }

bool skb_can_coalesce(skbuff *skb, int i, const page *pg, int off)
{
	if (!i)
		return false;
	const skbuff_frag *frag = &skb_shinfo(skb)->frags[i - 1];
	return pg == frag->page && off == frag->page_offset + frag->size;
}

} // namespace

int skb_shift(skbuff *tgt, skbuff *skb, int shiftlen)
{
	BUG_ON(shiftlen > (int)skb->len);
	BUG_ON(skb_headlen(skb));
	int todo = shiftlen, from = 0, to = skb_shinfo(tgt)->frag_count, merge;
	skbuff_frag *fragfrom = &skb_shinfo(skb)->frags[from], *fragto;

	/* The merge into tgt's last slot waits until everything else is known to fit. */
	if (!skb_can_coalesce(tgt, to, fragfrom->page, fragfrom->page_offset)) {
		merge = -1;
	} else {
		merge = to - 1;
		todo -= fragfrom->size;
		if (todo < 0) {
			if (skb_prepare_for_shift(skb) || skb_prepare_for_shift(tgt))
				return 0;
			fragfrom = &skb_shinfo(skb)->frags[from];
			fragto = &skb_shinfo(tgt)->frags[merge];
			fragto->size = (u16)(fragto->size + shiftlen);
			fragfrom->size = (u16)(fragfrom->size - shiftlen);
			fragfrom->page_offset = (u16)(fragfrom->page_offset + shiftlen);
			goto onlymerged;
		}
		from++;
	}
	if (shiftlen == (int)skb->len && skb_shinfo(skb)->frag_count - from > MAX_SKB_FRAGS - to)
		return 0;
	if (skb_prepare_for_shift(skb) || skb_prepare_for_shift(tgt))
		return 0;
	while (todo > 0 && from < skb_shinfo(skb)->frag_count) {
		if (to == MAX_SKB_FRAGS)
			return 0;
		fragfrom = &skb_shinfo(skb)->frags[from];
		fragto = &skb_shinfo(tgt)->frags[to];
		if (todo >= fragfrom->size) {
			*fragto = *fragfrom;
			todo -= fragfrom->size;
			from++;
			to++;
		} else {
			skb_frag_ref(fragfrom);
			fragto->page = fragfrom->page;
			fragto->page_offset = fragfrom->page_offset;
			fragto->size = (u16)todo;
			fragfrom->page_offset = (u16)(fragfrom->page_offset + todo);
			fragfrom->size = (u16)(fragfrom->size - todo);
			todo = 0;
			to++;
			break;
		}
	}
	skb_shinfo(tgt)->frag_count = (u8)to;
	if (merge >= 0) {
		fragfrom = &skb_shinfo(skb)->frags[0];
		fragto = &skb_shinfo(tgt)->frags[merge];
		fragto->size = (u16)(fragto->size + fragfrom->size);
		skb_frag_unref(fragfrom);
	}
	to = 0;
	while (from < skb_shinfo(skb)->frag_count)
		skb_shinfo(skb)->frags[to++] = skb_shinfo(skb)->frags[from++];
	skb_shinfo(skb)->frag_count = (u8)to;
	BUG_ON(todo > 0 && !skb_shinfo(skb)->frag_count);

onlymerged:
	tgt->ip_summed = CHECKSUM_PARTIAL;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->len -= shiftlen;
	skb->data_len -= shiftlen;
	skb->mem_charge -= shiftlen;
	tgt->len += shiftlen;
	tgt->data_len += shiftlen;
	tgt->mem_charge += shiftlen;
	return shiftlen;
}

bool skb_try_coalesce(skbuff *to, skbuff *from, bool *fragstolen, int *delta_mem)
{
	int len = (int)from->len, delta;
	*fragstolen = false;
	/* A buffer someone else holds (a Fast Open SYN queued by reference) must not change under them. */
	if (skb_cloned(to) || skb_shared(to))
		return false;
	if (len <= skb_tailroom(to)) {
		BUG_ON(skb_copy_bits(from, 0, skb_put(to, len), len));
		*delta_mem = 0;
		return true;
	}
	/* Past the copy the source is emptied: never one another holder still reads. */
	if (skb_has_frag_list(to) || skb_has_frag_list(from) || skb_shared(from))
		return false;
	skbuff_shared_info *ts = skb_shinfo(to), *fs = skb_shinfo(from);
	if (skb_headlen(from) != 0) {
		if (ts->frag_count + fs->frag_count >= MAX_SKB_FRAGS)
			return false;
		if (!from->head_frag || skb_cloned(from))
			return false;
		delta = (int)(from->mem_charge - SKB_TRUESIZE_HEAD);
		page *pg = virt_to_head_page(from->head);
		int offset = (int)(from->data - static_cast<u8 *>(page_address(pg)));
		skb_fill_page_desc(to, ts->frag_count, pg, offset, (int)skb_headlen(from));
		*fragstolen = true;
	} else {
		if (ts->frag_count + fs->frag_count > MAX_SKB_FRAGS)
			return false;
		delta = (int)(from->mem_charge - (skb_end_offset(from) + SKB_TRUESIZE_HEAD + SKB_SHINFO_SIZE));
	}
	WARN_ON_ONCE_AT(delta < len, "net/core/skbuff", 3439);
	memcpy(ts->frags + ts->frag_count, fs->frags, fs->frag_count * sizeof(skbuff_frag));
	ts->frag_count = (u8)(ts->frag_count + fs->frag_count);
	/* An uncloned source hands its page references over; a cloned one keeps its own. */
	if (!skb_cloned(from))
		fs->frag_count = 0;
	for (int i = 0; i < fs->frag_count; i++)
		skb_frag_ref(&fs->frags[i]);
	to->mem_charge += delta;
	to->len += len;
	to->data_len += len;
	*delta_mem = delta;
	return true;
}

void skb_add_rx_frag(skbuff *skb, int i, page *pg, int off, int size, unsigned int mem)
{
	skb_fill_page_desc(skb, i, pg, off, size);
	skb->len += size;
	skb->data_len += size;
	skb->mem_charge += mem;
}

int skb_cow_data(skbuff *skb, int tailbits, skbuff **trailer)
{
	if ((skb_cloned(skb) || skb_shinfo(skb)->frag_count) &&
	    !__pskb_pull_tail(skb, (int)(skb_pagelen(skb) - skb_headlen(skb))))
		return -ENOMEM;
	if (!skb_has_frag_list(skb)) {
		if (skb_tailroom(skb) < tailbits &&
		    pskb_expand_head(skb, 0, tailbits - skb_tailroom(skb) + 128, GFP_ATOMIC))
			return -ENOMEM;
		*trailer = skb;
		return 1;
	}
	int elt = 1;
	bool copyflag = false;
	skbuff *skb1;
	for (skbuff **slot = &skb_shinfo(skb)->frag_list; (skb1 = *slot); slot = &skb1->next) {
		/* Once a member is shared, every later one is copied too. */
		if (skb_shared(skb1))
			copyflag = true;
		int ntail = 0;
		bool paged = skb_shinfo(skb1)->frag_count || skb_has_frag_list(skb1);
		if (!skb1->next && tailbits && (paged || skb_tailroom(skb1) < tailbits))
			ntail = tailbits + 128;
		if (copyflag || skb_cloned(skb1) || ntail || paged) {
			skbuff *skb2 = ntail ? skb_copy_expand(skb1, (int)skb_headroom(skb1), ntail, GFP_ATOMIC)
					     : skb_copy(skb1, GFP_ATOMIC);
			if (!skb2)
				return -ENOMEM;
			if (skb1->sk)
				skb_set_owner_w(skb2, skb1->sk);
			skb2->next = skb1->next;
			*slot = skb2;
			kfree_skb(skb1);
			skb1 = skb2;
		}
		elt++;
		*trailer = skb1;
	}
	return elt;
}

int skb_append_datato_frags(sock *sk, skbuff *skb,
			    int (*getfrag)(void *from, char *to, int offset, int len, int odd, skbuff *skb),
			    void *from, int length)
{
	int frg_cnt = skb_shinfo(skb)->frag_count, offset = 0;
	sender_frag sf(sk, true);
	page_frag *pfrag = sf.get();
	/* Nothing to append adds no fragment, not even an empty one. */
	while (length > 0) {
		if (frg_cnt >= MAX_SKB_FRAGS)
			return -EMSGSIZE;
		if (!sk_page_frag_refill(sk, pfrag))
			return -ENOMEM;
		int copy = min(length, (int)(pfrag->size - pfrag->offset));
		char *to = static_cast<char *>(page_address(pfrag->page)) + pfrag->offset;
		if (getfrag(from, to, offset, copy, 0, skb) < 0)
			return -EFAULT;
		skb_fill_page_desc(skb, frg_cnt++, pfrag->page, pfrag->offset, copy);
		pfrag->offset = (u16)(pfrag->offset + copy);
		get_page(pfrag->page);
		skb->mem_charge += copy;
		__atomic_add_fetch(&sk->wmem_alloc, copy, __ATOMIC_RELAXED);
		skb->len += copy;
		skb->data_len += copy;
		offset += copy;
		length -= copy;
	}
	return 0;
}
