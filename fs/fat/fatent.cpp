/*
 * The allocation table: reading and writing single entries of the three
 * widths through a cursor that keeps its block(s), keeping every copy of
 * the table equal to the first, allocating and freeing chains, counting
 * free clusters. The first FAT is the master; the copies are never read.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/string.h>

#include "fat.h"

namespace {

/* Buffers one allocation or one batch of a free touches: two per entry, four entries. */
constexpr int FAT_MAX_BHS = 8;
/* Counting reads the table ahead in windows of this many bytes. */
constexpr unsigned long FAT_READA_SIZE = 128 * 1024;

bool fat_valid_entry(const fat_sb_info *sbi, int entry)
{
	return FAT_START_ENT <= entry && u32(entry) < sbi->max_cluster;
}

void fat12_ent_blocknr(super_block *sb, int entry, int *offset, u64 *blocknr)
{
	fat_sb_info *sbi = FAT_SB(sb);
	int bytes = entry + (entry >> 1);
	WARN_ON(!fat_valid_entry(sbi, entry));
	*offset = bytes & (sb->s_blocksize - 1);
	*blocknr = sbi->fat_start + (u64(bytes) >> sb->s_blocksize_bits);
}

void fat_ent_blocknr(super_block *sb, int entry, int *offset, u64 *blocknr)
{
	fat_sb_info *sbi = FAT_SB(sb);
	int bytes = entry << sbi->fatent_shift;
	WARN_ON(!fat_valid_entry(sbi, entry));
	*offset = bytes & (sb->s_blocksize - 1);
	*blocknr = sbi->fat_start + (u64(bytes) >> sb->s_blocksize_bits);
}

/*
 * An entry at the last byte of a block has its second byte in the next
 * held block; any other offset has both bytes in the first.
 */
void fat12_ent_set_ptr(fat_entry_cursor *fatent, int offset)
{
	buffer_head **bhs = fatent->bhs;
	u8 *data = reinterpret_cast<u8 *>(bhs[0]->b_data);
	fatent->u.ent12_p[0] = data + offset;
	if (unsigned(offset) == bhs[0]->b_size - 1) {
		WARN_ON(fatent->nr_bhs != 2);
		fatent->u.ent12_p[1] = reinterpret_cast<u8 *>(bhs[1]->b_data);
	} else {
		WARN_ON(unsigned(offset) >= bhs[0]->b_size);
		fatent->u.ent12_p[1] = data + offset + 1;
	}
}

void fat16_ent_set_ptr(fat_entry_cursor *fatent, int offset)
{
	WARN_ON(offset & (2 - 1));
	fatent->u.ent16_p = reinterpret_cast<fat_le16 *>(fatent->bhs[0]->b_data + offset);
}

void fat32_ent_set_ptr(fat_entry_cursor *fatent, int offset)
{
	WARN_ON(offset & (4 - 1));
	fatent->u.ent32_p = reinterpret_cast<fat_le32 *>(fatent->bhs[0]->b_data + offset);
}

buffer_head *fat_read_fat_block(super_block *sb, u64 blocknr)
{
	buffer_head *bh = fat_bread(sb, blocknr);
	if (!bh)
		fat_msg(sb, KERN_ERR, "FAT read failed (blocknr %llu)", (unsigned long long)blocknr);
	return bh;
}

int fat12_ent_bread(super_block *sb, fat_entry_cursor *fatent, int offset, u64 blocknr)
{
	WARN_ON(blocknr < FAT_SB(sb)->fat_start);
	fatent->fat_inode = FAT_SB(sb)->fat_inode;
	buffer_head **bhs = fatent->bhs;
	bhs[0] = fat_read_fat_block(sb, blocknr);
	if (!bhs[0])
		return -EIO;
	if (unsigned(offset) == sb->s_blocksize - 1) {
		bhs[1] = fat_read_fat_block(sb, blocknr + 1);
		if (!bhs[1]) {
			brelse(bhs[0]);
			bhs[0] = nullptr;
			return -EIO;
		}
		fatent->nr_bhs = 2;
	} else {
		fatent->nr_bhs = 1;
	}
	fat12_ent_set_ptr(fatent, offset);
	return 0;
}

