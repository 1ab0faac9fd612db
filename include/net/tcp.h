/*
 * TCP: the socket record, its segments' control block and the calls the
 * parts of TCP make of each other. Each part keeps its declarations in
 * its own section below.
 */
#pragma once

#include <qarno/netdevice.h>
#include <qarno/skbuff.h>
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

struct net_offload;
/* IPv4's TCP offload entry (segmentation here, the checksum and merge wrappers over IPv4). */
extern const net_offload tcp_offload;
/* Data at the TCP header: the segment list, null when the device segments, or -EINVAL. */
skbuff *tcp_tso_segment(skbuff *skb, netdev_features_t features);
skbuff **tcp_gro_receive(skbuff **head, skbuff *skb);
int tcp_gro_complete(skbuff *skb);

/* Connection start and control segments. */

/* Validation, the receive state machine, data queueing and ACKs. */

/* RTT and windows, congestion control and loss recovery. */

/* TCP over IPv4, passive open and listeners. */

void tcp_v4_init();
int tcp4_proc_init();
void tcp4_proc_exit();

/* Metrics. */
