/*
 * Socket buffers: allocation, release, clones and copies.
 *
 * A fast-clone pair is one slab object holding two descriptors and a count
 * of the halves in use, so that the first clone of a transmit buffer costs
 * no allocation. Receive buffers of up to a page are cut from a 32 KB
 * page whose reference count the cache keeps high by a bias, so that a
 * piece costs no atomic operation on the page.
 */
#include <net/dst.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/netdevice.h>
#include <qarno/nf_conntrack.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "skbuff_internal.h"

// Allocates, clones, copies and frees packet buffers by counting two lifetimes apart: the users of
// a descriptor in refcount, and the holders of its data in data_refs, kept in the shared info at
// the end of the data block. Fresh buffers pass through skb_init_data, clones through __skb_clone
// and real copies through copy_skb_header. The last kfree_skb releases the attached records, then
// the data, then the descriptor, whose fclone value selects the cache it returns to. skb_init has
// to create both caches before the first allocation. The page fragment cache is shared and is used
// with interrupts masked.
constinit kmem_cache *skbuff_head_cache;

namespace {

constinit kmem_cache *skbuff_fclone_cache;
constinit netdev_frag_cache frag_cache;

struct skbuff_fclones {
	skbuff skb1;
	skbuff skb2;
	int fclone_ref;
};
// The object is sized by hand rather than by sizeof(skbuff_fclones), which may include padding at
// the end. The count must therefore directly follow the two descriptors, or fclone_ref could lie
// past the slab object.
constexpr size_t FCLONES_SIZE = 2 * sizeof(skbuff) + sizeof(int);
static_assert(__builtin_offsetof(skbuff_fclones, fclone_ref) == 2 * sizeof(skbuff));

constexpr gfp_t GFP_DMA_FLAG = 0x01;
// With 4096-byte pages the largest page has 4096 << 3 = 32768 bytes, one reference for each of
// them, so even one-byte pieces fill the page before the bias goes below zero.
constexpr int NETDEV_PAGECNT_BIAS = 32768;
constexpr unsigned NETDEV_FRAG_ORDER = 3;

/* Records carried by a buffer count their references in their first word. */
template <typename T> int *count_of(T *rec) { return reinterpret_cast<int *>(rec); }
template <typename T> T *get_counted(T *rec)
{
	if (rec)
		atomic_add_return(1, count_of(rec));
	return rec;
}
// True when the last reference has just gone, which obliges the caller to destroy the record. A
// null record gives false.
template <typename T> bool put_counted(T *rec) { return rec && atomic_sub_return(1, count_of(rec)) == 0; }

// Only for halves of a pair: for a descriptor from skbuff_head_cache the result would point
// outside its object.
int *fclone_ref_of(skbuff *skb)
{
	return skb->fclone == SKB_FCLONE_ORIG ? &container_of(skb, skbuff_fclones, skb1)->fclone_ref
					      : &container_of(skb, skbuff_fclones, skb2)->fclone_ref;
}

void skb_init_data(skbuff *skb, u8 *data, unsigned int size, unsigned int charge)
{
	// The clearing takes in fclone and pfmemalloc, so __alloc_skb sets both after this call.
	// Members from tail onward are not cleared and get their values by hand below.
	memset(skb, 0, __builtin_offsetof(skbuff, tail));
	skb->mem_charge = charge;
	skb->refcount = 1;
	skb->head = skb->data = skb->tail = data;
	skb->end = data + size;
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	memset(shinfo, 0, __builtin_offsetof(skbuff_shared_info, data_refs));
	shinfo->data_refs = 1;
}

void __copy_skb_header(skbuff *n, const skbuff *old)
{
	n->tstamp = old->tstamp;
	n->dev = old->dev;
	n->transport_header = old->transport_header;
	n->network_header = old->network_header;
	n->mac_header = old->mac_header;
	n->inner_transport_header = old->inner_transport_header;
	n->inner_network_header = old->inner_network_header;
	// A dst_ref marked SKB_DST_NOREF is borrowed, not counted. The copy borrows it as well, and
	// skb_release_head_state tests the same mark, so no reference is dropped that was not taken.
	n->dst_ref = old->dst_ref;
	if (n->dst_ref && !(n->dst_ref & SKB_DST_NOREF))
		dst_clone(skb_dst(n));
	n->rxhash = old->rxhash;
	n->queue_switch_ok = old->queue_switch_ok;
	n->l4_rxhash = old->l4_rxhash;
	n->no_fcs = old->no_fcs;
	n->encapsulation = old->encapsulation;
	n->secpath = get_counted(old->secpath);
	memcpy(n->cb, old->cb, sizeof(old->cb));
	n->csum = old->csum;
	n->allow_frag = old->allow_frag;
	n->pkt_type = old->pkt_type;
	n->ip_summed = old->ip_summed;
	n->queue_mapping = old->queue_mapping;
	n->priority = old->priority;
	n->pfmemalloc = old->pfmemalloc;
	n->protocol = old->protocol;
	n->mark = old->mark;
	n->iif = old->iif;
	n->conntrack = get_counted(old->conntrack);
	n->conntrack_info = old->conntrack_info;
	n->conntrack_reasm = old->conntrack_reasm;
	if (n->conntrack_reasm)
		atomic_add_return(1, &n->conntrack_reasm->refcount);
	n->bridge_info = get_counted(old->bridge_info);
	n->vlan_tci = old->vlan_tci;
}

/*
 * n becomes a second holder of skb's data. Fields no rule copies start at
 * zero rather than as the slab left them; n's own pair slot is kept.
 */
skbuff *__skb_clone(skbuff *n, skbuff *skb)
{
	unsigned int fclone = n->fclone;
	memset(n, 0, __builtin_offsetof(skbuff, tail));
	n->fclone = fclone & 3;
	__copy_skb_header(n, skb);
	n->len = skb->len;
	n->data_len = skb->data_len;
	n->mac_len = skb->mac_len;
	n->hdr_len = skb->payload_only ? (u16)skb_headroom(skb) : skb->hdr_len;
	n->cloned = 1;
	// The clone adds a plain share of 1 to data_refs below. Were payload_only carried over,
	// skb_release_data would later subtract the payload share too, which this clone does not hold.
	n->payload_only = 0;
	// The destructor stays with the source buffer, so it runs once and not again for each clone.
	n->destructor = nullptr;
	n->tail = skb->tail;
	n->end = skb->end;
	n->head = skb->head;
	n->head_frag = skb->head_frag;
	n->data = skb->data;
	n->mem_charge = skb->mem_charge;
	n->refcount = 1;
	atomic_add_return(1, &skb_shinfo(skb)->data_refs);
	// Both holders must be marked: skb_release_data looks at data_refs only when cloned is set,
	// and an unmarked source would free the data under its clone.
	skb->cloned = 1;
	return n;
}

/* The header marks follow the data to a new place; one never set stays unset. */
void shift_headers(skbuff *skb, long off)
{
	unsigned char **marks[] = { &skb->transport_header, &skb->network_header, &skb->inner_transport_header,
				    &skb->inner_network_header, &skb->mac_header };
	for (unsigned char **mark : marks)
		if (*mark)
			*mark += off;
}

void skb_release_all(skbuff *skb)
{
	skb_release_head_state(skb);
	skb_release_data(skb);
}

page *frag_cache_refill(netdev_frag_cache *nc, gfp_t gfp)
{
	page *pg = nullptr;
	unsigned order;
	// Tries orders 3, 2 and 1, which with 4096-byte pages means 32768, 16384 and 8192 bytes,
	// quietly; a single page is the last resort. The break keeps order at the value that
	// succeeded, as the size is computed from it.
	for (order = NETDEV_FRAG_ORDER; order >= 1 && !pg; order--) {
		pg = alloc_pages(gfp | __GFP_COMP | __GFP_NOWARN, order);
		if (pg)
			break;
	}
	if (!pg) {
		order = 0;
		pg = alloc_pages(gfp, 0);
	}
	nc->page = pg;
	if (pg)
		nc->size = (u16)(PAGE_SIZE << order);
	return pg;
}

void *__netdev_alloc_frag(unsigned int fragsz, gfp_t gfp)
{
	if (fragsz > (PAGE_SIZE << NETDEV_FRAG_ORDER))
		return nullptr;
	guard<irqsave> g;
	netdev_frag_cache *nc = &frag_cache;
	if (!nc->page) {
	refill:
		if (!frag_cache_refill(nc, gfp))
			return nullptr;
	recycle:
		// A plain store will do, because the page is either new or has all its pieces back, so
		// nobody else holds a reference to it.
		nc->page->_count = NETDEV_PAGECNT_BIAS;
		nc->pagecnt_bias = NETDEV_PAGECNT_BIAS;
		nc->offset = 0;
		/* A page of a lower order than the piece needs: taking it again and again would never help. */
		if (fragsz > nc->size)
			return nullptr;
	}
	// With a 32768-byte page and 2048-byte pieces, the 17th request arrives here with pagecnt_bias
	// at 32768 - 16 = 32752. If all 16 pieces came back, _count is 32752 too and the page is
	// reused. If 3 are still out, _count is 32755; subtracting the bias leaves 3, and the last
	// put_page by their holders frees the page while the cache takes another.
	if (nc->offset + fragsz > nc->size) {
		/* Reuse the page in place only once every piece handed out came back. */
		if (nc->page->_count == (int)nc->pagecnt_bias ||
		    atomic_sub_return((int)nc->pagecnt_bias, &nc->page->_count) == 0) {
			if (fragsz <= nc->size)
				goto recycle;
			/* A small page taken when memory was short would refuse this piece for ever: free it for a larger one. */
			nc->page->_count = 1;
			put_page(nc->page);
		}
		goto refill;
	}
	void *data = static_cast<u8 *>(page_address(nc->page)) + nc->offset;
	nc->offset = (u16)(nc->offset + fragsz);
	nc->pagecnt_bias--;
	return data;
}

} // namespace

