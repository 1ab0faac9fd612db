/*
 * Directory, file and symlink operations on a mounted JFFS2 flash, each
 * checked after a remount (so from the nodes on flash): creating every
 * kind of inode, links, renames over files and directories, unlink and
 * rmdir, readdir positions across a deletion entry, appends and holes,
 * truncation, ioctl, and what fsync reports; the collector's access to
 * a page its writer holds.
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 BLOCK = 0x10000;

struct mounted {
	jfm::flash f{32 * BLOCK, BLOCK};
	bool ok = (f.format(), f.mount() == 0);
};

long nodes_of_inode(jffs2_fs_info *c, unsigned long ino)
{
	jffs2_inode_cache *ic = jffs2_get_ino_cache(c, u32(ino));
	long n = 0;
	if (ic)
		for (jffs2_raw_node_ref *r = ic->nodes; r != jffs2_ic_as_ref(ic); r = r->next_in_inode)
			if (!jffs2_ref_obsolete(r))
				n++;
	return n;
}

bool all_zero(const u8 *p, long from, long to)
{
	for (long i = from; i < to; i++)
		if (p[i])
			return false;
	return true;
}

/* A file of one byte at rel, opened with flags; null when either fails. */
file *one_byte_file(const char *rel, int flags)
{
	if (jfm::write_at(rel, 0, "x", 1) != 1)
		return nullptr;
	file *f = filp_open(jfm::at(rel), flags, 0);
	return IS_ERR(f) ? nullptr : f;
}