int fat_ent_bread(super_block *sb, fat_entry_cursor *fatent, int offset, u64 blocknr)
{
	fat_sb_info *sbi = FAT_SB(sb);
	WARN_ON(blocknr < sbi->fat_start);
	fatent->fat_inode = sbi->fat_inode;
	fatent->bhs[0] = fat_read_fat_block(sb, blocknr);
	if (!fatent->bhs[0])
		return -EIO;
	fatent->nr_bhs = 1;
	sbi->fatent_ops->ent_set_ptr(fatent, offset);
	return 0;
}

int fat12_ent_get(fat_entry_cursor *fatent)
{
	u8 **p = fatent->u.ent12_p;
	int next;
	if (fatent->entry & 1)
		next = (*p[0] >> 4) | (*p[1] << 4);
	else
		next = (*p[1] << 8) | *p[0];
	next &= 0x0FFF;
	return next >= BAD_FAT12 ? FAT_ENT_EOF : next;
}

int fat16_ent_get(fat_entry_cursor *fatent)
{
	int next = fatent->u.ent16_p->get();
	WARN_ON(uintptr_t(fatent->u.ent16_p) & (2 - 1));
	return next >= BAD_FAT16 ? FAT_ENT_EOF : next;
}

int fat32_ent_get(fat_entry_cursor *fatent)
{
	int next = int(fatent->u.ent32_p->get() & 0x0FFFFFFF);
	WARN_ON(uintptr_t(fatent->u.ent32_p) & (4 - 1));
	return next >= BAD_FAT32 ? FAT_ENT_EOF : next;
}

void fat_mark_held_dirty(fat_entry_cursor *fatent)
{
	for (int n = 0; n < fatent->nr_bhs; n++)
		mark_buffer_dirty_inode(fatent->bhs[n], fatent->fat_inode);
}

void fat12_ent_put(fat_entry_cursor *fatent, int new_value)
{
	u8 **p = fatent->u.ent12_p;
	if (new_value == FAT_ENT_EOF)
		new_value = EOF_FAT12;
	if (fatent->entry & 1) {
		*p[0] = u8((new_value << 4) | (*p[0] & 0x0F));
		*p[1] = u8(new_value >> 4);
	} else {
		*p[0] = u8(new_value);
		*p[1] = u8((*p[1] & 0xF0) | ((new_value >> 8) & 0x0F));
	}
	fat_mark_held_dirty(fatent);
}

void fat16_ent_put(fat_entry_cursor *fatent, int new_value)
{
	if (new_value == FAT_ENT_EOF)
		new_value = EOF_FAT16;
	fatent->u.ent16_p->set(u16(new_value));
	fat_mark_held_dirty(fatent);
}

void fat32_ent_put(fat_entry_cursor *fatent, int new_value)
{
	WARN_ON(new_value & ~0x0FFFFFFF);
	u32 keep = fatent->u.ent32_p->get() & ~0x0FFFFFFFu;
	fatent->u.ent32_p->set(keep | (u32(new_value) & 0x0FFFFFFF));
	fat_mark_held_dirty(fatent);
}

int fat12_ent_next(fat_entry_cursor *fatent)
{
	u8 **p = fatent->u.ent12_p;
	buffer_head **bhs = fatent->bhs;
	/* An even entry's successor starts at its second byte, an odd one's a byte later. */
	u8 *nextp = p[1] + (fatent->entry & 1);
	fatent->entry++;
	if (fatent->nr_bhs == 1) {
		u8 *end = reinterpret_cast<u8 *>(bhs[0]->b_data) + bhs[0]->b_size;
		WARN_ON(p[0] < reinterpret_cast<u8 *>(bhs[0]->b_data) || p[1] >= end);
		if (nextp + 1 < end) {
			p[0] = nextp;
			p[1] = nextp + 1;
			return 1;
		}
	} else {
		/* The entry ended in the second block: go on there alone. */
		WARN_ON(p[1] != reinterpret_cast<u8 *>(bhs[1]->b_data));
		brelse(bhs[0]);
		bhs[0] = bhs[1];
		bhs[1] = nullptr;
		fatent->nr_bhs = 1;
		p[0] = nextp;
		p[1] = nextp + 1;
		return 1;
	}
	p[0] = p[1] = nullptr;
	return 0;
}

