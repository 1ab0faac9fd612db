/*
 * The journal and the commit on a host-made image: each change is one
 * group of nodes in its head, indexed at once; a commit writes the index,
 * the LEB properties and a master node from which the index reads back the
 * same; truncation and deletion write what replay needs and no more; the
 * commit's state changes.
 */
#include <qarno/crc32.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/delay.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/journal_fixture.h"
#include "tests/fs/ubifs/journal_nodes.h"
#include "tests/ktest/log_text.h"

namespace {

/* A flush tells the LEB properties the bud's free space and its padding as dirt, as the mount's heads do. */
int account_flush(ubifs_fs_info *c, int lnum, int free, int pad) { return ubifs_update_one_lp(c, lnum, free, pad, 0, 0); }

/* A journal with what the commit and garbage collection need of a mount. */
struct jfs : ubifst::journal {
	super_block sb = {};

	explicit jfs(const ubifs_image &img) : journal(img)
	{
		if (!ok())
			return;
		init_rwsem(&c->commit_sem);
		c->vfs_sb = &sb;
		for (auto &h : heads)
			h.wbuf.sync_callback = account_flush;
		c->commit_buf = kmalloc(size_t(ubifs_commit_buf_sz(c)), GFP_KERNEL);
		c->index_leb_buf = vmalloc((unsigned long)c->leb_size);
		c->min_idx_node_sz = ubifs_idx_node_sz(c, 1);
		/* As the mount sets it: the commit recounts the index reserve with it. */
		c->idx_leb_size = c->leb_size - c->max_idx_node_sz;
		/* The watermarks stay as the LEB statistics were counted with (the mount's). */
		/* The mount takes the index head's LEB for the commit and the reserve for garbage collection. */
		if (!c->commit_buf || !c->index_leb_buf || ubifs_mount_orphans(c, 0, 0) ||
		    ubifs_change_one_lp(c, c->ihead_lnum, LP_NO_CHANGE, LP_NO_CHANGE, LPROPS_TAKEN, 0, 0) ||
		    ubifs_change_one_lp(c, c->gc_lnum, c->leb_size, 0, LPROPS_TAKEN, 0, 0))
			err = -ENOMEM;
	}
	~jfs()
	{
		ubifs_destroy_idx_gc(c);
		kfree(c->commit_buf);
		vfree(c->index_leb_buf);
	}
	/* The index in memory dropped and read again from the root the master node names. */
	void reread_index()
	{
		ubifs_tnc_close(c);
		c->root_zbranch.lnum = int(c->mst_node->root_lnum.get());
		c->root_zbranch.offs = int(c->mst_node->root_offs.get());
		c->root_zbranch.len = int(c->mst_node->root_len.get());
	}
};

struct fnode : ubifs_inode {
	fnode(jfs &j, unsigned long ino, u16 mode, unsigned nlink)
		: ubifs_inode()
	{
		vfs_inode.i_sb = &j.sb;
		vfs_inode.i_ino = ino;
		vfs_inode.i_mode = mode;
		vfs_inode.i_nlink = nlink;
		vfs_inode.i_uid = 1000;
		vfs_inode.i_gid = 100;
		vfs_inode.i_mtime.tv_sec = 1700000000;
		creat_sqnum = 1;
		if (S_ISDIR(mode))
			ui_size = vfs_inode.i_size = UBIFS_INO_NODE_SZ;
	}
	::inode *i() { return &vfs_inode; }
};

hashed_name name_of(const char *s) { return { 0, u32(strlen(s)), reinterpret_cast<const unsigned char *>(s) }; }

u32 le32_at(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

/* A node's header as its bytes hold it: type, length, group and a CRC computed here. */
bool node_at(const u8 *p, int type, int len, int group)
{
	return le32_at(p) == UBIFS_NODE_MAGIC && int(le32_at(p + 16)) == len && p[20] == type && p[21] == group &&
	       le32_at(p + 4) == crc32_le(UBIFS_CRC32_INIT, p + 8, size_t(len - 8));
}

int lookup_entry(ubifs_fs_info *c, u32 dir, const char *name, u64 *inum)
{
	static u8 node[UBIFS_MAX_DENT_NODE_SZ];
	ubifs_key key = dent_key_init_hash(dir, key_r5_hash(name, int(strlen(name))));
	int err = ubifs_tnc_lookup_nm(c, &key, node, reinterpret_cast<const u8 *>(name), int(strlen(name)));
	*inum = err ? 0 : reinterpret_cast<ubifs_dent_node *>(node)->inum.get();
	return err;
}

/* The stored size of block of inum, or a negative error. */
int block_size(ubifs_fs_info *c, u32 inum, u32 block)
{
	static u8 node[UBIFS_MAX_DATA_NODE_SZ];
	ubifs_key key = data_key_init(inum, block);
	int err = ubifs_tnc_lookup(c, &key, node);
	return err ? err : int(reinterpret_cast<ubifs_data_node *>(node)->size.get());
}

constexpr u32 INO = 5000;

/* Where the index says the node of key is. */
int node_pos(ubifs_fs_info *c, const ubifs_key &key, int *lnum, int *offs)
{
	static u8 node[UBIFS_MAX_INO_NODE_SZ];
	return ubifs_tnc_locate(c, &key, node, lnum, offs);
}

/* A head's bytes at (lnum, offs), its write-buffer flushed first. */
const u8 *flushed(jfs &j, int head, int lnum, int offs)
{
	ubifs_wbuf_sync_nolock(&j.heads[head].wbuf);
	return j.leb(lnum) + offs;
}

} // namespace

KTEST(ubifs_journal, a_created_file_is_one_group_indexed_at_once_and_the_commit_makes_it_durable)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	fnode dir(j, UBIFS_ROOT_INO, S_IFDIR | 0755, 2), f(j, INO, S_IFREG | 0644, 1);
	hashed_name nm = name_of("hello");
	KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 0, 0), 0);

	/* Entry, inode and directory follow each other in the base head's write-buffer. */
	ubifs_wbuf *base = &j.heads[BASEHD].wbuf;
	KT_ASSERT_NE(base->lnum, -1);
	int lnum, offs;
	KT_ASSERT_EQ(node_pos(c, ino_key_init(INO), &lnum, &offs), 0);
	KT_EXPECT_EQ(base->offs + base->used, offs - 64 + 64 + 160 + 160);
	const u8 *g = flushed(j, BASEHD, lnum, offs - 64);
	KT_EXPECT_TRUE(node_at(g, UBIFS_DENT_NODE, 56 + 6, UBIFS_IN_NODE_GROUP));
	KT_EXPECT_EQ(memcmp(g + 56, "hello", 6), 0);
	KT_EXPECT_TRUE(node_at(g + 64, UBIFS_INO_NODE, 160, UBIFS_IN_NODE_GROUP));
	KT_EXPECT_EQ(le32_at(g + 64 + 24), INO);
	KT_EXPECT_TRUE(node_at(g + 224, UBIFS_INO_NODE, 160, UBIFS_LAST_OF_NODE_GROUP));
	KT_EXPECT_EQ(le32_at(g + 224 + 24), u32(UBIFS_ROOT_INO));

	static u8 block[UBIFS_BLOCK_SIZE];
	for (int i = 0; i < UBIFS_BLOCK_SIZE; i++)
		block[i] = u8(i * 7);
	for (u32 b = 0; b < 3; b++) {
		ubifs_key key = data_key_init(INO, b);
		KT_ASSERT_EQ(ubifs_jnl_write_data(c, f.i(), &key, block, UBIFS_BLOCK_SIZE), 0);
	}
	/* A second group fits behind the first: no new LEB for the base head. */
	int base_lnum = base->lnum;
	hashed_name nm2 = name_of("again");
	KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm2, f.i(), 0, 0), 0);
	KT_EXPECT_EQ(base->lnum, base_lnum);

	u64 inum;
	KT_EXPECT_EQ(lookup_entry(c, UBIFS_ROOT_INO, "hello", &inum), 0);
	KT_EXPECT_EQ(inum, u64(INO));
	KT_EXPECT_EQ(block_size(c, INO, 2), UBIFS_BLOCK_SIZE);

	unsigned long long cmt_no = c->cmt_no;
	KT_ASSERT_EQ(ubifs_run_commit(c), 0);
	KT_EXPECT_EQ(c->cmt_no, cmt_no + 1);
	KT_EXPECT_EQ(c->cmt_state, COMMIT_RESTING);
	KT_EXPECT_EQ(c->dirty_zn_cnt, 0);
	/* The master node on flash names the new root, as the one in memory does. */
	const u8 *mst = j.leb(UBIFS_MST_LNUM) + c->mst_offs;
	KT_EXPECT_TRUE(node_at(mst, UBIFS_MST_NODE, UBIFS_MST_NODE_SZ, UBIFS_NO_NODE_GROUP));
	KT_EXPECT_EQ(int(le32_at(mst + 32 + 8 + 4 + 4)), c->root_zbranch.lnum);
	KT_EXPECT_EQ(int(c->mst_node->root_offs.get()), c->root_zbranch.offs);
	KT_EXPECT_EQ(c->mst_node->cmt_no.get(), cmt_no + 1);

	/* Nothing dirty: the next commit writes nothing and keeps the commit number. */
	int mst_offs = c->mst_offs;
	KT_ASSERT_EQ(ubifs_run_commit(c), 0);
	KT_EXPECT_EQ(c->cmt_no, cmt_no + 1);
	KT_EXPECT_EQ(c->mst_offs, mst_offs);

	j.reread_index();
	KT_EXPECT_EQ(lookup_entry(c, UBIFS_ROOT_INO, "hello", &inum), 0);
	KT_EXPECT_EQ(inum, u64(INO));
	KT_EXPECT_EQ(lookup_entry(c, UBIFS_ROOT_INO, "again", &inum), 0);
	static u8 node[UBIFS_MAX_DATA_NODE_SZ];
	ubifs_key key = data_key_init(INO, 1);
	KT_ASSERT_EQ(ubifs_tnc_lookup(c, &key, node), 0);
	/* The inode asks for no compression: the block is stored as it is. */
	const auto *dn = reinterpret_cast<const ubifs_data_node *>(node);
	KT_EXPECT_EQ(dn->compr_type.get(), UBIFS_COMPR_NONE);
	KT_EXPECT_EQ(int(dn->ch.len.get()), UBIFS_DATA_NODE_SZ + UBIFS_BLOCK_SIZE);
	KT_EXPECT_EQ(memcmp(dn->data, block, sizeof(block)), 0);
}