unsigned long ino_of(const char *rel)
{
	path p;
	if (kern_path(jfm::at(rel), 0, &p))
		return 0;
	unsigned long ino = p.dentry->d_inode->i_ino;
	path_put(&p);
	return ino;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, every_kind_of_inode_is_made_and_found_again)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	KT_ASSERT_EQ(sys_mkdir(jfm::at("/d"), 0750), 0L);
	KT_ASSERT_EQ(sys_mkdir(jfm::at("/d/e"), 0700), 0L);
	KT_ASSERT_EQ(jfm::write_at("/d/f", 0, "hello", 5), 5L);
	KT_ASSERT_EQ(sys_symlink("d/f", jfm::at("/s")), 0L);
	char target[255];
	memset(target, 't', 254);
	target[254] = 0;
	KT_EXPECT_EQ(sys_symlink(target, jfm::at("/long")), 0L);
	target[253] = 0;
	char over[256];
	memset(over, 'u', 255);
	over[255] = 0;
	KT_EXPECT_EQ(sys_symlink(over, jfm::at("/toolong")), long(-ENAMETOOLONG));
	KT_ASSERT_EQ(sys_mknod(jfm::at("/c4"), int(S_IFCHR | 0600), new_encode_dev(MKDEV(4, 64))), 0L);
	KT_ASSERT_EQ(sys_mknod(jfm::at("/c300"), int(S_IFCHR | 0600), new_encode_dev(MKDEV(300, 1))), 0L);
	KT_ASSERT_EQ(sys_mknod(jfm::at("/p"), int(S_IFIFO | 0644), 0), 0L);
	KT_ASSERT_EQ(sys_link(jfm::at("/d/f"), jfm::at("/hard")), 0L);
	KT_EXPECT_EQ(sys_link(jfm::at("/d"), jfm::at("/dirlink")), long(-EPERM));

	/* The device numbers as stored: two bytes for 4:64, four for a major above 255. */
	jffs2_fs_info *c = m.f.info();
	unsigned long c4 = ino_of("/c4"), c300 = ino_of("/c300");
	KT_EXPECT_EQ(nodes_of_inode(c, c4), 1L);
	KT_ASSERT_EQ(m.f.remount(), 0L);

	static const struct {
		const char *path;
		u32 mode, nlink;
		loff_t size;
		dev_t rdev;
	} want[] = {
		{ "", S_IFDIR | 0755, 4, 0, 0 },
		{ "/d", S_IFDIR | 0750, 3, 0, 0 },
		{ "/d/e", S_IFDIR | 0700, 2, 0, 0 },
		{ "/d/f", S_IFREG | 0644, 2, 5, 0 },
		{ "/hard", S_IFREG | 0644, 2, 5, 0 },
		{ "/s", S_IFLNK | 0777, 1, 3, 0 },
		{ "/long", S_IFLNK | 0777, 1, 254, 0 },
		{ "/c4", S_IFCHR | 0600, 1, 0, MKDEV(4, 64) },
		{ "/c300", S_IFCHR | 0600, 1, 0, MKDEV(300, 1) },
		{ "/p", S_IFIFO | 0644, 1, 0, 0 },
	};
	for (const auto &w : want) {
		printk(KERN_INFO "case: %s\n", w.path);
		jfm::attrs a;
		KT_ASSERT_TRUE(jfm::stat_of(w.path, &a));
		KT_EXPECT_EQ(u32(a.mode), w.mode);
		KT_EXPECT_EQ(a.nlink, w.nlink);
		KT_EXPECT_EQ(a.size, w.size);
		KT_EXPECT_EQ(a.rdev, w.rdev);
	}
	jfm::attrs s;
	KT_ASSERT_TRUE(jfm::stat_of("/s", &s));
	KT_EXPECT_STREQ(s.target, "d/f");
	long len;
	u8 *bytes = jfm::read_all("/s", &len);
	KT_EXPECT_EQ(len, 5L);
	if (bytes)
		KT_EXPECT_MEMEQ(bytes, "hello", 5);
	vfree(bytes);
	KT_EXPECT_FALSE(jfm::stat_of("/toolong", &s));
	KT_EXPECT_FALSE(jfm::stat_of("/dirlink", &s));

	/* The stored forms, read from flash through the inodes' metadata nodes. */
	c = m.f.info();
	const unsigned long inos[] = { c4, c300 };
	for (unsigned long ino : inos) {
		path p;
		KT_ASSERT_EQ(kern_path(jfm::at(ino == c4 ? "/c4" : "/c300"), 0, &p), 0);
		jffs2_i_info *fi = jffs2_inode_info(p.dentry->d_inode);
		u8 raw[4] = {};
		KT_ASSERT_NOT_NULL(fi->metadata);
		u32 size = fi->metadata->size;
		KT_EXPECT_EQ(jffs2_read_dnode(c, fi, fi->metadata, raw, 0, int(size)), 0);
		path_put(&p);
		if (ino == c4) {
			const u8 two[2] = { 0x40, 0x04 };
			KT_EXPECT_EQ(size, 2u);
			KT_EXPECT_MEMEQ(raw, two, 2);
		} else {
			const u8 four[4] = { 0x01, 0x2c, 0x01, 0x00 };
			KT_EXPECT_EQ(size, 4u);
			KT_EXPECT_MEMEQ(raw, four, 4);
		}
	}
}

/* A link whose target is not in memory is an I/O error, to readlink and to a walk through it, and says so. */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, a_link_without_its_target_is_an_io_error)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	KT_ASSERT_EQ(jfm::write_at("/f", 0, "x", 1), 1L);
	KT_ASSERT_EQ(sys_symlink("f", jfm::at("/s")), 0L);
	path p;
	KT_ASSERT_EQ(kern_path(jfm::at("/s"), 0, &p), 0);
	jffs2_i_info *fi = jffs2_inode_info(p.dentry->d_inode);
	u8 *target = fi->target;
	fi->target = nullptr;
	u64 mark = ring_mark();
	char buf[8];
	long ret = sys_readlink(jfm::at("/s"), buf, sizeof(buf));
	path q;
	int walked = kern_path(jfm::at("/s"), WALK_FOLLOW, &q);
	if (!walked)
		path_put(&q);
	fi->target = target;
	path_put(&p);
	KT_EXPECT_EQ(ret, long(-EIO));
	KT_EXPECT_EQ(walked, -EIO);
	KT_EXPECT_EQ(logged_times(mark, "jffs2: jffs2_follow_link(): can't find symlink target\n"), 2);
	KT_EXPECT_EQ(sys_readlink(jfm::at("/s"), buf, sizeof(buf)), 1L);
}

