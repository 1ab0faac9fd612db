/*
 * Protocol sockets: the sock that every transport extends with its own
 * state (the protocol's record begins with one), the proto that describes
 * a transport, the owner lock with its backlog, socket memory accounting,
 * and the datagram, stream and I/O-vector services protocols build on.
 *
 * A sock lives while refcount or wmem_alloc holds it: the last reference
 * calls sk_free, which drops the unit wmem_alloc keeps for the sock
 * itself, so buffers still in flight free it from their destructor.
 *
 * Locks: [O] the owner lock (lock_sock .. release_sock, or its bottom-half
 * half in reception); [a] atomic (interrupts masked); [Q] interrupts
 * masked; [I] set at allocation.
 */
#pragma once

#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/ktime.h>
#include <qarno/list.h>
#include <qarno/list_nulls.h>
#include <qarno/skbuff.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct cred;
struct dst_cache_entry;
struct file;
struct iovec;
struct kiocb;
struct kmem_cache;
struct module;
struct msghdr;
struct net;
struct page;
struct pid;
struct poll_table;
struct proto;
struct request_sock_ops;
struct request_sock;
struct listen_queue;
struct sock;
struct sockaddr;
struct socket;
struct socket_filter;
struct socket_wait;
struct timewait_sock_ops;
struct xfrm_policy;

/* Sockets allowed to use the emergency memory reserves; while non-zero the slab tags reserve objects. */
extern int memalloc_socks;

/* Buffer limits in bytes, tunable under /proc/sys/net/core. */
extern int sysctl_wmem_max, sysctl_rmem_max, sysctl_wmem_default, sysctl_rmem_default, sysctl_optmem_max;

constexpr int SOCK_MIN_SNDBUF = 2048;
/* 2048 plus one buffer descriptor. */
constexpr int SOCK_MIN_RCVBUF = 2232;
/* The accounting quantum of the protocol pools. */
constexpr int SK_MEM_QUANTUM = 4096;
constexpr int SK_MEM_SEND = 0, SK_MEM_RECV = 1;

/* Sock flags: bit numbers of sock::flags. */
enum sock_flags {
	SKF_DEAD = 0,
	SKF_DONE = 1,
	SKF_URGINLINE = 2,
	SKF_KEEPOPEN = 3,
	SKF_LINGER = 4,
	SKF_DESTROY = 5,
	SKF_BROADCAST = 6,
	SKF_TIMESTAMP = 7,
	SKF_ZAPPED = 8,
	SKF_USE_WRITE_QUEUE = 9,
	SKF_DBG = 10,
	SKF_RCVTSTAMP = 11,
	SKF_RCVTSTAMPNS = 12,
	SKF_LOCALROUTE = 13,
	SKF_QUEUE_SHRUNK = 14,
	SKF_MEMALLOC = 15,
	SKF_TS_TX_HARDWARE = 16,
	SKF_TS_TX_SOFTWARE = 17,
	SKF_TS_RX_HARDWARE = 18,
	SKF_TS_RX_SOFTWARE = 19,
	SKF_TS_SOFTWARE = 20,
	SKF_TS_RAW_HARDWARE = 21,
	SKF_TS_SYS_HARDWARE = 22,
	SKF_FASYNC = 23,
	SKF_RXQ_OVFL = 24,
	SKF_ZEROCOPY = 25,
	SKF_WIFI_STATUS = 26,
	SKF_NOFCS = 27,
	SKF_FILTER_LOCKED = 28,
};

/* sock::shutdown bits. */
constexpr unsigned RCV_SHUTDOWN = 1, SEND_SHUTDOWN = 2, SHUTDOWN_MASK = 3;
/* sock::userlocks bits. */
constexpr unsigned SOCK_SNDBUF_LOCK = 1, SOCK_RCVBUF_LOCK = 2, SOCK_BINDADDR_LOCK = 4, SOCK_BINDPORT_LOCK = 8;

