/*
 * The local caching layer as a network file system sees it (fs/fscache/):
 * the netfs registers itself, describes its objects as a tree of cookies
 * (indexes, with data files as leaves) and asks for pages to be read from
 * or stored in whatever cache a back end provides. Without a back end
 * every data-file cookie is unavailable and every page call gives -ENOBUFS,
 * so the netfs falls back to its server.
 *
 * Locks: [a] atomic; [I] immutable after creation; [S] fscache_addremove_sem;
 * [C] the cookie lock (interrupts masked; uniprocessor, no lock word);
 * [T] the cookie's store lock (the same). Cookie flag bits are atomic bit
 * operations, woken through the bit-wait service.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/radix-tree.h>
#include <qarno/types.h>

struct address_space;
struct fscache_cache_tag;
struct fscache_cookie;
struct inode;
struct page;

/* Cookie definition types; other values are accepted (counted as special). */
constexpr u8 FSCACHE_COOKIE_TYPE_INDEX = 0, FSCACHE_COOKIE_TYPE_DATAFILE = 1;

/* Answers of a definition's check_aux (and fscache_check_aux). */
enum fscache_checkaux {
	FSCACHE_CHECKAUX_OKAY = 0,
	FSCACHE_CHECKAUX_NEEDS_UPDATE = 1,
	FSCACHE_CHECKAUX_OBSOLETE = 2,
};

/* A page read or allocation finished: error 0 or negative. */
typedef void (*fscache_rw_complete_t)(page *page, void *context, int error);

/*
 * One kind of cookie, provided by the netfs. Every callback but get_key
 * may be null. get_aux is required of data files that are invalidated or
 * updated.
 */
struct fscache_cookie_def {
	char name[16]; /* inline, NUL-terminated unless 16 long; not empty */
	u8 type;       /* FSCACHE_COOKIE_TYPE_* */
	/* the cache tag to put the object in, null for no preference, or ERR_PTR(-ENOMEM) */
	fscache_cache_tag *(*select_cache)(const void *parent_netfs_data, const void *cookie_netfs_data);
	/* key into buffer of bufmax bytes; its length, 0 for none */
	u16 (*get_key)(const void *cookie_netfs_data, void *buffer, u16 bufmax);
	void (*get_attr)(const void *cookie_netfs_data, u64 *size);
	/* auxiliary data into buffer; its length */
	u16 (*get_aux)(const void *cookie_netfs_data, void *buffer, u16 bufmax);
	fscache_checkaux (*check_aux)(void *cookie_netfs_data, const void *data, u16 datalen);
	/* reference and release the context handed to page completions */
	void (*get_context)(void *cookie_netfs_data, void *context);
	void (*put_context)(void *cookie_netfs_data, void *context);
	/* a page became backed by the cache */
	void (*mark_page_cached)(void *cookie_netfs_data, address_space *mapping, page *page);
	/* the object lost its backing: every page's cached mark must go */
	void (*now_uncached)(void *cookie_netfs_data);
};

/* A network file system, provided by it. */
struct fscache_netfs {
	u32 version;                  /* [I] stored as the primary index's auxiliary data */
	const char *name;             /* [I] the primary index's key */
	fscache_cookie *primary_index; /* filled by registration */
	list_head link;               /* [S] in the netfs list */
};

/* fscache_cookie.flags: bit numbers */
constexpr unsigned FSCACHE_COOKIE_LOOKING_UP = 0;  /* the lookup of a data file is in progress */
constexpr unsigned FSCACHE_COOKIE_CREATING = 1;    /* its object is not yet available */
constexpr unsigned FSCACHE_COOKIE_NO_DATA_YET = 2; /* reads are answered -ENODATA without the cache */
constexpr unsigned FSCACHE_COOKIE_PENDING_FILL = 3;
constexpr unsigned FSCACHE_COOKIE_FILLING = 4;
constexpr unsigned FSCACHE_COOKIE_UNAVAILABLE = 5; /* no cache could take it */
constexpr unsigned FSCACHE_COOKIE_WAITING_ON_READS = 6;
constexpr unsigned FSCACHE_COOKIE_INVALIDATING = 7;

/* Tags of the page-store tree. */
constexpr unsigned FSCACHE_COOKIE_PENDING_TAG = 0; /* queued for storage */
constexpr unsigned FSCACHE_COOKIE_STORING_TAG = 1; /* being stored */

