/*
 * The server transport switch: transport classes by name, the permanent
 * (listeners, datagram sockets) and temporary (accepted connections)
 * transports of each service, and the hand-over of transports with work
 * to the idle threads of a pool.
 *
 * SVCX_BUSY is the rule: a transport with it set is queued on one pool or
 * held by one thread, and nobody else serves it; svc_xprt_received
 * clears it and enqueues again, so work that came meanwhile is not lost.
 *
 * Locks: the pool lists and counters, the service's transport lists and
 * the class list are touched with software interrupts held off (socket
 * callbacks run there); a transport's send mutex orders its replies.
 */
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/cache.h>
#include <net/sunrpc/xprt.h>
#include <asm/page.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/sched/core.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/interrupt.h>
#include <qarno/kthread.h>
#include <qarno/module.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>

// A pass at this interval closes only what the previous pass had marked. A connection whose last
// request came just after one pass is marked at the next and closed at the one after, so it can
// sit idle for up to about twelve minutes.
static constexpr unsigned long SVC_AGE_INTERVAL = 6 * 60 * HZ; /* jiffies between ageing passes */

static LIST_HEAD(svc_xprt_class_list);

/* Signalled, or a service thread asked to stop; a thread not made by kthread has only signals. */
static bool svc_thread_should_stop()
{
	// A pending signal is enough by itself. kthread_should_stop reads the kthread bookkeeping of
	// the current task, so it is asked only when kthread_info is there.
	if (signal_pending(current))
		return true;
	return current->kthread_info && kthread_should_stop();
}

static void svc_age_temp_xprts(unsigned long closure);

int svc_reg_xprt_class(svc_transport_class *xcl)
{
	guard<bh_disabled> g;
	svc_transport_class *cl;
	// Names are the key by which svc_create_xprt picks a class, so a second class with the same
	// name is refused with -EEXIST. The class is linked in place, not copied, and must stay
	// allocated until it is unregistered.
	list_for_each_entry(cl, &svc_xprt_class_list, xcl_list)
		if (!strcmp(xcl->xcl_name, cl->xcl_name))
			return -EEXIST;
	list_add_tail(&xcl->xcl_list, &svc_xprt_class_list);
	return 0;
}

void svc_unreg_xprt_class(svc_transport_class *xcl)
{
	guard<bh_disabled> g;
	list_del_init(&xcl->xcl_list);
}

/* Lines that fill the buffer exactly are kept: the terminator is written only where there is room for it. */
int svc_print_xprts(char *buf, int maxlen)
{
	guard<bh_disabled> g;
	int len = 0;
	svc_transport_class *xcl;
	list_for_each_entry(xcl, &svc_xprt_class_list, xcl_list) {
		char tmp[80];
		int slen = snprintf(tmp, sizeof(tmp), "%s %d\n", xcl->xcl_name, xcl->xcl_max_payload);
		// Only whole lines go into the buffer. The first one that does not fit ends the listing,
		// even if a shorter one follows, and the return value counts just the bytes copied.
		if (slen + len > maxlen)
			break;
		memcpy(buf + len, tmp, slen);
		len += slen;
	}
	if (len < maxlen)
		buf[len] = '\0';
	return len;
}

static void svc_xprt_free(svc_xprt *xprt)
{
	// The owner is read first because xpo_free ends the life of the transport. The module
	// reference goes last, since the code of xpo_free belongs to that module.
	module *owner = xprt->xpt_class->xcl_owner;
	if (test_bit(SVCX_CACHE_AUTH, &xprt->xpt_flags))
		svcauth_unix_info_release(xprt);
	if (xprt->xpt_bc_xprt)
		xprt_put(xprt->xpt_bc_xprt);
	xprt->xpt_ops->xpo_free(xprt);
	module_put(owner);
}

void svc_xprt_put(svc_xprt *xprt)
{
	// Whoever drops the last reference frees the transport in its own context. The acquire-release
	// order makes the writes of earlier holders visible before the free.
	if (__atomic_sub_fetch(&xprt->xpt_ref, 1, __ATOMIC_ACQ_REL) == 0)
		svc_xprt_free(xprt);
}

void svc_xprt_init(net *ns, const svc_transport_class *xcl, svc_xprt *xprt, svc_server *serv)
{
	memset(xprt, 0, sizeof(*xprt));
	xprt->xpt_class = xcl;
	xprt->xpt_ops = xcl->xcl_ops;
	// This first reference belongs to the transport's existence and is dropped at the end of
	// svc_delete_xprt. Other holders, such as a thread's rq_xprt or a deferred request, take their
	// own.
	xprt->xpt_ref = 1;
	xprt->xpt_server = serv;
	INIT_LIST_HEAD(&xprt->xpt_list);
	INIT_LIST_HEAD(&xprt->xpt_ready);
	INIT_LIST_HEAD(&xprt->xpt_deferred);
	INIT_LIST_HEAD(&xprt->xpt_users);
	mutex_init(&xprt->xpt_mutex);
	rpc_init_wait_queue(&xprt->xpt_bc_pending, "xpt_bc_pending");
	// A transport is born busy, so events that arrive during its set-up cannot queue it. It is
	// first offered to threads when svc_xprt_received clears the bit, after it has been put on one
	// of the service's lists.
	set_bit(SVCX_BUSY, &xprt->xpt_flags);
	xprt->xpt_net = ns;
}

