/*
 * Routes over netlink: route requests and their notifications, the dump
 * over every table across many passes, RTM_GETROUTE for one destination
 * and the FIB lookup service, all through sockets of the tests' own.
 */
#include "tests/net/ipv4/neigh_fixture.h"

#include <net/ip_fib.h>
#include <net/route.h>
#include <net/rtnetlink.h>
#include "tests/net/core/rtnl_socket.h"

using namespace neight;

namespace {

// Builds the fixed header the route requests start from: family 2 is AF_INET, the table is main
// and the protocol static. Destination, device and metric are not part of it; callers add them as
// attributes.
rtmsg route_msg(u8 dst_len, u8 type = RTN_UNICAST, u8 scope = RT_SCOPE_LINK)
{
	rtmsg r = {};
	r.rtm_family = 2;
	r.rtm_dst_len = dst_len;
	r.rtm_table = RT_TABLE_MAIN;
	r.rtm_protocol = RTPROT_STATIC;
	r.rtm_scope = scope;
	r.rtm_type = type;
	return r;
}

// Sends one add or delete for dst/len through the device oif and returns what s.call() reports, 0
// or a negative errno. Only an add carries NLM_F_CREATE.
int route_req(rtnlt::socket &s, int type, const char *dst, u8 len, int oif, u32 priority = 0)
{
	rtmsg r = route_msg(len);
	rtnlt::request q(type, type == RTM_NEWROUTE ? NLM_F_CREATE : 0, &r, sizeof(r));
	__be32 d = ip(dst);
	q.attr(RTA_DST, &d, 4).u32_attr(RTA_OIF, (u32)oif);
	// A zero priority leaves the attribute out instead of sending a metric of 0. A delete can then
	// name a route without its metric, as the first test does with the route it added at 9.
	if (priority)
		q.u32_attr(RTA_PRIORITY, priority);
	return s.call(q);
}

/* Every route message of a dump of the main and local tables: how many carry dst/len. */
int dumped(const char *dst, u8 len, int *total)
{
	rtnlt::socket d;
	rtmsg r = {};
	r.rtm_family = 2;
	// The header names no table and no prefix, so nothing narrows the dump. Matching against
	// dst/len happens below, on this side.
	rtnlt::request dump(RTM_GETROUTE, NLM_F_DUMP, &r, sizeof(r), 77);
	if (d.send(dump) < 0)
		return -1;
	int found = 0, done = 0;
	*total = 0;
	/* Read pass by pass: each read lets the dump go on. */
	while (const nlmsg_header *nlh = d.next()) {
		// Only NLMSG_DONE proves that the dump ran to its end; running out of messages without it
		// leaves done at 0.
		if (nlh->nlmsg_type == NLMSG_DONE) {
			done++;
			break;
		}
		if (nlh->nlmsg_type != RTM_NEWROUTE)
			continue;
		(*total)++;
		const rtmsg *rm = (const rtmsg *)nlmsg_data(nlh);
		rtnlt::attrs<RTA_MAX> a(nlh, sizeof(rtmsg));
		// A default route carries no RTA_DST, so the attribute is tested before it is read.
		if (rm->rtm_dst_len == len && a[RTA_DST] && nla_get_be32(a[RTA_DST]) == ip(dst))
			found++;
	}
	// An unfinished dump gives -1, which callers can tell from 0, a complete dump without a match.
	return done == 1 ? found : -1;
}

} // namespace

