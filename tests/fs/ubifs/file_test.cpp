/*
 * UBIFS file data through the page cache, read from host-made images: every
 * file's bytes as the host wrote them, holes and what lies past the size,
 * bulk reads switching on and off; stat's block count; pages written
 * back on a mount.
 */
#include <qarno/attr.h>
#include <qarno/backing-dev.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/file.h>
#include <qarno/namei.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "tests/fs/tree_fixture.h"
#include "tests/fs/ubifs/inode_fixture.h"
#include "tests/fs/ubifs/journal_fixture.h"
#include "tests/fs/ubifs/vfs_fixture.h"
#include <qarno/ktest.h>

namespace {

/* Page idx of the inode's cache, filled through do_readpage; false if the bytes differ from want (zeros past len). */
bool page_reads_as(ubifst::mem_inode &m, pgoff_t idx, const u8 *want, u32 len, bool *checked)
{
	page *pg = find_or_create_page(m.i->i_mapping, idx, GFP_KERNEL);
	if (!pg)
		return false;
	int err = do_readpage(pg);
	const u8 *got = static_cast<const u8 *>(page_address(pg));
	bool same = !err && PageUptodate(pg);
	for (u32 k = 0; same && k < PAGE_SIZE; k++) {
		u32 at = u32(idx) * PAGE_SIZE + k;
		same = got[k] == (at < len ? want[at] : 0);
	}
	*checked = test_page_bit(pg, PG_owner_priv_1);
	unlock_page(pg);
	page_cache_release(pg);
	return same;
}

const ubifs_image *const images[] = { &ubifs_img_lzo, &ubifs_img_zlib, &ubifs_img_none };

} // namespace

KTEST(ubifs_file, every_file_of_the_host_images_reads_back_page_by_page_with_zeros_past_its_size)
{
	for (const ubifs_image *img : images) {
		ubifst::vfs_volume v(*img);
		KT_ASSERT_TRUE(v.ok());
		int bad = 0, files = 0;
		for (u32 f = 0; f < img->nfiles; f++) {
			const ubifs_image_file &file = img->files[f];
			u32 inum = v.inum_of(file.name, file.nlen);
			KT_EXPECT_NE(inum, 0u);
			ubifst::mem_inode m(v, inum, S_IFREG | 0644, file.len);
			KT_ASSERT_TRUE(m.ok());
			pgoff_t pages = (file.len + PAGE_SIZE - 1) / PAGE_SIZE;
			bool checked;
			for (pgoff_t p = 0; p < pages; p++)
				bad += !page_reads_as(m, p, file.bytes, file.len, &checked) || checked;
			/* Wholly past the size: zeros, and a hole's budget when it is written. */
			bad += !page_reads_as(m, pages, file.bytes, file.len, &checked) || !checked;
			files++;
		}
		KT_EXPECT_EQ(bad, 0);
		KT_EXPECT_GT(files, 3);
	}
}

KTEST(ubifs_file, a_data_node_longer_than_the_size_shows_zeros_past_the_size)
{
	ubifst::vfs_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	int tried = 0;
	for (u32 f = 0; f < ubifs_img_lzo.nfiles; f++) {
		const ubifs_image_file &file = ubifs_img_lzo.files[f];
		if (file.len % PAGE_SIZE < 200)
			continue;
		/* As after a truncation whose node has not cut the last block yet. */
		u32 size = file.len - 100;
		ubifst::mem_inode m(v, v.inum_of(file.name, file.nlen), S_IFREG | 0644, size);
		bool checked;
		KT_EXPECT_TRUE(page_reads_as(m, size / PAGE_SIZE, file.bytes, size, &checked));
		KT_EXPECT_FALSE(checked);
		tried++;
	}
	KT_EXPECT_GT(tried, 0);
}

