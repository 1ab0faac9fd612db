/*
 * Sockets: the file side of every socket (net/socket.cpp). A socket is a
 * sockfs inode paired with a socket record and an open file whose
 * operations are socket_file_ops; the family that created it installs a
 * socket_ops record that every call goes through. Families register a
 * net_family_ops constructor by family number.
 *
 * Lifetime: sock_alloc (state SS_UNCONNECTED, no ops) -> the family's
 * create sets ops and sk -> sock_alloc_file attaches a file -> the file's
 * last close runs sock_release, which drops the inode with the socket.
 * A socket without a file is released directly.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>
#include <qarno/uio.h>
#include <qarno/wait.h>

struct fasync_struct;
struct file;
struct file_operations;
struct kiocb;
struct module;
struct net;
struct page;
struct pipe_info;
struct poll_table;
struct seq_file;
struct sock;
struct vm_area_struct;

/* Socket types of this processor (stream 2, datagram 1). */
constexpr int SOCK_DGRAM = 1, SOCK_STREAM = 2, SOCK_RAW = 3, SOCK_RDM = 4, SOCK_SEQPACKET = 5, SOCK_DCCP = 6,
	      SOCK_PACKET = 10;
constexpr int SOCK_MAX = SOCK_PACKET + 1;
/* The type argument of socket(2): the low bits are the type, the rest flags. */
constexpr int SOCK_TYPE_MASK = 0xf;
constexpr int SOCK_CLOEXEC = 0x80000; /* O_CLOEXEC */
constexpr int SOCK_NONBLOCK = 0x80;   /* O_NONBLOCK */

/* Protocol families (the address families share the numbers). */
constexpr int AF_UNSPEC = 0, AF_UNIX = 1, AF_LOCAL = AF_UNIX, AF_INET = 2, AF_INET6 = 10, AF_NETLINK = 16,
	      AF_PACKET = 17;
constexpr int PF_UNSPEC = AF_UNSPEC, PF_UNIX = AF_UNIX, PF_LOCAL = AF_LOCAL, PF_INET = AF_INET, PF_INET6 = AF_INET6,
	      PF_NETLINK = AF_NETLINK, PF_PACKET = AF_PACKET;
constexpr int NPROTO = 41; /* families 0..40 */

constexpr int SOL_SOCKET = 65535;
/* The default listen backlog limit ("net/core/somaxconn"). */
constexpr int SOMAXCONN = 128;
/* "net/core/warnings": non-zero lets the network code print its warnings. */
extern int net_msg_warn;

/* Message flags (send, receive and msg_flags). */
constexpr int MSG_OOB = 1, MSG_PEEK = 2, MSG_DONTROUTE = 4, MSG_CTRUNC = 8, MSG_PROBE = 0x10, MSG_TRUNC = 0x20,
	      MSG_DONTWAIT = 0x40, MSG_EOR = 0x80, MSG_WAITALL = 0x100, MSG_FIN = 0x200, MSG_SYN = 0x400,
	      MSG_CONFIRM = 0x800, MSG_RST = 0x1000, MSG_ERRQUEUE = 0x2000, MSG_NOSIGNAL = 0x4000, MSG_MORE = 0x8000,
	      MSG_WAITFORONE = 0x10000, MSG_SENDPAGE_NOTLAST = 0x20000, MSG_FASTOPEN = 0x20000000,
	      MSG_CMSG_CLOEXEC = 0x40000000;

/* shutdown(2) */
constexpr int SHUT_RD = 0, SHUT_WR = 1, SHUT_RDWR = 2;

/* The socket's connection state, owned by its family. */
enum socket_state {
	SS_FREE = 0,
	SS_UNCONNECTED,
	SS_CONNECTING,
	SS_CONNECTED,
	SS_DISCONNECTING,
};

/* socket flags: bit numbers. */
constexpr int SOCKETF_ASYNC_NOSPACE = 0;  /* a writer found no space: SIGIO when space returns */
constexpr int SOCKETF_ASYNC_WAITDATA = 1; /* a reader sleeps for data */
constexpr int SOCKETF_NOSPACE = 2;        /* send space ran out */
constexpr int SOCKETF_PASSCRED = 3;
constexpr int SOCKETF_PASSSEC = 4;
constexpr int SOCKETF_EXTERNAL = 5;       /* not part of a sockfs inode: sock_release leaves its memory alone */

/* sock_wake_async's how */
constexpr int SOCK_WAKE_IO = 0, SOCK_WAKE_WAITD = 1, SOCK_WAKE_SPACE = 2, SOCK_WAKE_URG = 3;

typedef u16 sa_family_t;

