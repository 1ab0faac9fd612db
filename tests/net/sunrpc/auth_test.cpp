/*
 * The authentication switch and its credential cache: the table-size
 * parameter, AUTH_UNIX credentials (their bytes, the 16-group rule),
 * binding, the cache's races and releases, and the memory-pressure callback.
 */
#include "net/sunrpc/auth_internal.h"
#include "tests/ktest/test_cred.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

namespace {

// Walks the kernel_param records between the two section bounds and compares full names, module
// prefix included. It returns nullptr when no record has the name, so the caller asserts on the
// result before using it.
const kernel_param *hashtable_param()
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, "sunrpc.auth_hashtable_size"))
			return kp;
	return nullptr;
}

// Initialises the AUTH_UNIX cache only when it has none, so the tests that use it can run in any
// order and a later call leaves a filled cache alone.
void ensure_unix_cache()
{
	if (!unix_auth.au_credcache)
		rpc_init_authunix();
}

// Builds a list of n consecutive group ids: groups_of(17, 100) holds 100 to 116. The caller owns
// the list and gives it back with put_group_info.
supplementary_groups *groups_of(int n, u32 first)
{
	supplementary_groups *g = groups_alloc(n);
	for (int i = 0; i < n; i++)
		group_at(g, i) = first + i;
	g->ngroups = n;
	return g;
}

// Stores the group list pointer without taking a reference, so the list must outlive the identity
// built here. The tests that need no groups pass nullptr.
auth_cred ident(u32 uid, u32 gid, supplementary_groups *g)
{
	auth_cred a = {};
	a.uid = uid;
	a.gid = gid;
	a.group_info = g;
	return a;
}

/* A flavour whose credentials count their creation and destruction. */
struct counting_cred {
	// The cache sees only this member; counting_destroy gets back from it to the allocated object
	// with container_of.
	rpc_cred base;
	u32 gid;
};
// Counted by counting_create and counting_destroy and zeroed by counting_setup, so the tests can
// compare absolute numbers.
int made, destroyed;
bool race_on_create; /* the next create lets another lookup of the same key run first */
rpc_auth counting_auth;

void counting_destroy(rpc_cred *cred)
{
	destroyed++;
	kfree(container_of(cred, counting_cred, base));
}
// Only the uid is compared; gid, groups and flags are ignored. Identities that must stay apart in
// a test therefore need different uids.
int counting_match(auth_cred *a, rpc_cred *c, int) { return c->cr_uid == a->uid; }
const rpc_credops counting_credops = {
	.cr_name = "counting",
	.cr_init = nullptr,
	.crdestroy = counting_destroy,
	.crmatch = counting_match,
	.crbind = rpcauth_generic_bind_cred,
	.crmarshal = nullptr,
	.crrefresh = nullptr,
	.crvalidate = nullptr,
	.crwrap_req = nullptr,
	.crunwrap_resp = nullptr,
};
rpc_cred *counting_create(rpc_auth *auth, auth_cred *a, int flags)
{
	if (race_on_create) {
		// Cleared before the nested lookup, which itself comes back into this function: with the
		// flag still set it would recurse without end.
		race_on_create = false;
		rpc_cred *other = rpcauth_lookup_credcache(auth, a, flags);
		// Drops only the nested lookup's reference. The credential is up to date, so it stays
		// hashed for the outer lookup to find.
		put_rpccred(other);
	}
	counting_cred *c = static_cast<counting_cred *>(kmalloc(sizeof(*c), GFP_KERNEL));
	rpcauth_init_cred(&c->base, a, auth, &counting_credops);
	// Up to date from birth, so a released credential stays in the cache. A test that wants it
	// destroyed on release clears this bit first.
	c->base.cr_flags = 1UL << RPCAUTH_CRED_UPTODATE;
	made++;
	return &c->base;
}
rpc_cred *counting_lookup(rpc_auth *auth, auth_cred *a, int flags) { return rpcauth_lookup_credcache(auth, a, flags); }
const rpc_authops counting_ops = {
	.owner = nullptr,
	.au_flavor = 5,
	.au_name = "counting",
	.create = nullptr,
	.destroy = nullptr,
	.lookup_cred = counting_lookup,
	.crcreate = counting_create,
	.pipes_create = nullptr,
	.pipes_destroy = nullptr,
	.list_pseudoflavors = nullptr,
};

