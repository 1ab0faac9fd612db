/*
 * TCP's process side for sending: a new socket's defaults, state changes
 * with their counters, copying user data or attaching pages to the write
 * queue in segment-sized buffers, send-buffer allocation, the poll mask
 * and the queue ioctls.
 */

#include <net/inet_connection_sock.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/inet_hashtables.h>
#include <net/route.h>
#include <net/sender_frag.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/interrupt.h>
#include <qarno/ioctl.h>
#include <qarno/mm.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/tcp_sockopt.h>
#include <qarno/uaccess.h>

// Turns a process's bytes into buffers on the socket's write queue, hands them to the output code,
// and reports how much data or room a socket has. tcp_sendmsg and do_tcp_sendpages share one loop:
// extend the tail buffer while it is unsent and below the size goal, otherwise queue a new one,
// advance write_seq, and push full buffers. When memory runs out they push what is queued, sleep,
// and work out the segment size again. Queued memory is charged to the socket and given back when
// a buffer is unlinked here. Both loops need the socket lock held.
constexpr unsigned SIOCINQ = 0x467F, SIOCOUTQ = 0x7472, SIOCATMARK = 0x40047307, SIOCOUTQNSD = 0x894B;

int sysctl_tcp_reordering = 3;
// Minimum, default and maximum, here and in the next array. tcp_init_sock copies the middle value,
// so changing that one reaches only sockets set up later.
int sysctl_tcp_wmem[3] = {4096, 16384, 4 * 1024 * 1024};
int sysctl_tcp_rmem[3] = {4096, 87380, 6 * 1024 * 1024};
int sysctl_tcp_max_orphans = 8192;
int sysctl_tcp_low_latency;
int sysctl_tcp_cookie_size;

int tcp_memory_pressure;
long tcp_memory_allocated;
s64 tcp_sockets_allocated;
int tcp_orphan_count;

/* Linear parts of a new send buffer, with and without segmentation offload: what fits a 2 KB and a 4 KB area. */
constexpr int SKB_LINEAR_GSO = 1584;
constexpr int TCP_PAGE_LINEAR = 3632;

void tcp_init_sock(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);

	skb_queue_head_init(&tp->ooo_queue);
	tcp_init_xmit_timers(sk);
	skb_queue_head_init(&tp->reader.prequeue);
	INIT_LIST_HEAD(&tp->tsq_node);

	// No round trip has been measured yet, so the timeout and the deviation both start from the
	// initial timeout.
	icsk->icsk_rto = TCP_TIMEOUT_INIT;
	tp->rtt_mdev = TCP_TIMEOUT_INIT;
	tp->snd_cwnd = TCP_INIT_CWND;
	tp->snd_ssthresh = TCP_INFINITE_SSTHRESH;
	tp->cwnd_clamp = ~0u;
	tp->mss_cache = TCP_MSS_DEFAULT;
	tp->ts_offset = 0;
	tp->dupthresh = (u8)sysctl_tcp_reordering;
	// Early retransmit works by lowering the duplicate-ACK threshold for short flights, so it is
	// enabled only while that threshold is the usual 3 and the thin-stream variant is off.
	tp->er_enabled = sysctl_tcp_early_retrans && !sysctl_tcp_thin_dupack && sysctl_tcp_reordering == 3;
	tp->er_delayed = 0;
	icsk->icsk_ca_ops = &tcp_init_congestion_ops;

	sk->state = TCP_CLOSE;
	sk->write_space = sk_stream_write_space;
	sock_set_flag(sk, SKF_USE_WRITE_QUEUE);
	icsk->icsk_sync_mss = tcp_sync_mss;
	sk->sndbuf = sysctl_tcp_wmem[1];
	sk->rcvbuf = sysctl_tcp_rmem[1];

	if (sysctl_tcp_cookie_size > 0) {
		auto *cvp = static_cast<tcp_cookie_values *>(kmalloc(sizeof(tcp_cookie_values), GFP_KERNEL | __GFP_ZERO));
		// The cookie state is optional: if the allocation fails the socket is still set up, just
		// without it.
		if (cvp) {
			cvp->refcount = 1;
			tp->cookie_values = cvp;
		}
	}

	sk_sockets_allocated_add(sk->prot, 1);
}