namespace {

/* Page idx read through readpage: bytes equal to the file's, the page unlocked. */
bool readpage_as(ubifst::mem_inode &m, pgoff_t idx, const ubifs_image_file &f)
{
	page *pg = find_or_create_page(m.i->i_mapping, idx, GFP_KERNEL);
	if (!pg)
		return false;
	bool ok = m.i->i_mapping->a_ops->readpage(nullptr, pg) == 0 && PageUptodate(pg) && !PageLocked(pg) &&
		  !memcmp(page_address(pg), f.bytes + idx * PAGE_SIZE, min(u32(PAGE_SIZE), f.len - u32(idx) * PAGE_SIZE));
	page_cache_release(pg);
	return ok;
}

} // namespace

KTEST(ubifs_file, three_sequential_reads_switch_bulk_read_on_and_a_jump_back_switches_it_off)
{
	ubifst::bulk_read_file b;
	KT_ASSERT_TRUE(b.ok());
	ubifst::mem_inode &m = b.m;
	const ubifs_image_file *big = b.f;
	ubifs_inode *ui = m.ui;

	/* Two reads in a row count, and read one page each. */
	ui->last_page_read = 100;
	KT_EXPECT_TRUE(readpage_as(m, 0, *big));
	KT_EXPECT_EQ(ui->read_in_a_row, 1ul);
	KT_EXPECT_TRUE(readpage_as(m, 1, *big));
	KT_EXPECT_EQ(ui->read_in_a_row, 2ul);
	KT_EXPECT_EQ(unsigned(ui->bulk_read), 0u);
	KT_EXPECT_NULL(find_get_page(m.i->i_mapping, 2));

	/* The third in a row reads the rest of the file at once; its end switches bulk read off again. */
	truncate_inode_pages(m.i->i_mapping, 0);
	ui->last_page_read = ~0ul;
	KT_EXPECT_TRUE(readpage_as(m, 0, *big));
	KT_EXPECT_TRUE(ubifst::cached_as(m, 1, *big));
	KT_EXPECT_TRUE(ubifst::cached_as(m, 2, *big));
	KT_EXPECT_EQ(unsigned(ui->bulk_read), 0u);
	KT_EXPECT_EQ(ui->read_in_a_row, 1ul);

	/* Switched on and not at the end: a jump back switches it off and counts from 1. */
	truncate_inode_pages(m.i->i_mapping, 0);
	ui->bulk_read = 1;
	ui->read_in_a_row = 3;
	ui->last_page_read = 1;
	KT_EXPECT_TRUE(readpage_as(m, 0, *big));
	KT_EXPECT_EQ(unsigned(ui->bulk_read), 0u);
	KT_EXPECT_EQ(ui->read_in_a_row, 1ul);
	KT_EXPECT_NULL(find_get_page(m.i->i_mapping, 1));
}

KTEST(ubifs_file, stat_counts_a_files_bytes_and_attributes_in_blocks_and_nothing_for_other_kinds)
{
	ubifst::vfs_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	struct row {
		u16 mode;
		loff_t size;
		unsigned xattr_size;
		u64 blocks;
	};
	static const row rows[] = {
		{ S_IFREG | 0644, 1, 0, 8 },     { S_IFREG | 0644, 0, 0, 0 },   { S_IFREG | 0644, 4096, 0, 8 },
		{ S_IFREG | 0644, 4097, 0, 16 }, { S_IFREG | 0644, 1, 4096, 16 }, { S_IFDIR | 0755, 160, 0, 0 },
		{ S_IFLNK | 0777, 12, 0, 0 },
	};
	for (const row &r : rows) {
		ubifst::mem_inode m(v, 70, r.mode, r.size);
		m.ui->xattr_size = r.xattr_size;
		static dentry d;
		d.d_inode = m.i;
		static kstat st;
		KT_EXPECT_EQ(ubifs_getattr(nullptr, &d, &st), 0);
		KT_EXPECT_EQ(st.blocks, r.blocks);
		KT_EXPECT_EQ(st.blksize, 4096ul);
		KT_EXPECT_EQ(st.size, r.size);
	}
}

