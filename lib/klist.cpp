/*
 * Reference-counted lists. A node's count is the list's reference plus one
 * per walker standing on it; the release step at a count of 0 unlinks the
 * node, wakes the tasks waiting in klist_remove and clears its list word,
 * after which the list's put callback hands the node back to its owner.
 */
#include <asm/atomic.h>
#include <qarno/bug.h>
#include <qarno/klist.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>

namespace {

constexpr const char *KLIST_FILE = WARN_SITE("lib/klist");
constexpr const char *KREF_FILE = WARN_SITE("include/qarno/kref");
constexpr unsigned long KNODE_DEAD = 1;

struct klist_waiter {
	list_head list;
	klist_node *node;
	task_struct *task;
	int woken;
};

/* Guarded by a plain spin lock: nothing on this build. */
constinit LIST_HEAD(klist_remove_waiters);

klist *knode_klist(const klist_node *n) { return reinterpret_cast<klist *>(n->n_klist & ~KNODE_DEAD); }
bool knode_dead(const klist_node *n) { return n->n_klist & KNODE_DEAD; }

void knode_set_klist(klist_node *n, klist *k)
{
	n->n_klist = reinterpret_cast<unsigned long>(k);
	if (knode_dead(n))
		warn_slowpath_null(KLIST_FILE, __LINE__);
}

void knode_kill(klist_node *n)
{
	if (knode_dead(n))
		warn_slowpath_null(KLIST_FILE, __LINE__);
	n->n_klist |= KNODE_DEAD;
}

void kref_get_node(klist_node *n)
{
	if (atomic_add_return(1, &n->n_ref) == 1)
		warn_slowpath_null(KREF_FILE, 43);
}

void add_start(klist *k, klist_node *n)
{
	INIT_LIST_HEAD(&n->n_node);
	n->n_ref = 1;
	knode_set_klist(n, k);
	if (k->get)
		k->get(n);
}

/* True when this put released the node. */
bool klist_dec_and_del(klist_node *n)
{
	if (atomic_sub_return(1, &n->n_ref))
		return false;
	if (!knode_dead(n))
		warn_slowpath_null(KLIST_FILE, __LINE__);
	list_del(&n->n_node);
	for (list_head *l = klist_remove_waiters.next, *next; l != &klist_remove_waiters; l = next) {
		next = l->next;
		klist_waiter *w = container_of(l, klist_waiter, list);
		if (w->node != n)
			continue;
		list_del(&w->list);
		w->woken = 1;
		wake_up_process(w->task);
	}
	n->n_klist = 0;
	return true;
}

void klist_put(klist_node *n, bool kill)
{
	klist *k = knode_klist(n);
	void (*put)(klist_node *) = k->put;
	if (kill)
		knode_kill(n);
	if (!klist_dec_and_del(n))
		put = nullptr;
	if (put)
		put(n);
}

} // namespace

void klist_init(klist *k, void (*get)(klist_node *), void (*put)(klist_node *))
{
	INIT_LIST_HEAD(&k->list);
	k->get = get;
	k->put = put;
}

void klist_add_head(klist_node *n, klist *k)
{
	add_start(k, n);
	list_add(&n->n_node, &k->list);
}

void klist_add_tail(klist_node *n, klist *k)
{
	add_start(k, n);
	list_add_tail(&n->n_node, &k->list);
}

void klist_add_after(klist_node *n, klist_node *pos)
{
	add_start(knode_klist(pos), n);
	list_add(&n->n_node, &pos->n_node);
}

void klist_add_before(klist_node *n, klist_node *pos)
{
	add_start(knode_klist(pos), n);
	list_add_tail(&n->n_node, &pos->n_node);
}

void klist_del(klist_node *n) { klist_put(n, true); }

void klist_remove(klist_node *n)
{
	klist_waiter waiter = { {}, n, current, 0 };
	list_add(&waiter.list, &klist_remove_waiters);
	klist_del(n);
	for (;;) {
		current->state = TASK_UNINTERRUPTIBLE;
		if (waiter.woken)
			break;
		schedule();
	}
	current->state = TASK_RUNNING;
}

int klist_node_attached(klist_node *n) { return n->n_klist != 0; }

void klist_iter_init_node(klist *k, klist_iter *i, klist_node *n)
{
	i->i_klist = k;
	i->i_cur = n;
	if (n)
		kref_get_node(n);
}

void klist_iter_init(klist *k, klist_iter *i) { klist_iter_init_node(k, i, nullptr); }

void klist_iter_exit(klist_iter *i)
{
	if (i->i_cur) {
		klist_put(i->i_cur, false);
		i->i_cur = nullptr;
	}
}

klist_node *klist_next(klist_iter *i)
{
	klist_node *last = i->i_cur;
	list_head *next;
	bool released = false;
	void (*put)(klist_node *) = i->i_klist->put;
	if (last) {
		/* Read before the put: a released node's links are poison. */
		next = last->n_node.next;
		released = klist_dec_and_del(last);
	} else {
		next = i->i_klist->list.next;
	}

	i->i_cur = nullptr;
	while (next != &i->i_klist->list) {
		klist_node *n = container_of(next, klist_node, n_node);
		if (!knode_dead(n)) {
			kref_get_node(n);
			i->i_cur = n;
			break;
		}
		next = n->n_node.next;
	}

	if (released && put)
		put(last);
	return i->i_cur;
}
