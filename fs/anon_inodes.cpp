/*
 * Files without a name in any directory: event descriptors and shared
 * buffers. They all share one inode of a pseudo filesystem mounted once
 * at start-up and differ only in their operations and private data; each
 * file has its own dentry, named after what made it.
 */
#include <qarno/anon_inodes.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/module.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/path.h>
#include <qarno/string.h>
#include <qarno/time.h>

namespace {

/* The private-inode flag: no security or notification hooks look at it. */
constexpr unsigned S_PRIVATE = 0x200;

constinit vfsmount *anon_inode_mnt;
constinit inode *anon_inode_inode;

char *anon_inodefs_dname(dentry *d, char *buf, int buflen)
{
	return dynamic_dname(d, buf, buflen, "anon_inode:%s", reinterpret_cast<const char *>(d->d_name.name));
}

constinit const dentry_operations anon_inodefs_dentry_operations = {
	.d_dname = anon_inodefs_dname,
};

dentry *anon_inodefs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "anon_inode:", nullptr, &anon_inodefs_dentry_operations, 0x09041934);
}

constinit fs_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.mount = anon_inodefs_mount,
	.kill_sb = kill_anon_super,
};

/* Nothing of the shared inode is ever written back. */
int anon_set_page_dirty(page *) { return 0; }

constinit const address_space_operations anon_aops = {
	.set_page_dirty = anon_set_page_dirty,
};

constinit const file_operations anon_inode_fops = {};

inode *anon_inode_mkinode(super_block *sb)
{
	inode *i = new_inode_pseudo(sb);
	if (!i)
		return ERR_PTR<inode>(-ENOMEM);
	i->i_ino = get_next_ino();
	i->i_fop = &anon_inode_fops;
	i->i_mapping->a_ops = &anon_aops;
	/* All dirty: never queued for writeback. */
	i->i_state = I_DIRTY;
	i->i_mode = 0600;
	const cred *c = current_cred();
	i->i_uid = c->fsuid;
	i->i_gid = c->fsgid;
	i->i_flags |= S_PRIVATE;
	i->i_atime = i->i_mtime = i->i_ctime = current_kernel_time();
	return i;
}

int anon_inode_init()
{
	int err = register_filesystem(&anon_inode_fs_type);
	if (err)
		panic("anon_inode_init() failed (%d)\n", err);
	vfsmount *mnt = kern_mount(&anon_inode_fs_type);
	if (IS_ERR(mnt))
		panic("anon_inode_init() failed (%d)\n", (int)PTR_ERR(mnt));
	anon_inode_mnt = mnt;
	anon_inode_inode = anon_inode_mkinode(mnt->mnt_sb);
	return 0;
}

} // namespace

fs_initcall(anon_inode_init, 004);

file *anon_inode_getfile(const char *name, const file_operations *fops, void *priv, int flags)
{
	if (!anon_inode_inode || IS_ERR(anon_inode_inode))
		return ERR_PTR<file>(-ENODEV);
	if (!try_module_get(fops->owner))
		return ERR_PTR<file>(-ENOENT);
	hashed_name this_name = { 0, (u32)strlen(name), reinterpret_cast<const unsigned char *>(name) };
	path p;
	p.dentry = d_alloc_pseudo(anon_inode_mnt->mnt_sb, &this_name);
	if (!p.dentry) {
		module_put(fops->owner);
		return ERR_PTR<file>(-ENOMEM);
	}
	p.mnt = mntget(anon_inode_mnt);
	ihold(anon_inode_inode);
	d_instantiate(p.dentry, anon_inode_inode);
	unsigned mode = (((unsigned)flags + 1) & O_ACCMODE) | ((unsigned)flags & FMODE_NONOTIFY);
	file *f = alloc_file(&p, mode, fops);
	if (IS_ERR(f)) {
		path_put(&p);
		module_put(fops->owner);
		return f;
	}
	f->f_mapping = anon_inode_inode->i_mapping;
	f->f_flags = flags & (O_ACCMODE | O_NONBLOCK);
	f->private_data = priv;
	return f;
}

int anon_inode_getfd(const char *name, const file_operations *fops, void *priv, int flags)
{
	int fd = get_unused_fd_flags((unsigned)flags);
	if (fd < 0)
		return fd;
	file *f = anon_inode_getfile(name, fops, priv, flags);
	if (IS_ERR(f)) {
		put_unused_fd((unsigned)fd);
		return (int)PTR_ERR(f);
	}
	fd_install((unsigned)fd, f);
	return fd;
}
