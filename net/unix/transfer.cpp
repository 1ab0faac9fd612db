/*
 * Unix-domain data transfer: a send fills buffers charged to the sender
 * and appends them straight to the receiver's queue; a receive copies out
 * of that queue and frees them, which gives the charge back. The sender's
 * process and credentials ride in every buffer; passed files ride in a
 * datagram or in the first buffer of a stream send, counted in flight
 * (garbage.cpp) from the moment a buffer carries them until a receiver
 * takes them or the buffer is freed.
 *
 * Receivers hold readlock for the whole call except while sleeping for
 * data. Senders never take it: the checks of the peer and the append to
 * its queue run without sleeping, which on this one processor without
 * kernel preemption makes them one step.
 */
#include <net/af_unix.h>
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/pid.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include <qarno/uio.h>
#include <asm/page.h>
#include "garbage.h"
#include "transfer.h"

/* Deeper nesting of passed sockets is refused: each level is a queue the collector walks. */
constexpr unsigned MAX_RECURSION_LEVEL = 4;

/* The linear room of a buffer of four pages, less its shared information (16,192 bytes). */
constexpr size_t UNIX_SKB_LINEAR = (PAGE_SIZE << 2) - SKB_DATA_ALIGN(sizeof(skbuff_shared_info));
constexpr size_t UNIX_MAX_PAGED = MAX_SKB_FRAGS * PAGE_SIZE;
static_assert(UNIX_SKB_LINEAR == 16192);

static void scm_destroy_cred(scm_cookie *scm)
{
	if (scm->pid)
		put_pid(scm->pid);
	if (scm->cred)
		put_cred(scm->cred);
	scm->pid = nullptr;
	scm->cred = nullptr;
}

static void scm_destroy(scm_cookie *scm)
{
	scm_destroy_cred(scm);
	if (scm->fp)
		__scm_destroy(scm);
}

/* A zeroed record, filled from the control buffer when there is one. */
static int unix_scm_send(socket *sock, msghdr *msg, scm_cookie *scm)
{
	*scm = {};
	if (msg->msg_controllen <= 0)
		return 0;
	return __scm_send(sock, msg, scm);
}

/* Every send starts here: the collector may run or be waited for, then the control messages are parsed. */
static int unix_send_prepare(socket *sock, msghdr *msg, scm_cookie *scm)
{
	wait_for_unix_gc();
	int err = unix_scm_send(sock, msg, scm);
	if (err < 0)
		return err;
	if (msg->msg_flags & MSG_OOB) {
		scm_destroy(scm);
		return -EOPNOTSUPP;
	}
	return 0;
}

static int intr_errno(long timeo) { return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR; }

/* Where a read starts: the peek offset, for a peek while it is enabled. */
static int peek_skip(const sock *sk, int flags) { return (flags & MSG_PEEK) && sk->peek_off >= 0 ? sk->peek_off : 0; }

static void peek_off_back(sock *sk, int n)
{
	if (sk->peek_off >= 0)
		sk->peek_off = sk->peek_off > n ? sk->peek_off - n : 0;
}

static void peek_off_forward(sock *sk, int n)
{
	if (sk->peek_off >= 0)
		sk->peek_off += n;
}

static ::pid *task_tgid(task_struct *t) { return t->group_leader->pids[PIDTYPE_PID].pid; }

static void unix_detach_fds(scm_cookie *scm, skbuff *skb)
{
	scm->fp = UNIXCB(skb).fp;
	UNIXCB(skb).fp = nullptr;
	for (int i = scm->fp->count - 1; i >= 0; i--)
		unix_notinflight(scm->fp->fp[i]);
}

static void unix_destruct_scm(skbuff *skb)
{
	scm_cookie scm = {};
	scm.pid = UNIXCB(skb).pid;
	scm.cred = UNIXCB(skb).cred;
	UNIXCB(skb).pid = nullptr;
	UNIXCB(skb).cred = nullptr;
	if (UNIXCB(skb).fp)
		unix_detach_fds(&scm, skb);
	/* Dropping the last reference of a passed socket's file closes it. */
	scm_destroy(&scm);
	sock_wfree(skb);
}

