/*
 * TCP: the socket record, its segments' control block and the calls the
 * parts of TCP make of each other. Each part keeps its declarations in
 * its own section below.
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct dst_cache_entry;
struct file;
struct net_protocol;
struct pipe_info;
struct poll_table;
struct proto;
struct skbuff;
struct sock;
struct socket;
struct tcp_sock;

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

constexpr u32 TCP_RTO_MIN = 200, TCP_RTO_MAX = 120000; /* ticks */
constexpr u32 TCP_TIMEOUT_INIT = 1000, TCP_TIMEOUT_FALLBACK = 3000;
constexpr u32 TCP_INIT_CWND = 10;
constexpr u32 TCP_INFINITE_SSTHRESH = 0x7fffffff;
constexpr u32 TCP_MSS_DEFAULT = 536, TCP_MIN_MSS = 88;
/* Segment header structures plus the largest TCP/IP header, charged per segment. */
constexpr int TCP_SKB_MEM_OVERHEAD = 656;

extern int sysctl_tcp_adv_win_scale;
extern int sysctl_tcp_app_win;
extern int sysctl_tcp_moderate_rcvbuf;
extern int sysctl_tcp_max_ssthresh;
extern int sysctl_tcp_tso_win_divisor;
extern int sysctl_tcp_frto;
extern int sysctl_tcp_frto_response;
extern int sysctl_tcp_early_retrans;
extern int sysctl_tcp_thin_dupack;

/* Window bytes a buffer of space bytes offers. */
int tcp_win_from_space(int space);
/* Window from the receive buffer's free space, and from the whole buffer. */
int tcp_space(const sock *sk);
int tcp_full_space(const sock *sk);
/* The route's locked minimum RTO, else 200 ticks. */
u32 tcp_rto_min(const sock *sk);

void tcp_valid_rtt_meas(sock *sk, u32 seq_rtt);
void tcp_ack_update_rtt(sock *sk, int flag, s32 seq_rtt);
void tcp_set_rto(sock *sk);
u32 tcp_init_cwnd(const tcp_sock *tp, const dst_cache_entry *dst);
void tcp_initialize_rcv_mss(sock *sk);
void tcp_init_buffer_space(sock *sk);
void tcp_rcv_rtt_measure(tcp_sock *tp);
void tcp_rcv_rtt_measure_ts(sock *sk, const skbuff *skb);
void tcp_grow_window(sock *sk, const skbuff *skb);
void tcp_rcv_space_adjust(sock *sk);
void tcp_check_space(sock *sk);
void tcp_cwnd_application_limited(sock *sk);

/* The congestion algorithm's events. */
enum tcp_ca_event {
	CA_EV_TX_START,
	CA_EV_CWND_RESTART,
	CA_EV_COMPLETE_CWR,
	CA_EV_FRTO,
	CA_EV_LOSS,
	CA_EV_FAST_ACK,
	CA_EV_SLOW_ACK,
};

/* icsk_ca_state: the sender's recovery state. */
enum tcp_recovery_state : u8 {
	TCP_RS_OPEN,
	TCP_RS_DISORDER,
	TCP_RS_CWR,
	TCP_RS_RECOVERY,
	TCP_RS_LOSS,
};

/* tcp_congestion_ops::flags */
constexpr unsigned long TCP_CONG_NON_RESTRICTED = 0x1, TCP_CONG_RTT_STAMP = 0x2;
constexpr int TCP_CA_NAME_MAX = 16;
constexpr int TCP_CA_BUF_MAX = 2048;

struct module;
struct tcp_congestion_ops {
	list_head list;
	unsigned long flags;
	void (*init)(sock *sk);
	void (*release)(sock *sk);
	u32 (*ssthresh)(sock *sk);
	u32 (*min_cwnd)(const sock *sk);
	void (*cong_avoid)(sock *sk, u32 ack, u32 in_flight);
	void (*set_state)(sock *sk, u8 new_state);
	void (*cwnd_event)(sock *sk, tcp_ca_event ev);
	u32 (*undo_cwnd)(sock *sk);
	void (*pkts_acked)(sock *sk, u32 num_acked, s32 rtt_us);
	void (*get_info)(sock *sk, u32 ext, skbuff *skb);
	char name[TCP_CA_NAME_MAX];
	module *owner;
};
static_assert(sizeof(void *) != 4 || sizeof(tcp_congestion_ops) == 72);

