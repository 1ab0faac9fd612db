/*
 * File blocks to disk blocks: a file is the chain of clusters from its
 * first cluster, and each inode keeps up to eight contiguous runs found by
 * earlier walks, most recently used first. A walk carries a snapshot of
 * the run it extends with the inode's validity id, so a walk that raced
 * an invalidation (truncation) caches nothing.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/stat.h>

#include "fat.h"

namespace {

/* A snapshot made during this walk: always acceptable. */
constexpr unsigned FAT_CACHE_VALID = 0;

constinit kmem_cache *fat_cache_cachep;

void init_once(void *obj)
{
	auto *cache = static_cast<fat_cache *>(obj);
	INIT_LIST_HEAD(&cache->cache_list);
}

fat_cache *fat_cache_alloc() { return static_cast<fat_cache *>(kmem_cache_alloc(fat_cache_cachep, GFP_NOFS)); }

void fat_cache_free(fat_cache *cache)
{
	WARN_ON(!list_empty(&cache->cache_list));
	kmem_cache_free(fat_cache_cachep, cache);
}

void fat_cache_update_lru(inode *i, fat_cache *cache)
{
	fat_inode_info *ei = FAT_I(i);
	if (ei->cache_runs.next != &cache->cache_list)
		list_move(&cache->cache_list, &ei->cache_runs);
}

/* The offset into the best run at or below fclus, or -1 without one. */
int fat_cache_lookup(inode *i, int fclus, fat_cache_snapshot *cid, int *cached_fclus, int *cached_dclus)
{
	fat_inode_info *ei = FAT_I(i);
	fat_cache nohit = {};
	fat_cache *hit = &nohit, *p;
	int offset = -1;
	list_for_each_entry(p, &ei->cache_runs, cache_list) {
		if (p->file_cluster <= fclus && hit->file_cluster < p->file_cluster) {
			hit = p;
			if (hit->file_cluster + hit->contig_count < fclus) {
				offset = hit->contig_count;
			} else {
				offset = fclus - hit->file_cluster;
				break;
			}
		}
	}
	if (hit != &nohit) {
		fat_cache_update_lru(i, hit);
		cid->id = ei->cache_id;
		cid->contig_count = hit->contig_count;
		cid->file_cluster = hit->file_cluster;
		cid->disk_cluster = hit->disk_cluster;
		*cached_fclus = cid->file_cluster + offset;
		*cached_dclus = cid->disk_cluster + offset;
	}
	return offset;
}

/* What a run starting at the same file cluster says of the snapshot. */
enum class merge { none, merged, conflict };

merge fat_cache_merge(inode *i, const fat_cache_snapshot *snap, fat_cache **found)
{
	fat_cache *p;
	list_for_each_entry(p, &FAT_I(i)->cache_runs, cache_list) {
		if (p->file_cluster != snap->file_cluster)
			continue;
		/* The table changed under a cached chain: neither copy can be trusted. */
		if (p->disk_cluster != snap->disk_cluster)
			return merge::conflict;
		if (snap->contig_count > p->contig_count)
			p->contig_count = snap->contig_count;
		*found = p;
		return merge::merged;
	}
	return merge::none;
}

void fat_cache_add(inode *i, const fat_cache_snapshot *snap)
{
	fat_inode_info *ei = FAT_I(i);
	if (snap->file_cluster == -1)
		return;
	if (snap->id != FAT_CACHE_VALID && snap->id != ei->cache_id)
		return; /* invalidated during the walk */

	fat_cache *cache = nullptr;
	merge m = fat_cache_merge(i, snap, &cache);
	if (m == merge::none) {
		if (ei->nr_runs < FAT_MAX_CACHE) {
			ei->nr_runs++;
			fat_cache *tmp = fat_cache_alloc();
			if (!tmp) {
				ei->nr_runs--;
				return;
			}
			m = fat_cache_merge(i, snap, &cache);
			if (m != merge::none) {
				ei->nr_runs--;
				fat_cache_free(tmp);
			} else {
				cache = tmp;
				list_add(&cache->cache_list, &ei->cache_runs);
			}
		} else {
			cache = list_last_entry(&ei->cache_runs, fat_cache, cache_list);
		}
		if (m == merge::none) {
			cache->file_cluster = snap->file_cluster;
			cache->disk_cluster = snap->disk_cluster;
			cache->contig_count = snap->contig_count;
		}
	}
	if (m == merge::conflict) {
		fat_cache_inval_inode(i);
		return;
	}
	fat_cache_update_lru(i, cache);
}

