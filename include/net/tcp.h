/*
 * TCP: the socket record, its segments' control block and the calls the
 * parts of TCP make of each other. Each part keeps its declarations in
 * its own section below.
 */
#pragma once

#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/sock.h>
#include <qarno/byteorder.h>
#include <qarno/jiffies.h>
#include <qarno/list.h>
#include <qarno/netdevice.h>
#include <qarno/rcupdate.h>
#include <qarno/skbuff.h>
#include <qarno/types.h>

struct dst_cache_entry;
struct file;
struct iovec;
struct kiocb;
struct msghdr;
struct net_protocol;
struct page;
struct pipe_info;
struct poll_table;
struct proto;
struct skbuff;
struct sock;
struct net;
struct socket;
struct task_struct;
struct request_sock;
struct tcp_sock;

/* The socket record, its states and the process-side calls. */

/* tcp_seg_cb::sack_tags */
constexpr u8 TCPCB_SACKED_ACKED = 0x01, TCPCB_SACKED_RETRANS = 0x02, TCPCB_LOST = 0x04,
	     TCPCB_TAGBITS = 0x07, TCPCB_EVER_RETRANS = 0x80;

/*
 * What TCP keeps per queued segment, in the buffer's control area after
 * IPv4's part (which the receive path still reads there).
 */
struct tcp_seg_cb {
	ipv4_skb_cb ip;
	u32 seq;       /* first byte, or the SYN/FIN */
	u32 seg_end;   /* seq + payload, + 1 for SYN, + 1 for FIN */
	u32 sent_time; /* tick of the last transmission */
	u8 tcp_flags;  /* TCPHDR_ bits to send */
	u8 sack_tags;  /* TCPCB_ bits */
	u8 ip_dsfield; /* received: the IP TOS byte */
	u8 __pad;
	u32 ack_seq;   /* received: SEG.ACK; queued: SND.NXT at the last retransmission */
};
static_assert(sizeof(tcp_seg_cb) == 40 && sizeof(tcp_seg_cb) <= sizeof(skbuff::cb));

inline tcp_seg_cb *TCP_SEG_CB(skbuff *skb) { return reinterpret_cast<tcp_seg_cb *>(skb->cb); }
inline const tcp_seg_cb *TCP_SEG_CB(const skbuff *skb) { return reinterpret_cast<const tcp_seg_cb *>(skb->cb); }

/* State numbers: TCP_ESTABLISHED .. TCP_CLOSING in net/sock.h. Bit masks of them: */
constexpr unsigned TCPF(int state) { return 1u << state; }
constexpr unsigned TCPF_ESTABLISHED = TCPF(TCP_ESTABLISHED), TCPF_SYN_SENT = TCPF(TCP_SYN_SENT),
		   TCPF_SYN_RECV = TCPF(TCP_SYN_RECV), TCPF_FIN_WAIT1 = TCPF(TCP_FIN_WAIT1),
		   TCPF_FIN_WAIT2 = TCPF(TCP_FIN_WAIT2), TCPF_TIME_WAIT = TCPF(TCP_TIME_WAIT),
		   TCPF_CLOSE = TCPF(TCP_CLOSE), TCPF_CLOSE_WAIT = TCPF(TCP_CLOSE_WAIT),
		   TCPF_LAST_ACK = TCPF(TCP_LAST_ACK), TCPF_LISTEN = TCPF(TCP_LISTEN),
		   TCPF_CLOSING = TCPF(TCP_CLOSING);

/* tcp_sock::nonagle */
constexpr u8 TCP_NAGLE_OFF = 1, TCP_NAGLE_CORK = 2, TCP_NAGLE_PUSH = 4;

/* tcp_sock::urg_state */
constexpr u16 TCP_URG_VALID = 0x100, TCP_URG_NOTYET = 0x200, TCP_URG_READ = 0x400;

/* tcp_sock::ecn_state */
constexpr u8 TCP_ECN_OK = 1, TCP_ECN_QUEUE_CWR = 2, TCP_ECN_DEMAND_CWR = 4, TCP_ECN_SEEN = 8;

/* tcp_peer_opts::sack_state */
constexpr u8 TCP_SACK_OK = 1, TCP_FACK_ENABLED = 2, TCP_DSACK_SEEN = 4;

/* tcp_sock::repair_queue */
constexpr u8 TCP_NO_QUEUE = 0, TCP_RECV_QUEUE = 1, TCP_SEND_QUEUE = 2;

