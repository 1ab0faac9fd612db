/*
 * tmpfs: mount options and their messages, the block and inode limits
 * with the statfs figures, remount, directories and symlinks, holes,
 * truncation, hole punching and fallocate, seeking over data and holes.
 */
#include <qarno/attr.h>
#include <qarno/binfmts.h>
#include <qarno/syscalls.h>
#include <qarno/capability.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/exportfs.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/namespace_ops.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/pipe.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/splice.h>
#include <qarno/string.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/mm/shmem_fixture.h"

using shmt::bytes_of;

namespace {

const char *shown_options(vfsmount *mnt)
{
	static char text[96];
	seq_file m = {};
	m.buf = text;
	m.size = sizeof(text) - 1;
	KT_EXPECT_EQ(mnt->mnt_sb->s_op->show_options(&m, mnt->mnt_root), 0);
	text[m.count] = 0;
	return text;
}

} // namespace

KTEST(mm_shmem, mount_options_set_the_limits_and_owner_or_refuse_with_their_message)
{
	const unsigned long half = totalram_pages / 2;
	const struct {
		const char *options;
		long err;
		unsigned long blocks, inodes;
		u16 mode;
		u32 uid, gid;
		const char *shown_or_logged;
	} cases[] = {
		{ nullptr, 0, half, half, 01777, 0, 0, "" },
		{ "size=1k", 0, 1, half, 01777, 0, 0, ",size=4k" },
		{ "size=0,nr_inodes=0", 0, 0, 0, 01777, 0, 0, ",size=0k,nr_inodes=0" },
		{ "size=50%", 0, (totalram_pages * 50 + 99) / 100, half, 01777, 0, 0, nullptr },
		{ "nr_blocks=10,nr_inodes=3k,mode=10700,uid=0x10,gid=012", 0, 10, 3072, 0700, 16, 10,
		  ",size=40k,nr_inodes=3072,mode=700,uid=16,gid=10" },
		{ ",,size=2m,", 0, 512, half, 01777, 0, 0, ",size=2048k" },
		{ "size", -EINVAL, 0, 0, 0, 0, 0, "tmpfs: No value for mount option 'size'\n" },
		{ "nosuch=1", -EINVAL, 0, 0, 0, 0, 0, "tmpfs: Bad mount option nosuch\n" },
		{ "size=10q", -EINVAL, 0, 0, 0, 0, 0, "tmpfs: Bad value '10q' for mount option 'size'\n" },
		{ "uid=-1", -EINVAL, 0, 0, 0, 0, 0, "tmpfs: Bad value '-1' for mount option 'uid'\n" },
		{ "mode=8", -EINVAL, 0, 0, 0, 0, 0, "tmpfs: Bad value '8' for mount option 'mode'\n" },
		/* A comma before a digit stays in the value: one refused item, not two. */
		{ "mpol=bind:0,2", -EINVAL, 0, 0, 0, 0, 0, "tmpfs: Bad value 'bind:0,2' for mount option 'mpol'\n" },
	};
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		vfsmount *m = shmt::new_instance(c.options);
		if (c.err) {
			KT_EXPECT_EQ(PTR_ERR(m), c.err);
			size_t len;
			if (!ring_logged_since(mark, c.shown_or_logged))
				KT_EXPECT_STREQ(ring_text_since(mark, &len), c.shown_or_logged);
			continue;
		}
		KT_ASSERT_FALSE(IS_ERR(m));
		shmem_sb_info *s = SHMEM_SB(m->mnt_sb);
		if (s->max_blocks != c.blocks || s->max_inodes != c.inodes)
			printk(KERN_ERR "case: %s\n", c.options ? c.options : "(none)");
		KT_EXPECT_EQ(s->max_blocks, c.blocks);
		KT_EXPECT_EQ(s->max_inodes, c.inodes);
		KT_EXPECT_EQ(s->free_inodes, c.inodes ? c.inodes - 1 : 0ul); /* the root takes one */
		inode *root = m->mnt_root->d_inode;
		KT_EXPECT_EQ(root->i_mode, S_IFDIR | c.mode);
		KT_EXPECT_EQ(root->i_uid, c.uid);
		KT_EXPECT_EQ(root->i_gid, c.gid);
		KT_EXPECT_EQ(root->i_size, 40ll);
		if (c.shown_or_logged)
			KT_EXPECT_STREQ(shown_options(m), c.shown_or_logged);
		mntput(m);
	}
}

