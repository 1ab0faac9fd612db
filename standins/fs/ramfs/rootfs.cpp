/*
 * "rootfs", until the in-memory filesystems exist: directories, empty
 * regular files, device nodes and symbolic links (their text kept beside
 * the inode) that live only as pinned dentries; lookup makes a negative
 * entry. Names can be made, linked, renamed and removed, and directories
 * listed; no file can be read or written.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/ramfs.h>
#include <qarno/slab.h>
#include <qarno/string.h>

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

static dentry *rootfs_lookup(inode *, dentry *d, unsigned)
{
	if (d->d_name.len > NAME_MAX)
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	d_add(d, nullptr);
	return nullptr;
}

static int rootfs_create(inode *dir, dentry *d, u16 mode, bool);
static int rootfs_link(dentry *old_dentry, inode *dir, dentry *d);
static int rootfs_unlink(inode *dir, dentry *d);
static int rootfs_symlink(inode *dir, dentry *d, const char *text);
static int rootfs_mkdir(inode *dir, dentry *d, u16 mode);
static int rootfs_rmdir(inode *dir, dentry *d);
static int rootfs_mknod(inode *dir, dentry *d, u16 mode, dev_t dev);
static int rootfs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);

static const inode_operations rootfs_dir_iops = {
	.lookup = rootfs_lookup,
	.create = rootfs_create,
	.link = rootfs_link,
	.unlink = rootfs_unlink,
	.symlink = rootfs_symlink,
	.mkdir = rootfs_mkdir,
	.rmdir = rootfs_rmdir,
	.mknod = rootfs_mknod,
	.rename = rootfs_rename,
};

/* The n-th name of dir (positive and hashed) in its list, or null. */
static dentry *rootfs_nth(dentry *dir, loff_t n)
{
	dentry *child;
	list_for_each_entry(child, &dir->d_subdirs, d_child)
		if (child->d_inode && !d_unhashed(child) && n-- == 0)
			return child;
	return nullptr;
}

/* Positions: 0 ".", 1 "..", then the names in list order; a removal shifts the names after it. */
static int rootfs_readdir(file *f, void *buf, filldir_t fill)
{
	dentry *dir = f->f_path.dentry;
	for (;;) {
		loff_t pos = f->f_pos;
		int stop;
		if (pos < 2) {
			inode *i = pos ? dir->d_parent->d_inode : dir->d_inode;
			stop = fill(buf, "..", int(pos) + 1, pos, i->i_ino, S_IFDIR >> 12);
		} else {
			dentry *child = rootfs_nth(dir, pos - 2);
			if (!child)
				return 0;
			stop = fill(buf, reinterpret_cast<const char *>(child->d_name.name), child->d_name.len, pos,
				    child->d_inode->i_ino, child->d_inode->i_mode >> 12);
		}
		if (stop)
			return 0;
		f->f_pos = pos + 1;
	}
}

static const file_operations rootfs_dir_fops = {
	.llseek = default_llseek,
	.readdir = rootfs_readdir,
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
		i->i_fop = &rootfs_dir_fops;
		inc_nlink(i);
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
		i->i_fop = &def_chr_fops;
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

static int rootfs_link(dentry *old_dentry, inode *, dentry *d)
{
	inode *i = old_dentry->d_inode;
	inc_nlink(i);
	ihold(i);
	d_instantiate(d, i);
	dget(d);
	return 0;
}

/* Gives up the pin; the dentry goes when its users do. */
static int rootfs_unlink(inode *, dentry *d)
{
	drop_nlink(d->d_inode);
	dput(d);
	return 0;
}

static bool rootfs_empty(dentry *d)
{
	dentry *child;
	list_for_each_entry(child, &d->d_subdirs, d_child)
		if (child->d_inode && !d_unhashed(child))
			return false;
	return true;
}

static int rootfs_rmdir(inode *dir, dentry *d)
{
	if (!rootfs_empty(d))
		return -ENOTEMPTY;
	drop_nlink(d->d_inode);
	rootfs_unlink(dir, d);
	drop_nlink(dir);
	return 0;
}

/* A directory moved away takes its ".." link from old_dir to new_dir. */
static int rootfs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	bool dirs = S_ISDIR(old_dentry->d_inode->i_mode);
	if (!rootfs_empty(new_dentry))
		return -ENOTEMPTY;
	if (new_dentry->d_inode) {
		rootfs_unlink(new_dir, new_dentry);
		if (dirs) {
			drop_nlink(new_dentry->d_inode);
			drop_nlink(old_dir);
		}
	} else if (dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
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