// Starts a test with an empty cache and zero counters. The memset forgets any earlier table, so
// each test that calls this ends with rpcauth_destroy_credcache.
void counting_setup()
{
	memset(&counting_auth, 0, sizeof(counting_auth));
	counting_auth.au_ops = &counting_ops;
	counting_auth.au_count = 1;
	rpcauth_init_credcache(&counting_auth);
	made = destroyed = 0;
}

/* Lets the grace periods pass so that destroyed credentials are freed. */
void quiesce() { synchronize_sched(); }

} // namespace

// A written value is taken as a highest index, and the read gives the bucket count: the smallest
// power of two above the value. So 15 gives 16, but 16 gives 32. Octal and hexadecimal are
// accepted: 017 is 15 and gives 16, 0x40 is 64 and gives 128.
KTEST(sunrpc_auth, hashtable_size_parameter_sets_the_buckets_of_later_caches)
{
	const kernel_param *kp = hashtable_param();
	KT_ASSERT_NOT_NULL(kp);
	KT_EXPECT_EQ(0644, (int)kp->perm);
	char text[32];
	kp->ops->get(text, kp);
	KT_EXPECT_STREQ("16", text);

	static const struct {
		const char *value;
		int result;
		unsigned buckets; /* read back after the write; 0: unchanged from before */
	} cases[] = {
		{ "16", 0, 32 },       { "15", 0, 16 },   { "0x40", 0, 128 },     { "017", 0, 16 },
		{ "16383", 0, 16384 }, { "2", 0, 4 },     { "1", -EINVAL, 0 },   { "0", -EINVAL, 0 },
		{ "16384", -EINVAL, 0 }, { "abc", -EINVAL, 0 }, { "", -EINVAL, 0 }, { nullptr, -EINVAL, 0 },
		{ "4294967296", -EINVAL, 0 }, { "16\n", 0, 32 },
	};
	for (const auto &c : cases) {
		// Taken before each write, so that a refused value can be shown to have changed nothing.
		// The refused rows follow "2", so they all find and leave 4.
		kp->ops->get(text, kp);
		char before[32];
		strcpy(before, text);
		KT_EXPECT_EQ(c.result, kp->ops->set(c.value, kp));
		kp->ops->get(text, kp);
		if (c.buckets) {
			char want[32];
			snprintf(want, sizeof(want), "%u", c.buckets);
			KT_EXPECT_STREQ(want, text);
		} else {
			KT_EXPECT_STREQ(before, text);
		}
	}

	KT_ASSERT_EQ(0, kp->ops->set("16", kp));
	rpc_auth auth = {};
	KT_ASSERT_EQ(0, rpcauth_init_credcache(&auth));
	// Writing 16 set 32 buckets, which is 2 to the power 5.
	KT_EXPECT_EQ(5u, auth.au_credcache->hashbits);
	rpcauth_destroy_credcache(&auth);
	kp->ops->set("16", kp);
	// The number read at the start cannot be written back to restore it, since 16 would give 32.
	// Writing 15 brings back the 16 buckets that the first check of this test expects.
	kp->ops->set("15", kp);
}

KTEST(sunrpc_auth, registry_refuses_pseudo_flavours_and_taken_slots)
{
	kt_irqs_on irqs;
	// A local copy whose flavour can be changed. Its one successful registration must be undone
	// before the test returns, because the copy goes with the stack.
	rpc_authops ops = counting_ops;
	ops.au_flavor = 8;
	KT_EXPECT_EQ(-EINVAL, rpcauth_register(&ops));
	KT_EXPECT_EQ(-EINVAL, rpcauth_unregister(&ops));
	ops.au_flavor = RPC_AUTH_UNIX;
	KT_EXPECT_EQ(-EPERM, rpcauth_register(&ops));
	// The flavour matches a registered one but this table is not the one registered, so
	// unregistering it must fail and leave AUTH_UNIX in place.
	KT_EXPECT_EQ(-EPERM, rpcauth_unregister(&ops));

	/* NULL and UNIX are registered: room for two fails once flavour 2 is reached */
	u32 list[8] = {};
	KT_EXPECT_EQ(-ENOMEM, rpcauth_list_flavors(list, 2));
	KT_EXPECT_EQ(2, rpcauth_list_flavors(list, 3));
	KT_EXPECT_EQ(0u, list[0]);
	KT_EXPECT_EQ(1u, list[1]);
	ops.au_flavor = 5;
	KT_ASSERT_EQ(0, rpcauth_register(&ops));
	KT_EXPECT_EQ(3, rpcauth_list_flavors(list, 8));
	// The list is packed in flavour order: flavour 5 comes third, right after 0 and 1.
	KT_EXPECT_EQ(5u, list[2]);
	KT_EXPECT_EQ(0, rpcauth_unregister(&ops));
}