KTEST(ubifs_journal, an_entry_update_of_a_synchronous_directory_is_on_flash_and_others_wait_for_an_fsync)
{
	struct {
		unsigned long mount_flags, dir_flags;
		bool fsync_dir; /* else the inode's fsync */
		bool on_flash;  /* when the call returns */
	} cases[] = {
		{ 0, S_DIRSYNC, false, true },
		{ 0, S_SYNC, false, true },
		{ MS_DIRSYNC, 0, false, true },
		{ 0, 0, false, false },
		{ 0, 0, true, false },
	};
	for (const auto &t : cases) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		j.sb.s_flags = t.mount_flags;
		fnode dir(j, UBIFS_ROOT_INO, S_IFDIR | 0755, 2), f(j, INO, S_IFREG | 0644, 1);
		dir.vfs_inode.i_flags = unsigned(t.dir_flags);
		hashed_name nm = name_of("s");
		KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 0, 0), 0);
		ubifs_wbuf *base = &j.heads[BASEHD].wbuf;
		KT_EXPECT_EQ(base->used == 0, t.on_flash);
		if (t.on_flash)
			continue;
		/* Another inode's fsync leaves the group where it is. */
		KT_ASSERT_EQ(ubifs_sync_wbufs_by_inode(c, INO + 1), 0);
		KT_EXPECT_NE(base->used, 0);
		KT_ASSERT_EQ(ubifs_sync_wbufs_by_inode(c, t.fsync_dir ? UBIFS_ROOT_INO : INO), 0);
		KT_EXPECT_EQ(base->used, 0);
	}
}

KTEST(ubifs_journal, truncation_cuts_the_last_block_only_when_the_new_end_falls_inside_data)
{
	struct {
		loff_t old_size, new_size;
		int group_len;       /* inode, truncation and maybe a data node */
		int kept[4];         /* each block's stored size afterwards, or -ENOENT */
	} cases[] = {
		/* To a block boundary: no data node, blocks from 2 on go. */
		{ 4 * 4096, 2 * 4096, 160 + 56, { 4096, 4096, -ENOENT, -ENOENT } },
		/* Inside block 1: its node is written again cut to 904 bytes. */
		{ 4 * 4096, 5000, 160 + 56 + 48 + 904, { 4096, 904, -ENOENT, -ENOENT } },
		/* From a multiple of 4096: the last block removed is old / 4096 - 1. */
		{ 3 * 4096, 4096, 160 + 56, { 4096, -ENOENT, -ENOENT, 4096 } },
	};
	for (const auto &t : cases) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		fnode f(j, INO, S_IFREG | 0644, 1);
		static u8 block[UBIFS_BLOCK_SIZE];
		memset(block, 'x', sizeof(block));
		for (u32 b = 0; b < 4; b++) {
			ubifs_key key = data_key_init(INO, b);
			KT_ASSERT_EQ(ubifs_jnl_write_data(c, f.i(), &key, block, UBIFS_BLOCK_SIZE), 0);
		}
		f.ui_size = f.vfs_inode.i_size = t.new_size;
		ubifs_wbuf *base = &j.heads[BASEHD].wbuf;
		KT_ASSERT_EQ(ubifs_jnl_truncate(c, f.i(), t.old_size, t.new_size), 0);
		int lnum, offs;
		KT_ASSERT_EQ(node_pos(c, ino_key_init(INO), &lnum, &offs), 0);
		KT_EXPECT_EQ(base->offs + base->used, offs + ubifs_align(t.group_len, 8));
		const u8 *g = flushed(j, BASEHD, lnum, offs);
		bool with_data = t.group_len > 216;
		KT_EXPECT_TRUE(node_at(g, UBIFS_INO_NODE, 160, UBIFS_IN_NODE_GROUP));
		KT_EXPECT_TRUE(node_at(g + 160, UBIFS_TRUN_NODE, 56, with_data ? UBIFS_IN_NODE_GROUP : UBIFS_LAST_OF_NODE_GROUP));
		if (with_data)
			KT_EXPECT_TRUE(node_at(g + 216, UBIFS_DATA_NODE, t.group_len - 216, UBIFS_LAST_OF_NODE_GROUP));
		for (u32 b = 0; b < 4; b++)
			KT_EXPECT_EQ(block_size(c, INO, b), t.kept[b]);
		KT_EXPECT_EQ(f.synced_i_size, t.new_size);
	}
}

