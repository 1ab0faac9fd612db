/*
 * The transport-independent half of RPC client transports. A transport
 * owns a pool of request slots (grown on demand up to max_reqs, shrunk
 * back to min_reqs on release), hands out XIDs, serialises senders with
 * the send lock (XPRT_LOCKED, owner snd_task) and, for datagram classes,
 * a congestion window of cwnd / RPC_CWNDSCALE requests in flight. A sent
 * request waits on the receive list until the class's receive path
 * matches a reply to it by XID and completes it.
 *
 * The transport lock is bottom halves held off (guard<bh_disabled>): the
 * receive and state callbacks run in software interrupts. It covers the
 * receive list, the send-lock hand-on, cong/cwnd and the statistics; the
 * slot pool is taken under the same guard (the slot lock).
 */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <net/sunrpc/auth.h>
#include <net/net_namespace.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kmod.h>
#include <qarno/ktime.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/string.h>

using xprt_lock = guard<bh_disabled>;

// Registered transport classes, guarded by xprt_list_mutex. xprt_create_transport searches them by
// ident, xprt_load_transport by name.
static LIST_HEAD(xprt_list);
static DEFINE_MUTEX(xprt_list_mutex);

static void xprt_init_autodisconnect(unsigned long data);
static void xprt_autoclose(work_item *work);

// Returns the bit's former value, so false means that this caller set it. XPRT_LOCKED is won this
// way: of several racing callers just one sees false.
static bool xprt_test_and_set_bit(rpc_xprt *xprt, unsigned bit)
{
	return __atomic_fetch_or(&xprt->state, 1ul << bit, __ATOMIC_SEQ_CST) & (1ul << bit);
}
static bool xprt_test_and_clear_bit(rpc_xprt *xprt, unsigned bit)
{
	return __atomic_fetch_and(&xprt->state, ~(1ul << bit), __ATOMIC_SEQ_CST) & (1ul << bit);
}
static void xprt_clear_bit(rpc_xprt *xprt, unsigned bit) { __atomic_fetch_and(&xprt->state, ~(1ul << bit), __ATOMIC_SEQ_CST); }
static bool xprt_test_bit(const rpc_xprt *xprt, unsigned bit)
{
	return __atomic_load_n(&xprt->state, __ATOMIC_SEQ_CST) & (1ul << bit);
}

// Idents have to be unique because xprt_create_transport takes the first match; a second class
// with the same ident gets -EEXIST. The class structure itself is linked into the list, so it must
// stay in memory until it is unregistered.
int xprt_register_transport(rpc_xprt_class *cls)
{
	guard<mutex_held> g(&xprt_list_mutex);
	rpc_xprt_class *t;
	list_for_each_entry(t, &xprt_list, list)
		if (t->ident == cls->ident)
			return -EEXIST;
	list_add_tail(&cls->list, &xprt_list);
	printk(KERN_INFO "RPC: Registered %s transport module.\n", cls->name);
	return 0;
}

// Matches by pointer, so another object with an equal ident is not removed. list_del_init leaves
// the node empty, ready to be registered again.
int xprt_unregister_transport(rpc_xprt_class *cls)
{
	guard<mutex_held> g(&xprt_list_mutex);
	rpc_xprt_class *t;
	list_for_each_entry(t, &xprt_list, list)
		if (t == cls) {
			printk(KERN_INFO "RPC: Unregistered %s transport module.\n", cls->name);
			list_del_init(&cls->list);
			return 0;
		}
	return -ENOENT;
}

int xprt_load_transport(const char *name)
{
	{
		// The mutex is dropped before request_module, because a module being loaded registers its
		// class through xprt_register_transport, which takes the same mutex. The name "udp" asks
		// for the module "xprtudp".
		guard<mutex_held> g(&xprt_list_mutex);
		rpc_xprt_class *t;
		list_for_each_entry(t, &xprt_list, list)
			if (!strcmp(t->name, name))
				return 0;
	}
	return request_module("xprt%s", name);
}

/* The send lock: XPRT_LOCKED and its owner. */

static void xprt_set_owner(rpc_xprt *xprt, rpc_task *task)
{
	// A new holder starts its record at byte 0 and is counted as one more transmission. A task may
	// hold the lock before it has a request; then just the owner is recorded.
	xprt->snd_task = task;
	if (rpc_rqst *req = task->tk_rqstp) {
		req->rq_bytes_sent = 0;
		req->rq_ntrans++;
	}
}

// Tasks without a request queue behind the others; a request that has held the lock before is a
// retransmission and goes ahead of first sends.
static int xprt_sending_priority(const rpc_task *task)
{
	const rpc_rqst *req = task->tk_rqstp;
	if (!req)
		return RPC_PRIORITY_LOW;
	return req->rq_ntrans ? RPC_PRIORITY_HIGH : RPC_PRIORITY_NORMAL;
}

