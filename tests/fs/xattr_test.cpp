/*
 * Extended attributes as user space sets, gets, lists and removes them
 * through the o32 entry, on a "rootfs" tree whose inodes are given the
 * generic attribute operations: a "system." handler that reports what it
 * was handed, and a handler for every other name over an in-memory list
 * per inode. Then the in-memory list on its own.
 */
#include <qarno/capability.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/xattr.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;
using treet::caller;

namespace {

enum : u32 {
	NR_OPEN = 4005, NR_MKNOD = 4014, NR_MKDIR = 4039, NR_SYMLINK = 4083, NR_SETXATTR = 4224, NR_LSETXATTR = 4225,
	NR_FSETXATTR = 4226, NR_GETXATTR = 4227, NR_LGETXATTR = 4228, NR_FGETXATTR = 4229, NR_LISTXATTR = 4230,
	NR_LLISTXATTR = 4231, NR_FLISTXATTR = 4232, NR_REMOVEXATTR = 4233, NR_LREMOVEXATTR = 4234,
	NR_FREMOVEXATTR = 4235,
};
// Each mask is a whole capability set with one bit cleared, so a case that uses it shows what that
// single capability decides. Both bits lie below 32, which lets one u32 hold the set.
constexpr u32 ALL = ~0u, NO_ADMIN = ~(1u << CAP_SYS_ADMIN), NO_FOWNER = ~(1u << CAP_FOWNER);

/* Values and results live in the upper half of the window, above the stack arguments. */
constexpr size_t VAL = 4096 + 64, OUT = 6144;

// What give() changed on one inode and ~scene() must undo: old_op is the table to put back, and x
// owns the attribute records until they are freed.
struct per_inode {
	inode *i;
	const inode_operations *old_op;
	simple_xattrs x;
};
// Slots are filled in the order of the give() calls, and scene relies on it: "f" goes first, so
// lists[0] is f's.
per_inode lists[8];
int nlists;
int last_set_flags;
char system_seen[32];

// Matches by inode, so a path, a link that was followed and a descriptor all reach the same list.
// The handlers pass the result on unchecked, so only an inode that went through give() may get
// this far.
simple_xattrs *list_of(dentry *d)
{
	for (int n = 0; n < nlists; n++)
		if (lists[n].i == d->d_inode)
			return &lists[n].x;
	return nullptr;
}

size_t all_list(dentry *d, char *list, size_t size, const char *, size_t, int)
{
	// The cast carries a negative error such as -ERANGE through the unsigned return type; the
	// caller sees it again once the value is taken as signed.
	return (size_t)simple_xattr_list(list_of(d), list, size);
}
int all_get(dentry *d, const char *name, void *buf, size_t size, int)
{
	return simple_xattr_get(list_of(d), name, buf, size);
}
int all_set(dentry *d, const char *name, const void *value, size_t size, int set_flags, int)
{
	// Recorded before anything can fail, so a test can see the flags of a call that ended in an
	// error.
	last_set_flags = set_flags;
	// A removal arrives as a null value. An empty value has size 0 but a pointer that is not null,
	// so it goes on to be stored.
	if (!value)
		return simple_xattr_remove(list_of(d), name);
	return simple_xattr_set(list_of(d), name, value, size, set_flags);
}

size_t system_list(dentry *, char *list, size_t size, const char *, size_t, int)
{
	// The name takes 8 bytes with its terminator. Without a buffer, or with too small a one,
	// nothing is copied, but the length is still returned, which is what a query for the size
	// needs.
	if (list && size >= 8)
		memcpy(list, "system.\0", 8);
	return 8;
}
int system_get(dentry *, const char *suffix, void *, size_t, int flags)
{
	strlcpy(system_seen, suffix, sizeof(system_seen));
	// Returning the handler's own flags makes them visible as the length of the value:
	// system_handler carries 7, so a get of any "system." name gives 7.
	return flags;
}
int system_set(dentry *, const char *, const void *, size_t, int, int) { return -EOPNOTSUPP; }

const xattr_handler system_handler = { "system.", 7, system_list, system_get, system_set };
const xattr_handler all_handler = { "", 0, all_list, all_get, all_set };
// The first handler whose prefix fits is used, and the empty prefix fits every name, so
// all_handler has to come last before the terminating null. The same order puts "system." at the
// front of a listing.
const xattr_handler *handlers[] = { &system_handler, &all_handler, nullptr };

/* Copies of rootfs's operations with the generic attribute ones added. */
inode_operations with_xattrs[8];

u32 S(const char *s) { return user_string(s); }
// Copies the bytes without a terminator, as the size travels separately. There is one slot, so a
// second value overwrites the first, and 6144 - 4160 = 1984 bytes fit before they run into the
// results at OUT.
u32 V(const char *v)
{
	memcpy(umem + VAL, v, strlen(v));
	return ua(VAL);
}
// The kernel's view of the bytes user space knows as ua(OUT). Attribute values come back without a
// terminator, so compare them with memcmp and the returned length.
const char *out() { return reinterpret_cast<const char *>(umem + OUT); }

/*
 * The caller's tree: the file f (with user.a = "va" and trusted.t = "tt"),
 * the sticky directory s, the character device c, the link l to f and the
 * directory plain without attribute operations.
 */
struct scene {
	// The tree is declared first and so destroyed last; it is still whole while the body of
	// ~scene() uses the inodes.
	treet::tree t;
	files_up up;
	user u;
	scene()
	{
		next_name = 0;
		nlists = 0;
		KT_EXPECT_EQ(call(NR_MKNOD, S("f"), S_IFREG | 0644, 0), 0l);
		KT_EXPECT_EQ(call(NR_MKDIR, S("s"), 01777), 0l);
		KT_EXPECT_EQ(call(NR_MKNOD, S("c"), S_IFCHR | 0666, 0x101), 0l);
		KT_EXPECT_EQ(call(NR_SYMLINK, S("f"), S("l")), 0l);
		KT_EXPECT_EQ(call(NR_MKDIR, S("plain"), 0755), 0l);
		t.sb->s_xattr = handlers;
		give("f");
		give("s");
		give("c");
		give("l");
		t.at("s", 0)->i_mode = S_IFDIR | 01777; /* writable by all again after the umask */
		// Put in directly, past the permission checks and all_set. The list is newest first, so
		// trusted.t is listed before user.a.
		KT_EXPECT_EQ(simple_xattr_set(&lists[0].x, "user.a", "va", 2, 0), 0);
		KT_EXPECT_EQ(simple_xattr_set(&lists[0].x, "trusted.t", "tt", 2, 0), 0);
	}
	// The operations must go back while the inodes still exist, and before the next scene reuses
	// the slots of with_xattrs that these inodes point to.
	~scene()
	{
		t.sb->s_xattr = nullptr;
		for (int n = 0; n < nlists; n++) {
			simple_xattrs_free(&lists[n].x);
			lists[n].i->i_op = lists[n].old_op;
		}
	}
	void give(const char *name)
	{
		// Without the follow flag "l" gives the link's own inode. Following it would give f a
		// second slot, whose old_op would be the replaced table and not the one of rootfs.
		inode *i = t.at(name, 0);
		int n = nlists++;
		lists[n].i = i;
		lists[n].old_op = i->i_op;
		simple_xattrs_init(&lists[n].x);
		// A copy, because the original table is shared with inodes such as plain that must stay
		// without attribute operations. Everything else the inode could do still works.
		with_xattrs[n] = *i->i_op;
		with_xattrs[n].setxattr = generic_setxattr;
		with_xattrs[n].getxattr = generic_getxattr;
		with_xattrs[n].listxattr = generic_listxattr;
		with_xattrs[n].removexattr = generic_removexattr;
		i->i_op = &with_xattrs[n];
	}
};

// The size is independent of the value's real length, so a case can claim 65537 bytes while only
// one is in place.
long set(const char *path, const char *name, const char *value, u32 size, u32 flags = 0)
{
	return call(NR_SETXATTR, S(path), S(name), V(value), size, flags);
}
long get(const char *path, const char *name, u32 size = 64)
{
	return call(NR_GETXATTR, S(path), S(name), ua(OUT), size);
}

/* user. and 250 more bytes: the longest name. */
const char *long_name(size_t len)
{
	static char name[300];
	memcpy(name, "user.", 5);
	memset(name + 5, 'n', len - 5);
	name[len] = 0;
	return name;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_xattr, the_calls_limits_and_namespace_rules)
{
	// The calls are wrapped in lambdas so that they run only when the scene is built and the
	// caller's uid and capabilities are in force. Building the table touches no user memory.
	const struct {
		const char *what;
		u32 uid, caps;
		long (*run)();
		long want;
	} cases[] = {
		{ "a name of 255 bytes", 0, ALL, [] { return set("f", long_name(255), "v", 1); }, 0 },
		{ "a name of 256 bytes", 0, ALL, [] { return set("f", long_name(256), "v", 1); }, -ERANGE },
		{ "an empty name", 0, ALL, [] { return set("f", "", "v", 1); }, -ERANGE },
		{ "a name at a bad address", 0, ALL, [] { return call(NR_SETXATTR, S("f"), 0x100, V("v"), 1, 0); },
		  -EFAULT },
		{ "a value at a bad address", 0, ALL, [] { return call(NR_SETXATTR, S("f"), S("user.b"), 0x100, 1, 0); },
		  -EFAULT },
		{ "a value of 65537 bytes", 0, ALL, [] { return set("f", "user.b", "v", 65537); }, -E2BIG },
		{ "an unknown flag", 0, ALL, [] { return set("f", "user.b", "v", 1, 0x4); }, -EINVAL },
		{ "create and replace together reach the filesystem", 0, ALL,
		  [] { return set("f", "user.a", "v", 1, XATTR_CREATE | XATTR_REPLACE); }, -EEXIST },
		{ "create over a name", 0, ALL, [] { return set("f", "user.a", "v", 1, XATTR_CREATE); }, -EEXIST },
		{ "replace of nothing", 0, ALL, [] { return set("f", "user.b", "v", 1, XATTR_REPLACE); }, -ENODATA },
		{ "trusted. read without the capability", 0, NO_ADMIN, [] { return get("f", "trusted.t"); }, -ENODATA },
		{ "trusted. written without it", 0, NO_ADMIN, [] { return set("f", "trusted.u", "v", 1); }, -EPERM },
		{ "trusted. written with it", 0, ALL, [] { return set("f", "trusted.u", "v", 1); }, 0 },
		{ "user. read on a device", 0, ALL, [] { return get("c", "user.a"); }, -ENODATA },
		{ "user. written on a device", 0, ALL, [] { return set("c", "user.a", "v", 1); }, -EPERM },
		{ "user. on a sticky directory not owned", 1000, NO_FOWNER, [] { return set("s", "user.a", "v", 1); },
		  -EPERM },
		{ "user. on a sticky directory, owner's capability", 1000, ALL, [] { return set("s", "user.a", "v", 1); },
		  0 },
		{ "user. written without write permission", 1000, 0, [] { return set("f", "user.b", "v", 1); }, -EACCES },
		{ "security.capability without its capability", 0, ~(1u << CAP_SETFCAP),
		  [] { return set("f", "security.capability", "v", 1); }, -EPERM },
		{ "other security. names without the administrator's", 0, NO_ADMIN,
		  [] { return set("f", "security.x", "v", 1); }, -EPERM },
		{ "a link's own attributes are not user.", 0, ALL,
		  [] { return call(NR_LSETXATTR, S("l"), S("user.b"), V("v"), 1, 0); }, -EPERM },
		{ "through the link to the file", 0, ALL, [] { return set("l", "user.b", "v", 1); }, 0 },
		{ "get of nothing", 0, ALL, [] { return get("f", "user.b"); }, -ENODATA },
		{ "get into too small a buffer", 0, ALL, [] { return get("f", "user.a", 1); }, -ERANGE },
		{ "get of the length only", 0, ALL, [] { return get("f", "user.a", 0); }, 2 },
		{ "get with more than the largest size", 0, ALL, [] { return get("f", "user.a", 70000); }, 2 },
		{ "get into a bad buffer", 0, ALL, [] { return call(NR_GETXATTR, S("f"), S("user.a"), 0x100, 8); },
		  -EFAULT },
		{ "get on a file without operations", 0, ALL, [] { return get("plain", "user.a"); }, -EOPNOTSUPP },
		{ "list without operations", 0, ALL, [] { return call(NR_LISTXATTR, S("plain"), ua(OUT), 64); }, 0 },
		{ "remove without operations, whatever the permission", 1000, 0,
		  [] { return call(NR_REMOVEXATTR, S("plain"), S("user.a")); }, -EOPNOTSUPP },
		{ "remove of nothing", 0, ALL, [] { return call(NR_REMOVEXATTR, S("f"), S("user.b")); }, -ENODATA },
		{ "remove on the link itself", 0, ALL, [] { return call(NR_LREMOVEXATTR, S("l"), S("user.a")); }, -EPERM },
		{ "set by no descriptor", 0, ALL, [] { return call(NR_FSETXATTR, 9, S("user.b"), V("v"), 1, 0); }, -EBADF },
		{ "get by no descriptor", 0, ALL, [] { return call(NR_FGETXATTR, 9, S("user.a"), ua(OUT), 8); }, -EBADF },
		{ "a path of nothing", 0, ALL, [] { return get("nope", "user.a"); }, -ENOENT },
	};
	for (const auto &c : cases) {
		// A new scene for each row: a user.b left by one row would otherwise turn "replace of
		// nothing" or "get of nothing" into a success.
		scene s;
		long got;
		{
			// The inner scope ends the borrowed identity before the result is checked and the
			// scene is torn down.
			caller who(c.uid, c.caps);
			got = c.run();
		}
		if (got != c.want)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
	}
}

KTEST_AT(KT_STAGE_CMDLINE, fs_xattr, values_go_in_and_come_back)
{
	scene s;
	KT_ASSERT_EQ(set("f", "user.b", "hello", 5), 0l);
	KT_EXPECT_EQ(get("f", "user.b"), 5l);
	KT_EXPECT_EQ(memcmp(out(), "hello", 5), 0);
	/* The filesystem saw both flags. */
	KT_EXPECT_EQ(set("f", "user.b", "x", 1, XATTR_CREATE | XATTR_REPLACE), -EEXIST);
	// The error alone could have come from a check above the handler; the recorded flags prove
	// that the call got there.
	KT_EXPECT_EQ(last_set_flags, XATTR_CREATE | XATTR_REPLACE);
	/* Size 0 stores an empty value, not a removal. */
	KT_ASSERT_EQ(set("f", "user.e", "", 0), 0l);
	// A length of 0, not -ENODATA, shows that the name exists.
	KT_EXPECT_EQ(get("f", "user.e"), 0l);

	/* In the kernel: a value into a buffer grown to fit, and compared. */
	path p;
	KT_ASSERT_EQ(kern_path("/f", 0, &p), 0);
	char *value = nullptr;
	// Starting from a null buffer of size 0, the call allocates one that the test must free. The
	// string comparison below also needs a zero byte after the five of the value.
	KT_EXPECT_EQ(vfs_getxattr_alloc(p.dentry, "user.b", &value, 0, GFP_KERNEL), 5l);
	KT_EXPECT_STREQ(value, "hello");
	kfree(value);
	KT_EXPECT_EQ(vfs_xattr_cmp(p.dentry, "user.b", "hello", 5, GFP_KERNEL), 0);
	KT_EXPECT_EQ(vfs_xattr_cmp(p.dentry, "user.b", "hellO", 5, GFP_KERNEL), -EINVAL);
	// The four bytes agree, but the stored value has five: a matching beginning is not equality.
	KT_EXPECT_EQ(vfs_xattr_cmp(p.dentry, "user.b", "hell", 4, GFP_KERNEL), -EINVAL);
	KT_EXPECT_EQ(vfs_xattr_cmp(p.dentry, "user.none", "", 0, GFP_KERNEL), -ENODATA);
	// The path holds references to the tree, so they are dropped before the scene unmounts it.
	path_put(&p);

	/* The handler for a prefix gets the rest of the name and its own flags. */
	KT_EXPECT_EQ(get("f", "system.posix_acl_access"), 7l);
	KT_EXPECT_STREQ(system_seen, "posix_acl_access");

	/* The list: every handler's names, newest of the memory list first; trusted. only with the capability. */
	static const char all[] = "system.\0user.e\0user.b\0trusted.t\0user.a";
	// The length is 8 + 7 + 7 + 10 + 7 = 39, each name with its terminator; the last one is the
	// literal's own. Size 0 asks for this length only.
	KT_EXPECT_EQ(call(NR_LISTXATTR, S("f"), ua(OUT), 0), (long)sizeof(all));
	KT_EXPECT_EQ(call(NR_LISTXATTR, S("f"), ua(OUT), 256), (long)sizeof(all));
	KT_EXPECT_EQ(memcmp(out(), all, sizeof(all)), 0);
	// Of 20 bytes "system." takes 8 and user.e 7, which leaves 5, too few for the 7 of user.b.
	KT_EXPECT_EQ(call(NR_LISTXATTR, S("f"), ua(OUT), 20), -ERANGE);
	{
		caller who(0, NO_ADMIN);
		// Ten bytes less is trusted.t with its terminator, left out of the length as well as of
		// the text.
		KT_EXPECT_EQ(call(NR_LISTXATTR, S("f"), ua(OUT), 256), (long)sizeof(all) - 10);
	}
	/* The l- form lists the link's own (none but the handler's). */
	KT_EXPECT_EQ(call(NR_LLISTXATTR, S("l"), ua(OUT), 256), 8l);

	/* By descriptor. */
	long fd = call(NR_OPEN, S("f"), O_RDONLY, 0);
	KT_ASSERT_TRUE(fd >= 0);
	// The descriptor is open for reading only, yet the change succeeds: the mode of the open does
	// not decide it.
	KT_EXPECT_EQ(call(NR_FSETXATTR, fd, S("user.d"), V("fd"), 2, 0), 0l);
	KT_EXPECT_EQ(call(NR_FGETXATTR, fd, S("user.d"), ua(OUT), 8), 2l);
	KT_EXPECT_EQ(memcmp(out(), "fd", 2), 0);
	// Seven more for user.d and its terminator.
	KT_EXPECT_EQ(call(NR_FLISTXATTR, fd, ua(OUT), 0), (long)sizeof(all) + 7);
	KT_EXPECT_EQ(call(NR_FREMOVEXATTR, fd, S("user.d")), 0l);
	// Asked by path, to show that the removal by descriptor reached the same inode.
	KT_EXPECT_EQ(call(NR_LGETXATTR, S("f"), S("user.d"), ua(OUT), 8), -ENODATA);

	/* Removal, and a read-only mount refuses changes. */
	KT_EXPECT_EQ(call(NR_REMOVEXATTR, S("f"), S("user.b")), 0l);
	KT_EXPECT_EQ(get("f", "user.b"), -ENODATA);
	s.t.mnt->mnt_flags |= MNT_READONLY;
	KT_EXPECT_EQ(set("f", "user.b", "x", 1), -EROFS);
	KT_EXPECT_EQ(get("f", "user.a"), 2l);
	// Cleared before the next check, which would otherwise meet -EROFS instead of the -EPERM of
	// the immutable flag.
	s.t.mnt->mnt_flags &= ~MNT_READONLY;
	/* An immutable inode refuses them too. */
	s.t.at("f", 0)->i_flags |= S_IMMUTABLE;
	KT_EXPECT_EQ(set("f", "user.b", "x", 1), -EPERM);
	s.t.at("f", 0)->i_flags &= ~S_IMMUTABLE;
}

KTEST_AT(KT_STAGE_CMDLINE, fs_xattr, the_memory_list)
{
	// A list that belongs to no inode, so the results come from the list code alone.
	simple_xattrs x;
	simple_xattrs_init(&x);
	char buf[16];
	KT_EXPECT_EQ(simple_xattr_set(&x, "user.a", "1", 1, XATTR_CREATE), 0);
	KT_EXPECT_EQ(simple_xattr_set(&x, "user.a", "2", 1, XATTR_CREATE), -EEXIST);
	KT_EXPECT_EQ(simple_xattr_set(&x, "user.b", "2", 1, XATTR_REPLACE), -ENODATA);
	KT_EXPECT_EQ(simple_xattr_remove(&x, "user.b"), -ENODATA);
	KT_EXPECT_EQ(simple_xattr_set(&x, "user.b", "22", 2, 0), 0);
	/* A replacement keeps its place: the list stays newest first. */
	KT_EXPECT_EQ(simple_xattr_set(&x, "user.a", "333", 3, XATTR_REPLACE), 0);
	KT_EXPECT_EQ(simple_xattr_list(&x, buf, sizeof(buf)), 14l);
	KT_EXPECT_EQ(memcmp(buf, "user.b\0user.a", 14), 0);
	// One byte short of the two names at 7 bytes each.
	KT_EXPECT_EQ(simple_xattr_list(&x, buf, 13), -ERANGE);
	KT_EXPECT_EQ(simple_xattr_get(&x, "user.a", buf, sizeof(buf)), 3);
	KT_EXPECT_EQ(memcmp(buf, "333", 3), 0);
	KT_EXPECT_EQ(simple_xattr_get(&x, "user.a", nullptr, 0), 3);
	KT_EXPECT_EQ(simple_xattr_get(&x, "user.a", buf, 2), -ERANGE);
	// Here a null value of size 0 is stored as an empty one, which is why all_set has to tell a
	// removal apart before it calls this.
	KT_EXPECT_EQ(simple_xattr_set(&x, "user.z", nullptr, 0, 0), 0);
	KT_EXPECT_EQ(simple_xattr_get(&x, "user.z", buf, sizeof(buf)), 0);
	KT_EXPECT_EQ(simple_xattr_remove(&x, "user.a"), 0);
	KT_EXPECT_EQ(simple_xattr_get(&x, "user.a", buf, sizeof(buf)), -ENODATA);
	/* Only a size that overflows the record is refused. */
	KT_EXPECT_NULL(simple_xattr_alloc("", ~(size_t)0));
	// user.b and user.z are still in the list here, so the check below shows that freeing also
	// leaves an empty head.
	simple_xattrs_free(&x);
	KT_EXPECT_TRUE(list_empty(&x.head));
}