static svc_xprt *__svc_xpo_create(svc_transport_class *xcl, svc_server *serv, net *ns, int family, unsigned short port,
				  int flags)
{
	// Both addresses start zeroed, and for IPv6 the all-zero address is the wildcard, which is why
	// only the IPv4 case sets one explicitly. The port comes in host order.
	sockaddr_in sin = {};
	sockaddr_in6 sin6 = {};
	sockaddr *sap;
	size_t len;
	switch (family) {
	case PF_INET:
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = htonl(INADDR_ANY);
		sin.sin_port = htons(port);
		sap = reinterpret_cast<sockaddr *>(&sin);
		len = sizeof(sin);
		break;
	case PF_INET6:
		sin6.sin6_family = AF_INET6;
		sin6.sin6_port = htons(port);
		sap = reinterpret_cast<sockaddr *>(&sin6);
		len = sizeof(sin6);
		break;
	default:
		return static_cast<svc_xprt *>(ERR_PTR(-EAFNOSUPPORT));
	}
	return xcl->xcl_ops->xpo_create(serv, ns, sap, len, flags);
}

void svc_xprt_received(svc_xprt *xprt)
{
	// Only the holder of SVCX_BUSY may call this. Clearing a bit that somebody else owns would let
	// two threads serve the transport at once.
	if (WARN_ON_ONCE(!test_bit(SVCX_BUSY, &xprt->xpt_flags)))
		return;
	/* the last reference may go with the enqueue's caller otherwise */
	svc_xprt_get(xprt);
	// The bit has to be cleared before the enqueue, because svc_xprt_enqueue gives up on a busy
	// transport. Data flagged while the bit was set would otherwise wait for the next event.
	clear_bit(SVCX_BUSY, &xprt->xpt_flags);
	svc_xprt_enqueue(xprt);
	svc_xprt_put(xprt);
}

void svc_add_new_perm_xprt(svc_server *serv, svc_xprt *xprt)
{
	clear_bit(SVCX_TEMP, &xprt->xpt_flags);
	{
		// The transport is on the permanent list before svc_xprt_received makes it available, so a
		// thread never serves one that svc_close_net could not find.
		guard<bh_disabled> g;
		list_add(&xprt->xpt_list, &serv->sv_permsocks);
	}
	svc_xprt_received(xprt);
}

static int svc_xprt_local_port(const svc_xprt *xprt)
{
	const sockaddr *sa = reinterpret_cast<const sockaddr *>(&xprt->xpt_local);
	switch (sa->sa_family) {
	case AF_INET: return ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
	case AF_INET6: return ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
	}
	return 0;
}

int svc_create_xprt(svc_server *serv, const char *xprt_name, net *ns, const int family, const unsigned short port,
		    int flags)
{
	svc_transport_class *xcl = nullptr;
	{
		guard<bh_disabled> g;
		svc_transport_class *cl;
		list_for_each_entry(cl, &svc_xprt_class_list, xcl_list) {
			if (strcmp(xprt_name, cl->xcl_name))
				continue;
			// The module reference is taken while the list is still held still, so the class
			// cannot be unregistered between the match and the reference. It then belongs to the
			// new transport and is dropped in svc_xprt_free, or below when creation fails.
			if (!try_module_get(cl->xcl_owner))
				return -EPROTONOSUPPORT;
			xcl = cl;
			break;
		}
	}
	if (!xcl)
		return -EPROTONOSUPPORT;
	svc_xprt *newxprt = __svc_xpo_create(xcl, serv, ns, family, port, flags);
	if (IS_ERR(newxprt)) {
		module_put(xcl->xcl_owner);
		return PTR_ERR(newxprt);
	}
	svc_add_new_perm_xprt(serv, newxprt);
	// Success returns the port found in the transport's local address, not the one asked for, or 0
	// for a family without ports here. Failures are negative error codes.
	return svc_xprt_local_port(newxprt);
}

void svc_xprt_copy_addrs(svc_rqst *rqstp, svc_xprt *xprt)
{
	memcpy(&rqstp->rq_addr, &xprt->xpt_remote, xprt->xpt_remotelen);
	rqstp->rq_addrlen = xprt->xpt_remotelen;
	memcpy(&rqstp->rq_daddr, &xprt->xpt_local, xprt->xpt_locallen);
	rqstp->rq_daddrlen = xprt->xpt_locallen;
}

char *svc_print_addr(svc_rqst *rqstp, char *buf, size_t len)
{
	const sockaddr *sa = reinterpret_cast<const sockaddr *>(&rqstp->rq_addr);
	switch (sa->sa_family) {
	case AF_INET: {
		const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(sa);
		snprintf(buf, len, "%pI4, port=%u", &sin->sin_addr, ntohs(sin->sin_port));
		break;
	}
	case AF_INET6: {
		const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(sa);
		snprintf(buf, len, "%pI6, port=%u", &sin6->sin6_addr, ntohs(sin6->sin6_port));
		break;
	}
	default:
		snprintf(buf, len, "unknown address type: %d", sa->sa_family);
		break;
	}
	return buf;
}

bool svc_port_is_privileged(const sockaddr *sin)
{
	switch (sin->sa_family) {
	// Ports 0 to 1023 count as privileged: 1023 gives true, 1024 false. An unknown address family
	// is never privileged.
	case AF_INET: return ntohs(reinterpret_cast<const sockaddr_in *>(sin)->sin_port) < 1024;
	case AF_INET6: return ntohs(reinterpret_cast<const sockaddr_in6 *>(sin)->sin6_port) < 1024;
	}
	return false;
}