/* tcp_sock::tsq_flags: bit numbers of work deferred to the owner's release. */
enum {
	TSQ_THROTTLED = 0,
	TSQ_QUEUED = 1,
	TCP_TSQ_DEFERRED = 2,
	TCP_WRITE_TIMER_DEFERRED = 3,
	TCP_DELACK_TIMER_DEFERRED = 4,
	TCP_MTU_REDUCED_DEFERRED = 5,
};

struct tcp_sack_block {
	u32 start_seq;
	u32 end_seq;
};

/* Options the peer sent, and what was agreed from them. */
struct tcp_peer_opts {
	u32 ts_recent_time; /* wall-clock seconds when ts_recent was stored */
	u32 ts_recent;      /* time stamp to echo */
	u32 peer_tsval;
	u32 peer_tsecr;
	u16 saw_tstamp : 1, tstamp_ok : 1, dsack_pending : 1, wscale_ok : 1, sack_state : 4,
		snd_wscale : 4, rcv_wscale : 4;
	u8 cookie_opt_len : 6, cookie_out_never : 1, cookie_in_always : 1; /* a received cookie option's length; TCP_COOKIE_TRANSACTIONS' flags */
	u8 sack_block_count;   /* blocks to send, 0..4 */
	u16 user_mss_limit;    /* TCP_MAXSEG; 0: none */
	u16 peer_mss_clamp;    /* agreed at set-up */
};
static_assert(sizeof(tcp_peer_opts) == 24);

/* A client's Fast Open cookie: len < 0 none, 0 asked for, else its bytes. */
struct tcp_fastopen_cookie {
	s8 len;
	u8 val[16];
};

/* The data a client's Fast Open SYN is to carry. */
struct tcp_fastopen_request {
	tcp_fastopen_cookie cookie;
	msghdr *data;
	size_t size;
	int copied; /* bytes the SYN carried */
};

/* A socket's cookie-transaction values, shared by reference. */
struct tcp_cookie_values {
	int refcount;
	u8 cookie_pair[32];
	u8 cookie_pair_size;
	u8 cookie_desired;
	u16 s_data_desired : 11, s_data_constant : 1, s_data_in : 1, s_data_out : 1, __pad : 2;
	u8 s_data_payload[];
};

/* The task blocked in a receive call and the segments handed to it. */
struct tcp_reader {
	skbuff_queue prequeue;
	task_struct *task;
	iovec *iov;
	int memory; /* bytes on the prequeue */
	int len;    /* bytes the task still wants */
};

struct tcp_sock {
	inet_connection_sock inet_conn;

	/* Header and send sizing. */
	u16 expected_hdr_len; /* 20, or 32 with time stamps */
	u16 gso_segs;         /* the size goal in segments */
	__be32 fastpath_word; /* header prediction; 0: off */

	/* Send sequence space. */
	u32 write_seq;  /* next byte queued */
	u32 pushed_seq; /* where PSH was last marked */
	u32 snd_nxt;
	u32 snd_una;
	u32 snd_sml;    /* end of the last small segment sent */
	u32 lsndtime;   /* tick of the last data sent */
	u32 snd_up;
	u32 ts_offset;  /* taken from every received echo */

	/* Receive sequence space. */
	u32 rcv_nxt;
	u32 read_seq;      /* next byte the reader takes */
	u32 adv_wnd_seq;   /* rcv_nxt when the window was last offered */
	u32 rcv_wnd;
	u32 rcv_win_max;   /* hard clamp of the offered window */
	u32 rcv_win_limit; /* soft limit, grows with data */
	u16 urg_state;     /* TCP_URG_ bits, the byte in the low 8 */
	u32 urg_ptr_seq;

	/* Peer window. */
	u32 snd_wl1;
	u32 snd_wnd; /* scaled */
	u32 peer_max_wnd;
	u32 last_ack_time;

	tcp_reader reader;

	/* Small queues. */
	list_head tsq_node;
	unsigned long tsq_flags;
	u32 tso_deferred; /* (tick << 1) | 1 while an offload send is held back, else 0 */

	/* MSS. */
	u32 mss_cache; /* effective MSS */
	u16 our_mss;   /* the MSS we announced */
	tcp_peer_opts peer_opts;

