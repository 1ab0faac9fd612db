/*
 * Credentials: the identity calls' rules and what they do to capabilities,
 * commits and what they reset, group lists, capget/capset through user
 * memory (tests/ktest/user_window.h).
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/mm_types.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "tests/ktest/user_window.h"
#include "tests/ktest/exported.h"

namespace {

constexpr unsigned long USER_BASE = 0x10000000;
alignas(4096) u32 user_page[8192 / 4];
constexpr u32 ALL = 0xffffffffu, NONE = 0xffffffffu;

template <typename T> T *uptr(size_t byte_off) { return reinterpret_cast<T *>(USER_BASE + byte_off); }

/* The boot credentials back in place after the test, whatever it committed. */
struct cred_fixture {
	cred saved = init_cred;
	cred_fixture()
	{
		ktest_unmap_user();
		ktest_map_user(USER_BASE, user_page, sizeof(user_page));
		memset(user_page, 0x5a, sizeof(user_page));
	}
	~cred_fixture()
	{
		task_struct *t = get_current();
		const cred *c = t->cred;
		if (c != &init_cred) {
			t->cred = t->real_cred = &init_cred;
			put_cred(c);
			put_cred(c);
		}
		init_cred = saved;
		ktest_unmap_user();
	}
	/* Installs ids (real, effective, saved) and full or empty capabilities as committed credentials. */
	static void become(u32 uid, u32 euid, u32 suid, bool caps)
	{
		cred *n = prepare_creds();
		n->uid = uid;
		n->euid = n->fsuid = euid;
		n->suid = suid;
		n->cap_permitted = n->cap_effective = caps ? kernel_cap_t{ { ALL, ALL } } : kernel_cap_t{ { 0, 0 } };
		commit_creds(n);
	}
};

} // namespace

KTEST(kernel_cred, setresuid_without_privilege_only_shuffles_its_own_ids)
{
	struct {
		u32 r, e, s;
		long ret;
		u32 uid, euid, suid;
	} cases[] = {
		{ 300, 100, NONE, 0, 300, 100, 200 },  /* the saved id becomes the real id */
		{ NONE, 200, NONE, 0, 100, 200, 200 },
		{ 100, 100, 100, 0, 100, 100, 100 },
		{ 400, NONE, NONE, -EPERM, 100, 300, 200 }, /* 400 is none of the three */
		{ NONE, NONE, 0, -EPERM, 100, 300, 200 },
		{ NONE, NONE, NONE, 0, 100, 300, 200 },
	};
	for (auto &c : cases) {
		cred_fixture f;
		cred_fixture::become(100, 300, 200, false);
		KT_EXPECT_EQ(sys_setresuid(c.r, c.e, c.s), c.ret);
		const cred *now = current_cred();
		KT_EXPECT_EQ(now->uid, c.uid);
		KT_EXPECT_EQ(now->euid, c.euid);
		KT_EXPECT_EQ(now->suid, c.suid);
		KT_EXPECT_EQ(now->fsuid, c.euid);
		KT_EXPECT_EQ(sys_getuid(), (long)c.uid);
		KT_EXPECT_EQ(sys_geteuid(), (long)c.euid);
	}
}

KTEST(kernel_cred, leaving_uid_zero_drops_capabilities_and_returning_restores_effective)
{
	cred_fixture f;
	cred_fixture::become(0, 0, 0, true);
	/* Effective uid only: effective set emptied, permitted kept, so it can come back. */
	KT_ASSERT_EQ(sys_setresuid(NONE, 1000, NONE), 0);
	KT_EXPECT_EQ(current_cred()->cap_effective.cap[0], 0u);
	KT_EXPECT_EQ(current_cred()->cap_permitted.cap[0], ALL);
	KT_EXPECT_FALSE(capable(CAP_SETUID));
	KT_ASSERT_EQ(sys_setresuid(NONE, 0, NONE), 0);
	KT_EXPECT_EQ(current_cred()->cap_effective.cap[1], ALL);
	KT_EXPECT_TRUE(capable(CAP_SETUID));
	KT_EXPECT_TRUE(get_current()->flags & PF_SUPERPRIV);

	/* All three ids away from 0: nothing is left, and there is no way back. */
	KT_ASSERT_EQ(sys_setresuid(1000, 1000, 1000), 0);
	KT_EXPECT_EQ(current_cred()->cap_permitted.cap[0] | current_cred()->cap_permitted.cap[1], 0u);
	KT_EXPECT_EQ(sys_setresuid(0, 0, 0), -EPERM);
	KT_EXPECT_EQ(sys_setuid(0), -EPERM);
	KT_EXPECT_EQ(current_cred()->uid, 1000u);
	/* The real uid moved the task to user 1000's record. */
	KT_EXPECT_EQ(current_cred()->user->uid, 1000u);
	KT_EXPECT_EQ(current_cred()->user->processes, 1);
}

