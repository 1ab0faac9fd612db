/*
 * The block layer's request queues: a queue per device, the requests that
 * carry its bios to the driver, and the per-task plug that gathers
 * requests while a task submits a burst.
 */
#pragma once

#include <qarno/backing-dev.h>
#include <qarno/bio.h>
#include <qarno/genhd.h>
#include <qarno/kdev_t.h>
#include <qarno/kobject.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/rbtree.h>
#include <qarno/rcupdate.h>
#include <qarno/timer.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

struct blk_queue;
struct request;
struct gendisk;
struct hd_struct;
struct elevator_instance;
struct io_cq;
struct mempool_t;
struct kmem_cache;
struct ida;
struct iovec;
struct map_data;

using request_fn_proc = void(blk_queue *q);
using make_request_fn_t = void(blk_queue *q, bio *b);
using prep_rq_fn_t = int(blk_queue *q, request *rq);
using unprep_rq_fn_t = void(blk_queue *q, request *rq);
using softirq_done_fn_t = void(request *rq);
using rq_end_io_fn_t = void(request *rq, int error);
using lld_busy_fn_t = int(blk_queue *q);
using dma_drain_needed_fn_t = int(request *rq);
struct bvec_merge_data {
	block_device *bi_bdev;
	u64 bi_sector;
	unsigned bi_size;
	unsigned long bi_rw;
};
using merge_bvec_fn_t = int(blk_queue *q, bvec_merge_data *bvm, bio_vec *bv);

/* Verdicts of a driver's timeout handler. */
/* A fixed type: a driver answering anything else is reported, not undefined. */
enum blk_eh_timer_return : int { BLK_EH_NOT_HANDLED = 0, BLK_EH_HANDLED = 1, BLK_EH_RESET_TIMER = 2 };
using rq_timed_out_fn_t = blk_eh_timer_return(request *rq);

/* Results of a prepare function. */
constexpr int BLKPREP_OK = 0, BLKPREP_KILL = 1, BLKPREP_DEFER = 2;

struct queue_limits {
	unsigned long bounce_pfn;
	unsigned long seg_boundary_mask;
	unsigned max_hw_sectors;
	unsigned max_sectors;
	unsigned max_segment_size;
	unsigned physical_block_size;
	unsigned alignment_offset;
	unsigned io_min;
	unsigned io_opt;
	unsigned max_discard_sectors;
	unsigned max_write_same_sectors;
	unsigned discard_granularity;
	unsigned discard_alignment;
	unsigned short logical_block_size;
	unsigned short max_segments;
	unsigned short max_integrity_segments;
	unsigned char misaligned;
	unsigned char discard_misaligned;
	unsigned char cluster;
	unsigned char discard_zeroes_data;
};

constexpr unsigned RL_SYNCFULL = 1, RL_ASYNCFULL = 2;

struct request_list {
	blk_queue *q;
	int count[2];        /* [Q] allocated requests per direction */
	int starved[2];      /* [Q] an allocation failed with none outstanding */
	mempool_t *rq_pool;
	wait_queue_head wait[2];
	unsigned flags;      /* [Q] RL_* */
};

/*
 * The queue lock: a queue's own or its driver's. There is one processor
 * and no preemption, so holding it is having interrupts masked; the record
 * only names which lock a queue shares.
 */
struct blk_queue_lock {
	int unused;
};