/* Protocol states the core tests (the transport's numbering). */
enum {
	TCP_ESTABLISHED = 1,
	TCP_SYN_SENT = 2,
	TCP_SYN_RECV = 3,
	TCP_FIN_WAIT1 = 4,
	TCP_FIN_WAIT2 = 5,
	TCP_TIME_WAIT = 6,
	TCP_CLOSE = 7,
	TCP_CLOSE_WAIT = 8,
	TCP_LAST_ACK = 9,
	TCP_LISTEN = 10,
	TCP_CLOSING = 11,
};

/* Values of sock::reuse: SO_REUSEADDR sets 0 or 1; forced reuse, the kernel's own, binds over any owner of the port. */
constexpr u8 SK_NO_REUSE = 0, SK_CAN_REUSE = 1, SK_FORCE_REUSE = 2;

/* A page a sender copies into, shared among its buffers. */
struct page_frag {
	::page *page;
	u16 offset;
	u16 size;
};

struct sock {
	/* The common header a TIME-WAIT sock shares, up to refcount. */
	u32 peer_addr __attribute__((aligned(8))); /* network order */
	u32 local_addr;                            /* network order */
	u32 hash;
	u16 peer_port;  /* network order */
	u16 local_port; /* host order */
	u16 family;     /* [I] */
	u8 state;
	u8 reuse : 4;
	u8 reuse_port : 4;
	int bound_ifindex;
	hlist_node bind_link;
	proto *prot;
	union {
		hlist_node hash_link;          /* its next word survives allocation */
		hlist_nulls_node nulls_link;   /* the same link on a nulls chain */
	};
	int tx_queue;         /* -1: none cached */
	int refcount;         /* [a] */

	int owned; /* [O] a user context holds the owner lock */
	wait_queue_head lock_wait;
	skbuff_queue receive_queue; /* [Q] */
	int rmem_alloc;             /* [a] bytes charged to reception */
	/* Buffers that came while the lock was owned, linked through next. [O] */
	int backlog_len;
	skbuff *backlog_head;
	skbuff *backlog_tail;
	int forward_alloc; /* [O] bytes taken from the pool, not yet charged */
	int drops;         /* [a] */
	int rcvbuf;
	socket_filter *filter;
	socket_wait *wait; /* the sleep queue; null when orphaned */
	xfrm_policy *policy_in, *policy_out;
	unsigned long flags; /* SKF_ bits */
	dst_cache_entry *rx_dst;
	dst_cache_entry *dst_cache;
	int wmem_alloc; /* [a] bytes charged to transmission, plus the sock's own unit */
	int omem_alloc; /* [a] option memory */
	int sndbuf;
	skbuff_queue write_queue;
	u32 shutdown : 2;
	u32 no_check : 2;
	u32 userlocks : 4;
	u32 protocol : 8;
	u32 type : 16;
	int wmem_queued;
	gfp_t alloc_flags;
	u64 route_caps;
	u64 route_nocaps;
	int route_gso_type;
	unsigned int gso_max_size; /* the devices' 65536 does not fit 16 bits */
	u16 gso_max_segs;
	int rcvlowat;
	unsigned long linger_time; /* jiffies */
	skbuff_queue error_queue;
	proto *prot_creator; /* [I] frees the sock */
	int err, err_soft;     /* positive error numbers */
	u16 ack_backlog;
	u16 max_ack_backlog;
	u32 priority;
	::pid *peer_pid;
	const cred *peer_cred;
	long rcvtimeo, sndtimeo; /* jiffies; MAX_SCHEDULE_TIMEOUT is forever */
	void *protinfo;          /* freed by sock_def_destruct */
	timer_list timer;
	ktime_t stamp; /* seconds -1: never stamped */
	::socket *socket; /* null when orphaned */
	void *user_data;
	page_frag frag;
	skbuff *send_head;
	int peek_off; /* -1: off */
	int write_pending;
	u32 mark;
	void (*state_change)(sock *sk);
	void (*data_ready)(sock *sk, int bytes);
	void (*write_space)(sock *sk);
	void (*error_report)(sock *sk);
	int (*backlog_rcv)(sock *sk, skbuff *skb);
	void (*destruct)(sock *sk);
	listen_queue *accept_queue; /* a listener's pending connections; null for others */
	request_sock *fastopen_rsk; /* the Fast Open request this child came from, until accepted */
};
static_assert(__builtin_offsetof(sock, peer_addr) == 0 && __builtin_offsetof(sock, hash) == 8);
static_assert(__builtin_offsetof(sock, family) == 16 && __builtin_offsetof(sock, state) == 18);

