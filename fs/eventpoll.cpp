/*
 * epoll sets. Wake-up callbacks come with interrupts masked, often from
 * interrupt handlers, and touch only the ready list, the overflow stack
 * and the wait queues; everything else runs under the set's mutex. While
 * ready items are copied out (no interrupt masking, the copy may fault)
 * new wake-ups go to the overflow stack and are merged back afterwards.
 *
 * Sets may watch sets. Additions that could change the nesting take
 * epmutex first; the nesting trackers bound recursive wake-ups and polls
 * between sets, and registration refuses loops, deep chains and too many
 * wake-up paths to one file.
 */
#include <qarno/anon_inodes.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/eventpoll.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/rbtree.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/sysctl.h>
#include <qarno/sysinfo.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <qarno/hrtimer.h>

struct epitem;

struct eventpoll {
	mutex mtx;
	wait_queue_head wq;        /* epoll_wait callers, exclusive */
	wait_queue_head poll_wait; /* pollers of the set's own file */
	list_head rdllist;         /* [irq] */
	rb_root rbr;               /* by (file, fd) */
	epitem *ovflist;           /* [irq] EP_UNACTIVE outside a transfer */
	user_record *user;
	::file *file;
	int visited;
	list_head visited_list_link;
};

struct epitem {
	rb_node rbn;
	list_head rdllink; /* [irq] ready or transfer list; empty when on neither */
	epitem *next;      /* [irq] overflow stack link */
	::file *tfile;     /* no reference: its last close removes the item */
	int fd;
	int nwait;         /* -1 after a failed entry allocation */
	list_head pwqlist;
	eventpoll *ep;
	list_head fllink;  /* in tfile->f_ep_links */
	epoll_event event;
};

struct eppoll_entry {
	list_head llink;
	epitem *base;
	wait_queue_entry wait;
	wait_queue_head *whead; /* cleared when the queue goes away */
};

