/*
 * The index shrinker over the index of a host-made image: old clean
 * subtrees go first and whole, what the commit is writing stays, a busy
 * instance is skipped, and with nothing clean a background commit is asked
 * for.
 */
#include <qarno/ktest.h>
#include <qarno/shrinker.h>
#include <qarno/time.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"

using ubifst::index_volume;

namespace {

/* An index volume among the mounted instances while it lives. */
struct listed : index_volume {
	template <typename... A> explicit listed(A &&...a) : index_volume(a...)
	{
		mutex_init(&c.umount_mutex);
		list_add_tail(&c.infos_list, &ubifs_infos);
	}
	~listed() { list_del(&c.infos_list); }
};

/* Every znode of the image's index in memory, each last used age seconds ago. */
int load_all(ubifs_fs_info *c, unsigned long age)
{
	ubifs_znode *root = c->root_zbranch.child;
	if (!root) {
		root = ubifs_load_znode(c, &c->root_zbranch, nullptr, 0);
		if (IS_ERR(root))
			return int(PTR_ERR(root));
	}
	for (ubifs_znode *z = root; z; z = ubifs_tnc_levelorder_next(root, z)) {
		for (int i = 0; z->level && i < z->child_cnt; i++)
			if (!z->zbranch[i].child && IS_ERR(ubifs_load_znode(c, &z->zbranch[i], z, i)))
				return -EIO;
	}
	unsigned long then = get_seconds() - age;
	ubifst::for_each_znode(root, [&](ubifs_znode *z) { z->access_time = then; });
	return 0;
}

int shrink(unsigned long n)
{
	shrink_control sc = { GFP_KERNEL, n };
	return ubifs_shrinker(&ubifs_shrinker_info, &sc);
}

} // namespace

KTEST(ubifs_shrinker, an_old_clean_tree_goes_whole_in_the_first_pass_and_is_read_again)
{
	listed v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	KT_ASSERT_EQ(load_all(&v.c, 30), 0);
	int clean = v.c.clean_zn_cnt;
	KT_ASSERT_GT(clean, 10);
	KT_EXPECT_EQ(shrink(0), ubifs_clean_zn_cnt);
	/* A count caught between its two updates is never given as negative. */
	int global = ubifs_clean_zn_cnt;
	ubifs_clean_zn_cnt = -3;
	KT_EXPECT_EQ(shrink(0), 1);
	ubifs_clean_zn_cnt = global;
	KT_EXPECT_EQ(shrink(100000), clean);
	KT_EXPECT_NULL(v.c.root_zbranch.child);
	KT_EXPECT_EQ(v.c.clean_zn_cnt, 0);
	/* The next lookup reads the root again. */
	ubifs_znode *zn;
	int n;
	ubifs_key key = ino_key_init(UBIFS_ROOT_INO);
	KT_EXPECT_EQ(ubifs_lookup_level0(&v.c, &key, &zn, &n), 1);
	KT_EXPECT_NOT_NULL(v.c.root_zbranch.child);
}

KTEST(ubifs_shrinker, young_znodes_wait_for_the_later_passes_and_the_commit_list_is_kept)
{
	listed v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	KT_ASSERT_EQ(load_all(&v.c, 0), 0);
	ubifs_znode *root = v.root();
	/* The root is on the running commit's list; its old children are not. */
	root->commit_next = root;
	unsigned long then = get_seconds() - 30;
	for (int i = 0; i < root->child_cnt; i++)
		root->zbranch[i].child->access_time = then;
	int clean = v.c.clean_zn_cnt;
	int freed = shrink(1);
	KT_EXPECT_GE(freed, 1);
	KT_EXPECT_TRUE(v.root() == root);
	KT_EXPECT_EQ(v.c.clean_zn_cnt, clean - freed);
	/* Everything but the root, whatever its age. */
	freed += shrink(100000);
	KT_EXPECT_EQ(freed, clean - 1);
	KT_EXPECT_TRUE(v.root() == root);
	for (int i = 0; i < root->child_cnt; i++)
		KT_EXPECT_NULL(root->zbranch[i].child);
	root->commit_next = nullptr;
}

KTEST(ubifs_shrinker, a_busy_instance_is_skipped_and_nothing_clean_asks_for_a_commit)
{
	{
		listed v(ubifs_tree_img.img);
		KT_ASSERT_TRUE(v.ok());
		KT_ASSERT_EQ(load_all(&v.c, 30), 0);
		mutex_lock(&v.c.tnc_mutex);
		KT_EXPECT_EQ(shrink(100), -1);
		mutex_unlock(&v.c.tnc_mutex);
		KT_EXPECT_GT(shrink(100), 0);
	}
	/* One dirty znode and no clean one anywhere. */
	listed v(4, ino_key_init(UBIFS_ROOT_INO), 5, 0, 160);
	KT_ASSERT_TRUE(v.ok());
	KT_ASSERT_EQ(ubifs_clean_zn_cnt, 0);
	v.c.cmt_state = COMMIT_RESTING;
	KT_EXPECT_EQ(shrink(10), -1);
	KT_EXPECT_EQ(v.c.cmt_state, COMMIT_BACKGROUND);
	/* Asked already: nothing more to do. */
	KT_EXPECT_EQ(shrink(10), -1);
	v.c.dirty_zn_cnt = 0;
	v.c.cmt_state = COMMIT_RESTING;
	KT_EXPECT_EQ(shrink(10), 0);
	v.c.dirty_zn_cnt = 1;
}