struct sockaddr {
	sa_family_t sa_family;
	char sa_data[14];
};
static_assert(sizeof(sockaddr) == 16);

/* Addresses are copied through a buffer of this size. */
constexpr int MAX_SOCK_ADDR = 128;
struct sockaddr_storage {
	sa_family_t ss_family;
	char __data[MAX_SOCK_ADDR - sizeof(sa_family_t)];
} __attribute__((aligned(4)));
static_assert(sizeof(sockaddr_storage) == 128);

/*
 * A message: the user's record and the kernel's are the same layout.
 * Inside the kernel msg_iov is the kernel copy of the vectors (still
 * naming user memory unless the address limit is lifted) and msg_name
 * and msg_control point at kernel copies.
 */
struct msghdr {
	void *msg_name;
	int msg_namelen;
	iovec *msg_iov;
	size_t msg_iovlen;
	void *msg_control;
	size_t msg_controllen;
	unsigned msg_flags;
};
static_assert(sizeof(msghdr) == 28);
static_assert(__builtin_offsetof(msghdr, msg_controllen) == 20);

struct mmsghdr {
	msghdr msg_hdr;
	unsigned msg_len; /* bytes transferred for this message */
};
static_assert(sizeof(mmsghdr) == 32);

/* Where a socket's sleepers wait, freed a grace period after its inode. */
struct socket_wait {
	wait_queue_head wait;
	fasync_struct *fasync_list;
	rcu_callback rcu;
};

struct socket_ops;

struct socket {
	socket_state state;
	short type;
	unsigned long flags;   /* SOCKETF_* bits */
	socket_wait *wait;
	::file *file;
	sock *sk;
	const socket_ops *ops;
};

struct socket_ops {
	int family;
	module *owner;
	int (*release)(socket *sock);
	int (*bind)(socket *sock, sockaddr *addr, int addr_len);
	int (*connect)(socket *sock, sockaddr *addr, int addr_len, int flags);
	int (*socketpair)(socket *a, socket *b);
	int (*accept)(socket *listener, socket *newsock, int flags);
	/* peer 0: own address, 1: the peer's, 2: the peer's for accept or SO_PEERNAME */
	int (*getname)(socket *sock, sockaddr *addr, int *addr_len, int peer);
	unsigned (*poll)(file *f, socket *sock, poll_table *wait);
	/* -ENOIOCTLCMD hands the command on to the interface ioctls */
	int (*ioctl)(socket *sock, unsigned cmd, unsigned long arg);
	int (*listen)(socket *sock, int backlog);
	int (*shutdown)(socket *sock, int how);
	int (*setsockopt)(socket *sock, int level, int optname, char *optval, unsigned optlen);
	int (*getsockopt)(socket *sock, int level, int optname, char *optval, int *optlen);
	/* -EIOCBQUEUED: queued, the caller waits for the kiocb */
	int (*sendmsg)(kiocb *iocb, socket *sock, msghdr *m, size_t total_len);
	int (*recvmsg)(kiocb *iocb, socket *sock, msghdr *m, size_t total_len, int flags);
	int (*mmap)(file *f, socket *sock, vm_area_struct *vma);
	ssize_t (*sendpage)(socket *sock, page *pg, int offset, size_t size, int flags);  /* null: sock_no_sendpage */
	ssize_t (*splice_read)(socket *sock, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags); /* null: -EINVAL */
	int (*set_peek_off)(sock *sk, int val); /* null: SO_PEEK_OFF is refused */
};

struct net_family_ops {
	int family;
	/* Must set sock->ops and normally sock->sk; 0 or a negative error. */
	int (*create)(net *net, socket *sock, int protocol, int kern);
	module *owner;
};

/* The per-request record a socket kiocb carries in private_data. */
struct sock_iocb {
	socket *sock;
	msghdr *msg;
	size_t size;
	msghdr async_msg; /* an asynchronous request's message */
};

inline sock_iocb *kiocb_to_siocb(kiocb *iocb) { return static_cast<sock_iocb *>(iocb->private_data); }

/* A socket and its sockfs inode: one object of "sock_inode_cache". */
struct socket_alloc {
	::socket socket;
	::inode vfs_inode;
};
inline inode *SOCK_INODE(socket *sock) { return &container_of(sock, socket_alloc, socket)->vfs_inode; }
inline socket *SOCKET_I(inode *i) { return &container_of(i, socket_alloc, vfs_inode)->socket; }

extern const file_operations socket_file_ops;
/* A socket inode met in a filesystem: it cannot be opened. */
extern const file_operations bad_sock_fops;
extern const net_family_ops *net_families[NPROTO];
/* Live sockets of sockfs inodes [interrupts masked]. */
extern int sockets_in_use;

