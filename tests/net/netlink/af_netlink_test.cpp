/*
 * Netlink sockets and the kernel side of a protocol, through the socket
 * calls: port ids, binding and permissions, options, sizes, requests and
 * their acknowledgements, dumps, broadcast and notification, overruns,
 * and /proc/net/netlink.
 */
#include <qarno/capability.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/sched.h>
#include <qarno/kernel.h>
#include "netlink_fixture.h"
#include "net/netlink/internal.h"
#include <qarno/rtnetlink.h>
#include "tests/fs/proc/proc_fixture.h"

using namespace nlt;

namespace {

struct fds {
	int fd[4] = { -1, -1, -1, -1 };
	~fds()
	{
		for (int f : fd)
			if (f >= 0)
				nl_close(f);
	}
};

alignas(4) unsigned char buf[8192];
alignas(4) unsigned char reply[8192];

const nlmsg_header *hdr(const void *p) { return static_cast<const nlmsg_header *>(p); }
int err_of(const void *p) { return *reinterpret_cast<const int *>(static_cast<const char *>(p) + NLMSG_HDRLEN); }

/* The in-use figure of the NETLINK line of /proc/net/protocols, or -1. */
long protocols_sockets()
{
	static char text[8192];
	if (proct::read_file("/proc/net/protocols", text, sizeof(text)) <= 0)
		return -1;
	const char *line = strstr(text, "\nNETLINK ");
	if (!line)
		return -1;
	unsigned size;
	long sockets;
	return sscanf(line, "\nNETLINK %u %ld", &size, &sockets) == 2 ? sockets : -1;
}

} // namespace

/* First in the suite: the collision rover starts at -4097. */
KTEST(net_netlink, automatic_port_ids_are_the_process_id_then_count_down_from_minus_4097)
{
	fds f;
	for (int i = 0; i < 3; i++) {
		f.fd[i] = (int)nl_socket(NETLINK_USERSOCK);
		KT_ASSERT_GE(f.fd[i], 0);
		KT_ASSERT_EQ(nl_bind(f.fd[i], 0), 0l);
	}
	KT_EXPECT_EQ(nl_portid(f.fd[0]), (u32)task_tgid_vnr(current));
	KT_EXPECT_EQ(nl_portid(f.fd[1]), (u32)-4097);
	KT_EXPECT_EQ(nl_portid(f.fd[2]), (u32)-4098);
}

