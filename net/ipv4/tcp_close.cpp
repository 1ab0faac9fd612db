/*
 * How TCP connections end from the process side, and TCP's global
 * limits: half-close, the owner's close with the orphan's hand-off,
 * abortive disconnect, the last teardown, the orphan and memory limits,
 * and the start-up that sizes the connection tables.
 */

#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/request_sock.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/bootmem.h>
#include <qarno/large_hash.h>
#include <qarno/mm.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

/* Close-state table: the next state in the low bits, and whether a FIN goes out. */
constexpr u8 TCP_STATE_MASK = 0xF, TCP_ACTION_FIN = 1 << 7;
// Indexed by the current state's number. FIN-WAIT-1, FIN-WAIT-2, LAST-ACK and CLOSING map to
// themselves without the FIN bit, so closing again after a shutdown sends no second FIN.
constexpr u8 new_state[16] = {
	/* (0) */ TCP_CLOSE,
	/* ESTABLISHED */ TCP_FIN_WAIT1 | TCP_ACTION_FIN,
	/* SYN-SENT */ TCP_CLOSE,
	/* SYN-RECEIVED */ TCP_FIN_WAIT1 | TCP_ACTION_FIN,
	/* FIN-WAIT-1 */ TCP_FIN_WAIT1,
	/* FIN-WAIT-2 */ TCP_FIN_WAIT2,
	/* TIME-WAIT */ TCP_CLOSE,
	/* CLOSED */ TCP_CLOSE,
	/* CLOSE-WAIT */ TCP_LAST_ACK | TCP_ACTION_FIN,
	/* LAST-ACK */ TCP_LAST_ACK,
	/* LISTEN */ TCP_CLOSE,
	/* CLOSING */ TCP_CLOSING,
};

/* Moves sk along the close-state table; true when a FIN is to be sent. */
static bool tcp_close_state(sock *sk)
{
	u8 next = new_state[sk->state];
	tcp_set_state(sk, next & TCP_STATE_MASK);
	return next & TCP_ACTION_FIN;
}

void tcp_shutdown(sock *sk, int how)
{
	if (!(how & SEND_SHUTDOWN))
		return;
	if ((1 << sk->state) & (TCPF_ESTABLISHED | TCPF_SYN_SENT | TCPF_SYN_RECV | TCPF_CLOSE_WAIT)) {
		if (tcp_close_state(sk))
			tcp_send_fin(sk);
	}
}

// True when orphans or socket memory exceed their limits. shift weighs the orphan count: with
// shift 1, 600 orphans count as 1200. The rate limit holds back the messages alone, not the
// result.
bool tcp_check_oom(sock *sk, int shift)
{
	bool too_many_orphans = ((unsigned long)__atomic_load_n(sk->prot->orphan_count, __ATOMIC_RELAXED) << shift) >
				(unsigned long)sysctl_tcp_max_orphans;
	bool out_of_socket_memory = sk->wmem_queued > SOCK_MIN_SNDBUF &&
				    __atomic_load_n(sk->prot->memory_allocated, __ATOMIC_RELAXED) > sk->prot->sysctl_mem[2];
	if (too_many_orphans && net_ratelimit())
		pr_info("TCP: too many orphaned sockets\n");
	if (out_of_socket_memory && net_ratelimit())
		pr_info("TCP: out of memory -- consider tuning tcp_mem\n");
	return too_many_orphans || out_of_socket_memory;
}

/* A client's pending Fast Open request goes with the socket that made it. */
static void tcp_fastopen_drop(sock *sk)
{
	request_sock *req = sk->fastopen_rsk;
	if (req)
		reqsk_fastopen_remove(sk, req, false);
}

