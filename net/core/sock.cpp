/*
 * Protocol sockets: allocation, cloning and freeing of socks, the owner
 * lock that serialises user calls against reception (with its backlog),
 * the default wake-up callbacks, queueing of received buffers, socket
 * timers, and the stub operations of unsupported socket_ops slots.
 *
 * The owner lock is two halves on this one processor: bottom halves held
 * off for the short section, and the owned word across sleeps. Reception
 * takes only the first; finding the sock owned, it queues on the backlog,
 * which release_sock hands to the protocol before it lets the lock go.
 */
#include <net/dst.h>
#include <net/inet_timewait_sock.h>
#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/filter.h>
#include <qarno/fs.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>

constinit int sysctl_wmem_max = 163840, sysctl_rmem_max = 163840;
// sock_init_data copies the two defaults into sndbuf and rcvbuf, so a change made here later
// reaches only socks initialised after it.
constinit int sysctl_wmem_default = 163840, sysctl_rmem_default = 163840;
constinit int sysctl_optmem_max = 10240;

// There is one namespace: the argument is ignored and init_net answers for each sock.
net *sock_net(const sock *) { return &init_net; }

// Null for a sock with no wait block, as after sock_orphan or fresh from sk_clone_lock. The
// default callbacks ask wq_has_sleeper first; sk_wait_data does not, so it needs a sock with a
// socket.
wait_queue_head *sk_sleep(const sock *sk) { return sk->wait ? &sk->wait->wait : nullptr; }

bool wq_has_sleeper(const sock *sk) { return sk->wait && waitqueue_active(&sk->wait->wait); }

int sock_error(sock *sk)
{
	// The plain load spares the common no-error case an atomic write. The exchange then hands an
	// error to one caller only: with err at 104 the first call returns -104 and the next returns
	// 0.
	if (!__atomic_load_n(&sk->err, __ATOMIC_RELAXED))
		return 0;
	return -__atomic_exchange_n(&sk->err, 0, __ATOMIC_RELAXED);
}

/* Every word but the next links, which a lookup still walking a stale chain must see end. */
static void clear_except(sock *sk, int size, const void *keep1, const void *keep2)
{
	char *p = reinterpret_cast<char *>(sk), *end = p + size;
	const char *k1 = static_cast<const char *>(keep1), *k2 = static_cast<const char *>(keep2);
	// Sorting the two kept words lets three memsets cover the gaps in address order. With 8-byte
	// pointers, size 200 and kept words at offsets 40 and 16, the pair is swapped and bytes 0-15,
	// 24-39 and 48-199 are cleared.
	if (k2 && k2 < k1) {
		const char *t = k1;
		k1 = k2;
		k2 = t;
	}
	memset(p, 0, k1 - p);
	if (!k2) {
		memset(const_cast<char *>(k1) + sizeof(void *), 0, end - (k1 + sizeof(void *)));
		return;
	}
	memset(const_cast<char *>(k1) + sizeof(void *), 0, k2 - (k1 + sizeof(void *)));
	memset(const_cast<char *>(k2) + sizeof(void *), 0, end - (k2 + sizeof(void *)));
}

// For socks that sit on a second chain through bind_link as well. The signature is the one
// sk_prot_alloc calls through clear_sk.
void sk_prot_clear_portaddr_nulls(sock *sk, int size) { clear_except(sk, size, &sk->bind_link.next, &sk->hash_link.next); }

static sock *sk_prot_alloc(proto *prot, gfp_t priority)
{
	sock *sk;
	if (prot->slab) {
		// The zeroing flag is stripped because the allocator would wipe the whole object, next
		// link included; the clearing is done by hand below.
		sk = static_cast<sock *>(kmem_cache_alloc(prot->slab, priority & ~__GFP_ZERO));
		if (!sk)
			return nullptr;
		if (prot->clear_sk)
			prot->clear_sk(sk, prot->obj_size);
		else
			clear_except(sk, prot->obj_size, &sk->hash_link.next, nullptr);
	} else {
		// Without a slab of its own the object has no link to preserve, so the allocator zeroes
		// all of it.
		sk = static_cast<sock *>(kmalloc(prot->obj_size, priority | __GFP_ZERO));
		if (!sk)
			return nullptr;
	}
	// Each sock pins its protocol's module until sk_prot_free. On failure the memory goes back to
	// the allocator it came from.
	if (!try_module_get(prot->owner)) {
		if (prot->slab)
			kmem_cache_free(prot->slab, sk);
		else
			kfree(sk);
		return nullptr;
	}
	// -1 stands for no queue chosen; the 0 left by the clearing would read as a queue number.
	sk->tx_queue = -1;
	return sk;
}

