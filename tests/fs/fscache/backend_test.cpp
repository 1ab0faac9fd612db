/*
 * The local caching layer over the tests' back end: lookups and the
 * object state machine, page reads, allocations and stores with their
 * counts, invalidation, withdrawal, and the faults mended on the way.
 */
#include <qarno/bitops.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/interrupt.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "tests/fs/fscache/fake_cache.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace fsct;

namespace {

constexpr unsigned long bit(unsigned b) { return 1ul << b; }
int page_refs(page *p) { return __atomic_load_n(&p->_count, __ATOMIC_RELAXED); }
constexpr bool both[] = { false, true };

/* The netfs side of reads: completions and context references seen. */
struct seen_t {
	int completions, last_error, gets, puts;
	page *last_page;
} seen;

void complete_read(page *p, void *, int error)
{
	seen.completions++;
	seen.last_error = error;
	seen.last_page = p;
}
void get_ctx(void *, void *) { seen.gets++; }
void put_ctx(void *, void *) { seen.puts++; }

fscache_cookie_def file_def(const char *name)
{
	fscache_cookie_def d = def(name, FSCACHE_COOKIE_TYPE_DATAFILE);
	d.get_context = get_ctx;
	d.put_context = put_ctx;
	return d;
}

/* An index below the rig's netfs and a data file below it. */
struct files {
	fscache_cookie_def idef, fdef;
	fscache_cookie *idx, *file;
	files(rig &r, const char *index_name, const char *file_name)
		: idef(def(index_name, FSCACHE_COOKIE_TYPE_INDEX)), fdef(file_def(file_name))
	{
		idx = __fscache_acquire_cookie(r.netfs.primary_index, &idef, const_cast<char *>("srv"));
		file = __fscache_acquire_cookie(idx, &fdef, const_cast<char *>("fh"));
	}
	~files()
	{
		__fscache_relinquish_cookie(file, false);
		__fscache_relinquish_cookie(idx, false);
	}
};

/* A read by a thread of its own, for reads that wait. */
struct reader {
	fscache_cookie *cookie;
	page *p;
	int result;
	completion done;
};

int reader_main(void *arg)
{
	reader *rd = static_cast<reader *>(arg);
	allow_signal(SIGKILL);
	rd->result = __fscache_read_or_alloc_page(rd->cookie, rd->p, complete_read, rd, GFP_KERNEL);
	complete(&rd->done);
	return 0;
}

task_struct *start_reader(reader *rd)
{
	init_completion(&rd->done);
	rd->result = 1;
	task_struct *t = kthread_create(reader_main, rd, "fsreader");
	wake_up_process(t);
	msleep(5);
	settle();
	return t;
}

/* The file's object active, with an invalidation the back end holds in progress (none if not so). */
fscache_backing_object *held_invalidation(files &f)
{
	settle();
	fscache_backing_object *o = object_of(f.file);
	if (!o)
		return nullptr;
	fc.hold_invalidate = true;
	__fscache_invalidate(f.file);
	settle();
	return fc.held ? o : nullptr;
}

} // namespace

KTEST(fscache_backend, negative_lookup_creates_and_the_object_goes_active)
{
	rig r;
	KT_ASSERT_EQ(r.added, 0);
	KT_ASSERT_EQ(r.registered, 0);
	files f(r, "found.idx", "neg.file");
	KT_ASSERT_NOT_NULL(f.file);
	/* the index got its object for the data file; the lookup is deferred */
	KT_EXPECT_FALSE(hlist_empty(&f.idx->backing_objects));
	KT_EXPECT_TRUE(test_bit(FSCACHE_COOKIE_LOOKING_UP, &f.file->flags));
	settle();

	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_ACTIVE);
	KT_EXPECT_EQ(o->parent, object_of(f.idx));
	KT_EXPECT_EQ(object_of(f.idx)->parent, object_of(r.netfs.primary_index));
	KT_EXPECT_EQ(object_of(r.netfs.primary_index)->parent, &fc.fsdef.obj);
	KT_EXPECT_EQ(o->store_limit, 16ul);
	KT_EXPECT_EQ(o->store_limit_l, 16 * 4096);
	/* looked up, negative, created: no data yet, waiting to be filled */
	KT_EXPECT_EQ(f.file->flags, bit(FSCACHE_COOKIE_NO_DATA_YET) | bit(FSCACHE_COOKIE_PENDING_FILL));
	KT_EXPECT_STREQ(fc.log, "lookup:LOOK got done:AVBL lookup:LOOK got done:AVBL "
				"lookup:LOOK neg lookup:CRTN got done:AVBL ");
	KT_EXPECT_EQ(o->n_ops, 0);
	KT_EXPECT_EQ(object_of(f.idx)->n_ops, 0);
	KT_EXPECT_EQ(object_of(f.idx)->n_children, 1);
}

