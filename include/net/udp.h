/*
 * UDP and UDP-Lite over IPv4: the header on the wire, the socket, the
 * two hash tables per protocol sockets are found in, and the calls of
 * sending, receiving and socket control.
 *
 * Locks: lookups walk the chains without locks (the socket memory is
 * type-stable and chains end in a marker of their slot); writers
 * serialise per primary slot with bottom halves disabled.
 */
#pragma once

#include <net/inet_sock.h>
#include <qarno/byteorder.h>
#include <qarno/netdevice.h>
#include <qarno/types.h>

struct net_offload;
struct seq_file;

struct udphdr {
	__be16 source;
	__be16 dest;
	__be16 len;
	u16 check;
};
static_assert(sizeof(udphdr) == 8 && __builtin_offsetof(udphdr, check) == 6);

inline udphdr *udp_hdr(const skbuff *skb) { return reinterpret_cast<udphdr *>(skb->transport_header); }

/* Fragmentation offload: the pseudo-header sum for the device; the datagram cut into fragments. */
extern const net_offload udp_offload;
int udp4_ufo_send_check(skbuff *skb);
skbuff *udp4_ufo_fragment(skbuff *skb, netdev_features_t features);
/*
 * What both families' fragmentation does first: an error pointer for a
 * datagram it refuses, null when the device fragments it (its segment
 * count set), else skb, its checksum completed in software.
 */
skbuff *udp_ufo_prepare(skbuff *skb, netdev_features_t features);

/* Socket options at levels SOL_UDP (17) and SOL_UDPLITE (136). */
constexpr int SOL_UDP = 17, SOL_UDPLITE = 136;
constexpr int UDP_CORK = 1, UDP_ENCAP = 100, UDPLITE_SEND_CSCOV = 10, UDPLITE_RECV_CSCOV = 11;
constexpr int UDP_ENCAP_ESPINUDP_NON_IKE = 1, UDP_ENCAP_ESPINUDP = 2, UDP_ENCAP_L2TPINUDP = 3;

/* udp_sock::pcflag. */
constexpr u8 UDPLITE_BIT = 0x1, UDPLITE_SEND_CC = 0x2, UDPLITE_RECV_CC = 0x4;

struct udp_sock {
	inet_sock inet;
	int pending; /* AF_INET while a corked datagram is built, else 0 */
	unsigned int corkflag;
	u16 encap_type;
	u16 len; /* bytes of the corked datagram */
	u16 pcslen, pcrlen; /* UDP-Lite send and receive coverage */
	u8 pcflag;
	int (*encap_rcv)(sock *sk, skbuff *skb);
	void (*encap_destroy)(sock *sk);
};
/* The primary chain links through sk.hash_link, the secondary through sk.bind_link. */

inline udp_sock *udp_sk(const sock *sk) { return container_of(const_cast<sock *>(sk), udp_sock, inet.sk); }
inline bool udp_is_lite(const sock *sk) { return udp_sk(sk)->pcflag != 0; }
/* The port key (low 16 bits of the hash word) and the address key (high 16). */
inline u16 udp_port_hash(const sock *sk) { return (u16)sk->hash; }
inline u16 udp_portaddr_hash(const sock *sk) { return (u16)(sk->hash >> 16); }

/* A chain: singly linked for readers, ending in the marker (slot << 1) | 1 of its slot. */
struct udp_slot {
	hlist_node *first;
	int count;
};

struct udp_table {
	udp_slot *hash;  /* by port */
	udp_slot *hash2; /* by address and port, right after hash */
	unsigned int mask;
	unsigned int log;
	const char *name;
};

extern struct udp_table udp_table, udplite_table;
extern proto udp_prot, udplite_prot;
extern long udp_memory_allocated;
extern long sysctl_udp_mem[3];
extern int sysctl_udp_rmem_min, sysctl_udp_wmem_min;
/* Raised once by the first socket that sets UDP_ENCAP. */
extern int udp_encap_needed;

/* Per-packet receive state in the control area, after IPv4's. */
struct udp_skb_cb {
	ipv4_skb_cb header;
	u16 cscov; /* bytes the checksum covers */
	u8 partial_cov;
};
static_assert(sizeof(udp_skb_cb) <= sizeof(skbuff::cb));
inline udp_skb_cb *UDP_SKB_CB(skbuff *skb) { return reinterpret_cast<udp_skb_cb *>(skb->cb); }
/* Sets up a UDP-Lite datagram's coverage; non-zero refuses it as a checksum error. */
int udplite_checksum_init(skbuff *skb, udphdr *uh);

/* Tables and ports. */
void udp_init();
void udp_table_init(struct udp_table *table, const char *name);
/* The slot count "uhash_entries=" asked for; 0 sizes the tables from memory. */
extern unsigned long uhash_entries;
/* The one-word address hash, of which 16 bits count. */
u32 udp4_portaddr_hash(__be32 saddr, unsigned int port);
int udp_v4_get_port(sock *sk, unsigned short snum);
int udp_lib_get_port(sock *sk, unsigned short snum, int (*saddr_comp)(const sock *sk1, const sock *sk2),
		     unsigned int hash2_nulladdr);
int ipv4_rcv_saddr_equal(const sock *sk1, const sock *sk2);
void udp_v4_rehash(sock *sk);
void udp_lib_rehash(sock *sk, u16 newhash);
void udp_lib_unhash(sock *sk);
void udp_lib_hash(sock *sk);
void udp_lib_close(sock *sk, long timeout);
/* The socket of a datagram, with a reference the caller drops; null when none. */
sock *__udp4_lib_lookup(net *ns, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif,
			struct udp_table *udptable);
sock *udp4_lib_lookup(net *ns, __be32 saddr, __be16 sport, __be32 daddr, __be16 dport, int dif);
/* Iterating a table in /proc order: each IPv4 socket with its slot index. */
void udp4_format_sock(sock *sk, seq_file *f, int bucket, int *len);
int udp4_proc_init();
void udp4_proc_exit();
int udplite4_proc_init();

/* Sending and control. */
int udp_sendmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
int udp_sendpage(sock *sk, page *page, int offset, size_t size, int flags);
int udp_push_pending_frames(sock *sk);
void udp_flush_pending_frames(sock *sk);
int udp_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen);
int udp_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen);
int udp_lib_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen,
		       int (*push_pending_frames)(sock *));
int udp_lib_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen);
int udp_disconnect(sock *sk, int flags);
void udp_destroy_sock(sock *sk);
void udp_encap_enable();
void udplite4_register();
int udplite_sk_init(sock *sk);
int udplite_getfrag(void *from, char *to, int offset, int len, int odd, skbuff *skb);

/* Receiving and errors. */
extern const net_protocol udp_protocol;
int udp_rcv(skbuff *skb);
int udplite_rcv(skbuff *skb);
int __udp4_lib_rcv(skbuff *skb, struct udp_table *udptable, int proto);
int udp_queue_rcv_skb(sock *sk, skbuff *skb);
int __udp_queue_rcv_skb(sock *sk, skbuff *skb);
int udp_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len);
void udp_err(skbuff *skb, u32 info);
void udplite_err(skbuff *skb, u32 info);
void __udp4_lib_err(skbuff *skb, u32 info, struct udp_table *udptable);
int udp_ioctl(sock *sk, int cmd, unsigned long arg);
unsigned int udp_poll(file *file, socket *sock, poll_table *wait);
/* Payload length of the first datagram whose checksum verifies; 0 when none. */
unsigned int first_packet_length(sock *sk);
