/*
 * UBIFS orphans over a host-made image: records added and deleted around a
 * commit, the nodes a commit writes to the orphan area byte for byte, and
 * the inodes a mount after an unclean unmount deletes from what the area
 * names.
 */
#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/journal_fixture.h"
#include "tests/ktest/log_text.h"

using ubifst::journal;

namespace {

u32 le32_at(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u64 le64_at(const u8 *p) { return u64(le32_at(p)) | u64(le32_at(p + 4)) << 32; }

/* An orphan node as the bytes hold it: its commit number field and its inode numbers. */
bool orph_at(const u8 *p, u64 cmt_field, const u32 *inos, int n)
{
	int len = 32 + 8 * n;
	if (le32_at(p) != UBIFS_NODE_MAGIC || p[20] != UBIFS_ORPH_NODE || int(le32_at(p + 16)) != len ||
	    le32_at(p + 4) != crc32_le(UBIFS_CRC32_INIT, p + 8, size_t(len - 8)) || le64_at(p + 24) != cmt_field)
		return false;
	for (int i = 0; i < n; i++)
		if (le64_at(p + 32 + 8 * i) != inos[i])
			return false;
	return true;
}

constexpr u64 LAST = 1ull << 63;

int commit(ubifs_fs_info *c)
{
	c->cmt_no++;
	int err = ubifs_orphan_start_commit(c);
	return err ? err : ubifs_orphan_end_commit(c);
}

} // namespace

KTEST(ubifs_orphan, records_around_a_commit_and_the_node_it_writes)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 0, 0), 0);
	KT_EXPECT_EQ(c->max_orphan_cnt, (c->leb_size - 32) / 8 * c->orph_lebs / 2);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, c->orph_first), 0);

	KT_ASSERT_EQ(ubifs_add_orphan(c, 100), 0);
	KT_ASSERT_EQ(ubifs_add_orphan(c, 101), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_add_orphan(c, 100), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "orphaned twice\n"));
	KT_EXPECT_EQ(c->orphan_cnt, 2);
	mark = ring_mark();
	ubifs_delete_orphan(c, 77);
	KT_EXPECT_TRUE(ring_logged_since(mark, "missing orphan ino 77\n"));
	/* A new orphan deleted before any commit leaves no trace. */
	KT_ASSERT_EQ(ubifs_add_orphan(c, 102), 0);
	ubifs_delete_orphan(c, 102);
	KT_EXPECT_EQ(c->orphan_cnt, 2);
	KT_EXPECT_EQ(c->new_orphan_cnt, 2);

	c->cmt_no++;
	KT_ASSERT_EQ(ubifs_orphan_start_commit(c), 0);
	KT_EXPECT_EQ(c->no_orphs, 0u);
	/* Deleted while the commit writes it: freed when the commit ends, once however often deleted. */
	ubifs_delete_orphan(c, 100);
	ubifs_delete_orphan(c, 100);
	KT_EXPECT_EQ(c->orphan_cnt, 2);
	KT_ASSERT_EQ(ubifs_orphan_end_commit(c), 0);
	KT_EXPECT_EQ(c->orphan_cnt, 1);
	const u32 both[] = {100, 101};
	KT_EXPECT_TRUE(orph_at(j.leb(c->orph_first), c->cmt_no | LAST, both, 2));
	KT_EXPECT_EQ(c->orph_head_offs, 48);

	/* A commit with nothing new writes nothing. */
	KT_ASSERT_EQ(commit(c), 0);
	KT_EXPECT_EQ(le32_at(j.leb(c->orph_first) + 48), 0xFFFFFFFFu);

	c->orphan_cnt = c->max_orphan_cnt;
	KT_EXPECT_EQ(ubifs_add_orphan(c, 103), -ENFILE);
	c->orphan_cnt = 1;
}

