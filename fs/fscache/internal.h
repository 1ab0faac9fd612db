/*
 * What the files of the local caching layer share: the registries, the
 * workqueues, the settings and the consistency checks.
 *
 * Lock order: fscache_addremove_sem, then a cookie's lock, then an
 * object's lock, then its parent's, then the store lock. All but the
 * semaphore mask interrupts (uniprocessor: masking is the whole lock, so
 * they nest freely), and nothing sleeps inside them.
 */
#pragma once

#include <qarno/bug.h>
#include <qarno/cpumask.h>
#include <qarno/errno.h>
#include <qarno/fscache-cache.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/wait.h>

struct kmem_cache;
struct kobject;
struct workqueue;

using fscache_lock = guard<irqsave>;

extern list_head fscache_cache_list;     /* [S] fscache_cache_record.link, newest first */
extern list_head fscache_cache_tag_list; /* [S] */
extern list_head fscache_netfs_list;     /* [S] */
extern rwsem fscache_addremove_sem;

extern workqueue *fscache_object_wq;
extern workqueue *fscache_op_wq;
extern wait_queue_head fscache_object_cong_wait; /* the one processor's congestion queue */
extern wait_queue_head fscache_cache_cleared_wq; /* a withdrawal waits for its objects here */
extern kmem_cache *fscache_cookie_jar;
extern kobject *fscache_root;

extern unsigned fscache_debug;
extern unsigned fscache_defer_lookup;
extern unsigned fscache_defer_create;
extern int fscache_object_max_active;
extern int fscache_op_max_active;
extern unsigned fscache_object_debug_id;

struct ctl_table;
/* The handler of the two max-active sysctls: a write applies the value to the workqueue. */
int fscache_max_active_sysctl(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int fscache_init();
void fscache_exit();
int fscache_proc_init();
void fscache_proc_cleanup();
void fscache_cookie_init_once(void *cookie);

u16 fscache_fsdef_netfs_get_key(const void *cookie_netfs_data, void *buffer, u16 bufmax);
u16 fscache_fsdef_netfs_get_aux(const void *cookie_netfs_data, void *buffer, u16 bufmax);
fscache_checkaux fscache_fsdef_netfs_check_aux(void *cookie_netfs_data, const void *data, u16 datalen);

/* Drops a usage count; the last one frees the cookie (and so on up). */
void fscache_cookie_put(fscache_cookie *cookie);
void fscache_set_store_limit(fscache_backing_object *object, loff_t i_size);

/* The first backing object of a cookie, or none. [C] */
inline fscache_backing_object *fscache_first_object(const fscache_cookie *cookie)
{
	hlist_node *n = cookie->backing_objects.first;
	return n ? hlist_entry(n, fscache_backing_object, cookie_link) : nullptr;
}

inline void *fscache_zalloc(size_t size, gfp_t gfp) { return kmalloc(size, gfp | __GFP_ZERO); }

/* Clears a cookie flag and wakes whoever waits on it. */
void fscache_clear_cookie_flag(fscache_cookie *cookie, unsigned bit);

/* A violated invariant: the lines of the report, then a fatal error. */
[[noreturn]] void fscache_assert_failed();
[[noreturn]] void fscache_assert_cmp_failed(unsigned long x, const char *op, unsigned long y);

#define FSCACHE_ASSERT(x)                                                                            \
	do {                                                                                         \
		if (__builtin_expect(!(x), 0))                                                       \
			fscache_assert_failed();                                                     \
	} while (0)
#define FSCACHE_ASSERTCMP(x, op, y)                                                                  \
	do {                                                                                         \
		auto __x = (x);                                                                      \
		auto __y = (y);                                                                      \
		if (__builtin_expect(!(__x op __y), 0))                                              \
			fscache_assert_cmp_failed((unsigned long)__x, #op, (unsigned long)__y);      \
	} while (0)
