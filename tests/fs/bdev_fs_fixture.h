/*
 * A small filesystem on a block device, mounted through mount_bdev: its
 * root directory holds one regular file, "data", whose blocks lie one
 * after another from device block DATA_START (blocks of the device's
 * 4096 bytes), read and written through the device and mapped by bmap,
 * and open to the file calls.
 * A test may make the fill fail.
 */
#pragma once

#include <qarno/block_device.h>
#include <qarno/buffer_head.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/mpage.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include <qarno/writeback.h>

namespace bdfs {

constexpr unsigned long DATA_START = 4;
inline int fills;
inline int fill_error;   /* the fill's answer when not 0 */
inline loff_t data_size = 8 * 4096;

inline int get_block(inode *i, u64 iblock, buffer_head *bh, int)
{
	bh->b_bdev = i->i_sb->s_bdev;
	bh->b_blocknr = DATA_START + iblock;
	bh->b_state |= 1ul << BH_Mapped;
	return 0;
}

/* The data's pages go through multi-page I/O, its writes through buffers. */
inline int readpage(file *, page *pg) { return mpage_readpage(pg, get_block); }
inline int readpages(file *, address_space *mapping, list_head *pages, unsigned nr_pages)
{
	return mpage_readpages(mapping, pages, nr_pages, get_block);
}
inline int writepage(page *pg, writeback_control *wbc) { return block_write_full_page(pg, get_block, wbc); }
inline int writepages(address_space *mapping, writeback_control *wbc) { return mpage_writepages(mapping, wbc, get_block); }
inline int write_begin(file *, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		       void **)
{
	return block_write_begin(mapping, pos, len, flags, pagep, get_block);
}
inline sector_t data_bmap(address_space *mapping, sector_t block) { return generic_block_bmap(mapping, block, get_block); }

inline const address_space_operations data_aops = {
	.writepage = writepage,
	.readpage = readpage,
	.writepages = writepages,
	.readpages = readpages,
	.write_begin = write_begin,
	.write_end = generic_write_end,
	.bmap = data_bmap,
};
inline const file_operations data_fops = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.fsync = generic_file_fsync,
};
inline const super_operations sops = { .statfs = simple_statfs };

inline int fill(super_block *sb, void *, int)
{
	fills++;
	sb->s_op = &sops;
	if (fill_error)
		return fill_error;
	sb->s_magic = 0xbd;
	if (!sb_set_blocksize(sb, 4096))
		return -EINVAL;
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0755;
	root->i_op = &simple_dir_inode_operations;
	root->i_fop = &simple_dir_operations;
	set_nlink(root, 2);
	sb->s_root = d_make_root(root);
	if (!sb->s_root)
		return -ENOMEM;
	inode *i = new_inode(sb);
	dentry *d = d_alloc_name(sb->s_root, "data");
	if (!i || !d) {
		if (i)
			iput(i);
		return -ENOMEM;
	}
	i->i_ino = 2;
	i->i_mode = S_IFREG | 0600;
	i->i_size = data_size;
	i->i_data.a_ops = &data_aops;
	i->i_fop = &data_fops;
	d_add(d, i);
	/* Cached, not pinned: unmounting finds it unused. */
	dput(d);
	return 0;
}

inline dentry *mount(fs_type *type, int flags, const char *dev_name, void *data)
{
	return mount_bdev(type, flags, dev_name, data, fill);
}

inline fs_type type = {
	.name = "bdtestfs",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = mount,
	.kill_sb = kill_block_super,
};

} // namespace bdfs