static bool svc_xprt_has_something_to_do(svc_xprt *xprt)
{
	// Accepting and closing need no room for a reply, so these bits count at once. Data and
	// deferred requests count only while the transport has write space, since serving them
	// produces a reply.
	if (xprt->xpt_flags & ((1ul << SVCX_CONN) | (1ul << SVCX_CLOSE)))
		return true;
	if (xprt->xpt_flags & ((1ul << SVCX_DATA) | (1ul << SVCX_DEFERRED)))
		return xprt->xpt_ops->xpo_has_wspace(xprt) != 0;
	return false;
}

void svc_xprt_enqueue(svc_xprt *xprt)
{
	if (!svc_xprt_has_something_to_do(xprt))
		return;
	svc_thread_pool *pool = svc_pool_for_cpu(xprt->xpt_server, 0);
	guard<bh_disabled> g;
	if (!list_empty(&pool->sp_threads) && !list_empty(&pool->sp_sockets))
		printk(KERN_ERR "svc_xprt_enqueue: threads and transports both waiting??\n");
	// Counted before the busy test, so the statistic includes calls that found the transport
	// already queued or held.
	pool->sp_packets++;
	// Test and set in one step decides who owns the transport. A loser can leave at once, because
	// the current owner enqueues again from svc_xprt_received and finds the flags that are still
	// set.
	if (test_and_set_bit(SVCX_BUSY, &xprt->xpt_flags))
		return;
	if (!list_empty(&pool->sp_threads)) {
		svc_rqst *rqstp = list_entry(pool->sp_threads.next, svc_rqst, rq_list);
		// The thread leaves the idle list here, before it runs, so a second transport cannot be
		// handed to it. svc_get_next_xprt recognises the hand-over by a non-null rq_xprt.
		list_del_init(&rqstp->rq_list);
		if (rqstp->rq_xprt)
			printk(KERN_ERR "svc_xprt_enqueue: server %p, rq_xprt=%p!\n", rqstp, rqstp->rq_xprt);
		rqstp->rq_xprt = xprt;
		svc_xprt_get(xprt);
		pool->sp_threads_woken++;
		wake_up(&rqstp->rq_wait);
	} else {
		// The ready list takes no reference of its own. The thread that dequeues the transport
		// takes one in svc_get_next_xprt.
		list_add_tail(&xprt->xpt_ready, &pool->sp_sockets);
		pool->sp_sockets_queued++;
	}
}

static svc_xprt *svc_xprt_dequeue(svc_thread_pool *pool)
{
	if (list_empty(&pool->sp_sockets))
		return nullptr;
	svc_xprt *xprt = list_entry(pool->sp_sockets.next, svc_xprt, xpt_ready);
	list_del_init(&xprt->xpt_ready);
	return xprt;
}

void svc_reserve(svc_rqst *rqstp, int space)
{
	// The space is what the reply still needs beyond the head already written. With 100000
	// reserved, a head of 100 and a space of 900, the claim shrinks to 1000 and 99000 go back to
	// the transport. A claim never grows here.
	space += rqstp->rq_res.head.iov_len;
	if (space < rqstp->rq_reserved) {
		svc_xprt *xprt = rqstp->rq_xprt;
		__atomic_sub_fetch(&xprt->xpt_reserved, rqstp->rq_reserved - space, __ATOMIC_RELAXED);
		rqstp->rq_reserved = space;
		// Returned space may be just what xpo_has_wspace was lacking, so the transport is offered
		// again.
		svc_xprt_enqueue(xprt);
	}
}

static void svc_xprt_release(svc_rqst *rqstp)
{
	svc_xprt *xprt = rqstp->rq_xprt;
	xprt->xpt_ops->xpo_release_rqst(rqstp);
	// A replayed request still owned by this thread is freed here. svc_defer clears the pointer
	// when it hands the request back to the cache, which keeps it from being freed under the
	// cache.
	kfree(rqstp->rq_deferred);
	rqstp->rq_deferred = nullptr;

	// Walks back over the pages the reply used and empties their slots. svc_alloc_arg fills only
	// empty slots, so the remaining pages are kept for the next request.
	while (rqstp->rq_next_page != rqstp->rq_respages) {
		page **pp = --rqstp->rq_next_page;
		if (*pp) {
			put_page(*pp);
			*pp = nullptr;
		}
	}
	rqstp->rq_res.page_len = 0;
	rqstp->rq_res.page_base = 0;

	if (rqstp->rq_res.len > (unsigned)rqstp->rq_reserved)
		printk(KERN_ERR "RPC request reserved %d but used %d\n", rqstp->rq_reserved, rqstp->rq_res.len);
	// With the head at zero, svc_reserve(0) gives back the whole reservation. It still reads
	// rq_xprt, so the pointer is cleared and the reference dropped only afterwards.
	rqstp->rq_res.head.iov_len = 0;
	svc_reserve(rqstp, 0);
	rqstp->rq_xprt = nullptr;
	svc_xprt_put(xprt);
}

