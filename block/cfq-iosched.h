/*
 * CFQ's records (block/cfq-iosched.cpp), here so that its tests can look
 * at a disk's queues, trees and slices.
 */
#pragma once

#include <qarno/iocontext.h>
#include <qarno/rbtree.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct blk_queue;
struct request;
struct cfq_device;
struct cfq_group;
struct kmem_cache;

/* Workload classes and types: the indices of a group's service trees. */
enum { BE_WORKLOAD = 0, RT_WORKLOAD = 1, IDLE_WORKLOAD = 2 };
enum { ASYNC_WORKLOAD = 0, SYNC_NOIDLE_WORKLOAD = 1, SYNC_WORKLOAD = 2 };

/* Bits of cfq_queue::flags. */
enum {
	CFQQ_ON_RR,          /* on a service tree */
	CFQQ_WAIT_REQUEST,   /* idle timer armed for its next request */
	CFQQ_MUST_DISPATCH,  /* a request came during the idle wait */
	CFQQ_MUST_ALLOC,     /* claimed a request past the limits */
	CFQQ_FIFO_EXPIRE,    /* FIFO already looked at this slice */
	CFQQ_IDLE_WINDOW,    /* idling is worth it */
	CFQQ_PRIO_CHANGED,   /* class and level to be worked out again */
	CFQQ_SLICE_NEW,      /* slice length not yet fixed */
	CFQQ_SYNC,
	CFQQ_COOP,           /* shared by merged tasks */
	CFQQ_SPLIT_COOP,     /* to be split again */
	CFQQ_DEEP,           /* has had 4 or more requests queued */
	CFQQ_WAIT_BUSY,      /* slice stretched for the next request */
};

struct cfq_think_time {
	unsigned long last_end_request; /* jiffies */
	unsigned long ttime_total;
	unsigned long ttime_samples;
	unsigned long ttime_mean;
};

struct cfq_service_tree {
	rb_root rb;
	rb_node *left;      /* cached leftmost, null when unknown */
	unsigned count;
	unsigned total_weight;
	u64 min_vdisktime;  /* the group tree's */
	cfq_think_time ttime;
};

struct cfq_queue {
	int ref;
	unsigned flags;
	cfq_device *cfqd;
	::rb_node rb_node;        /* on its service tree */
	unsigned long rb_key;     /* jiffies */
	::rb_node p_node;         /* in a priority tree */
	rb_root *p_root;
	rb_root sort_list;        /* requests by start sector */
	request *next_rq;
	int queued[2];            /* async, sync */
	int allocated[2];         /* read, write */
	list_head fifo;
	unsigned long dispatch_start, allocated_slice, slice_dispatch, slice_start, slice_end;
	long slice_resid;
	int prio_pending;         /* queued requests with RQ_PRIO */
	int dispatched;
	unsigned short ioprio, org_ioprio, ioprio_class;
	int pid;
	u32 seek_history;         /* a bit per request: 1 seeky */
	u64 last_request_pos;     /* end sector of the last arrival; 0 none */
	cfq_service_tree *service_tree;
	cfq_queue *new_cfqq;      /* merge target */
	cfq_group *cfqg;
	unsigned long nr_sectors; /* dispatched this slice */
};

struct cfq_group {
	::rb_node rb_node;        /* on the group tree */
	u64 vdisktime;
	int nr_active;
	unsigned children_weight;
	unsigned vfraction;       /* share of the device, 4096 = all */
	unsigned weight, new_weight, dev_weight;
	unsigned leaf_weight, new_leaf_weight, dev_leaf_weight;
	int nr_cfqq;              /* busy queues */
	unsigned busy_queues_avg[3];
	cfq_service_tree service_trees[2][3]; /* [class][type] */
	cfq_service_tree service_tree_idle;
	unsigned long saved_wl_slice;
	int saved_wl_type, saved_wl_class;
	int dispatched;
	cfq_think_time ttime;
};

struct cfq_device {
	blk_queue *queue;
	cfq_service_tree grp_service_tree;
	cfq_group *root_group;
	int serving_wl_class, serving_wl_type;
	unsigned long workload_expires;
	cfq_group *serving_group;
	rb_root prio_trees[8];
	unsigned busy_queues, busy_sync_queues;
	int rq_in_driver;
	int rq_in_flight[2];      /* async, sync */
	int rq_queued;
	int hw_tag;               /* -1 unknown, 0 the disk does not queue, 1 it does */
	int hw_tag_est_depth;
	unsigned hw_tag_samples;
	timer_list idle_slice_timer;
	work_item unplug_work;
	cfq_queue *active_queue;
	struct cfq_io_cq *active_cic; /* holds a reference on its context */
	cfq_queue *async_cfqq[2][8];  /* real-time, best-effort by level */
	cfq_queue *async_idle_cfqq;
	u64 last_position;
	/* Tunables, times in jiffies. */
	unsigned cfq_quantum;
	unsigned cfq_fifo_expire[2]; /* async, sync */
	unsigned cfq_back_penalty;
	unsigned cfq_back_max;       /* KiB */
	unsigned cfq_slice[2];       /* async, sync */
	unsigned cfq_slice_async_rq;
	unsigned cfq_slice_idle;
	unsigned cfq_group_idle;
	unsigned cfq_latency;
	unsigned cfq_target_latency;
	cfq_queue oom_cfqq;
	unsigned long last_delayed_sync;
};

/* The scheduler's part of an I/O context for one disk. */
struct cfq_io_cq {
	io_cq icq;
	cfq_queue *cfqq[2]; /* async, sync */
	cfq_think_time ttime;
	int ioprio;         /* the context's priority last seen */
};
static_assert(sizeof(cfq_io_cq) == 56, "the icq size the kind registers");

/* The cache of every disk's queues ("cfq_queue"). */
extern kmem_cache *cfq_pool;