void tcp_set_state(sock *sk, int state)
{
	int oldstate = sk->state;
	net *ns = sock_net(sk);
	switch (state) {
	case TCP_ESTABLISHED:
		// CurrEstab counts sockets in this state, so it rises only on entry from another one;
		// setting ESTABLISHED twice changes nothing.
		if (oldstate != TCP_ESTABLISHED)
			TCP_INC_STATS(ns, tcp_mib::CurrEstab);
		break;
	case TCP_CLOSE:
		if (oldstate == TCP_CLOSE_WAIT || oldstate == TCP_ESTABLISHED)
			TCP_INC_STATS(ns, tcp_mib::EstabResets);
		// The socket leaves the lookup tables before its state changes, since storing TCP_CLOSE
		// first would let lookups find a closed socket. The port is given back too, unless the
		// user bound it explicitly.
		sk->prot->unhash(sk);
		if (inet_csk(sk)->icsk_bind_hash && !(sk->userlocks & SOCK_BINDPORT_LOCK))
			inet_put_port(sk);
		// Closing straight from ESTABLISHED must lower CurrEstab as well.
		[[fallthrough]];
	default:
		if (oldstate == TCP_ESTABLISHED)
			TCP_DEC_STATS(ns, tcp_mib::CurrEstab);
	}
	sk->state = (u8)state;
}

static bool sk_can_gso(const sock *sk)
{
	// The shift lines the type up with the feature bits, and the route must offer all of them.
	// With no type set wanted is 0, for which the mask comparison alone would be true, hence the
	// separate test.
	netdev_features_t wanted = (netdev_features_t)sk->route_gso_type << NETIF_F_GSO_SHIFT;
	return wanted && (sk->route_caps & wanted) == wanted;
}

// Gives the bytes to gather in one buffer: a whole number of segments, or just mss_now when large
// buffers are not allowed or the route cannot take them.
static unsigned int tcp_xmit_size_goal(sock *sk, u32 mss_now, int large_allowed)
{
	tcp_sock *tp = tcp_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	if (!large_allowed || !sk_can_gso(sk))
		return mss_now;

	u32 xmit_size_goal = sk->gso_max_size - 1 - icsk->icsk_af_ops->net_header_len -
			     icsk->icsk_ext_hdr_len - tp->expected_hdr_len;
	// Half the output limit lets two full buffers be in flight below TCP at once.
	xmit_size_goal = min_t<u32>(xmit_size_goal, (u32)sysctl_tcp_limit_output_bytes >> 1);

	xmit_size_goal = (u32)tcp_bound_to_half_wnd(tp, (int)xmit_size_goal);

	u32 old_size_goal = (u32)tp->gso_segs * mss_now;
	// Keeps the stored segment count while it still fits, which saves a division. With mss_now
	// 1448 and a count of 44 the old goal is 63712; a limit of 64000 is less than one segment
	// above it, so it stands. At 66000 the test fails, as 63712 + 1448 is only 65160, and the
	// count becomes 45 if gso_max_segs allows.
	if (old_size_goal <= xmit_size_goal && old_size_goal + mss_now > xmit_size_goal) {
		xmit_size_goal = old_size_goal;
	} else {
		tp->gso_segs = (u16)min_t<u32>(xmit_size_goal / mss_now, sk->gso_max_segs);
		xmit_size_goal = (u32)tp->gso_segs * mss_now;
	}
	// A limit below one segment gives a count of 0, and the goal must still hold one full segment.
	return max(xmit_size_goal, mss_now);
}

unsigned int tcp_send_mss(sock *sk, int *size_goal, int flags)
{
	unsigned int mss_now = tcp_current_mss(sk);
	*size_goal = (int)tcp_xmit_size_goal(sk, mss_now, !(flags & MSG_OOB));
	return mss_now;
}

void tcp_enter_memory_pressure(sock *)
{
	// The test makes the statistic count entries into pressure, not calls made while it lasts.
	if (!tcp_memory_pressure) {
		NET_INC_STATS(&init_net, ext_mib::TCPMemoryPressures);
		tcp_memory_pressure = 1;
	}
}

