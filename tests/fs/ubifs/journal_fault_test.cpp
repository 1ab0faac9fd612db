/*
 * The journal and memory: a data write that cannot have its node buffer
 * takes the mount's write-reserve buffer and still writes the block.
 * Hosted only: it needs the wrapped allocators.
 */
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/journal_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include <qarno/ktest.h>

KTEST(ubifs_journal_fault, a_data_write_without_memory_for_its_node_uses_the_write_reserve_buffer)
{
	ubifst::journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	super_block sb = {};
	c->vfs_sb = &sb;
	init_rwsem(&c->commit_sem);
	mutex_init(&c->write_reserve_mutex);
	c->write_reserve_buf = kmalloc(UBIFS_DATA_NODE_SZ + 2 * UBIFS_BLOCK_SIZE, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(c->write_reserve_buf);
	memset(c->write_reserve_buf, 0, UBIFS_DATA_NODE_SZ);

	ubifs_inode ui = {};
	ui.vfs_inode.i_sb = &sb;
	ui.vfs_inode.i_ino = 5000;
	ui.vfs_inode.i_mode = S_IFREG | 0644;
	ui.vfs_inode.i_nlink = 1;
	static u8 block[UBIFS_BLOCK_SIZE];
	for (int i = 0; i < UBIFS_BLOCK_SIZE; i++)
		block[i] = u8(i * 13);
	ubifs_key key = data_key_init(5000, 7);
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	int err = ubifs_jnl_write_data(c, &ui.vfs_inode, &key, block, UBIFS_BLOCK_SIZE);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_FALSE(mutex_is_locked(&c->write_reserve_mutex));
	/* The node was built in the reserve buffer, and the index finds the block. */
	const auto *built = static_cast<const ubifs_data_node *>(c->write_reserve_buf);
	KT_EXPECT_EQ(built->ch.node_type, UBIFS_DATA_NODE);
	KT_EXPECT_EQ(built->size.get(), u32(UBIFS_BLOCK_SIZE));
	static u8 node[UBIFS_MAX_DATA_NODE_SZ];
	KT_ASSERT_EQ(ubifs_tnc_lookup(c, &key, node), 0);
	KT_EXPECT_EQ(memcmp(reinterpret_cast<ubifs_data_node *>(node)->data, block, sizeof(block)), 0);
	kfree(c->write_reserve_buf);
	c->write_reserve_buf = nullptr;
}
