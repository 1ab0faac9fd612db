/*
 * Netlink from the test's own descriptors: socket calls on kernel buffers,
 * and a test protocol (20) whose kernel socket answers by message type:
 * 16 succeeds, 17 fails with -EINVAL, 18 dumps dump_messages messages of
 * 100 bytes, one per pass, 19 parses its attributes (behind a 4-byte
 * header: 1 u32, 2 a NUL-terminated string of at most 8, 3 a nest of u16
 * attribute 1) and answers the parse's result.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/file.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "tests/net/core/caller_scope.h"

namespace nlt {

constexpr int NETLINK_TEST = 20;
enum : u16 { T_OK = 16, T_FAIL = 17, T_DUMP = 18, T_PARSE = 19 };

inline int dump_messages = 3;
inline int dump_result;
/* The dumped data's generation: a change between passes marks the dump interrupted. */
inline unsigned dump_generation = 1;

inline int test_dump(skbuff *skb, netlink_callback *cb)
{
	cb->seq = dump_generation;
	if (cb->args[0] >= dump_messages)
		return dump_result;
	nlmsg_header *nlh = nlmsg_put_answer(skb, cb, T_DUMP, 100 - NLMSG_HDRLEN, NLM_F_MULTI);
	if (!nlh)
		return -EMSGSIZE;
	nl_dump_check_consistent(cb, nlh);
	memset(nlmsg_data(nlh), (int)cb->args[0], 100 - NLMSG_HDRLEN);
	cb->args[0]++;
	return (int)skb->len;
}

/* Dumps of the test protocol count their clean-ups. */
inline int dump_done_calls;
inline int test_done(netlink_callback *)
{
	dump_done_calls++;
	return 0;
}

inline const nla_policy parse_policy[4] = { {}, { NLA_U32, 0 }, { NLA_NUL_STRING, 8 }, { NLA_NESTED, 0 } };
inline const nla_policy nest_policy[2] = { {}, { NLA_U16, 0 } };

inline sock *test_ksk;

inline int test_msg(skbuff *skb, nlmsg_header *nlh)
{
	switch (nlh->nlmsg_type) {
	case T_OK:
		return 0;
	case T_FAIL:
		return -EINVAL;
	case T_DUMP: {
		netlink_dump_control c = { .dump = test_dump, .done = test_done, .data = nullptr, .module = nullptr,
					   .min_dump_alloc = 0 };
		return netlink_dump_start(test_ksk, skb, nlh, &c);
	}
	case T_PARSE: {
		nlattr *tb[4], *inner[2];
		int err = nlmsg_parse(nlh, 4, tb, 3, parse_policy);
		if (!err && tb[3])
			err = nla_parse_nested(inner, 1, tb[3], nest_policy);
		return err;
	}
	default:
		return -EOPNOTSUPP;
	}
}

inline void test_input(skbuff *skb) { netlink_rcv_skb(skb, test_msg); }

/* The test protocol's kernel socket for a scope. */
struct test_protocol {
	explicit test_protocol(unsigned flags = NL_CFG_F_NONROOT_RECV, unsigned groups = 0)
	{
		netlink_kernel_cfg cfg = { .groups = groups, .flags = flags, .input = test_input, .cb_mutex = nullptr,
					   .bind = nullptr };
		test_ksk = netlink_kernel_create(&init_net, NETLINK_TEST, &cfg);
		dump_messages = 3;
		dump_result = 0;
		dump_generation = 1;
		dump_done_calls = 0;
	}
	~test_protocol()
	{
		netlink_kernel_release(test_ksk);
		test_ksk = nullptr;
	}
	test_protocol(const test_protocol &) = delete;
	test_protocol &operator=(const test_protocol &) = delete;
};

/* Socket calls with kernel buffers. */
inline long nl_socket(int protocol, int type = SOCK_RAW) { return sys_socket(PF_NETLINK, type, protocol); }
inline long nl_bind(int fd, u32 portid, u32 groups = 0)
{
	callert::kernel_ds ds;
	sockaddr_nl a = { AF_NETLINK, 0, portid, groups };
	return sys_bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
}
inline u32 nl_portid(int fd)
{
	callert::kernel_ds ds;
	sockaddr_nl a = {};
	int len = sizeof(a);
	sys_getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
	return a.nl_pid;
}
inline long nl_send(int fd, const void *buf, size_t len, u32 to = 0, u32 groups = 0, unsigned flags = 0)
{
	callert::kernel_ds ds;
	sockaddr_nl a = { AF_NETLINK, 0, to, groups };
	return sys_sendto(fd, const_cast<void *>(buf), len, flags, reinterpret_cast<sockaddr *>(&a), sizeof(a));
}
inline long nl_recv(int fd, void *buf, size_t len, unsigned flags = MSG_DONTWAIT, sockaddr_nl *from = nullptr)
{
	callert::kernel_ds ds;
	sockaddr_nl a = {};
	int alen = sizeof(a);
	long n = sys_recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr *>(&a), &alen);
	if (from)
		*from = a;
	return n;
}
inline long nl_setopt(int fd, int opt, int val)
{
	callert::kernel_ds ds;
	return sys_setsockopt(fd, SOL_NETLINK, opt, reinterpret_cast<char *>(&val), sizeof(val));
}
/* The socket is released before it returns. */
inline long nl_close(int fd)
{
	long r = sys_close((unsigned)fd);
	task_work_run();
	flush_delayed_fput();
	return r;
}

/* A request: header and payload bytes into buf; its length. */
inline size_t request(void *buf, u16 type, u16 flags, u32 seq, const void *payload = nullptr, size_t plen = 0)
{
	auto *nlh = static_cast<nlmsg_header *>(buf);
	nlh->nlmsg_len = (u32)(NLMSG_HDRLEN + plen);
	nlh->nlmsg_type = type;
	nlh->nlmsg_flags = flags;
	nlh->nlmsg_seq = seq;
	nlh->nlmsg_pid = 0;
	if (plen)
		memcpy((char *)buf + NLMSG_HDRLEN, payload, plen);
	return (size_t)NLMSG_ALIGN((int)(NLMSG_HDRLEN + plen));
}

} // namespace nlt
