/*
 * Sleepable RCU (include/qarno/srcu.h), and the wait for a grace period
 * of any flavour.
 */
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/slab.h>
#include <qarno/srcu.h>

constinit int rcu_expedited;
kernel_param_named("rcupdate.rcu_expedited", rcu_expedited, param_ops_int, 0);

namespace {

constexpr unsigned long SRCU_RETRY_CHECK_DELAY = 5; /* microseconds between zero checks */
constexpr int SYNCHRONIZE_SRCU_TRYCOUNT = 2;
constexpr int SYNCHRONIZE_SRCU_EXP_TRYCOUNT = 12;
constexpr int SRCU_CALLBACK_BATCH = 10; /* callbacks per run of the work item */
constexpr unsigned long SRCU_INTERVAL = 1; /* jiffies between runs while anything is pending */

void rcu_batch_init(rcu_batch *b)
{
	b->head = nullptr;
	b->tail = &b->head;
}

bool rcu_batch_empty(const rcu_batch *b) { return b->tail == &b->head; }

void rcu_batch_queue(rcu_batch *b, rcu_callback *head)
{
	*b->tail = head;
	b->tail = &head->next;
}

rcu_callback *rcu_batch_dequeue(rcu_batch *b)
{
	rcu_callback *head = b->head;
	if (rcu_batch_empty(b))
		return nullptr;
	b->head = head->next;
	if (b->tail == &head->next)
		rcu_batch_init(b);
	return head;
}

/* Appends all of from to the end of to; from is left empty. */
void rcu_batch_move(rcu_batch *to, rcu_batch *from)
{
	if (rcu_batch_empty(from))
		return;
	*to->tail = from->head;
	to->tail = from->tail;
	rcu_batch_init(from);
}

unsigned int readers_active_idx(srcu_struct *sp, int idx)
{
	return __atomic_load_n(&sp->per_cpu_ref->c[idx], __ATOMIC_SEQ_CST);
}

/*
 * No reader of idx left: its counter reads 0 and no reader took idx
 * between the two reads (the sequence count is unchanged).
 */
bool readers_active_idx_check(srcu_struct *sp, int idx)
{
	unsigned int seq = __atomic_load_n(&sp->per_cpu_ref->seq[idx], __ATOMIC_SEQ_CST);
	if (readers_active_idx(sp, idx))
		return false;
	return __atomic_load_n(&sp->per_cpu_ref->seq[idx], __ATOMIC_SEQ_CST) == seq;
}

bool try_check_zero(srcu_struct *sp, int idx, int trycount)
{
	for (;;) {
		if (readers_active_idx_check(sp, idx))
			return true;
		if (--trycount <= 0)
			return false;
		__udelay(SRCU_RETRY_CHECK_DELAY);
	}
}

/* The engine: moves callbacks on as far as the readers allow. */
void srcu_advance_batches(srcu_struct *sp, int trycount)
{
	if (rcu_batch_empty(&sp->batch_check0) && rcu_batch_empty(&sp->batch_check1))
		return;
	/* The index new readers no longer take: check1 waits for it to drain. */
	int idx = 1 ^ (sp->completed & 1);
	if (!try_check_zero(sp, idx, trycount))
		return;
	rcu_batch_move(&sp->batch_done, &sp->batch_check1);
	if (rcu_batch_empty(&sp->batch_check0))
		return;
	__atomic_add_fetch(&sp->completed, 1, __ATOMIC_SEQ_CST);
	rcu_batch_move(&sp->batch_check1, &sp->batch_check0);
	/* The readers that came before the flip hold the other index. */
	if (!try_check_zero(sp, idx ^ 1, trycount < 2 ? 2 : trycount))
		return;
	rcu_batch_move(&sp->batch_done, &sp->batch_check1);
}

void srcu_invoke_callbacks(srcu_struct *sp)
{
	for (int i = 0; i < SRCU_CALLBACK_BATCH && !rcu_batch_empty(&sp->batch_done); i++) {
		rcu_callback *head = rcu_batch_dequeue(&sp->batch_done);
		local_bh_disable();
		head->func(head);
		local_bh_enable();
	}
}

bool srcu_idle(srcu_struct *sp)
{
	return rcu_batch_empty(&sp->batch_queue) && rcu_batch_empty(&sp->batch_check0) &&
	       rcu_batch_empty(&sp->batch_check1) && rcu_batch_empty(&sp->batch_done);
}

/* Ends the engine's turn: the domain goes idle, or the work item runs again a jiffy later. */
void srcu_reschedule(srcu_struct *sp)
{
	if (srcu_idle(sp)) {
		guard<irqsave> g;
		if (srcu_idle(sp)) {
			sp->running = false;
			return;
		}
	}
	queue_delayed_work(system_wq, &sp->work, SRCU_INTERVAL);
}

void __synchronize_srcu(srcu_struct *sp, int trycount)
{
	rcu_synchronize rcu;
	rcu_callback *head = &rcu.head;
	head->next = nullptr;
	head->func = wakeme_after_rcu;
	init_completion(&rcu.completion);

	bool done = false;
	local_irq_disable();
	if (!sp->running) {
		/* Idle: this caller is the engine. */
		sp->running = true;
		rcu_batch_queue(&sp->batch_check0, head);
		local_irq_enable();
		srcu_advance_batches(sp, trycount);
		if (!rcu_batch_empty(&sp->batch_done)) {
			BUG_ON(sp->batch_done.head != head);
			rcu_batch_dequeue(&sp->batch_done);
			done = true;
		}
		srcu_reschedule(sp);
	} else {
		rcu_batch_queue(&sp->batch_queue, head);
		local_irq_enable();
	}
	if (!done)
		wait_for_completion(&rcu.completion);
}

} // namespace

