/*
 * FAT inodes from directory entries: a file is its short entry, found
 * again by the entry's position through the mount's inode hash; its mode
 * comes from the DOS attributes under the mount's masks, and write-back
 * puts size, attributes, first cluster and times into the entry.
 */
#include <qarno/buffer_head.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/exportfs.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include "fat.h"

namespace {

inline unsigned long fat_hash(loff_t i_pos) { return (u32(i_pos) * 0x9E370001u) >> (32 - FAT_HASH_BITS); }

bool is_exec(const u8 *extension)
{
	static const char exe_extensions[] = "EXECOMBAT";
	for (const char *walk = exe_extensions; *walk; walk += 3)
		if (!memcmp(extension, walk, 3))
			return true;
	return false;
}

int fat_fill_inode(inode *i, const fat_dir_entry *de)
{
	fat_sb_info *sbi = FAT_SB(i->i_sb);
	fat_inode_info *ei = FAT_I(i);
	ei->entry_pos = 0;
	i->i_uid = sbi->options.uid;
	i->i_gid = sbi->options.gid;
	i->i_version++;
	i->i_generation = u32(get_seconds());
	if ((de->attr & ATTR_DIR) && de->name[0] != FAT_NAME_DELETED && de->name[0] != FAT_NAME_FREE) {
		i->i_generation &= ~1u;
		i->i_mode = fat_make_mode(sbi, de->attr, 0777);
		i->i_op = sbi->dir_ops;
		i->i_fop = &fat_dir_operations;
		ei->first_cluster = ei->logical_start = fat_get_start(sbi, de);
		int err = fat_calc_dir_size(i);
		if (err < 0)
			return err;
		ei->allocated_size = i->i_size;
		/*
		 * A directory short of "." or ".." still holds its own two links:
		 * a count of 0 would free its chain when the inode is evicted.
		 */
		set_nlink(i, unsigned(max(fat_subdirs(i), 2)));
	} else {
		i->i_generation |= 1;
		i->i_mode = fat_make_mode(sbi, de->attr,
					  (sbi->options.showexec && !is_exec(de->name + 8)) ? 0666 : 0777);
		ei->first_cluster = ei->logical_start = fat_get_start(sbi, de);
		i->i_size = de->size.get();
		i->i_op = &fat_file_inode_operations;
		i->i_fop = &fat_file_operations;
		i->i_mapping->a_ops = &fat_aops;
		ei->allocated_size = i->i_size;
	}
	if ((de->attr & ATTR_SYS) && sbi->options.sys_immutable)
		i->i_flags |= S_IMMUTABLE;
	fat_save_attrs(i, de->attr);
	i->i_blocks = u64((i->i_size + sbi->cluster_size - 1) & ~loff_t(sbi->cluster_size - 1)) >> 9;
	fat_time_fat2unix(sbi, &i->i_mtime, de->mtime, de->mdate, 0);
	if (sbi->options.long_names) {
		fat_time_fat2unix(sbi, &i->i_ctime, de->ctime, de->cdate, de->ctime_hundredths);
		fat_le16 zero;
		zero.set(0);
		fat_time_fat2unix(sbi, &i->i_atime, zero, de->adate, 0);
	} else {
		i->i_ctime = i->i_atime = i->i_mtime;
	}
	return 0;
}

void fat_i_callback(rcu_callback *head)
{
	inode *i = container_of(head, inode, i_rcu);
	kmem_cache_free(fat_inode_cachep, FAT_I(i));
}

} // namespace

u16 fat_make_mode(const fat_sb_info *sbi, u8 attrs, u16 mode)
{
	if ((attrs & ATTR_RO) && !((attrs & ATTR_DIR) && !sbi->options.rodir))
		mode &= u16(~0222);
	if (attrs & ATTR_DIR)
		return u16((mode & ~sbi->options.dmask) | S_IFDIR);
	return u16((mode & ~sbi->options.fmask) | S_IFREG);
}

bool fat_mode_can_hold_ro(const inode *i)
{
	const fat_sb_info *sbi = FAT_SB(i->i_sb);
	u16 mask;
	if (S_ISDIR(i->i_mode)) {
		if (!sbi->options.rodir)
			return false;
		mask = sbi->options.dmask;
	} else {
		mask = sbi->options.fmask;
	}
	return ~mask & 0222;
}

u8 fat_make_attrs(inode *i)
{
	u8 attrs = u8(FAT_I(i)->stored_attrs);
	if (S_ISDIR(i->i_mode))
		attrs |= ATTR_DIR;
	if (fat_mode_can_hold_ro(i) && !(i->i_mode & 0222))
		attrs |= ATTR_RO;
	return attrs;
}

void fat_save_attrs(inode *i, u8 attrs)
{
	if (fat_mode_can_hold_ro(i))
		FAT_I(i)->stored_attrs = attrs & ATTR_KEPT;
	else
		FAT_I(i)->stored_attrs = attrs & (ATTR_KEPT | ATTR_RO);
}