static void sk_prot_free(proto *prot, sock *sk)
{
	// The owner is read first and its reference dropped last, because prot itself may lie in the
	// module's memory.
	module *owner = prot->owner;
	if (prot->slab)
		kmem_cache_free(prot->slab, sk);
	else
		kfree(sk);
	module_put(owner);
}

static lock_class_key sk_lock_wq_key;

sock *sk_alloc(net *, int family, gfp_t priority, proto *prot)
{
	sock *sk = sk_prot_alloc(prot, priority | __GFP_ZERO);
	if (!sk)
		return nullptr;
	sk->family = family;
	// prot may be changed during the sock's life; prot_creator keeps the protocol whose cache and
	// module the final free must use.
	sk->prot = sk->prot_creator = prot;
	sk->owned = 0;
	__init_waitqueue_head(&sk->lock_wait, "&sk->sk_lock.wq", &sk_lock_wq_key);
	// This one unit stands for the sock itself and is dropped by sk_free. Anything else counted in
	// wmem_alloc keeps the memory alive beyond that.
	sk->wmem_alloc = 1;
	return sk;
}

void __sk_free(sock *sk)
{
	// The destructor runs first, while the filter, credentials and pid are still in place for it.
	if (sk->destruct)
		sk->destruct(sk);
	if (socket_filter *filter = sk->filter) {
		sk->filter = nullptr;
		sk_filter_uncharge(sk, filter);
	}
	// The two flags share a single count on the timestamp switch, so one disable answers for
	// either or both, just as sk_clone_lock makes one enable.
	if (sock_flag(sk, SKF_TIMESTAMP) || sock_flag(sk, SKF_TS_RX_SOFTWARE)) {
		sock_reset_flag(sk, SKF_TIMESTAMP);
		sock_reset_flag(sk, SKF_TS_RX_SOFTWARE);
		net_disable_timestamp();
	}
	if (sk->peer_cred)
		put_cred(sk->peer_cred);
	put_pid(sk->peer_pid);
	sk_prot_free(sk->prot_creator, sk);
}

void sk_free(sock *sk)
{
	// With 4096 still charged for sending, the count goes from 4097 to 4096 and the sock stays;
	// __sk_free is then left to whoever brings it to zero.
	if (__atomic_sub_fetch(&sk->wmem_alloc, 1, __ATOMIC_RELAXED) == 0)
		__sk_free(sk);
}

void sk_release_kernel(sock *sk)
{
	if (!sk || !sk->socket)
		return;
	// sock_release can drop the socket's own reference, so this extra one keeps sk valid until the
	// last line.
	sock_hold(sk);
	sock_release(sk->socket);
	sock_put(sk);
}

