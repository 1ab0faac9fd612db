/*
 * The slab allocator's records and the steps that cache creation and
 * start-up (slab_common.cpp) share with the object paths (slab.cpp).
 *
 * Locks: [I] set while the cache is made, then read-only; [Q] interrupts
 * masked: objects are allocated and freed from interrupt context too, and
 * nothing else guards the arrays, node records and slabs; [S] slab_mutex.
 * Lock order: slab_mutex, then masking. One processor and one memory node:
 * the per-CPU and per-node tables have one entry each.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>

/* A stack of free objects: entry[avail - 1] is the most recently freed. */
struct array_cache {
	unsigned avail;      /* [Q] valid entries */
	unsigned limit;      /* [Q] capacity */
	unsigned batchcount; /* [Q] objects moved per refill or flush; BAD_ALIEN_MAGIC in a shared array */
	unsigned touched;    /* [Q] an allocation used the array since the reaper last looked */
	void *entry[];       /* [Q] bit 0 set: an object of a slab from the emergency reserves */
};
static_assert(sizeof(array_cache) == 16, "array_cache layout");
constexpr unsigned BAD_ALIEN_MAGIC = 0xbaadf00d;

/* A cache's slabs on the node. */
struct kmem_list3 {
	list_head slabs_partial;    /* [Q] some objects in use */
	list_head slabs_full;       /* [Q] every object in use */
	list_head slabs_free;       /* [Q] none in use */
	unsigned long free_objects; /* [Q] free slots of these slabs (array entries count as in use) */
	unsigned free_limit;        /* [Q] a slab that empties beyond this many free objects is released */
	unsigned colour_next;       /* [Q] colour index of the next slab */
	array_cache *shared;        /* [Q] or NULL */
	array_cache **alien;        /* always NULL: one node */
	unsigned long next_reap;    /* jiffies: the earliest next trim */
	int free_touched;           /* [Q] an allocation had to take a slab off the free list */
};
static_assert(sizeof(kmem_list3) == 52, "kmem_list3 layout");

/* A slab's descriptor, followed directly by its index array. */
struct slab {
	list_head list;          /* [Q] in one of the node's three lists */
	unsigned long colouroff; /* bytes from the slab's first page to its first object */
	void *s_mem;             /* the first object */
	unsigned inuse;          /* [Q] objects handed out */
	u32 free;                /* [Q] first free slot, BUFCTL_END when none */
	u16 nodeid;              /* 0 */
};
static_assert(sizeof(slab) == 28, "the index array follows the descriptor's 28 bytes");
/* Entry i of the index array: the free slot after slot i, BUFCTL_END at the end. */
constexpr u32 BUFCTL_END = 0xffffffff;
inline u32 *slab_bufctl(slab *s) { return reinterpret_cast<u32 *>(s + 1); }

/* The descriptor's first words while a slab of a SLAB_DESTROY_BY_RCU cache waits for its grace period. */
struct slab_rcu {
	rcu_callback head;
	kmem_cache *cachep;
	void *addr; /* the slab's first page */
};
static_assert(sizeof(slab_rcu) <= sizeof(slab), "the RCU record overlays the descriptor");

struct kmem_cache {
	unsigned batchcount;         /* [Q] objects moved at once between the array and the slabs */
	unsigned limit;              /* [Q] the per-CPU array's capacity */
	unsigned shared;             /* [S] the shared array's size in batches; 0: none */
	unsigned size;               /* [I] slot size: the object size rounded to 4, then to align */
	u32 reciprocal_buffer_size;  /* [I] reciprocal_value(size): an offset in the slab to an index */
	unsigned flags;              /* [I] creation flags kept, and CFLGS_OFF_SLAB */
	unsigned num;                /* [I] objects per slab */
	unsigned gfporder;           /* [I] a slab is 2^gfporder pages */
	gfp_t allocflags;            /* [I] added to every page request; 0 */
	unsigned colour;             /* [I] colour offsets: spare bytes / colour_off */
	unsigned colour_off;         /* [I] colour step, bytes */
	kmem_cache *slabp_cache;     /* [I] the kmalloc class of off-slab descriptors */
	unsigned slab_size;          /* [I] descriptor and index array, bytes */
	void (*ctor)(void *obj);     /* [I] run on every slot when its slab is made; may be NULL */
	const char *name;            /* [I] a copy, static for the start-up caches */
	list_head list;              /* [S] in slab_caches, newest first */
	int refcount;                /* [S] -1 for the cache of cache records */
	int object_size;             /* [I] the creator's size: what ksize and zeroing cover */
	int align;                   /* [I] */
	kmem_list3 **nodelists;      /* [I] = nodelists_slot */
	array_cache *array[1];       /* [Q] the one CPU's */
	kmem_list3 *nodelists_slot[1]; /* [Q] the one node's */
};
static_assert(sizeof(kmem_cache) == 92 && __builtin_offsetof(kmem_cache, list) == 60 &&
		      __builtin_offsetof(kmem_cache, nodelists) == 80,
	      "kmem_cache layout");