	/* Option bits. */
	u8 nonagle : 4, thin_lto : 1, thin_dupack : 1, repair : 1, frto : 1;
	u8 repair_queue;
	u8 er_enabled : 1, er_delayed : 1, syn_data : 1, syn_fastopen : 1, syn_data_acked : 1,
		is_cwnd_limited : 1, __bits : 2;

	/* RTT and RTO, in ticks. */
	u32 srtt;         /* eight-fold; 0: no sample */
	u32 rtt_mdev;     /* four-fold */
	u32 rtt_mdev_max;
	u32 rttvar;
	u32 rtt_window_end;

	/* Congestion. */
	u32 snd_ssthresh;
	u32 snd_cwnd;
	u32 cwnd_acks;
	u32 cwnd_clamp;
	u32 cwnd_used;
	u32 cwnd_stamp;
	u32 prior_cwnd;
	u8 dupthresh; /* reordering degree, at most 127 */
	u8 ecn_state; /* TCP_ECN_ bits */

	/* Loss recovery. */
	u32 unacked_pkts;
	u32 rexmit_pkts;
	u32 sacked_pkts;
	u32 lost_pkts;
	u32 fack_pkts;
	skbuff *lost_hint;
	int lost_hint_count;
	skbuff *timeout_hint;
	skbuff *rexmit_hint;
	skbuff *highest_sacked;
	u32 rexmit_high;
	u32 lost_rexmit_low;
	tcp_sack_block dsack_block;
	tcp_sack_block sack_blocks[4];
	tcp_sack_block sack_cache[4];
	skbuff_queue ooo_queue;
	u32 recover;
	u32 undo_seq;
	int undo_rexmits;
	u32 saved_ssthresh;
	u32 first_rexmit_time;
	u32 total_rexmits;
	u32 start_cwnd;
	u32 prr_delivered;
	u32 prr_out;
	u8 frto_step;
	u32 frto_high;
	u32 mtu_probe_seq_start;
	u32 mtu_probe_seq_end;

	/* Receive tuning. */
	struct {
		u32 space;
		u32 seq;
		u32 time;
	} rcv_space;
	struct {
		u32 rtt; /* eight-fold */
		u32 seq;
		u32 time;
	} rcv_rtt;

	/* Keepalive and timeouts; 0 takes the tunable. */
	unsigned int keepalive_time;  /* ticks */
	unsigned int keepalive_intvl; /* ticks */
	u8 keepalive_probes;
	int linger2; /* FIN-WAIT-2 lifetime: -1 reset at once, 0 the tunable, else ticks */

	u32 mtu_info; /* the MTU of the last fragmentation-needed error */

	/* Fast Open. */
	tcp_fastopen_request *fastopen_req; /* a client's, until the SYN is built */

	tcp_cookie_values *cookie_values;
};

inline tcp_sock *tcp_sk(const sock *sk)
{
	return container_of(const_cast<inet_connection_sock *>(inet_csk(sk)), tcp_sock, inet_conn);
}

extern proto tcp_prot;
extern const net_protocol tcp_protocol;

inline void TCP_DEC_STATS(net *ns, tcp_mib f) { snmp_mib_add(ns->ipv4.mib.tcp[u8(f)], -1ul); }

/* Tunables of the socket calls, receive, close and limits. */
extern int sysctl_tcp_reordering;
extern int sysctl_tcp_wmem[3], sysctl_tcp_rmem[3]; /* bytes: minimum, default, maximum */
extern int sysctl_tcp_max_orphans;
extern int sysctl_tcp_low_latency;
extern int sysctl_tcp_cookie_size;

/* TCP's memory pool and socket counts. */
extern int tcp_memory_pressure;
extern long tcp_memory_allocated; /* pages */
extern s64 tcp_sockets_allocated;
extern int tcp_orphan_count;

void tcp_init_sock(sock *sk);
void tcp_set_state(sock *sk, int state);
int tcp_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t size);
int tcp_sendpage(sock *sk, page *page, int offset, size_t size, int flags);
unsigned int tcp_send_mss(sock *sk, int *size_goal, int flags);
skbuff *sk_stream_alloc_skb(sock *sk, int size, gfp_t gfp);
unsigned int tcp_poll(file *file, socket *sock, poll_table *wait);
int tcp_ioctl(sock *sk, int cmd, unsigned long arg);
ssize_t tcp_splice_read(socket *sock, loff_t *ppos, pipe_info *pipe, size_t len, unsigned int flags);
void tcp_init();
void tcp_enter_memory_pressure(sock *sk);