/* The block's node as the medium might hold it: a stored size its compressed data does not have. */
KTEST(ubifs_journal, truncating_a_compressed_block_shorter_than_its_stored_size_writes_nothing)
{
	static const u32 stored_sizes[] = { 4000, 0x40000000 };
	for (u32 stored : stored_sizes) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		fnode f(j, INO, S_IFREG | 0644, 1);
		f.flags = UBIFS_COMPR_FL;
		f.compr_type = UBIFS_COMPR_LZO;
		static u8 block[1000];
		memset(block, 'x', sizeof(block));
		ubifs_key key = data_key_init(INO, 0);
		KT_ASSERT_EQ(ubifs_jnl_write_data(c, f.i(), &key, block, sizeof(block)), 0);
		int lnum, offs;
		KT_ASSERT_EQ(node_pos(c, key, &lnum, &offs), 0);
		ubifs_wbuf *data = &j.heads[DATAHD].wbuf;
		auto *dn = reinterpret_cast<ubifs_data_node *>(data->buf + offs - data->offs);
		KT_ASSERT_EQ(dn->compr_type.get(), UBIFS_COMPR_LZO);
		dn->size.set(stored);
		dn->ch.crc.set(crc32_le(UBIFS_CRC32_INIT, reinterpret_cast<u8 *>(dn) + 8, dn->ch.len.get() - 8));

		f.ui_size = f.vfs_inode.i_size = 3000;
		ubifs_wbuf *base = &j.heads[BASEHD].wbuf;
		int used = base->lnum == -1 ? -1 : base->offs + base->used;
		KT_EXPECT_EQ(ubifs_jnl_truncate(c, f.i(), 4000, 3000), -EINVAL);
		KT_EXPECT_EQ(base->lnum == -1 ? -1 : base->offs + base->used, used);
		KT_EXPECT_EQ(c->ro_error, 0u);
	}
}

KTEST(ubifs_journal, a_full_volume_fails_a_reservation_with_enospc_after_the_message_and_the_dumps)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	fnode f(j, INO, S_IFREG | 0644, 1);
	static u8 block[UBIFS_BLOCK_SIZE];
	memset(block, 'x', sizeof(block));
	/* Every block stays live: collection finds nothing to reclaim once the free LEBs are used up. */
	int err = 0;
	u64 mark = 0;
	for (u32 b = 0; b < 1000 && !err; b++) {
		ubifs_key key = data_key_init(INO, b);
		mark = ring_mark();
		err = ubifs_jnl_write_data(c, f.i(), &key, block, UBIFS_BLOCK_SIZE);
	}
	KT_ASSERT_EQ(err, -ENOSPC);
	KT_EXPECT_TRUE(ring_logged_since(mark, "make_reservation: cannot reserve 4144 bytes in jhead 2, error -28\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Budgeting info: "));
	KT_EXPECT_TRUE(ring_logged_since(mark, "start dumping LEB properties\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "too many space allocation re-tries"));
	/* Nothing went read-only: the space is simply used. */
	KT_EXPECT_EQ(c->ro_error, 0u);
}

KTEST(ubifs_journal, an_attribute_of_a_symbolic_link_writes_the_link_with_its_target)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	static u8 target[] = "target", value[] = "v";
	fnode host(j, INO, S_IFLNK | 0777, 1), x(j, INO + 1, S_IFREG | 0777, 1);
	host.data = target;
	host.data_len = host.ui_size = 6;
	x.data = value;
	x.data_len = x.ui_size = 1;
	hashed_name nm = name_of("trusted.a");
	/* A freed buffer of the group's size, filled, is what the allocator hands out next. */
	void *stale = kmalloc(408, GFP_NOFS);
	KT_ASSERT_NOT_NULL(stale);
	memset(stale, 0xa5, 408);
	kfree(stale);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(ubifs_jnl_update(c, host.i(), &nm, x.i(), 0, 1), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "UBIFS assert failed"));
	/* Entry 66 bytes, attribute 161, the link 166 with its target behind the node. */
	int lnum, offs;
	KT_ASSERT_EQ(node_pos(c, ino_key_init(INO), &lnum, &offs), 0);
	const u8 *g = flushed(j, BASEHD, lnum, offs - 72 - 168);
	KT_EXPECT_TRUE(node_at(g, UBIFS_XENT_NODE, 66, UBIFS_IN_NODE_GROUP));
	KT_EXPECT_TRUE(node_at(g + 72, UBIFS_INO_NODE, 161, UBIFS_IN_NODE_GROUP));
	KT_EXPECT_TRUE(node_at(g + 240, UBIFS_INO_NODE, 166, UBIFS_LAST_OF_NODE_GROUP));
	KT_EXPECT_EQ(memcmp(g + 240 + 160, "target", 6), 0);
	KT_EXPECT_EQ(c->jheads[BASEHD].wbuf.offs + c->jheads[BASEHD].wbuf.used, offs + 168);
	/* The alignment gaps reach the flash: zero, not what the memory held. */
	static const u8 zeros[8] = {};
	KT_EXPECT_MEMEQ(g + 66, zeros, 6);
	KT_EXPECT_MEMEQ(g + 72 + 161, zeros, 7);
	KT_EXPECT_MEMEQ(g + 240 + 166, zeros, 2);
}

