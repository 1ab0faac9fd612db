/*
 * TCP: the socket record, its segments' control block and the calls the
 * parts of TCP make of each other. Each part keeps its declarations in
 * its own section below.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/types.h>

struct file;
struct net_protocol;
struct pipe_info;
struct poll_table;
struct proto;
struct sock;
struct socket;

/* The socket record, its states and the process-side calls. */

extern proto tcp_prot;
extern const net_protocol tcp_protocol;
unsigned int tcp_poll(file *file, socket *sock, poll_table *wait);
ssize_t tcp_splice_read(socket *sock, loff_t *ppos, pipe_info *pipe, size_t len, unsigned int flags);
void tcp_init();

/* Receive calls, close and teardown. */

/* Socket options and connection information. */

/* Segment building, the send loop, retransmission and timers. */

/* Offload. */

/* Connection start and control segments. */

/* Validation, the receive state machine, data queueing and ACKs. */

struct msghdr;
struct tcp_fastopen_cookie;
struct tcp_peer_opts;
struct tcp_sock;
struct tcphdr;

/* Sequence order: modulo 2^32, by the sign of the difference. */
inline bool before(u32 seq1, u32 seq2) { return (s32)(seq1 - seq2) < 0; }
inline bool after(u32 seq1, u32 seq2) { return before(seq2, seq1); }
/* seq2 <= seq1 <= seq3 */
inline bool between(u32 seq1, u32 seq2, u32 seq3) { return seq3 - seq2 >= seq1 - seq2; }

/* Bytes 12-15 of the header (network order) that header prediction compares: not PSH nor the reserved bits. */
constexpr u32 TCP_HP_BITS = ~htonl(0x0F080000);
/* FIN, SYN, PSH, URG in the same word: a short segment with any of these is no MSS hint. */
constexpr u32 TCP_REMNANT = htonl(0x002B0000);

/* The ACK flag word one call of tcp_ack builds. */
constexpr int FLAG_DATA = 0x1, FLAG_WIN_UPDATE = 0x2, FLAG_DATA_ACKED = 0x4, FLAG_RETRANS_DATA_ACKED = 0x8,
	      FLAG_SYN_ACKED = 0x10, FLAG_DATA_SACKED = 0x20, FLAG_ECE = 0x40, FLAG_SLOWPATH = 0x100,
	      FLAG_ONLY_ORIG_SACKED = 0x200, FLAG_SND_UNA_ADVANCED = 0x400, FLAG_DSACKING_ACK = 0x800,
	      FLAG_NONHEAD_RETRANS_ACKED = 0x1000, FLAG_SACK_RENEGING = 0x2000, FLAG_UPDATE_TS_RECENT = 0x4000;
constexpr int FLAG_ACKED = FLAG_DATA_ACKED | FLAG_SYN_ACKED;
constexpr int FLAG_NOT_DUP = FLAG_DATA | FLAG_WIN_UPDATE | FLAG_ACKED;
constexpr int FLAG_FORWARD_PROGRESS = FLAG_ACKED | FLAG_DATA_SACKED;
constexpr int FLAG_CA_ALERT = FLAG_DATA_SACKED | FLAG_ECE;

/* The fewest ticks the delayed-ACK estimate takes, and the most quick ACKs owed. */
constexpr unsigned TCP_ATO_MIN = 1000 / 25;
constexpr unsigned TCP_MAX_QUICKACKS = 16;
constexpr unsigned TCP_DELACK_MAX = 1000 / 5;
/* A time stamp older than this (seconds) no longer rejects segments. */
constexpr u32 TCP_PAWS_24DAYS = 60 * 60 * 24 * 24;
constexpr int TCP_PAWS_WINDOW = 1;
constexpr int TCP_MAX_REORDERING = 127;

