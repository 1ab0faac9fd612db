/*
 * Socket buffers: a descriptor (skbuff) pointing into a data area whose
 * end holds the shared information (page fragments, segmentation
 * parameters, the data reference count), and queues of descriptors.
 *
 * A head is shared, and must not be written, while the buffer is cloned
 * and another holder still counts in data_refs; pskb_expand_head gives the
 * writer a private one. Offsets into the data count from data: the linear
 * part first, then the page fragments, then the fragment list's buffers.
 * None of these sleep unless the caller's allocation flags allow it.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/checksum.h>
#include <qarno/compiler.h>
#include <qarno/gfp.h>
#include <qarno/ktime.h>
#include <qarno/mm_types.h>
#include <qarno/types.h>
#include <asm/atomic.h>

struct net_device;
struct page;
struct pipe_info;
struct scatterlist;
struct sock;
struct ts_config;
struct ts_state;
struct dst_cache_entry;
struct sec_path;
struct nf_conntrack;
struct nf_bridge_info;

/* ip_summed */
constexpr unsigned CHECKSUM_NONE = 0;
constexpr unsigned CHECKSUM_UNNECESSARY = 1;
constexpr unsigned CHECKSUM_COMPLETE = 2;
constexpr unsigned CHECKSUM_PARTIAL = 3;

/* pkt_type */
constexpr unsigned PACKET_HOST = 0;
constexpr unsigned PACKET_BROADCAST = 1;
constexpr unsigned PACKET_MULTICAST = 2;
constexpr unsigned PACKET_OTHERHOST = 3;
constexpr unsigned PACKET_OUTGOING = 4;
constexpr unsigned PACKET_LOOPBACK = 5;

/* fclone */
constexpr unsigned SKB_FCLONE_UNAVAILABLE = 0;
constexpr unsigned SKB_FCLONE_ORIG = 1;
constexpr unsigned SKB_FCLONE_CLONE = 2;

/* tx_flags of the shared info */
constexpr u8 TXF_HW_TSTAMP = 1 << 0;
constexpr u8 TXF_SW_TSTAMP = 1 << 1;
constexpr u8 TXF_IN_PROGRESS = 1 << 2;
constexpr u8 TXF_ZEROCOPY = 1 << 3;
constexpr u8 TXF_WIFI_STATUS = 1 << 4;
constexpr u8 TXF_SHARED_FRAG = 1 << 5;

/* __alloc_skb flags */
constexpr int SKB_ALLOC_FCLONE = 0x01;
constexpr int SKB_ALLOC_RX = 0x02;

constexpr int MAX_SKB_FRAGS = 17;
constexpr unsigned NET_SKB_PAD = 64;
/* Data-area sizes are raised to whole 64-byte lines. */
constexpr unsigned SKB_DATA_ALIGN(unsigned x) { return (x + 63) & ~63u; }

/* The data area holders count in the low half; payload-only holders also in the high one. */
constexpr int SKB_DATAREF_SHIFT = 16;
constexpr int SKB_DATAREF_MASK = (1 << SKB_DATAREF_SHIFT) - 1;

/* A destination reference held without a count has bit 0 set. */
constexpr unsigned long SKB_DST_NOREF = 1;
constexpr unsigned long SKB_DST_PTRMASK = ~SKB_DST_NOREF;

