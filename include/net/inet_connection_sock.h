/*
 * Connection sockets: what a listening or connected stream socket adds to
 * an IPv4 socket: its port, its request queue and accept queue, its three
 * timers, and the address-family operations the transport fills.
 */
#pragma once

#include <net/inet_sock.h>
#include <net/request_sock.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct dst_cache_entry;
struct inet_bind_bucket;
struct rtable;
struct skbuff;
struct sockaddr;
struct tcp_congestion_ops;

/* What the transport asks of the address family below it. */
struct inet_connection_sock_af_ops {
	int (*queue_xmit)(skbuff *skb, ipv4_flow_key *fl4);
	void (*send_check)(sock *sk, skbuff *skb);
	int (*rebuild_header)(sock *sk);
	void (*sk_rx_dst_set)(sock *sk, const skbuff *skb);
	int (*conn_request)(sock *sk, skbuff *skb);
	sock *(*syn_recv_sock)(sock *sk, skbuff *skb, request_sock *req, dst_cache_entry *dst);
	u16 net_header_len;
	u16 net_frag_header_len;
	u16 sockaddr_len;
	int (*setsockopt)(sock *sk, int level, int optname, char *optval, unsigned int optlen);
	int (*getsockopt)(sock *sk, int level, int optname, char *optval, int *optlen);
	void (*addr2sockaddr)(sock *sk, sockaddr *uaddr);
	int (*bind_conflict)(const sock *sk, const inet_bind_bucket *tb, bool relax);
};

/* icsk_pending: what the write timer is armed for. */
constexpr u8 ICSK_TIME_RETRANS = 1, ICSK_TIME_DACK = 2, ICSK_TIME_PROBE0 = 3, ICSK_TIME_EARLY_RETRANS = 4;
/* icsk_ack.pending bits. */
constexpr u8 ICSK_ACK_SCHED = 1, ICSK_ACK_TIMER = 2, ICSK_ACK_PUSHED = 4, ICSK_ACK_PUSHED2 = 8;
/* Words of the congestion algorithm's private area. */
constexpr int ICSK_CA_PRIV_WORDS = 16;

struct inet_connection_sock {
	inet_sock icsk_inet;
	listen_queue icsk_accept_queue;
	inet_bind_bucket *icsk_bind_hash;
	unsigned long icsk_timeout; /* jiffies the pending write-timer event is due */
	timer_list icsk_retransmit_timer;
	timer_list icsk_delack_timer;
	u32 icsk_rto; /* jiffies */
	u32 icsk_pmtu_cookie;
	const tcp_congestion_ops *icsk_ca_ops;
	const inet_connection_sock_af_ops *icsk_af_ops;
	unsigned int (*icsk_sync_mss)(sock *sk, u32 pmtu);
	u8 icsk_ca_state;
	u8 icsk_retransmits;
	u8 icsk_pending; /* ICSK_TIME_ kind, 0: none */
	u8 icsk_backoff;
	u8 icsk_syn_retries;
	u8 icsk_probes_out;
	u16 icsk_ext_hdr_len; /* IP options */
	struct {
		u8 pending; /* ICSK_ACK_ bits */
		u8 quick;
		u8 pingpong;
		u8 blocked;
		u32 ato;               /* jiffies */
		unsigned long timeout; /* jiffies the delayed ACK is due */
		u32 lrcvtime;          /* jiffies of the last data segment */
		u16 last_seg_size;
		u16 rcv_mss;
	} icsk_ack;
	struct {
		int enabled;
		int search_high;
		int search_low;
		int probe_size; /* 0: no probe in flight */
	} icsk_mtup;
	u32 icsk_ca_priv[ICSK_CA_PRIV_WORDS] __attribute__((aligned(8)));
	u32 icsk_user_timeout; /* jiffies; 0: off */
};

inline inet_connection_sock *inet_csk(const sock *sk)
{
	return container_of(inet_sk(sk), inet_connection_sock, icsk_inet);
}
inline void *inet_csk_ca(const sock *sk) { return inet_csk(sk)->icsk_ca_priv; }

inline void inet_csk_schedule_ack(sock *sk) { inet_csk(sk)->icsk_ack.pending |= ICSK_ACK_SCHED; }
inline bool inet_csk_ack_scheduled(const sock *sk) { return inet_csk(sk)->icsk_ack.pending & ICSK_ACK_SCHED; }
inline void inet_csk_delack_init(sock *sk) { __builtin_memset(&inet_csk(sk)->icsk_ack, 0, sizeof(inet_csk(sk)->icsk_ack)); }