// Returns 1 with the send lock held, or 0 with the task asleep on sending. A task that already
// owns the lock gets 1 without passing through xprt_set_owner, so a partly sent record keeps its
// rq_bytes_sent and goes on where it stopped. Runs under the transport lock, so that the refusal
// and the sleep are one step for a releasing task.
int xprt_reserve_xprt(rpc_xprt *xprt, rpc_task *task)
{
	if (xprt_test_and_set_bit(xprt, XPRT_LOCKED)) {
		if (task == xprt->snd_task)
			return 1;
		task->tk_timeout = 0;
		task->tk_status = -EAGAIN;
		rpc_sleep_on_priority(&xprt->sending, task, nullptr, xprt_sending_priority(task));
		return 0;
	}
	xprt_set_owner(xprt, task);
	return 1;
}

// With XPRT_CLOSE_WAIT set the lock bit stays set and passes to xprt_autoclose, so no sender gets
// in before the close. The owner is cleared before the bit, or it could wipe out the next holder's
// entry.
static void xprt_clear_locked(rpc_xprt *xprt)
{
	xprt->snd_task = nullptr;
	if (!xprt_test_bit(xprt, XPRT_CLOSE_WAIT))
		xprt_clear_bit(xprt, XPRT_LOCKED);
	else
		queue_work(rpciod_workqueue, &xprt->task_cleanup);
}

/* Whether the request may take a window share now, taking it if so [transport lock]. */
static bool __xprt_get_cong(rpc_xprt *xprt, rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	// A request is charged once, however often it is sent again; rq_cong remembers that. A task
	// without a request needs no share.
	if (!req || req->rq_cong)
		return true;
	// The test looks at the window before the charge: with cwnd at 1.5 times RPC_CWNDSCALE a
	// second request is still admitted (cong is one unit), a third is not (two units).
	if (xprt->cong >= xprt->cwnd)
		return false;
	req->rq_cong = 1;
	xprt->cong += RPC_CWNDSCALE;
	return true;
}

// May be called again for the same request: xprt_adjust_cwnd gives the share back on a reply or
// time-out, and the later call from xprt_release_rqst_cong then finds rq_cong clear.
static void __xprt_put_cong(rpc_xprt *xprt, rpc_rqst *req)
{
	if (!req->rq_cong)
		return;
	req->rq_cong = 0;
	xprt->cong -= RPC_CWNDSCALE;
}

// The datagram form of xprt_reserve_xprt: the task needs the lock and a window share together.
int xprt_reserve_xprt_cong(rpc_xprt *xprt, rpc_task *task)
{
	if (xprt_test_and_set_bit(xprt, XPRT_LOCKED)) {
		if (task == xprt->snd_task)
			return 1;
	} else {
		if (!task->tk_rqstp || __xprt_get_cong(xprt, task)) {
			xprt_set_owner(xprt, task);
			return 1;
		}
		// A task refused by the window must not sleep on the lock, or requests that already hold a
		// share could not be retransmitted.
		xprt_clear_locked(xprt);
	}
	task->tk_timeout = 0;
	task->tk_status = -EAGAIN;
	rpc_sleep_on_priority(&xprt->sending, task, nullptr,
			      task->tk_rqstp && task->tk_rqstp->rq_ntrans ? RPC_PRIORITY_HIGH : RPC_PRIORITY_NORMAL);
	return 0;
}

static int xprt_lock_write(rpc_xprt *xprt, rpc_task *task)
{
	xprt_lock g;
	return xprt->ops->reserve_xprt(xprt, task);
}

// Called by rpc_wake_up_first for the sleeper it picked. The task is made owner before it runs, so
// when it tries to reserve again it finds itself in snd_task and gets the lock at once.
static bool __xprt_lock_write_func(rpc_task *task, void *data)
{
	xprt_set_owner(static_cast<rpc_xprt *>(data), task);
	return true;
}

// Takes the lock on behalf of the next sleeper. If the bit is already set, its holder will hand on
// in turn; if nobody sleeps, the bit is let go again.
static void __xprt_lock_write_next(rpc_xprt *xprt)
{
	if (xprt_test_and_set_bit(xprt, XPRT_LOCKED))
		return;
	if (rpc_wake_up_first(&xprt->sending, __xprt_lock_write_func, xprt))
		return;
	xprt_clear_locked(xprt);
}

static bool __xprt_lock_write_cong_func(rpc_task *task, void *data)
{
	rpc_xprt *xprt = static_cast<rpc_xprt *>(data);
	if (!task->tk_rqstp || __xprt_get_cong(xprt, task)) {
		xprt_set_owner(xprt, task);
		return true;
	}
	return false;
}

static void __xprt_lock_write_next_cong(rpc_xprt *xprt)
{
	if (xprt_test_and_set_bit(xprt, XPRT_LOCKED))
		return;
	// While the window is full no sleeper is woken. Both places that return a share call this
	// function afterwards, so the queue moves again as soon as cong falls below cwnd.
	if (xprt->cong < xprt->cwnd && rpc_wake_up_first(&xprt->sending, __xprt_lock_write_cong_func, xprt))
		return;
	xprt_clear_locked(xprt);
}

