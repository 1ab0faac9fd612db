/*
 * Cookies: a netfs's handles of its objects, a tree of indexes with data
 * files as leaves. An index gets backing only when a data file below it
 * needs it; a data file gets an object in a cache at acquisition, whose
 * lookup then runs on the object workqueue.
 */
#include <qarno/bitops.h>
#include <qarno/string.h>

#include "internal.h"

void fscache_cookie_init_once(void *p) { memset(p, 0, sizeof(fscache_cookie)); }

void fscache_cookie_put(fscache_cookie *cookie)
{
	FSCACHE_ASSERTCMP(cookie->usage, >, 0);
	if (__atomic_sub_fetch(&cookie->usage, 1, __ATOMIC_RELAXED) == 0)
		__fscache_cookie_put(cookie);
}

// Frees a cookie without users and drops the usage it held on its parent, which may free that one
// too. The loop climbs the tree without recursion; the parent has to be read before the cookie is
// freed.
void __fscache_cookie_put(fscache_cookie *cookie)
{
	for (;;) {
		fscache_cookie *parent = cookie->parent;
		FSCACHE_ASSERT(hlist_empty(&cookie->backing_objects));
		kmem_cache_free(fscache_cookie_jar, cookie);
		if (!parent)
			break;
		cookie = parent;
		FSCACHE_ASSERTCMP(cookie->usage, >, 0);
		if (__atomic_sub_fetch(&cookie->usage, 1, __ATOMIC_RELAXED) != 0)
			break;
	}
}

void fscache_set_store_limit(fscache_backing_object *object, loff_t i_size)
{
	object->store_limit_l = i_size;
	// Rounds up to whole 4096-byte pages: 10000 bytes give 2 and a remainder, hence 3, while 4096
	// give exactly 1.
	object->store_limit = i_size >> 12;
	if (i_size & 4095)
		object->store_limit++;
}

// Gives a data file its object and starts the lookup. The semaphore is held from the choice of
// cache until the object is queued, so the cache can't be withdrawn in between.
static int fscache_acquire_non_index_cookie(fscache_cookie *cookie)
{
	cookie->flags = 1ul << FSCACHE_COOKIE_UNAVAILABLE;

	down_read(&fscache_addremove_sem);
	// No cache at all isn't an error: the cookie is still handed out, marked unavailable. If
	// caches exist but none suits, the acquisition fails.
	if (list_empty(&fscache_cache_list)) {
		up_read(&fscache_addremove_sem);
		return 0;
	}
	fscache_cache_record *cache = fscache_select_cache_for_object(cookie->parent);
	if (!cache) {
		up_read(&fscache_addremove_sem);
		return -ENOMEDIUM;
	}
	cookie->flags = 1ul << FSCACHE_COOKIE_LOOKING_UP | 1ul << FSCACHE_COOKIE_CREATING |
			1ul << FSCACHE_COOKIE_NO_DATA_YET;

	int ret = fscache_alloc_object(cache, cookie);
	if (ret < 0) {
		up_read(&fscache_addremove_sem);
		return ret;
	}

	u64 i_size = 0;
	if (cookie->def->get_attr)
		cookie->def->get_attr(cookie->netfs_data, &i_size);
	fscache_backing_object *object;
	{
		fscache_lock g;
		object = fscache_first_object(cookie);
		// The object may have gone again since it was allocated, so it is looked up under the
		// lock.
		if (!object) {
			up_read(&fscache_addremove_sem);
			return -ENOBUFS;
		}
		fscache_set_store_limit(object, i_size);
	}
	fscache_enqueue_object(object);
	up_read(&fscache_addremove_sem);

	// Without deferral the caller sleeps until the lookup ends. The semaphore is released by then,
	// so caches can come and go meanwhile.
	if (!fscache_defer_lookup) {
		out_of_line_wait_on_bit(&cookie->flags, FSCACHE_COOKIE_LOOKING_UP, fscache_wait_bit,
					TASK_UNINTERRUPTIBLE);
		if (test_bit(FSCACHE_COOKIE_UNAVAILABLE, &cookie->flags))
			return -ENOBUFS;
	}
	return 0;
}

// Null is a normal result, for a null parent as well as for a failure; relinquish and update
// accept it. Only an index may be the parent of an index.
fscache_cookie *__fscache_acquire_cookie(fscache_cookie *parent, const fscache_cookie_def *def, void *netfs_data)
{
	FSCACHE_ASSERT(def);
	if (!parent)
		return nullptr;
	FSCACHE_ASSERT(def->get_key);
	FSCACHE_ASSERT(def->name[0]);
	if (def->type == FSCACHE_COOKIE_TYPE_INDEX)
		FSCACHE_ASSERTCMP(parent->def->type, ==, FSCACHE_COOKIE_TYPE_INDEX);

	fscache_cookie *cookie = static_cast<fscache_cookie *>(kmem_cache_alloc(fscache_cookie_jar, GFP_KERNEL));
	if (!cookie)
		return nullptr;
	cookie->usage = 1;
	cookie->n_children = 0;
	cookie->backing_objects.first = nullptr;
	// This usage keeps the parent alive as long as the child exists; __fscache_cookie_put drops
	// it.
	__atomic_add_fetch(&parent->usage, 1, __ATOMIC_RELAXED);
	__atomic_add_fetch(&parent->n_children, 1, __ATOMIC_RELAXED);
	cookie->def = def;
	cookie->parent = parent;
	cookie->netfs_data = netfs_data;
	cookie->flags = 0;
	INIT_RADIX_TREE(&cookie->stores, __GFP_IO);

	/* indexes get their objects only when a data file below them needs them */
	if (def->type != FSCACHE_COOKIE_TYPE_INDEX && fscache_acquire_non_index_cookie(cookie) < 0) {
		// The put below returns the parent's usage but not its child count, which has to be
		// lowered here.
		__atomic_sub_fetch(&parent->n_children, 1, __ATOMIC_RELAXED);
		fscache_cookie_put(cookie);
		return nullptr;
	}
	return cookie;
}

