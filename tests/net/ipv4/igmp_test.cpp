/*
 * The host side of IGMP on a test card over the virtual clock (hosted
 * only): the reports a join and a leave send in each version with their
 * headers and timing, what queries of each version and another host's
 * report change, IGMPv3 records with their sources (packed, split and
 * truncated at the MTU), the source check of received multicast, and
 * /proc/net/igmp and mcfilter.
 */
#include "tests/net/ipv4/igmp_fixture.h"

#include "sim/timers.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/kernel/time/tick_fixture.h"

using namespace igmpt;

namespace {

// Scratch for records(), which fills it from index 0 and returns the count in the message header.
// Entries past that count keep what an earlier decode left, so the tests check the count before
// they read a record.
grec_seen recs[8];

in_device *idev(testnic::nic *n) { return __in_dev_get_rtnl(n->dev); }

// The tests pass delta 0 when a filter itself is added under mode. They pass 1 when join() has
// already counted an exclude filter and only its sources change; 0 there would count a second
// filter.
void add_src(testnic::nic *n, const char *group, int mode, int count, __be32 *srcs, int delta = 0)
{
	__be32 g = ip(group);
	rtnl_lock();
	ip_mc_add_src(idev(n), &g, mode, count, srcs, delta);
	rtnl_unlock();
}

void del_src(testnic::nic *n, const char *group, int mode, int count, __be32 *srcs, int delta = 0)
{
	__be32 g = ip(group);
	rtnl_lock();
	ip_mc_del_src(idev(n), &g, mode, count, srcs, delta);
	rtnl_unlock();
}

/* Lets the clock run to t with interrupts on. */
void until(u64 t)
{
	// t is an absolute tick count, so callers add to get_jiffies_64(). A tick is a millisecond
	// here: 10000 is 10 s.
	tickt::spin_until(t);
	local_irq_enable();
}

// In both queries the zero group makes them general. Byte 1 tells the versions apart at this
// length: 100 tenths of a second for version 2, zero for version 1. receive_igmp() fills in the
// checksum.
const u8 V2_QUERY_100[8] = {0x11, 100, 0, 0, 0, 0, 0, 0};
const u8 V1_QUERY[8] = {0x11, 0, 0, 0, 0, 0, 0, 0};

} // namespace

KTEST(igmp, a_version_3_join_sends_two_change_reports_and_its_leave_two_more)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	// The tap goes up before the join so that the first report is kept. It also resets nframes,
	// and stops counting at 32 frames.
	tap_up tap(n->dev);
	// Taken before the join, because the deadlines count from it. The first report leaves from a
	// timer two ticks later, not from inside join(), hence no frame at t0 + 1 and one at t0 + 2.
	u64 t0 = get_jiffies_64();
	join(n->dev, "239.1.1.1");
	until(t0 + 1);
	KT_EXPECT_EQ(nframes, 0);
	until(t0 + 2);
	KT_ASSERT_EQ(nframes, 1);

	igmp_seen s = decode(frames[0]);
	KT_EXPECT_TRUE(s.valid && s.ip_ok && s.igmp_ok);
	// Six words make 24 bytes: the plain 20-byte header and one 4-byte option, which decode()
	// copies only from a header at least that long.
	KT_EXPECT_EQ(s.ihl, 6);
	KT_EXPECT_EQ(s.tos, 0xc0);
	KT_EXPECT_EQ(s.ttl, 1);
	KT_EXPECT_EQ(s.frag_off, IP_DF);
	KT_EXPECT_EQ(s.id, 0);
	const u8 ra[4] = {148, 4, 0, 0};
	KT_EXPECT_MEMEQ(s.option, ra, 4);
	KT_EXPECT_EQ(s.saddr, ip("10.0.0.1"));
	KT_EXPECT_EQ(s.daddr, ip("224.0.0.22"));
	const u8 mac22[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x16};
	KT_EXPECT_MEMEQ(s.eth_dst, mac22, 6);
	KT_EXPECT_EQ(s.type, 0x22);
	KT_ASSERT_EQ(records(s, recs, 8), 1);
	KT_EXPECT_EQ(recs[0].type, IGMPV3_CHANGE_TO_EXCLUDE);
	KT_EXPECT_EQ(recs[0].group, ip("239.1.1.1"));
	KT_EXPECT_EQ(recs[0].nsrcs, 0);

	/* The second within 10 s; then the group has nothing left to report. */
	until(t0 + 2 + 10000 + 2);
	// The deadline is 2 ticks for the first report, up to 10000 of random delay, and 2 of timer
	// slack: t0 + 10004 at the latest.
	KT_ASSERT_EQ(nframes, 2);
	KT_EXPECT_EQ(records(decode(frames[1]), recs, 8), 1);
	KT_EXPECT_EQ(recs[0].type, IGMPV3_CHANGE_TO_EXCLUDE);
	// Long enough for a further random delay to run out after the second report, so a third one
	// would show up here.
	until(t0 + 30010);
	KT_EXPECT_EQ(nframes, 2);

	/* Leaving: the tombstone reports a change to include nothing, twice, then goes. */
	u64 t1 = get_jiffies_64();
	leave(n->dev, "239.1.1.1");
	// 20004 is two delays of at most 10000 + 2 ticks each, which leaves room for both reports
	// whatever the random draws.
	until(t1 + 2 + 20004 + 10);
	KT_ASSERT_EQ(nframes, 4);
	for (int i = 2; i < 4; i++) {
		KT_EXPECT_EQ(records(decode(frames[i]), recs, 8), 1);
		KT_EXPECT_EQ(recs[0].type, IGMPV3_CHANGE_TO_INCLUDE);
		KT_EXPECT_EQ(recs[0].nsrcs, 0);
	}
	KT_EXPECT_NULL(idev(n)->mc_tomb);
	testnic::remove(n);
}