/*
 * A transport protocol. Slots may be null unless said; close, recvmsg and
 * sendmsg run under the owner lock the protocol takes itself.
 */
struct proto {
	void (*close)(sock *sk, long timeout);
	int (*connect)(sock *sk, sockaddr *uaddr, int addr_len);
	int (*disconnect)(sock *sk, int flags);
	sock *(*accept)(sock *sk, int flags, int *err);
	int (*ioctl)(sock *sk, int cmd, unsigned long arg);
	int (*init)(sock *sk);
	void (*destroy)(sock *sk); /* sk_common_release calls it */
	void (*shutdown)(sock *sk, int how);
	int (*setsockopt)(sock *sk, int level, int optname, char *optval, unsigned int optlen);
	int (*getsockopt)(sock *sk, int level, int optname, char *optval, int *optlen);
	int (*sendmsg)(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
	int (*recvmsg)(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len);
	int (*sendpage)(sock *sk, page *page, int offset, size_t size, int flags);
	int (*bind)(sock *sk, sockaddr *uaddr, int addr_len);
	int (*backlog_rcv)(sock *sk, skbuff *skb);
	void (*release_cb)(sock *sk); /* release_sock runs it after the backlog */
	void (*mtu_reduced)(sock *sk);
	void (*hash)(sock *sk);
	void (*unhash)(sock *sk);
	void (*rehash)(sock *sk);
	int (*get_port)(sock *sk, unsigned short snum);
	void (*clear_sk)(sock *sk, int size); /* null: all but hash_link's next word is zeroed */
	unsigned int inuse_idx;               /* set by proto_register */
	void (*enter_memory_pressure)(sock *sk);
	long *memory_allocated; /* [a] pages of the pool; null: no accounting */
	s64 *sockets_allocated; /* [Q] sk_sockets_allocated_add and _read */
	int *memory_pressure; /* null: shown as "NI" */
	long *sysctl_mem;     /* pages: low, pressure, high */
	int *sysctl_wmem;     /* bytes: minimum, default, maximum */
	int *sysctl_rmem;
	int max_header;
	bool no_autobind;
	kmem_cache *slab; /* null: kmalloc */
	unsigned int obj_size;
	unsigned long slab_flags;
	int *orphan_count;
	request_sock_ops *rsk_prot;
	timewait_sock_ops *twsk_prot;
	void *h; /* the protocol's hash tables */
	module *owner;
	char name[32];
	list_head node; /* on proto_list */
};

/* Counters of socks in use: one per protocol, the last shared by those beyond. */
constexpr int PROTO_INUSE_NR = 64;

/* The namespace a socket belongs to: the only one there is. */
net *sock_net(const sock *sk);

inline bool sock_flag(const sock *sk, sock_flags f) { return (sk->flags >> f) & 1; }
inline void sock_set_flag(sock *sk, sock_flags f) { sk->flags |= 1ul << f; }
inline void sock_reset_flag(sock *sk, sock_flags f) { sk->flags &= ~(1ul << f); }
inline void sock_valbool_flag(sock *sk, sock_flags f, bool on) { on ? sock_set_flag(sk, f) : sock_reset_flag(sk, f); }
inline void sock_hold(sock *sk) { __atomic_add_fetch(&sk->refcount, 1, __ATOMIC_RELAXED); }
/* Takes a reference unless the count is zero (the sock is being freed); for lockless lookups. */
inline bool refcount_inc_not_zero(int *count)
{
	int c = __atomic_load_n(count, __ATOMIC_RELAXED);
	while (c) {
		if (__atomic_compare_exchange_n(count, &c, c + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return true;
	}
	return false;
}
inline bool sock_hold_unless_zero(sock *sk) { return refcount_inc_not_zero(&sk->refcount); }
/* Drops a reference the caller knows is not the last. */
inline void __sock_put(sock *sk) { __atomic_sub_fetch(&sk->refcount, 1, __ATOMIC_RELAXED); }
void sk_free(sock *sk);
inline void sock_put(sock *sk)
{
	if (__atomic_sub_fetch(&sk->refcount, 1, __ATOMIC_RELAXED) == 0)
		sk_free(sk);
}
inline int sk_rmem_alloc_get(const sock *sk) { return __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED); }
inline int sk_wmem_alloc_get(const sock *sk) { return __atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) - 1; }
inline bool sk_has_account(const sock *sk) { return sk->prot->memory_allocated != nullptr; }
/*
 * A protocol's count of its socks is 64-bit: a change is two loads and two
 * stores, a read two loads, and the receive path's clones change it. A
 * software interrupt between them loses a change or tears a read, so both
 * mask interrupts, whatever the caller's context.
 */
inline void sk_sockets_allocated_add(proto *prot, int n)
{
	guard<irqsave> g;
	*prot->sockets_allocated += n;
}
inline s64 sk_sockets_allocated_read(const proto *prot)
{
	guard<irqsave> g;
	return *prot->sockets_allocated;
}
inline long sock_rcvtimeo(const sock *sk, bool noblock) { return noblock ? 0 : sk->rcvtimeo; }
inline long sock_sndtimeo(const sock *sk, bool noblock) { return noblock ? 0 : sk->sndtimeo; }
/* The pending error, taken and cleared. */
int sock_error(sock *sk);
/* Whether there are sleepers on the sock's sleep queue. */
bool wq_has_sleeper(const sock *sk);
wait_queue_head *sk_sleep(const sock *sk);

/* Protocol sockets. */
sock *sk_alloc(net *net, int family, gfp_t priority, proto *prot);
void sock_init_data(socket *sock, ::sock *sk);
void __sk_free(sock *sk);
sock *sk_clone_lock(const sock *sk, gfp_t priority);
void sk_release_kernel(sock *sk);
void sk_common_release(sock *sk);
/* Drops the sock's own IPsec policies, both directions. */
void xfrm_sk_free_policy(sock *sk);
void sock_edemux(skbuff *skb);
void lock_sock_nested(sock *sk, int subclass);
inline void lock_sock(sock *sk) { lock_sock_nested(sk, 0); }
void release_sock(sock *sk);
/* 0: only bottom halves are off (unlock_sock_fast enables them); 1: the lock is owned. */
bool lock_sock_fast(sock *sk);
void unlock_sock_fast(sock *sk, bool slow);
/* Owner lock as a guard kind. */
struct sock_lock {
	using object = sock;
	using state = int;
	static state lock(sock *sk) { lock_sock(sk); return 0; }
	static void unlock(sock *sk, state) { release_sock(sk); }
};
int sk_receive_skb(sock *sk, skbuff *skb, int nested);
int sock_queue_rcv_skb(sock *sk, skbuff *skb);
int __sk_backlog_rcv(sock *sk, skbuff *skb);
/* Hands skb to the protocol, through the reserve-aware path when it came from the reserves. */
int sk_backlog_rcv(sock *sk, skbuff *skb);
/* Queues skb on the backlog of an owned sock; -ENOBUFS (and nothing queued) past the limit. */
int sk_add_backlog(sock *sk, skbuff *skb, unsigned int limit);
int sk_wait_data(sock *sk, long *timeo);
void sk_reset_timer(sock *sk, timer_list *timer, unsigned long expires);
void sk_stop_timer(sock *sk, timer_list *timer);
void sk_send_sigurg(sock *sk);
/* Caches dst (taking over the caller's reference) and what the sock may ask of its device. */
void sk_setup_caps(sock *sk, dst_cache_entry *dst);
/* The cached route, or null after dropping it when its family finds it stale for cookie. */
dst_cache_entry *__sk_dst_check(sock *sk, u32 cookie);
/* As __sk_dst_check, the route returned with a reference of the caller's. */
dst_cache_entry *sk_dst_check(sock *sk, u32 cookie);
inline void sk_reset_txq(sock *sk) { sk->tx_queue = -1; }
/* Drops the cached route and transmit queue. */
void sk_dst_reset(sock *sk);
/* Caches dst, taking over the caller's reference; safe against the receive software interrupt. */
void sk_dst_set(sock *sk, dst_cache_entry *dst);
u32 sock_i_uid(sock *sk);
unsigned long sock_i_ino(sock *sk);
void sock_prot_inuse_add(net *net, proto *prot, int val);
int sock_prot_inuse_get(net *net, proto *prot);
int proto_register(proto *prot, int alloc_slab);
void proto_unregister(proto *prot);
int sock_common_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen);
int sock_common_setsockopt(socket *sock, int level, int optname, char *optval, unsigned int optlen);
int sock_common_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
void sk_prot_clear_portaddr_nulls(sock *sk, int size);
/* Orphans the sock: no socket, no sleep queue, SKF_DEAD. */
void sock_orphan(sock *sk);
/* Makes sk the sock of parent and parent's sleep queue its own. */
void sock_graft(sock *sk, socket *parent);