struct request {
	list_head queuelist;    /* the one list the request is on; self-linked on none */
	list_head done_link;    /* the completion list of the BLOCK software interrupt */
	blk_queue *q;
	u32 cmd_flags;          /* RQ_* */
	int cmd_type;           /* RQ_TYPE_* */
	unsigned long atomic_flags; /* RQ_ATOM_COMPLETE */
	int cpu;                /* -1: any */
	unsigned data_len;      /* bytes not yet completed */
	u64 sector;             /* current position; all ones when unset */
	::bio *bio;
	::bio *biotail;
	hlist_node hash;
	union {
		::rb_node rb_node;      /* the scheduler's sort tree */
		void *completion_data;  /* the driver's, after dispatch */
	};
	union {
		struct {
			io_cq *icq;
			void *priv[2];
		} elv;
		struct {
			unsigned seq;
			list_head list;
			rq_end_io_fn_t *saved_end_io;
		} flush;
	};
	gendisk *rq_disk;
	hd_struct *part;        /* charged for statistics; null until counted */
	unsigned long start_time; /* jiffies */
	unsigned short nr_phys_segments;
	unsigned short ioprio;
	int ref_count;
	void *special;
	char *buffer;
	int tag;
	int errors;
	unsigned char cmd_buf[16];
	unsigned char *cmd;
	unsigned short cmd_len;
	unsigned extra_len;
	unsigned sense_len;
	unsigned resid_len;
	void *sense;
	unsigned long deadline; /* jiffies */
	list_head timeout_list;
	unsigned timeout;       /* jiffies; 0: the queue's rq_timeout */
	int retries;
	rq_end_io_fn_t *end_io;   /* null: the request is freed */
	void *end_io_data;
	request *next_rq;       /* a bidirectional request's partner */
};

/* cmd_type */
constexpr int RQ_TYPE_FS = 1, RQ_TYPE_PACKET = 2, RQ_TYPE_PM_RESUME = 5;

/* Command flags of requests only (the common bits are in bio.h). */
constexpr u32 RQ_SORTED = 1u << 15, RQ_SOFTBARRIER = 1u << 16, RQ_NOMERGE = 1u << 17, RQ_STARTED = 1u << 18,
	      RQ_DONTPREP = 1u << 19, RQ_QUEUED = 1u << 20, RQ_ELVPRIV = 1u << 21, RQ_QUIET = 1u << 23,
	      RQ_PREEMPT = 1u << 24, /* passes a quiesced device */
	      RQ_ALLOCED = 1u << 25, RQ_COPY_USER = 1u << 26, RQ_FLUSH_SEQ = 1u << 27, RQ_IO_STAT = 1u << 28,
	      RQ_MIXED_MERGE = 1u << 29;
constexpr u32 RQ_NOMERGE_FLAGS = RQ_NOMERGE | RQ_STARTED | RQ_SOFTBARRIER | RQ_FLUSH | RQ_FUA;
static_assert(RQ_NOMERGE_FLAGS == 0x71800, "the no-merge mask");

/* atomic_flags */
constexpr unsigned RQ_ATOM_COMPLETE = 0;

/* Queue flag bit numbers of queue_flags. */
constexpr unsigned QUEUE_TAGGED = 1, QUEUE_STOPPED = 2, QUEUE_DYING = 5, QUEUE_BYPASS = 6,
		   QUEUE_NOMERGES = 8, QUEUE_SAME_COMP = 9, QUEUE_STACKABLE = 11,
		   QUEUE_NONROT = 12, QUEUE_IO_STAT = 13, QUEUE_DISCARD = 14,
		   QUEUE_NOXMERGES = 15, QUEUE_ADD_RANDOM = 16, QUEUE_SECDISCARD = 17,
		   QUEUE_SAME_FORCE = 18, QUEUE_DEAD = 19, QUEUE_INIT_DONE = 20;
constexpr unsigned long QUEUE_FLAG_DEFAULT = 1ul << QUEUE_SAME_COMP | 1ul << QUEUE_STACKABLE |
					     1ul << QUEUE_IO_STAT | 1ul << QUEUE_ADD_RANDOM;
static_assert(QUEUE_FLAG_DEFAULT == 0x12a00, "the flags of a request-based queue");

constexpr unsigned BLKDEV_MIN_RQ = 4, BLKDEV_MAX_RQ = 128, BLK_BATCH_REQ = 32;

/* A tag map, a queue's own or shared by the queues of one host. */
struct blk_queue_tag {
	request **tag_index;    /* the request holding each tag */
	unsigned long *tag_map; /* bit set: tag busy */
	int busy;
	int max_depth;          /* tags handed out: 0 to max_depth - 1 */
	int real_max_depth;     /* size of the arrays */
	int refcnt;             /* queues sharing the map, atomic */
};