KTEST(igmp, under_version_2_a_join_sends_three_reports_and_the_reporter_leaves)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	// Set before the join, so that its very first report already has the version 2 form.
	IN_DEV_CONF_SET(idev(n), IPV4_DEVCONF_FORCE_IGMP_VERSION, 2);
	tap_up tap(n->dev);
	u64 t0 = get_jiffies_64();
	join(n->dev, "239.2.2.2");
	until(t0 + 2);
	KT_ASSERT_EQ(nframes, 1);
	until(t0 + 2 + 10000 + 2);
	// Both repeats wait a random time of up to 10 s. If the draws are short the third report may
	// be out by now as well, so only a lower bound holds.
	KT_EXPECT_TRUE(nframes >= 2);
	until(t0 + 2 + 20004 + 2);
	KT_ASSERT_EQ(nframes, 3);
	until(t0 + 40000);
	KT_EXPECT_EQ(nframes, 3);
	for (int i = 0; i < 3; i++) {
		igmp_seen s = decode(frames[i]);
		KT_EXPECT_TRUE(s.ip_ok && s.igmp_ok);
		KT_EXPECT_EQ(s.type, 0x16);
		KT_EXPECT_EQ(s.daddr, ip("239.2.2.2"));
		KT_EXPECT_EQ(s.group, ip("239.2.2.2"));
		KT_EXPECT_EQ(s.body_len, 8u);
	}
	leave(n->dev, "239.2.2.2");
	// No time passes between the call and this check: the version 2 leave message is sent from
	// within leave().
	KT_ASSERT_EQ(nframes, 4);
	igmp_seen s = decode(frames[3]);
	KT_EXPECT_EQ(s.type, 0x17);
	KT_EXPECT_EQ(s.daddr, ip("224.0.0.2"));
	KT_EXPECT_EQ(s.group, ip("239.2.2.2"));
	testnic::remove(n);
}

KTEST(igmp, another_hosts_report_cancels_ours_and_with_it_the_leave)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	IN_DEV_CONF_SET(idev(n), IPV4_DEVCONF_FORCE_IGMP_VERSION, 2);
	tap_up tap(n->dev);
	join(n->dev, "239.3.3.3");
	const u8 report[8] = {0x16, 0, 0, 0, 239, 3, 3, 3};
	// This must follow the join with no wait between them. Our first report is due two ticks
	// later, and the foreign one has to arrive while it is still pending.
	receive_igmp(n, report, 8, "239.3.3.3", "10.0.0.7");
	u64 t0 = get_jiffies_64();
	until(t0 + 30000);
	KT_EXPECT_EQ(nframes, 0);
	leave(n->dev, "239.3.3.3");
	// The card was not the last to report the group, so it leaves without a message; compare the
	// test above, where it was.
	KT_EXPECT_EQ(nframes, 0);
	testnic::remove(n);
}

