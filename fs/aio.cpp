/*
 * Native asynchronous I/O: contexts of an address space, each with a ring
 * of completion records mapped into the process, requests submitted in
 * batches no larger than the ring's free slots, completion from any
 * context (interrupt handlers included), retries of requests whose
 * operation must run again, and cancellation.
 *
 * The process may write any word of its ring: the kernel keeps its own
 * capacity and tail, and the head it reads is reduced modulo its capacity
 * before any use. The context lock is interrupts off (one processor);
 * the ring lock orders readers of events, whose copies to user space may
 * sleep.
 */
#include <qarno/aio.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/eventfd.h>
#include <qarno/file.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/timer.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include <asm/cacheflush.h>
#include <asm/page.h>

constexpr unsigned AIO_RING_PAGES = 8;

struct kioctx {
	int users;                /* the list's, the creator's, each call's */
	int dead;
	mm_struct *mm;            /* its structure count is held */
	unsigned long user_id;    /* the ring's user address */
	list_head list;           /* in mm->ioctx_list */
	wait_queue_head wait;     /* io_getevents (exclusive) and the destroyer */
	int reqs_active;          /* [L] */
	list_head active_reqs;    /* [L] */
	list_head run_list;       /* [L] kicked requests */
	unsigned max_reqs;        /* io_setup's nr_events */
	unsigned long mmap_base, mmap_size; /* size 0: not to be unmapped */
	page **ring_pages;
	int nr_pages;
	unsigned nr;              /* event slots: the trusted copy */
	unsigned tail;            /* [L] the trusted copy */
	mutex ring_lock;          /* readers of events */
	page *internal_pages[AIO_RING_PAGES];
	delayed_work retry_work;
	rcu_callback rcu;
};

unsigned long aio_nr, aio_max_nr = 0x10000;
constinit workqueue *aio_wq;