struct skbuff {
	skbuff *next; /* first two words, as in a queue head */
	skbuff *prev;
	ktime_t tstamp;
	sock *sk;
	net_device *dev;
	alignas(8) char cb[48]; /* private to the layer that holds the buffer */
	unsigned long dst_ref;
	sec_path *secpath;
	unsigned int len;
	unsigned int data_len;
	u16 mac_len;
	u16 hdr_len;
	union {
		u32 csum;
		struct {
			u16 csum_start;  /* from head */
			u16 csum_offset; /* from csum_start */
		};
	};
	u32 priority;
	u8 allow_frag : 1, cloned : 1, ip_summed : 2, payload_only : 1, conntrack_info : 3;
	u8 pkt_type : 3, fclone : 2, : 1, peeked : 1;
	__be16 protocol;
	void (*destructor)(skbuff *skb);
	nf_conntrack *conntrack;
	skbuff *conntrack_reasm;
	nf_bridge_info *bridge_info;
	int iif;
	u32 rxhash;
	u16 vlan_tci;
	u16 queue_mapping;
	u16 : 2, pfmemalloc : 1, queue_switch_ok : 1, l4_rxhash : 1, wifi_acked_valid : 1, wifi_acked : 1,
		no_fcs : 1, head_frag : 1, encapsulation : 1;
	u32 mark;
	unsigned char *inner_transport_header;
	unsigned char *inner_network_header;
	unsigned char *transport_header;
	unsigned char *network_header;
	unsigned char *mac_header; /* null: no link-layer header located */
	/* Everything above is zero in a new descriptor. */
	unsigned char *tail;
	unsigned char *end;
	unsigned char *head;
	unsigned char *data;
	unsigned int mem_charge;
	int refcount;
};
static_assert(__builtin_offsetof(skbuff, tstamp) == 8 && __builtin_offsetof(skbuff, cb) == 24);
static_assert(__builtin_offsetof(skbuff, dst_ref) == 72 && __builtin_offsetof(skbuff, len) == 80);
static_assert(__builtin_offsetof(skbuff, csum) == 92 && __builtin_offsetof(skbuff, priority) == 96);
static_assert(__builtin_offsetof(skbuff, protocol) == 102 && __builtin_offsetof(skbuff, destructor) == 104);
static_assert(__builtin_offsetof(skbuff, iif) == 120 && __builtin_offsetof(skbuff, vlan_tci) == 128);
static_assert(__builtin_offsetof(skbuff, mark) == 136 && __builtin_offsetof(skbuff, mac_header) == 156);
static_assert(__builtin_offsetof(skbuff, tail) == 160 && __builtin_offsetof(skbuff, refcount) == 180);
static_assert(sizeof(skbuff) == 184);

struct skbuff_frag {
	::page *page;
	u16 page_offset;
	u16 size;
};
static_assert(sizeof(skbuff_frag) == 8);

/* Told whether zero-copy pages went out untouched (1) or were copied or failed (0). */
struct ubuf_completion {
	void (*callback)(ubuf_completion *uarg, bool success);
};

struct skb_shared_hwtstamps {
	ktime_t hwtstamp;
	ktime_t syststamp;
};

struct skbuff_shared_info {
	u8 frag_count;
	u8 tx_flags;
	u16 gso_size;
	u16 gso_segs;
	u16 gso_type;
	skbuff *frag_list;
	alignas(8) skb_shared_hwtstamps hw_tstamps;
	u32 ip6_frag_id;
	/* Everything above is zero in a new data area. */
	int data_refs;
	ubuf_completion *destructor_arg;
	skbuff_frag frags[MAX_SKB_FRAGS];
};
/* gso_type: what a segmentation buffer is made of. */
constexpr u16 SKB_GSO_TCPV4 = 0x1, SKB_GSO_UDP = 0x2, SKB_GSO_DODGY = 0x4, SKB_GSO_TCP_ECN = 0x8;
constexpr u16 SKB_GSO_TCPV6 = 0x10, SKB_GSO_FCOE = 0x20, SKB_GSO_GRE = 0x40;
static_assert(__builtin_offsetof(skbuff_shared_info, frag_list) == 8);
static_assert(__builtin_offsetof(skbuff_shared_info, hw_tstamps) == 16);
static_assert(__builtin_offsetof(skbuff_shared_info, data_refs) == 36);
static_assert(__builtin_offsetof(skbuff_shared_info, frags) == 44 && sizeof(skbuff_shared_info) == 184);

/* Receive page-fragment cache: one page carved into pieces, its count kept high by a bias. */
struct netdev_frag_cache {
	::page *page;
	u16 offset;
	u16 size;
	unsigned int pagecnt_bias;
};

/* A queue head: its first two words link like a buffer's, so an empty queue points to itself. */
struct skbuff_queue {
	skbuff *next;
	skbuff *prev;
	u32 qlen;
};
static_assert(__builtin_offsetof(skbuff_queue, next) == __builtin_offsetof(skbuff, next));
static_assert(__builtin_offsetof(skbuff_queue, prev) == __builtin_offsetof(skbuff, prev));