/*
 * A new inode whose number an inode in memory already holds cannot be
 * hashed: the creation fails with EINVAL, quietly, and leaves no name.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, a_new_inode_number_in_use_is_refused)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	file *held = one_byte_file("/a", O_RDONLY);
	KT_ASSERT_NOT_NULL(held);
	jffs2_fs_info *c = m.f.info();
	u32 highest = c->highest_ino;
	c->highest_ino = u32(file_inode(held)->i_ino) - 1;
	KT_EXPECT_EQ(sys_mkdir(jfm::at("/b"), 0755), long(-EINVAL));
	c->highest_ino = highest;
	KT_EXPECT_FALSE(mutex_is_locked(&c->alloc_sem));
	jfm::close(held);
	jfm::attrs a;
	KT_EXPECT_FALSE(jfm::stat_of("/b", &a));
	KT_ASSERT_TRUE(jfm::stat_of("/a", &a));
	KT_EXPECT_EQ(a.size, 1);
}

KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, renames_and_removals_hold_after_a_remount)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	KT_ASSERT_EQ(jfm::write_at("/a", 0, "AAAA", 4), 4L);
	KT_ASSERT_EQ(jfm::write_at("/b", 0, "BB", 2), 2L);
	KT_ASSERT_EQ(sys_mkdir(jfm::at("/full"), 0755), 0L);
	KT_ASSERT_EQ(jfm::write_at("/full/x", 0, "x", 1), 1L);
	KT_ASSERT_EQ(sys_mkdir(jfm::at("/empty"), 0755), 0L);
	KT_ASSERT_EQ(sys_mkdir(jfm::at("/moved"), 0755), 0L);

	/* Over an existing file: the replaced inode loses its link. */
	KT_EXPECT_EQ(sys_rename(jfm::at("/a"), jfm::at("/b")), 0L);
	/* A directory onto a non-empty one: refused before anything is written. */
	KT_EXPECT_EQ(sys_rename(jfm::at("/empty"), jfm::at("/full")), long(-ENOTEMPTY));
	KT_EXPECT_EQ(sys_rmdir(jfm::at("/full")), long(-ENOTEMPTY));
	/* A directory onto an empty one, and into another directory. */
	KT_EXPECT_EQ(sys_rename(jfm::at("/moved"), jfm::at("/empty")), 0L);
	KT_EXPECT_EQ(sys_rename(jfm::at("/empty"), jfm::at("/full/sub")), 0L);
	KT_EXPECT_EQ(sys_unlink(jfm::at("/full/x")), 0L);
	KT_ASSERT_EQ(m.f.remount(), 0L);

	jfm::attrs a;
	KT_EXPECT_FALSE(jfm::stat_of("/a", &a));
	KT_EXPECT_FALSE(jfm::stat_of("/empty", &a));
	KT_EXPECT_FALSE(jfm::stat_of("/moved", &a));
	KT_EXPECT_FALSE(jfm::stat_of("/full/x", &a));
	KT_ASSERT_TRUE(jfm::stat_of("/b", &a));
	KT_EXPECT_EQ(a.size, 4);
	KT_EXPECT_EQ(a.nlink, 1u);
	long len;
	u8 *bytes = jfm::read_all("/b", &len);
	KT_EXPECT_EQ(len, 4L);
	if (bytes)
		KT_EXPECT_MEMEQ(bytes, "AAAA", 4);
	vfree(bytes);
	KT_ASSERT_TRUE(jfm::stat_of("/full", &a));
	KT_EXPECT_EQ(a.nlink, 3u);
	KT_ASSERT_TRUE(jfm::stat_of("", &a));
	KT_EXPECT_EQ(a.nlink, 4u);
	KT_EXPECT_EQ(sys_rmdir(jfm::at("/full/sub")), 0L);
	KT_EXPECT_EQ(sys_rmdir(jfm::at("/full")), 0L);
}