// Does nothing for a task that is not the owner, which lets xprt_release call it without asking
// first. A null task matches the null owner that xprt_autoclose runs with.
void xprt_release_xprt(rpc_xprt *xprt, rpc_task *task)
{
	if (xprt->snd_task != task)
		return;
	xprt_clear_locked(xprt);
	__xprt_lock_write_next(xprt);
}

void xprt_release_xprt_cong(rpc_xprt *xprt, rpc_task *task)
{
	if (xprt->snd_task != task)
		return;
	xprt_clear_locked(xprt);
	__xprt_lock_write_next_cong(xprt);
}

static void xprt_release_write(rpc_xprt *xprt, rpc_task *task)
{
	xprt_lock g;
	xprt->ops->release_xprt(xprt, task);
}

// Returns the share of a request that ends without having given it back, for example one cancelled
// before its reply. The caller holds the transport lock.
void xprt_release_rqst_cong(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	__xprt_put_cong(req->rq_xprt, req);
	__xprt_lock_write_next_cong(req->rq_xprt);
}

// Called under the transport lock with the reply length or -ETIMEDOUT. The window grows just when
// it was full, since otherwise the reply says nothing about its limit. At four units a reply adds
// about a quarter unit, so four replies admit one more request. A time-out halves it, from four
// units to two to one, and not below one, so that a request can still go out.
void xprt_adjust_cwnd(rpc_xprt *xprt, rpc_task *task, int result)
{
	rpc_rqst *req = task->tk_rqstp;
	unsigned long cwnd = xprt->cwnd;
	if (result >= 0 && cwnd <= xprt->cong) {
		/* the window was full: open it by one request's worth, spread over a window */
		cwnd += (RPC_CWNDSCALE * RPC_CWNDSCALE + (cwnd >> 1)) / cwnd;
		if (cwnd > RPC_CWNDSCALE * xprt->max_reqs)
			cwnd = RPC_CWNDSCALE * xprt->max_reqs;
		__xprt_lock_write_next_cong(xprt);
	} else if (result == -ETIMEDOUT) {
		cwnd >>= 1;
		if (cwnd < RPC_CWNDSCALE)
			cwnd = RPC_CWNDSCALE;
	}
	// The new window has to be stored before the hand-on below, which compares it with cong.
	xprt->cwnd = cwnd;
	__xprt_put_cong(xprt, req);
	__xprt_lock_write_next_cong(xprt);
}

// A negative status becomes the result each sleeper sees; otherwise they are just woken.
void xprt_wake_pending_tasks(rpc_xprt *xprt, int status)
{
	if (status < 0)
		rpc_wake_up_status(&xprt->pending, status);
	else
		rpc_wake_up(&xprt->pending);
}

static void xprt_uncount_writer(rpc_task *) {}

void xprt_wait_for_buffer_space(rpc_task *task, rpc_action action)
{
	// The sleeper keeps the send lock while it waits on pending, which is how xprt_write_space
	// finds it. Soft tasks wait rq_timeout at most, others without a limit.
	rpc_rqst *req = task->tk_rqstp;
	task->tk_timeout = RPC_IS_SOFT(task) ? req->rq_timeout : 0;
	rpc_sleep_on(&req->rq_xprt->pending, task, action ? action : xprt_uncount_writer);
}

void xprt_write_space(rpc_xprt *xprt)
{
	xprt_lock g;
	// Only the lock holder can use the space, and it may be running or waiting on another queue,
	// so the queue is checked before the wake-up.
	if (xprt->snd_task && xprt->snd_task->tk_waitqueue == &xprt->pending)
		rpc_wake_up_queued_task(&xprt->pending, xprt->snd_task);
}

/* Time-outs. */

void xprt_set_retrans_timeout_def(rpc_task *task) { task->tk_timeout = task->tk_rqstp->rq_timeout; }

void xprt_set_retrans_timeout_rtt(rpc_task *task)
{
	// The estimated time-out is doubled for each retry of this request and each recent time-out of
	// its timer class. An estimate of 100 jiffies with 2 retries and 1 counted time-out gives 100
	// << 3 = 800. Timer 0 means no class, hence the index timer - 1. A shift too wide for a long
	// yields 0, which becomes the maximum.
	unsigned timer = task->tk_msg.rpc_proc->p_timer;
	rpc_clnt *clnt = task->tk_client;
	rpc_rtt *rtt = clnt->cl_rtt;
	rpc_rqst *req = task->tk_rqstp;
	unsigned long max_timeout = clnt->cl_timeout->to_maxval;
	int shift = req->rq_retries + (timer ? rtt->ntimeouts[timer - 1] : 0);
	unsigned long timeout = rpc_calc_rto(rtt, timer);
	timeout = shift < (int)(8 * sizeof(long)) - 1 ? timeout << shift : 0;
	if (timeout > max_timeout || timeout == 0)
		timeout = max_timeout;
	task->tk_timeout = timeout;
}

