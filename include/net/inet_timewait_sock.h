/*
 * TIME-WAIT socks: what stays of a closed connection until its four-tuple
 * may be used again (or of one its owner closed in FIN-WAIT-2), and the
 * death row that expires them: a calendar of 32 slots of 128 jiffies for
 * short waits and a wheel of eight cells, one period each, for long ones.
 *
 * The head is the common head of a full sock, field for field, so the
 * lookups treat both alike. References: bind link, chain link and death
 * row while idle, plus one per lookup.
 */
#pragma once

#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/list.h>
#include <qarno/list_nulls.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct inet_bind_bucket;
struct inet_hashinfo;
struct skbuff;
struct tcphdr;

constexpr unsigned long TCP_TIMEWAIT_LEN = 60 * 1000; /* jiffies */

constexpr int INET_TWDR_RECYCLE_SLOTS_LOG = 5;
constexpr int INET_TWDR_RECYCLE_SLOTS = 1 << INET_TWDR_RECYCLE_SLOTS_LOG;
constexpr int INET_TWDR_RECYCLE_TICK = 7; /* log2 of a calendar slot's jiffies */
constexpr int INET_TWDR_TWKILL_SLOTS = 8;
/* One timer run kills this many and one more before leaving the rest to the work item. */
constexpr int INET_TWDR_TWKILL_QUOTA = 100;

struct inet_timewait_sock {
	/* The common head, as in sock. */
	u32 peer_addr __attribute__((aligned(8))); /* network order */
	u32 local_addr;
	u32 hash;
	u16 peer_port;  /* network order */
	u16 local_port; /* host order */
	u16 family;
	u8 state; /* always TCP_TIME_WAIT */
	u8 reuse : 4;
	u8 reuse_port : 4;
	int bound_ifindex;
	hlist_node bind_link; /* on its bind bucket's owners */
	proto *prot;
	union {
		hlist_node hash_link;
		hlist_nulls_node nulls_link; /* on its established bucket's TIME-WAIT chain */
	};
	int tx_queue;
	int refcount; /* [a] */

	int tw_timeout;  /* jiffies, when rescheduled with recycling */
	u8 tw_substate;  /* TCP_FIN_WAIT2 or TCP_TIME_WAIT */
	u8 tw_rcv_wscale;
	__be16 tw_sport;
	u32 tw_ipv6only : 1, tw_transparent : 1, tw_pad : 6, tw_tos : 8, tw_ipv6_offset : 16;
	unsigned long tw_ttd; /* jiffies it is due to die */
	inet_bind_bucket *tw_tb;
	hlist_node tw_death_node; /* on a calendar slot or a wheel cell */
};
static_assert(__builtin_offsetof(inet_timewait_sock, hash) == __builtin_offsetof(sock, hash));
static_assert(__builtin_offsetof(inet_timewait_sock, family) == __builtin_offsetof(sock, family));
static_assert(__builtin_offsetof(inet_timewait_sock, state) == __builtin_offsetof(sock, state));
static_assert(__builtin_offsetof(inet_timewait_sock, bound_ifindex) == __builtin_offsetof(sock, bound_ifindex));
static_assert(__builtin_offsetof(inet_timewait_sock, bind_link) == __builtin_offsetof(sock, bind_link));
static_assert(__builtin_offsetof(inet_timewait_sock, prot) == __builtin_offsetof(sock, prot));
static_assert(__builtin_offsetof(inet_timewait_sock, nulls_link) == __builtin_offsetof(sock, nulls_link));
static_assert(__builtin_offsetof(inet_timewait_sock, refcount) == __builtin_offsetof(sock, refcount));

/* A lookup's result may be either kind; its state tells which. */
inline inet_timewait_sock *inet_twsk(const sock *sk)
{
	return reinterpret_cast<inet_timewait_sock *>(const_cast<sock *>(sk));
}
inline sock *tw_to_sk(inet_timewait_sock *tw) { return reinterpret_cast<sock *>(tw); }