namespace {

epitem *const EP_UNACTIVE = reinterpret_cast<epitem *>(~0ul);
constexpr u32 EP_PRIVATE_BITS = EPOLLWAKEUP | EPOLLONESHOT | EPOLLET | EPOLLEXCLUSIVE;
/* What an exclusive item may ask for besides. */
constexpr u32 EP_EXCLUSIVE_OK_BITS = POLLIN | POLLOUT | POLLERR | POLLHUP | EPOLLWAKEUP | EPOLLET | EPOLLEXCLUSIVE;
constexpr int EP_MAX_NESTS = 4;
constexpr int EP_MAX_EVENTS = 0x7fffffff / sizeof(epoll_event);
/* One item and one wait entry, as the limit's formula counts them. */
constexpr unsigned EP_ITEM_COST = 116;
constexpr unsigned long POLLFREE = 0x4000;
constexpr int CAP_BLOCK_SUSPEND = 36;

/* One call in progress through a tracker. */
struct nested_call {
	list_head link;
	void *cookie;
	void *ctx;
};

struct nested_calls {
	list_head calls;
};

nested_calls poll_loop_ncalls = { LIST_HEAD_INIT(poll_loop_ncalls.calls) };
nested_calls poll_safewake_ncalls = { LIST_HEAD_INIT(poll_safewake_ncalls.calls) };
nested_calls poll_readywalk_ncalls = { LIST_HEAD_INIT(poll_readywalk_ncalls.calls) };

DEFINE_MUTEX(epmutex);
LIST_HEAD(tfile_check_list);
LIST_HEAD(visited_list);

constexpr int PATH_ARR_SIZE = 5;
/* Paths ending at nesting level n; level 0 is not limited. */
const int path_limits[PATH_ARR_SIZE] = { 1000, 500, 100, 50, 10 };
int path_count[PATH_ARR_SIZE];

kmem_cache *epi_cache, *pwq_cache;

using nested_proc = int (*)(void *priv, void *cookie, int call_nests);

/*
 * Calls proc unless a call of the same context with the same cookie is in
 * progress (a loop) or more than max_nests of them are: then -1.
 */
int ep_call_nested(nested_calls *nc, int max_nests, nested_proc proc, void *priv, void *cookie, void *ctx)
{
	unsigned long fl = local_irq_save();
	int nests = 0;
	nested_call *c;
	list_for_each_entry(c, &nc->calls, link) {
		if (c->ctx == ctx && (c->cookie == cookie || ++nests > max_nests)) {
			local_irq_restore(fl);
			return -1;
		}
	}
	nested_call me = { {}, cookie, ctx };
	list_add(&me.link, &nc->calls);
	local_irq_restore(fl);
	int res = proc(priv, cookie, nests);
	fl = local_irq_save();
	list_del(&me.link);
	local_irq_restore(fl);
	return res;
}

int ep_poll_wakeup_proc(void *, void *cookie, int)
{
	__wake_up(static_cast<wait_queue_head *>(cookie), WAKE_NORMAL, 1, (void *)(uintptr_t)POLLIN);
	return 0;
}

/* Wakes a set's poll queue, no further than a loop or five nested sets. */
void ep_poll_safewake(wait_queue_head *wq)
{
	ep_call_nested(&poll_safewake_ncalls, EP_MAX_NESTS, ep_poll_wakeup_proc, nullptr, wq, nullptr);
}

bool ep_is_linked(const list_head *l) { return !list_empty(l); }

bool ep_events_available(const eventpoll *ep) { return !list_empty(&ep->rdllist) || ep->ovflist != EP_UNACTIVE; }

/* [irq] Puts epi on the ready list and wakes one waiter: whether the poll queue wants a wake-up. */
bool ep_make_ready_locked(eventpoll *ep, epitem *epi)
{
	if (!ep_is_linked(&epi->rdllink))
		list_add_tail(&epi->rdllink, &ep->rdllist);
	if (waitqueue_active(&ep->wq))
		__wake_up_locked(&ep->wq, WAKE_NORMAL, 1);
	return waitqueue_active(&ep->poll_wait);
}

/*
 * A control operation's poll showed events: an item not listed yet is
 * listed, with the wake-ups it owes. One already listed was put there
 * (and its waiters woken) by a callback during that poll.
 */
void ep_make_ready(eventpoll *ep, epitem *epi)
{
	unsigned long fl = local_irq_save();
	bool pwake = !ep_is_linked(&epi->rdllink) && ep_make_ready_locked(ep, epi);
	local_irq_restore(fl);
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
}

unsigned ep_item_poll(epitem *epi, poll_table *pt)
{
	pt->key = epi->event.events;
	return epi->tfile->f_op->poll(epi->tfile, pt) & epi->event.events;
}

int ep_poll_callback(wait_queue_entry *wait, unsigned, int, void *key)
{
	eppoll_entry *pwq = container_of(wait, eppoll_entry, wait);
	epitem *epi = pwq->base;
	eventpoll *ep = epi->ep;
	unsigned long k = (unsigned long)key;
	if (k & POLLFREE) {
		pwq->whead = nullptr;
		list_del_init(&wait->task_list);
	}
	unsigned long fl = local_irq_save();
	bool pwake = false, woke = false;
	/* A one-shot item disabled by its report, or a wake-up for events it does not want. */
	if (!(epi->event.events & ~EP_PRIVATE_BITS) || (k && !(k & epi->event.events)))
		goto out;
	if (ep->ovflist != EP_UNACTIVE) {
		if (epi->next == EP_UNACTIVE) {
			epi->next = ep->ovflist;
			ep->ovflist = epi;
		}
		woke = true;
		goto out;
	}
	woke = waitqueue_active(&ep->wq);
	pwake = ep_make_ready_locked(ep, epi);
out:
	local_irq_restore(fl);
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	/* An exclusive entry that woke no waiter of its set lets the wake-up go on to the next one. */
	if ((epi->event.events & EPOLLEXCLUSIVE) && !(k & POLLFREE))
		return woke;
	return 1;
}

struct ep_pqueue {
	poll_table pt;
	epitem *epi;
};

void ep_ptable_queue_proc(file *, wait_queue_head *whead, poll_table *pt)
{
	epitem *epi = container_of(pt, ep_pqueue, pt)->epi;
	eppoll_entry *pwq = epi->nwait >= 0 ? static_cast<eppoll_entry *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL))
					    : nullptr;
	if (!pwq) {
		epi->nwait = -1;
		return;
	}
	init_waitqueue_func_entry(&pwq->wait, ep_poll_callback);
	pwq->whead = whead;
	pwq->base = epi;
	if (epi->event.events & EPOLLEXCLUSIVE)
		add_wait_queue_exclusive(whead, &pwq->wait);
	else
		add_wait_queue(whead, &pwq->wait);
	list_add_tail(&pwq->llink, &epi->pwqlist);
	epi->nwait++;
}