int fat16_ent_next(fat_entry_cursor *fatent)
{
	const buffer_head *bh = fatent->bhs[0];
	fatent->entry++;
	if (reinterpret_cast<char *>(fatent->u.ent16_p) < bh->b_data + (bh->b_size - 2)) {
		fatent->u.ent16_p++;
		return 1;
	}
	fatent->u.ent16_p = nullptr;
	return 0;
}

int fat32_ent_next(fat_entry_cursor *fatent)
{
	const buffer_head *bh = fatent->bhs[0];
	fatent->entry++;
	if (reinterpret_cast<char *>(fatent->u.ent32_p) < bh->b_data + (bh->b_size - 4)) {
		fatent->u.ent32_p++;
		return 1;
	}
	fatent->u.ent32_p = nullptr;
	return 0;
}

} // namespace

constinit const fat_entry_ops fat12_ops = {
	.ent_blocknr = fat12_ent_blocknr,
	.ent_set_ptr = fat12_ent_set_ptr,
	.ent_bread = fat12_ent_bread,
	.ent_get = fat12_ent_get,
	.ent_put = fat12_ent_put,
	.ent_next = fat12_ent_next,
};

constinit const fat_entry_ops fat16_ops = {
	.ent_blocknr = fat_ent_blocknr,
	.ent_set_ptr = fat16_ent_set_ptr,
	.ent_bread = fat_ent_bread,
	.ent_get = fat16_ent_get,
	.ent_put = fat16_ent_put,
	.ent_next = fat16_ent_next,
};

constinit const fat_entry_ops fat32_ops = {
	.ent_blocknr = fat_ent_blocknr,
	.ent_set_ptr = fat32_ent_set_ptr,
	.ent_bread = fat_ent_bread,
	.ent_get = fat32_ent_get,
	.ent_put = fat32_ent_put,
	.ent_next = fat32_ent_next,
};

void fatent_brelse(fat_entry_cursor *fatent)
{
	fatent->u.ent32_p = nullptr;
	for (int i = 0; i < fatent->nr_bhs; i++) {
		brelse(fatent->bhs[i]);
		fatent->bhs[i] = nullptr;
	}
	fatent->nr_bhs = 0;
}

void fat_ent_access_init(super_block *sb)
{
	fat_sb_info *sbi = FAT_SB(sb);
	__mutex_init(&sbi->fat_lock, "&sbi->fat_lock", nullptr);
	switch (sbi->fat_bits) {
	case 32:
		sbi->fatent_shift = 2;
		sbi->fatent_ops = &fat32_ops;
		break;
	case 16:
		sbi->fatent_shift = 1;
		sbi->fatent_ops = &fat16_ops;
		break;
	default:
		sbi->fatent_shift = -1;
		sbi->fatent_ops = &fat12_ops;
		break;
	}
}

