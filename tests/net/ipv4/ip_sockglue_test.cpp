/*
 * A socket's multicast memberships and source filters, and the options
 * of level SOL_IP with their control messages and error queue, on an
 * IPv4 sock of the tests' own over test cards: the limits and refusals
 * of each call, the filters read back, the per-datagram filter, the
 * integer options' bounds and widths, Router Alert registration, send
 * control messages, and queued errors with the pending error they leave.
 */
#include "tests/net/ipv4/igmp_fixture.h"

#include "tests/net/core/caller_scope.h"
#include "tests/net/ipv4/ip_fixture.h"
#include <net/ip_sockglue.h>
#include <net/scm.h>
#include <qarno/errqueue.h>
#include <qarno/in_mcast.h>

using namespace igmpt;
using callert::kernel_ds;
using callert::without_caps;

namespace {

// Passes the length separately from the value, so a test can offer fewer bytes than the object
// holds and reach the length checks. The const_cast is there because ip_setsockopt takes a plain
// char pointer.
int set(sock *sk, int opt, const void *val, unsigned len)
{
	return ip_setsockopt(sk, SOL_IP, opt, (char *)const_cast<void *>(val), len);
}
int set_int(sock *sk, int opt, int val) { return set(sk, opt, &val, 4); }
// Returns the error, or on success the length the call wrote back, so one comparison checks both.
// Clearing the value first matters for narrow reads: with len 1 only the low byte is filled on a
// little-endian machine, and the rest must already be zero.
int get_int(sock *sk, int opt, int *val, int len = 4)
{
	*val = 0;
	int l = len;
	int err = ip_getsockopt(sk, SOL_IP, opt, reinterpret_cast<char *>(val), &l);
	return err ? err : l;
}

// Names the card by index; the interface address in the middle stays 0.
ip_mreqn mreq(const char *group, int ifindex) { return {ip(group), 0, ifindex}; }

// Leaves the interface address 0, because the direct ip_mc_source calls pass the card's index as
// their own argument.
ip_mreq_source source_req(const char *group, const char *src) { return {ip(group), 0, ip(src)}; }

// What a socket test stands on. Declare it before the sockets: locals are destroyed in reverse
// order, so the sockets close while the card still exists, and the card goes before the members
// declared ahead of it.
struct up {
	testnic::irqs_on on;
	kernel_ds ds;
	inet_proto_up prot;
	testnic::nic *n = neight::card();
	// Must follow n, since members are initialised in declaration order. It is 0 when no card
	// could be made, so tests that need the card assert on n first.
	int ifindex = n ? n->dev->ifindex : 0;
	~up() { testnic::remove(n); }
};

} // namespace

// Fills the socket to its limit of 20, then frees one place, so that the refusals after it are due
// to the request and not to the count.
KTEST(ip_sockglue, memberships_are_limited_per_socket_and_unique_per_interface)
{
	up u;
	KT_ASSERT_NOT_NULL(u.n);
	testnic::nic *other = neight::card("tnic%d", "10.0.1.1");
	KT_ASSERT_NOT_NULL(other);
	{
		// The inner block closes the socket before the device's groups are counted below.
		inet_sock_up s(&u.prot.prot);
		char group[20];
		for (int i = 1; i <= 20; i++) {
			snprintf(group, sizeof(group), "239.0.0.%d", i);
			ip_mreqn r = mreq(group, u.ifindex);
			KT_EXPECT_EQ(ip_mc_join_group(s.sk, &r), 0);
		}
		ip_mreqn r = mreq("239.0.0.21", u.ifindex);
		KT_EXPECT_EQ(ip_mc_join_group(s.sk, &r), -ENOBUFS);
		// Leaving brings the count from 20 to 19; a second leave finds no such membership.
		r = mreq("239.0.0.1", u.ifindex);
		KT_EXPECT_EQ(ip_mc_leave_group(s.sk, &r), 0);
		KT_EXPECT_EQ(ip_mc_leave_group(s.sk, &r), -EADDRNOTAVAIL);
		r = mreq("10.0.0.1", u.ifindex);
		KT_EXPECT_EQ(ip_mc_join_group(s.sk, &r), -EINVAL);
		// The same group on the same card is a duplicate, but on the second card it is a separate
		// membership and brings the count back to 20.
		r = mreq("239.0.0.2", u.ifindex);
		KT_EXPECT_EQ(ip_mc_join_group(s.sk, &r), -EADDRINUSE);
		r = mreq("239.0.0.2", other->dev->ifindex);
		KT_EXPECT_EQ(ip_mc_join_group(s.sk, &r), 0);
		// The socket is full again, yet the answer is -ENODEV and not -ENOBUFS: the interface is
		// looked up before the limit is applied.
		r = mreq("239.0.0.2", 9999);
		KT_EXPECT_EQ(ip_mc_join_group(s.sk, &r), -ENODEV);
		/* By the interface's address: the index is filled in. */
		ip_mreqn by_addr = {ip("239.0.0.30"), ip("10.0.1.1"), 0};
		KT_EXPECT_EQ(ip_mc_leave_group(s.sk, &by_addr), -EADDRNOTAVAIL);
	}
	/* Closing left every group on the device. */
	int groups = 0;
	for (mc_group *g = __in_dev_get_rtnl(u.n->dev)->mc_list; g; g = g->next)
		groups++;
	// The one entry left does not come from the socket, whose joins ended with the block above.
	KT_EXPECT_EQ(groups, 1);
	testnic::remove(other);
}

