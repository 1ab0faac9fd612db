/*
 * TCP's receive calls: copying in-order data to the reader with urgent
 * data kept out of line, the prequeue through which reception hands
 * segments to a sleeping reader, the window update after reading,
 * reading through a caller's actor and splicing into a pipe.
 */

#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/net.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/skbuff.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>

static int sock_intr_errno(long timeo) { return timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR; }

static int sock_rcvlowat(const sock *sk, bool waitall, int len)
{
	int v = waitall ? len : min(sk->rcvlowat, len);
	return v ? v : 1;
}

static bool tcp_urg_pending(const tcp_sock *tp) { return tp->urg_state != 0; }

/* The sequence number a queued segment's data starts at: a SYN takes one before it. */
static u32 tcp_skb_data_offset(const skbuff *skb, u32 seq)
{
	u32 offset = seq - TCP_SEG_CB(skb)->seq;
	if (tcp_hdr(skb)->syn)
		offset--;
	return offset;
}

static void sk_eat_skb(sock *sk, skbuff *skb)
{
	__skb_unlink(skb, &sk->receive_queue);
	__kfree_skb(skb);
}

/* Reads the urgent byte, kept out of line. */
static int tcp_recv_urg(sock *sk, msghdr *msg, int len, int flags)
{
	tcp_sock *tp = tcp_sk(sk);

	if (sock_flag(sk, SKF_URGINLINE) || !tp->urg_state || (tp->urg_state & TCP_URG_READ))
		return -EINVAL;
	if (sk->state == TCP_CLOSE && !sock_flag(sk, SKF_DONE))
		return -ENOTCONN;

	if (tp->urg_state & TCP_URG_VALID) {
		int err = 0;
		char c = (char)(tp->urg_state & 0xFF);
		msg->msg_flags |= MSG_OOB;
		if (len > 0) {
			if (!(flags & MSG_TRUNC))
				err = memcpy_toiovec(msg->msg_iov, reinterpret_cast<unsigned char *>(&c), 1);
			len = 1;
		} else {
			msg->msg_flags |= MSG_TRUNC;
		}
		if (err)
			return -EFAULT; /* the byte waits for a buffer that takes it */
		if (!(flags & MSG_PEEK))
			tp->urg_state = TCP_URG_READ;
		return len;
	}

	if (sk->state == TCP_CLOSE || (sk->shutdown & RCV_SHUTDOWN))
		return 0;
	/* Announced but not here yet. */
	return -EAGAIN;
}

/* Repair reads the send data not yet acknowledged. */
static int tcp_peek_sndq(sock *sk, msghdr *msg)
{
	int copied = 0;
	for (skbuff *skb = tcp_write_queue_head(sk); skb; skb = tcp_skb_is_last(sk, skb) ? nullptr : skb->next) {
		int err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)skb->len);
		if (err)
			return err;
		copied += (int)skb->len;
	}
	return copied;
}

void tcp_cleanup_rbuf(sock *sk, int copied)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	bool time_to_ack = false;

	skbuff *head = skb_peek(&sk->receive_queue);
	if (head && !before(tp->read_seq, TCP_SEG_CB(head)->seg_end))
		pr_warn("cleanup rbuf bug: copied %X seq %X rcvnxt %X\n", tp->read_seq, TCP_SEG_CB(head)->seg_end,
			tp->rcv_nxt);

	if (inet_csk_ack_scheduled(sk)) {
		if (icsk->icsk_ack.blocked ||
		    tp->rcv_nxt - tp->adv_wnd_seq > icsk->icsk_ack.rcv_mss ||
		    (copied > 0 &&
		     ((icsk->icsk_ack.pending & ICSK_ACK_PUSHED2) ||
		      ((icsk->icsk_ack.pending & ICSK_ACK_PUSHED) && !icsk->icsk_ack.pingpong)) &&
		     !sk_rmem_alloc_get(sk)))
			time_to_ack = true;
	}

	/* A reader that emptied the queue may have opened the window enough to say so. */
	if (copied > 0 && !time_to_ack && !(sk->shutdown & RCV_SHUTDOWN)) {
		s32 open = (s32)(tp->adv_wnd_seq + tp->rcv_wnd - tp->rcv_nxt);
		u32 rcv_window_now = open < 0 ? 0 : (u32)open;
		if (2 * rcv_window_now <= tp->rcv_win_max) {
			u32 new_window = __tcp_select_window(sk);
			if (new_window && new_window >= 2 * rcv_window_now)
				time_to_ack = true;
		}
	}
	if (time_to_ack)
		tcp_send_ack(sk);
}