static int unix_attach_fds(scm_cookie *scm, skbuff *skb)
{
	unsigned max_level = 0;
	int unix_sock_count = 0;
	for (int i = scm->fp->count - 1; i >= 0; i--) {
		unix_sock *u = unix_get_socket(scm->fp->fp[i]);
		if (u) {
			unix_sock_count++;
			max_level = max(max_level, (unsigned)u->recursion_level);
		}
	}
	if (max_level > MAX_RECURSION_LEVEL)
		return -ETOOMANYREFS;
	UNIXCB(skb).fp = scm_fp_dup(scm->fp);
	if (!UNIXCB(skb).fp)
		return -ENOMEM;
	if (unix_sock_count)
		for (int i = scm->fp->count - 1; i >= 0; i--)
			unix_inflight(scm->fp->fp[i]);
	return max_level;
}

/* The largest recursion level among the passed Unix sockets (0 to 4), or an error. */
static int unix_scm_to_skb(scm_cookie *scm, skbuff *skb, bool send_fds)
{
	int err = 0;
	UNIXCB(skb).pid = scm->pid ? get_pid(scm->pid) : nullptr;
	UNIXCB(skb).cred = scm->cred ? get_cred(scm->cred) : nullptr;
	UNIXCB(skb).fp = nullptr;
	if (scm->fp && send_fds)
		err = unix_attach_fds(scm, skb);
	/* Also on failure: freeing the buffer then gives back what it holds. */
	skb->destructor = unix_destruct_scm;
	return err;
}

/* A receiver that asked for credentials gets them, whether the sender sent any or not. */
static void maybe_add_creds(skbuff *skb, const socket *sock, const ::sock *other)
{
	if (UNIXCB(skb).cred)
		return;
	if (test_bit(SOCKETF_PASSCRED, &sock->flags) || !other->socket ||
	    test_bit(SOCKETF_PASSCRED, &other->socket->flags)) {
		UNIXCB(skb).pid = get_pid(task_tgid(current));
		UNIXCB(skb).cred = get_cred(current_cred());
	}
}

static void unix_set_cookie_cred(scm_cookie *scm, skbuff *skb)
{
	::pid *p = UNIXCB(skb).pid;
	const ::cred *c = UNIXCB(skb).cred;
	scm->pid = p ? get_pid(p) : nullptr;
	scm->cred = c ? get_cred(c) : nullptr;
	scm->creds.pid = p ? pid_vnr(p) : 0;
	scm->creds.uid = c ? c->uid : (u32)-1;
	scm->creds.gid = c ? c->gid : (u32)-1;
}

/* Hands the receiver what travelled beside the data; the cookie is spent afterwards. */
static void unix_scm_recv(socket *sock, msghdr *msg, scm_cookie *scm)
{
	bool passcred = test_bit(SOCKETF_PASSCRED, &sock->flags);
	if (!msg->msg_control) {
		if (passcred || scm->fp)
			msg->msg_flags |= MSG_CTRUNC;
		scm_destroy(scm);
		return;
	}
	if (passcred) {
		ucred out = { scm->creds.pid, uid_out(scm->creds.uid), gid_out(scm->creds.gid) };
		put_cmsg(msg, SOL_SOCKET, SCM_CREDENTIALS, sizeof(out), &out);
	}
	scm_destroy_cred(scm);
	if (scm->fp)
		scm_detach_fds(msg, scm);
}

static void unix_copy_addr(msghdr *msg, sock *sk)
{
	unix_sock *u = unix_sk(sk);
	msg->msg_namelen = 0;
	if (u->addr) {
		msg->msg_namelen = u->addr->len;
		memcpy(msg->msg_name, u->addr->name, u->addr->len);
	}
}

static bool unix_may_send(sock *sk, sock *osk) { return !unix_peer(osk) || unix_peer(osk) == sk; }

static void raise_recursion_level(sock *other, unsigned level)
{
	unix_sock *u = unix_sk(other);
	if (level > u->recursion_level)
		u->recursion_level = level;
}