/* A reader's place in a block-by-block read of a buffer's data. */
struct skbuff_seq_state {
	u32 lower_offset;
	u32 upper_offset;
	u32 frag_idx;
	u32 stepped_offset;
	skbuff *root_skb;
	skbuff *cur_skb;
	u8 *frag_data;
};

/* Layout */

inline skbuff_shared_info *skb_shinfo(const skbuff *skb)
{
	return reinterpret_cast<skbuff_shared_info *>(skb->end);
}
inline unsigned int skb_headlen(const skbuff *skb) { return skb->len - skb->data_len; }
inline bool skb_is_nonlinear(const skbuff *skb) { return skb->data_len != 0; }
inline unsigned int skb_headroom(const skbuff *skb) { return (unsigned int)(skb->data - skb->head); }
/* Room after the tail; none while the buffer holds paged data. */
/* Checked by the device, or made here and never on a wire (loopback leaves it partial). */
inline bool skb_csum_unnecessary(const skbuff *skb) { return skb->ip_summed & CHECKSUM_UNNECESSARY; }
inline int skb_tailroom(const skbuff *skb) { return skb->data_len ? 0 : (int)(skb->end - skb->tail); }
inline unsigned int skb_end_offset(const skbuff *skb) { return (unsigned int)(skb->end - skb->head); }
inline unsigned int skb_pagelen(const skbuff *skb)
{
	unsigned int len = 0;
	for (int i = skb_shinfo(skb)->frag_count - 1; i >= 0; i--)
		len += skb_shinfo(skb)->frags[i].size;
	return len + skb_headlen(skb);
}

inline bool skb_cloned(const skbuff *skb)
{
	return skb->cloned && (skb_shinfo(skb)->data_refs & SKB_DATAREF_MASK) != 1;
}
/* The head may not be written: another holder still reads it. */
inline bool skb_header_cloned(const skbuff *skb) { return skb_cloned(skb); }
inline bool skb_shared(const skbuff *skb) { return skb->refcount != 1; }
inline skbuff *skb_get(skbuff *skb)
{
	atomic_add_return(1, &skb->refcount);
	return skb;
}

inline void skb_reserve(skbuff *skb, int len)
{
	skb->data += len;
	skb->tail += len;
}

/* Header positions */

inline void skb_reset_mac_header(skbuff *skb) { skb->mac_header = skb->data; }
inline void skb_reset_network_header(skbuff *skb) { skb->network_header = skb->data; }
inline void skb_reset_transport_header(skbuff *skb) { skb->transport_header = skb->data; }
inline void skb_set_network_header(skbuff *skb, int offset) { skb->network_header = skb->data + offset; }
inline void skb_set_transport_header(skbuff *skb, int offset) { skb->transport_header = skb->data + offset; }
inline void skb_set_mac_header(skbuff *skb, int offset) { skb->mac_header = skb->data + offset; }
inline bool skb_mac_header_was_set(const skbuff *skb) { return skb->mac_header != nullptr; }
inline int skb_network_offset(const skbuff *skb) { return (int)(skb->network_header - skb->data); }
inline int skb_transport_offset(const skbuff *skb) { return (int)(skb->transport_header - skb->data); }
inline int skb_checksum_start_offset(const skbuff *skb)
{
	return skb->csum_start - (int)skb_headroom(skb);
}

inline dst_cache_entry *skb_dst(const skbuff *skb)
{
	return reinterpret_cast<dst_cache_entry *>(skb->dst_ref & SKB_DST_PTRMASK);
}

/* Fragments */

inline void *skb_frag_address(const skbuff_frag *frag)
{
	return static_cast<u8 *>(page_address(frag->page)) + frag->page_offset;
}
/* Each fragment holds one reference on its page. */
void skb_frag_ref(skbuff_frag *frag);
void skb_frag_unref(skbuff_frag *frag);
inline void skb_fill_page_desc(skbuff *skb, int i, page *pg, int off, int size)
{
	skbuff_frag *frag = &skb_shinfo(skb)->frags[i];
	frag->page = pg;
	frag->page_offset = (u16)off;
	frag->size = (u16)size;
	skb_shinfo(skb)->frag_count = (u8)(i + 1);
	/* A page taken from the emergency reserves marks the buffer that carries it. */
	if (pg->pfmemalloc && !pg->mapping)
		skb->pfmemalloc = 1;
}
inline bool skb_has_frag_list(const skbuff *skb) { return skb_shinfo(skb)->frag_list != nullptr; }