void fat_cache_snapshot_init(fat_cache_snapshot *cid, int fclus, int dclus)
{
	cid->id = FAT_CACHE_VALID;
	cid->file_cluster = fclus;
	cid->disk_cluster = dclus;
	cid->contig_count = 0;
}

/* Whether dclus extends the snapshot's run; it then covers it. */
bool fat_cache_contiguous(fat_cache_snapshot *cid, int dclus)
{
	cid->contig_count++;
	return cid->disk_cluster + cid->contig_count == dclus;
}

} // namespace

int fat_cache_init()
{
	fat_cache_cachep = kmem_cache_create("fat_cache", sizeof(fat_cache), 0,
					     SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, init_once);
	return fat_cache_cachep ? 0 : -ENOMEM;
}

void fat_cache_destroy()
{
	kmem_cache_destroy(fat_cache_cachep);
	fat_cache_cachep = nullptr;
}

void fat_cache_inval_inode(inode *i)
{
	fat_inode_info *ei = FAT_I(i);
	while (!list_empty(&ei->cache_runs)) {
		fat_cache *cache = list_first_entry(&ei->cache_runs, fat_cache, cache_list);
		list_del_init(&cache->cache_list);
		ei->nr_runs--;
		fat_cache_free(cache);
	}
	/* Walks still running carry the old id and cache nothing. */
	ei->cache_id++;
	if (ei->cache_id == FAT_CACHE_VALID)
		ei->cache_id++;
}

namespace {

int invalid_chain(inode *i, const char *func)
{
	fat_fs_error_ratelimit(i->i_sb, "%s: invalid cluster chain (i_pos %lld)", func,
			       (long long)FAT_I(i)->entry_pos);
	return -EIO;
}

} // namespace

int fat_get_cluster(inode *i, int cluster, int *fclus, int *dclus)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	fat_inode_info *ei = FAT_I(i);
	const int limit = int(sb->s_maxbytes >> sbi->cluster_shift);
	if (WARN_ON(ei->first_cluster == 0))
		return -EIO;
	*fclus = 0;
	*dclus = ei->first_cluster;
	/*
	 * A cluster number past the table (or 0 or 1) as the cluster asked
	 * for would map blocks outside the data area, over the tables and
	 * root directory or off the volume: a damaged chain, refused like
	 * one that reaches a free entry. One met on the way is refused by
	 * the table read that follows it, as a bad table access.
	 */
	if (cluster == 0)
		return fat_valid_entry(sbi, *dclus) ? 0 : invalid_chain(i, __func__);

	fat_cache_snapshot cid;
	if (fat_cache_lookup(i, cluster, &cid, fclus, dclus) < 0)
		fat_cache_snapshot_init(&cid, -1, -1);

	fat_entry_cursor cursor;
	fat_cursor_init(&cursor);
	int nr = 0;
	while (*fclus < cluster) {
		/* No file of this mount has that many clusters: the chain loops. */
		if (*fclus > limit) {
			fat_fs_error_ratelimit(sb, "%s: detected the cluster chain loop (i_pos %lld)", __func__,
					       (long long)ei->entry_pos);
			nr = -EIO;
			goto out;
		}
		nr = fat_ent_read(i, &cursor, *dclus);
		if (nr < 0) {
			goto out;
		} else if (nr == FAT_EOC) {
			fat_cache_add(i, &cid);
			goto out;
		} else if (nr == FAT_FREE || (*fclus + 1 == cluster && !fat_valid_entry(sbi, nr))) {
			nr = invalid_chain(i, __func__);
			goto out;
		}
		(*fclus)++;
		*dclus = nr;
		if (!fat_cache_contiguous(&cid, *dclus))
			fat_cache_snapshot_init(&cid, *fclus, *dclus);
	}
	nr = 0;
	fat_cache_add(i, &cid);