/* Stops the write timer's event of kind what (ICSK_TIME_DACK: the delayed ACK). */
void inet_csk_clear_xmit_timer(sock *sk, int what);
/* Arms the write or delayed-ACK timer for when, at most max_when from now. */
void inet_csk_reset_xmit_timer(sock *sk, int what, unsigned long when, unsigned long max_when);

/* SYN-ACKs a request gets before it is dropped, unless the socket sets its own count. */
extern int sysctl_tcp_synack_retries;

/* 0, or 1 when the port is in use (the caller reports EADDRINUSE). */
int inet_csk_get_port(sock *sk, unsigned short snum);
int inet_csk_bind_conflict(const sock *sk, const inet_bind_bucket *tb, bool relax);

/* 0, -ENOMEM or -EADDRINUSE; the caller sets the accept limit after. */
int inet_csk_listen_start(sock *sk, int nr_table_entries);
void inet_csk_listen_stop(sock *sk);
sock *inet_csk_accept(sock *sk, int flags, int *err);

void inet_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout);
/* The request of the tuple and the link that points at it, or null. */
request_sock *inet_csk_search_req(const sock *sk, request_sock ***prevp, __be16 rport, __be32 raddr,
				  __be32 laddr);
void inet_csk_reqsk_queue_prune(sock *parent, unsigned long interval, unsigned long timeout,
				unsigned long max_rto);
int inet_rtx_syn_ack(sock *parent, request_sock *req);
/* Moves a request whose child is made from the SYN table to the accept queue's tail. */
void inet_csk_reqsk_queue_added(sock *sk, unsigned long timeout);
void inet_csk_reqsk_queue_add(sock *sk, request_sock *req, sock *child);
/* Takes req (linked at prev) out of the SYN table; _removed counts it out; _drop does both and frees it. */
void inet_csk_reqsk_queue_unlink(sock *sk, request_sock *req, request_sock **prev);
void inet_csk_reqsk_queue_drop(sock *sk, request_sock *req, request_sock **prev);
void inet_csk_reqsk_queue_removed(sock *sk, request_sock *req);
inline int inet_csk_reqsk_queue_len(const sock *sk)
{
	syn_table *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	return lopt ? lopt->qlen : 0;
}
inline int inet_csk_reqsk_queue_young(const sock *sk) { return inet_csk(sk)->icsk_accept_queue.listen_opt->qlen_young; }
inline bool inet_csk_reqsk_queue_is_full(const sock *sk)
{
	syn_table *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	return (lopt->qlen >> lopt->max_qlen_log) != 0;
}
inline bool inet_csk_reqsk_queue_empty(const sock *sk) { return inet_csk(sk)->icsk_accept_queue.rskq_accept_head == nullptr; }
inline void sk_acceptq_removed(sock *sk) { sk->ack_backlog--; }
inline void sk_acceptq_added(sock *sk) { sk->ack_backlog++; }
inline bool sk_acceptq_is_full(const sock *sk) { return sk->ack_backlog > sk->max_ack_backlog; }

dst_cache_entry *inet_csk_route_req(sock *sk, ipv4_flow_key *fl4, const request_sock *req);
dst_cache_entry *inet_csk_route_child_sock(sock *sk, sock *newsk, const request_sock *req);
sock *inet_csk_clone_lock(const sock *sk, const request_sock *req, gfp_t priority);
void inet_csk_destroy_sock(sock *sk);
void inet_csk_prepare_forced_close(sock *sk);

void inet_csk_init_xmit_timers(sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long), void (*keepalive_handler)(unsigned long));
void inet_csk_clear_xmit_timers(sock *sk);
void inet_csk_reset_keepalive_timer(sock *sk, unsigned long len);
void inet_csk_delete_keepalive_timer(sock *sk);
dst_cache_entry *inet_csk_update_pmtu(sock *sk, u32 mtu);
void inet_csk_addr2sockaddr(sock *sk, sockaddr *uaddr);

/* The orphan count a connection protocol keeps of its socks (the protocol's orphan_count). */
inline void inet_csk_orphan_inc(sock *sk) { __atomic_add_fetch(sk->prot->orphan_count, 1, __ATOMIC_RELAXED); }
inline void inet_csk_orphan_dec(sock *sk) { __atomic_sub_fetch(sk->prot->orphan_count, 1, __ATOMIC_RELAXED); }
