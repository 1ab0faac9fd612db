/* The inet peer store: lookups, the AVL tree under insertions and collection, the idle limit, the rate bucket, flushes. */
#include <net/inetpeer.h>
#include <qarno/byteorder.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include "tests/ktest/exported.h"
#include "tests/net/test_nic.h"

namespace {

/* The tunables as the test sets them, restored at the end. */
struct tunables {
	int threshold = inet_peer_threshold, minttl = inet_peer_minttl, maxttl = inet_peer_maxttl;
	~tunables()
	{
		inet_peer_threshold = threshold;
		inet_peer_minttl = minttl;
		inet_peer_maxttl = maxttl;
	}
};

__be32 addr(u32 host_order) { return htonl(host_order); }

/* Checks order, balance and heights below p; its height, or -1 on a fault. */
int check(const inet_peer *p, const inet_peer *lo, const inet_peer *hi, int *count)
{
	if (!p->avl_height)
		return 0;
	++*count;
	if ((lo && lo->daddr.a[0] >= p->daddr.a[0]) || (hi && hi->daddr.a[0] <= p->daddr.a[0]))
		return -1;
	int l = check(p->avl_left, lo, p, count), r = check(p->avl_right, p, hi, count);
	if (l < 0 || r < 0 || l > r + 1 || r > l + 1)
		return -1;
	int h = (l > r ? l : r) + 1;
	return (u32)h == p->avl_height ? h : -1;
}

/* Whether the tree is a valid AVL tree holding exactly total records. */
bool sound(const inet_peer_base *b)
{
	int count = 0;
	int h = check(b->root, nullptr, nullptr, &count);
	if (h < 0 || count != b->total)
		printk(KERN_INFO "height %d, %d records, total %d\n", h, count, b->total);
	return h >= 0 && count == b->total;
}

} // namespace

KTEST(inetpeer, a_miss_without_creation_returns_none_and_creation_makes_the_record)
{
	testnic::irqs_on on;
	inet_peer_base b;
	inet_peer_base_init(&b);
	/* The first lookup adopts the family's generation: a flush of the empty tree. */
	KT_EXPECT_NULL(inet_getpeer_v4(&b, addr(0x0a000001), 0));
	KT_EXPECT_EQ(b.flush_seq, 0);
	unsigned seq = b.seq.sequence;
	KT_EXPECT_NULL(inet_getpeer_v4(&b, addr(0x0a000001), 0));
	KT_EXPECT_EQ(b.seq.sequence, seq); /* no writer section */
	inet_peer *p = inet_getpeer_v4(&b, addr(0x0a000001), 1);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(p->refcnt, 1);
	KT_EXPECT_EQ(p->metrics[0], 0xffffffffu);
	KT_EXPECT_EQ(p->avl_height, 1u);
	KT_EXPECT_EQ(b.total, 1);
	KT_EXPECT_EQ(inet_getpeer_v4(&b, addr(0x0a000001), 0), p);
	KT_EXPECT_EQ(p->refcnt, 2);
	inet_putpeer(p);
	inet_putpeer(p);
	KT_EXPECT_EQ(p->refcnt, 0);
	KT_EXPECT_EQ(p->dtime, (u32)jiffies);
}

KTEST(inetpeer, the_tree_stays_balanced_through_insertions_and_collection)
{
	testnic::irqs_on on;
	tunables t;
	inet_peer_base b;
	inet_peer_base_init(&b);
	/* Ascending, descending and scattered keys drive every rotation. */
	constexpr int N = 600;
	inet_peer *held[N];
	for (int i = 0; i < N; i++) {
		u32 k = i < 200 ? 1000 + i : i < 400 ? 5000 - i : (u32)(i * 2654435761u);
		held[i] = inet_getpeer_v4(&b, k, 1);
		KT_ASSERT_NOT_NULL(held[i]);
	}
	KT_EXPECT_TRUE(sound(&b));
	KT_EXPECT_EQ(b.total, N);
	KT_EXPECT_LE(b.root->avl_height, 14u); /* 1.44 log2(600) */

	/* Every other record let go; at the threshold any unreferenced record on a path goes. */
	for (int i = 0; i < N; i += 2)
		inet_putpeer(held[i]);
	inet_peer_threshold = 1;
	for (u32 k = 0; k < 3000; k += 7) {
		inet_peer *p = inet_getpeer_v4(&b, k * 2654435761u + 3, 1);
		if (p)
			inet_putpeer(p);
		KT_ASSERT_TRUE(sound(&b));
	}
	/* The held ones are all still there. */
	for (int i = 1; i < N; i += 2)
		KT_EXPECT_EQ(inet_getpeer(&b, &held[i]->daddr, 0), held[i]);
	KT_EXPECT_LT(b.total, N);
}

