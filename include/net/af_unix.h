/*
 * Local (Unix-domain) sockets: the socket record, its bound name and the
 * table every live socket is listed in.
 *
 * Locks: [T] the table lock, which takes no storage on this one processor
 * (nothing here sleeps between a check and its change); [R] readlock.
 */
#pragma once

#include <net/sock.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <qarno/path.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct file;
struct kiocb;
struct msghdr;
struct poll_table;

constexpr int UNIX_PATH_MAX = 108;

/* The family's socket address as user space lays it out. */
struct sockaddr_un {
	u16 sun_family; /* AF_UNIX, host order */
	char sun_path[UNIX_PATH_MAX];
};
static_assert(sizeof(sockaddr_un) == 110 && __builtin_offsetof(sockaddr_un, sun_path) == 2);

/* A bound name, shared read-only with the sockets accepted on it. */
struct unix_address {
	int refcnt;     /* [a] */
	int len;        /* bytes of name, family included */
	unsigned hash;  /* abstract: fold of the name XOR type; path: UNIX_HASH_SIZE */
	sockaddr_un name[];
};

constexpr unsigned UNIX_HASH_SIZE = 256;
constexpr unsigned UNIX_ORDERNUM_MASK = 0xFFFFF;

struct unix_sock {
	sock sk;                    /* first: a sock pointer is a unix_sock pointer */
	unix_address *addr;         /* [R] null while unbound */
	::path path;                /* socket inode of a path name */
	mutex readlock;
	sock *peer;                 /* [T] one reference held */
	list_head link;             /* the collector's lists */
	int inflight;               /* [a] references to our file in queued descriptor lists */
	unsigned gc_candidate : 1;
	unsigned gc_maybe_cycle : 1;
	u8 recursion_level;
	socket_wait peer_wait;      /* senders and connecters waiting for room here */
	/*
	 * Relays a wake-up of the datagram peer's peer_wait to our own wait
	 * queue, so pollers never sit on a peer that may be freed under them.
	 * Linked only while peer holds its reference.
	 */
	wait_queue_entry peer_wake;
	sock *peer_wake_target;     /* [T] whose peer_wait peer_wake is on, or null */
};

inline unix_sock *unix_sk(sock *sk) { return reinterpret_cast<unix_sock *>(sk); }
inline const unix_sock *unix_sk(const sock *sk) { return reinterpret_cast<const unix_sock *>(sk); }
inline sock *unix_peer(sock *sk) { return unix_sk(sk)->peer; }

/* Heads 0..255 bound sockets, 256..511 unbound ones. */
extern hlist_head unix_socket_table[2 * UNIX_HASH_SIZE];
extern int unix_nr_socks; /* [a] */

extern net_family_ops unix_family_ops;
extern const socket_ops unix_stream_ops;
extern const socket_ops unix_dgram_ops;
extern const socket_ops unix_seqpacket_ops;
extern proto unix_proto;

int unix_create(net *net, socket *sock, int protocol, int kern);
/* A socket record with no file side when sock is null; null when out of memory or sockets. */
sock *unix_create1(net *net, socket *sock);

int unix_release(socket *sock);
int unix_bind(socket *sock, sockaddr *uaddr, int addr_len);
int unix_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags);
int unix_dgram_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags);
int unix_socketpair(socket *a, socket *b);
int unix_accept(socket *sock, socket *newsock, int flags);
int unix_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer);
int unix_listen(socket *sock, int backlog);
int unix_shutdown(socket *sock, int how);

/*
 * Checks sunaddr and gives the length that counts: the path up to its
 * first NUL for a path name (sunaddr must have a byte of room after len),
 * all of len for an abstract one, whose name hash is stored in *hashp.
 * -EINVAL for a bad length or family.
 */
int unix_mkname(sockaddr_un *sunaddr, int len, unsigned *hashp);
int unix_autobind(socket *sock);
/* The socket a connect or send to sunname reaches, with a reference; null with *error set when none. */
sock *unix_find_other(net *net, sockaddr_un *sunname, int len, int type, unsigned hash, int *error);
sock *unix_peer_get(sock *s);
void unix_dgram_disconnected(sock *sk, sock *other);
/* Sleeps for room in other's backlog; the remaining timeout. */
long unix_wait_for_peer(sock *other, long timeo);
void unix_release_sock(sock *sk, int embrion);
void unix_sock_destructor(sock *sk);
/* Whether other's receive queue is past its limit. */
bool unix_recvq_full(const sock *other);
/* Unlinks sk's relay from other's peer_wait; before sk drops its peer reference on other. */
void unix_dgram_peer_wake_disconnect(sock *sk, sock *other);

/* Readiness, queue sizes, write space. */
unsigned unix_poll(file *file, socket *sock, poll_table *wait);
unsigned unix_dgram_poll(file *file, socket *sock, poll_table *wait);
int unix_ioctl(socket *sock, unsigned cmd, unsigned long arg);
long unix_inq_len(sock *sk);
long unix_outq_len(sock *sk);
void unix_write_space(sock *sk);
bool unix_writable(const sock *sk);

/* Data transfer. */
int unix_stream_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_stream_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
int unix_dgram_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_dgram_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
int unix_seqpacket_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_seqpacket_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
int unix_set_peek_off(sock *sk, int val);

/* Descriptors in flight and their collector. */
extern unsigned int unix_tot_inflight;
void unix_gc();

int af_unix_init();
