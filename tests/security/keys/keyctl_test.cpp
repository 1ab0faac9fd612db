/*
 * The key calls as programs make them: add_key's checks and its update
 * of a key of the same description, describe's text, read, the states a
 * key can be in, and the keyctl commands' refusals.
 */
#include <qarno/hardirq.h>
#include <asm/page.h>
#include "tests/security/keys/keys_fixture.h"

using namespace keyt;

KTEST(security_keys_calls, add_key_to_the_session_keyring_then_update_keeps_the_serial)
{
	scope s;
	long id = add("x", "abc");
	KT_ASSERT_GT(id, 2);
	/* With create, a task without a session keyring joins a new anonymous one. */
	char text[128];
	KT_EXPECT_EQ(describe(KEY_ID_SESSION_KEYRING, text), 26);
	KT_EXPECT_STREQ(text, "keyring;0;0;3f030000;_ses");
	KT_EXPECT_EQ(add("x", "abcd"), id);
	KT_EXPECT_EQ(read((s32)id, text), 4);
	KT_EXPECT_MEMEQ(text, "abcd", 4);
	KT_EXPECT_EQ(search(KEY_ID_SESSION_KEYRING, "user", "x"), id);
}

KTEST(security_keys_calls, without_create_a_session_lookup_installs_the_user_session_keyring)
{
	scope s(0, 0);
	long ses = keyctl(0, (u32)KEY_ID_SESSION_KEYRING, 0);
	KT_ASSERT_GT(ses, 2);
	KT_EXPECT_EQ(ses, keyctl(0, (u32)KEY_ID_USER_SESSION_KEYRING, 0));
	char text[128];
	KT_EXPECT_EQ(describe((s32)ses, text), 36);
	KT_EXPECT_STREQ(text, "keyring;0;65534;1f3f0000;_uid_ses.0");
	KT_EXPECT_EQ(describe(KEY_ID_USER_KEYRING, text), 32);
	KT_EXPECT_STREQ(text, "keyring;0;65534;1f3f0000;_uid.0");
	/* The user session keyring links the user keyring. */
	KT_EXPECT_EQ(search((s32)ses, "keyring", "_uid.0"), keyctl(0, (u32)KEY_ID_USER_KEYRING, 0));
}

KTEST(security_keys_calls, add_key_refusals)
{
	scope s;
	static char big[32768];
	memset(big, 'a', sizeof(big));
	struct {
		const char *type, *desc;
		size_t plen;
		long result;
	} cases[] = {
		{ ".request_key_auth", "x", 1, -EPERM },
		{ "abcdefghijklmnopqrstuvwxyz012345", "x", 1, -EINVAL }, /* 32 characters */
		{ "", "x", 1, -EINVAL },
		{ "nosuchtype", "x", 1, -ENODEV },
		{ "user", "x", 0, -EINVAL },
		{ "user", "x", 32768, -EINVAL },
		{ "user", "x", 32767, -EDQUOT }, /* the byte limit is 20000, root's too */
		{ "user", nullptr, 1, -EINVAL },
		{ "user", "x", 1048576, -EINVAL },
		{ "logon", "nocolon", 1, -EINVAL },
		{ "logon", ":x", 1, -EINVAL },
		{ "keyring", "r", 1, -EINVAL }, /* keyrings take no payload */
	};
	for (auto &c : cases) {
		long r = c.plen <= 32768 ? add_key(c.type, c.desc, big, c.plen, KEY_ID_SESSION_KEYRING)
					 : sys_add_key(us(c.type), us(c.desc), nullptr, c.plen, KEY_ID_SESSION_KEYRING);
		KT_EXPECT_EQ(r, c.result);
	}
	/* Raised, the limit lets the largest payload in. */
	unsigned old = key_quota_root_maxbytes;
	key_quota_root_maxbytes = 40000;
	long id = add_key("user", "x", big, 32767, KEY_ID_SESSION_KEYRING);
	KT_EXPECT_GT(id, 2);
	KT_EXPECT_EQ(keyctl(3, (u32)id), 0);
	key_quota_root_maxbytes = old;
}