// The first attempt keeps away from the emergency reserves and does not warn. Only if it fails,
// and gfp permits, is the reserve tried, so *pfmemalloc is true exactly when the memory came from
// that second attempt.
u8 *kmalloc_reserve(unsigned int size, gfp_t gfp, bool *pfmemalloc)
{
	bool from_reserves = false;
	u8 *obj = static_cast<u8 *>(__kmalloc(size, gfp | __GFP_NOMEMALLOC | __GFP_NOWARN));
	if (!obj && gfp_pfmemalloc_allowed(gfp)) {
		obj = static_cast<u8 *>(__kmalloc(size, gfp));
		from_reserves = obj != nullptr;
	}
	if (pfmemalloc)
		*pfmemalloc = from_reserves;
	return obj;
}

skbuff *__alloc_skb(unsigned int size, gfp_t gfp, int flags, int)
{
	kmem_cache *cache = (flags & SKB_ALLOC_FCLONE) ? skbuff_fclone_cache : skbuff_head_cache;
	if (memalloc_socks && (flags & SKB_ALLOC_RX))
		gfp |= __GFP_MEMALLOC;
	// The descriptor is used by the processor alone, so the DMA restriction is dropped for it; the
	// data block below is still allocated with the caller's full gfp.
	skbuff *skb = static_cast<skbuff *>(kmem_cache_alloc(cache, gfp & ~GFP_DMA_FLAG));
	if (!skb)
		return nullptr;
	bool pfmemalloc;
	u8 *data = kmalloc_reserve(SKB_DATA_ALIGN(size) + SKB_SHINFO_SIZE, gfp, &pfmemalloc);
	if (!data) {
		kmem_cache_free(cache, skb);
		return nullptr;
	}
	/* The shared info goes at the real end of what the allocator gave. */
	size_t block = ksize(data);
	skb_init_data(skb, data, (unsigned int)block - SKB_SHINFO_SIZE, (unsigned int)block + SKB_TRUESIZE_HEAD);
	skb->pfmemalloc = pfmemalloc;
	if (flags & SKB_ALLOC_FCLONE) {
		skbuff_fclones *fc = container_of(skb, skbuff_fclones, skb1);
		// The second half is marked unavailable, which in a pair means its slot is free for
		// skb_clone. fclone_ref starts at 1 for the first half alone.
		skb->fclone = SKB_FCLONE_ORIG;
		fc->fclone_ref = 1;
		fc->skb2.fclone = SKB_FCLONE_UNAVAILABLE;
		fc->skb2.pfmemalloc = pfmemalloc;
	}
	return skb;
}

