/*
 * The allocation table on mkfs.fat volumes: entries of the three widths
 * byte for byte on the medium, the second FAT kept equal, allocation,
 * freeing and counting, with fsck.fat finding no fault afterwards.
 */
#include <qarno/blkdev.h>
#include <qarno/buffer_head.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/fs/fat/fat_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* Writes the cache's dirty blocks to the medium. */
void flush(fatt::volume &v) { sync_blockdev(v.sb()->s_bdev); }

/* The medium's byte at offset off of the first (copy 0) or second FAT. */
u8 fat_byte(fatt::volume &v, const fat_volume &img, int copy, u32 off)
{
	u8 s[512];
	u64 base = u64(img.reserved_sectors + copy * img.sectors_per_fat) * img.sector_size + off;
	host::pread(v.fd, s, 1, base);
	return s[0];
}

int read_entry(fatt::volume &v, int entry)
{
	fat_entry_cursor c;
	fat_cursor_init(&c);
	int r = fat_ent_read(v.sbi()->fat_inode, &c, entry);
	fat_cursor_release(&c);
	return r;
}

int write_entry(fatt::volume &v, int entry, int value)
{
	fat_entry_cursor c;
	fat_cursor_init(&c);
	int r = fat_ent_read(v.sbi()->fat_inode, &c, entry);
	if (r >= 0)
		r = fat_ent_write(v.sbi()->fat_inode, &c, value, 1);
	fat_cursor_release(&c);
	return r;
}

} // namespace

KTEST(fat_ent, fat12_entry_spanning_two_blocks_keeps_its_neighbours)
{
	fatt::volume v(fat_vol_fat12);
	KT_ASSERT_EQ(v.err, 0l);
	/* Entry 341 starts at byte 511: its high byte is byte 0 of the next block. */
	KT_ASSERT_EQ(write_entry(v, 340, 0x123), 0);
	KT_ASSERT_EQ(write_entry(v, 342, 0x456), 0);
	KT_ASSERT_EQ(write_entry(v, 341, 0xABC), 0);
	flush(v);
	for (int copy = 0; copy < 2; copy++) {
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat12, copy, 510), 0x23);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat12, copy, 511), 0xC1);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat12, copy, 512), 0xAB);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat12, copy, 513), 0x56);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat12, copy, 514), 0x04);
	}
	KT_EXPECT_EQ(read_entry(v, 340), 0x123);
	KT_EXPECT_EQ(read_entry(v, 341), 0xABC);
	KT_EXPECT_EQ(read_entry(v, 342), 0x456);
	/* Entry 340 rewritten leaves 341's nibble in byte 511. */
	KT_ASSERT_EQ(write_entry(v, 340, 0xFED), 0);
	flush(v);
	KT_EXPECT_EQ(fat_byte(v, fat_vol_fat12, 0, 511), 0xCF);
	KT_EXPECT_EQ(read_entry(v, 341), 0xABC);
	/* End of chain is written 0xFFF; 0xFF7 (bad) reads as end of chain. */
	KT_ASSERT_EQ(write_entry(v, 341, FAT_EOC), 0);
	flush(v);
	KT_EXPECT_EQ(fat_byte(v, fat_vol_fat12, 0, 512), 0xFF);
	KT_ASSERT_EQ(write_entry(v, 342, 0xFF7), 0);
	KT_EXPECT_EQ(read_entry(v, 342), FAT_EOC);
}

KTEST(fat_ent, fat16_and_fat32_values_on_the_medium)
{
	{
		fatt::volume v(fat_vol_fat16);
		KT_ASSERT_EQ(v.err, 0l);
		KT_ASSERT_EQ(write_entry(v, 300, 0xFFF7), 0);
		KT_EXPECT_EQ(read_entry(v, 300), FAT_EOC);
		KT_ASSERT_EQ(write_entry(v, 301, FAT_EOC), 0);
		KT_ASSERT_EQ(write_entry(v, 302, 0xFFF6), 0);
		KT_EXPECT_EQ(read_entry(v, 302), 0xFFF6);
		flush(v);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat16, 1, 602), 0xFF);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat16, 1, 603), 0xFF);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat16, 1, 604), 0xF6);
	}
	{
		/* The word's top 4 bits are not the value and are kept. */
		fatt::volume v(fat_vol_fat32, nullptr, [](int fd) {
			const u8 word[4] = { 0x34, 0x12, 0x00, 0xF0 };
			host::pwrite(fd, word, 4, u64(fat_vol_fat32.reserved_sectors) * 512 + 4 * 500);
		});
		KT_ASSERT_EQ(v.err, 0l);
		KT_EXPECT_EQ(read_entry(v, 500), 0x1234);
		KT_ASSERT_EQ(write_entry(v, 500, 0x0ABCDEF), 0);
		KT_ASSERT_EQ(write_entry(v, 501, FAT_EOC), 0);
		flush(v);
		u32 off = 4 * 500;
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat32, 0, off + 3), 0xF0);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat32, 0, off + 0), 0xEF);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat32, 1, off + 2), 0xAB);
		KT_EXPECT_EQ(fat_byte(v, fat_vol_fat32, 0, off + 7), 0x0F);
		KT_EXPECT_EQ(read_entry(v, 500), 0x0ABCDEF);
		/* 0x0FFFFFF7 and above in the low 28 bits end a chain. */
		KT_ASSERT_EQ(write_entry(v, 502, 0x0FFFFFF7), 0);
		KT_EXPECT_EQ(read_entry(v, 502), FAT_EOC);
	}
}