KTEST(fscache_backend, timed_out_lookup_is_retried)
{
	rig r;
	files f(r, "found.idx", "tmo.file");
	settle();
	KT_ASSERT_NOT_NULL(object_of(f.file));
	KT_EXPECT_EQ(object_of(f.file)->state, FSCACHE_OBJECT_ACTIVE);
	KT_EXPECT_TRUE(strstr(fc.log, "lookup:LOOK lookup:LOOK got done:AVBL ") != nullptr);
	/* found on the retry: there is data */
	KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_NO_DATA_YET, &f.file->flags));
}

/*
 * An index let go while its lookup is still going ends through LC_DYING:
 * released keeps the data, retired discards it. Its data file, waiting as
 * a dependent, was aborted before its own lookup and is freed, the
 * reference the dependents list held given back.
 */
KTEST(fscache_backend, let_go_during_lookup_releases_or_recycles)
{
	for (bool retire : both) {
		rig r;
		files f(r, "wait.idx", "found.file");
		settle();
		fscache_backing_object *io = object_of(f.idx), *fo = object_of(f.file);
		KT_ASSERT_NOT_NULL(fo);
		KT_EXPECT_EQ(io->state, FSCACHE_OBJECT_LOOKING_UP);
		KT_EXPECT_EQ(fo->state, FSCACHE_OBJECT_INIT);
		KT_EXPECT_EQ(io->dependents.next, &fo->dep_link);
		fake_object *ff = fobj(fo);

		fscache_abort_object(fo);
		settle();
		KT_EXPECT_NULL(object_of(f.file));
		KT_EXPECT_FALSE(ff->used);
		KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_LOOKING_UP, &f.file->flags));
		KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_CREATING, &f.file->flags));
		__fscache_relinquish_cookie(f.file, false);
		f.file = nullptr;

		fc.log[0] = 0;
		__fscache_relinquish_cookie(f.idx, retire);
		f.idx = nullptr;
		settle();
		KT_EXPECT_STREQ(fc.log, retire ? "lookup:LOOK done:LCDY drop:RCYC " : "lookup:LOOK done:LCDY drop:RELS ");
		KT_EXPECT_EQ(fc.allocated - fc.destroyed, 1); /* the netfs's index */
	}
}