/* Entries in list order from position 2; a deletion entry keeps its place. */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, readdir_positions_count_deletion_entries)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	KT_ASSERT_EQ(jfm::write_at("/one", 0, "1", 1), 1L);
	KT_ASSERT_EQ(jfm::write_at("/two", 0, "2", 1), 1L);
	KT_ASSERT_EQ(jfm::write_at("/three", 0, "3", 1), 1L);
	KT_ASSERT_EQ(m.f.remount(), 0L);
	const char *before = jfm::list_dir("");
	static char kept[256];
	strlcpy(kept, before, sizeof(kept));
	/* The list is in hash order: remove whichever name comes second. */
	const char *second = strchr(strchr(strchr(kept, ' ') + 1, ' ') + 1, ' ') + 1;
	char name[16] = {};
	for (int i = 0; second[i] && second[i] != '@' && i < 15; i++)
		name[i] = second[i];
	char rel[20] = "/";
	strlcat(rel, name, sizeof(rel));
	KT_ASSERT_EQ(sys_unlink(jfm::at(rel)), 0L);
	const char *after = jfm::list_dir("");
	/* ". .. first@2 third@4": the gone name's place stays taken. */
	KT_EXPECT_TRUE(strstr(after, "@4 ") != nullptr);
	KT_EXPECT_TRUE(strstr(after, "@3 ") == nullptr);
	KT_EXPECT_TRUE(strstr(after, name) == nullptr);
	KT_EXPECT_TRUE(strncmp(after, ".@0 ..@1 ", 9) == 0);

	/* A deletion entry at the list's end still takes a place: the walk ends past it. */
	const char *at4 = strstr(after, "@4 ");
	KT_ASSERT_NOT_NULL(at4);
	const char *last = at4;
	while (last > after && last[-1] != ' ')
		last--;
	char third[16] = {};
	size_t n = size_t(at4 - last);
	KT_ASSERT_LT(n, sizeof(third));
	memcpy(third, last, n);
	char rel3[20] = "/";
	strlcat(rel3, third, sizeof(rel3));
	KT_ASSERT_EQ(sys_unlink(jfm::at(rel3)), 0L);
	loff_t end = 0;
	const char *left = jfm::list_dir("", &end);
	KT_EXPECT_TRUE(strstr(left, "@2 ") != nullptr && strstr(left, "@4 ") == nullptr);
	KT_EXPECT_EQ(end, loff_t(5));
}

/*
 * Appends of one byte write one node each until the page is full, and
 * the append that fills it writes the page as one node; a write far past
 * the end first writes a hole up to its page.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, appends_and_holes_read_back)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	static u8 page[4096];
	for (u32 i = 0; i < sizeof(page); i++)
		page[i] = u8(i * 7);
	for (u32 i = 0; i < 4095; i++)
		KT_ASSERT_EQ(jfm::write_at("/app", i, page + i, 1), 1L);
	jffs2_fs_info *c = m.f.info();
	unsigned long ino = ino_of("/app");
	long before = nodes_of_inode(c, ino);
	KT_ASSERT_EQ(jfm::write_at("/app", 4095, page + 4095, 1), 1L);
	/* The last byte's node covers the whole page: every earlier data node goes. */
	KT_EXPECT_LT(nodes_of_inode(c, ino), before);

	KT_ASSERT_EQ(jfm::write_at("/holes", 100000, "end", 3), 3L);
	KT_ASSERT_EQ(m.f.remount(), 0L);

	long len;
	u8 *bytes = jfm::read_all("/app", &len);
	KT_EXPECT_EQ(len, 4096L);
	if (bytes)
		KT_EXPECT_MEMEQ(bytes, page, 4096);
	vfree(bytes);
	bytes = jfm::read_all("/holes", &len);
	KT_ASSERT_EQ(len, 100003L);
	KT_EXPECT_TRUE(all_zero(bytes, 0, 100000));
	KT_EXPECT_MEMEQ(bytes + 100000, "end", 3);
	vfree(bytes);
}

KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, truncation_and_extension_hold)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	static u8 data[10000];
	memset(data, 'q', sizeof(data));
	KT_ASSERT_EQ(jfm::write_at("/t", 0, data, sizeof(data)), 10000L);
	KT_ASSERT_EQ(sys_truncate(jfm::at("/t"), 5000), 0L);
	KT_ASSERT_EQ(jfm::write_at("/g", 0, data, 100), 100L);
	KT_ASSERT_EQ(sys_truncate(jfm::at("/g"), 5000), 0L);
	KT_ASSERT_EQ(jfm::write_at("/z", 0, data, 3000), 3000L);
	KT_ASSERT_EQ(sys_truncate(jfm::at("/z"), 0), 0L);
	KT_ASSERT_EQ(m.f.remount(), 0L);

	long len;
	u8 *bytes = jfm::read_all("/t", &len);
	KT_EXPECT_EQ(len, 5000L);
	if (bytes)
		KT_EXPECT_MEMEQ(bytes, data, 5000);
	vfree(bytes);
	bytes = jfm::read_all("/g", &len);
	KT_ASSERT_EQ(len, 5000L);
	KT_EXPECT_MEMEQ(bytes, data, 100);
	KT_EXPECT_TRUE(all_zero(bytes, 100, 5000));
	vfree(bytes);
	jfm::attrs a;
	KT_ASSERT_TRUE(jfm::stat_of("/z", &a));
	KT_EXPECT_EQ(a.size, 0);
}

KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, ioctl_is_refused_and_fsync_reports_success_on_nor)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	file *f = one_byte_file("/i", O_RDWR);
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x5401, 0), long(-ENOTTY));
	KT_EXPECT_EQ(vfs_fsync(f, 0), 0);
	jfm::close(f);
}

namespace {

int failing_writes;
int (*real_write)(mtd_info *, u64, size_t, size_t *, const u8 *);
/* Page writes of the write buffer fail while failing_writes lasts; clean markers still go out. */
int write_that_fails(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	if (failing_writes && len == m->writesize) {
		failing_writes--;
		*retlen = 0;
		return -EIO;
	}
	return real_write(m, to, len, retlen, buf);
}

} // namespace

namespace {

/* Vector writes that go out before every later one fails with nothing written; -1 for none failing. */
int writes_to_pass = -1;
int writev_then_fail(mtd_info *m, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	*retlen = 0;
	if (!writes_to_pass)
		return -EIO;
	if (writes_to_pass > 0)
		writes_to_pass--;
	for (unsigned long i = 0; i < count; i++) {
		size_t done;
		int err = mtd_write(m, to + *retlen, vecs[i].iov_len, &done, static_cast<const u8 *>(vecs[i].iov_base));
		*retlen += done;
		if (err)
			return err;
	}
	return 0;
}

} // namespace

/*
 * The new name is written first and the old one removed after: when the
 * removal fails the file has both names, and the new dentry stayed
 * negative (or on the replaced inode) while the flash named the file.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, a_rename_whose_unlink_failed_left_the_new_name_unattached)
{
	for (int over = 0; over < 2; over++) {
		printk(KERN_INFO "case: %s\n", over ? "over a file" : "to a new name");
		mounted m;
		KT_ASSERT_TRUE(m.ok);
		KT_ASSERT_EQ(jfm::write_at("/a", 0, "AAAA", 4), 4L);
		if (over)
			KT_ASSERT_EQ(jfm::write_at("/b", 0, "BB", 2), 2L);
		jfm::attrs a;
		/* A lookup of the new name first, so a dentry for it is cached. */
		KT_EXPECT_EQ(jfm::stat_of("/b", &a), over == 1);
		unsigned long ino = ino_of("/a");
		m.f.dev.mtd.writev = writev_then_fail;
		writes_to_pass = 1;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(sys_rename(jfm::at("/a"), jfm::at("/b")), long(-EIO));
		writes_to_pass = -1;
		m.f.dev.mtd.writev = nullptr;
		KT_EXPECT_TRUE(ring_logged_since(mark, "Link succeeded, unlink failed (err -5). You now have a hard link\n"));
		KT_EXPECT_EQ(ino_of("/b"), ino);
		KT_EXPECT_EQ(ino_of("/a"), ino);
		KT_ASSERT_TRUE(jfm::stat_of("/b", &a));
		KT_EXPECT_EQ(a.size, 4);
		KT_EXPECT_EQ(a.nlink, 2u);
		KT_ASSERT_EQ(m.f.remount(), 0L);
		KT_EXPECT_EQ(ino_of("/b"), ino);
		KT_ASSERT_TRUE(jfm::stat_of("/a", &a));
		KT_EXPECT_EQ(a.nlink, 2u);
	}
}