KTEST(net_netlink, creation_binding_and_sizes_follow_their_rules)
{
	KT_EXPECT_EQ(nl_socket(NETLINK_USERSOCK, SOCK_STREAM), (long)-ESOCKTNOSUPPORT);
	KT_EXPECT_EQ(nl_socket(32), (long)-EPROTONOSUPPORT);
	/* Nothing registers protocol 5; the module request finds nothing either. */
	KT_EXPECT_EQ(nl_socket(5), (long)-EPROTONOSUPPORT);

	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_USERSOCK, SOCK_DGRAM);
	f.fd[1] = (int)nl_socket(NETLINK_USERSOCK);
	KT_ASSERT_EQ(nl_bind(f.fd[0], 4000), 0l);
	KT_EXPECT_EQ(nl_bind(f.fd[1], 4000), (long)-EADDRINUSE);
	KT_EXPECT_EQ(nl_bind(f.fd[0], 4001), (long)-EINVAL);
	KT_EXPECT_EQ(nl_bind(f.fd[0], 4000), 0l);
	{
		callert::kernel_ds ds;
		sockaddr_nl shortaddr = { AF_NETLINK, 0, 4002, 0 };
		KT_EXPECT_EQ(sys_bind(f.fd[1], reinterpret_cast<sockaddr *>(&shortaddr), 11), (long)-EINVAL);
		/* A destination shorter than an address would be read past what the caller gave. */
		KT_EXPECT_EQ(sys_connect(f.fd[1], reinterpret_cast<sockaddr *>(&shortaddr), 8), (long)-EINVAL);
		KT_EXPECT_EQ(sys_sendto(f.fd[1], (void *)"x", 1, 0, reinterpret_cast<sockaddr *>(&shortaddr), 8),
			     (long)-EINVAL);
		sockaddr unspec = { AF_UNSPEC, {} };
		KT_EXPECT_EQ(sys_connect(f.fd[1], &unspec, 2), 0l);
	}

	/* Group numbers start at 1 and end at the protocol's count. */
	KT_EXPECT_EQ(nl_setopt(f.fd[0], NETLINK_ADD_MEMBERSHIP, 0), (long)-EINVAL);
	KT_EXPECT_EQ(nl_setopt(f.fd[0], NETLINK_ADD_MEMBERSHIP, 33), (long)-EINVAL);
	KT_EXPECT_EQ(nl_setopt(f.fd[0], NETLINK_ADD_MEMBERSHIP, 32), 0l);
	KT_EXPECT_EQ(nl_setopt(f.fd[0], 99, 1), (long)-ENOPROTOOPT);

	{
		callert::kernel_ds ds;
		int v = 7, len = 2;
		KT_EXPECT_EQ(sys_getsockopt(f.fd[0], SOL_NETLINK, NETLINK_PKTINFO, reinterpret_cast<char *>(&v), &len),
			     (long)-EINVAL);
		KT_EXPECT_EQ(nl_setopt(f.fd[0], NETLINK_PKTINFO, 5), 0l);
		len = 8;
		KT_EXPECT_EQ(sys_getsockopt(f.fd[0], SOL_NETLINK, NETLINK_PKTINFO, reinterpret_cast<char *>(&v), &len),
			     0l);
		KT_EXPECT_EQ(len, 4);
		KT_EXPECT_EQ(v, 1);
		len = -1;
		KT_EXPECT_EQ(sys_getsockopt(f.fd[0], SOL_NETLINK, NETLINK_NO_ENOBUFS, reinterpret_cast<char *>(&v), &len),
			     (long)-EINVAL);
		KT_EXPECT_EQ(sys_getsockopt(f.fd[0], 0, 1, reinterpret_cast<char *>(&v), &len),
			     (long)-ENOPROTOOPT);
	}

	/* The send buffer less 32 is the largest message. */
	int err;
	socket *s = sockfd_lookup(f.fd[1], &err);
	KT_ASSERT_NOT_NULL(s);
	int sndbuf = s->sk->sndbuf;
	fput(s->file);
	static unsigned char big[300000];
	KT_ASSERT_LT((size_t)sndbuf, sizeof(big));
	KT_EXPECT_EQ(nl_send(f.fd[1], big, (size_t)sndbuf - 31, 4000), (long)-EMSGSIZE);
	KT_EXPECT_EQ(nl_send(f.fd[1], big, (size_t)sndbuf - 32, 4000), (long)(sndbuf - 32));
}

KTEST(net_netlink, an_unprivileged_socket_joins_or_sends_to_groups_only_as_the_protocol_allows)
{
	test_protocol p(NL_CFG_F_NONROOT_RECV);
	KT_ASSERT_NOT_NULL(test_ksk);
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_TEST);
	f.fd[1] = (int)nl_socket(NETLINK_USERSOCK);
	f.fd[2] = (int)nl_socket(NETLINK_USERSOCK);
	KT_ASSERT_EQ(nl_bind(f.fd[2], 5000), 0l);
	unsigned char m[NLMSG_HDRLEN];
	size_t n = request(m, T_OK, NLM_F_REQUEST, 1);
	callert::without_caps nocap(CAP_NET_ADMIN);
	/* The test protocol lets anyone listen but not send to groups or ports. */
	KT_EXPECT_EQ(nl_bind(f.fd[0], 0, 1), 0l);
	KT_EXPECT_EQ(nl_send(f.fd[0], m, n, 0, 1), (long)-EPERM);
	KT_EXPECT_EQ(nl_send(f.fd[0], m, n, 77), (long)-EPERM);
	KT_EXPECT_EQ(nl_send(f.fd[0], m, n, 0), (long)n);
	/* The user-to-user protocol lets anyone send, not listen. */
	KT_EXPECT_EQ(nl_bind(f.fd[1], 0, 1), (long)-EPERM);
	KT_EXPECT_EQ(nl_setopt(f.fd[1], NETLINK_ADD_MEMBERSHIP, 1), (long)-EPERM);
	KT_EXPECT_EQ(nl_send(f.fd[1], m, n, 5000, 1), (long)n);
	KT_EXPECT_EQ(nl_recv(f.fd[2], reply, sizeof(reply)), (long)n);
}