sock *sk_clone_lock(const sock *sk, gfp_t priority)
{
	// No lock is taken for the child: it comes back with owned at 0. The new object is taken from
	// the cache of sk->prot, so the copy below is sized by that same protocol.
	sock *newsk = sk_prot_alloc(sk->prot, priority);
	if (!newsk)
		return nullptr;
	/* Everything but the lookup link, the queue cache and the count. */
	hlist_node hash_link = newsk->hash_link;
	int tx_queue = newsk->tx_queue;
	// The copy brings over the parent's queues, counters and pointers too. A field that owns or
	// counts something must therefore be reset below or given its own reference, and a new field
	// of that kind needs the same.
	memcpy(newsk, sk, sk->prot->obj_size);
	newsk->hash_link = hash_link;
	newsk->tx_queue = tx_queue;
	/* It came from the cache of the protocol in use, which may not be the one that made the parent. */
	newsk->prot_creator = sk->prot;

	newsk->owned = 0;
	__init_waitqueue_head(&newsk->lock_wait, "&sk->sk_lock.wq", &sk_lock_wq_key);
	newsk->backlog_head = newsk->backlog_tail = nullptr;
	newsk->backlog_len = 0;
	// Queued buffers stay with the parent, so the child's charges start from nothing, apart from
	// the one unit that sk_free takes from wmem_alloc.
	newsk->rmem_alloc = 0;
	newsk->wmem_alloc = 1;
	newsk->omem_alloc = 0;
	skb_queue_head_init(&newsk->receive_queue);
	skb_queue_head_init(&newsk->write_queue);
	skb_queue_head_init(&newsk->error_queue);
	newsk->dst_cache = nullptr;
	newsk->rx_dst = nullptr;
	newsk->wmem_queued = 0;
	newsk->forward_alloc = 0;
	newsk->send_head = nullptr;
	newsk->userlocks = sk->userlocks & ~SOCK_BINDPORT_LOCK;
	sock_reset_flag(newsk, SKF_DONE);
	/* What the parent holds references on is the clone's only with references of its own. */
	newsk->frag.page = nullptr;
	newsk->frag.offset = 0;
	// sock_def_destruct frees protinfo; a shared pointer would be freed once for the parent and
	// again for the child.
	newsk->protinfo = nullptr;
	if (newsk->peer_pid)
		get_pid(newsk->peer_pid);
	if (newsk->peer_cred)
		get_cred(newsk->peer_cred);

	// The pid, credential and filter references are all taken before the step that can fail, so
	// the free on that path drops just what the child holds.
	if (newsk->filter)
		sk_filter_charge(newsk, newsk->filter);

	if ((sk->policy_in || sk->policy_out) && __xfrm_sk_clone_policy(newsk)) {
		/* the copies made before the failure are linked: they go with the child */
		xfrm_sk_free_policy(newsk);
		// The destructor was copied from the parent and must not run on a half-built child.
		newsk->destruct = nullptr;
		/* The stamp switch was never turned up for this child: the free must not turn it down. */
		sock_reset_flag(newsk, SKF_TIMESTAMP);
		sock_reset_flag(newsk, SKF_TS_RX_SOFTWARE);
		// wmem_alloc is 1 here, so this goes straight on to __sk_free whatever refcount was copied
		// from the parent.
		sk_free(newsk);
		return nullptr;
	}

	newsk->err = 0;
	newsk->priority = 0;
	newsk->refcount = 2; /* the caller's and the hash tables' */
	// The child has neither socket nor wait block until sock_graft attaches them.
	newsk->socket = nullptr;
	newsk->wait = nullptr;
	if (newsk->prot->sockets_allocated)
		sk_sockets_allocated_add(newsk->prot, 1);
	if (sock_flag(newsk, SKF_TIMESTAMP) || sock_flag(newsk, SKF_TS_RX_SOFTWARE))
		net_enable_timestamp();
	return newsk;
}

void sock_edemux(skbuff *skb)
{
	sock *sk = skb->sk;
	/* A TIME-WAIT sock shares only the common header: it has its own release. */
	if (sk->state == TCP_TIME_WAIT)
		inet_twsk_put(reinterpret_cast<inet_timewait_sock *>(sk));
	else
		sock_put(sk);
}

void sock_orphan(sock *sk)
{
	// With bottom halves off, reception on this processor sees the sock either fully attached or
	// fully detached. SKF_DEAD keeps sock_queue_rcv_skb from calling data_ready, and the null wait
	// makes wq_has_sleeper false.
	local_bh_disable();
	sock_set_flag(sk, SKF_DEAD);
	sk->socket = nullptr;
	sk->tx_queue = -1;
	sk->wait = nullptr;
	local_bh_enable();
}

void sock_graft(sock *sk, socket *parent)
{
	local_bh_disable();
	// The wait block is borrowed from the socket, which is why sock_orphan only forgets the
	// pointer and frees nothing.
	sk->wait = parent->wait;
	parent->sk = sk;
	sk->socket = parent;
	local_bh_enable();
}