namespace {

int mark_dirty_calls;
void dirty_inode(inode *i, int) { ubifs_inode_of(i)->dirty = 1; mark_dirty_calls++; }
const super_operations test_sops = { .dirty_inode = dirty_inode };

/* Room to spare: the budgets here are never refused. */
void budget_room(ubifs_fs_info *c)
{
	init_rwsem(&c->commit_sem);
	init_rwsem(&c->vfs_sb->s_umount);
	c->vfs_sb->s_bdi = &noop_backing_dev_info;
	c->vfs_sb->s_op = &test_sops;
	c->jhead_cnt = 3;
	/* Forty empty LEBs more than the image has, as far as budgeting counts. */
	c->main_lebs += 40;
	c->lp_stats.empty_lebs += 40;
	c->lp_stats.total_free += 40LL * c->leb_size;
	/* Budgets move in 8-byte units, as the mount rounds it. */
	c->max_idx_node_sz = ubifs_align(c->max_idx_node_sz, 8);
	c->idx_leb_size = c->leb_size - c->max_idx_node_sz;
	c->leb_overhead = c->leb_size % UBIFS_MAX_DATA_NODE_SZ;
	c->main_bytes = (long long)c->main_lebs * c->leb_size;
	c->page_budget = UBIFS_MAX_DATA_NODE_SZ;
	c->inode_budget = UBIFS_INO_NODE_SZ;
	c->dent_budget = UBIFS_MAX_DENT_NODE_SZ;
	c->min_idx_lebs = ubifs_calc_min_idx_lebs(c);
}

bool no_budget_held(const ubifs_fs_info *c)
{
	return !c->budg_idx_growth && !c->budg_data_growth && !c->budg_dd_growth && !c->dirty_pg_cnt;
}

/* One write through write_begin and write_end of copied of len bytes at pos: write_end's result. */
int write_once(ubifst::mem_inode &m, loff_t pos, unsigned len, unsigned copied)
{
	address_space *mapping = m.i->i_mapping;
	page *pg;
	void *fsdata = nullptr;
	int err = mapping->a_ops->write_begin(nullptr, mapping, pos, len, 0, &pg, &fsdata);
	if (err)
		return err;
	memset(static_cast<u8 *>(page_address(pg)) + (pos & (PAGE_SIZE - 1)), 'w', copied);
	return mapping->a_ops->write_end(nullptr, mapping, pos, len, copied, pg, fsdata);
}

bool page_marks(ubifst::mem_inode &m, pgoff_t idx, bool priv, bool checked)
{
	page *pg = find_get_page(m.i->i_mapping, idx);
	if (!pg)
		return false;
	bool ok = test_page_bit(pg, PG_private) == priv && test_page_bit(pg, PG_owner_priv_1) == checked &&
		  PageDirty(pg) == priv;
	page_cache_release(pg);
	return ok;
}

} // namespace

