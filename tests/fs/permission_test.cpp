/*
 * Permission checks over hand-made inodes: the mode-bit class, groups and
 * capability overrides as one table, then the read-only and immutable
 * rules, removal in sticky directories and the open rules.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/sched.h>

namespace {

// Each capability is a single bit in the low 32-bit word of a capability set, so values can be
// ORed together. This form only fits capabilities numbered below 32.
constexpr u32 CAP_NONE = 0, CAP_OVERRIDE = 1u << CAP_DAC_OVERRIDE, CAP_SEARCH = 1u << CAP_DAC_READ_SEARCH,
	      CAP_OWNER = 1u << CAP_FOWNER;

/* The caller's filesystem identity and capabilities for one scope. */
struct as_caller {
	// The credentials that were in force before the override; the destructor puts them back.
	const cred *old;
	cred *c;
	// The low capability word is exactly caps and the high word is zero. An extra_gid of 0 means
	// that no group list is installed and the one from prepare_creds stays, so a supplementary
	// group 0 cannot be requested this way.
	as_caller(u32 fsuid, u32 fsgid, u32 caps, u32 extra_gid = 0)
	{
		c = prepare_creds();
		c->fsuid = fsuid;
		c->fsgid = fsgid;
		c->cap_effective = kernel_cap_t{ { caps, 0 } };
		if (extra_gid) {
			supplementary_groups *g = groups_alloc(1);
			group_at(g, 0) = extra_gid;
			set_groups(c, g);
			// Drops the reference from groups_alloc; the credentials go on using the list after
			// this.
			put_group_info(g);
		}
		old = override_creds(c);
	}
	// The override is undone before the reference is dropped, so the task never runs on
	// credentials that have just been given up.
	~as_caller()
	{
		revert_creds(old);
		put_cred(c);
	}
};

/* An inode with no operations on a super block that may be read-only. */
struct inode_fixture {
	super_block sb{};
	inode_operations iop{};
	inode i{};
	// The inode points at the sb and iop beside it, so a copied fixture would still refer to the
	// original's members. The zero initialisers matter too: flags start clear, and iop is an empty
	// table that a test can fill in before the first check.
	inode_fixture(unsigned mode, u32 uid, u32 gid, bool rdonly = false)
	{
		sb.s_flags = rdonly ? MS_RDONLY : 0;
		i.i_sb = &sb;
		i.i_op = &iop;
		i.i_mode = (u16)mode;
		i.i_uid = uid;
		i.i_gid = gid;
	}
};

} // namespace

KTEST(fs_permission, mode_class_groups_and_capabilities)
{
	// The inode is always 100:100, so fsuid 100 selects the owner digit, fsgid or extra_gid 100
	// the group digit, and anything else the last digit. With mode 0077, caller 100:100 gets the
	// owner's 0 and is refused although the group digit is 7, while 200:300 gets the last 7 and
	// may read.
	const struct {
		unsigned mode;
		u32 fsuid, fsgid, extra_gid, caps;
		int mask, want;
	} cases[] = {
		/* The owner's class is chosen first and not combined with the others. */
		{ S_IFREG | 0077, 100, 100, 0, CAP_NONE, PERM_READ, -EACCES },
		{ S_IFREG | 0077, 200, 300, 0, CAP_NONE, PERM_READ, 0 },
		{ S_IFREG | 0640, 100, 300, 0, CAP_NONE, PERM_READ | PERM_WRITE, 0 },
		{ S_IFREG | 0640, 200, 100, 0, CAP_NONE, PERM_READ, 0 },
		{ S_IFREG | 0640, 200, 100, 0, CAP_NONE, PERM_WRITE, -EACCES },
		/* A supplementary group counts as the file's group. */
		{ S_IFREG | 0640, 200, 300, 100, CAP_NONE, PERM_READ, 0 },
		{ S_IFREG | 0640, 200, 300, 101, CAP_NONE, PERM_READ, -EACCES },
		{ S_IFREG | 0604, 200, 300, 0, CAP_NONE, PERM_READ, 0 },
		/* Override: read and write anything, execute only what some x bit allows. */
		{ S_IFREG | 0000, 200, 300, 0, CAP_OVERRIDE, PERM_READ | PERM_WRITE, 0 },
		{ S_IFREG | 0600, 200, 300, 0, CAP_OVERRIDE, PERM_EXEC, -EACCES },
		{ S_IFREG | 0010, 200, 300, 0, CAP_OVERRIDE, PERM_EXEC, 0 },
		{ S_IFDIR | 0000, 200, 300, 0, CAP_OVERRIDE, PERM_WRITE | PERM_EXEC, 0 },
		/* Read-and-search: read files, read and search directories, never write. */
		{ S_IFREG | 0000, 200, 300, 0, CAP_SEARCH, PERM_READ, 0 },
		{ S_IFREG | 0000, 200, 300, 0, CAP_SEARCH, PERM_READ | PERM_WRITE, -EACCES },
		{ S_IFREG | 0000, 200, 300, 0, CAP_SEARCH, PERM_EXEC, -EACCES },
		{ S_IFDIR | 0000, 200, 300, 0, CAP_SEARCH, PERM_READ | PERM_EXEC, 0 },
		{ S_IFDIR | 0000, 200, 300, 0, CAP_SEARCH, PERM_WRITE, -EACCES },
		/* The bits above 7 inform filesystems only. */
		{ S_IFREG | 0004, 200, 300, 0, CAP_NONE, PERM_READ | PERM_OPEN | PERM_ACCESS, 0 },
	};
	for (const auto &c : cases) {
		// A fresh inode for each row keeps anything cached in i_opflags by one check from
		// answering the next.
		inode_fixture f(c.mode, 100, 100);
		as_caller who(c.fsuid, c.fsgid, c.caps, c.extra_gid);
		KT_EXPECT_EQ(inode_permission(&f.i, c.mask), c.want);
	}
}