KTEST(fscache_backend, pages_read_allocated_and_stored)
{
	rig r;
	files f(r, "found.idx", "found.file");
	files n(r, "found.idx2", "neg.file");
	settle();
	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	seen = {};

	page *p = test_page(1);
	KT_EXPECT_EQ(__fscache_read_or_alloc_page(f.file, p, complete_read, &seen, GFP_KERNEL), 0);
	KT_EXPECT_EQ(fc.n_read, 1);
	KT_EXPECT_EQ(seen.completions, 1);
	KT_EXPECT_EQ(seen.last_page, p);
	KT_EXPECT_EQ(seen.last_error, 0);
	KT_EXPECT_TRUE(PageFsCache(p));
	KT_EXPECT_EQ(seen.gets, 1);
	KT_EXPECT_EQ(seen.puts, 1);
	KT_EXPECT_EQ(o->n_ops, 0);
	KT_EXPECT_EQ(o->n_reads, 0);

	/* a file with no data yet: room is made, the netfs reads it */
	page *q = test_page(0);
	KT_EXPECT_EQ(__fscache_read_or_alloc_page(n.file, q, complete_read, nullptr, GFP_KERNEL), -ENODATA);
	KT_EXPECT_EQ(fc.n_alloc_page, 1);
	KT_EXPECT_EQ(fc.n_read, 1);
	KT_EXPECT_TRUE(PageFsCache(q));
	/* marked a second time: one line at warning level, no more */
	for (int i = 0; i < 2; i++) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(__fscache_alloc_page(f.file, q, GFP_KERNEL), 0);
		size_t len;
		KT_EXPECT_STREQ(ring_text_since(mark, &len),
				i ? "" : "FS-Cache: Cookie type found.file marked page 0 multiple times\n");
		if (!i)
			KT_EXPECT_EQ(newest_level(), 4u);
	}
	KT_EXPECT_EQ(fc.n_alloc_page, 3);

	/* a list: every page taken off it and out of the count */
	page *pl[3];
	LIST_HEAD(pages);
	for (int i = 0; i < 3; i++) {
		pl[i] = test_page(4 + i);
		list_add_tail(&pl[i]->lru, &pages);
	}
	unsigned nr = 3;
	seen.completions = 0;
	KT_EXPECT_EQ(__fscache_read_or_alloc_pages(f.file, nullptr, &pages, &nr, complete_read, nullptr, GFP_KERNEL),
		     0);
	KT_EXPECT_EQ(nr, 0u);
	KT_EXPECT_TRUE(list_empty(&pages));
	KT_EXPECT_EQ(seen.completions, 3);
	KT_EXPECT_EQ(fc.n_read_pages, 1);

	/* stores: one storage operation takes every page queued meanwhile */
	KT_EXPECT_EQ(__fscache_write_page(f.file, p, GFP_KERNEL), 0);
	KT_EXPECT_EQ(__fscache_write_page(f.file, pl[0], GFP_KERNEL), 0);
	KT_EXPECT_EQ(__fscache_write_page(f.file, p, GFP_KERNEL), 0);
	KT_EXPECT_EQ(o->n_ops, 1);
	KT_EXPECT_TRUE(__fscache_check_page_write(f.file, p));
	KT_EXPECT_EQ(page_refs(p), 2);
	settle();
	KT_EXPECT_EQ(fc.n_write, 2);
	KT_EXPECT_EQ(fc.written[0], 1ul);
	KT_EXPECT_EQ(fc.written[1], 4ul);
	KT_EXPECT_FALSE(__fscache_check_page_write(f.file, p));
	KT_EXPECT_EQ(page_refs(p), 1);
	KT_EXPECT_EQ(o->n_ops, 0);
	KT_EXPECT_FALSE(test_bit(FSCACHE_OBJECT_PENDING_WRITE, &o->flags));

	/* a page only queued may go (its store is dropped); one being stored not without waiting */
	KT_EXPECT_EQ(__fscache_write_page(f.file, pl[1], GFP_KERNEL), 0);
	KT_EXPECT_TRUE(__fscache_maybe_release_page(f.file, pl[1], 0));
	KT_EXPECT_FALSE(PageFsCache(pl[1]));
	KT_EXPECT_EQ(page_refs(pl[1]), 1);
	{
		fscache_lock g;
		KT_ASSERT_EQ(radix_tree_insert(&f.file->stores, pl[2]->index, pl[2]), 0);
		radix_tree_tag_set(&f.file->stores, pl[2]->index, FSCACHE_COOKIE_STORING_TAG);
	}
	KT_EXPECT_FALSE(__fscache_maybe_release_page(f.file, pl[2], 0));
	KT_EXPECT_TRUE(PageFsCache(pl[2]));
	{
		fscache_lock g;
		radix_tree_delete(&f.file->stores, pl[2]->index);
	}
	settle();

	/* uncaching tells the back end once, and there may be data to read */
	int uncached = fc.n_uncache;
	__fscache_uncache_page(n.file, q);
	__fscache_uncache_page(n.file, q);
	KT_EXPECT_EQ(fc.n_uncache, uncached + 1);
	KT_EXPECT_FALSE(PageFsCache(q));
	KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_NO_DATA_YET, &n.file->flags));

	KT_EXPECT_EQ(__fscache_attr_changed(f.file), 0);
	settle();
	KT_EXPECT_EQ(fc.n_attr, 1);
	__fscache_update_cookie(f.file);
	settle();
	KT_EXPECT_EQ(fc.n_update, 1);
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_ACTIVE);

	/* invalidation: the exclusive operation, then an update, and no data any more */
	__fscache_invalidate(f.file);
	KT_EXPECT_TRUE(test_bit(FSCACHE_COOKIE_INVALIDATING, &f.file->flags));
	KT_EXPECT_EQ(__fscache_read_or_alloc_page(f.file, p, complete_read, nullptr, GFP_KERNEL), -ENOBUFS);
	settle();
	__fscache_wait_on_invalidate(f.file);
	KT_EXPECT_EQ(fc.n_invalidate, 1);
	KT_EXPECT_EQ(fc.n_update, 2);
	KT_EXPECT_TRUE(test_bit(FSCACHE_COOKIE_NO_DATA_YET, &f.file->flags));
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_ACTIVE);

	page *all[] = { p, q, pl[0], pl[1], pl[2] };
	for (page *x : all) {
		ClearPageFsCache(x);
		__free_page(x);
	}
}

/*
 * A read behind an outstanding exclusive invalidation waits on the pending
 * list and starts when the invalidation completes. A second invalidation
 * meanwhile cancels it: the read ends -ENOBUFS, its retrieval dies with no
 * page left to do (before, the cancelled retrieval still counted its page
 * and its release stopped the machine).
 */
KTEST(fscache_backend, read_waits_behind_invalidation_or_is_cancelled_by_another)
{
	for (bool second : both) {
		rig r;
		files f(r, "found.idx", "found.file");
		fscache_backing_object *o = held_invalidation(f);
		KT_ASSERT_NOT_NULL(o);
		KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_INVALIDATING, &f.file->flags));

		reader rd = { f.file, test_page(2) };
		start_reader(&rd);
		KT_EXPECT_EQ(rd.result, 1);
		KT_EXPECT_FALSE(list_empty(&o->pending_ops));
		KT_EXPECT_EQ(o->n_reads, 1);

		if (second) {
			__fscache_invalidate(f.file);
			settle();
			wait_for_completion(&rd.done);
			KT_EXPECT_EQ(rd.result, -ENOBUFS);
			KT_EXPECT_EQ(fc.n_read + fc.n_alloc_page, 0);
			release_held(); /* the first; the second runs and is held in turn */
			settle();
			KT_EXPECT_EQ(fc.n_invalidate, 2);
		} else {
			KT_EXPECT_EQ(fc.n_read + fc.n_alloc_page, 0);
		}
		release_held();
		settle();
		if (!second) {
			wait_for_completion(&rd.done);
			/* it ran behind the invalidation, which left no data */
			KT_EXPECT_EQ(rd.result, -ENODATA);
			KT_EXPECT_EQ(fc.n_alloc_page, 1);
		}
		KT_EXPECT_EQ(o->n_ops, 0);
		KT_EXPECT_EQ(o->n_reads, 0);
		KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_ACTIVE);
		ClearPageFsCache(rd.p);
		__free_page(rd.p);
	}
}

