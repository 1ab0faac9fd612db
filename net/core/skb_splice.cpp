/*
 * Received data spliced into a pipe: fragment pages are passed by
 * reference, a linear part that others may write is copied into the
 * sender's page fragment first. The socket lock is dropped while the
 * pipe is filled, so the pipe's lock is never taken under it.
 */
#include <qarno/kernel.h>
#include <qarno/pipe.h>
#include <qarno/splice.h>
#include <qarno/string.h>
#include "skbuff_internal.h"

namespace {

void sock_pipe_buf_release(pipe_info *, pipe_buffer *buf) { put_page(buf->pg); }
void sock_pipe_buf_get(pipe_info *, pipe_buffer *buf) { get_page(buf->pg); }
int sock_pipe_buf_steal(pipe_info *, pipe_buffer *) { return 1; }

const pipe_buf_operations sock_pipe_buf_ops = {
	.can_merge = 0,
	.map = generic_pipe_buf_map,
	.unmap = generic_pipe_buf_unmap,
	.confirm = generic_pipe_buf_confirm,
	.release = sock_pipe_buf_release,
	.steal = sock_pipe_buf_steal,
	.get = sock_pipe_buf_get,
};

void sock_spd_release(splice_spd *spd, unsigned i) { put_page(spd->pages[i]); }

/* A copy of len bytes at pg + offset in the sender's fragment, cut to its room; null when there is none. */
page *linear_to_page(page *pg, unsigned *len, unsigned *offset, sock *sk)
{
	sender_frag sf(sk, (sk->alloc_flags & __GFP_WAIT) != 0);
	page_frag *pfrag = sf.get();
	if (!sk_page_frag_refill(sk, pfrag))
		return nullptr;
	*len = min(*len, (unsigned)(pfrag->size - pfrag->offset));
	memcpy(static_cast<u8 *>(page_address(pfrag->page)) + pfrag->offset,
	       static_cast<u8 *>(page_address(pg)) + *offset, *len);
	*offset = pfrag->offset;
	pfrag->offset = (u16)(pfrag->offset + *len);
	return pfrag->page;
}

/* True when the descriptor is full or a copy found no room. */
bool spd_fill_page(splice_spd *spd, page *pg, unsigned *len, unsigned offset, bool linear, sock *sk)
{
	if (spd->nr_pages == MAX_SKB_FRAGS)
		return true;
	if (linear) {
		pg = linear_to_page(pg, len, &offset, sk);
		if (!pg)
			return true;
	}
	if (spd->nr_pages) {
		partial_page *last = &spd->partial[spd->nr_pages - 1];
		if (spd->pages[spd->nr_pages - 1] == pg && last->offset + last->len == offset) {
			last->len += *len;
			return false;
		}
	}
	get_page(pg);
	spd->pages[spd->nr_pages] = pg;
	spd->partial[spd->nr_pages] = { offset, *len, 0 };
	spd->nr_pages++;
	return false;
}

/* One segment of plen bytes at pg + poff: what lies before *off is skipped. True when the gathering is over. */
bool splice_segment(page *pg, unsigned poff, unsigned plen, unsigned *off, unsigned *len, splice_spd *spd,
		    bool linear, sock *sk)
{
	if (!*len)
		return true;
	if (*off >= plen) {
		*off -= plen;
		return false;
	}
	poff += *off;
	plen -= *off;
	*off = 0;
	do {
		unsigned flen = min(*len, plen);
		if (spd_fill_page(spd, pg, &flen, poff, linear, sk))
			return true;
		poff += flen;
		plen -= flen;
		*len -= flen;
	} while (*len && plen);
	return false;
}

bool skb_splice_one(skbuff *skb, unsigned *offset, unsigned *len, splice_spd *spd, sock *sk)
{
	/* A head others may write, or one that is no page fragment, is copied. */
	bool copy = !skb->head_frag || skb_cloned(skb);
	if (splice_segment(virt_to_page(skb->data), (unsigned)((unsigned long)skb->data & (PAGE_SIZE - 1)),
			   skb_headlen(skb), offset, len, spd, copy, sk))
		return true;
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->frag_count; i++) {
		const skbuff_frag *f = &shinfo->frags[i];
		if (splice_segment(f->page, f->page_offset, f->size, offset, len, spd, false, sk))
			return true;
	}
	return false;
}

} // namespace

int skb_splice_bits(skbuff *skb, unsigned int offset, pipe_info *pipe, unsigned int len, unsigned int flags)
{
	page *pages[MAX_SKB_FRAGS];
	partial_page partial[MAX_SKB_FRAGS];
	splice_spd spd = {
		.pages = pages,
		.partial = partial,
		.nr_pages = 0,
		.nr_pages_max = MAX_SKB_FRAGS,
		.flags = flags,
		.ops = &sock_pipe_buf_ops,
		.spd_release = sock_spd_release,
	};
	sock *sk = skb->sk;
	if (!skb_splice_one(skb, &offset, &len, &spd, sk)) {
		for (skbuff *member = skb_shinfo(skb)->frag_list; member && len; member = member->next)
			if (skb_splice_one(member, &offset, &len, &spd, sk))
				break;
	}
	int ret = 0;
	if (spd.nr_pages) {
		release_sock(sk);
		ret = (int)splice_to_pipe(pipe, &spd);
		lock_sock_nested(sk, 0);
	}
	return ret;
}