static void xprt_reset_majortimeo(rpc_rqst *req)
{
	// With a first time-out of 5 s, an increment of 5 s and 5 retries the deadline lies 5 + 5 * 5
	// = 30 s ahead. A shift that overflows to 0 is taken as the maximum.
	const rpc_timeout *to = req->rq_task->tk_client->cl_timeout;
	unsigned long t = req->rq_timeout;
	/* The deadline covers the whole series of retries the client allows. */
	if (to->to_exponential)
		t = to->to_retries < 8 * sizeof(long) - 1 ? t << to->to_retries : 0;
	else
		t += to->to_increment * to->to_retries;
	if (t > to->to_maxval || t == 0)
		t = to->to_maxval;
	req->rq_majortimeo = jiffies + t;
}

// Called after a time-out. Before the major deadline it lengthens the next wait and returns 0;
// past it, the series starts afresh and -ETIMEDOUT tells the caller that a whole series has
// failed.
int xprt_adjust_timeout(rpc_rqst *req)
{
	rpc_xprt *xprt = req->rq_xprt;
	const rpc_timeout *to = req->rq_task->tk_client->cl_timeout;
	int status = 0;
	if (time_before(jiffies, req->rq_majortimeo)) {
		if (to->to_exponential)
			req->rq_timeout <<= 1;
		else
			req->rq_timeout += to->to_increment;
		if (to->to_maxval && req->rq_timeout >= to->to_maxval)
			req->rq_timeout = to->to_maxval;
		req->rq_retries++;
	} else {
		req->rq_timeout = to->to_initval;
		req->rq_retries = 0;
		xprt_reset_majortimeo(req);
		{
			// The estimates are shared by the client's requests and updated by the receive path
			// under this lock.
			xprt_lock g;
			rpc_init_rtt(req->rq_task->tk_client->cl_rtt, to->to_initval);
		}
		status = -ETIMEDOUT;
	}
	// Zero stands for waiting without a limit in tk_timeout, so it must not get there from a
	// request's time-out.
	if (req->rq_timeout == 0) {
		printk(KERN_WARNING "xprt_adjust_timeout: rq_timeout = 0!\n");
		req->rq_timeout = 5 * HZ;
	}
	(void)xprt;
	return status;
}

/* Connection bookkeeping. */

static void xprt_autoclose(work_item *work)
{
	// Runs with XPRT_LOCKED set and no owner: whoever queues this work has either just set the bit
	// or left it set in xprt_clear_locked.
	rpc_xprt *xprt = container_of(work, rpc_xprt, task_cleanup);
	xprt->ops->close(xprt);
	// Must come before the release, or xprt_clear_locked would see the bit and queue this work
	// again.
	xprt_clear_bit(xprt, XPRT_CLOSE_WAIT);
	xprt_release_write(xprt, nullptr);
}

// Sleepers on pending get -EAGAIN, so that they try again over a new connection.
void xprt_disconnect_done(rpc_xprt *xprt)
{
	xprt_lock g;
	xprt_clear_bit(xprt, XPRT_CONNECTED);
	xprt_wake_pending_tasks(xprt, -EAGAIN);
}

void xprt_force_disconnect(rpc_xprt *xprt)
{
	xprt_lock g;
	__atomic_fetch_or(&xprt->state, 1ul << XPRT_CLOSE_WAIT, __ATOMIC_SEQ_CST);
	// If a sender holds the lock, its release sees XPRT_CLOSE_WAIT and queues the close. If nobody
	// does, the lock is taken here for xprt_autoclose.
	if (!xprt_test_and_set_bit(xprt, XPRT_LOCKED))
		queue_work(rpciod_workqueue, &xprt->task_cleanup);
	xprt_wake_pending_tasks(xprt, -EAGAIN);
}

void xprt_conditional_disconnect(rpc_xprt *xprt, unsigned int cookie)
{
	xprt_lock g;
	// The cookie is the one a request noted when it was sent. If it was sent at 7 and the
	// transport is now at 8, the connection it complains about is already gone and the new one is
	// left alone.
	if (cookie != xprt->connect_cookie)
		return;
	if (xprt_test_bit(xprt, XPRT_CLOSING) || !xprt_connected(xprt))
		return;
	__atomic_fetch_or(&xprt->state, 1ul << XPRT_CLOSE_WAIT, __ATOMIC_SEQ_CST);
	if (!xprt_test_and_set_bit(xprt, XPRT_LOCKED))
		queue_work(rpciod_workqueue, &xprt->task_cleanup);
	xprt_wake_pending_tasks(xprt, -EAGAIN);
}