KTEST(fib_netlink, a_route_request_is_announced_and_deleted_again)
{
	testnic::irqs_on irqs;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	// Membership in the IPv4 route group brings the announcements to the same socket that sends
	// the requests, which is why s.count() can find them.
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_IPV4_ROUTE));

	KT_ASSERT_EQ(route_req(s, RTM_NEWROUTE, "10.20.0.0", 16, n->dev->ifindex, 9), 0);
	KT_ASSERT_EQ(s.count(RTM_NEWROUTE), 1);
	const nlmsg_header *nlh = s.last(RTM_NEWROUTE);
	KT_EXPECT_EQ(nlh->nlmsg_seq, 7u);
	const rtmsg *rm = (const rtmsg *)nlmsg_data(nlh);
	KT_EXPECT_EQ(rm->rtm_family, 2);
	KT_EXPECT_EQ(rm->rtm_dst_len, 16);
	KT_EXPECT_EQ(rm->rtm_table, RT_TABLE_MAIN);
	KT_EXPECT_EQ(rm->rtm_protocol, RTPROT_STATIC);
	KT_EXPECT_EQ(rm->rtm_scope, RT_SCOPE_LINK);
	KT_EXPECT_EQ(rm->rtm_type, RTN_UNICAST);
	rtnlt::attrs<RTA_MAX> a(nlh, sizeof(rtmsg));
	// The order of the attributes in the message is checked as well as their values.
	static constexpr int order[] = { RTA_TABLE, RTA_DST, RTA_PRIORITY, RTA_OIF };
	KT_ASSERT_EQ(a.n, 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(a.order[i], order[i]);
	// The table id travels twice: in the 8-bit rtm_table and in this 32-bit attribute.
	KT_EXPECT_EQ(nla_get_u32(a[RTA_TABLE]), (u32)RT_TABLE_MAIN);
	KT_EXPECT_EQ(nla_get_be32(a[RTA_DST]), ip("10.20.0.0"));
	KT_EXPECT_EQ(nla_get_u32(a[RTA_PRIORITY]), 9u);
	KT_EXPECT_EQ(nla_get_u32(a[RTA_OIF]), (u32)n->dev->ifindex);

	int total;
	KT_EXPECT_EQ(dumped("10.20.0.0", 16, &total), 1);
	// No metric is given here, yet the route added with metric 9 has to go.
	KT_EXPECT_EQ(route_req(s, RTM_DELROUTE, "10.20.0.0", 16, n->dev->ifindex), 0);
	KT_EXPECT_EQ(s.count(RTM_DELROUTE), 1);
	KT_EXPECT_EQ(dumped("10.20.0.0", 16, &total), 0);

	/* No such table; a type past 11. */
	rtmsg r = route_msg(16);
	r.rtm_table = 7;
	rtnlt::request del(RTM_DELROUTE, 0, &r, sizeof(r));
	KT_EXPECT_EQ(s.call(del), -ESRCH);
	rtmsg t = route_msg(16, 12);
	rtnlt::request add(RTM_NEWROUTE, NLM_F_CREATE, &t, sizeof(t));
	KT_EXPECT_EQ(s.call(add), -EINVAL);
	/* A table id too short to hold one is refused, not read past its end. */
	rtmsg u = route_msg(16);
	rtnlt::request short_table(RTM_NEWROUTE, NLM_F_CREATE, &u, sizeof(u));
	__be32 d = ip("10.30.0.0");
	// 254 is RT_TABLE_MAIN, a valid table, so only the attribute's length of 2 bytes instead of 4
	// can cause the refusal.
	u16 half = 254;
	short_table.attr(RTA_DST, &d, 4).attr(RTA_TABLE, &half, 2).u32_attr(RTA_OIF, (u32)n->dev->ifindex);
	KT_EXPECT_EQ(s.call(short_table), -EINVAL);
	testnic::remove(n);
}

KTEST(fib_netlink, a_dump_over_many_passes_lists_every_route_once)
{
	testnic::irqs_on irqs;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	rtnlt::socket s;
	int before;
	// No IPv4 prefix is 99 bits long, so nothing matches: 0 means a complete dump, and the call
	// serves only to count the routes already there.
	KT_ASSERT_EQ(dumped("0.0.0.0", 99, &before), 0);
	/* Far more than one 4 KB pass holds. */
	constexpr int N = 150;
	for (int i = 0; i < N; i++) {
		char dst[20];
		snprintf(dst, sizeof(dst), "10.%d.%d.0", 100 + i / 100, i % 100);
		KT_ASSERT_EQ(route_req(s, RTM_NEWROUTE, dst, 24, n->dev->ifindex), 0);
	}
	int total;
	KT_EXPECT_EQ(dumped("10.101.49.0", 24, &total), 1);
	// A route skipped or repeated where one pass ends and the next begins would shift this total.
	KT_EXPECT_EQ(total, before + N);
	testnic::remove(n);
}

KTEST(fib_netlink, getroute_answers_with_the_route_taken)
{
	testnic::irqs_on irqs;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	rtnlt::socket s;
	rtmsg r = {};
	r.rtm_family = 2;
	rtnlt::request q(RTM_GETROUTE, 0, &r, sizeof(r), 12);
	__be32 d = ip("10.0.0.9");
	q.attr(RTA_DST, &d, 4);
	// Uses send() and next() rather than call(), because the reply wanted is a route message and
	// not just a result code.
	KT_ASSERT_GT(s.send(q), 0);
	const nlmsg_header *nlh = s.next();
	KT_ASSERT_NOT_NULL(nlh);
	KT_ASSERT_EQ(nlh->nlmsg_type, RTM_NEWROUTE);
	KT_EXPECT_EQ(nlh->nlmsg_seq, 12u);
	const rtmsg *rm = (const rtmsg *)nlmsg_data(nlh);
	// The answer describes the single address asked about, hence 32 and the cloned flag, not the
	// prefix that matched it.
	KT_EXPECT_EQ(rm->rtm_dst_len, 32);
	KT_EXPECT_EQ(rm->rtm_src_len, 0);
	KT_EXPECT_EQ(rm->rtm_table, RT_TABLE_MAIN);
	KT_EXPECT_EQ(rm->rtm_type, RTN_UNICAST);
	KT_EXPECT_TRUE(rm->rtm_flags & RTM_F_CLONED);
	rtnlt::attrs<RTA_MAX> a(nlh, sizeof(rtmsg));
	// Attributes between the fourth and the last are left open; RTA_CACHEINFO is therefore found
	// from the end.
	KT_ASSERT_GE(a.n, 5);
	KT_EXPECT_EQ(a.order[0], RTA_TABLE);
	KT_EXPECT_EQ(a.order[1], RTA_DST);
	KT_EXPECT_EQ(a.order[2], RTA_OIF);
	KT_EXPECT_EQ(a.order[3], RTA_PREFSRC);
	KT_EXPECT_EQ(a.order[a.n - 1], RTA_CACHEINFO);
	KT_EXPECT_EQ(nla_get_u32(a[RTA_OIF]), (u32)n->dev->ifindex);
	KT_EXPECT_EQ(nla_get_be32(a[RTA_PREFSRC]), ip("10.0.0.1"));
	// rta_cacheinfo is eight 32-bit fields.
	KT_EXPECT_EQ(nla_len(a[RTA_CACHEINFO]), 32);

	/* An input route needs its device. */
	rtnlt::request in(RTM_GETROUTE, 0, &r, sizeof(r));
	in.attr(RTA_DST, &d, 4).u32_attr(RTA_IIF, 9999);
	KT_EXPECT_EQ(s.call(in), -ENODEV);
	testnic::remove(n);
}