void xfrm_sk_free_policy(sock *sk)
{
	// Clearing each pointer makes a second call harmless. The index passed is XFRM_POLICY_MAX plus
	// the direction: 0 for in, 1 for out.
	if (sk->policy_in) {
		xfrm_policy_delete(sk->policy_in, XFRM_POLICY_MAX);
		sk->policy_in = nullptr;
	}
	if (sk->policy_out) {
		xfrm_policy_delete(sk->policy_out, XFRM_POLICY_MAX + 1);
		sk->policy_out = nullptr;
	}
}

void sk_common_release(sock *sk)
{
	// The protocol's hooks run while the socket is still attached. The final put may not be the
	// last one, so the policies and the fragment page are given up here and do not wait for the
	// remaining holders.
	if (sk->prot->destroy)
		sk->prot->destroy(sk);
	if (sk->prot->unhash)
		sk->prot->unhash(sk);
	sock_orphan(sk);
	xfrm_sk_free_policy(sk);
	if (sk->frag.page) {
		put_page(sk->frag.page);
		sk->frag.page = nullptr;
	}
	sock_put(sk);
}

/* Default callbacks. */

void sock_def_wakeup(sock *sk)
{
	if (wq_has_sleeper(sk))
		wake_up_interruptible_all(sk_sleep(sk));
}

void sock_def_readable(sock *sk, int)
{
	// The key lets poll waiters skip events they did not ask for, and the sync form hints that the
	// waker is about to give up the processor.
	if (wq_has_sleeper(sk))
		__wake_up_sync_key(sk_sleep(sk), WAKE_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>(uintptr_t(POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND)));
	if (sock_flag(sk, SKF_FASYNC))
		sock_wake_async(sk->socket, SOCK_WAKE_WAITD, POLL_IN);
}

void sock_def_write_space(sock *sk)
{
	int wmem = __atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED);
	// Writers are woken only when at least half the send buffer is free. With sndbuf 163840, a
	// charge of 81920 wakes sleepers and 81921 does not; the signal below needs strictly less than
	// 81920.
	if ((wmem << 1) > sk->sndbuf)
		return;
	if (wq_has_sleeper(sk))
		__wake_up_sync_key(sk_sleep(sk), WAKE_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>(uintptr_t(POLLOUT | POLLWRBAND)));
	if (wmem < (sk->sndbuf >> 1) && sock_flag(sk, SKF_FASYNC))
		sock_wake_async(sk->socket, SOCK_WAKE_SPACE, POLL_OUT);
}

void sock_def_error_report(sock *sk)
{
	if (wq_has_sleeper(sk))
		__wake_up(sk_sleep(sk), WAKE_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t(POLLERR)));
	if (sock_flag(sk, SKF_FASYNC))
		sock_wake_async(sk->socket, SOCK_WAKE_IO, POLL_ERR);
}

void sock_def_destruct(sock *sk)
{
	kfree(sk->protinfo);
	sk->protinfo = nullptr;
}

void sock_init_data(socket *sock, ::sock *sk)
{
	// Completes a sock from sk_alloc, which leaves the reference count unset. A null socket is
	// accepted and leaves the sock with no wait block.
	skb_queue_head_init(&sk->receive_queue);
	skb_queue_head_init(&sk->write_queue);
	skb_queue_head_init(&sk->error_queue);
	sk->send_head = nullptr;
	init_timer(&sk->timer);
	sk->alloc_flags = GFP_KERNEL;
	sk->rcvbuf = sysctl_rmem_default;
	sk->sndbuf = sysctl_wmem_default;
	sk->state = TCP_CLOSE;
	sk->socket = sock;
	sock_set_flag(sk, SKF_ZAPPED);
	if (sock) {
		sk->type = sock->type;
		sk->wait = sock->wait;
		sock->sk = sk;
	} else {
		sk->wait = nullptr;
	}
	// A protocol wanting callbacks of its own must install them after this call, which overwrites
	// all five.
	sk->state_change = sock_def_wakeup;
	sk->data_ready = sock_def_readable;
	sk->write_space = sock_def_write_space;
	sk->error_report = sock_def_error_report;
	sk->destruct = sock_def_destruct;
	sk->frag.page = nullptr;
	sk->frag.offset = 0;
	sk->peek_off = -1;
	sk->peer_pid = nullptr;
	sk->peer_cred = nullptr;
	sk->write_pending = 0;
	sk->rcvlowat = 1;
	sk->rcvtimeo = MAX_SCHEDULE_TIMEOUT;
	sk->sndtimeo = MAX_SCHEDULE_TIMEOUT;
	sk->stamp = ktime_set(-1, 0);
	sk->refcount = 1;
	sk->drops = 0;
}

