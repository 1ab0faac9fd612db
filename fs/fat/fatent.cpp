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

// A FAT12 entry takes one and a half bytes, so entry n starts at byte n + n/2 of the table. With
// 512-byte blocks, entry 341 starts at byte 511, the last of the first block, and ends in the next
// one.
void fat12_ent_blocknr(super_block *sb, int entry, int *offset, u64 *blocknr)
{
	fat_sb_info *sbi = FAT_SB(sb);
	int bytes = entry + (entry >> 1);
	WARN_ON(!fat_valid_entry(sbi, entry));
	*offset = bytes & (sb->s_blocksize - 1);
	*blocknr = sbi->first_fat_sector + (u64(bytes) >> sb->s_blocksize_bits);
}

// For the widths of whole bytes. FAT32 entry 300 starts at byte 1200, which with 512-byte blocks
// is offset 176 of the table's third block. The shift is -1 on FAT12, so that width needs its own
// routine.
void fat_ent_blocknr(super_block *sb, int entry, int *offset, u64 *blocknr)
{
	fat_sb_info *sbi = FAT_SB(sb);
	int bytes = entry << sbi->entry_shift;
	WARN_ON(!fat_valid_entry(sbi, entry));
	*offset = bytes & (sb->s_blocksize - 1);
	*blocknr = sbi->first_fat_sector + (u64(bytes) >> sb->s_blocksize_bits);
}

/*
 * An entry at the last byte of a block has its second byte in the next
 * held block; any other offset has both bytes in the first.
 */
void fat12_ent_set_ptr(fat_entry_cursor *cursor, int offset)
{
	buffer_head **bhs = cursor->bhs;
	u8 *data = reinterpret_cast<u8 *>(bhs[0]->b_data);
	cursor->pos.fat12[0] = data + offset;
	if (unsigned(offset) == bhs[0]->b_size - 1) {
		WARN_ON(cursor->nr_bhs != 2);
		cursor->pos.fat12[1] = reinterpret_cast<u8 *>(bhs[1]->b_data);
	} else {
		WARN_ON(unsigned(offset) >= bhs[0]->b_size);
		cursor->pos.fat12[1] = data + offset + 1;
	}
}

void fat16_ent_set_ptr(fat_entry_cursor *cursor, int offset)
{
	WARN_ON(offset & (2 - 1));
	cursor->pos.fat16 = reinterpret_cast<fat_le16 *>(cursor->bhs[0]->b_data + offset);
}

void fat32_ent_set_ptr(fat_entry_cursor *cursor, int offset)
{
	WARN_ON(offset & (4 - 1));
	cursor->pos.fat32 = reinterpret_cast<fat_le32 *>(cursor->bhs[0]->b_data + offset);
}

buffer_head *fat_read_fat_block(super_block *sb, u64 blocknr)
{
	buffer_head *bh = fat_bread(sb, blocknr);
	if (!bh)
		fat_msg(sb, KERN_ERR, "FAT read failed (blocknr %llu)", (unsigned long long)blocknr);
	return bh;
}

// Holds a second block only when the entry straddles two. If that second read fails, the first
// buffer is given back and nr_bhs is not raised, so after a failed read from a released cursor
// there is nothing left to release.
int fat12_ent_bread(super_block *sb, fat_entry_cursor *cursor, int offset, u64 blocknr)
{
	WARN_ON(blocknr < FAT_SB(sb)->first_fat_sector);
	cursor->fat_inode = FAT_SB(sb)->fat_inode;
	buffer_head **bhs = cursor->bhs;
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
		cursor->nr_bhs = 2;
	} else {
		cursor->nr_bhs = 1;
	}
	fat12_ent_set_ptr(cursor, offset);
	return 0;
}

// Serves FAT16 and FAT32, whose entries are aligned to their own size and so stay within one
// block. Only the pointer type differs, which ent_set_ptr settles.
int fat_ent_bread(super_block *sb, fat_entry_cursor *cursor, int offset, u64 blocknr)
{
	fat_sb_info *sbi = FAT_SB(sb);
	WARN_ON(blocknr < sbi->first_fat_sector);
	cursor->fat_inode = sbi->fat_inode;
	cursor->bhs[0] = fat_read_fat_block(sb, blocknr);
	if (!cursor->bhs[0])
		return -EIO;
	cursor->nr_bhs = 1;
	sbi->entry_ops->ent_set_ptr(cursor, offset);
	return 0;
}

