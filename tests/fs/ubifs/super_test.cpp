/*
 * UBIFS mounted through mount(2) on a volume carrying a host-made image:
 * volume names, options and their listing, read-only and read-write
 * mounts with the master node's dirty flag, deferred recovery finished by
 * a remount, statfs, and the inode nodes that reading an inode refuses.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/journal_fixture.h"
#include "tests/fs/ubifs/journal_nodes.h"
#include "tests/fs/ubifs/vfs_fixture.h"
#include "tests/ktest/log_text.h"

using ubifst::bud_image;
using ubifst::journal;
using ubifst::log_image;
using ubifst::vfs_mount;

namespace {

u32 le32_at(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

/* A 32-bit field of the newest master node in LEB 1. */
u32 master_field(vfs_mount &m, size_t field)
{
	const u8 *p = m.leb(UBIFS_MST_LNUM);
	int offs = 0;
	while (offs + 2 * 512 <= ubivt::LEB && le32_at(p + offs + 512) == UBIFS_NODE_MAGIC)
		offs += 512;
	return le32_at(p + offs + field);
}

u32 master_flags(vfs_mount &m) { return master_field(m, __builtin_offsetof(ubifs_mst_node, flags)); }

const char *options_of()
{
	static char buf[128];
	seq_file s = {};
	s.buf = buf;
	s.size = sizeof(buf) - 1;
	path p;
	if (kern_path(ubifst::MNT, WALK_FOLLOW, &p))
		return "(no mount)";
	ubifs_super_operations.show_options(&s, p.dentry);
	path_put(&p);
	buf[s.count] = 0;
	return buf;
}

void expect_logged(u64 mark, const char *text)
{
	if (!ring_logged_since(mark, text))
		KT_EXPECT_STREQ(text, "(not logged)");
}

} // namespace

KTEST(ubifs_super, volume_names_open_by_number_and_by_name)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	int n = j.v.flash.num;
	char name[32];
	struct {
		const char *fmt;
		int err;
	} cases[] = {
		{"ubi%d_0", 0}, {"ubi%d:ubifs", 0}, {"ubi%d!ubifs", 0}, {"ubi%d_", -EINVAL}, {"ubi%d_0x", -EINVAL},
		{"ubi%d:", -EINVAL}, {"ubi%dx", -EINVAL}, {"ubix", -EINVAL}, {"ubu0", -EINVAL}, {"ubi%d:nosuch", -ENODEV},
	};
	for (auto &t : cases) {
		snprintf(name, sizeof(name), t.fmt, n);
		ubi_volume_desc *d = nullptr;
		int err = ubifs_open_volume_name(name, UBI_READONLY, &d);
		if (err != t.err)
			KT_EXPECT_STREQ(name, "(wrong result)");
		KT_EXPECT_EQ(err, t.err);
		if (!err) {
			ubi_volume_info vi;
			ubi_get_volume_info(d, &vi);
			KT_EXPECT_EQ(vi.ubi_num, n);
			KT_EXPECT_EQ(vi.vol_id, 0);
			ubi_close_volume(d);
		}
	}
}

KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, a_read_write_mount_marks_the_master_dirty_until_unmount)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(m.mount(0, "chk_data_crc,compr=zlib"), 0L);
	char want[96];
	snprintf(want, sizeof(want), "UBIFS: mounted UBI device %d, volume 0, name \"ubifs\"\n", j.v.flash.num);
	expect_logged(mark, want);
	expect_logged(mark, "UBIFS: LEB size: 16256 bytes (15 KiB), min./max. I/O unit sizes: 8 bytes/8 bytes\n");
	expect_logged(mark, "UBIFS: media format: w4/r0 (latest is w4/r0), UUID ");
	KT_EXPECT_STREQ(options_of(), ",chk_data_crc,compr=zlib");
	KT_EXPECT_EQ(master_flags(m) & UBIFS_MST_DIRTY, UBIFS_MST_DIRTY);

	ubifs_fs_info *c = m.info();
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(c->no_chk_data_crc, 0u);
	KT_EXPECT_NOT_NULL(c->bgt);
	KT_EXPECT_EQ(c->jheads[GCHD].wbuf.no_timer, 1u);
	KT_EXPECT_EQ(c->jheads[BASEHD].grouped, 1u);
	path p;
	KT_ASSERT_EQ(kern_path(ubifst::MNT, WALK_FOLLOW, &p), 0);
	KT_EXPECT_TRUE(S_ISDIR(p.dentry->d_inode->i_mode));
	KT_EXPECT_EQ(p.dentry->d_inode->i_ino, 1ul);
	kstatfs st = {};
	KT_EXPECT_EQ(vfs_statfs(&p, &st), 0);
	KT_EXPECT_EQ(st.f_type, long(UBIFS_SUPER_MAGIC));
	KT_EXPECT_EQ(st.f_bsize, long(UBIFS_BLOCK_SIZE));
	KT_EXPECT_EQ(st.f_blocks, u64(c->block_cnt));
	KT_EXPECT_LE(st.f_bavail, st.f_bfree);
	KT_EXPECT_EQ(st.f_namelen, 255l);
	/* The id folds the UUID's four little-endian words into two. */
	u32 w[4];
	for (int i = 0; i < 4; i++)
		w[i] = u32(c->uuid[4 * i]) | u32(c->uuid[4 * i + 1]) << 8 | u32(c->uuid[4 * i + 2]) << 16 |
		       u32(c->uuid[4 * i + 3]) << 24;
	KT_EXPECT_EQ(u32(st.f_fsid[0]), w[0] ^ w[2]);
	KT_EXPECT_EQ(u32(st.f_fsid[1]), w[1] ^ w[3]);
	/* A reserved pool at least the free space leaves nothing available, not a wrapped figure. */
	unsigned long long rp = c->report_rp_size;
	c->report_rp_size = st.f_bfree * UBIFS_BLOCK_SIZE + UBIFS_BLOCK_SIZE - 1;
	KT_EXPECT_EQ(vfs_statfs(&p, &st), 0);
	KT_EXPECT_EQ(st.f_bavail, 0ull);
	c->report_rp_size = rp;
	path_put(&p);

	/* A read-only mount of the same volume while it is mounted read-write. */
	sys_mkdir("/ub2", 0755);
	char page[8] = {};
	KT_EXPECT_EQ(do_mount(m.name, "/ub2", "ubifs", MS_RDONLY, page), long(-EBUSY));
	sys_rmdir("/ub2");

	mark = ring_mark();
	KT_ASSERT_EQ(m.unmount(), 0L);
	snprintf(want, sizeof(want), "UBIFS: un-mount UBI device %d, volume 0\n", j.v.flash.num);
	expect_logged(mark, want);
	KT_EXPECT_EQ(master_flags(m) & (UBIFS_MST_DIRTY | UBIFS_MST_NO_ORPHS), UBIFS_MST_NO_ORPHS);
	/* A clean mount after a clean unmount: no recovery. */
	mark = ring_mark();
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	KT_EXPECT_FALSE(ring_logged_since(mark, "recovery needed"));
}

KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, options_that_fail_the_mount)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	struct {
		const char *opts;
		const char *msg;
	} cases[] = {
		{"bulk_read,frob", "UBIFS error (pid 1): ubifs_parse_options: unrecognized mount option \"frob\" or missing value\n"},
		{"compr=lzma", "unknown compressor \"lzma\"\n"},
	};
	for (auto &t : cases) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(m.mount(MS_RDONLY, t.opts), long(-EINVAL));
		expect_logged(mark, t.msg);
	}
	u64 mark = ring_mark();
	KT_EXPECT_EQ(m.mount(MS_RDONLY, "frob"), long(-EINVAL));
	expect_logged(mark, "UBIFS: parse frob\n");
	KT_ASSERT_EQ(m.mount(MS_RDONLY, "fast_unmount,no_bulk_read,,norm_unmount"), 0L);
	KT_EXPECT_STREQ(options_of(), ",norm_unmount,no_bulk_read");
	KT_ASSERT_EQ(m.unmount(), 0L);
	/* A word the table lacks but the VFS knows: logged, then taken. */
	mark = ring_mark();
	KT_ASSERT_EQ(m.mount(MS_RDONLY, "sync"), 0L);
	expect_logged(mark, "UBIFS: parse sync\n");
	KT_ASSERT_NOT_NULL(m.info());
	KT_EXPECT_EQ(m.info()->vfs_sb->s_flags & MS_SYNCHRONOUS, (unsigned long)MS_SYNCHRONOUS);
	KT_EXPECT_STREQ(options_of(), "");
}

