/*
 * Adding a cache and registering a netfs while each of their allocations
 * fails in turn: the failure gives back every object and leaves the tag
 * free for the next cache, also when someone else still holds the tag
 * (before, a failed sysfs directory left it reserved: -EEXIST for ever).
 * Hosted only: the wrapped allocators fail a chosen allocation.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/fs/fscache/fake_cache.h"
#include "tests/kernel/alloc_fault.h"

using namespace allocfault;
using namespace fsct;

KTEST(fscache_fault, add_cache_fails_at_each_allocation)
{
	kt_expect_warning("kobject_add_internal");
	irqs_on on;
	fscache_cache_tag *held = __fscache_lookup_cache_tag("fsct");
	KT_ASSERT_FALSE(IS_ERR(held));
	int failures = 0, ret = 0, n;
	for (n = 1; n < 100; n++) {
		memset(&fc, 0, sizeof(fc));
		fscache_init_cache(&fc.cache, &ops, "fake");
		fscache_object_init(&fc.fsdef.obj, &fscache_fsdef_index, &fc.cache);
		fc.fsdef.used = true;
		fc.fsdef.refs = 1;
		int objects = settled_objects();
		allocations = 0;
		fail_at = n;
		ret = fscache_add_cache(&fc.cache, &fc.fsdef.obj, "fsct");
		fail_at = 0;
		if (ret == 0) {
			fscache_withdraw_cache(&fc.cache);
			settle();
			KT_EXPECT_EQ(fc.destroyed, 1);
		} else {
			failures++;
			KT_EXPECT_TRUE(ret == -ENOMEM || ret == -EINVAL);
			KT_EXPECT_EQ(settled_objects(), objects);
			KT_EXPECT_FALSE(test_bit(FSCACHE_TAG_RESERVED, &held->flags));
			KT_EXPECT_NULL(held->cache);
		}
		KT_EXPECT_EQ(held->usage, 1);
		if (allocations < n)
			break;
	}
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_GT(failures, 0);
	__fscache_release_cache_tag(held);
}

KTEST(fscache_fault, netfs_registration_fails_cleanly)
{
	fscache_netfs n = { .version = 1, .name = "fsct" };
	int usage = fscache_fsdef_index.usage, children = fscache_fsdef_index.n_children;
	int objects = settled_objects();
	allocations = 0;
	fail_at = 1;
	KT_EXPECT_EQ(__fscache_register_netfs(&n), -ENOMEM);
	fail_at = 0;
	KT_EXPECT_EQ(settled_objects(), objects);
	KT_EXPECT_EQ(fscache_fsdef_index.usage, usage);
	KT_EXPECT_EQ(fscache_fsdef_index.n_children, children);
	KT_ASSERT_EQ(__fscache_register_netfs(&n), 0);
	__fscache_unregister_netfs(&n);
	KT_EXPECT_EQ(settled_objects(), objects);
}

/*
 * An invalidation whose operation cannot be had ends the object in error;
 * its end lets whoever waits for the invalidation go, and the cookie says
 * no more that one is under way.
 */
KTEST(fscache_fault, an_invalidation_without_memory_lets_its_waiters_go)
{
	rig r;
	fscache_cookie_def idef = def("found.idx", FSCACHE_COOKIE_TYPE_INDEX);
	fscache_cookie_def fdef = def("found.file", FSCACHE_COOKIE_TYPE_DATAFILE);
	fscache_cookie *idx = __fscache_acquire_cookie(r.netfs.primary_index, &idef, const_cast<char *>("srv"));
	fscache_cookie *file = __fscache_acquire_cookie(idx, &fdef, const_cast<char *>("fh"));
	settle();
	KT_ASSERT_NOT_NULL(object_of(file));
	allocations = 0;
	fail_at = 1;
	__fscache_invalidate(file);
	settle();
	fail_at = 0;
	KT_EXPECT_EQ(fc.n_invalidate, 0);
	KT_EXPECT_EQ(allocations, 1);
	KT_EXPECT_NULL(object_of(file)); /* the error ended it */
	KT_EXPECT_FALSE(test_bit(FSCACHE_COOKIE_INVALIDATING, &file->flags));
	if (!test_bit(FSCACHE_COOKIE_INVALIDATING, &file->flags))
		__fscache_wait_on_invalidate(file);
	__fscache_relinquish_cookie(file, false);
	__fscache_relinquish_cookie(idx, false);
}