KTEST(ubifs_journal, an_attribute_change_of_an_unlinked_device_writes_its_inode_without_data)
{
	/* Added, removed and changed on a device node whose last link went while it was open. */
	enum { ADDING, REMOVING, CHANGING };
	for (int op = ADDING; op <= CHANGING; op++) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		static u8 dev[8] = { 1, 3 }, value[] = "v";
		fnode host(j, INO, S_IFCHR | 0600, 0), x(j, INO + 1, S_IFREG | 0777, op == REMOVING ? 0 : 1);
		host.data = dev;
		host.data_len = host.ui_size = 8;
		x.data = value;
		x.data_len = x.ui_size = op == REMOVING ? 0 : 1;
		hashed_name nm = name_of("trusted.a");
		if (op == REMOVING)
			KT_ASSERT_EQ(ubifs_jnl_delete_xattr(c, host.i(), x.i(), &nm), 0);
		else if (op == ADDING)
			KT_ASSERT_EQ(ubifs_jnl_update(c, host.i(), &nm, x.i(), 0, 1), 0);
		else
			KT_ASSERT_EQ(ubifs_jnl_change_xattr(c, x.i(), host.i()), 0);
		/* The index and the group's end agree with the 160 bytes the node has. */
		int lnum, offs;
		KT_ASSERT_EQ(node_pos(c, ino_key_init(INO), &lnum, &offs), 0);
		ubifs_wbuf *base = &j.heads[BASEHD].wbuf;
		if (op != CHANGING) {
			KT_EXPECT_EQ(base->offs + base->used, offs + 160);
			KT_EXPECT_TRUE(node_at(flushed(j, BASEHD, lnum, offs), UBIFS_INO_NODE, 160, UBIFS_LAST_OF_NODE_GROUP));
			continue;
		}
		/* The host first, the attribute right behind its 160 bytes. */
		int xlnum, xoffs;
		KT_ASSERT_EQ(node_pos(c, ino_key_init(INO + 1), &xlnum, &xoffs), 0);
		KT_EXPECT_EQ(xoffs, offs + 160);
		KT_EXPECT_EQ(base->offs + base->used, offs + 160 + 168);
		const u8 *g = flushed(j, BASEHD, lnum, offs);
		KT_EXPECT_TRUE(node_at(g, UBIFS_INO_NODE, 160, UBIFS_IN_NODE_GROUP));
		KT_EXPECT_TRUE(node_at(g + 160, UBIFS_INO_NODE, 161, UBIFS_LAST_OF_NODE_GROUP));
	}
}

KTEST(ubifs_journal, the_last_link_removed_leaves_the_inode_indexed_until_eviction)
{
	for (int committed = 0; committed < 2; committed++) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		fnode dir(j, UBIFS_ROOT_INO, S_IFDIR | 0755, 2), f(j, INO, S_IFREG | 0644, 1);
		hashed_name nm = name_of("gone");
		KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 0, 0), 0);
		f.vfs_inode.i_nlink = 0;
		ubifs_wbuf *base = &j.heads[BASEHD].wbuf;
		KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 1, 0), 0);
		/* A deletion entry naming inode 0, the inode with no link and no data, the directory. */
		int lnum, offs;
		KT_ASSERT_EQ(node_pos(c, ino_key_init(INO), &lnum, &offs), 0);
		const u8 *g = flushed(j, BASEHD, lnum, offs - 64);
		KT_EXPECT_TRUE(node_at(g, UBIFS_DENT_NODE, 56 + 5, UBIFS_IN_NODE_GROUP));
		KT_EXPECT_EQ(le32_at(g + 40), 0u);
		KT_EXPECT_TRUE(node_at(g + 64, UBIFS_INO_NODE, 160, UBIFS_IN_NODE_GROUP));
		KT_EXPECT_EQ(le32_at(g + 64 + 92), 0u);
		KT_EXPECT_EQ(c->orphan_cnt, 1);
		u64 inum;
		KT_EXPECT_EQ(lookup_entry(c, UBIFS_ROOT_INO, "gone", &inum), -ENOENT);
		static u8 node[UBIFS_MAX_INO_NODE_SZ];
		ubifs_key key = ino_key_init(INO);
		KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, node), 0);

		if (committed)
			KT_ASSERT_EQ(ubifs_run_commit(c), 0);
		int used = base->offs + base->used;
		lnum = base->lnum;
		ubifs_lprops before;
		KT_ASSERT_EQ(ubifs_read_one_lp(c, lnum, &before), 0);
		KT_ASSERT_EQ(ubifs_jnl_delete_inode(c, f.i()), 0);
		KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, node), -ENOENT);
		if (!committed) {
			/* The journal already says it all: nothing is written. */
			KT_EXPECT_EQ(base->offs + base->used, used);
		} else {
			/* After a commit replay would not see the deletion: a 160-byte inode node says it, dirt at once. */
			KT_EXPECT_EQ(base->lnum, lnum);
			KT_EXPECT_EQ(base->offs + base->used, used + 160);
			KT_EXPECT_TRUE(node_at(flushed(j, BASEHD, lnum, used), UBIFS_INO_NODE, 160, UBIFS_LAST_OF_NODE_GROUP));
			ubifs_lprops after;
			KT_ASSERT_EQ(ubifs_read_one_lp(c, lnum, &after), 0);
			/* The inode's last node and the deletion node. */
			KT_EXPECT_EQ(after.dirty, before.dirty + 160 + 160);
		}
	}
}

KTEST(ubifs_journal, a_reservation_on_a_read_only_mount_is_reported_and_goes_on)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	fnode f(j, INO, S_IFREG | 0644, 1);
	KT_ASSERT_EQ(ubifs_jnl_write_inode(c, f.i()), 0);
	/* The second node fits behind the first: the reservation touches no flash and must see the mount itself. */
	c->ro_mount = 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_jnl_write_inode(c, f.i()), 0);
	c->ro_mount = 0;
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBIFS assert failed in reserve_space at "));
}

/* The orphan self-check: an inode indexed with no link must be an orphan in memory or in the orphan area. */
KTEST(ubifs_journal, the_orphan_check_finds_an_inode_without_links_that_is_no_orphan)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	KT_ASSERT_TRUE(dbg_switch(c, UBIFS_DBG_CHK_ORPH));
	fnode dir(j, UBIFS_ROOT_INO, S_IFDIR | 0755, 2), f(j, INO, S_IFREG | 0644, 1);
	hashed_name nm = name_of("gone");
	KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 0, 0), 0);
	f.vfs_inode.i_nlink = 0;
	KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 1, 0), 0);
	/* A new orphan, then one the commit wrote to the area. */
	KT_EXPECT_EQ(dbg_check_orphans(c), 0);
	KT_ASSERT_EQ(ubifs_run_commit(c), 0);
	KT_EXPECT_EQ(c->no_orphs, 0u);
	/* In the area only, as after an unclean mount's deletion. */
	ubifs_delete_orphan(c, INO);
	KT_EXPECT_EQ(c->orphan_cnt, 0);
	KT_EXPECT_EQ(dbg_check_orphans(c), 0);
	/* In neither. */
	KT_ASSERT_EQ(ubifs_clear_orphans(c), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_orphans(c), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "dbg_orphan_check: missing orphan, ino 5000\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "dbg_check_orphans: 1 missing orphan(s)\n"));
	/* The switch off, nothing is looked at. */
	u8 saved = ubifs_dbg;
	ubifs_dbg &= u8(~UBIFS_DBG_CHK_ORPH);
	KT_EXPECT_EQ(dbg_check_orphans(c), 0);
	ubifs_dbg = saved;
	/* An orphan again, the inode goes at its eviction. */
	KT_ASSERT_EQ(ubifs_add_orphan(c, INO), 0);
	KT_EXPECT_EQ(dbg_check_orphans(c), 0);
	KT_ASSERT_EQ(ubifs_jnl_delete_inode(c, f.i()), 0);
	KT_EXPECT_EQ(c->orphan_cnt, 0);
}