KTEST(net_netlink, user_sockets_exchange_unicast_and_group_messages_with_their_source)
{
	fds f;
	for (int i = 0; i < 3; i++)
		f.fd[i] = (int)nl_socket(NETLINK_USERSOCK);
	KT_ASSERT_EQ(nl_bind(f.fd[0], 100), 0l);
	KT_ASSERT_EQ(nl_bind(f.fd[1], 200, 1u << 4), 0l);
	KT_ASSERT_EQ(nl_bind(f.fd[2], 300), 0l);
	KT_ASSERT_EQ(nl_setopt(f.fd[2], NETLINK_ADD_MEMBERSHIP, 5), 0l);
	KT_ASSERT_EQ(nl_setopt(f.fd[2], NETLINK_PKTINFO, 1), 0l);

	/* To group 5 and port 300: 200 gets it from the group, 300 once, as the addressed port. */
	KT_ASSERT_EQ(nl_send(f.fd[0], "hello", 5, 300, 1u << 4), 5l);
	sockaddr_nl from;
	KT_EXPECT_EQ(nl_recv(f.fd[1], reply, sizeof(reply), MSG_DONTWAIT, &from), 5l);
	KT_EXPECT_EQ(from.nl_pid, 100u);
	KT_EXPECT_EQ(from.nl_groups, 1u << 4);
	KT_EXPECT_MEMEQ(reply, "hello", 5);
	KT_EXPECT_EQ(nl_recv(f.fd[1], reply, sizeof(reply)), (long)-EAGAIN);

	{
		callert::kernel_ds ds;
		iovec iov = { reply, sizeof(reply) };
		alignas(4) unsigned char control[64];
		msghdr msg = {};
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_control = control;
		msg.msg_controllen = sizeof(control);
		KT_EXPECT_EQ(sys_recvmsg(f.fd[2], &msg, MSG_DONTWAIT), 5l);
		auto *c = reinterpret_cast<cmsghdr *>(control);
		KT_ASSERT_EQ(msg.msg_controllen, (size_t)CMSG_SPACE(4));
		KT_EXPECT_EQ(c->cmsg_level, SOL_NETLINK);
		KT_EXPECT_EQ(c->cmsg_type, NETLINK_PKTINFO);
		/* The buffer's group: the one it was sent to, though it came to the port. */
		KT_EXPECT_EQ(*reinterpret_cast<u32 *>(c + 1), 5u);
	}
	KT_EXPECT_EQ(nl_recv(f.fd[2], reply, sizeof(reply)), (long)-EAGAIN);

	/* A connected socket's default destination; it hears only from its peer. */
	{
		callert::kernel_ds ds;
		sockaddr_nl peer = { AF_NETLINK, 0, 100, 0 };
		KT_ASSERT_EQ(sys_connect(f.fd[2], reinterpret_cast<sockaddr *>(&peer), sizeof(peer)), 0l);
		KT_EXPECT_EQ(sys_sendto(f.fd[2], (void *)"ab", 2, 0, nullptr, 0), 2l);
	}
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 2l);
	KT_EXPECT_EQ(nl_send(f.fd[1], "x", 1, 300), (long)-ECONNREFUSED);
	KT_EXPECT_EQ(nl_send(f.fd[0], "y", 1, 300), 1l);
	KT_EXPECT_EQ(nl_send(f.fd[0], "z", 1, 999), (long)-ECONNREFUSED);
}

