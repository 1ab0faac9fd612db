/*
 * ramfs and rootfs: a tree of pinned dentries over inodes whose pages
 * stay in the page cache. Every name that exists is a positive dentry
 * holding one extra reference, dropped by unlink and rmdir; an inode goes
 * at its last use.
 */
#include <qarno/backing-dev.h>
#include <qarno/bootmem.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/libfs.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/parser.h>
#include <qarno/ramfs.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include "internal.h"

static constexpr unsigned long RAMFS_MAGIC = 0x858458f6;
static constexpr u16 RAMFS_DEFAULT_MODE = 0755;

struct ramfs_mount_opts {
	u16 mode; /* permissions of the root directory */
};

struct ramfs_fs_info {
	ramfs_mount_opts mount_opts;
};

constinit backing_dev_info ramfs_backing_dev_info = {
	.ra_pages = 0,
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_MAP_DIRECT | BDI_CAP_MAP_COPY | BDI_CAP_READ_MAP |
			BDI_CAP_WRITE_MAP | BDI_CAP_EXEC_MAP,
	.name = "ramfs",
};
static_assert(BDI_CAP_NO_ACCT_AND_WRITEBACK + BDI_CAP_MAP_DIRECT + BDI_CAP_MAP_COPY + BDI_CAP_READ_MAP +
		      BDI_CAP_WRITE_MAP + BDI_CAP_EXEC_MAP ==
	      0xff);

static const super_operations ramfs_ops = {
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.show_options = generic_show_options,
};

static int ramfs_create(inode *dir, dentry *d, u16 mode, bool);
static int ramfs_symlink(inode *dir, dentry *d, const char *target);
static int ramfs_mkdir(inode *dir, dentry *d, u16 mode);

static const inode_operations ramfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = ramfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = ramfs_symlink,
	.mkdir = ramfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = ramfs_mknod,
	.rename = simple_rename,
};

inode *ramfs_get_inode(super_block *sb, const inode *dir, u16 mode, dev_t dev)
{
	inode *i = new_inode(sb);
	if (!i)
		return nullptr;
	i->i_ino = get_next_ino();
	inode_init_owner(i, dir, mode);
	address_space *mapping = i->i_mapping;
	mapping->a_ops = &ramfs_aops;
	mapping->backing_dev_info = &ramfs_backing_dev_info;
	mapping_set_gfp_mask(mapping, GFP_HIGHUSER);
	mapping_set_unevictable(mapping);
	i->i_atime = i->i_mtime = i->i_ctime = current_kernel_time();
	switch (mode & S_IFMT) {
	case S_IFREG:
		i->i_op = &ramfs_file_inode_operations;
		i->i_fop = &ramfs_file_operations;
		break;
	case S_IFDIR:
		i->i_op = &ramfs_dir_inode_operations;
		i->i_fop = &simple_dir_operations;
		/* "." as well as the parent's entry */
		inc_nlink(i);
		break;
	case S_IFLNK:
		i->i_op = &page_symlink_inode_operations;
		break;
	default:
		init_special_inode(i, mode, dev);
		break;
	}
	return i;
}

/* The name keeps the inode: its dentry holds an extra reference until unlinked. */
static void ramfs_pin(inode *dir, dentry *d, inode *i)
{
	d_instantiate(d, i);
	dget(d);
	dir->i_mtime = dir->i_ctime = current_kernel_time();
}

int ramfs_mknod(inode *dir, dentry *d, u16 mode, dev_t dev)
{
	inode *i = ramfs_get_inode(dir->i_sb, dir, mode, dev);
	if (!i)
		return -ENOSPC;
	ramfs_pin(dir, d, i);
	return 0;
}

static int ramfs_mkdir(inode *dir, dentry *d, u16 mode)
{
	int err = ramfs_mknod(dir, d, mode | S_IFDIR, 0);
	if (!err)
		inc_nlink(dir);
	return err;
}

static int ramfs_create(inode *dir, dentry *d, u16 mode, bool) { return ramfs_mknod(dir, d, mode | S_IFREG, 0); }

static int ramfs_symlink(inode *dir, dentry *d, const char *target)
{
	inode *i = ramfs_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0);
	if (!i)
		return -ENOSPC;
	int err = page_symlink(i, target, (int)strlen(target) + 1);
	if (err) {
		iput(i);
		return err;
	}
	ramfs_pin(dir, d, i);
	return 0;
}

enum { Opt_mode, Opt_err };

static const match_pattern tokens[] = {
	{ Opt_mode, "mode=%o" },
	{ Opt_err, nullptr },
};

/* Unknown items are accepted: ramfs is mounted with other filesystems' options. */
static int ramfs_parse_options(char *data, ramfs_mount_opts *opts)
{
	opts->mode = RAMFS_DEFAULT_MODE;
	char *p;
	while ((p = strsep(&data, ","))) {
		if (!*p)
			continue;
		substring args[MAX_OPT_ARGS];
		if (match_token(p, tokens, args) == Opt_mode) {
			int option;
			if (match_octal(&args[0], &option))
				return -EINVAL;
			opts->mode = (u16)(option & 07777);
		}
	}
	return 0;
}

int ramfs_fill_super(super_block *sb, void *data, int)
{
	save_mount_options(sb, static_cast<const char *>(data));
	auto *fsi = static_cast<ramfs_fs_info *>(kmalloc(sizeof(ramfs_fs_info), GFP_KERNEL | __GFP_ZERO));
	sb->s_fs_info = fsi;
	if (!fsi)
		return -ENOMEM;
	int err = ramfs_parse_options(static_cast<char *>(data), &fsi->mount_opts);
	if (err)
		return err;
	sb->s_maxbytes = 0x7ffffffffffll; /* the page cache's reach: 2^31 - 1 pages of 4096 bytes */
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &ramfs_ops;
	sb->s_time_gran = 1;
	inode *root = ramfs_get_inode(sb, nullptr, S_IFDIR | fsi->mount_opts.mode, 0);
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

static dentry *ramfs_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags, data, ramfs_fill_super);
}

static dentry *rootfs_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags | MS_NOUSER, data, ramfs_fill_super);
}

/* The record goes with the instance, also for rootfs instances made inside the kernel. */
void ramfs_kill_sb(super_block *sb)
{
	kfree(sb->s_fs_info);
	kill_litter_super(sb);
}

static constinit fs_type ramfs_fs_type = {
	.name = "ramfs",
	.fs_flags = FS_USERNS_MOUNT,
	.mount = ramfs_mount,
	.kill_sb = ramfs_kill_sb,
};

static constinit fs_type rootfs_fs_type = {
	.name = "rootfs",
	.mount = rootfs_mount,
	.kill_sb = ramfs_kill_sb,
};

int __init init_ramfs_fs() { return register_filesystem(&ramfs_fs_type); }
device_initcall(init_ramfs_fs, 230);

int __init init_rootfs()
{
	int err = bdi_init(&ramfs_backing_dev_info);
	if (err)
		return err;
	err = register_filesystem(&rootfs_fs_type);
	if (err)
		bdi_destroy(&ramfs_backing_dev_info);
	return err;
}