KTEST(ubifs_journal, commit_states_change_as_asked)
{
	ubifs_fs_info c = {};
	const int S = COMMIT_RESTING, B = COMMIT_BACKGROUND, R = COMMIT_REQUIRED, RB = COMMIT_RUNNING_BACKGROUND,
		  RR = COMMIT_RUNNING_REQUIRED, X = COMMIT_BROKEN;
	struct {
		int from, required, bg, gc_state, gc_answer;
	} cases[] = {
		{ S, R, B, S, 0 },   { B, R, B, R, 1 },   { R, R, R, R, 1 },
		{ RB, RR, RB, RB, 0 }, { RR, RR, RR, RR, 0 }, { X, X, X, X, 0 },
	};
	for (const auto &t : cases) {
		c.cmt_state = t.from;
		ubifs_commit_required(&c);
		KT_EXPECT_EQ(c.cmt_state, t.required);
		c.cmt_state = t.from;
		ubifs_request_bg_commit(&c);
		KT_EXPECT_EQ(c.cmt_state, t.bg);
		c.cmt_state = t.from;
		KT_EXPECT_EQ(ubifs_gc_should_commit(&c), t.gc_answer);
		KT_EXPECT_EQ(c.cmt_state, t.gc_state);
	}
	/* Broken is final. */
	c.cmt_state = X;
	KT_EXPECT_EQ(ubifs_run_commit(&c), -EROFS);
}

KTEST(ubifs_journal, a_mount_commits_with_nothing_dirty_and_a_failed_commit_breaks_for_good)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	fnode dir(j, UBIFS_ROOT_INO, S_IFDIR | 0755, 2), f(j, INO, S_IFREG | 0644, 1);
	hashed_name nm = name_of("once");
	KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 0, 0), 0);
	KT_ASSERT_EQ(ubifs_run_commit(c), 0);

	/* Nothing is dirty, yet a mount writes a fresh master node. */
	unsigned long long cmt_no = c->cmt_no;
	int mst_offs = c->mst_offs;
	c->mounting = 1;
	int err = ubifs_run_commit(c);
	c->mounting = 0;
	KT_EXPECT_EQ(err, 0);
	KT_EXPECT_EQ(c->cmt_no, cmt_no + 1);
	KT_EXPECT_NE(c->mst_offs, mst_offs);
	KT_EXPECT_EQ(c->mst_node->cmt_no.get(), cmt_no + 1);

	/* A failed commit leaves the state broken: later ones fail even once the error is gone. */
	c->ro_error = 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_run_commit(c), -EROFS);
	KT_EXPECT_TRUE(ring_logged_since(mark, "do_commit: commit failed, error -30\n"));
	KT_EXPECT_EQ(c->cmt_state, COMMIT_BROKEN);
	c->ro_error = 0;
	KT_EXPECT_EQ(ubifs_run_commit(c), -EROFS);
	KT_EXPECT_EQ(c->cmt_state, COMMIT_BROKEN);
	KT_EXPECT_EQ(c->cmt_no, cmt_no + 1);
}

KTEST(ubifs_journal, garbage_collection_moves_live_blocks_in_order_and_frees_their_leb)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	fnode f(j, INO, S_IFREG | 0644, 1);
	static u8 block[UBIFS_BLOCK_SIZE];
	/* Twelve blocks written in reverse order, then the even ones again: every LEB of the first pass keeps live blocks. */
	auto put = [&](u32 b, u8 v) {
		memset(block, v, sizeof(block));
		ubifs_key key = data_key_init(INO, b);
		return ubifs_jnl_write_data(c, f.i(), &key, block, UBIFS_BLOCK_SIZE);
	};
	for (int b = 11; b >= 0; b--)
		KT_ASSERT_EQ(put(u32(b), u8(b)), 0);
	for (u32 b = 0; b < 12; b += 2)
		KT_ASSERT_EQ(put(b, u8(0x80 + b)), 0);
	/* The commit retires the buds the data head has left, which makes them collectable. */
	KT_ASSERT_EQ(ubifs_run_commit(c), 0);
	int gc_head = c->gc_lnum, seq = c->gc_sequence;
	KT_ASSERT_GE(gc_head, c->main_first);

	down_read(&c->commit_sem);
	int lnum = ubifs_garbage_collect(c, 1);
	up_read(&c->commit_sem);
	KT_ASSERT_GE(lnum, c->main_first);
	KT_EXPECT_GT(c->gc_sequence, seq);
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(c, lnum, &lp), 0);
	KT_EXPECT_EQ(lp.free, c->leb_size);
	KT_EXPECT_EQ(lp.dirty, 0);
	KT_EXPECT_EQ(lp.flags & LPROPS_TAKEN, LPROPS_TAKEN);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, lnum), 0);
	KT_EXPECT_NE(c->gc_lnum, -1);

	/* Every block reads as last written; those moved sit in the old reserve in block order. */
	static u8 node[UBIFS_MAX_DATA_NODE_SZ];
	int moved = 0, last_offs = -1, out_of_order = 0;
	for (u32 b = 0; b < 12; b++) {
		int at, offs;
		KT_ASSERT_EQ(node_pos(c, data_key_init(INO, b), &at, &offs), 0);
		ubifs_key key = data_key_init(INO, b);
		KT_ASSERT_EQ(ubifs_tnc_lookup(c, &key, node), 0);
		const auto *dn = reinterpret_cast<const ubifs_data_node *>(node);
		u8 want = b % 2 ? u8(b) : u8(0x80 + b);
		KT_EXPECT_TRUE(dn->data[0] == want && dn->data[UBIFS_BLOCK_SIZE - 1] == want);
		KT_EXPECT_NE(at, lnum);
		if (at == gc_head) {
			moved++;
			out_of_order += offs < last_offs;
			last_offs = offs;
		}
	}
	KT_EXPECT_GT(moved, 0);
	KT_EXPECT_EQ(out_of_order, 0);
}

/* A LEB freed and then lost to a failing unmap of the reserve is not left taken. */
KTEST(ubifs_journal, garbage_collection_failing_after_a_freed_leb_gives_that_leb_back)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	/* A reserve outside the volume: the last unmap of the collection fails. */
	int reserve = c->gc_lnum;
	c->gc_lnum = 1 << 20;
	down_read(&c->commit_sem);
	int err = ubifs_garbage_collect(c, 0);
	up_read(&c->commit_sem);
	c->gc_lnum = reserve;
	KT_EXPECT_EQ(err, -EINVAL);
	KT_EXPECT_TRUE(c->ro_error);
	/* No LEB of the main area stays taken but the two the mount took. */
	for (int lnum = c->main_first; lnum < c->leb_cnt; lnum++) {
		ubifs_lprops lp;
		KT_ASSERT_EQ(ubifs_read_one_lp(c, lnum, &lp), 0);
		if (lnum != c->ihead_lnum && lnum != reserve)
			KT_EXPECT_EQ(lp.flags & LPROPS_TAKEN, 0);
	}
}