skbuff *sk_stream_alloc_skb(sock *sk, int size, gfp_t gfp)
{
	// Rounds up to a multiple of 4: 1446 becomes 1448, and 1448 stays.
	size = (size + 3) & ~3;
	skbuff *skb = alloc_skb_fclone((unsigned)(size + sk->prot->max_header), gfp);
	if (skb) {
		// The buffer's whole memory charge must be granted, not only its payload. A refused buffer
		// is on no queue yet and is simply freed. Callers treat both kinds of null alike and wait
		// for memory.
		if (sk_wmem_schedule(sk, (int)skb->mem_charge)) {
			skb_reserve(skb, sk->prot->max_header);
			return skb;
		}
		__kfree_skb(skb);
	} else {
		sk->prot->enter_memory_pressure(sk);
		sk_stream_moderate_sndbuf(sk);
	}
	return nullptr;
}

// True once more than half the largest window seen from the peer was written since the last PSH:
// for 64000 bytes, from 32001 on. after() compares modulo 2^32, so sequence wrap does not upset
// it.
static bool forced_push(const tcp_sock *tp) { return after(tp->write_seq, tp->pushed_seq + (tp->peer_max_wnd >> 1)); }

static void tcp_mark_push(tcp_sock *tp, skbuff *skb)
{
	TCP_SEG_CB(skb)->tcp_flags |= TCPHDR_PSH;
	tp->pushed_seq = tp->write_seq;
}

static void skb_entail(sock *sk, skbuff *skb)
{
	tcp_sock *tp = tcp_sk(sk);
	tcp_seg_cb *tcb = TCP_SEG_CB(skb);
	// The buffer is still empty, so it starts and ends at write_seq; tcp_skb_grow moves the end as
	// bytes come in.
	tcb->seq = tcb->seg_end = tp->write_seq;
	tcb->tcp_flags = TCPHDR_ACK;
	tcb->sack_tags = 0;
	__skb_queue_tail(&sk->write_queue, skb);
	sk->wmem_queued += (int)skb->mem_charge;
	sk_mem_charge(sk, (int)skb->mem_charge);
	// With nothing unsent before it, this buffer is where sending resumes.
	if (!sk->send_head) {
		sk->send_head = skb;
		if (!tp->highest_sacked)
			tp->highest_sacked = skb;
	}
	if (tp->nonagle & TCP_NAGLE_PUSH)
		tp->nonagle &= ~TCP_NAGLE_PUSH;
}

static void tcp_mark_urg(tcp_sock *tp, int flags)
{
	// The urgent pointer is to end up just past the last byte written, so this runs after
	// write_seq has advanced.
	if (flags & MSG_OOB)
		tp->snd_up = tp->write_seq;
}

static void tcp_push(sock *sk, int flags, int mss_now, int nonagle)
{
	if (!tcp_send_head(sk))
		return;
	tcp_sock *tp = tcp_sk(sk);
	skbuff *skb = tcp_write_queue_tail(sk);
	// MSG_MORE promises further data, so PSH is withheld unless much is already pending, and the
	// output code is told to cork a partial segment.
	if (!(flags & MSG_MORE) || forced_push(tp))
		tcp_mark_push(tp, skb);
	tcp_mark_urg(tp, flags);
	__tcp_push_pending_frames(sk, (unsigned)mss_now, (flags & MSG_MORE) ? TCP_NAGLE_CORK : nonagle);
}

static bool sk_can_sg(const sock *sk) { return sk->route_caps & NETIF_F_SG; }
static bool sk_csum_offload(const sock *sk) { return sk->route_caps & NETIF_F_ALL_CSUM; }

/* Linear bytes of a new buffer: small when the rest goes to pages. */
static int select_size(const sock *sk, bool sg)
{
	const tcp_sock *tp = tcp_sk(sk);
	int tmp = (int)tp->mss_cache;
	// Without scatter-gather the whole segment has to be linear. With it but without segmentation
	// offload, an MSS of 1448 stays as it is, while 8948 becomes 3632 and the rest goes to pages.
	if (sg) {
		if (sk_can_gso(sk))
			tmp = SKB_LINEAR_GSO;
		else if (tmp >= TCP_PAGE_LINEAR && tmp <= TCP_PAGE_LINEAR + 65536)
			tmp = TCP_PAGE_LINEAR;
	}
	return tmp;
}