/* Allocation and release */

skbuff *__alloc_skb(unsigned int size, gfp_t gfp, int flags, int node);
inline skbuff *alloc_skb(unsigned int size, gfp_t gfp) { return __alloc_skb(size, gfp, 0, -1); }
inline skbuff *alloc_skb_fclone(unsigned int size, gfp_t gfp) { return __alloc_skb(size, gfp, SKB_ALLOC_FCLONE, -1); }
skbuff *build_skb(void *data, unsigned int frag_size);
/* A piece of the receive fragment cache; null when the cache's page cannot hold it, or no memory. */
void *netdev_alloc_frag(unsigned int fragsz);
skbuff *__netdev_alloc_skb(net_device *dev, unsigned int length, gfp_t gfp);
inline skbuff *netdev_alloc_skb(net_device *dev, unsigned int length)
{
	return __netdev_alloc_skb(dev, length, GFP_ATOMIC);
}
/* Creates the two descriptor slabs; the socket layer's start-up calls it. */
void skb_init();

void kfree_skb(skbuff *skb);
void consume_skb(skbuff *skb);
void __kfree_skb(skbuff *skb);
void kfree_skb_partial(skbuff *skb, bool head_stolen);
void skb_tx_error(skbuff *skb);
void skb_release_head_state(skbuff *skb);
/* Drops the buffer's tracked connection, reassembly original and bridge state. */
void nf_reset(skbuff *skb);
/* Gives dst src's (references taken; dst's own dropped). */
void nf_copy(skbuff *dst, const skbuff *src);
/* Drops the owner's claim: calls and clears the destructor. */
inline void skb_orphan(skbuff *skb)
{
	if (skb->destructor)
		skb->destructor(skb);
	skb->destructor = nullptr;
	skb->sk = nullptr;
}

/* Clones and copies */

skbuff *skb_clone(skbuff *skb, gfp_t gfp);
skbuff *skb_morph(skbuff *dst, skbuff *src);
skbuff *skb_copy(const skbuff *skb, gfp_t gfp);
skbuff *skb_copy_expand(const skbuff *skb, int newheadroom, int newtailroom, gfp_t gfp);
skbuff *__pskb_copy(skbuff *skb, int headroom, gfp_t gfp);
inline skbuff *pskb_copy(skbuff *skb, gfp_t gfp) { return __pskb_copy(skb, (int)skb_headroom(skb), gfp); }
int pskb_expand_head(skbuff *skb, int nhead, int ntail, gfp_t gfp);
skbuff *skb_realloc_headroom(skbuff *skb, unsigned int headroom);
int skb_copy_ubufs(skbuff *skb, gfp_t gfp);
void copy_skb_header(skbuff *n, const skbuff *old);
[[noreturn]] void skb_panic(skbuff *skb, unsigned int size, void *caller, const char *name);

/* A clone in place of a descriptor others also hold (the reference dropped), or null. */
inline skbuff *skb_share_check(skbuff *skb, gfp_t gfp)
{
	if (skb_shared(skb)) {
		skbuff *nskb = skb_clone(skb, gfp);
		kfree_skb(skb);
		skb = nskb;
	}
	return skb;
}

/* Data window */

unsigned char *skb_put(skbuff *skb, unsigned int len);
unsigned char *skb_push(skbuff *skb, unsigned int len);
unsigned char *skb_pull(skbuff *skb, unsigned int len);
unsigned char *skb_pull_rcsum(skbuff *skb, unsigned int len);
void skb_trim(skbuff *skb, unsigned int len);
int ___pskb_trim(skbuff *skb, unsigned int len);
unsigned char *__pskb_pull_tail(skbuff *skb, int delta);
int skb_pad(skbuff *skb, int pad);
int skb_cow_data(skbuff *skb, int tailbits, skbuff **trailer);