KTEST(kernel_cred, setuid_and_setreuid_rules)
{
	cred_fixture f;
	KT_EXPECT_EQ(sys_setuid(NONE), -EINVAL);
	cred_fixture::become(100, 300, 200, false);
	KT_EXPECT_EQ(sys_setuid(300), -EPERM);  /* the effective id alone is not enough */
	KT_ASSERT_EQ(sys_setuid(200), 0);       /* the saved id is */
	KT_EXPECT_EQ(current_cred()->uid, 100u);
	KT_EXPECT_EQ(current_cred()->euid, 200u);
	KT_EXPECT_EQ(current_cred()->suid, 200u);

	/* setreuid(-1, x): suid follows only when x differs from the real uid. */
	cred_fixture::become(100, 300, 200, false);
	KT_ASSERT_EQ(sys_setreuid(NONE, 100), 0);
	KT_EXPECT_EQ(current_cred()->euid, 100u);
	KT_EXPECT_EQ(current_cred()->suid, 200u);
	cred_fixture::become(100, 300, 200, false);
	KT_ASSERT_EQ(sys_setreuid(NONE, 300), 0);
	KT_EXPECT_EQ(current_cred()->suid, 300u);
	KT_EXPECT_EQ(sys_setreuid(200, NONE), -EPERM); /* a new real id must be the old real or effective */
	KT_EXPECT_EQ(current_cred()->uid, 100u);

	/* A privileged setuid sets all four. */
	cred_fixture::become(0, 0, 0, true);
	KT_ASSERT_EQ(sys_setuid(42), 0);
	const cred *c = current_cred();
	KT_EXPECT_EQ(c->uid + c->euid + c->suid + c->fsuid, 4 * 42u);

	/* setfsuid reports the old value whether or not it changes it. */
	cred_fixture::become(100, 100, 100, false);
	KT_EXPECT_EQ(sys_setfsuid(7), 100);
	KT_EXPECT_EQ(current_cred()->fsuid, 100u);
	KT_EXPECT_EQ(sys_setfsuid(NONE), 100);
}

KTEST(kernel_cred, getresuid_stores_all_three_and_faults_on_a_bad_address)
{
	cred_fixture f;
	cred_fixture::become(5, 6, 7, false);
	KT_ASSERT_EQ(sys_getresuid(uptr<u32>(0), uptr<u32>(4), uptr<u32>(8)), 0);
	KT_EXPECT_EQ(user_page[0], 5u);
	KT_EXPECT_EQ(user_page[1], 6u);
	KT_EXPECT_EQ(user_page[2], 7u);
	KT_EXPECT_EQ(sys_getresuid(uptr<u32>(0), uptr<u32>(4), reinterpret_cast<u32 *>(0x100)), -EFAULT);
}

KTEST(kernel_cred, commit_resets_dumpability_and_parent_death_signal_only_for_effective_changes)
{
	cred_fixture f;
	task_struct *t = get_current();
	int saved_pdeath = t->pdeath_signal;
	struct { u32 uid, euid; bool reset; } cases[] = { { 55, 0, false }, { 0, 55, true } };
	for (auto &c : cases) {
		cred_fixture g;
		t->pdeath_signal = 9;
		cred *n = prepare_creds();
		KT_ASSERT_NOT_NULL(n);
		KT_EXPECT_EQ(n->usage, 1);
		n->uid = c.uid;
		n->euid = c.euid;
		const cred *old = current_cred();
		int old_usage = old->usage;
		KT_EXPECT_EQ(commit_creds(n), 0);
		KT_EXPECT_EQ(t->cred, n);
		KT_EXPECT_EQ(t->real_cred, n);
		KT_EXPECT_EQ(n->usage, 2);
		KT_EXPECT_EQ(old->usage, old_usage - 2);
		KT_EXPECT_EQ(t->pdeath_signal, c.reset ? 0 : 9);
	}
	t->pdeath_signal = saved_pdeath;
}