/* The owner lock. */

static void __lock_sock(sock *sk)
{
	// Entered and left with bottom halves off; they are on only around schedule, so the owner can
	// run and release the sock.
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	for (;;) {
		// Joining the queue before bottom halves come on closes the gap: a release in between
		// marks this task runnable, and schedule does not leave it asleep.
		prepare_to_wait_exclusive(&sk->lock_wait, &wait, TASK_UNINTERRUPTIBLE);
		local_bh_enable();
		schedule();
		local_bh_disable();
		// release_sock wakes all waiters, so another may have taken the sock first; the loser
		// queues again.
		if (!sk->owned)
			break;
	}
	finish_wait(&sk->lock_wait, &wait);
}

void lock_sock_nested(sock *sk, int)
{
	local_bh_disable();
	if (sk->owned)
		__lock_sock(sk);
	// Set while bottom halves are still off, so reception cannot slip in between the test and the
	// claim. Once they are on again, it finds owned set and uses the backlog.
	sk->owned = 1;
	local_bh_enable();
}

int sk_backlog_rcv(sock *sk, skbuff *skb)
{
	// A buffer taken from the memory reserves is processed with access to those reserves; all
	// others go directly to the protocol.
	if (memalloc_socks && skb->pfmemalloc)
		return __sk_backlog_rcv(sk, skb);
	return sk->backlog_rcv(sk, skb);
}

/* Hands the backlog to the protocol until it stays empty; bottom halves stay off throughout. */
static void __release_sock(sock *sk)
{
	skbuff *skb = sk->backlog_head;
	do {
		// The whole chain is detached before it is worked. Since owned is still set, later
		// arrivals start a new chain, which the outer loop picks up.
		sk->backlog_head = sk->backlog_tail = nullptr;
		do {
			// The next link is read first because the protocol may free the buffer or queue it
			// elsewhere.
			skbuff *next = skb->next;
			WARN_ON_ONCE_AT(skb->dst_ref & SKB_DST_NOREF, "net/core/sock", 1871);
			skb->next = nullptr;
			sk_backlog_rcv(sk, skb);
			__cond_resched_softirq();
			skb = next;
		} while (skb);
	} while ((skb = sk->backlog_head) != nullptr);
	/* Only now, so that a flood cannot keep the loop going through the length limit. */
	sk->backlog_len = 0;
}

void release_sock(sock *sk)
{
	local_bh_disable();
	// The backlog and release_cb come before owned is cleared; otherwise a buffer arriving now
	// could overtake older ones still waiting.
	if (sk->backlog_tail)
		__release_sock(sk);
	if (sk->prot->release_cb)
		sk->prot->release_cb(sk);
	sk->owned = 0;
	if (waitqueue_active(&sk->lock_wait))
		wake_up_all(&sk->lock_wait);
	local_bh_enable();
}

bool lock_sock_fast(sock *sk)
{
	local_bh_disable();
	// On false, bottom halves stay off and owned stays clear, so the caller must not sleep before
	// unlock_sock_fast. On true, the sock is held just as by lock_sock.
	if (!sk->owned)
		return false;
	__lock_sock(sk);
	sk->owned = 1;
	local_bh_enable();
	return true;
}

void unlock_sock_fast(sock *sk, bool slow)
{
	// slow must be the value lock_sock_fast returned, since it says which of the two halves is
	// held.
	if (slow)
		release_sock(sk);
	else
		local_bh_enable();
}