KTEST(fat_ent, entries_outside_the_table_are_refused_through_the_errors_policy)
{
	fatt::volume v(fat_vol_fat12, "errors=continue");
	KT_ASSERT_EQ(v.err, 0l);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(read_entry(v, 1), -EIO);
	KT_EXPECT_EQ(read_entry(v, int(v.sbi()->cluster_limit)), -EIO);
	size_t len;
	KT_EXPECT_TRUE(strstr(ring_text_since(mark, &len), "FAT-fs (sdfat): error, invalid access to FAT (entry 0x000003f8)"));
	KT_EXPECT_FALSE(v.sb()->s_flags & MS_RDONLY);
	KT_EXPECT_EQ(read_entry(v, int(v.sbi()->cluster_limit) - 1), 0);
}

KTEST(fat_ent, allocation_wraps_counts_and_frees_and_fsck_agrees)
{
	const fat_volume *imgs[] = { &fat_vol_fat12, &fat_vol_fat16, &fat_vol_fat32 };
	for (const fat_volume *img : imgs) {
		fatt::volume v(*img);
		KT_ASSERT_EQ(v.err, 0l);
		fat_sb_info *sbi = v.sbi();
		inode *fi = sbi->fat_inode;
		/* The hint at the last cluster: the search wraps to 2 and finds the lowest free one. */
		sbi->next_free_hint = sbi->cluster_limit - 1;
		KT_ASSERT_EQ(fat_count_free_clusters(v.sb()), 0);
		KT_EXPECT_EQ(sbi->free_count, img->clusters - img->used);
		int cl[4];
		KT_ASSERT_EQ(fat_alloc_clusters(fi, cl, 4), 0);
		KT_EXPECT_EQ(u32(cl[0]), img->first_free);
		for (int k = 0; k < 3; k++)
			KT_EXPECT_EQ(read_entry(v, cl[k]), cl[k + 1]);
		KT_EXPECT_EQ(read_entry(v, cl[3]), FAT_EOC);
		KT_EXPECT_EQ(sbi->next_free_hint, u32(cl[3]));
		KT_EXPECT_EQ(sbi->free_count, img->clusters - img->used - 4);
		KT_ASSERT_EQ(fat_free_clusters(fi, cl[0]), 0);
		KT_EXPECT_EQ(read_entry(v, cl[0]), 0);
		KT_EXPECT_EQ(sbi->free_count, img->clusters - img->used);
		/* Freeing a free cluster: beyond the chain's end. */
		u64 mark = ring_mark();
		KT_EXPECT_EQ(fat_free_clusters(fi, cl[0]), -EIO);
		size_t len;
		KT_EXPECT_TRUE(strstr(ring_text_since(mark, &len), "error, fat_free_clusters: deleting FAT entry beyond EOF"));
		KT_EXPECT_TRUE(v.sb()->s_flags & MS_RDONLY); /* errors=remount-ro */
		v.sb()->s_flags &= ~MS_RDONLY;

		/* A counted count of 1 refuses 2 clusters without reading the table. */
		sbi->free_count = 1;
		int seen = v.d->seen;
		KT_EXPECT_EQ(fat_alloc_clusters(fi, cl, 2), -ENOSPC);
		KT_EXPECT_EQ(v.d->seen, seen);
		KT_EXPECT_EQ(read_entry(v, int(img->first_free)), 0);
		sbi->free_count_valid = 0;
		KT_ASSERT_EQ(fat_count_free_clusters(v.sb()), 0);
		KT_EXPECT_EQ(sbi->free_count, img->clusters - img->used);

		v.unmount();
		char report[4096];
		int status = v.fsck(report, sizeof(report));
		KT_EXPECT_EQ(status, 0);
		if (status)
			printk("%s: %s\n", img->tag, report);
		if (img->fat_width == 32) {
			/* The FSINFO count was rewritten from the counted one. */
			u8 s[512];
			fatt::host_sector(v.fd, 1, s);
			u32 stored = s[0x1E8] | s[0x1E9] << 8 | s[0x1EA] << 16 | u32(s[0x1EB]) << 24;
			KT_EXPECT_EQ(stored, img->clusters - img->used);
		}
	}
}