KTEST(kernel_cred, setgroups_sorts_checks_and_getgroups_reports)
{
	cred_fixture f;
	/* 1500 gids: more than one block; given in descending order. */
	constexpr int N = 1500;
	for (int i = 0; i < N; i++)
		user_page[i] = 0x80000000u + (N - i) * 3; /* unsigned order matters */
	KT_ASSERT_EQ(sys_setgroups(N, uptr<u32>(0)), 0);
	KT_EXPECT_EQ(sys_getgroups(0, nullptr), N);
	KT_EXPECT_EQ(sys_getgroups(N - 1, uptr<u32>(0)), -EINVAL);
	memset(user_page, 0, sizeof(user_page));
	KT_ASSERT_EQ(sys_getgroups(N, uptr<u32>(0)), N);
	bool sorted = true;
	for (int i = 0; i < N; i++)
		sorted &= user_page[i] == 0x80000000u + (i + 1) * 3;
	KT_EXPECT_TRUE(sorted);
	KT_EXPECT_TRUE(in_group_p(0x80000000u + 3 * 700));
	KT_EXPECT_FALSE(in_group_p(0x80000000u + 3 * 700 + 1));

	/* A -1 anywhere installs nothing; too many is refused before any read. */
	user_page[0] = 4;
	user_page[1] = 0xffffffffu;
	KT_EXPECT_EQ(sys_setgroups(2, uptr<u32>(0)), -EINVAL);
	KT_EXPECT_EQ(sys_getgroups(0, nullptr), N);
	KT_EXPECT_EQ(sys_setgroups(65537, nullptr), -EINVAL);
	KT_EXPECT_EQ(sys_setgroups(1, reinterpret_cast<u32 *>(0x100)), -EFAULT);
	KT_EXPECT_EQ(sys_getgroups(-1, nullptr), -EINVAL);

	/* Without CAP_SETGID: refused. */
	cred_fixture::become(9, 9, 9, false);
	KT_EXPECT_EQ(sys_setgroups(0, nullptr), -EPERM);
}

KTEST(kernel_cred, capget_versions_and_sizes)
{
	cred_fixture f;
	struct { u32 version; long ret; size_t bytes; u32 version_after; } cases[] = {
		{ CAPABILITY_VERSION_1, 0, 12, CAPABILITY_VERSION_1 },
		{ CAPABILITY_VERSION_2, 0, 24, CAPABILITY_VERSION_2 },
		{ CAPABILITY_VERSION_3, 0, 24, CAPABILITY_VERSION_3 },
		{ 0x12345678, -EINVAL, 0, CAPABILITY_VERSION_3 },
	};
	cred *n = prepare_creds();
	n->cap_effective = { { 0x11, 0x12 } };
	n->cap_permitted = { { 0x21, 0x22 } };
	n->cap_inheritable = { { 0x31, 0x32 } };
	commit_creds(n);
	for (auto &c : cases) {
		memset(user_page, 0x5a, 64);
		user_page[0] = c.version;
		user_page[1] = 0;
		KT_EXPECT_EQ(sys_capget(uptr<cap_user_header>(0), uptr<cap_user_data>(16)), c.ret);
		KT_EXPECT_EQ(user_page[0], c.version_after);
		const u32 want[6] = { 0x11, 0x21, 0x31, 0x12, 0x22, 0x32 };
		KT_EXPECT_MEMEQ(&user_page[4], want, c.bytes);
		KT_EXPECT_EQ(user_page[4 + c.bytes / 4], 0x5a5a5a5au); /* nothing past the sets */
		/* Without data: the version query answers 0 either way. */
		user_page[0] = c.version;
		KT_EXPECT_EQ(sys_capget(uptr<cap_user_header>(0), nullptr), 0);
		KT_EXPECT_EQ(user_page[0], c.version_after);
	}
	user_page[0] = CAPABILITY_VERSION_3;
	user_page[1] = (u32)-1;
	KT_EXPECT_EQ(sys_capget(uptr<cap_user_header>(0), uptr<cap_user_data>(16)), -EINVAL);
	user_page[1] = 0x7ffffff0;
	KT_EXPECT_EQ(sys_capget(uptr<cap_user_header>(0), uptr<cap_user_data>(16)), -ESRCH);
}

KTEST(kernel_cred, capset_keeps_to_the_permitted_set_and_the_caller)
{
	cred_fixture f;
	cred *n = prepare_creds();
	n->cap_permitted = n->cap_effective = { { 0xff, 0 } };
	n->cap_inheritable = { { 0, 0 } };
	commit_creds(n);
	auto set = [](int pid, u32 eff, u32 perm, u32 inh) {
		user_page[0] = CAPABILITY_VERSION_3;
		user_page[1] = (u32)pid;
		const u32 d[6] = { eff, perm, inh, 0, 0, 0 };
		memcpy(&user_page[4], d, sizeof(d));
		return sys_capset(uptr<cap_user_header>(0), uptr<cap_user_data>(16));
	};
	KT_EXPECT_EQ(set(12345, 0, 0, 0), -EPERM);         /* only the caller itself */
	KT_EXPECT_EQ(set(0, 0x1ff, 0x1ff, 0), -EPERM);     /* permitted cannot grow */
	KT_EXPECT_EQ(set(0, 0x0f, 0x07, 0), -EPERM);       /* effective within permitted */
	KT_EXPECT_EQ(set(0, 0x100, 0xff, 0x100), -EPERM);  /* inheritable within permitted */
	KT_EXPECT_EQ(current_cred()->cap_permitted.cap[0], 0xffu);
	KT_ASSERT_EQ(set(0, 0x03, 0x0f, 0x01), 0);
	KT_EXPECT_EQ(current_cred()->cap_effective.cap[0], 0x03u);
	KT_EXPECT_EQ(current_cred()->cap_permitted.cap[0], 0x0fu);
	KT_EXPECT_EQ(current_cred()->cap_inheritable.cap[0], 0x01u);
	KT_EXPECT_TRUE(capable(CAP_DAC_OVERRIDE));
	KT_EXPECT_FALSE(capable(CAP_FOWNER));
}