// In ip_mc_source the first argument is 1 to add a source and 0 to remove it, and the second is
// the mode the caller believes the group is in.
KTEST(ip_sockglue, source_filters_grow_to_their_limit_and_dropping_the_last_include_leaves)
{
	up u;
	KT_ASSERT_NOT_NULL(u.n);
	inet_sock_up s(&u.prot.prot);
	ip_mreq_source sr = source_req("239.1.1.1", "10.5.0.1");
	KT_EXPECT_EQ(ip_mc_source(1, MCAST_INCLUDE, s.sk, &sr, u.ifindex), -EINVAL); /* no join yet */
	ip_mreqn r = mreq("239.1.1.1", u.ifindex);
	KT_ASSERT_EQ(ip_mc_join_group(s.sk, &r), 0);
	char src[20];
	for (int i = 1; i <= 10; i++) {
		snprintf(src, sizeof(src), "10.5.0.%d", i);
		sr = source_req("239.1.1.1", src);
		KT_EXPECT_EQ(ip_mc_source(1, MCAST_EXCLUDE, s.sk, &sr, u.ifindex), 0);
	}
	sr = source_req("239.1.1.1", "10.5.0.11");
	KT_EXPECT_EQ(ip_mc_source(1, MCAST_EXCLUDE, s.sk, &sr, u.ifindex), -ENOBUFS);
	sr = source_req("239.1.1.1", "10.5.0.3");
	KT_EXPECT_EQ(ip_mc_source(1, MCAST_INCLUDE, s.sk, &sr, u.ifindex), -EINVAL); /* other mode */
	// The first removal takes the list from ten to nine, and the second finds the source gone.
	KT_EXPECT_EQ(ip_mc_source(0, MCAST_EXCLUDE, s.sk, &sr, u.ifindex), 0);
	KT_EXPECT_EQ(ip_mc_source(0, MCAST_EXCLUDE, s.sk, &sr, u.ifindex), -EADDRNOTAVAIL);
	// With nine listed there is room for one more, so this refusal is for the duplicate and not
	// for a full list.
	sr = source_req("239.1.1.1", "10.5.0.4");
	KT_EXPECT_EQ(ip_mc_source(1, MCAST_EXCLUDE, s.sk, &sr, u.ifindex), -EADDRNOTAVAIL); /* present */

	/* The device's merged view: every listed source excluded once. */
	rcu_read_lock();
	KT_EXPECT_EQ(ip_check_mc_rcu(__in_dev_get_rtnl(u.n->dev), ip("239.1.1.1"), ip("10.5.0.4"), 17), 0);
	KT_EXPECT_EQ(ip_check_mc_rcu(__in_dev_get_rtnl(u.n->dev), ip("239.1.1.1"), ip("10.5.0.3"), 17), 1);
	rcu_read_unlock();

	/* A second group in include mode with one source: dropping it is the leave. */
	inet_sock_up t(&u.prot.prot);
	// A fresh join excludes nothing, and while no source is listed the mode may still change to
	// include. The other socket's group had sources listed, so its change of mode was refused.
	r = mreq("239.1.1.2", u.ifindex);
	KT_ASSERT_EQ(ip_mc_join_group(t.sk, &r), 0);
	sr = source_req("239.1.1.2", "10.5.0.1");
	KT_EXPECT_EQ(ip_mc_source(1, MCAST_INCLUDE, t.sk, &sr, u.ifindex), 0);
	KT_EXPECT_EQ(ip_mc_source(0, MCAST_INCLUDE, t.sk, &sr, u.ifindex), 0);
	// Include mode with no sources would accept nothing, so the membership itself is gone without
	// a call to leave.
	KT_EXPECT_NULL(inet_sk(t.sk)->mc_list);
}