// The idle timer. A request awaiting a reply or a held send lock means the transport is in use.
// Otherwise the lock is taken for xprt_autoclose, and XPRT_CONNECTION_CLOSE asks for a full close.
static void xprt_init_autodisconnect(unsigned long data)
{
	rpc_xprt *xprt = reinterpret_cast<rpc_xprt *>(data);
	xprt_lock g;
	if (!list_empty(&xprt->recv))
		return;
	if (xprt_test_and_set_bit(xprt, XPRT_LOCKED))
		return;
	__atomic_fetch_or(&xprt->state, 1ul << XPRT_CONNECTION_CLOSE, __ATOMIC_SEQ_CST);
	queue_work(rpciod_workqueue, &xprt->task_cleanup);
}

// Runs when the sleep begun in xprt_connect ends. On success, -EAGAIN and -ETIMEDOUT the task
// keeps the send lock for its next step; other errors give it up and become -EIO.
static void xprt_connect_status(rpc_task *task)
{
	rpc_xprt *xprt = task->tk_rqstp->rq_xprt;
	if (task->tk_status == 0) {
		xprt->stat.connect_count++;
		xprt->stat.connect_time += (long)jiffies - (long)xprt->stat.connect_start;
		return;
	}
	if (task->tk_status == -EAGAIN || task->tk_status == -ETIMEDOUT)
		return;
	xprt_release_write(xprt, task);
	task->tk_status = -EIO;
}

void xprt_connect(rpc_task *task)
{
	rpc_xprt *xprt = task->tk_rqstp->rq_xprt;
	if (!xprt_bound(xprt)) {
		task->tk_status = -EAGAIN;
		return;
	}
	if (!xprt_lock_write(xprt, task))
		return;
	// A close that was asked for is carried out first, or the connection test below would accept a
	// connection about to go.
	if (xprt_test_and_clear_bit(xprt, XPRT_CLOSE_WAIT))
		xprt->ops->close(xprt);
	// Another task may have connected while this one waited for the lock.
	if (xprt_connected(xprt)) {
		xprt_release_write(xprt, task);
		return;
	}
	task->tk_rqstp->rq_bytes_sent = 0;
	task->tk_timeout = task->tk_rqstp->rq_timeout;
	// The task goes to sleep before the connect starts, because the result may come at once and
	// its wake-up would otherwise find nobody on pending.
	rpc_sleep_on(&xprt->pending, task, xprt_connect_status);
	if (xprt_test_bit(xprt, XPRT_CLOSING) || xprt_test_bit(xprt, XPRT_CONNECTING))
		return;
	xprt->stat.connect_start = jiffies;
	xprt->ops->connect(xprt, task);
}

/* Replies. */

rpc_rqst *xprt_lookup_rqst(rpc_xprt *xprt, __be32 xid)
{
	// The caller holds the transport lock, and keeps it while it uses the request, since
	// xprt_release unlinks requests under the same lock.
	rpc_rqst *req;
	list_for_each_entry(req, &xprt->recv, rq_list)
		if (req->rq_xid == xid)
			return req;
	xprt->stat.bad_xids++;
	return nullptr;
}

static void xprt_update_rtt(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_rtt *rtt = task->tk_client->cl_rtt;
	unsigned timer = task->tk_msg.rpc_proc->p_timer;
	long m = (long)nsecs_to_jiffies(req->rq_rtt);
	if (!timer)
		return;
	// After a retransmission it is unknown which copy was answered, so just requests sent once
	// give a sample.
	if (req->rq_ntrans == 1)
		rpc_update_rtt(rtt, timer, m);
	int *n = &rtt->ntimeouts[timer - 1];
	int retrans = req->rq_ntrans - 1;
	// The count rises at once and falls slowly: from 3, a reply to a first transmission gives 2,
	// one after 5 retransmissions gives 5, one after 12 gives the cap of 8.
	if (retrans < *n) {
		if (*n > 0)
			(*n)--;
	} else {
		*n = retrans < 8 ? retrans : 8;
	}
}

// Called under the transport lock. Once the request is unlinked, a duplicate reply no longer finds
// it and counts as a bad XID. The round trip is measured from the latest transmission.
void xprt_complete_rqst(rpc_task *task, int copied)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xprt *xprt = req->rq_xprt;
	xprt->stat.recvs++;
	req->rq_rtt = (u64)ktime_to_ns(ktime_get()) - req->rq_xtime;
	if (xprt->ops->timer && task->tk_client)
		xprt_update_rtt(task);
	list_del_init(&req->rq_list);
	req->rq_private_buf.len = (unsigned)copied;
	/* the receive buffer's length is published before the reply count */
	__atomic_store_n(&req->rq_reply_bytes_recvd, (size_t)copied, __ATOMIC_RELEASE);
	rpc_wake_up_queued_task(&xprt->pending, task);
}

