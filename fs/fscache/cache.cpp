/*
 * Caches and their tags: a back end adds a cache under a tag name (one
 * cache per tag), withdraws it, or reports it broken; a new object goes
 * into its parent's cache, the netfs's preferred one, or the newest.
 */
#include <qarno/kobject.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

#include "internal.h"

// fscache_addremove_sem guards both lists. New caches go in at the head, so a walk meets the
// newest first.
LIST_HEAD(fscache_cache_list);
LIST_HEAD(fscache_cache_tag_list);
DECLARE_RWSEM(fscache_addremove_sem);
DECLARE_WAIT_QUEUE_HEAD(fscache_cache_cleared_wq);

// Call with fscache_addremove_sem held. A tag that is found carries an extra usage, which the
// caller has to release.
static fscache_cache_tag *fscache_find_tag(const char *name)
{
	fscache_cache_tag *tag;
	list_for_each_entry(tag, &fscache_cache_tag_list, link) {
		if (strcmp(tag->name, name) == 0) {
			tag->usage++;
			return tag;
		}
	}
	return nullptr;
}

// Finds a tag or creates it. The allocation is made without the semaphore, so the name is looked
// up a second time before the new tag is linked; if another task was faster, its tag is used and
// ours freed.
fscache_cache_tag *__fscache_lookup_cache_tag(const char *name)
{
	down_read(&fscache_addremove_sem);
	fscache_cache_tag *tag = fscache_find_tag(name);
	up_read(&fscache_addremove_sem);
	if (tag)
		return tag;

	size_t len = strlen(name);
	fscache_cache_tag *xtag = static_cast<fscache_cache_tag *>(fscache_zalloc(sizeof(*xtag) + len + 1, GFP_KERNEL));
	if (!xtag)
		return ERR_PTR<fscache_cache_tag>(-ENOMEM);
	xtag->usage = 1;
	memcpy(xtag->name, name, len + 1);

	down_write(&fscache_addremove_sem);
	tag = fscache_find_tag(name);
	if (!tag) {
		list_add_tail(&xtag->link, &fscache_cache_tag_list);
		tag = xtag;
		// Null makes the kfree below do nothing, as the list now holds the tag.
		xtag = nullptr;
	}
	up_write(&fscache_addremove_sem);
	kfree(xtag);
	return tag;
}

// Accepts null and the -ENOMEM pointer that a failed lookup returns. The last user unlinks the tag
// under the semaphore; for others the pointer becomes null, so nothing is freed.
void __fscache_release_cache_tag(fscache_cache_tag *tag)
{
	if (!tag || tag == ERR_PTR<fscache_cache_tag>(-ENOMEM))
		return;
	down_write(&fscache_addremove_sem);
	if (--tag->usage == 0)
		list_del_init(&tag->link);
	else
		tag = nullptr;
	up_write(&fscache_addremove_sem);
	kfree(tag);
}

// Call with fscache_addremove_sem held, so that no cache is withdrawn during the choice. Null
// means that no cache can be used.
fscache_cache_record *fscache_select_cache_for_object(fscache_cookie *cookie)
{
	if (list_empty(&fscache_cache_list))
		return nullptr;

	{
		fscache_lock g;
		fscache_backing_object *object = fscache_first_object(cookie);
		// An index that already has an object stays with that object's cache. If that cache fails,
		// no other is tried.
		if (object) {
			fscache_cache_record *cache = object->cache;
			if (fscache_object_is_dying(object) || test_bit(FSCACHE_IOERROR, &cache->flags))
				return nullptr;
			return cache;
		}
		if (!cookie->def || cookie->def->type != FSCACHE_COOKIE_TYPE_INDEX)
			return nullptr;
	}

	// The netfs callback runs after fscache_lock has been released.
	if (cookie->def->select_cache) {
		const void *parent_data = cookie->parent ? cookie->parent->netfs_data : nullptr;
		fscache_cache_tag *tag = cookie->def->select_cache(parent_data, cookie->netfs_data);
		if (tag == ERR_PTR<fscache_cache_tag>(-ENOMEM))
			return nullptr;
		// A tag the netfs names is binding: without a working cache behind it the result is null.
		// Only a null tag falls through to the default choice.
		if (tag) {
			if (!tag->cache || test_bit(FSCACHE_IOERROR, &tag->cache->flags))
				return nullptr;
			return tag->cache;
		}
	}

	/* no preference: the newest cache that still works */
	fscache_cache_record *cache;
	list_for_each_entry(cache, &fscache_cache_list, link) {
		if (!test_bit(FSCACHE_IOERROR, &cache->flags))
			return cache;
	}
	return nullptr;
}

void fscache_init_cache(fscache_cache_record *cache, const fscache_cache_ops *ops, const char *idfmt, ...)
{
	memset(cache, 0, sizeof(*cache));
	cache->ops = ops;
	va_list va;
	va_start(va, idfmt);
	vsnprintf(cache->identifier, sizeof(cache->identifier), idfmt, va);
	va_end(va);
	INIT_WORK(&cache->op_gc, fscache_operation_gc);
	INIT_LIST_HEAD(&cache->link);
	INIT_LIST_HEAD(&cache->object_list);
	INIT_LIST_HEAD(&cache->op_gc_list);
}