/* The first len bytes linear (pulled from the fragments when needed); false when there are fewer. */
inline bool pskb_may_pull(skbuff *skb, unsigned int len)
{
	if (likely(len <= skb_headlen(skb)))
		return true;
	if (unlikely(len > skb->len))
		return false;
	return __pskb_pull_tail(skb, (int)(len - skb_headlen(skb))) != nullptr;
}
/* Trims to len bytes wherever they lie; 0 or -ENOMEM. */
inline int pskb_trim(skbuff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb->data_len)
		return ___pskb_trim(skb, len);
	skb->len = len;
	skb->tail = skb->data + len;
	return 0;
}

/* Copying */

int skb_copy_bits(const skbuff *skb, int offset, void *to, int len);
int skb_store_bits(skbuff *skb, int offset, const void *from, int len);
/* The len bytes at offset: in place when linear, else copied to buffer; null when they are not all there. */
inline void *skb_header_pointer(const skbuff *skb, int offset, int len, void *buffer)
{
	int hlen = (int)skb_headlen(skb);
	if (offset >= 0 && hlen - offset >= len)
		return skb->data + offset;
	if (skb_copy_bits(skb, offset, buffer, len) < 0)
		return nullptr;
	return buffer;
}

/* Checksums */

u32 skb_checksum(const skbuff *skb, int offset, int len, u32 csum);
u32 skb_copy_and_csum_bits(const skbuff *skb, int offset, u8 *to, int len, u32 csum);
void skb_copy_and_csum_dev(const skbuff *skb, u8 *to);
bool skb_partial_csum_set(skbuff *skb, u16 start, u16 off);
void inet_proto_csum_replace4(u16 *sum, skbuff *skb, __be32 from, __be32 to, int pseudohdr);
void inet_proto_csum_replace16(u16 *sum, skbuff *skb, const __be32 *from, const __be32 *to, int pseudohdr);

/* Restructuring */

void skb_split(skbuff *skb, skbuff *skb1, u32 len);
int skb_shift(skbuff *tgt, skbuff *skb, int shiftlen);
bool skb_try_coalesce(skbuff *to, skbuff *from, bool *fragstolen, int *delta_mem);
int skb_append_datato_frags(sock *sk, skbuff *skb,
			    int (*getfrag)(void *from, char *to, int offset, int len, int odd, skbuff *skb),
			    void *from, int length);
void skb_add_rx_frag(skbuff *skb, int i, page *pg, int off, int size, unsigned int mem);
int skb_to_sgvec(skbuff *skb, scatterlist *sg, int offset, int len);

/* Segmentation and receive merging */

/*
 * Cuts a segmentation buffer (its headers from mac_header, gso_size bytes
 * of payload a segment) into a list linked through next; -ENOMEM as an
 * error pointer with nothing left allocated. features: the device's.
 */
skbuff *skb_segment(skbuff *skb, u64 features);
/* Merges skb into the held *head (replaced on the first chaining); 0, -E2BIG or -ENOMEM, both untouched. */
int skb_gro_receive(skbuff **head, skbuff *skb);
void __skb_warn_lro_forwarding(const skbuff *skb);

/* Error-queue reports to the sending socket */

/* Queues skb on the error queue, charging its receive allocation; 0 or -ENOMEM. */
int sock_queue_err_skb(sock *sk, skbuff *skb);
/* After a report is read: the socket's pending error becomes the next queued report's, and its waiters hear of one. */
void sock_errqueue_advance(sock *sk);
void sock_rmem_free(skbuff *skb);
void skb_tstamp_tx(skbuff *orig, skb_shared_hwtstamps *hwtstamps);
void skb_complete_wifi_ack(skbuff *skb, bool acked);

/* Queues: each operation masks interrupts, so any context may use them. */