/* file_ns_capable asks the opener's credentials, not the caller's, and marks no privilege used; inode_capable asks the caller's. */
KTEST(kernel_cred, capability_tests_of_a_file_and_an_inode)
{
	kt_expect_warning("file_ns_capable");
	cred_fixture fx;
	cred_fixture::become(0, 0, 0, true);
	const cred *opener = get_cred(current_cred());
	cred_fixture::become(1000, 1000, 1000, false);
	file f = {};
	f.f_cred = opener;
	inode i = {};
	i.i_uid = 1000;
	get_current()->flags &= ~PF_SUPERPRIV;
	KT_EXPECT_TRUE(file_ns_capable(&f, &init_user_ns, CAP_SYS_ADMIN));
	KT_EXPECT_EQ(get_current()->flags & PF_SUPERPRIV, 0u);
	KT_EXPECT_FALSE(file_ns_capable(&f, &init_user_ns, CAP_LAST_CAP + 1));
	KT_EXPECT_FALSE(file_ns_capable(&f, &init_user_ns, -1));
	KT_EXPECT_FALSE(inode_capable(&i, CAP_CHOWN));
	f.f_cred = current_cred();
	KT_EXPECT_FALSE(file_ns_capable(&f, &init_user_ns, CAP_SYS_ADMIN));
	put_cred(opener);
	cred_fixture::become(0, 0, 0, true);
	KT_EXPECT_TRUE(inode_capable(&i, CAP_CHOWN));
	KT_EXPECT_EQ(get_current()->flags & PF_SUPERPRIV, (unsigned)PF_SUPERPRIV);
}

/* A record set to create files as an inode's owner takes its uid and gid as the filesystem ids only. */
KTEST(kernel_cred, set_create_files_as_takes_the_inode_owner)
{
	cred *n = prepare_creds();
	KT_ASSERT_NOT_NULL(n);
	inode i = {};
	i.i_uid = 321;
	i.i_gid = 654;
	u32 uid = n->uid, euid = n->euid;
	KT_EXPECT_EQ(set_create_files_as(n, &i), 0);
	KT_EXPECT_EQ(n->fsuid, 321u);
	KT_EXPECT_EQ(n->fsgid, 654u);
	KT_EXPECT_EQ(n->uid, uid);
	KT_EXPECT_EQ(n->euid, euid);
	abort_creds(n);
}

/* A module links against what the credential, group and capability interfaces offer. */
KTEST(kernel_cred, credential_and_capability_interfaces_are_exported)
{
	static const offered_symbol offered[] = {
		OFFERED(current_cred), OFFERED(prepare_creds), OFFERED(commit_creds), OFFERED(abort_creds),
		OFFERED(override_creds), OFFERED(revert_creds), OFFERED(__put_cred), OFFERED(get_task_cred),
		OFFERED(prepare_kernel_cred), OFFERED(cred_alloc_blank), OFFERED(set_security_override),
		OFFERED(set_security_override_from_ctx), OFFERED(set_create_files_as), OFFERED(alloc_uid),
		OFFERED(find_user), OFFERED(free_uid), OFFERED(groups_alloc), OFFERED(groups_free),
		OFFERED(groups_search), OFFERED(set_groups), OFFERED(set_current_groups), OFFERED(in_group_p),
		OFFERED(in_egroup_p), OFFERED(capable), OFFERED(ns_capable), OFFERED(nsown_capable),
		OFFERED(inode_capable), OFFERED(file_ns_capable), OFFERED(has_capability),
		OFFERED(has_ns_capability), OFFERED(has_capability_noaudit), OFFERED(has_ns_capability_noaudit),
		OFFERED(init_user_ns), OFFERED(overflowuid), OFFERED(overflowgid), OFFERED(fs_overflowuid),
		OFFERED(fs_overflowgid)
	};
	KT_EXPECT_STREQ(not_exported(offered, ARRAY_SIZE(offered)), "");
}
