/*
 * tmpfs's start-up: its backing device, its inode cache, the type and the
 * internal mount that shared anonymous memory is made on. Any failure
 * leaves tmpfs unregistered, its cache and device released and the error
 * in shm_mnt.
 */
#include <qarno/backing-dev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/mount.h>
#include <qarno/printk.h>
#include <qarno/shmem_fs.h>
#include <qarno/slab.h>

constinit backing_dev_info shmem_backing_dev_info = {
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_SWAP_BACKED,
};
constinit kmem_cache *shmem_inode_cachep;
constinit vfsmount *shm_mnt;

int __init shmem_init()
{
	int err = bdi_init(&shmem_backing_dev_info);
	if (err)
		goto out;
	shmem_inode_cachep =
		kmem_cache_create("shmem_inode_cache", SHMEM_INODE_SIZE, 0, SLAB_PANIC, shmem_init_inode);
	err = register_filesystem(&shmem_fs_type);
	if (err) {
		printk(KERN_ERR "Could not register tmpfs\n");
		goto out;
	}
	shm_mnt = vfs_kern_mount(&shmem_fs_type, MS_NOUSER, shmem_fs_type.name, nullptr);
	if (IS_ERR(shm_mnt)) {
		err = (int)PTR_ERR(shm_mnt);
		printk(KERN_ERR "Could not kern_mount tmpfs\n");
		unregister_filesystem(&shmem_fs_type);
		goto out;
	}
	return 0;

out:
	if (shmem_inode_cachep)
		kmem_cache_destroy(shmem_inode_cachep);
	shmem_inode_cachep = nullptr;
	bdi_destroy(&shmem_backing_dev_info);
	shm_mnt = ERR_PTR<vfsmount>(err);
	return err;
}