/* A buffer at its size goal goes out now when enough is pending or it leads the unsent data. */
static void tcp_push_full(sock *sk, skbuff *skb, int mss_now)
{
	tcp_sock *tp = tcp_sk(sk);
	// When other unsent data stands before this buffer and little is pending, neither branch runs
	// and it waits for a later push.
	if (forced_push(tp)) {
		tcp_mark_push(tp, skb);
		__tcp_push_pending_frames(sk, (unsigned)mss_now, TCP_NAGLE_PUSH);
	} else if (skb == tcp_send_head(sk)) {
		tcp_push_one(sk, (unsigned)mss_now);
	}
}

/* Bytes just put into a buffer's pages, charged to the socket. */
static void skb_charge_frag_bytes(sock *sk, skbuff *skb, int copy)
{
	// The bytes lie in pages, so len and data_len grow together and their difference stays the
	// linear size. mem_charge and wmem_queued take the same amount, so releasing the buffer later
	// removes exactly what was added.
	skb->len += (unsigned)copy;
	skb->data_len += (unsigned)copy;
	skb->mem_charge += (unsigned)copy;
	sk->wmem_queued += copy;
	sk_mem_charge(sk, copy);
}

/* The buffer took copy more bytes of the stream; the call's first buffer loses an old PSH. */
static void tcp_skb_grow(tcp_sock *tp, skbuff *skb, int copy, bool first)
{
	if (first)
		TCP_SEG_CB(skb)->tcp_flags &= ~TCPHDR_PSH;
	tp->write_seq += (u32)copy;
	TCP_SEG_CB(skb)->seg_end += (u32)copy;
	// The length has changed, so the old segment count is void; 0 leaves it to be worked out again
	// on output.
	skb_shinfo(skb)->gso_segs = 0;
}

/* Copies from user memory into the linear tail, summing as it copies when the device will not. */
static int skb_add_data_user(skbuff *skb, const char *from, int copy)
{
	// The old length is both the point to trim back to on a fault and the offset at which the new
	// checksum is combined.
	int off = (int)skb->len;
	unsigned char *to = skb_put(skb, (unsigned)copy);
	if (user_read_block(to, from, (size_t)copy)) {
		skb_trim(skb, (unsigned)off);
		return -EFAULT;
	}
	if (skb->ip_summed == CHECKSUM_NONE)
		skb->csum = csum_block_add(skb->csum, csum_partial(to, copy, 0), off);
	return 0;
}

static int skb_copy_to_page_user(sock *sk, const char *from, skbuff *skb, page *pg, int off, int copy)
{
	u8 *to = static_cast<u8 *>(page_address(pg)) + off;
	if (user_read_block(to, from, (size_t)copy))
		return -EFAULT;
	// Has to precede the charge below, while skb->len is still the offset where these bytes begin.
	if (skb->ip_summed == CHECKSUM_NONE)
		skb->csum = csum_block_add(skb->csum, csum_partial(to, copy, 0), (int)skb->len);
	skb_charge_frag_bytes(sk, skb, copy);
	return 0;
}

static bool skb_can_coalesce(skbuff *skb, int i, const page *pg, int off)
{
	// i is the number of fragments in use, so 0 leaves nothing to extend. Otherwise the data must
	// follow on directly: a fragment at offset 1000 with 500 bytes is extended only by data at
	// 1500 of the same page.
	if (!i)
		return false;
	const skbuff_frag *frag = &skb_shinfo(skb)->frags[i - 1];
	return frag->page == pg && off == frag->page_offset + frag->size;
}

/* Whether the socket may send data in its state; waits for the connection otherwise. */
static bool tcp_passive_fastopen(const sock *sk) { return sk->state == TCP_SYN_RECV && sk->fastopen_rsk; }

static int tcp_sendmsg_fastopen(sock *sk, msghdr *msg, int *copied)
{
	tcp_sock *tp = tcp_sk(sk);
	if (!(sysctl_tcp_fastopen & 1))
		return -EOPNOTSUPP;
	if (tp->fastopen_req)
		return -EALREADY;
	tp->fastopen_req = static_cast<tcp_fastopen_request *>(kmalloc(sizeof(tcp_fastopen_request), sk->alloc_flags | __GFP_ZERO));
	if (!tp->fastopen_req)
		return -ENOBUFS;
	tp->fastopen_req->data = msg;
	int flags = (msg->msg_flags & MSG_DONTWAIT) ? O_NONBLOCK : 0;
	// Connects with the message attached so that the SYN can carry its first bytes. The count is
	// left in the request, so it is read before the request is freed, and the caller gets it even
	// when connecting returns an error.
	int err = __inet_stream_connect(sk->socket, static_cast<sockaddr *>(msg->msg_name), msg->msg_namelen, flags);
	*copied = tp->fastopen_req->copied;
	kfree(tp->fastopen_req);
	tp->fastopen_req = nullptr;
	return err;
}