int __sk_backlog_rcv(sock *sk, skbuff *skb)
{
	BUG_ON(!sock_flag(sk, SKF_MEMALLOC));
	unsigned long pflags = current->flags;
	current->flags |= PF_MEMALLOC;
	int ret = sk->backlog_rcv(sk, skb);
	// Only the PF_MEMALLOC bit goes back to its earlier value; changes the handler made to other
	// flags survive, and a task that already had the bit keeps it.
	current->flags = (current->flags & ~PF_MEMALLOC) | (pflags & PF_MEMALLOC);
	return ret;
}

/* A buffer that outlives the receive call must hold a counted route reference. */
static void skb_dst_force(skbuff *skb)
{
	// A borrowed route is good only during the receive call. Storing the plain pointer from
	// dst_clone also clears the flag bit.
	if (skb->dst_ref & SKB_DST_NOREF)
		skb->dst_ref = reinterpret_cast<unsigned long>(dst_clone(skb_dst(skb)));
}

/* Over the limit when what is queued and what waits in the backlog pass it. */
static bool sk_rcvqueues_full(const sock *sk, unsigned int limit)
{
	// The arriving buffer is not counted. With a limit of 163840, a sum of exactly 163840 still
	// lets one more in, so the total can pass the limit by one buffer.
	unsigned int qsize = sk->backlog_len + __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED);
	return qsize > limit;
}

int sk_add_backlog(sock *sk, skbuff *skb, unsigned int limit)
{
	// Call with bottom halves off and the sock owned. On failure the buffer still belongs to the
	// caller.
	if (sk_rcvqueues_full(sk, limit))
		return -ENOBUFS;
	skb_dst_force(skb);
	if (!sk->backlog_tail)
		sk->backlog_head = skb;
	else
		sk->backlog_tail->next = skb;
	sk->backlog_tail = skb;
	skb->next = nullptr;
	sk->backlog_len += skb->mem_charge;
	return 0;
}

int sk_receive_skb(sock *sk, skbuff *skb, int)
{
	// Consumes the buffer and one reference on sk on every path. A dropped buffer also returns 0;
	// only the protocol's own result is passed back.
	int rc = 0;
	if (sk_filter(sk, skb)) {
		kfree_skb(skb);
		goto out;
	}
	skb->dev = nullptr;
	if (sk_rcvqueues_full(sk, sk->rcvbuf)) {
		__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
		kfree_skb(skb);
		goto out;
	}
	local_bh_disable();
	if (!sk->owned) {
		rc = sk_backlog_rcv(sk, skb);
	} else if (sk_add_backlog(sk, skb, sk->rcvbuf)) {
		__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
		kfree_skb(skb);
	}
	local_bh_enable();
out:
	sock_put(sk);
	return rc;
}

int sock_queue_rcv_skb(sock *sk, skbuff *skb)
{
	// On any error the buffer stays with the caller, who must free it. Here reaching rcvbuf
	// exactly is already too much, unlike in sk_rcvqueues_full.
	if ((unsigned)__atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) >= (unsigned)sk->rcvbuf) {
		__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
		return -ENOMEM;
	}
	int err = sk_filter(sk, skb);
	if (err)
		return err;
	if (!sk_rmem_schedule(sk, skb, skb->mem_charge)) {
		__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
		return -ENOBUFS;
	}
	skb->dev = nullptr;
	skb_set_owner_r(skb, sk);
	// Read before queueing: once the buffer is on the queue, a reader may take and free it.
	int len = skb->len;
	skb_dst_force(skb);
	{
		guard<irqsave> g;
		skb->mark = __atomic_load_n(&sk->drops, __ATOMIC_RELAXED); /* the drop count, shared with the mark */
		__skb_queue_tail(&sk->receive_queue, skb);
	}
	if (!sock_flag(sk, SKF_DEAD))
		sk->data_ready(sk, len);
	return 0;
}

int sk_wait_data(sock *sk, long *timeo)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	// The caller must own the sock, and owns it again on return. Joining the wait queue before
	// letting go means data arriving in between still wakes this task.
	prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
	set_bit(SOCKETF_ASYNC_WAITDATA, &sk->socket->flags);
	release_sock(sk);
	// release_sock may just have moved backlog data onto the queue, in which case there is no
	// sleep and the timeout is untouched. Otherwise *timeo becomes the time left.
	if (skb_queue_empty(&sk->receive_queue))
		*timeo = schedule_timeout(*timeo);
	lock_sock(sk);
	clear_bit(SOCKETF_ASYNC_WAITDATA, &sk->socket->flags);
	finish_wait(sk_sleep(sk), &wait);
	// Zero covers a timeout, a signal and a wake-up without data alike; the caller tells them
	// apart.
	return !skb_queue_empty(&sk->receive_queue);
}

