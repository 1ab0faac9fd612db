/*
 * Tagged command queueing: a map of which tags are busy and which request
 * holds each, for a queue or shared by the queues of one host, and how
 * deep the device may be driven. A tag's bit is its lock: whoever holds
 * the bit owns the tag's slot.
 */
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

request *blk_queue_find_tag(blk_queue *q, int tag)
{
	blk_queue_tag *bqt = q->queue_tags;
	if (!bqt || unsigned(tag) >= unsigned(bqt->real_max_depth))
		return nullptr;
	return bqt->tag_index[tag];
}

static size_t tag_map_bytes(int depth) { return BITS_TO_LONGS(unsigned(depth)) * sizeof(unsigned long); }

/* Frees the map when this was its last reference: whether it was. */
static bool __blk_free_tags(blk_queue_tag *bqt)
{
	if (__atomic_sub_fetch(&bqt->refcnt, 1, __ATOMIC_ACQ_REL))
		return false;
	BUG_ON(find_first_bit(bqt->tag_map, unsigned(bqt->max_depth)) < unsigned(bqt->max_depth));
	kfree(bqt->tag_index);
	kfree(bqt->tag_map);
	kfree(bqt);
	return true;
}

void __blk_queue_free_tags(blk_queue *q)
{
	blk_queue_tag *bqt = q->queue_tags;
	if (!bqt)
		return;
	__blk_free_tags(bqt);
	q->queue_tags = nullptr;
	queue_flag_clear(QUEUE_TAGGED, q);
}

void blk_free_tags(blk_queue_tag *bqt)
{
	if (!__blk_free_tags(bqt))
		BUG();
}

void blk_queue_free_tags(blk_queue *q) { queue_flag_clear(QUEUE_TAGGED, q); }

/* A queue's map is at most twice as deep as its request pool. */
static int clamp_depth(blk_queue *q, int depth)
{
	if (q && depth > int(q->nr_requests) * 2) {
		depth = int(q->nr_requests) * 2;
		printk(KERN_ERR "%s: adjusted depth to %d\n", "init_tag_map", depth);
	}
	return depth;
}

/* Fresh arrays for depth tags; the map is changed only on success. */
static int init_tag_map(blk_queue_tag *tags, int depth)
{
	request **tag_index = static_cast<request **>(kmalloc(size_t(depth) * sizeof(request *), GFP_ATOMIC | __GFP_ZERO));
	unsigned long *tag_map = static_cast<unsigned long *>(kmalloc(tag_map_bytes(depth), GFP_ATOMIC | __GFP_ZERO));
	if (!tag_index || !tag_map) {
		kfree(tag_index);
		kfree(tag_map);
		return -ENOMEM;
	}
	tags->real_max_depth = depth;
	tags->max_depth = depth;
	tags->tag_index = tag_index;
	tags->tag_map = tag_map;
	return 0;
}

static blk_queue_tag *__blk_queue_init_tags(blk_queue *q, int depth)
{
	blk_queue_tag *tags = static_cast<blk_queue_tag *>(kmalloc(sizeof(*tags), GFP_ATOMIC | __GFP_ZERO));
	if (!tags)
		return nullptr;
	if (init_tag_map(tags, clamp_depth(q, depth))) {
		kfree(tags);
		return nullptr;
	}
	tags->refcnt = 1;
	return tags;
}

blk_queue_tag *blk_init_tags(int depth) { return __blk_queue_init_tags(nullptr, depth); }