KTEST(security_keys_calls, describe_gives_the_full_length_whatever_the_buffer)
{
	scope s;
	long id = add("x", "abc");
	char text[128];
	KT_EXPECT_EQ(describe((s32)id, text), 20);
	KT_EXPECT_STREQ(text, "user;0;0;3f010000;x");
	char *k;
	char *u = ubuf(8, &k);
	memset(k, '#', 8);
	KT_EXPECT_EQ(keyctl(6, (u32)id, ul(u), 5), 20);
	KT_EXPECT_MEMEQ(k, "user;###", 8);
	KT_EXPECT_EQ(keyctl(6, (u32)id, 0, 0), 20);
	/* A text longer than the page is cut with its NUL inside it: no byte past the text is copied. */
	static char longest[KEY_DESC_MAX];
	memset(longest, 'd', KEY_DESC_MAX - 1);
	long big = add(longest, "abc");
	KT_ASSERT_GT(big, 0);
	u = ubuf(PAGE_SIZE, &k);
	memset(k, '#', PAGE_SIZE);
	KT_EXPECT_EQ(keyctl(6, (u32)big, ul(u), PAGE_SIZE), (long)PAGE_SIZE - 1);
	KT_EXPECT_MEMEQ(k, "user;0;0;3f010000;ddd", 21);
	KT_EXPECT_EQ(k[PAGE_SIZE - 2], '\0');
	KT_EXPECT_EQ(k[PAGE_SIZE - 1], '#');
}

KTEST(security_keys_calls, a_logon_key_is_never_read_back)
{
	scope s;
	long id = add_key("logon", "a:b", "secret", 6, KEY_ID_SESSION_KEYRING);
	KT_ASSERT_GT(id, 2);
	char text[128];
	KT_EXPECT_EQ(read((s32)id, text), -EOPNOTSUPP);
	KT_EXPECT_EQ(describe((s32)id, text), 23);
	KT_EXPECT_STREQ(text, "logon;0;0;3d010000;a:b");
	/* Not through an update either: it still gives nothing back. */
	KT_EXPECT_EQ(keyctl(2, (u32)id, ul(ucopy("other", 5)), 5), 0);
	KT_EXPECT_EQ(read((s32)id, text), -EOPNOTSUPP);
}

/* A key in each state, and what the calls say about it. */
KTEST(security_keys_calls, revoked_expired_and_negative_keys)
{
	scope s;
	long revoked = add("revoked", "r"), expired = add("expired", "e");
	KT_ASSERT_GT(revoked, 2);
	/* Searches pass over such keys, so no possession: the owner's class grants what the calls need. */
	KT_EXPECT_EQ(keyctl(5, (u32)revoked, 0x3f3f0000), 0);
	KT_EXPECT_EQ(keyctl(5, (u32)expired, 0x3f3f0000), 0);
	KT_EXPECT_EQ(keyctl(3, (u32)revoked), 0);
	KT_EXPECT_EQ(keyctl(15, (u32)expired, 10), 0);
	key *neg = key_alloc(&key_type_user, "negative", 0, 0, current_cred(), 0x3f3f0000, KEY_ALLOC_IN_QUOTA);
	KT_ASSERT_FALSE(IS_ERR(neg));
	key *ses = key_ref_to_ptr(lookup_user_key(KEY_ID_SESSION_KEYRING, 0, 0));
	KT_EXPECT_EQ(key_negate_and_link(neg, 30, ses, nullptr), 0);
	key_put(ses);
	advance(11);
	char text[128];
	struct {
		long id;
		long read, describe, update;
		const char *desc;
		long search;
	} cases[] = {
		{ revoked, -EKEYREVOKED, -EKEYREVOKED, -EKEYREVOKED, "revoked", -ENOKEY },
		{ expired, -EKEYEXPIRED, -EKEYEXPIRED, -EKEYEXPIRED, "expired", -ENOKEY },
		{ neg->serial, -ENOKEY, 27, -ENOKEY, "negative", -ENOKEY }, /* "user;0;0;3f3f0000;negative" */
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(read((s32)c.id, text), c.read);
		KT_EXPECT_EQ(describe((s32)c.id, text), c.describe);
		KT_EXPECT_EQ(keyctl(2, (u32)c.id, ul(ucopy("n", 1)), 1), c.update);
		KT_EXPECT_EQ(search(KEY_ID_SESSION_KEYRING, "user", c.desc), c.search);
	}
	/* An expired key is still there for a lookup that asks no permission. */
	KT_EXPECT_EQ(keyctl(9, (u32)expired, (u32)KEY_ID_SESSION_KEYRING), 0);
	key_put(neg);
}

