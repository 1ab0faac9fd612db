/*
 * The "vfat" filesystem type: FAT with long names on a block device.
 */
#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/init.h>

#include "fat.h"

namespace {

// Registers the filesystem type and mounts it: mount_bdev is given vfat_fill_super, which passes
// setup to fat_fill_super to install the long-name operations.
void setup(super_block *sb)
{
	FAT_SB(sb)->dir_ops = &vfat_dir_inode_operations;
	// Only the option value 's' selects vfat_dentry_ops; any other value gets the
	// vfat_ci_dentry_ops set.
	sb->s_d_op = FAT_SB(sb)->options.check == 's' ? &vfat_dentry_ops : &vfat_ci_dentry_ops;
}

constinit fs_type vfat_fs_type = {
	.name = "vfat",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = vfat_mount,
	.kill_sb = kill_block_super,
};

} // namespace

int vfat_fill_super(super_block *sb, void *data, int silent) { return fat_fill_super(sb, data, silent, 1, setup); }

dentry *vfat_mount(fs_type *type, int flags, const char *dev_name, void *data)
{
	return mount_bdev(type, flags, dev_name, data, vfat_fill_super);
}

int init_vfat_fs() { return register_filesystem(&vfat_fs_type); }
device_initcall(init_vfat_fs, 240);

void exit_vfat_fs() { unregister_filesystem(&vfat_fs_type); }