/* Default callbacks. */
void sock_def_wakeup(sock *sk);
void sock_def_readable(sock *sk, int len);
void sock_def_write_space(sock *sk);
void sock_def_error_report(sock *sk);
void sock_def_destruct(sock *sk);

/* socket_ops slots a family does not support. */
int sock_no_bind(socket *sock, sockaddr *uaddr, int addr_len);
int sock_no_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags);
int sock_no_socketpair(socket *sock1, socket *sock2);
int sock_no_accept(socket *sock, socket *newsock, int flags);
int sock_no_getname(socket *sock, sockaddr *uaddr, int *len, int peer);
unsigned int sock_no_poll(file *file, socket *sock, poll_table *pt);
int sock_no_ioctl(socket *sock, unsigned int cmd, unsigned long arg);
int sock_no_listen(socket *sock, int backlog);
int sock_no_shutdown(socket *sock, int how);
int sock_no_setsockopt(socket *sock, int level, int optname, char *optval, unsigned int optlen);
int sock_no_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen);
int sock_no_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int sock_no_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len, int flags);
struct vm_area_struct;
int sock_no_mmap(file *file, socket *sock, vm_area_struct *vma);
ssize_t sock_no_sendpage(socket *sock, page *page, int offset, size_t size, int flags);

/* Socket memory accounting. */
int __sk_mem_schedule(sock *sk, int size, int kind);
void __sk_mem_reclaim(sock *sk);
inline int sk_mem_pages(int amt) { return (amt + SK_MEM_QUANTUM - 1) / SK_MEM_QUANTUM; }
/* Whether skb may be charged to reception: from forward_alloc, the pool, or the reserves it came from. */
bool sk_rmem_schedule(sock *sk, skbuff *skb, int size);
inline bool sk_wmem_schedule(sock *sk, int size)
{
	return !sk_has_account(sk) || size <= sk->forward_alloc || __sk_mem_schedule(sk, size, SK_MEM_SEND);
}
/* Reclaims when a page or more is forward-allocated. */
inline void sk_mem_reclaim(sock *sk)
{
	if (sk_has_account(sk) && sk->forward_alloc >= SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}
/* Reclaims only when more than a page is forward-allocated: one page is kept for what comes next. */
inline void sk_mem_reclaim_partial(sock *sk)
{
	if (sk_has_account(sk) && sk->forward_alloc > SK_MEM_QUANTUM)
		__sk_mem_reclaim(sk);
}
inline void sk_mem_charge(sock *sk, int size)
{
	if (sk_has_account(sk))
		sk->forward_alloc -= size;
}
inline void sk_mem_uncharge(sock *sk, int size)
{
	if (sk_has_account(sk))
		sk->forward_alloc += size;
}
/* A stream's queued buffer freed: its charge back to the pool, and the queue marked shrunk. */
inline void sk_wmem_free_skb(sock *sk, skbuff *skb)
{
	sock_set_flag(sk, SKF_QUEUE_SHRUNK);
	sk->wmem_queued -= (int)skb->mem_charge;
	sk_mem_uncharge(sk, (int)skb->mem_charge);
	__kfree_skb(skb);
}
void sk_enter_memory_pressure(sock *sk);
/* Stream send buffer moderation: at most half of what is queued, never below the minimum. */
void sk_stream_moderate_sndbuf(sock *sk);
void sock_wfree(skbuff *skb);
void sock_rfree(skbuff *skb);
void skb_set_owner_w(skbuff *skb, sock *sk);
void skb_set_owner_r(skbuff *skb, sock *sk);
skbuff *sock_wmalloc(sock *sk, unsigned long size, int force, gfp_t priority);
skbuff *sock_rmalloc(sock *sk, unsigned long size, int force, gfp_t priority);
skbuff *sock_alloc_send_pskb(sock *sk, unsigned long header_len, unsigned long data_len, int noblock, int *errcode);
skbuff *sock_alloc_send_skb(sock *sk, unsigned long size, int noblock, int *errcode);
void *sock_kmalloc(sock *sk, int size, gfp_t priority);
void sock_kfree_s(sock *sk, void *mem, int size);
bool sk_page_frag_refill(sock *sk, page_frag *pfrag);
void sk_set_memalloc(sock *sk);
void sk_clear_memalloc(sock *sk);
inline bool sock_writeable(const sock *sk) { return __atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) < (sk->sndbuf >> 1); }

