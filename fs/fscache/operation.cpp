/*
 * Operations on backing objects. An operation is submitted to an object
 * and either runs at once or waits on the object's pending list: behind
 * an exclusive operation, behind others already waiting, or until a
 * CREATING object becomes available. An exclusive operation runs alone.
 * Asynchronous operations run their processor on "fscache_operation";
 * my-thread ones are run by the task that submitted them once started.
 * Whoever runs an operation completes it; the last reference frees it.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/workqueue.h>

#include "internal.h"

unsigned fscache_op_debug_id;

void fscache_operation_init(fscache_op_record *op, fscache_operation_processor_t processor,
			    fscache_operation_release_t release)
{
	INIT_WORK(&op->work, fscache_op_work_func);
	INIT_LIST_HEAD(&op->pend_link);
	op->usage = 1;
	op->state = FSCACHE_OP_ST_INITIALISED;
	op->debug_id = __atomic_add_fetch(&fscache_op_debug_id, 1, __ATOMIC_RELAXED);
	op->processor = processor;
	op->release = release;
}

void fscache_enqueue_operation(fscache_op_record *op)
{
	FSCACHE_ASSERT(list_empty(&op->pend_link));
	FSCACHE_ASSERT(op->processor);
	FSCACHE_ASSERTCMP(op->object->state, >=, FSCACHE_OBJECT_AVAILABLE);
	FSCACHE_ASSERTCMP(op->usage, >, 0);
	FSCACHE_ASSERTCMP(op->state, ==, FSCACHE_OP_ST_IN_PROGRESS);

	switch (op->flags & FSCACHE_OP_TYPE) {
	case FSCACHE_OP_ASYNC:
		__atomic_add_fetch(&op->usage, 1, __ATOMIC_RELAXED);
		if (!queue_work(fscache_op_wq, &op->work))
			fscache_put_operation(op);
		break;
	case FSCACHE_OP_MYTHREAD:
		break;
	default:
		pr_err("FS-Cache: Unexpected op type %lx", op->flags);
		fscache_assert_failed();
	}
}

void fscache_run_op(fscache_backing_object *object, fscache_op_record *op)
{
	FSCACHE_ASSERTCMP(op->state, ==, FSCACHE_OP_ST_PENDING);
	op->state = FSCACHE_OP_ST_IN_PROGRESS;
	object->n_in_progress++;
	if (test_and_clear_bit(FSCACHE_OP_WAITING, &op->flags))
		wake_up_bit(&op->flags, FSCACHE_OP_WAITING);
	if (op->processor)
		fscache_enqueue_operation(op);
}

/* The first submission in an unexpected state is reported (debug level). */
static void fscache_report_unexpected_submission(fscache_backing_object *object, fscache_op_record *op,
						 int ostate)
{
	static bool once_only;
	if (once_only)
		return;
	once_only = true;
	const char *comm = current->comm;
	pr_debug("[%-6.6s] unexpected submission OP%x [OBJ%x %s]\n", comm, op->debug_id, object->debug_id,
		 fscache_object_states[object->state]);
	pr_debug("[%-6.6s] objstate=%s [%s]\n", comm, fscache_object_states[object->state],
		 fscache_object_states[ostate]);
	pr_debug("[%-6.6s] objflags=%lx\n", comm, object->flags);
	pr_debug("[%-6.6s] objevent=%lx [%lx]\n", comm, object->events, object->event_mask);
	pr_debug("[%-6.6s] ops=%u inp=%u exc=%u\n", comm, object->n_ops, object->n_in_progress,
		 object->n_exclusive);
	unsigned n = 0;
	fscache_op_record *p;
	list_for_each_entry(p, &object->pending_ops, pend_link) {
		pr_debug("[%-6.6s] %p %p\n", comm, reinterpret_cast<void *>(p->processor),
			 reinterpret_cast<void *>(p->release));
		n++;
	}
	pr_debug("[%-6.6s] n=%u\n", comm, n);
}

/* Appends op with the pending list's reference. [O] */
static void fscache_queue_op(fscache_backing_object *object, fscache_op_record *op)
{
	__atomic_add_fetch(&op->usage, 1, __ATOMIC_RELAXED);
	list_add_tail(&op->pend_link, &object->pending_ops);
}

/* On an active object: queued behind what it must wait for, or behind others pending, or run. [O] */
static void fscache_place_op(fscache_backing_object *object, fscache_op_record *op, bool wait_behind)
{
	if (wait_behind) {
		fscache_queue_op(object, op);
	} else if (!list_empty(&object->pending_ops)) {
		fscache_queue_op(object, op);
		fscache_start_operations(object);
	} else {
		fscache_run_op(object, op);
	}
}

