/* The flow cache: hits, what it keeps of errors and uncached families, the generation, shrinking and flushing. */
#include <net/flow.h>
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include "tests/net/test_nic.h"
#include "tests/ktest/exported.h"

namespace {

/* A cached object of the test's: its references, validity and deletions counted. */
struct tobj {
	flow_cache_object flo = {};
	int refs = 0;
	bool valid = true;
	bool refuse_get = false;
	int dels = 0;
};

flow_cache_object *tobj_get(flow_cache_object *flo)
{
	tobj *o = container_of(flo, tobj, flo);
	if (o->refuse_get)
		return nullptr;
	o->refs++;
	return flo;
}
int tobj_check(flow_cache_object *flo) { return container_of(flo, tobj, flo)->valid; }
void tobj_del(flow_cache_object *flo)
{
	tobj *o = container_of(flo, tobj, flo);
	o->refs--;
	o->dels++;
}
const flow_cache_ops tobj_ops = {tobj_get, tobj_check, tobj_del};

constexpr int NOBJ = 5000;
tobj objs[NOBJ];
int resolves;
flow_cache_object *last_old;
long next_error; /* the resolver's next answer is this error when set */

/* Resolves the flow to daddr's object (one reference for the cache, one for the caller). */
flow_cache_object *resolve(net *, const void *key, u16, u8, flow_cache_object *oldobj, void *)
{
	resolves++;
	last_old = oldobj;
	if (next_error) {
		long e = next_error;
		next_error = 0;
		return ERR_PTR<flow_cache_object>(e);
	}
	tobj *o = &objs[static_cast<const ipv4_flow_key *>(key)->daddr];
	o->refs += 2;
	return &o->flo;
}

ipv4_flow_key key_of(u32 n)
{
	ipv4_flow_key k = {};
	k.daddr = n;
	return k;
}

flow_cache_object *lookup(u32 n, u16 family = 2)
{
	ipv4_flow_key k = key_of(n);
	return flow_cache_lookup(&init_net, &k, family, 1, resolve, nullptr);
}

void reset()
{
	/* The cache may still hold objects of earlier tests: they stay usable. */
	for (auto &o : objs) {
		o = tobj{};
		o.flo.ops = &tobj_ops;
	}
	resolves = 0;
	last_old = nullptr;
}

} // namespace

KTEST(flow_cache, a_cached_flow_is_resolved_once_and_an_uncached_family_every_time)
{
	testnic::irqs_on on;
	reset();
	KT_EXPECT_EQ(lookup(1), &objs[1].flo);
	KT_EXPECT_EQ(lookup(1), &objs[1].flo);
	KT_EXPECT_EQ(resolves, 1);
	KT_EXPECT_EQ(objs[1].refs, 3); /* the cache's and two callers' */

	/* Family 1 has no key size: nothing is kept, the cache's reference goes at once. */
	KT_EXPECT_EQ(lookup(2, 1), &objs[2].flo);
	KT_EXPECT_EQ(lookup(2, 1), &objs[2].flo);
	KT_EXPECT_EQ(resolves, 3);
	KT_EXPECT_EQ(objs[2].refs, 2);
	KT_EXPECT_EQ(objs[2].dels, 2);
}

KTEST(flow_cache, an_error_is_returned_and_resolved_again_and_a_refused_get_hands_the_object_back)
{
	testnic::irqs_on on;
	reset();
	next_error = -EAGAIN;
	KT_EXPECT_EQ(PTR_ERR(lookup(3)), -EAGAIN);
	KT_EXPECT_EQ(lookup(3), &objs[3].flo);
	KT_EXPECT_EQ(resolves, 2);

	objs[3].refuse_get = true;
	KT_EXPECT_EQ(lookup(3), &objs[3].flo);
	KT_EXPECT_EQ(resolves, 3);
	KT_EXPECT_EQ(last_old, &objs[3].flo);
}

KTEST(flow_cache, a_new_generation_deletes_the_old_object_before_resolving_again)
{
	testnic::irqs_on on;
	reset();
	lookup(4);
	__atomic_add_fetch(&flow_cache_genid, 1, __ATOMIC_RELAXED);
	KT_EXPECT_EQ(lookup(4), &objs[4].flo);
	KT_EXPECT_EQ(resolves, 2);
	KT_EXPECT_EQ(objs[4].dels, 1);
	KT_EXPECT_EQ(last_old, nullptr);
}

KTEST(flow_cache, a_miss_above_4096_entries_shrinks_every_bucket_to_two)
{
	testnic::irqs_on on;
	/* Start from an empty table: what earlier tests cached goes stale and is flushed. */
	__atomic_add_fetch(&flow_cache_genid, 1, __ATOMIC_RELAXED);
	flow_cache_flush();
	flush_scheduled_work();
	reset();
	for (u32 i = 0; i < 4097; i++)
		lookup(i);
	flush_scheduled_work();
	int deleted = 0;
	for (auto &o : objs)
		deleted += o.dels;
	KT_EXPECT_EQ(deleted, 0);

	lookup(4097); /* the 4098th entry: 4097 > 4096 */
	flush_scheduled_work();
	int kept = 0;
	for (u32 i = 0; i < 4097; i++)
		kept += objs[i].dels == 0;
	KT_EXPECT_TRUE(kept <= 2048);
	KT_EXPECT_TRUE(kept > 1024); /* about 4 per bucket before: most buckets keep two */
}

KTEST(flow_cache, a_flush_removes_only_invalid_entries)
{
	testnic::irqs_on on;
	reset();
	for (u32 i = 4500; i < 4510; i++)
		lookup(i);
	for (u32 i = 4500; i < 4505; i++)
		objs[i].valid = false;
	flow_cache_flush();
	flush_scheduled_work();
	for (u32 i = 4500; i < 4510; i++)
		KT_EXPECT_EQ(objs[i].dels, i < 4505 ? 1 : 0);
	lookup(4507);
	KT_EXPECT_EQ(resolves, 10);
}

KTEST(flow_cache, what_a_key_manager_calls_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(flow_cache_genid), OFFERED(flow_cache_lookup), OFFERED(flow_cache_flush),
		OFFERED(flow_cache_flush_deferred),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