// The IPv4 form has a 16-byte header and 4 bytes for each source; the group form has a 140-byte
// header and 128 bytes for each. The expected lengths below follow from these.
KTEST(ip_sockglue, whole_filters_are_set_and_read_back_in_both_forms)
{
	up u;
	KT_ASSERT_NOT_NULL(u.n);
	inet_sock_up s(&u.prot.prot);
	ip_mreqn r = mreq("239.2.2.2", u.ifindex);
	KT_ASSERT_EQ(ip_mc_join_group(s.sk, &r), 0);

	// Room for five sources: 16 + 5 * 4 = 36 bytes. The alignment is needed because the bytes are
	// accessed through the struct.
	alignas(4) u8 fbuf[IP_MSFILTER_SIZE(5)] = {};
	auto *f = reinterpret_cast<ip_msfilter *>(fbuf);
	*f = {ip("239.2.2.2"), ip("10.0.0.1"), 2, 0};
	KT_EXPECT_EQ(ip_mc_msfilter(s.sk, f, 0), -EINVAL); /* mode 2 */
	f->imsf_fmode = MCAST_INCLUDE;
	f->imsf_numsrc = 5;
	for (int i = 0; i < 5; i++)
		f->imsf_slist[i] = htonl(0x0a060001u + (u32)i);
	KT_ASSERT_EQ(set(s.sk, IP_MSFILTER, fbuf, sizeof(fbuf)), 0);

	/* Room for 2 of 5: the header says 5, two are copied, the length covers two. */
	alignas(4) u8 gbuf[IP_MSFILTER_SIZE(5)] = {};
	auto *got = reinterpret_cast<ip_msfilter *>(gbuf);
	*got = {ip("239.2.2.2"), ip("10.0.0.1"), 0, 2};
	int len = sizeof(gbuf);
	KT_ASSERT_EQ(ip_getsockopt(s.sk, SOL_IP, IP_MSFILTER, (char *)gbuf, &len), 0);
	// 16 + 2 * 4. The count of 5 tells the caller how much room a full read needs, and the third
	// slot must stay untouched.
	KT_EXPECT_EQ(len, 24);
	KT_EXPECT_EQ(got->imsf_numsrc, 5u);
	KT_EXPECT_EQ(got->imsf_fmode, MCAST_INCLUDE);
	KT_EXPECT_EQ(got->imsf_slist[0], f->imsf_slist[0]);
	KT_EXPECT_EQ(got->imsf_slist[1], f->imsf_slist[1]);
	KT_EXPECT_EQ(got->imsf_slist[2], 0u);

	// Static, to keep these 524 bytes off the stack; it is cleared by hand because a static buffer
	// keeps its contents from one run to the next.
	static u8 gfbuf[GROUP_FILTER_SIZE(3)] __attribute__((aligned(4)));
	memset(gfbuf, 0, sizeof(gfbuf));
	auto *gf = reinterpret_cast<group_filter *>(gfbuf);
	gf->gf_interface = (u32)u.ifindex;
	ss_set_in(gf->gf_group, ip("239.2.2.2"));
	gf->gf_numsrc = 3;
	len = sizeof(gfbuf);
	KT_ASSERT_EQ(ip_getsockopt(s.sk, SOL_IP, MCAST_MSFILTER, (char *)gfbuf, &len), 0);
	// Three of the five sources fit. As in the other form, the count reports the full five while
	// the length covers what was copied.
	KT_EXPECT_EQ(len, 140 + 128 * 3);
	KT_EXPECT_EQ(gf->gf_numsrc, 5u);
	KT_EXPECT_EQ(ss_family_of(gf->gf_slist[2]), 2);
	KT_EXPECT_EQ(ss_in_addr(gf->gf_slist[2]), f->imsf_slist[2]);
	// One byte less than the fixed part of the group form.
	len = 139;
	KT_EXPECT_EQ(ip_getsockopt(s.sk, SOL_IP, MCAST_MSFILTER, (char *)gfbuf, &len), -EINVAL);

	/* Including nothing is leaving. */
	f->imsf_numsrc = 0;
	// 16 bytes are the header alone, which is enough for a count of 0.
	KT_EXPECT_EQ(set(s.sk, IP_MSFILTER, fbuf, 16), 0);
	KT_EXPECT_NULL(inet_sk(s.sk)->mc_list);
	/* Counts above igmp_max_msf, and lengths short of the count. */
	f->imsf_numsrc = 11;
	// Eleven sources would need 60 bytes and only 36 are given, yet the error is -ENOBUFS: the
	// count is checked against the limit before the length is checked against the count.
	KT_EXPECT_EQ(set(s.sk, IP_MSFILTER, fbuf, sizeof(fbuf)), -ENOBUFS);
	f->imsf_numsrc = 5;
	// Five sources need 36 bytes, so 20 is too short for the count, and 15 is too short even for
	// the header.
	KT_EXPECT_EQ(set(s.sk, IP_MSFILTER, fbuf, 20), -EINVAL);
	KT_EXPECT_EQ(set(s.sk, IP_MSFILTER, fbuf, 15), -EINVAL);
}