/*
 * A GC head with 152 bytes left and a LEB holding one longer node and a
 * 62-byte entry sorted after it: only a directory entry or a bare inode
 * node, the shortest of their kinds, end the pass; anything else longer is
 * passed over and the entry still goes into the old head.
 */
KTEST(ubifs_journal, garbage_collection_passes_over_what_does_not_fit_unless_nothing_shorter_can_follow)
{
	static char name160[104]; /* an entry of 56 + 103 + 1 bytes */
	memset(name160, 'x', 103);
	static const struct {
		int type, len; /* of the node that does not fit */
		bool passed_over;
	} cases[] = {
		{ UBIFS_XENT_NODE, 160, true },
		{ UBIFS_DENT_NODE, 160, false },
		{ UBIFS_INO_NODE, 160, false },
		{ UBIFS_INO_NODE, 168, true },
	};
	for (const auto &t : cases) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		const int leb = c->leb_size, a = c->leb_cnt - 1, h = c->leb_cnt - 2, reserve = c->gc_lnum;
		ubifst::bud_image ba(c, a);
		ubifs_key big_key;
		int big_at;
		if (t.type == UBIFS_INO_NODE) {
			big_key = ino_key_init(INO);
			big_at = ba.ino(INO, 0, 1, UBIFS_NO_NODE_GROUP, t.len - UBIFS_INO_NODE_SZ);
		} else {
			big_at = ba.entry(t.type, INO, name160, INO + 1);
			u32 hash = c->key_hash(name160, 103);
			big_key = t.type == UBIFS_DENT_NODE ? dent_key_init_hash(INO, hash) : xent_key_init_hash(INO, hash);
		}
		int small_at = ba.dent(INO + 2, "short", INO + 3);
		KT_ASSERT_EQ(ba.write(j.v.desc), 0);
		ubifs_key small_key = dent_key_init_hash(INO + 2, c->key_hash("short", 5));
		if (t.type == UBIFS_INO_NODE)
			KT_ASSERT_EQ(ubifs_tnc_add(c, &big_key, a, big_at, t.len), 0);
		else
			KT_ASSERT_EQ(ubifs_tnc_add_nm(c, &big_key, a, big_at, t.len, reinterpret_cast<const u8 *>(name160), 103),
				     0);
		KT_ASSERT_EQ(ubifs_tnc_add_nm(c, &small_key, a, small_at, 62, reinterpret_cast<const u8 *>("short"), 5), 0);
		KT_ASSERT_EQ(ubifs_change_one_lp(c, a, leb - ba.offs, 0, LPROPS_TAKEN, 0, 0), 0);

		ubifs_wbuf *gc = &j.heads[GCHD].wbuf;
		KT_ASSERT_EQ(ubifs_change_one_lp(c, h, 152, leb - 152, LPROPS_TAKEN, 0, 0), 0);
		KT_ASSERT_EQ(ubifs_add_bud_to_log(c, GCHD, h, leb - 152), 0);
		ubifs_lprops lp;
		KT_ASSERT_EQ(ubifs_read_one_lp(c, a, &lp), 0);
		mutex_lock(&gc->io_mutex);
		int err = ubifs_wbuf_seek_nolock(gc, h, leb - 152);
		if (!err)
			err = ubifs_garbage_collect_leb(c, &lp);
		mutex_unlock(&gc->io_mutex);
		KT_EXPECT_EQ(err, LEB_RETAINED);
		KT_EXPECT_EQ(c->gc_lnum, a);

		int lnum, offs;
		KT_ASSERT_EQ(node_pos(c, big_key, &lnum, &offs), 0);
		KT_EXPECT_EQ(lnum, reserve);
		KT_EXPECT_EQ(offs, 0);
		KT_ASSERT_EQ(node_pos(c, small_key, &lnum, &offs), 0);
		KT_EXPECT_EQ(lnum, t.passed_over ? h : reserve);
		KT_EXPECT_EQ(offs, t.passed_over ? leb - 152 : ubifs_align(t.len, 8));
	}
}

/*
 * One data LEB collected: a LEB of only free and dirty space is unmapped
 * unread (its bytes here are no nodes at all), a truncation node and a node
 * the index no longer references stay behind, and the LEB becomes the
 * reserve when the GC head has just taken the old one.
 */
KTEST(ubifs_journal, garbage_collection_of_one_leb_moves_only_what_the_index_references)
{
	static const struct {
		bool freeable, reserve, live;
		int result, moved; /* bytes the GC head took */
	} cases[] = {
		{ true, true, false, LEB_FREED, 0 },
		{ true, false, false, LEB_RETAINED, 0 },
		{ false, true, true, LEB_RETAINED, UBIFS_DATA_NODE_SZ + 16 },
		{ false, true, false, LEB_RETAINED, 0 },
	};
	for (const auto &t : cases) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		const int leb = c->leb_size, a = c->leb_cnt - 1, reserve = c->gc_lnum;
		ubifst::bud_image ba(c, a);
		int free, dirty;
		if (t.freeable) {
			static u8 junk[512];
			KT_ASSERT_EQ(ubi_leb_write(j.v.desc, a, junk, 0, c->min_io_size), 0);
			free = leb - c->min_io_size;
			dirty = c->min_io_size;
		} else {
			ba.trun(INO, 8192, 0);
			ba.data(INO, 0, 16);
			dirty = ba.offs;
			int at = ba.data(INO, 1, 16);
			KT_ASSERT_EQ(ba.write(j.v.desc), 0);
			free = leb - ba.offs;
			ubifs_key key = data_key_init(INO, 1);
			/* Not live: the index no longer refers to it, though the properties count it as used. */
			if (t.live)
				KT_ASSERT_EQ(ubifs_tnc_add(c, &key, a, at, UBIFS_DATA_NODE_SZ + 16), 0);
		}
		KT_ASSERT_EQ(ubifs_change_one_lp(c, a, free, dirty, LPROPS_TAKEN, 0, 0), 0);
		ubifs_wbuf *gc = &j.heads[GCHD].wbuf;
		if (!t.reserve) {
			/* The reserve already became the GC head, which holds nothing yet. */
			KT_ASSERT_EQ(ubifs_add_bud_to_log(c, GCHD, reserve, 0), 0);
			mutex_lock(&gc->io_mutex);
			int err = ubifs_wbuf_seek_nolock(gc, reserve, 0);
			mutex_unlock(&gc->io_mutex);
			KT_ASSERT_EQ(err, 0);
			c->gc_lnum = -1;
		}
		int seq = c->gc_sequence;
		ubifs_lprops lp;
		KT_ASSERT_EQ(ubifs_read_one_lp(c, a, &lp), 0);
		mutex_lock(&gc->io_mutex);
		int ret = ubifs_garbage_collect_leb(c, &lp);
		int moved = gc->lnum == -1 ? 0 : gc->offs + gc->used;
		mutex_unlock(&gc->io_mutex);
		KT_EXPECT_EQ(ret, t.result);
		KT_EXPECT_EQ(moved, t.moved);
		KT_EXPECT_EQ(c->gc_lnum, t.result == LEB_RETAINED ? a : reserve);
		/* A read LEB kept as the reserve is unmapped when the collection ends or the head takes it. */
		KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, a), t.freeable ? 0 : 1);
		KT_ASSERT_EQ(ubifs_read_one_lp(c, a, &lp), 0);
		KT_EXPECT_EQ(lp.free, leb);
		KT_EXPECT_EQ(lp.dirty, 0);
		/* Only a LEB that was read publishes: readers of the moved nodes must look again. */
		KT_EXPECT_EQ(c->gc_sequence, t.freeable ? seq : seq + 1);
		if (!t.freeable)
			KT_EXPECT_EQ(c->last_gced_lnum, a);
		if (t.live) {
			int lnum, offs;
			KT_ASSERT_EQ(node_pos(c, data_key_init(INO, 1), &lnum, &offs), 0);
			KT_EXPECT_EQ(lnum, reserve);
			KT_EXPECT_EQ(offs, 0);
		}
	}
}