void tcp_close(sock *sk, long timeout)
{
	int data_was_unread = 0;
	int state;

	lock_sock(sk);
	sk->shutdown = SHUTDOWN_MASK;

	if (sk->state == TCP_LISTEN) {
		tcp_set_state(sk, TCP_CLOSE);
		inet_csk_listen_stop(sk);
		goto adjudge_to_death;
	}

	while (skbuff *skb = __skb_dequeue(&sk->receive_queue)) {
		const tcp_seg_cb *tcb = TCP_SEG_CB(skb);
		// A FIN takes one sequence number without being data: a segment from 100 to 111 with FIN
		// holds 10 unread bytes. Without the subtraction a bare FIN would count as unread data and
		// cause a reset.
		data_was_unread += (int)(tcb->seg_end - tcb->seq - ((tcb->tcp_flags & TCPHDR_FIN) ? 1 : 0));
		__kfree_skb(skb);
	}
	sk_mem_reclaim(sk);

	if (sk->state == TCP_CLOSE)
		goto adjudge_to_death;

	if (tcp_sk(sk)->repair) {
		sk->prot->disconnect(sk, 0);
	} else if (data_was_unread) {
		/* Unread data would be lost without the peer knowing: reset. */
		NET_INC_STATS(sock_net(sk), ext_mib::TCPAbortOnClose);
		tcp_set_state(sk, TCP_CLOSE);
		tcp_send_active_reset(sk, sk->alloc_flags);
	} else if (sock_flag(sk, SKF_LINGER) && !sk->linger_time) {
		sk->prot->disconnect(sk, 0);
		NET_INC_STATS(sock_net(sk), ext_mib::TCPAbortOnData);
	} else if (tcp_close_state(sk)) {
		tcp_send_fin(sk);
	}

	sk_stream_wait_close(sk, timeout);

adjudge_to_death:
	// Read while the lock is held, to tell a socket already closed, which must still be destroyed
	// below, from one closed after release_sock, which tcp_done destroys itself because
	// sock_orphan marked it dead. The extra reference keeps sk valid until the final sock_put.
	state = sk->state;
	sock_hold(sk);
	sock_orphan(sk);
	release_sock(sk);
	{
		guard<bh_disabled> g;
		inet_csk_orphan_inc(sk);

		/* Reception may have closed it while the lock was free. */
		if (state != TCP_CLOSE && sk->state == TCP_CLOSE)
			goto out;

		if (sk->state == TCP_FIN_WAIT2) {
			tcp_sock *tp = tcp_sk(sk);
			if (tp->linger2 < 0) {
				tcp_set_state(sk, TCP_CLOSE);
				tcp_send_active_reset(sk, GFP_ATOMIC);
				NET_INC_STATS(sock_net(sk), ext_mib::TCPAbortOnLinger);
			} else {
				int tmo = tcp_fin_time(sk);
				// A longer wait is split: the keepalive timer covers the part beyond
				// TCP_TIMEWAIT_LEN, while a shorter one goes straight to tcp_time_wait. If that
				// length were 60, a tmo of 70 would set the timer to 10.
				if (tmo > (int)TCP_TIMEWAIT_LEN) {
					inet_csk_reset_keepalive_timer(sk, (unsigned long)(tmo - (int)TCP_TIMEWAIT_LEN));
				} else {
					tcp_time_wait(sk, TCP_FIN_WAIT2, tmo);
					goto out;
				}
			}
		}
		if (sk->state != TCP_CLOSE) {
			sk_mem_reclaim(sk);
			if (tcp_check_oom(sk, 0)) {
				tcp_set_state(sk, TCP_CLOSE);
				tcp_send_active_reset(sk, GFP_ATOMIC);
				NET_INC_STATS(sock_net(sk), ext_mib::TCPAbortOnMemory);
			}
		}

		if (sk->state == TCP_CLOSE) {
			tcp_fastopen_drop(sk);
			inet_csk_destroy_sock(sk);
		}
out:;
	}
	sock_put(sk);
}

// A non-zero linger2 overrides the system-wide time. The result is at least 3.5 RTOs, leaving room
// for retransmissions: an rto of 20 raises a timeout of 60 to 80 - 10 = 70.
int tcp_fin_time(const sock *sk)
{
	int fin_timeout = tcp_sk(sk)->linger2 ? tcp_sk(sk)->linger2 : sysctl_tcp_fin_timeout;
	int rto = (int)inet_csk(sk)->icsk_rto;
	if (fin_timeout < (rto << 2) - (rto >> 1))
		fin_timeout = (rto << 2) - (rto >> 1);
	return fin_timeout;
}

static bool tcp_need_reset(int state)
{
	return (1 << state) & (TCPF_ESTABLISHED | TCPF_CLOSE_WAIT | TCPF_FIN_WAIT1 | TCPF_FIN_WAIT2 | TCPF_SYN_RECV);
}