KTEST(sunrpc_auth, unix_credentials_keep_the_first_16_groups)
{
	ensure_unix_cache();
	supplementary_groups *g20 = groups_of(20, 100), *g17 = groups_of(17, 100), *g15 = groups_of(15, 100),
			     *g16 = groups_of(16, 100);
	// All four share uid and gid, so only the groups can tell them apart. The first 16 groups of
	// the longer lists are 100 to 115, exactly those of g16.
	auth_cred a20 = ident(500, 50, g20), a17 = ident(500, 50, g17), a15 = ident(500, 50, g15), a16 = ident(500, 50, g16);

	rpc_cred *c20 = unix_auth.au_ops->lookup_cred(&unix_auth, &a20, 0);
	KT_ASSERT_FALSE(IS_ERR(c20));
	KT_EXPECT_TRUE(test_bit(RPCAUTH_CRED_UPTODATE, &c20->cr_flags));
	/* the same first 16 groups: the same credential */
	rpc_cred *c17 = unix_auth.au_ops->lookup_cred(&unix_auth, &a17, 0);
	KT_EXPECT_EQ(c20, c17);
	rpc_cred *c16 = unix_auth.au_ops->lookup_cred(&unix_auth, &a16, 0);
	KT_EXPECT_EQ(c20, c16);
	/* 15 groups do not match a credential that has a 16th */
	rpc_cred *c15 = unix_auth.au_ops->lookup_cred(&unix_auth, &a15, 0);
	KT_EXPECT_NE(c20, c15);
	rpc_cred *again = unix_auth.au_ops->lookup_cred(&unix_auth, &a15, 0);
	KT_EXPECT_EQ(c15, again);
	/* another gid is another identity */
	auth_cred other = ident(500, 51, g15);
	rpc_cred *c_other = unix_auth.au_ops->lookup_cred(&unix_auth, &other, 0);
	KT_EXPECT_NE(c15, c_other);

	// One release for each lookup: six references on three distinct credentials. Holding them all
	// until here also means the pointers compared above belong to live objects.
	rpc_cred *held[] = { c20, c17, c16, c15, again, c_other };
	for (rpc_cred *c : held)
		put_rpccred(c);
	supplementary_groups *lists[] = { g20, g17, g15, g16 };
	for (supplementary_groups *g : lists)
		put_group_info(g);
}

KTEST(sunrpc_auth, cache_lookup_race_hashes_one_credential)
{
	counting_setup();
	auth_cred a = ident(7, 7, nullptr);
	// The outer lookup misses and calls counting_create, which runs a whole second lookup of uid 7
	// before making its own credential. The inner one is hashed first, so the outer one finds it
	// on its way to insert.
	race_on_create = true;
	rpc_cred *c = rpcauth_lookup_credcache(&counting_auth, &a, 0);
	KT_ASSERT_FALSE(IS_ERR(c));
	/* both lookups made one; the loser's was destroyed and it got the winner's */
	KT_EXPECT_EQ(2, made);
	KT_EXPECT_EQ(1, destroyed);
	KT_EXPECT_TRUE(test_bit(RPCAUTH_CRED_HASHED, &c->cr_flags));
	rpc_cred *again = rpcauth_lookup_credcache(&counting_auth, &a, 0);
	KT_EXPECT_EQ(c, again);
	KT_EXPECT_EQ(2, made);
	put_rpccred(again);
	put_rpccred(c);
	rpcauth_destroy_credcache(&counting_auth);
	quiesce();
	KT_EXPECT_EQ(2, destroyed);
}

