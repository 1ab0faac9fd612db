/* Statistics dumps as netlink attributes, and the rate estimator on the virtual clock. */
#include <net/gen_stats.h>
#include <net/netlink.h>
#include <net/sch_generic.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/ktest.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include "tests/net/test_nic.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

namespace {

/* One attribute as it lies in the message: header, then payload. */
struct attr_at {
	// Points straight into the skb's data, so the view is valid only while that buffer is neither
	// freed nor reused.
	const u8 *p;
	// The stored length covers the 4-byte header but not the padding after the payload. It is read
	// byte by byte, so the order is little-endian whatever the alignment.
	u16 len() const { return (u16)(p[0] | p[1] << 8); }
	u16 type() const { return (u16)(p[2] | p[3] << 8); }
	const u8 *payload() const { return p + 4; }
	// Rounds up to the 4-byte boundary where the next attribute starts: an attribute of length 10
	// is stepped over by 12 bytes.
	attr_at next() const { return { p + NLA_ALIGN(len()) }; }
};

// The top byte is widened to u32 before its shift, since a value of 128 or more shifted by 24 does
// not fit a signed int.
u32 le32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

// The tests pass its address where the calls take a lock. Whether the lock is held is judged
// through in_softirq(), not through this variable.
int lock_object;

} // namespace

KTEST(gen_stats, a_dump_nests_the_attributes_then_appends_the_flat_copies)
{
	kt_irqs_on irqs;
	skbuff *skb = alloc_skb(512, GFP_KERNEL);
	// The byte count is wider than 32 bits, so a copy that kept only the low word would show in
	// the nested attribute.
	gnet_stats_basic_packed b = { 0x1122334455ull, 77 };
	gnet_stats_rate_est r = { 5000, 40 };
	gnet_stats_queue q = { 3, 4500, 9, 2, 6 };
	char app[6] = { 'a', 'b', 'c', 'd', 'e', 'f' };
	gnet_dump d;

	// 7 is the type of the nest, 3 that of the flat record and 4 that of the flat copy of the
	// application data.
	KT_ASSERT_EQ(gnet_stats_start_copy_compat(skb, 7, 3, 4, &lock_object, &d), 0);
	KT_EXPECT_TRUE(in_softirq());
	KT_ASSERT_EQ(gnet_stats_copy_basic(&d, &b), 0);
	// With a null counter pointer the rate is copied although no estimator was ever started for r.
	KT_ASSERT_EQ(gnet_stats_copy_rate_est(&d, nullptr, &r), 0);
	KT_ASSERT_EQ(gnet_stats_copy_queue(&d, &q), 0);
	KT_ASSERT_EQ(gnet_stats_copy_app(&d, app, sizeof(app)), 0);
	KT_ASSERT_EQ(gnet_stats_finish_copy(&d), 0);
	KT_EXPECT_FALSE(in_softirq());

	attr_at nest = { skb->data };
	KT_EXPECT_EQ(nest.type(), 7);
	// Header 4, basic 4 + 16, rate 4 + 8, queue 4 + 20, and application data 4 + 6 padded to 12,
	// which makes 72.
	KT_EXPECT_EQ(nest.len(), 4 + 20 + 12 + 24 + 12);
	attr_at a = { nest.payload() };
	KT_EXPECT_EQ(a.type(), TCA_STATS_BASIC);
	KT_EXPECT_EQ(a.len(), 20);
	// Eight bytes of byte count, four of packet count, then four bytes of tail padding that must
	// go out as zeros.
	static const u8 basic[16] = { 0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 77, 0, 0, 0, 0, 0, 0, 0 };
	KT_EXPECT_MEMEQ(a.payload(), basic, 16);
	a = a.next();
	KT_EXPECT_EQ(a.type(), TCA_STATS_RATE_EST);
	KT_EXPECT_EQ(le32(a.payload()), 5000u);
	KT_EXPECT_EQ(le32(a.payload() + 4), 40u);
	a = a.next();
	KT_EXPECT_EQ(a.type(), TCA_STATS_QUEUE);
	KT_EXPECT_EQ(a.len(), 24);
	KT_EXPECT_EQ(le32(a.payload() + 8), 9u);
	a = a.next();
	KT_EXPECT_EQ(a.type(), TCA_STATS_APP);
	KT_EXPECT_EQ(a.len(), 10);
	KT_EXPECT_MEMEQ(a.payload(), app, 6);

	attr_at flat = nest.next();
	KT_EXPECT_EQ(flat.type(), 3);
	KT_EXPECT_EQ(flat.len(), 44);
	/* bytes, packets, drops, overlimits, bps, pps, qlen, backlog */
	const u8 *f = flat.payload();
	KT_EXPECT_EQ(le32(f), 0x22334455u);
	KT_EXPECT_EQ(le32(f + 8), 77u);
	// These follow the 8-byte byte count and the 4-byte packet count. The requeue count 2 has no
	// place in the flat record, and the closing 0 is its tail padding.
	u32 words[] = { 9, 6, 5000, 40, 3, 4500, 0 };
	for (int i = 0; i < 7; i++)
		KT_EXPECT_EQ(le32(f + 12 + 4 * i), words[i]);
	attr_at xst = flat.next();
	KT_EXPECT_EQ(xst.type(), 4);
	KT_EXPECT_MEMEQ(xst.payload(), app, 6);
	KT_EXPECT_EQ(skb->len, (unsigned)(72 + 44 + 12));
	kfree_skb(skb);

	/* Without a nested type only the flat record is written, at finish. */
	skb = alloc_skb(512, GFP_KERNEL);
	KT_ASSERT_EQ(gnet_stats_start_copy_compat(skb, 0, 3, 0, &lock_object, &d), 0);
	KT_ASSERT_EQ(gnet_stats_copy_basic(&d, &b), 0);
	KT_ASSERT_EQ(gnet_stats_copy_queue(&d, &q), 0);
	// The copies only collect values in d until the finish call, so the message is still empty
	// here.
	KT_EXPECT_EQ(skb->len, 0u);
	KT_ASSERT_EQ(gnet_stats_finish_copy(&d), 0);
	KT_EXPECT_EQ(skb->len, 44u);
	KT_EXPECT_EQ(attr_at{ skb->data }.type(), 3);
	kfree_skb(skb);
}