// Sets up one group in include mode, one in exclude mode and one with no sources, then asks for a
// verdict on single datagrams.
KTEST(ip_sockglue, the_datagram_filter_follows_the_sockets_own_list_and_all_multicast_flag)
{
	up u;
	KT_ASSERT_NOT_NULL(u.n);
	inet_sock_up s(&u.prot.prot);
	ip_mreqn r = mreq("239.3.3.3", u.ifindex);
	KT_ASSERT_EQ(ip_mc_join_group(s.sk, &r), 0);
	r = mreq("239.3.3.4", u.ifindex);
	KT_ASSERT_EQ(ip_mc_join_group(s.sk, &r), 0);
	ip_mreq_source sr = source_req("239.3.3.3", "10.7.0.1");
	KT_ASSERT_EQ(ip_mc_source(1, MCAST_INCLUDE, s.sk, &sr, u.ifindex), 0);
	sr = source_req("239.3.3.4", "10.7.0.1");
	KT_ASSERT_EQ(ip_mc_source(1, MCAST_EXCLUDE, s.sk, &sr, u.ifindex), 0);
	r = mreq("239.3.3.5", u.ifindex);
	KT_ASSERT_EQ(ip_mc_join_group(s.sk, &r), 0);

	const struct {
		const char *group, *src;
		// A dif of -1 stands for the test card's index, which is known only at run time. The
		// expected result is 1 to deliver and 0 to drop.
		int dif, mc_all, pass;
	} cases[] = {
		{"10.0.0.1", "10.7.0.1", 0, 0, 1},      /* not multicast */
		{"239.3.3.3", "10.7.0.1", -1, 0, 1},    /* included */
		{"239.3.3.3", "10.7.0.2", -1, 0, 0},
		{"239.3.3.4", "10.7.0.1", -1, 0, 0},    /* excluded */
		{"239.3.3.4", "10.7.0.2", -1, 0, 1},
		{"239.3.3.5", "10.7.0.2", -1, 0, 1},    /* no list: exclude nothing */
		{"239.3.3.3", "10.7.0.1", 9999, 0, 0},  /* joined elsewhere only */
		{"239.3.3.9", "10.7.0.1", -1, 0, 0},    /* not joined */
		{"239.3.3.9", "10.7.0.1", -1, 1, 1},
	};
	for (const auto &c : cases) {
		inet_sk(s.sk)->mc_all = (u8)c.mc_all;
		int dif = c.dif == -1 ? u.ifindex : c.dif;
		KT_EXPECT_EQ(ip_mc_sf_allow(s.sk, ip(c.group), ip(c.src), dif), c.pass);
	}
}