void tcp_prequeue_process(sock *sk)
{
	tcp_sock *tp = tcp_sk(sk);
	NET_INC_STATS(sock_net(sk), ext_mib::TCPPrequeued);
	{
		guard<bh_disabled> g;
		while (skbuff *skb = __skb_dequeue(&tp->reader.prequeue))
			sk_backlog_rcv(sk, skb);
	}
	tp->reader.memory = 0;
}

skbuff *tcp_recv_skb(sock *sk, u32 seq, u32 *off)
{
	skbuff *skb;
	while ((skb = skb_peek(&sk->receive_queue)) != nullptr) {
		u32 offset = seq - TCP_SEG_CB(skb)->seq;
		if (tcp_hdr(skb)->syn)
			offset--;
		if (offset < skb->len || tcp_hdr(skb)->fin) {
			*off = offset;
			return skb;
		}
		/* Wholly before seq: read already, so it goes. */
		sk_eat_skb(sk, skb);
	}
	return nullptr;
}

int tcp_read_sock(sock *sk, read_descriptor *desc, sk_read_actor_t recv_actor)
{
	tcp_sock *tp = tcp_sk(sk);
	u32 seq = tp->read_seq;
	u32 offset;
	int copied = 0;
	skbuff *skb;

	if (sk->state == TCP_LISTEN)
		return -ENOTCONN;
	while ((skb = tcp_recv_skb(sk, seq, &offset)) != nullptr) {
		if (offset < skb->len) {
			size_t len = skb->len - offset;
			if (tcp_urg_pending(tp)) {
				u32 urg_offset = tp->urg_ptr_seq - seq;
				if (urg_offset < len)
					len = urg_offset;
				if (!len)
					break;
			}
			/* Where this reader is, for any other that runs while the actor lets the lock go. */
			u32 at = tp->read_seq = seq;
			int used = recv_actor(desc, skb, offset, len);
			if (used <= 0) {
				if (!copied)
					copied = used;
				break;
			} else if ((size_t)used <= len) {
				seq += (u32)used;
				copied += used;
				offset += (u32)used;
			}
			/*
			 * Another reader took data meanwhile: the read goes on from the
			 * later of the two places, never back over what either took nor
			 * past what neither did.
			 */
			if (tp->read_seq != at) {
				if (after(tp->read_seq, seq))
					seq = tp->read_seq;
				tp->read_seq = seq;
				if (!desc->count)
					break;
				continue;
			}
			/* The actor may have let the lock go and the queue change under it. */
			skb = tcp_recv_skb(sk, seq - 1, &offset);
			if (!skb)
				break;
			if (offset + 1 != skb->len)
				continue;
		}
		if (tcp_hdr(skb)->fin) {
			sk_eat_skb(sk, skb);
			++seq;
			break;
		}
		sk_eat_skb(sk, skb);
		if (!desc->count)
			break;
		tp->read_seq = seq;
	}
	/* Another reader's place, when it is the later. */
	if (after(seq, tp->read_seq))
		tp->read_seq = seq;

	tcp_rcv_space_adjust(sk);

	if (copied > 0)
		tcp_cleanup_rbuf(sk, copied);
	return copied;
}

