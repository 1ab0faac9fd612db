/*
 * A task's I/O context: what the block layer keeps per task for its I/O
 * schedulers (standins/block/blk-ioc.cpp until the block layer has it).
 */
#pragma once

#include <qarno/gfp.h>

struct task_struct;

struct io_context {
	int refcount;          /* [a] */
	unsigned short ioprio; /* 0 at creation */
};

/* The task's context with a reference, created when it has none; null when memory is short. */
io_context *get_task_io_context(task_struct *task, gfp_t gfp, int node);
void put_io_context(io_context *ioc);
