/*
 * Socket memory: every byte a sock holds in buffers is charged to its own
 * counters (rmem_alloc, wmem_alloc, wmem_queued, omem_alloc), which its
 * limits bound, and, for protocols that account, to a pool counted in
 * pages. A sock takes whole pages from the pool into forward_alloc and
 * charges buffers from there; reclaim gives whole pages back.
 *
 * Destructors run in any context, interrupts included: they touch only
 * the atomic counters and wake-ups.
 */
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/net.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/wait.h>

// Bounds what a sock may hold and frees it when its last send buffer goes. Buffers enter through
// the skb_set_owner functions, which charge mem_charge and install the destructor that later takes
// the same amount off. Accounted protocols first obtain pages through __sk_mem_schedule, which
// weighs the shared pool against the limits in sysctl_mem; __sk_mem_reclaim returns what is
// unused. Senders short of room sleep in sock_wait_for_wmem and test everything again on waking.
constinit int memalloc_socks;

// A compound page keeps its references on the head page, so the count is read there.
static int page_count(page *pg) { return __atomic_load_n(&compound_head(pg)->_count, __ATOMIC_RELAXED); }

// Returns the total after the change, which callers hold against sysctl_mem; a negative count
// gives pages back.
static long pool_add(proto *prot, long pages)
{
	return __atomic_add_fetch(prot->memory_allocated, pages, __ATOMIC_RELAXED);
}

void sk_enter_memory_pressure(sock *sk)
{
	if (sk->prot->enter_memory_pressure)
		sk->prot->enter_memory_pressure(sk);
}

static void sk_leave_memory_pressure(sock *sk)
{
	// The flag is shared by the protocol's socks, so it is written only when it is set.
	int *pressure = sk->prot->memory_pressure;
	if (pressure && *pressure)
		*pressure = 0;
}

void sk_stream_moderate_sndbuf(sock *sk)
{
	if (sk->userlocks & SOCK_SNDBUF_LOCK)
		return;
	// With 100000 bytes queued, a sndbuf of 200000 drops to 50000. An empty queue would give 0,
	// hence the floor below. A size fixed by the user is left as it is.
	int half = sk->wmem_queued >> 1;
	if (sk->sndbuf > half)
		sk->sndbuf = half;
	if (sk->sndbuf < SOCK_MIN_SNDBUF)
		sk->sndbuf = SOCK_MIN_SNDBUF;
}

int __sk_mem_schedule(sock *sk, int size, int kind)
{
	proto *prot = sk->prot;
	// Pages are taken first and judged afterwards; a refusal at the end must undo both the sock's
	// and the pool's side.
	int amt = sk_mem_pages(size);
	sk->forward_alloc += amt * SK_MEM_QUANTUM;
	long allocated = pool_add(prot, amt);

	// Below the first limit pressure ends, above the second it begins, and in between the flag
	// keeps its state, so it does not flip with each page.
	if (allocated <= prot->sysctl_mem[0]) {
		sk_leave_memory_pressure(sk);
		return 1;
	}
	if (allocated > prot->sysctl_mem[1])
		sk_enter_memory_pressure(sk);
	if (allocated <= prot->sysctl_mem[2]) {
		/* The guarantee every sock has below its protocol's minimum. */
		if (kind == SK_MEM_RECV) {
			if (__atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) < prot->sysctl_rmem[0])
				return 1;
		} else if (sk->type == SOCK_STREAM) {
			if (sk->wmem_queued < prot->sysctl_wmem[0])
				return 1;
		} else if (__atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) < prot->sysctl_wmem[0]) {
			return 1;
		}
		// Above its minimum, a sock whose protocol has no pressure flag gets nothing more from
		// this block.
		if (prot->memory_pressure) {
			if (!*prot->memory_pressure)
				return 1;
			/* Whether the pool can take this sock's share times the protocol's socks. */
			s64 socks = prot->sockets_allocated ? sk_sockets_allocated_read(prot) : 0;
			s64 share = sk_mem_pages(sk->wmem_queued + __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) +
						 sk->forward_alloc);
			// With a hard limit of 1000 pages and 100 socks, a sock holding 9 pages passes (900)
			// and one holding 10 does not (1000).
			if (prot->sysctl_mem[2] > socks * share)
				return 1;
		}
	}
	/* Suppressed: a stream sender past its buffer will block on sndbuf rather than fail. */
	if (kind == SK_MEM_SEND && sk->type == SOCK_STREAM) {
		sk_stream_moderate_sndbuf(sk);
		// Returning 1 keeps the pages charged, even past the hard limit.
		if (sk->wmem_queued + size >= sk->sndbuf)
			return 1;
	}
	sk->forward_alloc -= amt * SK_MEM_QUANTUM;
	pool_add(prot, -amt);
	return 0;
}