KTEST(ubifs_file, a_dirtied_page_holds_its_budget_until_it_is_dropped_and_a_clean_inode_one_until_written)
{
	ubifst::vfs_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	budget_room(&v.c);
	const ubifs_image_file *f = nullptr;
	for (u32 k = 0; k < ubifs_img_lzo.nfiles; k++)
		if (ubifs_img_lzo.files[k].len > 2 * PAGE_SIZE)
			f = &ubifs_img_lzo.files[k];
	KT_ASSERT_NOT_NULL(f);
	ubifst::mem_inode m(v, v.inum_of(f->name, f->nlen), S_IFREG | 0644, f->len);
	ubifs_fs_info *c = &v.c;
	long long page = c->page_budget, ino = c->inode_budget;
	mark_dirty_calls = 0;

	/* Inside the file, over a block on the flash: a dirtied page, read first; the inode stays clean. */
	KT_EXPECT_EQ(write_once(m, 10, 100, 100), 100);
	KT_EXPECT_TRUE(page_marks(m, 0, true, false));
	KT_EXPECT_EQ(c->budg_dd_growth, page);
	KT_EXPECT_EQ(c->budg_data_growth, 0);
	KT_EXPECT_EQ(c->dirty_pg_cnt, 1);
	KT_EXPECT_EQ(m.ui->dirty, 0u);
	/* The same page again, not appending: nothing more. */
	KT_EXPECT_EQ(write_once(m, 500, 10, 10), 10);
	KT_EXPECT_EQ(c->budg_dd_growth, page);

	/* A whole page past the end: a new page and the inode dirtied, no read. */
	loff_t end = loff_t(f->len + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
	KT_EXPECT_EQ(write_once(m, end, PAGE_SIZE, PAGE_SIZE), int(PAGE_SIZE));
	KT_EXPECT_TRUE(page_marks(m, pgoff_t(end / PAGE_SIZE), true, true));
	KT_EXPECT_EQ(m.i->i_size, end + PAGE_SIZE);
	KT_EXPECT_EQ(m.ui->ui_size, end + PAGE_SIZE);
	KT_EXPECT_EQ(m.ui->dirty, 1u);
	KT_EXPECT_EQ(mark_dirty_calls, 1);
	KT_EXPECT_EQ(c->budg_dd_growth, page + ino);
	KT_EXPECT_GE(c->budg_data_growth, page);
	KT_EXPECT_GT(c->budg_idx_growth, 0);
	KT_EXPECT_EQ(c->dirty_pg_cnt, 2);
	/* Appending to a dirty inode takes no second inode budget. */
	KT_EXPECT_EQ(write_once(m, end + PAGE_SIZE, 1, 1), 1);
	KT_EXPECT_EQ(c->budg_dd_growth, page + ino);
	KT_EXPECT_EQ(c->dirty_pg_cnt, 3);

	/* Dropping the pages gives their budgets back; writing the inode gives back its own. */
	truncate_inode_pages(m.i->i_mapping, 0);
	KT_EXPECT_EQ(c->dirty_pg_cnt, 0);
	KT_EXPECT_EQ(c->budg_dd_growth, ino);
	ubifs_release_dirty_inode_budget(c, m.ui);
	m.ui->dirty = 0;
	KT_EXPECT_TRUE(no_budget_held(c));
}

KTEST(ubifs_file, a_short_copy_into_a_page_that_was_not_read_is_refused_and_its_budget_undone)
{
	ubifst::vfs_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	budget_room(&v.c);
	const ubifs_image_file &f = ubifs_img_lzo.files[0];
	KT_ASSERT_GT(f.len, u32(PAGE_SIZE));
	ubifst::mem_inode m(v, v.inum_of(f.name, f.nlen), S_IFREG | 0644, f.len);

	/* Over a block on the flash: the page is read back with the file's bytes and 0 bytes are taken. */
	KT_EXPECT_EQ(write_once(m, 0, PAGE_SIZE, 100), 0);
	KT_EXPECT_TRUE(no_budget_held(&v.c));
	KT_EXPECT_TRUE(ubifst::cached_as(m, 0, f));
	KT_EXPECT_TRUE(page_marks(m, 0, false, false));
	/* Past the end of a clean inode: the inode's budget goes too, and the size stays. */
	loff_t end = loff_t(f.len + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
	KT_EXPECT_EQ(write_once(m, end, PAGE_SIZE, 1), 0);
	KT_EXPECT_TRUE(no_budget_held(&v.c));
	KT_EXPECT_EQ(m.i->i_size, loff_t(f.len));
	KT_EXPECT_EQ(m.ui->dirty, 0u);
	KT_EXPECT_FALSE(mutex_is_locked(&m.ui->ui_mutex));
}

namespace {

/* Page idx of the inode's cache, read if it is not up to date and unlocked, with the reference kept for a fault to hand over. */
page *read_page(ubifst::mem_inode &m, pgoff_t idx)
{
	page *pg = find_or_create_page(m.i->i_mapping, idx, GFP_KERNEL);
	if (pg) {
		if (!PageUptodate(pg))
			do_readpage(pg);
		unlock_page(pg);
	}
	return pg;
}

} // namespace

/*
 * A shared mapping's write fault budgets a new page before it locks the
 * page, then keeps only what the page needs: a dirtied page over a block
 * on the flash, nothing more for a page already dirty, the new page for a
 * hole. A page past the size or a volume gone read-only refuses with a bus
 * error and holds nothing.
 */
KTEST(ubifs_file, a_write_fault_keeps_the_budget_the_page_needs_and_refuses_past_the_size)
{
	ubifst::vfs_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	budget_room(&v.c);
	ubifs_fs_info *c = &v.c;
	const ubifs_image_file &f = ubifs_img_lzo.files[0];
	KT_ASSERT_GT(f.len, u32(PAGE_SIZE));
	pgoff_t pages = (f.len + PAGE_SIZE - 1) / PAGE_SIZE;
	/* Three pages of hole past the file's blocks, inside its size. */
	ubifst::mem_inode m(v, v.inum_of(f.name, f.nlen), S_IFREG | 0644, loff_t(pages + 3) * PAGE_SIZE);
	m.i->i_mtime = m.i->i_ctime = { 1, 0 };
	static file filp;
	filp = {};
	filp.f_mapping = m.i->i_mapping;
	filp.f_flags = O_NOATIME;
	static vm_area_struct vma;
	vma = {};
	vma.vm_file = &filp;
	KT_ASSERT_EQ(ubifs_file_operations.mmap(&filp, &vma), 0);
	KT_ASSERT_NOT_NULL(vma.vm_ops->page_mkwrite);
	long long pg_b = c->page_budget, ino = c->inode_budget;
	mark_dirty_calls = 0;

	struct row {
		pgoff_t idx;
		bool ro_error;
		int ret;
		bool priv, checked;
		long long dd, data;
		long dirty_pgs;
	};
	const row rows[] = {
		{ 0, false, 0, true, false, pg_b + ino, 0, 1 },
		{ 0, false, 0, true, false, pg_b + ino, 0, 1 },
		{ pages + 1, false, 0, true, true, pg_b + ino, pg_b, 2 },
		{ pages + 4, false, VM_FAULT_SIGBUS, false, true, pg_b + ino, pg_b, 2 },
		{ 1, true, VM_FAULT_SIGBUS, false, false, pg_b + ino, pg_b, 2 },
	};
	for (const row &r : rows) {
		page *pg = read_page(m, r.idx);
		KT_ASSERT_NOT_NULL(pg);
		c->ro_error = r.ro_error;
		static vm_fault vmf;
		vmf = {};
		vmf.pgoff = r.idx;
		vmf.page = pg;
		KT_EXPECT_EQ(vma.vm_ops->page_mkwrite(&vma, &vmf), r.ret);
		c->ro_error = 0;
		KT_EXPECT_FALSE(PageLocked(pg));
		KT_EXPECT_EQ(test_page_bit(pg, PG_private), r.priv);
		KT_EXPECT_EQ(test_page_bit(pg, PG_owner_priv_1), r.checked);
		KT_EXPECT_EQ(PageDirty(pg), r.priv);
		KT_EXPECT_EQ(c->budg_dd_growth, r.dd);
		KT_EXPECT_EQ(c->budg_data_growth, r.data);
		KT_EXPECT_EQ(c->budg_idx_growth > 0, r.data > 0);
		KT_EXPECT_EQ(c->dirty_pg_cnt, r.dirty_pgs);
		page_cache_release(pg);
	}
	/* The first fault set the times and dirtied the inode. */
	KT_EXPECT_EQ(m.ui->dirty, 1u);
	KT_EXPECT_NE(m.i->i_mtime.tv_sec, time_t(1));
	KT_EXPECT_GE(mark_dirty_calls, 1);

	truncate_inode_pages(m.i->i_mapping, 0);
	KT_EXPECT_EQ(c->budg_dd_growth, ino);
	ubifs_release_dirty_inode_budget(c, m.ui);
	m.ui->dirty = 0;
	KT_EXPECT_TRUE(no_budget_held(c));
}

KTEST(ubifs_file, attribute_changes_dirty_the_inode_once_and_a_mode_change_outside_the_group_drops_setgid)
{
	ubifst::vfs_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	budget_room(&v.c);
	ubifst::mem_inode m(v, 70, S_IFREG | 0644, 100);
	m.i->i_uid = 1000;
	m.i->i_gid = 500;
	static dentry d;
	d = {};
	d.d_inode = m.i;
	mark_dirty_calls = 0;

	/* Growing takes a dirty-inode budget and dirties the inode for data sync. */
	static attr_change a;
	a = {};
	a.valid = ATTR_SIZE;
	a.size = 20000;
	KT_EXPECT_EQ(ubifs_setattr(&d, &a), 0);
	KT_EXPECT_EQ(m.i->i_size, 20000);
	KT_EXPECT_EQ(m.ui->ui_size, 20000);
	KT_EXPECT_EQ(m.ui->dirty, 1u);
	KT_EXPECT_TRUE(m.i->i_state & I_DIRTY_DATASYNC);
	KT_EXPECT_EQ(v.c.budg_dd_growth, (long long)v.c.inode_budget);

	struct row {
		u32 fsuid;
		u32 caps;
		u16 mode, want;
	};
	/* The owner, in the group or not, with or without the set-id capability. */
	static const row rows[] = {
		{ 1000, 0, S_IFREG | 02755, S_IFREG | 0755 },
		{ 1000, 1u << CAP_FSETID, S_IFREG | 02755, S_IFREG | 02755 },
		{ 0, ~0u, S_IFREG | 02700, S_IFREG | 02700 },
	};
	for (const row &r : rows) {
		treet::caller who(r.fsuid, r.caps);
		a = {};
		a.valid = ATTR_MODE;
		a.mode = r.mode;
		KT_EXPECT_EQ(ubifs_setattr(&d, &a), 0);
		KT_EXPECT_EQ(m.i->i_mode, r.want);
		/* Already dirty: each change gives its budget back at once. */
		KT_EXPECT_EQ(v.c.budg_dd_growth, (long long)v.c.inode_budget);
	}
	KT_EXPECT_EQ(mark_dirty_calls, 4);
	ubifs_release_dirty_inode_budget(&v.c, m.ui);
	KT_EXPECT_TRUE(no_budget_held(&v.c));
}

/*
 * Written back on a mount: a page past the size the flash's inode holds
 * writes the inode first, whole pages inside the size as much as the page
 * across it, and that page goes out with only the bytes below the size,
 * the rest of it (as a mapping may have left it) zeroed in memory.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_file, write_back_covers_pages_with_the_inode_first_and_stops_at_the_size)
{
	ubifst::journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifst::vfs_mount mnt(j.v);
	KT_ASSERT_EQ(mnt.mount(0), 0L);
	ubifs_fs_info *c = mnt.info();
	KT_ASSERT_NOT_NULL(c);
	long fd = sys_open("/ub/wb", O_RDWR | O_CREAT, 0644);
	KT_ASSERT_GE(fd, 0L);
	KT_ASSERT_EQ(sys_fsync(unsigned(fd)), 0L);
	path p;
	KT_ASSERT_EQ(kern_path("/ub/wb", WALK_FOLLOW, &p), 0);
	inode *i = p.dentry->d_inode;
	ubifs_inode *ui = ubifs_inode_of(i);
	static char buf[2 * PAGE_SIZE];
	memset(buf, 'b', sizeof(buf));

	/* Two whole pages over an inode of size 0 on the flash. */
	KT_ASSERT_EQ(sys_write(unsigned(fd), buf, sizeof(buf)), long(sizeof(buf)));
	KT_EXPECT_EQ(ui->synced_i_size, 0LL);
	KT_EXPECT_EQ(filemap_write_and_wait(i->i_mapping), 0);
	KT_EXPECT_EQ(ui->synced_i_size, 8192LL);
	KT_EXPECT_EQ(ui->dirty, 0u);

	/* 808 bytes more, and stale bytes past them in the page. */
	KT_ASSERT_EQ(sys_write(unsigned(fd), buf, 808), 808L);
	page *pg = find_get_page(i->i_mapping, 2);
	KT_ASSERT_NOT_NULL(pg);
	u8 *addr = static_cast<u8 *>(page_address(pg));
	memset(addr + 808, 'x', PAGE_SIZE - 808);
	KT_EXPECT_EQ(filemap_write_and_wait(i->i_mapping), 0);
	KT_EXPECT_EQ(ui->synced_i_size, 9000LL);
	KT_EXPECT_EQ(c->dirty_pg_cnt, 0L);
	int stale = 0;
	for (u32 k = 808; k < PAGE_SIZE; k++)
		stale += addr[k] != 0;
	KT_EXPECT_EQ(stale, 0);
	page_cache_release(pg);

	auto *dn = static_cast<ubifs_data_node *>(kmalloc(UBIFS_MAX_DATA_NODE_SZ, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(dn);
	ubifs_key key = data_key_init(u32(i->i_ino), 2);
	KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, dn), 0);
	KT_EXPECT_EQ(dn->size.get(), 808u);
	kfree(dn);
	path_put(&p);
	KT_EXPECT_EQ(sys_close(unsigned(fd)), 0L);
	/* The file's last reference goes now, not when the test returns, so that the volume unmounts. */
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(mnt.unmount(), 0L);
}

/*
 * Truncation through setattr on a mount: a dirty page holding the new end
 * reaches the flash first, cut to the new length; with budgeting out of
 * space only a truncation to 0 goes on, and it clears the no-space state.
 * fsync on a read-only mount touches nothing.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_file, truncation_writes_the_dirty_end_page_and_only_truncation_to_zero_survives_no_space)
{
	ubifst::journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifst::vfs_mount mnt(j.v);
	KT_ASSERT_EQ(mnt.mount(0), 0L);
	ubifs_fs_info *c = mnt.info();
	KT_ASSERT_NOT_NULL(c);
	long fd = sys_open("/ub/tr", O_RDWR | O_CREAT, 0644);
	KT_ASSERT_GE(fd, 0L);
	path p;
	KT_ASSERT_EQ(kern_path("/ub/tr", WALK_FOLLOW, &p), 0);
	inode *i = p.dentry->d_inode;
	ubifs_inode *ui = ubifs_inode_of(i);
	static char buf[9000];
	memset(buf, 't', sizeof(buf));
	KT_ASSERT_EQ(sys_write(unsigned(fd), buf, sizeof(buf)), long(sizeof(buf)));

	/* Read-only: the dirty pages stay dirty. */
	c->ro_mount = 1;
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0L);
	c->ro_mount = 0;
	KT_EXPECT_EQ(c->dirty_pg_cnt, 3L);

	auto *dn = static_cast<ubifs_data_node *>(kmalloc(UBIFS_MAX_DATA_NODE_SZ, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(dn);
	KT_EXPECT_EQ(sys_ftruncate(unsigned(fd), 5000), 0L);
	KT_EXPECT_EQ(i->i_size, 5000LL);
	KT_EXPECT_EQ(ui->ui_size, 5000LL);
	ubifs_key key = data_key_init(u32(i->i_ino), 1);
	KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, dn), 0);
	KT_EXPECT_EQ(dn->size.get(), 904u);
	/* Page 2 went with the truncation, page 1 was written: page 0 is left. */
	KT_EXPECT_EQ(c->dirty_pg_cnt, 1L);

	c->nospace = c->nospace_rp = 1;
	KT_EXPECT_EQ(sys_ftruncate(unsigned(fd), 100), long(-ENOSPC));
	KT_EXPECT_EQ(i->i_size, 5000LL);
	KT_EXPECT_EQ(sys_ftruncate(unsigned(fd), 0), 0L);
	KT_EXPECT_EQ(i->i_size, 0LL);
	KT_EXPECT_EQ(ui->ui_size, 0LL);
	KT_EXPECT_EQ(unsigned(c->nospace), 0u);
	KT_EXPECT_EQ(unsigned(c->nospace_rp), 0u);
	key = data_key_init(u32(i->i_ino), 1);
	KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, dn), -ENOENT);
	kfree(dn);
	path_put(&p);
	KT_EXPECT_EQ(sys_close(unsigned(fd)), 0L);
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(mnt.unmount(), 0L);
}