/* Datagram and stream services. */
skbuff *__skb_recv_datagram(sock *sk, unsigned flags, int *peeked, int *off, int *err);
skbuff *skb_recv_datagram(sock *sk, unsigned flags, int noblock, int *err);
void skb_free_datagram(sock *sk, skbuff *skb);
void skb_free_datagram_locked(sock *sk, skbuff *skb);
int skb_kill_datagram(sock *sk, skbuff *skb, unsigned int flags);
int skb_copy_datagram_iovec(const skbuff *from, int offset, iovec *to, int size);
int skb_copy_datagram_const_iovec(const skbuff *from, int offset, const iovec *to, int to_offset, int size);
int skb_copy_datagram_from_iovec(skbuff *skb, int offset, const iovec *from, int from_offset, int len);
int skb_copy_and_csum_datagram_iovec(skbuff *skb, int hlen, iovec *iov);
u16 __skb_checksum_complete_head(skbuff *skb, int len);
u16 __skb_checksum_complete(skbuff *skb);
unsigned int datagram_poll(file *file, socket *sock, poll_table *wait);
void sk_stream_write_space(sock *sk);
int sk_stream_wait_connect(sock *sk, long *timeo_p);
int sk_stream_wait_memory(sock *sk, long *timeo_p);
void sk_stream_wait_close(sock *sk, long timeo);
void sk_stream_kill_queues(sock *sk);
int sk_stream_error(sock *sk, int flags, int err);