int tcp_sendmsg(kiocb *, sock *sk, msghdr *msg, size_t size)
{
	tcp_sock *tp = tcp_sk(sk);
	int flags = (int)msg->msg_flags;
	int err, copied = 0, copied_syn = 0, offset = 0;
	// Exits taken before tcp_send_mss have copied at 0, so this 0 is not passed to tcp_push.
	int mss_now = 0, size_goal;
	bool sg;
	long timeo;
	skbuff *skb;

	lock_sock(sk);

	if (flags & MSG_FASTOPEN) {
		err = tcp_sendmsg_fastopen(sk, msg, &copied_syn);
		// A connect still in progress is a success for the caller if the SYN took data: the byte
		// count is returned.
		if (err == -EINPROGRESS && copied_syn > 0)
			goto out;
		if (err)
			goto out_err;
		offset = copied_syn;
	}

	timeo = sock_sndtimeo(sk, flags & MSG_DONTWAIT);

	if (((1 << sk->state) & ~(TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)) && !tcp_passive_fastopen(sk)) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err != 0)
			goto do_error;
	}

	if (tp->repair) {
		if (tp->repair_queue == TCP_RECV_QUEUE) {
			int res = tcp_send_rcvq(sk, msg, size);
			release_sock(sk);
			return res;
		}
		err = -EINVAL;
		if (tp->repair_queue == TCP_NO_QUEUE)
			goto out_err;
	}

	clear_bit(SOCKETF_NOSPACE, &sk->socket->flags);
	mss_now = (int)tcp_send_mss(sk, &size_goal, flags);

	err = -EPIPE;
	if (sk->err || (sk->shutdown & SEND_SHUTDOWN))
		goto out_err;

	sg = sk_can_sg(sk);

	for (size_t seg = 0; seg < msg->msg_iovlen; seg++) {
		const iovec *iov = &msg->msg_iov[seg];
		size_t seglen = iov->iov_len;
		const char *from = static_cast<const char *>(iov->iov_base);

		// Skips what went out with the SYN. With 1000 bytes sent and segments of 600 and 700, the
		// first is passed over, 400 remain, and copying starts 400 bytes into the second.
		if (offset > 0) {
			if ((size_t)offset >= seglen) {
				offset -= (int)seglen;
				continue;
			}
			seglen -= (size_t)offset;
			from += offset;
			offset = 0;
		}

		while (seglen > 0) {
			int copy = 0;
			int max = size_goal;

			skb = tcp_write_queue_tail(sk);
			// Only unsent data may grow. Without a send head the tail was already transmitted or
			// the queue is empty, so copy stays 0 and a new buffer is made. A buffer summed in
			// software is held to one segment.
			if (tcp_send_head(sk)) {
				if (skb->ip_summed == CHECKSUM_NONE)
					max = mss_now;
				copy = max - (int)skb->len;
			}

			if (copy <= 0) {
new_segment:
				if (!(sk->wmem_queued < sk->sndbuf))
					goto wait_for_sndbuf;
				skb = sk_stream_alloc_skb(sk, select_size(sk, sg), sk->alloc_flags);
				if (!skb)
					goto wait_for_memory;
				if (sk->route_caps & NETIF_F_ALL_CSUM)
					skb->ip_summed = CHECKSUM_PARTIAL;
				skb_entail(sk, skb);
				copy = size_goal;
				max = size_goal;
			}

			if ((size_t)copy > seglen)
				copy = (int)seglen;

			if (skb_tailroom(skb) > 0) {
				if (copy > skb_tailroom(skb))
					copy = skb_tailroom(skb);
				err = skb_add_data_user(skb, from, copy);
				if (err)
					goto do_fault;
			} else {
				bool merge;
				int i = skb_shinfo(skb)->frag_count;
				// The guard lives only in this block, so a jump to wait_for_memory destroys it
				// before sk_stream_wait_memory is called.
				sender_frag guard_frag(sk, sk->alloc_flags & __GFP_WAIT);
				page_frag *pfrag = guard_frag.get();

				if (!sk_page_frag_refill(sk, pfrag))
					goto wait_for_memory;

				merge = skb_can_coalesce(skb, i, pfrag->page, pfrag->offset);
				// A separate fragment needs a free slot and a device that can gather. Failing
				// either, this buffer is finished and a new one is begun.
				if (!merge && (i == MAX_SKB_FRAGS || !sg)) {
					tcp_mark_push(tp, skb);
					goto new_segment;
				}
				copy = min_t<int>(copy, pfrag->size - pfrag->offset);
				if (!sk_wmem_schedule(sk, copy))
					goto wait_for_memory;

				err = skb_copy_to_page_user(sk, from, skb, pfrag->page, pfrag->offset, copy);
				if (err)
					goto do_fault;

				if (merge) {
					skb_shinfo(skb)->frags[i - 1].size += (u16)copy;
				} else {
					skb_fill_page_desc(skb, i, pfrag->page, pfrag->offset, copy);
					// A new fragment takes its own reference to the page; an extended one already
					// has it.
					get_page(pfrag->page);
				}
				pfrag->offset += (u16)copy;
			}

			tcp_skb_grow(tp, skb, copy, !copied);

			from += copy;
			copied += copy;
			seglen -= (size_t)copy;
			if (seglen == 0 && seg + 1 == msg->msg_iovlen)
				goto out;

			if ((int)skb->len < max || (flags & MSG_OOB) || tp->repair)
				continue;

			tcp_push_full(sk, skb, mss_now);
			continue;

wait_for_sndbuf:
			set_bit(SOCKETF_NOSPACE, &sk->socket->flags);
wait_for_memory:
			// Space comes back when queued data is acknowledged, so it must go out before the
			// sleep; holding it back for MSG_MORE could leave the sender waiting on its own data.
			if (copied)
				tcp_push(sk, flags & ~MSG_MORE, mss_now, TCP_NAGLE_PUSH);

			err = sk_stream_wait_memory(sk, &timeo);
			if (err != 0)
				goto do_error;

			// The wait gives up the socket lock, so the segment size and the goal may have
			// changed.
			mss_now = (int)tcp_send_mss(sk, &size_goal, flags);
		}
	}