// The queries build on each other: the interface starts in version 3, drops to 2 and then to 1,
// and each answer must have the form of the version just heard. It runs at the mounts stage
// because it reads a file under /proc.
KTEST_AT(KT_STAGE_MOUNTS, igmp, queries_of_each_version_set_the_delay_and_the_version_in_force)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	tap_up tap(n->dev);
	join(n->dev, "239.4.4.4");
	until(get_jiffies_64() + 10010 + 2);
	// The join's own reports are over by now, so each frame from this index on answers a query.
	int before = nframes;

	/* Version 2, code 100: a report within 10 s, of version 2. */
	receive_igmp(n, V2_QUERY_100, 8);
	mc_group *g = idev(n)->mc_list;
	while (g && g->multiaddr != ip("239.4.4.4"))
		g = g->next;
	KT_ASSERT_NOT_NULL(g);
	KT_EXPECT_TRUE(g->tm_running);
	// The signed difference stays right when jiffies wraps between now and the expiry.
	KT_EXPECT_TRUE((long)(g->timer.expires - jiffies) <= 10000 + 2);
	// One tick beyond the latest expiry of 10000 + 2.
	until(get_jiffies_64() + 10003);
	KT_ASSERT_EQ(nframes, before + 1);
	KT_EXPECT_EQ(decode(frames[before]).type, 0x16);

	/* Version 1: the interface speaks version 1 for 400 s. */
	receive_igmp(n, V1_QUERY, 8);
	char text[512];
	proct::mounted m;
	KT_ASSERT_TRUE(proct::read_file("/proc/net/igmp", text, sizeof(text), 7) > 0);
	char want[64];
	snprintf(want, sizeof(want), "%d\t%-10s: %5d %7s\n", n->dev->ifindex, n->dev->name, 2, "V1");
	KT_EXPECT_NOT_NULL(strstr(text, want));
	// A version 1 query carries no delay of its own; the answer still comes within 10 s.
	until(get_jiffies_64() + 10003);
	KT_ASSERT_EQ(nframes, before + 2);
	KT_EXPECT_EQ(decode(frames[before + 1]).type, 0x12);
	/* A version 1 member never says it leaves. */
	leave(n->dev, "239.4.4.4");
	KT_EXPECT_EQ(nframes, before + 2);
	testnic::remove(n);
}

KTEST(igmp, a_general_version_3_query_with_sources_is_ignored_and_without_them_answered)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	tap_up tap(n->dev);
	join(n->dev, "239.5.5.5");
	until(get_jiffies_64() + 10010 + 2);
	int before = nframes;
	/* Code 10: within 1 s; robustness 3. */
	const u8 with_src[16] = {0x11, 10, 0, 0, 0, 0, 0, 0, 3, 0, 0, 1, 10, 0, 0, 9};
	receive_igmp(n, with_src, 16);
	KT_EXPECT_FALSE(idev(n)->mr_gq_running);
	const u8 general[12] = {0x11, 10, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
	receive_igmp(n, general, 12);
	KT_EXPECT_TRUE(idev(n)->mr_gq_running);
	KT_EXPECT_EQ(idev(n)->mr_qrv, 3);
	// Code 10 is ten tenths of a second, kept as 1000 ticks.
	KT_EXPECT_EQ(idev(n)->mr_maxdelay, 1000ul);
	until(get_jiffies_64() + 1003);
	KT_ASSERT_EQ(nframes, before + 1);
	KT_ASSERT_EQ(records(decode(frames[before]), recs, 8), 1);
	KT_EXPECT_EQ(recs[0].type, IGMPV3_MODE_IS_EXCLUDE);
	KT_EXPECT_EQ(recs[0].group, ip("239.5.5.5"));
	testnic::remove(n);
}

KTEST(igmp, version_3_response_codes_decode_to_tenths_of_a_second)
{
	// Codes below 128 stand for themselves. Above that the low four bits are a mantissa and the
	// next three an exponent: (mantissa + 16) << (exponent + 3). 0x8f gives 31 << 3 = 248, and
	// 0xff gives 31 << 10 = 31744.
	const struct {
		u8 code;
		unsigned long tenths;
	} cases[] = {{0, 0}, {100, 100}, {127, 127}, {0x80, 128}, {0x8f, 248}, {0xff, 31744}};
	for (const auto &c : cases)
		KT_EXPECT_EQ(igmpv3_mrc(c.code), c.tenths);
}