int unix_dgram_sendmsg(kiocb *, socket *sock, msghdr *msg, size_t len)
{
	::sock *sk = sock->sk;
	::net *net = sock_net(sk);
	unix_sock *u = unix_sk(sk);
	sockaddr_un *sunaddr = static_cast<sockaddr_un *>(msg->msg_name);
	::sock *other = nullptr;
	int namelen = 0;
	unsigned hash = 0;
	skbuff *skb = nullptr;
	size_t data_len = 0;
	long timeo;
	int max_level;
	scm_cookie scm;

	int err = unix_send_prepare(sock, msg, &scm);
	if (err)
		return err;
	if (msg->msg_namelen) {
		err = unix_mkname(sunaddr, msg->msg_namelen, &hash);
		if (err < 0)
			goto out;
		namelen = err;
	} else {
		sunaddr = nullptr;
		err = -ENOTCONN;
		other = unix_peer_get(sk);
		if (!other)
			goto out;
	}
	if (test_bit(SOCKETF_PASSCRED, &sock->flags) && !u->addr) {
		err = unix_autobind(sock);
		if (err)
			goto out;
	}
	err = -EMSGSIZE;
	if (len > (size_t)sk->sndbuf - 32)
		goto out;
	if (len > UNIX_SKB_LINEAR)
		data_len = min(len - UNIX_SKB_LINEAR, (size_t)UNIX_MAX_PAGED);
	skb = sock_alloc_send_pskb(sk, len - data_len, data_len, msg->msg_flags & MSG_DONTWAIT, &err);
	if (!skb)
		goto out;
	err = unix_scm_to_skb(&scm, skb, true);
	if (err < 0)
		goto out_free;
	max_level = err + 1;
	skb_put(skb, len - data_len);
	skb->data_len = data_len;
	skb->len = len;
	err = skb_copy_datagram_from_iovec(skb, 0, msg->msg_iov, 0, len);
	if (err)
		goto out_free;
	timeo = sock_sndtimeo(sk, msg->msg_flags & MSG_DONTWAIT);

restart:
	if (!other) {
		err = -ECONNRESET;
		if (!sunaddr)
			goto out_free;
		other = unix_find_other(net, sunaddr, namelen, sk->type, hash, &err);
		if (IS_ERR_OR_NULL(other)) {
			if (IS_ERR(other))
				err = PTR_ERR(other);
			other = nullptr;
			goto out_free;
		}
	}
	if (sk_filter(other, skb) < 0) {
		/* A filter's refusal looks like delivery to the sender. */
		err = len;
		goto out_free;
	}
	err = -EPERM;
	if (!unix_may_send(sk, other))
		goto out_free;
	if (sock_flag(other, SKF_DEAD)) {
		sock_put(other);
		if (unix_peer(sk) != other) {
			/* Another socket may hold the name now. */
			other = nullptr;
			goto restart;
		}
		unix_dgram_peer_wake_disconnect(sk, other);
		unix_sk(sk)->peer = nullptr;
		unix_dgram_disconnected(sk, other);
		sock_put(other);
		other = nullptr;
		err = -ECONNREFUSED;
		goto out_free;
	}
	err = -EPIPE;
	if (other->shutdown & RCV_SHUTDOWN)
		goto out_free;
	if (unix_peer(other) != sk && unix_recvq_full(other)) {
		if (!timeo) {
			err = -EAGAIN;
			goto out_free;
		}
		timeo = unix_wait_for_peer(other, timeo);
		err = intr_errno(timeo);
		if (signal_pending(current))
			goto out_free;
		goto restart;
	}
	if (sock_flag(other, SKF_RCVTSTAMP))
		skb->tstamp = ktime_get_real();
	maybe_add_creds(skb, sock, other);
	skb_queue_tail(&other->receive_queue, skb);
	raise_recursion_level(other, max_level);
	other->data_ready(other, len);
	sock_put(other);
	scm_destroy(&scm);
	return len;

out_free:
	if (skb)
		kfree_skb(skb);
out:
	if (other)
		sock_put(other);
	scm_destroy(&scm);
	return err;
}