/* The bulk-read buffer is the mount's: made with "bulk_read", freed by a remount without it, made again. */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, bulk_read_makes_the_mounts_buffer_and_a_remount_without_it_frees_it)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	KT_ASSERT_EQ(m.mount(MS_RDONLY, "bulk_read"), 0L);
	ubifs_fs_info *c = m.info();
	KT_ASSERT_NOT_NULL(c);
	KT_ASSERT_NOT_NULL(c->bu);
	KT_EXPECT_NOT_NULL(c->bu->buf);
	KT_EXPECT_EQ(c->max_bu_buf_len, min(132608, c->leb_size));
	KT_EXPECT_EQ(m.remount(MS_RDONLY, "no_bulk_read"), 0L);
	KT_EXPECT_EQ(unsigned(c->bulk_read), 0u);
	KT_EXPECT_NULL(c->bu->buf);
	KT_EXPECT_EQ(m.remount(MS_RDONLY, "bulk_read"), 0L);
	KT_EXPECT_NOT_NULL(c->bu->buf);
	KT_EXPECT_STREQ(options_of(), ",bulk_read");
	KT_EXPECT_EQ(m.unmount(), 0L);
}

KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, an_empty_volume_is_formatted_only_read_write)
{
	ubifst::mounting v;
	KT_ASSERT_TRUE(v.ok());
	vfs_mount m(v.v);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(m.mount(MS_RDONLY), long(-EROFS));
	expect_logged(mark, "can't format empty UBI volume: read-only mount\n");
	KT_ASSERT_EQ(m.mount(0), 0L);
	ubifs_fs_info *c = m.info();
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(c->empty, 1u);
	KT_ASSERT_EQ(m.unmount(), 0L);
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	KT_EXPECT_EQ(m.info()->empty, 0u);
}