void fat_attach(inode *i, loff_t i_pos)
{
	fat_sb_info *sbi = FAT_SB(i->i_sb);
	fat_inode_info *ei = FAT_I(i);
	if (i->i_ino != FAT_ROOT_INO) {
		ei->entry_pos = i_pos;
		hlist_add_head(&ei->inode_hash_link, &sbi->inode_hash[fat_hash(i_pos)]);
	}
	/* Handles find directories by their first cluster only with "nfs". */
	if (S_ISDIR(i->i_mode) && sbi->options.nfs)
		hlist_add_head(&ei->dir_hash_link, &sbi->dir_hash[fat_hash(ei->logical_start)]);
}
EXPORT_SYMBOL(fat_attach);

void fat_detach(inode *i)
{
	fat_sb_info *sbi = FAT_SB(i->i_sb);
	fat_inode_info *ei = FAT_I(i);
	ei->entry_pos = 0;
	hlist_del_init(&ei->inode_hash_link);
	if (S_ISDIR(i->i_mode) && sbi->options.nfs)
		hlist_del_init(&ei->dir_hash_link);
}
EXPORT_SYMBOL(fat_detach);

inode *fat_iget(super_block *sb, loff_t i_pos)
{
	fat_sb_info *sbi = FAT_SB(sb);
	hlist_head *head = &sbi->inode_hash[fat_hash(i_pos)];
	for (hlist_node *n = head->first; n; n = n->next) {
		fat_inode_info *ei = hlist_entry(n, fat_inode_info, inode_hash_link);
		if (ei->vfs_inode.i_sb == sb && ei->entry_pos == i_pos)
			return igrab(&ei->vfs_inode);
	}
	return nullptr;
}

inode *fat_build_inode(super_block *sb, fat_dir_entry *de, loff_t i_pos)
{
	inode *i = fat_iget(sb, i_pos);
	if (i)
		return i;
	i = new_inode(sb);
	if (!i)
		return ERR_PTR<inode>(-ENOMEM);
	i->i_ino = iunique(sb, FAT_ROOT_INO);
	i->i_version = 1;
	int err = fat_fill_inode(i, de);
	if (err) {
		iput(i);
		return ERR_PTR<inode>(err);
	}
	fat_attach(i, i_pos);
	insert_inode_hash(i);
	return i;
}
EXPORT_SYMBOL(fat_build_inode);

int __fat_write_inode(inode *i, int wait)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	if (i->i_ino == FAT_ROOT_INO)
		return 0;
	for (;;) {
		loff_t i_pos = FAT_I(i)->entry_pos;
		if (!i_pos)
			return 0;
		buffer_head *bh = fat_bread(sb, u64(i_pos) >> sbi->entries_per_block_shift);
		if (!bh) {
			fat_msg(sb, KERN_ERR, "unable to read inode block for updating (i_pos %lld)", i_pos);
			return -EIO;
		}
		/* A rename may have moved the entry while the block was read. */
		if (i_pos != FAT_I(i)->entry_pos) {
			brelse(bh);
			continue;
		}
		auto *raw = &reinterpret_cast<fat_dir_entry *>(bh->b_data)[i_pos & (sbi->entries_per_block - 1)];
		raw->size.set(S_ISDIR(i->i_mode) ? 0 : u32(i->i_size));
		raw->attr = fat_make_attrs(i);
		fat_set_start(raw, FAT_I(i)->logical_start);
		fat_time_unix2fat(sbi, &i->i_mtime, &raw->mtime, &raw->mdate, nullptr);
		if (sbi->options.long_names) {
			fat_le16 atime;
			fat_time_unix2fat(sbi, &i->i_ctime, &raw->ctime, &raw->cdate, &raw->ctime_hundredths);
			fat_time_unix2fat(sbi, &i->i_atime, &atime, &raw->adate, nullptr);
		}
		mark_buffer_dirty(bh);
		int err = wait ? sync_dirty_buffer(bh) : 0;
		brelse(bh);
		return err;
	}
}

int fat_sync_inode(inode *i) { return __fat_write_inode(i, 1); }
EXPORT_SYMBOL(fat_sync_inode);

inode *fat_alloc_inode(super_block *)
{
	auto *ei = static_cast<fat_inode_info *>(kmem_cache_alloc(fat_inode_cachep, GFP_NOFS));
	if (!ei)
		return nullptr;
	init_rwsem(&ei->truncate_lock);
	return &ei->vfs_inode;
}

void fat_destroy_inode(inode *i) { call_rcu_sched(&i->i_rcu, fat_i_callback); }

void fat_evict_inode(inode *i)
{
	truncate_inode_pages(&i->i_data, 0);
	/* A read-only mount writes nothing, not even the chain of a removed file. */
	if (!i->i_nlink && !(i->i_sb->s_flags & MS_RDONLY)) {
		i->i_size = 0;
		fat_truncate_blocks(i, 0);
	}
	invalidate_inode_buffers(i);
	clear_inode(i);
	fat_cache_inval_inode(i);
	fat_detach(i);
}