static void xprt_timer(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xprt *xprt = req->rq_xprt;
	if (task->tk_status != -ETIMEDOUT)
		return;
	// A reply may arrive just as the timer fires. Under the lock the reply count decides: if it is
	// set, the time-out turns into success; if not, the class's timer hook runs.
	xprt_lock g;
	if (!req->rq_reply_bytes_recvd) {
		if (xprt->ops->timer)
			xprt->ops->timer(xprt, task);
	} else {
		task->tk_status = 0;
	}
}

/* Transmission. */

int xprt_prepare_transmit(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xprt *xprt = req->rq_xprt;
	xprt_lock g;
	// A reply that came before the retransmission makes it needless, and its length is returned. A
	// partly sent record still has to be finished, because the stream would otherwise break off
	// inside it.
	if (req->rq_reply_bytes_recvd && !req->rq_bytes_sent)
		return (int)req->rq_reply_bytes_recvd;
	if (!xprt->ops->reserve_xprt(xprt, task))
		return -EAGAIN;
	return 0;
}

void xprt_end_transmit(rpc_task *task)
{
	xprt_release_write(task->tk_rqstp->rq_xprt, task);
}

/* A back-channel reply's task carries no procedure and waits for nothing. */
static bool rpc_reply_expected(const rpc_task *task)
{
	return task->tk_msg.rpc_proc && task->tk_msg.rpc_proc->p_decode;
}

void xprt_transmit(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xprt *xprt = req->rq_xprt;
	if (!req->rq_reply_bytes_recvd) {
		// The request is queued before it is sent, since the reply can arrive before send_request
		// returns. On a retransmission it is still on the list and must not be added twice.
		if (list_empty(&req->rq_list) && rpc_reply_expected(task)) {
			xprt_lock g;
			req->rq_private_buf = req->rq_rcv_buf;
			list_add_tail(&req->rq_list, &xprt->recv);
			xprt_reset_majortimeo(req);
			// The idle timer stays off while a reply is awaited; xprt_release starts it again.
			del_timer(&xprt->timer);
		}
	} else if (!req->rq_bytes_sent) {
		return;
	}
	req->rq_connect_cookie = xprt->connect_cookie;
	req->rq_xtime = (u64)ktime_to_ns(ktime_get());
	int status = xprt->ops->send_request(task);
	if (status != 0) {
		task->tk_status = status;
		return;
	}
	task->tk_flags |= RPC_TASK_SENT;
	// The connection test, the reply test and the sleep are one step under the lock. Otherwise a
	// disconnect or a reply could wake pending just before this task joins it, and the task would
	// wait for its full time-out.
	xprt_lock g;
	xprt->ops->set_retrans_timeout(task);
	if (xprt->num_reqs > xprt->stat.max_slots)
		xprt->stat.max_slots = xprt->num_reqs;
	xprt->stat.sends++;
	// Each send adds the current queue lengths, so these sums divided by sends give averages.
	xprt->stat.req_u += xprt->stat.sends - xprt->stat.recvs;
	xprt->stat.bklog_u += xprt->backlog.qlen;
	xprt->stat.sending_u += xprt->sending.qlen;
	xprt->stat.pending_u += xprt->pending.qlen;
	if (!xprt_connected(xprt))
		task->tk_status = -ENOTCONN;
	else if (!req->rq_reply_bytes_recvd && rpc_reply_expected(task))
		rpc_sleep_on(&xprt->pending, task, xprt_timer);
}

/* Slots. */

static rpc_rqst *xprt_dynamic_alloc_slot(rpc_xprt *xprt)
{
	// The caller holds bottom halves off, so the allocation must not sleep. The slot is counted
	// first and uncounted if no memory is found.
	if (xprt->num_reqs >= xprt->max_reqs)
		return static_cast<rpc_rqst *>(ERR_PTR(-EAGAIN));
	xprt->num_reqs++;
	rpc_rqst *req = static_cast<rpc_rqst *>(kmalloc(sizeof(rpc_rqst), __GFP_NOWARN | __GFP_ZERO));
	if (req)
		return req;
	xprt->num_reqs--;
	return static_cast<rpc_rqst *>(ERR_PTR(-ENOMEM));
}

static void xprt_request_init(rpc_task *task, rpc_xprt *xprt)
{
	rpc_rqst *req = task->tk_rqstp;
	INIT_LIST_HEAD(&req->rq_list);
	// Without a client the transport's own time-outs apply and no major deadline is set.
	req->rq_timeout = task->tk_client ? task->tk_client->cl_timeout->to_initval : xprt->timeout->to_initval;
	req->rq_task = task;
	req->rq_xprt = xprt;
	req->rq_buffer = nullptr;
	/* the counter goes on the wire as it is: only its uniqueness matters */
	req->rq_xid = (__be32)xprt->xid++;
	req->rq_release_snd_buf = nullptr;
	if (task->tk_client)
		xprt_reset_majortimeo(req);
}