// Two entries share three bytes, low bits first: the bytes AB CD EF hold 0xDAB for the even entry
// and 0xEFC for the odd one.
int fat12_ent_get(fat_entry_cursor *cursor)
{
	u8 **p = cursor->pos.fat12;
	int next;
	if (cursor->entry & 1)
		next = (*p[0] >> 4) | (*p[1] << 4);
	else
		next = (*p[1] << 8) | *p[0];
	next &= 0x0FFF;
	// Bad-cluster marks become FAT_EOC too, so a bad cluster is not taken for a free one, and
	// callers test for the end of a chain with one value whatever the width.
	return next >= FAT12_BAD ? FAT_EOC : next;
}

int fat16_ent_get(fat_entry_cursor *cursor)
{
	int next = cursor->pos.fat16->get();
	WARN_ON(uintptr_t(cursor->pos.fat16) & (2 - 1));
	return next >= FAT16_BAD ? FAT_EOC : next;
}

int fat32_ent_get(fat_entry_cursor *cursor)
{
	// The top four bits are not part of the cluster number. An entry with nothing but those bits
	// set still reads as FAT_FREE.
	int next = int(cursor->pos.fat32->get() & 0x0FFFFFFF);
	WARN_ON(uintptr_t(cursor->pos.fat32) & (4 - 1));
	return next >= FAT32_BAD ? FAT_EOC : next;
}

// Marks both blocks when two are held, since a straddling FAT12 entry changes a byte in each. The
// cursor must have been filled by ent_bread, which also sets fat_inode.
void fat_mark_held_dirty(fat_entry_cursor *cursor)
{
	for (int n = 0; n < cursor->nr_bhs; n++)
		mark_buffer_dirty_inode(cursor->bhs[n], cursor->fat_inode);
}

void fat12_ent_put(fat_entry_cursor *cursor, int new_value)
{
	u8 **p = cursor->pos.fat12;
	if (new_value == FAT_EOC)
		new_value = FAT12_EOC;
	// The middle byte of each three belongs to two entries, so the neighbour's four bits are read
	// back and kept. An odd entry owns the high half of its first byte, an even one the low half
	// of its second.
	if (cursor->entry & 1) {
		*p[0] = u8((new_value << 4) | (*p[0] & 0x0F));
		*p[1] = u8(new_value >> 4);
	} else {
		*p[0] = u8(new_value);
		*p[1] = u8((*p[1] & 0xF0) | ((new_value >> 8) & 0x0F));
	}
	fat_mark_held_dirty(cursor);
}

void fat16_ent_put(fat_entry_cursor *cursor, int new_value)
{
	if (new_value == FAT_EOC)
		new_value = FAT16_EOC;
	cursor->pos.fat16->set(u16(new_value));
	fat_mark_held_dirty(cursor);
}

void fat32_ent_put(fat_entry_cursor *cursor, int new_value)
{
	WARN_ON(new_value & ~0x0FFFFFFF);
	// The top four bits on disk are carried over unchanged; only the low 28 are replaced.
	u32 keep = cursor->pos.fat32->get() & ~0x0FFFFFFFu;
	cursor->pos.fat32->set(keep | (u32(new_value) & 0x0FFFFFFF));
	fat_mark_held_dirty(cursor);
}

int fat12_ent_next(fat_entry_cursor *cursor)
{
	u8 **p = cursor->pos.fat12;
	buffer_head **bhs = cursor->bhs;
	/* An even entry's successor starts at its second byte, an odd one's a byte later. */
	u8 *nextp = p[1] + (cursor->entry & 1);
	// The number advances even when 0 is returned. Callers rely on this: fat_ent_read_block then
	// loads the block of the new entry.
	cursor->entry++;
	if (cursor->nr_bhs == 1) {
		u8 *end = reinterpret_cast<u8 *>(bhs[0]->b_data) + bhs[0]->b_size;
		WARN_ON(p[0] < reinterpret_cast<u8 *>(bhs[0]->b_data) || p[1] >= end);
		// Both bytes must fit in this block. With 512 bytes, entry 340 sits at 510 and 511; its
		// successor would need bytes 511 and 512, so the step fails and the entry has to be read
		// anew with two blocks.
		if (nextp + 1 < end) {
			p[0] = nextp;
			p[1] = nextp + 1;
			return 1;
		}
	} else {
		/* The entry ended in the second block: go on there alone. */
		WARN_ON(p[1] != reinterpret_cast<u8 *>(bhs[1]->b_data));
		// The first block's reference is dropped here, so a copy of the cursor taken earlier is
		// only usable while someone else holds that buffer.
		brelse(bhs[0]);
		bhs[0] = bhs[1];
		bhs[1] = nullptr;
		cursor->nr_bhs = 1;
		p[0] = nextp;
		p[1] = nextp + 1;
		return 1;
	}
	p[0] = p[1] = nullptr;
	return 0;
}