KTEST(igmp, an_include_filter_switches_the_group_and_reports_a_change_to_include_its_source)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	tap_up tap(n->dev);
	__be32 s1 = ip("10.9.9.1");
	u64 t0 = get_jiffies_64();
	/* What a socket's include filter {S1} does to a group nobody else uses. */
	join(n->dev, "239.6.6.6");
	add_src(n, "239.6.6.6", MCAST_INCLUDE, 1, &s1);
	// Drops the exclude filter that join() counted; it has no sources, hence 0 and null. All three
	// calls finish before the first report is due, so the wire shows only their net effect and no
	// change to exclude.
	del_src(n, "239.6.6.6", MCAST_EXCLUDE, 0, nullptr);
	until(t0 + 2 + 10000 + 2);
	KT_ASSERT_EQ(nframes, 2);
	for (int i = 0; i < 2; i++) {
		KT_ASSERT_EQ(records(decode(frames[i]), recs, 8), 1);
		KT_EXPECT_EQ(recs[0].type, IGMPV3_CHANGE_TO_INCLUDE);
		KT_ASSERT_EQ(recs[0].nsrcs, 1);
		KT_EXPECT_EQ(recs[0].srcs[0], s1);
	}

	/* The filter goes: its source is blocked twice, then the tombstone is freed. */
	until(t0 + 30010);
	int before = nframes;
	del_src(n, "239.6.6.6", MCAST_INCLUDE, 1, &s1);
	leave(n->dev, "239.6.6.6");
	until(get_jiffies_64() + 2 + 20004 + 10);
	// A lower bound, since the source's block and the group's own change may go out in separate
	// reports.
	KT_EXPECT_TRUE(nframes >= before + 2);
	for (int i = before; i < nframes; i++) {
		int nrec = records(decode(frames[i]), recs, 8);
		for (int r = 0; r < nrec; r++)
			KT_EXPECT_TRUE(recs[r].type == IGMPV3_BLOCK_OLD_SOURCES || recs[r].type == IGMPV3_CHANGE_TO_INCLUDE);
	}
	// Decoded again, because the loop above left the last frame's records in recs.
	KT_ASSERT_EQ(records(decode(frames[before]), recs, 8), 1);
	KT_EXPECT_EQ(recs[0].type, IGMPV3_BLOCK_OLD_SOURCES);
	KT_EXPECT_EQ(recs[0].srcs[0], s1);
	KT_EXPECT_NULL(idev(n)->mc_tomb);
	testnic::remove(n);
}

KTEST(igmp, current_state_records_list_only_sources_every_exclude_filter_names)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	tap_up tap(n->dev);
	__be32 both[2] = {ip("10.9.9.1"), ip("10.9.9.2")};
	/* Two filters exclude S1, one of them S2 as well. */
	join(n->dev, "239.7.7.7");
	join(n->dev, "239.7.7.7");
	add_src(n, "239.7.7.7", MCAST_EXCLUDE, 2, both, 1);
	// Only both[0] is passed. S1 is now named by two filters out of two, S2 by one out of two, and
	// a source is shut out only when every exclude filter names it.
	add_src(n, "239.7.7.7", MCAST_EXCLUDE, 1, both, 1);
	until(get_jiffies_64() + 30010);
	int before = nframes;
	rtnl_lock();
	// Null reports all groups at once. The frame is out when the call returns, so no wait follows.
	igmpv3_send_report(idev(n), nullptr);
	rtnl_unlock();
	KT_ASSERT_EQ(nframes, before + 1);
	KT_ASSERT_EQ(records(decode(frames[before]), recs, 8), 1);
	KT_EXPECT_EQ(recs[0].type, IGMPV3_MODE_IS_EXCLUDE);
	KT_ASSERT_EQ(recs[0].nsrcs, 1);
	KT_EXPECT_EQ(recs[0].srcs[0], both[0]);

	/* Received multicast: S1 is blocked, S2 and others pass, IGMP always. */
	in_device *in_dev = idev(n);
	rcu_read_lock();
	KT_EXPECT_EQ(ip_check_mc_rcu(in_dev, ip("239.7.7.7"), both[0], 17), 0);
	KT_EXPECT_EQ(ip_check_mc_rcu(in_dev, ip("239.7.7.7"), both[1], 17), 1);
	KT_EXPECT_EQ(ip_check_mc_rcu(in_dev, ip("239.7.7.7"), ip("10.9.9.3"), 17), 1);
	KT_EXPECT_EQ(ip_check_mc_rcu(in_dev, ip("239.7.7.7"), both[0], 2), 1);
	// With a zero source there is nothing to match against the filters, and membership of the
	// group decides. The next check shows that IGMP too is refused for a group not joined.
	KT_EXPECT_EQ(ip_check_mc_rcu(in_dev, ip("239.7.7.7"), 0, 17), 1);
	KT_EXPECT_EQ(ip_check_mc_rcu(in_dev, ip("239.8.8.8"), 0, 2), 0);
	rcu_read_unlock();
	testnic::remove(n);
}

