/*
 * The page interface of a netfs. Reads and allocations are retrievals the
 * submitting task runs itself once they start; stores are queued in the
 * cookie's store tree (tag pending, then storing) and written one page at
 * a time by a single asynchronous storage operation per object.
 */
#include <qarno/bitops.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/pagevec.h>
#include <qarno/radix-tree.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>

#include "internal.h"

// Carries a netfs's page calls to the cache back end behind the cookie's first object. Retrievals
// share one path, fscache_start_retrieval, which checks the cookie, allocates, submits and waits;
// its callers then pick the back-end call and put their reference. A store puts its page in
// cookie->stores, where the tree holds a page reference, and fscache_write_op takes it from there.
// The paths that end a store put that reference and wake the queue of bit 0 of the cookie's flags,
// on which __fscache_wait_on_page_write sleeps.
static_assert(PG_fscache == PG_private_2);

bool PageFsCache(const page *p) { return test_page_bit(p, PG_fscache); }
void SetPageFsCache(page *p) { set_page_bit(p, PG_fscache); }
void ClearPageFsCache(page *p) { clear_page_bit(p, PG_fscache); }
bool TestSetPageFsCache(page *p) { return test_and_set_page_bit(p, PG_fscache); }
bool TestClearPageFsCache(page *p) { return test_and_clear_page_bit(p, PG_fscache); }

// Finished pages are reported here, together or in parts, and the report that uses up the count
// completes the operation. With n_pages at 3, a report of 2 leaves 1 and a further report of 1
// completes it. The reports must add up exactly, as the release asserts a count of 0.
void fscache_retrieval_complete(fscache_read_op *op, int n_pages)
{
	if (__atomic_sub_fetch(&op->n_pages, n_pages, __ATOMIC_RELAXED) <= 0)
		fscache_op_complete(&op->op, false);
}

void fscache_end_io(fscache_read_op *op, page *page, int error) { op->end_io_func(page, op->context, error); }

// Only zeroes the count and completes nothing. An unfinished retrieval needs this before its last
// put, because of the assertion in the release.
void fscache_do_cancel_retrieval(fscache_op_record *_op)
{
	fscache_read_op *op = container_of(_op, fscache_read_op, op);
	__atomic_store_n(&op->n_pages, 0, __ATOMIC_RELAXED);
}

// Runs at the last put. The object is null if the operation was never submitted, and the cookie
// may have left the object, so the netfs context is put only when both are there.
void fscache_release_retrieval_op(fscache_op_record *_op)
{
	fscache_read_op *op = container_of(_op, fscache_read_op, op);
	FSCACHE_ASSERTCMP(op->n_pages, ==, 0);
	fscache_cookie *cookie = op->op.object ? op->op.object->cookie : nullptr;
	if (op->context && cookie && cookie->def && cookie->def->put_context)
		cookie->def->put_context(cookie->netfs_data, op->context);
}

void fscache_release_write_op(fscache_op_record *) {}

static fscache_read_op *fscache_alloc_retrieval(address_space *mapping, fscache_rw_complete_t end_io_func,
						void *context)
{
	fscache_read_op *op = static_cast<fscache_read_op *>(fscache_zalloc(sizeof(*op), GFP_NOIO));
	if (!op)
		return nullptr;
	fscache_operation_init(&op->op, nullptr, fscache_release_retrieval_op);
	// There is no processor, so fscache_run_op queues no work for this operation. The waiting bit
	// is set before submission; a start or a cancel clears it and wakes the task, and a retrieval
	// that starts at once is never waited for.
	op->op.flags = FSCACHE_OP_MYTHREAD | 1ul << FSCACHE_OP_WAITING;
	op->mapping = mapping;
	op->end_io_func = end_io_func;
	op->context = context;
	op->start_time = jiffies;
	INIT_LIST_HEAD(&op->to_do);
	return op;
}

static int fscache_wait_for_deferred_lookup(fscache_cookie *cookie)
{
	if (!test_bit(FSCACHE_COOKIE_LOOKING_UP, &cookie->flags))
		return 0;
	if (out_of_line_wait_on_bit(&cookie->flags, FSCACHE_COOKIE_LOOKING_UP, fscache_wait_bit_interruptible,
				    TASK_INTERRUPTIBLE) != 0)
		return -ERESTARTSYS;
	return 0;
}

