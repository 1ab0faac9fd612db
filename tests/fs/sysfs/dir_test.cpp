/*
 * The sysfs node tree and its inodes: the name hash, duplicates with
 * their message, listings that resume where they stopped, directories
 * left behind by a removed parent, rename and revalidation, attributes
 * kept on the node, and the mount.
 */
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include "tests/ktest/console_text.h"
#include "sysfs_fixture.h"

using namespace sysfst;

KTEST(fs_sysfs_dir, the_name_hash_sign_extends_bytes_and_avoids_the_reserved_positions)
{
	static const struct {
		const char *name;
		unsigned long tag;
		unsigned hash;
	} cases[] = {
		{ "dev", 0, 0x0023EE05 },
		{ "", 0, 2 },             /* 0 stands for "." */
		{ "\xe9", 0, 0x2ffff01a }, /* the byte taken as -23 */
		{ "a\xff", 0, 0x3002dfab },
		{ "dev", 0x1000, 0x3823e605 },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(sysfs_name_hash(reinterpret_cast<const void *>(c.tag), c.name), c.hash);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_dir, a_duplicate_is_refused_with_its_full_path_and_no_extra_link)
{
	kt_expect_warning("sysfs_add_one");
	kt_expect_warning("fs/sysfs/dir.cpp");
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kobject *plat = sobj_add(nullptr, "sd_plat");
	KT_ASSERT_NOT_NULL(plat);
	kobject *foo = sobj_add(plat, "foo");
	KT_ASSERT_NOT_NULL(foo);
	sysfs_dirent *bar;
	KT_ASSERT_EQ(sysfs_create_subdir(foo, "bar", &bar), 0);
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/sys/sd_plat/foo", &st), 0);
	KT_EXPECT_EQ(st.nlink, 3u);

	size_t mark = log_mark();
	sysfs_dirent *again = nullptr;
	KT_EXPECT_EQ(sysfs_create_subdir(foo, "bar", &again), -EEXIST);
	KT_EXPECT_NULL(again);
	KT_EXPECT_TRUE(logged_since(mark, "sysfs: cannot create duplicate filename '/sd_plat/foo/bar'\n"));
	static attribute bar_file = { "bar", 0444 };
	KT_EXPECT_EQ(sysfs_create_file(foo, &bar_file), -EEXIST);
	KT_ASSERT_EQ(vfs_stat("/sys/sd_plat/foo", &st), 0);
	KT_EXPECT_EQ(st.nlink, 3u);
	KT_EXPECT_EQ(vfs_stat("/sys/sd_plat/foo/bar", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0755));

	/* A plain directory given a tag, and the silent form of adding. */
	mark = log_mark();
	KT_EXPECT_NULL(sysfs_find_dirent(foo->sd, foo, "bar"));
	KT_EXPECT_TRUE(logged_since(mark, "sysfs: ns invalid in 'foo' for 'bar'\n"));
	sysfs_remove_subdir(bar);
	kobject_put(foo);
	kobject_put(plat);
	KT_EXPECT_EQ(vfs_stat("/sys/sd_plat", &st), -ENOENT);
}

namespace {

/* Two readdir calls on one open directory, each allowed limit entries, with between() run in the gap. */
void list_twice(const char *path, listing &first, listing &second, int limit, void (*between)())
{
	file *f = filp_open(path, O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	first = { "", 0, limit };
	vfs_readdir(f, proct::collect, &first);
	between();
	second = { "", 0, 100 };
	vfs_readdir(f, proct::collect, &second);
	listing third = { "", 0, 100 };
	vfs_readdir(f, proct::collect, &third);
	KT_EXPECT_STREQ(third.text, "");
	KT_EXPECT_EQ(f->f_pos, 0x7fffffffll);
	close(f);
}

kobject *rd;
attribute one = { "one", 0444 }, two = { "two", 0444 }, three = { "three", 0444 };

void nothing() {}
void remove_two() { sysfs_remove_file(rd, &two); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_dir, a_listing_resumes_at_the_entry_that_did_not_fit_or_the_next_hash)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	rd = sobj_add(nullptr, "sd_rd");
	KT_ASSERT_NOT_NULL(rd);
	static attribute *const files[] = { &one, &two, &three };
	for (attribute *a : files)
		KT_ASSERT_EQ(sysfs_create_file(rd, a), 0);
	kobject *sub = sobj_add(rd, "sub");
	KT_ASSERT_NOT_NULL(sub);
	/* Hash order: one 2603370, sub 2703030, two 2730486, three 327139648. */
	listing a, b;
	list_twice("/sys/sd_rd", a, b, 3, nothing);
	KT_EXPECT_STREQ(a.text, ".@0:4 ..@1:4 one@2603370:8");
	KT_EXPECT_STREQ(b.text, "sub@2703030:4 two@2730486:8 three@327139648:8");

	/* The entry that did not fit goes away in between: the next hash follows. */
	list_twice("/sys/sd_rd", a, b, 4, remove_two);
	KT_EXPECT_STREQ(a.text, ".@0:4 ..@1:4 one@2603370:8 sub@2703030:4");
	KT_EXPECT_STREQ(b.text, "three@327139648:8");

	/* A fresh open at a position between hashes starts at the next one. */
	KT_EXPECT_STREQ(list("/sys/sd_rd", a, 2703031), "three@327139648:8");

	/* Removing the object takes its files, not the child directory, which stays below it unreachable. */
	sysfs_dirent *rd_sd = sysfs_get(rd->sd), *sub_sd = sub->sd;
	kobject_del(rd);
	KT_EXPECT_TRUE(rd_sd->s_flags & SYSFS_FLAG_REMOVED);
	KT_EXPECT_FALSE(sub_sd->s_flags & SYSFS_FLAG_REMOVED);
	KT_EXPECT_EQ(sub_sd->s_parent, rd_sd);
	KT_EXPECT_EQ(sysfs_find_dirent(rd_sd, nullptr, "sub"), sub_sd);
	KT_EXPECT_NULL(sysfs_find_dirent(rd_sd, nullptr, "one"));
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/sys/sd_rd", &st), -ENOENT);
	sysfs_put(rd_sd);
	kobject_put(sub);
	kobject_put(rd);
}

namespace {

kobject *renamed;
const char *old_name;
void *reused[2];

/* Renames the directory being emitted before reading its name, as a rename run while the emit sleeps on user memory would. */
int rename_then_collect(void *buf, const char *name, int namelen, loff_t offset, u64 ino, unsigned type)
{
	size_t len = strlen(old_name);
	if (renamed && size_t(namelen) == len && !memcmp(name, old_name, len)) {
		KT_EXPECT_EQ(sysfs_rename_dir(renamed, "sd_newer"), 0);
		renamed = nullptr;
		/* Whatever is allocated next takes the old copy's memory. */
		for (void *&p : reused)
			if ((p = kmalloc(len + 1, GFP_KERNEL)))
				memset(p, 'X', len + 1);
	}
	return proct::collect(buf, name, namelen, offset, ino, type);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_dir, a_rename_during_a_listing_leaves_the_emitted_name_whole)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char long_name[301];
	memset(long_name, 'l', 300);
	static const char *const names[] = { "sd_old", long_name }; /* on the stack, and allocated */
	for (const char *name : names) {
		kobject *p = sobj_add(nullptr, "sd_ren");
		KT_ASSERT_NOT_NULL(p);
		kobject *child = sobj_add(p, name);
		KT_ASSERT_NOT_NULL(child);
		renamed = child;
		old_name = name;
		file *f = filp_open("/sys/sd_ren", O_RDONLY | O_DIRECTORY, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		static listing l;
		l = { "", 0, 100 };
		vfs_readdir(f, rename_then_collect, &l);
		close(f);
		KT_EXPECT_NULL(renamed);
		static char want[400];
		snprintf(want, sizeof(want), ".@0:4 ..@1:4 %s@%u:4", name, sysfs_name_hash(nullptr, name));
		KT_EXPECT_STREQ(l.text, want);
		KT_EXPECT_STREQ(child->sd->s_name, "sd_newer");
		for (void *r : reused)
			kfree(r);
		kobject_put(child);
		kobject_put(p);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_dir, rename_and_move_are_seen_by_the_cached_names)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kobject *p = sobj_add(nullptr, "sd_mvp"), *q = sobj_add(nullptr, "sd_mvq");
	KT_ASSERT_NOT_NULL(p);
	KT_ASSERT_NOT_NULL(q);
	kobject *t = sobj_add(p, "t"), *u = sobj_add(p, "u");
	KT_ASSERT_NOT_NULL(t);
	KT_ASSERT_NOT_NULL(u);
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/sys/sd_mvp/t", &st), 0);
	unsigned long ino = (unsigned long)st.ino;

	KT_EXPECT_EQ(sysfs_rename_dir(t, "t"), 0);
	KT_EXPECT_EQ(sysfs_rename_dir(t, "u"), -EEXIST);
	KT_EXPECT_STREQ(t->sd->s_name, "t");
	KT_EXPECT_EQ(kobject_rename(t, "r"), 0);
	KT_EXPECT_EQ(vfs_stat("/sys/sd_mvp/t", &st), -ENOENT);
	KT_ASSERT_EQ(vfs_stat("/sys/sd_mvp/r", &st), 0);
	KT_EXPECT_EQ((unsigned long)st.ino, ino);

	KT_EXPECT_EQ(kobject_move(t, q), 0);
	KT_EXPECT_EQ(vfs_stat("/sys/sd_mvp/r", &st), -ENOENT);
	KT_EXPECT_EQ(vfs_stat("/sys/sd_mvq/r", &st), 0);
	KT_EXPECT_EQ(vfs_stat("/sys/sd_mvp", &st), 0);
	KT_EXPECT_EQ(st.nlink, 3u); /* u alone */

	kobject_put(u);
	kobject_put(t);
	kobject_put(p);
	kobject_put(q);
	KT_EXPECT_EQ(vfs_stat("/sys/sd_mvq", &st), -ENOENT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_dir, owner_and_mode_outlive_the_inode_and_extended_attributes_are_refused)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kobject *k = sobj_add(nullptr, "sd_attr");
	KT_ASSERT_NOT_NULL(k);
	static attribute f = { "f", 0644 };
	KT_ASSERT_EQ(sysfs_create_file(k, &f), 0);
	KT_EXPECT_EQ(sys_chmod("/sys/sd_attr/f", 0600), 0l);
	KT_EXPECT_EQ(sys_chown("/sys/sd_attr/f", 5, 6), 0l);
	/* Unused inodes are not cached: this stat makes a new one from the node. */
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/sys/sd_attr/f", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0600));
	KT_EXPECT_EQ(st.uid, 5u);
	KT_EXPECT_EQ(st.gid, 6u);
	KT_EXPECT_EQ(st.size, 4096ll);
	KT_EXPECT_EQ(sys_truncate("/sys/sd_attr/f", 0), 0l);
	KT_ASSERT_EQ(vfs_stat("/sys/sd_attr/f", &st), 0);
	KT_EXPECT_EQ(st.size, 4096ll);
	KT_EXPECT_EQ(sys_setxattr("/sys/sd_attr/f", "security.x", "v", 1, 0), long(-EOPNOTSUPP));
	KT_EXPECT_EQ(sys_setxattr("/sys/sd_attr/f", "user.x", "v", 1, 0), long(-EINVAL));

	/* Three subdirectories: a link count of 5. */
	sysfs_dirent *d[3];
	const char *names[] = { "a", "b", "c" };
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(sysfs_create_subdir(k, names[i], &d[i]), 0);
	KT_ASSERT_EQ(vfs_stat("/sys/sd_attr", &st), 0);
	KT_EXPECT_EQ(st.nlink, 5u);
	for (sysfs_dirent *s : d)
		sysfs_remove_subdir(s);
	kobject_put(k);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_dir, mounts_share_one_super_block_with_the_sysfs_magic)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	sys_mkdir("/sys2", 0755);
	KT_ASSERT_EQ(do_mount("sysfs", "/sys2", "sysfs", 0, nullptr), 0l);
	path a, b;
	KT_ASSERT_EQ(kern_path("/sys", WALK_FOLLOW, &a), 0);
	KT_ASSERT_EQ(kern_path("/sys2", WALK_FOLLOW, &b), 0);
	KT_EXPECT_EQ(a.dentry->d_sb, b.dentry->d_sb);
	kstatfs sf;
	KT_ASSERT_EQ(vfs_statfs(&a, &sf), 0);
	KT_EXPECT_EQ(sf.f_type, 0x62656572l);
	KT_EXPECT_EQ(a.dentry->d_inode->i_ino, 1ul);
	path_put(&a);
	path_put(&b);
	sys_umount("/sys2", 0);
}