struct blk_queue {
	list_head queue_head;   /* [Q] the dispatch list */
	request *last_merge;
	elevator_instance *elevator;
	int nr_rqs[2];
	int nr_rqs_elvpriv;
	request_list root_rl;
	request_fn_proc *request_fn;
	make_request_fn_t *make_request_fn;
	prep_rq_fn_t *prep_rq_fn;
	unprep_rq_fn_t *unprep_rq_fn;
	merge_bvec_fn_t *merge_bvec_fn;
	softirq_done_fn_t *softirq_done_fn;
	rq_timed_out_fn_t *rq_timed_out_fn;
	dma_drain_needed_fn_t *dma_drain_needed;
	lld_busy_fn_t *lld_busy_fn;
	u64 end_sector;
	request *boundary_rq;
	delayed_work delay_work;
	::backing_dev_info backing_dev_info;
	void *queuedata;
	unsigned long queue_flags; /* QUEUE_* bits */
	int id;
	gfp_t bounce_gfp;
	blk_queue_lock *queue_lock;
	unsigned nr_requests;
	unsigned nr_congestion_on;
	unsigned nr_congestion_off;
	unsigned nr_batching;
	unsigned dma_drain_size;
	void *dma_drain_buffer;
	unsigned dma_pad_mask;
	unsigned dma_alignment;
	blk_queue_tag *queue_tags;
	list_head tag_busy_list;
	unsigned nr_sorted;
	unsigned in_flight[2];
	unsigned request_fn_active;
	unsigned rq_timeout;    /* jiffies */
	timer_list timeout;
	list_head timeout_list;
	list_head icq_list;
	queue_limits limits;
	unsigned sg_timeout;
	unsigned sg_reserved_size;
	int node;
	unsigned flush_flags;   /* RQ_FLUSH, RQ_FUA */
	unsigned flush_not_queueable : 1;
	unsigned flush_queue_delayed : 1;
	unsigned flush_pending_idx : 1;
	unsigned flush_running_idx : 1;
	unsigned long flush_pending_since;
	list_head flush_queue[2];
	list_head flush_data_in_flight;
	request flush_rq;       /* carries every flush of the queue, one at a time */
	mutex sysfs_lock;
	int bypass_depth;
	blk_queue_lock __queue_lock; /* the queue's own */
	kobject kobj;           /* "queue" below its disk; the last put releases the queue */
	rcu_callback rcu_head;  /* the record's free after the release */
};

inline bool blk_queue_flag(const blk_queue *q, unsigned bit) { return q->queue_flags & (1ul << bit); }
inline void queue_flag_set(unsigned bit, blk_queue *q) { q->queue_flags |= 1ul << bit; }
inline void queue_flag_clear(unsigned bit, blk_queue *q) { q->queue_flags &= ~(1ul << bit); }
inline bool blk_queue_dying(const blk_queue *q) { return blk_queue_flag(q, QUEUE_DYING); }
inline bool blk_queue_dead(const blk_queue *q) { return blk_queue_flag(q, QUEUE_DEAD); }
inline bool blk_queue_stopped(const blk_queue *q) { return blk_queue_flag(q, QUEUE_STOPPED); }

inline int rq_data_dir(const request *rq) { return rq->cmd_flags & RQ_WRITE; }
inline bool rq_is_sync(u32 flags) { return !(flags & RQ_WRITE) || (flags & RQ_SYNC); }
inline u64 blk_rq_pos(const request *rq) { return rq->sector; }
inline unsigned blk_rq_bytes(const request *rq) { return rq->data_len; }
inline unsigned blk_rq_sectors(const request *rq) { return rq->data_len >> 9; }
inline unsigned blk_rq_cur_bytes(const request *rq) { return rq->bio ? bio_cur_bytes(rq->bio) : 0; }
inline bool blk_fs_request(const request *rq) { return rq->cmd_type == RQ_TYPE_FS; }

