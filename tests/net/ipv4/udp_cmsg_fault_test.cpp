/*
 * A UDP or raw send whose control messages set IP options and then fail
 * keeps none of what they allocated. Hosted only (the cache objects are
 * counted).
 */
#include <net/ip.h>
#include <net/scm.h>
#include <qarno/ip_sockopt.h>
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/net/ipv4/udp_fixture.h"

using namespace udpt;

KTEST(udp_cmsg_fault, options_of_a_refused_control_message_are_freed)
{
	lo_up up;
	/* Four no-operation options, then a control message of an unknown type. */
	struct {
		cmsghdr opts;
		u8 data[4];
		cmsghdr bad;
	} control = {};
	static_assert(sizeof(control.opts) + sizeof(control.data) == CMSG_SPACE(4));
	control.opts = {CMSG_LEN(4), SOL_IP, IP_RETOPTS};
	memset(control.data, IPOPT_NOOP, sizeof(control.data));
	control.bad = {CMSG_LEN(0), SOL_IP, 99};
	sockaddr_in to = sin("127.0.0.1", 4095);
	char payload[4] = "abc";
	static const int types[][2] = {{SOCK_DGRAM, 0}, {SOCK_RAW, IPPROTO_UDP}};
	for (const auto &t : types) {
		socket *tx = make(t[0], t[1]);
		KT_ASSERT_NOT_NULL(tx);
		int held = allocfault::settled_objects();
		for (int i = 0; i < 3; i++) {
			msghdr msg = {};
			msg.msg_name = &to;
			msg.msg_namelen = sizeof(to);
			msg.msg_control = &control;
			msg.msg_controllen = sizeof(control);
			kvec v = {payload, 3};
			KT_EXPECT_EQ(kernel_sendmsg(tx, &msg, &v, 1, 3), -EINVAL);
		}
		KT_EXPECT_EQ(allocfault::settled_objects(), held);
		sock_release(tx);
	}
}
