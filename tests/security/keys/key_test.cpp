/*
 * Keys themselves: quota charges and their limits, instantiation once,
 * the permission classes and possession, /proc/key-users, the collector
 * freeing what nobody references and reaping an unregistered type, and
 * the per-user keyrings, which no other user can plant.
 */
#include <qarno/seq_file.h>
#include "tests/ktest/exported.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/security/keys/keys_fixture.h"

using namespace keyt;

namespace {

// Makes a user key without instantiating it, so the test decides how that happens. The default
// permissions serve the possessor alone, and a refusal comes back as an error pointer.
key *alloc(const char *desc, u32 uid, unsigned long flags, u32 perm = KEY_POSSESSOR_ALL)
{
	return key_alloc(&key_type_user, desc, uid, 0, current_cred(), perm, flags);
}

} // namespace

KTEST(security_keys_key, quotas_stop_one_short_of_their_limits)
{
	scope s;
	static key *keys[200];
	char desc[8];
	// A charge must keep the count below 200, so 199 keys fit and the next is refused. The overrun
	// key passes the limit but is still charged: qnkeys ends at 200, and nkeys at 201 with the
	// uncharged key.
	for (int i = 0; i < 199; i++) {
		snprintf(desc, sizeof(desc), "q%d", i);
		keys[i] = alloc(desc, 1000, KEY_ALLOC_IN_QUOTA);
		KT_ASSERT_FALSE(IS_ERR(keys[i]));
	}
	KT_EXPECT_EQ(PTR_ERR(alloc("q199", 1000, KEY_ALLOC_IN_QUOTA)), -EDQUOT);
	keys[199] = alloc("over", 1000, KEY_ALLOC_QUOTA_OVERRUN);
	KT_ASSERT_FALSE(IS_ERR(keys[199]));
	KT_EXPECT_TRUE(key_flag(keys[199], KEY_FLAG_IN_QUOTA));
	key *free_key = alloc("free", 1000, KEY_ALLOC_NOT_IN_QUOTA);
	KT_ASSERT_FALSE(IS_ERR(free_key));
	KT_EXPECT_FALSE(key_flag(free_key, KEY_FLAG_IN_QUOTA));
	// This reference keeps the record alive after its last key is freed, so the counts can still
	// be read at 0.
	key_user *u = key_user_lookup(1000);
	KT_EXPECT_EQ(u->qnkeys, 200);
	KT_EXPECT_EQ(u->nkeys, 201);
	/* Bytes: a reduction always goes, a growth up to one short of the limit. */
	int bytes = u->qnbytes;
	// The second argument is the key's whole new payload length, not the growth. keys[0] has no
	// payload yet, so the total becomes 19999, and one more byte on another key would reach 20000.
	KT_EXPECT_EQ(key_payload_reserve(keys[0], 20000 - 1 - bytes), 0);
	KT_EXPECT_EQ(u->qnbytes, 19999);
	KT_EXPECT_EQ(key_payload_reserve(keys[1], 1), -EDQUOT);
	KT_EXPECT_EQ(key_payload_reserve(keys[0], 0), 0);
	for (key *k : keys)
		key_put(k);
	key_put(free_key);
	run_gc();
	KT_EXPECT_EQ(u->qnkeys, 0);
	KT_EXPECT_EQ(u->qnbytes, 0);
	KT_EXPECT_EQ(u->nkeys, 0);
	key_user_put(u);
	KT_EXPECT_EQ(PTR_ERR(alloc("", 0, 0)), -EINVAL);
	KT_EXPECT_EQ(PTR_ERR(key_alloc(&key_type_logon, "x", 0, 0, current_cred(), 0, 0)), -EINVAL);
	KT_EXPECT_EQ(PTR_ERR(key_type_lookup("nosuch")), -ENOKEY);
	KT_EXPECT_EQ(register_key_type(&key_type_user), -EEXIST);
	// Serials below 3 belong to no key, which is why the tests take a returned id above 2 as
	// success.
	for (s32 serial = 0; serial < 3; serial++)
		KT_EXPECT_EQ(PTR_ERR(key_lookup(serial)), -ENOKEY);
}