/* A read or allocation may go on: 0 once any deferred lookup is over, or why not. */
static int fscache_may_retrieve(fscache_cookie *cookie)
{
	// An early refusal without the lock; fscache_submit_retrieval looks for the object again under
	// it, since the object may go during the wait below.
	if (hlist_empty(&cookie->backing_objects))
		return -ENOBUFS;
	if (test_bit(FSCACHE_COOKIE_INVALIDATING, &cookie->flags))
		return -ENOBUFS;
	FSCACHE_ASSERTCMP(cookie->def->type, !=, FSCACHE_COOKIE_TYPE_INDEX);
	if (fscache_wait_for_deferred_lookup(cookie) < 0)
		return -ERESTARTSYS;
	return 0;
}

/* Ends a retrieval that cannot be done: nothing left to do, and not in progress any more. */
static void fscache_abandon_retrieval(fscache_read_op *op)
{
	// A pending operation is taken off the list here and loses the list's reference. On both paths
	// the caller's own reference remains to be put.
	if (fscache_cancel_op(&op->op, fscache_do_cancel_retrieval) == -EBUSY) {
		/* already started: its own runner, this task, ends it */
		fscache_do_cancel_retrieval(&op->op);
		fscache_op_complete(&op->op, true);
	}
}

// Returns 0 once the retrieval may run. On an error it has already been cancelled, and the caller
// has only its reference left to put.
static int fscache_wait_for_retrieval_activation(fscache_backing_object *object, fscache_read_op *op)
{
	if (test_bit(FSCACHE_OP_WAITING, &op->op.flags)) {
		if (out_of_line_wait_on_bit(&op->op.flags, FSCACHE_OP_WAITING, fscache_wait_bit_interruptible,
					    TASK_INTERRUPTIBLE) != 0) {
			if (fscache_cancel_op(&op->op, fscache_do_cancel_retrieval) == 0)
				return -ERESTARTSYS;
			/* taken off the pending list by another: it is about to run */
			out_of_line_wait_on_bit(&op->op.flags, FSCACHE_OP_WAITING, fscache_wait_bit,
						TASK_UNINTERRUPTIBLE);
		}
	}
	// A cancel clears the waiting bit too, so waking up does not prove a start. This test must
	// precede the next one, whose fscache_cancel_op asserts that the state is not yet cancelled.
	if (op->op.state == FSCACHE_OP_ST_CANCELLED)
		return -ENOBUFS;
	if (fscache_object_is_dying(object)) {
		pr_err("%s() = -ENOBUFS [obj dead %d]\n", "fscache_wait_for_retrieval_activation", op->op.state);
		fscache_abandon_retrieval(op);
		return -ENOBUFS;
	}
	return 0;
}

/*
 * Submits a retrieval to the cookie's first object: 0 with the object, or
 * -ENOBUFS with the retrieval freed. counts_read: it counts as a read.
 */
static int fscache_submit_retrieval(fscache_cookie *cookie, fscache_read_op *op, bool counts_read,
				    fscache_backing_object **objectp)
{
	// One hold of the lock covers both lookup and submission. fscache_submit_op takes the guard
	// again inside it, so the guard has to nest.
	fscache_lock g;
	fscache_backing_object *object = fscache_first_object(cookie);
	if (!object) {
		kfree(op);
		return -ENOBUFS;
	}
	FSCACHE_ASSERTCMP(object->state, >, FSCACHE_OBJECT_LOOKING_UP);
	if (counts_read) {
		__atomic_add_fetch(&object->n_reads, 1, __ATOMIC_RELAXED);
		// The flag makes fscache_put_operation take the read count back when the operation dies,
		// and clear the cookie's waiting-on-reads flag once the count is 0.
		set_bit(FSCACHE_OP_DEC_READ_CNT, &op->op.flags);
	}
	if (fscache_submit_op(object, &op->op) < 0) {
		if (counts_read)
			__atomic_sub_fetch(&object->n_reads, 1, __ATOMIC_RELAXED);
		// Freed directly, not by fscache_put_operation, whose release would assert a page count of
		// 0 and put a context not yet taken. The read count is therefore taken back by hand above.
		kfree(op);
		return -ENOBUFS;
	}
	*objectp = object;
	return 0;
}