int blk_queue_resize_tags(blk_queue *q, int new_depth)
{
	blk_queue_tag *bqt = q->queue_tags;
	if (!bqt)
		return -ENXIO;
	if (new_depth > bqt->real_max_depth) {
		if (__atomic_load_n(&bqt->refcnt, __ATOMIC_RELAXED) != 1)
			return -EBUSY;
		/* A growth the request pool cuts below the arrays' size keeps them: no busy entry is lost. */
		new_depth = clamp_depth(q, new_depth);
	}
	if (new_depth <= bqt->real_max_depth) {
		bqt->max_depth = new_depth;
		return 0;
	}
	request **tag_index = bqt->tag_index;
	unsigned long *tag_map = bqt->tag_map;
	int max_depth = bqt->real_max_depth;
	if (init_tag_map(bqt, new_depth))
		return -ENOMEM;
	memcpy(bqt->tag_index, tag_index, size_t(max_depth) * sizeof(request *));
	memcpy(bqt->tag_map, tag_map, tag_map_bytes(max_depth));
	kfree(tag_index);
	kfree(tag_map);
	return 0;
}

int blk_queue_init_tags(blk_queue *q, int depth, blk_queue_tag *tags)
{
	BUG_ON(tags && q->queue_tags && tags != q->queue_tags);
	if (q->queue_tags) {
		int rc = blk_queue_resize_tags(q, depth);
		if (rc)
			return rc;
		queue_flag_set(QUEUE_TAGGED, q);
		return 0;
	}
	if (tags) {
		__atomic_add_fetch(&tags->refcnt, 1, __ATOMIC_RELAXED);
	} else {
		tags = __blk_queue_init_tags(q, depth);
		if (!tags)
			return -ENOMEM;
	}
	q->queue_tags = tags;
	INIT_LIST_HEAD(&q->tag_busy_list);
	queue_flag_set(QUEUE_TAGGED, q);
	return 0;
}

void blk_queue_end_tag(blk_queue *q, request *rq)
{
	blk_queue_tag *bqt = q->queue_tags;
	unsigned tag = unsigned(rq->tag);
	BUG_ON(tag >= unsigned(bqt->real_max_depth));
	list_del_init(&rq->queuelist);
	rq->cmd_flags &= ~RQ_QUEUED;
	rq->tag = -1;
	if (!bqt->tag_index[tag])
		printk(KERN_ERR "%s: tag %d is missing\n", "blk_queue_end_tag", tag);
	bqt->tag_index[tag] = nullptr;
	if (!test_bit(tag, bqt->tag_map)) {
		printk(KERN_ERR "%s: attempt to clear non-busy tag (%d)\n", "blk_queue_end_tag", tag);
		return;
	}
	/* The slot is cleared before the bit frees the tag; a shared map is also changed under other queues' locks. */
	clear_bit_unlock(tag, bqt->tag_map);
}

int blk_queue_start_tag(blk_queue *q, request *rq)
{
	blk_queue_tag *bqt = q->queue_tags;
	if (rq->cmd_flags & RQ_QUEUED) {
		printk(KERN_ERR "%s: request %p for device [%s] already tagged %d", "blk_queue_start_tag", rq,
		       rq->rq_disk ? rq->rq_disk->disk_name : "?", rq->tag);
		BUG();
	}
	/* A few tags stay for synchronous I/O. */
	unsigned max_depth = unsigned(bqt->max_depth);
	if (!rq_is_sync(rq->cmd_flags) && max_depth > 1) {
		max_depth = max_depth - 2 ? max_depth - 2 : 1;
		if (q->in_flight[BLK_RW_ASYNC] > max_depth)
			return 1;
	}
	unsigned tag;
	do {
		tag = unsigned(find_first_zero_bit(bqt->tag_map, max_depth));
		if (tag >= max_depth)
			return 1;
	} while (test_and_set_bit_lock(tag, bqt->tag_map));
	rq->cmd_flags |= RQ_QUEUED;
	rq->tag = int(tag);
	bqt->tag_index[tag] = rq;
	blk_start_request(rq);
	list_add(&rq->queuelist, &q->tag_busy_list);
	return 0;
}

void blk_queue_invalidate_tags(blk_queue *q)
{
	request *rq, *n;
	list_for_each_entry_safe(rq, n, &q->tag_busy_list, queuelist)
		blk_requeue_request(q, rq);
}