KTEST(mm_shmem, an_instance_is_set_up_for_memory_and_swap)
{
	vfsmount *m = shmt::new_instance(nullptr);
	KT_ASSERT_FALSE(IS_ERR(m));
	super_block *sb = m->mnt_sb;
	KT_EXPECT_EQ(sb->s_magic, 0x01021994ul);
	KT_EXPECT_EQ(sb->s_maxbytes, 0x7ffffffffffll);
	KT_EXPECT_EQ(sb->s_blocksize, 4096ul);
	KT_EXPECT_EQ(sb->s_time_gran, 1u);
	KT_EXPECT_TRUE(sb->s_flags & MS_NOSEC);
	KT_EXPECT_EQ(m->mnt_root->d_inode->i_mapping->backing_dev_info, &shmem_backing_dev_info);
	KT_EXPECT_EQ(shmem_fs_type.fs_flags, 0x8u);
	mntput(m);
	/* The internal mount has no limits at all. */
	KT_EXPECT_EQ(SHMEM_SB(shm_mnt->mnt_sb)->max_blocks, 0ul);
	KT_EXPECT_EQ(SHMEM_SB(shm_mnt->mnt_sb)->max_inodes, 0ul);
}

KTEST(mm_shmem, the_size_limit_gives_enospc_and_statfs_counts_exactly)
{
	shmt::tmpfs fs("size=40k,nr_inodes=4");
	KT_ASSERT_NOT_NULL(fs.mnt);
	kstatfs st = fs.statfs();
	KT_EXPECT_EQ(st.f_type, 0x01021994l);
	KT_EXPECT_EQ(st.f_bsize, 4096l);
	KT_EXPECT_EQ(st.f_namelen, 255l);
	KT_EXPECT_EQ(st.f_blocks, 10ull);
	KT_EXPECT_EQ(st.f_bfree, 10ull);
	KT_EXPECT_EQ(st.f_bavail, 10ull);
	KT_EXPECT_EQ(st.f_files, 4ull);
	KT_EXPECT_EQ(st.f_ffree, 3ull);

	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	for (int n = 0; n < 10; n++)
		KT_EXPECT_EQ(kernel_write(f, bytes_of('a'), 4096, (loff_t)n * 4096), 4096);
	/* The eleventh page has no block left: nothing of it is written. */
	KT_EXPECT_EQ(kernel_write(f, bytes_of('b'), 4096, 10 * 4096), -ENOSPC);
	KT_EXPECT_EQ(file_inode(f)->i_size, 40960ll);
	KT_EXPECT_EQ(file_inode(f)->i_blocks, 80ull);
	st = fs.statfs();
	KT_EXPECT_EQ(st.f_bfree, 0ull);
	KT_EXPECT_EQ(st.f_ffree, 2ull);

	/* Inodes: two more names take the rest, the next one finds none. */
	KT_EXPECT_EQ(fs.t.create("/t/b"), 0);
	KT_EXPECT_EQ(fs.t.mkdir("/t/c"), 0);
	KT_EXPECT_EQ(fs.t.create("/t/d"), -ENOSPC);
	KT_EXPECT_EQ(fs.statfs().f_ffree, 0ull);

	/* Shrinking gives the blocks back at once. */
	KT_EXPECT_EQ(do_truncate(f->f_path.dentry, 4097, 0, f), 0);
	KT_EXPECT_EQ(fs.statfs().f_bfree, 8ull);
	KT_EXPECT_EQ(file_inode(f)->i_blocks, 16ull);
	shmt::close(f);
}

namespace {

int remount(vfsmount *mnt, const char *options)
{
	static char opts[64];
	super_block *sb = mnt->mnt_sb;
	int flags = 0;
	return sb->s_op->remount_fs(sb, &flags, strcpy(opts, options));
}

} // namespace