// A frag_size of 0 says that data came from kmalloc, and ksize gives its length; otherwise data is
// a page piece and is released with put_page. The last SKB_SHINFO_SIZE bytes are taken for the
// shared info. On failure data still belongs to the caller.
skbuff *build_skb(void *data, unsigned int frag_size)
{
	unsigned int size = frag_size ? frag_size : (unsigned int)ksize(data);
	skbuff *skb = static_cast<skbuff *>(kmem_cache_alloc(skbuff_head_cache, GFP_ATOMIC));
	if (!skb)
		return nullptr;
	skb_init_data(skb, static_cast<u8 *>(data), size - SKB_SHINFO_SIZE, size + SKB_TRUESIZE_HEAD);
	skb->head_frag = frag_size != 0;
	return skb;
}

void *netdev_alloc_frag(unsigned int fragsz) { return __netdev_alloc_frag(fragsz, GFP_ATOMIC | __GFP_COLD); }

skbuff *__netdev_alloc_skb(net_device *dev, unsigned int length, gfp_t gfp)
{
	skbuff *skb = nullptr;
	unsigned int fragsz = SKB_DATA_ALIGN(length + NET_SKB_PAD) + SKB_SHINFO_SIZE;
	// The fragment cache allocates with interrupts masked, so a request that may sleep cannot use
	// it. Those, requests for DMA memory and pieces above a page go to __alloc_skb.
	if (fragsz <= PAGE_SIZE && !(gfp & (__GFP_WAIT | GFP_DMA_FLAG))) {
		if (memalloc_socks)
			gfp |= __GFP_MEMALLOC;
		void *data = __netdev_alloc_frag(fragsz, gfp);
		if (data) {
			skb = build_skb(data, fragsz);
			if (!skb)
				put_page(virt_to_head_page(data));
		}
	} else {
		skb = __alloc_skb(length + NET_SKB_PAD, gfp, SKB_ALLOC_RX, -1);
	}
	if (skb) {
		skb_reserve(skb, NET_SKB_PAD);
		skb->dev = dev;
	}
	return skb;
}