KTEST(igmp, a_report_larger_than_the_mtu_is_split_unless_its_record_may_be_truncated)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	tap_up tap(n->dev);
	static __be32 srcs[400];
	for (int i = 0; i < 400; i++)
		srcs[i] = htonl(0x0a0a0000u + (u32)i + 1);
	/* 1500 - 24 - 8 leaves room for a record of 365 sources. */
	join(n->dev, "239.9.9.9");
	add_src(n, "239.9.9.9", MCAST_INCLUDE, 400, srcs);
	del_src(n, "239.9.9.9", MCAST_EXCLUDE, 0, nullptr);
	until(get_jiffies_64() + 30010);
	int before = nframes;
	rtnl_lock();
	igmpv3_send_report(idev(n), nullptr);
	rtnl_unlock();
	KT_ASSERT_EQ(nframes, before + 2);
	// The full frame is 14 of Ethernet, 24 of IP header, 8 of report head, 8 of record head and
	// 365 * 4 = 1460 of sources.
	KT_EXPECT_EQ(frames[before].len, 14u + 1500u);
	KT_ASSERT_EQ(records(decode(frames[before]), recs, 8), 1);
	KT_EXPECT_EQ(recs[0].type, IGMPV3_MODE_IS_INCLUDE);
	KT_EXPECT_EQ(recs[0].nsrcs, 365);
	KT_EXPECT_TRUE(decode(frames[before]).igmp_ok);
	KT_ASSERT_EQ(records(decode(frames[before + 1]), recs, 8), 1);
	// The remaining 400 - 365 sources, in their order: index 34 here is the last one added. An
	// include list can be split because a router adds the parts together.
	KT_EXPECT_EQ(recs[0].nsrcs, 35);
	KT_EXPECT_EQ(recs[0].srcs[34], srcs[399]);

	/* The same sources excluded by the only filter: one record, cut at the MTU. */
	join(n->dev, "239.9.9.10");
	add_src(n, "239.9.9.10", MCAST_EXCLUDE, 400, srcs, 1);
	until(get_jiffies_64() + 30010);
	before = nframes;
	// New groups go to the head of the list, so the one just joined is first.
	mc_group *g = idev(n)->mc_list;
	KT_ASSERT_EQ(g->multiaddr, ip("239.9.9.10"));
	rtnl_lock();
	igmpv3_send_report(idev(n), g);
	rtnl_unlock();
	KT_ASSERT_EQ(nframes, before + 1);
	KT_ASSERT_EQ(records(decode(frames[before]), recs, 8), 1);
	KT_EXPECT_EQ(recs[0].type, IGMPV3_MODE_IS_EXCLUDE);
	// The other 35 sources are dropped. Exclude records cannot be split: each part alone would ask
	// for the sources listed in the other.
	KT_EXPECT_EQ(recs[0].nsrcs, 365);
	testnic::remove(n);
}

