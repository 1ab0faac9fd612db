/*
 * File blocks to disk blocks on mkfs.fat volumes: every block of the
 * files mtools wrote maps where mshowfat says its cluster lies; chains
 * that loop or stop early are errors; files grow a cluster at a time,
 * only at their end.
 */
#include <qarno/buffer_head.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/fs/fat/fat_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

const fat_volume *const all[] = { &fat_vol_fat12, &fat_vol_fat12_4k, &fat_vol_fat16, &fat_vol_fat32 };

u32 data_start(const fat_volume &img)
{
	return img.reserved_sectors + img.nr_fats * img.sectors_per_fat + img.root_entries * 32 / img.sector_size;
}

int write_entry(inode *fi, int entry, int value)
{
	fat_entry_cursor c;
	fat_cursor_init(&c);
	int r = fat_ent_read(fi, &c, entry);
	if (r >= 0)
		r = fat_ent_write(fi, &c, value, 0);
	fat_cursor_release(&c);
	return r;
}

bool log_has(u64 mark, const char *text)
{
	size_t len;
	return strstr(ring_text_since(mark, &len), text) != nullptr;
}

} // namespace

KTEST(fat_cache, every_block_maps_to_the_cluster_mshowfat_names)
{
	for (const fat_volume *img : all) {
		fatt::volume v(*img);
		KT_ASSERT_EQ(v.err, 0l);
		for (u32 f = 0; f < img->nfiles; f++) {
			const fat_volume_file &file = img->files[f];
			inode *i = fatt::file_inode_of(v.sb(), file);
			KT_ASSERT_NOT_NULL(i);
			u32 spc = img->cluster_sectors;
			u64 blocks = (file.size + img->sector_size - 1) / img->sector_size;
			/* Twice over: the second pass runs on the cached runs. */
			for (int pass = 0; pass < 2; pass++) {
				for (u64 b = 0; b <= blocks; b++) {
					u64 phys;
					unsigned long n;
					KT_ASSERT_EQ(fat_bmap(i, b, &phys, &n, 0), 0);
					if (b == blocks) {
						KT_EXPECT_EQ(phys, 0ull);
						continue;
					}
					u32 clus = file.clusters[b / spc];
					KT_EXPECT_EQ(phys, u64(data_start(*img)) + u64(clus - 2) * spc + b % spc);
					KT_EXPECT_EQ(u64(n), min(u64(spc - b % spc), blocks - b));
				}
			}
			int fclus, dclus;
			KT_EXPECT_EQ(fat_get_cluster(i, FAT_EOC, &fclus, &dclus), FAT_EOC);
			KT_EXPECT_EQ(u32(fclus), file.nclusters - 1);
			KT_EXPECT_EQ(u32(dclus), file.clusters[file.nclusters - 1]);
			/* Each contiguous stretch of the chain from file cluster 1 on is one cached run. */
			int runs = file.nclusters > 1;
			for (u32 k = 2; k < file.nclusters; k++)
				runs += file.clusters[k] != file.clusters[k - 1] + 1;
			KT_EXPECT_EQ(FAT_I(i)->nr_runs, runs);
			iput(i);
		}
		/* The FAT12/16 root maps block by block and never grows. */
		inode *root = v.sb()->s_root->d_inode;
		if (img->fat_width != 32) {
			u32 root_blocks = img->root_entries * 32 / img->sector_size;
			u64 phys;
			unsigned long n;
			KT_ASSERT_EQ(fat_bmap(root, root_blocks - 1, &phys, &n, 1), 0);
			KT_EXPECT_EQ(phys, u64(img->reserved_sectors + img->nr_fats * img->sectors_per_fat + root_blocks - 1));
			KT_EXPECT_EQ(n, 1ul);
			KT_ASSERT_EQ(fat_bmap(root, root_blocks, &phys, &n, 1), 0);
			KT_EXPECT_EQ(phys, 0ull);
		} else {
			int fclus, dclus;
			KT_EXPECT_EQ(fat_get_cluster(root, FAT_EOC, &fclus, &dclus), FAT_EOC);
			KT_EXPECT_EQ(u32(fclus) + 1, img->root_clusters);
		}
	}
}