namespace {

void mark_fsinfo_dirty(super_block *sb)
{
	fat_sb_info *sbi = FAT_SB(sb);
	if ((sb->s_flags & MS_RDONLY) || !is_fat32(sbi) || !sbi->fsinfo_inode)
		return;
	__mark_inode_dirty(sbi->fsinfo_inode, I_DIRTY_SYNC);
}

/* Whether the cursor already holds the entry's block(s); then only the position moves. */
bool fat_ent_update_ptr(super_block *sb, fat_entry_cursor *fatent, int offset, u64 blocknr)
{
	fat_sb_info *sbi = FAT_SB(sb);
	buffer_head **bhs = fatent->bhs;
	if (!fatent->nr_bhs || bhs[0]->b_blocknr != blocknr)
		return false;
	if (is_fat12(sbi) && unsigned(offset) == sb->s_blocksize - 1) {
		if (fatent->nr_bhs != 2 || bhs[1]->b_blocknr != blocknr + 1)
			return false;
	}
	sbi->fatent_ops->ent_set_ptr(fatent, offset);
	return true;
}

int fat_mirror_bhs(super_block *sb, buffer_head **bhs, int nr_bhs)
{
	fat_sb_info *sbi = FAT_SB(sb);
	for (int copy = 1; copy < sbi->fats; copy++) {
		u64 backup_fat = u64(sbi->fat_length) * copy;
		for (int n = 0; n < nr_bhs; n++) {
			buffer_head *c_bh = fat_getblk(sb, backup_fat + bhs[n]->b_blocknr);
			if (!c_bh)
				return -ENOMEM;
			lock_buffer(c_bh);
			memcpy(c_bh->b_data, bhs[n]->b_data, sb->s_blocksize);
			set_buffer_uptodate(c_bh);
			unlock_buffer(c_bh);
			mark_buffer_dirty_inode(c_bh, sbi->fat_inode);
			int err = 0;
			if (sb->s_flags & MS_SYNCHRONOUS)
				err = sync_dirty_buffer(c_bh);
			brelse(c_bh);
			if (err)
				return err;
		}
	}
	return 0;
}

/* Steps within the held block(s), and never past the last cluster. */
bool fat_ent_next(fat_sb_info *sbi, fat_entry_cursor *fatent)
{
	if (sbi->fatent_ops->ent_next(fatent)) {
		if (u32(fatent->entry) < sbi->max_cluster)
			return true;
	}
	return false;
}

int fat_ent_read_block(super_block *sb, fat_entry_cursor *fatent)
{
	const fat_entry_ops *ops = FAT_SB(sb)->fatent_ops;
	int offset;
	u64 blocknr;
	fatent_brelse(fatent);
	ops->ent_blocknr(sb, fatent->entry, &offset, &blocknr);
	return ops->ent_bread(sb, fatent, offset, blocknr);
}

void fat_collect_bhs(buffer_head **bhs, int *nr_bhs, fat_entry_cursor *fatent)
{
	for (int n = 0; n < fatent->nr_bhs; n++) {
		int i;
		for (i = 0; i < *nr_bhs; i++)
			if (fatent->bhs[n] == bhs[i])
				break;
		if (i == *nr_bhs && *nr_bhs < FAT_MAX_BHS) {
			get_bh(fatent->bhs[n]);
			bhs[i] = fatent->bhs[n];
			(*nr_bhs)++;
		}
	}
}

void fat_release_bhs(buffer_head **bhs, int *nr_bhs)
{
	for (int i = 0; i < *nr_bhs; i++)
		brelse(bhs[i]);
	*nr_bhs = 0;
}

void fat_ent_reada(super_block *sb, fat_entry_cursor *fatent, unsigned long reada_blocks)
{
	int offset;
	u64 blocknr;
	FAT_SB(sb)->fatent_ops->ent_blocknr(sb, fatent->entry, &offset, &blocknr);
	for (unsigned long i = 0; i < reada_blocks; i++)
		fat_breadahead(sb, blocknr + i);
}

} // namespace

int fat_ent_read(inode *i, fat_entry_cursor *fatent, int entry)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	const fat_entry_ops *ops = sbi->fatent_ops;
	if (!fat_valid_entry(sbi, entry)) {
		fatent_brelse(fatent);
		fat_fs_error(sb, "invalid access to FAT (entry 0x%08x)", entry);
		return -EIO;
	}
	fatent_set_entry(fatent, entry);
	int offset;
	u64 blocknr;
	ops->ent_blocknr(sb, entry, &offset, &blocknr);
	if (!fat_ent_update_ptr(sb, fatent, offset, blocknr)) {
		fatent_brelse(fatent);
		int err = ops->ent_bread(sb, fatent, offset, blocknr);
		if (err)
			return err;
	}
	return ops->ent_get(fatent);
}