/*
 * A read waiting for a retrieval that has not started is interrupted by a
 * signal: -ERESTARTSYS, the retrieval cancelled with nothing left to do
 * (before, the interruptible sleep reported no signal and spun for ever).
 */
KTEST(fscache_backend, signalled_read_of_a_pending_retrieval_is_cancelled)
{
	rig r;
	files f(r, "found.idx", "negwait.file");
	settle();
	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_CREATING);
	KT_EXPECT_TRUE(test_bit(FSCACHE_COOKIE_CREATING, &f.file->flags));

	reader rd = { f.file, test_page(0) };
	task_struct *t = start_reader(&rd);
	KT_EXPECT_FALSE(list_empty(&o->pending_ops));
	send_sig(SIGKILL, t, 1);
	KT_ASSERT_NE(wait_for_completion_timeout(&rd.done, 100), 0ul);
	KT_EXPECT_EQ(rd.result, -ERESTARTSYS);
	KT_EXPECT_TRUE(list_empty(&o->pending_ops));
	KT_EXPECT_EQ(o->n_reads, 0);
	KT_EXPECT_EQ(o->n_ops, 0);

	/* creation finishes: the object goes active with nothing pending */
	fc.create_ok = true;
	fscache_raise_event(o, FSCACHE_OBJECT_EV_REQUEUE);
	settle();
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_ACTIVE);
	KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_CREATING, &f.file->flags));
	__free_page(rd.p);
}

KTEST(fscache_backend, withdrawal_under_live_cookies)
{
	u64 mark = ring_mark();
	rig r;
	KT_EXPECT_TRUE(ring_logged_since(mark, "FS-Cache: Cache \"fsct\" added (type fake)\n"));
	files f(r, "found.idx", "found.file");
	settle();
	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	page *p = test_page(0);
	KT_EXPECT_EQ(__fscache_read_or_alloc_page(f.file, p, complete_read, nullptr, GFP_KERNEL), 0);
	{
		sysfst::mounted sys;
		KT_EXPECT_EQ(sysfst::mode_of("/sys/kernel/fscache/fsct"), 0755);
	}

	mark = ring_mark();
	fscache_withdraw_cache(&fc.cache);
	r.added = -1;
	KT_EXPECT_TRUE(ring_logged_since(mark, "FS-Cache: Withdrawing cache \"fsct\"\n"));
	KT_EXPECT_EQ(fc.n_sync, 1);
	KT_EXPECT_EQ(fc.n_dissociate, 1);
	KT_EXPECT_EQ(fc.cache.object_count, 0);
	KT_EXPECT_EQ(fc.destroyed, fc.allocated + 1);
	KT_EXPECT_TRUE(strstr(fc.log, "drop:WTHD drop:WTHD drop:WTHD drop:WTHD ") != nullptr);
	KT_EXPECT_TRUE(hlist_empty(&f.file->backing_objects));
	KT_EXPECT_TRUE(hlist_empty(&fscache_fsdef_index.backing_objects));
	KT_EXPECT_TRUE(list_empty(&fscache_cache_list));
	{
		sysfst::mounted sys;
		KT_EXPECT_EQ(sysfst::mode_of("/sys/kernel/fscache/fsct"), -ENOENT);
	}
	/* the cookies live on without storage */
	KT_EXPECT_EQ(__fscache_read_or_alloc_page(f.file, p, complete_read, nullptr, GFP_KERNEL), -ENOBUFS);
	KT_EXPECT_EQ(__fscache_attr_changed(f.file), -ENOBUFS);
	__fscache_uncache_page(f.file, p);
	KT_EXPECT_FALSE(PageFsCache(p));
	__free_page(p);
	/* a tag freed by the withdrawal takes a new cache again */
	fscache_object_init(&fc.fsdef.obj, &fscache_fsdef_index, &fc.cache);
	fc.fsdef.refs = 1;
	fc.allocated++;
	KT_EXPECT_EQ(fscache_add_cache(&fc.cache, &fc.fsdef.obj, "fsct"), 0);
	r.added = 0;
}