/*
 * On NOR flash behind a write buffer, a page that fails to go out while
 * fsync or sync flushes it is that call's error, not a success.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, fsync_and_sync_report_a_failed_flush)
{
	jfm::flash f(32 * BLOCK, BLOCK);
	f.dev.mtd.flags = MTD_FLAG_WRITEABLE;
	f.dev.mtd.writesize = f.dev.mtd.writebufsize = 64;
	KT_ASSERT_EQ(f.mount(), 0L);
	KT_ASSERT_NOT_NULL(f.info()->wbuf);
	real_write = f.dev.mtd.write;
	f.dev.mtd.write = write_that_fails;

	file *fl = filp_open(jfm::at("/w"), O_RDWR | O_CREAT, 0644);
	KT_ASSERT_FALSE(IS_ERR(fl));
	KT_ASSERT_EQ(kernel_write(fl, "x", 1, 0), 1L);
	KT_ASSERT_NE(f.info()->wbuf_used, 0u);
	failing_writes = 1;
	KT_EXPECT_EQ(vfs_fsync(fl, 0), -EIO);
	failing_writes = 0;

	KT_ASSERT_EQ(kernel_write(fl, "y", 1, 1), 1L);
	KT_ASSERT_NE(f.info()->wbuf_used, 0u);
	failing_writes = 1;
	path p;
	KT_ASSERT_EQ(kern_path(jfm::MNT, WALK_FOLLOW, &p), 0);
	KT_EXPECT_EQ(jffs2_sync_fs(p.dentry->d_sb, 1), -EIO);
	path_put(&p);
	failing_writes = 0;
	jfm::close(fl);
}

namespace {

jffs2_fs_info *fetch_c;
jffs2_i_info *fetch_f;
u8 *fetched;

long fetch_first_page(void *)
{
	unsigned long priv;
	fetched = jffs2_gc_fetch_page(fetch_c, fetch_f, 100, &priv);
	if (!IS_ERR(fetched))
		jffs2_gc_release_page(fetch_c, fetched, &priv);
	return 0;
}

} // namespace

/*
 * A writer short of space collects from its write_end, holding the page
 * it writes locked, and the node the collector moves may lie in that
 * page: the collector takes the up-to-date page as it is, without waiting
 * for a lock its own task holds.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_ops, the_collector_takes_a_page_its_writer_holds_locked)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok);
	static u8 data[4096];
	for (u32 i = 0; i < sizeof(data); i++)
		data[i] = u8(i * 13);
	KT_ASSERT_EQ(jfm::write_at("/w", 0, data, sizeof(data)), long(sizeof(data)));
	file *f = filp_open(jfm::at("/w"), O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	page *pg = find_lock_page(i->i_mapping, 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_TRUE(PageUptodate(pg));
	fetch_c = m.f.info();
	fetch_f = jffs2_inode_info(i);
	fetched = nullptr;
	sleept::thread *t = sleept::spawn(fetch_first_page);
	KT_ASSERT_NOT_NULL(t);
	bool done = t->done;
	unlock_page(pg);
	sleept::settle();
	KT_EXPECT_TRUE(done);
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(fetched, static_cast<u8 *>(page_address(pg)));
	if (!IS_ERR_OR_NULL(fetched))
		KT_EXPECT_MEMEQ(fetched, data, sizeof(data));
	page_cache_release(pg);
	jfm::close(f);
}
