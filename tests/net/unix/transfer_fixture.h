/*
 * Unix sockets for the transfer and collector tests, through the o32
 * entry as a user program makes the calls: the test task as a user
 * process (file_fixture.h) with SIGPIPE blocked so that it stays pending
 * where a test can see it, a second user window for data, and messages
 * with descriptors and credentials laid out in user memory. Hosted only.
 */
#pragma once

#include <net/af_unix.h>
#include <net/sock.h>
#include <qarno/file.h>
#include <qarno/net.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include "sim/usermem.h"
#include "tests/fs/file_fixture.h"

namespace unixdt {

using namespace filet;

enum : u32 {
	NR_READ = 4003, NR_WRITE = 4004, NR_CLOSE = 4006, NR_PIPE2 = 4328, NR_DUP = 4041, NR_BIND = 4169,
	NR_CONNECT = 4170, NR_LISTEN = 4174, NR_RECVMSG = 4177, NR_SENDMSG = 4179, NR_SHUTDOWN = 4182,
	NR_SOCKET = 4183, NR_SOCKETPAIR = 4184,
};

/* Data of the calls, in a window of its own. */
constexpr u32 DBASE = 0x20000000;
alignas(4096) inline u8 dmem[65536];

/* Where the message records go in the low window. */
constexpr size_t FDS_AT = 0, MSG_AT = 64, IOV_AT = 96, CTL_AT = 128, CTL_MAX = 512, NAME_AT = 640;

struct ucred_rec {
	u32 pid, uid, gid;
};

struct up : files_up, user {
	sigset_t saved_blocked;
	up()
	{
		usermem_map(DBASE, dmem, sizeof(dmem), ~0ul);
		task_struct *me = get_current();
		saved_blocked = me->blocked;
		sigaddset(&me->blocked, SIGPIPE);
	}
	~up()
	{
		task_struct *me = get_current();
		flush_signals(me);
		me->blocked = saved_blocked;
	}
};

inline bool pending(int sig) { return sigismember(&get_current()->pending.signal, sig); }

/* A socket pair of the type in sv: 0, or the error. */
inline long pair(int type, int sv[2])
{
	long r = call(NR_SOCKETPAIR, AF_UNIX, type, 0, ua(FDS_AT));
	sv[0] = reinterpret_cast<int *>(umem + FDS_AT)[0];
	sv[1] = reinterpret_cast<int *>(umem + FDS_AT)[1];
	return r;
}

inline long close_fd(int fd) { return call(NR_CLOSE, fd); }

/* The sock behind a descriptor (no reference kept: the descriptor holds one). */
inline sock *sk_of(int fd)
{
	int err;
	socket *s = sockfd_lookup(fd, &err);
	if (!s)
		return nullptr;
	fput(s->file);
	return s->sk;
}

inline void passcred(int fd, bool on)
{
	int err;
	socket *s = sockfd_lookup(fd, &err);
	if (on)
		set_bit(SOCKETF_PASSCRED, &s->flags);
	else
		clear_bit(SOCKETF_PASSCRED, &s->flags);
	fput(s->file);
}

/* What a send carries beside its bytes. */
struct extra {
	const int *fds = nullptr;
	int nfds = 0;
	const ucred_rec *creds = nullptr;
	const sockaddr_un *to = nullptr;
	int tolen = 0;
};

inline extra fds_of(const int *fds, int n)
{
	extra x;
	x.fds = fds;
	x.nfds = n;
	return x;
}

inline extra to_name(const sockaddr_un *to, int len)
{
	extra x;
	x.to = to;
	x.tolen = len;
	return x;
}

inline size_t cmsg_space(size_t len) { return 12 + ((len + 3) & ~3u); }

/* sendmsg of len bytes of data (or of dmem as it is, when data is null). */
inline long send(int fd, const void *data, size_t len, unsigned flags = 0, const extra &x = {})
{
	if (data)
		memcpy(dmem, data, len);
	u32 *iov = reinterpret_cast<u32 *>(umem + IOV_AT);
	iov[0] = DBASE;
	iov[1] = len;
	u8 *ctl = umem + CTL_AT;
	size_t ctl_len = 0;
	memset(ctl, 0, CTL_MAX);
	if (x.nfds) {
		u32 *h = reinterpret_cast<u32 *>(ctl);
		h[0] = 12 + 4 * x.nfds;
		h[1] = SOL_SOCKET;
		h[2] = 1; /* SCM_RIGHTS */
		memcpy(h + 3, x.fds, 4 * x.nfds);
		ctl_len += cmsg_space(4 * x.nfds);
	}
	if (x.creds) {
		u32 *h = reinterpret_cast<u32 *>(ctl + ctl_len);
		h[0] = 12 + sizeof(ucred_rec);
		h[1] = SOL_SOCKET;
		h[2] = 2; /* SCM_CREDENTIALS */
		memcpy(h + 3, x.creds, sizeof(ucred_rec));
		ctl_len += cmsg_space(sizeof(ucred_rec));
	}
	if (x.to)
		memcpy(umem + NAME_AT, x.to, x.tolen);
	msghdr *m = reinterpret_cast<msghdr *>(umem + MSG_AT);
	*m = {};
	m->msg_name = x.to ? reinterpret_cast<void *>(ua(NAME_AT)) : nullptr;
	m->msg_namelen = x.to ? x.tolen : 0;
	m->msg_iov = reinterpret_cast<iovec *>(ua(IOV_AT));
	m->msg_iovlen = 1;
	m->msg_control = ctl_len ? reinterpret_cast<void *>(ua(CTL_AT)) : nullptr;
	m->msg_controllen = ctl_len;
	return call(NR_SENDMSG, fd, ua(MSG_AT), flags);
}

inline long send_str(int fd, const char *s, unsigned flags = 0, const extra &x = {})
{
	return send(fd, s, strlen(s), flags, x);
}

/* What a receive gave: bytes in dmem, result flags, descriptors, credentials and the source name. */
struct got {
	long n;
	unsigned flags;
	int nfds;
	int fds[8];
	bool has_creds;
	ucred_rec creds;
	int namelen;
	u8 name[110];
	bool data_is(const char *s) const { return n == (long)strlen(s) && !memcmp(dmem, s, n); }
};

inline got recv(int fd, size_t size, unsigned flags = 0, size_t control = CTL_MAX, bool name = false)
{
	got g = {};
	u32 *iov = reinterpret_cast<u32 *>(umem + IOV_AT);
	iov[0] = DBASE;
	iov[1] = size;
	memset(umem + CTL_AT, 0, CTL_MAX);
	msghdr *m = reinterpret_cast<msghdr *>(umem + MSG_AT);
	*m = {};
	m->msg_name = name ? reinterpret_cast<void *>(ua(NAME_AT)) : nullptr;
	m->msg_namelen = name ? 110 : 0;
	m->msg_iov = reinterpret_cast<iovec *>(ua(IOV_AT));
	m->msg_iovlen = 1;
	m->msg_control = control ? reinterpret_cast<void *>(ua(CTL_AT)) : nullptr;
	m->msg_controllen = control;
	g.n = call(NR_RECVMSG, fd, ua(MSG_AT), flags);
	g.flags = m->msg_flags;
	g.namelen = m->msg_namelen;
	memcpy(g.name, umem + NAME_AT, sizeof(g.name));
	/* Walk what was written: msg_controllen now says how much. */
	for (size_t at = 0; at + 12 <= m->msg_controllen && control;) {
		u32 *h = reinterpret_cast<u32 *>(umem + CTL_AT + at);
		if (h[0] < 12)
			break;
		if (h[1] == SOL_SOCKET && h[2] == 1) {
			g.nfds = (h[0] - 12) / 4;
			memcpy(g.fds, h + 3, 4 * g.nfds);
		} else if (h[1] == SOL_SOCKET && h[2] == 2) {
			g.has_creds = true;
			memcpy(&g.creds, h + 3, sizeof(g.creds));
		}
		at += cmsg_space(h[0] - 12);
	}
	return g;
}

/* An abstract name "\0" + s for bind, connect and sends. */
struct name {
	sockaddr_un a;
	int len;
	explicit name(const char *s)
	{
		a = {};
		a.sun_family = AF_UNIX;
		len = 3 + (int)strlen(s);
		memcpy(a.sun_path + 1, s, strlen(s));
	}
};

inline long bind_to(int fd, const name &n)
{
	memcpy(umem + NAME_AT, &n.a, n.len);
	return call(NR_BIND, fd, ua(NAME_AT), n.len);
}

inline long connect_to(int fd, const name &n)
{
	memcpy(umem + NAME_AT, &n.a, n.len);
	return call(NR_CONNECT, fd, ua(NAME_AT), n.len);
}

inline int socket_of(int type)
{
	return (int)call(NR_SOCKET, AF_UNIX, type, 0);
}

} // namespace unixdt