KTEST(ubifs_orphan, a_commit_spanning_nodes_flags_only_its_last)
{
	journal j(ubifs_img_opts);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	KT_ASSERT_EQ(c->orph_lebs, 2);
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 0, 0), 0);
	/* A first commit's node leaves room for 3 numbers at the end of the first LEB. */
	const u32 filler = u32(c->leb_size - 56 - 32) / 8;
	for (u32 k = 0; k < filler; k++)
		KT_ASSERT_EQ(ubifs_add_orphan(c, 1000 + k), 0);
	KT_ASSERT_EQ(commit(c), 0);
	KT_ASSERT_EQ(c->orph_head_offs, c->leb_size - 56);
	for (u32 k = 0; k < filler; k++)
		ubifs_delete_orphan(c, 1000 + k);
	for (u32 inum = 200; inum < 205; inum++)
		KT_ASSERT_EQ(ubifs_add_orphan(c, inum), 0);
	KT_ASSERT_EQ(commit(c), 0);
	const u32 first[] = {200, 201, 202}, rest[] = {203, 204};
	KT_EXPECT_TRUE(orph_at(j.leb(c->orph_first) + c->leb_size - 56, c->cmt_no, first, 3));
	KT_EXPECT_TRUE(orph_at(j.leb(c->orph_first + 1), c->cmt_no | LAST, rest, 2));
	KT_EXPECT_EQ(c->orph_head_lnum, c->orph_first + 1);
}

KTEST(ubifs_orphan, an_unclean_mount_deletes_the_inodes_the_area_names)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const ubifs_image_file &f = ubifs_img_lzo.files[0];
	static u8 node[UBIFS_MAX_DENT_NODE_SZ];
	ubifs_key key = dent_key_init_hash(UBIFS_ROOT_INO, c->key_hash(f.name, f.nlen));
	KT_ASSERT_EQ(ubifs_tnc_lookup_nm(c, &key, node, reinterpret_cast<const u8 *>(f.name), f.nlen), 0);
	u32 inum = u32(reinterpret_cast<ubifs_dent_node *>(node)->inum.get());
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 0, 0), 0);
	KT_ASSERT_EQ(ubifs_add_orphan(c, inum), 0);
	KT_ASSERT_EQ(commit(c), 0);
	ubifs_free_orphans(c);

	/* The next mount finds the dirty master: the orphan's inode and data leave the index. */
	c->no_orphs = 0;
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 1, 0), 0);
	key = ino_key_init(inum);
	KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, node), -ENOENT);
	key = data_key_init(inum, 0);
	KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, node), -ENOENT);
	KT_EXPECT_EQ(c->orphan_cnt, 1);
	KT_EXPECT_EQ(c->orph_head_offs, 40);
	/* Listed as deleted: the next commit's end frees it. */
	KT_ASSERT_EQ(commit(c), 0);
	KT_EXPECT_EQ(c->orphan_cnt, 0);
}

KTEST(ubifs_orphan, stale_and_out_of_order_orphan_nodes_at_mount)
{
	journal j(ubifs_img_opts);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 0, 0), 0);
	/* An old round in the second LEB, then a newer commit's node written from the first. */
	c->orph_head_lnum = c->orph_first + 1;
	KT_ASSERT_EQ(ubifs_add_orphan(c, 300), 0);
	KT_ASSERT_EQ(commit(c), 0);
	c->orph_head_lnum = c->orph_first;
	c->orph_head_offs = 0;
	KT_ASSERT_EQ(ubifs_add_orphan(c, 301), 0);
	KT_ASSERT_EQ(commit(c), 0);
	ubifs_free_orphans(c);
	c->no_orphs = 0;
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 1, 1), 0);
	/* Only the newer commit's orphan: the second LEB is out of date. */
	KT_EXPECT_EQ(c->orphan_cnt, 1);
	KT_EXPECT_EQ(c->orph_head_lnum, c->orph_first);
	ubifs_free_orphans(c);

	/* The same older node behind the newer one in one LEB is corruption. */
	static u8 bytes[ubivt::LEB];
	memcpy(bytes, j.leb(c->orph_first), 40);
	memcpy(bytes + 40, j.leb(c->orph_first + 1), 40);
	ubi_leb_change(j.v.desc, c->orph_first, bytes, 80);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_mount_orphans(c, 1, 1), -EINVAL);
	char want[96];
	snprintf(want, sizeof(want), "out of order commit number %llu in orphan node at %d:40\n", c->cmt_no - 1,
		 c->orph_first);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
}