KTEST(fscache_backend, tag_in_use_and_io_error)
{
	rig r;
	files f(r, "found.idx", "found.file");
	settle();

	static fscache_cache_record other;
	static fake_object other_top;
	fscache_init_cache(&other, &ops, "other");
	fscache_object_init(&other_top.obj, &fscache_fsdef_index, &other);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(fscache_add_cache(&other, &other_top.obj, "fsct"), -EEXIST);
	KT_EXPECT_TRUE(ring_logged_since(mark, "FS-Cache: Cache tag 'fsct' already in use\n"));
	KT_EXPECT_EQ(fc.cache.tag->cache, &fc.cache);
	KT_EXPECT_STREQ(other.identifier, "other");

	mark = ring_mark();
	fscache_io_error(&fc.cache);
	fscache_io_error(&fc.cache);
	KT_EXPECT_EQ(logged_times(mark, "FS-Cache: Cache 'fake' stopped due to I/O error\n"), 1);
	/* no new object goes into the broken cache, and its objects take no work */
	fscache_cookie_def d = file_def("found.more");
	KT_EXPECT_NULL(__fscache_acquire_cookie(f.idx, &d, const_cast<char *>("fh2")));
	KT_EXPECT_EQ(f.idx->n_children, 1);
	page *p = test_page(0);
	KT_EXPECT_EQ(__fscache_read_or_alloc_page(f.file, p, complete_read, nullptr, GFP_KERNEL), -ENOBUFS);
	KT_EXPECT_EQ(fc.n_read, 0);
	SetPageFsCache(p);
	KT_EXPECT_EQ(__fscache_write_page(f.file, p, GFP_KERNEL), -ENOBUFS);
	ClearPageFsCache(p);
	__free_page(p);
}

/*
 * With lookups not deferred, acquiring a file whose index fails its lookup
 * returns (before, the aborted file object left the looking-up flag set
 * and the acquisition slept for ever), and the cookie has no storage.
 */
KTEST(fscache_backend, undeferred_lookup_under_a_failed_index_returns)
{
	rig r;
	fscache_defer_lookup = 0;
	files f(r, "err.idx", "found.file");
	fscache_defer_lookup = 1;
	settle();
	if (f.file) {
		KT_EXPECT_TRUE(hlist_empty(&f.file->backing_objects));
		page *p = test_page(0);
		KT_EXPECT_EQ(__fscache_read_or_alloc_page(f.file, p, complete_read, nullptr, GFP_KERNEL), -ENOBUFS);
		__free_page(p);
	}
	KT_EXPECT_TRUE(test_bit(FSCACHE_COOKIE_UNAVAILABLE, &f.idx->flags));
	KT_EXPECT_TRUE(strstr(fc.log, "lookup:LOOK done:LCDY drop:WTHD ") != nullptr);
}

/*
 * A page beyond the object's size is queued but never stored: the writer
 * drops it, so that waiting for its store ends (before, it stayed queued
 * and the wait never did).
 */
KTEST(fscache_backend, store_beyond_the_object_size_is_dropped)
{
	rig r;
	data_size = 4096;
	files f(r, "found.idx", "found.file");
	data_size = 16 * 4096;
	settle();
	KT_ASSERT_NOT_NULL(object_of(f.file));
	KT_EXPECT_EQ(object_of(f.file)->store_limit, 1ul);
	page *p = test_page(5), *q = test_page(1);
	SetPageFsCache(p);
	SetPageFsCache(q);
	KT_EXPECT_EQ(__fscache_write_page(f.file, q, GFP_KERNEL), 0);
	KT_EXPECT_EQ(__fscache_write_page(f.file, p, GFP_KERNEL), 0);
	settle();
	KT_EXPECT_EQ(fc.n_write, 1);
	KT_EXPECT_EQ(fc.written[0], 1ul);
	KT_EXPECT_FALSE(__fscache_check_page_write(f.file, p));
	__fscache_wait_on_page_write(f.file, p);
	KT_EXPECT_EQ(page_refs(p), 1);
	/* a later store starts a fresh writer */
	KT_EXPECT_EQ(__fscache_write_page(f.file, q, GFP_KERNEL), 0);
	settle();
	KT_EXPECT_EQ(fc.n_write, 2);
	page *all[] = { p, q };
	for (page *x : all) {
		ClearPageFsCache(x);
		__free_page(x);
	}
}

/*
 * A failed store ends the object: the pages queued behind it are dropped
 * with it, so that waiting for them ends and their references go.
 */
KTEST(fscache_backend, pages_queued_behind_a_failed_store_are_dropped)
{
	rig r;
	files f(r, "found.idx", "found.file");
	settle();
	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	fc.write_error = -EIO;
	page *p = test_page(1), *q = test_page(2);
	SetPageFsCache(p);
	SetPageFsCache(q);
	KT_EXPECT_EQ(__fscache_write_page(f.file, p, GFP_KERNEL), 0);
	KT_EXPECT_EQ(__fscache_write_page(f.file, q, GFP_KERNEL), 0);
	settle();
	KT_EXPECT_EQ(fc.n_write, 1);
	KT_EXPECT_FALSE(__fscache_check_page_write(f.file, p));
	KT_EXPECT_FALSE(__fscache_check_page_write(f.file, q));
	KT_EXPECT_EQ(page_refs(p), 1);
	KT_EXPECT_EQ(page_refs(q), 1);
	KT_EXPECT_FALSE(test_bit(FSCACHE_OBJECT_PENDING_WRITE, &o->flags));
	KT_EXPECT_EQ(__fscache_write_page(f.file, p, GFP_KERNEL), -ENOBUFS);
	page *all[] = { p, q };
	for (page *x : all) {
		ClearPageFsCache(x);
		__free_page(x);
	}
}

/*
 * A store queued when the cache breaks is dropped by its writer, so that
 * waiting for it ends (before, the page stayed queued for good).
 */