KTEST(fib_netlink, the_fib_lookup_service_answers_in_place)
{
	testnic::irqs_on irqs;
	testnic::nic *n = card();
	KT_ASSERT_NOT_NULL(n);
	::socket *sock;
	KT_ASSERT_EQ(sock_create_kern(PF_NETLINK, SOCK_RAW, NETLINK_FIB_LOOKUP, &sock), 0);
	// Port id 0 at bind lets netlink choose a free one; as a destination, further down, 0 means
	// the kernel.
	sockaddr_nl me = { .nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = 0 };
	KT_ASSERT_EQ(kernel_bind(sock, reinterpret_cast<sockaddr *>(&me), sizeof(me)), 0);
	struct {
		u8 table;
		int err;
		u8 prefixlen;
	} const cases[] = { { 7, -ENOENT, 0 }, { RT_TABLE_MAIN, 0, 24 }, { 0 /* main */, 0, 24 } };
	for (const auto &c : cases) {
		// 36 bytes are the 16-byte netlink header and a 20-byte payload. Offsets into the payload
		// are written as 16 + n: address at 0, table asked at 10, table found at 11, prefix length
		// at 12, type at 14, error at 16.
		alignas(4) u8 msg[36] = {};
		auto *nlh = (nlmsg_header *)msg;
		nlh->nlmsg_len = 36;
		nlh->nlmsg_flags = NLM_F_REQUEST;
		__be32 addr = ip("10.0.0.9");
		memcpy(msg + 16, &addr, 4);
		msg[16 + 10] = c.table; /* the table asked */
		sockaddr_nl to = { .nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = 0 };
		msghdr m = {};
		m.msg_name = &to;
		m.msg_namelen = sizeof(to);
		kvec v = { msg, sizeof(msg) };
		KT_ASSERT_EQ(kernel_sendmsg(sock, &m, &v, 1, sizeof(msg)), 36);
		alignas(4) u8 ans[64] = {};
		msghdr rm = {};
		kvec rv = { ans, sizeof(ans) };
		// The read does not wait, so the answer must already be queued when kernel_sendmsg()
		// returns.
		KT_ASSERT_EQ(kernel_recvmsg(sock, &rm, &rv, 1, sizeof(ans), MSG_DONTWAIT), 36);
		int err;
		// A failed lookup is still a full 36-byte answer; its error sits in the payload, not in a
		// netlink error message.
		memcpy(&err, ans + 16 + 16, 4);
		KT_EXPECT_EQ(err, c.err);
		// The result fields are compared only for a lookup that succeeded.
		if (!c.err) {
			KT_EXPECT_EQ(ans[16 + 11], RT_TABLE_MAIN);
			KT_EXPECT_EQ(ans[16 + 12], c.prefixlen);
			KT_EXPECT_EQ(ans[16 + 14], RTN_UNICAST);
		}
	}
	/* Too short: no answer. */
	alignas(4) u8 shortmsg[24] = {};
	((nlmsg_header *)shortmsg)->nlmsg_len = 24;
	sockaddr_nl to = { .nl_family = AF_NETLINK, .nl_pad = 0, .nl_pid = 0, .nl_groups = 0 };
	msghdr m = {};
	m.msg_name = &to;
	m.msg_namelen = sizeof(to);
	kvec v = { shortmsg, sizeof(shortmsg) };
	// The send itself still succeeds with 24, though 8 bytes of payload cannot hold the 20 needed;
	// only the empty receive queue below shows that the message was dropped.
	KT_EXPECT_EQ(kernel_sendmsg(sock, &m, &v, 1, sizeof(shortmsg)), 24);
	alignas(4) u8 ans[64];
	msghdr rm = {};
	kvec rv = { ans, sizeof(ans) };
	KT_EXPECT_EQ(kernel_recvmsg(sock, &rm, &rv, 1, sizeof(ans), MSG_DONTWAIT), -EAGAIN);
	sock_release(sock);
	testnic::remove(n);
}