KTEST(mm_shmem, remount_changes_limits_that_fit_what_is_in_use)
{
	shmt::tmpfs fs("size=16k,nr_inodes=4,mode=700");
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(kernel_write(f, bytes_of('a'), 4096, 0), 4096);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('a'), 4096, 4096), 4096);
	shmt::close(f);
	KT_EXPECT_EQ(fs.t.create("/t/b"), 0);
	const struct {
		const char *options;
		int err;
		unsigned long blocks, inodes, free_inodes;
	} cases[] = {
		{ "size=4k", -EINVAL, 4, 4, 1 },              /* below the 2 blocks in use */
		{ "nr_inodes=2", -EINVAL, 4, 4, 1 },          /* below the 3 inodes in use */
		{ "size=0", -EINVAL, 4, 4, 1 },               /* 0 is below what is in use too */
		{ "nr_blocks=5,mpol=x", -EINVAL, 4, 4, 1 },   /* all or nothing */
		{ "size=8k,nr_inodes=3", 0, 2, 3, 0 },
		{ "mode=777,uid=5,nr_blocks=3", 0, 3, 3, 0 }, /* mode and owner stay as mounted */
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(remount(fs.mnt, c.options), c.err);
		if (fs.sbinfo->max_blocks != c.blocks || fs.sbinfo->free_inodes != c.free_inodes)
			printk(KERN_ERR "case: %s\n", c.options);
		KT_EXPECT_EQ(fs.sbinfo->max_blocks, c.blocks);
		KT_EXPECT_EQ(fs.sbinfo->max_inodes, c.inodes);
		KT_EXPECT_EQ(fs.sbinfo->free_inodes, c.free_inodes);
	}
	KT_EXPECT_EQ(fs.mnt->mnt_root->d_inode->i_mode, S_IFDIR | 0700);
	KT_EXPECT_EQ(fs.mnt->mnt_root->d_inode->i_uid, 0u);

	/* Counting starts with the instance: an unlimited one cannot be limited later. */
	vfsmount *m = shmt::new_instance("size=0,nr_inodes=0");
	KT_ASSERT_FALSE(IS_ERR(m));
	KT_EXPECT_EQ(remount(m, "size=10m"), -EINVAL);
	KT_EXPECT_EQ(remount(m, "nr_inodes=10"), -EINVAL);
	KT_EXPECT_EQ(remount(m, "size=0"), 0);
	mntput(m);
}

KTEST(mm_shmem, directories_count_20_bytes_a_name_and_links_take_inodes)
{
	shmt::tmpfs fs("nr_inodes=4");
	KT_ASSERT_NOT_NULL(fs.mnt);
	inode *root = fs.mnt->mnt_root->d_inode;
	KT_EXPECT_EQ(fs.t.mkdir("/t/d"), 0);
	KT_EXPECT_EQ(fs.t.create("/t/d/f"), 0);
	KT_EXPECT_EQ(root->i_size, 60ll);
	KT_EXPECT_EQ(fs.at("/t/d")->i_size, 60ll);
	KT_EXPECT_EQ(root->i_nlink, 3u);
	/* The last free inode goes to a link; the next link finds none. */
	KT_EXPECT_EQ(sys_link("/t/d/f", "/t/g"), 0l);
	KT_EXPECT_EQ(fs.sbinfo->free_inodes, 0ul);
	KT_EXPECT_EQ(sys_link("/t/d/f", "/t/h"), -(long)ENOSPC);
	KT_EXPECT_EQ(root->i_size, 80ll);
	KT_EXPECT_EQ(sys_rmdir("/t/d"), -(long)ENOTEMPTY);
	/* Unlinking one of two names gives the link's inode back. */
	KT_EXPECT_EQ(sys_unlink("/t/g"), 0l);
	KT_EXPECT_EQ(fs.sbinfo->free_inodes, 1ul);
	KT_EXPECT_EQ(sys_rename("/t/d/f", "/t/f"), 0l);
	KT_EXPECT_EQ(fs.at("/t/d")->i_size, 40ll);
	KT_EXPECT_EQ(root->i_size, 80ll);
	KT_EXPECT_EQ(sys_rmdir("/t/d"), 0l);
	KT_EXPECT_EQ(root->i_size, 60ll);
	KT_EXPECT_EQ(root->i_nlink, 2u);
	KT_EXPECT_EQ(sys_unlink("/t/f"), 0l);
	KT_EXPECT_EQ(fs.sbinfo->free_inodes, 3ul);
}