void __sk_mem_reclaim(sock *sk)
{
	proto *prot = sk->prot;
	// With a quantum of 4096, a forward_alloc of 9000 returns 2 pages and keeps 808 bytes. The
	// mask below matches this division only while forward_alloc is not negative.
	long allocated = pool_add(prot, -(sk->forward_alloc / SK_MEM_QUANTUM));
	sk->forward_alloc &= SK_MEM_QUANTUM - 1;
	if (prot->memory_pressure && *prot->memory_pressure && allocated < prot->sysctl_mem[0])
		*prot->memory_pressure = 0;
}

bool sk_rmem_schedule(sock *sk, skbuff *skb, int size)
{
	if (!sk_has_account(sk))
		return true;
	// The pool is asked only when forward_alloc falls short. A pfmemalloc buffer is let in even if
	// the pool refuses, and then no pages were added for it.
	return size <= sk->forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_RECV) || skb->pfmemalloc;
}

/* Ownership of buffers. */

void skb_set_owner_w(skbuff *skb, sock *sk)
{
	// Orphaning comes first, so that the former owner's destructor still finds its own sock in
	// skb->sk. From here on mem_charge must not change, as sock_wfree subtracts it again.
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_wfree;
	/* No sock reference: wmem_alloc keeps the sock alive. */
	__atomic_add_fetch(&sk->wmem_alloc, (int)skb->mem_charge, __ATOMIC_RELAXED);
}

void skb_set_owner_r(skbuff *skb, sock *sk)
{
	skb_orphan(skb);
	skb->sk = sk;
	skb->destructor = sock_rfree;
	__atomic_add_fetch(&sk->rmem_alloc, (int)skb->mem_charge, __ATOMIC_RELAXED);
	// Received bytes count twice: against rcvbuf in rmem_alloc, and against the pages held in
	// forward_alloc.
	sk_mem_charge(sk, skb->mem_charge);
}

void sock_wfree(skbuff *skb)
{
	sock *sk = skb->sk;
	unsigned int len = skb->mem_charge;
	// A charge of 700 goes as 699 before the callback and 1 after it. With SKF_USE_WRITE_QUEUE
	// there is no callback and the charge goes in one step.
	if (!sock_flag(sk, SKF_USE_WRITE_QUEUE)) {
		/* One unit held across the callback keeps the sock alive while it runs. */
		__atomic_sub_fetch(&sk->wmem_alloc, (int)len - 1, __ATOMIC_RELAXED);
		sk->write_space(sk);
		len = 1;
	}
	// Whoever brings the count to zero frees the sock, so sk must not be touched after this.
	if (__atomic_sub_fetch(&sk->wmem_alloc, (int)len, __ATOMIC_RELAXED) == 0)
		__sk_free(sk);
}

void sock_rfree(skbuff *skb)
{
	// Unlike sock_wfree this does not free the sock at zero; something else must keep it alive.
	sock *sk = skb->sk;
	__atomic_sub_fetch(&sk->rmem_alloc, (int)skb->mem_charge, __ATOMIC_RELAXED);
	sk_mem_uncharge(sk, skb->mem_charge);
}

/* Allocation within the limits. */

skbuff *sock_wmalloc(sock *sk, unsigned long size, int force, gfp_t priority)
{
	// Only what is already charged is tested, not the new size, so one buffer may carry the total
	// past sndbuf.
	if (!force && __atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) >= sk->sndbuf)
		return nullptr;
	skbuff *skb = alloc_skb(size, priority);
	if (skb)
		skb_set_owner_w(skb, sk);
	return skb;
}

skbuff *sock_rmalloc(sock *sk, unsigned long size, int force, gfp_t priority)
{
	if (!force && __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) >= sk->rcvbuf)
		return nullptr;
	skbuff *skb = alloc_skb(size, priority);
	if (skb)
		skb_set_owner_r(skb, sk);
	return skb;
}

/* Sleeps for send room; the time left. */
static long sock_wait_for_wmem(sock *sk, long timeo)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	// The caller is about to sleep, so the mark for callers that leave without waiting is
	// withdrawn.
	clear_bit(SOCKETF_ASYNC_NOSPACE, &sk->socket->flags);
	for (;;) {
		if (!timeo || signal_pending(current))
			break;
		set_bit(SOCKETF_NOSPACE, &sk->socket->flags);
		// Queued before the tests below, so that a wake-up arriving between test and sleep is not
		// lost.
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		if (__atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) < sk->sndbuf)
			break;
		if (sk->shutdown & SEND_SHUTDOWN)
			break;
		if (sk->err)
			break;
		timeo = schedule_timeout(timeo);
	}
	finish_wait(sk_sleep(sk), &wait);
	return timeo;
}