void ep_unregister_pollwait(epitem *epi)
{
	while (!list_empty(&epi->pwqlist)) {
		eppoll_entry *pwq = list_first_entry(&epi->pwqlist, eppoll_entry, llink);
		list_del(&pwq->llink);
		unsigned long fl = local_irq_save();
		if (pwq->whead)
			__remove_wait_queue(pwq->whead, &pwq->wait);
		local_irq_restore(fl);
		kmem_cache_free(pwq_cache, pwq);
	}
}

/* Tree order: file address, then descriptor number. */
int ep_cmp(const file *f1, int fd1, const file *f2, int fd2)
{
	if (f1 != f2)
		return f1 > f2 ? 1 : -1;
	return fd1 - fd2;
}

epitem *ep_find(eventpoll *ep, file *f, int fd)
{
	rb_node *n = ep->rbr.node;
	while (n) {
		epitem *epi = rb_entry(n, epitem, rbn);
		int c = ep_cmp(f, fd, epi->tfile, epi->fd);
		if (!c)
			return epi;
		n = c > 0 ? n->right : n->left;
	}
	return nullptr;
}

void ep_rbtree_insert(eventpoll *ep, epitem *epi)
{
	rb_node **p = &ep->rbr.node, *parent = nullptr;
	while (*p) {
		parent = *p;
		epitem *e = rb_entry(parent, epitem, rbn);
		p = ep_cmp(epi->tfile, epi->fd, e->tfile, e->fd) > 0 ? &parent->right : &parent->left;
	}
	rb_link_node(&epi->rbn, parent, p);
	rb_insert_color(&epi->rbn, &ep->rbr);
}

/* [ep->mtx] */
void ep_remove(eventpoll *ep, epitem *epi)
{
	ep_unregister_pollwait(epi);
	list_del_init(&epi->fllink);
	rb_erase(&epi->rbn, &ep->rbr);
	unsigned long fl = local_irq_save();
	if (ep_is_linked(&epi->rdllink))
		list_del_init(&epi->rdllink);
	local_irq_restore(fl);
	kmem_cache_free(epi_cache, epi);
	ep->user->epoll_watches--;
}

using scan_proc = int (*)(eventpoll *ep, list_head *txlist, void *priv);

int ep_scan_ready_list(eventpoll *ep, scan_proc proc, void *priv)
{
	LIST_HEAD(txlist);
	mutex_lock(&ep->mtx);
	unsigned long fl = local_irq_save();
	list_splice_init(&ep->rdllist, &txlist);
	ep->ovflist = nullptr;
	local_irq_restore(fl);

	int res = proc(ep, &txlist, priv);

	fl = local_irq_save();
	for (epitem *epi = ep->ovflist, *nepi; epi; epi = nepi) {
		nepi = epi->next;
		epi->next = EP_UNACTIVE;
		if (!ep_is_linked(&epi->rdllink))
			list_add_tail(&epi->rdllink, &ep->rdllist);
	}
	ep->ovflist = EP_UNACTIVE;
	list_splice_init(&txlist, &ep->rdllist);
	bool pwake = false;
	if (!list_empty(&ep->rdllist)) {
		if (waitqueue_active(&ep->wq))
			__wake_up_locked(&ep->wq, WAKE_NORMAL, 1);
		pwake = waitqueue_active(&ep->poll_wait);
	}
	local_irq_restore(fl);
	mutex_unlock(&ep->mtx);
	if (pwake)
		ep_poll_safewake(&ep->poll_wait);
	return res;
}

int ep_read_events_proc(eventpoll *, list_head *head, void *)
{
	poll_table pt = { nullptr, 0 };
	epitem *epi, *tmp;
	list_for_each_entry_safe(epi, tmp, head, rdllink) {
		if (ep_item_poll(epi, &pt))
			return POLLIN | POLLRDNORM;
		list_del_init(&epi->rdllink);
	}
	return 0;
}

int ep_poll_readyevents_proc(void *priv, void *, int)
{
	return ep_scan_ready_list(static_cast<eventpoll *>(priv), ep_read_events_proc, nullptr);
}