void svc_wake_up(svc_server *serv)
{
	for (unsigned i = 0; i < serv->sv_nrpools; i++) {
		svc_thread_pool *pool = &serv->sv_pools[i];
		guard<bh_disabled> g;
		if (!list_empty(&pool->sp_threads)) {
			svc_rqst *rqstp = list_entry(pool->sp_threads.next, svc_rqst, rq_list);
			/* it leaves the idle list itself when it finds no transport */
			wake_up(&rqstp->rq_wait);
		} else {
			// With no idle thread to wake, the request is remembered. The next thread that finds
			// no transport in svc_get_next_xprt consumes the bit and returns -EAGAIN without
			// sleeping.
			set_bit(SP_TASK_PENDING, &pool->sp_flags);
		}
	}
}

static int svc_alloc_arg(svc_rqst *rqstp)
{
	svc_server *serv = rqstp->rq_server;
	// One page more than the message needs when its size is a multiple of the page size. With
	// 4096-byte pages and sv_max_mesg of 8192 this gives 3: one for the head, one of page data
	// (page_len 4096, len 8192) and one for the reply.
	unsigned pages = (serv->sv_max_mesg + PAGE_SIZE) / PAGE_SIZE;
	if (WARN_ON_ONCE(pages >= RPCSVC_MAXPAGES))
		pages = RPCSVC_MAXPAGES - 1;
	for (unsigned i = 0; i < pages; i++) {
		while (rqstp->rq_pages[i] == nullptr) {
			page *p = alloc_page(GFP_KERNEL);
			if (!p) {
				// Without memory the thread sleeps half a second and tries the same slot again, so
				// only a stop request or a signal ends the loop early. Pages already placed stay
				// in rq_pages for the next call.
				current->state = TASK_INTERRUPTIBLE;
				if (svc_thread_should_stop()) {
					current->state = TASK_RUNNING;
					return -EINTR;
				}
				schedule_timeout(msecs_to_jiffies(500));
				continue;
			}
			rqstp->rq_pages[i] = p;
		}
	}
	rqstp->rq_pages[pages] = nullptr; /* the end of the pages the reply may use */

	xdr_buf *arg = &rqstp->rq_arg;
	arg->head.iov_base = page_address(rqstp->rq_pages[0]);
	arg->head.iov_len = PAGE_SIZE;
	arg->pages = rqstp->rq_pages + 1;
	arg->page_base = 0;
	/* one page stays free for the reply */
	arg->page_len = (pages - 2) * PAGE_SIZE;
	arg->len = (pages - 1) * PAGE_SIZE;
	arg->tail.iov_len = 0;
	return 0;
}

static svc_xprt *svc_get_next_xprt(svc_rqst *rqstp, long timeout)
{
	svc_thread_pool *pool = rqstp->rq_pool;
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	rqstp->rq_chandle.thread_wait = 5 * HZ;
	{
		guard<bh_disabled> g;
		svc_xprt *xprt = svc_xprt_dequeue(pool);
		if (xprt) {
			rqstp->rq_xprt = xprt;
			svc_xprt_get(xprt);
			/* it waited in the ready list: the thread waits less for an upcall */
			rqstp->rq_chandle.thread_wait = 1 * HZ;
			clear_bit(SP_TASK_PENDING, &pool->sp_flags);
			return xprt;
		}
		// A wake-up that found no idle thread ends this wait before it starts. svc_recv passes the
		// -EAGAIN on, so the caller gets to run its loop.
		if (test_and_clear_bit(SP_TASK_PENDING, &pool->sp_flags))
			return static_cast<svc_xprt *>(ERR_PTR(-EAGAIN));
		// The state is set before the stop test. A signal or stop request that arrives after the
		// test then makes the task runnable again, and schedule_timeout does not sleep through it.
		current->state = TASK_INTERRUPTIBLE;
		if (svc_thread_should_stop()) {
			current->state = TASK_RUNNING;
			return static_cast<svc_xprt *>(ERR_PTR(-EINTR));
		}
		/* on the wait queue before the idle list can hand a transport over and wake it */
		add_wait_queue(&rqstp->rq_wait, &wait);
		// This happens under the same guard as the failed dequeue, so no transport can slip onto
		// the ready list unseen in between. Adding at the head makes the most recently idle thread
		// the first to be woken.
		list_add(&rqstp->rq_list, &pool->sp_threads);
	}
	long time_left = schedule_timeout(timeout);
	remove_wait_queue(&rqstp->rq_wait, &wait);
	current->state = TASK_RUNNING;

	guard<bh_disabled> g;
	if (!time_left)
		pool->sp_threads_timedout++;
	// The pointer decides, not the remaining time: a transport handed over just as the timeout ran
	// out is still served. Without one the thread is still on the idle list and has to take itself
	// off.
	svc_xprt *xprt = rqstp->rq_xprt;
	if (!xprt) {
		list_del_init(&rqstp->rq_list);
		if (svc_thread_should_stop())
			return static_cast<svc_xprt *>(ERR_PTR(-EINTR));
		return static_cast<svc_xprt *>(ERR_PTR(-EAGAIN));
	}
	return xprt;
}

