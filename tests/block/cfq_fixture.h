/*
 * CFQ on the RAM disk of ram_queue.h: the disk's scheduler state, I/O
 * contexts standing for other tasks (a request submitted "as" one gets
 * that context's queues), one-page bios, and letting virtual time pass
 * with interrupts on so that the idle timer and the dispatch work run.
 */
#pragma once

#include <qarno/delay.h>
#include <qarno/elevator.h>
#include <qarno/iocontext.h>
#include <qarno/ioprio.h>
#include <qarno/sched.h>
#include <qarno/workqueue.h>
#include "block/cfq-iosched.h"
#include "tests/block/ram_queue.h"

namespace cfqt {

inline cfq_device *cfqd(ramq::disk *d) { return static_cast<cfq_device *>(d->q->elevator->elevator_data); }

/* A context of its own, as another task has, with the given priority. */
inline io_context *new_context(int ioprio)
{
	static task_struct holder;
	holder = {};
	if (create_task_io_context(&holder, GFP_KERNEL, -1))
		return nullptr;
	io_context *ioc = holder.io_context;
	holder.io_context = nullptr;
	ioc->ioprio = (unsigned short)ioprio;
	return ioc;
}

/* The task's exit: its queues go, the context with its last reference. */
inline void end_context(io_context *ioc) { put_io_context_active(ioc); }

inline page *data_page()
{
	static page *pg;
	if (!pg)
		pg = alloc_page(GFP_KERNEL);
	return pg;
}

/* A one-page bio at sector submitted as if by the task owning ioc. */
inline void submit_as(io_context *ioc, ramq::disk *d, u32 rw, u64 sector, ramq::done *r)
{
	task_struct *t = get_current();
	io_context *own = t->io_context;
	t->io_context = ioc;
	page *pg = data_page();
	submit_bio(int(rw), ramq::page_bio(d, sector, &pg, 1, r));
	t->io_context = own;
}

/* The context's CFQ record on the disk, or null. */
inline cfq_io_cq *cic_of(io_context *ioc, ramq::disk *d)
{
	guard<irqsave> g;
	io_cq *icq = ioc_lookup_icq(ioc, d->q);
	return icq ? container_of(icq, cfq_io_cq, icq) : nullptr;
}

/* Virtual time passes with interrupts on: timers fire, work items and software interrupts run. */
inline void let_run(unsigned ms)
{
	bool off = irqs_disabled();
	local_irq_enable();
	msleep(ms);
	if (off)
		local_irq_disable();
}

inline void start_queue(blk_queue *q)
{
	guard<irqsave> g;
	blk_start_queue(q);
}

/* Ends the requests the HOLD disk keeps, oldest first. */
inline void end_held(ramq::disk *d)
{
	guard<irqsave> g;
	for (int i = 0; i < d->nr_held; i++)
		__blk_end_request_all(d->held[i], ramq::transfer(d, d->held[i]));
	d->nr_held = 0;
}

} // namespace cfqt
