/*
 * Images made by the host's mkfs.jffs2 and sumtool mount and show the tree
 * they were made from: names, modes, owners, sizes, link counts, symlink
 * targets, device numbers and every file's bytes. Summaries that cannot be
 * trusted give the same tree through the node-by-node scan.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/fs/jffs2/host_tree.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u64 DEVICE = 1 << 20;

/* The first summary of the device: its offset, from the end marker of block 0. */
u32 first_summary(jfm::flash &f, u32 erasesize)
{
	jffs2_sum_marker m;
	for (u32 i = 0; i < sizeof(m); i++)
		reinterpret_cast<u8 *>(&m)[i] = f.dev.byte(erasesize - sizeof(m) + i);
	return m.marker_magic == JFFS2_SUM_MAGIC ? m.summary_offset : 0;
}

/* Puts back the entries CRC of the summary at sum, whose body runs to the block end. */
void reseal(jfm::flash &f, u32 sum, u32 erasesize)
{
	u32 crc = 0;
	for (u32 o = sum + JFFS2_SUMMARY_NODE_SIZE; o < erasesize; o++) {
		u8 b = f.dev.byte(o);
		crc = crc32_le(crc, &b, 1);
	}
	f.dev.put(sum + 24, &crc, 4);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, jffs2_host_image, every_image_shows_the_tree_it_was_made_from)
{
	static const jffs2_host_image *const images[] = { &jffs2_img_plain64k, &jffs2_img_sum64k, &jffs2_img_none64k,
							  &jffs2_img_rtime64k, &jffs2_img_sum16k,
							  &jffs2_img_plain16k, &jffs2_img_nonesum16k,
							  &jffs2_img_rtimesum16k, &jffs2_img_lzo64k,
							  &jffs2_img_lzosum16k };
	for (const jffs2_host_image *img : images) {
		printk(KERN_INFO "case: %s\n", img->name);
		jfm::flash f(DEVICE, img->erase_size);
		f.load(*img);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(f.mount(MS_RDONLY), 0L);
		jfm::expect_host_tree();
		KT_EXPECT_FALSE(ring_logged_since(mark, "Summary node crc error"));
		KT_EXPECT_EQ(f.unmount(), 0L);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, jffs2_host_image, a_summary_with_a_bad_crc_is_skipped_for_the_plain_scan)
{
	jfm::flash f(DEVICE, jffs2_img_sum64k.erase_size);
	f.load(jffs2_img_sum64k);
	u32 sum = first_summary(f, jffs2_img_sum64k.erase_size);
	KT_ASSERT_TRUE(sum != 0);
	u8 b = u8(f.dev.byte(sum + JFFS2_SUMMARY_NODE_SIZE) ^ 0x01);
	f.dev.put(sum + JFFS2_SUMMARY_NODE_SIZE, &b, 1);

	u64 mark = ring_mark();
	KT_ASSERT_EQ(f.mount(MS_RDONLY), 0L);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Summary node crc error, skipping summary information.\n"));
	jfm::expect_host_tree();
}

/*
 * Summaries whose CRCs hold but whose entries would put a node before what
 * the block already holds, over the summary itself or outside the block:
 * the block is read node by node instead, with the same tree.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_host_image, summary_entries_out_of_place_fall_back_to_the_plain_scan)
{
	const u32 es = jffs2_img_sum64k.erase_size;
	static const struct {
		const char *what;
		u32 field;  /* offset in the first entry */
		u32 value;
	} cases[] = {
		{ "an offset before the first free byte", 10, 0 },
		{ "an offset past the summary", 10, 0xfff0 },
		{ "an offset outside the block", 10, 0x7ffffff0 },
		{ "a length past the summary", 14, 0xfff0 },
		{ "a length below an inode node's", 14, 12 },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.what);
		jfm::flash f(DEVICE, es);
		f.load(jffs2_img_sum64k);
		u32 sum = first_summary(f, es);
		KT_ASSERT_TRUE(sum != 0);
		/* The first inode node's entry, after the directory entries before it. */
		u32 first = sum + JFFS2_SUMMARY_NODE_SIZE;
		while (u16(f.dev.byte(first) | f.dev.byte(first + 1) << 8) == JFFS2_NODETYPE_DIRENT)
			first += JFFS2_SUM_DIRENT_SIZE + f.dev.byte(first + 22);
		u16 type = u16(f.dev.byte(first) | f.dev.byte(first + 1) << 8);
		KT_ASSERT_EQ(type, JFFS2_NODETYPE_INODE);
		f.dev.put(first + c.field, &c.value, 4);
		reseal(f, sum, es);

		u64 mark = ring_mark();
		KT_ASSERT_EQ(f.mount(MS_RDONLY), 0L);
		KT_EXPECT_FALSE(ring_logged_since(mark, "Summary node crc error"));
		jfm::expect_host_tree();
		KT_EXPECT_EQ(f.unmount(), 0L);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, jffs2_host_image, a_marker_pointing_outside_the_block_names_no_summary)
{
	const u32 es = jffs2_img_sum64k.erase_size;
	jfm::flash f(DEVICE, es);
	f.load(jffs2_img_sum64k);
	jffs2_sum_marker m = { 0x7ffffff0, JFFS2_SUM_MAGIC };
	f.dev.put(es - sizeof(m), &m, sizeof(m));
	KT_ASSERT_EQ(f.mount(MS_RDONLY), 0L);
	jfm::expect_host_tree();
}