static void svc_add_new_temp_xprt(svc_server *serv, svc_xprt *newxpt)
{
	{
		guard<bh_disabled> g;
		set_bit(SVCX_TEMP, &newxpt->xpt_flags);
		list_add(&newxpt->xpt_list, &serv->sv_tempsocks);
		serv->sv_tmpcnt++;
		// The first temporary connection starts the ageing timer. Its function stays set
		// afterwards, and svc_age_temp_xprts arms the timer again by itself.
		if (serv->sv_temptimer.function == nullptr) {
			setup_timer(&serv->sv_temptimer, svc_age_temp_xprts, (unsigned long)serv);
			mod_timer(&serv->sv_temptimer, jiffies + SVC_AGE_INTERVAL);
		}
	}
	svc_xprt_received(newxpt);
}

/* Over the connection limit, the oldest connection (the temporary list's tail) is closed to make room. */
static void svc_check_conn_limits(svc_server *serv)
{
	// Without a configured maximum, 8 threads allow (8 + 3) * 20 = 220 connections. The check runs
	// before the accept, so a count of 220 still passes and 221 closes one.
	unsigned limit = serv->sv_maxconn ? serv->sv_maxconn : (serv->sv_nrthreads + 3) * 20;
	if (serv->sv_tmpcnt <= (int)limit)
		return;
	svc_xprt *xprt = nullptr;
	{
		guard<bh_disabled> g;
		if (!list_empty(&serv->sv_tempsocks)) {
			if (net_ratelimit())
				printk(KERN_NOTICE "%s: too many open connections, consider increasing the %s\n",
				       serv->sv_name, serv->sv_maxconn ? "max number of connections" : "number of threads");
			xprt = list_entry(serv->sv_tempsocks.prev, svc_xprt, xpt_list);
			set_bit(SVCX_CLOSE, &xprt->xpt_flags);
			// This reference keeps the transport alive after the guard ends, when another thread
			// may already be deleting it.
			svc_xprt_get(xprt);
		}
	}
	if (xprt) {
		svc_xprt_enqueue(xprt);
		svc_xprt_put(xprt);
	}
}

/* A deferred request replayed: its saved words become the argument. */
static int svc_deferred_recv(svc_rqst *rqstp)
{
	svc_deferred_request *dr = rqstp->rq_deferred;
	// args is an array of 4-byte words, hence the shift. For a saved message of 120 bytes with a
	// 4-byte transport header, argslen is 30, the head starts at args[1] and its length is 116.
	rqstp->rq_arg.head.iov_base = dr->args + (dr->xprt_hlen >> 2);
	rqstp->rq_arg.head.iov_len = (dr->argslen << 2) - dr->xprt_hlen;
	rqstp->rq_arg.page_len = 0;
	rqstp->rq_arg.len = (dr->argslen << 2) - dr->xprt_hlen;
	rqstp->rq_prot = dr->prot;
	memcpy(&rqstp->rq_addr, &dr->addr, dr->addrlen);
	rqstp->rq_addrlen = dr->addrlen;
	memcpy(&rqstp->rq_daddr, &dr->daddr, sizeof(rqstp->rq_daddr));
	rqstp->rq_daddrlen = reinterpret_cast<sockaddr *>(&dr->daddr)->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
	rqstp->rq_xprt_hlen = dr->xprt_hlen;
	/* the argument lives in the saved copy: the reply may start at the first page, whatever the last request left */
	rqstp->rq_respages = rqstp->rq_pages;
	rqstp->rq_next_page = rqstp->rq_respages + 1;
	return rqstp->rq_arg.len;
}

static svc_deferred_request *svc_deferred_dequeue(svc_xprt *xprt)
{
	if (!test_bit(SVCX_DEFERRED, &xprt->xpt_flags))
		return nullptr;
	guard<bh_disabled> g;
	svc_deferred_request *dr = nullptr;
	if (!list_empty(&xprt->xpt_deferred)) {
		dr = list_entry(xprt->xpt_deferred.next, svc_deferred_request, handle.recent);
		list_del_init(&dr->handle.recent);
	} else {
		// The flag is cleared only when the list is found empty, under the same guard svc_revisit
		// uses to add. A set flag with an empty list is therefore normal and costs one extra look.
		clear_bit(SVCX_DEFERRED, &xprt->xpt_flags);
	}
	return dr;
}

static void svc_revisit(cache_deferred_handle *dreq, int too_many)
{
	svc_deferred_request *dr = container_of(dreq, svc_deferred_request, handle);
	svc_xprt *xprt = dr->xprt;
	bool queued = false;
	{
		guard<bh_disabled> g;
		// Runs when the cache has its answer or gives up on the request. The request is queued for
		// replay unless there are too many or the transport is dead; then it is freed. The
		// reference svc_defer took is dropped in both cases.
		set_bit(SVCX_DEFERRED, &xprt->xpt_flags);
		if (!too_many && !test_bit(SVCX_DEAD, &xprt->xpt_flags)) {
			dr->xprt = nullptr;
			list_add(&dr->handle.recent, &xprt->xpt_deferred);
			queued = true;
		}
	}
	if (queued)
		svc_xprt_enqueue(xprt);
	else
		kfree(dr);
	svc_xprt_put(xprt);
}