int unix_stream_sendmsg(kiocb *, socket *sock, msghdr *msg, size_t len)
{
	::sock *sk = sock->sk;
	::sock *other = nullptr;
	size_t sent = 0;
	bool fds_sent = false;
	skbuff *skb;
	scm_cookie scm;

	int err = unix_send_prepare(sock, msg, &scm);
	if (err)
		return err;
	if (msg->msg_namelen) {
		err = sk->state == TCP_ESTABLISHED ? -EISCONN : -EOPNOTSUPP;
		goto out_err;
	}
	err = -ENOTCONN;
	other = unix_peer(sk);
	if (!other)
		goto out_err;
	if (sk->shutdown & SEND_SHUTDOWN)
		goto pipe_err;

	while (sent < len) {
		/* At least two buffers fit in the send buffer, so the reader can start early. */
		size_t size = len - sent;
		size = min(size, (size_t)((sk->sndbuf >> 1) - 64));
		size = min(size, (size_t)UNIX_SKB_LINEAR);
		skb = sock_alloc_send_skb(sk, size, msg->msg_flags & MSG_DONTWAIT, &err);
		if (!skb)
			goto out_err;
		size = min(size, (size_t)skb_tailroom(skb));
		/* Passed files travel with the first buffer only. */
		int max_level = unix_scm_to_skb(&scm, skb, !fds_sent);
		if (max_level < 0) {
			err = max_level;
			kfree_skb(skb);
			goto out_err;
		}
		fds_sent = true;
		err = memcpy_fromiovec(skb_put(skb, size), msg->msg_iov, size);
		if (err) {
			kfree_skb(skb);
			goto out_err;
		}
		if (sock_flag(other, SKF_DEAD) || (other->shutdown & RCV_SHUTDOWN)) {
			kfree_skb(skb);
			goto pipe_err;
		}
		maybe_add_creds(skb, sock, other);
		skb_queue_tail(&other->receive_queue, skb);
		raise_recursion_level(other, max_level + 1);
		other->data_ready(other, size);
		sent += size;
	}
	scm_destroy(&scm);
	return sent;

pipe_err:
	if (!sent && !(msg->msg_flags & MSG_NOSIGNAL))
		send_sig(SIGPIPE, current, 0);
	err = -EPIPE;
out_err:
	scm_destroy(&scm);
	return sent ? (int)sent : err;
}

int unix_seqpacket_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len)
{
	::sock *sk = sock->sk;
	int err = sock_error(sk);
	if (err)
		return err;
	if (sk->state != TCP_ESTABLISHED)
		return -ENOTCONN;
	/* One record to the peer, whatever name came with it. */
	msg->msg_namelen = 0;
	return unix_dgram_sendmsg(iocb, sock, msg, len);
}

int unix_set_peek_off(sock *sk, int val)
{
	unix_sock *u = unix_sk(sk);
	if (mutex_lock_interruptible(&u->readlock))
		return -EINTR;
	sk->peek_off = val;
	mutex_unlock(&u->readlock);
	return 0;
}

int unix_dgram_recvmsg(kiocb *, socket *sock, msghdr *msg, size_t size, int flags)
{
	::sock *sk = sock->sk;
	unix_sock *u = unix_sk(sk);
	int noblock = flags & MSG_DONTWAIT;
	int peeked, skip, err;
	skbuff *skb;
	scm_cookie scm = {};

	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	msg->msg_namelen = 0;
	if (mutex_lock_interruptible(&u->readlock))
		return intr_errno(sock_rcvtimeo(sk, noblock));

	skip = peek_skip(sk, flags);
	skb = __skb_recv_datagram(sk, flags, &peeked, &skip, &err);
	if (!skb) {
		if (sk->type == SOCK_SEQPACKET && err == -EAGAIN && (sk->shutdown & RCV_SHUTDOWN))
			err = 0;
		goto out_unlock;
	}
	/* Room in the queue again: every poller, and one blocked sender. */
	__wake_up_sync_key(&u->peer_wait.wait, WAKE_INTERRUPTIBLE, 1, (void *)(unsigned long)(POLLOUT | POLLWRNORM | POLLWRBAND));

	if (msg->msg_name)
		unix_copy_addr(msg, skb->sk);
	/* An empty datagram is never skipped over, so the offset may lie past its end. */
	if ((unsigned)skip > skb->len)
		skip = skb->len;
	{
		size_t avail = skb->len - skip;
		if (size > avail)
			size = avail;
		else if (size < avail)
			msg->msg_flags |= MSG_TRUNC;
	}
	err = skb_copy_datagram_iovec(skb, skip, msg->msg_iov, size);
	if (err)
		goto out_free;
	if (sock_flag(sk, SKF_RCVTSTAMP))
		__sock_recv_timestamp(msg, sk, skb);
	unix_set_cookie_cred(&scm, skb);
	if (!(flags & MSG_PEEK)) {
		if (UNIXCB(skb).fp)
			unix_detach_fds(&scm, skb);
		peek_off_back(sk, skb->len);
	} else {
		peek_off_forward(sk, size);
		/* Every peek delivers descriptors of its own. */
		if (UNIXCB(skb).fp)
			scm.fp = scm_fp_dup(UNIXCB(skb).fp);
	}
	err = (flags & MSG_TRUNC) ? skb->len - skip : size;
	unix_scm_recv(sock, msg, &scm);

out_free:
	skb_free_datagram(sk, skb);
out_unlock:
	mutex_unlock(&u->readlock);
	return err;
}

int unix_seqpacket_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	if (sock->sk->state != TCP_ESTABLISHED)
		return -ENOTCONN;
	return unix_dgram_recvmsg(iocb, sock, msg, size, flags);
}