KTEST(ip_sockglue, integer_options_keep_their_bounds_and_read_back_at_the_callers_width)
{
	up u;
	inet_sock_up s(&u.prot.prot);
	inet_sock_up tcp(&u.prot.prot, SOCK_STREAM);
	const struct {
		int opt, val, err;
	} sets[] = {
		{IP_TTL, 0, -EINVAL},          {IP_TTL, 256, -EINVAL},         {IP_TTL, 255, 0},
		{IP_MTU_DISCOVER, 4, -EINVAL}, {IP_MTU_DISCOVER, 3, 0},        {IP_MINTTL, 256, -EINVAL},
		{IP_MULTICAST_TTL, 256, -EINVAL}, {IP_MULTICAST_ALL, 2, -EINVAL}, {IP_HDRINCL, 1, -ENOPROTOOPT},
		{IP_NODEFRAG, 1, -ENOPROTOOPT}, {99, 1, -ENOPROTOOPT},
	};
	// The order within the table matters for IP_TTL: the refused 0 and 256 come before 255, which
	// is the value in force when the loop ends. IP_HDRINCL and IP_NODEFRAG belong to raw sockets,
	// and 99 is no option here.
	for (const auto &c : sets)
		KT_EXPECT_EQ(set_int(s.sk, c.opt, c.val), c.err);

	int v;
	// -1 asks for the default again: the 255 left by the table reads back as 64. For multicast the
	// default is 1.
	KT_EXPECT_EQ(set_int(s.sk, IP_TTL, -1), 0);
	KT_EXPECT_EQ(get_int(s.sk, IP_TTL, &v), 4);
	KT_EXPECT_EQ(v, 64);
	KT_EXPECT_EQ(set_int(s.sk, IP_MULTICAST_TTL, -1), 0);
	KT_EXPECT_EQ(get_int(s.sk, IP_MULTICAST_TTL, &v), 4);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(set_int(tcp.sk, IP_MULTICAST_TTL, 5), -EINVAL);

	/* A stream socket keeps its ECN bits; a 1-byte reader gets one byte. */
	inet_sk(tcp.sk)->tos = 0x02;
	// The two low bits come from the old value and the others from the new one: (0x1f & ~3) |
	// (0x02 & 3) = 0x1c | 0x02 = 0x1e.
	KT_EXPECT_EQ(set_int(tcp.sk, IP_TOS, 0x1f), 0);
	KT_EXPECT_EQ(get_int(tcp.sk, IP_TOS, &v, 1), 1);
	KT_EXPECT_EQ(v, 0x1e);
	// The priority follows the value stored, not the one passed in: 0x1e >> 1 picks entry 15.
	KT_EXPECT_EQ(tcp.sk->priority, ip_tos2prio[(0x1e & 0x1e) >> 1]);

	/* One-byte values are read as unsigned bytes; length 0 is refused where it must be. */
	u8 b = 200;
	// 200 does not fit a signed byte; sign extension would make it -56 and fail the bounds check.
	KT_EXPECT_EQ(set(s.sk, IP_MINTTL, &b, 1), 0);
	KT_EXPECT_EQ(get_int(s.sk, IP_MINTTL, &v), 4);
	KT_EXPECT_EQ(v, 200);
	KT_EXPECT_EQ(set(s.sk, IP_TTL, &b, 0), -EINVAL);
	KT_EXPECT_EQ(set(s.sk, IP_MULTICAST_LOOP, &b, 0), -EINVAL);

	{
		// The capabilities are missing just inside this block. Turning IP_TRANSPARENT off needs
		// none, while the policy option is refused even for a value of 0.
		without_caps nocaps(CAP_NET_RAW, CAP_NET_ADMIN);
		KT_EXPECT_EQ(set_int(s.sk, IP_TRANSPARENT, 1), -EPERM);
		KT_EXPECT_EQ(set_int(s.sk, IP_TRANSPARENT, 0), 0);
		KT_EXPECT_EQ(set_int(s.sk, IP_IPSEC_POLICY, 0), -EPERM);
	}

	KT_EXPECT_EQ(set_int(s.sk, IP_PKTINFO, 1), 0);
	KT_EXPECT_EQ(set_int(s.sk, IP_RECVTTL, 1), 0);
	// Both options are bits of one mask, so setting the second must not clear the first.
	KT_EXPECT_EQ(inet_sk(s.sk)->cmsg_flags, IP_CMSG_PKTINFO | IP_CMSG_TTL);
	KT_EXPECT_EQ(get_int(s.sk, IP_RECVTTL, &v), 4);
	KT_EXPECT_EQ(v, 1);

	// The MTU is that of the route the socket carries, and an unconnected socket has none.
	KT_EXPECT_EQ(get_int(s.sk, IP_MTU, &v), -ENOTCONN);
	int neg = -1;
	KT_EXPECT_EQ(ip_getsockopt(s.sk, SOL_IP, IP_TTL, (char *)&v, &neg), -EINVAL);
	// Level 1 is not SOL_IP. The two calls refuse a foreign level with different errors.
	KT_EXPECT_EQ(ip_setsockopt(s.sk, 1, IP_TTL, (char *)&v, 4), -ENOPROTOOPT);
	KT_EXPECT_EQ(ip_getsockopt(s.sk, 1, IP_TTL, (char *)&v, &neg), -EOPNOTSUPP);
}