extern tcp_congestion_ops tcp_reno;
extern tcp_congestion_ops tcp_init_congestion_ops;

int tcp_register_congestion_control(tcp_congestion_ops *ca);
void tcp_unregister_congestion_control(tcp_congestion_ops *ca);
tcp_congestion_ops *tcp_ca_find(const char *name);
int tcp_set_default_congestion_control(const char *name);
void tcp_get_default_congestion_control(char *name);
void tcp_get_available_congestion_control(char *buf, size_t len);
void tcp_get_allowed_congestion_control(char *buf, size_t len);
int tcp_set_allowed_congestion_control(char *allowed);
int tcp_set_congestion_control(sock *sk, const char *name);
void tcp_init_congestion_control(sock *sk);
void tcp_cleanup_congestion_control(sock *sk);

void tcp_slow_start(tcp_sock *tp);
void tcp_cong_avoid_ai(tcp_sock *tp, u32 w);
bool tcp_is_cwnd_limited(const sock *sk, u32 in_flight);
void tcp_reno_cong_avoid(sock *sk, u32 ack, u32 in_flight);
u32 tcp_reno_ssthresh(sock *sk);
u32 tcp_reno_min_cwnd(const sock *sk);

/* The algorithm's window growth for an ACK; the caller stamps cwnd_stamp after. */
void tcp_cong_avoid(sock *sk, u32 ack, u32 in_flight);
void tcp_ca_event(sock *sk, int event);

/* Loss recovery. */
void tcp_set_ca_state(sock *sk, u8 ca_state);
/* ssthresh in CWR and Recovery, else max(ssthresh, 3/4 cwnd). */
u32 tcp_current_ssthresh(const sock *sk);
void tcp_fastretrans_alert(sock *sk, int pkts_acked, int prior_sacked, bool is_dupack, int flag);
/* The per-ACK step while F-RTO runs; true: the window may not grow. */
bool tcp_process_frto(sock *sk, int flag);
void tcp_enter_loss(sock *sk, int how);
void tcp_enter_cwr(sock *sk, int set_ssthresh);
void tcp_enter_recovery(sock *sk, bool ece_ack);
void tcp_cwnd_reduction(sock *sk, int newly_acked_sacked, int fast_rexmit);
bool tcp_use_frto(sock *sk);
void tcp_enter_frto(sock *sk);
void tcp_rearm_rto(sock *sk);
void tcp_resume_early_retransmit(sock *sk);
void tcp_simple_retransmit(sock *sk);
void tcp_clear_retrans(tcp_sock *tp);

/* TCP over IPv4, passive open and listeners. */

void tcp_v4_init();
int tcp4_proc_init();
void tcp4_proc_exit();

/* Metrics. */

struct inet_timewait_sock;
struct request_sock;
struct tcp_fastopen_cookie;
struct tcp_metrics_block;

extern int sysctl_tcp_no_metrics_save;

tcp_metrics_block *tcp_get_metrics(sock *sk, dst_cache_entry *dst, bool create);
void tcp_update_metrics(sock *sk);
void tcp_init_metrics(sock *sk);
bool tcp_remember_stamp(sock *sk);
bool tcp_tw_remember_stamp(inet_timewait_sock *tw);
void tcp_fetch_timewait_stamp(sock *sk, dst_cache_entry *dst);
bool tcp_peer_is_proven(request_sock *req, dst_cache_entry *dst, bool paws_check);
void tcp_fastopen_cache_get(sock *sk, u16 *mss, tcp_fastopen_cookie *cookie, int *syn_loss,
			    unsigned long *last_syn_loss);
void tcp_fastopen_cache_set(sock *sk, u16 mss, tcp_fastopen_cookie *cookie, bool syn_lost);
void tcp_metrics_init();
