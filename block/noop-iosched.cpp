/*
 * The noop scheduler: requests leave in arrival order, one per dispatch
 * call; merges come only from the framework's hint and hash.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/list.h>
#include <qarno/module.h>
#include <qarno/slab.h>

namespace {

struct noop_data {
	list_head queue;
};

noop_data *noop_of(blk_queue *q) { return static_cast<noop_data *>(q->elevator->elevator_data); }

void noop_merged_requests(blk_queue *, request *, request *next) { list_del_init(&next->queuelist); }

int noop_dispatch(blk_queue *q, int)
{
	noop_data *nd = noop_of(q);
	if (list_empty(&nd->queue))
		return 0;
	request *rq = list_first_entry(&nd->queue, request, queuelist);
	list_del_init(&rq->queuelist);
	elv_dispatch_sort(q, rq);
	return 1;
}

void noop_add_request(blk_queue *q, request *rq) { list_add_tail(&rq->queuelist, &noop_of(q)->queue); }

request *noop_former_request(blk_queue *q, request *rq)
{
	noop_data *nd = noop_of(q);
	return rq->queuelist.prev == &nd->queue ? nullptr : list_entry(rq->queuelist.prev, request, queuelist);
}

request *noop_latter_request(blk_queue *q, request *rq)
{
	noop_data *nd = noop_of(q);
	return rq->queuelist.next == &nd->queue ? nullptr : list_entry(rq->queuelist.next, request, queuelist);
}

int noop_init_queue(blk_queue *q)
{
	auto *nd = static_cast<noop_data *>(kmalloc(sizeof(noop_data), GFP_KERNEL));
	if (!nd)
		return -ENOMEM;
	INIT_LIST_HEAD(&nd->queue);
	q->elevator->elevator_data = nd;
	return 0;
}

void noop_exit_queue(elevator_instance *e)
{
	noop_data *nd = static_cast<noop_data *>(e->elevator_data);
	BUG_ON(!list_empty(&nd->queue));
	kfree(nd);
}

constinit elevator_kind elevator_noop = {
	.icq_cache = nullptr,
	.ops = {
		.merge = nullptr,
		.merged = nullptr,
		.merge_req = noop_merged_requests,
		.allow_merge = nullptr,
		.bio_merged = nullptr,
		.dispatch = noop_dispatch,
		.add_req = noop_add_request,
		.activate_req = nullptr,
		.deactivate_req = nullptr,
		.completed_req = nullptr,
		.former_req = noop_former_request,
		.latter_req = noop_latter_request,
		.init_icq = nullptr,
		.exit_icq = nullptr,
		.set_req = nullptr,
		.put_req = nullptr,
		.may_queue = nullptr,
		.init = noop_init_queue,
		.exit = noop_exit_queue,
	},
	.icq_size = 0,
	.icq_align = 0,
	.attrs = nullptr,
	.name = "noop",
	.owner = THIS_MODULE,
	.icq_cache_name = {},
	.list = {},
};

} // namespace

static int __init noop_init() { return elv_register(&elevator_noop); }
device_initcall(noop_init, 425);