/* Queue life. */
blk_queue *blk_alloc_queue(gfp_t gfp);
blk_queue *blk_alloc_queue_node(gfp_t gfp, int node);
blk_queue *blk_init_queue(request_fn_proc *rfn, blk_queue_lock *lock);
blk_queue *blk_init_queue_node(request_fn_proc *rfn, blk_queue_lock *lock, int node);
blk_queue *blk_init_allocated_queue(blk_queue *q, request_fn_proc *rfn, blk_queue_lock *lock);
int blk_init_rl(request_list *rl, blk_queue *q, gfp_t gfp);
void blk_exit_rl(request_list *rl);
int blk_get_queue(blk_queue *q);
void blk_put_queue(blk_queue *q);
void blk_cleanup_queue(blk_queue *q);
void blk_queue_bypass_start(blk_queue *q);
void blk_queue_bypass_end(blk_queue *q);
void blk_queue_congestion_threshold(blk_queue *q);
/* Settings (block/blk-settings.cpp). */
constexpr unsigned short BLK_MAX_SEGMENTS = 128;
constexpr unsigned BLK_SAFE_MAX_SECTORS = 255, BLK_DEF_MAX_SECTORS = 1024, BLK_MAX_SEGMENT_SIZE = 65536;
/* The last page frame of low memory and of all memory. */
extern unsigned long blk_max_low_pfn, blk_max_pfn;
/* A bio-based queue's entry, and the defaults it sets. */
void blk_queue_make_request(blk_queue *q, make_request_fn_t *mfn);
void blk_set_default_limits(queue_limits *lim);
void blk_set_stacking_limits(queue_limits *lim);
void blk_queue_prep_rq(blk_queue *q, prep_rq_fn_t *pfn);
void blk_queue_unprep_rq(blk_queue *q, unprep_rq_fn_t *ufn);
void blk_queue_merge_bvec(blk_queue *q, merge_bvec_fn_t *mbfn);
void blk_queue_softirq_done(blk_queue *q, softirq_done_fn_t *fn);
void blk_queue_rq_timed_out(blk_queue *q, rq_timed_out_fn_t *fn);
void blk_queue_rq_timeout(blk_queue *q, unsigned timeout);
void blk_queue_lld_busy(blk_queue *q, lld_busy_fn_t *fn);
void blk_queue_bounce_limit(blk_queue *q, u64 dma_mask);
void blk_limits_max_hw_sectors(queue_limits *lim, unsigned max_hw_sectors);
void blk_queue_max_hw_sectors(blk_queue *q, unsigned max_hw_sectors);
void blk_queue_max_segments(blk_queue *q, unsigned short max_segments);
void blk_queue_max_segment_size(blk_queue *q, unsigned max_size);
void blk_queue_segment_boundary(blk_queue *q, unsigned long mask);
void blk_queue_max_discard_sectors(blk_queue *q, unsigned sectors);
void blk_queue_max_write_same_sectors(blk_queue *q, unsigned sectors);
void blk_queue_logical_block_size(blk_queue *q, unsigned short size);
void blk_queue_physical_block_size(blk_queue *q, unsigned size);
void blk_queue_alignment_offset(blk_queue *q, unsigned offset);
void blk_limits_io_min(queue_limits *lim, unsigned min);
void blk_queue_io_min(blk_queue *q, unsigned min);
void blk_limits_io_opt(queue_limits *lim, unsigned opt);
void blk_queue_io_opt(blk_queue *q, unsigned opt);
void blk_queue_dma_pad(blk_queue *q, unsigned mask);
void blk_queue_update_dma_pad(blk_queue *q, unsigned mask);
void blk_queue_dma_alignment(blk_queue *q, int mask);
void blk_queue_update_dma_alignment(blk_queue *q, int mask);
/* -EINVAL when fewer than two segments are allowed; the drain takes one. */
int blk_queue_dma_drain(blk_queue *q, dma_drain_needed_fn_t *dma_drain_needed, void *buf, unsigned size);
void blk_queue_flush(blk_queue *q, unsigned flush);
void blk_queue_flush_queueable(blk_queue *q, bool queueable);
/* Stacking: 0, or -1 when the alignments cannot be reconciled (misaligned is set). */
int blk_stack_limits(queue_limits *t, queue_limits *b, u64 start);
int bdev_stack_limits(queue_limits *t, block_device *bdev, u64 start);
void disk_stack_limits(gendisk *disk, block_device *bdev, u64 offset);
void blk_queue_stack_limits(blk_queue *t, blk_queue *b);
backing_dev_info *blk_get_backing_dev_info(block_device *bdev);
blk_queue *bdev_get_queue(block_device *bdev);