int init_srcu_struct(srcu_struct *sp)
{
	sp->completed = 0;
	sp->running = false;
	rcu_batch_init(&sp->batch_queue);
	rcu_batch_init(&sp->batch_check0);
	rcu_batch_init(&sp->batch_check1);
	rcu_batch_init(&sp->batch_done);
	INIT_DELAYED_WORK(&sp->work, process_srcu);
	sp->per_cpu_ref = static_cast<srcu_struct_array *>(kmalloc(sizeof(srcu_struct_array), GFP_KERNEL | __GFP_ZERO));
	return sp->per_cpu_ref ? 0 : -ENOMEM;
}

void cleanup_srcu_struct(srcu_struct *sp)
{
	if (readers_active_idx(sp, 0) + readers_active_idx(sp, 1)) {
		warn_slowpath_null(WARN_SITE("kernel/srcu"), 285);
		return;
	}
	/* The work item would still read the counters. */
	if (WARN_ON(__atomic_load_n(&sp->running, __ATOMIC_SEQ_CST)))
		return;
	kfree(sp->per_cpu_ref);
	sp->per_cpu_ref = nullptr;
}

int __srcu_read_lock(srcu_struct *sp)
{
	int idx = __atomic_load_n(&sp->completed, __ATOMIC_SEQ_CST) & 1;
	__atomic_add_fetch(&sp->per_cpu_ref->c[idx], 1, __ATOMIC_SEQ_CST);
	__atomic_add_fetch(&sp->per_cpu_ref->seq[idx], 1, __ATOMIC_SEQ_CST);
	return idx;
}

void __srcu_read_unlock(srcu_struct *sp, int idx)
{
	guard<irqsave> g;
	__atomic_sub_fetch(&sp->per_cpu_ref->c[idx], 1, __ATOMIC_SEQ_CST);
}

unsigned long srcu_batches_completed(srcu_struct *sp) { return sp->completed; }

void call_srcu(srcu_struct *sp, rcu_callback *head, void (*func)(rcu_callback *head))
{
	head->next = nullptr;
	head->func = func;
	guard<irqsave> g;
	rcu_batch_queue(&sp->batch_queue, head);
	if (!sp->running) {
		sp->running = true;
		schedule_delayed_work(&sp->work, 0);
	}
}

void synchronize_srcu(srcu_struct *sp)
{
	__synchronize_srcu(sp, rcu_expedited ? SYNCHRONIZE_SRCU_EXP_TRYCOUNT : SYNCHRONIZE_SRCU_TRYCOUNT);
}

void synchronize_srcu_expedited(srcu_struct *sp) { __synchronize_srcu(sp, SYNCHRONIZE_SRCU_EXP_TRYCOUNT); }

/* Callbacks go through the batches in order: a new grace period comes after every earlier one. */
void srcu_barrier(srcu_struct *sp) { synchronize_srcu(sp); }

void process_srcu(work_item *work)
{
	srcu_struct *sp = container_of(work, srcu_struct, work.work);
	if (!rcu_batch_empty(&sp->batch_queue)) {
		guard<irqsave> g;
		rcu_batch_move(&sp->batch_check0, &sp->batch_queue);
	}
	srcu_advance_batches(sp, 1);
	srcu_invoke_callbacks(sp);
	srcu_reschedule(sp);
}

void wakeme_after_rcu(rcu_callback *head) { complete(&container_of(head, rcu_synchronize, head)->completion); }

void wait_rcu_gp(call_rcu_func_t crf)
{
	rcu_synchronize rcu;
	init_completion(&rcu.completion);
	crf(&rcu.head, wakeme_after_rcu);
	wait_for_completion(&rcu.completion);
}