/* flags: the slab descriptor is kept off the slab, in slabp_cache. */
constexpr unsigned CFLGS_OFF_SLAB = 0x80000000u;
/* The largest slab is 2^KMALLOC_MAX_ORDER pages. */
constexpr unsigned KMALLOC_MAX_ORDER = 10;
/* Jiffies between reaper passes, and between trims of one node record. */
constexpr unsigned long REAPTIMEOUT_CPUC = 2000, REAPTIMEOUT_LIST3 = 4000;
/* The creation flags kmem_cache_create keeps. */
constexpr unsigned long SLAB_CREATE_MASK = 0x9e6000;

/* The boot state: slab_is_available from UP. */
enum slab_state_t { DOWN, PARTIAL, PARTIAL_ARRAYCACHE, PARTIAL_L3, UP, FULL };
extern slab_state_t slab_state;
extern list_head slab_caches;   /* [S] */
extern mutex slab_mutex;
/* The cache of cache records (its static record, and the pointer every creation goes through). */
extern kmem_cache kmem_cache_boot;
extern kmem_cache *kmem_cachep;
extern int slab_max_order;
extern bool slab_max_order_set;
extern int slab_early_init;     /* off-slab descriptors are refused while 1 */
extern bool pfmemalloc_active;  /* [Q] some slab holds pages from the emergency reserves */
extern int use_alien_caches;

/* Layout and arrays of a record with name, object size, slot size, align and ctor set: 0, -E2BIG, -ENOMEM. */
int __kmem_cache_create(kmem_cache *cachep, unsigned long flags);
/* Empties a cache and frees its arrays and node record: non-zero (nothing freed) if objects remain. */
int __kmem_cache_shutdown(kmem_cache *cachep);
unsigned long calculate_alignment(unsigned long flags, unsigned long align, unsigned long size);
/* Start-up: a cache from a given record (panics on failure), and a kmalloc class. */
void create_boot_cache(kmem_cache *s, const char *name, size_t size, unsigned long flags);
kmem_cache *create_kmalloc_cache(const char *name, size_t size, unsigned long flags);
/* The default per-CPU array of a cache by its slot size: 0 or -ENOMEM. */
int enable_cpucache(kmem_cache *cachep, gfp_t gfp);
int __do_tune_cpucache(kmem_cache *cachep, int limit, int batchcount, int shared, gfp_t gfp);
/* Up to tofree free slabs released, oldest first. */
void drain_freelist(kmem_cache *cachep, kmem_list3 *l3, unsigned long tofree);
/* One cache's line of the slab report. */
struct slabinfo {
	unsigned long active_objs, num_objs, active_slabs, num_slabs, shared_avail;
	unsigned limit, batchcount, shared, objects_per_slab, cache_order;
};
/* The counts of a cache's slabs; the first inconsistency found is reported. */
void get_slabinfo(kmem_cache *cachep, slabinfo *sinfo);
struct seq_operations;
struct file;
extern const seq_operations slabinfo_op;
ssize_t slabinfo_write(file *f, const char *buffer, size_t count, loff_t *ppos);
/* Gives the oldest entries of an array back to the slabs: all when forced, else a fifth of its limit. */
void drain_array(kmem_cache *cachep, array_cache *ac, bool force);
/* One reaper pass over every cache, then the next one queued. */
struct work_item;
void cache_reap(work_item *w);
struct delayed_work;
extern delayed_work slab_reap_work; /* runs cache_reap every 2 s once cpucache_init queued it */
/* Objects back to their slabs; interrupts masked. */
void free_block(kmem_cache *cachep, void **objpp, int nr_objects);