int fscache_add_cache(fscache_cache_record *cache, fscache_backing_object *ifsdef, const char *tagname)
{
	FSCACHE_ASSERT(cache->ops);
	FSCACHE_ASSERT(ifsdef);
	cache->flags = 0;
	// The CLEARED event is masked out for the cache's root object.
	ifsdef->event_mask = FSCACHE_OBJECT_EVENTS_MASK & ~(1ul << FSCACHE_OBJECT_EV_CLEARED);
	ifsdef->state = FSCACHE_OBJECT_ACTIVE;

	if (!tagname)
		tagname = cache->identifier;
	FSCACHE_ASSERT(tagname[0]);

	fscache_cache_tag *tag = __fscache_lookup_cache_tag(tagname);
	if (IS_ERR(tag))
		return -ENOMEM;
	// The atomic bit decides between two caches added under the same name: the first keeps the
	// tag, the second gives back its usage and fails.
	if (test_and_set_bit(FSCACHE_TAG_RESERVED, &tag->flags)) {
		pr_err("FS-Cache: Cache tag '%s' already in use\n", tagname);
		__fscache_release_cache_tag(tag);
		return -EEXIST;
	}

	cache->kobj = kobject_create_and_add(tagname, fscache_root);
	if (!cache->kobj) {
		/* the tag is free for a later cache again */
		clear_bit(FSCACHE_TAG_RESERVED, &tag->flags);
		__fscache_release_cache_tag(tag);
		return -EINVAL;
	}

	ifsdef->cookie = &fscache_fsdef_index;
	ifsdef->cache = cache;
	cache->fsdef = ifsdef;

	// Only now can the cache be chosen; its operations, kobject and root object are already set.
	// The usage from the lookup stays with the cache until it is withdrawn.
	down_write(&fscache_addremove_sem);
	tag->cache = cache;
	cache->tag = tag;
	list_add(&cache->link, &fscache_cache_list);
	{
		fscache_lock g;
		list_add_tail(&ifsdef->cache_link, &cache->object_list);
		hlist_add_head(&ifsdef->cookie_link, &fscache_fsdef_index.backing_objects);
		// Accounts for the root object's pointer to this cookie.
		fscache_fsdef_index.usage++;
	}
	up_write(&fscache_addremove_sem);

	pr_notice("FS-Cache: Cache \"%s\" added (type %s)\n", cache->tag->name, cache->ops->name);
	kobject_uevent(cache->kobj, KOBJ_ADD);
	return 0;
}

// The flag stays set, so the message appears once and fscache_select_cache_for_object passes the
// cache over.
void fscache_io_error(fscache_cache_record *cache)
{
	if (!test_and_set_bit(FSCACHE_IOERROR, &cache->flags))
		pr_err("FS-Cache: Cache '%s' stopped due to I/O error\n", cache->ops->name);
}

// All three tests are made under one hold of the lock, so an object can't slip from one list to
// the other between them.
static bool fscache_cache_emptied(fscache_cache_record *cache, list_head *dying)
{
	fscache_lock g;
	return __atomic_load_n(&cache->object_count, __ATOMIC_RELAXED) == 0 && list_empty(&cache->object_list) &&
	       list_empty(dying);
}

// Takes a cache out of use and sleeps until its last object is gone. It may be called once per
// cache.
void fscache_withdraw_cache(fscache_cache_record *cache)
{
	pr_notice("FS-Cache: Withdrawing cache \"%s\"\n", cache->tag->name);
	FSCACHE_ASSERT(!test_and_set_bit(FSCACHE_CACHE_WITHDRAWN, &cache->flags));

	// Unlinking comes first: selection runs under the same semaphore, so no new object can choose
	// this cache afterwards.
	down_write(&fscache_addremove_sem);
	list_del_init(&cache->link);
	cache->tag->cache = nullptr;
	up_write(&fscache_addremove_sem);

	cache->ops->sync_cache(cache);
	cache->ops->dissociate_pages(cache);

	/* the objects leave the cache's list for ours; dropping one unlinks it from either */
	LIST_HEAD(dying);
	for (;;) {
		{
			fscache_lock g;
			if (list_empty(&cache->object_list))
				break;
			fscache_backing_object *object =
				list_entry(cache->object_list.next, fscache_backing_object, cache_link);
			// Moving each object away shortens the list, so the loop ends, and the lock can be
			// released between objects.
			list_move_tail(&object->cache_link, &dying);
			fscache_raise_event(object, FSCACHE_OBJECT_EV_WITHDRAW);
		}
		_cond_resched();
	}

	DEFINE_WAIT(wait);
	for (;;) {
		// Queued before the test, so a wakeup that comes between the test and schedule() isn't
		// lost. The wait must not end early, as remaining objects are linked to the list on this
		// stack.
		prepare_to_wait(&fscache_cache_cleared_wq, &wait, TASK_UNINTERRUPTIBLE);
		if (fscache_cache_emptied(cache, &dying))
			break;
		schedule();
	}
	finish_wait(&fscache_cache_cleared_wq, &wait);

	kobject_put(cache->kobj);
	cache->kobj = nullptr;
	// Cleared while the tag's usage is still held, since the release may free the tag.
	clear_bit(FSCACHE_TAG_RESERVED, &cache->tag->flags);
	__fscache_release_cache_tag(cache->tag);
	cache->tag = nullptr;
}