out:
	if (copied)
		tcp_push(sk, flags, mss_now, tp->nonagle);
	release_sock(sk);
	return copied + copied_syn;

do_fault:
	// Undoes skb_entail for a buffer that never received a byte, charge included. One that already
	// holds data stays queued.
	if (!skb->len) {
		if (tcp_send_head(sk) == skb)
			tcp_init_send_head(sk);
		/* skb_entail made it the SACK walk's resume point when nothing was left past the last SACK. */
		if (tp->highest_sacked == skb)
			tp->highest_sacked = nullptr;
		__skb_unlink(skb, &sk->write_queue);
		sk->wmem_queued -= (int)skb->mem_charge;
		sk_mem_uncharge(sk, (int)skb->mem_charge);
		__kfree_skb(skb);
	}

do_error:
	// Bytes already queued or sent with the SYN cannot be taken back, so their count is returned
	// instead of the error.
	if (copied + copied_syn)
		goto out;
out_err:
	err = sk_stream_error(sk, flags, err);
	release_sock(sk);
	return err;
}

static ssize_t do_tcp_sendpages(sock *sk, page *pg, int offset, size_t size, int flags)
{
	tcp_sock *tp = tcp_sk(sk);
	int mss_now, size_goal;
	int err;
	ssize_t copied = 0;
	long timeo = sock_sndtimeo(sk, flags & MSG_DONTWAIT);

	if (((1 << sk->state) & ~(TCPF_ESTABLISHED | TCPF_CLOSE_WAIT)) && !tcp_passive_fastopen(sk)) {
		err = sk_stream_wait_connect(sk, &timeo);
		if (err != 0)
			goto out_err;
	}

	clear_bit(SOCKETF_NOSPACE, &sk->socket->flags);
	mss_now = (int)tcp_send_mss(sk, &size_goal, flags);

	err = -EPIPE;
	if (sk->err || (sk->shutdown & SEND_SHUTDOWN))
		goto out_err;

	while (size > 0) {
		skbuff *skb = tcp_write_queue_tail(sk);
		int copy, i;
		bool can_coalesce;

		if (!tcp_send_head(sk) || (copy = size_goal - (int)skb->len) <= 0) {
new_segment:
			if (!(sk->wmem_queued < sk->sndbuf))
				goto wait_for_sndbuf;
			// No linear data is needed, as the payload stays in the caller's pages.
			skb = sk_stream_alloc_skb(sk, 0, sk->alloc_flags);
			if (!skb)
				goto wait_for_memory;
			skb_entail(sk, skb);
			copy = size_goal;
		}

		if ((size_t)copy > size)
			copy = (int)size;

		i = skb_shinfo(skb)->frag_count;
		can_coalesce = skb_can_coalesce(skb, i, pg, offset);
		if (!can_coalesce && i >= MAX_SKB_FRAGS) {
			tcp_mark_push(tp, skb);
			goto new_segment;
		}
		if (!sk_wmem_schedule(sk, copy))
			goto wait_for_memory;

		if (can_coalesce) {
			skb_shinfo(skb)->frags[i - 1].size += (u16)copy;
		} else {
			// The data is sent from the page itself, so the reference must keep it alive for as
			// long as the buffer uses it.
			get_page(pg);
			skb_fill_page_desc(skb, i, pg, offset, copy);
		}
		skb_shinfo(skb)->tx_flags |= TXF_SHARED_FRAG;

		skb_charge_frag_bytes(sk, skb, copy);
		// The bytes were never read here, so no sum exists and the device has to make it;
		// tcp_sendpage checks for that ability first.
		skb->ip_summed = CHECKSUM_PARTIAL;
		tcp_skb_grow(tp, skb, copy, !copied);

		copied += copy;
		offset += copy;
		size -= (size_t)copy;
		if (!size)
			goto out;

		if ((int)skb->len < size_goal || (flags & MSG_OOB))
			continue;

		tcp_push_full(sk, skb, mss_now);
		continue;

wait_for_sndbuf:
		set_bit(SOCKETF_NOSPACE, &sk->socket->flags);
wait_for_memory:
		tcp_push(sk, flags & ~MSG_MORE, mss_now, TCP_NAGLE_PUSH);
		err = sk_stream_wait_memory(sk, &timeo);
		if (err != 0)
			goto do_error;
		mss_now = (int)tcp_send_mss(sk, &size_goal, flags);
	}

out:
	// MSG_SENDPAGE_NOTLAST announces another page, whose own call will do the push.
	if (copied && !(flags & MSG_SENDPAGE_NOTLAST))
		tcp_push(sk, flags, mss_now, tp->nonagle);
	return copied;

do_error:
	if (copied)
		goto out;
out_err:
	return sk_stream_error(sk, flags, err);
}