int fat_ent_write(inode *i, fat_entry_cursor *fatent, int new_value, int wait)
{
	super_block *sb = i->i_sb;
	FAT_SB(sb)->fatent_ops->ent_put(fatent, new_value);
	if (wait) {
		int err = fat_sync_bhs(fatent->bhs, fatent->nr_bhs);
		if (err)
			return err;
	}
	return fat_mirror_bhs(sb, fatent->bhs, fatent->nr_bhs);
}

int fat_sync_bhs(buffer_head **bhs, int nr_bhs)
{
	for (int i = 0; i < nr_bhs; i++)
		write_dirty_buffer(bhs[i], WRITE_SYNC);
	int err = 0;
	for (int i = 0; i < nr_bhs; i++) {
		wait_on_buffer(bhs[i]);
		if (!err && !buffer_uptodate(bhs[i]))
			err = -EIO;
	}
	return err;
}

int fat_alloc_clusters(inode *i, int *cluster, int nr_cluster)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	const fat_entry_ops *ops = sbi->fatent_ops;
	if (nr_cluster < 1 || nr_cluster > FAT_MAX_BHS / 2)
		return -EINVAL;

	mutex_lock(&sbi->fat_lock);
	if (sbi->free_clusters != FAT_FSINFO_UNKNOWN && sbi->free_clus_valid &&
	    sbi->free_clusters < u32(nr_cluster)) {
		mutex_unlock(&sbi->fat_lock);
		return -ENOSPC;
	}

	buffer_head *bhs[FAT_MAX_BHS];
	int err = 0, idx_clus = 0, nr_bhs = 0;
	u32 count = FAT_START_ENT;
	fat_entry_cursor prev_ent, fatent;
	fatent_init(&prev_ent);
	fatent_init(&fatent);
	fatent_set_entry(&fatent, int(sbi->prev_free + 1));
	while (count < sbi->max_cluster) {
		if (u32(fatent.entry) >= sbi->max_cluster)
			fatent.entry = FAT_START_ENT;
		fatent_set_entry(&fatent, fatent.entry);
		err = fat_ent_read_block(sb, &fatent);
		if (err)
			goto out;
		do {
			if (ops->ent_get(&fatent) == FAT_ENT_FREE) {
				int entry = fatent.entry;
				ops->ent_put(&fatent, FAT_ENT_EOF);
				if (prev_ent.nr_bhs)
					ops->ent_put(&prev_ent, entry);
				fat_collect_bhs(bhs, &nr_bhs, &fatent);
				sbi->prev_free = u32(entry);
				if (sbi->free_clusters != FAT_FSINFO_UNKNOWN)
					sbi->free_clusters--;
				cluster[idx_clus++] = entry;
				if (idx_clus == nr_cluster)
					goto out;
				/* Its buffers stay referenced through bhs. */
				prev_ent = fatent;
			}
			count++;
			if (count == sbi->max_cluster)
				break;
		} while (fat_ent_next(sbi, &fatent));
	}
	/* The table holds fewer free clusters than asked for: it now knows how many. */
	sbi->free_clusters = 0;
	sbi->free_clus_valid = 1;
	err = -ENOSPC;

out:
	mutex_unlock(&sbi->fat_lock);
	mark_fsinfo_dirty(sb);
	fatent_brelse(&fatent);
	if (!err) {
		if (inode_needs_sync(i))
			err = fat_sync_bhs(bhs, nr_bhs);
		if (!err)
			err = fat_mirror_bhs(sb, bhs, nr_bhs);
	}
	fat_release_bhs(bhs, &nr_bhs);
	if (err && idx_clus)
		fat_free_clusters(i, cluster[0]);
	return err;
}

