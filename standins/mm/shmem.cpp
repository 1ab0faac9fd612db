/*
 * The tmpfs type, until tmpfs exists: an instance is an empty directory
 * with the simple filesystems' operations, its inodes come from the
 * common inode cache, the tmpfs inode cache's constructor prepares
 * nothing, and a shared anonymous mapping gets no object behind it.
 * No tmpfs page is ever swapped, so swapoff never hands one back.
 */
#include <qarno/fs.h>
#include <qarno/libfs.h>
#include <qarno/pagemap.h>
#include <qarno/shmem_fs.h>
#include <qarno/swap.h>

namespace {

constexpr unsigned long TMPFS_MAGIC = 0x01021994;

int shmem_fill_super(super_block *sb, void *, int)
{
	static const tree_descr no_files[] = { { "" } };
	return simple_fill_super(sb, TMPFS_MAGIC, no_files);
}

dentry *shmem_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags, data, shmem_fill_super);
}

} // namespace

constinit fs_type shmem_fs_type = {
	.name = "tmpfs",
	.mount = shmem_mount,
	.kill_sb = kill_litter_super,
};

void shmem_init_inode(void *) {}

int shmem_zero_setup(vm_area_struct *) { return 0; }

int shmem_unuse(unsigned long, page *pg)
{
	unlock_page(pg);
	page_cache_release(pg);
	return 0;
}
