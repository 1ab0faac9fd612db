/*
 * Stream services: waiting for a connection, for send memory and for a
 * closing connection to drain, waking writers when send space returns,
 * emptying a dying stream sock's queues, and the broken-pipe error.
 *
 * Every wait releases the owner lock while it sleeps and tests its
 * conditions again after taking the lock back.
 */
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/net.h>
#include <qarno/poll.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/skbuff.h>

// Each waiter puts the current task on the sock's wait queue before it drops the owner lock, so a
// wake-up that comes between the last test and the sleep isn't lost. A writer waiting for buffer
// space sets SOCKETF_NOSPACE; sk_stream_write_space clears it and wakes the queue once enough has
// drained. The waiters that take timeo_p write the remaining time back through it, so a caller can
// go on with what is left.
constexpr unsigned TCPF_ESTABLISHED = 1u << TCP_ESTABLISHED, TCPF_SYN_SENT = 1u << TCP_SYN_SENT,
		   TCPF_SYN_RECV = 1u << TCP_SYN_RECV, TCPF_FIN_WAIT1 = 1u << TCP_FIN_WAIT1,
		   TCPF_CLOSE_WAIT = 1u << TCP_CLOSE_WAIT, TCPF_LAST_ACK = 1u << TCP_LAST_ACK,
		   TCPF_CLOSING = 1u << TCP_CLOSING;

// As a bit, the state can be tested against several states with one AND.
static unsigned state_bit(const sock *sk) { return 1u << sk->state; }

// An endless wait may be restarted after the signal; a limited one reports -EINTR, since a restart
// would begin the full timeout anew.
static int interrupted(long timeo) { return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR; }

void sk_stream_write_space(sock *sk)
{
	socket *sock = sk->socket;
	// Writers are woken only once the free space is about half the queued amount, a third of the
	// buffer: with sndbuf 3000, 2000 queued leaves 1000, which isn't below 1000, and wakes; 2001
	// leaves 999 and returns.
	if (sk->sndbuf - sk->wmem_queued < (sk->wmem_queued >> 1) || !sock)
		return;
	clear_bit(SOCKETF_NOSPACE, &sock->flags);
	if (wq_has_sleeper(sk))
		__wake_up(sk_sleep(sk), WAKE_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t(POLLOUT | POLLWRBAND)));
	if (sk->wait && sk->wait->fasync_list && !(sk->shutdown & SEND_SHUTDOWN))
		sock_wake_async(sock, SOCK_WAKE_SPACE, POLL_OUT);
}

int sk_stream_wait_connect(sock *sk, long *timeo_p)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	for (;;) {
		if (sk->err)
			return sock_error(sk);
		// Call this only while the handshake runs: a sock already established on entry also gets
		// -EPIPE, as success is reported only at the end of a pass.
		if (!(state_bit(sk) & (TCPF_SYN_SENT | TCPF_SYN_RECV)))
			return -EPIPE;
		if (!*timeo_p)
			return -EAGAIN;
		if (signal_pending(current))
			return interrupted(*timeo_p);
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		sk->write_pending++;
		release_sock(sk);
		if (!sk->err && !(state_bit(sk) & (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)))
			*timeo_p = schedule_timeout(*timeo_p);
		lock_sock(sk);
		finish_wait(sk_sleep(sk), &wait);
		sk->write_pending--;
		if (!sk->err && (state_bit(sk) & (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)))
			return 0;
	}
}

static bool sk_stream_memory_free(const sock *sk) { return sk->wmem_queued < sk->sndbuf; }

int sk_stream_wait_memory(sock *sk, long *timeo_p)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	long current_timeo = *timeo_p, vm_wait = 0;
	/* With send buffer left the shortage is the pool's: a short random wait, whatever the caller's. */
	if (sk_stream_memory_free(sk))
		current_timeo = vm_wait = (long)(prandom_u32() % 200) + 2;
	int err = 0;
	for (;;) {
		set_bit(SOCKETF_ASYNC_NOSPACE, &sk->socket->flags);
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		if (sk->err || (sk->shutdown & SEND_SHUTDOWN)) {
			err = -EPIPE;
			break;
		}
		if (!*timeo_p) {
			err = -EAGAIN;
			break;
		}
		if (signal_pending(current)) {
			err = interrupted(*timeo_p);
			break;
		}
		clear_bit(SOCKETF_ASYNC_NOSPACE, &sk->socket->flags);
		if (sk_stream_memory_free(sk) && !vm_wait)
			break;
		set_bit(SOCKETF_NOSPACE, &sk->socket->flags);
		sk->write_pending++;
		release_sock(sk);
		if (!sk->err && !(sk->shutdown & SEND_SHUTDOWN) && !(sk_stream_memory_free(sk) && !vm_wait))
			current_timeo = schedule_timeout(current_timeo);
		lock_sock(sk);
		sk->write_pending--;
		if (vm_wait) {
			// vm_wait becomes the time really slept, and the caller's timeout is charged for it: a
			// wait of 50 woken with 10 left slept 40, so 500 becomes 460. Zeroing vm_wait then
			// lets the next pass leave once there is space.
			vm_wait -= current_timeo;
			current_timeo = *timeo_p;
			if (current_timeo != MAX_SCHEDULE_TIMEOUT && (current_timeo -= vm_wait) < 0)
				current_timeo = 0;
			vm_wait = 0;
		}
		*timeo_p = current_timeo;
	}
	finish_wait(sk_sleep(sk), &wait);
	return err;
}

void sk_stream_wait_close(sock *sk, long timeout)
{
	if (!timeout)
		return;
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	do {
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		// In these three states the sock's own FIN isn't acknowledged yet.
		if (!(state_bit(sk) & (TCPF_FIN_WAIT1 | TCPF_CLOSING | TCPF_LAST_ACK)))
			break;
		release_sock(sk);
		timeout = schedule_timeout(timeout);
		lock_sock(sk);
	} while (!signal_pending(current) && timeout);
	finish_wait(sk_sleep(sk), &wait);
}

void sk_stream_kill_queues(sock *sk)
{
	skb_queue_purge(&sk->receive_queue);
	skb_queue_purge(&sk->error_queue);
	WARN_ON_AT(!skb_queue_empty(&sk->write_queue), "net/core/stream", 195);
	// The reclaim must come before the forward_alloc check, which expects nothing left.
	sk_mem_reclaim(sk);
	WARN_ON_AT(sk->wmem_queued, "net/core/stream", 200);
	WARN_ON_AT(sk->forward_alloc, "net/core/stream", 201);
}

int sk_stream_error(sock *sk, int flags, int err)
{
	if (err != -EPIPE)
		return err;
	// This only peeks: an error other than EPIPE is then taken and returned, and no SIGPIPE is
	// sent for it.
	int pending = __atomic_load_n(&sk->err, __ATOMIC_RELAXED);
	if (pending && pending != EPIPE)
		return sock_error(sk);
	if (!(flags & MSG_NOSIGNAL))
		send_sig(SIGPIPE, current, 0);
	return -EPIPE;
}