int tcp_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int nonblock, int flags, int *)
{
	tcp_sock *tp = tcp_sk(sk);
	int copied = 0;
	/* Urgent bytes this call stepped over out of line: a peek's start is peek_seq less these and copied. */
	u32 urg_hole = 0;
	u32 peek_seq;
	u32 *seq;
	int target;
	int err;
	long timeo;
	task_struct *user_recv = nullptr;
	skbuff *skb;
	int chunk;

	lock_sock(sk);

	err = -ENOTCONN;
	if (sk->state == TCP_LISTEN)
		goto out;

	timeo = sock_rcvtimeo(sk, nonblock);

	if (flags & MSG_OOB)
		goto recv_urg;

	if (tp->repair) {
		err = -EPERM;
		if (!(flags & MSG_PEEK))
			goto out;
		if (tp->repair_queue == TCP_SEND_QUEUE)
			goto recv_sndq;
		err = -EINVAL;
		if (tp->repair_queue == TCP_NO_QUEUE)
			goto out;
		/* The receive queue is read as a peek from the copied sequence. */
	}

	seq = &tp->read_seq;
	if (flags & MSG_PEEK) {
		peek_seq = tp->read_seq;
		seq = &peek_seq;
	}

	target = sock_rcvlowat(sk, flags & MSG_WAITALL, (int)len);

	do {
		u32 offset;

		/* Urgent data stops the read; a reader that got nothing yet and has a signal leaves. */
		if (copied && tp->urg_state && tp->urg_ptr_seq == *seq)
			break;
		if (!copied && tp->urg_state && tp->urg_ptr_seq == *seq && signal_pending(current)) {
			copied = timeo ? sock_intr_errno(timeo) : -EAGAIN;
			break;
		}

		/* Find the segment holding *seq. */
		skb = skb_peek(&sk->receive_queue);
		while (skb) {
			if (before(*seq, TCP_SEG_CB(skb)->seq)) {
				pr_warn("recvmsg bug: copied %X seq %X rcvnxt %X fl %X\n", *seq, TCP_SEG_CB(skb)->seq,
					tp->rcv_nxt, flags);
				break;
			}
			offset = tcp_skb_data_offset(skb, *seq);
			if (offset < skb->len)
				goto found_ok_skb;
			if (tcp_hdr(skb)->fin)
				goto found_fin_ok;
			if (!(flags & MSG_PEEK))
				pr_warn("recvmsg bug 2: copied %X seq %X rcvnxt %X fl %X\n", *seq,
					TCP_SEG_CB(skb)->seq, tp->rcv_nxt, flags);
			skb = skb_queue_is_last(&sk->receive_queue, skb) ? nullptr : skb->next;
		}

		/* Nothing here: decide whether to stop or wait. */
		if (copied >= target && !sk->backlog_tail)
			break;

		if (copied) {
			if (sk->err || sk->state == TCP_CLOSE || (sk->shutdown & RCV_SHUTDOWN) || !timeo ||
			    signal_pending(current))
				break;
		} else {
			if (sock_flag(sk, SKF_DONE))
				break;
			if (sk->err) {
				copied = sock_error(sk);
				break;
			}
			if (sk->shutdown & RCV_SHUTDOWN)
				break;
			if (sk->state == TCP_CLOSE) {
				/* Never connected: reading makes no sense. */
				copied = -ENOTCONN;
				break;
			}
			if (!timeo) {
				copied = -EAGAIN;
				break;
			}
			if (signal_pending(current)) {
				copied = sock_intr_errno(timeo);
				break;
			}
		}

		tcp_cleanup_rbuf(sk, copied);

		if (!sysctl_tcp_low_latency && tp->reader.task == user_recv) {
			/* Become the prequeue's reader, so reception copies straight to us. */
			if (!user_recv && !(flags & (MSG_TRUNC | MSG_PEEK))) {
				user_recv = current;
				tp->reader.task = user_recv;
				tp->reader.iov = msg->msg_iov;
			}
			tp->reader.len = (int)len;

			if (!skb_queue_empty(&tp->reader.prequeue))
				goto do_prequeue;
		}

		if (copied >= target) {
			/* Let the backlog in before going on. */
			release_sock(sk);
			lock_sock(sk);
		} else {
			sk_wait_data(sk, &timeo);
		}

		if (user_recv) {
			chunk = (int)len - tp->reader.len;
			/* What the backlog copied straight to the reader. */
			if (chunk != 0) {
				NET_ADD_STATS(sock_net(sk), ext_mib::TCPDirectCopyFromBacklog, (unsigned long)chunk);
				len -= (size_t)chunk;
				copied += chunk;
			}

			if (tp->rcv_nxt == tp->read_seq && !skb_queue_empty(&tp->reader.prequeue)) {
do_prequeue:
				tcp_prequeue_process(sk);

				chunk = (int)len - tp->reader.len;
				if (chunk != 0) {
					NET_ADD_STATS(sock_net(sk), ext_mib::TCPDirectCopyFromPrequeue, (unsigned long)chunk);
					len -= (size_t)chunk;
					copied += chunk;
				}
			}
		}
		/* Only another reader taking data while the lock was let go moves a peek back to the start. */
		if ((flags & MSG_PEEK) && peek_seq - (u32)copied - urg_hole != tp->read_seq)
			peek_seq = tp->read_seq;
		continue;

found_ok_skb: {
		/* Ok so how much can we use? */
		size_t used = skb->len - offset;
		if (len < used)
			used = len;

		/* Do we have urgent data here? */
		if (tp->urg_state) {
			u32 urg_offset = tp->urg_ptr_seq - *seq;
			if (urg_offset < used) {
				if (!urg_offset) {
					if (!sock_flag(sk, SKF_URGINLINE)) {
						++*seq;
						urg_hole++;
						offset++;
						used--;
						if (!used)
							goto skip_copy;
					}
				} else {
					used = urg_offset;
				}
			}
		}

		if (!(flags & MSG_TRUNC)) {
			err = skb_copy_datagram_iovec(skb, (int)offset, msg->msg_iov, (int)used);
			if (err) {
				/* Exception. Bailout! */
				if (!copied)
					copied = -EFAULT;
				break;
			}
		}

		*seq += (u32)used;
		copied += (int)used;
		len -= used;

		tcp_rcv_space_adjust(sk);

skip_copy:
		if (tp->urg_state && after(tp->read_seq, tp->urg_ptr_seq)) {
			tp->urg_state = 0;
			tcp_fast_path_check(sk);
		}
		if (used + offset < skb->len)
			continue;

		if (tcp_hdr(skb)->fin)
			goto found_fin_ok;
		if (!(flags & MSG_PEEK))
			sk_eat_skb(sk, skb);
		continue;
	}

found_fin_ok:
		/* Process the FIN. */
		++*seq;
		if (!(flags & MSG_PEEK))
			sk_eat_skb(sk, skb);
		break;
	} while (len > 0);

	if (user_recv) {
		if (!skb_queue_empty(&tp->reader.prequeue)) {
			tp->reader.len = copied > 0 ? (int)len : 0;

			tcp_prequeue_process(sk);

			if (copied > 0 && (chunk = (int)len - tp->reader.len) != 0) {
				NET_ADD_STATS(sock_net(sk), ext_mib::TCPDirectCopyFromPrequeue, (unsigned long)chunk);
				len -= (size_t)chunk;
				copied += chunk;
			}
		}
		tp->reader.task = nullptr;
		tp->reader.len = 0;
	}
	/* The window may have opened enough to say so. */
	tcp_cleanup_rbuf(sk, copied);

	release_sock(sk);
	return copied;

out:
	release_sock(sk);
	return err;

recv_urg:
	err = tcp_recv_urg(sk, msg, (int)len, flags);
	goto out;

recv_sndq:
	err = tcp_peek_sndq(sk, msg);
	goto out;
}