unsigned ep_eventpoll_poll(file *f, poll_table *wait)
{
	eventpoll *ep = static_cast<eventpoll *>(f->private_data);
	poll_wait(f, &ep->poll_wait, wait);
	int res = ep_call_nested(&poll_readywalk_ncalls, EP_MAX_NESTS, ep_poll_readyevents_proc, ep, ep,
				 get_current());
	return res > 0 ? (unsigned)res : 0;
}

struct send_events {
	epoll_event *events; /* user array */
	int maxevents;
};

int ep_send_events_proc(eventpoll *ep, list_head *head, void *priv)
{
	send_events *se = static_cast<send_events *>(priv);
	poll_table pt = { nullptr, 0 };
	int n = 0;
	while (!list_empty(head) && n < se->maxevents) {
		epitem *epi = list_first_entry(head, epitem, rdllink);
		list_del_init(&epi->rdllink);
		u32 revents = ep_item_poll(epi, &pt);
		if (!revents)
			continue;
		epoll_event *u = se->events + n;
		if (user_write_block(&u->events, &revents, sizeof(revents)) ||
		    user_write_block(&u->data, &epi->event.data, sizeof(epi->event.data))) {
			list_add(&epi->rdllink, head);
			return n ? n : -EFAULT;
		}
		n++;
		if (epi->event.events & EPOLLONESHOT) {
			epi->event.events &= EP_PRIVATE_BITS;
		} else if (!(epi->event.events & EPOLLET)) {
			/* Level-triggered: the next wait polls it again. */
			list_add_tail(&epi->rdllink, &ep->rdllist);
		}
	}
	return n;
}

/* Waits for ready items and copies them out: the count, 0 at the time-out, -EINTR. */
int ep_poll(eventpoll *ep, epoll_event *events, int maxevents, long timeout)
{
	ktime_t expires, *to = nullptr;
	unsigned long slack = 0;
	bool timed_out = false;
	if (timeout > 0) {
		timespec end;
		poll_select_set_timeout(&end, timeout / 1000, (timeout % 1000) * 1000000);
		slack = select_estimate_accuracy(&end);
		expires = timespec_to_ktime(end);
		to = &expires;
	} else if (timeout == 0) {
		timed_out = true;
	}
	task_struct *me = get_current();
	int res = 0;
	for (;;) {
		unsigned long fl = local_irq_save();
		if (!timed_out && !ep_events_available(ep)) {
			wait_queue_entry wait;
			init_waitqueue_entry(&wait, me);
			/* Exclusive, at the head: the latest waiter is woken first. */
			wait.flags |= WQ_FLAG_EXCLUSIVE;
			__add_wait_queue(&ep->wq, &wait);
			for (;;) {
				me->state = TASK_INTERRUPTIBLE;
				if (ep_events_available(ep) || timed_out)
					break;
				if (signal_pending(me)) {
					res = -EINTR;
					break;
				}
				local_irq_restore(fl);
				if (!schedule_hrtimeout_range(to, slack, HRTIMER_MODE_ABS))
					timed_out = true;
				fl = local_irq_save();
			}
			__remove_wait_queue(&ep->wq, &wait);
			me->state = TASK_RUNNING;
		}
		bool eavail = ep_events_available(ep);
		local_irq_restore(fl);
		if (res || !eavail)
			return res;
		send_events se = { events, maxevents };
		res = ep_scan_ready_list(ep, ep_send_events_proc, &se);
		/* Every listed item was a spurious wake-up: wait on. */
		if (res || timed_out)
			return res;
	}
}

/* Loop and depth check. */

bool is_file_epoll(const file *f);

int ep_loop_check_proc(void *priv, void *, int)
{
	file *f = static_cast<file *>(priv);
	eventpoll *ep = static_cast<eventpoll *>(f->private_data);
	int error = 0;
	mutex_lock(&ep->mtx);
	ep->visited = 1;
	list_add(&ep->visited_list_link, &visited_list);
	for (rb_node *n = rb_first(&ep->rbr); n; n = rb_next(n)) {
		epitem *epi = rb_entry(n, epitem, rbn);
		if (is_file_epoll(epi->tfile)) {
			eventpoll *sub = static_cast<eventpoll *>(epi->tfile->private_data);
			if (sub->visited)
				continue;
			error = ep_call_nested(&poll_loop_ncalls, EP_MAX_NESTS, ep_loop_check_proc, epi->tfile, sub,
					       get_current());
			if (error)
				break;
		} else if (list_empty(&epi->tfile->f_tfile_llink)) {
			list_add(&epi->tfile->f_tfile_llink, &tfile_check_list);
		}
	}
	mutex_unlock(&ep->mtx);
	return error;
}

