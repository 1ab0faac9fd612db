/*
 * The "sysfs" filesystem: one super block per set of namespace tags, so a
 * mount shows the entries of the namespaces it was made in; the internal
 * mount made at start-up keeps the tree always backed by a super block.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kobject.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include "sysfs.h"

// Registers the filesystem and finds or makes the super block for a mount. sysfs_mount gathers one
// tag per namespace type, and sget compares them through sysfs_test_super, so that mounts with
// equal tags share a super block. A new super block takes over the tag structure in s_fs_info and
// keeps it until sysfs_kill_sb. sysfs_init sets up the node cache and the backing device before it
// registers and mounts.
constexpr unsigned long SYSFS_MAGIC = 0x62656572;

static constinit vfsmount *sysfs_mnt;
constinit kmem_cache *sysfs_dir_cachep;

// Statically allocated, so it does not come from the node cache. Upward walks, such as the one
// that builds link paths, stop at its null s_parent.
constinit sysfs_dirent sysfs_root = {
	.s_count = 1,
	.s_active = 0,
	.s_parent = nullptr,
	.s_name = "",
	.s_rb = {},
	.u = { nullptr },
	.s_ns = nullptr,
	.s_hash = 0,
	.s_dir = { nullptr, 0, {} },
	.s_flags = SYSFS_DIR | (KOBJ_NS_TYPE_NONE << SYSFS_NS_TYPE_SHIFT),
	.s_mode = S_IFDIR | 0555,
	.s_ino = 1,
	.s_iattr = nullptr,
};

static constinit const super_operations sysfs_ops = {
	.drop_inode = generic_delete_inode,
	.evict_inode = sysfs_evict_inode,
	.statfs = simple_statfs,
};

static int sysfs_fill_super(super_block *sb)
{
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = SYSFS_MAGIC;
	sb->s_op = &sysfs_ops;
	sb->s_time_gran = 1;
	// Filling in the inode reads the node's mode and saved attributes, which this mutex guards.
	mutex_lock(&sysfs_mutex);
	inode *i = sysfs_get_inode(sb, &sysfs_root);
	mutex_unlock(&sysfs_mutex);
	if (!i) {
		pr_debug("sysfs: could not get root inode\n");
		return -ENOMEM;
	}
	dentry *root = d_make_root(i);
	if (!root) {
		pr_debug("%s: could not get root dentry!\n", __func__);
		return -ENOMEM;
	}
	root->d_fsdata = &sysfs_root;
	// A non-null s_root also tells sysfs_mount that the super block is already filled in.
	sb->s_root = root;
	sb->s_d_op = &sysfs_dentry_ops;
	return 0;
}

static int sysfs_test_super(super_block *sb, void *data)
{
	sysfs_super_info *sb_info = sysfs_info(sb), *info = static_cast<sysfs_super_info *>(data);
	for (int type = KOBJ_NS_TYPE_NONE; type < KOBJ_NS_TYPES; type++)
		if (sb_info->ns[type] != info->ns[type])
			return 0;
	return 1;
}

// Ownership of the tags passes to the super block only on success; sysfs_mount compares s_fs_info
// with its own pointer to see whether that happened.
static int sysfs_set_super(super_block *sb, void *data)
{
	int error = set_anon_super(sb, data);
	if (!error)
		sb->s_fs_info = data;
	return error;
}

static void free_sysfs_super_info(sysfs_super_info *info)
{
	for (int type = KOBJ_NS_TYPE_NONE; type < KOBJ_NS_TYPES; type++)
		kobj_ns_drop(type, info->ns[type]);
	kfree(info);
}

static dentry *sysfs_mount(fs_type *type, int flags, const char *, void *)
{
	/* A mount from user space needs a user namespace that allows it; the one there is does. */
	auto *info = static_cast<sysfs_super_info *>(kmalloc(sizeof(sysfs_super_info), GFP_KERNEL | __GFP_ZERO));
	if (!info)
		return ERR_PTR<dentry>(-ENOMEM);
	for (int t = KOBJ_NS_TYPE_NONE; t < KOBJ_NS_TYPES; t++)
		info->ns[t] = kobj_ns_grab_current(t);
	super_block *sb = sget(type, sysfs_test_super, sysfs_set_super, flags, info);
	// On an error, or when an existing super block with its own tags was found, the structure made
	// here is still ours to free. The error test comes first because an error pointer must not be
	// dereferenced.
	if (IS_ERR(sb) || sb->s_fs_info != info)
		free_sysfs_super_info(info);
	if (IS_ERR(sb))
		return ERR_PTR<dentry>(PTR_ERR(sb));
	if (!sb->s_root) {
		int error = sysfs_fill_super(sb);
		if (error) {
			// This leads to sysfs_kill_sb, which frees the tags, so they are not freed here.
			deactivate_locked_super(sb);
			return ERR_PTR<dentry>(error);
		}
		sb->s_flags |= MS_ACTIVE;
	}
	return dget(sb->s_root);
}

static void sysfs_kill_sb(super_block *sb)
{
	// Fetched before the super block is torn down, since sb is not to be touched after
	// kill_anon_super.
	sysfs_super_info *info = sysfs_info(sb);
	kill_anon_super(sb);
	free_sysfs_super_info(info);
}

static constinit fs_type sysfs_fs_type = {
	.name = "sysfs",
	.fs_flags = FS_USERNS_MOUNT,
	.mount = sysfs_mount,
	.kill_sb = sysfs_kill_sb,
};

int __init sysfs_init()
{
	sysfs_dir_cachep = kmem_cache_create("sysfs_dir_cache", sizeof(sysfs_dirent), 0, 0, nullptr);
	if (!sysfs_dir_cachep)
		return -ENOMEM;
	int err = sysfs_inode_init();
	if (!err)
		err = register_filesystem(&sysfs_fs_type);
	if (!err) {
		sysfs_mnt = kern_mount(&sysfs_fs_type);
		if (IS_ERR(sysfs_mnt)) {
			printk(KERN_ERR "sysfs: could not mount!\n");
			err = int(PTR_ERR(sysfs_mnt));
			sysfs_mnt = nullptr;
			unregister_filesystem(&sysfs_fs_type);
		}
	}
	if (err)
		kmem_cache_destroy(sysfs_dir_cachep);
	return err;
}