/* The read actor of splicing: what the pipe takes of this segment. */
struct tcp_splice_state {
	pipe_info *pipe;
	size_t len;
	unsigned int flags;
};

static int tcp_splice_data_recv(read_descriptor *rd_desc, skbuff *skb, unsigned int offset, size_t len)
{
	auto *tss = static_cast<tcp_splice_state *>(rd_desc->arg.data);
	int ret = skb_splice_bits(skb, offset, tss->pipe, (unsigned)min(rd_desc->count, len), tss->flags);
	if (ret > 0)
		rd_desc->count -= (size_t)ret;
	return ret;
}

static int __tcp_splice_read(sock *sk, tcp_splice_state *tss)
{
	read_descriptor rd_desc = {};
	rd_desc.arg.data = tss;
	rd_desc.count = tss->len;
	return tcp_read_sock(sk, &rd_desc, tcp_splice_data_recv);
}

ssize_t tcp_splice_read(socket *sock, loff_t *ppos, pipe_info *pipe, size_t len, unsigned int flags)
{
	::sock *sk = sock->sk;
	tcp_splice_state tss = {pipe, len, flags};
	ssize_t spliced = 0;
	int ret = 0;

	/* A stream has no position to read from. */
	if (*ppos != 0)
		return -ESPIPE;

	lock_sock(sk);
	long timeo = sock_rcvtimeo(sk, sock->file->f_flags & O_NONBLOCK);
	while (tss.len) {
		ret = __tcp_splice_read(sk, &tss);
		if (ret < 0)
			break;
		if (!ret) {
			if (spliced)
				break;
			if (sock_flag(sk, SKF_DONE))
				break;
			if (sk->err) {
				ret = sock_error(sk);
				break;
			}
			if (sk->shutdown & RCV_SHUTDOWN)
				break;
			if (sk->state == TCP_CLOSE) {
				ret = -ENOTCONN;
				break;
			}
			if (!timeo) {
				ret = -EAGAIN;
				break;
			}
			/* Nothing taken with data queued: the urgent mark, which waiting would find again at once, for ever. */
			if (!skb_queue_empty(&sk->receive_queue))
				break;
			sk_wait_data(sk, &timeo);
			if (signal_pending(current)) {
				ret = sock_intr_errno(timeo);
				break;
			}
			continue;
		}
		tss.len -= (size_t)ret;
		spliced += ret;

		if (!timeo)
			break;
		release_sock(sk);
		lock_sock(sk);

		if (sk->err || sk->state == TCP_CLOSE || (sk->shutdown & RCV_SHUTDOWN) || signal_pending(current))
			break;
	}
	release_sock(sk);
	return spliced ? spliced : ret;
}
