/*
 * A test protocol family (number 40) whose operations record what the
 * socket layer handed them and answer with chosen results, its socks
 * plain zeroed records named "TESTPROTO"; and the boot task as a user
 * process for the o32 socket calls (tests/fs/file_fixture.h).
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/net.h>
#include <qarno/poll.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <net/sock.h>
#include "tests/fs/file_fixture.h"

namespace sockt {

using namespace filet;

constexpr int PF_TEST = 40;
constexpr int PROTO_REFUSED = 99; /* create fails with -EPROTONOSUPPORT */

enum : u32 {
	NR_READ = 4003, NR_WRITE = 4004, NR_CLOSE = 4006, NR_LSEEK = 4019, NR_IOCTL = 4054, NR_FCNTL = 4055,
	NR_SOCKETCALL = 4102, NR_ACCEPT = 4168, NR_BIND = 4169, NR_CONNECT = 4170, NR_GETPEERNAME = 4171,
	NR_GETSOCKNAME = 4172, NR_GETSOCKOPT = 4173, NR_LISTEN = 4174, NR_RECV = 4175, NR_RECVFROM = 4176,
	NR_RECVMSG = 4177, NR_SEND = 4178, NR_SENDMSG = 4179, NR_SENDTO = 4180, NR_SETSOCKOPT = 4181,
	NR_SHUTDOWN = 4182, NR_SOCKET = 4183, NR_SOCKETPAIR = 4184, NR_FGETXATTR = 4229, NR_FLISTXATTR = 4232,
	NR_SPLICE = 4304, NR_ACCEPT4 = 4334, NR_RECVMMSG = 4335, NR_SENDMMSG = 4343,
};

inline proto test_proto = { .name = "TESTPROTO" };

/* The address every getname answers: family 40, then "0123456789abcd". */
inline sockaddr test_addr()
{
	sockaddr a;
	a.sa_family = PF_TEST;
	memcpy(a.sa_data, "0123456789abcd", 14);
	return a;
}

/* What the operations saw last, and the answers they give. */
struct record {
	int creates, releases;
	int addr_len, flags, backlog, how, level, optname, peer;
	unsigned char addr[MAX_SOCK_ADDR];
	/* sendmsg */
	int sends;
	size_t total_len, iovlen, controllen;
	int namelen, omem_during;
	unsigned msg_flags;
	unsigned char data[64], control[64];
	int send_fail_at; /* the send of that number (from 1) fails with -EIO */
	/* recvmsg: one result per call in turn, then 5 bytes ("hello") */
	int recvs;
	long recv_results[4];
	int nrecv_results;
	int ctl_advance;
	unsigned recv_set_flags;
	/* accept and getname */
	int accept_err;
	bool getname_peer2_fails;
};
inline record rec;

inline sock *test_sk(int type)
{
	sock *sk = static_cast<sock *>(kmalloc(sizeof(sock), GFP_KERNEL | __GFP_ZERO));
	if (!sk)
		return nullptr;
	sk->prot = sk->prot_creator = &test_proto;
	sk->family = PF_TEST;
	sk->type = type;
	init_waitqueue_head(&sk->lock_wait);
	return sk;
}

inline int t_release(socket *s)
{
	rec.releases++;
	kfree(s->sk);
	s->sk = nullptr;
	return 0;
}

inline void remember_addr(sockaddr *a, int len)
{
	rec.addr_len = len;
	memcpy(rec.addr, a, len > 0 && len <= MAX_SOCK_ADDR ? len : 0);
}

inline int t_bind(socket *, sockaddr *a, int len)
{
	remember_addr(a, len);
	return 0;
}

inline int t_connect(socket *, sockaddr *a, int len, int flags)
{
	remember_addr(a, len);
	rec.flags = flags;
	return 0;
}

inline int t_socketpair(socket *a, socket *b)
{
	a->state = b->state = SS_CONNECTED;
	return 0;
}

inline int t_accept(socket *, socket *n, int flags)
{
	rec.flags = flags;
	if (rec.accept_err)
		return rec.accept_err;
	n->sk = test_sk(n->type);
	if (!n->sk)
		return -ENOMEM;
	n->state = SS_CONNECTED;
	return 0;
}

inline int t_getname(socket *, sockaddr *a, int *len, int peer)
{
	rec.peer = peer;
	if (peer == 2 && rec.getname_peer2_fails)
		return -ENOTCONN;
	*a = test_addr();
	*len = sizeof(sockaddr);
	return 0;
}

inline unsigned t_poll(file *, socket *, poll_table *) { return POLLIN | POLLOUT; }

