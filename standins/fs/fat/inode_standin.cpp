/*
 * What the volume code needs of FAT inodes, files, directories and the
 * long-name namespace until they are built: inodes from the inode slab
 * with no directory entry behind them, empty operation tables, a root
 * that counts no subdirectories.
 */
#include <qarno/dcache.h>
#include <qarno/exportfs.h>
#include <qarno/fs.h>
#include <qarno/pagemap.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>

#include "../../../fs/fat/fat.h"

inode *fat_alloc_inode(super_block *)
{
	auto *ei = static_cast<fat_inode_info *>(kmem_cache_alloc(fat_inode_cachep, GFP_NOFS));
	if (!ei)
		return nullptr;
	__init_rwsem(&ei->truncate_lock, "&ei->truncate_lock", nullptr);
	return &ei->vfs_inode;
}

namespace {

void fat_i_callback(rcu_callback *head)
{
	inode *i = container_of(head, inode, i_rcu);
	kmem_cache_free(fat_inode_cachep, FAT_I(i));
}

} // namespace

void fat_destroy_inode(inode *i) { call_rcu_sched(&i->i_rcu, fat_i_callback); }

void fat_evict_inode(inode *i)
{
	truncate_inode_pages(&i->i_data, 0);
	invalidate_inode_buffers(i);
	clear_inode(i);
	fat_cache_inval_inode(i);
	fat_detach(i);
}

int __fat_write_inode(inode *, int) { return 0; }
int fat_sync_inode(inode *i) { return __fat_write_inode(i, 1); }

void fat_attach(inode *i, loff_t pos) { FAT_I(i)->entry_pos = pos; }
void fat_detach(inode *i) { FAT_I(i)->entry_pos = 0; }

int fat_subdirs(inode *) { return 0; }

constinit const file_operations fat_dir_operations = {};
constinit const inode_operations vfat_dir_inode_operations = {};
constinit const dentry_operations vfat_dentry_ops = {};
constinit const dentry_operations vfat_ci_dentry_ops = {};
constinit const export_operations fat_export_ops = {};
