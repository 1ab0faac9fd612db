/*
 * TCP socket options of level SOL_TCP (6), the connection-information
 * record TCP_INFO returns and the cookie-transaction record, as user
 * programs see them.
 */
#pragma once

#include <qarno/types.h>

constexpr int SOL_TCP = 6;

enum {
	TCP_NODELAY = 1,
	TCP_MAXSEG = 2,
	TCP_CORK = 3,
	TCP_KEEPIDLE = 4,
	TCP_KEEPINTVL = 5,
	TCP_KEEPCNT = 6,
	TCP_SYNCNT = 7,
	TCP_LINGER2 = 8,
	TCP_DEFER_ACCEPT = 9,
	TCP_WINDOW_CLAMP = 10,
	TCP_INFO = 11,
	TCP_QUICKACK = 12,
	TCP_CONGESTION = 13,
	TCP_MD5SIG = 14,
	TCP_COOKIE_TRANSACTIONS = 15,
	TCP_THIN_LINEAR_TIMEOUTS = 16,
	TCP_THIN_DUPACK = 17,
	TCP_USER_TIMEOUT = 18,
	TCP_REPAIR = 19,
	TCP_REPAIR_QUEUE = 20,
	TCP_QUEUE_SEQ = 21,
	TCP_REPAIR_OPTIONS = 22,
	TCP_FASTOPEN = 23,
	TCP_TIMESTAMP = 24,
};

/* Limits of the settings. */
constexpr int TCP_MAX_WINDOW_MSS = 32767;
constexpr int MAX_TCP_KEEPIDLE = 32767, MAX_TCP_KEEPINTVL = 32767, MAX_TCP_KEEPCNT = 127;
constexpr int MAX_TCP_SYNCNT = 127;

/* Entry codes of TCP_REPAIR_OPTIONS: an option code and its value. */
struct tcp_repair_opt {
	u32 opt_code;
	u32 opt_val;
};
static_assert(sizeof(tcp_repair_opt) == 8);
constexpr u32 TCP_REPAIR_OPT_MSS = 2, TCP_REPAIR_OPT_WINDOW = 3, TCP_REPAIR_OPT_SACK_PERM = 4,
	     TCP_REPAIR_OPT_TIMESTAMP = 8;

/* tcp_conn_info::options */
constexpr u8 TCPI_OPT_TIMESTAMPS = 1, TCPI_OPT_SACK = 2, TCPI_OPT_WSCALE = 4, TCPI_OPT_ECN = 8,
	     TCPI_OPT_ECN_SEEN = 16, TCPI_OPT_SYN_DATA = 32;

/* A connection's state as TCP_INFO and the diagnostics report it, host order. */
struct tcp_conn_info {
	u8 state;
	u8 ca_state;
	u8 retransmits;
	u8 probes;
	u8 backoff;
	u8 options;
	u8 snd_wscale : 4, rcv_wscale : 4;
	u8 __pad;

	u32 rto;     /* µs */
	u32 ato;     /* µs */
	u32 snd_mss;
	u32 rcv_mss;

	u32 unacked; /* a listener: its accept backlog */
	u32 sacked;  /* a listener: its largest accept backlog */
	u32 lost;
	u32 retrans;
	u32 fackets;

	u32 last_data_sent; /* ms ago */
	u32 last_ack_sent;  /* not kept: 0 */
	u32 last_data_recv;
	u32 last_ack_recv;

	u32 pmtu;
	u32 rcv_ssthresh;
	u32 rtt;    /* µs */
	u32 rttvar; /* µs */
	u32 snd_ssthresh;
	u32 snd_cwnd;
	u32 advmss;
	u32 reordering;

	u32 rcv_rtt; /* µs */
	u32 rcv_space;

	u32 total_retrans;
};
static_assert(sizeof(tcp_conn_info) == 104);
static_assert(__builtin_offsetof(tcp_conn_info, rto) == 8 && __builtin_offsetof(tcp_conn_info, last_data_sent) == 44);
static_assert(__builtin_offsetof(tcp_conn_info, pmtu) == 60 && __builtin_offsetof(tcp_conn_info, total_retrans) == 100);

/* tcp_cookie_transactions::flags */
constexpr u16 TCP_COOKIE_IN_ALWAYS = 1, TCP_COOKIE_OUT_NEVER = 2, TCP_S_DATA_IN = 4, TCP_S_DATA_OUT = 8;
constexpr int TCP_COOKIE_PAIR_SIZE = 32, TCP_S_DATA_MAX = 1220;

/* The record TCP_COOKIE_TRANSACTIONS exchanges. */
struct tcp_cookie_transactions {
	u16 tcpct_flags;
	u8 __tcpct_pad1;
	u8 tcpct_cookie_desired; /* 0: the tunable; else even, 8..16 */
	u16 tcpct_s_data_desired; /* at most 1220 */
	u16 tcpct_used;           /* bytes in tcpct_value, at most 536 */
	u8 tcpct_value[536];
};
static_assert(sizeof(tcp_cookie_transactions) == 544);