/* Requests. */
void blk_rq_init(blk_queue *q, request *rq);
request *blk_get_request(blk_queue *q, int rw, gfp_t gfp);
/* A request of the first bio's direction carrying the whole chain; -ENOMEM or the append's error as an error pointer. */
request *blk_make_request(blk_queue *q, bio *b, gfp_t gfp);
void blk_put_request(request *rq);
void __blk_put_request(blk_queue *q, request *rq);
void blk_requeue_request(blk_queue *q, request *rq);

/* Driver side, queue lock held. */
request *blk_peek_request(blk_queue *q);
void blk_start_request(request *rq);
request *blk_fetch_request(blk_queue *q);
void blk_run_queue(blk_queue *q);
void __blk_run_queue(blk_queue *q);
void __blk_run_queue_uncond(blk_queue *q);
void blk_run_queue_async(blk_queue *q);
void blk_delay_queue(blk_queue *q, unsigned long msecs);
void blk_stop_queue(blk_queue *q);
void blk_start_queue(blk_queue *q);
void blk_sync_queue(blk_queue *q);
extern workqueue *kblockd_workqueue; /* "kblockd": queues run later */
int kblockd_schedule_work(blk_queue *q, work_item *work);
int kblockd_schedule_delayed_work(blk_queue *q, delayed_work *dwork, unsigned long delay);

/* Submission. */
void blk_queue_bio(blk_queue *q, bio *b);
void init_request_from_bio(request *rq, bio *b);
void blk_rq_bio_prep(blk_queue *q, request *rq, bio *b);

/* Merging and segments (block/blk-merge.cpp), queue lock held. */
struct scatterlist;
/* Counts the bio's physical segments as if it stood alone and marks the count valid. */
void blk_recount_segments(blk_queue *q, bio *b);
void blk_recalc_rq_segments(request *rq);
/* The largest request q takes of rq's kind, in sectors (merging builds none larger). */
unsigned blk_queue_get_max_sectors(blk_queue *q, const request *rq);
bool blk_rq_merge_ok(request *rq, bio *b);
/* ELV_BACK_MERGE, ELV_FRONT_MERGE or ELV_NO_MERGE; the back test first. */
int blk_try_merge(request *rq, bio *b);
/* Whether the limits take the bio at the back or front; a refusal marks the request RQ_NOMERGE. */
int ll_back_merge_fn(blk_queue *q, request *req, bio *b);
int ll_front_merge_fn(blk_queue *q, request *req, bio *b);
/* 1 when the request absorbed its neighbour in the scheduler's order. */
int attempt_back_merge(blk_queue *q, request *rq);
int attempt_front_merge(blk_queue *q, request *rq);
int blk_attempt_req_merge(blk_queue *q, request *rq, request *next);
void blk_rq_set_mixed_merge(request *rq);
/* Entries used in the table. */
int blk_rq_map_sg(blk_queue *q, request *rq, scatterlist *sglist);
int blk_bio_map_sg(blk_queue *q, bio *b, scatterlist *sglist);

/* Flush sequencing (block/blk-flush.cpp), queue lock held: a request with RQ_FLUSH or RQ_FUA, and aborting the waiters. */
void blk_insert_flush(request *rq);
void blk_abort_flushes(blk_queue *q);

/* Executing prepared requests (block/blk-exec.cpp): done gets the request and its error. */
void blk_execute_rq_nowait(blk_queue *q, gendisk *disk, request *rq, int at_head, rq_end_io_fn_t *done);
/* Waits for the request: 0, or -EIO when its errors is set; the caller still holds the request. */
int blk_execute_rq(blk_queue *q, gendisk *disk, request *rq, int at_head);