/* The receive window still open: what we offered less what arrived since, never negative. */
inline u32 tcp_receive_window(const tcp_sock *tp)
{
	s32 win = (s32)(tp->adv_wnd_seq + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : (u32)win;
}

extern int sysctl_tcp_fack, sysctl_tcp_dsack, sysctl_tcp_stdurg, sysctl_tcp_challenge_ack_limit;

void tcp_parse_options(const skbuff *skb, tcp_peer_opts *opt_rx, const u8 **hvpp, int estab,
		       tcp_fastopen_cookie *foc);
bool tcp_validate_incoming(sock *sk, skbuff *skb, const tcphdr *th, int syn_inerr);
void tcp_send_challenge_ack(sock *sk);
int tcp_rcv_established(sock *sk, skbuff *skb, const tcphdr *th, unsigned int len);
void tcp_urg(sock *sk, skbuff *skb, const tcphdr *th);
/* 0: consumed; 1: the caller answers with a reset and frees the segment. */
int tcp_rcv_state_process(sock *sk, skbuff *skb, const tcphdr *th, unsigned int len);
void tcp_finish_connect(sock *sk, skbuff *skb);
void tcp_reset(sock *sk);
void tcp_fin(sock *sk);

void tcp_data_queue(sock *sk, skbuff *skb);
int tcp_queue_rcv(sock *sk, skbuff *skb, int hdrlen, bool *fragstolen);
bool tcp_try_coalesce(sock *sk, skbuff *to, skbuff *from, bool *fragstolen);
void tcp_event_data_recv(sock *sk, skbuff *skb);
void __tcp_ack_snd_check(sock *sk, int ofo_possible);
/* An ACK is owed: send it now or arm the delayed one. */
void tcp_ack_snd_check(sock *sk);
void tcp_send_dupack(sock *sk, const skbuff *skb);
void tcp_dsack_set(sock *sk, u32 seq, u32 end_seq);
void tcp_dsack_extend(sock *sk, u32 seq, u32 end_seq);
int tcp_try_rmem_schedule(sock *sk, skbuff *skb, unsigned int size);
bool tcp_prune_ofo_queue(sock *sk);
void tcp_collapse(sock *sk, skbuff_queue *list, skbuff *head, skbuff *tail, u32 start, u32 end);
int tcp_send_rcvq(sock *sk, msghdr *msg, size_t size);
void tcp_enter_quickack_mode(sock *sk);
void tcp_incr_quickack(sock *sk);
/* Quick-ACK mode: immediate ACKs owed and not interactive. */
bool tcp_in_quickack_mode(const sock *sk);
/* Re-enables header prediction when nothing stands in its way. */
void tcp_fast_path_check(sock *sk);
/* The prediction word for the current send window. */
void __tcp_fast_path_on(tcp_sock *tp, u32 snd_wnd);
void tcp_fast_path_on(tcp_sock *tp);
void tcp_rcv_ecn_check(tcp_sock *tp, const skbuff *skb);

/* 1: processed; 0: an old ACK; -1: invalid (the caller drops the segment). */
int tcp_ack(sock *sk, const skbuff *skb, int flag);
int tcp_sacktag_write_queue(sock *sk, const skbuff *ack_skb, u32 prior_snd_una);
void tcp_update_reordering(sock *sk, int metric, int ts);
/* Tags a segment neither lost nor SACKed as lost. */
void tcp_skb_mark_lost(tcp_sock *tp, skbuff *skb);
void tcp_mark_head_lost(sock *sk, int packets, int mark_head);
void tcp_update_scoreboard(sock *sk, int fast_rexmit);
void tcp_add_reno_sack(sock *sk);
void tcp_remove_reno_sacks(sock *sk, int acked);
void tcp_check_reno_reordering(sock *sk, int addend);
void tcp_disable_fack(tcp_sock *tp);
void tcp_disable_early_retrans(tcp_sock *tp);
/* The neighbour of the socket's route is reachable: the peer answered. */
void tcp_dst_confirm(sock *sk);

/* RTT and windows, congestion control and loss recovery. */

/* TCP over IPv4, passive open and listeners. */

void tcp_v4_init();
int tcp4_proc_init();
void tcp4_proc_exit();

/* Metrics. */