KTEST(mm_shmem, short_symlink_targets_stay_in_the_inode_longer_ones_take_a_page)
{
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	KT_EXPECT_EQ(fs.t.create("/t/f"), 0);
	static char target[4100];
	const struct {
		unsigned len; /* of the target, without its NUL */
		int err;
		bool inline_text;
	} cases[] = {
		{ 127, 0, true },
		{ 128, 0, false },
		{ 4095, 0, false },
		{ 4096, -ENAMETOOLONG, false },
	};
	int n = 0;
	for (const auto &c : cases) {
		/* "/t/f" padded with slashes: any length still names f. */
		memset(target, '/', c.len);
		memcpy(target + c.len - 4, "/t/f", 4);
		target[c.len] = 0;
		char name[16];
		snprintf(name, sizeof(name), "/t/l%d", n++);
		KT_EXPECT_EQ(fs.t.symlink(name, target), c.err);
		if (c.err)
			continue;
		inode *l = fs.at(name);
		(void)l;
		path p;
		KT_ASSERT_EQ(kern_path(name, 0, &p), 0);
		inode *li = p.dentry->d_inode;
		KT_EXPECT_EQ(li->i_mode, S_IFLNK | 0777);
		KT_EXPECT_EQ(li->i_size, (loff_t)c.len);
		KT_EXPECT_EQ(SHMEM_I(li)->symlink != nullptr, c.inline_text);
		KT_EXPECT_EQ(li->i_mapping->nrpages, c.inline_text ? 0ul : 1ul);
		path_put(&p);
		/* A walk through it reaches the file. */
		KT_EXPECT_EQ(fs.at(name), fs.at("/t/f"));
	}
}

KTEST(mm_shmem, holes_read_as_zeros_without_pages_and_one_byte_takes_one_page)
{
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, "x", 1, 3 * 4096 + 5), 1);
	KT_EXPECT_EQ(i->i_size, 3 * 4096 + 6ll);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 1ul);
	KT_EXPECT_EQ(i->i_blocks, 8ull);
	{
		shmt::user_reads u;
		KT_EXPECT_EQ(u.read(f, 4000, 8192), 8192);
		static const char zeros[8192] = {};
		KT_EXPECT_MEMEQ(shmt::ubuf, zeros, 8192);
		KT_EXPECT_EQ(i->i_mapping->nrpages, 1ul);
		/* The read stops at the size, past the written byte. */
		KT_EXPECT_EQ(u.read(f, 3 * 4096 + 4, 100), 2);
		KT_EXPECT_MEMEQ(shmt::ubuf, "\0x\x5a", 3);
		KT_EXPECT_EQ(u.read(f, 3 * 4096 + 6, 100), 0);
	}
	/* Data and holes: the only data is page 3; a file of holes has no data at all. */
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_DATA), 3 * 4096ll);
	KT_EXPECT_EQ(vfs_llseek(f, 3 * 4096 + 1, SEEK_DATA), 3 * 4096 + 1ll);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_HOLE), 0ll);
	KT_EXPECT_EQ(vfs_llseek(f, 3 * 4096, SEEK_HOLE), 3 * 4096 + 6ll);
	KT_EXPECT_EQ(vfs_llseek(f, 3 * 4096 + 6, SEEK_DATA), -(loff_t)ENXIO);
	KT_EXPECT_EQ(vfs_llseek(f, -1, SEEK_HOLE), -(loff_t)EINVAL);
	file *g = fs.open("/t/holes");
	KT_ASSERT_FALSE(IS_ERR(g));
	KT_EXPECT_EQ(do_truncate(g->f_path.dentry, 5 * 4096, 0, g), 0);
	KT_EXPECT_EQ(vfs_llseek(g, 0, SEEK_DATA), -(loff_t)ENXIO);
	KT_EXPECT_EQ(vfs_llseek(g, 0, SEEK_HOLE), 0ll);
	for (int n = 0; n < 5; n++)
		KT_EXPECT_EQ(kernel_write(g, bytes_of('g'), 4096, (loff_t)n * 4096), 4096);
	KT_EXPECT_EQ(vfs_llseek(g, 0, SEEK_HOLE), 5 * 4096ll);
	shmt::close(g);
	shmt::close(f);
}

