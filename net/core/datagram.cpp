/*
 * Datagram services: taking the next packet from a sock's receive queue
 * (waiting for it when allowed), copying a packet to and from a reader's
 * vectors, optionally verifying its Internet checksum on the way, freeing
 * or dropping a received datagram, and poll for datagram sockets.
 *
 * Producers run in interrupt and bottom-half context, so the receive queue
 * is walked and unlinked with interrupts masked. Readers wait exclusively
 * behind a wake function that ignores writers' wake-ups, so one datagram
 * wakes one reader.
 */
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/skbuff.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>

static bool connection_based(const sock *sk) { return sk->type == SOCK_SEQPACKET || sk->type == SOCK_STREAM; }

static int receiver_wake_function(wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	unsigned long bits = reinterpret_cast<uintptr_t>(key);
	/* A writer's wake-up is not for readers. */
	if (bits && !(bits & (POLLIN | POLLERR)))
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

/*
 * 0 to look again, 1 when the call ends with *err (0 for end of file).
 * last is the queue's tail when it was looked at: a peek that passed over
 * everything waits for a packet behind it, not for a non-empty queue.
 */
static int wait_for_packet(sock *sk, int *err, long *timeo_p, const skbuff *last)
{
	wait_queue_entry wait;
	init_waitqueue_func_entry(&wait, receiver_wake_function);
	wait.private_ = current;
	prepare_to_wait_exclusive(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);

	int error = sock_error(sk);
	if (error)
		goto out_err;
	if (sk->receive_queue.prev != last)
		goto out;
	if (sk->shutdown & RCV_SHUTDOWN)
		goto out_noerr;
	error = -ENOTCONN;
	if (connection_based(sk) && !(sk->state == TCP_ESTABLISHED || sk->state == TCP_LISTEN))
		goto out_err;
	if (signal_pending(current)) {
		error = *timeo_p == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
		goto out_err;
	}
	*timeo_p = schedule_timeout(*timeo_p);
out:
	finish_wait(sk_sleep(sk), &wait);
	return 0;
out_err:
	*err = error;
	finish_wait(sk_sleep(sk), &wait);
	return 1;
out_noerr:
	*err = 0;
	finish_wait(sk_sleep(sk), &wait);
	return 1;
}

skbuff *__skb_recv_datagram(sock *sk, unsigned flags, int *peeked, int *off, int *err)
{
	int error = sock_error(sk);
	if (error)
		goto no_packet;
	{
		long timeo = sock_rcvtimeo(sk, flags & MSG_DONTWAIT);
		int start = *off;
		const skbuff *last;
		do {
			{
				guard<irqsave> g;
				skbuff_queue *queue = &sk->receive_queue;
				last = queue->prev;
				/* Every look skips from the caller's offset again. */
				*off = start;
				for (skbuff *skb = queue->next; skb != reinterpret_cast<skbuff *>(queue); skb = skb->next) {
					*peeked = skb->peeked;
					if (flags & MSG_PEEK) {
						/* A zero-length datagram is never skipped. */
						if (*off >= (int)skb->len && skb->len) {
							*off -= skb->len;
							continue;
						}
						skb->peeked = 1;
						__atomic_add_fetch(&skb->refcount, 1, __ATOMIC_RELAXED);
					} else {
						__skb_unlink(skb, queue);
					}
					return skb;
				}
			}
			error = -EAGAIN;
			if (!timeo)
				goto no_packet;
		} while (!wait_for_packet(sk, err, &timeo, last));
		return nullptr;
	}
no_packet:
	*err = error;
	return nullptr;
}

skbuff *skb_recv_datagram(sock *sk, unsigned flags, int noblock, int *err)
{
	int peeked, off = 0;
	return __skb_recv_datagram(sk, flags | (noblock ? MSG_DONTWAIT : 0), &peeked, &off, err);
}

/* Gives the pool back what passes a page after a datagram went. */
static void reclaim_after_free(sock *sk)
{
	if (sk_has_account(sk) && sk->forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}

void skb_free_datagram(sock *sk, skbuff *skb)
{
	consume_skb(skb);
	reclaim_after_free(sk);
}

void skb_free_datagram_locked(sock *sk, skbuff *skb)
{
	if (__atomic_load_n(&skb->refcount, __ATOMIC_RELAXED) != 1 &&
	    __atomic_sub_fetch(&skb->refcount, 1, __ATOMIC_RELAXED) != 0)
		return;
	bool slow = lock_sock_fast(sk);
	skb_orphan(skb);
	reclaim_after_free(sk);
	unlock_sock_fast(sk, slow);
	/* The charge went with the owner: what is left is only the buffer. */
	__kfree_skb(skb);
}

int skb_kill_datagram(sock *sk, skbuff *skb, unsigned int flags)
{
	int err = 0;
	if (flags & MSG_PEEK) {
		err = -ENOENT;
		local_bh_disable();
		{
			guard<irqsave> g;
			if (skb == sk->receive_queue.next) {
				__skb_unlink(skb, &sk->receive_queue);
				__atomic_sub_fetch(&skb->refcount, 1, __ATOMIC_RELAXED);
				err = 0;
			}
		}
		local_bh_enable();
	}
	kfree_skb(skb);
	__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
	reclaim_after_free(sk);
	return err;
}

/*
 * One walk for the four copies: the linear part, each page fragment, then
 * each buffer of the fragment list, the pieces starting at offset within
 * the packet. step copies len bytes at kernel address from into the
 * vectors at pos and returns non-zero on a fault.
 */
template <typename Step>
static int walk_datagram(const skbuff *skb, int offset, int len, int pos, Step &step, int frag_line, int list_line)
{
	int start = skb_headlen(skb);
	int copy = start - offset;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		if (step(skb->data + offset, copy, pos))
			return -EFAULT;
		if ((len -= copy) == 0)
			return 0;
		offset += copy;
		pos += copy;
	}
	const skbuff_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->frag_count; i++) {
		const skbuff_frag *frag = &shinfo->frags[i];
		WARN_ON_AT(start > offset + len, "net/core/datagram", frag_line);
		int end = start + frag->size;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			unsigned char *vaddr = static_cast<unsigned char *>(page_address(frag->page));
			if (step(vaddr + frag->page_offset + offset - start, copy, pos))
				return -EFAULT;
			if (!(len -= copy))
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	for (const skbuff *it = shinfo->frag_list; it; it = it->next) {
		WARN_ON_AT(start > offset + len, "net/core/datagram", list_line);
		int end = start + it->len;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			if (walk_datagram(it, offset - start, copy, pos, step, frag_line, list_line))
				return -EFAULT;
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	return len ? -EFAULT : 0;
}

int skb_copy_datagram_iovec(const skbuff *skb, int offset, iovec *to, int len)
{
	auto step = [to](const unsigned char *from, int n, int) { return memcpy_toiovec(to, from, n); };
	return walk_datagram(skb, offset, len, 0, step, 333, 359);
}

int skb_copy_datagram_const_iovec(const skbuff *skb, int offset, const iovec *to, int to_offset, int len)
{
	auto step = [to](const unsigned char *from, int n, int pos) { return memcpy_toiovecend(to, from, pos, n); };
	return walk_datagram(skb, offset, len, to_offset, step, 419, 446);
}

int skb_copy_datagram_from_iovec(skbuff *skb, int offset, const iovec *from, int from_offset, int len)
{
	auto step = [from](const unsigned char *to, int n, int pos) {
		return memcpy_fromiovecend(const_cast<unsigned char *>(to), from, pos, n);
	};
	return walk_datagram(skb, offset, len, from_offset, step, 509, 538);
}

/* Copies len bytes from offset into the vectors while summing them into *csump. */
static int skb_copy_and_csum_datagram(const skbuff *skb, int offset, iovec *to, int len, u32 *csump)
{
	auto step = [to, csump](const unsigned char *from, int n, int pos) {
		/* Only called with one vector long enough for the whole chunk. */
		if (!user_range_ok(to->iov_base, n))
			return 1;
		int err = 0;
		u32 sum = __csum_partial_copy_user(from, to->iov_base, n, 0, &err);
		if (err)
			return 1;
		*csump = csum_block_add(*csump, sum, pos);
		to->iov_base = static_cast<unsigned char *>(to->iov_base) + n;
		to->iov_len -= n;
		return 0;
	};
	/* Positions count from the packet's start, where the sum began. */
	return walk_datagram(skb, offset, len, offset, step, 594, 626);
}

u16 __skb_checksum_complete_head(skbuff *skb, int len)
{
	u16 sum = csum_fold(skb_checksum(skb, 0, len, skb->csum));
	if (likely(!sum)) {
		if (unlikely(skb->ip_summed == CHECKSUM_COMPLETE))
			netdev_rx_csum_fault(skb->dev);
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	}
	return sum;
}

u16 __skb_checksum_complete(skbuff *skb) { return __skb_checksum_complete_head(skb, skb->len); }

int skb_copy_and_csum_datagram_iovec(skbuff *skb, int hlen, iovec *iov)
{
	int chunk = skb->len - hlen;
	if (!chunk)
		return 0;
	while (!iov->iov_len)
		iov++;
	if ((int)iov->iov_len < chunk) {
		if (__skb_checksum_complete(skb))
			return -EINVAL;
		return skb_copy_datagram_iovec(skb, hlen, iov, chunk) ? -EFAULT : 0;
	}
	/* The vector advances only when the whole chunk proved good. */
	iovec saved = *iov;
	u32 csum = csum_partial(skb->data, hlen, skb->csum);
	if (skb_copy_and_csum_datagram(skb, hlen, iov, chunk, &csum)) {
		*iov = saved;
		return -EFAULT;
	}
	if (csum_fold(csum)) {
		*iov = saved;
		return -EINVAL;
	}
	if (unlikely(skb->ip_summed == CHECKSUM_COMPLETE))
		netdev_rx_csum_fault(skb->dev);
	return 0;
}

unsigned int datagram_poll(file *file, socket *sock, poll_table *wait)
{
	::sock *sk = sock->sk;
	poll_wait(file, sk_sleep(sk), wait);
	unsigned int mask = 0;
	if (sk->err || !skb_queue_empty(&sk->error_queue))
		mask |= POLLERR;
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP | POLLIN | POLLRDNORM;
	if (sk->shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	if (!skb_queue_empty(&sk->receive_queue))
		mask |= POLLIN | POLLRDNORM;
	if (connection_based(sk)) {
		if (sk->state == TCP_CLOSE)
			mask |= POLLHUP;
		if (sk->state == TCP_SYN_SENT)
			return mask;
	}
	if (sock_writeable(sk))
		mask |= POLLOUT | POLLWRNORM | POLLWRBAND;
	else
		set_bit(SOCKETF_ASYNC_NOSPACE, &sk->socket->flags);
	return mask;
}