KTEST(net_netlink, a_short_receive_cuts_the_message_and_says_so)
{
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_USERSOCK);
	f.fd[1] = (int)nl_socket(NETLINK_USERSOCK);
	KT_ASSERT_EQ(nl_bind(f.fd[1], 600), 0l);
	KT_ASSERT_EQ(nl_send(f.fd[0], "0123456789", 10, 600), 10l);
	KT_ASSERT_EQ(nl_send(f.fd[0], "abcdef", 6, 600), 6l);
	callert::kernel_ds ds;
	iovec iov = { reply, 4 };
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	KT_EXPECT_EQ(sys_recvmsg(f.fd[1], &msg, MSG_DONTWAIT), 4l);
	KT_EXPECT_EQ(msg.msg_flags & MSG_TRUNC, (unsigned)MSG_TRUNC);
	KT_EXPECT_MEMEQ(reply, "0123", 4);
	/* The rest of the first is gone; MSG_TRUNC asks for the whole length. */
	KT_EXPECT_EQ(nl_recv(f.fd[1], reply, 2, MSG_DONTWAIT | MSG_TRUNC), 6l);
	KT_EXPECT_MEMEQ(reply, "ab", 2);
}

KTEST(net_netlink, requests_are_answered_and_acknowledged_as_their_flags_ask)
{
	test_protocol p;
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_TEST);
	KT_ASSERT_EQ(nl_bind(f.fd[0], 0), 0l);
	u32 me = nl_portid(f.fd[0]);

	/* A failing request without ACK, then a header of length 8: one error with the whole request. */
	size_t n = request(buf, T_FAIL, NLM_F_REQUEST, 41, "abcdefgh", 8);
	size_t n2 = request(buf + n, T_OK, NLM_F_REQUEST | NLM_F_ACK, 42);
	reinterpret_cast<nlmsg_header *>(buf + n)->nlmsg_len = 8;
	KT_ASSERT_EQ(nl_send(f.fd[0], buf, n + n2), (long)(n + n2));
	long got = nl_recv(f.fd[0], reply, sizeof(reply));
	KT_ASSERT_EQ(got, 44l);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_len, 44u);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_type, NLMSG_ERROR);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_flags, 0);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_seq, 41u);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_pid, me);
	KT_EXPECT_EQ(err_of(reply), -EINVAL);
	KT_EXPECT_MEMEQ(reply + 20, buf, 24);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), (long)-EAGAIN);

	/* A control type is not handled; ACK still gets the 36-byte acknowledgement. */
	static const struct {
		u16 type, flags;
		long len;
	} cases[] = {
		{ NLMSG_DONE, NLM_F_REQUEST | NLM_F_ACK, 36 },
		{ NLMSG_DONE, NLM_F_REQUEST, -EAGAIN },
		{ T_FAIL, NLM_F_ACK, 36 }, /* not a request: not handled */
		{ T_OK, NLM_F_REQUEST, -EAGAIN },
		{ T_OK, NLM_F_REQUEST | NLM_F_ACK, 36 },
		{ 40, NLM_F_REQUEST, 36 }, /* the handler's -EOPNOTSUPP, with the 16-byte request */
	};
	for (const auto &c : cases) {
		n = request(buf, c.type, c.flags, 7);
		KT_ASSERT_EQ(nl_send(f.fd[0], buf, n), (long)n);
		KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), c.len);
		if (c.len == 36) {
			KT_EXPECT_EQ(hdr(reply)->nlmsg_type, NLMSG_ERROR);
			KT_EXPECT_EQ(err_of(reply), c.type == 40 ? -EOPNOTSUPP : 0);
			KT_EXPECT_MEMEQ(reply + 20, buf, 16);
		}
	}
}