/*
 * A retrieval of n_pages submitted and started: 0 with it and its object,
 * or the error with nothing left over. A context is held for a netfs read
 * should the cache's read fail.
 */
static int fscache_start_retrieval(fscache_cookie *cookie, address_space *mapping, fscache_rw_complete_t end_io_func,
				   void *context, int n_pages, bool counts_read, fscache_read_op **opp,
				   fscache_backing_object **objectp)
{
	int ret = fscache_may_retrieve(cookie);
	if (ret < 0)
		return ret;
	fscache_read_op *op = fscache_alloc_retrieval(mapping, end_io_func, context);
	if (!op)
		return -ENOMEM;
	// Set before submission, because from then on a cancel may zero the count and a later
	// assignment would undo that.
	op->n_pages = n_pages;
	ret = fscache_submit_retrieval(cookie, op, counts_read, objectp);
	if (ret < 0)
		return ret;
	// Matched by put_context in the release, which cannot run before this, as the reference from
	// fscache_operation_init is still held.
	if (context && cookie->def->get_context)
		cookie->def->get_context(cookie->netfs_data, context);
	ret = fscache_wait_for_retrieval_activation(*objectp, op);
	if (ret < 0) {
		fscache_put_operation(&op->op);
		return ret;
	}
	*opp = op;
	return 0;
}

int __fscache_read_or_alloc_page(fscache_cookie *cookie, page *page, fscache_rw_complete_t end_io_func,
				 void *context, gfp_t gfp)
{
	FSCACHE_ASSERT(page);
	fscache_read_op *op;
	fscache_backing_object *object;
	int ret = fscache_start_retrieval(cookie, page->mapping, end_io_func, context, 1, true, &op, &object);
	if (ret < 0)
		return ret;
	// With nothing stored yet there is nothing to read, so only space is allocated. Success then
	// becomes -ENODATA, which tells the netfs that the page was not read from the cache.
	if (test_bit(FSCACHE_COOKIE_NO_DATA_YET, &cookie->flags)) {
		ret = object->cache->ops->allocate_page(op, page, gfp);
		if (ret == 0)
			ret = -ENODATA;
	} else {
		ret = object->cache->ops->read_or_alloc_page(op, page, gfp);
	}
	fscache_put_operation(&op->op);
	return ret;
}

int __fscache_read_or_alloc_pages(fscache_cookie *cookie, address_space *mapping, list_head *pages,
				  unsigned *nr_pages, fscache_rw_complete_t end_io_func, void *context, gfp_t gfp)
{
	FSCACHE_ASSERTCMP(*nr_pages, >, 0u);
	FSCACHE_ASSERT(!list_empty(pages));
	fscache_read_op *op;
	fscache_backing_object *object;
	int ret = fscache_start_retrieval(cookie, mapping, end_io_func, context, *nr_pages, true, &op, &object);
	if (ret < 0)
		return ret;
	if (test_bit(FSCACHE_COOKIE_NO_DATA_YET, &cookie->flags))
		ret = object->cache->ops->allocate_pages(op, pages, nr_pages, gfp);
	else
		ret = object->cache->ops->read_or_alloc_pages(op, pages, nr_pages, gfp);
	fscache_put_operation(&op->op);
	return ret;
}

int __fscache_alloc_page(fscache_cookie *cookie, page *page, gfp_t gfp)
{
	FSCACHE_ASSERT(page);
	fscache_read_op *op;
	fscache_backing_object *object;
	// With no completion function given, fscache_end_io must not be called for this operation: it
	// would call through a null pointer.
	int ret = fscache_start_retrieval(cookie, page->mapping, nullptr, nullptr, 1, false, &op, &object);
	if (ret < 0)
		return ret;
	ret = object->cache->ops->allocate_page(op, page, gfp);
	fscache_put_operation(&op->op);
	return ret;
}

void fscache_mark_page_cached(fscache_read_op *op, page *page)
{
	fscache_cookie *cookie = op->op.object->cookie;
	// A page that is marked already gets one warning for the life of the system, and the netfs is
	// told of the page in either case.
	if (TestSetPageFsCache(page)) {
		static bool once_only __warn_once_flag;
		if (!once_only) {
			once_only = true;
			printk(KERN_WARNING "FS-Cache: Cookie type %s marked page %lx multiple times\n",
			       cookie ? cookie->def->name : "", page->index);
		}
	}
	if (cookie && cookie->def->mark_page_cached)
		cookie->def->mark_page_cached(cookie->netfs_data, op->mapping, page);
}

