/*
 * Keyrings: links replacing links of the same description, growth and
 * the least-recently-used displacement of a full list, cycles and depth,
 * search order and state rules, the serial list read, and the links the
 * collector drops.
 */
#include "tests/security/keys/keys_fixture.h"

using namespace keyt;

namespace {

/* A fresh keyring linked into the session keyring: its key, with a reference. */
key *ring(const char *desc)
{
	long id = newring(desc, KEY_ID_SESSION_KEYRING);
	return id < 0 ? ERR_PTR<key>(id) : key_lookup((s32)id);
}

key *user_key(const char *desc, key *dest = nullptr)
{
	key *k = key_alloc(&key_type_user, desc, 0, 0, current_cred(), KEY_POSSESSOR_ALL | KEY_OWNER_ALL,
			   KEY_ALLOC_NOT_IN_QUOTA);
	if (!IS_ERR(k))
		key_instantiate_and_link(k, "p", 1, dest, nullptr);
	return k;
}

long serials(key *keyring, s32 (&out)[4], size_t len = sizeof(out))
{
	char *kview;
	char *u = ubuf(sizeof(out), &kview);
	long r = keyctl(11, (u32)keyring->serial, ul(u), len);
	memcpy(out, kview, sizeof(out));
	return r;
}

} // namespace

KTEST(security_keys_keyring, a_link_of_the_same_description_replaces_the_old_one)
{
	scope s;
	key *r = ring("r");
	key *a = user_key("same"), *b = user_key("same");
	KT_ASSERT_FALSE(IS_ERR(r));
	KT_EXPECT_EQ(key_link(r, a), 0);
	int charged = r->datalen;
	KT_EXPECT_EQ(key_link(r, a), 0);
	KT_EXPECT_EQ((int)r->datalen, charged); /* twice: one link, charged once */
	int usage_a = a->usage;
	KT_EXPECT_EQ(key_link(r, b), 0);
	KT_EXPECT_EQ(a->usage, usage_a - 1);
	s32 out[4];
	KT_EXPECT_EQ(serials(r, out), 4);
	KT_EXPECT_EQ(out[0], b->serial);
	KT_EXPECT_EQ(key_unlink(r, a), -ENOENT);
	KT_EXPECT_EQ(key_unlink(r, b), 0);
	KT_EXPECT_EQ(serials(r, out), 0);
	key_put(a);
	key_put(b);
	key_put(r);
}

KTEST(security_keys_keyring, the_list_grows_by_four_and_each_link_costs_four_bytes)
{
	scope s;
	key *r = ring("grow");
	key *k[5];
	char desc[4] = "k0";
	char text[128];
	for (int i = 0; i < 5; i++) {
		desc[1] = (char)('0' + i);
		k[i] = user_key(desc, r);
		KT_EXPECT_EQ((int)r->datalen, 16 + 4 * (i + 1));
	}
	KT_EXPECT_EQ(static_cast<keyring_links *>(r->payload)->nr_alloc, 8);
	s32 out[4];
	KT_EXPECT_EQ(serials(r, out, 6), 20); /* the size needed; 6 bytes copied */
	KT_EXPECT_EQ(out[0], k[0]->serial);
	KT_EXPECT_EQ(out[1] & 0xffff, k[1]->serial & 0xffff);
	KT_EXPECT_EQ(keyctl(7, (u32)r->serial), 0);
	KT_EXPECT_EQ((int)r->datalen, 16);
	KT_EXPECT_EQ(describe(r->serial, text), 26);
	KT_EXPECT_STREQ(text, "keyring;0;0;3f010000;grow");
	for (key *x : k)
		key_put(x);
	key_put(r);
}

KTEST(security_keys_keyring, a_full_keyring_displaces_the_least_recently_used_link)
{
	scope s;
	key *r = ring("full");
	static key *k[1021];
	char desc[8];
	for (int i = 0; i < 1020; i++) {
		snprintf(desc, sizeof(desc), "%d", i);
		k[i] = user_key(desc, r);
		k[i]->last_used_at = 1000 + i;
	}
	k[7]->last_used_at = 10; /* the oldest */
	int bytes = r->datalen;
	k[1020] = user_key("new");
	KT_EXPECT_EQ(key_link(r, k[1020]), 0);
	keyring_links *l = static_cast<keyring_links *>(r->payload);
	KT_EXPECT_EQ(l->nr_links, 1020);
	KT_EXPECT_EQ(l->keys[7], k[1020]);
	KT_EXPECT_EQ((int)r->datalen, bytes);
	keyring_clear(r);
	for (key *x : k)
		key_put(x);
	key_put(r);
}

KTEST(security_keys_keyring, cycles_and_depth)
{
	scope s;
	key *a = ring("a"), *b = ring("b");
	KT_EXPECT_EQ(key_link(a, a), -EDEADLK);
	KT_EXPECT_EQ(key_link(b, a), 0);
	KT_EXPECT_EQ(key_link(a, b), -EDEADLK);
	/* A chain of 7 below the linked keyring: too deep to check. */
	key *chain[8];
	chain[0] = ring("c0");
	for (int i = 1; i < 8; i++) {
		char desc[4] = { 'c', (char)('0' + i), 0 };
		chain[i] = ring(desc);
		KT_EXPECT_EQ(key_link(chain[i - 1], chain[i]), 0);
	}
	key *top = ring("top");
	KT_EXPECT_EQ(key_link(top, chain[1]), 0); /* six levels below */
	KT_EXPECT_EQ(key_link(top, chain[0]), -ELOOP);
	for (key *x : chain)
		key_put(x);
	key_put(top);
	key_put(a);
	key_put(b);
}

