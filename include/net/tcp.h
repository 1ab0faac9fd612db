/*
 * TCP: the socket record, its segments' control block and the calls the
 * parts of TCP make of each other. Each part keeps its declarations in
 * its own section below.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/skbuff.h>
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

/* The header on the wire; fields in network order. */
struct tcphdr {
	__be16 source;
	__be16 dest;
	__be32 seq;
	__be32 ack_seq;
	u8 res1 : 4, doff : 4; /* data offset in words, in the high half of byte 12 */
	u8 fin : 1, syn : 1, rst : 1, psh : 1, ack : 1, urg : 1, ece : 1, cwr : 1;
	__be16 window;
	u16 check;
	__be16 urg_ptr;
};
static_assert(sizeof(tcphdr) == 20 && __builtin_offsetof(tcphdr, window) == 14);
static_assert(__builtin_offsetof(tcphdr, check) == 16 && __builtin_offsetof(tcphdr, urg_ptr) == 18);

inline tcphdr *tcp_hdr(const skbuff *skb) { return reinterpret_cast<tcphdr *>(skb->transport_header); }
/* Header byte 13, the flags, as one byte. */
inline u8 &tcp_flag_byte(tcphdr *th) { return reinterpret_cast<u8 *>(th)[13]; }
/* Header bytes 12 to 15 (offset, flags, window) as one network-order word. */
inline __be32 &tcp_flag_word(tcphdr *th) { return reinterpret_cast<__be32 *>(th)[3]; }

/* Header flags, as byte 13 carries them. */
constexpr u8 TCPHDR_FIN = 0x01, TCPHDR_SYN = 0x02, TCPHDR_RST = 0x04, TCPHDR_PSH = 0x08;
constexpr u8 TCPHDR_ACK = 0x10, TCPHDR_URG = 0x20, TCPHDR_ECE = 0x40, TCPHDR_CWR = 0x80;

/* Option kinds and lengths on the wire. */
constexpr u8 TCPOPT_EOL = 0, TCPOPT_NOP = 1, TCPOPT_MSS = 2, TCPOPT_WINDOW = 3, TCPOPT_SACK_PERM = 4;
constexpr u8 TCPOPT_SACK = 5, TCPOPT_TIMESTAMP = 8, TCPOPT_COOKIE = 253, TCPOPT_EXP = 254;
constexpr u16 TCPOPT_FASTOPEN_MAGIC = 0xF989;
constexpr u8 TCPOLEN_MSS = 4, TCPOLEN_WINDOW = 3, TCPOLEN_SACK_PERM = 2, TCPOLEN_TIMESTAMP = 10;
constexpr u8 TCPOLEN_SACK_BASE = 2, TCPOLEN_SACK_PERBLOCK = 8, TCPOLEN_COOKIE_BASE = 2;
constexpr u8 TCPOLEN_EXP_FASTOPEN_BASE = 4;
/* Aligned sizes: what each option group takes in the header. */
constexpr u8 TCPOLEN_MSS_ALIGNED = 4, TCPOLEN_WSCALE_ALIGNED = 4, TCPOLEN_SACKPERM_ALIGNED = 4;
constexpr u8 TCPOLEN_TSTAMP_ALIGNED = 12, TCPOLEN_SACK_BASE_ALIGNED = 4;
constexpr unsigned MAX_TCP_OPTION_SPACE = 40;
/* Header room of a control segment. */
constexpr unsigned MAX_TCP_HEADER = 272;
constexpr unsigned TCP_COOKIE_MIN = 8, TCP_COOKIE_MAX = 16;
constexpr unsigned TCP_FASTOPEN_COOKIE_MAX = 16;

/* Offload. */

/* Connection start and control segments. */