void fscache_mark_pages_cached(fscache_read_op *op, pagevec *pagevec)
{
	for (unsigned i = 0; i < pagevec_count(pagevec); i++)
		fscache_mark_page_cached(op, pagevec->pages[i]);
	pagevec->nr = 0;
}

int __fscache_write_page(fscache_cookie *cookie, page *page, gfp_t gfp)
{
	FSCACHE_ASSERTCMP(cookie->def->type, !=, FSCACHE_COOKIE_TYPE_INDEX);
	FSCACHE_ASSERT(PageFsCache(page));
	if (test_bit(FSCACHE_COOKIE_INVALIDATING, &cookie->flags))
		return -ENOBUFS;

	fscache_store_op *op = static_cast<fscache_store_op *>(
		fscache_zalloc(sizeof(*op), GFP_NOIO | __GFP_NOMEMALLOC | __GFP_NORETRY));
	if (!op)
		return -ENOMEM;
	fscache_operation_init(&op->op, fscache_write_op, fscache_release_write_op);
	op->op.flags = FSCACHE_OP_ASYNC | 1ul << FSCACHE_OP_WAITING;
	// Tree nodes are set aside before the lock is taken, so that the insertion need not allocate
	// under it. Once this succeeds, each way out has to call radix_tree_preload_end.
	if (radix_tree_preload(gfp & ~__GFP_HIGHMEM) < 0) {
		kfree(op);
		return -ENOMEM;
	}

	int ret = -ENOBUFS;
	{
		fscache_lock g;
		fscache_backing_object *object = fscache_first_object(cookie);
		if (!object || test_bit(FSCACHE_IOERROR, &object->cache->flags))
			goto nobufs;
		ret = radix_tree_insert(&cookie->stores, page->index, page);
		if (ret == -EEXIST) {
			ret = 0; /* queued already */
			goto nobufs;
		}
		if (ret < 0) {
			ret = -ENOBUFS;
			goto nobufs;
		}
		radix_tree_tag_set(&cookie->stores, page->index, FSCACHE_COOKIE_PENDING_TAG);
		// The tree's own reference, which keeps the page alive until its entry is removed.
		get_page(page);

		/* one writer per object: a queued one picks this page up */
		if (test_and_set_bit(FSCACHE_OBJECT_PENDING_WRITE, &object->flags)) {
			ret = 0;
			goto nobufs;
		}
		// The writer keeps the limit that held at its submission, whatever happens to the object's
		// limit later.
		op->store_limit = object->store_limit;
		if (fscache_submit_op(object, &op->op) < 0) {
			// Takes back the tree entry, the page reference and the writer bit. A bit left set
			// would make later stores rely on a writer that does not exist.
			radix_tree_delete(&cookie->stores, page->index);
			put_page(page);
			clear_bit(FSCACHE_OBJECT_PENDING_WRITE, &object->flags);
			ret = -ENOBUFS;
			goto nobufs;
		}
	}
	radix_tree_preload_end();
	fscache_put_operation(&op->op);
	return 0;

// Jumping here leaves the block above and so releases the lock first. The operation was not
// accepted, so it is freed directly; ret is 0 when the page is queued already or an existing
// writer will take it.
nobufs:
	radix_tree_preload_end();
	kfree(op);
	return ret;
}

/* Takes every page only pending out of the store tree (none being stored) and wakes their waiters. */
static void fscache_discard_pending(fscache_cookie *cookie)
{
	// Each lookup starts at index 0 again, as the pages found before have been deleted. With 20
	// pages pending the rounds find 16, 4 and 0, and the last one ends the loop.
	for (;;) {
		page *results[16];
		unsigned n;
		{
			fscache_lock g;
			n = radix_tree_gang_lookup_tag(&cookie->stores, reinterpret_cast<void **>(results), 0, 16,
						       FSCACHE_COOKIE_PENDING_TAG);
			for (unsigned i = n; i-- > 0;)
				radix_tree_delete(&cookie->stores, results[i]->index);
		}
		for (unsigned i = n; i-- > 0;)
			put_page(results[i]);
		if (n == 0)
			break;
	}
	wake_up_bit(&cookie->flags, 0);
}