KTEST(security_keys_key, instantiated_once)
{
	scope s;
	key *k = alloc("once", 0, KEY_ALLOC_NOT_IN_QUOTA);
	KT_EXPECT_EQ(key_instantiate_and_link(k, "a", 1, nullptr, nullptr), 0);
	KT_EXPECT_EQ(key_instantiate_and_link(k, "b", 1, nullptr, nullptr), -EBUSY);
	KT_EXPECT_EQ(key_reject_and_link(k, 10, ENOKEY, nullptr, nullptr), -EBUSY);
	KT_EXPECT_FALSE(key_flag(k, KEY_FLAG_NEGATIVE));
	/* An update of a negative key makes it positive. */
	key *n = alloc("neg", 0, KEY_ALLOC_NOT_IN_QUOTA, KEY_POSSESSOR_ALL | KEY_OWNER_ALL);
	KT_EXPECT_EQ(key_negate_and_link(n, 10, nullptr, nullptr), 0);
	KT_EXPECT_EQ(key_update(make_key_ref(n, true), "pos", 3), 0);
	KT_EXPECT_FALSE(key_flag(n, KEY_FLAG_NEGATIVE));
	/* An update removes a timeout. */
	key_set_timeout(n, 100);
	KT_EXPECT_EQ(key_update(make_key_ref(n, true), "again", 5), 0);
	KT_EXPECT_EQ(n->expiry, 0);
	key_put(k);
	key_put(n);
}

/* The quota refusing an update's growth leaves the key as it was: payload, charge and timeout. */
KTEST(security_keys_key, an_update_the_quota_refuses_keeps_the_old_payload)
{
	scope s;
	long id = add("x", "abc");
	KT_ASSERT_GT(id, 2);
	key *k = lookup((s32)id);
	// A successful update removes the timeout, so one is set here to show that the refused update
	// did not get that far.
	key_set_timeout(k, 100);
	s32 expiry = k->expiry;
	key_user *u = key_user_lookup(0);
	int bytes = u->qnbytes;
	// The payload would grow from 3 to 20000 bytes, 19997 more. With at least those 3 already
	// charged, the total reaches 20000 and is refused whatever else user 0 holds. Being static
	// keeps the buffer off the stack.
	static char big[20000];
	memset(big, 'b', sizeof(big));
	/* add_key of the same description updates the key */
	KT_EXPECT_EQ(add_key("user", "x", big, sizeof(big), KEY_ID_SESSION_KEYRING), -EDQUOT);
	KT_EXPECT_EQ(u->qnbytes, bytes);
	KT_EXPECT_EQ(k->expiry, expiry);
	char text[128];
	KT_EXPECT_EQ(read((s32)id, text), 3);
	KT_EXPECT_STREQ(text, "abc");
	key_user_put(u);
	key_put(k);
}