/* What every submission asks of the operation and the object's counts. [O] */
static void fscache_check_submission(const fscache_backing_object *object, const fscache_op_record *op)
{
	FSCACHE_ASSERTCMP(op->state, ==, FSCACHE_OP_ST_INITIALISED);
	FSCACHE_ASSERTCMP(op->usage, >, 0);
	FSCACHE_ASSERTCMP(object->n_ops, >=, object->n_in_progress);
	FSCACHE_ASSERTCMP(object->n_ops, >=, object->n_exclusive);
	FSCACHE_ASSERT(list_empty(&op->pend_link));
}

int fscache_submit_exclusive_op(fscache_backing_object *object, fscache_op_record *op)
{
	fscache_lock g;
	fscache_check_submission(object, op);

	op->state = FSCACHE_OP_ST_PENDING;
	if (fscache_object_is_active(object)) {
		op->object = object;
		object->n_ops++;
		object->n_exclusive++;
		fscache_place_op(object, op, object->n_in_progress > 0);
		/* a later page store must issue a fresh storage operation */
		clear_bit(FSCACHE_OBJECT_PENDING_WRITE, &object->flags);
		return 0;
	}
	if (object->state == FSCACHE_OBJECT_CREATING) {
		op->object = object;
		object->n_ops++;
		object->n_exclusive++;
		fscache_queue_op(object, op);
		return 0;
	}
	/*
	 * A dying object refuses it: an object ended by an error while its
	 * cookie lives (a failed store) still meets size changes.
	 */
	op->state = FSCACHE_OP_ST_CANCELLED;
	return -EIO;
}

int fscache_submit_op(fscache_backing_object *object, fscache_op_record *op)
{
	fscache_lock g;
	fscache_check_submission(object, op);

	int ostate = object->state;
	op->state = FSCACHE_OP_ST_PENDING;
	if (fscache_object_is_active(object)) {
		op->object = object;
		object->n_ops++;
		fscache_place_op(object, op, object->n_exclusive > 0);
		return 0;
	}
	if (object->state == FSCACHE_OBJECT_CREATING) {
		op->object = object;
		object->n_ops++;
		fscache_queue_op(object, op);
		return 0;
	}
	if (object->state != FSCACHE_OBJECT_DYING && object->state != FSCACHE_OBJECT_LC_DYING &&
	    object->state != FSCACHE_OBJECT_WITHDRAWING && !test_bit(FSCACHE_IOERROR, &object->cache->flags))
		fscache_report_unexpected_submission(object, op, ostate);
	op->state = FSCACHE_OP_ST_CANCELLED;
	return -ENOBUFS;
}

void fscache_start_operations(fscache_backing_object *object)
{
	bool stop = false;
	while (!list_empty(&object->pending_ops) && !stop) {
		fscache_op_record *op = list_entry(object->pending_ops.next, fscache_op_record, pend_link);
		if (test_bit(FSCACHE_OP_EXCLUSIVE, &op->flags)) {
			if (object->n_in_progress > 0)
				break;
			stop = true;
		}
		list_del_init(&op->pend_link);
		fscache_run_op(object, op);
		fscache_put_operation(op); /* the pending list's reference */
	}
	FSCACHE_ASSERTCMP(object->n_in_progress, <=, object->n_ops);
}

void fscache_op_work_func(work_item *work)
{
	fscache_op_record *op = container_of(work, fscache_op_record, work);
	op->processor(op);
	fscache_put_operation(op);
}

void fscache_op_complete(fscache_op_record *op, bool cancelled)
{
	fscache_backing_object *object = op->object;
	FSCACHE_ASSERTCMP(op->state, ==, FSCACHE_OP_ST_IN_PROGRESS);
	FSCACHE_ASSERTCMP(object->n_in_progress, >, 0);
	if (test_bit(FSCACHE_OP_EXCLUSIVE, &op->flags))
		FSCACHE_ASSERTCMP(object->n_in_progress, ==, 1);

	fscache_lock g;
	op->state = cancelled ? FSCACHE_OP_ST_CANCELLED : FSCACHE_OP_ST_COMPLETE;
	if (test_bit(FSCACHE_OP_EXCLUSIVE, &op->flags))
		object->n_exclusive--;
	if (--object->n_in_progress == 0)
		fscache_start_operations(object);
}

