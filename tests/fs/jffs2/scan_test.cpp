/*
 * The mount-time scan and build over nodes placed on a RAM flash: block
 * states and their lists, the compatibility classes of unknown nodes,
 * obsolete and damaged nodes, the complaint budget, names with zeros,
 * and the link counts and removals of the build.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 BLOCK = 0x10000;

/*
 * The fixture's flash scanned as a mount does it, with the super block's
 * read-only flag as asked; boxed on the heap, as a kernel stack cannot hold it.
 */
struct scanned {
	jffs2t::fs f{jffs2t::MiB, BLOCK};
	super_block sb = {};
	bool built = false;

	int scan(bool rdonly = false)
	{
		jffs2_fs_info *c = &f.c;
		vfree(c->blocks);
		c->blocks = nullptr;
		c->free_size = c->nr_free_blocks = 0;
		sb.s_flags = rdonly ? MS_RDONLY : 0;
		c->sb = &sb;
		int ret = jffs2_do_mount_fs(c);
		built = ret == 0;
		return ret;
	}
	~scanned()
	{
		jffs2_fs_info *c = &f.c;
		if (built) {
			jffs2_free_raw_node_refs(c);
			jffs2_free_ino_caches(c);
			jffs2_sum_exit(c);
			jffs2_free_blocks(c);
		}
	}
	jffs2_erase_block *block(u32 i) { return f.block(i); }
	jffs2_inode_cache *ic(u32 ino) { return jffs2_get_ino_cache(&f.c, ino); }
};

/* A root entry "x" for inode 2 with its inode node in the last block, so that no scan finds an empty flash. */
void anchor(jffs2t::fs &f)
{
	u32 ofs = 15 * BLOCK;
	ofs += f.put_cleanmarker(ofs);
	ofs += f.put_dirent(ofs, 1, 1, 2, "x", JFFS2_DT_REG);
	f.put_inode(ofs, 2, 1, 0, "data", 4);
}

} // namespace

KTEST(jffs2_scan, blocks_are_filed_by_what_they_hold)
{
	jffs2t::boxed<scanned> box;
	scanned &s = *box;
	anchor(s.f);
	s.f.put_cleanmarker(0);                  /* block 0: clean marker only: free */
	/* block 1: left erased: queued for erasure */
	u32 junk = 0x11223344;                   /* block 2: data after 256 erased bytes: still empty */
	s.f.flash.put(2 * BLOCK + 256, &junk, 4);
	u32 ofs = 3 * BLOCK;                     /* block 3: filled to its end: clean */
	ofs += s.f.put_cleanmarker(ofs);
	static u8 data[4000];
	while (ofs + JFFS2_INODE_SIZE + sizeof(data) + 256 < 4 * BLOCK)
		ofs += s.f.put_inode(ofs, 3, ofs, 0, data, sizeof(data));
	/* The last node leaves 100 bytes: at most 196 neither used nor unchecked is clean. */
	u32 last = (4 * BLOCK - ofs - 48 - 100 - JFFS2_INODE_SIZE) & ~3u;
	ofs += s.f.put_inode(ofs, 3, ofs, 0, data, last);
	s.f.put_dirent(ofs, 1, 2, 3, "filled", JFFS2_DT_REG);

	KT_ASSERT_EQ(s.scan(), 0);
	jffs2_fs_info *c = &s.f.c;
	KT_EXPECT_TRUE(jffs2t::fs::on(&c->free_list, s.block(0)));
	KT_EXPECT_TRUE(jffs2t::fs::on(&c->erase_pending_list, s.block(1)));
	KT_EXPECT_TRUE(jffs2t::fs::on(&c->erase_pending_list, s.block(2)));
	KT_EXPECT_TRUE(jffs2t::fs::on(&c->clean_list, s.block(3)));
	KT_EXPECT_EQ(c->nextblock, s.block(15));
	/* Blocks 1, 2 and 4-14 wait for erasure. */
	KT_EXPECT_EQ(c->nr_erasing_blocks, 13u);
	KT_EXPECT_EQ(c->nr_free_blocks, 1u);
	KT_EXPECT_TRUE(s.f.accounting_ok());
}