/* Free send space the writer sees. */
inline int sk_stream_wspace(const sock *sk) { return sk->sndbuf - sk->wmem_queued; }
inline int sk_stream_min_wspace(const sock *sk) { return sk->wmem_queued >> 1; }

/* The write queue: sent segments up to send_head, unsent ones from it. */
inline skbuff *tcp_write_queue_head(const sock *sk) { return skb_peek(&sk->write_queue); }
inline skbuff *tcp_write_queue_tail(const sock *sk) { return skb_peek_tail(&sk->write_queue); }
inline skbuff *tcp_send_head(const sock *sk) { return sk->send_head; }
inline bool tcp_skb_is_last(const sock *sk, const skbuff *skb) { return skb_queue_is_last(&sk->write_queue, skb); }
inline void tcp_advance_send_head(sock *sk, const skbuff *skb)
{
	sk->send_head = tcp_skb_is_last(sk, skb) ? nullptr : skb->next;
}
inline void tcp_init_send_head(sock *sk) { sk->send_head = nullptr; }
/* Frees every queued segment, uncharging it. */
void tcp_write_queue_purge(sock *sk);
/* Stops the retransmit, delayed-ACK and keep-alive timers. */
inline void tcp_clear_xmit_timers(sock *sk) { inet_csk_clear_xmit_timers(sk); }

/* Sequence order, modulo 2^32. */
inline bool before(u32 seq1, u32 seq2) { return s32(seq1 - seq2) < 0; }
inline bool after(u32 seq2, u32 seq1) { return before(seq1, seq2); }
/* seq1 within [seq2, seq3]. */
inline bool between(u32 seq1, u32 seq2, u32 seq3) { return seq3 - seq2 >= seq1 - seq2; }

/* Segments outstanding as the sender counts them. */
inline u32 tcp_packets_in_flight(const tcp_sock *tp)
{
	return tp->unacked_pkts - (tp->sacked_pkts + tp->lost_pkts) + tp->rexmit_pkts;
}

/* Receive calls, close and teardown. */

/* What tcp_read_sock's actor is given and lowers. */
struct read_descriptor {
	size_t written;
	size_t count; /* bytes still wanted; 0 stops the walk */
	union {
		char *buf;
		void *data;
	} arg;
	int error;
};
using sk_read_actor_t = int (*)(read_descriptor *desc, skbuff *skb, unsigned int offset, size_t len);

int tcp_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int nonblock, int flags, int *addr_len);
int tcp_read_sock(sock *sk, read_descriptor *desc, sk_read_actor_t recv_actor);
skbuff *tcp_recv_skb(sock *sk, u32 seq, u32 *off);
void tcp_cleanup_rbuf(sock *sk, int copied);
void tcp_prequeue_process(sock *sk);

void tcp_shutdown(sock *sk, int how);
void tcp_close(sock *sk, long timeout);
int tcp_disconnect(sock *sk, int flags);
void tcp_done(sock *sk);
bool tcp_check_oom(sock *sk, int shift);
/* An orphan's FIN-WAIT-2 lifetime in ticks: its own or the tunable, at least 3.5 RTOs. */
int tcp_fin_time(const sock *sk);
void tcp_init_mem(net *net);
void tcp_sock_destruct(sock *sk);

/* Socket options and connection information. */

struct tcp_conn_info;
int tcp_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen);
int tcp_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen);
void tcp_get_info(const sock *sk, tcp_conn_info *info);
/* A cookie-transaction secret: a digest's five words and its sixteen message words. */
constexpr unsigned TCP_COOKIE_DIGEST_WORDS = 5, TCP_COOKIE_MESSAGE_WORDS = 16;
constexpr unsigned TCP_COOKIE_WORKSPACE_WORDS = TCP_COOKIE_DIGEST_WORDS + TCP_COOKIE_MESSAGE_WORDS;
/* Copies the current secret into workspace, refreshing the secrets when they have expired; 0. */
int tcp_cookie_generator(u32 *workspace);
void tcp_cookie_values_release(tcp_cookie_values *cvp);
/* Start-up: both secret records zeroed and due now. */
void tcp_cookie_secrets_init();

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

struct request_sock;
struct tcp_fastopen_cookie;

/* The clock TCP stamps segments and events with: ticks of 1 ms. */
inline u32 tcp_time_stamp() { return (u32)jiffies; }