KTEST(mm_shmem, truncation_and_punched_holes_free_pages_and_zero_the_partial_ones)
{
	shmt::tmpfs fs("size=64k");
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	for (int n = 0; n < 8; n++)
		KT_EXPECT_EQ(kernel_write(f, bytes_of(char('a' + n)), 4096, (loff_t)n * 4096), 4096);
	/* A hole from the middle of page 1 to the middle of page 5: pages 2-4 go, 1 and 5 are cut. */
	KT_EXPECT_EQ(do_fallocate(f, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096 + 100, 4 * 4096), 0);
	KT_EXPECT_EQ(i->i_size, 8 * 4096ll);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 5ul);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 5ull);
	{
		/* Read into user memory: a kernel read would fill the hole with pages. */
		shmt::user_reads u;
		KT_EXPECT_EQ(u.read(f, 4096 + 99, 2), 2);
		KT_EXPECT_MEMEQ(shmt::ubuf, "b\0", 2);
		KT_EXPECT_EQ(u.read(f, 3 * 4096, 1), 1);
		KT_EXPECT_EQ(shmt::ubuf[0], 0);
		KT_EXPECT_EQ(u.read(f, 5 * 4096 + 99, 2), 2);
		KT_EXPECT_MEMEQ(shmt::ubuf, "\0f", 2);
		KT_EXPECT_EQ(i->i_mapping->nrpages, 5ul);
	}
	/* A hole within one page only zeroes. */
	KT_EXPECT_EQ(do_fallocate(f, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 7 * 4096 + 10, 10), 0);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 5ul);
	/* Shrinking into page 6 cuts it and removes page 7. */
	KT_EXPECT_EQ(do_truncate(f->f_path.dentry, 6 * 4096 + 1, 0, f), 0);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 4ul);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 4ull);
	KT_EXPECT_EQ(do_truncate(f->f_path.dentry, 7 * 4096, 0, f), 0);
	static char back[4096];
	KT_EXPECT_EQ(kernel_read(f, 6 * 4096, back, 4096), 4096);
	KT_EXPECT_EQ(back[0], 'g');
	KT_EXPECT_EQ(back[1], 0);
	shmt::close(f);
	KT_EXPECT_EQ(sys_unlink("/t/a"), 0l);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 0ull);
}

KTEST(mm_shmem, fallocate_reserves_pages_and_a_failed_call_takes_back_what_it_added)
{
	shmt::tmpfs fs("size=24k");
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('w'), 4096, 4096), 4096);
	/* More than the limit at all is refused before anything is done. */
	KT_EXPECT_EQ(do_fallocate(f, 0, 0, 7 * 4096), -ENOSPC);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 1ul);
	KT_EXPECT_EQ(do_fallocate(f, FALLOC_FL_KEEP_SIZE, 0, 4 * 4096), 0);
	KT_EXPECT_EQ(i->i_size, 8192ll);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 4ul);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 4ull);
	/* Reserved pages are holes to readers and to seeks. */
	page *pg = find_get_page(i->i_mapping, 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_FALSE(PageUptodate(pg));
	page_cache_release(pg);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_DATA), 4096ll);
	static char back[4096];
	KT_EXPECT_EQ(kernel_read(f, 0, back, 4096), 4096);
	KT_EXPECT_MEMEQ(back, bytes_of(0), 4096);
	KT_EXPECT_EQ(sys_unlink("/t/a"), 0l);
	shmt::close(f);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 0ull);

	/* Two blocks held elsewhere: a fallocate of five pages runs out at its fourth new page. */
	file *other = fs.open("/t/other");
	KT_ASSERT_FALSE(IS_ERR(other));
	KT_EXPECT_EQ(kernel_write(other, bytes_of('o'), 4096, 0), 4096);
	KT_EXPECT_EQ(kernel_write(other, bytes_of('o'), 4096, 4096), 4096);
	f = fs.open("/t/b");
	KT_ASSERT_FALSE(IS_ERR(f));
	i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('w'), 4096, 0), 4096);
	KT_EXPECT_EQ(do_fallocate(f, 0, 0, 5 * 4096), -ENOSPC);
	/* The pages it added are gone; the written page and the size are as they were. */
	KT_EXPECT_EQ(i->i_size, 4096ll);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 1ul);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 3ull);
	KT_EXPECT_EQ(kernel_read(f, 0, back, 4096), 4096);
	KT_EXPECT_MEMEQ(back, bytes_of('w'), 4096);
	shmt::close(f);
	shmt::close(other);
}