struct request_sock;
struct tcp_fastopen_cookie;
/* 0, -ENOBUFS or -ECONNREFUSED: the SYN of an active open, sent with its timer armed. */
int tcp_connect(sock *sk);
/* A request's SYN-ACK on dst (taken over, dropped on failure), or null. */
skbuff *tcp_make_synack(sock *sk, dst_cache_entry *dst, request_sock *req, tcp_fastopen_cookie *foc);
/* The SYN-ACK of a simultaneous open: 0, -EFAULT or -ENOMEM, or the send's result. */
int tcp_send_synack(sock *sk);
void tcp_send_ack(sock *sk);
void tcp_send_delayed_ack(sock *sk);
void tcp_send_fin(sock *sk);
void tcp_send_active_reset(sock *sk, gfp_t priority);
void tcp_send_window_probe(sock *sk);
/* -1 in CLOSED or when no probe could be made; else the result of the last segment sent. */
int tcp_write_wakeup(sock *sk);
void tcp_send_probe0(sock *sk);

/* Validation, the receive state machine, data queueing and ACKs. */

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

struct inet_connection_sock_af_ops;
struct ip_options;
struct request_sock_ops;
struct sockaddr;
extern const inet_connection_sock_af_ops ipv4_specific;
extern request_sock_ops tcp_request_sock_ops;
extern int sysctl_tcp_low_latency, sysctl_tcp_abort_on_overflow, sysctl_tcp_syncookies;
int tcp_v4_rcv(skbuff *skb);
int tcp_v4_do_rcv(sock *sk, skbuff *skb);
void tcp_v4_early_demux(skbuff *skb);
void inet_sk_rx_dst_set(sock *sk, const skbuff *skb);
/* 0 or -errno; on failure the socket is back in CLOSED with its port released. */
int tcp_v4_connect(sock *sk, sockaddr *uaddr, int addr_len);
void tcp_v4_err(skbuff *skb, u32 info);
void tcp_v4_mtu_reduced(sock *sk);
/* Answers skb with a reset, unless it is one or did not come to a local address. */
void tcp_v4_send_reset(sock *sk, skbuff *skb);
/* A bare ACK to skb's sender; a non-zero tsecr adds the time-stamp option. */
void tcp_v4_send_ack(skbuff *skb, u32 seq, u32 ack, u32 win, u32 tsval, u32 tsecr, int oif, u8 reply_flags,
		     u8 tos);
void __tcp_v4_send_check(skbuff *skb, __be32 saddr, __be32 daddr);
void tcp_v4_send_check(sock *sk, skbuff *skb);
int tcp_v4_gso_send_check(skbuff *skb);
skbuff **tcp4_gro_receive(skbuff **head, skbuff *skb);
int tcp4_gro_complete(skbuff *skb);
int tcp_v4_init_sock(sock *sk);
void tcp_v4_destroy_sock(sock *sk);
void tcp_v4_init();
int tcp4_proc_init();
void tcp4_proc_exit();

/* The socket a listener's segment continues with: a child (locked), the listener, or null (dropped). */
sock *tcp_check_req(sock *sk, skbuff *skb, request_sock *req, request_sock **prev, bool fastopen);
/* A child in SYN-RECEIVED, locked, or null. */
sock *tcp_create_openreq_child(sock *sk, request_sock *req, skbuff *skb);
/* Feeds skb to the new child and unlocks it; non-zero: the caller resets. */
int tcp_child_process(sock *parent, sock *child, skbuff *skb);

/* 0 always: the caller frees the SYN. */
int tcp_v4_conn_request(sock *sk, skbuff *skb);
/* 1 when a SYN cookie should answer a SYN to a full table. */
int tcp_syn_flood_action(sock *sk, const skbuff *skb, const char *proto);
sock *tcp_v4_syn_recv_sock(sock *sk, skbuff *skb, request_sock *req, dst_cache_entry *dst);
int tcp_v4_rtx_synack(sock *sk, request_sock *req);
void tcp_v4_reqsk_send_ack(sock *sk, skbuff *skb, request_sock *req);
void tcp_v4_reqsk_destructor(request_sock *req);

/* SYN cookies. */
sock *cookie_v4_check(sock *sk, skbuff *skb, ip_options *opt);
u32 cookie_v4_init_sequence(sock *sk, skbuff *skb, u16 *mssp);
u32 cookie_init_timestamp(request_sock *req);

/* Fast Open: the cookie a server gives an address (len -1: none). */
void tcp_fastopen_cookie_gen(__be32 addr, tcp_fastopen_cookie *foc);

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