/*
 * A block that starts with its clean marker alone is free once the first 32
 * bytes were looked at, whatever the marker's size: the rest is not read.
 */
KTEST(jffs2_scan, a_block_of_one_clean_marker_is_free_after_its_first_32_bytes)
{
	static const u32 sizes[] = { 12, 32, 64 };
	for (u32 cleanmarker : sizes) {
		jffs2t::boxed<scanned> box;
		scanned &s = *box;
		s.f.c.cleanmarker_size = cleanmarker;
		anchor(s.f);
		s.f.put_cleanmarker(0);
		u32 junk = 0x11223344;
		s.f.flash.put(1024, &junk, 4);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(s.scan(), 0);
		KT_EXPECT_TRUE(jffs2t::fs::on(&s.f.c.free_list, s.block(0)));
		KT_EXPECT_FALSE(ring_logged_since(mark, "ends at 0x00000400"));
		KT_EXPECT_EQ(s.block(0)->dirty_size, 0u);
	}
}

KTEST(jffs2_scan, without_an_in_band_clean_marker_an_erased_block_is_free)
{
	jffs2t::boxed<scanned> box;
	scanned &s = *box;
	s.f.c.cleanmarker_size = 0;
	u32 ofs = 15 * BLOCK;
	ofs += s.f.put_dirent(ofs, 1, 1, 2, "x", JFFS2_DT_REG);
	s.f.put_inode(ofs, 2, 1, 0, "data", 4);
	KT_ASSERT_EQ(s.scan(), 0);
	KT_EXPECT_EQ(s.f.c.nr_free_blocks, 15u);
	KT_EXPECT_EQ(s.f.c.nr_erasing_blocks, 0u);
}

/*
 * Sixteen blocks of 64 KiB: fifteen free ones, filed head first, turn so that
 * the one after position seed % 15 leads; the levels follow the size.
 */
KTEST(jffs2_scan, the_block_lists_turn_by_the_seed_and_the_levels_follow_the_size)
{
	static const struct {
		u32 seed; /* after the scan added both node versions */
		u32 first;
	} cases[] = {
		{ 0, 13 },  /* position 1 of 14, 13, ..., 0 */
		{ 7, 6 },   /* position 8 */
		{ 14, 14 }, /* position 15 is position 0 again */
	};
	u32 saved = jffs2_pseudo_random;
	for (const auto &t : cases) {
		jffs2t::boxed<scanned> box;
		scanned &s = *box;
		s.f.c.cleanmarker_size = 0;
		u32 ofs = 15 * BLOCK;
		ofs += s.f.put_dirent(ofs, 1, 1, 2, "x", JFFS2_DT_REG);
		s.f.put_inode(ofs, 2, 1, 0, "data", 4);
		jffs2_pseudo_random = t.seed - 2;
		KT_ASSERT_EQ(s.scan(), 0);
		jffs2_fs_info *c = &s.f.c;
		KT_EXPECT_EQ(jffs2_pseudo_random, t.seed);
		KT_ASSERT_EQ(c->nr_free_blocks, 15u);
		jffs2_erase_block *first = list_first_entry(&c->free_list, jffs2_erase_block, list);
		KT_EXPECT_EQ(first, s.block(t.first));

		/* 2 + ceiling((20971 + 1600) / 65536) */
		KT_EXPECT_EQ(c->write_reserve_blocks, 3u);
		KT_EXPECT_EQ(c->gc_trigger_blocks, 4u);
		KT_EXPECT_EQ(c->very_dirty_trigger_blocks, 4u);
		KT_EXPECT_EQ(c->delete_reserve_blocks, 2u);
		KT_EXPECT_EQ(c->gc_merge_blocks, 3u);
		KT_EXPECT_EQ(c->gc_bad_blocks, 0u);
		KT_EXPECT_EQ(c->min_dirty_for_gc, 65536u + 10485u);
	}
	jffs2_pseudo_random = saved;
}