KTEST(fscache_backend, store_queued_before_an_io_error_is_dropped)
{
	rig r;
	files f(r, "found.idx", "found.file");
	settle();
	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	page *p = test_page(1);
	SetPageFsCache(p);
	KT_EXPECT_EQ(__fscache_write_page(f.file, p, GFP_KERNEL), 0);
	fscache_io_error(&fc.cache);
	settle();
	KT_EXPECT_EQ(fc.n_write, 0);
	KT_EXPECT_FALSE(__fscache_check_page_write(f.file, p));
	__fscache_wait_on_page_write(f.file, p);
	KT_EXPECT_EQ(page_refs(p), 1);
	KT_EXPECT_FALSE(test_bit(FSCACHE_OBJECT_PENDING_WRITE, &o->flags));
	KT_EXPECT_EQ(o->n_ops, 0);
	ClearPageFsCache(p);
	__free_page(p);
}

/*
 * An object ended by an error while work is outstanding stays DYING with
 * its cookie: an update or a size change meeting it is refused (before,
 * the update met the terminal rule, and the size change's submission
 * found no I/O error, both stopping the machine). Once the work is done
 * the object is withdrawn.
 */
KTEST(fscache_backend, dying_object_meets_update_and_size_change)
{
	rig r;
	files f(r, "found.idx", "found.file");
	fscache_backing_object *o = held_invalidation(f);
	KT_ASSERT_NOT_NULL(o);

	fscache_abort_object(o);
	settle();
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_DYING);
	int updates = fc.n_update;
	__fscache_update_cookie(f.file);
	settle();
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_DYING);
	KT_EXPECT_EQ(fc.n_update, updates);
	KT_EXPECT_EQ(__fscache_attr_changed(f.file), -ENOBUFS);

	release_held();
	settle();
	KT_EXPECT_TRUE(hlist_empty(&f.file->backing_objects));
	KT_EXPECT_TRUE(strstr(fc.log, "drop:WTHD ") != nullptr);
}

namespace {

struct page_waiter {
	fscache_cookie *cookie;
	page *p;
	completion done;
};

int page_waiter_main(void *arg)
{
	page_waiter *w = static_cast<page_waiter *>(arg);
	__fscache_wait_on_page_write(w->cookie, w->p);
	complete(&w->done);
	return 0;
}

} // namespace

/*
 * Invalidation discards the stores still queued; a task waiting for one
 * of them wakes (before, nothing woke it until some other store ended).
 */
KTEST(fscache_backend, discarded_store_wakes_its_waiter)
{
	rig r;
	files f(r, "found.idx", "found.file");
	fscache_backing_object *o = held_invalidation(f);
	KT_ASSERT_NOT_NULL(o);

	/* queued behind the outstanding invalidation */
	page *p = test_page(2);
	SetPageFsCache(p);
	KT_EXPECT_EQ(__fscache_write_page(f.file, p, GFP_KERNEL), 0);
	KT_EXPECT_TRUE(__fscache_check_page_write(f.file, p));
	KT_EXPECT_FALSE(list_empty(&o->pending_ops));

	page_waiter w = { f.file, p };
	init_completion(&w.done);
	wake_up_process(kthread_create(page_waiter_main, &w, "fswaiter"));
	msleep(5);
	KT_EXPECT_FALSE(try_wait_for_completion(&w.done));

	__fscache_invalidate(f.file);
	settle();
	KT_ASSERT_NE(wait_for_completion_timeout(&w.done, 100), 0ul);
	KT_EXPECT_FALSE(__fscache_check_page_write(f.file, p));
	KT_EXPECT_EQ(page_refs(p), 1);
	release_held();
	settle();
	release_held();
	settle();
	KT_EXPECT_EQ(fc.n_write, 0);
	KT_EXPECT_EQ(fc.n_invalidate, 2);
	KT_EXPECT_EQ(o->n_ops, 0);
	ClearPageFsCache(p);
	__free_page(p);
}

/*
 * An invalidation during the lookup waits until the object is available
 * (before, the object went to INVALIDATING and ACTIVE without finishing
 * its lookup: the cookie stayed creating and letting it go slept for ever).
 */
KTEST(fscache_backend, invalidation_during_lookup_waits_for_it)
{
	rig r;
	files f(r, "found.idx", "negwait.file");
	settle();
	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	KT_ASSERT_EQ(o->state, FSCACHE_OBJECT_CREATING);
	__fscache_invalidate(f.file);
	settle();
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_CREATING);
	KT_EXPECT_EQ(fc.n_invalidate, 0);
	KT_EXPECT_TRUE(test_bit(FSCACHE_COOKIE_INVALIDATING, &f.file->flags));

	fc.create_ok = true;
	fscache_raise_event(o, FSCACHE_OBJECT_EV_REQUEUE);
	settle();
	KT_EXPECT_EQ(o->state, FSCACHE_OBJECT_ACTIVE);
	KT_EXPECT_EQ(fc.n_invalidate, 1);
	KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_INVALIDATING, &f.file->flags));
	KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_CREATING, &f.file->flags));
	KT_EXPECT_TRUE(strstr(fc.log, "lookup:CRTN got done:AVBL ") != nullptr);
}