void xprt_alloc_slot(rpc_xprt *xprt, rpc_task *task)
{
	rpc_rqst *req;
	{
		xprt_lock g;
		if (!list_empty(&xprt->free)) {
			req = list_first_entry(&xprt->free, rpc_rqst, rq_list);
			list_del(&req->rq_list);
		} else {
			req = xprt_dynamic_alloc_slot(xprt);
			if (IS_ERR(req)) {
				int err = (int)PTR_ERR(req);
				if (err == -ENOMEM) {
					task->tk_status = -ENOMEM;
					return;
				}
				// A full pool is waited for on backlog, which xprt_free_slot wakes. The sleep
				// begins under the lock that also covers the freeing, so a slot returned meanwhile
				// is not missed.
				task->tk_status = -EAGAIN;
				rpc_sleep_on(&xprt->backlog, task, nullptr);
				return;
			}
		}
		task->tk_status = 0;
		task->tk_rqstp = req;
	}
	xprt_request_init(task, xprt);
}

void xprt_lock_and_alloc_slot(rpc_xprt *xprt, rpc_task *task)
{
	/* the slot pool grows only for the sender, so that its order follows the send lock's */
	if (xprt_lock_write(xprt, task)) {
		xprt_alloc_slot(xprt, task);
		xprt_release_write(xprt, task);
	}
}

void xprt_reserve(rpc_task *task)
{
	if (task->tk_rqstp)
		return;
	rpc_xprt *xprt = task->tk_client->cl_xprt;
	// The status is set beforehand: it stays -EAGAIN when alloc_slot puts the task to sleep
	// instead of giving it a slot.
	task->tk_timeout = 0;
	task->tk_status = -EAGAIN;
	xprt->ops->alloc_slot(xprt, task);
}

static void xprt_free_slot(rpc_xprt *xprt, rpc_rqst *req)
{
	{
		xprt_lock g;
		// With min_reqs 16 and num_reqs 18, two releases free their slots and the third goes to
		// the free list.
		if (xprt->num_reqs > xprt->min_reqs) {
			xprt->num_reqs--;
			kfree(req);
		} else {
			// xprt_request_init does not set each field, so a reused slot has to be as blank as a
			// new one; a stale rq_cong or rq_ntrans would upset the window and the RTT.
			memset(req, 0, sizeof(*req));
			list_add(&req->rq_list, &xprt->free);
		}
	}
	rpc_wake_up_next(&xprt->backlog);
}

void xprt_release(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	// A task can be made owner of the send lock while it still waits for a slot, so the lock is
	// checked here too.
	if (!req) {
		if (task->tk_client) {
			rpc_xprt *xprt = task->tk_client->cl_xprt;
			if (xprt->snd_task == task)
				xprt_release_write(xprt, task);
		}
		return;
	}
	rpc_xprt *xprt = req->rq_xprt;
	if (task->tk_ops && task->tk_ops->rpc_count_stats)
		task->tk_ops->rpc_count_stats(task, task->tk_calldata);
	else if (task->tk_client)
		rpc_count_iostats(task, task->tk_client->cl_metrics);
	{
		xprt_lock g;
		xprt->ops->release_xprt(xprt, task);
		if (xprt->ops->release_request)
			xprt->ops->release_request(task);
		// A request that ends without a reply is still on the receive list and has to leave it
		// before its memory goes, or a late reply would find it.
		if (!list_empty(&req->rq_list))
			list_del_init(&req->rq_list);
		xprt->last_used = jiffies;
		if (list_empty(&xprt->recv) && xprt->idle_timeout)
			mod_timer(&xprt->timer, xprt->last_used + xprt->idle_timeout);
	}
	if (req->rq_buffer)
		xprt->ops->buf_free(req->rq_buffer);
	if (req->rq_cred)
		put_rpccred(req->rq_cred);
	task->tk_rqstp = nullptr;
	if (req->rq_release_snd_buf)
		req->rq_release_snd_buf(req);
	// Preallocated back-channel requests return to their own pool and do not count in num_reqs.
	if (__atomic_load_n(&req->rq_bc_pa_state, __ATOMIC_RELAXED) & (1ul << RPC_BC_PA_IN_USE))
		xprt_free_bc_request(req);
	else
		xprt_free_slot(xprt, req);
}

/* Life. */