// Drops the connection at once and readies sk for reuse. The old state is saved first, because it
// decides between stopping a listener, sending a reset and just setting an error after sk is
// already TCP_CLOSE. The return value is always 0; the reason goes into sk->err.
int tcp_disconnect(sock *sk, int)
{
	inet_sock *inet = inet_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	tcp_sock *tp = tcp_sk(sk);
	int old_state = sk->state;

	if (old_state != TCP_CLOSE)
		tcp_set_state(sk, TCP_CLOSE);

	if (old_state == TCP_LISTEN) {
		inet_csk_listen_stop(sk);
	} else if (tp->repair) {
		sk->err = ECONNABORTED;
	} else if (tcp_need_reset(old_state) || (tp->snd_nxt != tp->write_seq && (1 << old_state) & (TCPF_CLOSING | TCPF_LAST_ACK))) {
		tcp_send_active_reset(sk, sk->alloc_flags);
		sk->err = ECONNRESET;
	} else if (old_state == TCP_SYN_SENT) {
		sk->err = ECONNRESET;
	}

	tcp_clear_xmit_timers(sk);
	__skb_queue_purge(&sk->receive_queue);
	tcp_write_queue_purge(sk);
	sock_set_flag(sk, SKF_QUEUE_SHRUNK);
	__skb_queue_purge(&tp->ooo_queue);

	sk->peer_port = 0;
	if (!(sk->userlocks & SOCK_BINDADDR_LOCK)) {
		inet->inet_saddr = 0;
		sk->local_addr = 0;
	}

	sk->shutdown = 0;
	sock_reset_flag(sk, SKF_DONE);
	tp->srtt = 0;
	// Moves the sequence numbers past the largest window the old peer offered, so a new connection
	// does not overlap the old one. Zero is avoided: 0xfffffff0 with a peer_max_wnd of 14 wraps to
	// 0 and becomes 1.
	tp->write_seq += tp->peer_max_wnd + 2;
	if (tp->write_seq == 0)
		tp->write_seq = 1;
	icsk->icsk_backoff = 0;
	tp->snd_cwnd = 2;
	icsk->icsk_probes_out = 0;
	tp->unacked_pkts = 0;
	tp->snd_ssthresh = 0x7fffffff;
	tp->cwnd_acks = 0;
	tp->rcv_win_max = 0;
	tcp_set_ca_state(sk, TCP_RS_OPEN);
	// The write queue was purged above, so the counts and hints describing its segments must go
	// too; a kept hint would point at freed memory.
	tp->sacked_pkts = tp->lost_pkts = tp->rexmit_pkts = tp->fack_pkts = 0;
	tp->lost_hint = tp->timeout_hint = tp->rexmit_hint = nullptr;
	tp->lost_hint_count = 0;
	tp->undo_rexmits = 0;
	inet_csk_delack_init(sk);
	tcp_init_send_head(sk);
	__builtin_memset(&tp->peer_opts, 0, sizeof(tp->peer_opts));
	sk_dst_reset(sk);

	if (sk->local_port && !icsk->icsk_bind_hash)
		pr_warn("TCP: disconnected socket keeps port %u without its bind bucket\n", sk->local_port);

	sk->error_report(sk);
	return 0;
}

// Ends a connection from the protocol side. With an owner still attached, the change is reported
// and the owner's tcp_close does the destroying; once SKF_DEAD is set there is no owner left to do
// it, so it happens here.
void tcp_done(sock *sk)
{
	if (sk->state == TCP_SYN_SENT || sk->state == TCP_SYN_RECV)
		TCP_INC_STATS(sock_net(sk), tcp_mib::AttemptFails);

	tcp_set_state(sk, TCP_CLOSE);
	tcp_clear_xmit_timers(sk);
	tcp_fastopen_drop(sk);

	sk->shutdown = SHUTDOWN_MASK;

	if (!sock_flag(sk, SKF_DEAD))
		sk->state_change(sk);
	else
		inet_csk_destroy_sock(sk);
}

void tcp_sock_destruct(sock *sk)
{
	inet_sock_destruct(sk);
	kfree(inet_csk(sk)->icsk_accept_queue.fastopenq);
	inet_csk(sk)->icsk_accept_queue.fastopenq = nullptr;
}

