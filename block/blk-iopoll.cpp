/*
 * Polled completion: a driver's interrupt schedules its polling instance
 * and the BLOCK_IOPOLL software interrupt calls the poll functions in
 * turn, under a budget of work and one tick per run.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/list.h>
#include <qarno/string.h>
#include <asm/bitops.h>

int blk_iopoll_enabled = 1;

namespace {

constexpr int blk_iopoll_budget = 256;
constinit list_head blk_cpu_iopoll = LIST_HEAD_INIT(blk_cpu_iopoll);

} // namespace

void blk_iopoll_sched(blk_iopoll *iop)
{
	guard<irqsave> g;
	list_add_tail(&iop->list, &blk_cpu_iopoll);
	__raise_softirq_irqoff(BLOCK_IOPOLL_SOFTIRQ);
}

void __blk_iopoll_complete(blk_iopoll *iop)
{
	list_del_init(&iop->list);
	clear_bit(IOPOLL_F_SCHED, &iop->state);
}

void blk_iopoll_complete(blk_iopoll *iop)
{
	guard<irqsave> g;
	__blk_iopoll_complete(iop);
}

static void blk_iopoll_softirq(softirq_action *)
{
	int budget = blk_iopoll_budget;
	unsigned long start_time = jiffies;
	local_irq_disable();
	while (!list_empty(&blk_cpu_iopoll)) {
		if (budget <= 0 || time_after(jiffies, start_time)) {
			__raise_softirq_irqoff(BLOCK_IOPOLL_SOFTIRQ);
			break;
		}
		local_irq_enable();
		/* Interrupts only add at the tail; only poll calls take the head away. */
		blk_iopoll *iop = list_first_entry(&blk_cpu_iopoll, blk_iopoll, list);
		int weight = iop->weight, work = 0;
		if (test_bit(IOPOLL_F_SCHED, &iop->state))
			work = iop->poll(iop, weight);
		budget -= work;
		local_irq_disable();
		if (work >= weight) {
			if (test_bit(IOPOLL_F_DISABLE, &iop->state))
				__blk_iopoll_complete(iop);
			else
				list_move_tail(&iop->list, &blk_cpu_iopoll);
		}
	}
	local_irq_enable();
}

void blk_iopoll_disable(blk_iopoll *iop)
{
	set_bit(IOPOLL_F_DISABLE, &iop->state);
	while (test_and_set_bit(IOPOLL_F_SCHED, &iop->state))
		msleep(1);
	clear_bit(IOPOLL_F_DISABLE, &iop->state);
}

void blk_iopoll_enable(blk_iopoll *iop)
{
	BUG_ON(!test_bit(IOPOLL_F_SCHED, &iop->state));
	clear_bit(IOPOLL_F_SCHED, &iop->state);
}

void blk_iopoll_init(blk_iopoll *iop, int weight, blk_iopoll_fn *poll_fn)
{
	memset(iop, 0, sizeof(*iop));
	INIT_LIST_HEAD(&iop->list);
	iop->weight = weight;
	iop->poll = poll_fn;
	set_bit(IOPOLL_F_SCHED, &iop->state);
}

static int __init blk_iopoll_setup()
{
	open_softirq(BLOCK_IOPOLL_SOFTIRQ, blk_iopoll_softirq);
	return 0;
}

subsys_initcall(blk_iopoll_setup, 010);