KTEST(security_keys_keyring, search_order_depth_and_states)
{
	scope s;
	key *top = ring("top");
	key *nested = ring("nested");
	KT_EXPECT_EQ(key_link(top, nested), 0);
	key *deep = user_key("k", nested);
	key *direct = user_key("k", top);
	long found = search(top->serial, "user", "k");
	/* The top keyring's own link wins over the nested one, linked earlier. */
	KT_EXPECT_EQ(found, direct->serial);
	key_revoke(direct);
	KT_EXPECT_EQ(search(top->serial, "user", "k"), deep->serial);
	key_set_timeout(deep, 5);
	advance(6);
	KT_EXPECT_EQ(search(top->serial, "user", "k"), -ENOKEY);
	/* A negative match gives its error. */
	key *neg = key_alloc(&key_type_user, "n", 0, 0, current_cred(), KEY_POSSESSOR_ALL, KEY_ALLOC_NOT_IN_QUOTA);
	KT_EXPECT_EQ(key_reject_and_link(neg, 100, 128, nested, nullptr), 0);
	KT_EXPECT_EQ(search(top->serial, "user", "n"), -128);
	/* Level 7 is not searched. */
	key *chain[7];
	key *prev = top;
	for (int i = 0; i < 7; i++) {
		char desc[4] = { 'd', (char)('0' + i), 0 };
		chain[i] = ring(desc);
		KT_EXPECT_EQ(key_link(prev, chain[i]), 0);
		prev = chain[i];
	}
	key *at6 = user_key("six", chain[5]), *at7 = user_key("seven", chain[6]);
	KT_EXPECT_EQ(search(top->serial, "user", "six"), at6->serial);
	KT_EXPECT_EQ(search(top->serial, "user", "seven"), -ENOKEY);
	for (key *x : chain)
		key_put(x);
	key *all[] = { top, nested, deep, direct, neg, at6, at7 };
	for (key *x : all)
		key_put(x);
}

KTEST(security_keys_keyring, the_collector_drops_dead_links_and_keeps_the_rest_reversed)
{
	scope s;
	key *r = ring("gc");
	key *a = user_key("a", r), *b = user_key("b", r), *c = user_key("c", r);
	key_invalidate(b);
	run_gc();
	s32 out[4];
	KT_EXPECT_EQ(serials(r, out), 8);
	KT_EXPECT_EQ(out[0], c->serial);
	KT_EXPECT_EQ(out[1], a->serial);
	KT_EXPECT_EQ((int)r->datalen, 24);
	key *all[] = { r, a, b, c };
	for (key *x : all)
		key_put(x);
}

KTEST(security_keys_keyring, a_timed_out_key_keeps_its_link_until_gc_delay_has_passed)
{
	scope s;
	key *r = ring("timed");
	key *k = user_key("t", r);
	key_set_timeout(k, 10);
	advance(10);
	run_gc();
	s32 out[4];
	KT_EXPECT_EQ(serials(r, out), 4);
	advance(299);
	run_gc();
	KT_EXPECT_EQ(serials(r, out), 4);
	/* The collector's timer is set for expiry + gc_delay; time moved by hand, so it is run directly. */
	advance(2);
	key_schedule_gc_links();
	run_gc();
	KT_EXPECT_EQ(serials(r, out), 0);
	key_put(k);
	key_put(r);
}

/* Keyrings have no update: adding one of a name already linked makes a new one in its place. */
KTEST(security_keys_keyring, adding_a_keyring_of_a_linked_name_replaces_the_link)
{
	scope s;
	long first = newring("twice", KEY_ID_SESSION_KEYRING);
	long second = newring("twice", KEY_ID_SESSION_KEYRING);
	KT_ASSERT_GT(first, 2);
	KT_EXPECT_GT(second, 2);
	KT_EXPECT_NE(second, first);
	KT_EXPECT_EQ(search(KEY_ID_SESSION_KEYRING, "keyring", "twice"), second);
	KT_EXPECT_EQ(keyctl(0, (u32)first, 0), -ENOKEY); /* its one link gone, so is the first */
}

/* A rejected keyring keeps its error where a keyring keeps its place in the name hash: freeing it leaves the hash untouched. */
KTEST(security_keys_keyring, a_rejected_keyring_is_freed_cleanly)
{
	scope s;
	key *r = key_alloc(&key_type_keyring, "rejected", 0, 0, current_cred(), KEY_POSSESSOR_ALL, KEY_ALLOC_NOT_IN_QUOTA);
	KT_ASSERT_FALSE(IS_ERR(r));
	KT_EXPECT_EQ(key_reject_and_link(r, 10, EKEYREJECTED, nullptr, nullptr), 0);
	key_put(r);
	run_gc();
	key *named = ring("rejected");
	KT_EXPECT_FALSE(IS_ERR(named));
	key_put(named);
}