out:
	fat_cursor_release(&cursor);
	return nr;
}

namespace {

/* The disk cluster of a file cluster, 0 without clusters, or an error. */
int fat_bmap_cluster(inode *i, int cluster)
{
	fat_inode_info *ei = FAT_I(i);
	if (ei->first_cluster == 0)
		return 0;
	int fclus, dclus;
	int ret = fat_get_cluster(i, cluster, &fclus, &dclus);
	if (ret < 0)
		return ret;
	if (ret == FAT_EOC) {
		fat_fs_error(i->i_sb, "%s: request beyond EOF (i_pos %lld)", __func__, (long long)ei->entry_pos);
		return -EIO;
	}
	return dclus;
}

int fat_add_cluster(inode *i)
{
	int cluster;
	int err = fat_alloc_clusters(i, &cluster, 1);
	if (err)
		return err;
	err = fat_chain_add(i, cluster, 1);
	if (err)
		fat_free_clusters(i, cluster);
	return err;
}

void fat_map_bh(buffer_head *bh, super_block *sb, u64 block)
{
	bh->b_bdev = sb->s_bdev;
	bh->b_blocknr = block;
	bh->b_size = u32(sb->s_blocksize);
	set_buffer_mapped(bh);
}

int __fat_get_block(inode *i, u64 iblock, unsigned long *max_blocks, buffer_head *bh_result, int create)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	fat_inode_info *ei = FAT_I(i);
	u64 phys;
	unsigned long mapped_blocks;
	int err = fat_bmap(i, iblock, &phys, &mapped_blocks, create);
	if (err)
		return err;
	if (phys) {
		fat_map_bh(bh_result, sb, phys);
		*max_blocks = min(mapped_blocks, *max_blocks);
		return 0;
	}
	if (!create)
		return 0;

	/* Files grow only at their end, a block after the last allocated. */
	if (iblock != u64(ei->allocated_size) >> sb->s_blocksize_bits) {
		fat_fs_error(sb, "corrupted file size (i_pos %lld, %lld)", (long long)ei->entry_pos,
			     (long long)ei->allocated_size);
		return -EIO;
	}
	unsigned long offset = (unsigned long)iblock & (sbi->cluster_sectors - 1);
	if (!offset) {
		err = fat_add_cluster(i);
		if (err)
			return err;
	}
	*max_blocks = min((unsigned long)(sbi->cluster_sectors - offset), *max_blocks);
	ei->allocated_size += loff_t(*max_blocks) << sb->s_blocksize_bits;

	err = fat_bmap(i, iblock, &phys, &mapped_blocks, create);
	if (err)
		return err;
	if (WARN_ON(!phys || mapped_blocks != *max_blocks))
		return -EIO;
	set_buffer_new(bh_result);
	fat_map_bh(bh_result, sb, phys);
	return 0;
}

} // namespace