KTEST(net_netlink, dumps_go_a_pass_per_receive_end_with_done_and_refuse_a_second)
{
	test_protocol p;
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_TEST);
	KT_ASSERT_EQ(nl_bind(f.fd[0], 0), 0l);
	size_t n = request(buf, T_DUMP, NLM_F_REQUEST | NLM_F_DUMP | NLM_F_ACK, 9);
	KT_ASSERT_EQ(nl_send(f.fd[0], buf, n), (long)n);
	/* Another dump while this one runs. */
	request(buf, T_DUMP, NLM_F_REQUEST | NLM_F_DUMP, 10);
	KT_ASSERT_EQ(nl_send(f.fd[0], buf, n), (long)n);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 100l);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_flags, NLM_F_MULTI);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_seq, 9u);
	KT_EXPECT_EQ(reply[99], 0);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 36l);
	KT_EXPECT_EQ(err_of(reply), -EBUSY);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_seq, 10u);
	for (int i = 1; i < 3; i++) {
		KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 100l);
		KT_EXPECT_EQ(reply[99], i);
	}
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 20l);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_type, NLMSG_DONE);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_flags, NLM_F_MULTI);
	KT_EXPECT_EQ(err_of(reply), 0);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), (long)-EAGAIN);
	KT_EXPECT_EQ(dump_done_calls, 1);

	/* An empty dump is one DONE carrying the dump's result. */
	dump_messages = 0;
	dump_result = -EIO;
	KT_ASSERT_EQ(nl_send(f.fd[0], buf, n), (long)n);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 20l);
	KT_EXPECT_EQ(hdr(reply)->nlmsg_type, NLMSG_DONE);
	KT_EXPECT_EQ(err_of(reply), -EIO);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), (long)-EAGAIN);
	KT_EXPECT_EQ(dump_done_calls, 2);

	/* A socket closed in the middle of a dump still cleans it up, once. */
	dump_messages = 3;
	KT_ASSERT_EQ(nl_send(f.fd[0], buf, n), (long)n);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 100l);
	KT_EXPECT_EQ(dump_done_calls, 2);
	nl_close(f.fd[0]);
	f.fd[0] = -1;
	KT_EXPECT_EQ(dump_done_calls, 3);
}

KTEST(net_netlink, notifications_reach_listeners_and_the_requester_as_asked)
{
	test_protocol p;
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_TEST);
	f.fd[1] = (int)nl_socket(NETLINK_TEST);
	KT_ASSERT_EQ(nl_bind(f.fd[0], 0), 0l);
	u32 requester = nl_portid(f.fd[0]);
	auto note = [] {
		skbuff *skb = nlmsg_new(4, GFP_KERNEL);
		nlmsg_put(skb, 0, 5, T_OK, 4, 0);
		return skb;
	};
	KT_EXPECT_EQ(netlink_has_listeners(test_ksk, 3), 0);
	KT_EXPECT_EQ(nlmsg_notify(test_ksk, note(), requester, 3, 0, GFP_KERNEL), -ESRCH);
	/* Nobody listens, but the requester gets its echo: a success. */
	KT_EXPECT_EQ(nlmsg_notify(test_ksk, note(), requester, 3, 1, GFP_KERNEL), 0);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 20l);

	KT_ASSERT_EQ(nl_bind(f.fd[1], 0, 1u << 2), 0l);
	KT_EXPECT_EQ(netlink_has_listeners(test_ksk, 3), 1);
	KT_EXPECT_EQ(nlmsg_notify(test_ksk, note(), requester, 3, 0, GFP_KERNEL), 0);
	sockaddr_nl from;
	KT_EXPECT_EQ(nl_recv(f.fd[1], reply, sizeof(reply), MSG_DONTWAIT, &from), 20l);
	KT_EXPECT_EQ(from.nl_pid, 0u);
	KT_EXPECT_EQ(from.nl_groups, 1u << 2);
	/* An error for every listener of the group but the one excluded. */
	KT_EXPECT_EQ(netlink_set_err(test_ksk, 0, 3, -EIO), 0);
	KT_EXPECT_EQ(nl_recv(f.fd[1], reply, sizeof(reply)), (long)-EIO);
	KT_ASSERT_EQ(nl_setopt(f.fd[1], NETLINK_NO_ENOBUFS, 1), 0l);
	KT_EXPECT_EQ(netlink_set_err(test_ksk, 0, 3, -ENOBUFS), 1);
	KT_EXPECT_EQ(nl_recv(f.fd[1], reply, sizeof(reply)), (long)-EAGAIN);
	KT_ASSERT_EQ(nl_bind(f.fd[1], nl_portid(f.fd[1]), 0), 0l);
	KT_EXPECT_EQ(netlink_has_listeners(test_ksk, 3), 0);
}