KTEST(sunrpc_auth, released_credentials_stay_only_while_up_to_date)
{
	counting_setup();
	// The count takes no cache argument, so credentials of other caches may be in it. The checks
	// are made relative to this starting value.
	unsigned long unused = rpcauth_unused_count();
	auth_cred a = ident(1, 1, nullptr), b = ident(2, 2, nullptr);
	rpc_cred *ca = rpcauth_lookup_credcache(&counting_auth, &a, 0);
	rpc_cred *cb = rpcauth_lookup_credcache(&counting_auth, &b, 0);
	put_rpccred(ca);
	KT_EXPECT_EQ(unused + 1, rpcauth_unused_count());
	KT_EXPECT_EQ(0, destroyed);
	/* found again, and still counted unused until its next release */
	KT_EXPECT_EQ(ca, rpcauth_lookup_credcache(&counting_auth, &a, 0));
	// Drops the reference taken by the lookup inside the check above. A second release must not
	// count the credential twice.
	put_rpccred(ca);
	KT_EXPECT_EQ(unused + 1, rpcauth_unused_count());

	// Clearing the bit while the credential is held destroys nothing yet; the release that follows
	// does, instead of putting it on the unused list.
	clear_bit(RPCAUTH_CRED_UPTODATE, &cb->cr_flags);
	put_rpccred(cb);
	KT_EXPECT_EQ(1, destroyed);
	KT_EXPECT_EQ(unused + 1, rpcauth_unused_count());
	rpc_cred *cb2 = rpcauth_lookup_credcache(&counting_auth, &b, 0);
	// One for uid 1 and two for uid 2, whose first credential was gone and could not be found
	// again.
	KT_EXPECT_EQ(3, made);
	put_rpccred(cb2);

	/* clearing the cache destroys what nobody holds and takes it off the unused list */
	rpcauth_destroy_credcache(&counting_auth);
	KT_EXPECT_EQ(3, destroyed);
	KT_EXPECT_EQ(unused, rpcauth_unused_count());
}

KTEST(sunrpc_auth, shrinker_spares_credentials_released_in_the_last_minute)
{
	counting_setup();
	unsigned long unused = rpcauth_unused_count();
	// Above 200, so the division by 100 in the estimate rounds down to 2 both for 250 credentials
	// and for the 247 left after three are freed.
	constexpr int N = 250;
	static rpc_cred *creds[N];
	for (int i = 0; i < N; i++) {
		auth_cred a = ident(1000 + i, 0, nullptr);
		creds[i] = rpcauth_lookup_credcache(&counting_auth, &a, 0);
	}
	// Released in index order, which makes creds[0] the oldest on the unused list. The ageing step
	// below relies on that.
	for (int i = 0; i < N; i++)
		put_rpccred(creds[i]);
	KT_ASSERT_EQ(unused + N, rpcauth_unused_count());

	shrink_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	// A scan of zero is a query: it returns the estimate and frees nothing.
	sc.nr_to_scan = 0;
	int estimate = (int)((unused + N) / 100) * sysctl_vfs_cache_pressure;
	KT_EXPECT_EQ(estimate, rpcauth_cache_shrinker(nullptr, &sc));
	/* stopped at once by a young credential: nothing left is old enough to give up */
	sc.nr_to_scan = 10;
	KT_EXPECT_EQ(0, rpcauth_cache_shrinker(nullptr, &sc));
	KT_EXPECT_EQ(0, destroyed);
	// GFP_NOFS forbids calling back into the filesystem. A scan under it is refused with -1, while
	// a query answers 0.
	sc.gfp_mask = GFP_NOFS;
	KT_EXPECT_EQ(-1, rpcauth_cache_shrinker(nullptr, &sc));
	sc.nr_to_scan = 0;
	KT_EXPECT_EQ(0, rpcauth_cache_shrinker(nullptr, &sc));

	/*
	 * The oldest five were released over a minute ago: a scan of three frees
	 * three and reports what is left; one of ten frees the other two and
	 * stops at the sixth.
	 */
	if (unused == 0) {
		// No references are held any more, but the pointers are still good because the cache keeps
		// these up-to-date credentials. This runs only when the unused list started empty, as
		// older entries of other caches would be scanned first.
		for (int i = 0; i < 5; i++)
			creds[i]->cr_expire = jiffies - 61 * HZ;
		sc.gfp_mask = GFP_KERNEL;
		sc.nr_to_scan = 3;
		KT_EXPECT_EQ((int)((N - 3) / 100) * sysctl_vfs_cache_pressure, rpcauth_cache_shrinker(nullptr, &sc));
		sc.nr_to_scan = 10;
		// Frees creds[3] and creds[4], then meets creds[5], which is too young. The result is 0
		// although 245 remain, because stopping early means nothing more can be given up now.
		KT_EXPECT_EQ(0, rpcauth_cache_shrinker(nullptr, &sc));
		quiesce();
		KT_EXPECT_EQ(5, destroyed);
		KT_EXPECT_EQ((unsigned long)N - 5, rpcauth_unused_count());
	}
	rpcauth_destroy_credcache(&counting_auth);
	quiesce();
	KT_EXPECT_EQ(N, destroyed);
}

