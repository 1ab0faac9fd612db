/*
 * Dense storage of small objects (up to a page) in pools of pages, for
 * users that keep compressed pages in memory. Objects are named by opaque
 * handles and may lie across page boundaries; an object is reached by
 * mapping its handle for a short moment in which the caller must not
 * sleep nor map another one (there is one mapping area for the system).
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/types.h>

constexpr int ZS_MIN_ALLOC_SIZE = 32;
constexpr int ZS_SIZE_CLASS_DELTA = 16;
constexpr int ZS_SIZE_CLASSES = 255;
constexpr int ZS_MAX_PAGES_PER_ZSPAGE = 4;
constexpr int ZS_MAX_ALLOC_SIZE = 4096;
/* A handle: the frame of the page the object starts in, then its index among the objects starting there. */
constexpr int OBJ_INDEX_BITS = 12;

/* The groups as stored; only the first two have lists. */
enum fullness_group { ZS_ALMOST_FULL = 0, ZS_ALMOST_EMPTY = 1, ZS_EMPTY = 3, ZS_FULL = 4 };
constexpr int ZS_NR_LISTED_GROUPS = 2;

enum zs_mapmode { ZS_MM_RW = 0, ZS_MM_RO = 1, ZS_MM_WO = 2 };

/* One class's zspage: its pages and its count, found through each page's private word. */
struct zspage {
	page *pages[ZS_MAX_PAGES_PER_ZSPAGE];
	unsigned long freelist; /* handle of the first free object; 0 when exhausted */
	u16 inuse;
	u16 objects;            /* capacity, 15 bits */
	unsigned class_group;   /* class index * 16 + group */
	list_head list;         /* in its class's group list */
};

/* The lock of the class lists is a no-op on this uniprocessor, non-preemptive kernel. */
struct size_class {
	int size;
	unsigned int index;
	int pages_per_zspage;
	u64 pages_allocated;
	list_head fullness_list[ZS_NR_LISTED_GROUPS];
};

struct zs_pool {
	size_class classes[ZS_SIZE_CLASSES];
	gfp_t flags;
};

zs_pool *zs_create_pool(gfp_t flags);
void zs_destroy_pool(zs_pool *pool);
/* 0 for size 0, above ZS_MAX_ALLOC_SIZE, or no memory. */
unsigned long zs_malloc(zs_pool *pool, size_t size);
void zs_free(zs_pool *pool, unsigned long handle);
void *zs_map_object(zs_pool *pool, unsigned long handle, enum zs_mapmode mm);
void zs_unmap_object(zs_pool *pool, unsigned long handle);
u64 zs_get_total_size_bytes(zs_pool *pool);

int zs_init();
void zs_exit();