KTEST(net_netlink, a_full_receiver_fails_one_receive_with_enobufs_and_counts_its_drops)
{
	test_protocol p;
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_TEST);
	KT_ASSERT_EQ(nl_bind(f.fd[0], 0), 0l);
	u32 port = nl_portid(f.fd[0]);
	int sent = 0, drops = 0;
	for (int i = 0; i < 1000; i++) {
		skbuff *skb = nlmsg_new(1000, GFP_KERNEL);
		nlmsg_put(skb, 0, (u32)i, T_OK, 1000, 0);
		int r = netlink_unicast(test_ksk, skb, port, 1);
		if (r == -EAGAIN)
			drops++;
		else if (r > 0)
			sent++;
		if (drops == 3)
			break;
	}
	KT_ASSERT_EQ(drops, 3);
	KT_ASSERT_GT(sent, 0);
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), (long)-ENOBUFS);
	int got = 0;
	while (nl_recv(f.fd[0], reply, sizeof(reply)) > 0)
		got++;
	KT_EXPECT_EQ(got, sent);

	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	static char text[4096];
	long len = proct::read_file("/proc/net/netlink", text, sizeof(text));
	KT_ASSERT_GT(len, 0l);
	static const char header[] = "sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     Drops     Inode\n";
	KT_EXPECT_EQ(strncmp(text, header, sizeof(header) - 1), 0);
	char want[64];
	snprintf(want, sizeof(want), " %-3d %-6u %08x %-8d %-8d ", NETLINK_TEST, port, 0u, 0, 0);
	const char *line = strstr(text, want);
	KT_ASSERT_NOT_NULL(line);
	/* The running dump (none) as a pointer, references, then the three drops. */
	const char *after = strchr(line + strlen(want), ' ');
	KT_ASSERT_NOT_NULL(after);
	auto skip = [](const char *p) {
		while (*p == ' ')
			p++;
		return p;
	};
	char *end;
	simple_strtol(skip(after), &end, 10);
	KT_EXPECT_EQ(simple_strtol(skip(end), nullptr, 10), 3l);
}

KTEST(net_netlink, many_sockets_grow_the_port_hash_and_every_port_is_still_found)
{
	static int fd[96];
	for (int i = 0; i < 96; i++) {
		fd[i] = (int)nl_socket(NETLINK_USERSOCK);
		KT_ASSERT_GE(fd[i], 0);
		KT_ASSERT_EQ(nl_bind(fd[i], 7000 + (u32)i * 13), 0l);
	}
	for (int i = 0; i < 96; i++) {
		char c = (char)i;
		KT_EXPECT_EQ(nl_send(fd[0], &c, 1, 7000 + (u32)i * 13), 1l);
		KT_EXPECT_EQ(nl_recv(fd[i], reply, sizeof(reply)), 1l);
		KT_EXPECT_EQ(reply[0], (unsigned char)i);
	}
	/* Gone with its socket: the port is free again. */
	nl_close(fd[5]);
	KT_EXPECT_EQ(nl_send(fd[0], "x", 1, 7000 + 5 * 13), (long)-ECONNREFUSED);
	fd[5] = (int)nl_socket(NETLINK_USERSOCK);
	KT_EXPECT_EQ(nl_bind(fd[5], 7000 + 5 * 13), 0l);
	for (int f : fd)
		nl_close(f);
}

