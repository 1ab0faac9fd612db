/*
 * Mounting JFFS2: the options and their listing, the geometry checks, the
 * trigger levels, statfs, blank and foreign partitions.
 */
#include <qarno/exportfs.h>
#include <qarno/ktest.h>
#include <qarno/libfs.h>
#include <qarno/printk.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 BLOCK = 0x10000;

const char *options_of(jffs2_fs_info *c)
{
	static char buf[128];
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf) - 1;
	path p;
	if (kern_path(jfm::MNT, WALK_FOLLOW, &p))
		return "(no mount)";
	jffs2_show_options(&m, p.dentry);
	path_put(&p);
	buf[m.count] = 0;
	(void)c;
	return buf;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, jffs2_super, options_are_parsed_and_listed)
{
	static const struct {
		const char *opts;
		long result;
		const char *listing; /* or the message of a refusal */
	} cases[] = {
		{ "compr=zlib,rp_size=64", 0, ",compr=zlib,rp_size=64" },
		{ "compr=none", 0, ",compr=none" },
		{ ",,compr=lzo,", 0, ",compr=lzo" },
		{ "rp_size=0", 0, "" },
		{ "compr=bzip", -EINVAL, "jffs2: Error: unknown compressor \"bzip\"\n" },
		{ "foo=1", -EINVAL, "jffs2: Error: unrecognized mount option 'foo=1' or missing value\n" },
		{ "compr=", -EINVAL, "jffs2: Error: unrecognized mount option 'compr=' or missing value\n" },
		{ "rp_size=2048", -EINVAL, "jffs2: Too large reserve pool specified, max is 1024 KB\n" },
		{ "rp_size=1024", 0, ",rp_size=1024" },
		/* Past 32 bits and past 64: too large, not wrapped to 1 KiB or to nothing. */
		{ "rp_size=4294967297", -EINVAL, "jffs2: Too large reserve pool specified, max is 1024 KB\n" },
		{ "rp_size=18446744073709551617", -EINVAL, "jffs2: Too large reserve pool specified, max is 1024 KB\n" },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.opts);
		jfm::flash f(16 * BLOCK, BLOCK);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(f.mount(0, c.opts), c.result);
		if (c.result) {
			KT_EXPECT_TRUE(ring_logged_since(mark, c.listing));
			continue;
		}
		KT_EXPECT_STREQ(options_of(f.info()), c.listing);
		if (!strcmp(c.opts, "compr=zlib,rp_size=64"))
			KT_EXPECT_EQ(f.info()->rp_size, 65536u);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, jffs2_super, the_geometry_is_checked_and_cut_to_whole_blocks)
{
	{
		jfm::flash f(4 * BLOCK, BLOCK);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(f.mount(), long(-EINVAL));
		KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Too few erase blocks (4)\n"));
	}
	{
		jfm::flash f(5 * BLOCK, BLOCK);
		KT_EXPECT_EQ(f.mount(), 0L);
	}
	{
		jfm::flash f((10 << 20) + 1000, BLOCK);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(f.mount(), 0L);
		KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Flash size not aligned to erasesize, reducing to 10240KiB\n"));
		KT_EXPECT_EQ(f.info()->flash_size, 10u << 20);
		KT_EXPECT_EQ(f.info()->nr_blocks, 160u);
	}
}

/*
 * The levels in blocks, which live in eight bits: on a large flash of small
 * blocks the reserve is held at the largest value instead of wrapping, and
 * the trigger above it with it.
 */
KTEST(jffs2_super, trigger_levels_follow_the_flash_and_stay_in_eight_bits)
{
	static const struct {
		u32 flash_size, sector_size;
		u8 write_reserve, gc_trigger;
		u32 min_dirty;
	} cases[] = {
		{ 1 << 20, 0x10000, 3, 4, 65536 + 10485 },
		{ 4 << 20, 0x10000, 4, 5, 65536 + 41943 },
		{ 0x40000000, 0x4000, 255, 255, 0x4000 + 10737418 },
		{ 0xc0000000, 0x20000, 255, 255, 0x20000 + 32212254 },
	};
	for (const auto &t : cases) {
		jffs2_fs_info c = {};
		c.flash_size = t.flash_size;
		c.sector_size = t.sector_size;
		c.nr_blocks = t.flash_size / t.sector_size;
		jffs2_calc_trigger_levels(&c);
		KT_EXPECT_EQ(c.delete_reserve_blocks, 2);
		KT_EXPECT_EQ(c.write_reserve_blocks, t.write_reserve);
		KT_EXPECT_EQ(c.gc_trigger_blocks, t.gc_trigger);
		KT_EXPECT_EQ(c.very_dirty_trigger_blocks, t.gc_trigger);
		KT_EXPECT_EQ(c.gc_merge_blocks, 3);
		KT_EXPECT_EQ(c.min_dirty_for_gc, t.min_dirty);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, jffs2_super, a_blank_partition_mounts_empty_and_a_stray_word_is_refused)
{
	{
		jfm::flash f(16 * BLOCK, BLOCK);
		KT_ASSERT_EQ(f.mount(), 0L);
		KT_EXPECT_STREQ(jfm::list_dir(""), ".@0 ..@1 ");
		jfm::attrs root;
		KT_ASSERT_TRUE(jfm::stat_of("", &root));
		KT_EXPECT_EQ(u32(root.mode & S_IFMT), u32(S_IFDIR));
		KT_EXPECT_EQ(root.nlink, 3u);
	}
	{
		jfm::flash f(16 * BLOCK, BLOCK);
		u32 stray = 0x12345678;
		f.dev.put(5 * BLOCK + 100, &stray, 4);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(f.mount(), long(-EIO));
		KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Cowardly refusing to erase blocks on filesystem with no "
						       "valid JFFS2 nodes\n"));
		KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: empty_blocks 15, bad_blocks 0, c->nr_blocks 16\n"));
	}
}

