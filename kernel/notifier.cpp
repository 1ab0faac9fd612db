/*
 * Notifier chains: one ordered list and one walk shared by every kind; the
 * kinds add their protection around them (include/qarno/notifier.h).
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/notifier.h>
#include <qarno/rcupdate.h>
#include <qarno/reboot.h>
#include <qarno/start_kernel.h>

namespace {

int notifier_chain_cond_register(notifier_block **nl, notifier_block *n)
{
	while (*nl) {
		if (*nl == n)
			return 0;
		if (n->priority > (*nl)->priority)
			break;
		nl = &(*nl)->next;
	}
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

/*
 * After every block of higher or equal priority, so equals keep
 * registration order. A block already on the chain stays where it is:
 * inserting it again would make it its own successor.
 */
int notifier_chain_register(notifier_block **nl, notifier_block *n)
{
	for (notifier_block *p = *nl; p; p = p->next)
		if (p == n)
			return 0;
	return notifier_chain_cond_register(nl, n);
}

int notifier_chain_unregister(notifier_block **nl, notifier_block *n)
{
	while (*nl) {
		if (*nl == n) {
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
		nl = &(*nl)->next;
	}
	return -ENOENT;
}

int notifier_call_chain(notifier_block **nl, unsigned long val, void *v, int nr_to_call, int *nr_calls)
{
	int ret = NOTIFY_DONE;
	notifier_block *nb = rcu_dereference_raw(*nl);
	while (nb && nr_to_call) {
		/* Read before the call: the block may unregister itself. */
		notifier_block *next_nb = rcu_dereference_raw(nb->next);
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

using chain_op = int (*)(notifier_block **nl, notifier_block *n);

/* A change of a sleeping chain under its lock; during boot nothing else runs, so it takes none. */
template <typename Lock>
int change_chain(chain_op op, notifier_block **nl, notifier_block *n, Lock *lock, void (*take)(Lock *),
		 void (*release)(Lock *))
{
	if (system_state == SYSTEM_BOOTING)
		return op(nl, n);
	take(lock);
	int ret = op(nl, n);
	release(lock);
	return ret;
}

} // namespace

/* Atomic chains. */

int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *n)
{
	guard<irqsave> g;
	return notifier_chain_register(&nh->head, n);
}

int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *n)
{
	int ret;
	{
		guard<irqsave> g;
		ret = notifier_chain_unregister(&nh->head, n);
	}
	/* No caller may still run n once this returns. */
	synchronize_sched();
	return ret;
}

int __atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v, int nr_to_call,
				 int *nr_calls)
{
	rcu_read_lock();
	int ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
	rcu_read_unlock();
	return ret;
}

int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v)
{
	return __atomic_notifier_call_chain(nh, val, v, -1, nullptr);
}

/* Blocking chains. */

int blocking_notifier_chain_register(blocking_notifier_head *nh, notifier_block *n)
{
	return change_chain(notifier_chain_register, &nh->head, n, &nh->rwsem, down_write, up_write);
}

int blocking_notifier_chain_cond_register(blocking_notifier_head *nh, notifier_block *n)
{
	down_write(&nh->rwsem);
	int ret = notifier_chain_cond_register(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

int blocking_notifier_chain_unregister(blocking_notifier_head *nh, notifier_block *n)
{
	return change_chain(notifier_chain_unregister, &nh->head, n, &nh->rwsem, down_write, up_write);
}

int __blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v, int nr_to_call,
				   int *nr_calls)
{
	/* An unlocked look: a block being added now may be missed, as if added just after. */
	if (!rcu_dereference_raw(nh->head))
		return NOTIFY_DONE;
	down_read(&nh->rwsem);
	int ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
	up_read(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v)
{
	return __blocking_notifier_call_chain(nh, val, v, -1, nullptr);
}

/* Raw chains. */

int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_register(&nh->head, n);
}

int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int __raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v, int nr_to_call, int *nr_calls)
{
	return notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
}

int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v)
{
	return __raw_notifier_call_chain(nh, val, v, -1, nullptr);
}

/* Sleepable-RCU chains: a removal outside boot waits for the calls already inside. */

void srcu_init_notifier_head(srcu_notifier_head *nh)
{
	__mutex_init(&nh->mutex, "&nh->mutex", nullptr);
	if (init_srcu_struct(&nh->srcu) < 0)
		BUG();
	nh->head = nullptr;
}

int srcu_notifier_chain_register(srcu_notifier_head *nh, notifier_block *n)
{
	return change_chain(notifier_chain_register, &nh->head, n, &nh->mutex, mutex_lock, mutex_unlock);
}

int srcu_notifier_chain_unregister(srcu_notifier_head *nh, notifier_block *n)
{
	int ret = change_chain(notifier_chain_unregister, &nh->head, n, &nh->mutex, mutex_lock, mutex_unlock);
	if (system_state != SYSTEM_BOOTING)
		synchronize_srcu(&nh->srcu);
	return ret;
}

int __srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v, int nr_to_call,
			       int *nr_calls)
{
	int idx = srcu_read_lock(&nh->srcu);
	int ret = notifier_call_chain(&nh->head, val, v, nr_to_call, nr_calls);
	srcu_read_unlock(&nh->srcu, idx);
	return ret;
}

int srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v)
{
	return __srcu_notifier_call_chain(nh, val, v, -1, nullptr);
}

/* The die chain. The kernel's page tables are every address space's already: nothing to make current. */

constinit atomic_notifier_head die_chain;

int notify_die(int val, const char *str, ptregs *regs, long err, int trap, int sig)
{
	die_args args = { regs, str, err, trap, sig };
	return atomic_notifier_call_chain(&die_chain, val, &args);
}

int register_die_notifier(notifier_block *nb) { return atomic_notifier_chain_register(&die_chain, nb); }

int unregister_die_notifier(notifier_block *nb) { return atomic_notifier_chain_unregister(&die_chain, nb); }

/* Told before the machine restarts, halts or powers off. */
constinit blocking_notifier_head reboot_notifier_list = BLOCKING_NOTIFIER_INIT(reboot_notifier_list);
