/*
 * TCP: the socket record, its segments' control block and the calls the
 * parts of TCP make of each other. Each part keeps its declarations in
 * its own section below.
 */
#pragma once

#include <net/inet_connection_sock.h>
#include <net/ip.h>
#include <net/sock.h>
#include <qarno/skbuff.h>
#include <qarno/types.h>

struct file;
struct iovec;
struct kiocb;
struct msghdr;
struct net_protocol;
struct page;
struct pipe_info;
struct poll_table;
struct proto;
struct sock;
struct net;
struct socket;
struct task_struct;
struct request_sock;

/* The socket record, its states and the process-side calls. */

/* Header flags, as sent in byte 13 of the header. */
constexpr u8 TCPHDR_FIN = 0x01, TCPHDR_SYN = 0x02, TCPHDR_RST = 0x04, TCPHDR_PSH = 0x08,
	     TCPHDR_ACK = 0x10, TCPHDR_URG = 0x20, TCPHDR_ECE = 0x40, TCPHDR_CWR = 0x80;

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
	u16 __pad;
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
	u8 cookie_opt_len : 6, cookie_plus_pad : 2; /* a received cookie extension's length */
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

inline void TCP_DEC_STATS(net *ns, tcp_mib f) { ns->ipv4.mib.tcp[u8(f)]--; }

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
/* Copies the current cookie-transaction secret (21 words) into workspace. */
int tcp_cookie_generator(u32 *workspace);
void tcp_cookie_values_release(tcp_cookie_values *cvp);
/* Start-up: both secret records zeroed and due now. */
void tcp_cookie_secrets_init();

/* Segment building, the send loop, retransmission and timers. */

/* Offload. */

/* Connection start and control segments. */

/* Validation, the receive state machine, data queueing and ACKs. */

/* RTT and windows, congestion control and loss recovery. */

/* TCP over IPv4, passive open and listeners. */

void tcp_v4_init();
int tcp4_proc_init();
void tcp4_proc_exit();

/* Metrics. */
