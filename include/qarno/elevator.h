/*
 * I/O schedulers: a registry of kinds, each a table of operations, and
 * one instance per request-based queue holding the requests the block
 * core accepted but has not yet put on the dispatch list. The block core
 * reaches the active kind through the elv_* hooks, all called with the
 * queue lock held unless said otherwise.
 */
#pragma once

#include <qarno/blkdev.h>
#include <qarno/kobject.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/rbtree.h>
#include <qarno/sysfs.h>

struct elevator_instance;
struct io_cq;
struct module;

/* Answers of elv_merge and a kind's merge slot. */
constexpr int ELV_NO_MERGE = 0, ELV_FRONT_MERGE = 1, ELV_BACK_MERGE = 2;
/* Insertion positions of __elv_add_request. */
constexpr int ELV_INSERT_FRONT = 1, ELV_INSERT_BACK = 2, ELV_INSERT_SORT = 3, ELV_INSERT_REQUEUE = 4,
	      ELV_INSERT_FLUSH = 5, ELV_INSERT_SORT_MERGE = 6;
/* Answers of may_queue. */
constexpr int ELV_MQUEUE_MAY = 0, ELV_MQUEUE_NO = 1, ELV_MQUEUE_MUST = 2;

struct elv_ops {
	int (*merge)(blk_queue *q, request **rq, bio *b);
	void (*merged)(blk_queue *q, request *rq, int type);
	void (*merge_req)(blk_queue *q, request *rq, request *next);
	int (*allow_merge)(blk_queue *q, request *rq, bio *b);
	void (*bio_merged)(blk_queue *q, request *rq, bio *b);
	int (*dispatch)(blk_queue *q, int force);
	void (*add_req)(blk_queue *q, request *rq);
	void (*activate_req)(blk_queue *q, request *rq);
	void (*deactivate_req)(blk_queue *q, request *rq);
	void (*completed_req)(blk_queue *q, request *rq);
	request *(*former_req)(blk_queue *q, request *rq);
	request *(*latter_req)(blk_queue *q, request *rq);
	void (*init_icq)(io_cq *icq);
	void (*exit_icq)(io_cq *icq);
	/* Without the queue lock; the kind takes it itself. */
	int (*set_req)(blk_queue *q, request *rq, bio *b, gfp_t gfp);
	void (*put_req)(request *rq);
	int (*may_queue)(blk_queue *q, int rw);
	/* Process context: makes the per-queue state and stores it in q->elevator. */
	int (*init)(blk_queue *q);
	void (*exit)(elevator_instance *e);
};

/* One tunable of a kind, a file of the instance's "iosched" directory. */
struct elv_attr {
	attribute attr;
	ssize_t (*show)(elevator_instance *e, char *page);
	ssize_t (*store)(elevator_instance *e, const char *page, size_t count);
};

constexpr int ELV_NAME_MAX = 16;

struct elevator_kind {
	kmem_cache *icq_cache;   /* made at registration when icq_size is not 0 */
	elv_ops ops;
	unsigned icq_size;       /* the kind's per-(task, queue) record; 0: none */
	unsigned icq_align;
	elv_attr *attrs;         /* ended by a null name; may be null */
	char name[ELV_NAME_MAX];
	module *owner;
	char icq_cache_name[ELV_NAME_MAX + 5];
	list_head list;          /* the registry, in registration order */
};

constexpr unsigned ELV_HASH_ENTRIES = 64;

struct elevator_instance {
	elevator_kind *type;
	void *elevator_data;     /* the kind's per-queue state */
	kobject kobj;            /* "iosched"; its release frees the instance */
	mutex sysfs_lock;
	unsigned registered : 1;
	hlist_head hash[ELV_HASH_ENTRIES];
};

/* Registry and set-up. */
int elv_register(elevator_kind *e);
void elv_unregister(elevator_kind *e);
/* Gives a new request-based queue its scheduler: name, or the chosen or default kind. */
int elevator_init(blk_queue *q, const char *name);
void elevator_exit(elevator_instance *e);
int elevator_change(blk_queue *q, const char *name);
/* The instance's "iosched" directory below the queue's. */
int elv_register_queue(blk_queue *q);
void elv_unregister_queue(blk_queue *q);
/* The queue's "scheduler" attribute. */
ssize_t elv_iosched_show(blk_queue *q, char *page);
ssize_t elv_iosched_store(blk_queue *q, const char *page, size_t count);

/* Hooks for the block core. */
int elv_merge(blk_queue *q, request **rq, bio *b);
void elv_merged_request(blk_queue *q, request *rq, int type);
void elv_merge_requests(blk_queue *q, request *rq, request *next);
void elv_bio_merged(blk_queue *q, request *rq, bio *b);
bool elv_rq_merge_ok(request *rq, bio *b);
void __elv_add_request(blk_queue *q, request *rq, int where);
void elv_add_request(blk_queue *q, request *rq, int where);
void elv_requeue_request(blk_queue *q, request *rq);
void elv_drain_elevator(blk_queue *q);
void elv_abort_queue(blk_queue *q);
void elv_activate_rq(blk_queue *q, request *rq);
void elv_completed_request(blk_queue *q, request *rq);
request *elv_former_request(blk_queue *q, request *rq);
request *elv_latter_request(blk_queue *q, request *rq);
int elv_set_request(blk_queue *q, request *rq, bio *b, gfp_t gfp);
void elv_put_request(blk_queue *q, request *rq);
int elv_may_queue(blk_queue *q, int rw);

/* Shared by the kinds: moving requests to the dispatch list, and the sector-sorted tree. */
void elv_dispatch_sort(blk_queue *q, request *rq);
void elv_dispatch_add_tail(blk_queue *q, request *rq);
void elv_rb_add(rb_root *root, request *rq);
void elv_rb_del(rb_root *root, request *rq);
request *elv_rb_find(rb_root *root, u64 sector);
request *elv_rb_former_request(blk_queue *q, request *rq);
request *elv_rb_latter_request(blk_queue *q, request *rq);

inline request *rb_entry_rq(rb_node *node) { return rb_entry(node, request, rb_node); }
inline u64 rq_end_sector(const request *rq) { return blk_rq_pos(rq) + blk_rq_sectors(rq); }
inline bool rq_mergeable(const request *rq) { return blk_fs_request(rq) && !(rq->cmd_flags & RQ_NOMERGE_FLAGS); }
