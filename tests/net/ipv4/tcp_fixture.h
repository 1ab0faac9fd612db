/*
 * TCP tests' wire: the MAC model's "eth0" at 10.7.0.2/24 with the
 * in-process peer (sim/emac_peer.h) as 10.7.0.1 on the other end, on
 * the virtual clock. The peer answers ARP for its address by itself;
 * a test sends TCP segments built field by field (any flags, options,
 * sequence numbers and window; checksums right unless told otherwise)
 * and reads back what the kernel sent, decoded independently of the
 * kernel's own code. Each frame the kernel sends is decoded as it
 * leaves the MAC, so nothing is lost however much it sends between two
 * looks. `tcpt::endpoint` is a small scripted TCP on the peer's side
 * that answers as segments arrive (handshake, cumulative ACKs with SACK
 * blocks, a byte stream to send with its own retransmission) for the
 * transfer tests. The kernel side: stream sockets made through the
 * family's switch, with the calls a test needs.
 */
#pragma once

#include <net/inet_sock.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>
#include <qarno/uio.h>
#include "tests/net/ipv4/udp_fixture.h"
#include "sim/emac_peer.h"

namespace tcpt {

constexpr u8 FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10, URG = 0x20, ECE = 0x40, CWR = 0x80;

/* Addresses in host order; the kernel's side and the peer's. */
constexpr u32 OWN_ADDR = 0x0a070002, PEER_ADDR = 0x0a070001;
constexpr const char *OWN = "10.7.0.2", *PEER = "10.7.0.1";
constexpr u16 PEER_PORT = 40000;

/* TCP options laid out in the order they are added, as the wire carries them (at most 40 bytes). */
struct opts {
	u8 b[40] = {};
	unsigned len = 0;
	opts &raw(const u8 *p, unsigned n);
	opts &nop() { return byte(1); }
	opts &eol() { return byte(0); }
	opts &mss(u16 v);
	opts &ws(u8 shift);
	opts &sack_ok();
	opts &ts(u32 val, u32 ecr);
	/* One SACK option of n blocks (left, right pairs). */
	opts &sack(const u32 (*blocks)[2], int n);
	/* NOPs up to a multiple of 4. */
	opts &pad();
	opts &byte(u8 v);
};

/* A segment the peer sends. */
struct out_seg {
	u8 flags = ACK;
	u32 seq = 0, ack = 0;
	u16 window = 65535, urg = 0;
	u16 sport = PEER_PORT, dport = 0;
	opts o;
	const void *data = nullptr; /* null with len: bytes (seq + i) & 0xff */
	unsigned len = 0;
	u8 doff = 0;                /* 0: the header and options; else as given (words) */
	bool bad_csum = false;
	u8 tos = 0, ttl = 64;
	u32 saddr = PEER_ADDR, daddr = OWN_ADDR;
};

/* A TCP segment the kernel sent, as decoded off the wire. */
struct seg {
	u64 at_ns;               /* virtual time it left the MAC */
	u32 saddr, daddr;        /* host order */
	u8 tos, ttl;
	u16 ip_id;
	u16 ip_hl, ip_len;       /* IPv4 header bytes (options included) and total length */
	bool df, ip_csum_ok, csum_ok;
	u16 sport, dport;
	u32 seq, ack;
	u8 flags, doff;
	u16 window, urg;
	/* options: -1 when absent; opts_bad when the option list runs past the header or holds a bad length */
	int mss, wscale;
	bool sack_ok, has_ts, opts_bad;
	u32 tsval, tsecr;
	int nsack;
	u32 sack[4][2];
	unsigned optlen;
	u8 optbytes[40];
	unsigned len;            /* payload bytes */
	u8 data[1500];
	/* The sequence space it takes: payload plus SYN and FIN. */
	u32 end_seq() const { return seq + len + !!(flags & SYN) + !!(flags & FIN); }
};

constexpr int LOG = 256;

/* What the kernel sent since the wire came up (or since forget()); the log lives while a wire does. */
struct capture {
	seg *log;
	int count;              /* TCP segments seen (also past LOG) */
	int read;               /* next() cursor */
	int other_ip;           /* IPv4 frames that were not TCP */
	u8 last_other[128];     /* the newest of them from its IP header */
	unsigned last_other_len;
	int lost_out;           /* kernel segments the wire dropped (drop_out) */
	int arp_answered;
};
inline capture cap;

/*
 * Drops kernel-sent TCP segments before the peer sees them: the n-th,
 * 2n-th ... (every), or those a test's function picks (true: drop).
 */
struct out_loss {
	unsigned every;
	unsigned seen;
	bool (*pick)(const seg &s);
};
inline out_loss drop_out;

struct endpoint;

/* The wire: a fresh eth0 on the MAC model, the peer attached, the address set; torn down at the end. */
struct wire {
	net_device *dev;
	wire();
	~wire();
	explicit operator bool() const { return dev != nullptr; }
	/* Sends s at once (through the peer's switches: loss, delay, duplication ...). */
	void send(const out_seg &s);
	/* Sends raw IPv4 bytes (header and all) as a frame from the peer. */
	void send_ip(const u8 *ip, unsigned len);
	/* Lets ms of virtual time pass with interrupts on (tcpt::pass). */
	void pass(unsigned ms);
	/* The next unread segment the kernel sent, waiting up to ms for it; null when none came. */
	const seg *next(unsigned ms = 0);
	/* The next one with all of these flags set (skipping others), waiting up to ms. */
	const seg *next_with(u8 flags, unsigned ms);
	/* Everything seen counts as read. */
	void skip() { cap.read = cap.count; }
	void forget();
};

/* Lets ms of virtual time pass with interrupts on, the answering peer's clock running (any wire). */
void pass(unsigned ms);

/* The peer's switches for what it sends (loss, duplication, swaps, delay), from sim/emac_peer.h. */
inline sim::emac_peer_switches &peer_sw() { return sim::emac_peer_sw; }

/* Out-of-order segments the answering peer holds (one peer answers at a time). */
constexpr int OOO = 64;
struct held {
	bool used, fin;
	u32 seq;
	u16 len;
	u64 at;
	u8 data[1460];
};
inline held *ooo; /* OOO of them while a wire lives */

/* Sends s from the peer now (through the peer's switches), without a wire record. */
void transmit(const out_seg &s);

/*
 * A small scripted TCP on the peer's side, answering as the kernel's
 * segments leave the MAC. It offers SACK, window scale and timestamps
 * (each unless switched off; used when the kernel offers them too),
 * acknowledges every ack_every-th segment at once and the rest after
 * 5 ms (out-of-order data at once, with SACK blocks, newest first),
 * keeps up to OOO segments past a hole, hands every byte received in
 * order to its stream (kept in `stream` up to `keep`, checked against
 * the pattern when check_pattern), and sends `to_send` pattern bytes
 * up to the window the kernel offers and max_inflight segments, going
 * back to the first unacknowledged byte after three duplicate ACKs or
 * rto_ms without progress. Segments of other ports pass by. It is small:
 * a test keeps it on its stack.
 */
struct endpoint {
	u16 port = PEER_PORT, kport = 0;
	bool want_sack = true, want_ts = true;
	int want_ws = 7;                /* -1: no window-scale option */
	u16 mss = 1460;
	u32 iss = 0x10000000;
	u32 rcv_buf = 65535;            /* the window it offers, in bytes */
	unsigned max_inflight = 32;     /* segments */
	unsigned ack_every = 1;
	unsigned rto_ms = 300;
	bool check_pattern = true;
	u8 *stream = nullptr;           /* the first keep bytes received in order */
	u64 keep = 0;
	u64 to_send = 0;
	bool send_fin = false;          /* a FIN after to_send */