// Gives up the netfs's handle. Children must have been relinquished before. Objects are detached
// one by one, each told to retire or merely to release its data, and one with reads outstanding is
// waited for first.
void __fscache_relinquish_cookie(fscache_cookie *cookie, bool retire)
{
	if (!cookie)
		return;
	if (cookie->n_children != 0) {
		pr_err("FS-Cache: Cookie '%s' still has children\n", cookie->def->name);
		fscache_assert_failed();
	}

	out_of_line_wait_on_bit(&cookie->flags, FSCACHE_COOKIE_CREATING, fscache_wait_bit, TASK_UNINTERRUPTIBLE);

	unsigned event = retire ? FSCACHE_OBJECT_EV_RETIRE : FSCACHE_OBJECT_EV_RELEASE;
	for (;;) {
		fscache_backing_object *object;
		int n_reads, n_ops, n_in_progress;
		{
			fscache_lock g;
			object = fscache_first_object(cookie);
			if (!object)
				break;
			// Set before the reads are counted, so that a read ending after the count finds the
			// bit set.
			set_bit(FSCACHE_COOKIE_WAITING_ON_READS, &cookie->flags);
			n_reads = __atomic_load_n(&object->n_reads, __ATOMIC_RELAXED);
			if (n_reads == 0) {
				hlist_del_init(&object->cookie_link);
				object->cookie = nullptr;
				fscache_raise_event(object, event);
				// Each attached object holds one usage. The caller's own is dropped only at the
				// end, so the count has to stay above zero here.
				FSCACHE_ASSERTCMP(__atomic_sub_fetch(&cookie->usage, 1, __ATOMIC_RELAXED), >, 0);
				continue;
			}
			n_ops = object->n_ops;
			n_in_progress = object->n_in_progress;
		}
		pr_err("FS-Cache: Cookie '%s' still has %d outstanding reads (%d,%d)\n", cookie->def->name, n_reads,
		       n_ops, n_in_progress);
		out_of_line_wait_on_bit(&cookie->flags, FSCACHE_COOKIE_WAITING_ON_READS, fscache_wait_bit,
					TASK_UNINTERRUPTIBLE);
		printk("Wait finished\n");
	}

	// Other holders may keep the cookie after this, so its links to the netfs are cut now.
	cookie->netfs_data = nullptr;
	cookie->def = nullptr;
	if (cookie->parent) {
		FSCACHE_ASSERTCMP(cookie->parent->usage, >, 0);
		FSCACHE_ASSERTCMP(cookie->parent->n_children, >, 0);
		__atomic_sub_fetch(&cookie->parent->n_children, 1, __ATOMIC_RELAXED);
	}
	fscache_cookie_put(cookie);
}

// Raises the update event on each backing object under the lock, which keeps the list from
// changing during the walk.
void __fscache_update_cookie(fscache_cookie *cookie)
{
	if (!cookie)
		return;
	FSCACHE_ASSERT(cookie->def->get_aux);
	fscache_lock g;
	for (hlist_node *n = cookie->backing_objects.first; n; n = n->next)
		fscache_raise_event(hlist_entry(n, fscache_backing_object, cookie_link), FSCACHE_OBJECT_EV_UPDATE);
}

void __fscache_invalidate(fscache_cookie *cookie)
{
	FSCACHE_ASSERTCMP(cookie->def->type, ==, FSCACHE_COOKIE_TYPE_DATAFILE);
	FSCACHE_ASSERT(cookie->def->get_aux);
	fscache_lock g;
	fscache_backing_object *object = fscache_first_object(cookie);
	// While an invalidation is pending the bit is already set, so a second call raises no further
	// event.
	if (object && !test_and_set_bit(FSCACHE_COOKIE_INVALIDATING, &cookie->flags)) {
		if (object->state < FSCACHE_OBJECT_DYING)
			fscache_raise_event(object, FSCACHE_OBJECT_EV_INVALIDATE);
	}
}

void __fscache_wait_on_invalidate(fscache_cookie *cookie)
{
	out_of_line_wait_on_bit(&cookie->flags, FSCACHE_COOKIE_INVALIDATING, fscache_wait_bit,
				TASK_UNINTERRUPTIBLE);
}
