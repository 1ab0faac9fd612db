/* Readiness of local sockets, and the wake-up of writers when sent buffers are consumed. */
#include "internal.h"
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/fcntl.h>
#include <qarno/net.h>
#include <qarno/poll.h>
#include <qarno/skbuff.h>

static constexpr unsigned POLL_WRITABLE = POLLOUT | POLLWRNORM | POLLWRBAND;

bool unix_writable(const ::sock *sk)
{
	return (__atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) << 2) <= sk->sndbuf;
}

void unix_write_space(::sock *sk)
{
	if (!unix_writable(sk))
		return;
	socket_wait *wq = sk->wait;
	if (wq && waitqueue_active(&wq->wait))
		__wake_up_sync_key(&wq->wait, WAKE_INTERRUPTIBLE, 1, reinterpret_cast<void *>((unsigned long)POLL_WRITABLE));
	unix_wake_async(sk, SOCK_WAKE_SPACE, POLL_OUT);
}

unsigned unix_poll(file *file, socket *sock, poll_table *wait)
{
	::sock *sk = sock->sk;
	poll_wait(file, sk_sleep(sk), wait);
	unsigned mask = 0;
	if (sk->err)
		mask |= POLLERR;
	if (sk->shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP | POLLIN | POLLRDNORM;
	if (!skb_queue_empty(&sk->receive_queue))
		mask |= POLLIN | POLLRDNORM;
	if (sk->state == TCP_CLOSE)
		mask |= POLLHUP;
	/* A peer's shutdown does not stop us writing: the send reports it. */
	if (unix_writable(sk))
		mask |= POLL_WRITABLE;
	return mask;
}

unsigned unix_dgram_poll(file *file, socket *sock, poll_table *wait)
{
	::sock *sk = sock->sk;
	poll_wait(file, sk_sleep(sk), wait);
	unsigned mask = 0;
	if (sk->err || !skb_queue_empty(&sk->error_queue))
		mask |= POLLERR;
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLRDHUP | POLLIN | POLLRDNORM;
	if (sk->shutdown == SHUTDOWN_MASK)
		mask |= POLLHUP;
	if (!skb_queue_empty(&sk->receive_queue))
		mask |= POLLIN | POLLRDNORM;
	if (sk->type == SOCK_SEQPACKET && sk->state == TCP_CLOSE)
		mask |= POLLHUP;

	if (wait && !(wait->key & POLL_WRITABLE))
		return mask;

	bool writable = unix_writable(sk);
	::sock *other = unix_peer_get(sk);
	if (other) {
		/*
		 * The poller waits on our own queue; the relay brings it the
		 * wake-ups of the peer's, and leaves with the peer reference.
		 */
		if (unix_peer(other) != sk && unix_dgram_peer_wake_me(sk, other))
			writable = false;
		sock_put(other);
	}
	if (writable)
		mask |= POLL_WRITABLE;
	else
		set_bit(SOCKETF_ASYNC_NOSPACE, &sk->socket->flags);
	return mask;
}
