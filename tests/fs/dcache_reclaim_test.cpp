/*
 * Dentry reclaim: the unused list's aging with the referenced flag, the
 * disposal that spares dentries put to use again and takes parents that
 * lost their last user, the unused descendants of a directory,
 * invalidation, the pins dropped by d_genocide, and dentry-state.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include "tests/fs/testfs_fixture.h"
#include "tests/kernel/sysctl_fixture.h"

using namespace fst;

namespace {

/* Unused children f0..f(n-1) of dir, the last one newest on the list. */
void unused_children(mounted &m, dentry *dir, dentry **out, int n, unsigned long ino)
{
	for (int i = 0; i < n; i++) {
		char name[4] = { 'f', char('0' + i), 0 };
		out[i] = m.child(dir, name, ino + i);
		dput(out[i]);
	}
}

bool alive(dentry *parent, const char *name)
{
	hashed_name q = qname(name);
	dentry *d = d_lookup(parent, &q);
	dput(d);
	return d;
}

} // namespace

KTEST(fs_dcache_reclaim, the_oldest_go_first_and_referenced_ones_get_a_second_pass)
{
	mounted m;
	dentry *d[4];
	unused_children(m, m.root, d, 4, 10);
	/* The three oldest were used again since they were listed. */
	d[3]->d_flags &= ~DCACHE_REFERENCED;
	prune_dcache_sb(m.sb, 1);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(d[i]->d_flags & DCACHE_REFERENCED, 0u);
	/* They are the newest now, the oldest of them still at the tail. */
	KT_EXPECT_EQ(list_last_entry(&m.sb->s_dentry_lru, dentry, d_lru), d[0]);
	KT_EXPECT_EQ(list_first_entry(&m.sb->s_dentry_lru, dentry, d_lru), d[2]);
	KT_EXPECT_FALSE(alive(m.root, "f3"));
	KT_EXPECT_TRUE(alive(m.root, "f0"));

	/* A count of 0 frees nothing. */
	prune_dcache_sb(m.sb, 0);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 3);
	KT_EXPECT_EQ(dentry_stat.nr_unused, 3);
	shrink_dcache_sb(m.sb);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 0);
	KT_EXPECT_EQ(dentry_stat.nr_unused, 0);
	KT_EXPECT_FALSE(alive(m.root, "f0"));
}

namespace {

int prunes;
void count_prune(dentry *) { prunes++; }
const dentry_operations prune_ops = { .d_prune = count_prune };

} // namespace

KTEST(fs_dcache_reclaim, a_directory_of_unused_dentries_goes_in_one_disposal_with_its_parent)
{
	mounted m;
	dentry *dir = m.child(m.root, "dir", 20, S_IFDIR | 0755);
	dentry *sub = m.child(dir, "sub", 21, S_IFDIR | 0755);
	dentry *kids[3];
	unused_children(m, sub, kids, 3, 30);
	d_set_d_op(kids[1], &prune_ops);
	dput(sub);
	dput(dir);
	int before = nr_dentry;
	prunes = 0;

	/* The one in use again stays; the others, sub and dir go. */
	hashed_name q = qname("f2");
	dentry *used = d_lookup(sub, &q);
	KT_ASSERT_EQ(used, kids[2]);
	shrink_dcache_parent(m.root);
	KT_EXPECT_EQ(prunes, 1);
	KT_EXPECT_EQ(nr_dentry, before - 2);
	KT_EXPECT_TRUE(list_empty(&used->d_lru));
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 0);

	/* Unused again, the leaf takes the directories with it: they have no other user. */
	dput(used);
	shrink_dcache_parent(m.root);
	KT_EXPECT_EQ(nr_dentry, before - 5);
	KT_EXPECT_FALSE(alive(m.root, "dir"));
}

namespace {

dentry *lookup_root, *revived;
/* The disposal of one dentry finds another picked for disposal, as a lookup racing with it would. */
void revive_f0(dentry *)
{
	hashed_name q = qname("f0");
	revived = d_lookup(lookup_root, &q);
}
const dentry_operations revive_ops = { .d_prune = revive_f0 };

} // namespace