int fat_bmap(inode *i, u64 sector, u64 *phys, unsigned long *mapped_blocks, int create)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	const unsigned long blocksize = sb->s_blocksize;
	const unsigned blocksize_bits = sb->s_blocksize_bits;
	*phys = 0;
	*mapped_blocks = 0;
	if (fat_is_fixed_root(i)) {
		if (sector < u64(sbi->root_entries >> sbi->entries_per_block_shift)) {
			*phys = sector + sbi->root_start;
			*mapped_blocks = 1;
		}
		return 0;
	}

	u64 last_block = u64(i_size_read(i) + (blocksize - 1)) >> blocksize_bits;
	if (sector >= last_block) {
		if (!create)
			return 0;
		last_block = u64(FAT_I(i)->allocated_size + (blocksize - 1)) >> blocksize_bits;
		if (sector >= last_block)
			return 0;
	}

	int cluster = int(sector >> (sbi->cluster_shift - blocksize_bits));
	unsigned long offset = (unsigned long)sector & (sbi->cluster_sectors - 1);
	cluster = fat_bmap_cluster(i, cluster);
	if (cluster < 0)
		return cluster;
	if (cluster) {
		*phys = fat_clus_to_blknr(sbi, cluster) + offset;
		*mapped_blocks = sbi->cluster_sectors - offset;
		if (*mapped_blocks > last_block - sector)
			*mapped_blocks = (unsigned long)(last_block - sector);
	}
	return 0;
}

int fat_get_block(inode *i, u64 iblock, buffer_head *bh_result, int create)
{
	super_block *sb = i->i_sb;
	unsigned long max_blocks = bh_result->b_size >> sb->s_blocksize_bits;
	int err = __fat_get_block(i, iblock, &max_blocks, bh_result, create);
	if (err)
		return err;
	bh_result->b_size = u32(max_blocks << sb->s_blocksize_bits);
	return 0;
}

sector_t _fat_bmap(address_space *mapping, sector_t block)
{
	/* The chain must not be cut while it is walked. */
	rw_semaphore *lock = &FAT_I(mapping->host)->truncate_lock;
	down_read(lock);
	sector_t blocknr = sector_t(generic_block_bmap(mapping, block, fat_get_block));
	up_read(lock);
	return blocknr;
}

int fat_chain_add(inode *i, int new_dclus, int nr_cluster)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	fat_inode_info *ei = FAT_I(i);
	int ret, new_fclus = 0, last = 0;

	if (ei->first_cluster) {
		int fclus, dclus;
		ret = fat_get_cluster(i, FAT_EOC, &fclus, &dclus);
		if (ret < 0)
			return ret;
		new_fclus = fclus + 1;
		last = dclus;
	}

	if (last) {
		fat_entry_cursor cursor;
		fat_cursor_init(&cursor);
		ret = fat_ent_read(i, &cursor, last);
		if (ret >= 0) {
			int wait = inode_needs_sync(i);
			ret = fat_ent_write(i, &cursor, new_dclus, wait);
			fat_cursor_release(&cursor);
		}
		if (ret < 0)
			return ret;
	} else {
		ei->first_cluster = new_dclus;
		ei->logical_start = new_dclus;
		if (S_ISDIR(i->i_mode) && ((sb->s_flags & MS_DIRSYNC) || (i->i_flags & S_DIRSYNC))) {
			ret = fat_sync_inode(i);
			if (ret)
				return ret;
		} else {
			mark_inode_dirty(i);
		}
	}

	unsigned shift = sbi->cluster_shift - 9;
	if (u64(new_fclus) != (i->i_blocks >> shift)) {
		fat_fs_error(sb, "clusters badly computed (%d != %llu)", new_fclus,
			     (unsigned long long)(i->i_blocks >> shift));
		fat_cache_inval_inode(i);
	}
	i->i_blocks += u64(nr_cluster) << shift;
	return 0;
}

int fat_calc_dir_size(inode *i)
{
	fat_sb_info *sbi = FAT_SB(i->i_sb);
	i->i_size = 0;
	if (FAT_I(i)->first_cluster == 0)
		return 0;
	int fclus, dclus;
	int ret = fat_get_cluster(i, FAT_EOC, &fclus, &dclus);
	if (ret < 0)
		return ret;
	i->i_size = loff_t(fclus + 1) << sbi->cluster_shift;
	return 0;
}