KTEST(ip_sockglue, membership_options_read_each_request_form)
{
	up u;
	KT_ASSERT_NOT_NULL(u.n);
	inet_sock_up s(&u.prot.prot);
	ip_mreqn r = mreq("239.4.4.4", u.ifindex);
	// One byte less than the shortest form, the group and interface address without an index.
	KT_EXPECT_EQ(set(s.sk, IP_ADD_MEMBERSHIP, &r, 7), -EINVAL);
	KT_EXPECT_EQ(set(s.sk, IP_ADD_MEMBERSHIP, &r, 12), 0);
	/* The 8-byte form has no index: the interface address names the card. */
	ip_mreqn by_addr = {ip("239.4.4.5"), ip("10.0.0.1"), 12345};
	// At length 8 the index 12345 lies outside what is passed, so it must have no effect.
	KT_EXPECT_EQ(set(s.sk, IP_ADD_MEMBERSHIP, &by_addr, 8), 0);
	KT_EXPECT_EQ(inet_sk(s.sk)->mc_list->multi.imr_ifindex, u.ifindex);

	group_req gr = {};
	gr.gr_interface = (u32)u.ifindex;
	ss_set_in(gr.gr_group, ip("239.4.4.6"));
	// The request is 4 + 128 = 132 bytes; this is one short.
	KT_EXPECT_EQ(set(s.sk, MCAST_JOIN_GROUP, &gr, 131), -EINVAL);
	gr.gr_group.ss_family = 10;
	KT_EXPECT_EQ(set(s.sk, MCAST_JOIN_GROUP, &gr, sizeof(gr)), -EINVAL);
	gr.gr_group.ss_family = 2;
	KT_EXPECT_EQ(set(s.sk, MCAST_JOIN_GROUP, &gr, sizeof(gr)), 0);

	static group_source_req gsr;
	memset(&gsr, 0, sizeof(gsr));
	gsr.gsr_interface = (u32)u.ifindex;
	ss_set_in(gsr.gsr_group, ip("239.4.4.7"));
	ss_set_in(gsr.gsr_source, ip("10.8.0.1"));
	KT_EXPECT_EQ(set(s.sk, MCAST_JOIN_SOURCE_GROUP, &gsr, 259), -EINVAL);
	gsr.gsr_source.ss_family = 10;
	// A wrong family gives -EADDRNOTAVAIL here, where the plain group join above gives -EINVAL.
	KT_EXPECT_EQ(set(s.sk, MCAST_JOIN_SOURCE_GROUP, &gsr, sizeof(gsr)), -EADDRNOTAVAIL);
	gsr.gsr_source.ss_family = 2;
	// This call needs no earlier join, unlike adding an include source through ip_mc_source.
	KT_EXPECT_EQ(set(s.sk, MCAST_JOIN_SOURCE_GROUP, &gsr, sizeof(gsr)), 0);
	/* Joined by the source call, in include mode with the source. */
	ip_mc_socklist *m = inet_sk(s.sk)->mc_list;
	// New memberships go to the head of the list, so the latest join is found first. The assert
	// guards the checks on its source list.
	KT_ASSERT_EQ(m->multi.imr_multiaddr, ip("239.4.4.7"));
	KT_EXPECT_EQ(m->sfmode, MCAST_INCLUDE);
	KT_EXPECT_EQ(m->sflist->sl_count, 1u);

	/* Index 0: the interface address names the card. */
	ip_mreq_source sr = {ip("239.4.4.4"), ip("10.0.0.1"), ip("10.8.0.2")};
	KT_EXPECT_EQ(set(s.sk, IP_BLOCK_SOURCE, &sr, 11), -EINVAL);
	KT_EXPECT_EQ(set(s.sk, IP_BLOCK_SOURCE, &sr, 12), 0);
	// Unblocking empties the list, but in exclude mode that means accepting every source, not
	// leaving. The drop that follows still finds the membership.
	KT_EXPECT_EQ(set(s.sk, IP_UNBLOCK_SOURCE, &sr, 12), 0);
	KT_EXPECT_EQ(set(s.sk, IP_DROP_MEMBERSHIP, &r, 12), 0);
	KT_EXPECT_EQ(set(s.sk, IP_DROP_MEMBERSHIP, &r, 12), -EADDRNOTAVAIL);
}

KTEST(ip_sockglue, multicast_interface_is_chosen_by_address_or_index)
{
	up u;
	KT_ASSERT_NOT_NULL(u.n);
	inet_sock_up s(&u.prot.prot);
	// No interface here has this address.
	__be32 a = ip("10.0.0.99");
	KT_EXPECT_EQ(set(s.sk, IP_MULTICAST_IF, &a, 4), -EADDRNOTAVAIL);
	KT_EXPECT_EQ(set(s.sk, IP_MULTICAST_IF, &a, 3), -EINVAL);
	a = ip("10.0.0.1");
	KT_EXPECT_EQ(set(s.sk, IP_MULTICAST_IF, &a, 4), 0);
	KT_EXPECT_EQ(inet_sk(s.sk)->mc_index, u.ifindex);
	__be32 got = 0;
	int len = 4;
	// The 4-byte read gives back the address that was set, not the index it led to.
	KT_EXPECT_EQ(ip_getsockopt(s.sk, SOL_IP, IP_MULTICAST_IF, (char *)&got, &len), 0);
	KT_EXPECT_EQ(got, a);
	// An unknown index gives -EADDRNOTAVAIL here, not the -ENODEV a join returns.
	ip_mreqn r = {0, 0, 9999};
	KT_EXPECT_EQ(set(s.sk, IP_MULTICAST_IF, &r, 12), -EADDRNOTAVAIL);
	// A socket bound to one interface may not send its multicast through another; the added 1 just
	// makes the two indexes differ.
	s.sk->bound_ifindex = u.ifindex + 1;
	r.imr_ifindex = u.ifindex;
	KT_EXPECT_EQ(set(s.sk, IP_MULTICAST_IF, &r, 12), -EINVAL);
	s.sk->bound_ifindex = 0;
	// An all-zero request takes back the choice, clearing both the index and the address.
	r = {};
	KT_EXPECT_EQ(set(s.sk, IP_MULTICAST_IF, &r, 12), 0);
	KT_EXPECT_EQ(inet_sk(s.sk)->mc_index, 0);
	KT_EXPECT_EQ(inet_sk(s.sk)->mc_addr, 0u);
}