	enum { CLOSED, SYN_SENT, LISTEN, SYN_RCVD, ESTABLISHED } state = CLOSED;
	bool peer_sack = false, peer_ts = false;
	int peer_ws = -1, peer_mss = 536;
	u32 snd_una = 0, snd_nxt = 0, snd_max = 0, snd_wnd = 0, rcv_nxt = 0, irs = 0, ts_recent = 0;
	bool fin_rcvd = false, fin_acked = false, rst_rcvd = false;
	u64 received = 0;               /* bytes in order */
	u64 bad_at = ~0ull;             /* first stream offset off the pattern */
	u64 last_progress_ns = 0;
	unsigned dupacks = 0, unacked = 0;
	unsigned retransmits = 0, fast_retransmits = 0, timeouts = 0;
	unsigned acks_sent = 0, segs_seen = 0, dup_data = 0;

	/* Becomes the wire's answering peer (one at a time); detach() or the wire's end stops it. */
	void attach();
	void detach();
	/* Active open to the kernel's port: the SYN goes now. */
	void connect(u16 to_port);
	/* Passive: answers a SYN to its port. */
	void listen();
	/* Sends what the window allows. */
	void push();
	/* The fixture's calls: each kernel segment as it leaves, and the clock. */
	void on_segment(const seg &s);
	void tick();
	void send_ack();
	void learn_syn(const seg &s);
	/* Where the pattern's byte stream starts in each direction. */
	u32 data_start() const { return iss + 1; }
	bool all_acked() const { return snd_una == snd_max && snd_una - iss - 1 >= to_send; }
};
inline endpoint *active_endpoint;

/* The pattern byte of stream offset off (both directions use it; offsets wrap as sequence numbers do). */
inline u8 pattern(u32 off) { return (u8)((off * 131) ^ (off >> 8) ^ (off >> 16)); }
void fill_pattern(u8 *dst, u32 off, unsigned len);
/* The offset of the first byte of buf that differs from the pattern at off, or -1. */
long check_pattern(const u8 *buf, u32 off, unsigned len);

/* Sequence order, modulo 2 to the 32. */
inline bool seq_before(u32 a, u32 b) { return (s32)(a - b) < 0; }
inline bool seq_after(u32 a, u32 b) { return seq_before(b, a); }

/* A copy of the TCP and extended counters, to compare moves against. */
struct counts {
	unsigned long tcp[u8(tcp_mib::MAX)], ext[u8(ext_mib::MAX)];
	counts()
	{
		memcpy(tcp, init_net.ipv4.mib.tcp, sizeof(tcp));
		memcpy(ext, init_net.ipv4.mib.ext, sizeof(ext));
	}
	unsigned long moved(tcp_mib f) const { return init_net.ipv4.mib.tcp[u8(f)] - tcp[u8(f)]; }
	unsigned long moved(ext_mib f) const { return init_net.ipv4.mib.ext[u8(f)] - ext[u8(f)]; }
};

/* Kernel-side stream sockets. */
using udpt::sin;

/* The socket calls run with interrupts on. */
socket *tcp_socket(int *err = nullptr);
int bind(socket *s, const char *addr, u16 port);
int setopt(socket *s, int level, int name, int val);
int getopt(socket *s, int level, int name, int *val);
int listen(socket *s, int backlog);
/* A non-blocking accept: the new socket, or null with *err. */
socket *accept(socket *s, int *err = nullptr);
/* A non-blocking connect: 0 or -EINPROGRESS expected. */
int connect(socket *s, const char *addr, u16 port);
int send(socket *s, const void *data, size_t len, unsigned flags = MSG_DONTWAIT);
int recv(socket *s, void *buf, size_t len, int flags = MSG_DONTWAIT);
void close(socket *s);

/* Bound to addr:port and listening; null when either failed. */
socket *listen_on(const char *addr, u16 port, int backlog);
/* The first connection accepted within ms, or null. */
socket *accept_within(socket *l, unsigned ms);
/* Connected to addr:port within ms (ESTABLISHED), from from_port when not 0; null otherwise. */
socket *client(const char *addr, u16 port, unsigned ms = 5000, u16 from_port = 0);
/* Writes len pattern bytes as the socket takes them, giving up after idle_ms without progress: how many it took. */
u64 write_pattern(socket *s, u64 len, unsigned idle_ms = 30000);
/* Reads up to max bytes or the end, giving up after idle_ms without progress: the bytes that were the pattern in order. */
u64 read_pattern(socket *s, u64 max, bool *eof, unsigned idle_ms = 30000);

constexpr int ESTABLISHED = 1;
inline u16 local_port(socket *s) { return s->sk->local_port; }
inline int state(socket *s) { return s->sk->state; }

} // namespace tcpt