/* A node of a type this reader does not know, handled by its compatibility bits. */
KTEST(jffs2_scan, unknown_nodes_follow_their_class)
{
	static const struct {
		u16 type;
		bool rdonly;
		int result;
		u32 used, dirty; /* of block 0 beside its clean marker */
		const char *message;
	} cases[] = {
		{ 0xe010, false, -EINVAL, 0, 0, "jffs2: Incompatible feature node (0xe010) found at offset 0x0000000c\n" },
		{ 0xa010, false, -EROFS, 0, 0, "jffs2: Read-only compatible feature node (0xa010) found at offset 0x0000000c\n" },
		{ 0xa010, true, 0, 0, 40, "jffs2: Read-only compatible feature node (0xa010) found at offset 0x0000000c\n" },
		{ 0x6010, false, 0, 40, 0, nullptr },
		{ 0x2010, false, 0, 0, 40, nullptr },
		/* The accurate bit cleared: obsolete, whatever the type. */
		{ 0x4010, false, 0, 0, 40, nullptr },
	};
	for (const auto &t : cases) {
		printk(KERN_INFO "case: 0x%04x%s\n", t.type, t.rdonly ? " read-only" : "");
		jffs2t::boxed<scanned> box;
		scanned &s = *box;
		anchor(s.f);
		u32 ofs = s.f.put_cleanmarker(0);
		/* 38 bytes: the padded 40 count. */
		u8 node[38] = {};
		jffs2_node_header h = jffs2_make_header(u16(t.type | JFFS2_NODE_ACCURATE), sizeof(node));
		h.nodetype = t.type;
		memcpy(node, &h, sizeof(h));
		s.f.flash.put(ofs, node, sizeof(node));

		u64 mark = ring_mark();
		KT_EXPECT_EQ(s.scan(t.rdonly), t.result);
		if (t.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, t.message));
		if (t.result)
			continue;
		jffs2_erase_block *jeb = s.block(0);
		KT_EXPECT_EQ(jeb->used_size + jeb->unchecked_size, 12 + t.used);
		KT_EXPECT_EQ(jeb->dirty_size + jeb->wasted_size, t.dirty);
		KT_EXPECT_EQ(bool(s.f.c.flags & JFFS2_FLAG_RO), (t.type & JFFS2_COMPAT_MASK) == JFFS2_FEATURE_ROCOMPAT);
		KT_EXPECT_TRUE(s.f.accounting_ok());
	}
}