/* Tagged command queueing (block/blk-tag.cpp); all but creation and freeing with the queue lock held. */
blk_queue_tag *blk_init_tags(int depth);
void blk_free_tags(blk_queue_tag *bqt);
int blk_queue_init_tags(blk_queue *q, int depth, blk_queue_tag *tags);
int blk_queue_resize_tags(blk_queue *q, int new_depth);
/* 0 when the request got a tag and was started, 1 when none can be given now. */
int blk_queue_start_tag(blk_queue *q, request *rq);
void blk_queue_end_tag(blk_queue *q, request *rq);
request *blk_queue_find_tag(blk_queue *q, int tag);
void blk_queue_invalidate_tags(blk_queue *q);
void blk_queue_free_tags(blk_queue *q);
void __blk_queue_free_tags(blk_queue *q);
inline bool blk_queue_tagged(const blk_queue *q) { return blk_queue_flag(q, QUEUE_TAGGED); }
inline bool blk_rq_tagged(const request *rq) { return rq->cmd_flags & RQ_QUEUED; }

/*
 * Packet requests over callers' buffers (block/blk-map.cpp): user memory
 * mapped for DMA when aligned for the queue, else through bounce pages;
 * unmapping after completion copies read data back and releases it all.
 */
int blk_rq_append_bio(blk_queue *q, request *rq, bio *b);
int blk_rq_map_user(blk_queue *q, request *rq, map_data *md, void *ubuf, unsigned long len, gfp_t gfp);
int blk_rq_map_user_iov(blk_queue *q, request *rq, map_data *md, const iovec *iov, int iov_count,
			unsigned len, gfp_t gfp);
/* The request's first bio, saved before it was executed. */
int blk_rq_unmap_user(bio *b);
int blk_rq_map_kern(blk_queue *q, request *rq, void *kbuf, unsigned len, gfp_t gfp);
inline unsigned queue_dma_alignment(const blk_queue *q) { return q ? q->dma_alignment : 511; }
/* Neither the address nor the length has a bit of the queue's DMA alignment or pad mask. */
inline bool blk_rq_aligned(const blk_queue *q, unsigned long addr, unsigned long len)
{
	unsigned long alignment = queue_dma_alignment(q) | (q ? q->dma_pad_mask : 0);
	return !(addr & alignment) && !(len & alignment);
}

/*
 * The queue's sysfs directory (block/blk-sysfs.cpp): registration ends the
 * bypass a queue is born in and adds "queue" with the scheduler's
 * "iosched"; the kobject type's release frees the queue.
 */
int blk_register_queue(gendisk *disk);
void blk_unregister_queue(gendisk *disk);
extern kobj_type blk_queue_ktype;
extern kmem_cache *blk_requestq_cachep;
extern ida blk_queue_ida;

/* Completion: true while bytes remain. */
bool blk_update_request(request *rq, int error, unsigned nr_bytes);
bool blk_end_request(request *rq, int error, unsigned nr_bytes);
void blk_end_request_all(request *rq, int error);
bool blk_end_request_cur(request *rq, int error);
bool blk_end_request_err(request *rq, int error);
bool __blk_end_request(request *rq, int error, unsigned nr_bytes);
void __blk_end_request_all(request *rq, int error);
bool __blk_end_request_cur(request *rq, int error);
bool __blk_end_request_err(request *rq, int error);
unsigned blk_rq_err_bytes(const request *rq);
void blk_finish_request(request *rq, int error);
void blk_dump_rq_flags(request *rq, const char *msg);
void blk_unprep_request(request *rq);
int blk_lld_busy(blk_queue *q);
void drive_stat_acct(request *rq, int new_io);
/* 0, or -EIO when a mergeable request is over its queue's size or segment limits. */
int blk_rq_check_limits(blk_queue *q, request *rq);
/* The page becomes the single segment of the request's only bio. */
void blk_add_request_payload(request *rq, page *pg, unsigned len);
void rq_flush_dcache_pages(request *rq);
/* Request stacking: a clone's bios share the source's segments; 0 or -ENOMEM. */
using bio_ctr_fn = int(bio *clone, bio *src, void *data);
int blk_rq_prep_clone(request *rq, request *rq_src, bio_set *bs, gfp_t gfp, bio_ctr_fn *ctr, void *data);
void blk_rq_unprep_clone(request *rq);
/*
 * A clone (its q and rq_disk set to the queue below's) added at that queue's
 * back, or at the flush sequence's place with the queue run: 0, -EIO over
 * its limits, -ENODEV when the queue is dying.
 */