KTEST(inetpeer, only_records_idle_longer_than_the_limit_are_collected)
{
	testnic::irqs_on on;
	tunables t;
	inet_peer_threshold = 10;
	inet_peer_minttl = 1000;
	inet_peer_maxttl = 3000;
	inet_peer_base b;
	inet_peer_base_init(&b);
	inet_peer *a = inet_getpeer_v4(&b, addr(0x0a000002), 1);
	inet_putpeer(a);
	/* One record of ten: the limit is 3000 - (2 * 1 / 10) * 1000 = 3000. */
	msleep(2500); /* well inside the limit: a late tick on the emulator is no collection */
	inet_putpeer(inet_getpeer_v4(&b, addr(0x0a000003), 1));
	KT_EXPECT_EQ(b.total, 2);
	KT_EXPECT_EQ(inet_getpeer_v4(&b, addr(0x0a000002), 0), a);
	inet_putpeer(a);
	/* Five records: 3000 - 1000 = 2000 of idleness is enough. */
	for (u32 k = 4; k < 7; k++)
		inet_putpeer(inet_getpeer_v4(&b, addr(0x0a000000 + k), 1));
	KT_EXPECT_EQ(b.total, 5);
	msleep(2010);
	/* 0x0a000001 walks through the root: every record on its path goes. */
	inet_putpeer(inet_getpeer_v4(&b, addr(0x0a000001), 1));
	KT_EXPECT_LT(b.total, 5);
	KT_EXPECT_TRUE(sound(&b));
}

KTEST(inetpeer, the_rate_bucket_allows_a_burst_of_six_then_one_per_timeout)
{
	testnic::irqs_on on;
	inet_peer_base b;
	inet_peer_base_init(&b);
	inet_peer *p = inet_getpeer_v4(&b, addr(0xc0a80001), 1);
	KT_EXPECT_TRUE(inet_peer_xrlim_allow(nullptr, 1000));
	for (int i = 0; i < 6; i++)
		KT_EXPECT_TRUE(inet_peer_xrlim_allow(p, 1000));
	KT_EXPECT_FALSE(inet_peer_xrlim_allow(p, 1000));
	msleep(1000);
	KT_EXPECT_TRUE(inet_peer_xrlim_allow(p, 1000));
	KT_EXPECT_FALSE(inet_peer_xrlim_allow(p, 1000));
	inet_putpeer(p);
}

KTEST(inetpeer, a_family_flush_empties_every_base_at_its_next_lookup)
{
	testnic::irqs_on on;
	inet_peer_base b;
	inet_peer_base_init(&b);
	inet_peer *kept = inet_getpeer_v4(&b, addr(0x0a000001), 1);
	inet_putpeer(inet_getpeer_v4(&b, addr(0x0a000002), 1));
	KT_EXPECT_EQ(b.total, 2);
	inetpeer_invalidate_family(2);
	KT_EXPECT_NULL(inet_getpeer_v4(&b, addr(0x0a000002), 0));
	KT_EXPECT_EQ(b.total, 0);
	/* The old tree's referenced record stays usable until released. */
	KT_EXPECT_EQ(kept->refcnt, 1);
	kept->rate_tokens = 5;
	inet_peer *fresh = inet_getpeer_v4(&b, addr(0x0a000001), 1);
	KT_EXPECT_NE(fresh, kept);
	inet_putpeer(fresh);
	inet_putpeer(kept);
	static const offered_symbol calls[] = {OFFERED(inetpeer_invalidate_family)};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
