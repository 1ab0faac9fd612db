/*
 * ID allocators. An idr maps small non-negative ids (0 to 0x7fffffff) to
 * pointers and hands out the lowest free id of a range; an ida hands out
 * bare ids, 992 to a 128-byte bitmap chunk. Both are trees of 256-slot
 * layers, each resolving 8 bits of the id (at most 4 layers); a layer's
 * bitmap marks full slots, so allocation skips full subtrees.
 *
 * Locks: [C] the caller's own lock serialises every change of one idr or
 * ida; lookups (idr_find, idr_find_slowpath) may run under rcu_read_lock
 * beside a change: slots and top are published once the layer below is
 * complete, and unlinked layers are freed after a grace period.
 * [Q] interrupt masking guards free_list and the ida's spare chunk.
 */
#pragma once

#include <qarno/rcupdate.h>
#include <qarno/slab.h>

constexpr int IDR_BITS = 8;
constexpr int IDR_SIZE = 1 << IDR_BITS;
constexpr int IDR_MASK = IDR_SIZE - 1;
constexpr int MAX_IDR_LEVEL = 4;                  /* layers for 31 bits */
constexpr int MAX_IDR_FREE = 2 * MAX_IDR_LEVEL;   /* preload and free-list target */

struct idr_layer {
	int prefix;                                   /* ids under this layer, the bits it resolves cleared */
	unsigned long bitmap[IDR_SIZE / 32];          /* bit n: slot n full (leaf: holds an entry) */
	idr_layer *slots[IDR_SIZE];                   /* leaf: the pointers; above: children; free: slot 0 links */
	int count;                                    /* non-NULL slots */
	int layer;                                    /* distance from the leaves */
	rcu_callback rcu;
};
static_assert(sizeof(idr_layer) == 1076 && __builtin_offsetof(idr_layer, bitmap) == 4 &&
		      __builtin_offsetof(idr_layer, slots) == 36 && __builtin_offsetof(idr_layer, count) == 1060 &&
		      __builtin_offsetof(idr_layer, rcu) == 1068,
	      "idr_layer layout");

struct idr {
	idr_layer *hint;      /* [C] leaf of the last allocation, or NULL */
	idr_layer *top;       /* [C] NULL: empty */
	idr_layer *free_list; /* [Q] for the old-style calls, linked through slot 0 */
	int layers;           /* [C] 0 when empty */
	int free_count;       /* [Q] */
};
static_assert(sizeof(idr) == 20, "the lock takes no storage");

#define IDR_INIT(name) { nullptr, nullptr, nullptr, 0, 0 }
#define DEFINE_IDR(name) idr name = IDR_INIT(name)

void idr_init(idr *idp);
/* Creates "idr_layer_cache"; start-up calls it before any idr is used. */
void idr_init_cache();

/*
 * Fills the processor's layer pool up to MAX_IDR_FREE layers, stopping at
 * the first failed allocation, so that an idr_alloc right after with
 * non-sleeping flags finds layers. Task context.
 */
void idr_preload(gfp_t gfp);
inline void idr_preload_end() {}

/*
 * The lowest free id in [start, end) (end <= 0: up to 0x7fffffff), now
 * holding ptr; -EINVAL (negative start, warned once), -ENOSPC (empty or
 * exhausted range), -ENOMEM. A NULL ptr makes the id look free to lookups.
 */
int idr_alloc(idr *idp, void *ptr, int start, int end, gfp_t gfp);
void *idr_find_slowpath(idr *idp, int id);
/* The pointer stored for id, or NULL. */
inline void *idr_find(idr *idp, int id)
{
	idr_layer *hint = rcu_dereference(idp->hint);
	if (hint && (id & ~IDR_MASK) == hint->prefix)
		return rcu_dereference(hint->slots[id & IDR_MASK]);
	return idr_find_slowpath(idp, id);
}
/* Negative ids are ignored; a free id is reported with a call trace. */
void idr_remove(idr *idp, int id);
/* The old pointer; ERR_PTR(-EINVAL) for an id no tree of this height holds, ERR_PTR(-ENOENT) for a free one. */
void *idr_replace(idr *idp, void *ptr, int id);
/* fn for every entry in ascending id order, until one returns non-zero: that result, else 0. */
int idr_for_each(idr *idp, int (*fn)(int id, void *p, void *data), void *data);
/* The entry of the smallest id >= *nextid, that id in *nextid; NULL when none. */
void *idr_get_next(idr *idp, int *nextid);
/* Frees every layer (the stored pointers are not touched); the idr is then empty. */
void idr_destroy(idr *idp);

/*
 * Old-style allocation from the idr's own free_list: fill it with
 * __idr_pre_get (1, or 0 when an allocation failed), then
 * __idr_get_new_above: 0 with the lowest free id >= start in *id,
 * -EAGAIN when layers ran out (pre-get again), -ENOSPC.
 */
int __idr_pre_get(idr *idp, gfp_t gfp);
int __idr_get_new_above(idr *idp, void *ptr, int start, int *id);

constexpr int IDA_CHUNK_SIZE = 128;
constexpr int IDA_BITMAP_LONGS = IDA_CHUNK_SIZE / 4 - 1;
constexpr int IDA_BITMAP_BITS = IDA_BITMAP_LONGS * 32; /* 992 */

/* Id x lives in chunk x / 992 (the inner idr's id), bit x % 992. */
struct ida_bitmap {
	int nr_busy;
	unsigned long bitmap[IDA_BITMAP_LONGS];
};
static_assert(sizeof(ida_bitmap) == IDA_CHUNK_SIZE, "ida_bitmap layout");

struct ida {
	struct idr idr;          /* leaf slots hold chunks; a leaf bit means the chunk is full */
	ida_bitmap *free_bitmap; /* [Q] the spare chunk, or NULL */
};
static_assert(sizeof(ida) == 24, "ida layout");

#define IDA_INIT(name) { IDR_INIT((name).idr), nullptr }
#define DEFINE_IDA(name) ida name = IDA_INIT(name)

void ida_init(ida *ida);
/* 1, or 0 when an allocation failed. */
int ida_pre_get(ida *ida, gfp_t gfp);
/* 0 with the lowest free id >= start in *p_id, -EAGAIN (ida_pre_get again) or -ENOSPC. */
int ida_get_new_above(ida *ida, int start, int *p_id);
inline int ida_get_new(ida *ida, int *p_id) { return ida_get_new_above(ida, 0, p_id); }
/* A free id is reported; nothing changes then. */
void ida_remove(ida *ida, int id);
/* Frees the tree's layers and the spare chunk; chunks still in the tree are not freed. */
void ida_destroy(ida *ida);

/*
 * An id in [start, end) (end 0: up to 0x7fffffff), pre-getting as needed;
 * -ENOMEM or -ENOSPC. start or end above 0x7fffffff, or a non-zero end
 * below start, are caller errors (BUG).
 */
int ida_simple_get(ida *ida, unsigned int start, unsigned int end, gfp_t gfp);
void ida_simple_remove(ida *ida, unsigned int id);