static cache_deferred_handle *svc_defer(cache_request_handle *req)
{
	svc_rqst *rqstp = container_of(req, svc_rqst, rq_chandle);
	// Only requests held entirely in the head can be saved, and only while rq_usedeferral allows
	// it. A null return tells the cache that this request will not be revisited.
	if (rqstp->rq_arg.page_len || !rqstp->rq_usedeferral)
		return nullptr;
	svc_deferred_request *dr;
	// A replayed request that must wait again reuses its saved copy. Taking it out of rq_deferred
	// moves ownership to the cache, away from svc_xprt_release.
	if (rqstp->rq_deferred) {
		dr = rqstp->rq_deferred;
		rqstp->rq_deferred = nullptr;
	} else {
		/* the whole received message, transport framing included, in whole words */
		size_t skip = rqstp->rq_arg.len - rqstp->rq_arg.head.iov_len;
		size_t size = sizeof(svc_deferred_request) + rqstp->rq_arg.len;
		dr = static_cast<svc_deferred_request *>(kmalloc(size, GFP_KERNEL));
		if (!dr)
			return nullptr;
		dr->handle.owner = rqstp->rq_server;
		dr->prot = rqstp->rq_prot;
		memcpy(&dr->addr, &rqstp->rq_addr, rqstp->rq_addrlen);
		dr->addrlen = rqstp->rq_addrlen;
		memcpy(&dr->daddr, &rqstp->rq_daddr, sizeof(dr->daddr));
		dr->argslen = rqstp->rq_arg.len >> 2;
		dr->xprt_hlen = rqstp->rq_xprt_hlen;
		memcpy(dr->args, static_cast<char *>(rqstp->rq_arg.head.iov_base) - skip, dr->argslen << 2);
	}
	svc_xprt_get(rqstp->rq_xprt);
	dr->xprt = rqstp->rq_xprt;
	rqstp->rq_dropme = 1;
	dr->handle.revisit = svc_revisit;
	return &dr->handle;
}

static int svc_handle_xprt(svc_rqst *rqstp, svc_xprt *xprt)
{
	svc_server *serv = rqstp->rq_server;
	int len = 0;
	// Closing comes before any other work, so pending data on a closing transport is not read. The
	// caller's own reference keeps the transport valid until svc_xprt_release.
	if (test_bit(SVCX_CLOSE, &xprt->xpt_flags)) {
		svc_delete_xprt(xprt);
		/* leave SVCX_BUSY set on the dead transport */
		return 0;
	}
	if (test_bit(SVCX_LISTENER, &xprt->xpt_flags)) {
		// The reference is for the connection about to be accepted, which drops it in
		// svc_xprt_free. The listener's own reference keeps the module loaded meanwhile, and a
		// failed accept gives the new one back.
		__module_get(xprt->xpt_class->xcl_owner);
		svc_check_conn_limits(xprt->xpt_server);
		svc_xprt *newxpt = xprt->xpt_ops->xpo_accept(xprt);
		if (newxpt)
			svc_add_new_temp_xprt(serv, newxpt);
		else
			module_put(xprt->xpt_class->xcl_owner);
	} else if (xprt->xpt_ops->xpo_has_wspace(xprt)) {
		rqstp->rq_deferred = svc_deferred_dequeue(xprt);
		if (rqstp->rq_deferred)
			len = svc_deferred_recv(rqstp);
		else
			len = xprt->xpt_ops->xpo_recvfrom(rqstp);
		// The largest possible reply is reserved until its real size is known. svc_reserve lowers
		// the claim, and svc_xprt_release returns what is left.
		rqstp->rq_reserved = serv->sv_max_mesg;
		__atomic_add_fetch(&xprt->xpt_reserved, rqstp->rq_reserved, __ATOMIC_RELAXED);
	}
	// The request has been read, so the transport is released before the request is processed.
	// Another thread can then receive the next one from the same connection.
	svc_xprt_received(xprt);
	return len;
}

int svc_recv(svc_rqst *rqstp, long timeout)
{
	svc_server *serv = rqstp->rq_server;
	if (rqstp->rq_xprt)
		printk(KERN_ERR "svc_recv: service %p, transport not NULL!\n", rqstp);
	if (waitqueue_active(&rqstp->rq_wait))
		printk(KERN_ERR "svc_recv: service %p, wait queue active!\n", rqstp);

	int err = svc_alloc_arg(rqstp);
	if (err)
		return err;
	_cond_resched();
	if (svc_thread_should_stop())
		return -EINTR;

	svc_xprt *xprt = svc_get_next_xprt(rqstp, timeout);
	if (IS_ERR(xprt))
		return PTR_ERR(xprt);

	int len = svc_handle_xprt(rqstp, xprt);
	// No request for the caller: a connection was accepted, the transport was closed or nothing
	// complete arrived. Everything taken is released here. After a positive return the caller must
	// finish with svc_send or svc_drop, which do that release.
	if (len <= 0) {
		rqstp->rq_res.len = 0;
		svc_xprt_release(rqstp);
		return -EAGAIN;
	}
	clear_bit(SVCX_OLD, &xprt->xpt_flags);
	rqstp->rq_secure = svc_port_is_privileged(reinterpret_cast<sockaddr *>(&rqstp->rq_addr));
	rqstp->rq_chandle.defer = svc_defer;
	if (serv->sv_stats)
		serv->sv_stats->netcnt++;
	return len;
}

void svc_drop(svc_rqst *rqstp) { svc_xprt_release(rqstp); }