// Derives three page limits from one eighth of the free buffer pages, with a floor of 128. For
// 8000 pages limit is 1000 and the values are 750, 1000 and 1500.
void tcp_init_mem(net *net)
{
	unsigned long limit = nr_free_buffer_pages() / 8;
	limit = max(limit, 128UL);
	net->ipv4.sysctl_tcp_mem[0] = (long)(limit / 4 * 3);
	net->ipv4.sysctl_tcp_mem[1] = (long)limit;
	net->ipv4.sysctl_tcp_mem[2] = net->ipv4.sysctl_tcp_mem[0] * 2;
}

// Bucket count from the boot line; 0 lets tcp_init size the table from memory, up to 512 * 1024
// buckets.
static unsigned long thash_entries;

static int __init set_thash_entries(char *str)
{
	if (!str)
		return 0;
	char *end;
	unsigned long n = simple_strtoul(str, &end, 0);
	if (end == str)
		return 0;
	thash_entries = n;
	return 1;
}
__setup("thash_entries=", set_thash_entries, 076);

void __init tcp_init()
{
	unsigned int i;

	tcp_sockets_allocated = 0;
	tcp_orphan_count = 0;

	tcp_hashinfo.bind_bucket_cachep =
		kmem_cache_create("tcp_bind_bucket", sizeof(inet_bind_bucket), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);

	tcp_hashinfo.ehash = static_cast<inet_ehash_bucket *>(
		alloc_large_system_hash("TCP established", sizeof(inet_ehash_bucket), thash_entries, 17, 0, nullptr,
					&tcp_hashinfo.ehash_mask, 0, thash_entries ? 0 : 512 * 1024));
	for (i = 0; i <= tcp_hashinfo.ehash_mask; i++) {
		// The end marker of each chain holds its bucket number, so a lockless reader carried onto
		// another chain by a moved socket can notice and start over.
		INIT_HLIST_NULLS_HEAD(&tcp_hashinfo.ehash[i].chain, i);
		INIT_HLIST_NULLS_HEAD(&tcp_hashinfo.ehash[i].twchain, i);
	}
	tcp_hashinfo.ehash_locks_mask = 255;

	tcp_hashinfo.bhash = static_cast<inet_bind_hashbucket *>(
		alloc_large_system_hash("TCP bind", sizeof(inet_bind_hashbucket), tcp_hashinfo.ehash_mask + 1, 17, 0,
					&tcp_hashinfo.bhash_size, nullptr, 0, 64 * 1024));
	// The allocator stored the size as a shift, so 16 becomes 65536 buckets. The established table
	// got a mask instead, hence the + 1 where its size is needed.
	tcp_hashinfo.bhash_size = 1U << tcp_hashinfo.bhash_size;
	for (i = 0; i < tcp_hashinfo.bhash_size; i++)
		tcp_hashinfo.bhash[i].chain.first = nullptr;

	unsigned int cnt = tcp_hashinfo.ehash_mask + 1;
	tcp_death_row.sysctl_max_tw_buckets = (int)(cnt / 2);
	sysctl_tcp_max_orphans = (int)(cnt / 2);
	sysctl_max_syn_backlog = (int)max(128U, cnt / 256);

	tcp_init_mem(&init_net);
	// The shift turns pages into bytes and divides by 128. With 4 KiB pages, 65536 free pages give
	// 2 MiB, which is under both caps and above both floors, so wmem[2] and rmem[2] become 2 MiB.
	unsigned long limit = nr_free_buffer_pages() << (PAGE_SHIFT - 7);
	int max_wshare = (int)min(4UL * 1024 * 1024, limit);
	int max_rshare = (int)min(6UL * 1024 * 1024, limit);
	sysctl_tcp_wmem[0] = 4096;
	sysctl_tcp_wmem[1] = 16 * 1024;
	sysctl_tcp_wmem[2] = max(64 * 1024, max_wshare);
	sysctl_tcp_rmem[0] = 4096;
	sysctl_tcp_rmem[1] = 87380;
	sysctl_tcp_rmem[2] = max(87380, max_rshare);

	pr_info("TCP: Hash tables configured (established %u bind %u)\n", tcp_hashinfo.ehash_mask + 1,
		tcp_hashinfo.bhash_size);

	tcp_metrics_init();
	tcp_register_congestion_control(&tcp_reno);
	tcp_cookie_secrets_init();
	tcp_tasklet_init();
}