void fscache_invalidate_writes(fscache_cookie *cookie) { fscache_discard_pending(cookie); }

/* The page's store is over: it leaves the tree unless queued again meanwhile. */
static void fscache_end_page_write(fscache_backing_object *object, page *page)
{
	struct page *xpage = nullptr;
	{
		fscache_lock g;
		fscache_cookie *cookie = object->cookie;
		if (!cookie)
			return;
		radix_tree_tag_clear(&cookie->stores, page->index, FSCACHE_COOKIE_STORING_TAG);
		if (!radix_tree_tag_get(&cookie->stores, page->index, FSCACHE_COOKIE_PENDING_TAG))
			xpage = static_cast<struct page *>(radix_tree_delete(&cookie->stores, page->index));
		wake_up_bit(&cookie->flags, 0);
	}
	if (xpage)
		put_page(xpage);
}

// Stores one page per run and then queues itself again. It stays in progress between runs, so an
// exclusive operation waits until it completes: when no page is pending, the lowest one lies
// beyond the limit, the object or cookie is gone, or a write fails.
void fscache_write_op(fscache_op_record *_op)
{
	fscache_store_op *op = container_of(_op, fscache_store_op, op);
	fscache_backing_object *object = op->op.object;
	fscache_cookie *cookie;
	page *page;
	bool beyond_limit = false;
	{
		fscache_lock g;
		cookie = object->cookie;
		if (!fscache_object_is_active(object) || !cookie)
			goto not_active;
		void *result;
		if (radix_tree_gang_lookup_tag(&cookie->stores, &result, 0, 1, FSCACHE_COOKIE_PENDING_TAG) != 1)
			goto superseded;
		page = static_cast<struct page *>(result);
		// The limit itself is still allowed: with store_limit 9, page 9 is written and page 10 is
		// not.
		if (page->index > op->store_limit) {
			beyond_limit = true;
			goto superseded;
		}
		// From here on __fscache_maybe_release_page waits for the page instead of dropping its
		// store, so the tree's reference holds through the write, which runs without the lock.
		radix_tree_tag_set(&cookie->stores, page->index, FSCACHE_COOKIE_STORING_TAG);
		radix_tree_tag_clear(&cookie->stores, page->index, FSCACHE_COOKIE_PENDING_TAG);
	}
	{
		int ret = object->cache->ops->write_page(op, page);
		fscache_end_page_write(object, page);
		if (ret < 0) {
			fscache_abort_object(object);
			/* the object ends: no writer will take the pages queued behind this one */
			clear_bit(FSCACHE_OBJECT_PENDING_WRITE, &object->flags);
			{
				fscache_lock g;
				// Read again, because the cookie may have left the object during the write.
				cookie = object->cookie;
			}
			if (cookie)
				fscache_discard_pending(cookie);
			fscache_op_complete(&op->op, true);
		} else {
			fscache_enqueue_operation(&op->op);
		}
	}
	return;

not_active:
	/* no writer will take the queued pages now, and their waiters would wait for ever */
	clear_bit(FSCACHE_OBJECT_PENDING_WRITE, &object->flags);
	if (cookie)
		fscache_discard_pending(cookie);
	fscache_op_complete(&op->op, false);
	return;

superseded:
	clear_bit(FSCACHE_OBJECT_PENDING_WRITE, &object->flags);
	/*
	 * The lowest pending page lies beyond the object's size, so all do:
	 * no writer will take them, and their waiters would wait for ever.
	 */
	if (beyond_limit)
		fscache_discard_pending(cookie);
	fscache_op_complete(&op->op, true);
}

void __fscache_uncache_page(fscache_cookie *cookie, page *page)
{
	FSCACHE_ASSERTCMP(cookie->def->type, !=, FSCACHE_COOKIE_TYPE_INDEX);
	FSCACHE_ASSERT(page);
	if (!PageFsCache(page))
		return;
	fscache_backing_object *object;
	{
		fscache_lock g;
		object = fscache_first_object(cookie);
		if (!object) {
			ClearPageFsCache(page);
			return;
		}
		/* there may be data to read now */
		clear_bit(FSCACHE_COOKIE_NO_DATA_YET, &cookie->flags);
		/* only the call that clears the mark tells the back end */
		if (!TestClearPageFsCache(page) || !object->cache->ops->uncache_page)
			return;
	}
	object->cache->ops->uncache_page(object, page);
}