KTEST(net_netlink, a_change_under_a_dump_marks_the_messages_after_it_and_done)
{
	test_protocol p;
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_TEST);
	KT_ASSERT_EQ(nl_bind(f.fd[0], 0), 0l);
	size_t n = request(buf, T_DUMP, NLM_F_REQUEST | NLM_F_DUMP, 3);
	KT_ASSERT_EQ(nl_send(f.fd[0], buf, n), (long)n);
	/* Each receive runs the next pass: the one read here was written at the generation before. */
	u16 flags[4];
	for (int i = 0; i < 4; i++) {
		if (i == 1)
			dump_generation = 2;
		if (i == 2)
			dump_generation = 3;
		KT_ASSERT_GT(nl_recv(f.fd[0], reply, sizeof(reply)), 0l);
		flags[i] = hdr(reply)->nlmsg_flags;
	}
	KT_EXPECT_EQ(flags[0], NLM_F_MULTI);
	KT_EXPECT_EQ(flags[1], NLM_F_MULTI);
	KT_EXPECT_EQ(flags[2], NLM_F_MULTI | NLM_F_DUMP_INTR);
	/* The last change came after the last message: DONE carries it. */
	KT_EXPECT_EQ(hdr(reply)->nlmsg_type, NLMSG_DONE);
	KT_EXPECT_EQ(flags[3], NLM_F_MULTI | NLM_F_DUMP_INTR);
}

namespace {

constinit int released_port = -1, released_protocol = -1;
int on_release(notifier_block *, unsigned long event, void *data)
{
	if (event == NETLINK_URELEASE) {
		released_port = static_cast<netlink_notify *>(data)->portid;
		released_protocol = static_cast<netlink_notify *>(data)->protocol;
	}
	return 0;
}

} // namespace

KTEST(net_netlink, broadcasts_overrun_full_subscribers_and_a_bound_socket_is_announced_at_release)
{
	test_protocol p;
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_TEST);
	f.fd[1] = (int)nl_socket(NETLINK_TEST);
	KT_ASSERT_EQ(nl_bind(f.fd[0], 0, 1), 0l);
	KT_ASSERT_EQ(nl_bind(f.fd[1], 0, 1), 0l);
	KT_ASSERT_EQ(nl_setopt(f.fd[1], NETLINK_BROADCAST_ERROR, 1), 0l);
	auto note = [] {
		skbuff *skb = nlmsg_new(2000, GFP_KERNEL);
		nlmsg_put(skb, 0, 0, T_OK, 2000, 0);
		return skb;
	};
	/* Until both are full every broadcast is delivered; then the one asking for errors makes it fail. */
	int ok = 0, r;
	while ((r = nlmsg_multicast(test_ksk, note(), 0, 1, GFP_KERNEL)) == 0 && ok < 1000)
		ok++;
	KT_EXPECT_EQ(r, -ENOBUFS);
	KT_ASSERT_GT(ok, 0);
	for (int i = 0; i < 2; i++) {
		/* The congestion is reported once; what was queued follows. */
		KT_EXPECT_EQ(nl_recv(f.fd[i], reply, sizeof(reply)), (long)-ENOBUFS);
		int got = 0;
		while (nl_recv(f.fd[i], reply, sizeof(reply)) > 0)
			got++;
		KT_EXPECT_GE(got, ok);
	}
	KT_EXPECT_EQ(nlmsg_multicast(test_ksk, note(), 0, 1, GFP_KERNEL), 0);

	notifier_block nb = { .notifier_call = on_release, .next = nullptr, .priority = 0 };
	KT_ASSERT_EQ(netlink_register_notifier(&nb), 0);
	u32 port = nl_portid(f.fd[1]);
	nl_close(f.fd[1]);
	f.fd[1] = -1;
	netlink_unregister_notifier(&nb);
	KT_EXPECT_EQ(released_port, (int)port);
	KT_EXPECT_EQ(released_protocol, NETLINK_TEST);
}

/*
 * A kernel socket, made and released, leaves the protocols' figure of user
 * sockets as it found it, as does one refused because its protocol already has one; a
 * user socket opened afterwards still counts.
 */