struct inet_timewait_death_row {
	int twcal_hand; /* -1: the calendar is idle */
	unsigned long twcal_jiffie;
	timer_list twcal_timer;
	hlist_head twcal_row[INET_TWDR_RECYCLE_SLOTS];
	int tw_count;
	int period; /* jiffies of a wheel cell */
	u32 thread_slots; /* cells left to the kill work */
	work_item twkill_work;
	timer_list tw_timer;
	int slot; /* the cell the next wheel tick processes */
	hlist_head cells[INET_TWDR_TWKILL_SLOTS];
	inet_hashinfo *hashinfo;
	int sysctl_tw_recycle;
	int sysctl_max_tw_buckets;
};

extern inet_timewait_death_row tcp_death_row;

void inet_twdr_hangman(unsigned long data);
void inet_twdr_twkill_work(work_item *work);
void inet_twdr_twcal_tick(unsigned long data);

/* Count 0, not on death row; null when the cache is empty. */
inet_timewait_sock *inet_twsk_alloc(const sock *sk, int state);
void __inet_twsk_hashdance(inet_timewait_sock *tw, sock *sk, inet_hashinfo *hashinfo);
void inet_twsk_schedule(inet_timewait_sock *tw, inet_timewait_death_row *twdr, unsigned long timeo,
			unsigned long timewait_len);
void inet_twsk_deschedule(inet_timewait_sock *tw, inet_timewait_death_row *twdr);
/* Drops a reference, freeing the TIME-WAIT sock with the last. */
void inet_twsk_put(inet_timewait_sock *tw);
/* 1 when it was on its chain (now off): the caller drops a reference for each 1. */
int inet_twsk_unhash(inet_timewait_sock *tw);
int inet_twsk_bind_unhash(inet_timewait_sock *tw, inet_hashinfo *hashinfo);
void inet_twsk_purge(inet_hashinfo *hashinfo, inet_timewait_death_row *twdr, int family);

/* TCP's part. */
struct tcp_timewait_sock {
	inet_timewait_sock tw_sk;
	u32 tw_rcv_nxt;
	u32 tw_snd_nxt;
	u32 tw_rcv_wnd;
	u32 tw_ts_offset;
	u32 tw_ts_recent;
	long tw_ts_recent_stamp; /* seconds; 0: no recent time stamp */
};

inline tcp_timewait_sock *tcp_twsk(const sock *sk) { return reinterpret_cast<tcp_timewait_sock *>(inet_twsk(sk)); }

/* What a segment to a TIME-WAIT sock asks of its caller. */
enum tcp_tw_status { TCP_TW_SUCCESS = 0, TCP_TW_RST = 1, TCP_TW_ACK = 2, TCP_TW_SYN = 3 };

/* A SYN that reopens a TIME-WAIT four-tuple carries the new connection's initial sequence in its control block. */
inline void tcp_tw_set_isn(skbuff *skb, u32 isn) { TCP_SEG_CB(skb)->sent_time = isn; }
inline u32 tcp_tw_isn(const skbuff *skb) { return TCP_SEG_CB(skb)->sent_time; }

/* Turns a closing sock into a TIME-WAIT sock of substate state, or just closes it. */
void tcp_time_wait(sock *sk, int state, int timeo);
tcp_tw_status tcp_timewait_state_process(inet_timewait_sock *tw, skbuff *skb, const tcphdr *th);
/* 1 when sk may take the four-tuple of sktw over; twp: the caller keeps the TIME-WAIT sock. */
int tcp_twsk_unique(sock *sk, sock *sktw, void *twp);
void tcp_twsk_destructor(sock *sk);

extern int sysctl_tcp_tw_reuse, sysctl_tcp_rfc1337;
struct timewait_sock_ops;
extern timewait_sock_ops tcp_timewait_sock_ops;