KTEST(security_keys_calls, keyctl_refusals)
{
	scope s;
	long id = add("x", "abc");
	struct {
		int op;
		unsigned long a2, a3, a4, a5;
		long result;
	} cases[] = {
		{ 22, 0, 0, 0, 0, -EOPNOTSUPP },
		{ -1, 0, 0, 0, 0, -EOPNOTSUPP },
		{ 5, (u32)id, 0x40000000, 0, 0, -EINVAL },
		{ 5, (u32)id, 0x00000080, 0, 0, -EINVAL },
		{ 19, (u32)id, 0, 0, 0, -EINVAL },
		{ 19, (u32)id, 0, 512, 0, -EINVAL },
		{ 19, (u32)id, 0, 4095, 0, -EINVAL },
		{ 19, (u32)id, 0, 128, 0, -EPERM }, /* a valid error, but no authority */
		{ 12, (u32)id, 0, 0, 0, -EPERM },
		{ 13, (u32)id, 0, 0, 0, -EPERM },
		{ 14, 6, 0, 0, 0, -EINVAL },
		{ 14, 8, 0, 0, 0, -EINVAL },
		{ 16, (u32)-1, 0, 0, 0, -EINVAL },
		{ 16, (u32)id, 0, 0, 0, -ENOKEY },
		{ 0, (u32)KEY_ID_GROUP_KEYRING, 0, 0, 0, -EINVAL },
		{ 0, 0, 0, 0, 0, -EINVAL },
		{ 0, 1, 0, 0, 0, -ENOKEY },
		{ 0, (u32)KEY_ID_THREAD_KEYRING, 0, 0, 0, -ENOKEY },
		{ 0, (u32)KEY_ID_REQKEY_AUTH_KEY, 0, 0, 0, -ENOKEY },
		{ 0, (u32)KEY_ID_REQUESTOR_KEYRING, 0, 0, 0, -ENOKEY },
		{ 18, 0, 0, 0, 0, -EPERM }, /* process 1's parent is no process */
		{ 2, (u32)id, 0, 4097, 0, -EINVAL },
		{ 7, (u32)id, 0, 0, 0, -ENOTDIR },
		{ 8, (u32)KEY_ID_SESSION_KEYRING, (u32)id, 0, 0, -ENOTDIR },
		{ 9, (u32)id, (u32)KEY_ID_THREAD_KEYRING, 0, 0, -ENOKEY },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(keyctl(c.op, c.a2, c.a3, c.a4, c.a5), c.result);
}

KTEST(security_keys_calls, default_request_keyring_setting)
{
	scope s;
	KT_EXPECT_EQ(keyctl(14, (unsigned long)-1), 0);
	KT_EXPECT_EQ(keyctl(14, 1), 0);
	long tid = keyctl(0, (u32)KEY_ID_THREAD_KEYRING, 0);
	KT_ASSERT_GT(tid, 2);
	KT_EXPECT_EQ(keyctl(14, 1), 1);
	KT_EXPECT_EQ(keyctl(0, (u32)KEY_ID_THREAD_KEYRING, 0), tid);
	KT_EXPECT_EQ(keyctl(14, 2), 1);
	KT_EXPECT_GT(keyctl(0, (u32)KEY_ID_PROCESS_KEYRING, 0), 2);
	KT_EXPECT_EQ(keyctl(14, (unsigned long)-1), 2);
	char text[128];
	KT_EXPECT_EQ(describe((s32)tid, text), 26);
	KT_EXPECT_STREQ(text, "keyring;0;0;3f010000;_tid");
}

KTEST(security_keys_calls, special_keyrings_are_made_on_create_only)
{
	scope s;
	KT_EXPECT_EQ(keyctl(0, (u32)KEY_ID_THREAD_KEYRING, 0), -ENOKEY);
	long tid = keyctl(0, (u32)KEY_ID_THREAD_KEYRING, 1);
	KT_ASSERT_GT(tid, 2);
	KT_EXPECT_EQ(keyctl(0, (u32)KEY_ID_THREAD_KEYRING, 0), tid);
	KT_EXPECT_EQ(keyctl(0, (u32)KEY_ID_PROCESS_KEYRING, 0), -ENOKEY);
	long pid = keyctl(0, (u32)KEY_ID_PROCESS_KEYRING, 1);
	KT_EXPECT_GT(pid, 2);
	KT_EXPECT_NE(pid, tid);
	/*
	 * A change of file-system ids is told to the thread keyring once the
	 * new credentials are stored, so it takes the new ids; an id that did
	 * not change leaves its owner field alone.
	 */
	peek((s32)tid)->uid = 7;
	peek((s32)tid)->gid = 8;
	cred *n = prepare_creds();
	n->fsuid = 44;
	commit_creds(n);
	KT_EXPECT_EQ(peek((s32)tid)->uid, 44u);
	KT_EXPECT_EQ(peek((s32)tid)->gid, 8u);
	n = prepare_creds();
	n->fsgid = 55;
	commit_creds(n);
	KT_EXPECT_EQ(peek((s32)tid)->uid, 44u);
	KT_EXPECT_EQ(peek((s32)tid)->gid, 55u);
	KT_EXPECT_EQ(current_cred()->fsuid, 44u);
	KT_EXPECT_EQ(current_cred()->fsgid, 55u);
}

KTEST(security_keys_calls, joining_named_sessions)
{
	scope s;
	long a = keyctl(1, ul(us("alpha")));
	KT_ASSERT_GT(a, 2);
	char text[128];
	KT_EXPECT_EQ(describe(KEY_ID_SESSION_KEYRING, text), 27);
	KT_EXPECT_STREQ(text, "keyring;0;0;3f130000;alpha");
	/* Found by name only with search permission, which the owner is not given. */
	KT_EXPECT_EQ(keyctl(5, (u32)KEY_ID_SESSION_KEYRING, 0x3f1b0000), 0);
	int usage = peek((s32)a)->usage;
	/* Already the session keyring: 0 and no reference moves. */
	KT_EXPECT_EQ(keyctl(1, ul(us("alpha"))), 0);
	run_gc(); /* the discarded credentials go after a grace period */
	KT_EXPECT_EQ(peek((s32)a)->usage, usage);
	long anon = keyctl(1, 0);
	KT_EXPECT_GT(anon, 2);
	KT_EXPECT_NE(anon, a);
	KT_EXPECT_EQ(keyctl(1, ul(us("alpha"))), a);
}

KTEST(security_keys_calls, chown_and_setperm)
{
	scope s;
	long id = add("x", "abc");
	KT_EXPECT_EQ(keyctl(4, (u32)id, (unsigned long)-1, (unsigned long)-1), 0);
	KT_EXPECT_EQ(keyctl(4, (u32)id, 1000, 100), 0);
	char text[128];
	KT_EXPECT_EQ(describe((s32)id, text), 25);
	KT_EXPECT_STREQ(text, "user;1000;100;3f010000;x");
	KT_EXPECT_EQ(keyctl(5, (u32)id, 0x3f3f0000), 0);
	describe((s32)id, text);
	KT_EXPECT_STREQ(text, "user;1000;100;3f3f0000;x");
	/* The new owner is charged for the key, the old one no more. */
	key_user *u = key_user_lookup(1000);
	KT_EXPECT_EQ(u->qnkeys, 1);
	KT_EXPECT_EQ(u->qnbytes, 5);
	KT_EXPECT_EQ(u->nkeys, 1);
	key_user_put(u);
	fresh_cred(2000, 2000, false);
	KT_EXPECT_EQ(keyctl(4, (u32)id, 2000, (unsigned long)-1), -EACCES);
	KT_EXPECT_EQ(keyctl(5, (u32)id, 0x3f3f3f3f), -EACCES);
}

/* A new thread of a thread with a thread keyring gets one of its own; a new process none. */
KTEST(security_keys_calls, clones_and_thread_keyrings)
{
	scope s;
	long tid = keyctl(0, (u32)KEY_ID_THREAD_KEYRING, 1);
	long pid = keyctl(0, (u32)KEY_ID_PROCESS_KEYRING, 1);
	KT_ASSERT_GT(tid, 2);
	struct {
		unsigned long flags;
		bool own_thread_keyring, process_keyring;
	} cases[] = { { CLONE_THREAD | CLONE_SIGHAND | CLONE_VM, true, true }, { 0, false, false } };
	for (auto &c : cases) {
		static task_struct child;
		child.cred = child.real_cred = get_current()->cred;
		KT_ASSERT_EQ(copy_creds(&child, c.flags), 0);
		const cred *n = child.cred;
		KT_EXPECT_EQ(n->thread_keyring != nullptr, c.own_thread_keyring);
		if (n->thread_keyring) {
			KT_EXPECT_NE(n->thread_keyring->serial, (s32)tid);
			KT_EXPECT_STREQ(n->thread_keyring->description, "_tid");
		}
		KT_EXPECT_EQ(key_serial(n->process_keyring), c.process_keyring ? (s32)pid : 0);
		__atomic_sub_fetch(&n->user->processes, 1, __ATOMIC_RELAXED);
		put_cred(n);
		put_cred(n);
	}
}