/* Start-up, core level: the sysctl root, the buffer caches, sockfs. */
int sock_init();

int sock_register(const net_family_ops *ops);
void sock_unregister(int family);
int __sock_create(net *net, int family, int type, int protocol, socket **res, int kern);
int sock_create(int family, int type, int protocol, socket **res);
int sock_create_kern(int family, int type, int protocol, socket **res);
int sock_create_lite(int family, int type, int protocol, socket **res);
void sock_release(socket *sock);
/* A file for the socket (flags: O_NONBLOCK), or an error pointer; the socket stays the caller's then. */
file *sock_alloc_file(socket *sock, int flags, const char *dname);
/* The socket of an open descriptor with a file reference (fput of sock->file), or null with *err set (untouched otherwise). */
socket *sockfd_lookup(int fd, int *err);
socket *sock_from_file(file *f, int *err);

int sock_sendmsg(socket *sock, msghdr *msg, size_t size);
int sock_recvmsg(socket *sock, msghdr *msg, size_t size, int flags);
int kernel_sendmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t len);
int kernel_recvmsg(socket *sock, msghdr *msg, kvec *vec, size_t num, size_t len, int flags);
int kernel_bind(socket *sock, sockaddr *addr, int addrlen);
int kernel_listen(socket *sock, int backlog);
int kernel_accept(socket *sock, socket **newsock, int flags);
int kernel_connect(socket *sock, sockaddr *addr, int addrlen, int flags);
int kernel_getsockname(socket *sock, sockaddr *addr, int *addrlen);
int kernel_getpeername(socket *sock, sockaddr *addr, int *addrlen);
/* value and length are kernel pointers */
int kernel_setsockopt(socket *sock, int level, int optname, char *optval, unsigned optlen);
int kernel_getsockopt(socket *sock, int level, int optname, char *optval, int *optlen);
int kernel_sendpage(socket *sock, page *pg, int offset, size_t size, int flags);
int kernel_sock_ioctl(socket *sock, int cmd, unsigned long arg);
int kernel_sock_shutdown(socket *sock, int how);

/* -1 when nobody asked for notification, else 0 after signalling the list. */
int sock_wake_async(socket *sock, int how, int band);

void brioctl_set(int (*hook)(net *, unsigned, void *));
void vlan_ioctl_set(int (*hook)(net *, void *));
void dlci_ioctl_set(int (*hook)(unsigned, void *));

/* Addresses between user and kernel memory (a 128-byte kernel buffer). */
int move_addr_to_kernel(void *uaddr, int ulen, sockaddr_storage *kaddr);
int move_addr_to_user(sockaddr_storage *kaddr, int klen, void *uaddr, int *ulen);

/* "sockets: used %d\n" for /proc/net/sockstat. */
void socket_seq_show(seq_file *seq);

/* The socket system calls. */
long sys_socket(int family, int type, int protocol);
long sys_socketpair(int family, int type, int protocol, int *usockvec);
long sys_bind(int fd, sockaddr *umyaddr, int addrlen);
long sys_listen(int fd, int backlog);
long sys_accept4(int fd, sockaddr *upeer_sockaddr, int *upeer_addrlen, int flags);
long sys_accept(int fd, sockaddr *upeer_sockaddr, int *upeer_addrlen);
long sys_connect(int fd, sockaddr *uservaddr, int addrlen);
long sys_getsockname(int fd, sockaddr *usockaddr, int *usockaddr_len);
long sys_getpeername(int fd, sockaddr *usockaddr, int *usockaddr_len);
long sys_sendto(int fd, void *buff, size_t len, unsigned flags, sockaddr *addr, int addr_len);
long sys_send(int fd, void *buff, size_t len, unsigned flags);
long sys_recvfrom(int fd, void *ubuf, size_t size, unsigned flags, sockaddr *addr, int *addr_len);
long sys_recv(int fd, void *ubuf, size_t size, unsigned flags);
long sys_setsockopt(int fd, int level, int optname, char *optval, int optlen);
long sys_getsockopt(int fd, int level, int optname, char *optval, int *optlen);
long sys_shutdown(int fd, int how);
long sys_sendmsg(int fd, msghdr *msg, unsigned flags);
long sys_sendmmsg(int fd, mmsghdr *mmsg, unsigned vlen, unsigned flags);
long sys_recvmsg(int fd, msghdr *msg, unsigned flags);
struct timespec;
long sys_recvmmsg(int fd, mmsghdr *mmsg, unsigned vlen, unsigned flags, timespec *timeout);
long sys_socketcall(int call, unsigned long *args);