/* Timers. */

/*
 * Replaces the cached route; the old one's reference goes. The receive
 * software interrupt may replace it too (a learned path MTU) while no
 * task owns the socket, so the swap is made with interrupts masked.
 */
static void __sk_dst_set(sock *sk, dst_cache_entry *dst)
{
	dst_cache_entry *old;
	{
		guard<irqsave> g;
		// Reading and replacing in one masked section ensures that two replacers never release the
		// same old route.
		old = sk->dst_cache;
		sk_reset_txq(sk);
		sk->dst_cache = dst;
	}
	dst_release(old);
}

// The caller's reference on dst passes to the sock, as no new one is taken.
void sk_dst_set(sock *sk, dst_cache_entry *dst) { __sk_dst_set(sk, dst); }

void sk_dst_reset(sock *sk) { __sk_dst_set(sk, nullptr); }

void sk_setup_caps(sock *sk, dst_cache_entry *dst)
{
	constexpr netdev_features_t software_gso = NETIF_F_TSO | NETIF_F_UFO | NETIF_F_TSO_ECN | NETIF_F_TSO6;
	__sk_dst_set(sk, dst);
	sk->route_caps = dst->dev->features;
	// A device able to do generic segmentation gets the TCP and UDP kinds too; route_nocaps is
	// applied afterwards so that it can still take them away.
	if (sk->route_caps & NETIF_F_GSO)
		sk->route_caps |= software_gso;
	sk->route_caps &= ~sk->route_nocaps;
	// The shift lines the sock's segmentation type up with the feature bits. Every bit wanted must
	// be present, and a type of 0 passes this test.
	netdev_features_t wanted = (netdev_features_t)sk->route_gso_type << NETIF_F_GSO_SHIFT;
	if ((sk->route_caps & wanted) != wanted)
		return;
	if (dst->header_len) {
		/* A header of the route's own: segments would lack it. */
		sk->route_caps &= ~NETIF_F_GSO_MASK;
	} else {
		sk->route_caps |= NETIF_F_SG | NETIF_F_HW_CSUM;
		sk->gso_max_size = dst->dev->gso_max_size;
		sk->gso_max_segs = dst->dev->gso_max_segs;
	}
}

// A route with obsolete at 0 is taken as good without asking; otherwise a null from its check hook
// means stale.
static bool dst_stale(dst_cache_entry *dst, u32 cookie) { return dst->obsolete && !dst->ops->check(dst, cookie); }

dst_cache_entry *__sk_dst_check(sock *sk, u32 cookie)
{
	dst_cache_entry *dst = sk->dst_cache;
	if (dst && dst_stale(dst, cookie)) {
		sk_reset_txq(sk);
		sk->dst_cache = nullptr;
		dst_release(dst);
		return nullptr;
	}
	// The result is borrowed from the cache with no reference added, whereas sk_dst_check returns
	// a counted one that its caller must release.
	return dst;
}