bool fat_sync_required(const inode *i)
{
	return (i->i_sb->s_flags & (MS_SYNCHRONOUS | MS_DIRSYNC)) || (i->i_flags & (S_SYNC | S_DIRSYNC));
}

void fat_truncate_blocks(inode *i, loff_t offset)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	fat_inode_info *ei = FAT_I(i);
	/* A later write must not find clusters allocated beyond the new end. */
	if (ei->allocated_size > offset)
		ei->allocated_size = offset;
	int skip = int((offset + sbi->cluster_size - 1) >> sbi->cluster_shift);
	if (!ei->first_cluster)
		return;
	fat_cache_inval_inode(i);
	bool wait = fat_sync_required(i);
	int first_cluster = ei->first_cluster, logical_start = ei->logical_start, free_start = first_cluster;
	if (!skip)
		ei->first_cluster = ei->logical_start = 0;
	ei->stored_attrs |= ATTR_ARCH;
	i->i_ctime = i->i_mtime = fat_now();
	if (wait) {
		if (fat_sync_inode(i)) {
			ei->first_cluster = first_cluster;
			ei->logical_start = logical_start;
			return;
		}
	} else {
		mark_inode_dirty(i);
	}
	if (skip) {
		int fclus, dclus;
		int ret = fat_get_cluster(i, skip - 1, &fclus, &dclus);
		if (ret < 0 || ret == FAT_EOC)
			return;
		fat_entry_cursor fatent;
		fat_cursor_init(&fatent);
		ret = fat_ent_read(i, &fatent, dclus);
		if (ret == FAT_EOC) {
			fat_cursor_release(&fatent);
			return;
		}
		if (ret == FAT_FREE) {
			fat_fs_error(sb, "%s: invalid cluster chain (i_pos %lld)", "fat_free", ei->entry_pos);
			ret = -EIO;
		} else if (ret > 0) {
			int err = fat_ent_write(i, &fatent, FAT_EOC, wait);
			if (err)
				ret = err;
		}
		fat_cursor_release(&fatent);
		if (ret < 0)
			return;
		free_start = ret;
	}
	i->i_blocks = u64(skip) << (sbi->cluster_shift - 9);
	fat_free_clusters(i, free_start);
	fat_flush_inodes(sb, i, nullptr);
}

namespace {

/* Handle types of the default encoding: inode number and generation, then the parent's. */
constexpr int FILEID_INO32_GEN = 1, FILEID_INO32_GEN_PARENT = 2;

/* Only inodes still in memory are found: a FAT inode number names no entry on the medium. */
inode *fat_nfs_get_inode(super_block *sb, u64 ino, u32 generation)
{
	if (ino == 0 || ino == FAT_FSINFO_INO)
		return nullptr;
	inode *i = ilookup(sb, (unsigned long)ino);
	if (i && generation && i->i_generation != generation) {
		iput(i);
		i = nullptr;
	}
	return i;
}

dentry *fat_obtain(super_block *sb, u32 ino, u32 gen)
{
	inode *i = fat_nfs_get_inode(sb, ino, gen);
	return i ? d_obtain_alias(i) : nullptr;
}

dentry *fat_fh_to_dentry(super_block *sb, const u32 *fh, int fh_len, int fh_type)
{
	if (fh_len < 2 || (fh_type != FILEID_INO32_GEN && fh_type != FILEID_INO32_GEN_PARENT))
		return nullptr;
	return fat_obtain(sb, fh[0], fh[1]);
}

dentry *fat_fh_to_parent(super_block *sb, const u32 *fh, int fh_len, int fh_type)
{
	if (fh_len < 4 || fh_type != FILEID_INO32_GEN_PARENT)
		return nullptr;
	return fat_obtain(sb, fh[2], fh[3]);
}

/* The parent by the first cluster its ".." names, among the directories "nfs" keeps hashed. */
dentry *fat_get_parent(dentry *child_dir)
{
	super_block *sb = child_dir->d_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	buffer_head *bh = nullptr;
	fat_dir_entry *de;
	inode *parent = nullptr;
	if (!fat_get_dotdot_entry(child_dir->d_inode, &bh, &de)) {
		int start = fat_get_start(sbi, de);
		for (hlist_node *n = sbi->dir_hash[fat_hash(start)].first; n && !parent; n = n->next) {
			fat_inode_info *ei = hlist_entry(n, fat_inode_info, dir_hash_link);
			if (ei->logical_start == start)
				parent = igrab(&ei->vfs_inode);
		}
	}
	brelse(bh);
	return d_obtain_alias(parent);
}

} // namespace

const export_operations fat_export_ops = {
	.fh_to_dentry = fat_fh_to_dentry,
	.fh_to_parent = fat_fh_to_parent,
	.get_parent = fat_get_parent,
};