namespace {

file *punched;

long punch_all(void *)
{
	return do_fallocate(punched, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 16 * 4096);
}

} // namespace

KTEST(mm_shmem, a_hole_punch_ends_while_another_task_keeps_faulting_the_hole)
{
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	punched = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(punched));
	inode *i = file_inode(punched);
	for (int n = 0; n < 16; n++)
		KT_EXPECT_EQ(kernel_write(punched, bytes_of('p'), 4096, (loff_t)n * 4096), 4096);
	/* Page 8 is busy: the punch's first walk passes it, its second waits for it. */
	page *held = find_lock_page(i->i_mapping, 8);
	KT_ASSERT_NOT_NULL(held);
	sleept::thread *t = sleept::spawn(punch_all);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_FALSE(t->done);
	/* Each time the punch waits, another page appears in the hole, busy again, and the old one is let go. */
	int rounds = 0;
	while (!t->done && rounds < 5) {
		page *next;
		KT_ASSERT_EQ(shmem_getpage(i, (pgoff_t)rounds, &next, SGP_CACHE, nullptr), 0);
		unlock_page(held);
		page_cache_release(held);
		held = next;
		rounds++;
		sleept::settle();
	}
	/* One walk after the wait, and the punch is done: what came in behind it stays. */
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(rounds, 1);
	KT_EXPECT_EQ(t->result, 0l);
	unlock_page(held);
	page_cache_release(held);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 1ul);
	shmt::close(punched);
}

namespace {

/* What reclaim leaves when it has written page index of i to swap: the entry in the page's slot. */
void as_if_swapped_out(inode *i, pgoff_t index, unsigned long entry)
{
	address_space *mapping = i->i_mapping;
	page *pg = find_lock_page(mapping, index);
	KT_ASSERT_NOT_NULL(pg);
	{
		guard<irqsave> g;
		radix_tree_replace_slot(radix_tree_lookup_slot(&mapping->page_tree, index), swp_to_radix_entry(entry));
		pg->mapping = nullptr;
		mapping->nrpages--;
		__dec_zone_page_state(pg, NR_FILE_PAGES);
		__dec_zone_page_state(pg, NR_SHMEM);
	}
	page_cache_release(pg); /* the cache's reference */
	SHMEM_I(i)->swapped++;
	shmem_recalc_inode(i);
	unlock_page(pg);
	page_cache_release(pg);
}

} // namespace

KTEST(mm_shmem, swap_entries_count_as_blocks_and_data_and_go_with_the_range)
{
	shmt::tmpfs fs("size=16k");
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	for (int n = 0; n < 3; n++)
		KT_EXPECT_EQ(kernel_write(f, bytes_of('s'), 4096, (loff_t)n * 4096), 4096);
	as_if_swapped_out(i, 1, 0x1234);
	/* Still allocated: the block stays used, the limit stays where it was. */
	KT_EXPECT_EQ(i->i_mapping->nrpages, 2ul);
	KT_EXPECT_EQ(SHMEM_I(i)->alloced, 3ul);
	KT_EXPECT_EQ(i->i_blocks, 24ull);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 3ull);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('s'), 4096, 3 * 4096), 4096);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('s'), 4096, 4 * 4096), -ENOSPC);
	/* A swapped page is data to a seek. */
	KT_EXPECT_EQ(do_fallocate(f, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_DATA), 4096ll);
	KT_EXPECT_EQ(vfs_llseek(f, 4096, SEEK_HOLE), 4 * 4096ll);
	/* A failed read of it (no swap to read from here) gives no page and keeps the entry. */
	page *pg = nullptr;
	KT_EXPECT_EQ(shmem_getpage(i, 1, &pg, SGP_CACHE, nullptr), -ENOMEM);
	KT_EXPECT_NULL(pg);
	/* Truncation frees the entry and gives its block back. */
	KT_EXPECT_EQ(do_truncate(f->f_path.dentry, 4096, 0, f), 0);
	KT_EXPECT_NULL(find_get_page(i->i_mapping, 1));
	KT_EXPECT_EQ(SHMEM_I(i)->swapped, 0ul);
	KT_EXPECT_EQ(SHMEM_I(i)->alloced, 0ul);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 0ull);
	KT_EXPECT_EQ(i->i_blocks, 0ull);
	shmt::close(f);
}