dst_cache_entry *sk_dst_check(sock *sk, u32 cookie)
{
	dst_cache_entry *dst;
	{
		/* The receive software interrupt may replace it between the read and the reference. */
		guard<irqsave> g;
		dst = dst_clone(sk->dst_cache);
	}
	if (dst && dst_stale(dst, cookie)) {
		__sk_dst_set(sk, nullptr);
		// Drops the reference taken above; the cache's own went in __sk_dst_set.
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

void sk_reset_timer(sock *sk, timer_list *timer, unsigned long expires)
{
	// A pending timer holds one reference. mod_timer returns 0 only when the timer was idle, so
	// arming twice and then stopping takes the count from 1 to 2, 2 and back to 1.
	if (!mod_timer(timer, expires))
		sock_hold(sk);
}

void sk_stop_timer(sock *sk, timer_list *timer)
{
	// If the timer was no longer pending, its reference is not dropped here. The caller needs one
	// of its own, since __sock_put does not free.
	if (del_timer(timer))
		__sock_put(sk);
}

void sk_send_sigurg(sock *sk)
{
	// The asynchronous wake follows only if send_sigurg reports that someone was there to signal.
	if (sk->socket && sk->socket->file && send_sigurg(&sk->socket->file->f_owner) &&
	    sock_flag(sk, SKF_FASYNC))
		sock_wake_async(sk->socket, SOCK_WAKE_URG, POLL_PRI);
}

u32 sock_i_uid(sock *sk)
{
	// Keeps sock_orphan from clearing the socket between the test and its use. A sock without a
	// socket yields 0, here and in sock_i_ino.
	local_bh_disable();
	u32 uid = sk->socket ? SOCK_INODE(sk->socket)->i_uid : 0;
	local_bh_enable();
	return uid;
}

unsigned long sock_i_ino(sock *sk)
{
	local_bh_disable();
	unsigned long ino = sk->socket ? SOCK_INODE(sk->socket)->i_ino : 0;
	local_bh_enable();
	return ino;
}

/* Protocol hooks reached through the socket. */

int sock_common_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen)
{
	::sock *sk = sock->sk;
	return sk->prot->getsockopt(sk, level, optname, optval, optlen);
}

int sock_common_setsockopt(socket *sock, int level, int optname, char *optval, unsigned int optlen)
{
	::sock *sk = sock->sk;
	return sk->prot->setsockopt(sk, level, optname, optval, optlen);
}

int sock_common_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	::sock *sk = sock->sk;
	int addr_len = 0;
	// The don't-wait bit travels as its own argument: MSG_DONTWAIT | MSG_PEEK arrives as a nonzero
	// nonblock value and flags of MSG_PEEK alone.
	int err = sk->prot->recvmsg(iocb, sk, msg, size, flags & MSG_DONTWAIT, flags & ~MSG_DONTWAIT, &addr_len);
	// A protocol that fills in no address leaves the length at 0; on error msg_namelen is not
	// touched.
	if (err >= 0)
		msg->msg_namelen = addr_len;
	return err;
}

/* Slots a family does not support. */

int sock_no_bind(socket *, sockaddr *, int) { return -EOPNOTSUPP; }
int sock_no_connect(socket *, sockaddr *, int, int) { return -EOPNOTSUPP; }
int sock_no_socketpair(socket *, socket *) { return -EOPNOTSUPP; }
int sock_no_accept(socket *, socket *, int) { return -EOPNOTSUPP; }
int sock_no_getname(socket *, sockaddr *, int *, int) { return -EOPNOTSUPP; }
// A poll returns an event mask, not an error, so unsupported here means no event is ever ready.
unsigned int sock_no_poll(file *, socket *, poll_table *) { return 0; }
int sock_no_ioctl(socket *, unsigned int, unsigned long) { return -EOPNOTSUPP; }
int sock_no_listen(socket *, int) { return -EOPNOTSUPP; }
int sock_no_shutdown(socket *, int) { return -EOPNOTSUPP; }
int sock_no_setsockopt(socket *, int, int, char *, unsigned int) { return -EOPNOTSUPP; }
int sock_no_getsockopt(socket *, int, int, char *, int *) { return -EOPNOTSUPP; }
int sock_no_sendmsg(kiocb *, socket *, msghdr *, size_t) { return -EOPNOTSUPP; }
int sock_no_recvmsg(kiocb *, socket *, msghdr *, size_t, int) { return -EOPNOTSUPP; }
int sock_no_mmap(file *, socket *, vm_area_struct *) { return -ENODEV; }

ssize_t sock_no_sendpage(socket *sock, page *page, int offset, size_t size, int flags)
{
	// Falls back to an ordinary send: the page's bytes become a single kernel vector, so the page
	// must have a kernel address.
	msghdr msg = {};
	msg.msg_flags = flags;
	kvec iov = { .iov_base = static_cast<char *>(page_address(page)) + offset, .iov_len = size };
	return kernel_sendmsg(sock, &msg, &iov, 1, size);
}