bool __fscache_check_page_write(fscache_cookie *cookie, page *page)
{
	fscache_lock g;
	return radix_tree_lookup(&cookie->stores, page->index) != nullptr;
}

void __fscache_wait_on_page_write(fscache_cookie *cookie, page *page)
{
	wait_queue_head *wq = bit_waitqueue(&cookie->flags, 0);
	DEFINE_WAIT(wait);
	for (;;) {
		// The task joins the queue before it checks the tree, so a wake-up between the check and
		// schedule() is not lost. The queue serves the whole cookie, so the wake-up may be for
		// another page and the check is repeated.
		prepare_to_wait(wq, &wait, TASK_UNINTERRUPTIBLE);
		if (!__fscache_check_page_write(cookie, page))
			break;
		schedule();
	}
	finish_wait(wq, &wait);
}

// True means that no store of the page is left and its cache mark is off. A page being stored is
// waited for only if gfp has __GFP_WAIT.
bool __fscache_maybe_release_page(fscache_cookie *cookie, page *page, gfp_t gfp)
{
	for (;;) {
		struct page *xpage;
		{
			fscache_lock g;
			void *val = radix_tree_lookup(&cookie->stores, page->index);
			if (!val)
				break;
			if (radix_tree_tag_get(&cookie->stores, page->index, FSCACHE_COOKIE_STORING_TAG)) {
				xpage = nullptr;
			} else {
				/* only pending: the store is dropped so that the page can go */
				xpage = static_cast<struct page *>(radix_tree_delete(&cookie->stores, page->index));
			}
		}
		if (xpage) {
			put_page(xpage);
			wake_up_bit(&cookie->flags, 0);
			break;
		}
		if (!(gfp & __GFP_WAIT))
			return false;
		__fscache_wait_on_page_write(cookie, page);
		// Allows one wait only: if the page is being stored again on the next round, the answer is
		// false.
		gfp &= ~__GFP_WAIT;
	}
	__fscache_uncache_page(cookie, page);
	return true;
}

void __fscache_uncache_all_inode_pages(fscache_cookie *cookie, inode *inode)
{
	address_space *mapping = inode->i_mapping;
	if (!mapping || mapping->nrpages == 0)
		return;
	pagevec pvec;
	pagevec_init(&pvec, 0);
	pgoff_t next = 0;
	do {
		if (!pagevec_lookup(&pvec, mapping, next, PAGEVEC_SIZE))
			break;
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			page *p = pvec.pages[i];
			// Following the last index seen skips holes: after a batch that ends at index 41, the
			// next lookup starts at 42. The loop also ends if next wraps to 0.
			next = p->index;
			if (PageFsCache(p)) {
				__fscache_wait_on_page_write(cookie, p);
				__fscache_uncache_page(cookie, p);
			}
		}
		pagevec_release(&pvec);
		_cond_resched();
	} while (++next);
}

static void fscache_attr_changed_op(fscache_op_record *op)
{
	fscache_backing_object *object = op->object;
	// The object may have died while the operation was waiting, and then the back end is not
	// asked. A failed change aborts the object.
	if (fscache_object_is_active(object) && object->cache->ops->attr_changed(object) < 0)
		fscache_abort_object(object);
	fscache_op_complete(op, false);
}

int __fscache_attr_changed(fscache_cookie *cookie)
{
	FSCACHE_ASSERTCMP(cookie->def->type, !=, FSCACHE_COOKIE_TYPE_INDEX);
	fscache_op_record *op = static_cast<fscache_op_record *>(fscache_zalloc(sizeof(*op), GFP_KERNEL));
	if (!op)
		return -ENOMEM;
	fscache_operation_init(op, fscache_attr_changed_op, nullptr);
	// No waiting bit is set, as nobody sleeps on this operation; the caller returns once it is
	// submitted.
	op->flags = FSCACHE_OP_ASYNC | 1ul << FSCACHE_OP_EXCLUSIVE;
	{
		fscache_lock g;
		fscache_backing_object *object = fscache_first_object(cookie);
		if (!object || fscache_submit_exclusive_op(object, op) < 0) {
			kfree(op);
			return -ENOBUFS;
		}
	}
	fscache_put_operation(op);
	return 0;
}