KTEST(fs_dcache_reclaim, a_picked_dentry_looked_up_again_survives_its_disposal)
{
	mounted m;
	lookup_root = m.root;
	dentry *d[2];
	unused_children(m, m.root, d, 2, 40);
	d[0]->d_flags &= ~DCACHE_REFERENCED;
	d[1]->d_flags &= ~DCACHE_REFERENCED;
	d_set_d_op(d[1], &revive_ops);
	/* Both are picked; f1, the newer, is disposed of first. */
	prune_dcache_sb(m.sb, 2);
	KT_EXPECT_EQ(revived, d[0]);
	KT_EXPECT_EQ(d[0]->d_count, 1u);
	KT_EXPECT_TRUE(list_empty(&d[0]->d_lru));
	KT_EXPECT_FALSE(d[0]->d_flags & DCACHE_SHRINK_LIST);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 0);
	dput(revived);
	KT_EXPECT_EQ(m.sb->s_nr_dentry_unused, 1);
	KT_EXPECT_FALSE(alive(m.root, "f1"));
}

KTEST(fs_dcache_reclaim, invalidate_unhashes_unless_a_busy_directory_or_mount_point)
{
	mounted m;
	dentry *gone = d_alloc_name(m.root, "gone");
	KT_EXPECT_EQ(d_invalidate(gone), 0);
	dput(gone);

	dentry *dir = m.child(m.root, "dir", 50, S_IFDIR | 0755);
	dentry *kids[2];
	unused_children(m, dir, kids, 2, 51);
	dget(dir);
	int before = nr_dentry;
	KT_EXPECT_EQ(d_invalidate(dir), -EBUSY);
	/* Its unused children were trimmed first. */
	KT_EXPECT_EQ(nr_dentry, before - 2);
	KT_EXPECT_FALSE(d_unhashed(dir));

	dentry *file = m.child(m.root, "file", 60);
	dget(file);
	KT_EXPECT_EQ(d_invalidate(file), 0);
	KT_EXPECT_TRUE(d_unhashed(file));

	dentry *mp = m.child(m.root, "mp", 61);
	dget(mp);
	mp->d_flags |= DCACHE_MOUNTED;
	KT_EXPECT_EQ(have_submounts(m.root), 1);
	KT_EXPECT_EQ(have_submounts(dir), 0);
	KT_EXPECT_EQ(d_invalidate(mp), -EBUSY);
	mp->d_flags &= ~DCACHE_MOUNTED;
	dput(mp);
	dput(mp);
	dput(file);
	dput(file);
	dput(dir);
	dput(dir);
}

KTEST(fs_dcache_reclaim, genocide_drops_each_pin_once)
{
	mounted m;
	/* Pinned like an in-memory filesystem's: one reference each, kept after creation. */
	dentry *dir = m.child(m.root, "dir", 70, S_IFDIR | 0755);
	dentry *a = m.child(dir, "a", 71);
	dentry *b = m.child(m.root, "b", 72);
	dentry *neg = d_alloc_name(m.root, "neg");
	d_add(neg, nullptr);
	dentry *all[] = { dir, a, b };
	d_genocide(m.root);
	/* dir keeps a's reference; a negative entry holds no pin. */
	KT_EXPECT_EQ(a->d_count, 0u);
	KT_EXPECT_EQ(b->d_count, 0u);
	KT_EXPECT_EQ(dir->d_count, 1u);
	KT_EXPECT_EQ(neg->d_count, 1u);
	d_genocide(m.root);
	for (dentry *d : all)
		KT_EXPECT_TRUE(d->d_flags & DCACHE_GENOCIDE);
	KT_EXPECT_EQ(a->d_count, 0u);
	KT_EXPECT_EQ(dir->d_count, 1u);
	/* The instance's, the mount's and the three children's. */
	KT_EXPECT_EQ(m.root->d_count, 2u + 3u);
	dput(neg);
}

KTEST(fs_dcache_reclaim, dentry_state_shows_six_numbers)
{
	sysctlt::sysctl_user u;
	mounted m;
	dentry *d[2];
	unused_children(m, m.root, d, 2, 80);
	char want[64];
	snprintf(want, sizeof(want), "%d\t2\t45\t0\t0\t0\n", nr_dentry);
	KT_EXPECT_STREQ(sysctlt::read_all(sysctlt::entry("fs/dentry-state")), want);
	KT_EXPECT_EQ(sysctlt::entry("fs/dentry-state")->mode, 0444);
	snprintf(want, sizeof(want), "%d\t%d\n", nr_inodes, nr_inodes_unused);
	KT_EXPECT_STREQ(sysctlt::read_all(sysctlt::entry("fs/inode-nr")), want);
	snprintf(want, sizeof(want), "%d\t%d\t0\t0\t0\t0\t0\n", nr_inodes, nr_inodes_unused);
	KT_EXPECT_STREQ(sysctlt::read_all(sysctlt::entry("fs/inode-state")), want);
	KT_EXPECT_STREQ(sysctlt::read_all(sysctlt::entry("vm/vfs_cache_pressure")), "100\n");
}