/*
 * A read started from the pending list finds its object dying before its
 * task runs: -ENOBUFS with the message, the retrieval ended as cancelled
 * (before, cancelling a started retrieval failed and its release stopped
 * the machine).
 */
KTEST(fscache_backend, started_read_on_a_dying_object_ends_itself)
{
	rig r;
	files f(r, "found.idx", "negwait.file");
	settle();
	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	reader rd = { f.file, test_page(0) };
	start_reader(&rd);
	KT_EXPECT_EQ(rd.result, 1);

	u64 mark = ring_mark();
	fc.create_ok = true;
	fc.break_on_complete = true;
	fscache_raise_event(o, FSCACHE_OBJECT_EV_REQUEUE);
	settle();
	wait_for_completion(&rd.done);
	KT_EXPECT_EQ(rd.result, -ENOBUFS);
	KT_EXPECT_TRUE(ring_logged_since(mark, "fscache_wait_for_retrieval_activation() = -ENOBUFS [obj dead 3]\n"));
	KT_EXPECT_EQ(fc.n_read + fc.n_alloc_page, 0);
	KT_EXPECT_EQ(o->n_ops, 0);
	KT_EXPECT_EQ(o->n_in_progress, 0);
	KT_EXPECT_EQ(o->n_reads, 0);
	__free_page(rd.p);
}

/* With no preference, a new object goes to the newest cache that still works. */
KTEST(fscache_backend, broken_newest_cache_is_passed_over)
{
	rig r;
	static fscache_cache_record newer;
	static fake_object newer_top;
	fscache_init_cache(&newer, &ops, "newer");
	fscache_object_init(&newer_top.obj, &fscache_fsdef_index, &newer);
	newer_top.used = true;
	newer_top.refs = 1;
	fc.allocated++;
	KT_ASSERT_EQ(fscache_add_cache(&newer, &newer_top.obj, nullptr), 0);
	KT_EXPECT_EQ(fscache_cache_list.next, &newer.link);
	fscache_io_error(&newer);

	{
		files f(r, "found.idx", "found.file");
		settle();
		KT_ASSERT_NOT_NULL(object_of(f.file));
		KT_EXPECT_EQ(object_of(f.file)->cache, &fc.cache);
		KT_EXPECT_EQ(object_of(f.file)->state, FSCACHE_OBJECT_ACTIVE);
	}
	settle();
	fscache_withdraw_cache(&newer);
	KT_EXPECT_EQ(newer.object_count, 0);
}

/* Uncaching a whole inode: each marked page of its mapping, over several batches, once. */
KTEST(fscache_backend, whole_inode_uncached_page_by_page)
{
	rig r;
	files f(r, "found.idx", "found.file");
	settle();
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	file *fl = filp_open("/fsct-pages", O_RDWR | O_CREAT, 0644);
	KT_ASSERT_FALSE(IS_ERR(fl));
	static char buf[4096];
	loff_t pos = 0;
	for (int i = 0; i < 30; i++)
		KT_ASSERT_EQ(vfs_write(fl, buf, sizeof(buf), &pos), 4096);
	address_space *m = fl->f_mapping;
	KT_ASSERT_EQ(m->nrpages, 30ul);
	static page *pages[30];
	KT_ASSERT_EQ(find_get_pages(m, 0, 30, pages), 30u);
	for (page *p : pages) {
		if (p->index != 7)
			SetPageFsCache(p);
	}
	__fscache_uncache_all_inode_pages(f.file, m->host);
	KT_EXPECT_EQ(fc.n_uncache, 29);
	for (page *p : pages) {
		KT_EXPECT_FALSE(PageFsCache(p));
		put_page(p);
	}
	fput(fl);
	flush_delayed_fput();
	sys_unlink("/fsct-pages");
	set_addr_limit(old_limit);
}

/* An operation whose last reference goes in a hard interrupt is counted off by the cache's collector. */
KTEST(fscache_backend, operation_released_in_an_interrupt_is_collected)
{
	rig r;
	files f(r, "found.idx", "found.file");
	settle();
	fscache_backing_object *o = object_of(f.file);
	KT_ASSERT_NOT_NULL(o);
	constexpr int N = 25;
	for (int i = 0; i < N; i++) {
		fscache_op_record *op = static_cast<fscache_op_record *>(fscache_zalloc(sizeof(*op), GFP_KERNEL));
		fscache_operation_init(op, nullptr, nullptr);
		op->flags = FSCACHE_OP_MYTHREAD;
		KT_ASSERT_EQ(fscache_submit_op(o, op), 0);
		fscache_op_complete(op, false);
		irq_enter();
		fscache_put_operation(op);
		irq_exit();
	}
	KT_EXPECT_EQ(o->n_ops, N);
	KT_EXPECT_FALSE(list_empty(&fc.cache.op_gc_list));
	flush_scheduled_work();
	KT_EXPECT_EQ(o->n_ops, 0);
	KT_EXPECT_TRUE(list_empty(&fc.cache.op_gc_list));
}