/*
 * An index LEB is not copied: its znodes are made dirty, it is listed and
 * counted as collected with its properties free and not index, and only the
 * end of a commit that started after it unmaps it and gives it back.
 */
KTEST(ubifs_journal, a_collected_index_leb_is_unmapped_only_at_the_end_of_the_next_commit)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const int idx = c->root_zbranch.lnum, cnt = c->idx_gc_cnt;
	KT_ASSERT_GE(idx, c->main_first);
	KT_ASSERT_EQ(ubifs_get_idx_gc_leb(c), -ENOSPC);
	KT_ASSERT_EQ(ubifs_change_one_lp(c, idx, LP_NO_CHANGE, LP_NO_CHANGE, LPROPS_TAKEN, 0, 0), 0);
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(c, idx, &lp), 0);
	KT_ASSERT_EQ(lp.flags & LPROPS_INDEX, LPROPS_INDEX);
	ubifs_wbuf *gc = &j.heads[GCHD].wbuf;
	mutex_lock(&gc->io_mutex);
	int ret = ubifs_garbage_collect_leb(c, &lp);
	mutex_unlock(&gc->io_mutex);
	KT_ASSERT_EQ(ret, LEB_FREED_IDX);
	KT_EXPECT_TRUE(c->root_zbranch.child && ubifs_zn_dirty(c->root_zbranch.child));

	auto entry = [&]() -> idx_gc_entry * {
		idx_gc_entry *e;
		list_for_each_entry(e, &c->idx_gc, list) if (e->lnum == idx) return e;
		return nullptr;
	};
	KT_ASSERT_TRUE(entry() != nullptr);
	KT_EXPECT_EQ(list_first_entry(&c->idx_gc, idx_gc_entry, list)->lnum, idx);
	KT_EXPECT_EQ(entry()->unmap, 0);
	KT_EXPECT_EQ(c->idx_gc_cnt, cnt + 1);
	KT_ASSERT_EQ(ubifs_read_one_lp(c, idx, &lp), 0);
	KT_EXPECT_EQ(lp.free, c->leb_size);
	KT_EXPECT_EQ(lp.dirty, 0);
	KT_EXPECT_EQ(lp.flags & (LPROPS_TAKEN | LPROPS_INDEX), LPROPS_TAKEN);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, idx), 1);

	KT_ASSERT_EQ(ubifs_gc_start_commit(c), 0);
	KT_ASSERT_TRUE(entry() != nullptr);
	KT_EXPECT_EQ(entry()->unmap, 1);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, idx), 1);
	KT_ASSERT_EQ(ubifs_gc_end_commit(c), 0);
	KT_EXPECT_TRUE(entry() == nullptr);
	KT_EXPECT_TRUE(list_empty(&c->idx_gc));
	KT_EXPECT_EQ(c->idx_gc_cnt, cnt);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, idx), 0);
	KT_ASSERT_EQ(ubifs_read_one_lp(c, idx, &lp), 0);
	KT_EXPECT_EQ(lp.flags & LPROPS_TAKEN, 0);
	KT_EXPECT_EQ(lp.free, c->leb_size);
}

/*
 * Nothing to collect on a fresh image: the answer is no space, or a commit
 * first when index LEBs collected earlier would be freed by it; a commit
 * already asked for and an earlier error answer before any LEB is looked at.
 */
KTEST(ubifs_journal, garbage_collection_asks_for_a_commit_when_only_collected_index_lebs_can_help)
{
	static const struct {
		int cmt_state;
		bool idx_listed;
		int ro_error, result, cmt_after;
	} cases[] = {
		{ COMMIT_RESTING, false, 0, -ENOSPC, COMMIT_RESTING },
		{ COMMIT_RESTING, true, 0, -EAGAIN, COMMIT_REQUIRED },
		{ COMMIT_BACKGROUND, false, 0, -EAGAIN, COMMIT_REQUIRED },
		{ COMMIT_RESTING, false, 1, -EROFS, COMMIT_RESTING },
	};
	for (const auto &t : cases) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		if (t.idx_listed) {
			auto *e = static_cast<idx_gc_entry *>(kmalloc(sizeof(idx_gc_entry), GFP_KERNEL));
			KT_ASSERT_TRUE(e != nullptr);
			e->lnum = c->leb_cnt - 1;
			e->unmap = 0;
			list_add(&e->list, &c->idx_gc);
			c->idx_gc_cnt += 1;
		}
		c->cmt_state = t.cmt_state;
		c->ro_error = t.ro_error;
		down_read(&c->commit_sem);
		int ret = ubifs_garbage_collect(c, 1);
		up_read(&c->commit_sem);
		c->ro_error = 0;
		KT_EXPECT_EQ(ret, t.result);
		KT_EXPECT_EQ(c->cmt_state, t.cmt_after);
		KT_EXPECT_EQ(list_empty(&c->idx_gc), !t.idx_listed);
	}
}

KTEST(ubifs_journal, the_background_thread_commits_when_asked_and_stops)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	fnode dir(j, UBIFS_ROOT_INO, S_IFDIR | 0755, 2), f(j, INO, S_IFREG | 0644, 1);
	hashed_name nm = name_of("bg");
	KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 0, 0), 0);
	/* The timers set these from interrupt context: whole words, not bits a task's store of a neighbour rewrites. */
	KT_EXPECT_NE(static_cast<void *>(&c->need_bgt), static_cast<void *>(&c->need_wbuf_sync));
	strcpy(c->bgt_name, "ubifs_bgt0_0");
	u64 mark = ring_mark();
	task_struct *t = kthread_create(ubifs_bg_thread, c, "%s", c->bgt_name);
	KT_ASSERT_FALSE(IS_ERR(t));
	c->bgt = t;
	wake_up_process(t);
	unsigned long long cmt_no = c->cmt_no;
	ubifs_request_bg_commit(c);
	for (int i = 0; i < 100 && (c->cmt_no == cmt_no || c->cmt_state != COMMIT_RESTING); i++)
		msleep(10);
	KT_EXPECT_EQ(c->cmt_no, cmt_no + 1);
	KT_EXPECT_EQ(c->cmt_state, COMMIT_RESTING);
	KT_EXPECT_EQ(c->dirty_zn_cnt, 0);
	KT_EXPECT_EQ(kthread_stop(t), 0);
	c->bgt = nullptr;
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBIFS: background thread \"ubifs_bgt0_0\" started, PID "));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBIFS: background thread \"ubifs_bgt0_0\" stops\n"));
}

