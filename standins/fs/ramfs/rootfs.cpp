/*
 * "rootfs", until the in-memory filesystems exist: directories, regular
 * files held in their page cache alone, device nodes and symbolic links
 * (their text kept beside the inode) that live only as pinned dentries,
 * with the simple filesystems' link, unlink, rmdir and rename, and
 * directories listed through their cursor.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/libfs.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/ramfs.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/writeback.h>

static constexpr unsigned long RAMFS_MAGIC = 0x858458f6;

static void *rootfs_follow_link(dentry *d, walk_state *nd)
{
	nd_set_link(nd, static_cast<char *>(d->d_inode->i_private));
	return nullptr;
}

static int rootfs_readlink(dentry *d, char *ubuf, int buflen)
{
	return vfs_readlink(d, ubuf, buflen, static_cast<const char *>(d->d_inode->i_private));
}

/* A link's text is its inode's i_private. */
static const inode_operations rootfs_link_iops = {
	.follow_link = rootfs_follow_link,
	.readlink = rootfs_readlink,
};

static void rootfs_evict(inode *i)
{
	truncate_inode_pages(&i->i_data, 0);
	clear_inode(i);
	if (i->i_op == &rootfs_link_iops)
		kfree(i->i_private);
}

static const super_operations rootfs_ops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = rootfs_evict,
};

/* A negative entry that stays cached once unused, unlike simple_lookup's. */
static dentry *rootfs_lookup(inode *, dentry *d, unsigned)
{
	if (d->d_name.len > NAME_MAX)
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	d_add(d, nullptr);
	return nullptr;
}

static int rootfs_create(inode *dir, dentry *d, u16 mode, bool);
static int rootfs_symlink(inode *dir, dentry *d, const char *text);
static int rootfs_mkdir(inode *dir, dentry *d, u16 mode);
static int rootfs_mknod(inode *dir, dentry *d, u16 mode, dev_t dev);

static const inode_operations rootfs_dir_iops = {
	.lookup = rootfs_lookup,
	.create = rootfs_create,
	.link = simple_link,
	.unlink = simple_unlink,
	.symlink = rootfs_symlink,
	.mkdir = rootfs_mkdir,
	.rmdir = simple_rmdir,
	.mknod = rootfs_mknod,
	.rename = simple_rename,
};

/* Regular files: their pages are never written back, so they stay until truncated. */
static const address_space_operations rootfs_aops = {
	.readpage = simple_readpage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

static const file_operations rootfs_file_operations = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.mmap = generic_file_mmap,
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
		i->i_fop = &simple_dir_operations;
		inc_nlink(i);
	} else if (S_ISREG(mode)) {
		i->i_mapping->a_ops = &rootfs_aops;
		i->i_fop = &rootfs_file_operations;
	}
	return i;
}

/* The dentry keeps an extra reference: it is all there is of the file. */
static int rootfs_mknod(inode *dir, dentry *d, u16 mode, dev_t dev)
{
	inode *i = rootfs_get_inode(dir->i_sb, mode);
	if (!i)
		return -ENOSPC;
	i->i_rdev = dev;
	/* Character-device nodes open their driver; the other special files open nothing yet. */
	if (S_ISCHR(mode))
		init_special_inode(i, mode, dev);
	d_instantiate(d, i);
	dget(d);
	return 0;
}

static int rootfs_create(inode *dir, dentry *d, u16 mode, bool) { return rootfs_mknod(dir, d, (mode & 07777) | S_IFREG, 0); }

static int rootfs_mkdir(inode *dir, dentry *d, u16 mode)
{
	int err = rootfs_mknod(dir, d, (mode & 07777) | S_IFDIR, 0);
	if (!err)
		inc_nlink(dir);
	return err;
}

static int rootfs_symlink(inode *dir, dentry *d, const char *text)
{
	char *copy = kstrdup(text, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	int err = rootfs_mknod(dir, d, S_IFLNK | 0777, 0);
	if (err) {
		kfree(copy);
		return err;
	}
	d->d_inode->i_op = &rootfs_link_iops;
	d->d_inode->i_private = copy;
	d->d_inode->i_size = strlen(copy);
	return 0;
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