KTEST(ubifs_orphan, a_full_area_is_rewritten_from_its_start_and_a_clean_mount_erases_it)
{
	journal j(ubifs_img_opts);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	KT_ASSERT_EQ(c->orph_lebs, 2);
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 0, 0), 0);
	const int per = (c->leb_size - 32) / 8;
	KT_ASSERT_EQ((c->leb_size - 32) % 8, 0);
	/* 500 outlives two commits of fillers that leave room for 3 numbers at the end of the area. */
	KT_ASSERT_EQ(ubifs_add_orphan(c, 500), 0);
	for (int k = 0; k < per - 1; k++)
		KT_ASSERT_EQ(ubifs_add_orphan(c, u32(1000 + k)), 0);
	KT_ASSERT_EQ(commit(c), 0);
	KT_ASSERT_EQ(c->orph_head_offs, c->leb_size);
	for (int k = 0; k < per - 1; k++)
		ubifs_delete_orphan(c, u32(1000 + k));
	const int filler = (c->leb_size - 56 - 32) / 8;
	for (int k = 0; k < filler; k++)
		KT_ASSERT_EQ(ubifs_add_orphan(c, u32(3000 + k)), 0);
	KT_ASSERT_EQ(commit(c), 0);
	KT_ASSERT_EQ(c->orph_head_lnum, c->orph_first + 1);
	KT_ASSERT_EQ(c->orph_head_offs, c->leb_size - 56);
	for (int k = 0; k < filler; k++)
		ubifs_delete_orphan(c, u32(3000 + k));

	/*
	 * Six new ones do not fit: the area is rewritten with every record that
	 * is not new, the one deleted while committing included, in the order
	 * they were added; 800, added after the commit started, waits.
	 */
	for (u32 inum = 600; inum < 605; inum++)
		KT_ASSERT_EQ(ubifs_add_orphan(c, inum), 0);
	KT_ASSERT_EQ(ubifs_add_orphan(c, 700), 0);
	c->cmt_no++;
	KT_ASSERT_EQ(ubifs_orphan_start_commit(c), 0);
	ubifs_delete_orphan(c, 700);
	KT_ASSERT_EQ(ubifs_add_orphan(c, 800), 0);
	KT_ASSERT_EQ(ubifs_orphan_end_commit(c), 0);
	const u32 all[] = {500, 600, 601, 602, 603, 604, 700};
	KT_EXPECT_TRUE(orph_at(j.leb(c->orph_first), c->cmt_no | LAST, all, 7));
	KT_EXPECT_EQ(le32_at(j.leb(c->orph_first) + 88), 0xFFFFFFFFu);
	KT_EXPECT_EQ(c->orph_head_lnum, c->orph_first);
	KT_EXPECT_EQ(c->orph_head_offs, 88);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, c->orph_first + 1), 0);
	KT_EXPECT_EQ(c->orphan_cnt, 7);
	KT_EXPECT_EQ(c->new_orphan_cnt, 1);
	ubifs_delete_orphan(c, 800);

	/* After a clean unmount only a read-write mount erases the area. */
	ubifs_free_orphans(c);
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 0, 1), 0);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, c->orph_first), 1);
	ubifs_free_orphans(c);
	KT_ASSERT_EQ(ubifs_mount_orphans(c, 0, 0), 0);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, c->orph_first), 0);
}