/* [epmutex] Whether adding f to ep closes a loop or nests too deep: -1 then. */
int ep_loop_check(eventpoll *ep, file *f)
{
	int res = ep_call_nested(&poll_loop_ncalls, EP_MAX_NESTS, ep_loop_check_proc, f, ep, get_current());
	eventpoll *cur, *tmp;
	list_for_each_entry_safe(cur, tmp, &visited_list, visited_list_link) {
		cur->visited = 0;
		list_del(&cur->visited_list_link);
	}
	return res;
}

void clear_tfile_check_list()
{
	while (!list_empty(&tfile_check_list))
		list_del_init(tfile_check_list.next);
}

int path_count_inc(int nests)
{
	if (nests == 0)
		return 0;
	return ++path_count[nests] > path_limits[nests] ? -1 : 0;
}

int reverse_path_check_proc(void *priv, void *, int nests)
{
	file *f = static_cast<file *>(priv);
	int error = 0;
	epitem *epi;
	list_for_each_entry(epi, &f->f_ep_links, fllink) {
		file *child = epi->ep->file;
		if (!is_file_epoll(child)) {
			printk(KERN_ERR "reverse_path_check_proc: file is not an ep!\n");
			continue;
		}
		if (list_empty(&child->f_ep_links))
			error = path_count_inc(nests);
		else
			error = ep_call_nested(&poll_loop_ncalls, EP_MAX_NESTS, reverse_path_check_proc, child, child,
					       get_current());
		if (error)
			break;
	}
	return error;
}

/* Whether the files just linked have too many wake-up paths: -1 then. */
int reverse_path_check()
{
	file *f;
	list_for_each_entry(f, &tfile_check_list, f_tfile_llink) {
		for (int &c : path_count)
			c = 0;
		int error = ep_call_nested(&poll_loop_ncalls, EP_MAX_NESTS, reverse_path_check_proc, f, f, get_current());
		if (error)
			return error;
	}
	return 0;
}

/* [epmutex, ep->mtx] */
int ep_insert(eventpoll *ep, const epoll_event *event, file *tfile, int fd)
{
	if ((unsigned long)ep->user->epoll_watches >= max_user_watches)
		return -ENOSPC;
	epitem *epi = static_cast<epitem *>(kmem_cache_alloc(epi_cache, GFP_KERNEL));
	if (!epi)
		return -ENOMEM;
	INIT_LIST_HEAD(&epi->rdllink);
	INIT_LIST_HEAD(&epi->fllink);
	INIT_LIST_HEAD(&epi->pwqlist);
	RB_CLEAR_NODE(&epi->rbn);
	epi->ep = ep;
	epi->tfile = tfile;
	epi->fd = fd;
	epi->event = *event;
	epi->nwait = 0;
	epi->next = EP_UNACTIVE;
	/* No wake-up sources on this system. */
	if (epi->event.events & EPOLLWAKEUP) {
		kmem_cache_free(epi_cache, epi);
		return -ENOMEM;
	}
	ep_pqueue epq;
	epq.epi = epi;
	init_poll_funcptr(&epq.pt, ep_ptable_queue_proc);
	u32 revents = ep_item_poll(epi, &epq.pt);
	int error = -ENOMEM;
	if (epi->nwait < 0)
		goto unregister;
	list_add_tail(&epi->fllink, &tfile->f_ep_links);
	ep_rbtree_insert(ep, epi);
	error = -EINVAL;
	if (reverse_path_check())
		goto unlink;
	ep->user->epoll_watches++;
	if (revents)
		ep_make_ready(ep, epi);
	return 0;
unlink:
	list_del_init(&epi->fllink);
	rb_erase(&epi->rbn, &ep->rbr);
unregister:
	ep_unregister_pollwait(epi);
	{
		unsigned long fl = local_irq_save();
		if (ep_is_linked(&epi->rdllink))
			list_del_init(&epi->rdllink);
		local_irq_restore(fl);
	}
	kmem_cache_free(epi_cache, epi);
	return error;
}

/* [ep->mtx] New events and data; re-arms a disabled one-shot item. */
int ep_modify(eventpoll *ep, epitem *epi, const epoll_event *event)
{
	poll_table pt = { nullptr, 0 };
	epi->event.events = event->events;
	epi->event.data = event->data;
	if (ep_item_poll(epi, &pt))
		ep_make_ready(ep, epi);
	return 0;
}

