/*
 * Entry iteration without memory: the copy of the next entry is taken
 * before the entry is known to belong to the inode, so that the end of
 * the entries is ENOMEM too when that allocation fails.
 * Hosted only: it needs the wrapped allocators.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/kernel/alloc_fault.h"

using ubifst::index_volume;

KTEST(ubifs_tnc_fault, the_end_of_the_entries_without_memory_for_the_copy_is_enomem)
{
	index_volume v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	/* The root has no extended attributes: the next branch is another inode's. */
	ubifs_key key = xent_key_init_hash(UBIFS_ROOT_INO, 0);
	ubifs_dent_node *none = ubifs_tnc_next_ent(&v.c, &key, nullptr, 0);
	KT_ASSERT_EQ(IS_ERR(none) ? PTR_ERR(none) : 0, -ENOENT);

	/* The path is in memory now: the only allocation left is the copy. */
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	none = ubifs_tnc_next_ent(&v.c, &key, nullptr, 0);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(allocfault::allocations, 1);
	KT_EXPECT_EQ(IS_ERR(none) ? PTR_ERR(none) : 0, -ENOMEM);

	/* With memory again it ends as before. */
	none = ubifs_tnc_next_ent(&v.c, &key, nullptr, 0);
	KT_EXPECT_EQ(IS_ERR(none) ? PTR_ERR(none) : 0, -ENOENT);
}