int svc_send(svc_rqst *rqstp)
{
	svc_xprt *xprt = rqstp->rq_xprt;
	if (!xprt)
		return -EFAULT;
	// svc_xprt_release calls this hook again below, so an implementation has to accept a second
	// call for the same request.
	xprt->xpt_ops->xpo_release_rqst(rqstp);

	xdr_buf *xb = &rqstp->rq_res;
	xb->len = xb->head.iov_len + xb->page_len + xb->tail.iov_len;

	int len;
	{
		guard<mutex_held> g(&xprt->xpt_mutex);
		// Tested under the send mutex, after any wait for an earlier reply, so a transport closed
		// during that wait is not written to.
		if (test_bit(SVCX_DEAD, &xprt->xpt_flags) || test_bit(SVCX_CLOSE, &xprt->xpt_flags))
			len = -ENOTCONN;
		else
			len = xprt->xpt_ops->xpo_sendto(rqstp);
	}
	rpc_wake_up(&xprt->xpt_bc_pending);
	svc_xprt_release(rqstp);
	// A peer that has gone or cannot take the reply is not an error for the service; the reply is
	// lost and the caller sees 0.
	if (len == -ECONNREFUSED || len == -ENOTCONN || len == -EAGAIN)
		len = 0;
	return len;
}

/*
 * Every ageing pass marks the connections SVCX_OLD; one still marked at
 * the next pass, idle (no reference but the list's) and not busy, is
 * closed. A request clears the mark.
 */
static void svc_age_temp_xprts(unsigned long closure)
{
	svc_server *serv = reinterpret_cast<svc_server *>(closure);
	LIST_HEAD(to_be_aged);
	{
		guard<bh_disabled> g;
		list_head *le, *next;
		list_for_each_safe(le, next, &serv->sv_tempsocks) {
			svc_xprt *xprt = list_entry(le, svc_xprt, xpt_list);
			if (!test_and_set_bit(SVCX_OLD, &xprt->xpt_flags))
				continue;
			if (__atomic_load_n(&xprt->xpt_ref, __ATOMIC_RELAXED) > 1 || test_bit(SVCX_BUSY, &xprt->xpt_flags))
				continue;
			// Moved to a private list so that the closing below runs without the guard. The
			// connection is no longer on the service's list, and SVCX_DETACHED tells
			// svc_delete_xprt not to unlink it again.
			list_del_init(le);
			list_add(le, &to_be_aged);
		}
	}
	while (!list_empty(&to_be_aged)) {
		list_head *le = to_be_aged.next;
		list_del_init(le);
		svc_xprt *xprt = list_entry(le, svc_xprt, xpt_list);
		set_bit(SVCX_CLOSE, &xprt->xpt_flags);
		set_bit(SVCX_DETACHED, &xprt->xpt_flags);
		svc_xprt_enqueue(xprt);
	}
	mod_timer(&serv->sv_temptimer, jiffies + SVC_AGE_INTERVAL);
}

static void call_xpt_users(svc_xprt *xprt)
{
	guard<bh_disabled> g;
	while (!list_empty(&xprt->xpt_users)) {
		svc_xprt_user *u = list_first_entry(&xprt->xpt_users, svc_xprt_user, list);
		// Unlinked before its callback, so the callback may free the entry. Callbacks run with
		// software interrupts held off and must not sleep.
		list_del(&u->list);
		u->callback(u);
	}
}

void svc_delete_xprt(svc_xprt *xprt)
{
	svc_server *serv = xprt->xpt_server;
	/* only one thread may delete a transport */
	if (test_and_set_bit(SVCX_DEAD, &xprt->xpt_flags))
		BUG();
	xprt->xpt_ops->xpo_detach(xprt);
	{
		guard<bh_disabled> g;
		if (!test_and_set_bit(SVCX_DETACHED, &xprt->xpt_flags))
			list_del_init(&xprt->xpt_list);
		WARN_ON_ONCE(!list_empty(&xprt->xpt_ready));
		if (test_bit(SVCX_TEMP, &xprt->xpt_flags))
			serv->sv_tmpcnt--;
	}
	svc_deferred_request *dr;
	// SVCX_DEAD is already set, so svc_revisit adds nothing more, and this loop empties the list
	// for good.
	while ((dr = svc_deferred_dequeue(xprt)) != nullptr)
		kfree(dr);
	call_xpt_users(xprt);
	// Drops the reference from svc_xprt_init. The memory goes now, or when the last thread or
	// deferred request lets go.
	svc_xprt_put(xprt);
}

void svc_close_xprt(svc_xprt *xprt)
{
	set_bit(SVCX_CLOSE, &xprt->xpt_flags);
	// Setting the bit here makes this caller the owner, with the right to delete at once.
	if (test_and_set_bit(SVCX_BUSY, &xprt->xpt_flags))
		/* the thread that holds it, or the next one given it, deletes it */
		return;
	svc_delete_xprt(xprt);
}

static int svc_close_list(list_head *xprt_list, net *ns)
{
	int ret = 0;
	guard<bh_disabled> g;
	svc_xprt *xprt;
	list_for_each_entry(xprt, xprt_list, xpt_list) {
		if (xprt->xpt_net != ns)
			continue;
		ret++;
		set_bit(SVCX_CLOSE, &xprt->xpt_flags);
		// The walk stays valid because the enqueue links through xpt_ready and leaves xpt_list
		// alone. The count includes transports already closing, which keeps svc_close_net going
		// until they are gone.
		svc_xprt_enqueue(xprt);
	}
	return ret;
}