void skb_init()
{
	skbuff_head_cache = kmem_cache_create("skbuff_head_cache", sizeof(skbuff), 0,
					      SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	skbuff_fclone_cache = kmem_cache_create("skbuff_fclone_cache", FCLONES_SIZE, 0,
						SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}

/* Release */

void skb_frag_ref(skbuff_frag *frag) { get_page(frag->page); }
void skb_frag_unref(skbuff_frag *frag) { put_page(frag->page); }

void skb_free_head(skbuff *skb)
{
	if (skb->head_frag)
		put_page(virt_to_head_page(skb->head));
	else
		kfree(skb->head);
}

void skb_drop_fraglist(skbuff *skb)
{
	skbuff *list = skb_shinfo(skb)->frag_list;
	skb_shinfo(skb)->frag_list = nullptr;
	// next is read first, because kfree_skb may free the member that holds the link.
	while (list) {
		skbuff *next = list->next;
		kfree_skb(list);
		list = next;
	}
}

void skb_clone_fraglist(skbuff *skb)
{
	for (skbuff *list = skb_shinfo(skb)->frag_list; list; list = list->next)
		skb_get(list);
}

void skb_release_data(skbuff *skb)
{
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	// A payload-only holder is counted twice, once in the low part of data_refs and once above
	// SKB_DATAREF_SHIFT. Both are dropped in one step: with one ordinary holder besides, the value
	// goes from (1 << SKB_DATAREF_SHIFT) + 2 to 1, and the data stays.
	int share = skb->payload_only ? (1 << SKB_DATAREF_SHIFT) + 1 : 1;
	if (skb->cloned && atomic_sub_return(share, &shinfo->data_refs) != 0)
		return;
	for (int i = 0; i < shinfo->frag_count; i++)
		skb_frag_unref(&shinfo->frags[i]);
	if (shinfo->tx_flags & TXF_ZEROCOPY) {
		ubuf_completion *uarg = shinfo->destructor_arg;
		if (uarg->callback)
			uarg->callback(uarg, true);
	}
	if (shinfo->frag_list)
		skb_drop_fraglist(skb);
	// The head goes last, since the shared info read above lies inside the same block.
	skb_free_head(skb);
}

// Apart from dst_ref the pointers are left as they were, although their references are gone. The
// descriptor must then be freed or have these fields overwritten, as skb_morph does; a second call
// would drop them twice.
void skb_release_head_state(skbuff *skb)
{
	if (skb->dst_ref && !(skb->dst_ref & SKB_DST_NOREF))
		dst_release(skb_dst(skb));
	skb->dst_ref = 0;
	if (put_counted(skb->secpath))
		__secpath_destroy(skb->secpath);
	if (skb->destructor) {
		WARN_ON_AT(in_irq(), "net/core/skbuff", 562);
		skb->destructor(skb);
	}
	if (put_counted(skb->conntrack))
		nf_conntrack_destroy(skb->conntrack);
	kfree_skb(skb->conntrack_reasm);
	if (put_counted(skb->bridge_info))
		kfree(skb->bridge_info);
}

/* The tracked connection, its reassembled original and the bridge state. */
static void skb_release_nf(skbuff *skb)
{
	if (put_counted(skb->conntrack))
		nf_conntrack_destroy(skb->conntrack);
	kfree_skb(skb->conntrack_reasm);
	if (put_counted(skb->bridge_info))
		kfree(skb->bridge_info);
}

void nf_reset(skbuff *skb)
{
	skb_release_nf(skb);
	skb->conntrack = nullptr;
	skb->conntrack_reasm = nullptr;
	skb->bridge_info = nullptr;
}

// References on the source's records are taken before the target's are dropped. If both buffers
// carry the same record, or are the same buffer, its count thus cannot reach zero in between.
void nf_copy(skbuff *dst, const skbuff *src)
{
	nf_conntrack *ct = get_counted(src->conntrack);
	skbuff *reasm = src->conntrack_reasm;
	if (reasm)
		atomic_add_return(1, &reasm->refcount);
	nf_bridge_info *br = get_counted(src->bridge_info);
	skb_release_nf(dst);
	dst->conntrack = ct;
	dst->conntrack_info = src->conntrack_info;
	dst->conntrack_reasm = reasm;
	dst->bridge_info = br;
}

void kfree_skbmem(skbuff *skb)
{
	switch (skb->fclone) {
	case SKB_FCLONE_UNAVAILABLE:
		kmem_cache_free(skbuff_head_cache, skb);
		break;
	case SKB_FCLONE_ORIG:
		if (atomic_sub_return(1, fclone_ref_of(skb)) == 0)
			kmem_cache_free(skbuff_fclone_cache, container_of(skb, skbuff_fclones, skb1));
		break;
	case SKB_FCLONE_CLONE: {
		int *ref = fclone_ref_of(skb);
		// The slot must be marked free before the count is dropped. After that the other half may
		// free the whole pair, and a write to skb would hit released memory.
		skb->fclone = SKB_FCLONE_UNAVAILABLE;
		if (atomic_sub_return(1, ref) == 0)
			kmem_cache_free(skbuff_fclone_cache, container_of(skb, skbuff_fclones, skb2));
		break;
	}
	}
}

void __kfree_skb(skbuff *skb)
{
	skb_release_all(skb);
	kfree_skbmem(skb);
}

void kfree_skb(skbuff *skb)
{
	if (!skb)
		return;
	// A count of 1 means the caller is the sole user, which saves the atomic operation.
	if (skb->refcount != 1 && atomic_sub_return(1, &skb->refcount) != 0)
		return;
	__kfree_skb(skb);
}

void consume_skb(skbuff *skb) { kfree_skb(skb); }

/*
 * The descriptor goes back to where it came from: a stolen head leaves
 * nothing to share, but the descriptor may still be half of a pair.
 */
void kfree_skb_partial(skbuff *skb, bool head_stolen)
{
	if (head_stolen) {
		skb_release_head_state(skb);
		kfree_skbmem(skb);
	} else {
		__kfree_skb(skb);
	}
}

void skb_tx_error(skbuff *skb)
{
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	if (shinfo->tx_flags & TXF_ZEROCOPY) {
		ubuf_completion *uarg = shinfo->destructor_arg;
		if (uarg->callback)
			uarg->callback(uarg, false);
		// With the flag cleared, skb_release_data will not report the same completion a second
		// time.
		shinfo->tx_flags &= (u8)~TXF_ZEROCOPY;
	}
}

/* Clones and copies */

skbuff *skb_clone(skbuff *skb, gfp_t gfp)
{
	// User pages are replaced by kernel copies before the data gains another holder. The copying
	// changes the source buffer itself, and its failure makes the clone fail.
	if ((skb_shinfo(skb)->tx_flags & TXF_ZEROCOPY) && skb_copy_ubufs(skb, gfp))
		return nullptr;
	skbuff *n;
	// The embedded half is used if its slot is free; a further clone while it is in use comes from
	// skbuff_head_cache. Taking the slot raises fclone_ref, so the pair outlives whichever half is
	// freed first.
	if (skb->fclone == SKB_FCLONE_ORIG && container_of(skb, skbuff_fclones, skb1)->skb2.fclone == SKB_FCLONE_UNAVAILABLE) {
		skbuff_fclones *fc = container_of(skb, skbuff_fclones, skb1);
		n = &fc->skb2;
		n->fclone = SKB_FCLONE_CLONE;
		atomic_add_return(1, &fc->fclone_ref);
	} else {
		if (skb->pfmemalloc)
			gfp |= __GFP_MEMALLOC;
		n = static_cast<skbuff *>(kmem_cache_alloc(skbuff_head_cache, gfp));
		if (!n)
			return nullptr;
		n->fclone = SKB_FCLONE_UNAVAILABLE;
	}
	return __skb_clone(n, skb);
}

// Drops everything dst held and makes it a clone of src, without allocating, so it cannot fail.
// dst keeps its own fclone, which still tells where its memory came from, but its refcount is
// reset to 1, so the caller must be its only user.
skbuff *skb_morph(skbuff *dst, skbuff *src)
{
	skb_release_all(dst);
	return __skb_clone(dst, src);
}

void copy_skb_header(skbuff *n, const skbuff *old)
{
	// n->data must already be in its final place: the header marks are moved by this distance and
	// so keep their position relative to the data. Lengths, mac_len and fragments are left to the
	// caller.
	long offset = n->data - old->data;
	__copy_skb_header(n, old);
	shift_headers(n, offset);
	skbuff_shared_info *ns = skb_shinfo(n);
	const skbuff_shared_info *os = skb_shinfo(old);
	ns->gso_size = os->gso_size;
	ns->gso_segs = os->gso_segs;
	ns->gso_type = os->gso_type;
}

skbuff *skb_copy(const skbuff *skb, gfp_t gfp)
{
	int headerlen = (int)skb_headroom(skb);
	unsigned int size = skb_end_offset(skb) + skb->data_len;
	skbuff *n = __alloc_skb(size, gfp, skb->pfmemalloc ? SKB_ALLOC_RX : 0, -1);
	if (!n)
		return nullptr;
	skb_reserve(n, headerlen);
	skb_put(n, skb->len);
	// Starting at -headerlen copies the headroom as well, where earlier headers may lie. With 64
	// bytes of headroom and a len of 1100, 1164 bytes go to n->head, all of them linear in the
	// copy.
	BUG_ON(skb_copy_bits(skb, -headerlen, n->head, headerlen + (int)skb->len));
	copy_skb_header(n, skb);
	return n;
}

skbuff *skb_copy_expand(const skbuff *skb, int newheadroom, int newtailroom, gfp_t gfp)
{
	skbuff *n = __alloc_skb(newheadroom + skb->len + newtailroom, gfp, skb->pfmemalloc ? SKB_ALLOC_RX : 0, -1);
	if (!n)
		return nullptr;
	int oldheadroom = (int)skb_headroom(skb);
	int head_copy_len = oldheadroom, head_copy_off = 0;
	skb_reserve(n, newheadroom);
	skb_put(n, skb->len);
	// As much old headroom is kept as fits, right in front of the data. Going from 64 to 100 bytes
	// copies 64 to offset 36; going from 64 to 32 copies just the nearest 32 to offset 0.
	if (newheadroom <= head_copy_len)
		head_copy_len = newheadroom;
	else
		head_copy_off = newheadroom - head_copy_len;
	BUG_ON(skb_copy_bits(skb, -head_copy_len, n->head + head_copy_off, (int)skb->len + head_copy_len));
	copy_skb_header(n, skb);
	// csum_start counts from the head, so it moves with the headroom: by 36 when that grows from
	// 64 to 100.
	if (n->ip_summed == CHECKSUM_PARTIAL)
		n->csum_start = (u16)(n->csum_start + newheadroom - oldheadroom);
	return n;
}

// Only the linear part is copied; page fragments and fragment-list members are shared by taking a
// reference on each. The new head can be written freely, the payload behind it cannot.
skbuff *__pskb_copy(skbuff *skb, int headroom, gfp_t gfp)
{
	unsigned int size = skb_headlen(skb) + headroom;
	skbuff *n = __alloc_skb(size, gfp, skb->pfmemalloc ? SKB_ALLOC_RX : 0, -1);
	if (!n)
		return nullptr;
	skb_reserve(n, headroom);
	skb_put(n, skb_headlen(skb));
	memcpy(n->data, skb->data, skb_headlen(skb));
	n->mem_charge += skb->data_len;
	n->data_len = skb->data_len;
	n->len = skb->len;
	skbuff_shared_info *ss = skb_shinfo(skb), *ns = skb_shinfo(n);
	if (ss->frag_count) {
		if ((ss->tx_flags & TXF_ZEROCOPY) && skb_copy_ubufs(skb, gfp)) {
			kfree_skb(n);
			return nullptr;
		}
		for (int i = 0; i < ss->frag_count; i++) {
			ns->frags[i] = ss->frags[i];
			skb_frag_ref(&ns->frags[i]);
		}
		ns->frag_count = ss->frag_count;
	}
	if (ss->frag_list) {
		ns->frag_list = ss->frag_list;
		skb_clone_fraglist(n);
	}
	copy_skb_header(n, skb);
	return n;
}

int pskb_expand_head(skbuff *skb, int nhead, int ntail, gfp_t gfp)
{
	BUG_ON(nhead < 0);
	// The head is swapped in place, so another user of the same descriptor could be caught with
	// pointers into the old block.
	BUG_ON(skb_shared(skb));
	unsigned int size = SKB_DATA_ALIGN(nhead + skb_end_offset(skb) + ntail);
	if (skb->pfmemalloc)
		gfp |= __GFP_MEMALLOC;
	bool shared = skb_cloned(skb);
	/* User pages must be replaced before the fragment slots are copied, or the new head would point at them. */
	if (shared && (skb_shinfo(skb)->tx_flags & TXF_ZEROCOPY) && skb_copy_ubufs(skb, gfp))
		return -ENOMEM;
	u8 *data = kmalloc_reserve(size + SKB_SHINFO_SIZE, gfp, nullptr);
	if (!data)
		return -ENOMEM;
	size = (unsigned int)ksize(data) - SKB_SHINFO_SIZE;
	memcpy(data + nhead, skb->head, skb->tail - skb->head);
	skbuff_shared_info *old = skb_shinfo(skb);
	memcpy(data + size, old, __builtin_offsetof(skbuff_shared_info, frags) + old->frag_count * sizeof(skbuff_frag));
	// With other holders on the old block, the new shared info needs its own references to the
	// fragments and list members. They are taken before skb_release_data, which may turn out to be
	// the last release and drop the old ones. A sole holder just hands its references over and
	// frees the old head.
	if (shared) {
		for (int i = 0; i < old->frag_count; i++)
			skb_frag_ref(&old->frags[i]);
		skb_clone_fraglist(skb);
		skb_release_data(skb);
	} else {
		skb_free_head(skb);
	}
	long off = (data + nhead) - skb->head;
	skb->head = data;
	skb->head_frag = 0;
	skb->data += off;
	skb->tail += off;
	skb->end = data + size;
	shift_headers(skb, off);
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		skb->csum_start = (u16)(skb->csum_start + nhead);
	skb->cloned = 0;
	skb->hdr_len = 0;
	skb->payload_only = 0;
	// The old count came along with the copied shared info, but the new block has this one holder.
	// That is also why cloned and payload_only are cleared.
	skb_shinfo(skb)->data_refs = 1;
	return 0;
}

skbuff *skb_realloc_headroom(skbuff *skb, unsigned int headroom)
{
	// With enough headroom a private copy of the head suffices. Otherwise a clone is expanded,
	// which moves it to a block of its own and leaves the caller's buffer intact. With 16 bytes
	// present and 64 wanted, delta is 48, rounded up by SKB_DATA_ALIGN.
	int delta = (int)headroom - (int)skb_headroom(skb);
	if (delta <= 0)
		return __pskb_copy(skb, (int)skb_headroom(skb), GFP_ATOMIC);
	skbuff *n = skb_clone(skb, GFP_ATOMIC);
	if (n && pskb_expand_head(n, (int)SKB_DATA_ALIGN((unsigned int)delta), 0, GFP_ATOMIC)) {
		kfree_skb(n);
		n = nullptr;
	}
	return n;
}

// Call it only with TXF_ZEROCOPY set, as destructor_arg is used unchecked. All pages are allocated
// and filled before the first fragment is touched, so on -ENOMEM the buffer is unchanged and still
// refers to the user's pages.
int skb_copy_ubufs(skbuff *skb, gfp_t gfp)
{
	skbuff_shared_info *shinfo = skb_shinfo(skb);
	int n = shinfo->frag_count;
	page *pages[MAX_SKB_FRAGS];
	for (int i = 0; i < n; i++) {
		pages[i] = alloc_page(gfp);
		if (!pages[i]) {
			while (i--)
				put_page(pages[i]);
			return -ENOMEM;
		}
		skbuff_frag *f = &shinfo->frags[i];
		memcpy(page_address(pages[i]), skb_frag_map(f), f->size);
		skb_frag_unmap();
	}
	for (int i = 0; i < n; i++)
		skb_frag_unref(&shinfo->frags[i]);
	// The owner of the pages is told only after the references to them were dropped. Clearing the
	// flag at the end keeps later releases from calling back again.
	ubuf_completion *uarg = shinfo->destructor_arg;
	if (uarg->callback)
		uarg->callback(uarg, false);
	for (int i = 0; i < n; i++) {
		shinfo->frags[i].page = pages[i];
		shinfo->frags[i].page_offset = 0;
	}
	shinfo->tx_flags &= (u8)~TXF_ZEROCOPY;
	return 0;
}

void skb_panic(skbuff *skb, unsigned int size, void *caller, const char *name)
{
	// The bounds are printed before BUG() because head, data, tail and end together show which
	// limit was crossed. dev can be null, as in a buffer straight from __alloc_skb.
	printk(KERN_EMERG "skbuff: %s: text:%p len:%d put:%d head:%p data:%p tail:%#lx end:%#lx dev:%s\n", name,
	       caller, skb->len, size, skb->head, skb->data, (unsigned long)skb->tail, (unsigned long)skb->end,
	       skb->dev ? skb->dev->name : "<NULL>");
	BUG();
}
