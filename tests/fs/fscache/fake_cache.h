/*
 * A cache back end for the tests: objects in a static pool, reference
 * counted, each call counted and the interesting ones logged with the
 * object's state ("lookup:LOOK neg lookup:CRTN got done:AVBL"). How a
 * lookup goes is chosen by the first word of the cookie definition's name:
 * "found" (obtained at once), "neg" (negative, then created), "negwait"
 * (negative, then created only once `create_ok` is set and the object is
 * requeued), "wait" (no answer: stays looking up), "tmo" (-ETIMEDOUT once,
 * then found), "err" (the lookup fails). Top-level indexes are found.
 *
 * rig: the fake cache added under the tag "fsct" and a netfs "fsct"
 * registered, interrupts on for the workqueues; its end relinquishes what
 * the test left, withdraws the cache and checks every object was freed.
 */
#pragma once

#include <qarno/fscache-cache.h>
#include <qarno/fscache.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "fs/fscache/internal.h"
#include <qarno/ktest.h>
#include "tests/ktest/irqs_on.h"

namespace fsct {

constexpr int POOL = 24;

struct fake_object {
	fscache_backing_object obj;
	char mode[16]; /* the lookup, from the definition's name at allocation */
	bool used;
	int refs;
	int lookups;
};

struct fake_cache {
	fscache_cache_record cache;
	fake_object objs[POOL];
	fake_object fsdef;
	int allocated, destroyed;
	int n_lookup, n_update, n_drop, n_read, n_read_pages, n_alloc_page, n_alloc_pages, n_write, n_uncache,
		n_attr, n_invalidate, n_sync, n_dissociate;
	bool create_ok;
	bool hold_invalidate;
	fscache_op_record *held; /* an invalidation not yet completed */
	int write_error;
	bool break_on_complete; /* lookup_complete reports an I/O error of the cache */
	int read_result; /* 0: pages read; else returned after completing the count */
	unsigned long written[16];
	char log[512];
};

inline fake_cache fc;

inline void logf(const char *fmt, ...)
{
	size_t n = strlen(fc.log);
	va_list va;
	va_start(va, fmt);
	vsnprintf(fc.log + n, sizeof(fc.log) - n, fmt, va);
	va_end(va);
}

inline fake_object *fobj(fscache_backing_object *o) { return container_of(o, fake_object, obj); }
inline const char *st(const fscache_backing_object *o) { return fscache_object_states_short[o->state]; }

inline bool mode_is(fscache_backing_object *o, const char *word) { return strcmp(fobj(o)->mode, word) == 0; }

inline fscache_backing_object *alloc_object(fscache_cache_record *cache, fscache_cookie *cookie)
{
	for (auto &o : fc.objs) {
		if (!o.used) {
			memset(&o, 0, sizeof(o));
			o.used = true;
			o.refs = 1;
			for (size_t i = 0; i + 1 < sizeof(o.mode) && cookie->def->name[i] && cookie->def->name[i] != '.'; i++)
				o.mode[i] = cookie->def->name[i];
			fscache_object_init(&o.obj, cookie, cache);
			fc.allocated++;
			return &o.obj;
		}
	}
	return ERR_PTR<fscache_backing_object>(-ENOMEM);
}

inline int lookup_object(fscache_backing_object *o)
{
	fc.n_lookup++;
	fake_object *f = fobj(o);
	f->lookups++;
	logf("lookup:%s ", st(o));
	if (mode_is(o, "wait"))
		return 0;
	if (mode_is(o, "err")) {
		fscache_abort_object(o);
		return -EIO;
	}
	if (mode_is(o, "tmo") && f->lookups == 1)
		return -ETIMEDOUT;
	if ((mode_is(o, "neg") || mode_is(o, "negwait")) && o->state == FSCACHE_OBJECT_LOOKING_UP) {
		logf("neg ");
		fscache_object_lookup_negative(o);
		return 0; /* created on the run that follows */
	}
	if (mode_is(o, "negwait") && !fc.create_ok)
		return 0;
	logf("got ");
	fscache_obtained_object(o);
	return 0;
}

inline void lookup_complete(fscache_backing_object *o)
{
	logf("done:%s ", st(o));
	if (fc.break_on_complete)
		fscache_io_error(o->cache);
}

inline fscache_backing_object *grab_object(fscache_backing_object *o)
{
	fobj(o)->refs++;
	return o;
}

inline void put_object(fscache_backing_object *o)
{
	fake_object *f = fobj(o);
	KT_ASSERT_GT(f->refs, 0);
	if (--f->refs == 0) {
		f->used = false;
		fc.destroyed++;
		fscache_object_destroyed(o->cache);
	}
}

inline void update_object(fscache_backing_object *) { fc.n_update++; }

inline void invalidate_object(fscache_op_record *op)
{
	fc.n_invalidate++;
	if (fc.hold_invalidate) {
		/* the test completes it and drops this reference (release_held) */
		__atomic_add_fetch(&op->usage, 1, __ATOMIC_RELAXED);
		fc.held = op;
		return;
	}
	fscache_op_complete(op, false);
}

inline void drop_object(fscache_backing_object *o)
{
	fc.n_drop++;
	logf("drop:%s ", st(o));
}

inline void sync_cache(fscache_cache_record *) { fc.n_sync++; }
inline void dissociate_pages(fscache_cache_record *) { fc.n_dissociate++; }
inline int attr_changed(fscache_backing_object *)
{
	fc.n_attr++;
	return 0;
}

inline int read_or_alloc_page(fscache_read_op *op, page *p, gfp_t)
{
	fc.n_read++;
	if (fc.read_result) {
		fscache_retrieval_complete(op, 1);
		return fc.read_result;
	}
	fscache_mark_page_cached(op, p);
	fscache_end_io(op, p, 0);
	fscache_retrieval_complete(op, 1);
	return 0;
}

inline int allocate_page(fscache_read_op *op, page *p, gfp_t)
{
	fc.n_alloc_page++;
	fscache_mark_page_cached(op, p);
	fscache_retrieval_complete(op, 1);
	return 0;
}

/* Takes every page of the list (read, or only room made). */
inline int take_pages(fscache_read_op *op, list_head *pages, unsigned *nr, bool read)
{
	while (!list_empty(pages)) {
		page *p = list_entry(pages->next, page, lru);
		list_del_init(&p->lru);
		fscache_mark_page_cached(op, p);
		if (read)
			fscache_end_io(op, p, 0);
		--*nr;
		fscache_retrieval_complete(op, 1);
	}
	return 0;
}

inline int read_or_alloc_pages(fscache_read_op *op, list_head *pages, unsigned *nr, gfp_t)
{
	fc.n_read_pages++;
	return take_pages(op, pages, nr, true);
}

inline int allocate_pages(fscache_read_op *op, list_head *pages, unsigned *nr, gfp_t)
{
	fc.n_alloc_pages++;
	return take_pages(op, pages, nr, false);
}

inline int write_page(fscache_store_op *, page *p)
{
	if (fc.n_write < 16)
		fc.written[fc.n_write] = p->index;
	fc.n_write++;
	return fc.write_error;
}

inline void uncache_page(fscache_backing_object *, page *) { fc.n_uncache++; }

inline const fscache_cache_ops ops = {
	.name = "fake",
	.alloc_object = alloc_object,
	.lookup_object = lookup_object,
	.lookup_complete = lookup_complete,
	.grab_object = grab_object,
	.update_object = update_object,
	.invalidate_object = invalidate_object,
	.drop_object = drop_object,
	.put_object = put_object,
	.sync_cache = sync_cache,
	.attr_changed = attr_changed,
	.read_or_alloc_page = read_or_alloc_page,
	.read_or_alloc_pages = read_or_alloc_pages,
	.allocate_page = allocate_page,
	.allocate_pages = allocate_pages,
	.write_page = write_page,
	.uncache_page = uncache_page,
	.dissociate_pages = dissociate_pages,
};

/* Completes the invalidation the fake held. */
inline void release_held()
{
	fscache_op_record *op = fc.held;
	fc.held = nullptr;
	fscache_op_complete(op, false);
	fscache_put_operation(op);
}

/* Lets the object and operation workqueues run until both are idle. */
inline void settle()
{
	for (int i = 0; i < 8; i++) {
		flush_workqueue(fscache_object_wq);
		flush_workqueue(fscache_op_wq);
	}
}

/* A definition: name chooses the lookup (above); data files have an attribute and aux data. */
inline u16 key_of(const void *data, void *buf, u16 max)
{
	const char *k = static_cast<const char *>(data);
	size_t n = k ? strlen(k) : 0;
	if (n > max)
		return 0;
	memcpy(buf, k, n);
	return n;
}
inline u64 data_size = 16 * 4096;
inline void size_of(const void *, u64 *size) { *size = data_size; }
inline u16 aux_of(const void *, void *, u16) { return 0; }

inline fscache_cookie_def def(const char *name, u8 type)
{
	fscache_cookie_def d = {};
	strlcpy(d.name, name, sizeof(d.name));
	d.type = type;
	d.get_key = key_of;
	if (type == FSCACHE_COOKIE_TYPE_DATAFILE) {
		d.get_attr = size_of;
		d.get_aux = aux_of;
	}
	return d;
}

using irqs_on = kt_irqs_on;

struct rig {
	irqs_on irq;
	fscache_netfs netfs = { .version = 1, .name = "fsct" };
	int added = -1, registered = -1;

	rig()
	{
		memset(&fc, 0, sizeof(fc));
		fscache_init_cache(&fc.cache, &ops, "fake%d", 1);
		fscache_object_init(&fc.fsdef.obj, &fscache_fsdef_index, &fc.cache);
		fc.fsdef.used = true;
		fc.fsdef.refs = 1;
		added = fscache_add_cache(&fc.cache, &fc.fsdef.obj, "fsct");
		registered = __fscache_register_netfs(&netfs);
	}
	~rig()
	{
		if (registered == 0)
			__fscache_unregister_netfs(&netfs);
		settle();
		if (added == 0)
			fscache_withdraw_cache(&fc.cache);
		settle();
		KT_EXPECT_EQ(fc.cache.object_count, 0);
		KT_EXPECT_EQ(fc.destroyed, fc.allocated + 1);
	}
	rig(const rig &) = delete;
};

/* The cookie's object in the fake cache (its first). */
inline fscache_backing_object *object_of(fscache_cookie *c) { return fscache_first_object(c); }

/* A page of its own, not in any page cache, at index. */
inline page *test_page(unsigned long index)
{
	page *p = alloc_page(GFP_KERNEL);
	p->index = index;
	return p;
}

} // namespace fsct