int tcp_sendpage(sock *sk, page *pg, int offset, size_t size, int flags)
{
	// Sending pages in place needs both gathering and checksum offload. The fallback goes through
	// ordinary sending, which locks the socket itself, so it is called before lock_sock.
	if (!sk_can_sg(sk) || !sk_csum_offload(sk))
		return (int)sock_no_sendpage(sk->socket, pg, offset, size, flags);
	lock_sock(sk);
	ssize_t res = do_tcp_sendpages(sk, pg, offset, size, flags);
	release_sock(sk);
	return (int)res;
}

unsigned int tcp_poll(file *file, socket *sock, poll_table *wait)
{
	::sock *sk = sock->sk;
	const tcp_sock *tp = tcp_sk(sk);

	// Joining the wait queue before the tests means a change that comes after them still wakes the
	// poller.
	poll_wait(file, sk_sleep(sk), wait);
	if (sk->state == TCP_LISTEN)
		return inet_csk_reqsk_queue_empty(sk) ? 0 : POLLIN | POLLRDNORM;

	unsigned int mask = 0;
	if (sk->shutdown == SHUTDOWN_MASK || sk->state == TCP_CLOSE)
		mask |= POLLHUP;
	if (sk->shutdown & RCV_SHUTDOWN)
		mask |= POLLIN | POLLRDNORM | POLLRDHUP;

	if (sk->state != TCP_SYN_SENT && (sk->state != TCP_SYN_RECV || sk->fastopen_rsk)) {
		int target = sk->rcvlowat > 1 ? sk->rcvlowat : 1;
		// An urgent byte next in line is not returned by a normal read, so one byte more is
		// required: with a low-water mark of 1 and only that byte queued, 1 >= 2 fails and POLLIN
		// stays off.
		if (tp->urg_ptr_seq == tp->read_seq && !sock_flag(sk, SKF_URGINLINE) && tp->urg_state)
			target++;
		if ((int)(tp->rcv_nxt - tp->read_seq) >= target)
			mask |= POLLIN | POLLRDNORM;

		if (!(sk->shutdown & SEND_SHUTDOWN)) {
			if (sk_stream_wspace(sk) >= sk_stream_min_wspace(sk)) {
				mask |= POLLOUT | POLLWRNORM;
			} else {
				set_bit(SOCKETF_ASYNC_NOSPACE, &sk->socket->flags);
				set_bit(SOCKETF_NOSPACE, &sk->socket->flags);
				/* Space may have come back between the test and the flags. */
				__atomic_thread_fence(__ATOMIC_SEQ_CST);
				if (sk_stream_wspace(sk) >= sk_stream_min_wspace(sk))
					mask |= POLLOUT | POLLWRNORM;
			}
		} else {
			// After a send shutdown a write fails at once instead of blocking, which poll reports
			// as writable.
			mask |= POLLOUT | POLLWRNORM;
		}

		if (tp->urg_state & TCP_URG_VALID)
			mask |= POLLPRI;
	}
	if (sk->err)
		mask |= POLLERR;
	return mask;
}

