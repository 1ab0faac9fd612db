/*
 * "rootfs", until the in-memory filesystems exist: directories and empty
 * regular files that live only as pinned dentries; lookup makes a
 * negative entry, create and mkdir a new inode. Nothing can be removed,
 * renamed, read or written.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ramfs.h>

static constexpr unsigned long RAMFS_MAGIC = 0x858458f6;
static constexpr unsigned NAME_MAX = 255;

static const super_operations rootfs_ops = {
	.drop_inode = generic_delete_inode,
};

static dentry *rootfs_lookup(inode *, dentry *d, unsigned)
{
	if (d->d_name.len > NAME_MAX)
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	d_add(d, nullptr);
	return nullptr;
}

static int rootfs_create(inode *dir, dentry *d, u16 mode, bool);
static int rootfs_mkdir(inode *dir, dentry *d, u16 mode);

static const inode_operations rootfs_dir_iops = {
	.lookup = rootfs_lookup,
	.create = rootfs_create,
	.mkdir = rootfs_mkdir,
};

static inode *rootfs_get_inode(super_block *sb, u16 mode)
{
	inode *i = new_inode(sb);
	if (!i)
		return nullptr;
	i->i_ino = get_next_ino();
	i->i_mode = mode;
	if (S_ISDIR(mode)) {
		i->i_op = &rootfs_dir_iops;
		inc_nlink(i);
	}
	return i;
}

/* The dentry keeps an extra reference: it is all there is of the file. */
static int rootfs_mknod(inode *dir, dentry *d, u16 mode)
{
	inode *i = rootfs_get_inode(dir->i_sb, mode);
	if (!i)
		return -ENOSPC;
	d_instantiate(d, i);
	dget(d);
	return 0;
}

static int rootfs_create(inode *dir, dentry *d, u16 mode, bool) { return rootfs_mknod(dir, d, (mode & 07777) | S_IFREG); }

static int rootfs_mkdir(inode *dir, dentry *d, u16 mode)
{
	int err = rootfs_mknod(dir, d, (mode & 07777) | S_IFDIR);
	if (!err)
		inc_nlink(dir);
	return err;
}

static int rootfs_fill_super(super_block *sb, void *, int)
{
	sb->s_maxbytes = 0x7fffffffffffffffll;
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	sb->s_magic = RAMFS_MAGIC;
	sb->s_op = &rootfs_ops;
	sb->s_time_gran = 1;
	inode *root = rootfs_get_inode(sb, S_IFDIR | 0755);
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

static dentry *rootfs_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags | MS_NOUSER, data, rootfs_fill_super);
}

static constinit fs_type rootfs_fs_type = {
	.name = "rootfs",
	.mount = rootfs_mount,
	.kill_sb = kill_litter_super,
};

int init_rootfs() { return register_filesystem(&rootfs_fs_type); }