static svc_xprt *svc_dequeue_net(svc_server *serv, net *ns)
{
	guard<bh_disabled> g;
	for (unsigned i = 0; i < serv->sv_nrpools; i++) {
		svc_thread_pool *pool = &serv->sv_pools[i];
		svc_xprt *xprt, *tmp;
		list_for_each_entry_safe(xprt, tmp, &pool->sp_sockets, xpt_ready) {
			if (xprt->xpt_net != ns)
				continue;
			list_del_init(&xprt->xpt_ready);
			return xprt;
		}
	}
	return nullptr;
}

static void svc_clean_up_xprts(svc_server *serv, net *ns)
{
	svc_xprt *xprt;
	// A transport on a ready list is busy but held by no thread, so whoever takes it off may
	// delete it. This also works when the service has no threads left.
	while ((xprt = svc_dequeue_net(serv, ns))) {
		set_bit(SVCX_CLOSE, &xprt->xpt_flags);
		svc_delete_xprt(xprt);
	}
}

void svc_close_net(svc_server *serv, net *ns)
{
	int delay = 0;
	// Transports held by threads are deleted by those threads, so the lists are checked again
	// after a sleep that grows by a millisecond each round: 0, 1, 2 and so on.
	while (svc_close_list(&serv->sv_permsocks, ns) + svc_close_list(&serv->sv_tempsocks, ns)) {
		svc_clean_up_xprts(serv, ns);
		msleep(delay++);
	}
}

svc_xprt *svc_find_xprt(svc_server *serv, const char *xcl_name, net *ns, const sa_family_t af, const unsigned short port)
{
	if (!serv || !xcl_name)
		return nullptr;
	guard<bh_disabled> g;
	svc_xprt *xprt;
	list_for_each_entry(xprt, &serv->sv_permsocks, xpt_list) {
		if (xprt->xpt_net != ns)
			continue;
		if (strcmp(xprt->xpt_class->xcl_name, xcl_name))
			continue;
		if (af != AF_UNSPEC && af != reinterpret_cast<sockaddr *>(&xprt->xpt_local)->sa_family)
			continue;
		if (port != 0 && port != svc_xprt_local_port(xprt))
			continue;
		// The reference is taken under the guard, before the transport can leave the list. The
		// caller has to drop it with svc_xprt_put.
		svc_xprt_get(xprt);
		return xprt;
	}
	return nullptr;
}

int svc_xprt_names(svc_server *serv, char *buf, const int buflen)
{
	if (!serv)
		return 0;
	guard<bh_disabled> g;
	int totlen = 0;
	buf[0] = '\0';
	svc_xprt *xprt;
	list_for_each_entry(xprt, &serv->sv_permsocks, xpt_list) {
		char *pos = buf + totlen;
		int left = buflen - totlen;
		int len = snprintf(pos, left, "%s %u\n", xprt->xpt_class->xcl_name, svc_xprt_local_port(xprt));
		// A length equal to the space left means that the terminator pushed out a character, so it
		// counts as too long. The caller then gets an empty string and an error, never a partial
		// list.
		if (len < 0 || len >= left) {
			buf[0] = '\0';
			return -ENAMETOOLONG;
		}
		totlen += len;
	}
	return totlen;
}

/* The pool-statistics file of a service: a header line, then one line per pool. */
static void *svc_pool_stats_start(seq_file *m, loff_t *pos)
{
	unsigned pidx = (unsigned)*pos;
	svc_server *serv = static_cast<svc_server *>(m->private_data);
	if (!pidx)
		return SEQ_START_TOKEN;
	// Position 0 is the header and position n is pool n - 1. With two pools, 1 and 2 give pools 0
	// and 1, and 3 ends the file.
	return pidx > serv->sv_nrpools ? nullptr : &serv->sv_pools[pidx - 1];
}

static void *svc_pool_stats_next(seq_file *m, void *p, loff_t *pos)
{
	svc_server *serv = static_cast<svc_server *>(m->private_data);
	svc_thread_pool *pool = static_cast<svc_thread_pool *>(p);
	++*pos;
	if (p == SEQ_START_TOKEN)
		return serv->sv_nrpools ? &serv->sv_pools[0] : nullptr;
	unsigned pidx = pool - &serv->sv_pools[0];
	return pidx + 1 < serv->sv_nrpools ? &serv->sv_pools[pidx + 1] : nullptr;
}

static void svc_pool_stats_stop(seq_file *, void *) {}

static int svc_pool_stats_show(seq_file *m, void *p)
{
	if (p == SEQ_START_TOKEN) {
		seq_puts(m, "# pool packets-arrived sockets-enqueued threads-woken threads-timedout\n");
		return 0;
	}
	svc_thread_pool *pool = static_cast<svc_thread_pool *>(p);
	seq_printf(m, "%u %lu %lu %lu %lu\n", pool->sp_id, pool->sp_packets, pool->sp_sockets_queued,
		   pool->sp_threads_woken, pool->sp_threads_timedout);
	return 0;
}

static const seq_operations svc_pool_stats_seq_ops = {
	.start = svc_pool_stats_start,
	.stop = svc_pool_stats_stop,
	.next = svc_pool_stats_next,
	.show = svc_pool_stats_show,
};

int svc_pool_stats_open(svc_server *serv, file *f)
{
	int err = seq_open(f, &svc_pool_stats_seq_ops);
	// seq_open stores its seq_file in the file's private_data, so the service can be attached only
	// after it succeeds.
	if (!err)
		static_cast<seq_file *>(f->private_data)->private_data = serv;
	return err;
}