KTEST(fs_permission, read_only_filesystem_spares_devices_and_immutable_refuses_writes)
{
	// With both overriding capabilities, mode bits cannot cause a refusal here, so the errors come
	// from the read-only and immutable rules.
	as_caller root(0, 0, CAP_OVERRIDE | CAP_SEARCH);
	const struct {
		unsigned mode;
		int want;
	} cases[] = {
		{ S_IFREG | 0666, -EROFS }, { S_IFDIR | 0777, -EROFS }, { S_IFLNK | 0777, -EROFS },
		{ S_IFCHR | 0666, 0 },      { S_IFIFO | 0666, 0 },      { S_IFSOCK | 0666, 0 },
	};
	for (const auto &c : cases) {
		inode_fixture f(c.mode, 0, 0, true);
		KT_EXPECT_EQ(inode_permission(&f.i, PERM_WRITE), c.want);
		KT_EXPECT_EQ(inode_permission(&f.i, PERM_READ), 0);
		/* The walk's own check never applies the read-only rule. */
		KT_EXPECT_EQ(__inode_permission(&f.i, PERM_WRITE), 0);
	}
	// This super block is writable, so the refusal below is due to the inode flag alone, and the
	// capabilities do not lift it.
	inode_fixture imm(S_IFREG | 0666, 0, 0);
	imm.i.i_flags = S_IMMUTABLE;
	KT_EXPECT_EQ(inode_permission(&imm.i, PERM_WRITE), -EACCES);
	KT_EXPECT_EQ(inode_permission(&imm.i, PERM_READ), 0);
}

namespace {
// The operation is a plain function pointer with no context argument, so it records its calls in
// globals. A test must reset the count before using it.
int permission_calls, permission_mask;
// Returns -EPERM because a refusal by mode bits gives -EACCES; the caller's result then shows
// which of the two decided.
int deny_permission(inode *, int mask)
{
	permission_calls++;
	permission_mask = mask;
	return -EPERM;
}
} // namespace

KTEST(fs_permission, filesystem_operation_decides_and_absence_is_cached)
{
	as_caller root(0, 0, CAP_OVERRIDE);
	// Mode 0666 and the override capability would both grant this read, so the -EPERM below proves
	// that the operation replaces the generic check. The mask must also arrive with PERM_OPEN
	// still set.
	inode_fixture f(S_IFREG | 0666, 0, 0);
	f.iop.permission = deny_permission;
	permission_calls = 0;
	KT_EXPECT_EQ(inode_permission(&f.i, PERM_READ | PERM_OPEN), -EPERM);
	KT_EXPECT_EQ(permission_calls, 1);
	KT_EXPECT_EQ(permission_mask, PERM_READ | PERM_OPEN);

	// No permission operation here: the first check notes that in i_opflags, which started at
	// zero.
	inode_fixture g(S_IFREG | 0600, 0, 0);
	KT_EXPECT_EQ(inode_permission(&g.i, PERM_READ), 0);
	KT_EXPECT_EQ(g.i.i_opflags & IOP_FASTPERM, IOP_FASTPERM);
}