void ep_free(eventpoll *ep)
{
	if (waitqueue_active(&ep->poll_wait))
		ep_poll_safewake(&ep->poll_wait);
	mutex_lock(&epmutex);
	/* First no callback can reach the set any more, then the items go. */
	for (rb_node *n = rb_first(&ep->rbr); n; n = rb_next(n))
		ep_unregister_pollwait(rb_entry(n, epitem, rbn));
	while (rb_node *n = rb_first(&ep->rbr))
		ep_remove(ep, rb_entry(n, epitem, rbn));
	mutex_unlock(&epmutex);
	free_uid(ep->user);
	kfree(ep);
}

int ep_eventpoll_release(inode *, file *f)
{
	if (f->private_data)
		ep_free(static_cast<eventpoll *>(f->private_data));
	return 0;
}

int ep_show_fdinfo(seq_file *m, file *f)
{
	eventpoll *ep = static_cast<eventpoll *>(f->private_data);
	int ret = 0;
	mutex_lock(&ep->mtx);
	for (rb_node *n = rb_first(&ep->rbr); n && !ret; n = rb_next(n)) {
		epitem *epi = rb_entry(n, epitem, rbn);
		ret = seq_printf(m, "tfd: %8d events: %8x data: %16llx\n", epi->fd, epi->event.events,
				 (unsigned long long)epi->event.data);
	}
	mutex_unlock(&ep->mtx);
	return ret;
}

constinit const file_operations eventpoll_fops = {
	.llseek = noop_llseek,
	.poll = ep_eventpoll_poll,
	.release = ep_eventpoll_release,
	.show_fdinfo = ep_show_fdinfo,
};

bool is_file_epoll(const file *f) { return f->f_op == &eventpoll_fops; }

eventpoll *ep_alloc()
{
	eventpoll *ep = static_cast<eventpoll *>(kmalloc(sizeof(eventpoll), GFP_KERNEL | __GFP_ZERO));
	if (!ep)
		return nullptr;
	mutex_init(&ep->mtx);
	init_waitqueue_head(&ep->wq);
	init_waitqueue_head(&ep->poll_wait);
	INIT_LIST_HEAD(&ep->rdllist);
	INIT_LIST_HEAD(&ep->visited_list_link);
	ep->rbr.node = nullptr;
	ep->ovflist = EP_UNACTIVE;
	ep->user = get_uid(current_cred()->user);
	return ep;
}


unsigned long zero_watches = 0, max_watches_limit = 0x7fffffff;

ctl_table epoll_table[] = {
	{ "max_user_watches", &max_user_watches, sizeof(unsigned long), 0644, nullptr, proc_doulongvec_minmax, nullptr,
	  &zero_watches, &max_watches_limit },
	{},
};

int eventpoll_init()
{
	sysinfo si;
	si_meminfo(&si);
	max_user_watches = (((u32)(si.totalram - si.totalhigh) / 25) << PAGE_SHIFT) / EP_ITEM_COST;
	epi_cache = kmem_cache_create("eventpoll_epi", sizeof(epitem), 0, SLAB_PANIC, nullptr);
	pwq_cache = kmem_cache_create("eventpoll_pwq", sizeof(eppoll_entry), 0, SLAB_PANIC, nullptr);
	register_sysctl("fs/epoll", epoll_table);
	return 0;
}

} // namespace

unsigned long max_user_watches;

void eventpoll_release_file(file *f)
{
	mutex_lock(&epmutex);
	epitem *epi, *next;
	list_for_each_entry_safe(epi, next, &f->f_ep_links, fllink) {
		eventpoll *ep = epi->ep;
		list_del_init(&epi->fllink);
		mutex_lock(&ep->mtx);
		ep_remove(ep, epi);
		mutex_unlock(&ep->mtx);
	}
	mutex_unlock(&epmutex);
}

long sys_epoll_create1(int flags)
{
	if ((unsigned)flags & ~EPOLL_CLOEXEC)
		return -EINVAL;
	eventpoll *ep = ep_alloc();
	if (!ep)
		return -ENOMEM;
	int fd = get_unused_fd_flags(O_RDWR | (flags & O_CLOEXEC));
	if (fd < 0) {
		ep_free(ep);
		return fd;
	}
	file *f = anon_inode_getfile("[eventpoll]", &eventpoll_fops, ep, O_RDWR | (flags & O_CLOEXEC));
	if (IS_ERR(f)) {
		put_unused_fd((unsigned)fd);
		ep_free(ep);
		return PTR_ERR(f);
	}
	ep->file = f;
	fd_install((unsigned)fd, f);
	return fd;
}