KTEST(gen_stats, a_copy_that_does_not_fit_fails_with_the_lock_released)
{
	kt_irqs_on irqs;
	skbuff *skb = alloc_skb(32, GFP_KERNEL);
	// Leaves exactly 24 bytes: the nest header takes 4 and the basic attribute 20, so the queue
	// attribute finds no room.
	skb_put(skb, (unsigned)skb_tailroom(skb) - 24);
	gnet_stats_basic_packed b = {};
	gnet_stats_queue q = {};
	gnet_dump d;
	KT_ASSERT_EQ(gnet_stats_start_copy(skb, 7, &lock_object, &d), 0);
	KT_ASSERT_EQ(gnet_stats_copy_basic(&d, &b), 0);
	// A failing copy drops the lock itself, so no finish call may follow it.
	KT_EXPECT_EQ(gnet_stats_copy_queue(&d, &q), -1);
	KT_EXPECT_FALSE(in_softirq());
	kfree_skb(skb);

	skb = alloc_skb(0, GFP_KERNEL);
	// Fills whatever room the allocation was rounded up to, so that even the nest header cannot be
	// written.
	skb_put(skb, (unsigned)skb_tailroom(skb));
	KT_EXPECT_EQ(gnet_stats_start_copy(skb, 7, &lock_object, &d), -1);
	KT_EXPECT_FALSE(in_softirq());
	kfree_skb(skb);
}

