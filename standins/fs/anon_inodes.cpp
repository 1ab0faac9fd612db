/*
 * Anonymous files, until their filesystem exists: every file is a new
 * pseudo dentry on one shared inode of a private pseudo mount (made on
 * first use, never listed in /proc/filesystems), with the caller's
 * operations and private data. No descriptor-level calls of its own.
 */
#include <qarno/anon_inodes.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/path.h>
#include <qarno/string.h>

namespace {

constinit vfsmount *anon_inode_mnt;
constinit inode *anon_inode_inode;

constinit const super_operations anon_inodefs_ops = {
	.statfs = simple_statfs,
};

dentry *anon_inodefs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "anon_inode:", &anon_inodefs_ops, nullptr, 0x09041934);
}

constinit fs_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.mount = anon_inodefs_mount,
	.kill_sb = kill_anon_super,
};

int anon_inode_setup()
{
	if (anon_inode_inode)
		return 0;
	vfsmount *mnt = kern_mount(&anon_inode_fs_type);
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);
	inode *i = new_inode_pseudo(mnt->mnt_sb);
	if (!i) {
		kern_unmount(mnt);
		return -ENOMEM;
	}
	i->i_ino = get_next_ino();
	i->i_state = I_DIRTY; /* never queued for writeback */
	i->i_mode = 0600;
	anon_inode_mnt = mnt;
	anon_inode_inode = i;
	return 0;
}

} // namespace

file *anon_inode_getfile(const char *name, const file_operations *fops, void *priv, int flags)
{
	int err = anon_inode_setup();
	if (err)
		return ERR_PTR<file>(err);
	hashed_name this_name = { 0, (u32)strlen(name), reinterpret_cast<const unsigned char *>(name) };
	path p;
	p.dentry = d_alloc_pseudo(anon_inode_mnt->mnt_sb, &this_name);
	if (!p.dentry)
		return ERR_PTR<file>(-ENOMEM);
	p.mnt = mntget(anon_inode_mnt);
	ihold(anon_inode_inode);
	d_instantiate(p.dentry, anon_inode_inode);
	file *f = alloc_file(&p, ((unsigned)flags + 1) & O_ACCMODE, fops);
	if (IS_ERR(f)) {
		path_put(&p);
		return f;
	}
	f->f_mapping = anon_inode_inode->i_mapping;
	f->f_flags = flags & (O_ACCMODE | O_NONBLOCK);
	f->private_data = priv;
	return f;
}