KTEST(jffs2_scan, damaged_nodes_are_dirty_and_complaints_stop_after_ten)
{
	jffs2t::boxed<scanned> box;
	scanned &s = *box;
	u32 ofs = s.f.put_cleanmarker(0);
	/* Eleven headers with a wrong CRC; their length and CRC words read as zeroed words, which are silent. */
	for (int n = 0; n < 11; n++, ofs += 12) {
		u8 bad[12] = { 0x85, 0x19, 0x03, 0xe0, 0, 0, 1, 0, 0, 0, 0, 0 };
		s.f.flash.put(ofs, bad, sizeof(bad));
	}
	/* An inode node whose node CRC fails: its whole padded length is dirty. */
	jffs2_raw_inode ri = jffs2t::fs::inode_header(4, 1, 0, 10, 10, JFFS2_COMPR_NONE, 10, "0123456789");
	ri.node_crc ^= 1;
	s.f.flash.put(ofs, &ri, sizeof(ri));
	s.f.flash.put(ofs + sizeof(ri), "0123456789", 10);

	u64 mark = ring_mark();
	KT_ASSERT_EQ(s.scan(), 0);
	KT_EXPECT_EQ(logged_times(mark, "has invalid CRC"), 10);
	KT_EXPECT_EQ(logged_times(mark, "jffs2: Further such events for this erase block will not be printed\n"), 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: jffs2_scan_inode_node(): CRC failed on node at 0x00000090: Read "));
	jffs2_erase_block *jeb = s.block(0);
	KT_EXPECT_EQ(jeb->dirty_size + jeb->wasted_size, 11 * 12 + 80u);
	KT_EXPECT_EQ(jeb->used_size + jeb->unchecked_size, 12u);
	KT_EXPECT_TRUE(s.f.accounting_ok());
}

/*
 * Headers whose CRC holds but whose length does not: one shorter than a
 * header is taken by its type (a length of 0 lands on the same offset
 * again), and a directory entry cut off by a power cut fails its node CRC.
 */
KTEST(jffs2_scan, short_and_cut_off_nodes_are_dirty_with_their_own_messages)
{
	static const struct {
		u16 type;
		u32 totlen;
		u32 dirty; /* of block 0 beside its clean marker */
		const char *message;
	} cases[] = {
		{ JFFS2_NODETYPE_PADDING, 0, 12, "jffs2: ofs 0x0000000c has already been seen. Skipping\n" },
		{ JFFS2_NODETYPE_PADDING, 4, 12, nullptr },
		/* A copy-class node shorter than its header is not kept. */
		{ 0x6010, 8, 12, nullptr },
		/* Only the header reached the flash: the name length reads 0xff. */
		{ JFFS2_NODETYPE_DIRENT, 48, 48,
		  "jffs2: jffs2_scan_dirent_node(): Node CRC failed on node at 0x0000000c: Read 0xffffffff, calculated 0x" },
	};
	for (const auto &t : cases) {
		printk(KERN_INFO "case: 0x%04x length %u\n", t.type, t.totlen);
		jffs2t::boxed<scanned> box;
		scanned &s = *box;
		anchor(s.f);
		u32 ofs = s.f.put_cleanmarker(0);
		jffs2_node_header h = jffs2_make_header(t.type, t.totlen);
		s.f.flash.put(ofs, &h, sizeof(h));

		u64 mark = ring_mark();
		KT_ASSERT_EQ(s.scan(), 0);
		if (t.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, t.message));
		KT_EXPECT_FALSE(ring_logged_since(mark, "would run over the end of the erase block"));
		jffs2_erase_block *jeb = s.block(0);
		KT_EXPECT_EQ(jeb->used_size + jeb->unchecked_size, 12u);
		KT_EXPECT_EQ(jeb->dirty_size + jeb->wasted_size, t.dirty);
		KT_EXPECT_TRUE(s.f.accounting_ok());
	}
}

/* A name is cut at its first zero; an empty one is still an entry. The name CRC covers the stored bytes. */
KTEST(jffs2_scan, a_name_with_a_zero_is_cut_there)
{
	static const struct {
		const char *stored;
		u8 nsize;
		const char *message;
	} cases[] = {
		{ "ab\0cd", 5, "jffs2: Dirent at 000f000c has zeroes in name. Truncating to 2 chars\n" },
		{ "", 0, nullptr },
	};
	for (const auto &t : cases) {
		jffs2t::boxed<scanned> box;
		scanned &s = *box;
		u32 ofs = 15 * BLOCK + s.f.put_cleanmarker(15 * BLOCK);
		jffs2_raw_dirent rd = jffs2t::fs::dirent_header(1, 1, 2, "", JFFS2_DT_REG);
		rd.nsize = t.nsize;
		rd.totlen = JFFS2_DIRENT_SIZE + t.nsize;
		rd.name_crc = jffs2_crc(t.stored, t.nsize);
		jffs2t::fs::seal(rd);
		s.f.flash.put(ofs, &rd, sizeof(rd));
		s.f.flash.put(ofs + sizeof(rd), t.stored, t.nsize);
		ofs += jffs2_pad(rd.totlen);
		s.f.put_inode(ofs, 2, 1, 0, "data", 4);

		u64 mark = ring_mark();
		KT_ASSERT_EQ(s.scan(), 0);
		if (t.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, t.message));
		else
			KT_EXPECT_FALSE(ring_logged_since(mark, "has zeroes in name"));
		/* Accepted: the entry names inode 2, which keeps its link. */
		KT_EXPECT_EQ(s.ic(2)->parent_or_nlink, 1u);
		KT_EXPECT_EQ(s.block(15)->dirty_size + s.block(15)->wasted_size, 0u);
	}
}