// Needs a raw socket with a protocol other than 255, so the protocols are set by hand before the
// calls.
KTEST(ip_sockglue, router_alert_takes_each_raw_socket_once)
{
	up u;
	inet_sock_up raw(&u.prot.prot, SOCK_RAW);
	raw.sk->protocol = 89;
	inet_sock_up udp(&u.prot.prot);
	inet_sock_up raw255(&u.prot.prot, SOCK_RAW);
	raw255.sk->protocol = 255;
	KT_EXPECT_EQ(set_int(udp.sk, IP_ROUTER_ALERT, 1), -EINVAL);
	KT_EXPECT_EQ(set_int(raw255.sk, IP_ROUTER_ALERT, 1), -EINVAL);
	// Turning it off for a socket that is not registered fails, and with -ENOBUFS.
	KT_EXPECT_EQ(set_int(raw.sk, IP_ROUTER_ALERT, 0), -ENOBUFS);
	KT_EXPECT_EQ(set_int(raw.sk, IP_ROUTER_ALERT, 1), 0);
	KT_EXPECT_EQ(ip_ra_chain_head->sk, raw.sk);
	KT_EXPECT_EQ(set_int(raw.sk, IP_ROUTER_ALERT, 1), -EADDRINUSE);
	KT_EXPECT_EQ(set_int(raw.sk, IP_ROUTER_ALERT, 0), 0);
	KT_EXPECT_NULL(ip_ra_chain_head);
	// Waits for readers that may still be looking at the removed entry, before the sockets are
	// destroyed.
	synchronize_sched();
}

KTEST(ip_sockglue, send_control_messages_give_the_interface_and_source_or_are_refused)
{
	// One control message as it lies in the buffer: a 12-byte header and 12 bytes of packet info,
	// hence the length of 24.
	struct alignas(4) {
		cmsghdr h;
		in_pktinfo info;
	} pk = {{24, SOL_IP, IP_PKTINFO}, {7, htonl(0x0a000001), 0}};
	msghdr msg = {};
	msg.msg_control = &pk;
	msg.msg_controllen = sizeof(pk);
	ip_tx_params ipc = {};
	KT_EXPECT_EQ(ip_cmsg_send(&init_net, &msg, &ipc), 0);
	KT_EXPECT_EQ(ipc.oif, 7);
	KT_EXPECT_EQ(ipc.addr, htonl(0x0a000001));

	const struct {
		u32 len;
		int level, type, err;
	} cases[] = {
		{20, SOL_IP, IP_PKTINFO, -EINVAL}, /* one short of the record */
		{8, SOL_IP, IP_PKTINFO, -EINVAL},  /* shorter than a header */
		{25, SOL_IP, IP_PKTINFO, -EINVAL}, /* past the buffer */
		{24, SOL_IP, IP_TTL, -EINVAL},     /* not a send message */
		{24, 1, 99, 0},                    /* another level's: skipped */
	};
	for (const auto &c : cases) {
		// Only the header changes; the buffer stays at 24 bytes, which is why a claimed length of
		// 25 runs past it.
		pk.h = {c.len, c.level, c.type};
		KT_EXPECT_EQ(ip_cmsg_send(&init_net, &msg, &ipc), c.err);
	}
}