namespace {

struct committer {
	ubifs_fs_info *c;
	int err;
	bool done;
};

int run_commit_thread(void *arg)
{
	auto *w = static_cast<committer *>(arg);
	w->err = ubifs_run_commit(w->c);
	__atomic_store_n(&w->done, true, __ATOMIC_RELEASE);
	return 0;
}

/* Waits, with no bound on how long the host takes, but gives up in the end. */
template <typename F> void wait_until(F cond)
{
	for (int i = 0; i < 20000 && !cond(); i++)
		msleep(1);
}

} // namespace

KTEST(ubifs_journal, a_commit_asked_for_during_the_background_one_waits_for_it_and_starts_none)
{
	jfs j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	fnode dir(j, UBIFS_ROOT_INO, S_IFDIR | 0755, 2), f(j, INO, S_IFREG | 0644, 1);
	hashed_name nm = name_of("wait");
	KT_ASSERT_EQ(ubifs_jnl_update(c, dir.i(), &nm, f.i(), 0, 0), 0);
	strcpy(c->bgt_name, "ubifs_bgt0_0");
	task_struct *t = kthread_create(ubifs_bg_thread, c, "%s", c->bgt_name);
	KT_ASSERT_FALSE(IS_ERR(t));
	c->bgt = t;
	wake_up_process(t);
	/* As while mounting: a second commit would run even with nothing dirty, and count. */
	c->mounting = 1;
	unsigned long long cmt_no = c->cmt_no;

	/* The thread's commit holds at flushing the heads while the base head is busy. */
	mutex_lock(&j.heads[BASEHD].wbuf.io_mutex);
	ubifs_request_bg_commit(c);
	wait_until([c] { return c->cmt_state == COMMIT_RUNNING_BACKGROUND; });
	KT_EXPECT_EQ(c->cmt_state, COMMIT_RUNNING_BACKGROUND);
	committer w = { c, 1, false };
	task_struct *tw = kthread_create(run_commit_thread, &w, "committer");
	KT_ASSERT_FALSE(IS_ERR(tw));
	wake_up_process(tw);
	wait_until([c] { return c->cmt_state == COMMIT_RUNNING_REQUIRED; });
	KT_EXPECT_EQ(c->cmt_state, COMMIT_RUNNING_REQUIRED);
	KT_EXPECT_FALSE(__atomic_load_n(&w.done, __ATOMIC_ACQUIRE));
	mutex_unlock(&j.heads[BASEHD].wbuf.io_mutex);

	wait_until([&w] { return __atomic_load_n(&w.done, __ATOMIC_ACQUIRE); });
	KT_EXPECT_TRUE(w.done);
	KT_EXPECT_EQ(w.err, 0);
	KT_EXPECT_EQ(c->cmt_no, cmt_no + 1);
	KT_EXPECT_EQ(c->cmt_state, COMMIT_RESTING);
	c->mounting = 0;
	KT_EXPECT_EQ(kthread_stop(t), 0);
	c->bgt = nullptr;
}

KTEST(ubifs_journal, a_rename_is_one_group_of_three_nodes_or_five_across_directories_onto_a_target)
{
	for (int across = 0; across < 2; across++) {
		jfs j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		fnode root(j, UBIFS_ROOT_INO, S_IFDIR | 0755, 3), sub(j, INO + 10, S_IFDIR | 0755, 2);
		fnode f(j, INO, S_IFREG | 0644, 1), target(j, INO + 1, S_IFREG | 0644, 1);
		hashed_name a = name_of("a"), b = name_of("b");
		fnode &to_dir = across ? sub : root;
		KT_ASSERT_EQ(ubifs_jnl_update(c, root.i(), &a, f.i(), 0, 0), 0);
		if (across)
			KT_ASSERT_EQ(ubifs_jnl_update(c, to_dir.i(), &b, target.i(), 0, 0), 0);
		static dentry od, nd;
		memset(&od, 0, sizeof(od));
		memset(&nd, 0, sizeof(nd));
		od.d_name = a;
		od.d_inode = f.i();
		nd.d_name = b;
		nd.d_inode = across ? target.i() : nullptr;
		if (across)
			target.vfs_inode.i_nlink = 0; /* its last link goes with the rename */

		KT_ASSERT_EQ(ubifs_jnl_rename(c, root.i(), &od, to_dir.i(), &nd, 0), 0);
		int lnum, offs;
		KT_ASSERT_EQ(node_pos(c, ino_key_init(UBIFS_ROOT_INO), &lnum, &offs), 0);
		int start = offs - 128 - (across ? 160 : 0);
		const u8 *g = flushed(j, BASEHD, lnum, start);
		KT_EXPECT_TRUE(node_at(g, UBIFS_DENT_NODE, 58, UBIFS_IN_NODE_GROUP));
		KT_EXPECT_EQ(le32_at(g + 40), INO);
		KT_EXPECT_TRUE(node_at(g + 64, UBIFS_DENT_NODE, 58, UBIFS_IN_NODE_GROUP));
		KT_EXPECT_EQ(le32_at(g + 64 + 40), 0u);
		if (!across) {
			KT_EXPECT_TRUE(node_at(g + 128, UBIFS_INO_NODE, 160, UBIFS_LAST_OF_NODE_GROUP));
		} else {
			KT_EXPECT_TRUE(node_at(g + 128, UBIFS_INO_NODE, 160, UBIFS_IN_NODE_GROUP));
			KT_EXPECT_EQ(le32_at(g + 128 + 24), INO + 1);
			KT_EXPECT_TRUE(node_at(g + 288, UBIFS_INO_NODE, 160, UBIFS_IN_NODE_GROUP));
			KT_EXPECT_EQ(le32_at(g + 288 + 24), u32(UBIFS_ROOT_INO));
			KT_EXPECT_TRUE(node_at(g + 448, UBIFS_INO_NODE, 160, UBIFS_LAST_OF_NODE_GROUP));
			KT_EXPECT_EQ(le32_at(g + 448 + 24), INO + 10);
			KT_EXPECT_EQ(c->orphan_cnt, 1);
		}
		u64 inum;
		KT_EXPECT_EQ(lookup_entry(c, u32(to_dir.vfs_inode.i_ino), "b", &inum), 0);
		KT_EXPECT_EQ(inum, u64(INO));
		KT_EXPECT_EQ(lookup_entry(c, UBIFS_ROOT_INO, "a", &inum), -ENOENT);
	}
}