/* I/O vectors: the plain forms consume the vectors, the -end forms start at offset and leave them. */
int memcpy_toiovec(iovec *iov, const unsigned char *kdata, int len);
int memcpy_toiovecend(const iovec *iov, const unsigned char *kdata, int offset, int len);
int memcpy_fromiovec(unsigned char *kdata, iovec *iov, int len);
int memcpy_fromiovecend(unsigned char *kdata, const iovec *iov, int offset, int len);
int csum_partial_copy_fromiovecend(unsigned char *kdata, const iovec *iov, int offset, unsigned int len, u32 *csump);
constexpr int VERIFY_READ = 0, VERIFY_WRITE = 1;
/* Imports msg's vectors into iov (and its name into address for mode 0): the total length or an error. */
int verify_iovec(msghdr *m, iovec *iov, void *address, int mode);

/* Start-up, at the subsys level: /proc/net/protocols. */
int proto_init();

/* Socket options at level SOL_SOCKET (this processor's numbers). */
enum {
	SO_DEBUG = 1,
	SO_REUSEADDR = 4,
	SO_KEEPALIVE = 8,
	SO_DONTROUTE = 16,
	SO_BROADCAST = 32,
	SO_LINGER = 128,
	SO_OOBINLINE = 256,
	SO_REUSEPORT = 512,
	SO_SNDBUF = 4097,
	SO_RCVBUF = 4098,
	SO_SNDLOWAT = 4099,
	SO_RCVLOWAT = 4100,
	SO_SNDTIMEO = 4101,
	SO_RCVTIMEO = 4102,
	SO_ERROR = 4103,
	SO_TYPE = 4104,
	SO_ACCEPTCONN = 4105,
	SO_PROTOCOL = 4136,
	SO_DOMAIN = 4137,
	SO_NO_CHECK = 11,
	SO_PRIORITY = 12,
	SO_BSDCOMPAT = 14,
	SO_PASSCRED = 17,
	SO_PEERCRED = 18,
	SO_BINDTODEVICE = 25,
	SO_ATTACH_FILTER = 26,
	SO_DETACH_FILTER = 27,
	SO_PEERNAME = 28,
	SO_TIMESTAMP = 29,
	SO_PEERSEC = 30,
	SO_SNDBUFFORCE = 31,
	SO_RCVBUFFORCE = 33,
	SO_PASSSEC = 34,
	SO_TIMESTAMPNS = 35,
	SO_MARK = 36,
	SO_TIMESTAMPING = 37,
	SO_RXQ_OVFL = 40,
	SO_WIFI_STATUS = 41,
	SO_PEEK_OFF = 42,
	SO_NOFCS = 43,
	SO_LOCK_FILTER = 44,
	SO_GET_FILTER = SO_ATTACH_FILTER,
	SO_SECURITY_AUTHENTICATION = 22,
	SO_SECURITY_ENCRYPTION_TRANSPORT = 23,
	SO_SECURITY_ENCRYPTION_NETWORK = 24,
};