KTEST(net_netlink, kernel_sockets_made_and_released_leave_the_in_use_count_as_it_was)
{
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	long before = protocols_sockets();
	KT_ASSERT_GE(before, 0l);
	{
		test_protocol p;
		KT_ASSERT_NOT_NULL(test_ksk);
		/* The figure counts user sockets: a kernel socket is not among them. */
		KT_EXPECT_EQ(protocols_sockets(), before);
		netlink_kernel_cfg cfg = {};
		KT_EXPECT_NULL(netlink_kernel_create(&init_net, NETLINK_TEST, &cfg));
	}
	KT_EXPECT_EQ(protocols_sockets(), before);
	fds f;
	f.fd[0] = (int)nl_socket(NETLINK_USERSOCK);
	KT_ASSERT_GE(f.fd[0], 0);
	KT_EXPECT_EQ(protocols_sockets(), before + 1);
	nl_close(f.fd[0]);
	f.fd[0] = -1;
	KT_EXPECT_EQ(protocols_sockets(), before);
}

namespace {

/* The walk goes from the latest subscriber back: [0] is walked first. */
constinit sock *walked[3];
constinit int seen_charge = -1;
constinit const sock *seen_owner;

/*
 * At the second subscriber the first one's reader takes and frees its
 * copy (the source itself); at the third, the source comes again as the
 * copy, and what it still owes the first receiver is noted.
 */
int drain_first_then_note(sock *dsk, skbuff *skb, void *)
{
	if (dsk == walked[1]) {
		kfree_skb(skb_dequeue(&walked[0]->receive_queue));
		return 1;
	}
	if (dsk == walked[2]) {
		seen_owner = skb->sk;
		seen_charge = __atomic_load_n(&walked[0]->rmem_alloc, __ATOMIC_RELAXED);
	}
	return 0;
}

} // namespace

KTEST(net_netlink, a_broadcast_source_handed_on_again_no_longer_charges_a_receiver_that_read_it)
{
	test_protocol p;
	fds f;
	socket *s[3];
	for (int i = 0; i < 3; i++) {
		f.fd[i] = (int)nl_socket(NETLINK_TEST);
		KT_ASSERT_EQ(nl_bind(f.fd[i], 0, 1), 0l);
		int err;
		s[i] = sockfd_lookup(f.fd[i], &err);
		KT_ASSERT_NOT_NULL(s[i]);
		walked[2 - i] = s[i]->sk;
	}
	skbuff *skb = nlmsg_new(8, GFP_KERNEL);
	nlmsg_put(skb, 0, 1, T_OK, 8, 0);
	KT_EXPECT_EQ(netlink_broadcast_filtered(test_ksk, skb, 0, 1, GFP_KERNEL, drain_first_then_note, nullptr), 0);
	KT_EXPECT_NULL(seen_owner);
	KT_EXPECT_EQ(seen_charge, 0);
	/* Only the last one walked kept its copy. */
	KT_EXPECT_EQ(nl_recv(f.fd[0], reply, sizeof(reply)), 24l);
	KT_EXPECT_EQ(nl_recv(f.fd[1], reply, sizeof(reply)), (long)-EAGAIN);
	KT_EXPECT_EQ(nl_recv(f.fd[2], reply, sizeof(reply)), (long)-EAGAIN);
	for (socket *x : s)
		fput(x->file);
}

/*
 * The dump mutex a user socket takes: the protocol's shared one, else its
 * own; never the kernel socket's, which is freed with it while the user
 * socket lives on.
 */
KTEST(net_netlink, a_user_socket_dumps_under_the_protocols_mutex_or_its_own)
{
	fds f;
	{
		test_protocol p;
		KT_ASSERT_NOT_NULL(test_ksk);
		f.fd[0] = (int)nl_socket(NETLINK_TEST);
		KT_ASSERT_GE(f.fd[0], 0);
	}
	f.fd[1] = (int)nl_socket(NETLINK_ROUTE);
	KT_ASSERT_GE(f.fd[1], 0);
	mutex *expected[] = { nullptr, &rtnl_mutex };
	for (int i = 0; i < 2; i++) {
		int err;
		socket *s = sockfd_lookup(f.fd[i], &err);
		KT_ASSERT_NOT_NULL(s);
		nl_sock *nlk = nlk_sk(s->sk);
		const mutex *want = expected[i] ? expected[i] : &nlk->cb_def_mutex;
		KT_EXPECT_EQ((const void *)nlk->cb_mutex, (const void *)want);
		fput(s->file);
	}
}