inline void skb_queue_head_init(skbuff_queue *list)
{
	list->prev = list->next = reinterpret_cast<skbuff *>(list);
	list->qlen = 0;
}
inline bool skb_queue_empty(const skbuff_queue *list)
{
	return list->next == reinterpret_cast<const skbuff *>(list);
}
inline u32 skb_queue_len(const skbuff_queue *list) { return list->qlen; }
inline bool skb_queue_is_last(const skbuff_queue *list, const skbuff *skb)
{
	return skb->next == reinterpret_cast<const skbuff *>(list);
}
inline skbuff *skb_peek(const skbuff_queue *list)
{
	skbuff *skb = list->next;
	return skb == reinterpret_cast<const skbuff *>(list) ? nullptr : skb;
}
inline skbuff *skb_peek_tail(const skbuff_queue *list)
{
	skbuff *skb = list->prev;
	return skb == reinterpret_cast<const skbuff *>(list) ? nullptr : skb;
}

/* The unmasked forms, for callers that already exclude the other contexts. */
inline void __skb_insert(skbuff *newsk, skbuff *prev, skbuff *next, skbuff_queue *list)
{
	newsk->next = next;
	newsk->prev = prev;
	next->prev = prev->next = newsk;
	list->qlen++;
}
inline void __skb_queue_after(skbuff_queue *list, skbuff *prev, skbuff *newsk)
{
	__skb_insert(newsk, prev, prev->next, list);
}
inline void __skb_queue_before(skbuff_queue *list, skbuff *next, skbuff *newsk)
{
	__skb_insert(newsk, next->prev, next, list);
}
inline void __skb_queue_head(skbuff_queue *list, skbuff *newsk)
{
	__skb_queue_after(list, reinterpret_cast<skbuff *>(list), newsk);
}
inline void __skb_queue_tail(skbuff_queue *list, skbuff *newsk)
{
	__skb_queue_before(list, reinterpret_cast<skbuff *>(list), newsk);
}
inline void __skb_unlink(skbuff *skb, skbuff_queue *list)
{
	list->qlen--;
	skbuff *next = skb->next, *prev = skb->prev;
	skb->next = skb->prev = nullptr;
	next->prev = prev;
	prev->next = next;
}
inline skbuff *__skb_dequeue(skbuff_queue *list)
{
	skbuff *skb = skb_peek(list);
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}
inline skbuff *__skb_dequeue_tail(skbuff_queue *list)
{
	skbuff *skb = skb_peek_tail(list);
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}
void __skb_queue_purge(skbuff_queue *list);

/* Walks that may unlink the buffer they stand on. */
#define skb_queue_walk(queue, skb) \
	for (skb = (queue)->next; skb != reinterpret_cast<skbuff *>(queue); skb = skb->next)
#define skb_queue_walk_safe(queue, skb, tmp)                                                 \
	for (skb = (queue)->next, tmp = skb->next; skb != reinterpret_cast<skbuff *>(queue); \
	     skb = tmp, tmp = skb->next)

void skb_queue_head(skbuff_queue *list, skbuff *newsk);
void skb_queue_tail(skbuff_queue *list, skbuff *newsk);
skbuff *skb_dequeue(skbuff_queue *list);
skbuff *skb_dequeue_tail(skbuff_queue *list);
void skb_unlink(skbuff *skb, skbuff_queue *list);
void skb_append(skbuff *old, skbuff *newsk, skbuff_queue *list);
void skb_insert(skbuff *old, skbuff *newsk, skbuff_queue *list);
void skb_queue_purge(skbuff_queue *list);

/* Sequential reads and splice */

void skb_prepare_seq_read(skbuff *skb, unsigned int from, unsigned int to, skbuff_seq_state *st);
unsigned int skb_seq_read(unsigned int consumed, const u8 **data, skbuff_seq_state *st);
void skb_abort_seq_read(skbuff_seq_state *st);
unsigned int skb_find_text(skbuff *skb, unsigned int from, unsigned int to, ts_config *config, ts_state *state);
int skb_splice_bits(skbuff *skb, unsigned int offset, pipe_info *pipe, unsigned int len, unsigned int flags);

/* Receive hash */

void __skb_get_rxhash(skbuff *skb);
inline u32 skb_get_rxhash(skbuff *skb)
{
	if (!skb->l4_rxhash)
		__skb_get_rxhash(skb);
	return skb->rxhash;
}