int tcp_ioctl(sock *sk, int cmd, unsigned long arg)
{
	tcp_sock *tp = tcp_sk(sk);
	int answ;

	switch ((unsigned)cmd) {
	case SIOCINQ: {
		if (sk->state == TCP_LISTEN)
			return -EINVAL;
		bool slow = lock_sock_fast(sk);
		if ((1 << sk->state) & (TCPF_SYN_SENT | TCPF_SYN_RECV)) {
			answ = 0;
		} else if (sock_flag(sk, SKF_URGINLINE) || !tp->urg_state ||
			   before(tp->urg_ptr_seq, tp->read_seq) || !before(tp->urg_ptr_seq, tp->rcv_nxt)) {
			answ = (int)(tp->rcv_nxt - tp->read_seq);
			/* The FIN took a sequence number but is no data. */
			if (answ && sock_flag(sk, SKF_DONE))
				answ--;
		} else {
			// A read stops at the urgent byte, so only what lies before it counts: with read_seq
			// 100, the urgent byte at 130 and rcv_nxt 200 the answer is 30.
			answ = (int)(tp->urg_ptr_seq - tp->read_seq);
		}
		unlock_sock_fast(sk, slow);
		break;
	}
	case SIOCATMARK:
		answ = tp->urg_state && tp->urg_ptr_seq == tp->read_seq;
		break;
	case SIOCOUTQ:
		if (sk->state == TCP_LISTEN)
			return -EINVAL;
		// The SYN uses a sequence number without being data, so these states report 0. Afterwards
		// everything unacknowledged counts: with snd_una 1000, snd_nxt 3000 and write_seq 5000
		// this gives 4000, and SIOCOUTQNSD, which counts only unsent bytes, gives 2000.
		if ((1 << sk->state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
			answ = 0;
		else
			answ = (int)(tp->write_seq - tp->snd_una);
		break;
	case SIOCOUTQNSD:
		if (sk->state == TCP_LISTEN)
			return -EINVAL;
		if ((1 << sk->state) & (TCPF_SYN_SENT | TCPF_SYN_RECV))
			answ = 0;
		else
			answ = (int)(tp->write_seq - tp->snd_nxt);
		break;
	default:
		return -ENOIOCTLCMD;
	}
	return user_write_value(answ, reinterpret_cast<int *>(arg));
}

void tcp_write_queue_purge(sock *sk)
{
	while (skbuff *skb = __skb_dequeue(&sk->write_queue)) {
		sk->wmem_queued -= (int)skb->mem_charge;
		sk_mem_uncharge(sk, (int)skb->mem_charge);
		__kfree_skb(skb);
	}
	sk_mem_reclaim(sk);
	// Both pointers may still name buffers freed by the loop, so they are reset with the queue.
	tcp_init_send_head(sk);
	tcp_sk(sk)->highest_sacked = nullptr;
}