long sys_epoll_create(int size)
{
	if (size <= 0)
		return -EINVAL;
	return sys_epoll_create1(0);
}

long sys_epoll_ctl(int epfd, int op, int fd, epoll_event *event)
{
	epoll_event epds = {};
	bool has_event = op != EPOLL_CTL_DEL;
	if (has_event && user_read_block(&epds, event, sizeof(epds)))
		return -EFAULT;
	file *f = fget((unsigned)epfd);
	if (!f)
		return -EBADF;
	file *tf = fget((unsigned)fd);
	int error = -EBADF;
	if (!tf)
		goto out_fput;
	error = -EPERM;
	if (!tf->f_op || !tf->f_op->poll)
		goto out_tfput;
	if (has_event && (epds.events & EPOLLWAKEUP) && !capable(CAP_BLOCK_SUSPEND))
		epds.events &= ~EPOLLWAKEUP;
	error = -EINVAL;
	if (f == tf || !is_file_epoll(f))
		goto out_tfput;
	/* Exclusive items are added once, over files that are not sets, for reading and writing only. */
	if (has_event && (epds.events & EPOLLEXCLUSIVE) &&
	    (op == EPOLL_CTL_MOD || (op == EPOLL_CTL_ADD && (is_file_epoll(tf) || (epds.events & ~EP_EXCLUSIVE_OK_BITS)))))
		goto out_tfput;
	{
		eventpoll *ep = static_cast<eventpoll *>(f->private_data);
		bool add = op == EPOLL_CTL_ADD;
		if (add) {
			mutex_lock(&epmutex);
			if (is_file_epoll(tf)) {
				if (ep_loop_check(ep, tf)) {
					clear_tfile_check_list();
					mutex_unlock(&epmutex);
					error = -ELOOP;
					goto out_tfput;
				}
			} else {
				list_add(&tf->f_tfile_llink, &tfile_check_list);
			}
		}
		mutex_lock(&ep->mtx);
		epitem *epi = ep_find(ep, tf, fd);
		error = -EINVAL;
		switch (op) {
		case EPOLL_CTL_ADD:
			epds.events |= POLLERR | POLLHUP;
			error = epi ? -EEXIST : ep_insert(ep, &epds, tf, fd);
			clear_tfile_check_list();
			break;
		case EPOLL_CTL_DEL:
			error = -ENOENT;
			if (epi) {
				ep_remove(ep, epi);
				error = 0;
			}
			break;
		case EPOLL_CTL_MOD:
			epds.events |= POLLERR | POLLHUP;
			if (!epi)
				error = -ENOENT;
			else if (!(epi->event.events & EPOLLEXCLUSIVE))
				error = ep_modify(ep, epi, &epds);
			break;
		}
		mutex_unlock(&ep->mtx);
		if (add)
			mutex_unlock(&epmutex);
	}
out_tfput:
	fput(tf);
out_fput:
	fput(f);
	return error;
}

long sys_epoll_wait(int epfd, epoll_event *events, int maxevents, int timeout)
{
	if (maxevents <= 0 || maxevents > EP_MAX_EVENTS)
		return -EINVAL;
	if (!user_range_ok(events, maxevents * sizeof(epoll_event)))
		return -EFAULT;
	file *f = fget_of_kind(epfd, &eventpoll_fops);
	if (IS_ERR(f))
		return PTR_ERR(f);
	int res = ep_poll(static_cast<eventpoll *>(f->private_data), events, maxevents, timeout);
	fput(f);
	return res;
}

long sys_epoll_pwait(int epfd, epoll_event *events, int maxevents, int timeout, const void *sigmask,
		     size_t sigsetsize)
{
	sigset_t saved;
	if (sigmask) {
		int err = set_call_sigmask(sigmask, sigsetsize, &saved);
		if (err)
			return err;
	}
	long res = sys_epoll_wait(epfd, events, maxevents, timeout);
	if (sigmask)
		end_call_sigmask(&saved, res == -EINTR);
	return res;
}

fs_initcall(eventpoll_init, 003);