KTEST(fs_permission, creation_needs_a_negative_name_in_a_live_writable_directory)
{
	as_caller user(100, 100, CAP_NONE);
	inode_fixture dir(S_IFDIR | 0755, 100, 100);
	inode_fixture file(S_IFREG | 0644, 100, 100);
	dentry neg{}, pos{};
	pos.d_inode = &file.i;
	KT_EXPECT_EQ(may_create(&dir.i, &neg), 0);
	KT_EXPECT_EQ(may_create(&dir.i, &pos), -EEXIST);
	dir.i.i_mode = S_IFDIR | 0555;
	KT_EXPECT_EQ(may_create(&dir.i, &neg), -EACCES);
	// The mode is still 0555, so getting -ENOENT instead of -EACCES shows that a dead directory is
	// detected before its permissions are checked.
	dir.i.i_flags = S_DEAD;
	KT_EXPECT_EQ(may_create(&dir.i, &neg), -ENOENT);
	inode_fixture rodir(S_IFDIR | 0777, 100, 100, true);
	KT_EXPECT_EQ(may_create(&rodir.i, &neg), -EROFS);
}

KTEST(fs_permission, removal_in_sticky_directories_and_of_protected_inodes)
{
	/* A world-writable sticky directory owned by 300, holding a file of 100's. */
	inode_fixture dir(S_IFDIR | S_ISVTX | 0777, 300, 300);
	inode_fixture victim(S_IFREG | 0644, 100, 100);
	dentry parent{};
	// A dentry that is its own parent is a root, which the -EBUSY case below relies on.
	parent.d_parent = &parent;
	dentry d{};
	d.d_parent = &parent;
	d.d_inode = &victim.i;
	const struct {
		u32 fsuid, caps;
		int want;
	} cases[] = {
		{ 100, CAP_NONE, 0 },       /* its owner */
		{ 300, CAP_NONE, 0 },       /* the directory's owner */
		{ 200, CAP_NONE, -EPERM },  /* another user */
		{ 200, CAP_OWNER, 0 },      /* the file-owner capability */
	};
	for (const auto &c : cases) {
		// Group 999 matches neither inode, so users 100 and 200 get write access to the directory
		// from its last digit, 7, and only the sticky rule can tell them apart.
		as_caller who(c.fsuid, 999, c.caps);
		KT_EXPECT_EQ(may_delete(&dir.i, &d, false), c.want);
	}

	as_caller owner(100, 100, CAP_NONE);
	dir.i.i_mode = S_IFDIR | 0777;
	KT_EXPECT_EQ(may_delete(&dir.i, &d, true), -ENOTDIR);
	static constexpr unsigned protected_flags[] = { S_APPEND, S_IMMUTABLE, S_SWAPFILE };
	for (unsigned flag : protected_flags) {
		// Assigned rather than ORed in, so each flag has to cause the refusal by itself.
		victim.i.i_flags = flag;
		KT_EXPECT_EQ(may_delete(&dir.i, &d, false), -EPERM);
	}
	// The flags must be cleared first, or -EPERM would hide the type checks that follow.
	victim.i.i_flags = 0;
	victim.i.i_mode = S_IFDIR | 0755;
	KT_EXPECT_EQ(may_delete(&dir.i, &d, false), -EISDIR);
	KT_EXPECT_EQ(may_delete(&dir.i, &d, true), 0);
	KT_EXPECT_EQ(may_delete(&dir.i, &parent, true), -ENOENT);
	// The parent had no inode until now, hence -ENOENT above. Given a directory inode it passes
	// the type check, and being a root is what refuses it.
	parent.d_inode = &victim.i;
	KT_EXPECT_EQ(may_delete(&dir.i, &parent, true), -EBUSY);
	d.d_inode = nullptr;
	KT_EXPECT_EQ(may_delete(&dir.i, &d, false), -ENOENT);
}