KTEST(mm_shmem, undoing_a_fallocation_leaves_written_pages_and_swap_entries)
{
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('w'), 4096, 0), 4096);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('w'), 4096, 4096), 4096);
	as_if_swapped_out(i, 1, 0x99);
	KT_EXPECT_EQ(do_fallocate(f, FALLOC_FL_KEEP_SIZE, 2 * 4096, 2 * 4096), 0);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 3ul);
	shmem_undo_range(i, 0, 4 * 4096 - 1, true);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 1ul);
	page *pg = find_get_page(i->i_mapping, 0);
	KT_EXPECT_TRUE(pg && PageUptodate(pg));
	if (pg)
		page_cache_release(pg);
	KT_EXPECT_EQ(find_get_page(i->i_mapping, 1), static_cast<page *>(swp_to_radix_entry(0x99)));
	KT_EXPECT_EQ(SHMEM_I(i)->swapped, 1ul);
	KT_EXPECT_EQ(SHMEM_I(i)->alloced, 2ul);
	shmt::close(f);
}

KTEST(mm_shmem, writepage_keeps_a_page_that_cannot_go_to_swap)
{
	kt_expect_warning("shmem_writepage");
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('k'), 4096, 0), 4096);
	page *pg = find_lock_page(i->i_mapping, 0);
	KT_ASSERT_NOT_NULL(pg);
	clear_page_bit(pg, PG_dirty);
	/* Reclaim with no swap at all: dirty again, still locked, kept active. */
	writeback_control reclaim = {};
	reclaim.for_reclaim = 1;
	KT_EXPECT_EQ(shmem_writepage(pg, &reclaim), AOP_WRITEPAGE_ACTIVATE);
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_TRUE(PageLocked(pg));
	/* Anyone else but reclaim is warned once, and gets the page back unlocked. */
	clear_page_bit(pg, PG_dirty);
	u64 mark = ring_mark();
	writeback_control other = {};
	long saved = total_swap_pages;
	total_swap_pages = 1;
	KT_EXPECT_EQ(shmem_writepage(pg, &other), 0);
	total_swap_pages = saved;
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_FALSE(PageLocked(pg));
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "mm/shmem:806 shmem_writepage"));
	KT_EXPECT_EQ(i->i_mapping->nrpages, 1ul);
	page_cache_release(pg);
	shmt::close(f);
}