int fat_free_clusters(inode *i, int cluster)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	const fat_entry_ops *ops = sbi->fatent_ops;
	buffer_head *bhs[FAT_MAX_BHS];
	int err = 0, nr_bhs = 0, first_cl = cluster;
	bool dirty_fsinfo = false;
	fat_entry_cursor fatent;
	fatent_init(&fatent);

	mutex_lock(&sbi->fat_lock);
	do {
		cluster = fat_ent_read(i, &fatent, cluster);
		if (cluster < 0) {
			err = cluster;
			goto error;
		} else if (cluster == FAT_ENT_FREE) {
			fat_fs_error(sb, "%s: deleting FAT entry beyond EOF", __func__);
			err = -EIO;
			goto error;
		}

		if (sbi->options.discard && cluster != fatent.entry + 1) {
			/* The run ends here: discard it in 512-byte sectors. */
			int nr_clus = fatent.entry - first_cl + 1;
			unsigned shift = sb->s_blocksize_bits - 9;
			blkdev_issue_discard(sb->s_bdev, sector_t(fat_clus_to_blknr(sbi, first_cl) << shift),
					     sector_t(u64(nr_clus) * sbi->sec_per_clus << shift), GFP_NOFS, 0);
			first_cl = cluster;
		}

		ops->ent_put(&fatent, FAT_ENT_FREE);
		if (sbi->free_clusters != FAT_FSINFO_UNKNOWN) {
			sbi->free_clusters++;
			dirty_fsinfo = true;
		}

		if (nr_bhs + fatent.nr_bhs > FAT_MAX_BHS) {
			if (sb->s_flags & MS_SYNCHRONOUS) {
				err = fat_sync_bhs(bhs, nr_bhs);
				if (err)
					goto error;
			}
			err = fat_mirror_bhs(sb, bhs, nr_bhs);
			if (err)
				goto error;
			fat_release_bhs(bhs, &nr_bhs);
		}
		fat_collect_bhs(bhs, &nr_bhs, &fatent);
	} while (cluster != FAT_ENT_EOF);

	if (sb->s_flags & MS_SYNCHRONOUS) {
		err = fat_sync_bhs(bhs, nr_bhs);
		if (err)
			goto error;
	}
	err = fat_mirror_bhs(sb, bhs, nr_bhs);
error:
	fatent_brelse(&fatent);
	fat_release_bhs(bhs, &nr_bhs);
	mutex_unlock(&sbi->fat_lock);
	if (dirty_fsinfo)
		mark_fsinfo_dirty(sb);
	return err;
}
EXPORT_SYMBOL(fat_free_clusters);

int fat_count_free_clusters(super_block *sb)
{
	fat_sb_info *sbi = FAT_SB(sb);
	const fat_entry_ops *ops = sbi->fatent_ops;
	int err = 0;
	mutex_lock(&sbi->fat_lock);
	if (sbi->free_clusters != FAT_FSINFO_UNKNOWN && sbi->free_clus_valid)
		goto out;
	{
		unsigned long reada_blocks = FAT_READA_SIZE >> sb->s_blocksize_bits;
		unsigned long cur_block = 0;
		u32 free = 0;
		fat_entry_cursor fatent;
		fatent_init(&fatent);
		fatent_set_entry(&fatent, FAT_START_ENT);
		while (u32(fatent.entry) < sbi->max_cluster) {
			if (cur_block % reada_blocks == 0) {
				unsigned long rest = sbi->fat_length > cur_block ? sbi->fat_length - cur_block : 0;
				fat_ent_reada(sb, &fatent, min(reada_blocks, rest));
			}
			cur_block++;
			err = fat_ent_read_block(sb, &fatent);
			if (err) {
				fatent_brelse(&fatent);
				goto out;
			}
			do {
				if (ops->ent_get(&fatent) == FAT_ENT_FREE)
					free++;
			} while (fat_ent_next(sbi, &fatent));
		}
		fatent_brelse(&fatent);
		sbi->free_clusters = free;
		sbi->free_clus_valid = 1;
		mark_fsinfo_dirty(sb);
	}
out:
	mutex_unlock(&sbi->fat_lock);
	return err;
}
