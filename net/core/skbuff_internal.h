/* What the socket-buffer files share among themselves. */
#pragma once

#include <net/sender_frag.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/sched.h>
#include <qarno/hardirq.h>
#include <qarno/mm.h>
#include <qarno/skbuff.h>
#include <asm/page.h>

/* Reserved at the end of every data area. */
constexpr unsigned SKB_SHINFO_SIZE = SKB_DATA_ALIGN(sizeof(skbuff_shared_info));
constexpr unsigned SKB_TRUESIZE_HEAD = SKB_DATA_ALIGN(sizeof(skbuff));

extern kmem_cache *skbuff_head_cache;

/* A descriptor's memory back to its slab or its pair. */
void kfree_skbmem(skbuff *skb);
/* Drops this holder's share of the data area, freeing it with the last. */
void skb_release_data(skbuff *skb);
void skb_free_head(skbuff *skb);
/* A data block of size bytes, from the reserves when the flags allow and nothing else is left. */
u8 *kmalloc_reserve(unsigned int size, gfp_t gfp, bool *pfmemalloc);
void skb_drop_fraglist(skbuff *skb);
void skb_clone_fraglist(skbuff *skb);

inline page *virt_to_head_page(const void *addr) { return compound_head(virt_to_page(addr)); }

/* A fragment's bytes are reached with preemption counted off, as through a temporary mapping. */
inline u8 *skb_frag_map(const skbuff_frag *frag)
{
	preempt_count_add(1);
	return static_cast<u8 *>(skb_frag_address(frag));
}
inline void skb_frag_unmap() { preempt_count_sub(1); }

/*
 * The walk over [offset, offset + len) of a buffer's data that copies,
 * checksums and scatter lists share: piece(p, n, pos) for each contiguous
 * run of n bytes at p, pos counting from the first byte asked for. A
 * negative offset reaches into the headroom. Returns the length that was
 * not there (0 when every byte was).
 */
template <typename Piece> int skb_walk(const skbuff *skb, int offset, int len, int pos, Piece &&piece)
{
	int start = (int)skb_headlen(skb);
	int copy = start - offset;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		piece(skb->data + offset, copy, pos);
		if ((len -= copy) == 0)
			return 0;
		offset += copy;
		pos += copy;
	}
	const skbuff_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->frag_count; i++) {
		WARN_ON_AT(start > offset + len, "net/core/skbuff", __LINE__);
		const skbuff_frag *f = &shinfo->frags[i];
		int end = start + f->size;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			piece(skb_frag_map(f) + offset - start, copy, pos);
			skb_frag_unmap();
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	for (const skbuff *member = shinfo->frag_list; member; member = member->next) {
		WARN_ON_AT(start > offset + len, "net/core/skbuff", __LINE__);
		int end = start + (int)member->len;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			if (skb_walk(member, offset - start, copy, pos, piece))
				return len;
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	return len;
}