int fat16_ent_next(fat_entry_cursor *cursor)
{
	const buffer_head *bh = cursor->bhs[0];
	cursor->entry++;
	// Compares with the block's last entry: at offset 510 of 512 there is no successor in this
	// block.
	if (reinterpret_cast<char *>(cursor->pos.fat16) < bh->b_data + (bh->b_size - 2)) {
		cursor->pos.fat16++;
		return 1;
	}
	cursor->pos.fat16 = nullptr;
	return 0;
}

int fat32_ent_next(fat_entry_cursor *cursor)
{
	const buffer_head *bh = cursor->bhs[0];
	cursor->entry++;
	if (reinterpret_cast<char *>(cursor->pos.fat32) < bh->b_data + (bh->b_size - 4)) {
		cursor->pos.fat32++;
		return 1;
	}
	cursor->pos.fat32 = nullptr;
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

// Drops the references and the position but keeps the entry number, which fat_ent_read_block needs
// afterwards. A second call finds nr_bhs at 0 and does nothing.
void fat_cursor_release(fat_entry_cursor *cursor)
{
	cursor->pos.fat32 = nullptr;
	for (int i = 0; i < cursor->nr_bhs; i++) {
		brelse(cursor->bhs[i]);
		cursor->bhs[i] = nullptr;
	}
	cursor->nr_bhs = 0;
}

// Must run after fat_width is set and before the table is used, since the lock and entry_ops are
// set up here. Any width other than 32 or 16 is handled as FAT12.
void fat_ent_access_init(super_block *sb)
{
	fat_sb_info *sbi = FAT_SB(sb);
	__mutex_init(&sbi->fat_lock, "&sbi->fat_lock", nullptr);
	switch (sbi->fat_width) {
	case 32:
		sbi->entry_shift = 2;
		sbi->entry_ops = &fat32_ops;
		break;
	case 16:
		sbi->entry_shift = 1;
		sbi->entry_ops = &fat16_ops;
		break;
	default:
		sbi->entry_shift = -1;
		sbi->entry_ops = &fat12_ops;
		break;
	}
}

namespace {

// Only FAT32 has an FSINFO sector. Its inode is merely marked here, and the new counts reach the
// disk when that inode is written back.
void mark_fsinfo_dirty(super_block *sb)
{
	fat_sb_info *sbi = FAT_SB(sb);
	if ((sb->s_flags & MS_RDONLY) || !is_fat32(sbi) || !sbi->fsinfo_inode)
		return;
	__mark_inode_dirty(sbi->fsinfo_inode, I_DIRTY_SYNC);
}

/* Whether the cursor already holds the entry's block(s); then only the position moves. */
bool fat_ent_update_ptr(super_block *sb, fat_entry_cursor *cursor, int offset, u64 blocknr)
{
	fat_sb_info *sbi = FAT_SB(sb);
	buffer_head **bhs = cursor->bhs;
	if (!cursor->nr_bhs || bhs[0]->b_blocknr != blocknr)
		return false;
	if (is_fat12(sbi) && unsigned(offset) == sb->s_blocksize - 1) {
		// A straddling entry needs its second block as well. Having the right first block is not
		// enough, because the cursor may have read it for an entry lying wholly inside.
		if (cursor->nr_bhs != 2 || bhs[1]->b_blocknr != blocknr + 1)
			return false;
	}
	sbi->entry_ops->ent_set_ptr(cursor, offset);
	return true;
}

// Copies whole blocks of the first table to the same place in each further one. With 100 sectors
// per FAT, block 35 goes to 135 in the second table and 235 in the third. Stops at the first
// error, leaving later copies as they were.
int fat_mirror_bhs(super_block *sb, buffer_head **bhs, int nr_bhs)
{
	fat_sb_info *sbi = FAT_SB(sb);
	for (int copy = 1; copy < sbi->nr_fats; copy++) {
		u64 backup_fat = u64(sbi->sectors_per_fat) * copy;
		for (int n = 0; n < nr_bhs; n++) {
			// The copy's old content is not read, since the whole block is overwritten. That is
			// also why the buffer has to be marked up to date by hand.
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
bool fat_ent_next(fat_sb_info *sbi, fat_entry_cursor *cursor)
{
	// The operation knows only the block's end. The table's last block may have room for entries
	// beyond cluster_limit, and those must not be counted or allocated.
	if (sbi->entry_ops->ent_next(cursor)) {
		if (u32(cursor->entry) < sbi->cluster_limit)
			return true;
	}
	return false;
}

// Reads the block for cursor->entry afresh, dropping what was held. The scanning loops call it
// whenever fat_ent_next has run off a block.
int fat_ent_read_block(super_block *sb, fat_entry_cursor *cursor)
{
	const fat_entry_ops *ops = FAT_SB(sb)->entry_ops;
	int offset;
	u64 blocknr;
	fat_cursor_release(cursor);
	ops->ent_blocknr(sb, cursor->entry, &offset, &blocknr);
	return ops->ent_bread(sb, cursor, offset, blocknr);
}

void fat_collect_bhs(buffer_head **bhs, int *nr_bhs, fat_entry_cursor *cursor)
{
	for (int n = 0; n < cursor->nr_bhs; n++) {
		int i;
		for (i = 0; i < *nr_bhs; i++)
			if (cursor->bhs[n] == bhs[i])
				break;
		// Neighbouring entries mostly share a block, so a buffer is taken once, with a reference
		// of its own that outlives the cursor's. When the array is full further buffers are
		// skipped, so callers must make room beforehand.
		if (i == *nr_bhs && *nr_bhs < FAT_MAX_BHS) {
			get_bh(cursor->bhs[n]);
			bhs[i] = cursor->bhs[n];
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

// Only starts the reads and does not wait for them; fat_ent_read_block picks the blocks up later.
void fat_ent_reada(super_block *sb, fat_entry_cursor *cursor, unsigned long reada_blocks)
{
	int offset;
	u64 blocknr;
	FAT_SB(sb)->entry_ops->ent_blocknr(sb, cursor->entry, &offset, &blocknr);
	for (unsigned long i = 0; i < reada_blocks; i++)
		fat_breadahead(sb, blocknr + i);
}

} // namespace

// Returns the next cluster, FAT_FREE, FAT_EOC or a negative error. The cursor stays on the entry,
// so fat_ent_write or ent_put can change it straight after. An entry out of range, such as 0 or 1,
// is reported as a file system error.
int fat_ent_read(inode *i, fat_entry_cursor *cursor, int entry)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	const fat_entry_ops *ops = sbi->entry_ops;
	if (!fat_valid_entry(sbi, entry)) {
		fat_cursor_release(cursor);
		fat_fs_error(sb, "invalid access to FAT (entry 0x%08x)", entry);
		return -EIO;
	}
	fat_cursor_set_entry(cursor, entry);
	int offset;
	u64 blocknr;
	ops->ent_blocknr(sb, entry, &offset, &blocknr);
	// Following a chain often stays in one block, and then no buffer is looked up again.
	if (!fat_ent_update_ptr(sb, cursor, offset, blocknr)) {
		fat_cursor_release(cursor);
		int err = ops->ent_bread(sb, cursor, offset, blocknr);
		if (err)
			return err;
	}
	return ops->ent_get(cursor);
}

// The cursor must still be positioned by a successful fat_ent_read. With wait set, the first table
// is on disk before the copies are touched; if that write fails, the copies keep their old
// content.
int fat_ent_write(inode *i, fat_entry_cursor *cursor, int new_value, int wait)
{
	super_block *sb = i->i_sb;
	FAT_SB(sb)->entry_ops->ent_put(cursor, new_value);
	if (wait) {
		int err = fat_sync_bhs(cursor->bhs, cursor->nr_bhs);
		if (err)
			return err;
	}
	return fat_mirror_bhs(sb, cursor->bhs, cursor->nr_bhs);
}

int fat_sync_bhs(buffer_head **bhs, int nr_bhs)
{
	// All writes are started before the first wait, so they can proceed together. The second loop
	// waits for every buffer even after an error and reports just one -EIO.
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

// Allocates one to four clusters, already linked to each other and ended with FAT_EOC; joining
// them to the file is left to the caller. On failure those taken so far are freed again, so the
// contents of cluster[] must not be used.
int fat_alloc_clusters(inode *i, int *cluster, int nr_cluster)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	const fat_entry_ops *ops = sbi->entry_ops;
	// Each entry may touch two blocks, so four entries are the most that bhs can hold.
	if (nr_cluster < 1 || nr_cluster > FAT_MAX_BHS / 2)
		return -EINVAL;

	mutex_lock(&sbi->fat_lock);
	// Refuses early only on a count known to be right. An unconfirmed count does not stop the
	// search, which finds out for itself.
	if (sbi->free_count != FAT_FSINFO_UNKNOWN && sbi->free_count_valid &&
	    sbi->free_count < u32(nr_cluster)) {
		mutex_unlock(&sbi->fat_lock);
		return -ENOSPC;
	}

	buffer_head *bhs[FAT_MAX_BHS];
	int err = 0, idx_clus = 0, nr_bhs = 0;
	// Counts entries examined, not the position. It starts at 2 so that the loop ends after
	// cluster_limit - 2 entries, one full round of the table wherever the search began.
	u32 count = FAT_FIRST_CLUSTER;
	fat_entry_cursor prev_ent, cursor;
	fat_cursor_init(&prev_ent);
	fat_cursor_init(&cursor);
	// The search goes on behind the last allocation, which tends to keep files contiguous. A start
	// beyond the table wraps to cluster 2 in the loop.
	fat_cursor_set_entry(&cursor, int(sbi->next_free_hint + 1));
	while (count < sbi->cluster_limit) {
		if (u32(cursor.entry) >= sbi->cluster_limit)
			cursor.entry = FAT_FIRST_CLUSTER;
		fat_cursor_set_entry(&cursor, cursor.entry);
		err = fat_ent_read_block(sb, &cursor);
		if (err)
			goto out;
		do {
			if (ops->ent_get(&cursor) == FAT_FREE) {
				int entry = cursor.entry;
				// The new entry is made an end of chain before the previous one points to it, so
				// the chain is well formed after each step and can be freed from cluster[0] at any
				// time.
				ops->ent_put(&cursor, FAT_EOC);
				if (prev_ent.nr_bhs)
					ops->ent_put(&prev_ent, entry);
				fat_collect_bhs(bhs, &nr_bhs, &cursor);
				sbi->next_free_hint = u32(entry);
				if (sbi->free_count != FAT_FSINFO_UNKNOWN)
					sbi->free_count--;
				cluster[idx_clus++] = entry;
				if (idx_clus == nr_cluster)
					goto out;
				/* Its buffers stay referenced through bhs. */
				prev_ent = cursor;
			}
			count++;
			if (count == sbi->cluster_limit)
				break;
		} while (fat_ent_next(sbi, &cursor));
	}
	/* The table holds fewer free clusters than asked for: it now knows how many. */
	sbi->free_count = 0;
	// Clusters taken in this call are given back below, and freeing them raises the count again:
	// if three were asked for and two found, it goes from 0 back to 2.
	sbi->free_count_valid = 1;
	err = -ENOSPC;

out:
	// The lock must be dropped before the cleanup below, because fat_free_clusters takes it
	// itself.
	mutex_unlock(&sbi->fat_lock);
	mark_fsinfo_dirty(sb);
	fat_cursor_release(&cursor);
	if (!err) {
		// The first table is written out before its copies are updated, and only for inodes that
		// need it; otherwise the dirty buffers are left to write-back.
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

// Frees the chain from the given cluster to its end. The caller must already have cut it off from
// the file and must not hold fat_lock. On an error the entries freed up to then stay free.
int fat_free_clusters(inode *i, int cluster)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	const fat_entry_ops *ops = sbi->entry_ops;
	buffer_head *bhs[FAT_MAX_BHS];
	int err = 0, nr_bhs = 0, first_cl = cluster;
	bool dirty_fsinfo = false;
	fat_entry_cursor cursor;
	fat_cursor_init(&cursor);

	mutex_lock(&sbi->fat_lock);
	do {
		// From here on cluster is the successor, while cursor.entry is still the one being freed.
		// The successor has to be fetched first, since ent_put wipes it out.
		cluster = fat_ent_read(i, &cursor, cluster);
		if (cluster < 0) {
			err = cluster;
			goto error;
		} else if (cluster == FAT_FREE) {
			// A link to a free entry means the chain is damaged. Stopping here also keeps that
			// cluster from being counted as free twice.
			fat_fs_error(sb, "%s: deleting FAT entry beyond EOF", __func__);
			err = -EIO;
			goto error;
		}

		// For the chain 5, 6, 7, 20 nothing happens at 5 and 6. At 7 the successor is not 8, so
		// three clusters from 5 are discarded and the next run starts at 20. FAT_EOC ends the last
		// run in the same way.
		if (sbi->options.discard && cluster != cursor.entry + 1) {
			/* The run ends here: discard it in 512-byte sectors. */
			int nr_clus = cursor.entry - first_cl + 1;
			// Turns blocks into 512-byte sectors: with 4096-byte blocks the shift is 3, and block
			// 100 is sector 800.
			unsigned shift = sb->s_blocksize_bits - 9;
			blkdev_issue_discard(sb->s_bdev, sector_t(fat_clus_to_blknr(sbi, first_cl) << shift),
					     sector_t(u64(nr_clus) * sbi->cluster_sectors << shift), GFP_NOFS, 0);
			first_cl = cluster;
		}

		ops->ent_put(&cursor, FAT_FREE);
		// An unknown count stays unknown, as adding one to 0xFFFFFFFF would turn it into a false
		// 0.
		if (sbi->free_count != FAT_FSINFO_UNKNOWN) {
			sbi->free_count++;
			dirty_fsinfo = true;
		}

		// A chain may be of any length, so the batch is mirrored and emptied before it could
		// overflow. The current entry's buffers are not in it yet and go into the next batch.
		if (nr_bhs + cursor.nr_bhs > FAT_MAX_BHS) {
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
		fat_collect_bhs(bhs, &nr_bhs, &cursor);
	} while (cluster != FAT_EOC);

	if (sb->s_flags & MS_SYNCHRONOUS) {
		err = fat_sync_bhs(bhs, nr_bhs);
		if (err)
			goto error;
	}
	err = fat_mirror_bhs(sb, bhs, nr_bhs);
error:
	fat_cursor_release(&cursor);
	fat_release_bhs(bhs, &nr_bhs);
	mutex_unlock(&sbi->fat_lock);
	if (dirty_fsinfo)
		mark_fsinfo_dirty(sb);
	return err;
}
EXPORT_SYMBOL(fat_free_clusters);

// Fills in free_count by reading the whole table, unless a confirmed count exists. A number that
// is present but not marked valid is counted anew. fat_lock is held throughout, so no cluster
// changes hands during the count.
int fat_count_free_clusters(super_block *sb)
{
	fat_sb_info *sbi = FAT_SB(sb);
	const fat_entry_ops *ops = sbi->entry_ops;
	int err = 0;
	mutex_lock(&sbi->fat_lock);
	if (sbi->free_count != FAT_FSINFO_UNKNOWN && sbi->free_count_valid)
		goto out;
	{
		unsigned long reada_blocks = FAT_READA_SIZE >> sb->s_blocksize_bits;
		unsigned long cur_block = 0;
		u32 free = 0;
		fat_entry_cursor cursor;
		fat_cursor_init(&cursor);
		fat_cursor_set_entry(&cursor, FAT_FIRST_CLUSTER);
		while (u32(cursor.entry) < sbi->cluster_limit) {
			// Once per window, the next stretch is requested: 256 blocks of 512 bytes, or fewer
			// near the end, so that read-ahead does not run past the first table.
			if (cur_block % reada_blocks == 0) {
				unsigned long rest = sbi->sectors_per_fat > cur_block ? sbi->sectors_per_fat - cur_block : 0;
				fat_ent_reada(sb, &cursor, min(reada_blocks, rest));
			}
			cur_block++;
			err = fat_ent_read_block(sb, &cursor);
			if (err) {
				// The count is stored only after a complete pass; on a read error the old values
				// stay.
				fat_cursor_release(&cursor);
				goto out;
			}
			do {
				if (ops->ent_get(&cursor) == FAT_FREE)
					free++;
			} while (fat_ent_next(sbi, &cursor));
		}
		fat_cursor_release(&cursor);
		sbi->free_count = free;
		sbi->free_count_valid = 1;
		mark_fsinfo_dirty(sb);
	}
out:
	mutex_unlock(&sbi->fat_lock);
	return err;
}