/* Control-message types the receive stamps add at level SOL_SOCKET. */
constexpr int SCM_TIMESTAMP = SO_TIMESTAMP, SCM_TIMESTAMPNS = SO_TIMESTAMPNS, SCM_TIMESTAMPING = SO_TIMESTAMPING;

/* Sets flag; the global receive-stamp switch goes up when the sock had neither receive-stamp flag. */
void sock_enable_timestamp(sock *sk, sock_flags flag);
/* The last packet's time into a user timeval or timespec: 0, -ENOENT (never stamped) or -EFAULT. */
int sock_get_timestamp(sock *sk, timeval *userstamp);
int sock_get_timestampns(sock *sk, timespec *userstamp);
/* The transmit stamp requests of sk as a buffer's tx_flags. */
int sock_tx_timestamp(sock *sk, u8 *tx_flags);
/* Adds skb's receive time as the control messages the sock's timestamp options ask for. */
void __sock_recv_timestamp(msghdr *msg, sock *sk, skbuff *skb);
/* Stamps and wireless status, as the sock asks; else only the sock's last stamp. */
void sock_recv_timestamp(msghdr *msg, sock *sk, skbuff *skb);
/* The same and the drop count. */
void __sock_recv_ts_and_drops(msghdr *msg, sock *sk, skbuff *skb);
void __sock_recv_wifi_status(msghdr *msg, sock *sk, skbuff *skb);
struct ucred;
/* The peer credentials record as the caller sees them; -1 ids without credentials. */
void cred_to_ucred(::pid *p, const cred *c, ucred *uc);
/* The transport's keep-alive timer on or off. */
void tcp_set_keepalive(sock *sk, int val);
int sock_setsockopt(socket *sock, int level, int optname, char *optval, unsigned int optlen);
int sock_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen);