/* Marks a pending op cancelled and wakes its waiter. [O] */
static void fscache_mark_cancelled(fscache_backing_object *object, fscache_op_record *op)
{
	op->state = FSCACHE_OP_ST_CANCELLED;
	if (test_bit(FSCACHE_OP_EXCLUSIVE, &op->flags))
		object->n_exclusive--;
	if (test_and_clear_bit(FSCACHE_OP_WAITING, &op->flags))
		wake_up_bit(&op->flags, FSCACHE_OP_WAITING);
}

int fscache_cancel_op(fscache_op_record *op, void (*do_cancel)(fscache_op_record *op))
{
	fscache_backing_object *object = op->object;
	FSCACHE_ASSERTCMP(op->state, >=, FSCACHE_OP_ST_PENDING);
	FSCACHE_ASSERTCMP(op->state, !=, FSCACHE_OP_ST_CANCELLED);
	FSCACHE_ASSERTCMP(op->usage, >, 0);

	fscache_lock g;
	if (op->state != FSCACHE_OP_ST_PENDING)
		return -EBUSY;
	FSCACHE_ASSERT(!list_empty(&op->pend_link));
	list_del_init(&op->pend_link);
	if (do_cancel)
		do_cancel(op);
	fscache_mark_cancelled(object, op);
	fscache_put_operation(op);
	return 0;
}

void fscache_cancel_all_ops(fscache_backing_object *object)
{
	for (;;) {
		{
			fscache_lock g;
			if (list_empty(&object->pending_ops))
				return;
			fscache_op_record *op = list_entry(object->pending_ops.next, fscache_op_record, pend_link);
			list_del_init(&op->pend_link);
			FSCACHE_ASSERTCMP(op->state, ==, FSCACHE_OP_ST_PENDING);
			/* a retrieval dies with no page left to do, as its own cancel leaves it */
			if (op->release == fscache_release_retrieval_op)
				fscache_do_cancel_retrieval(op);
			fscache_mark_cancelled(object, op);
			fscache_put_operation(op);
		}
		_cond_resched();
	}
}

/* The dead operation's count on its object goes, and the record. */
static void fscache_op_gone(fscache_backing_object *object, fscache_op_record *op)
{
	fscache_lock g;
	FSCACHE_ASSERTCMP(object->n_ops, >, 0);
	if (--object->n_ops == 0)
		fscache_raise_event(object, FSCACHE_OBJECT_EV_CLEARED);
	kfree(op);
}

void fscache_put_operation(fscache_op_record *op)
{
	FSCACHE_ASSERTCMP(op->usage, >, 0);
	if (__atomic_sub_fetch(&op->usage, 1, __ATOMIC_RELAXED) != 0)
		return;

	/* never submitted (initialised), complete or cancelled */
	if (op->state != FSCACHE_OP_ST_INITIALISED && op->state != FSCACHE_OP_ST_COMPLETE)
		FSCACHE_ASSERTCMP(op->state, ==, FSCACHE_OP_ST_CANCELLED);
	op->state = FSCACHE_OP_ST_DEAD;
	if (op->release) {
		fscache_operation_release_t release = op->release;
		op->release = nullptr;
		release(op);
	}

	fscache_backing_object *object = op->object;
	if (object && test_bit(FSCACHE_OP_DEC_READ_CNT, &op->flags)) {
		if (__atomic_sub_fetch(&object->n_reads, 1, __ATOMIC_RELAXED) == 0 && object->cookie)
			fscache_clear_cookie_flag(object->cookie, FSCACHE_COOKIE_WAITING_ON_READS);
	}
	if (!object) {
		kfree(op);
		return;
	}
	/* a hard interrupt leaves the object's accounting to the collector */
	if (in_irq()) {
		fscache_cache_record *cache = object->cache;
		{
			fscache_lock g;
			list_add_tail(&op->pend_link, &cache->op_gc_list);
		}
		schedule_work(&cache->op_gc);
		return;
	}
	fscache_op_gone(object, op);
}

void fscache_operation_gc(work_item *work)
{
	fscache_cache_record *cache = container_of(work, fscache_cache_record, op_gc);
	int count = 0;
	do {
		fscache_op_record *op;
		{
			fscache_lock g;
			if (list_empty(&cache->op_gc_list))
				break;
			op = list_entry(cache->op_gc_list.next, fscache_op_record, pend_link);
			list_del(&op->pend_link);
		}
		fscache_op_gone(op->object, op);
	} while (count++ < 20);
	fscache_lock g;
	if (!list_empty(&cache->op_gc_list))
		schedule_work(&cache->op_gc);
}