/* A submission to an object still looking up is refused, reported the first time only (debug level). */
KTEST(fscache_backend, unexpected_submission_reported_once)
{
	rig r;
	files f(r, "wait.idx", "found.file");
	settle();
	fscache_backing_object *o = object_of(f.idx);
	KT_ASSERT_NOT_NULL(o);
	KT_ASSERT_EQ(o->state, FSCACHE_OBJECT_LOOKING_UP);
	u64 mark = ring_mark();
	for (int i = 0; i < 2; i++) {
		fscache_op_record *op = static_cast<fscache_op_record *>(fscache_zalloc(sizeof(*op), GFP_KERNEL));
		fscache_operation_init(op, nullptr, nullptr);
		op->flags = FSCACHE_OP_MYTHREAD;
		KT_EXPECT_EQ(fscache_submit_op(o, op), -ENOBUFS);
		KT_EXPECT_EQ(op->state, FSCACHE_OP_ST_CANCELLED);
		fscache_put_operation(op);
		KT_EXPECT_EQ(o->n_ops, 0);
	}
	char line[96];
	const char *comm = get_current()->comm;
	snprintf(line, sizeof(line), "[%-6.6s] objstate=OBJECT_LOOKING_UP [OBJECT_LOOKING_UP]\n", comm);
	KT_EXPECT_EQ(logged_times(mark, line), 1);
	snprintf(line, sizeof(line), "[%-6.6s] ops=0 inp=0 exc=0\n", comm);
	KT_EXPECT_EQ(logged_times(mark, line), 1);
	snprintf(line, sizeof(line), "[%-6.6s] n=0\n", comm);
	KT_EXPECT_EQ(logged_times(mark, line), 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "unexpected submission OP"));

	fscache_abort_object(object_of(f.file));
	settle();
}

namespace {

struct relinquisher {
	fscache_cookie *cookie;
	completion done;
};

int relinquisher_main(void *arg)
{
	relinquisher *rq = static_cast<relinquisher *>(arg);
	__fscache_relinquish_cookie(rq->cookie, false);
	complete(&rq->done);
	return 0;
}

} // namespace

/* Letting go of a cookie with a read in flight waits for the read, saying so, then releases the object. */
KTEST(fscache_backend, let_go_waits_for_outstanding_reads)
{
	rig r;
	files f(r, "found.idx", "found.file");
	fscache_backing_object *o = held_invalidation(f);
	KT_ASSERT_NOT_NULL(o);
	reader rd = { f.file, test_page(3) };
	start_reader(&rd);
	KT_ASSERT_EQ(o->n_reads, 1);

	u64 mark = ring_mark();
	relinquisher rq = { f.file };
	init_completion(&rq.done);
	f.file = nullptr;
	wake_up_process(kthread_create(relinquisher_main, &rq, "fsletgo"));
	msleep(5);
	KT_EXPECT_FALSE(try_wait_for_completion(&rq.done));
	KT_EXPECT_TRUE(ring_logged_since(mark, "FS-Cache: Cookie 'found.file' still has 1 outstanding reads (2,1)\n"));
	KT_EXPECT_EQ(o->cookie, rd.cookie);

	release_held();
	settle();
	wait_for_completion(&rd.done);
	KT_EXPECT_EQ(rd.result, -ENODATA);
	KT_ASSERT_NE(wait_for_completion_timeout(&rq.done, 100), 0ul);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Wait finished\n"));
	settle();
	KT_EXPECT_TRUE(strstr(fc.log, "drop:RELS ") != nullptr);
	ClearPageFsCache(rd.p);
	__free_page(rd.p);
}

/* What a back end and a netfs module link against: the operations' life cycle and the page calls. */
KTEST(fscache_backend, operation_and_page_calls_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(fscache_operation_init), OFFERED(fscache_submit_op), OFFERED(fscache_submit_exclusive_op),
		OFFERED(fscache_start_operations), OFFERED(fscache_run_op), OFFERED(fscache_enqueue_operation),
		OFFERED(fscache_op_work_func), OFFERED(fscache_op_complete), OFFERED(fscache_cancel_op),
		OFFERED(fscache_cancel_all_ops), OFFERED(fscache_do_cancel_retrieval), OFFERED(fscache_put_operation),
		OFFERED(fscache_operation_gc), OFFERED(fscache_op_debug_id), OFFERED(fscache_retrieval_complete),
		OFFERED(fscache_end_io), OFFERED(fscache_mark_page_cached), OFFERED(fscache_mark_pages_cached),
		OFFERED(__fscache_read_or_alloc_page), OFFERED(__fscache_read_or_alloc_pages),
		OFFERED(__fscache_alloc_page), OFFERED(__fscache_write_page), OFFERED(__fscache_uncache_page),
		OFFERED(__fscache_check_page_write), OFFERED(__fscache_wait_on_page_write),
		OFFERED(__fscache_maybe_release_page), OFFERED(__fscache_uncache_all_inode_pages),
		OFFERED(__fscache_attr_changed),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