/*
 * Sleeps for new data, an error, a receive shutdown, a signal or the time;
 * the time left. New data is a queue that no longer ends in last, with
 * last_len bytes: a peek past everything queued must not count what it
 * already passed over, or it would never sleep.
 */
static long unix_stream_data_wait(sock *sk, long timeo, const skbuff *last, unsigned last_len)
{
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		const skbuff *tail = skb_peek_tail(&sk->receive_queue);
		if (tail != last || (tail && tail->len != last_len) || sk->err || (sk->shutdown & RCV_SHUTDOWN) ||
		    signal_pending(current) || !timeo)
			break;
		set_bit(SOCKETF_ASYNC_WAITDATA, &sk->socket->flags);
		timeo = schedule_timeout(timeo);
		clear_bit(SOCKETF_ASYNC_WAITDATA, &sk->socket->flags);
	}
	finish_wait(sk_sleep(sk), &wait);
	return timeo;
}

int unix_stream_recvmsg(kiocb *, socket *sock, msghdr *msg, size_t size, int flags)
{
	::sock *sk = sock->sk;
	unix_sock *u = unix_sk(sk);
	bool want_name = msg->msg_name != nullptr;
	bool check_creds = false;
	int copied = 0, err = 0, skip;
	scm_cookie scm = {};

	if (sk->state != TCP_ESTABLISHED)
		return -EINVAL;
	if (flags & MSG_OOB)
		return -EOPNOTSUPP;
	int target = (flags & MSG_WAITALL) ? (int)size : min((int)size, sk->rcvlowat);
	if (target < 1)
		target = 1;
	long timeo = sock_rcvtimeo(sk, flags & MSG_DONTWAIT);
	msg->msg_namelen = 0;
	if (mutex_lock_interruptible(&u->readlock))
		return intr_errno(timeo);

	do {
		/* Taken again after a sleep: the walk below used it up on what was queued then. */
		skip = peek_skip(sk, flags);
		skbuff *skb = skb_peek(&sk->receive_queue);
		while (skb && skip >= (int)skb->len) {
			skip -= skb->len;
			skb = skb_queue_is_last(&sk->receive_queue, skb) ? nullptr : skb->next;
		}
		if (!skb) {
			u->recursion_level = 0;
			if (copied >= target)
				break;
			err = sock_error(sk);
			if (err || (sk->shutdown & RCV_SHUTDOWN))
				break;
			err = -EAGAIN;
			if (!timeo)
				break;
			const skbuff *last = skb_peek_tail(&sk->receive_queue);
			unsigned last_len = last ? last->len : 0;
			mutex_unlock(&u->readlock);
			timeo = unix_stream_data_wait(sk, timeo, last, last_len);
			if (signal_pending(current) || mutex_lock_interruptible(&u->readlock)) {
				err = intr_errno(timeo);
				scm_destroy(&scm);
				return copied ? copied : err;
			}
			continue;
		}
		if (check_creds) {
			/* One read never joins the data of two writers. */
			if (UNIXCB(skb).pid != scm.pid || UNIXCB(skb).cred != scm.cred)
				break;
		} else if (test_bit(SOCKETF_PASSCRED, &sock->flags)) {
			unix_set_cookie_cred(&scm, skb);
			check_creds = true;
		}
		if (want_name) {
			unix_copy_addr(msg, skb->sk);
			want_name = false;
		}
		size_t chunk = min((size_t)(skb->len - skip), size);
		if (memcpy_toiovec(msg->msg_iov, skb->data + skip, chunk)) {
			if (!copied)
				copied = -EFAULT;
			break;
		}
		copied += chunk;
		size -= chunk;
		if (!(flags & MSG_PEEK)) {
			skb_pull(skb, chunk);
			peek_off_back(sk, chunk);
			if (UNIXCB(skb).fp)
				unix_detach_fds(&scm, skb);
			if (skb->len)
				break;
			skb_unlink(skb, &sk->receive_queue);
			consume_skb(skb);
			/* Descriptors end a read. */
			if (scm.fp)
				break;
		} else {
			if (UNIXCB(skb).fp)
				scm.fp = scm_fp_dup(UNIXCB(skb).fp);
			peek_off_forward(sk, chunk);
			break;
		}
	} while (size);
	mutex_unlock(&u->readlock);
	unix_scm_recv(sock, msg, &scm);
	return copied ? copied : err;
}