KTEST_AT(KT_STAGE_MOUNTS, jffs2_super, statfs_reports_the_space_above_the_write_reserve)
{
	jfm::flash f(16 * BLOCK, BLOCK);
	KT_ASSERT_EQ(f.mount(MS_RDONLY), 0L);
	path p;
	KT_ASSERT_EQ(kern_path(jfm::MNT, WALK_FOLLOW, &p), 0);
	kstatfs st = {};
	KT_EXPECT_EQ(jffs2_statfs(p.dentry, &st), 0);
	KT_EXPECT_EQ(st.f_type, 0x72b6L);
	KT_EXPECT_EQ(st.f_bsize, 4096L);
	KT_EXPECT_EQ(st.f_blocks, 256ull);
	KT_EXPECT_EQ(st.f_namelen, 254L);
	KT_EXPECT_EQ(st.f_fsid[0], 0x72b6);
	KT_EXPECT_EQ(st.f_fsid[1], f.dev.mtd.index);
	/* Blank blocks wait for erasure, still free: 16 blocks less the reserve of 3, in pages. */
	KT_EXPECT_EQ(st.f_bfree, 208ull);
	KT_EXPECT_EQ(st.f_bavail, st.f_bfree);

	/* A reserve above all that is free and dirty leaves nothing, not a wrapped count. */
	jffs2_fs_info *c = f.info();
	u8 reserve = c->write_reserve_blocks;
	c->write_reserve_blocks = 17;
	KT_EXPECT_EQ(jffs2_statfs(p.dentry, &st), 0);
	c->write_reserve_blocks = reserve;
	path_put(&p);
	KT_EXPECT_EQ(st.f_bfree, 0ull);
	KT_EXPECT_EQ(st.f_bavail, 0ull);
}

/*
 * A read-write mount runs its collector; a remount read-only stops it and
 * writes fail, a remount read-write starts it again; a filesystem holding
 * a read-only-compatible node cannot be remounted from read-write.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_super, remounts_stop_and_start_the_collector)
{
	jfm::flash f(16 * BLOCK, BLOCK);
	f.format();
	KT_ASSERT_EQ(f.mount(), 0L);
	jffs2_fs_info *c = f.info();
	KT_EXPECT_NOT_NULL(c->gc_task);
	super_block *sb = c->sb;

	down_write(&sb->s_umount);
	KT_EXPECT_EQ(do_remount_sb(sb, MS_RDONLY, nullptr, 0), 0);
	up_write(&sb->s_umount);
	KT_EXPECT_NULL(c->gc_task);
	KT_EXPECT_TRUE(sb->s_flags & MS_NOATIME);
	KT_EXPECT_EQ(jfm::write_at("/x", 0, "x", 1), long(-EROFS));

	down_write(&sb->s_umount);
	KT_EXPECT_EQ(do_remount_sb(sb, 0, nullptr, 0), 0);
	up_write(&sb->s_umount);
	KT_EXPECT_NOT_NULL(c->gc_task);
	KT_EXPECT_EQ(jfm::write_at("/x", 0, "x", 1), 1L);

	c->flags |= JFFS2_FLAG_RO;
	down_write(&sb->s_umount);
	KT_EXPECT_EQ(do_remount_sb(sb, MS_RDONLY, nullptr, 0), -EROFS);
	up_write(&sb->s_umount);
	c->flags &= ~JFFS2_FLAG_RO;
}

/* Handles of type 2 name a file and its directory: each half decodes to its own inode. */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_super, file_handles_decode_to_the_file_and_its_parent)
{
	jfm::flash f(16 * BLOCK, BLOCK);
	f.format();
	KT_ASSERT_EQ(f.mount(), 0L);
	KT_ASSERT_EQ(sys_mkdir(jfm::at("/d"), 0755), 0L);
	KT_ASSERT_EQ(jfm::write_at("/d/f", 0, "x", 1), 1L);
	path dp, fp;
	KT_ASSERT_EQ(kern_path(jfm::at("/d"), 0, &dp), 0);
	KT_ASSERT_EQ(kern_path(jfm::at("/d/f"), 0, &fp), 0);
	super_block *sb = dp.dentry->d_sb;
	const u32 fh[4] = { u32(fp.dentry->d_inode->i_ino), 0, u32(dp.dentry->d_inode->i_ino), 0 };
	const auto *ops = static_cast<const export_operations *>(sb->s_export_op);
	dentry *file_d = ops->fh_to_dentry(sb, fh, 4, FILEID_INO32_GEN_PARENT);
	dentry *dir_d = ops->fh_to_parent(sb, fh, 4, FILEID_INO32_GEN_PARENT);
	KT_EXPECT_TRUE(!IS_ERR_OR_NULL(file_d) && file_d->d_inode == fp.dentry->d_inode);
	KT_EXPECT_TRUE(!IS_ERR_OR_NULL(dir_d) && dir_d->d_inode == dp.dentry->d_inode);
	KT_EXPECT_NULL(ops->fh_to_parent(sb, fh, 2, FILEID_INO32_GEN_PARENT));
	if (!IS_ERR_OR_NULL(file_d))
		dput(file_d);
	if (!IS_ERR_OR_NULL(dir_d))
		dput(dir_d);
	path_put(&fp);
	path_put(&dp);
	KT_EXPECT_EQ(f.unmount(), 0L);
}