KTEST(fat_cache, chains_that_loop_or_reach_a_free_entry_are_errors)
{
	fatt::volume v(fat_vol_fat12, "errors=continue");
	KT_ASSERT_EQ(v.err, 0l);
	inode *fi = v.sbi()->fat_inode;
	int a = int(fat_vol_fat12.first_free), b = a + 1;
	KT_ASSERT_EQ(write_entry(fi, a, b), 0);
	KT_ASSERT_EQ(write_entry(fi, b, a), 0);
	fat_volume_file loop = { "loop", 0x7FFFFFFF, 1, nullptr };
	u32 start = u32(a);
	loop.clusters = &start;
	inode *i = fatt::file_inode_of(v.sb(), loop);
	KT_ASSERT_NOT_NULL(i);
	u64 mark = ring_mark();
	int fclus, dclus;
	KT_EXPECT_EQ(fat_get_cluster(i, FAT_EOC, &fclus, &dclus), -EIO);
	/* Reported only once the walk passed the largest file's cluster count. */
	KT_EXPECT_EQ(fclus, int(0xFFFFFFFFll >> v.sbi()->cluster_shift) + 1);
	char want[96];
	snprintf(want, sizeof(want), "error, fat_get_cluster: detected the cluster chain loop (i_pos %lld)",
		 (long long)FAT_I(i)->entry_pos);
	KT_EXPECT_TRUE(log_has(mark, want));

	/* b now leads to a free cluster. */
	KT_ASSERT_EQ(write_entry(fi, b, b + 1), 0);
	fat_cache_inval_inode(i);
	mark = ring_mark();
	KT_EXPECT_EQ(fat_get_cluster(i, 5, &fclus, &dclus), -EIO);
	KT_EXPECT_TRUE(log_has(mark, "error, fat_get_cluster: invalid cluster chain"));

	/* Mapping past the chain's end inside the file's size. */
	KT_ASSERT_EQ(write_entry(fi, b, FAT_EOC), 0);
	fat_cache_inval_inode(i);
	u64 phys;
	unsigned long n;
	mark = ring_mark();
	KT_EXPECT_EQ(fat_bmap(i, 8 * 4, &phys, &n, 0), -EIO);
	KT_EXPECT_TRUE(log_has(mark, "error, fat_bmap_cluster: request beyond EOF"));
	KT_EXPECT_FALSE(v.sb()->s_flags & MS_RDONLY);
	iput(i);
}

KTEST(fat_cache, files_grow_one_cluster_at_a_time_and_only_at_their_end)
{
	const fat_volume *imgs[] = { &fat_vol_fat12, &fat_vol_fat32 };
	for (const fat_volume *img : imgs) {
		fatt::volume v(*img);
		KT_ASSERT_EQ(v.err, 0l);
		inode *i = new_inode(v.sb());
		KT_ASSERT_NOT_NULL(i);
		i->i_mode = S_IFREG | 0644;
		FAT_I(i)->entry_pos = 77;
		FAT_I(i)->first_cluster = FAT_I(i)->logical_start = 0;
		FAT_I(i)->allocated_size = 0;
		u32 spc = img->cluster_sectors;
		v.sbi()->next_free_hint = v.sbi()->cluster_limit - 1;
		buffer_head bh = {};
		bh.b_size = 8 * img->sector_size;
		KT_ASSERT_EQ(fat_get_block(i, 0, &bh, 1), 0);
		KT_EXPECT_TRUE(buffer_new(&bh));
		KT_EXPECT_TRUE(buffer_mapped(&bh));
		int first = FAT_I(i)->first_cluster;
		KT_EXPECT_EQ(u32(first), img->first_free);
		KT_EXPECT_EQ(bh.b_blocknr, u64(data_start(*img)) + u64(first - 2) * spc);
		KT_EXPECT_EQ(bh.b_size, min(spc, 8u) * img->sector_size);
		KT_EXPECT_EQ(FAT_I(i)->allocated_size, loff_t(min(spc, 8u)) * img->sector_size);
		KT_EXPECT_EQ(i->i_blocks, u64(img->cluster_sectors * img->sector_size / 512));

		/* Two blocks past the allocated end. */
		u64 next = u64(FAT_I(i)->allocated_size) / img->sector_size;
		u64 mark = ring_mark();
		bh = {};
		bh.b_size = img->sector_size;
		KT_EXPECT_EQ(fat_get_block(i, next + 2, &bh, 1), -EIO);
		char want[96];
		snprintf(want, sizeof(want), "error, corrupted file size (i_pos 77, %lld)",
			 (long long)FAT_I(i)->allocated_size);
		KT_EXPECT_TRUE(log_has(mark, want));
		v.sb()->s_flags &= ~MS_RDONLY;

		/* Block after block into a second cluster, linked behind the first. */
		while (next < spc) {
			bh = {};
			bh.b_size = img->sector_size;
			KT_ASSERT_EQ(fat_get_block(i, next++, &bh, 1), 0);
		}
		bh = {};
		bh.b_size = img->sector_size;
		KT_ASSERT_EQ(fat_get_block(i, spc, &bh, 1), 0);
		int fclus, dclus;
		KT_EXPECT_EQ(fat_get_cluster(i, FAT_EOC, &fclus, &dclus), FAT_EOC);
		KT_EXPECT_EQ(fclus, 1);
		KT_EXPECT_EQ(bh.b_blocknr, u64(data_start(*img)) + u64(dclus - 2) * spc);
		KT_EXPECT_EQ(i->i_blocks, u64(2 * img->cluster_sectors * img->sector_size / 512));

		/* Without create nothing past the size is mapped. */
		bh = {};
		bh.b_size = img->sector_size;
		KT_ASSERT_EQ(fat_get_block(i, 0, &bh, 0), 0);
		KT_EXPECT_FALSE(buffer_mapped(&bh));

		KT_ASSERT_EQ(fat_free_clusters(i, first), 0);
		iput(i);
		v.unmount();
		char report[4096];
		int status = v.fsck(report, sizeof(report));
		KT_EXPECT_EQ(status, 0);
		if (status)
			printk("%s: %s\n", img->tag, report);
	}
}