/* Other key types are built of the user type's operations, in modules too. */
KTEST(security_keys_key, the_user_and_logon_types_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(key_type_user), OFFERED(key_type_logon), OFFERED(user_instantiate), OFFERED(user_update),
		OFFERED(user_match),	OFFERED(user_revoke),	 OFFERED(user_destroy),	    OFFERED(user_describe),
		OFFERED(user_read),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(security_keys_key, permission_classes_and_possession)
{
	scope s;
	key *k = alloc("p", 0, KEY_ALLOC_NOT_IN_QUOTA, KEY_POSSESSOR_ALL);
	cred &c = test_cred();
	c.fsuid = 1000;
	c.fsgid = 100;
	// perm holds one byte per class, from the top: possessor, owner, group, other. One of the last
	// three applies, picked by fsuid 1000 and fsgid 100, and possession adds its own byte. In
	// 0x01000002 the other class gives read (2) and possession view (1), so view with read passes
	// but view with write does not.
	struct {
		u32 perm, uid, gid;
		bool possessed;
		u32 requested;
		int result;
	} cases[] = {
		{ 0x3f000000, 0, 0, true, KEY_ALL, 0 },
		{ 0x3f000000, 0, 0, false, KEY_VIEW, -EACCES },
		{ 0x3f000000, 0, 0, false, 0, 0 },
		{ 0x00000001, 0, 100, false, KEY_VIEW, 0 },       /* no group bits: group members get the other class */
		{ 0x00000200, 0, 100, false, KEY_VIEW, -EACCES }, /* group read only: the group class, no view */
		{ 0x00000200, 0, 100, false, KEY_READ, 0 },
		{ 0x00010000, 1000, 100, false, KEY_VIEW, 0 },
		{ 0x00010001, 1000, 100, false, KEY_READ, -EACCES }, /* the owner's class alone applies */
		{ 0x01000002, 0, 0, true, KEY_VIEW | KEY_READ, 0 },
		{ 0x01000002, 0, 0, true, KEY_VIEW | KEY_WRITE, -EACCES },
	};
	for (auto &t : cases) {
		k->perm = t.perm;
		k->uid = t.uid;
		k->gid = t.gid;
		// Possession is a mark in the key reference, so it can be claimed here although the key is
		// in no keyring.
		KT_EXPECT_EQ(key_task_permission(make_key_ref(k, t.possessed), current_cred(), t.requested), t.result);
	}
	c.fsuid = 0;
	c.fsgid = 0;
	key_put(k);
}

KTEST(security_keys_key, a_possessed_key_is_read_without_read_permission)
{
	scope s(1000, 1000, false);
	long id = add("mine", "data");
	KT_ASSERT_GT(id, 2);
	// 0x3d is 0x3f without the read bit, 2. The read below succeeds on possession, not on a
	// permission left over in another class.
	KT_EXPECT_EQ(keyctl(5, (u32)id, 0x3d000000), 0); /* possessor: all but read */
	char text[128];
	KT_EXPECT_EQ(read((s32)id, text), 4);
	KT_EXPECT_MEMEQ(text, "data", 4);
	/* Root, not possessing it, is refused. */
	fresh_cred(0, 0, true);
	KT_EXPECT_EQ(read((s32)id, text), -EACCES);
}

KTEST_AT(KT_STAGE_MOUNTS, security_keys_key, key_users_lines_and_the_collector_freeing_a_dropped_key)
{
	scope s;
	proct::mounted m;
	set_addr_limit(KERNEL_ADDR_LIMIT);
	char buf[512];
	long n = proct::read_file("/proc/key-users", buf, sizeof(buf));
	KT_ASSERT_GT(n, 0);
	key_user *root = key_user_lookup(0);
	char want[160];
	// The lookup above took a reference of its own after the file was read, so one is subtracted
	// to match the count printed then.
	snprintf(want, sizeof(want), "    0: %5d %d/%d %d/200 %d/20000\n", root->usage - 1, root->nkeys, root->nikeys,
		 root->qnkeys, root->qnbytes);
	key_user_put(root);
	KT_EXPECT_EQ(strncmp(buf, want, strlen(want)), 0);
	key *k = alloc("gone", 1234, KEY_ALLOC_IN_QUOTA);
	s32 serial = k->serial;
	n = proct::read_file("/proc/key-users", buf, sizeof(buf));
	// One key, not instantiated, one charged. The 5 bytes are the description "gone" and its
	// terminating null. The record's single reference goes with the key, so the line vanishes once
	// the key is collected.
	KT_EXPECT_NOT_NULL(strstr(buf, " 1234:     1 1/0 1/200 5/20000\n"));
	key_put(k);
	run_gc();
	n = proct::read_file("/proc/key-users", buf, sizeof(buf));
	KT_EXPECT_NULL(strstr(buf, " 1234:"));
	KT_EXPECT_EQ(PTR_ERR(key_lookup(serial)), -ENOKEY);
	/* The quotas as files. */
	KT_EXPECT_EQ(proct::read_file("/proc/sys/kernel/keys/maxkeys", buf, sizeof(buf)), 4);
	KT_EXPECT_STREQ(buf, "200\n");
	KT_EXPECT_EQ(proct::read_file("/proc/sys/kernel/keys/gc_delay", buf, sizeof(buf)), 4);
	KT_EXPECT_STREQ(buf, "300\n");
	set_addr_limit(USER_ADDR_LIMIT);
}

namespace {

int dying_instantiate(key *k, key_prep *prep) { return user_instantiate(k, prep); }
// Never reset, so the check for exactly 1 relies on a single test making a single key of this
// type.
int destroyed;
void dying_destroy(key *k)
{
	destroyed++;
	user_destroy(k);
}

constinit key_type dying = {
	.name = "dying",
	.def_datalen = 0,
	.vet_description = nullptr,
	.preparse = nullptr,
	.free_preparse = nullptr,
	.instantiate = dying_instantiate,
	.update = nullptr,
	.match = user_match,
	.revoke = nullptr,
	.destroy = dying_destroy,
	.describe = user_describe,
	.read = nullptr,
	.request_key = nullptr,
	.link = {},
};

long unregister(void *)
{
	unregister_key_type(&dying);
	return 0;
}

} // namespace

KTEST(security_keys_key, unregistering_a_type_unlinks_and_kills_its_keys)
{
	scope s;
	KT_ASSERT_EQ(register_key_type(&dying), 0);
	long ring = newring("holder", KEY_ID_SESSION_KEYRING);
	long id = add_key("dying", "d", "x", 1, (s32)ring);
	KT_ASSERT_GT(id, 2);
	// This reference keeps the key's memory valid after its type is gone, while the type's destroy
	// runs for it all the same.
	key *k = key_lookup((s32)id);
	unregister(nullptr);
	KT_EXPECT_EQ(destroyed, 1);
	// The key must not go on pointing at an unregistered type, so another takes its place, and
	// perm 0 leaves no class any access.
	KT_EXPECT_EQ(k->type, &key_type_dead);
	KT_EXPECT_TRUE(key_flag(k, KEY_FLAG_DEAD));
	KT_EXPECT_EQ(k->perm, 0u);
	char text[128];
	KT_EXPECT_EQ(describe((s32)ring, text), 28);
	KT_EXPECT_STREQ(text, "keyring;0;0;3f010000;holder");
	KT_EXPECT_EQ(keyctl(11, (u32)ring, 0, 0), 0); /* no links left */
	KT_EXPECT_EQ(add_key("dying", "d", "x", 1, (s32)ring), -ENODEV);
	key_put(k);
}

/* A user's keyrings are the kernel's own for that uid: one another user made under the name is not taken. */
KTEST(security_keys_key, another_users_keyring_named_for_a_uid_is_not_its_user_keyring)
{
	scope s(2000, 2000, false);
	long planted = newring("_uid.1000", KEY_ID_SESSION_KEYRING);
	long planted_ses = newring("_uid_ses.1000", KEY_ID_SESSION_KEYRING);
	KT_ASSERT_GT(planted, 2);
	KT_ASSERT_GT(planted_ses, 2);
	// Opens the planted rings to all classes, so that permissions would not be what keeps user
	// 1000 from picking them up by name.
	KT_EXPECT_EQ(keyctl(5, (u32)planted, 0x3f3f3f3f), 0);
	KT_EXPECT_EQ(keyctl(5, (u32)planted_ses, 0x3f3f3f3f), 0);
	fresh_cred(1000, 1000, false);
	long mine = keyctl(0, (u32)KEY_ID_USER_KEYRING, 0);
	long mine_ses = keyctl(0, (u32)KEY_ID_USER_SESSION_KEYRING, 0);
	KT_EXPECT_GT(mine, 2);
	KT_EXPECT_NE(mine, planted);
	KT_EXPECT_NE(mine_ses, planted_ses);
	char text[128];
	describe((s32)mine, text);
	KT_EXPECT_STREQ(text, "keyring;1000;65534;1f3f0000;_uid.1000");
	long secret = add("secret", "s3", KEY_ID_USER_KEYRING);
	KT_EXPECT_GT(secret, 2);
	fresh_cred(2000, 2000, false);
	KT_EXPECT_EQ(keyctl(11, (u32)planted, 0, 0), 0); /* nothing of user 1000's landed there */
	KT_EXPECT_EQ(read((s32)secret, text), -EACCES);
}

namespace {

int revokes;
void counting_revoke(key *k)
{
	revokes++;
	user_revoke(k);
}

constinit key_type revocable = {
	.name = "revocable",
	.def_datalen = 0,
	.vet_description = nullptr,
	.preparse = nullptr,
	.free_preparse = nullptr,
	.instantiate = dying_instantiate,
	.update = nullptr,
	.match = user_match,
	.revoke = counting_revoke,
	.destroy = user_destroy,
	.describe = user_describe,
	.read = nullptr,
	.request_key = nullptr,
	.link = {},
};

} // namespace

/* The type hears of a revocation once; the expiry becomes the first revocation's time and stays. */
KTEST(security_keys_key, revoking_twice_tells_the_type_once)
{
	scope s;
	key *k = key_alloc(&revocable, "r", 0, 0, current_cred(), KEY_POSSESSOR_ALL, KEY_ALLOC_NOT_IN_QUOTA);
	KT_ASSERT_FALSE(IS_ERR(k));
	KT_ASSERT_EQ(key_instantiate_and_link(k, "x", 1, nullptr, nullptr), 0);
	revokes = 0;
	// The clock may move during the call, so the expiry is checked to lie between a reading before
	// it and one after.
	s32 before = key_now();
	key_revoke(k);
	KT_EXPECT_TRUE(key_flag(k, KEY_FLAG_REVOKED));
	KT_EXPECT_GE(k->expiry, before);
	KT_EXPECT_LE(k->expiry, key_now());
	// Without this shift, a second revocation that wrote the present time again could give the
	// same value and go unnoticed.
	k->expiry -= 100; /* revoked long ago */
	s32 revoked_at = k->expiry;
	key_revoke(k);
	KT_EXPECT_EQ(revokes, 1);
	KT_EXPECT_EQ(k->expiry, revoked_at);
	key_put(k);
}

/* A rejection whose link cannot be made still leaves the key negative, with its error and timeout. */
KTEST(security_keys_key, a_rejected_key_whose_link_fails_is_still_negative)
{
	scope s;
	key *ring = keyring_alloc("closed", 0, 0, current_cred(), KEY_POSSESSOR_ALL, KEY_ALLOC_NOT_IN_QUOTA, nullptr);
	KT_ASSERT_FALSE(IS_ERR(ring));
	// A revoked keyring takes no new links, which is how the link below is made to fail.
	key_revoke(ring);
	key *k = alloc("rej", 0, KEY_ALLOC_NOT_IN_QUOTA);
	KT_ASSERT_FALSE(IS_ERR(k));
	int nikeys = k->user->nikeys;
	s32 before = key_now();
	// The return value reports the link, not the key: the key ends up instantiated all the same,
	// so the second rejection gives -EBUSY even with no keyring.
	KT_EXPECT_EQ(key_reject_and_link(k, 60, EACCES, ring, nullptr), -EKEYREVOKED);
	KT_EXPECT_TRUE(key_flag(k, KEY_FLAG_INSTANTIATED));
	KT_EXPECT_TRUE(key_flag(k, KEY_FLAG_NEGATIVE));
	// The error is passed in as a positive number and stored negated.
	KT_EXPECT_EQ(k->type_data.reject_error, -EACCES);
	KT_EXPECT_GE(k->expiry, before + 60);
	KT_EXPECT_LE(k->expiry, key_now() + 60);
	KT_EXPECT_EQ(k->user->nikeys, nikeys + 1);
	KT_EXPECT_EQ(key_reject_and_link(k, 60, EACCES, nullptr, nullptr), -EBUSY);
	key_put(k);
	key_put(ring);
}
