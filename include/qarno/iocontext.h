/*
 * A task's I/O context: its I/O priority, its request-batching state and,
 * for each queue whose scheduler keeps per-task state, one io_cq linking
 * the context and the queue (block/blk-ioc.cpp).
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/radix-tree.h>
#include <qarno/rcupdate.h>
#include <qarno/workqueue.h>

struct task_struct;
struct blk_queue;
struct kmem_cache;

constexpr unsigned ICQ_EXITED = 1u << 2; /* bits 0 and 1 are the scheduler's */

/* Embedded at the start of a scheduler's per-task record. */
struct io_cq {
	blk_queue *q;
	struct io_context *ioc;
	union {
		list_head q_node;       /* on q->icq_list */
		kmem_cache *__rcu_icq_cache; /* once exited: where the deferred free returns it */
	};
	union {
		hlist_node ioc_node;    /* on ioc->icq_list */
		rcu_callback __rcu_head;
	};
	unsigned flags;
};

struct io_context {
	int refcount;          /* 1 at creation */
	int active_ref;        /* tasks using it for I/O; keeps the icqs live */
	int nr_tasks;
	unsigned short ioprio; /* 0 at creation */
	int nr_batch_requests; /* requests left in the current batch */
	unsigned long last_waited; /* jiffies of the last wake after waiting for a request */
	radix_tree_root icq_tree;  /* icqs by queue id */
	io_cq *icq_hint;
	hlist_head icq_list;
	work_item release_work;
};

/* Takes a reference; the count must already be positive. */
void get_io_context(io_context *ioc);
void put_io_context(io_context *ioc);
void put_io_context_active(io_context *ioc);
void exit_io_context(task_struct *task);
/* 0 when the task now has a context, -EBUSY when it has none (exiting), -ENOMEM. */
int create_task_io_context(task_struct *task, gfp_t gfp, int node);
/* The task's context with a reference, created when it has none; null when that fails. */
io_context *get_task_io_context(task_struct *task, gfp_t gfp, int node);
/* Queue lock held. */
io_cq *ioc_lookup_icq(io_context *ioc, blk_queue *q);
io_cq *ioc_create_icq(io_context *ioc, blk_queue *q, gfp_t gfp);
void ioc_clear_queue(blk_queue *q);
/* Shares the context with a task forked with CLONE_IO. */
void ioc_task_link(io_context *ioc);