/*
 * Volumes refused before anything is read: too few LEBs, and a static
 * volume, read-only to UBIFS, that is empty and so cannot be formatted
 * even by a read-write mount.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, volumes_a_mount_refuses)
{
	struct {
		int type, lebs;
		unsigned long flags;
		long err;
		const char *msg, *msg2;
	} cases[] = {
		{UBI_DYNAMIC_VOLUME, 16, 0, -EINVAL, ": too few LEBs (16), min. is 17\n", nullptr},
		{UBI_STATIC_VOLUME, 20, 0, -EROFS, "UBIFS: static UBI volume - read-only mode\n",
		 ": can't format empty UBI volume: read-only UBI volume\n"},
		{UBI_STATIC_VOLUME, 20, MS_RDONLY, -EROFS, "UBIFS: static UBI volume - read-only mode\n",
		 ": can't format empty UBI volume: read-only UBI volume\n"},
	};
	for (auto &t : cases) {
		ubivt::attached flash;
		KT_ASSERT_TRUE(flash.ok());
		KT_ASSERT_EQ(flash.mkvol("ubifs", (long long)t.lebs * ubivt::LEB, t.type, 0), 0L);
		char name[16];
		snprintf(name, sizeof(name), "ubi%d_0", flash.num);
		sys_mkdir(ubifst::MNT, 0755);
		u64 mark = ring_mark();
		long r = do_mount(name, ubifst::MNT, "ubifs", t.flags, nullptr);
		KT_EXPECT_EQ(r, t.err);
		if (!r)
			sys_umount(ubifst::MNT, 0);
		sys_rmdir(ubifst::MNT);
		expect_logged(mark, t.msg);
		if (t.msg2)
			expect_logged(mark, t.msg2);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, a_dirty_master_is_recovered_at_the_remount_read_write)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	/* Its inode has no entry, which the whole-filesystem check would refuse. */
	ubifs_dbg &= u8(~UBIFS_DBG_CHK_FS);
	/* As a power cut leaves it: dirty, with a journal of one inode. */
	j.patch_mst(0, [](ubifs_mst_node *mst) { mst->flags.set(mst->flags.get() | UBIFS_MST_DIRTY); });
	const int a = j.c->leb_cnt - 1, ino = int(j.c->highest_inum) + 1;
	j.c->max_sqnum += 100;
	bud_image ba(j.c, a);
	ba.ino(ino, 5000);
	ba.data(ino, 1, 4096);
	KT_ASSERT_EQ(ba.write(j.v.desc), 0);
	log_image log(j.c, j.v.desc, UBIFS_LOG_LNUM);
	KT_ASSERT_EQ(log.cs(j.c->cmt_no), 0);
	KT_ASSERT_EQ(log.ref(a, 0, BASEHD), 0);

	vfs_mount m(j.v);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	expect_logged(mark, "UBIFS: recovery needed\n");
	expect_logged(mark, "UBIFS: recovery deferred\n");
	char want[96];
	snprintf(want, sizeof(want), "UBIFS: mounted UBI device %d, volume 0, name \"ubifs\", R/O mode\n", j.v.flash.num);
	expect_logged(mark, want);
	ubifs_fs_info *c = m.info();
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(c->need_recovery, 1u);
	KT_EXPECT_EQ(c->highest_inum, u32(ino));

	mark = ring_mark();
	KT_ASSERT_EQ(m.remount(0), 0L);
	expect_logged(mark, "UBIFS: completing deferred recovery\n");
	expect_logged(mark, "UBIFS: deferred recovery completed\n");
	KT_EXPECT_EQ(c->need_recovery, 0u);
	KT_EXPECT_EQ(c->ro_mount, 0u);
	/* The size recovery wrote the journal's larger size into the inode node. */
	static u8 node[UBIFS_MAX_INO_NODE_SZ];
	ubifs_key key = ino_key_init(u32(ino));
	KT_ASSERT_EQ(ubifs_tnc_lookup(c, &key, node), 0);
	KT_EXPECT_EQ(reinterpret_cast<ubifs_ino_node *>(node)->size.get(), 8192ull);
	KT_ASSERT_EQ(m.unmount(), 0L);
	KT_EXPECT_EQ(master_flags(m) & UBIFS_MST_DIRTY, 0u);
}

KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, inode_nodes_that_reading_an_inode_refuses)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	/* Its inodes have no entries, which the whole-filesystem check would refuse. */
	ubifs_dbg &= u8(~UBIFS_DBG_CHK_FS);
	const int a = j.c->leb_cnt - 1;
	const u32 first = j.c->highest_inum + 1;
	j.c->max_sqnum += 100;
	enum { SHORT_NODE, LINK_NO_TARGET, DEVICE_6, COMPR_3, COMPR_4_XATTR_DIR, XATTR_NAMES_WRAP, GOOD_LINK };
	struct {
		int kind;
		int number;
	} cases[] = {{SHORT_NODE, 4}, {LINK_NO_TARGET, 12}, {DEVICE_6, 13}, {COMPR_3, 2}, {COMPR_4_XATTR_DIR, 2},
		     {XATTR_NAMES_WRAP, 3}, {GOOD_LINK, 0}};
	bud_image ba(j.c, a);
	for (auto &t : cases) {
		u32 inum = first + u32(t.kind);
		static u8 n[UBIFS_MAX_INO_NODE_SZ];
		memset(n, 0, sizeof(n));
		auto *ino = reinterpret_cast<ubifs_ino_node *>(n);
		ino->ch.node_type = UBIFS_INO_NODE;
		key_write(ino_key_init(inum), ino->key);
		ino->nlink.set(1);
		ino->mode.set(0100644);
		int len = UBIFS_INO_NODE_SZ;
		switch (t.kind) {
		case SHORT_NODE:
			/* Claims a 4096-byte value it does not hold: what follows it in memory would be read. */
			ino->flags.set(UBIFS_XATTR_FL);
			ino->data_len.set(4096);
			break;
		case LINK_NO_TARGET:
			ino->mode.set(0120777);
			break;
		case DEVICE_6:
			ino->mode.set(0020644);
			ino->data_len.set(6);
			len += 6;
			break;
		case COMPR_3:
			ino->compr_type.set(3);
			break;
		case COMPR_4_XATTR_DIR:
			/* Beyond the inode's two bits, and failing a later check too: the type is reported first. */
			ino->mode.set(040755);
			ino->flags.set(UBIFS_XATTR_FL);
			ino->compr_type.set(4);
			break;
		case XATTR_NAMES_WRAP:
			/* The two totals sum to 1 in 32 bits. */
			ino->xattr_names.set(0xffffffff);
			ino->xattr_cnt.set(2);
			break;
		case GOOD_LINK:
			ino->mode.set(0120777);
			ino->data_len.set(3);
			memcpy(ino->data, "tgt", 3);
			len += 3;
			break;
		}
		ba.add(ino, len);
	}
	KT_ASSERT_EQ(ba.write(j.v.desc), 0);
	log_image log(j.c, j.v.desc, UBIFS_LOG_LNUM);
	KT_ASSERT_EQ(log.cs(j.c->cmt_no), 0);
	KT_ASSERT_EQ(log.ref(a, 0, BASEHD), 0);

	vfs_mount m(j.v);
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	super_block *sb = m.sb();
	KT_ASSERT_NOT_NULL(sb);
	for (auto &t : cases) {
		u32 inum = first + u32(t.kind);
		u64 mark = ring_mark();
		inode *i = ubifs_iget(sb, inum);
		if (!t.number) {
			KT_ASSERT_FALSE(IS_ERR(i));
			KT_EXPECT_STREQ(static_cast<const char *>(ubifs_inode_of(i)->data), "tgt");
			iput(i);
			continue;
		}
		KT_EXPECT_EQ(PTR_ERR(i), long(-EINVAL));
		char want[64];
		snprintf(want, sizeof(want), "inode %u validation failed, error %d\n", inum, t.number);
		expect_logged(mark, want);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, a_failed_remount_read_write_leaves_a_working_read_only_mount)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	ubifs_fs_info *c = m.info();
	KT_ASSERT_NOT_NULL(c);
	/* No room for even one node: the switch to read-write is refused. */
	ubifs_lp_stats saved = c->lp_stats;
	c->lp_stats.total_free = 0;
	c->lp_stats.total_dirty = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(m.remount(0), long(-ENOSPC));
	expect_logged(mark, "insufficient free space to mount in R/W mode\n");
	KT_EXPECT_EQ(c->ro_mount, 1u);
	KT_EXPECT_NULL(c->bgt);
	/* The journal heads stay with the mount, and the next try works. */
	KT_ASSERT_NOT_NULL(c->jheads);
	c->lp_stats = saved;
	KT_ASSERT_EQ(m.remount(0), 0L);
	KT_EXPECT_EQ(c->ro_mount, 0u);
	KT_EXPECT_NOT_NULL(c->bgt);
	KT_ASSERT_EQ(m.unmount(), 0L);
	KT_EXPECT_EQ(master_flags(m) & UBIFS_MST_DIRTY, 0u);
}