int blk_insert_cloned_request(blk_queue *q, request *rq);

/* Deferred completion and timeouts. */
void blk_complete_request(request *rq);
void __blk_complete_request(request *rq);
void blk_add_timer(request *rq);
void blk_delete_timer(request *rq);
void blk_abort_request(request *rq);
void blk_rq_timed_out_timer(unsigned long data);

/* Polled completion from the BLOCK_IOPOLL software interrupt. */
struct blk_iopoll;
using blk_iopoll_fn = int(blk_iopoll *iop, int budget);
struct blk_iopoll {
	list_head list;
	unsigned long state; /* IOPOLL_F_* bits */
	unsigned long data;
	int weight;
	int max;
	blk_iopoll_fn *poll;
};
constexpr unsigned IOPOLL_F_SCHED = 0, IOPOLL_F_DISABLE = 1;
extern int blk_iopoll_enabled;
void blk_iopoll_init(blk_iopoll *iop, int weight, blk_iopoll_fn *poll_fn);
void blk_iopoll_enable(blk_iopoll *iop);
void blk_iopoll_disable(blk_iopoll *iop);
void blk_iopoll_sched(blk_iopoll *iop);
void blk_iopoll_complete(blk_iopoll *iop);
void __blk_iopoll_complete(blk_iopoll *iop);

/* Plugging. */
constexpr unsigned PLUG_MAGIC = 0x91827364;
constexpr unsigned BLK_MAX_REQUEST_COUNT = 16; /* plugged requests of one queue before an early flush */

struct blk_plug {
	unsigned magic;
	list_head list;    /* requests held back, in arrival order */
	list_head cb_list; /* callbacks run when the plug is flushed */
};

struct blk_plug_cb;
using blk_plug_cb_fn = void(blk_plug_cb *cb, bool from_schedule);
struct blk_plug_cb {
	list_head list;
	blk_plug_cb_fn *callback;
	void *data;
};

/* Plugs the current task (an outer plug stays in charge). */
void blk_start_plug(blk_plug *plug);
/* Submits what the plug gathered and unplugs the task. */
void blk_finish_plug(blk_plug *plug);
void blk_flush_plug_list(blk_plug *plug, bool from_schedule);
blk_plug_cb *blk_check_plugged(blk_plug_cb_fn *unplug, void *data, int size);

/* The queue's sysfs directory, registered by add_disk (block/blk-sysfs.cpp). */
int blk_register_queue(gendisk *disk);
void blk_unregister_queue(gendisk *disk);

/* Block devices (fs/block_dev.cpp; qarno/block_device.h). Whether it may only be read. */
struct block_device;
struct inode;
int bdev_read_only(block_device *bdev);
/* Detaches a block-device inode that goes from its device. */
struct inode;
void bd_forget(inode *i);
/* Drops the device's clean cached pages. */
void invalidate_bdev(block_device *bdev);
/*
 * Flushes the device's volatile write cache and waits: 0 (also when it has
 * none), -ENXIO without a disk, queue or make-request function, or -EIO.
 */
int blkdev_issue_flush(block_device *bdev, gfp_t gfp, sector_t *error_sector);
/* Range commands in sectors (block/blk-lib.cpp): split into bios by the queue's limits, waited for. */
constexpr unsigned long BLKDEV_DISCARD_SECURE = 1;
int blkdev_issue_discard(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, unsigned long flags);
int blkdev_issue_write_same(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, page *pg);
int __blkdev_issue_zeroout(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp);
int blkdev_issue_zeroout(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp);

/* Pages of block devices' own page caches. */
long nr_blockdev_pages();

/* Loads the module of the scheduler "elevator=" chose when no such kind is registered (block/elevator.cpp). */
void load_default_elevator_module();