KTEST(ip_sockglue, queued_errors_are_read_in_turn_leaving_the_next_ones_errno_pending)
{
	up u;
	inet_sock_up s(&u.prot.prot);
	ip_local_error(s.sk, 90, ip("10.0.0.50"), htons(53), 1400);
	KT_EXPECT_EQ(skb_queue_len(&s.sk->error_queue), 0u); /* not asked for */
	KT_EXPECT_EQ(set_int(s.sk, IP_RECVERR, 1), 0);
	ip_local_error(s.sk, 90, ip("10.0.0.50"), htons(53), 1400);
	ip_local_error(s.sk, 91, ip("10.0.0.51"), htons(54), 0);
	KT_EXPECT_EQ(skb_queue_len(&s.sk->error_queue), 2u);
	// Set by hand to the first error's number, so that the change to 91 after the first read can
	// be seen.
	s.sk->err = 90;

	u8 data[8];
	iovec iov = {data, sizeof(data)};
	sockaddr_storage name;
	// Laid out as the message is written: 12 bytes of header, 16 of error and 16 for the
	// offender's address.
	struct {
		cmsghdr h;
		sock_extended_err ee;
		u8 offender[16];
	} ctl;
	msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_name = &name;
	msg.msg_control = &ctl;
	msg.msg_controllen = sizeof(ctl);
	// A local error carries no payload, so the read succeeds with 0 bytes; the destination comes
	// back as the name.
	KT_EXPECT_EQ(ip_recv_error(s.sk, &msg, sizeof(data)), 0);
	KT_EXPECT_EQ(msg.msg_flags & MSG_ERRQUEUE, (unsigned)MSG_ERRQUEUE);
	KT_EXPECT_EQ(ss_in_addr(name), ip("10.0.0.50"));
	KT_EXPECT_EQ(msg.msg_namelen, 16);
	KT_EXPECT_EQ(ctl.h.cmsg_len, 12u + 32u);
	KT_EXPECT_EQ(ctl.h.cmsg_type, IP_RECVERR);
	KT_EXPECT_EQ(ctl.ee.ee_errno, 90u);
	KT_EXPECT_EQ(ctl.ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	KT_EXPECT_EQ(ctl.ee.ee_info, 1400u);
	KT_EXPECT_EQ(ctl.offender[0] | ctl.offender[1], 0); /* no offender for local errors */
	// Reading one error leaves the next one's number pending; once the queue is empty the pending
	// error is cleared.
	KT_EXPECT_EQ(s.sk->err, 91);

	// Set again because writing a control message moves the pointer on and shortens the room left.
	msg.msg_control = &ctl;
	msg.msg_controllen = sizeof(ctl);
	KT_EXPECT_EQ(ip_recv_error(s.sk, &msg, sizeof(data)), 0);
	KT_EXPECT_EQ(ctl.ee.ee_errno, 91u);
	KT_EXPECT_EQ(s.sk->err, 0);
	KT_EXPECT_EQ(ip_recv_error(s.sk, &msg, sizeof(data)), -EAGAIN);

	/* Turning it off purges what waits. */
	ip_local_error(s.sk, 92, ip("10.0.0.52"), 0, 0);
	KT_EXPECT_EQ(set_int(s.sk, IP_RECVERR, 0), 0);
	KT_EXPECT_EQ(skb_queue_len(&s.sk->error_queue), 0u);
}

KTEST(ip_sockglue, reply_options_of_a_queued_datagram_still_find_its_route)
{
	up u;
	ipt::routes r;
	inet_sock_up s(&u.prot.prot);
	KT_ASSERT_EQ(set_int(s.sk, IP_RETOPTS, 1), 0);

	/*
	 * The two options whose reply looks at the datagram's route: a source
	 * route used up on its way here (the reply leads with its last hop), and
	 * a prespecified time stamp stamped here (the reply asks whether the
	 * next address is this host's).
	 */
	const struct {
		u8 opts[20];
		u8 len;
		// What parsing the options would have recorded, filled in by hand. Offsets count from the
		// start of the IP header, so 20 is the first option byte.
		ip_options marks;
		u8 reply[20];
	} cases[] = {
		{{IPOPT_SSRR, 11, 12, 10, 0, 0, 1, 10, 0, 0, 2}, 12, {.srr = 20},
		 {IPOPT_SSRR, 11, 4, 10, 0, 0, 2, 10, 0, 0, 1}},
		{{IPOPT_TIMESTAMP, 20, 13, IPOPT_TS_PRESPEC, 192, 168, 1, 1, 0, 0, 0, 1, 10, 9, 9, 9}, 20,
		 {.ts = 20, .ts_needtime = 1},
		 {IPOPT_TIMESTAMP, 20, 13, IPOPT_TS_PRESPEC, 192, 168, 1, 1, 0, 0, 0, 1, 10, 9, 9, 9}},
	};
	for (const auto &c : cases) {
		ipt::header h;
		// The length is in 4-byte words: 12 bytes of options give 8, and 20 give 10.
		h.ihl = (u8)(5 + c.len / 4);
		h.protocol = 17;
		skbuff *skb = ipt::packet(h, 8, 0, r.nic->dev);
		memcpy(skb->network_header + 20, c.opts, c.len);
		// Moves the data past the IP header to the transport header, where a socket's receive path
		// expects it.
		skb_pull(skb, 20u + c.len);
		skb_reset_transport_header(skb);
		// The reply needs this route after the datagram has been queued and taken off again, so it
		// has to survive both steps.
		rtable *rt = r.make(RTN_LOCAL, ip_local_deliver);
		rt->rt_flags |= RTCF_LOCAL;
		skb_dst_set(skb, &rt->dst);
		*IPCB(skb) = {};
		IPCB(skb)->opt = c.marks;
		IPCB(skb)->opt.optlen = c.len;

		/* What a datagram socket does on receipt, then on the read. */
		ipv4_pktinfo_prepare(skb);
		KT_ASSERT_EQ(sock_queue_rcv_skb(s.sk, skb), 0);
		skb = skb_dequeue(&s.sk->receive_queue);
		KT_ASSERT_NOT_NULL(skb);
		struct {
			cmsghdr h;
			u8 opts[20];
		} ctl = {};
		msghdr msg = {};
		msg.msg_control = &ctl;
		msg.msg_controllen = sizeof(ctl);
		ip_cmsg_recv(&msg, skb);
		KT_EXPECT_EQ(msg.msg_flags & MSG_CTRUNC, 0u);
		KT_EXPECT_EQ(ctl.h.cmsg_type, IP_RETOPTS);
		// The 12-byte header plus the options, with no truncation.
		KT_EXPECT_EQ(ctl.h.cmsg_len, 12u + c.len);
		KT_EXPECT_MEMEQ(ctl.opts, c.reply, c.len);
		kfree_skb(skb);
	}
}