/* The switch back to read-only leaves the flash as a clean unmount would, and drops what only writing needs. */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, a_remount_read_only_writes_a_clean_master_and_drops_the_write_side)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	KT_ASSERT_EQ(m.mount(0), 0L);
	ubifs_fs_info *c = m.info();
	KT_ASSERT_NOT_NULL(c);
	KT_ASSERT_NOT_NULL(c->orph_buf);
	KT_ASSERT_EQ(master_flags(m) & UBIFS_MST_DIRTY, UBIFS_MST_DIRTY);

	KT_ASSERT_EQ(m.remount(MS_RDONLY), 0L);
	KT_EXPECT_EQ(c->ro_mount, 1u);
	KT_EXPECT_NULL(c->bgt);
	KT_EXPECT_NULL(c->orph_buf);
	KT_EXPECT_NULL(c->write_reserve_buf);
	KT_EXPECT_NULL(c->index_leb_buf);
	KT_EXPECT_EQ(master_flags(m) & (UBIFS_MST_DIRTY | UBIFS_MST_NO_ORPHS), UBIFS_MST_NO_ORPHS);
	KT_EXPECT_EQ(master_field(m, __builtin_offsetof(ubifs_mst_node, gc_lnum)), u32(c->gc_lnum));

	/* Shared only as it is mounted: a second read-write mount of it is refused. */
	sys_mkdir("/ub2", 0755);
	char page[8] = {};
	long r = do_mount(m.name, "/ub2", "ubifs", 0, page);
	KT_EXPECT_EQ(r, long(-EBUSY));
	if (!r)
		sys_umount("/ub2", 0);
	sys_rmdir("/ub2");

	KT_ASSERT_EQ(m.remount(0), 0L);
	KT_EXPECT_EQ(c->ro_mount, 0u);
	KT_EXPECT_NOT_NULL(c->bgt);
	KT_EXPECT_NOT_NULL(c->orph_buf);
	KT_EXPECT_EQ(master_flags(m) & UBIFS_MST_DIRTY, UBIFS_MST_DIRTY);
	KT_ASSERT_EQ(m.unmount(), 0L);
}

/*
 * Switches the state of the mount forbids: refused with the reason, the
 * mount left as it was. A read-write mount after a write error keeps the
 * dirty master at unmount, so the next mount recovers.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, switches_a_mount_refuses)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	enum { RO_ERROR, RO_MEDIA, RW_INCOMPAT };
	struct {
		unsigned long from, to;
		int state;
		const char *msg, *msg2;
	} cases[] = {
		{MS_RDONLY, 0, RO_ERROR, "UBIFS: cannot re-mount R/W due to prior errors\n", nullptr},
		{MS_RDONLY, 0, RO_MEDIA, "UBIFS: cannot re-mount R/W - UBI volume is R/O\n", nullptr},
		{MS_RDONLY, 0, RW_INCOMPAT, ": the file-system is not R/W-compatible\n",
		 "UBIFS: on-flash format version is w4/r0, but software only supports up to version w4/r0\n"},
		/* Last: it leaves the master dirty. */
		{0, MS_RDONLY, RO_ERROR, "UBIFS: cannot re-mount R/O due to prior errors\n", nullptr},
	};
	for (auto &t : cases) {
		KT_ASSERT_EQ(m.mount(t.from), 0L);
		ubifs_fs_info *c = m.info();
		KT_ASSERT_NOT_NULL(c);
		if (t.state == RO_ERROR)
			c->ro_error = 1;
		else if (t.state == RO_MEDIA)
			c->ro_media = 1;
		else
			c->rw_incompat = 1;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(m.remount(t.to), long(-EROFS));
		expect_logged(mark, t.msg);
		if (t.msg2)
			expect_logged(mark, t.msg2);
		KT_EXPECT_EQ(c->ro_mount, unsigned(t.from == MS_RDONLY));
		KT_EXPECT_EQ(c->bgt != nullptr, t.from != MS_RDONLY);
		/* After a write error the master is not even tried. */
		mark = ring_mark();
		KT_ASSERT_EQ(m.unmount(), 0L);
		KT_EXPECT_FALSE(ring_logged_since(mark, "failed to write master node"));
	}
	KT_EXPECT_EQ(master_flags(m) & UBIFS_MST_DIRTY, UBIFS_MST_DIRTY);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	expect_logged(mark, "UBIFS: recovery needed\n");
}