KTEST(mm_shmem, splice_read_hands_the_files_own_pages_with_holes_filled_and_the_last_cut)
{
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/s");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_ASSERT_NOT_NULL(f->f_op->splice_read);
	/* Page 0 written, page 1 a hole, page 2 fallocated and never written. */
	KT_EXPECT_EQ(kernel_write(f, bytes_of('a'), 4096, 0), 4096);
	KT_EXPECT_EQ(do_fallocate(f, 0, 2 * 4096, 100), 0);
	KT_EXPECT_EQ(i->i_size, 2 * 4096 + 100ll);
	pipe_info *pipe = alloc_pipe_info(nullptr);
	KT_ASSERT_NOT_NULL(pipe);
	pipe->readers = 1;
	loff_t pos = 100;
	KT_EXPECT_EQ(f->f_op->splice_read(f, &pos, pipe, 64 * 4096, 0), 2 * 4096l);
	KT_EXPECT_EQ(pos, 2 * 4096 + 100ll);
	KT_ASSERT_EQ(pipe->nrbufs, 3u);
	const unsigned offsets[] = { 100, 0, 0 }, lens[] = { 3996, 4096, 100 };
	for (unsigned n = 0; n < 3; n++) {
		pipe_buffer *b = &pipe->bufs[n];
		KT_EXPECT_EQ(b->offset, offsets[n]);
		KT_EXPECT_EQ(b->len, lens[n]);
		KT_EXPECT_TRUE(b->ops == &page_cache_pipe_buf_ops);
		KT_EXPECT_TRUE(PageUptodate(b->pg));
		page *cached = find_get_page(i->i_mapping, n);
		KT_EXPECT_TRUE(cached == b->pg);
		if (cached)
			page_cache_release(cached);
		KT_EXPECT_EQ(static_cast<u8 *>(page_address(b->pg))[n ? 0 : 4095], n ? 0 : 'a');
	}
	KT_EXPECT_EQ(i->i_mapping->nrpages, 3ul);
	KT_EXPECT_EQ(f->f_op->splice_read(f, &pos, pipe, 10, 0), 0l);
	__free_pipe_info(pipe);

	/* A pipe takes at most its buffer count of pages at once. */
	for (int n = 0; n < 20; n++)
		KT_EXPECT_EQ(kernel_write(f, bytes_of('b'), 4096, (loff_t)n * 4096), 4096);
	pipe = alloc_pipe_info(nullptr);
	KT_ASSERT_NOT_NULL(pipe);
	pipe->readers = 1;
	pos = 0;
	KT_EXPECT_EQ(f->f_op->splice_read(f, &pos, pipe, 20 * 4096, SPLICE_F_NONBLOCK), 16 * 4096l);
	KT_EXPECT_EQ(pos, 16 * 4096ll);
	__free_pipe_info(pipe);
	shmt::close(f);
}

KTEST(mm_shmem, a_file_handle_finds_its_inode_until_it_is_gone_and_never_a_parent)
{
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	super_block *sb = fs.mnt->mnt_sb;
	const auto *ops = static_cast<const export_operations *>(sb->s_export_op);
	KT_ASSERT_TRUE(ops == &shmem_export_ops);
	file *f = fs.open("/t/h");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	u32 fh[4] = { 7, 7, 7, 7 };
	int len = 2;
	KT_EXPECT_EQ(ops->encode_fh(i, fh, &len, nullptr), 255);
	KT_EXPECT_EQ(len, 3);
	KT_EXPECT_EQ(fh[0], 7u);
	len = 4;
	KT_EXPECT_EQ(ops->encode_fh(i, fh, &len, nullptr), 1);
	KT_EXPECT_EQ(len, 3);
	KT_EXPECT_EQ(fh[0], i->i_generation);
	KT_EXPECT_EQ(fh[1], (u32)i->i_ino);
	KT_EXPECT_EQ(fh[2], 0u);
	KT_EXPECT_EQ(fh[3], 7u);
	KT_EXPECT_FALSE(inode_unhashed(i));
	/* A second handle of the same inode is the same and hashes nothing twice. */
	u32 again[3];
	len = 3;
	KT_EXPECT_EQ(ops->encode_fh(i, again, &len, nullptr), 1);
	KT_EXPECT_MEMEQ(again, fh, sizeof(again));

	dentry *d = ops->fh_to_dentry(sb, fh, 3, 1);
	KT_EXPECT_TRUE(d == f->f_path.dentry);
	if (d && !IS_ERR(d))
		dput(d);
	/* Short, of another generation or with a high inode word: nothing. */
	const u32 wrong[][3] = { { fh[0] + 1, fh[1], 0 }, { fh[0], fh[1], 1 }, { fh[0], fh[1] + 1, 0 } };
	for (const auto &w : wrong)
		KT_EXPECT_NULL(ops->fh_to_dentry(sb, w, 3, 1));
	KT_EXPECT_NULL(ops->fh_to_dentry(sb, fh, 2, 1));
	KT_EXPECT_EQ(ops->get_parent(fs.mnt->mnt_root), ERR_PTR<dentry>(-ESTALE));
	KT_EXPECT_EQ(ops->get_parent(f->f_path.dentry), ERR_PTR<dentry>(-ESTALE));

	/* Evicted: the handle names nothing any more. */
	KT_EXPECT_EQ(sys_unlink("/t/h"), 0l);
	shmt::close(f);
	KT_EXPECT_NULL(ops->fh_to_dentry(sb, fh, 3, 1));
}
