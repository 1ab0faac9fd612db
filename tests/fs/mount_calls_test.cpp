/*
 * mount(2), umount(2), umount2(2) and pivot_root(2) as user space makes
 * them through the o32 entry, on a fresh "rootfs" instance (directories
 * a, b and c) that is the caller's root, with instances of the mount
 * tests' small tree mounted on it by name.
 */
#include <qarno/capability.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/mount_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;
using treet::caller;

namespace {

// These are o32 system call numbers, which count from 4000.
enum : u32 { NR_MOUNT = 4021, NR_UMOUNT = 4022, NR_UMOUNT2 = 4052, NR_PIVOT_ROOT = 4216 };
// NO_ADMIN clears the CAP_SYS_ADMIN bit alone, so a refusal under it can only come from that one
// capability.
constexpr u32 ALL = ~0u, NO_ADMIN = ~(1u << CAP_SYS_ADMIN);
// Flag values as the caller passes them, spelled out as numbers. MAGIC fills only the upper 16
// bits, so it can be ORed with low flags: MAGIC | MS_RDONLY_ is 0xC0ED0001.
constexpr u32 MS_RDONLY_ = 0x1, MS_NOSUID_ = 0x2, MS_NODEV_ = 0x4, MS_NOEXEC_ = 0x8, MS_SYNC_ = 0x10,
	      MS_REMOUNT_ = 0x20, MS_NOATIME_ = 0x400, MS_BIND_ = 0x1000, MS_MOVE_ = 0x2000, MS_REC_ = 0x4000,
	      MS_SILENT_ = 0x8000, MS_STRICTATIME_ = 0x1000000, MAGIC = 0xC0ED0000;

/* What the options filesystem was last given. */
int seen_flags;
// Holds the first eight bytes of the options. A mount without options leaves the bytes of an
// earlier one here, so seen_no_data has to be looked at first.
char seen_data[8];
bool seen_no_data;

// The mount method of both options filesystems. It records its arguments before building the
// instance, so they are kept even when mount_nodev fails; each call overwrites the record of the
// one before.
dentry *opts_mount(fs_type *type, int flags, const char *, void *data)
{
	seen_flags = flags;
	seen_no_data = !data;
	// Eight bytes are read whatever the length of the text, so data must point to at least that
	// many; the callers here hand in a whole page.
	if (data)
		memcpy(seen_data, data, sizeof(seen_data));
	return mount_nodev(type, flags, data, mntt::tree_fill);
}

// The two types differ in name and in FS_HAS_SUBTYPE: "mcopts.x" would have to be refused where
// "mcsub.x" is taken.
fs_type opts_fs = { .name = "mcopts", .fs_flags = 0, .mount = opts_mount, .kill_sb = mntt::tree_kill, .owner = nullptr, .next = nullptr, .fs_supers = {} };
fs_type sub_fs = { .name = "mcsub", .fs_flags = FS_HAS_SUBTYPE, .mount = opts_mount, .kill_sb = mntt::tree_kill,
		    .owner = nullptr, .next = nullptr, .fs_supers = {} };

u32 S(const char *s) { return user_string(s); }

// Addresses travel as 32-bit register values, so 0 is a null pointer; leaving out data means a
// mount without options.
long mount(u32 dev, u32 dir, u32 type, u32 flags, u32 data = 0) { return call(NR_MOUNT, dev, dir, type, flags, data); }
long mount_tree(const char *dir, u32 flags = 0) { return mount(S("tree"), S(dir), S("mnttree"), flags); }
long umount2(const char *name, u32 flags) { return call(NR_UMOUNT2, S(name), flags); }

/* The caller's scene: the instance as root, with the two filesystems known by name. */
struct scene {
	// Members are built in this order and destroyed in reverse, so the user memory and the file
	// state go away before the tree they were used on.
	treet::tree t;
	files_up up;
	user u;
	scene()
	{
		// Nothing here unregisters the three types, so they outlive the scene. The static flag
		// keeps the many later scenes from registering them again.
		static bool registered;
		if (!registered) {
			KT_EXPECT_EQ(register_filesystem(&mntt::tree_fs), 0);
			KT_EXPECT_EQ(register_filesystem(&opts_fs), 0);
			KT_EXPECT_EQ(register_filesystem(&sub_fs), 0);
			registered = true;
		}
		next_name = 0;
		KT_EXPECT_EQ(t.mkdir("a"), 0);
		KT_EXPECT_EQ(t.mkdir("b"), 0);
		KT_EXPECT_EQ(t.mkdir("c"), 0);
	}
	/* The mount on top at the name (below the root instance), without a reference, or null. */
	mount_record *top(const char *name)
	{
		// Finds the mount sitting directly on the named directory of the root instance; the loop
		// then climbs through mounts stacked on each other's roots. With two mounts made on "a",
		// the second is returned. Because no reference is taken, the record may be used only while
		// something else keeps the mount alive.
		mount_record *m = mntt::mounted_on(t.mnt, name);
		while (m && __lookup_mnt(&m->mnt, m->mnt.mnt_root, 1))
			m = __lookup_mnt(&m->mnt, m->mnt.mnt_root, 1);
		return m;
	}
};

/* A call that must fail as said, made with the given capabilities. */
struct refusal {
	const char *what;
	u32 caps;
	// A plain function pointer, so the lambdas capture nothing. They build their user strings when
	// run, which is after the scene has set up user memory.
	long (*run)();
	long want;
};

// Runs one row inside the scene the test has built. A wanted value of 0 works as well, and
// umount_rules uses that for a call that succeeds.
void check(const refusal &c)
{
	long got;
	{
		// The inner block limits the reduced capabilities to the call itself; the report and the
		// scene's teardown run outside it.
		caller who(0, c.caps);
		got = c.run();
	}
	// The expectation shows only the two numbers, so the row's name is logged to tell which case
	// failed.
	if (got != c.want)
		printk(KERN_ERR "case: %s\n", c.what);
	KT_EXPECT_EQ(got, c.want);
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, new_mounts_take_their_flags_apart)
{
	// Each row splits one flags word into what the mount keeps and what the filesystem is given.
	// Read-only appears on both sides: 0xC0ED0001 gives MNT_RELATIME | MNT_READONLY to the mount
	// and MS_RDONLY to the filesystem.
	const struct {
		const char *what;
		u32 flags;
		int mnt_flags;
		int fs_flags;
	} cases[] = {
		{ "no flags: relative access times", 0, MNT_RELATIME, 0 },
		{ "the old marker with read-only", MAGIC | MS_RDONLY_, MNT_RELATIME | MNT_READONLY, MS_RDONLY },
		{ "per-mount flags stay with the mount", MS_NOSUID_ | MS_NODEV_ | MS_NOEXEC_,
		  MNT_RELATIME | MNT_NOSUID | MNT_NODEV | MNT_NOEXEC, 0 },
		{ "no access times instead of relative ones", MS_NOATIME_, MNT_NOATIME, 0 },
		{ "strict access times clear both", MS_STRICTATIME_ | MS_NOATIME_, 0, 0 },
		{ "sync and silent go to the filesystem", MS_SYNC_ | MS_SILENT_, MNT_RELATIME, MS_SYNCHRONOUS | MS_SILENT },
		{ "relatime and the dropped bits are dropped", 0x200000 | 0x400000 | 0x20000000 | 0x40000000,
		  MNT_RELATIME, 0 },
	};
	for (const auto &c : cases) {
		// A new scene for each row leaves "a" without a mount, so top() cannot find the one from
		// the previous row.
		scene s;
		long got = mount(S("dev"), S("a"), S("mcopts"), c.flags);
		if (got != 0)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_ASSERT_EQ(got, 0l);
		mount_record *m = s.top("a");
		KT_ASSERT_NOT_NULL(m);
		// Compared whole and not by mask, so a stray extra flag fails as much as a missing one.
		KT_EXPECT_EQ(m->mnt.mnt_flags, c.mnt_flags);
		KT_EXPECT_EQ(seen_flags, c.fs_flags);
		// Only these two bits are compared, since the instance may carry flags of its own. For the
		// sync and silent row the mask leaves just MS_SYNCHRONOUS.
		KT_EXPECT_EQ((int)(m->mnt.mnt_sb->s_flags & (MS_RDONLY | MS_SYNCHRONOUS)),
			     c.fs_flags & (int)(MS_RDONLY | MS_SYNCHRONOUS));
		KT_EXPECT_STREQ(m->mnt_devname, "dev");
	}
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, mount_refusals)
{
	// Apart from the first row, every case has full capabilities, so its error comes from the
	// arguments.
	const refusal cases[] = {
		{ "without the capability", NO_ADMIN, [] { return mount_tree("a"); }, -EPERM },
		{ "on nothing", ALL, [] { return mount_tree("nope"); }, -ENOENT },
		{ "on a bad address", ALL, [] { return mount(S("d"), 0x100, S("mnttree"), 0); }, -EFAULT },
		{ "on an empty name", ALL, [] { return mount(S("d"), S(""), S("mnttree"), 0); }, -ENOENT },
		{ "of no type", ALL, [] { return mount(S("d"), S("a"), 0, 0); }, -EINVAL },
		{ "of an unknown type", ALL, [] { return mount(S("d"), S("a"), S("nosuchfs"), 0); }, -ENODEV },
		{ "a subtype of a type without subtypes", ALL, [] { return mount(S("d"), S("a"), S("mnttree.x"), 0); },
		  -ENODEV },
		{ "a dot and no subtype", ALL, [] { return mount(S("d"), S("a"), S("mcsub."), 0); }, -EINVAL },
		{ "with a type name at a bad address", ALL, [] { return mount(S("d"), S("a"), 0x100, 0); }, -EFAULT },
		{ "with options at a bad address", ALL, [] { return mount(S("d"), S("a"), S("mcopts"), 0, 0x100); },
		  -EFAULT },
		{ "with options at the end of user space", ALL,
		  [] { return mount(S("d"), S("a"), S("mcopts"), 0, (u32)TASK_SIZE); }, -EFAULT },
		{ "with options in the kernel", ALL, [] { return mount(S("d"), S("a"), S("mcopts"), 0, 0x80001000); },
		  -EFAULT },
		{ "a propagation change of two types", ALL, [] { return mount(0, S("/"), 0, MS_SHARED | MS_PRIVATE); },
		  -EINVAL },
		{ "a propagation change with another flag", ALL,
		  [] { return mount(0, S("/"), 0, MS_SHARED | MS_RDONLY_); }, -EINVAL },
		{ "a propagation change below a mount's root", ALL, [] { return mount(0, S("a"), 0, MS_PRIVATE); },
		  -EINVAL },
		{ "a remount below a mount's root", ALL, [] { return mount(0, S("a"), 0, MS_REMOUNT_); }, -EINVAL },
		{ "a bind of no source", ALL, [] { return mount(0, S("a"), 0, MS_BIND_); }, -EINVAL },
		{ "a bind of nothing", ALL, [] { return mount(S("nope"), S("a"), 0, MS_BIND_); }, -ENOENT },
		{ "a move of no source", ALL, [] { return mount(S(""), S("a"), 0, MS_MOVE_); }, -EINVAL },
		{ "a move of a directory that is no mount", ALL, [] { return mount(S("b"), S("a"), 0, MS_MOVE_); },
		  -EINVAL },
	};
	for (const auto &c : cases) {
		scene s;
		check(c);
		// The error code alone is not enough: a refused call must also leave nothing mounted on
		// "a".
		KT_EXPECT_NULL(s.top("a"));
	}
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, options_are_copied_up_to_the_first_unreadable_byte)
{
	scene s;
	/* Three bytes before the end of the window: the rest of the page reads as zeros. */
	memcpy(umem + sizeof(umem) - 3, "o=1", 3);
	// Only three bytes are readable from this address. The copy ends at the fault after "o=1" and
	// still succeeds, because at least one byte was read; a fault on the very first byte is the
	// -EFAULT case of mount_refusals.
	KT_ASSERT_EQ(mount(S("d"), S("a"), S("mcopts"), 0, ua(sizeof(umem) - 3)), 0l);
	KT_EXPECT_FALSE(seen_no_data);
	// Compares raw bytes, three of text and five zeros, because a string comparison would stop at
	// the first NUL and miss leftovers behind it.
	KT_EXPECT_EQ(memcmp(seen_data, "o=1\0\0\0\0\0", 8), 0);
	KT_ASSERT_EQ(mount(S("d"), S("b"), S("mcopts"), 0, 0), 0l);
	KT_EXPECT_TRUE(seen_no_data);

	/* Directly: nothing at or above the end of user space is read. */
	static const unsigned long bad[] = { TASK_SIZE, TASK_SIZE + 0x1000, 0x80000000, 0xfffff000 };
	for (unsigned long addr : bad) {
		// Starts at 1 so that the 0 found afterwards proves the function wrote it, even though it
		// failed.
		unsigned long page = 1;
		KT_EXPECT_EQ(copy_mount_options(reinterpret_cast<const void *>(addr), &page), -EFAULT);
		KT_EXPECT_EQ(page, 0ul);
	}
	unsigned long page = 1;
	// No options is a success with no page, unlike a bad address, which is an error.
	KT_EXPECT_EQ(copy_mount_options(nullptr, &page), 0);
	KT_EXPECT_EQ(page, 0ul);

	/* Kernel callers' directory names: none, empty, or without a NUL in a page, before any lookup. */
	static char endless[4097];
	// Fills 4096 of the 4097 bytes; the last stays zero as static storage. The name thus has no
	// NUL within a page, yet anything reading further still stops inside the array.
	memset(endless, 'a', 4096);
	KT_EXPECT_EQ(do_mount("d", nullptr, "mnttree", 0, nullptr), -EINVAL);
	KT_EXPECT_EQ(do_mount("d", "", "mnttree", 0, nullptr), -EINVAL);
	KT_EXPECT_EQ(do_mount("d", endless, "mnttree", 0, nullptr), -EINVAL);
	// A well-formed name gets past the checks and fails in the lookup, which sets -ENOENT apart
	// from the -EINVAL above.
	KT_EXPECT_EQ(do_mount("d", "/nope", "mnttree", 0, nullptr), -ENOENT);
	/* The last byte of a data page is made a NUL. */
	char *data = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
	KT_ASSERT_NOT_NULL(data);
	// The page has no NUL at all, so the one found at offset 4095 afterwards was put there by
	// do_mount, in the caller's own page.
	memset(data, 'x', 4096);
	KT_EXPECT_EQ(do_mount("d", "/c", "mcopts", 0, data), 0l);
	KT_EXPECT_EQ(data[4095], '\0');
	// The page still belongs to this test after the mount. The filesystem copied eight bytes out
	// and kept no pointer to it.
	free_page(reinterpret_cast<unsigned long>(data));
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, subtypes_come_from_the_type_name)
{
	scene s;
	// The name is split at the dot: "mcsub" selects the type and "fuse" goes to the instance as
	// its subtype.
	KT_ASSERT_EQ(mount(S("d"), S("a"), S("mcsub.fuse"), 0), 0l);
	KT_EXPECT_STREQ(s.top("a")->mnt.mnt_sb->s_subtype, "fuse");
	KT_ASSERT_EQ(mount(S("d"), S("b"), S("mcsub"), 0), 0l);
	KT_EXPECT_STREQ(s.top("b")->mnt.mnt_sb->s_subtype, "");
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, remount_with_bind_changes_only_the_mount)
{
	scene s;
	KT_ASSERT_EQ(mount_tree("a"), 0l);
	mount_record *m = s.top("a");
	super_block *sb = m->mnt.mnt_sb;

	// With bind, the flags land on this one mount; the instance's own read-only bit, checked
	// below, stays clear.
	KT_EXPECT_EQ(mount(0, S("a"), 0, MS_REMOUNT_ | MS_BIND_ | MS_RDONLY_ | MS_NOSUID_), 0l);
	KT_EXPECT_EQ(m->mnt.mnt_flags, MNT_READONLY | MNT_NOSUID | MNT_RELATIME);
	KT_EXPECT_EQ(sb->s_flags & MS_RDONLY, 0ul);

	/* A writer inside keeps it writable. */
	KT_EXPECT_EQ(mount(0, S("a"), 0, MS_REMOUNT_ | MS_BIND_), 0l);
	// The flags were replaced, not added to: leaving out read-only and nosuid removed both.
	KT_EXPECT_EQ(m->mnt.mnt_flags, MNT_RELATIME);
	// Counts as a writer until mnt_drop_write. It must be dropped before the next read-only
	// remount, which would otherwise fail with -EBUSY too.
	KT_ASSERT_EQ(mnt_want_write(&m->mnt), 0);
	KT_EXPECT_EQ(mount(0, S("a"), 0, MS_REMOUNT_ | MS_BIND_ | MS_RDONLY_), -EBUSY);
	mnt_drop_write(&m->mnt);
	// The failed attempt must leave no read-only bit behind.
	KT_EXPECT_EQ(m->mnt.mnt_flags, MNT_RELATIME);

	/* A locked read-only mount stays so. */
	KT_EXPECT_EQ(mount(0, S("a"), 0, MS_REMOUNT_ | MS_BIND_ | MS_RDONLY_), 0l);
	// The lock is set by hand in the record. From here a bind remount that leaves out read-only is
	// refused, since it would clear the locked flag.
	m->mnt.mnt_flags |= MNT_LOCK_READONLY;
	KT_EXPECT_EQ(mount(0, S("a"), 0, MS_REMOUNT_ | MS_BIND_), -EPERM);
	/* Nor does a remount of the instance make it writable. */
	KT_EXPECT_EQ(mount(0, S("a"), 0, MS_REMOUNT_ | MS_NOSUID_), 0l);
	// The plain remount succeeds and adds nosuid, but the read-only flag and its lock survive
	// although the call did not ask for read-only.
	KT_EXPECT_EQ(m->mnt.mnt_flags, MNT_LOCK_READONLY | MNT_READONLY | MNT_NOSUID | MNT_RELATIME);
	// Cleared by hand, since the lock would stop a remount from doing it; the next part starts
	// from MNT_RELATIME again.
	m->mnt.mnt_flags &= ~(MNT_LOCK_READONLY | MNT_READONLY | MNT_NOSUID);

	/* Without bind the instance changes, and the mount keeps its sharing. */
	KT_ASSERT_EQ(mount(0, S("a"), 0, MS_SHARED), 0l);
	// Taken after the change to shared, so a difference later can only come from the remount.
	int event_before = mntt::my_ns()->event;
	KT_EXPECT_EQ(mount(0, S("a"), 0, MS_REMOUNT_ | MS_RDONLY_), 0l);
	KT_EXPECT_EQ(sb->s_flags & MS_RDONLY, MS_RDONLY);
	KT_EXPECT_EQ(m->mnt.mnt_flags, MNT_READONLY | MNT_RELATIME | MNT_SHARED);
	KT_EXPECT_TRUE(mntt::my_ns()->event != event_before);
	{
		caller who(0, NO_ADMIN);
		// This would make the instance writable again; the check after the block shows that the
		// refusal left it read-only.
		KT_EXPECT_EQ(mount(0, S("a"), 0, MS_REMOUNT_), -EPERM);
	}
	KT_EXPECT_EQ(sb->s_flags & MS_RDONLY, MS_RDONLY);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, bind_and_propagation_changes)
{
	scene s;
	KT_ASSERT_EQ(mount_tree("a"), 0l);
	mount_record *a = s.top("a");
	KT_ASSERT_EQ(mount_tree("a/b"), 0l);

	/* A plain bind copies one mount, a recursive one the mounts below too. */
	KT_ASSERT_EQ(mount(S("a/a"), S("b"), 0, MS_BIND_), 0l);
	mount_record *b = s.top("b");
	// The new mount shows the subdirectory as its root, not the root of the instance. The mount on
	// a/b lies outside a/a, so the copy has no children.
	KT_EXPECT_EQ(b->mnt.mnt_root, mntt::at(&a->mnt, "a"));
	KT_EXPECT_EQ(mntt::children(&b->mnt), 0);
	KT_ASSERT_EQ(mount(S("a"), S("c"), 0, MS_BIND_ | MS_REC_), 0l);
	mount_record *c = s.top("c");
	KT_EXPECT_EQ(c->mnt.mnt_sb, a->mnt.mnt_sb);
	KT_EXPECT_EQ(mntt::children(&c->mnt), 1);

	/* Shared with the recursive flag: each mount of the subtree gets its own group. */
	KT_ASSERT_EQ(mount(0, S("c"), 0, MS_SHARED | MS_REC_ | MS_SILENT_), 0l);
	// The walk from c reaches its only child, the copy of the mount on a/b.
	mount_record *below = next_mnt(c, c);
	KT_EXPECT_TRUE(IS_MNT_SHARED(c) && IS_MNT_SHARED(below));
	KT_EXPECT_TRUE(c->mnt_group_id != 0 && below->mnt_group_id != 0 && c->mnt_group_id != below->mnt_group_id);
	// Without the recursive flag only c itself turns private, and the mount below stays shared.
	KT_ASSERT_EQ(mount(0, S("c"), 0, MS_PRIVATE), 0l);
	KT_EXPECT_FALSE(IS_MNT_SHARED(c));
	KT_EXPECT_TRUE(IS_MNT_SHARED(below));

	/* An unbindable mount is refused as a source. */
	KT_ASSERT_EQ(mount(0, S("a"), 0, MS_UNBINDABLE), 0l);
	KT_EXPECT_TRUE(IS_MNT_UNBINDABLE(a));
	// The source is a directory inside the unbindable mount, not its root: the property covers the
	// whole mount. The mount at b was bound before the change and can still serve as a source
	// further down.
	KT_EXPECT_EQ(mount(S("a/d"), S("b/x"), 0, MS_BIND_), -EINVAL);
	KT_EXPECT_EQ(mntt::children(&b->mnt), 0);
	/* A bind of a directory onto a file is undone. */
	KT_EXPECT_EQ(mount(S("b/x"), S("c/f"), 0, MS_BIND_), -ENOTDIR);
	// The count is still the one copied child, so the failed bind left nothing attached.
	KT_EXPECT_EQ(mntt::children(&c->mnt), 1);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, moves)
{
	scene s;
	KT_ASSERT_EQ(mount_tree("a"), 0l);
	mount_record *a = s.top("a");
	KT_ASSERT_EQ(mount_tree("a/b"), 0l);

	/* Below itself, or onto itself: a loop. */
	KT_EXPECT_EQ(mount(S("a"), S("a/a"), 0, MS_MOVE_), -ELOOP);
	// This target lies in the child mount on a/b and not in a itself, so the loop check has to
	// follow the parents upward.
	KT_EXPECT_EQ(mount(S("a"), S("a/b/c"), 0, MS_MOVE_), -ELOOP);
	KT_EXPECT_EQ(mount(S("a"), S("a"), 0, MS_MOVE_), -ELOOP);
	KT_EXPECT_EQ(mount(S("a/f"), S("b"), 0, MS_MOVE_), -EINVAL); /* no mount's root */

	/* The whole subtree moves; nothing is left behind. */
	KT_ASSERT_EQ(mount(S("a"), S("b"), 0, MS_MOVE_), 0l);
	KT_EXPECT_NULL(s.top("a"));
	// The same record turns up at the new place: a move relocates the mount and makes no copy. Its
	// child on a/b travels along, reachable as b/b.
	KT_EXPECT_EQ(s.top("b"), a);
	KT_EXPECT_EQ(mntt::children(&a->mnt), 1);

	/* A mount whose parent is shared stays where it is. */
	KT_ASSERT_EQ(mount(0, S("b"), 0, MS_SHARED), 0l);
	// The mount at b/b has the now shared mount as its parent, so it is the parent's sharing, not
	// its own, that blocks the move.
	KT_EXPECT_EQ(mount(S("b/b"), S("c"), 0, MS_MOVE_), -EINVAL);
	/* Once private, it may move. */
	KT_ASSERT_EQ(mount(0, S("b"), 0, MS_PRIVATE), 0l);
	KT_EXPECT_EQ(mount(S("b/b"), S("c"), 0, MS_MOVE_), 0l);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, umount_rules)
{
	// Every row starts with a tree mounted on "a" and another on "a/b". That child makes a plain
	// unmount of "a" busy, while "a/b" itself can go.
	const refusal cases[] = {
		{ "an unknown flag", ALL, [] { return umount2("a", 0x10); }, -EINVAL },
		{ "without the capability", NO_ADMIN, [] { return umount2("a", 0); }, -EPERM },
		{ "of nothing", ALL, [] { return umount2("nope", 0); }, -ENOENT },
		{ "below a mount's root", ALL, [] { return umount2("a/a", 0); }, -EINVAL },
		{ "of a directory that is no mount", ALL, [] { return umount2("b", 0); }, -EINVAL },
		{ "expiry with detach", ALL, [] { return umount2("a", MNT_EXPIRE | MNT_DETACH); }, -EINVAL },
		{ "expiry with force", ALL, [] { return umount2("a", MNT_EXPIRE | MNT_FORCE); }, -EINVAL },
		{ "expiry of the root", ALL, [] { return umount2("/", MNT_EXPIRE); }, -EINVAL },
		{ "a mount with a mount on it", ALL, [] { return umount2("a", 0); }, -EBUSY },
		{ "the old call, the same", ALL, [] { return call(NR_UMOUNT, S("a")); }, -EBUSY },
		{ "the mount on top", ALL, [] { return umount2("a/b", 0); }, 0 },
		{ "through a link, not following it", ALL, [] { return umount2("a/l", UMOUNT_NOFOLLOW); }, -EINVAL },
	};
	for (const auto &c : cases) {
		// Rebuilt for each row, because the row that succeeds takes the mount on "a/b" away.
		scene s;
		KT_ASSERT_EQ(mount_tree("a"), 0l);
		KT_ASSERT_EQ(mount_tree("a/b"), 0l);
		check(c);
	}
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, expiry_needs_two_calls_without_use_between)
{
	scene s;
	KT_ASSERT_EQ(mount_tree("a"), 0l);
	mount_record *a = s.top("a");

	// The first call only marks the mount and reports -EAGAIN; a second one with no use in between
	// unmounts it.
	KT_EXPECT_EQ(umount2("a", MNT_EXPIRE), -EAGAIN);
	/* A use in between clears the mark and starts over. */
	path p;
	KT_ASSERT_EQ(kern_path("/a", WALK_FOLLOW, &p), 0);
	KT_EXPECT_EQ(umount2("a", MNT_EXPIRE), -EBUSY); /* and while it is held it is busy */
	path_put(&p);
	// Had the mark survived the use, this call would have unmounted. It sets the mark afresh
	// instead, and the next expiry call succeeds.
	KT_EXPECT_EQ(umount2("a", MNT_EXPIRE), -EAGAIN);
	KT_EXPECT_EQ(s.top("a"), a);
	KT_EXPECT_EQ(umount2("a", MNT_EXPIRE), 0l);
	KT_EXPECT_NULL(s.top("a"));
	KT_EXPECT_EQ(umount2("a", MNT_EXPIRE), -EINVAL); /* nothing left to unmount */
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, busy_mounts_go_only_when_detached)
{
	scene s;
	KT_ASSERT_EQ(mount_tree("a"), 0l);
	mount_record *a = s.top("a");
	// A running count across tests, so only the difference from here on means anything.
	int killed = mntt::instances_killed;
	path held;
	// Holds a path inside the mount, which makes the plain unmount fail and keeps the record
	// readable after the detach.
	KT_ASSERT_EQ(kern_path("/a/a", WALK_FOLLOW, &held), 0);

	KT_EXPECT_EQ(umount2("a", 0), -EBUSY);
	KT_EXPECT_EQ(s.top("a"), a);
	KT_EXPECT_EQ(umount2("a", MNT_DETACH), 0l);
	/* Gone from the tree at once; the instance lives while it is used. */
	KT_EXPECT_NULL(s.top("a"));
	// Read while the held path still pins the mount; after path_put below, the record must not be
	// touched.
	KT_EXPECT_NULL(a->mnt_ns);
	KT_EXPECT_EQ(mntt::instances_killed, killed);
	path_put(&held);
	// Dropping the last use ends the instance that the detach had left alive.
	KT_EXPECT_EQ(mntt::instances_killed, killed + 1);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, shrinkable_submounts_go_with_their_parent)
{
	scene s;
	KT_ASSERT_EQ(mount_tree("a"), 0l);
	mount_record *a = s.top("a");
	vfsmount *auto_m = mntt::new_tree();
	// An ordinary child would make the plain unmount below fail with -EBUSY, as in umount_rules;
	// the shrinkable flag lets it be taken away with its parent.
	KT_ASSERT_EQ(mntt::add_mount(auto_m, &a->mnt, "b", MNT_SHRINKABLE), 0);
	KT_EXPECT_EQ(umount2("a", 0), 0l);
	KT_EXPECT_NULL(s.top("a"));
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, unmounting_the_root_makes_it_read_only)
{
	scene s;
	// The call reports success, but the caller's root is not removed: its instance turns read-only
	// and the mount stays in the namespace.
	KT_EXPECT_EQ(umount2("/", 0), 0l);
	KT_EXPECT_EQ(s.t.sb->s_flags & MS_RDONLY, MS_RDONLY);
	KT_EXPECT_EQ(mntt::rec(s.t.mnt)->mnt_ns, mntt::my_ns());
}

KTEST_AT(KT_STAGE_CMDLINE, fs_mount_calls, pivot_root_swaps_the_root_and_back)
{
	scene s;
	KT_ASSERT_EQ(mount_tree("a"), 0l);
	KT_ASSERT_EQ(mount_tree("c"), 0l);
	// Records kept for comparing places later: the mount on "a", the caller's root mount, and the
	// mount that root sits on.
	mount_record *a = s.top("a"), *t = mntt::rec(s.t.mnt), *above = t->mnt_parent;
	// All rows share one scene, since a refused pivot must leave the tree as it was; the
	// successful pivot afterwards depends on that.
	const struct {
		const char *what;
		u32 caps;
		const char *new_root, *put_old;
		long want;
	} refusals[] = {
		{ "without the capability", NO_ADMIN, "a", "a/b", -EPERM },
		{ "to nothing", ALL, "nope", "a/b", -ENOENT },
		{ "to a file", ALL, "a/f", "a/b", -ENOTDIR },
		{ "put-old outside the new root", ALL, "a", "c/a", -EINVAL },
		{ "the new root below a mount's root", ALL, "a/a", "a/a/x", -EINVAL },
		{ "the new root on the current root's mount", ALL, "b", "b", -EBUSY },
		{ "put-old on the current root's mount", ALL, "a", "b", -EBUSY },
	};
	for (const auto &c : refusals) {
		next_name = 0;
		long got;
		{
			caller who(0, c.caps);
			got = call(NR_PIVOT_ROOT, S(c.new_root), S(c.put_old));
		}
		if (got != c.want)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
	}

	next_name = 0;
	KT_ASSERT_EQ(call(NR_PIVOT_ROOT, S("a"), S("a/b")), 0l);
	// Both the root and the working directory of the caller stood on the old root, and both are
	// moved to the new one.
	KT_EXPECT_EQ(current->fs->root.mnt, &a->mnt);
	KT_EXPECT_EQ(current->fs->pwd.mnt, &a->mnt);
	// The old root now hangs on directory b of the new one, and the new root has taken its former
	// place on the mount above.
	KT_EXPECT_EQ(mntt::mounted_on(&a->mnt, "b"), t);
	KT_EXPECT_EQ(a->mnt_parent, above);
	/* And back: the old root is at /b, its a is free again. */
	KT_ASSERT_EQ(call(NR_PIVOT_ROOT, S("/b"), S("/b/a")), 0l);
	KT_EXPECT_EQ(current->fs->root.mnt, &t->mnt);
	KT_EXPECT_EQ(s.top("a"), a);
	// Every parent is back where it started, so the two calls undo each other.
	KT_EXPECT_EQ(t->mnt_parent, above);
}