/* A handle of one netfs object, allocated from "fscache_cookie_jar". */
struct fscache_cookie {
	int usage;                        /* [a] */
	int n_children;                   /* [a] cookies whose parent this is */
	hlist_head backing_objects;       /* [C] fscache_backing_object.cookie_link; one per cache at most */
	const fscache_cookie_def *def;    /* none once relinquished */
	fscache_cookie *parent;           /* [I] holds a usage count on it */
	void *netfs_data;
	radix_tree_root stores;           /* [T] pages being written to the cache, each with a page reference */
	unsigned long flags;              /* FSCACHE_COOKIE_* bits */
};

/* Page flag bit 12: the page is known to the cache. */
constexpr unsigned long PG_fscache = 12;
bool PageFsCache(const page *p);
void SetPageFsCache(page *p);
void ClearPageFsCache(page *p);
bool TestSetPageFsCache(page *p);
bool TestClearPageFsCache(page *p);

/* The top of the cookie tree and the definitions of its first two levels. */
extern fscache_cookie fscache_fsdef_index;
extern const fscache_cookie_def fscache_fsdef_index_def;
extern const fscache_cookie_def fscache_fsdef_netfs_def;

/* 0, -ENOMEM or -EEXIST (a netfs of that name is registered). */
int __fscache_register_netfs(fscache_netfs *netfs);
void __fscache_unregister_netfs(fscache_netfs *netfs);

/* A tag for a cache name, or ERR_PTR(-ENOMEM); release takes that value too. */
fscache_cache_tag *__fscache_lookup_cache_tag(const char *name);
void __fscache_release_cache_tag(fscache_cache_tag *tag);

/*
 * A cookie below parent (none: none). A data-file cookie comes back
 * unavailable when no cache exists; none when a cache exists but cannot
 * take it.
 */
fscache_cookie *__fscache_acquire_cookie(fscache_cookie *parent, const fscache_cookie_def *def, void *netfs_data);
/* Gives up the cookie (null ignored); retire discards the cached data. */
void __fscache_relinquish_cookie(fscache_cookie *cookie, bool retire);
/* Frees a cookie whose usage reached 0, and so on up its parents. */
void __fscache_cookie_put(fscache_cookie *cookie);
void __fscache_update_cookie(fscache_cookie *cookie);
void __fscache_invalidate(fscache_cookie *cookie);
void __fscache_wait_on_invalidate(fscache_cookie *cookie);

/* Sleep actions of the cookie bit waits: schedule, 0. */
int fscache_wait_bit(void *word);
int fscache_wait_bit_interruptible(void *word);

/*
 * Page interface. Results: 0 (the cache completes the page through the
 * completion), -ENODATA (room made, no data: read it and store it),
 * -ENOBUFS (no cache), -ENOMEM, -ERESTARTSYS.
 */
int __fscache_read_or_alloc_page(fscache_cookie *cookie, page *page, fscache_rw_complete_t end_io_func,
				 void *context, gfp_t gfp);
/* Pages the cache takes leave the list and the count. */
int __fscache_read_or_alloc_pages(fscache_cookie *cookie, address_space *mapping, list_head *pages,
				  unsigned *nr_pages, fscache_rw_complete_t end_io_func, void *context, gfp_t gfp);
int __fscache_alloc_page(fscache_cookie *cookie, page *page, gfp_t gfp);
/* The page must carry the cached mark. 0, -ENOBUFS or -ENOMEM. */
int __fscache_write_page(fscache_cookie *cookie, page *page, gfp_t gfp);
void __fscache_uncache_page(fscache_cookie *cookie, page *page);
bool __fscache_check_page_write(fscache_cookie *cookie, page *page);
void __fscache_wait_on_page_write(fscache_cookie *cookie, page *page);
/* True when the page may be released; gfp bit 0x10 allows waiting for its store once. */
bool __fscache_maybe_release_page(fscache_cookie *cookie, page *page, gfp_t gfp);
void __fscache_uncache_all_inode_pages(fscache_cookie *cookie, inode *inode);
/* The netfs object's size changed: 0, -ENOBUFS or -ENOMEM. */
int __fscache_attr_changed(fscache_cookie *cookie);