KTEST(fs_permission, open_rules_by_type_and_flags)
{
	as_caller user(100, 100, CAP_NONE);
	vfsmount mnt{};
	// may_open takes the access mask and the open flags separately, so each row has to keep the
	// two in step by hand: O_WRONLY | O_APPEND goes with PERM_WRITE | PERM_APPEND.
	const struct {
		unsigned mode, iflags;
		int mnt_flags, acc_mode;
		unsigned flags;
		int want;
	} cases[] = {
		{ S_IFLNK | 0777, 0, 0, PERM_OPEN | PERM_READ, O_RDONLY, -ELOOP },
		{ S_IFDIR | 0755, 0, 0, PERM_OPEN | PERM_WRITE, O_WRONLY, -EISDIR },
		{ S_IFDIR | 0755, 0, 0, PERM_OPEN | PERM_READ, O_RDONLY, 0 },
		{ S_IFCHR | 0666, 0, MNT_NODEV, PERM_OPEN | PERM_READ, O_RDONLY, -EACCES },
		{ S_IFCHR | 0666, 0, 0, PERM_OPEN | PERM_READ, O_RDONLY, 0 },
		{ S_IFREG | 0444, 0, 0, PERM_OPEN | PERM_WRITE, O_WRONLY, -EACCES },
		{ S_IFREG | 0666, S_APPEND, 0, PERM_OPEN | PERM_WRITE, O_WRONLY, -EPERM },
		{ S_IFREG | 0666, S_APPEND, 0, PERM_OPEN | PERM_WRITE | PERM_APPEND, O_WRONLY | O_APPEND, 0 },
		{ S_IFREG | 0666, S_APPEND, 0, PERM_OPEN | PERM_READ | PERM_WRITE, O_RDONLY | O_TRUNC, -EPERM },
		/* A device's O_TRUNC does not count against an append-only inode. */
		{ S_IFCHR | 0666, S_APPEND, 0, PERM_OPEN | PERM_WRITE | PERM_APPEND, O_WRONLY | O_APPEND | O_TRUNC, 0 },
		{ S_IFREG | 0666, 0, 0, PERM_OPEN | PERM_READ, O_RDONLY | O_NOATIME, 0 },
		/* Path-only opens check nothing. */
		{ S_IFREG | 0000, 0, 0, 0, O_PATH, 0 },
	};
	for (const auto &c : cases) {
		inode_fixture f(c.mode, 100, 100);
		f.i.i_flags = c.iflags;
		dentry d{};
		d.d_inode = &f.i;
		// The mount is shared by all rows, so its flags are set every time; otherwise MNT_NODEV
		// would carry over into the next device row.
		mnt.mnt_flags = c.mnt_flags;
		path p = { &mnt, &d };
		KT_EXPECT_EQ(may_open(&p, c.acc_mode, c.flags), c.want);
	}
	/* O_NOATIME only for the owner. */
	inode_fixture other(S_IFREG | 0666, 200, 200);
	dentry d{};
	d.d_inode = &other.i;
	path p = { &mnt, &d };
	// Mode 0666 lets user 100 read this file of user 200, so the refusal comes from O_NOATIME.
	KT_EXPECT_EQ(may_open(&p, PERM_OPEN | PERM_READ, O_NOATIME), -EPERM);
	d.d_inode = nullptr;
	KT_EXPECT_EQ(may_open(&p, PERM_OPEN | PERM_READ, 0), -ENOENT);
}

KTEST(fs_permission, protected_hardlinks_allow_only_safe_sources_of_others)
{
	vfsmount mnt{};
	// The group is always 200, so caller 100:100 is judged by the last digit unless it owns the
	// file. Mode 0676 with set-group-ID passes the read and write test with its 6 and is refused
	// for the group's execute bit; 0666 lacks that bit and is allowed.
	const struct {
		unsigned mode;
		u32 uid;
		int setting, want;
	} cases[] = {
		{ S_IFREG | 0600, 200, 0, 0 },           /* off: anything */
		{ S_IFREG | 0600, 200, 1, -EPERM },      /* not readable and writable by us */
		{ S_IFREG | 0666, 200, 1, 0 },           /* safe */
		{ S_IFREG | S_ISUID | 0666, 200, 1, -EPERM },
		{ S_IFREG | S_ISGID | 0676, 200, 1, -EPERM },
		{ S_IFREG | S_ISGID | 0666, 200, 1, 0 }, /* set-group-ID without group execute: locking */
		{ S_IFCHR | 0666, 200, 1, -EPERM },
		{ S_IFREG | 0600, 100, 1, 0 },           /* our own */
	};
	as_caller user(100, 100, CAP_NONE);
	for (const auto &c : cases) {
		inode_fixture f(c.mode, c.uid, 200);
		dentry d{};
		d.d_inode = &f.i;
		path p = { &mnt, &d };
		sysctl_protected_hardlinks = c.setting;
		KT_EXPECT_EQ(may_linkat(&p), c.want);
	}
	// The setting is global, and the last row's 1 would otherwise stay in force for later tests.
	sysctl_protected_hardlinks = 0;
}