KTEST(fat_cache, a_ninth_run_replaces_the_least_recently_used_and_invalidation_skips_id_0)
{
	fatt::volume v(fat_vol_fat16);
	KT_ASSERT_EQ(v.err, 0l);
	inode *fi = v.sbi()->fat_inode;
	/* A chain of 10 clusters, none next to the one before: 10 runs. */
	int base = int(fat_vol_fat16.first_free) + 100;
	u32 start = u32(base);
	for (int k = 0; k < 10; k++)
		KT_ASSERT_EQ(write_entry(fi, base + 2 * k, k == 9 ? FAT_EOC : base + 2 * k + 2), 0);
	fat_volume_file f = { "runs", 10 * 2048, 10, &start };
	inode *i = fatt::file_inode_of(v.sb(), f);
	KT_ASSERT_NOT_NULL(i);
	fat_inode_info *ei = FAT_I(i);
	int fclus, dclus;
	for (int k = 1; k <= 9; k++) {
		fat_cache_inval_inode(i);
		for (int j = 1; j <= k; j++)
			KT_ASSERT_EQ(fat_get_cluster(i, j, &fclus, &dclus), 0);
	}
	/* Runs 1..9 were cached in that order: at most 8 stay, run 1 went. */
	KT_EXPECT_EQ(ei->nr_runs, 8);
	fat_cache *c;
	int seen = 0;
	bool has_first = false;
	list_for_each_entry(c, &ei->cache_runs, cache_list) {
		seen++;
		has_first |= c->file_cluster == 1;
		KT_EXPECT_EQ(c->contig_count, 0);
		KT_EXPECT_EQ(c->disk_cluster, base + 2 * c->file_cluster);
	}
	KT_EXPECT_EQ(seen, 8);
	KT_EXPECT_FALSE(has_first);
	KT_EXPECT_EQ(list_first_entry(&ei->cache_runs, fat_cache, cache_list)->file_cluster, 9);
	/* After an invalidation the id moved on, skipping 0. */
	ei->cache_id = 0xFFFFFFFF;
	fat_cache_inval_inode(i);
	KT_EXPECT_EQ(ei->cache_id, 1u);
	KT_EXPECT_EQ(ei->nr_runs, 0);
	for (int k = 0; k < 10; k++)
		KT_ASSERT_EQ(write_entry(fi, base + 2 * k, 0), 0);
	iput(i);
}