constexpr unsigned TEST_IOCTL = 0x1234;
inline int t_ioctl(socket *, unsigned cmd, unsigned long) { return cmd == TEST_IOCTL ? 77 : -ENOIOCTLCMD; }

inline int t_listen(socket *, int backlog)
{
	rec.backlog = backlog;
	return 0;
}

inline int t_shutdown(socket *, int how)
{
	rec.how = how;
	return 0;
}

inline int t_setsockopt(socket *, int level, int optname, char *, unsigned)
{
	rec.level = level;
	rec.optname = optname;
	return 0;
}

inline int t_getsockopt(socket *, int level, int optname, char *, int *)
{
	rec.level = level;
	rec.optname = optname;
	return 0;
}

inline int t_sendmsg(kiocb *iocb, socket *s, msghdr *m, size_t total)
{
	rec.sends++;
	KT_EXPECT_TRUE(kiocb_to_siocb(iocb)->sock == s);
	rec.total_len = total;
	rec.iovlen = m->msg_iovlen;
	rec.namelen = m->msg_namelen;
	if (m->msg_name)
		memcpy(rec.addr, m->msg_name, m->msg_namelen <= MAX_SOCK_ADDR ? m->msg_namelen : 0);
	rec.msg_flags = m->msg_flags;
	rec.controllen = m->msg_controllen;
	memcpy(rec.control, m->msg_control, m->msg_controllen < 64 ? m->msg_controllen : 64);
	rec.omem_during = s->sk->omem_alloc;
	memset(rec.data, 0, sizeof(rec.data));
	if (m->msg_iovlen && m->msg_iov[0].iov_len &&
	    user_read_block(rec.data, m->msg_iov[0].iov_base, min(m->msg_iov[0].iov_len, sizeof(rec.data))))
		return -EFAULT;
	if (rec.sends == rec.send_fail_at)
		return -EIO;
	return total;
}

inline int t_recvmsg(kiocb *, socket *, msghdr *m, size_t size, int flags)
{
	int i = rec.recvs++;
	rec.msg_flags = flags;
	if (i < rec.nrecv_results && rec.recv_results[i] <= 0)
		return rec.recv_results[i];
	size_t n = min(size, (size_t)5);
	if (n && user_write_block(m->msg_iov[0].iov_base, "hello", n))
		return -EFAULT;
	if (m->msg_name) {
		*static_cast<sockaddr *>(m->msg_name) = test_addr();
		m->msg_namelen = sizeof(sockaddr);
	}
	m->msg_control = static_cast<char *>(m->msg_control) + rec.ctl_advance;
	m->msg_flags |= rec.recv_set_flags;
	return n;
}

inline const socket_ops test_ops = {
	.family = PF_TEST,
	.owner = nullptr,
	.release = t_release,
	.bind = t_bind,
	.connect = t_connect,
	.socketpair = t_socketpair,
	.accept = t_accept,
	.getname = t_getname,
	.poll = t_poll,
	.ioctl = t_ioctl,
	.listen = t_listen,
	.shutdown = t_shutdown,
	.setsockopt = t_setsockopt,
	.getsockopt = t_getsockopt,
	.sendmsg = t_sendmsg,
	.recvmsg = t_recvmsg,
	.mmap = nullptr,
	.sendpage = nullptr,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
};

inline int t_create(net *, socket *s, int protocol, int)
{
	rec.creates++;
	if (protocol == PROTO_REFUSED)
		return -EPROTONOSUPPORT;
	s->ops = &test_ops;
	s->sk = test_sk(s->type);
	if (!s->sk)
		return -ENOMEM;
	s->sk->socket = s;
	return 0;
}

inline const net_family_ops test_family = { .family = PF_TEST, .create = t_create, .owner = nullptr };

/* The family registered and the test task a user process for a scope; what the test left open is closed. */
struct family_up : files_up {
	user u;
	family_up()
	{
		rec = {};
		KT_EXPECT_EQ(sock_register(&test_family), 0);
	}
	~family_up() { sock_unregister(PF_TEST); }
};

/* socket(2) of the test family through the o32 entry. */
inline long open_socket(int type = SOCK_DGRAM, int protocol = 0) { return call(NR_SOCKET, PF_TEST, type, protocol); }

/* The socket behind a descriptor of the test task (no reference kept). */
inline socket *sock_of(int fd)
{
	int err;
	socket *s = sockfd_lookup(fd, &err);
	if (s)
		fput(s->file);
	return s;
}

inline int uword(size_t off) { return *reinterpret_cast<int *>(umem + off); }
inline void set_uword(size_t off, int v) { *reinterpret_cast<int *>(umem + off) = v; }

} // namespace sockt
