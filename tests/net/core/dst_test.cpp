/* The destination cache: release, destruction down a bundle, the collector's back-off, device events, metrics copies. */
#include <net/dst.h>
#include <net/net_namespace.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include "tests/ktest/exported.h"
#include "tests/net/test_nic.h"

namespace {

constexpr int RTAX_MTU = 2, RTAX_HOPLIMIT = 10; /* route metric numbers */

int destroyed;
dst_cache_entry *last_destroyed;
void count_destroy(dst_cache_entry *dst)
{
	destroyed++;
	last_destroyed = dst;
}

/* A family of the test's own, its entries counted as they are destroyed. */
struct family {
	dst_ops ops = {};
	family()
	{
		ops.family = 2;
		ops.destroy = count_destroy;
		ops.cow_metrics = dst_cow_metrics_generic;
		ops.kmem_cachep = kmem_cache_create("dst_test", sizeof(dst_cache_entry), 0, 0, nullptr);
		destroyed = 0;
	}
	~family() { kmem_cache_destroy(ops.kmem_cachep); }
	dst_cache_entry *alloc(int refs, unsigned short flags = 0, net_device *dev = nullptr)
	{
		return static_cast<dst_cache_entry *>(dst_alloc(&ops, dev, refs, DST_OBSOLETE_FORCE_CHK, flags));
	}
};

int handler_ran;
int mark_input(skbuff *) { return ++handler_ran; }

} // namespace

KTEST(dst, a_new_entry_shares_the_default_metrics_and_discards)
{
	testnic::irqs_on on;
	family f;
	dst_cache_entry *d = f.alloc(1, DST_HOST);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_TRUE(dst_metrics_read_only(d));
	KT_EXPECT_EQ(dst_metrics_ptr(d), dst_default_metrics);
	KT_EXPECT_EQ(dst_default_metrics[DST_METRICS_MAX], 0xdeadbeefu);
	KT_EXPECT_EQ(d->path, d);
	KT_EXPECT_EQ(d->output, dst_discard);
	KT_EXPECT_EQ(d->obsolete, DST_OBSOLETE_FORCE_CHK);
	KT_EXPECT_EQ(f.ops.entries, 1);
	dst_cache_entry *uncounted = f.alloc(1, DST_NOCOUNT | DST_NOCACHE);
	KT_EXPECT_EQ(f.ops.entries, 1);
	dst_release(uncounted);
	d->flags |= DST_NOCACHE;
	dst_release(d);
	KT_EXPECT_EQ(f.ops.entries, 0);
	KT_EXPECT_EQ(destroyed, 2);
}

KTEST(dst, release_destroys_only_uncached_entries_at_zero)
{
	testnic::irqs_on on;
	family f;
	dst_release(nullptr);
	dst_cache_entry *uncached = f.alloc(2, DST_NOCACHE);
	dst_release(uncached);
	KT_EXPECT_EQ(destroyed, 0);
	dst_release(uncached);
	KT_EXPECT_EQ(destroyed, 1);

	/* An ordinary entry at zero waits for the collector. */
	dst_cache_entry *cached = f.alloc(1);
	dst_release(cached);
	KT_EXPECT_EQ(destroyed, 1);
	KT_EXPECT_EQ(cached->__refcnt, 0);
	__dst_free(cached);
	KT_EXPECT_EQ(cached->obsolete, DST_OBSOLETE_DEAD);
	msleep(150);
	KT_EXPECT_EQ(destroyed, 2);
	KT_EXPECT_EQ(f.ops.entries, 0);
}

KTEST(dst, a_release_below_zero_warns_and_changes_nothing_else)
{
	kt_expect_warning("net/core/dst.cpp");
	testnic::irqs_on on;
	family f;
	dst_cache_entry *d = f.alloc(0, DST_NOCACHE);
	dst_release(d);
	KT_EXPECT_EQ(destroyed, 0);
	KT_EXPECT_EQ(d->__refcnt, -1);
	d->__refcnt = 0;
	d->flags &= ~DST_NOCACHE;
	__dst_free(d);
	msleep(150);
	KT_EXPECT_EQ(destroyed, 1);
}

KTEST(dst, a_bundle_goes_down_its_unhashed_children)
{
	testnic::irqs_on on;
	family f;
	/* parent -> middle (unhashed, only the parent holds it) -> leaf (unhashed, also held elsewhere) */
	dst_cache_entry *leaf = f.alloc(2, DST_NOHASH);
	dst_cache_entry *middle = f.alloc(1, DST_NOHASH);
	dst_cache_entry *parent = f.alloc(0);
	middle->child = leaf;
	parent->child = middle;
	KT_EXPECT_EQ(dst_destroy(parent), leaf);
	KT_EXPECT_EQ(destroyed, 2);
	KT_EXPECT_EQ(leaf->__refcnt, 1);

	/* A hashed child still held belongs to its table: not returned. */
	dst_cache_entry *hashed = f.alloc(2);
	dst_cache_entry *top = f.alloc(0);
	top->child = hashed;
	KT_EXPECT_NULL(dst_destroy(top));
	KT_EXPECT_EQ(hashed->__refcnt, 1);

	/* The held unhashed child is collected once its holder lets go. */
	dst_release(leaf);
	__dst_free(leaf);
	hashed->__refcnt = 0;
	__dst_free(hashed);
	msleep(150);
	KT_EXPECT_EQ(destroyed, 5);
}