/* A queued buffer's wire segments and their size (0: not to be cut). */
inline int tcp_skb_pcount(const skbuff *skb) { return skb_shinfo(const_cast<skbuff *>(skb))->gso_segs; }
inline int tcp_skb_mss(const skbuff *skb) { return skb_shinfo(const_cast<skbuff *>(skb))->gso_size; }

/* Tunables of segment building, the send loop and retransmission. */
extern int sysctl_tcp_timestamps, sysctl_tcp_window_scaling, sysctl_tcp_sack;
extern int sysctl_tcp_workaround_signed_windows, sysctl_tcp_slow_start_after_idle;
extern int sysctl_tcp_mtu_probing, sysctl_tcp_base_mss, sysctl_tcp_limit_output_bytes;
extern int sysctl_tcp_retrans_collapse;

/* The options one outgoing segment carries: planned per segment, never stored. */
constexpr u16 OPTION_SACK_ADVERTISE = 0x1, OPTION_TS = 0x2, OPTION_WSCALE = 0x8;
constexpr u16 OPTION_COOKIE_EXTENSION = 0x10, OPTION_FAST_OPEN_COOKIE = 0x100;
struct tcp_out_options {
	u16 options;    /* OPTION_ bits */
	u16 mss;        /* 0: none */
	u8 ws;          /* window shift */
	u8 num_sack_blocks;
	u8 hash_size;   /* cookie bytes */
	u32 tsval, tsecr;
	u8 *hash_location; /* where the cookie bytes are, or where to write them */
	tcp_fastopen_cookie *fastopen_cookie;
};
/* The options in wire order, each group padded with NOPs to a word. */
void tcp_options_write(__be32 *ptr, tcp_sock *tp, tcp_out_options *opts);

int tcp_transmit_skb(sock *sk, skbuff *skb, int clone_it, gfp_t gfp_mask);
void tcp_select_initial_window(int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp, int wscale_ok,
			       u8 *rcv_wscale, u32 init_rcv_wnd);
u32 __tcp_select_window(sock *sk);
int tcp_mtu_to_mss(sock *sk, int pmtu);
int tcp_mss_to_mtu(sock *sk, int mss);
unsigned int tcp_sync_mss(sock *sk, u32 pmtu);
unsigned int tcp_current_mss(sock *sk);
void tcp_mtup_init(sock *sk);
/* An MSS no larger than half the largest window the peer offered (but 68 less the header at least). */
inline int tcp_bound_to_half_wnd(const tcp_sock *tp, int pktsize)
{
	u32 cutoff = tp->peer_max_wnd >= 512 ? tp->peer_max_wnd >> 1 : tp->peer_max_wnd;
	if (cutoff && pktsize > (int)cutoff) {
		int floor = 68 - tp->expected_hdr_len;
		return (int)cutoff > floor ? (int)cutoff : floor;
	}
	return pktsize;
}
/* The route's MSS when smaller than the one announced (which it then becomes). */
u16 tcp_advertise_mss(sock *sk);

/* The send loop and small queues. */
bool tcp_write_xmit(sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp);
void __tcp_push_pending_frames(sock *sk, unsigned int cur_mss, int nonagle);
void tcp_push_one(sock *sk, unsigned int mss_now);
bool tcp_may_send_now(sock *sk);
int tcp_fragment(sock *sk, skbuff *skb, u32 len, unsigned int mss_now);
int tcp_trim_head(sock *sk, skbuff *skb, u32 len);
void tcp_set_skb_tso_segs(const sock *sk, skbuff *skb, unsigned int mss_now);
void tcp_event_new_data_sent(sock *sk, const skbuff *skb);
void tcp_wfree(skbuff *skb);
void tcp_tasklet_init();
void tcp_release_cb(sock *sk);

/* Retransmission. */
int __tcp_retransmit_skb(sock *sk, skbuff *skb);
int tcp_retransmit_skb(sock *sk, skbuff *skb);
void tcp_xmit_retransmit_queue(sock *sk);
void tcp_adjust_pcount(sock *sk, const skbuff *skb, int decr);

