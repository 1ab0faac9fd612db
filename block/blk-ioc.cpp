/*
 * Per-task I/O contexts. The context lock and the queue lock both reduce
 * to masking interrupts here; icqs are freed after a grace period so that
 * a lookup under the queue lock never sees one vanish.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/iocontext.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>

static kmem_cache *iocontext_cachep;

void get_io_context(io_context *ioc)
{
	BUG_ON(__atomic_load_n(&ioc->refcount, __ATOMIC_RELAXED) <= 0);
	__atomic_add_fetch(&ioc->refcount, 1, __ATOMIC_RELAXED);
}

void ioc_task_link(io_context *ioc)
{
	WARN_ON_ONCE(ioc->refcount <= 0);
	WARN_ON_ONCE(ioc->active_ref <= 0);
	WARN_ON_ONCE(ioc->nr_tasks <= 0);
	__atomic_add_fetch(&ioc->refcount, 1, __ATOMIC_RELAXED);
	__atomic_add_fetch(&ioc->active_ref, 1, __ATOMIC_RELAXED);
	__atomic_add_fetch(&ioc->nr_tasks, 1, __ATOMIC_RELAXED);
}

static void icq_free_icq_rcu(rcu_callback *head)
{
	io_cq *icq = container_of(head, io_cq, __rcu_head);
	kmem_cache_free(icq->__rcu_icq_cache, icq);
}

static void ioc_exit_icq(io_cq *icq)
{
	if (icq->flags & ICQ_EXITED)
		return;
	elevator_kind *et = icq->q->elevator->type;
	if (et->ops.exit_icq)
		et->ops.exit_icq(icq);
	icq->flags |= ICQ_EXITED;
}

/* Both locks held. */
static void ioc_destroy_icq(io_cq *icq)
{
	io_context *ioc = icq->ioc;
	kmem_cache *cache = icq->q->elevator->type->icq_cache;
	radix_tree_delete(&ioc->icq_tree, unsigned(icq->q->id));
	hlist_del_init(&icq->ioc_node);
	list_del_init(&icq->q_node);
	if (ioc->icq_hint == icq)
		ioc->icq_hint = nullptr;
	ioc_exit_icq(icq);
	icq->__rcu_icq_cache = cache;
	call_rcu_sched(&icq->__rcu_head, icq_free_icq_rcu);
}

static void ioc_release_fn(work_item *work)
{
	io_context *ioc = container_of(work, io_context, release_work);
	{
		guard<irqsave> g;
		while (!hlist_empty(&ioc->icq_list))
			ioc_destroy_icq(hlist_entry(ioc->icq_list.first, io_cq, ioc_node));
	}
	kmem_cache_free(iocontext_cachep, ioc);
}

void put_io_context(io_context *ioc)
{
	if (!ioc)
		return;
	BUG_ON(__atomic_load_n(&ioc->refcount, __ATOMIC_RELAXED) <= 0);
	if (__atomic_sub_fetch(&ioc->refcount, 1, __ATOMIC_RELAXED))
		return;
	/* Per-queue records need the queue locks, taken after ours: leave them to the work queue. */
	bool has_icqs;
	{
		guard<irqsave> g;
		has_icqs = !hlist_empty(&ioc->icq_list);
	}
	if (has_icqs)
		schedule_work(&ioc->release_work);
	else
		kmem_cache_free(iocontext_cachep, ioc);
}

void put_io_context_active(io_context *ioc)
{
	if (__atomic_sub_fetch(&ioc->active_ref, 1, __ATOMIC_RELAXED)) {
		put_io_context(ioc);
		return;
	}
	{
		guard<irqsave> g;
		for (hlist_node *n = ioc->icq_list.first; n; n = n->next)
			ioc_exit_icq(hlist_entry(n, io_cq, ioc_node));
	}
	put_io_context(ioc);
}

void exit_io_context(task_struct *task)
{
	io_context *ioc;
	{
		guard<irqsave> g;
		ioc = task->io_context;
		task->io_context = nullptr;
	}
	if (!ioc)
		return;
	__atomic_sub_fetch(&ioc->nr_tasks, 1, __ATOMIC_RELAXED);
	put_io_context_active(ioc);
}

void ioc_clear_queue(blk_queue *q)
{
	while (!list_empty(&q->icq_list))
		ioc_destroy_icq(list_entry(q->icq_list.next, io_cq, q_node));
}

int create_task_io_context(task_struct *task, gfp_t gfp, int)
{
	auto *ioc = static_cast<io_context *>(kmem_cache_alloc(iocontext_cachep, gfp | __GFP_ZERO));
	if (!ioc)
		return -ENOMEM;
	ioc->refcount = 1;
	ioc->active_ref = 1;
	ioc->nr_tasks = 1;
	INIT_RADIX_TREE(&ioc->icq_tree, GFP_ATOMIC);
	ioc->icq_list.first = nullptr;
	INIT_WORK(&ioc->release_work, ioc_release_fn);
	guard<irqsave> g;
	if (!task->io_context && (task == current || !(task->flags & PF_EXITING)))
		task->io_context = ioc;
	else
		kmem_cache_free(iocontext_cachep, ioc);
	return task->io_context ? 0 : -EBUSY;
}

io_context *get_task_io_context(task_struct *task, gfp_t gfp, int node)
{
	for (;;) {
		{
			guard<irqsave> g;
			if (io_context *ioc = task->io_context) {
				get_io_context(ioc);
				return ioc;
			}
		}
		if (create_task_io_context(task, gfp, node))
			return nullptr;
	}
}

io_cq *ioc_lookup_icq(io_context *ioc, blk_queue *q)
{
	io_cq *icq = ioc->icq_hint;
	if (icq && icq->q == q)
		return icq;
	icq = static_cast<io_cq *>(radix_tree_lookup(&ioc->icq_tree, unsigned(q->id)));
	if (icq && icq->q == q)
		ioc->icq_hint = icq;
	else
		icq = nullptr;
	return icq;
}

io_cq *ioc_create_icq(io_context *ioc, blk_queue *q, gfp_t gfp)
{
	elevator_kind *et = q->elevator->type;
	auto *icq = static_cast<io_cq *>(kmem_cache_alloc(et->icq_cache, gfp | __GFP_ZERO));
	if (!icq)
		return nullptr;
	if (radix_tree_preload(gfp) < 0) {
		kmem_cache_free(et->icq_cache, icq);
		return nullptr;
	}
	icq->ioc = ioc;
	icq->q = q;
	INIT_LIST_HEAD(&icq->q_node);
	INIT_HLIST_NODE(&icq->ioc_node);
	guard<irqsave> g;
	if (!radix_tree_insert(&ioc->icq_tree, unsigned(q->id), icq)) {
		hlist_add_head(&icq->ioc_node, &ioc->icq_list);
		list_add(&icq->q_node, &q->icq_list);
		if (et->ops.init_icq)
			et->ops.init_icq(icq);
	} else {
		kmem_cache_free(et->icq_cache, icq);
		icq = ioc_lookup_icq(ioc, q);
		if (!icq)
			printk(KERN_ERR "cfq: icq link failed!\n");
	}
	radix_tree_preload_end();
	return icq;
}

static int __init blk_ioc_init()
{
	iocontext_cachep = kmem_cache_create("blkdev_ioc", sizeof(io_context), 0, SLAB_PANIC, nullptr);
	return 0;
}
subsys_initcall(blk_ioc_init, 008);