skbuff *sock_alloc_send_pskb(sock *sk, unsigned long header_len, unsigned long data_len, int noblock, int *errcode)
{
	// With 4096-byte pages, 5000 bytes take two pages, filled with 4096 and 904.
	unsigned long npages = (data_len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (npages > MAX_SKB_FRAGS) {
		*errcode = -EMSGSIZE;
		return nullptr;
	}
	gfp_t gfp_mask = sk->alloc_flags;
	if (gfp_mask & __GFP_WAIT)
		gfp_mask |= __GFP_REPEAT;
	long timeo = sock_sndtimeo(sk, noblock);
	skbuff *skb;
	int err;
	for (;;) {
		// Pending errors and shutdown are tested on each pass, as either may be what ended the
		// sleep.
		err = sock_error(sk);
		if (err)
			goto failure;
		err = -EPIPE;
		if (sk->shutdown & SEND_SHUTDOWN)
			goto failure;
		if (__atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) < sk->sndbuf) {
			skb = alloc_skb(header_len, gfp_mask);
			err = -ENOBUFS;
			if (!skb)
				goto failure;
			if (npages) {
				// Added before skb_set_owner_w, so that the pages are charged along with the
				// header.
				skb->mem_charge += data_len;
				skb_shinfo(skb)->frag_count = npages;
				for (unsigned long i = 0; i < npages; i++) {
					page *pg = alloc_pages(sk->alloc_flags, 0);
					if (!pg) {
						// Only the first i slots hold pages; kfree_skb must not go beyond them.
						// The buffer has no owner yet, so no counter changes.
						skb_shinfo(skb)->frag_count = i;
						kfree_skb(skb);
						goto failure;
					}
					if (pg->pfmemalloc)
						skb->pfmemalloc = 1;
					unsigned long piece = data_len >= PAGE_SIZE ? PAGE_SIZE : data_len;
					skb_fill_page_desc(skb, i, pg, 0, piece);
					data_len -= piece;
				}
			}
			break;
		}
		set_bit(SOCKETF_ASYNC_NOSPACE, &sk->socket->flags);
		set_bit(SOCKETF_NOSPACE, &sk->socket->flags);
		err = -EAGAIN;
		if (!timeo)
			goto failure;
		if (signal_pending(current)) {
			// A call with a finite time-out is not restarted, as it would begin its full wait
			// again.
			err = timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
			goto failure;
		}
		timeo = sock_wait_for_wmem(sk, timeo);
	}
	skb_set_owner_w(skb, sk);
	return skb;
failure:
	*errcode = err;
	return nullptr;
}

skbuff *sock_alloc_send_skb(sock *sk, unsigned long size, int noblock, int *errcode)
{
	return sock_alloc_send_pskb(sk, size, 0, noblock, errcode);
}

void *sock_kmalloc(sock *sk, int size, gfp_t priority)
{
	// The unsigned comparison also turns away negative sizes.
	if ((unsigned)size <= (unsigned)sysctl_optmem_max &&
	    __atomic_load_n(&sk->omem_alloc, __ATOMIC_RELAXED) + size < sysctl_optmem_max) {
		/* Charged first: the allocation may sleep while others charge. */
		__atomic_add_fetch(&sk->omem_alloc, size, __ATOMIC_RELAXED);
		void *mem = kmalloc(size, priority);
		if (mem)
			return mem;
		__atomic_sub_fetch(&sk->omem_alloc, size, __ATOMIC_RELAXED);
	}
	return nullptr;
}

// The size must be the one given to sock_kmalloc, or omem_alloc drifts.
void sock_kfree_s(sock *sk, void *mem, int size)
{
	kfree(mem);
	__atomic_sub_fetch(&sk->omem_alloc, size, __ATOMIC_RELAXED);
}

bool sk_page_frag_refill(sock *sk, page_frag *pfrag)
{
	if (pfrag->page) {
		// A sole reference is the fragment's own: nobody uses the old pieces, so the page is
		// filled again from the start.
		if (page_count(pfrag->page) == 1) {
			pfrag->offset = 0;
			return true;
		}
		if (pfrag->offset < pfrag->size)
			return true;
		put_page(pfrag->page);
	}
	// Tries eight pages, then four, two and one; a sock that may not sleep asks for a single page
	// only.
	unsigned order = 3;
	if (!(sk->alloc_flags & __GFP_WAIT))
		order = 0;
	for (;; order--) {
		gfp_t gfp = sk->alloc_flags;
		if (order)
			gfp |= __GFP_COMP | __GFP_NOWARN;
		// A failure leaves the pointer null, so the next call does not put the old page twice.
		pfrag->page = alloc_pages(gfp, order);
		if (pfrag->page) {
			pfrag->offset = 0;
			pfrag->size = PAGE_SIZE << order;
			return true;
		}
		if (!order)
			break;
	}
	sk_enter_memory_pressure(sk);
	sk_stream_moderate_sndbuf(sk);
	return false;
}

void sk_set_memalloc(sock *sk)
{
	sock_set_flag(sk, SKF_MEMALLOC);
	sk->alloc_flags |= __GFP_MEMALLOC;
	// Counts calls, not socks: each set needs exactly one clear.
	__atomic_add_fetch(&memalloc_socks, 1, __ATOMIC_RELAXED);
}

void sk_clear_memalloc(sock *sk)
{
	sock_reset_flag(sk, SKF_MEMALLOC);
	sk->alloc_flags &= ~__GFP_MEMALLOC;
	__atomic_sub_fetch(&memalloc_socks, 1, __ATOMIC_RELAXED);
	if (WARN_ON_AT(sk->forward_alloc, "net/core/sock", 310))
		sk_mem_reclaim(sk);
}