/* Timers. */
constexpr u32 TCP_RESOURCE_PROBE_INTERVAL = 500; /* ticks */
constexpr u32 TCP_KEEPALIVE_TIME = 7200 * 1000, TCP_KEEPALIVE_INTVL = 75 * 1000, TCP_KEEPALIVE_PROBES = 9;
constexpr u32 TCP_SYNQ_INTERVAL = 200;
constexpr int TCP_THIN_LINEAR_RETRIES = 6, TCP_ORPHAN_RETRIES_ALIVE = 8;
extern int sysctl_tcp_retries1, sysctl_tcp_retries2, sysctl_tcp_syn_retries;
extern int sysctl_tcp_orphan_retries, sysctl_tcp_thin_linear_timeouts;
extern int sysctl_tcp_keepalive_time, sysctl_tcp_keepalive_intvl, sysctl_tcp_keepalive_probes; /* ticks; probes */
extern int sysctl_tcp_fin_timeout; /* ticks */
/* A connection's keepalive settings: its own, else the tunables. */
inline int keepalive_intvl_when(const tcp_sock *tp) { return tp->keepalive_intvl ? (int)tp->keepalive_intvl : sysctl_tcp_keepalive_intvl; }
inline int keepalive_time_when(const tcp_sock *tp) { return tp->keepalive_time ? (int)tp->keepalive_time : sysctl_tcp_keepalive_time; }
inline int keepalive_probes(const tcp_sock *tp) { return tp->keepalive_probes ? tp->keepalive_probes : sysctl_tcp_keepalive_probes; }

void tcp_init_xmit_timers(sock *sk);
void tcp_write_timer_handler(sock *sk);
void tcp_delack_timer_handler(sock *sk);
void tcp_retransmit_timer(sock *sk);
void tcp_set_keepalive(sock *sk, int val);
void tcp_syn_ack_timeout(sock *sk, request_sock *req);
bool retransmits_timed_out(sock *sk, unsigned int boundary, unsigned int timeout, bool syn_set);
int tcp_out_of_resources(sock *sk, int do_reset);
/* The RTO after backoff doublings, at most max. */
inline u32 tcp_backoff_rto(u32 rto, unsigned int backoff, u32 max)
{
	u32 r = shl_sat(rto, backoff);
	return r < max ? r : max;
}

/* Offload. */

struct net_offload;
/* IPv4's TCP offload entry (segmentation here, the checksum and merge wrappers over IPv4). */
extern const net_offload tcp_offload;
/* Data at the TCP header: the segment list, null when the device segments, or -EINVAL. */
skbuff *tcp_tso_segment(skbuff *skb, netdev_features_t features);
skbuff **tcp_gro_receive(skbuff **head, skbuff *skb);
/*
 * Before merging, the segment's sum with its pseudo-header sum (unfolded)
 * must be right: then it becomes known good and true is returned, else
 * false (the frame is to be flushed). Sums left to others pass.
 */
bool tcp_gro_sum_ok(skbuff *skb, u32 pseudo);
int tcp_gro_complete(skbuff *skb);

/* Connection start and control segments. */

struct request_sock;
struct tcp_fastopen_cookie;
/* The MSS a route advertises: its metric, else its family's default. */
unsigned int tcp_route_advmss(const dst_cache_entry *dst);
/* 0, -ENOBUFS or -ECONNREFUSED: the SYN of an active open, sent with its timer armed. */
int tcp_connect(sock *sk);
/* What a SYN's cookie option gives its SYN-ACK: the secret mixed with the initiator's cookie. */
struct tcp_request_values {
	u32 cookie_bakery[TCP_COOKIE_WORKSPACE_WORDS];
	u8 cookie_plus; /* the initiator's cookie option length; 0: none */
	u8 cookie_out_never : 1, cookie_in_always : 1;
};
/* A request's SYN-ACK on dst (taken over, dropped on failure), or null; rvp may be null. */
skbuff *tcp_make_synack(sock *sk, dst_cache_entry *dst, request_sock *req, tcp_request_values *rvp,
			tcp_fastopen_cookie *foc);
/* The SYN-ACK of a simultaneous open: 0, -EFAULT or -ENOMEM, or the send's result. */
int tcp_send_synack(sock *sk);
void tcp_send_ack(sock *sk);
void tcp_send_delayed_ack(sock *sk);
void tcp_send_fin(sock *sk);
void tcp_send_active_reset(sock *sk, gfp_t priority);
int tcp_send_window_probe(sock *sk);
/* -1 in CLOSED or when no probe could be made; else the result of the last segment sent. */
int tcp_write_wakeup(sock *sk);
void tcp_send_probe0(sock *sk);