rpc_xprt *xprt_alloc(net *ns, size_t size, unsigned int num_prealloc, unsigned int max_alloc)
{
	// size is that of the class's structure, and the one pointer serves as both, so rpc_xprt has
	// to be its first member.
	rpc_xprt *xprt = static_cast<rpc_xprt *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!xprt)
		return nullptr;
	xprt->count = 1;
	INIT_LIST_HEAD(&xprt->free);
	INIT_LIST_HEAD(&xprt->recv);
	INIT_LIST_HEAD(&xprt->bc_pa_list);
	for (unsigned int i = 0; i < num_prealloc; i++) {
		rpc_rqst *req = static_cast<rpc_rqst *>(kmalloc(sizeof(rpc_rqst), GFP_KERNEL | __GFP_ZERO));
		if (!req) {
			// xprt_net is still null here, so xprt_free drops no namespace reference.
			xprt_free(xprt);
			return nullptr;
		}
		list_add(&req->rq_list, &xprt->free);
	}
	// The limit is at least the number of slots made here; equal values give a pool of fixed size.
	xprt->max_reqs = max_alloc > num_prealloc ? max_alloc : num_prealloc;
	xprt->min_reqs = xprt->num_reqs = num_prealloc;
	xprt->xprt_net = get_net(ns);
	xprt->cwnd = RPC_INITCWND;
	xprt->last_used = jiffies;
	// A random start makes it unlikely that a new transport repeats the XIDs of an earlier one.
	xprt->xid = get_random_int();
	rpc_init_wait_queue(&xprt->binding, "xprt_binding");
	rpc_init_wait_queue(&xprt->pending, "xprt_pending");
	rpc_init_priority_wait_queue(&xprt->sending, "xprt_sending");
	rpc_init_priority_wait_queue(&xprt->backlog, "xprt_backlog");
	return xprt;
}

// Frees the slots on the free list, the namespace reference and the transport. Slots in use are
// not on that list, so they must have come back before.
void xprt_free(rpc_xprt *xprt)
{
	while (!list_empty(&xprt->free)) {
		rpc_rqst *req = list_first_entry(&xprt->free, rpc_rqst, rq_list);
		list_del(&req->rq_list);
		kfree(req);
	}
	if (xprt->xprt_net)
		put_net(xprt->xprt_net);
	kfree(xprt);
}

rpc_xprt *xprt_create_transport(xprt_create_record *args)
{
	rpc_xprt_class *cls = nullptr, *t;
	{
		guard<mutex_held> g(&xprt_list_mutex);
		list_for_each_entry(t, &xprt_list, list)
			if (t->ident == args->ident) {
				cls = t;
				break;
			}
	}
	if (!cls) {
		printk(KERN_ERR "RPC: transport (%d) not supported\n", args->ident);
		return static_cast<rpc_xprt *>(ERR_PTR(-EIO));
	}
	rpc_xprt *xprt = cls->setup(args);
	if (IS_ERR(xprt))
		return xprt;
	/* a class may hand out a transport it made before: that one is live, not to be set up again */
	if (__atomic_fetch_or(&xprt->state, 1ul << XPRT_INITIALIZED, __ATOMIC_SEQ_CST) & (1ul << XPRT_INITIALIZED))
		return xprt;
	// The timer and the work are set up before the first failure below, because xprt_put leads to
	// xprt_destroy, which cancels both.
	INIT_WORK(&xprt->task_cleanup, xprt_autoclose);
	setup_timer(&xprt->timer, xprt_init_autodisconnect, reinterpret_cast<unsigned long>(xprt));
	if (xprt->idle_timeout)
		mod_timer(&xprt->timer, jiffies + xprt->idle_timeout);
	if (args->servername && strlen(args->servername) > RPC_MAXNETNAMELEN) {
		xprt->servername = nullptr;
		xprt_put(xprt);
		return static_cast<rpc_xprt *>(ERR_PTR(-EINVAL));
	}
	xprt->servername = kstrdup(args->servername ? args->servername : "", GFP_KERNEL);
	if (!xprt->servername) {
		xprt_put(xprt);
		return static_cast<rpc_xprt *>(ERR_PTR(-ENOMEM));
	}
	return xprt;
}

static void xprt_destroy(rpc_xprt *xprt)
{
	// The timer goes first since it queues task_cleanup; the work cancelled below can then not be
	// queued again by it.
	del_timer_sync(&xprt->timer);
	rpc_destroy_wait_queue(&xprt->binding);
	rpc_destroy_wait_queue(&xprt->pending);
	rpc_destroy_wait_queue(&xprt->sending);
	rpc_destroy_wait_queue(&xprt->backlog);
	cancel_work_sync(&xprt->task_cleanup);
	kfree(xprt->servername);
	xprt->ops->destroy(xprt);
}

// Takes a reference unless the count has reached 0, in which case destruction has begun and null
// is returned. A failed exchange reloads the count and the test is made again.
rpc_xprt *xprt_get(rpc_xprt *xprt)
{
	int c = __atomic_load_n(&xprt->count, __ATOMIC_RELAXED);
	do {
		if (c == 0)
			return nullptr;
	} while (!__atomic_compare_exchange_n(&xprt->count, &c, c + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return xprt;
}

// The last reference destroys the transport in the caller's context, which waits for the timer and
// the work, so the caller must be able to sleep.
void xprt_put(rpc_xprt *xprt)
{
	if (__atomic_sub_fetch(&xprt->count, 1, __ATOMIC_SEQ_CST) == 0)
		xprt_destroy(xprt);
}
