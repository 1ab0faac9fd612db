/*
 * A commit that failed between its start and its end leaves its LEB lists
 * behind; closing the index must give them back with the tree. Hosted
 * only: it counts the objects held through the wrapped allocators.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/commit_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/kernel/alloc_fault.h"

using ubifst::add;
using ubifst::commit_volume;

namespace {

enum class ending { ended, write_failed, never_ended };

struct commit_case {
	const char *what;
	bool gaps;        /* the empty LEBs used up first, so that the layout fills gaps */
	int keys;         /* leaves added for the commit: enough for LEBs beyond the index head */
	ending end;
};

} // namespace

KTEST(ubifs_tnc_commit_fault, closing_after_a_failed_commit_gives_back_its_leb_lists)
{
	/* The first ends well: the fixture alone leaves nothing held. */
	static const commit_case cases[] = {
		{ "a commit that ended", false, 1000, ending::ended },
		{ "an index write that failed", false, 1000, ending::write_failed },
		{ "a commit never ended", false, 1000, ending::never_ended },
		{ "a commit in the gaps never ended", true, 600, ending::never_ended },
	};
	for (const commit_case &t : cases) {
		printk("case: %s\n", t.what);
		int held = allocfault::settled_objects();
		{
			commit_volume v(ubifs_img_lzo);
			KT_ASSERT_TRUE(v.ok());
			ubifs_fs_info *c = &v.c;
			ubifs_zbranch zroot;
			for (int round = 0; t.gaps && round < 16 && c->lp_stats.empty_lebs; round++) {
				for (int i = 0; i < 40; i++)
					KT_ASSERT_EQ(add(c, data_key_init(u32(9000 + round % 5), u32(i * 7 + round)), 8 * i), 0);
				KT_ASSERT_EQ(v.commit(&zroot), 0);
			}
			for (int i = 0; i < t.keys; i++)
				KT_ASSERT_EQ(add(c, data_key_init(9100, u32(i)), 8 * i), 0);
			KT_ASSERT_EQ(ubifs_tnc_start_commit(c, &zroot), 0);
			/* What the end would give back: the LEBs taken, and those filled in the gaps. */
			KT_ASSERT_NOT_NULL(c->ilebs);
			if (t.gaps)
				KT_ASSERT_NOT_NULL(c->gap_lebs);
			if (t.end == ending::write_failed) {
				/* The mount gone read-only refuses the index write at the index head. */
				c->ro_error = 1;
				KT_EXPECT_EQ(ubifs_tnc_end_commit(c), -EROFS);
			} else if (t.end == ending::ended) {
				KT_EXPECT_EQ(ubifs_tnc_end_commit(c), 0);
			}
		}
		KT_EXPECT_EQ(allocfault::settled_objects(), held);
	}
}

namespace {

/* Whether an obsolete znode is still reachable from z: the commit's end would free it under the tree. */
bool obsolete_in_tree(const ubifs_znode *z)
{
	if (ubifs_zn_obsolete(z))
		return true;
	for (int i = 0; z->level && i < z->child_cnt; i++)
		if (z->zbranch[i].child && obsolete_in_tree(z->zbranch[i].child))
			return true;
	return false;
}

} // namespace

KTEST(ubifs_tnc_commit_fault, a_change_refused_during_a_commit_leaves_the_copy_in_the_tree)
{
	int held = allocfault::settled_objects();
	{
		commit_volume v(ubifs_img_lzo);
		KT_ASSERT_TRUE(v.ok());
		ubifs_fs_info *c = &v.c;
		for (int i = 0; i < 1000; i++)
			KT_ASSERT_EQ(add(c, data_key_init(9100, u32(i)), 8 * i), 0);
		ubifs_zbranch zroot;
		KT_ASSERT_EQ(ubifs_tnc_start_commit(c, &zroot), 0);
		/* The layout gave the root its new position: a change copies it and keeps that position out of reuse. */
		KT_ASSERT_NE(c->root_zbranch.len, 0);
		/* The copy of the root is the first allocation, the old-index entry for its position the second. */
		allocfault::fail_at = 2;
		allocfault::allocations = 0;
		int err = add(c, data_key_init(9100, 5), 8);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(err, -ENOMEM);
		KT_ASSERT_FALSE(obsolete_in_tree(c->root_zbranch.child));
		KT_EXPECT_EQ(ubifs_tnc_end_commit(c), 0);
	}
	KT_EXPECT_EQ(allocfault::settled_objects(), held);
}