/*
 * Link counts from the entries: a file named twice has two links; a
 * directory named by a newer deletion entry goes, and with it a child
 * named nowhere else; a directory named twice keeps its first parent.
 */
KTEST(jffs2_scan, the_build_counts_links_and_removes_what_no_directory_names)
{
	jffs2t::boxed<scanned> box;
	scanned &s = *box;
	u32 ofs = 15 * BLOCK;
	ofs += s.f.put_cleanmarker(ofs);
	ofs += s.f.put_dirent(ofs, 1, 1, 2, "f", JFFS2_DT_REG);
	ofs += s.f.put_dirent(ofs, 1, 2, 2, "g", JFFS2_DT_REG);
	ofs += s.f.put_inode(ofs, 2, 1, 0, "two", 3);
	ofs += s.f.put_dirent(ofs, 1, 3, 3, "gone", JFFS2_DT_DIR);
	ofs += s.f.put_dirent(ofs, 1, 4, 0, "gone", JFFS2_DT_DIR);
	ofs += s.f.put_inode(ofs, 3, 1, 0, nullptr, 0);
	ofs += s.f.put_dirent(ofs, 3, 1, 4, "child", JFFS2_DT_REG);
	u32 child = s.f.put_inode(ofs, 4, 1, 0, "orphan", 6);
	ofs += child;
	ofs += s.f.put_dirent(ofs, 1, 5, 5, "d1", JFFS2_DT_DIR);
	ofs += s.f.put_dirent(ofs, 1, 6, 6, "d2", JFFS2_DT_DIR);
	ofs += s.f.put_dirent(ofs, 5, 1, 7, "sub", JFFS2_DT_DIR);
	ofs += s.f.put_dirent(ofs, 6, 1, 7, "again", JFFS2_DT_DIR);
	for (u32 ino = 5; ino <= 7; ino++)
		ofs += s.f.put_inode(ofs, ino, 1, 0, nullptr, 0);

	u64 mark = ring_mark();
	KT_ASSERT_EQ(s.scan(), 0);
	KT_EXPECT_EQ(s.ic(2)->parent_or_nlink, 2u);
	KT_EXPECT_EQ(s.ic(3)->parent_or_nlink, 0u);
	KT_EXPECT_EQ(s.ic(4)->parent_or_nlink, 0u);
	KT_EXPECT_EQ(s.ic(7)->parent_or_nlink, 5u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "child dir \"again\" (ino #7) of dir ino #6 appears to be a hard link\n"));
	/* The removed inodes' nodes are dirty: the replaced entry, both inode nodes, the child's entry. */
	u32 dirty = jffs2_pad(JFFS2_DIRENT_SIZE + 4) + jffs2_pad(JFFS2_INODE_SIZE) + jffs2_pad(JFFS2_DIRENT_SIZE + 5) +
		    child;
	KT_EXPECT_EQ(s.block(15)->dirty_size + s.block(15)->wasted_size, dirty);
	KT_EXPECT_TRUE(s.f.accounting_ok());
}

/*
 * A node copied unchanged by collection cannot be listed in a summary, so
 * its block gets none, also when nodes that could be listed follow it.
 */
KTEST(jffs2_scan, a_block_with_a_copied_node_keeps_its_summary_off)
{
	jffs2t::boxed<scanned> box;
	scanned &s = *box;
	u32 ofs = s.f.put_cleanmarker(0);
	u8 node[40] = {};
	jffs2_node_header h = jffs2_make_header(0x6010, sizeof(node));
	memcpy(node, &h, sizeof(h));
	s.f.flash.put(ofs, node, sizeof(node));
	ofs += sizeof(node);
	ofs += s.f.put_dirent(ofs, 1, 1, 2, "after", JFFS2_DT_REG);
	s.f.put_inode(ofs, 2, 1, 0, "data", 4);
	KT_ASSERT_EQ(s.scan(), 0);
	KT_ASSERT_EQ(s.f.c.nextblock, s.block(0));
	KT_EXPECT_TRUE(jffs2_sum_is_disabled(s.f.c.summary));
}