namespace {

constexpr unsigned MAX_EVENTS = 0x200000, BATCH = 32, EVENTS_PER_PAGE = PAGE_SIZE / sizeof(io_event);

constinit kmem_cache *kiocb_cachep, *kioctx_cachep;

/* The context lock. */
unsigned long ctx_lock(kioctx *) { return local_irq_save(); }
void ctx_unlock(kioctx *, unsigned long fl) { local_irq_restore(fl); }

void mmdrop(mm_struct *mm)
{
	if (atomic_sub_return(1, &mm->mm_count) == 0)
		__mmdrop(mm);
}

/* The ring. */

aio_ring *ring_header(kioctx *c) { return static_cast<aio_ring *>(page_address(c->ring_pages[0])); }

/* Slot i follows the header: one slot of the first page is the header's. */
io_event *ring_slot(kioctx *c, unsigned i, page **pg)
{
	unsigned pos = i + 1;
	*pg = c->ring_pages[pos / EVENTS_PER_PAGE];
	return static_cast<io_event *>(page_address(*pg)) + pos % EVENTS_PER_PAGE;
}

void free_ring(kioctx *c)
{
	for (int i = 0; i < c->nr_pages; i++)
		put_page(c->ring_pages[i]);
	c->nr_pages = 0;
	if (c->mmap_size && get_current()->mm == c->mm)
		vm_munmap(c->mmap_base, c->mmap_size);
	c->mmap_size = 0;
	if (c->ring_pages != c->internal_pages)
		kfree(c->ring_pages);
	c->ring_pages = nullptr;
}

/*
 * A child's copy of the ring would share its pages copy-on-write, and the
 * parent's next store to the header would move the parent off the pinned
 * pages the kernel completes into. The child has no contexts: it gets no ring.
 */
void ring_dontcopy(mm_struct *mm, unsigned long base)
{
	down_write(&mm->mmap_sem);
	vm_area_struct *vma = find_vma(mm, base);
	if (vma && vma->vm_start <= base)
		vma->vm_flags |= VM_DONTCOPY;
	up_write(&mm->mmap_sem);
}

int setup_ring(kioctx *c)
{
	size_t bytes = sizeof(aio_ring) + size_t(c->max_reqs + 2) * sizeof(io_event);
	int nr_pages = int((bytes + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned nr = unsigned((size_t(nr_pages) * PAGE_SIZE - sizeof(aio_ring)) / sizeof(io_event));
	c->ring_pages = c->internal_pages;
	if (nr_pages > int(AIO_RING_PAGES)) {
		c->ring_pages = static_cast<page **>(kmalloc(sizeof(page *) * nr_pages, GFP_KERNEL | __GFP_ZERO));
		if (!c->ring_pages)
			return -ENOMEM;
	}
	mm_struct *mm = get_current()->mm;
	c->mmap_size = size_t(nr_pages) * PAGE_SIZE;
	unsigned long base = vm_mmap(nullptr, 0, c->mmap_size, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, 0);
	if (IS_ERR_VALUE(base)) {
		c->mmap_size = 0;
		free_ring(c);
		return -ENOMEM;
	}
	c->mmap_base = base;
	ring_dontcopy(mm, base);
	down_read(&mm->mmap_sem);
	long got = get_user_pages(get_current(), mm, base, nr_pages, 1, 0, c->ring_pages, nullptr);
	up_read(&mm->mmap_sem);
	c->nr_pages = got > 0 ? int(got) : 0;
	if (got != nr_pages) {
		free_ring(c);
		return -ENOMEM;
	}
	c->user_id = base;
	c->nr = nr;
	c->tail = 0;
	aio_ring *r = ring_header(c);
	*r = { u32(base), nr, 0, 0, AIO_RING_MAGIC, AIO_RING_COMPAT_FEATURES, AIO_RING_INCOMPAT_FEATURES,
	       sizeof(aio_ring) };
	flush_dcache_page(c->ring_pages[0]);
	return 0;
}

/* Contexts. */

void free_ctx_rcu(rcu_callback *head) { kmem_cache_free(kioctx_cachep, container_of(head, kioctx, rcu)); }

void __put_ioctx(kioctx *c)
{
	BUG_ON(c->reqs_active);
	cancel_delayed_work_sync(&c->retry_work);
	free_ring(c);
	mmdrop(c->mm);
	unsigned long fl = local_irq_save();
	aio_nr -= c->max_reqs;
	local_irq_restore(fl);
	call_rcu_sched(&c->rcu, free_ctx_rcu);
}

void put_ioctx(kioctx *c)
{
	BUG_ON(c->users <= 0);
	if (atomic_sub_return(1, &c->users) == 0)
		__put_ioctx(c);
}

void aio_kick_handler(work_item *w);

kioctx *ioctx_alloc(unsigned nr_events)
{
	mm_struct *mm = get_current()->mm;
	if (!mm)
		return ERR_PTR<kioctx>(-EINVAL);
	kioctx *c = static_cast<kioctx *>(kmem_cache_alloc(kioctx_cachep, GFP_KERNEL));
	if (!c)
		return ERR_PTR<kioctx>(-ENOMEM);
	memset(c, 0, sizeof(*c));
	c->max_reqs = nr_events;
	c->mm = mm;
	atomic_add_return(1, &mm->mm_count);
	c->users = 2;
	init_waitqueue_head(&c->wait);
	INIT_LIST_HEAD(&c->active_reqs);
	INIT_LIST_HEAD(&c->run_list);
	INIT_LIST_HEAD(&c->list);
	mutex_init(&c->ring_lock);
	INIT_DELAYED_WORK(&c->retry_work, aio_kick_handler);
	int err = setup_ring(c);
	if (err) {
		mmdrop(mm);
		kmem_cache_free(kioctx_cachep, c);
		return ERR_PTR<kioctx>(err);
	}
	unsigned long fl = local_irq_save();
	bool over = aio_nr + nr_events > aio_max_nr || aio_nr + nr_events < aio_nr;
	if (!over)
		aio_nr += nr_events;
	local_irq_restore(fl);
	if (over) {
		free_ring(c);
		mmdrop(mm);
		kmem_cache_free(kioctx_cachep, c);
		return ERR_PTR<kioctx>(-EAGAIN);
	}
	down_write(&mm->mmap_sem);
	list_add(&c->list, &mm->ioctx_list);
	up_write(&mm->mmap_sem);
	return c;
}

kioctx *lookup_ioctx(unsigned long id)
{
	mm_struct *mm = get_current()->mm;
	if (!mm)
		return nullptr;
	kioctx *found = nullptr;
	unsigned long fl = local_irq_save();
	kioctx *c;
	list_for_each_entry(c, &mm->ioctx_list, list)
		if (c->user_id == id && !c->dead && c->users > 0) {
			c->users++;
			found = c;
			break;
		}
	local_irq_restore(fl);
	return found;
}

/* Requests. */

void really_put_req(kioctx *c, kiocb *req)
{
	if (req->ki_dtor)
		req->ki_dtor(req);
	if (req->ki_iovec != &req->ki_inline_vec)
		kfree(req->ki_iovec);
	kmem_cache_free(kiocb_cachep, req);
	c->reqs_active--;
	if (c->dead && !c->reqs_active)
		wake_up_all(&c->wait);
}

/* [L] held: whether the request was freed. The file is released later, outside interrupts. */
bool __aio_put_req(kioctx *c, kiocb *req)
{
	req->ki_users--;
	BUG_ON(req->ki_users < 0);
	if (req->ki_users)
		return false;
	list_del(&req->ki_list);
	req->ki_cancel = nullptr;
	req->ki_retry = nullptr;
	if (req->ki_filp)
		fput(req->ki_filp);
	if (req->ki_eventfd)
		eventfd_ctx_put(req->ki_eventfd);
	really_put_req(c, req);
	return true;
}

void queue_kicked(kioctx *c)
{
	if (!delayed_work_pending(&c->retry_work))
		queue_delayed_work(aio_wq, &c->retry_work, waitqueue_active(&c->wait) ? 1 : HZ / 10);
}

long fix_result(long res)
{
	if (res == -ERESTARTSYS || res == -ERESTARTNOINTR || res == -ERESTARTNOHAND || res == -ERESTART_RESTARTBLOCK)
		return -EINTR;
	return res;
}

/* [L] held through *fl; dropped around the retry method. */
void run_iocb(kioctx *c, kiocb *req, unsigned long *fl)
{
	ssize_t (*retry)(kiocb *) = req->ki_retry;
	if (!retry) {
		printk(KERN_DEBUG "aio_run_iocb: iocb->ki_retry = NULL\n");
		return;
	}
	req->ki_flags &= ~KIF_KICKED;
	/* Both links null: a kick now only marks it, a completion leaves the run list alone. */
	req->ki_run_list = {};
	ctx_unlock(c, *fl);
	ssize_t ret;
	if (req->ki_flags & KIF_CANCELLED) {
		ret = -EINTR;
		aio_complete(req, ret, 0);
	} else {
		ret = retry(req);
		if (ret != -EIOCBQUEUED && ret != -EIOCBRETRY)
			aio_complete(req, fix_result(ret), 0);
	}
	*fl = ctx_lock(c);
	if (ret == -EIOCBRETRY) {
		INIT_LIST_HEAD(&req->ki_run_list);
		if (req->ki_flags & KIF_KICKED) {
			list_add_tail(&req->ki_run_list, &c->run_list);
			queue_kicked(c);
		}
	}
}

/* [L] held: whether kicked requests are queued again. */
bool __aio_run_iocbs(kioctx *c, unsigned long *fl)
{
	LIST_HEAD(run);
	list_splice_init(&c->run_list, &run);
	while (!list_empty(&run)) {
		kiocb *req = list_first_entry(&run, kiocb, ki_run_list);
		list_del_init(&req->ki_run_list);
		req->ki_users++;
		run_iocb(c, req, fl);
		__aio_put_req(c, req);
	}
	return !list_empty(&c->run_list);
}

void aio_kick_handler(work_item *w)
{
	kioctx *c = container_of(to_delayed_work(w), kioctx, retry_work);
	unsigned long old = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	use_mm(c->mm);
	unsigned long fl = ctx_lock(c);
	bool requeue = __aio_run_iocbs(c, &fl);
	ctx_unlock(c, fl);
	unuse_mm(c->mm);
	set_addr_limit(old);
	if (requeue)
		queue_delayed_work(aio_wq, &c->retry_work, 0);
}

/* Takes every request off the active list, cancelling those that can be, and waits for the rest. */
void kill_ctx(kioctx *c)
{
	task_struct *me = get_current();
	unsigned long fl = ctx_lock(c);
	c->dead = 1;
	LIST_HEAD(gone);
	while (!list_empty(&c->active_reqs)) {
		kiocb *req = list_first_entry(&c->active_reqs, kiocb, ki_list);
		list_move(&req->ki_list, &gone);
		req->ki_flags |= KIF_CANCELLED;
		int (*cancel)(kiocb *, io_event *) = req->ki_cancel;
		if (cancel) {
			req->ki_users++;
			ctx_unlock(c, fl);
			io_event scratch = {};
			cancel(req, &scratch);
			fl = ctx_lock(c);
		}
	}
	/* Their releases unlink them from here. */
	list_splice_init(&gone, &c->active_reqs);
	if (c->reqs_active) {
		wait_queue_entry wait;
		init_waitqueue_entry(&wait, me);
		__add_wait_queue(&c->wait, &wait);
		for (;;) {
			me->state = TASK_UNINTERRUPTIBLE;
			if (!c->reqs_active)
				break;
			ctx_unlock(c, fl);
			io_schedule();
			fl = ctx_lock(c);
		}
		__remove_wait_queue(&c->wait, &wait);
		me->state = TASK_RUNNING;
	}
	ctx_unlock(c, fl);
}

void io_destroy(kioctx *c)
{
	mm_struct *mm = get_current()->mm;
	down_write(&mm->mmap_sem);
	int was_dead = c->dead;
	c->dead = 1;
	list_del_init(&c->list);
	up_write(&mm->mmap_sem);
	if (!was_dead)
		put_ioctx(c);
	kill_ctx(c);
	wake_up_all(&c->wait);
}

/* Events. */

/* The head as the kernel may use it. */
unsigned trusted_head(kioctx *c) { return ring_header(c)->head % c->nr; }

/* Free slots for new requests, from the kernel's own tail: never negative. */
long free_slots(kioctx *c)
{
	long avail = long((trusted_head(c) + c->nr - 1 - c->tail) % c->nr);
	avail -= c->reqs_active;
	return avail < 0 ? 0 : avail;
}

/*
 * Copies the oldest event to *ev without consuming it: 1, or 0 when the
 * ring is empty. Under ring_lock; the caller consumes it with pop_event
 * once the user has it.
 */
int peek_event(kioctx *c, io_event *ev)
{
	unsigned long fl = ctx_lock(c);
	unsigned head = trusted_head(c);
	int got = head != c->tail;
	if (got) {
		page *pg;
		*ev = *ring_slot(c, head, &pg);
	}
	ctx_unlock(c, fl);
	return got;
}

void pop_event(kioctx *c)
{
	aio_ring *r = ring_header(c);
	r->head = (r->head % c->nr + 1) % c->nr;
	flush_dcache_page(c->ring_pages[0]);
}

/* 1 an event copied, 0 none ready, -EFAULT (the event stays in the ring). */
int aio_read_evt(kioctx *c, io_event *dst)
{
	mutex_lock(&c->ring_lock);
	io_event ev;
	int ret = peek_event(c, &ev);
	if (ret > 0) {
		if (user_write_block(dst, &ev, sizeof(ev)))
			ret = -EFAULT;
		else
			pop_event(c);
	}
	mutex_unlock(&c->ring_lock);
	return ret;
}

struct timeout {
	timer_list timer;
	bool timed_out;
	task_struct *p;
};

void timeout_func(unsigned long data)
{
	timeout *to = reinterpret_cast<timeout *>(data);
	to->timed_out = true;
	wake_up_process(to->p);
}

long read_events(kioctx *c, long min_nr, long nr, io_event *events, const timespec *utime)
{
	task_struct *me = get_current();
	unsigned long start = jiffies;
	long copied = 0;
	int ret = 0;
	bool retried = false;
again:
	while (copied < nr) {
		ret = aio_read_evt(c, events + copied);
		if (ret <= 0)
			break;
		copied++;
		ret = 0;
	}
	if (ret < 0)
		return copied ? copied : ret;
	if (copied >= min_nr)
		return copied;
	if (!retried) {
		unsigned long fl = ctx_lock(c);
		bool kicked = !list_empty(&c->run_list);
		if (kicked)
			while (__aio_run_iocbs(c, &fl)) {
			}
		ctx_unlock(c, fl);
		retried = true;
		if (kicked)
			goto again;
	}
	timeout to = {};
	to.p = me;
	bool have_timer = false;
	if (utime) {
		timespec ts;
		if (user_read_block(&ts, utime, sizeof(ts)))
			return copied ? copied : -EFAULT;
		unsigned long deadline = start + timespec_to_jiffies(&ts);
		if (!time_after(deadline, jiffies)) {
			to.timed_out = true;
		} else {
			setup_timer(&to.timer, timeout_func, reinterpret_cast<unsigned long>(&to));
			mod_timer(&to.timer, deadline);
			have_timer = true;
		}
	}
	while (copied < nr) {
		wait_queue_entry wait;
		init_waitqueue_entry(&wait, me);
		add_wait_queue_exclusive(&c->wait, &wait);
		io_event ev;
		int got = 0;
		for (;;) {
			me->state = TASK_INTERRUPTIBLE;
			got = peek_event(c, &ev);
			if (got || copied >= min_nr)
				break;
			if (c->dead) {
				ret = -EINVAL;
				break;
			}
			if (to.timed_out)
				break;
			if (c->reqs_active)
				io_schedule();
			else
				schedule();
			if (signal_pending(me)) {
				ret = -EINTR;
				break;
			}
		}
		me->state = TASK_RUNNING;
		remove_wait_queue(&c->wait, &wait);
		if (!got)
			break;
		ret = aio_read_evt(c, events + copied);
		if (ret < 0)
			break;
		copied += ret;
		ret = 0;
	}
	if (have_timer)
		del_timer_sync(&to.timer);
	return copied ? copied : ret;
}

/* Submission. */

kiocb *alloc_req(kioctx *c)
{
	kiocb *req = static_cast<kiocb *>(kmem_cache_alloc(kiocb_cachep, GFP_KERNEL));
	if (!req)
		return nullptr;
	*req = kiocb{ nullptr, 0 };
	req->ki_users = 2;
	req->ki_key = 0;
	req->ki_ctx = c;
	req->ki_iovec = &req->ki_inline_vec;
	INIT_LIST_HEAD(&req->ki_run_list);
	INIT_LIST_HEAD(&req->ki_list);
	return req;
}

struct kiocb_batch {
	list_head head;
	long count; /* requests still to reserve */
};

/* Reserves up to 32 requests, no more than the ring has free slots for: how many. */
unsigned refill_batch(kioctx *c, kiocb_batch *b)
{
	unsigned to_alloc = b->count < long(BATCH) ? unsigned(b->count) : BATCH, allocated = 0;
	for (; allocated < to_alloc; allocated++) {
		kiocb *req = alloc_req(c);
		if (!req)
			break;
		list_add(&req->ki_batch, &b->head);
	}
	if (!allocated)
		return 0;
	unsigned long fl = ctx_lock(c);
	long avail = free_slots(c);
	kiocb *req, *n;
	list_for_each_entry_safe(req, n, &b->head, ki_batch) {
		if (avail <= 0) {
			list_del(&req->ki_batch);
			kmem_cache_free(kiocb_cachep, req);
			allocated--;
			continue;
		}
		list_add(&req->ki_list, &c->active_reqs);
		c->reqs_active++;
		avail--;
	}
	b->count -= allocated;
	ctx_unlock(c, fl);
	return allocated;
}

kiocb *batch_take(kioctx *c, kiocb_batch *b)
{
	if (list_empty(&b->head) && !refill_batch(c, b))
		return nullptr;
	kiocb *req = list_first_entry(&b->head, kiocb, ki_batch);
	list_del(&req->ki_batch);
	return req;
}

void batch_free(kioctx *c, kiocb_batch *b)
{
	unsigned long fl = ctx_lock(c);
	kiocb *req, *n;
	list_for_each_entry_safe(req, n, &b->head, ki_batch) {
		list_del(&req->ki_batch);
		list_del(&req->ki_list);
		really_put_req(c, req);
	}
	ctx_unlock(c, fl);
}

/* Moves the request's vectors past n transferred bytes. */
void advance_iovec(kiocb *req, ssize_t n)
{
	iovec *iov = &req->ki_iovec[req->ki_cur_seg];
	BUG_ON(size_t(n) > req->ki_left);
	req->ki_left -= size_t(n);
	while (n && req->ki_cur_seg < req->ki_nr_segs) {
		size_t step = size_t(n) < iov->iov_len ? size_t(n) : iov->iov_len;
		iov->iov_base = static_cast<char *>(iov->iov_base) + step;
		iov->iov_len -= step;
		n -= ssize_t(step);
		if (iov->iov_len == 0) {
			iov++;
			req->ki_cur_seg++;
		}
	}
	BUG_ON(n);
}

ssize_t aio_rw_vect_retry(kiocb *req)
{
	file *f = req->ki_filp;
	bool reading = req->ki_opcode == IOCB_CMD_PREAD || req->ki_opcode == IOCB_CMD_PREADV;
	auto op = reading ? f->f_op->aio_read : f->f_op->aio_write;
	if (req->ki_pos < 0)
		return -EINVAL;
	unsigned mode = file_inode(f)->i_mode;
	bool partial_ends = reading && (S_ISFIFO(mode) || S_ISSOCK(mode));
	ssize_t ret;
	do {
		ret = op(req, &req->ki_iovec[req->ki_cur_seg], req->ki_nr_segs - req->ki_cur_seg, req->ki_pos);
		if (ret > 0)
			advance_iovec(req, ret);
	} while (ret > 0 && req->ki_left && !partial_ends);
	if (!ret || !req->ki_left || (!reading && ret != -EIOCBQUEUED && ret != -EIOCBRETRY && req->ki_left != req->ki_nbytes))
		ret = ssize_t(req->ki_nbytes - req->ki_left);
	return ret;
}

ssize_t aio_fsync(kiocb *req) { return req->ki_filp->f_op->aio_fsync(req, 0); }
ssize_t aio_fdsync(kiocb *req) { return req->ki_filp->f_op->aio_fsync(req, 1); }

ssize_t setup_single(kiocb *req, int rw)
{
	if (!user_range_ok(req->ki_buf, req->ki_left))
		return -EFAULT;
	ssize_t ret = rw_verify_area(rw, req->ki_filp, &req->ki_pos, req->ki_left);
	if (ret < 0)
		return ret;
	req->ki_nbytes = req->ki_left = size_t(ret);
	req->ki_inline_vec = { req->ki_buf, size_t(ret) };
	req->ki_iovec = &req->ki_inline_vec;
	req->ki_nr_segs = 1;
	req->ki_cur_seg = 0;
	return 0;
}

ssize_t setup_vectored(kiocb *req, int rw)
{
	ssize_t ret = rw_copy_check_uvector(rw, reinterpret_cast<const iovec *>(req->ki_buf), req->ki_nbytes, 1,
					    &req->ki_inline_vec, &req->ki_iovec);
	if (ret < 0)
		return ret;
	ret = rw_verify_area(rw, req->ki_filp, &req->ki_pos, size_t(ret));
	if (ret < 0)
		return ret;
	req->ki_nr_segs = req->ki_nbytes;
	req->ki_cur_seg = 0;
	req->ki_nbytes = req->ki_left = size_t(ret);
	return 0;
}

ssize_t setup_iocb(kiocb *req)
{
	file *f = req->ki_filp;
	const file_operations *op = f->f_op;
	ssize_t ret;
	switch (req->ki_opcode) {
	case IOCB_CMD_PREAD:
	case IOCB_CMD_PREADV:
		if (!(f->f_mode & FMODE_READ))
			return -EBADF;
		ret = req->ki_opcode == IOCB_CMD_PREAD ? setup_single(req, READ) : setup_vectored(req, READ);
		if (ret)
			return ret;
		if (!op || !op->aio_read)
			return -EINVAL;
		req->ki_retry = aio_rw_vect_retry;
		return 0;
	case IOCB_CMD_PWRITE:
	case IOCB_CMD_PWRITEV:
		if (!(f->f_mode & FMODE_WRITE))
			return -EBADF;
		ret = req->ki_opcode == IOCB_CMD_PWRITE ? setup_single(req, WRITE) : setup_vectored(req, WRITE);
		if (ret)
			return ret;
		if (!op || !op->aio_write)
			return -EINVAL;
		req->ki_retry = aio_rw_vect_retry;
		return 0;
	case IOCB_CMD_FSYNC:
	case IOCB_CMD_FDSYNC:
		if (!op || !op->aio_fsync)
			return -EINVAL;
		req->ki_retry = req->ki_opcode == IOCB_CMD_FSYNC ? aio_fsync : aio_fdsync;
		return 0;
	default:
		return -EINVAL;
	}
}

int io_submit_one(kioctx *c, iocb *user_iocb, const iocb *cb, kiocb_batch *batch)
{
	if (cb->aio_reserved1 || cb->aio_reserved2)
		return -EINVAL;
	if (cb->aio_buf >> 32 || cb->aio_nbytes >> 32 || cb->aio_nbytes >= 0x80000000ull)
		return -EINVAL;
	file *f = fget(cb->aio_fildes);
	if (!f)
		return -EBADF;
	kiocb *req = batch_take(c, batch);
	if (!req) {
		fput(f);
		return -EAGAIN;
	}
	req->ki_filp = f;
	int ret = 0;
	if (cb->aio_flags & IOCB_FLAG_RESFD) {
		eventfd_ctx *ev = eventfd_ctx_fdget(int(cb->aio_resfd));
		if (IS_ERR(ev)) {
			ret = int(PTR_ERR(ev));
			goto fail;
		}
		req->ki_eventfd = ev;
	}
	if (user_write_value(u32(0), &user_iocb->aio_key)) {
		ret = -EFAULT;
		goto fail;
	}
	req->ki_user_iocb = user_iocb;
	req->ki_user_data = cb->aio_data;
	req->ki_pos = cb->aio_offset;
	req->ki_buf = reinterpret_cast<char *>(uintptr_t(cb->aio_buf));
	req->ki_left = req->ki_nbytes = size_t(cb->aio_nbytes);
	req->ki_opcode = cb->aio_lio_opcode;
	ret = int(setup_iocb(req));
	if (ret)
		goto fail;
	{
		unsigned long fl = ctx_lock(c);
		if (c->dead) {
			ctx_unlock(c, fl);
			ret = -EINVAL;
			goto fail;
		}
		run_iocb(c, req, &fl);
		while (!list_empty(&c->run_list) && __aio_run_iocbs(c, &fl)) {
		}
		__aio_put_req(c, req);
		ctx_unlock(c, fl);
	}
	return 0;
fail: {
	unsigned long fl = ctx_lock(c);
	__aio_put_req(c, req);
	__aio_put_req(c, req);
	ctx_unlock(c, fl);
}
	return ret;
}

kiocb *lookup_kiocb(kioctx *c, iocb *user_iocb, u32 key)
{
	kiocb *req;
	list_for_each_entry(req, &c->active_reqs, ki_list)
		if (req->ki_user_iocb == user_iocb && req->ki_key == key)
			return req;
	return nullptr;
}

int aio_setup()
{
	kiocb_cachep = kmem_cache_create("kiocb", sizeof(kiocb), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	kioctx_cachep = kmem_cache_create("kioctx", sizeof(kioctx), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	aio_wq = alloc_workqueue("aio", 0, 1);
	BUG_ON(!aio_wq);
	return 0;
}
device_initcall(aio_setup, 145);

} // namespace

/* Completion. */

int aio_complete(kiocb *req, long res, long res2)
{
	if (is_sync_kiocb(req)) {
		BUG_ON(req->ki_users != 1);
		req->ki_user_data = u64(s64(res));
		req->ki_users = 0;
		if (req->ki_task)
			wake_up_process(req->ki_task);
		return 1;
	}
	kioctx *c = req->ki_ctx;
	unsigned long fl = ctx_lock(c);
	if (req->ki_run_list.prev && !list_empty(&req->ki_run_list))
		list_del_init(&req->ki_run_list);
	if (!(req->ki_flags & KIF_CANCELLED)) {
		page *pg;
		io_event *ev = ring_slot(c, c->tail, &pg);
		*ev = { req->ki_user_data, u64(uintptr_t(req->ki_user_iocb)), s64(res), s64(res2) };
		flush_dcache_page(pg);
		c->tail = c->tail + 1 >= c->nr ? 0 : c->tail + 1;
		ring_header(c)->tail = c->tail;
		flush_dcache_page(c->ring_pages[0]);
		if (req->ki_eventfd)
			eventfd_signal(req->ki_eventfd, 1);
	}
	int freed = __aio_put_req(c, req);
	if (waitqueue_active(&c->wait))
		wake_up(&c->wait);
	ctx_unlock(c, fl);
	return freed;
}

void aio_put_req(kiocb *req)
{
	kioctx *c = req->ki_ctx;
	unsigned long fl = ctx_lock(c);
	__aio_put_req(c, req);
	ctx_unlock(c, fl);
}

void kick_iocb(kiocb *req)
{
	if (is_sync_kiocb(req)) {
		req->ki_flags |= KIF_KICKED;
		if (req->ki_task)
			wake_up_process(req->ki_task);
		return;
	}
	kioctx *c = req->ki_ctx;
	unsigned long fl = ctx_lock(c);
	bool was = req->ki_flags & KIF_KICKED;
	req->ki_flags |= KIF_KICKED;
	if (!was && req->ki_run_list.prev && list_empty(&req->ki_run_list)) {
		list_add_tail(&req->ki_run_list, &c->run_list);
		queue_kicked(c);
	}
	ctx_unlock(c, fl);
}

void init_sync_kiocb(kiocb *k, file *f)
{
	*k = kiocb{ f, 0 };
	k->ki_task = get_current();
}

ssize_t wait_on_sync_kiocb(kiocb *k)
{
	task_struct *me = get_current();
	for (;;) {
		me->state = TASK_UNINTERRUPTIBLE;
		if (!__atomic_load_n(&k->ki_users, __ATOMIC_ACQUIRE))
			break;
		io_schedule();
	}
	me->state = TASK_RUNNING;
	return ssize_t(s64(k->ki_user_data));
}

void wait_on_retry_sync_kiocb(kiocb *k)
{
	task_struct *me = get_current();
	me->state = TASK_UNINTERRUPTIBLE;
	unsigned long fl = local_irq_save();
	bool kicked = k->ki_flags & KIF_KICKED;
	k->ki_flags &= ~KIF_KICKED;
	local_irq_restore(fl);
	if (!kicked)
		io_schedule();
	me->state = TASK_RUNNING;
}

void exit_aio(mm_struct *mm)
{
	while (!list_empty(&mm->ioctx_list)) {
		kioctx *c = list_first_entry(&mm->ioctx_list, kioctx, list);
		list_del_init(&c->list);
		kill_ctx(c);
		if (c->users != 1)
			printk(KERN_DEBUG "exit_aio:ioctx still alive: %d %d %d\n", c->users, c->dead, c->reqs_active);
		/* The address space's teardown removes the mapping. */
		c->mmap_size = 0;
		put_ioctx(c);
	}
}

/* System calls. */

long sys_io_setup(unsigned nr_events, aio_context_t *ctxp)
{
	unsigned long id;
	if (user_read_value(id, ctxp))
		return -EFAULT;
	if (id || !nr_events || nr_events > MAX_EVENTS)
		return -EINVAL;
	if (nr_events > aio_max_nr)
		return -EAGAIN;
	kioctx *c = ioctx_alloc(nr_events);
	if (IS_ERR(c))
		return PTR_ERR(c);
	long ret = 0;
	if (user_write_value(c->user_id, ctxp)) {
		io_destroy(c);
		ret = -EFAULT;
	}
	put_ioctx(c);
	return ret;
}

long sys_io_destroy(aio_context_t id)
{
	kioctx *c = lookup_ioctx(id);
	if (!c)
		return -EINVAL;
	io_destroy(c);
	put_ioctx(c);
	return 0;
}

long sys_io_getevents(aio_context_t id, long min_nr, long nr, io_event *events, const timespec *timeout)
{
	kioctx *c = lookup_ioctx(id);
	if (!c)
		return -EINVAL;
	long ret = -EINVAL;
	if (min_nr >= 0 && min_nr <= nr)
		ret = read_events(c, min_nr, nr, events, timeout);
	put_ioctx(c);
	return ret;
}

static long do_io_submit(aio_context_t id, long nr, iocb **iocbpp)
{
	if (nr < 0)
		return -EINVAL;
	if (nr > 0x1fffffff)
		nr = 0x1fffffff;
	if (!user_range_ok(iocbpp, size_t(nr) * sizeof(*iocbpp)))
		return -EFAULT;
	kioctx *c = lookup_ioctx(id);
	if (!c)
		return -EINVAL;
	kiocb_batch batch = { LIST_HEAD_INIT(batch.head), nr };
	blk_plug plug;
	blk_start_plug(&plug);
	long i = 0, ret = 0;
	for (; i < nr; i++) {
		iocb *user_iocb;
		iocb tmp;
		if (user_read_value(user_iocb, iocbpp + i) || user_read_block(&tmp, user_iocb, sizeof(tmp))) {
			ret = -EFAULT;
			break;
		}
		ret = io_submit_one(c, user_iocb, &tmp, &batch);
		if (ret)
			break;
	}
	blk_finish_plug(&plug);
	batch_free(c, &batch);
	put_ioctx(c);
	return i ? i : ret;
}

long sys_io_submit(aio_context_t id, long nr, iocb **iocbpp) { return do_io_submit(id, nr, iocbpp); }

long sys_io_cancel(aio_context_t id, iocb *user_iocb, io_event *result)
{
	u32 key;
	if (user_read_value(key, &user_iocb->aio_key))
		return -EFAULT;
	kioctx *c = lookup_ioctx(id);
	if (!c)
		return -EINVAL;
	unsigned long fl = ctx_lock(c);
	kiocb *req = lookup_kiocb(c, user_iocb, key);
	int (*cancel)(kiocb *, io_event *) = req ? req->ki_cancel : nullptr;
	if (cancel) {
		req->ki_users++;
		req->ki_flags |= KIF_CANCELLED;
	}
	ctx_unlock(c, fl);
	long ret = -EINVAL;
	if (cancel) {
		io_event ev = { req->ki_user_data, u64(uintptr_t(user_iocb)), 0, 0 };
		ret = cancel(req, &ev);
		if (!ret && user_write_block(result, &ev, sizeof(ev)))
			ret = -EFAULT;
	}
	put_ioctx(c);
	return ret;
}
