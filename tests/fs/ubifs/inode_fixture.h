/*
 * A host-made image's index under a super block, and in-memory inodes of
 * its files and directories as inode reading fills them: the page-cache,
 * listing and flag operations run on them without a mount.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/fs/ubifs/ubi_image_fixture.h"

namespace ubifst {

struct vfs_volume : index_volume {
	super_block *sb = static_cast<super_block *>(kmalloc(sizeof(super_block), GFP_KERNEL | __GFP_ZERO));
	explicit vfs_volume(const ubifs_image &img) : index_volume(img) { set_up(); }
	/* An index of one branch, to the node at (lnum, offs, len) the test writes. */
	vfs_volume(int fanout, const ubifs_key &key, int lnum, int offs, int len) : index_volume(fanout, key, lnum, offs, len)
	{
		set_up();
	}
	void set_up()
	{
		if (!sb) {
			c.ubi = nullptr;
			return;
		}
		sb->s_fs_info = &c;
		sb->s_time_gran = 1;
		sb->s_blocksize_bits = UBIFS_BLOCK_SHIFT;
		sb->s_maxbytes = 0x7fffffffffffffffLL;
		c.vfs_sb = sb;
		mutex_init(&c.bu_mutex);
		compressors_up();
	}
	~vfs_volume() { kfree(sb); }
	static void compressors_up()
	{
		if (!ubifs_compressors[UBIFS_COMPR_NONE])
			ubifs_compressors_init();
	}
	/* The inode number an entry of that name holds, from the index's leaves; 0 if none. */
	u32 inum_of(const char *name, int nlen)
	{
		static u8 buf[UBIFS_MAX_DENT_NODE_SZ];
		u32 found = 0;
		auto leaf = [&](ubifs_zbranch *zbr) {
			if (key_type(zbr->key) != UBIFS_DENT_KEY || ubifs_tnc_read_node(&c, zbr, buf))
				return 0;
			auto *d = reinterpret_cast<ubifs_dent_node *>(buf);
			if (d->nlen.get() == nlen && !memcmp(d->name, name, size_t(nlen)))
				found = u32(d->inum.get());
			return 0;
		};
		walk_index(&c, &c.root_zbranch, nullptr, 0, leaf);
		return found;
	}
};

/* An inode of the volume, its page cache empty at the start and emptied at the end. */
struct mem_inode {
	ubifs_inode *ui = static_cast<ubifs_inode *>(kmalloc(sizeof(ubifs_inode), GFP_KERNEL | __GFP_ZERO));
	inode *i = ui ? &ui->vfs_inode : nullptr;
	mem_inode(vfs_volume &v, u32 inum, u16 mode, loff_t size)
	{
		if (!ui)
			return;
		inode_init_once(i);
		inode_init_always(v.sb, i);
		mutex_init(&ui->ui_mutex);
		i->i_ino = inum;
		i->i_mode = mode;
		i->i_size = ui->ui_size = ui->synced_i_size = size;
		if (S_ISREG(mode)) {
			i->i_mapping->a_ops = &ubifs_file_address_operations;
			i->i_op = &ubifs_file_inode_operations;
			i->i_fop = &ubifs_file_operations;
		} else if (S_ISDIR(mode)) {
			i->i_op = &ubifs_dir_inode_operations;
			i->i_fop = &ubifs_dir_operations;
		}
	}
	~mem_inode()
	{
		if (!ui)
			return;
		truncate_inode_pages(&i->i_data, 0);
		__destroy_inode(i);
		kfree(ui);
	}
	mem_inode(const mem_inode &) = delete;
	bool ok() const { return ui; }
};

/* Page idx is in the cache, up to date with the file's bytes. */
inline bool cached_as(mem_inode &m, pgoff_t idx, const ubifs_image_file &f)
{
	page *pg = find_get_page(m.i->i_mapping, idx);
	if (!pg)
		return false;
	bool ok = PageUptodate(pg) &&
		  !memcmp(page_address(pg), f.bytes + idx * PAGE_SIZE, min(u32(PAGE_SIZE), f.len - u32(idx) * PAGE_SIZE));
	page_cache_release(pg);
	return ok;
}

/* The last file of more than two pages of the lzo image, bulk read switched on with the buffer a mount makes. */
struct bulk_read_file {
	vfs_volume v{ ubifs_img_lzo };
	const ubifs_image_file *f = last_of_three_pages();
	bool on = v.ok() && f && bulk_read_on();
	mem_inode m{ v, on ? v.inum_of(f->name, f->nlen) : 0, S_IFREG | 0644, on ? loff_t(f->len) : 0 };
	bool ok() const { return on && m.ok(); }
	~bulk_read_file()
	{
		if (v.c.bu)
			kfree(v.c.bu->buf);
		kfree(v.c.bu);
	}
	static const ubifs_image_file *last_of_three_pages()
	{
		const ubifs_image_file *big = nullptr;
		for (u32 k = 0; k < ubifs_img_lzo.nfiles; k++)
			if (ubifs_img_lzo.files[k].len > 2 * PAGE_SIZE)
				big = &ubifs_img_lzo.files[k];
		return big;
	}
	bool bulk_read_on()
	{
		v.c.bulk_read = 1;
		v.c.max_bu_buf_len = min(132608, v.c.leb_size);
		v.c.bu = static_cast<bulk_read_info *>(kmalloc(sizeof(bulk_read_info), GFP_KERNEL | __GFP_ZERO));
		if (v.c.bu)
			v.c.bu->buf = kmalloc(size_t(v.c.max_bu_buf_len), GFP_KERNEL);
		return v.c.bu && v.c.bu->buf;
	}
};

} // namespace ubifst