KTEST(sunrpc_auth, binding_takes_the_callers_identity_or_root)
{
	ensure_unix_cache();
	static rpc_clnt clnt;
	static rpc_rqst req;
	static rpc_task task;
	memset(&clnt, 0, sizeof(clnt));
	memset(&req, 0, sizeof(req));
	memset(&task, 0, sizeof(task));
	// The binding finds the flavour through the task's client and leaves the credential in the
	// request. The message carries no credential here, so the identity comes from the caller or
	// from the task's flags.
	clnt.cl_auth = &unix_auth;
	task.tk_client = &clnt;
	task.tk_rqstp = &req;

	cred &me = test_cred();
	u32 fsuid = me.fsuid, fsgid = me.fsgid;
	// This changes the shared test credential itself, so the old ids are saved above and put back
	// at the end.
	me.fsuid = 1234;
	me.fsgid = 99;
	KT_EXPECT_EQ(0, rpcauth_refreshcred(&task));
	KT_ASSERT_NOT_NULL(req.rq_cred);
	KT_EXPECT_EQ(1234u, req.rq_cred->cr_uid);
	KT_EXPECT_EQ(1, rpcauth_uptodatecred(&task));
	rpcauth_invalcred(&task);
	KT_EXPECT_EQ(0, rpcauth_uptodatecred(&task));
	put_rpccred(req.rq_cred);
	// Emptied so that the next refresh binds afresh instead of keeping the credential just
	// released.
	req.rq_cred = nullptr;

	// The caller's fsuid is still 1234, so a uid of 0 below can come only from this flag.
	task.tk_flags = RPC_TASK_ROOTCREDS;
	KT_EXPECT_EQ(0, rpcauth_refreshcred(&task));
	KT_ASSERT_NOT_NULL(req.rq_cred);
	KT_EXPECT_EQ(0u, req.rq_cred->cr_uid);
	put_rpccred(req.rq_cred);
	req.rq_cred = nullptr;
	me.fsuid = fsuid;
	me.fsgid = fsgid;
}

KTEST(sunrpc_auth, generic_credentials_bind_the_clients_flavour)
{
	ensure_unix_cache();
	if (!generic_auth.au_credcache)
		rpc_init_generic_auth();
	// Two arrays with equal text but different addresses. Pointers to equal string literals could
	// share one address, and the two principals would then be the same.
	static const char principal_a[] = "*", principal_b[] = "*";
	rpc_cred *ma = rpc_lookup_machine_cred(principal_a);
	rpc_cred *mb = rpc_lookup_machine_cred(principal_b);
	KT_ASSERT_FALSE(IS_ERR(ma));
	/* principals are told apart by identity, not by text */
	KT_EXPECT_NE(ma, mb);
	// This lookup takes a second reference on ma, dropped on the next line. The first is kept
	// until the binding below is done.
	KT_EXPECT_EQ(ma, rpc_lookup_machine_cred(principal_a));
	put_rpccred(ma);

	static rpc_clnt clnt;
	static rpc_rqst req;
	static rpc_task task;
	memset(&clnt, 0, sizeof(clnt));
	memset(&req, 0, sizeof(req));
	memset(&task, 0, sizeof(task));
	clnt.cl_auth = &unix_auth;
	task.tk_client = &clnt;
	task.tk_rqstp = &req;
	task.tk_msg.rpc_cred = ma;
	KT_EXPECT_EQ(0, rpcauth_refreshcred(&task));
	KT_ASSERT_NOT_NULL(req.rq_cred);
	// The request gets a credential of the client's own flavour, not the generic one given in the
	// message, and a machine credential binds as uid 0.
	KT_EXPECT_EQ(&unix_auth, req.rq_cred->cr_auth);
	KT_EXPECT_EQ(0u, req.rq_cred->cr_uid);
	put_rpccred(req.rq_cred);
	put_rpccred(ma);
	put_rpccred(mb);
}