/* Validation, the receive state machine, data queueing and ACKs. */

struct msghdr;
struct tcp_fastopen_cookie;
struct tcp_peer_opts;
struct tcp_sock;
struct tcphdr;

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
/* ECN marks of received data: CE is echoed at once. */
void tcp_rcv_ecn_check(sock *sk, const skbuff *skb);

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
/* A debug line of TCP's input, only for sockets with SO_DEBUG. */
#define SOCK_DEBUG(sk, fmt, ...)                                        \
	do {                                                            \
		if (sock_flag(sk, SKF_DBG))                             \
			printk(KERN_DEBUG fmt, ##__VA_ARGS__);          \
	} while (0)

/* Frees a segment taken off the write queue, returning its memory to the socket. */
inline void tcp_wmem_free_skb(sock *sk, skbuff *skb)
{
	sock_set_flag(sk, SKF_QUEUE_SHRUNK);
	sk->wmem_queued -= (int)skb->mem_charge;
	sk_mem_uncharge(sk, (int)skb->mem_charge);
	__kfree_skb(skb);
}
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
enum tcp_cong_event {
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
	void (*cwnd_event)(sock *sk, tcp_cong_event ev);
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

/* The three net.ipv4 files of the registry. */
struct ctl_table;
int proc_tcp_congestion_control(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_tcp_available_congestion_control(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_allowed_congestion_control(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

void tcp_slow_start(tcp_sock *tp);
void tcp_cong_avoid_ai(tcp_sock *tp, u32 w);
bool tcp_is_cwnd_limited(const sock *sk, u32 in_flight);
void cubictcp_unregister();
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
extern int sysctl_tcp_abort_on_overflow, sysctl_tcp_syncookies;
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
/* A zeroed request of tcp_request_sock_ops' cache, or null. */
request_sock *tcp_reqsk_alloc();
/* Forgets the parsed options a request could take over. */
void tcp_clear_options(tcp_peer_opts *rx_opt);
/* The segment's IP options reversed for a reply, or null (none, or no memory). */
ip_options_rec *tcp_v4_save_options(skbuff *skb);

/* SYN cookies. */
sock *cookie_v4_check(sock *sk, skbuff *skb, ip_options *opt);
u32 cookie_v4_init_sequence(sock *sk, skbuff *skb, u16 *mssp);
u32 cookie_init_timestamp(request_sock *req);
bool cookie_check_timestamp(tcp_peer_opts *tcp_opt, net *ns, bool *ecn_ok);

/* Fast Open: "tcp_fastopen" bits, and the cookie a server gives an address (len -1: none). */
extern int sysctl_tcp_fastopen;
constexpr int TFO_CLIENT_ENABLE = 1, TFO_SERVER_ENABLE = 2, TFO_CLIENT_NO_COOKIE = 4,
	      TFO_SERVER_COOKIE_NOT_CHKED = 0x100, TFO_SERVER_COOKIE_NOT_REQD = 0x200,
	      TFO_SERVER_WO_SOCKOPT1 = 0x400, TFO_SERVER_WO_SOCKOPT2 = 0x800, TFO_SERVER_ALWAYS = 0x1000;
/* Gives a listener its Fast Open queue (once) and sets the queue's limit: 0 or -ENOMEM. */
int fastopen_init_queue(sock *sk, int max_qlen);
constexpr int TCP_FASTOPEN_COOKIE_SIZE = 8;
constexpr unsigned TCP_FASTOPEN_KEY_LENGTH = 16;
struct crypto_tfm;
/* The key cookies are made under; replaced whole, freed after a sched grace period. */
struct tcp_fastopen_context {
	crypto_tfm *tfm; /* one-block "aes" */
	u8 key[TCP_FASTOPEN_KEY_LENGTH];
	rcu_callback rcu;
};
extern tcp_fastopen_context *tcp_fastopen_ctx; /* [rcu]; null before start-up */
/* Installs a new key: 0, -ENOMEM, or the cipher's error (the old key stays). */
int tcp_fastopen_reset_cipher(const void *key, unsigned len);
void tcp_fastopen_cookie_gen(__be32 addr, tcp_fastopen_cookie *foc);
/* An active open's SYN-ACK against what its Fast Open SYN carried: true when data had to be sent again. */
bool tcp_rcv_fastopen_synack(sock *sk, skbuff *synack, tcp_fastopen_cookie *cookie);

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