/*
 * Only an inode that goes from the flash frees space: evicting one that
 * keeps its links must leave a full volume's no-space state as it was.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, evicting_an_inode_with_links_leaves_the_no_space_state)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	KT_ASSERT_EQ(m.mount(0), 0L);
	ubifs_fs_info *c = m.info();
	super_block *sb = m.sb();
	KT_ASSERT_NOT_NULL(c);
	long fd = sys_open("/ub/kept", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT_GE(fd, 0L);
	KT_ASSERT_EQ(sys_close(unsigned(fd)), 0L);
	KT_ASSERT_EQ(sys_sync(), 0L);
	path p;
	KT_ASSERT_EQ(kern_path("/ub/kept", WALK_FOLLOW, &p), 0);
	unsigned long ino = p.dentry->d_inode->i_ino;
	path_put(&p);

	c->nospace = c->nospace_rp = 1;
	shrink_dcache_sb(sb);
	evict_inodes(sb);
	KT_ASSERT_NULL(ilookup(sb, ino));
	KT_EXPECT_EQ(c->nospace, 1u);
	KT_EXPECT_EQ(c->nospace_rp, 1u);
	c->nospace = c->nospace_rp = 0;
	KT_ASSERT_EQ(m.unmount(), 0L);
}

/* Write-back gives the dirty budget back either way; only an inode that keeps its links reaches the journal. */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, writing_back_an_orphan_writes_nothing_but_releases_its_budget)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	KT_ASSERT_EQ(m.mount(0), 0L);
	ubifs_fs_info *c = m.info();
	KT_ASSERT_NOT_NULL(c);
	long fd = sys_open("/ub/wb", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT_GE(fd, 0L);
	KT_ASSERT_EQ(sys_close(unsigned(fd)), 0L);
	KT_ASSERT_EQ(sys_sync(), 0L);
	path p;
	KT_ASSERT_EQ(kern_path("/ub/wb", WALK_FOLLOW, &p), 0);
	inode *i = p.dentry->d_inode;
	ubifs_inode *ui = ubifs_inode_of(i);
	const unsigned nlinks[] = { 0, 1 };
	for (unsigned nlink : nlinks) {
		long long dd = c->budg_dd_growth;
		ubifs_budget_req req = {};
		req.dirtied_ino = 1;
		KT_ASSERT_EQ(ubifs_budget_space(c, &req), 0);
		KT_ASSERT_GT(c->budg_dd_growth, dd);
		mutex_lock(&ui->ui_mutex);
		ui->dirty = 1;
		mutex_unlock(&ui->ui_mutex);
		set_nlink(i, nlink);
		unsigned long long sqnum = c->max_sqnum;
		KT_EXPECT_EQ(ubifs_write_inode(i, nullptr), 0);
		set_nlink(i, 1);
		KT_EXPECT_EQ(c->max_sqnum > sqnum, nlink != 0);
		KT_EXPECT_EQ(ui->dirty, 0u);
		KT_EXPECT_EQ(c->budg_dd_growth, dd);
	}
	path_put(&p);
	KT_ASSERT_EQ(m.unmount(), 0L);
}

/* Eviction is the last reference's: one still held is reported, and the inode goes all the same. */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_super, evicting_a_referenced_inode_is_reported)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	vfs_mount m(j.v);
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	super_block *sb = m.sb();
	KT_ASSERT_NOT_NULL(sb);
	inode *i = new_inode(sb);
	KT_ASSERT_NOT_NULL(i);
	KT_ASSERT_EQ(i->i_count, 1);
	i->i_state = I_FREEING;
	u64 mark = ring_mark();
	sb->s_op->evict_inode(i);
	expect_logged(mark, "UBIFS assert failed in ubifs_evict_inode at ");
	KT_EXPECT_EQ(i->i_state, (unsigned long)(I_FREEING | I_CLEAR));
	list_del_init(&i->i_sb_list);
	destroy_inode(i);
	KT_ASSERT_EQ(m.unmount(), 0L);
}