/* With "discard", each contiguous run of a freed chain is discarded in one request, in 512-byte sectors. */
KTEST(fat_ent, freeing_discards_each_contiguous_run_once)
{
	const fat_volume *imgs[] = { &fat_vol_fat12, &fat_vol_fat16, &fat_vol_fat32 };
	for (const fat_volume *img : imgs) {
		printk(KERN_INFO "case: %s\n", img->tag);
		fatt::volume v(*img);
		KT_ASSERT_EQ(v.err, 0l);
		v.unmount();
		queue_flag_set(QUEUE_DISCARD, v.d->q);
		blk_queue_max_discard_sectors(v.d->q, 1u << 16);
		v.mount("discard");
		KT_ASSERT_EQ(v.err, 0l);
		inode *fi = v.sbi()->fat_inode;
		int cl[4];
		KT_ASSERT_EQ(fat_alloc_clusters(fi, cl, 4), 0);
		const int x = cl[0];
		for (int k = 1; k < 4; k++)
			KT_ASSERT_EQ(cl[k], x + k);
		/* x, x+1, x+3 as one chain; x+2 alone. */
		KT_ASSERT_EQ(write_entry(v, x + 1, x + 3), 0);
		KT_ASSERT_EQ(write_entry(v, x + 2, FAT_EOC), 0);
		flush(v);
		v.d->seen = 0;
		KT_EXPECT_EQ(fat_free_clusters(fi, x), 0);
		KT_EXPECT_EQ(fat_free_clusters(fi, x + 2), 0);

		const u32 per = img->sector_size / 512, clus = img->cluster_sectors * per;
		const u64 data = (img->reserved_sectors + img->nr_fats * img->sectors_per_fat +
				  img->root_entries * 32 / img->sector_size) * per;
		const struct {
			int cluster;
			u32 sectors;
		} want[] = { { x, 2 * clus }, { x + 3, clus }, { x + 2, clus } };
		int n = 0;
		for (int k = 0; k < v.d->seen && k < sim::DISK_LOG; k++) {
			if (!(v.d->log[k].flags & RQ_DISCARD))
				continue;
			KT_ASSERT_LT(n, 3);
			KT_EXPECT_EQ(v.d->log[k].sector, data + u64(want[n].cluster - 2) * clus);
			KT_EXPECT_EQ(v.d->log[k].sectors, want[n].sectors);
			n++;
		}
		KT_EXPECT_EQ(n, 3);
		KT_EXPECT_EQ(read_entry(v, x + 3), 0);
	}
}

KTEST(fat_ent, a_full_table_refuses_and_gives_back_what_it_found)
{
	fatt::volume v(fat_vol_fat12);
	KT_ASSERT_EQ(v.err, 0l);
	fat_sb_info *sbi = v.sbi();
	inode *fi = sbi->fat_inode;
	/* Fill all but one free cluster. */
	u32 free_left = fat_vol_fat12.clusters - fat_vol_fat12.used;
	for (u32 k = 0; k + 1 < free_left; k++) {
		int cl;
		KT_ASSERT_EQ(fat_alloc_clusters(fi, &cl, 1), 0);
	}
	sbi->free_count_valid = 0;
	int cl[2];
	KT_EXPECT_EQ(fat_alloc_clusters(fi, cl, 2), -ENOSPC);
	/* Counted to 0 by the search, then the one cluster it found was freed again. */
	KT_EXPECT_EQ(sbi->free_count, 1u);
	KT_EXPECT_EQ(sbi->free_count_valid, 1u);
	sbi->free_count_valid = 0;
	KT_ASSERT_EQ(fat_count_free_clusters(v.sb()), 0);
	KT_EXPECT_EQ(sbi->free_count, 1u);
}