KTEST_AT(KT_STAGE_MOUNTS, igmp, proc_files_list_each_devices_groups_and_sources)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	tap_up tap(n->dev);
	IN_DEV_CONF_SET(idev(n), IPV4_DEVCONF_FORCE_IGMP_VERSION, 2);
	join(n->dev, "239.1.2.3");
	__be32 s = ip("10.1.1.1");
	add_src(n, "239.1.2.3", MCAST_EXCLUDE, 1, &s, 1);
	// The group's three reports are over by then, so its timer column reads as stopped.
	until(get_jiffies_64() + 30010);

	static char text[2048];
	proct::mounted m;
	KT_ASSERT_TRUE(proct::read_file("/proc/net/igmp", text, sizeof(text), 7) > 0);
	KT_EXPECT_TRUE(strncmp(text, "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n", 60) == 0);
	char want[256];
	/* The newest group first; addresses as the stored words print on this little-endian machine. */
	snprintf(want, sizeof(want),
		 "%d\t%-10s: %5d %7s\n\t\t\t\t030201EF     1 0:00000000\t\t1\n\t\t\t\t010000E0     1 0:00000000\t\t0\n",
		 n->dev->ifindex, n->dev->name, 2, "V2");
	// The stored bytes ef 01 02 03 read as the word 030201EF. The last column is 1 for the group
	// the card reported itself and 0 for 224.0.0.1.
	KT_EXPECT_NOT_NULL(strstr(text, want));

	KT_ASSERT_TRUE(proct::read_file("/proc/net/mcfilter", text, sizeof(text), 7) > 0);
	KT_EXPECT_TRUE(strncmp(text, "Idx Device        MCA        SRC    INC    EXC\n", 47) == 0);
	// Unlike the other file, this one prints addresses in host order. The counts say that no
	// include filter and one exclude filter name the source.
	snprintf(want, sizeof(want), "%3d %6.6s 0xef010203 0x0a010101      0      1\n", n->dev->ifindex, n->dev->name);
	KT_EXPECT_NOT_NULL(strstr(text, want));
	testnic::remove(n);
}

KTEST(igmp, a_group_and_source_query_is_answered_only_for_sources_the_filter_lets_in)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	tap_up tap(n->dev);
	__be32 s1 = ip("10.9.9.1");
	/* 239.9.9.1 includes S1; 239.9.9.2 excludes nothing; 239.9.9.3 excludes S1 in its only filter. */
	join(n->dev, "239.9.9.1");
	add_src(n, "239.9.9.1", MCAST_INCLUDE, 1, &s1);
	del_src(n, "239.9.9.1", MCAST_EXCLUDE, 0, nullptr);
	join(n->dev, "239.9.9.2");
	join(n->dev, "239.9.9.3");
	add_src(n, "239.9.9.3", MCAST_EXCLUDE, 1, &s1, 1);
	until(get_jiffies_64() + 30010);
	const struct {
		const char *group;
		const char *srcs[2];
		bool answered;
		const char *listed; /* the one source of the answer's record, if any */
	} cases[] = {
		{ "239.9.9.1", { "10.9.9.1" }, true, "10.9.9.1" },
		{ "239.9.9.1", { "10.9.9.2" }, false, nullptr },
		{ "239.9.9.2", { "10.9.9.1" }, true, nullptr },
		{ "239.9.9.3", { "10.9.9.1" }, false, nullptr },
		{ "239.9.9.3", { "10.9.9.1", "10.9.9.2" }, true, nullptr },
	};
	for (auto &c : cases) {
		/* Code 10: within 1 s. */
		u8 q[20] = { 0x11, 10, 0, 0 };
		__be32 g = ip(c.group);
		memcpy(q + 4, &g, 4);
		q[8] = 2;
		u16 nsrcs = c.srcs[1] ? 2 : 1;
		q[11] = (u8)nsrcs;
		for (int i = 0; i < nsrcs; i++) {
			__be32 s = ip(c.srcs[i]);
			memcpy(q + 12 + 4 * i, &s, 4);
		}
		int before = nframes;
		receive_igmp(n, q, 12 + 4 * nsrcs, c.group);
		// Waits out the longest delay, so that no answer is left pending when the next case
		// queries the same group.
		until(get_jiffies_64() + 1000 + 3);
		KT_EXPECT_EQ(nframes - before, c.answered ? 1 : 0);
		if (nframes - before != (c.answered ? 1 : 0))
			printk(KERN_INFO "case: %s, %d sources\n", c.group, nsrcs);
		// Without a new frame, frames[before] would not hold an answer to this query.
		if (!c.answered || nframes == before)
			continue;
		KT_ASSERT_EQ(records(decode(frames[before]), recs, 8), 1);
		KT_EXPECT_EQ(recs[0].group, g);
		if (c.listed) {
			KT_EXPECT_EQ(recs[0].type, IGMPV3_MODE_IS_INCLUDE);
			KT_ASSERT_EQ(recs[0].nsrcs, 1);
			KT_EXPECT_EQ(recs[0].srcs[0], ip(c.listed));
		}
	}
	testnic::remove(n);
}