KTEST(dst, an_uncached_route_ending_a_chain_goes_with_its_last_holder)
{
	testnic::irqs_on on;
	family f;
	/* a bundle entry whose underlying route is uncached and held by it alone */
	dst_cache_entry *route = f.alloc(1, DST_NOCACHE);
	dst_cache_entry *entry = f.alloc(0);
	entry->child = route;
	KT_EXPECT_NULL(dst_destroy(entry));
	KT_EXPECT_EQ(destroyed, 2);
	KT_EXPECT_EQ(last_destroyed, route);
}

KTEST(dst, the_collector_backs_off_while_entries_stay_held)
{
	testnic::irqs_on on;
	family f;
	dst_cache_entry *held = f.alloc(1);
	unsigned long t0 = jiffies;
	__dst_free(held);
	/*
	 * Runs at 100, then 600, 1600, 3100 later: 100, 700, 2300, 5400 from
	 * the free. Released between the second and third, checked well
	 * before and after the third, so a late tick on the emulator moves
	 * no run across a check.
	 */
	msleep(1000 - (jiffies - t0));
	dst_release(held);
	msleep(2000 - (jiffies - t0));
	KT_EXPECT_EQ(destroyed, 0);
	msleep(2600 - (jiffies - t0));
	KT_EXPECT_EQ(destroyed, 1);
}

KTEST(dst, freeing_entries_resets_the_back_off)
{
	testnic::irqs_on on;
	family f;
	dst_cache_entry *held = f.alloc(1), *free1 = f.alloc(0);
	unsigned long t0 = jiffies;
	__dst_free(held);
	__dst_free(free1);
	/* The first run frees one of two: more than a tenth, so the next comes 100 later. */
	msleep(150);
	KT_EXPECT_EQ(destroyed, 1);
	dst_release(held);
	msleep(260 - (jiffies - t0));
	KT_EXPECT_EQ(destroyed, 2);
}

KTEST(dst, a_device_going_down_or_away)
{
	testnic::irqs_on on;
	family f;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	net_device *dev = n->dev;
	dst_cache_entry *d = f.alloc(1, 0, dev);
	d->input = mark_input;
	d->output = mark_input;
	/* Dead while its device is up: the handlers stay until the device goes down. */
	__dst_free(d);
	KT_EXPECT_EQ(d->input, mark_input);
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	KT_EXPECT_EQ(d->input, dst_discard);
	KT_EXPECT_EQ(d->dev, dev);
	/* Unregistering moves it to loopback, so the device's count can reach zero. */
	testnic::remove(n);
	KT_EXPECT_EQ(d->dev, init_net.loopback_dev);
	dst_release(d);
	msleep(150);
	KT_EXPECT_EQ(destroyed, 1);
}

KTEST(dst, two_metric_writers_leave_one_private_array)
{
	testnic::irqs_on on;
	family f;
	dst_cache_entry *d = f.alloc(1, DST_NOCACHE);
	unsigned long shared = d->_metrics;
	u32 *first = dst_cow_metrics_generic(d, shared);
	KT_ASSERT_NOT_NULL(first);
	first[RTAX_MTU - 1] = 1400;
	/* The second writer started from the same shared word and loses. */
	u32 *second = dst_cow_metrics_generic(d, shared);
	KT_EXPECT_EQ(second, first);
	KT_EXPECT_EQ(dst_metric_raw(d, RTAX_MTU), 1400u);
	KT_EXPECT_FALSE(dst_metrics_read_only(d));
	dst_metric_set(d, RTAX_HOPLIMIT, 9);
	KT_EXPECT_EQ(first[RTAX_HOPLIMIT - 1], 9u);
	__dst_destroy_metrics_generic(d, d->_metrics);
	KT_EXPECT_EQ(dst_metrics_ptr(d), dst_default_metrics);
	dst_release(d);
}

KTEST(dst, modules_link_against_the_cache)
{
	/* A tunnel or filter module routes packets: it drops, attaches and makes entries, and writes metrics. */
	static const offered_symbol calls[] = {
		OFFERED(dst_default_metrics),
		OFFERED(dst_alloc),
		OFFERED(dst_destroy),
		OFFERED(__dst_free),
		OFFERED(dst_discard),
		OFFERED(dst_clone),
		OFFERED(dst_release),
		OFFERED(dst_cow_metrics_generic),
		OFFERED(__dst_destroy_metrics_generic),
		OFFERED(dst_metrics_write_ptr),
		OFFERED(skb_dst_set_noref),
		OFFERED(register_netevent_notifier),
		OFFERED(unregister_netevent_notifier),
		OFFERED(call_netevent_notifiers),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
