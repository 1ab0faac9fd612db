/*
 * The socket system calls through the o32 entry with the test family:
 * socketcall's argument table, address copies in and out at their
 * limits, descriptors made and freed on every path, and the message
 * calls' vectors, control data and batches.
 */
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/namei.h>
#include <qarno/net.h>
#include "sim/usermem.h"
#include "tests/net/socket_fixture.h"

using namespace sockt;

namespace {

/* A larger user window for vector arrays and batches. */
constexpr u32 BIG = 0x20000000;
alignas(4096) u8 big[48 * 1024];
u32 ba(size_t off) { return BIG + off; }

struct big_up {
	big_up()
	{
		memset(big, 0, sizeof(big));
		usermem_map(BIG, big, sizeof(big), ~0ul);
	}
};

/* A user msghdr at off in the big window. */
msghdr *umsg(size_t off) { return reinterpret_cast<msghdr *>(big + off); }

void set_msg(size_t off, u32 name, int namelen, u32 iov, u32 iovlen, u32 control, u32 controllen)
{
	msghdr *m = umsg(off);
	m->msg_name = reinterpret_cast<void *>(name);
	m->msg_namelen = namelen;
	m->msg_iov = reinterpret_cast<iovec *>(iov);
	m->msg_iovlen = iovlen;
	m->msg_control = reinterpret_cast<void *>(control);
	m->msg_controllen = controllen;
	m->msg_flags = 0;
}

/* A socket, and one 64-byte vector at 16K in the big window for its messages' data at 40000. */
long receiving_socket()
{
	iovec *iov = reinterpret_cast<iovec *>(big + 16384);
	iov[0] = { reinterpret_cast<void *>(ba(40000)), 64 };
	return open_socket();
}

/* The lowest free descriptor, found by opening a socket there and closing it. */
long lowest_free()
{
	long fd = open_socket();
	call(NR_CLOSE, fd);
	return fd;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, socketcall_reads_exactly_its_table_of_argument_bytes)
{
	family_up f;
	static const unsigned char nargs[21] = { 0, 12, 12, 12, 8, 12, 12, 12, 16, 16, 16,
						  24, 24, 8, 20, 20, 12, 12, 16, 20, 16 };
	constexpr size_t ARGS = 2048;
	for (int c = 1; c <= 20; c++) {
		memset(umem + ARGS, 0, 32);
		/* A bad descriptor, or an unknown family, ends each call right after its copy. */
		set_uword(ARGS, c == 1 || c == 8 ? NPROTO : -1);
		usermem_set_fault(UBASE, ua(ARGS + nargs[c]));
		long r = call(NR_SOCKETCALL, c, ua(ARGS));
		KT_EXPECT_NE(r, (long)-EFAULT);
		usermem_set_fault(UBASE, ua(ARGS + nargs[c] - 4));
		KT_EXPECT_EQ(call(NR_SOCKETCALL, c, ua(ARGS)), (long)-EFAULT);
	}
	usermem_set_fault(UBASE, ~0ul);
	KT_EXPECT_EQ(call(NR_SOCKETCALL, 0, ua(ARGS)), (long)-EINVAL);
	KT_EXPECT_EQ(call(NR_SOCKETCALL, 21, ua(ARGS)), (long)-EINVAL);

	/* Through the multiplexer: socket, then send and recv, which have no address. */
	u32 args[4] = { PF_TEST, SOCK_DGRAM, 0, 0 };
	memcpy(umem + ARGS, args, 12);
	long fd = call(NR_SOCKETCALL, 1, ua(ARGS));
	KT_ASSERT_GE(fd, 0l);
	memcpy(umem + 256, "abc", 3);
	u32 send_args[4] = { (u32)fd, ua(256), 3, MSG_MORE };
	memcpy(umem + ARGS, send_args, 16);
	KT_EXPECT_EQ(call(NR_SOCKETCALL, 9, ua(ARGS)), 3l);
	KT_EXPECT_EQ(rec.namelen, 0);
	KT_EXPECT_EQ(rec.msg_flags, (unsigned)MSG_MORE);
	KT_EXPECT_EQ(call(NR_SOCKETCALL, 10, ua(ARGS)), 3l);
	KT_EXPECT_MEMEQ(umem + 256, "hel", 3);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, addresses_in_are_checked_against_the_buffer)
{
	family_up f;
	long fd = open_socket(SOCK_STREAM | SOCK_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	for (int i = 0; i < 128; i++)
		umem[1024 + i] = i;
	static const struct {
		int len;
		long result;
	} cases[] = { { 129, -EINVAL }, { -1, -EINVAL }, { 0, 0 }, { 16, 0 }, { 128, 0 } };
	for (const auto &c : cases) {
		rec.addr_len = -99;
		KT_EXPECT_EQ(call(NR_BIND, fd, ua(1024), c.len), c.result);
		if (c.result == 0) {
			KT_EXPECT_EQ(rec.addr_len, c.len);
			KT_EXPECT_MEMEQ(rec.addr, umem + 1024, c.len);
		} else {
			KT_EXPECT_EQ(rec.addr_len, -99);
		}
	}
	usermem_set_fault(UBASE, ua(1024 + 12));
	KT_EXPECT_EQ(call(NR_BIND, fd, ua(1024), 16), (long)-EFAULT);
	usermem_set_fault(UBASE, ~0ul);
	/* connect hands the file's flags on. */
	KT_EXPECT_EQ(call(NR_CONNECT, fd, ua(1024), 16), 0l);
	KT_EXPECT_EQ(rec.flags, (int)(O_RDWR | O_NONBLOCK));
	/* Descriptors that are not sockets. */
	KT_EXPECT_EQ(call(NR_BIND, 200, ua(1024), 16), (long)-EBADF);
	int mem = open_mem(FMODE_READ);
	KT_EXPECT_EQ(call(NR_BIND, mem, ua(1024), 16), (long)-ENOTSOCK);
	KT_EXPECT_EQ(call(NR_LISTEN, mem, 1), (long)-ENOTSOCK);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, addresses_out_are_cut_to_the_callers_length)
{
	family_up f;
	long fd = open_socket();
	KT_ASSERT_GE(fd, 0l);
	sockaddr want = test_addr();
	static const struct {
		int ulen;
		long result;
		int copied, len_after;
	} cases[] = {
		{ 4, 0, 4, 16 }, { 16, 0, 16, 16 }, { 100, 0, 16, 16 }, { 0, 0, 0, 16 }, { -1, -EINVAL, 0, -1 },
	};
	static const u32 nrs[] = { NR_GETSOCKNAME, NR_GETPEERNAME };
	for (u32 nr : nrs) {
		for (const auto &c : cases) {
			memset(umem + 1024, 0xee, 32);
			set_uword(1100, c.ulen);
			KT_EXPECT_EQ(call(nr, fd, ua(1024), ua(1100)), c.result);
			KT_EXPECT_MEMEQ(umem + 1024, &want, c.copied);
			KT_EXPECT_EQ(umem[1024 + c.copied], 0xee);
			KT_EXPECT_EQ(uword(1100), c.len_after);
		}
		KT_EXPECT_EQ(rec.peer, nr == NR_GETSOCKNAME ? 0 : 1);
	}
	/* A length word or a buffer that faults. */
	set_uword(1100, 16);
	usermem_set_fault(UBASE, ua(1100));
	KT_EXPECT_EQ(call(NR_GETSOCKNAME, fd, ua(1024), ua(1100)), (long)-EFAULT);
	set_uword(1000, 16);
	usermem_set_fault(UBASE, ua(1032));
	KT_EXPECT_EQ(call(NR_GETSOCKNAME, fd, ua(1024), ua(1000)), (long)-EFAULT);
	usermem_set_fault(UBASE, ~0ul);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, listen_limits_the_backlog_to_somaxconn)
{
	family_up f;
	long fd = open_socket(SOCK_STREAM);
	KT_ASSERT_GE(fd, 0l);
	static const struct {
		int backlog, seen;
	} cases[] = { { 5, 5 }, { 128, 128 }, { 129, 128 }, { -1, 128 }, { 0, 0 } };
	for (const auto &c : cases) {
		KT_EXPECT_EQ(call(NR_LISTEN, fd, c.backlog), 0l);
		KT_EXPECT_EQ(rec.backlog, c.seen);
	}
	KT_EXPECT_EQ(call(NR_SHUTDOWN, fd, SHUT_WR), 0l);
	KT_EXPECT_EQ(rec.how, SHUT_WR);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, socketpair_stores_the_numbers_before_installing)
{
	family_up f;
	long first = lowest_free();
	int in_use = sockets_in_use;
	KT_EXPECT_EQ(call(NR_SOCKETPAIR, PF_TEST, SOCK_STREAM | 0x10, 0, ua(64)), (long)-EINVAL);
	KT_ASSERT_EQ(call(NR_SOCKETPAIR, PF_TEST, SOCK_STREAM | SOCK_CLOEXEC, 0, ua(64)), 0l);
	int a = uword(64), b = uword(68);
	KT_EXPECT_EQ(a, first);
	KT_EXPECT_EQ(b, first + 1);
	KT_EXPECT_EQ(call(NR_FCNTL, a, F_GETFD), (long)FD_CLOEXEC);
	KT_EXPECT_EQ(call(NR_FCNTL, b, F_GETFD), (long)FD_CLOEXEC);
	KT_EXPECT_EQ((int)sock_of(a)->state, (int)SS_CONNECTED);
	KT_EXPECT_EQ(sockets_in_use, in_use + 2);
	call(NR_CLOSE, a);
	call(NR_CLOSE, b);

	/*
	 * An unwritable array: the call fails and the descriptors were never
	 * there, so a file another thread opened at those numbers meanwhile
	 * could not be closed by it.
	 */
	int releases = rec.releases;
	usermem_set_fault(UBASE, ua(64));
	KT_EXPECT_EQ(call(NR_SOCKETPAIR, PF_TEST, SOCK_STREAM, 0, ua(64)), (long)-EFAULT);
	usermem_set_fault(UBASE, ~0ul);
	KT_EXPECT_NULL(fcheck_files(get_current()->files, first));
	KT_EXPECT_NULL(fcheck_files(get_current()->files, first + 1));
	KT_EXPECT_EQ(rec.releases, releases + 2);
	KT_EXPECT_EQ(sockets_in_use, in_use);
	/* A family refusing the pair: both sockets go. */
	KT_EXPECT_EQ(call(NR_SOCKETPAIR, PF_TEST, SOCK_STREAM, PROTO_REFUSED, ua(64)), (long)-EPROTONOSUPPORT);
	KT_EXPECT_EQ(sockets_in_use, in_use);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, accept_makes_a_named_socket_or_leaves_nothing)
{
	family_up f;
	long lfd = open_socket(SOCK_STREAM | SOCK_NONBLOCK);
	KT_ASSERT_GE(lfd, 0l);
	KT_EXPECT_EQ(call(NR_ACCEPT4, lfd, 0, 0, O_RDWR), (long)-EINVAL);

	set_uword(1100, 128);
	long nfd = call(NR_ACCEPT4, lfd, ua(1024), ua(1100), SOCK_CLOEXEC);
	KT_ASSERT_GE(nfd, 0l);
	sockaddr want = test_addr();
	KT_EXPECT_MEMEQ(umem + 1024, &want, sizeof(want));
	KT_EXPECT_EQ(uword(1100), 16);
	KT_EXPECT_EQ(rec.peer, 2);
	/* The listener's file flags go to the family; the new file has only its own. */
	KT_EXPECT_EQ(rec.flags, (int)(O_RDWR | O_NONBLOCK));
	KT_EXPECT_EQ(call(NR_FCNTL, nfd, F_GETFL), (long)O_RDWR);
	KT_EXPECT_EQ(call(NR_FCNTL, nfd, F_GETFD), (long)FD_CLOEXEC);
	u32 name = ustr("system.sockprotoname");
	KT_EXPECT_EQ(call(NR_FGETXATTR, nfd, name, ua(2048), 64), 10l);
	KT_EXPECT_MEMEQ(umem + 2048, "TESTPROTO", 10);
	socket *n = sock_of(nfd);
	KT_EXPECT_TRUE(n->ops == &test_ops);
	KT_EXPECT_EQ(n->type, (short)SOCK_STREAM);
	/* accept(2) is accept4 without flags, and needs no address. */
	long nfd2 = call(NR_ACCEPT, lfd, 0, 0);
	KT_ASSERT_GE(nfd2, 0l);
	KT_EXPECT_EQ(call(NR_FCNTL, nfd2, F_GETFD), 0l);

	/* Failures after the file was made free the descriptor and the socket. */
	long next = lowest_free();
	int in_use = sockets_in_use;
	rec.getname_peer2_fails = true;
	KT_EXPECT_EQ(call(NR_ACCEPT4, lfd, ua(1024), ua(1100), 0), (long)-ECONNABORTED);
	rec.getname_peer2_fails = false;
	rec.accept_err = -EAGAIN;
	KT_EXPECT_EQ(call(NR_ACCEPT4, lfd, 0, 0, 0), (long)-EAGAIN);
	rec.accept_err = 0;
	set_uword(1100, -1);
	KT_EXPECT_EQ(call(NR_ACCEPT4, lfd, ua(1024), ua(1100), 0), (long)-EINVAL);
	KT_EXPECT_EQ(sockets_in_use, in_use);
	KT_EXPECT_EQ(lowest_free(), next);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, send_and_receive_with_and_without_addresses)
{
	family_up f;
	long fd = open_socket(SOCK_DGRAM | SOCK_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	memcpy(umem + 256, "datagram", 8);
	sockaddr to = test_addr();
	memcpy(umem + 1024, &to, sizeof(to));
	KT_EXPECT_EQ(call(NR_SENDTO, fd, ua(256), 8, MSG_EOR, ua(1024), 16), 8l);
	KT_EXPECT_EQ(rec.namelen, 16);
	KT_EXPECT_MEMEQ(rec.addr, &to, 16);
	KT_EXPECT_EQ(rec.msg_flags, (unsigned)(MSG_EOR | MSG_DONTWAIT));
	KT_EXPECT_MEMEQ(rec.data, "datagram", 8);
	KT_EXPECT_EQ(call(NR_SENDTO, fd, ua(256), 8, 0, ua(1024), 129), (long)-EINVAL);
	/* Sizes beyond the signed range are cut, so a count always fits the result. */
	KT_EXPECT_EQ(call(NR_SEND, fd, ua(256), 0x80000000u, 0), 0x7fffffffl);
	KT_EXPECT_EQ(rec.total_len, (size_t)0x7fffffff);

	set_uword(1100, 8);
	memset(umem + 1024, 0, 32);
	KT_EXPECT_EQ(call(NR_RECVFROM, fd, ua(512), 64, MSG_PEEK, ua(1024), ua(1100)), 5l);
	KT_EXPECT_MEMEQ(umem + 512, "hello", 5);
	KT_EXPECT_MEMEQ(umem + 1024, &to, 8);
	KT_EXPECT_EQ(uword(1100), 16);
	KT_EXPECT_EQ(rec.msg_flags, (unsigned)(MSG_PEEK | MSG_DONTWAIT));
	/* An address that cannot be written out turns the count into the error. */
	usermem_set_fault(UBASE, ua(1100));
	KT_EXPECT_EQ(call(NR_RECVFROM, fd, ua(512), 64, 0, ua(1024), ua(1100)), (long)-EFAULT);
	usermem_set_fault(UBASE, ~0ul);
	KT_EXPECT_EQ(call(NR_RECV, fd, ua(512), 3, 0), 3l);

	/* Options: a negative length before the descriptor is looked at; other levels to the family. */
	KT_EXPECT_EQ(call(NR_SETSOCKOPT, 200, 1, 2, ua(0), (u32)-1), (long)-EINVAL);
	KT_EXPECT_EQ(call(NR_SETSOCKOPT, fd, 6, 7, ua(0), 4), 0l);
	KT_EXPECT_EQ(rec.level, 6);
	KT_EXPECT_EQ(rec.optname, 7);
	KT_EXPECT_EQ(call(NR_GETSOCKOPT, fd, 17, 3, ua(0), ua(1100)), 0l);
	KT_EXPECT_EQ(rec.level, 17);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, sendmsg_takes_up_to_1024_vectors_and_copies_control_data)
{
	family_up f;
	big_up b;
	long fd = open_socket();
	KT_ASSERT_GE(fd, 0l);
	/* Vectors at 16K: the first holds "vec", the rest are empty. */
	memcpy(big + 40000, "vec", 3);
	iovec *iov = reinterpret_cast<iovec *>(big + 16384);
	iov[0] = { reinterpret_cast<void *>(ba(40000)), 3 };
	static const struct {
		u32 count;
		long result;
	} cases[] = { { 1, 3 }, { 8, 3 }, { 9, 3 }, { 1024, 3 }, { 1025, -EMSGSIZE } };
	for (const auto &c : cases) {
		set_msg(0, 0, 0, ba(16384), c.count, 0, 0);
		KT_EXPECT_EQ(call(NR_SENDMSG, fd, ba(0), 0), c.result);
		if (c.result > 0) {
			KT_EXPECT_EQ(rec.iovlen, (size_t)c.count);
			KT_EXPECT_MEMEQ(rec.data, "vec", 3);
		}
	}
	/* Control blocks up to 32 bytes stay off the socket's option memory, larger ones are charged for the call. */
	for (u32 i = 0; i < 64; i++)
		big[8192 + i] = i + 1;
	sock *sk = sock_of(fd)->sk;
	static const u32 lens[] = { 32, 33 };
	for (u32 len : lens) {
		set_msg(0, 0, 0, ba(16384), 1, ba(8192), len);
		KT_EXPECT_EQ(call(NR_SENDMSG, fd, ba(0), 0), 3l);
		KT_EXPECT_EQ(rec.controllen, (size_t)len);
		KT_EXPECT_MEMEQ(rec.control, big + 8192, len);
		KT_EXPECT_EQ(rec.omem_during, len == 33 ? 33 : 0);
		KT_EXPECT_EQ(sk->omem_alloc, 0);
	}
	set_msg(0, 0, 0, ba(16384), 1, ba(8192), 0x80000000u);
	KT_EXPECT_EQ(call(NR_SENDMSG, fd, ba(0), 0), (long)-ENOBUFS);
	set_msg(0, 0, 0, ba(16384), 1, ua(8188), 8);
	KT_EXPECT_EQ(call(NR_SENDMSG, fd, ba(0), 0), (long)-EFAULT);
	KT_EXPECT_EQ(call(NR_SENDMSG, fd, ua(8192 - 8), 0), (long)-EFAULT);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, sendmmsg_sends_at_most_1024_and_reports_what_went)
{
	family_up f;
	big_up b;
	long fd = open_socket();
	KT_ASSERT_GE(fd, 0l);
	mmsghdr *mm = reinterpret_cast<mmsghdr *>(big);
	for (int i = 0; i < 1024; i++) {
		mm[i].msg_hdr = {};
		mm[i].msg_len = 0xdead;
	}
	KT_EXPECT_EQ(call(NR_SENDMMSG, fd, ba(0), 0, 0), 0l);
	KT_EXPECT_EQ(rec.sends, 0);
	KT_EXPECT_EQ(call(NR_SENDMMSG, fd, ba(0), 2000, 0), 1024l);
	KT_EXPECT_EQ(rec.sends, 1024);
	KT_EXPECT_EQ(mm[1023].msg_len, 0u);

	/* A failure on the third message: the two sent count, the third's length is untouched. */
	rec.sends = 0;
	rec.send_fail_at = 3;
	mm[2].msg_len = 0xdead;
	KT_EXPECT_EQ(call(NR_SENDMMSG, fd, ba(0), 5, 0), 2l);
	KT_EXPECT_EQ(mm[2].msg_len, 0xdeadu);
	rec.sends = 0;
	rec.send_fail_at = 1;
	KT_EXPECT_EQ(call(NR_SENDMMSG, fd, ba(0), 5, 0), (long)-EIO);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, recvmsg_reports_name_flags_and_control_length)
{
	family_up f;
	big_up b;
	long fd = receiving_socket();
	KT_ASSERT_GE(fd, 0l);
	rec.ctl_advance = 20;
	rec.recv_set_flags = MSG_TRUNC;
	set_msg(0, ba(1024), 8, ba(16384), 1, ba(8192), 64);
	KT_EXPECT_EQ(call(NR_RECVMSG, fd, ba(0), MSG_CMSG_CLOEXEC | MSG_PEEK), 5l);
	KT_EXPECT_MEMEQ(big + 40000, "hello", 5);
	sockaddr want = test_addr();
	KT_EXPECT_MEMEQ(big + 1024, &want, 8);
	KT_EXPECT_EQ(umsg(0)->msg_namelen, 16);
	KT_EXPECT_EQ(umsg(0)->msg_flags, (unsigned)(MSG_CMSG_CLOEXEC | MSG_TRUNC));
	KT_EXPECT_EQ(umsg(0)->msg_controllen, (size_t)20);
	/* The family got the caller's flags, not the message's. */
	KT_EXPECT_EQ(rec.msg_flags, (unsigned)(MSG_CMSG_CLOEXEC | MSG_PEEK));
	set_msg(0, 0, 0, ba(16384), 1025, 0, 0);
	KT_EXPECT_EQ(call(NR_RECVMSG, fd, ba(0), 0), (long)-EMSGSIZE);
}

KTEST_AT(KT_STAGE_MOUNTS, net_socket_calls, recvmmsg_keeps_a_late_error_for_the_next_call)
{
	family_up f;
	big_up b;
	long fd = receiving_socket();
	KT_ASSERT_GE(fd, 0l);
	mmsghdr *mm = reinterpret_cast<mmsghdr *>(big);
	for (int i = 0; i < 4; i++)
		set_msg(i * sizeof(mmsghdr), 0, 0, ba(16384), 1, 0, 0);

	/* -EAGAIN after one message is no error: nothing is kept. */
	rec.recvs = 0;
	rec.nrecv_results = 2;
	rec.recv_results[0] = 1;
	rec.recv_results[1] = -EAGAIN;
	KT_EXPECT_EQ(call(NR_RECVMMSG, fd, ba(0), 4, 0, 0), 1l);
	KT_EXPECT_EQ(mm[0].msg_len, 5u);
	KT_EXPECT_EQ(sock_of(fd)->sk->err, 0);

	/* Another error after one message comes with the next call, once. */
	rec.recvs = 0;
	rec.recv_results[1] = -EIO;
	KT_EXPECT_EQ(call(NR_RECVMMSG, fd, ba(0), 4, 0, 0), 1l);
	rec.recvs = 0;
	rec.nrecv_results = 0;
	KT_EXPECT_EQ(call(NR_RECVMMSG, fd, ba(0), 4, 0, 0), (long)-EIO);
	KT_EXPECT_EQ(rec.recvs, 0);
	KT_EXPECT_EQ(call(NR_RECVMMSG, fd, ba(0), 2, 0, 0), 2l);

	/* MSG_WAITFORONE: the family never sees it, and after the first message it waits no more. */
	rec.recvs = 0;
	KT_EXPECT_EQ(call(NR_RECVMMSG, fd, ba(0), 2, MSG_WAITFORONE, 0), 2l);
	KT_EXPECT_EQ(rec.msg_flags, (unsigned)MSG_DONTWAIT);

	/* A time-out that is not a time. */
	timespec bad = { 0, 1000000000 };
	memcpy(big + 20000, &bad, sizeof(bad));
	KT_EXPECT_EQ(call(NR_RECVMMSG, fd, ba(0), 2, 0, ba(20000)), (long)-EINVAL);
}