KTEST(gen_stats, estimator_options_outside_the_intervals_are_refused)
{
	kt_irqs_on irqs;
	gnet_stats_basic_packed b = {};
	gnet_stats_rate_est r = {};
	// Each row is a raw attribute: length, type, then the interval as a signed byte and the
	// smoothing shift. Intervals -2 to 3 are taken, -3 and 4 are just outside, and a payload of
	// one byte is too short.
	struct {
		u8 bytes[8];
		int len;
		int result;
	} cases[] = {
		{ { 6, 0, 1, 0, (u8)-3, 0 }, 6, -EINVAL },
		{ { 6, 0, 1, 0, 4, 0 }, 6, -EINVAL },
		{ { 5, 0, 1, 0, 0 }, 5, -EINVAL },
		{ { 6, 0, 1, 0, (u8)-2, 3 }, 6, 0 },
		{ { 6, 0, 1, 0, 3, 3 }, 6, 0 },
	};
	rtnl_lock();
	for (auto &c : cases) {
		KT_EXPECT_EQ(gen_new_estimator(&b, &r, &lock_object, reinterpret_cast<nlattr *>(c.bytes)), c.result);
		KT_EXPECT_EQ(gen_estimator_active(&b, &r), c.result == 0);
		// Runs for the refused rows as well, where there is no estimator to kill.
		gen_kill_estimator(&b, &r);
		KT_EXPECT_FALSE(gen_estimator_active(&b, &r));
	}
	rtnl_unlock();
	/* A queueing module dumps its counters and estimates its rates. */
	static const offered_symbol calls[] = {
		OFFERED(gnet_stats_start_copy_compat),
		OFFERED(gnet_stats_start_copy),
		OFFERED(gnet_stats_copy_basic),
		OFFERED(gnet_stats_copy_rate_est),
		OFFERED(gnet_stats_copy_queue),
		OFFERED(gnet_stats_copy_app),
		OFFERED(gnet_stats_finish_copy),
		OFFERED(gen_new_estimator),
		OFFERED(gen_kill_estimator),
		OFFERED(gen_replace_estimator),
		OFFERED(gen_estimator_active),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(gen_stats, with_no_smoothing_the_estimate_is_the_last_intervals_rate)
{
	testnic::irqs_on on;
	// The counters start above zero, so an estimate that took in traffic from before the estimator
	// would be too high.
	gnet_stats_basic_packed b = { 5000, 100 };
	gnet_stats_rate_est r = {};
	u8 opt[8] = { 6, 0, 1, 0, 0, 0 }; /* one second, ewma_log 0 */
	KT_ASSERT_EQ(gen_new_estimator(&b, &r, &lock_object, reinterpret_cast<nlattr *>(opt)), 0);
	b.bytes += 1000;
	b.packets += 10;
	// The extra 100 ms puts the check after the first one-second tick. The later sleep of 1000 ms
	// keeps that distance from the second.
	msleep(1100);
	KT_EXPECT_EQ(r.bps, 1000u);
	KT_EXPECT_EQ(r.pps, 10u);
	b.bytes += 3000;
	b.packets += 3;
	msleep(1000);
	KT_EXPECT_EQ(r.bps, 3000u);
	KT_EXPECT_EQ(r.pps, 3u);

	/* A dump copies the rate only while an estimator runs for the pair. */
	skbuff *skb = alloc_skb(128, GFP_KERNEL);
	gnet_dump d;
	rtnl_lock();
	KT_ASSERT_EQ(gnet_stats_start_copy(skb, 7, &lock_object, &d), 0);
	KT_ASSERT_EQ(gnet_stats_copy_rate_est(&d, &b, &r), 0);
	KT_ASSERT_EQ(gnet_stats_finish_copy(&d), 0);
	// The nest header of 4 bytes and the rate attribute of 12. Once the estimator is killed, just
	// the 4 bytes of the empty nest remain.
	KT_EXPECT_EQ(skb->len, 16u);
	gen_kill_estimator(&b, &r);
	skb_trim(skb, 0);
	KT_ASSERT_EQ(gnet_stats_start_copy(skb, 7, &lock_object, &d), 0);
	KT_ASSERT_EQ(gnet_stats_copy_rate_est(&d, &b, &r), 0);
	KT_ASSERT_EQ(gnet_stats_finish_copy(&d), 0);
	KT_EXPECT_EQ(skb->len, 4u);
	rtnl_unlock();
	kfree_skb(skb);

	/* Killed, it moves no more. */
	b.bytes += 100000;
	msleep(1100);
	KT_EXPECT_EQ(r.bps, 3000u);
}
