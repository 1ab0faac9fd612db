/*
 * Block devices: one record per device number, allocated with an inode
 * of the internal "bdev" filesystem whose page cache is the device's
 * block cache; device nodes of other filesystems bound to it, opens
 * through the disk driver (a partition through its whole disk),
 * exclusive claims, block sizes, size changes and invalidation, freeze
 * and thaw, and the file and page-cache operations of device nodes.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/bug.h>
#include <qarno/buffer_head.h>
#include <qarno/dcache.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/module.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/splice.h>
#include <qarno/string.h>
#include <qarno/stat.h>
#include <qarno/swap.h>
#include <qarno/sysfs.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>

namespace {

// Each device number has one block_device, found or made by bdget and sharing an object with its
// inode, so the inode's references are the record's too. blkdev_get starts an exclusive claim if
// asked, opens through __blkdev_get, then finishes or aborts the claim; blkdev_put drops the claim
// and __blkdev_put undoes the open. The first open and last close of a partition recurse into its
// whole disk, and opening takes the whole disk's bd_mutex inside the partition's. Device nodes
// point i_mapping at the record's inode, so all nodes of one device meet in one page cache.
struct bdev_inode {
	block_device bdev;
	inode vfs_inode;
};

bdev_inode *BDEV_I(inode *i) { return container_of(i, bdev_inode, vfs_inode); }

constinit kmem_cache *bdev_cachep;
// Holds a record from its creation in bdget until its inode is evicted.
constinit LIST_HEAD(all_bdevs);

} // namespace

constinit super_block *blockdev_superblock;

block_device *I_BDEV(inode *i) { return &BDEV_I(i)->bdev; }

namespace {

// Base-two logarithm of a power of two from 512 up: 512 gives 9 and 4096 gives 12. The loop body
// runs at least once, so smaller sizes give 9 as well.
unsigned blksize_bits(unsigned size)
{
	unsigned bits = 8;
	do {
		bits++;
		size >>= 1;
	} while (size > 256);
	return bits;
}

// Falls back to 512 when the device has no queue or the queue's limit is unset.
unsigned logical_block_size(block_device *bdev)
{
	blk_queue *q = bdev_get_queue(bdev);
	unsigned size = q ? q->limits.logical_block_size : 0;
	return size ? size : 512;
}

/* Moves the inode's cache to another backing device, keeping its place among the dirty inodes. */
void bdev_inode_switch_bdi(inode *i, backing_dev_info *dst)
{
	backing_dev_info *old = i->i_data.backing_dev_info;
	if (old == dst)
		return;
	bdi_lock_two(&old->wb, &dst->wb);
	i->i_data.backing_dev_info = dst;
	if (i->i_state & I_DIRTY)
		list_move(&i->i_wb_list, &dst->wb.b_dirty);
}

} // namespace

/* Sizes and the cache. */

void kill_bdev(block_device *bdev)
{
	address_space *mapping = bdev->bd_inode->i_mapping;
	if (!mapping->nrpages)
		return;
	// The per-CPU buffer lookup caches hold references that would keep buffers, and so their
	// pages, busy.
	invalidate_bh_lrus();
	truncate_inode_pages(mapping, 0);
}

// Gentler than kill_bdev: dirty, locked or otherwise busy pages stay, so no unwritten data is
// lost.
void invalidate_bdev(block_device *bdev)
{
	address_space *mapping = bdev->bd_inode->i_mapping;
	if (!mapping->nrpages)
		return;
	invalidate_bh_lrus();
	// Pages still waiting in per-CPU LRU batches carry an extra reference and would be passed
	// over.
	lru_add_drain_all();
	invalidate_mapping_pages(mapping, 0, ~0ul);
}

// Accepts powers of two from 512 to PAGE_SIZE that are not below the device's logical block size.
// Setting the current size again keeps the cache.
int set_blocksize(block_device *bdev, int size)
{
	if (size > int(PAGE_SIZE) || size < 512 || (size & (size - 1)))
		return -EINVAL;
	if (size < int(logical_block_size(bdev)))
		return -EINVAL;
	if (bdev->bd_block_size == unsigned(size))
		return 0;
	// Dirty buffers must reach the device while the old size still describes them; kill_bdev then
	// drops the pages, whose buffers are cut to that size.
	sync_blockdev(bdev);
	bdev->bd_block_size = size;
	bdev->bd_inode->i_blkbits = blksize_bits(size);
	kill_bdev(bdev);
	return 0;
}

// Picks the largest block size up to a page that divides the device size, starting from the
// logical one. For 1049600 bytes and 512-byte sectors, 512 doubles to 1024 and stops there,
// because bit 1024 is set in the size.
void bd_set_size(block_device *bdev, loff_t size)
{
	unsigned bsize = logical_block_size(bdev);
	mutex_lock(&bdev->bd_inode->i_mutex);
	i_size_write(bdev->bd_inode, size);
	mutex_unlock(&bdev->bd_inode->i_mutex);
	while (bsize < PAGE_SIZE && !(size & bsize))
		bsize <<= 1;
	bdev->bd_block_size = bsize;
	bdev->bd_inode->i_blkbits = blksize_bits(bsize);
}

// Returns the new size, or 0 on failure, in which case the superblock is left unchanged.
int sb_set_blocksize(super_block *sb, int size)
{
	if (set_blocksize(sb->s_bdev, size))
		return 0;
	sb->s_blocksize = size;
	sb->s_blocksize_bits = u8(blksize_bits(size));
	return sb->s_blocksize;
}

// Raises size to the device's logical block size when it is smaller, so the result can differ from
// the request.
int sb_min_blocksize(super_block *sb, int size)
{
	int minsize = int(logical_block_size(sb->s_bdev));
	if (size < minsize)
		size = minsize;
	return sb_set_blocksize(sb, size);
}

int __sync_blockdev(block_device *bdev, int wait)
{
	if (!bdev)
		return 0;
	if (!wait)
		return filemap_flush(bdev->bd_inode->i_mapping);
	return filemap_write_and_wait(bdev->bd_inode->i_mapping);
}

int sync_blockdev(block_device *bdev) { return __sync_blockdev(bdev, 1); }

// With a filesystem mounted, its own sync is used, since dirty inodes and metadata have to be
// turned into device writes first; otherwise the device's cache is all there is.
int fsync_bdev(block_device *bdev)
{
	super_block *sb = get_super(bdev);
	if (sb) {
		int res = sync_filesystem(sb);
		drop_super(sb);
		return res;
	}
	return sync_blockdev(bdev);
}

/* Freeze and thaw of the filesystem on the device. */

super_block *freeze_bdev(block_device *bdev)
{
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	// Freezes nest: only the first does the work, and later ones just report the superblock. The
	// reference taken to find it is dropped again, so the caller gets a bare pointer.
	if (++bdev->bd_fsfreeze_count > 1) {
		super_block *sb = get_super(bdev);
		if (sb)
			drop_super(sb);
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return sb;
	}
	super_block *sb = get_active_super(bdev);
	if (sb) {
		int error = freeze_super(sb);
		deactivate_super(sb);
		if (error) {
			// A failed freeze must not count, or the next attempt would take the device for
			// already frozen.
			bdev->bd_fsfreeze_count--;
			mutex_unlock(&bdev->bd_fsfreeze_mutex);
			return ERR_PTR<super_block>(error);
		}
	}
	// Reached without a filesystem too, when the device's own cache is what needs writing out.
	sync_blockdev(bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return sb;
}

/* A device that is not frozen is an error: the emergency thaw thaws while thawing succeeds. */
int thaw_bdev(block_device *bdev, super_block *sb)
{
	int error = -EINVAL;
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (!bdev->bd_fsfreeze_count) {
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return error;
	}
	error = 0;
	// Only the thaw matching the first freeze reaches the filesystem. If that fails the count goes
	// back up, so the device still counts as frozen and the thaw can be repeated.
	if (--bdev->bd_fsfreeze_count == 0 && sb) {
		error = thaw_super(sb);
		if (error)
			bdev->bd_fsfreeze_count++;
	}
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return error;
}

/* Page-cache operations: a device block is its file block. */

namespace {

// The mapping is the identity and is not checked against the device size here.
int blkdev_get_block(inode *i, u64 iblock, buffer_head *bh, int)
{
	bh->b_bdev = I_BDEV(i);
	bh->b_blocknr = iblock;
	bh->b_state |= 1ul << BH_Mapped;
	return 0;
}

int blkdev_writepage(page *pg, writeback_control *wbc) { return block_write_full_page(pg, blkdev_get_block, wbc); }

int blkdev_readpage(file *, page *pg) { return block_read_full_page(pg, blkdev_get_block); }

int blkdev_write_begin(file *, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		       void **)
{
	return block_write_begin(mapping, pos, len, flags, pagep, blkdev_get_block);
}

int blkdev_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		     void *fsdata)
{
	int ret = block_write_end(filp, mapping, pos, len, copied, pg, fsdata);
	// The page came locked and referenced from blkdev_write_begin, so both are given up here
	// whatever block_write_end returned.
	unlock_page(pg);
	page_cache_release(pg);
	return ret;
}

/* A filesystem mounted on the device may keep its own claims on the device's pages. */
int blkdev_releasepage(page *pg, gfp_t gfp)
{
	super_block *sb = I_BDEV(pg->mapping->host)->bd_super;
	if (sb && sb->s_op->block_page_release)
		return sb->s_op->block_page_release(sb, pg, gfp);
	return try_to_free_buffers(pg);
}

ssize_t blkdev_direct_IO(int rw, kiocb *iocb, const iovec *iov, loff_t offset, unsigned long nr_segs)
{
	inode *i = iocb->ki_filp->f_mapping->host;
	return __blockdev_direct_IO(rw, iocb, i, I_BDEV(i), iov, offset, nr_segs, blkdev_get_block, nullptr, nullptr, 0);
}

const address_space_operations def_blk_aops = {
	.writepage = blkdev_writepage,
	.readpage = blkdev_readpage,
	.writepages = generic_writepages,
	.write_begin = blkdev_write_begin,
	.write_end = blkdev_write_end,
	.releasepage = blkdev_releasepage,
	.direct_IO = blkdev_direct_IO,
};

/* The "bdev" filesystem. */

void init_once(void *obj)
{
	bdev_inode *ei = static_cast<bdev_inode *>(obj);
	block_device *bdev = &ei->bdev;
	memset(bdev, 0, sizeof(*bdev));
	mutex_init(&bdev->bd_mutex);
	INIT_LIST_HEAD(&bdev->bd_node_inodes);
	INIT_LIST_HEAD(&bdev->bd_all_link);
	INIT_LIST_HEAD(&bdev->bd_holder_links);
	inode_init_once(&ei->vfs_inode);
	mutex_init(&bdev->bd_fsfreeze_mutex);
}

inode *bdev_alloc_inode(super_block *)
{
	bdev_inode *ei = static_cast<bdev_inode *>(kmem_cache_alloc(bdev_cachep, GFP_KERNEL));
	return ei ? &ei->vfs_inode : nullptr;
}

void bdev_i_callback(rcu_callback *head)
{
	inode *i = container_of(head, inode, i_rcu);
	kmem_cache_free(bdev_cachep, BDEV_I(i));
}

// The memory is freed only after a grace period, as lockless readers may still be looking at the
// inode.
void bdev_destroy_inode(inode *i) { call_rcu_sched(&i->i_rcu, bdev_i_callback); }

/* Node inodes still bound lose the record (their references went with their own eviction or are none). */
void bd_unbind_nodes(block_device *bdev)
{
	while (!list_empty(&bdev->bd_node_inodes)) {
		inode *i = list_first_entry(&bdev->bd_node_inodes, inode, i_devices);
		list_del_init(&i->i_devices);
		i->i_bdev = nullptr;
		// The shared mapping lives in the record about to go, so the node falls back to its own.
		i->i_mapping = &i->i_data;
	}
}

// The pages go first, because clear_inode expects an empty mapping. Nodes are unbound before the
// object can be freed, so none keeps a pointer to it.
void bdev_evict_inode(inode *i)
{
	block_device *bdev = &BDEV_I(i)->bdev;
	truncate_inode_pages(&i->i_data, 0);
	invalidate_inode_buffers(i);
	clear_inode(i);
	bd_unbind_nodes(bdev);
	list_del_init(&bdev->bd_all_link);
}

const super_operations bdev_sops = {
	.alloc_inode = bdev_alloc_inode,
	.destroy_inode = bdev_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = bdev_evict_inode,
	.statfs = simple_statfs,
};

dentry *bd_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "bdev:", &bdev_sops, nullptr, 0x62646576);
}

constinit fs_type bd_type = {
	.name = "bdev",
	.mount = bd_mount,
	.kill_sb = kill_anon_super,
};

int bdev_test(inode *i, void *data) { return BDEV_I(i)->bdev.bd_dev == *static_cast<dev_t *>(data); }

int bdev_set(inode *i, void *data)
{
	BDEV_I(i)->bdev.bd_dev = *static_cast<dev_t *>(data);
	return 0;
}

} // namespace

// The cache must exist before the mount, which already allocates a root inode through
// bdev_alloc_inode. blockdev_superblock is set last, and bdget depends on it.
void bdev_cache_init()
{
	bdev_cachep = kmem_cache_create("bdev_cache", sizeof(bdev_inode), 0,
					SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD | SLAB_PANIC, init_once);
	if (register_filesystem(&bd_type))
		panic("Cannot register bdev pseudo-fs");
	vfsmount *mnt = kern_mount(&bd_type);
	if (IS_ERR(mnt))
		panic("Cannot create bdev pseudo-fs");
	blockdev_superblock = mnt->mnt_sb;
}

// Returns the record with a reference for the caller, or null when no inode could be allocated.
// The device itself need not exist; that is found out at open.
block_device *bdget(dev_t dev)
{
	// The sum is only a hash: 8:1 and 7:2 both give 9, and bdev_test tells them apart by the full
	// number.
	inode *i = iget5_locked(blockdev_superblock, MAJOR(dev) + MINOR(dev), bdev_test, bdev_set, &dev);
	if (!i)
		return nullptr;
	block_device *bdev = &BDEV_I(i)->bdev;
	// Only the creator gets here. Other lookups of the same number wait until unlock_new_inode, so
	// they never see a half-filled record.
	if (i->i_state & I_NEW) {
		bdev->bd_whole = nullptr;
		bdev->bd_super = nullptr;
		bdev->bd_inode = i;
		bdev->bd_block_size = 1u << i->i_blkbits;
		bdev->bd_part_open_count = 0;
		bdev->bd_rescan_pending = 0;
		i->i_mode = S_IFBLK;
		i->i_rdev = dev;
		// This self-link takes no reference, which is why bd_forget puts none for inodes of this
		// filesystem.
		i->i_bdev = bdev;
		i->i_data.a_ops = &def_blk_aops;
		mapping_set_gfp_mask(&i->i_data, GFP_USER);
		i->i_data.backing_dev_info = &default_backing_dev_info;
		list_add(&bdev->bd_all_link, &all_bdevs);
		unlock_new_inode(i);
	}
	return bdev;
}

block_device *bdgrab(block_device *bdev)
{
	ihold(bdev->bd_inode);
	return bdev;
}

void bdput(block_device *bdev) { iput(bdev->bd_inode); }

long nr_blockdev_pages()
{
	long ret = 0;
	block_device *bdev;
	list_for_each_entry(bdev, &all_bdevs, bd_all_link)
		ret += bdev->bd_inode->i_mapping->nrpages;
	return ret;
}

/* Device nodes of other filesystems share the record and its cache. */

namespace {

// Returns the record with a reference for the caller. The first call also binds the node, so later
// ones skip the lookup.
block_device *bd_acquire(inode *i)
{
	block_device *bdev = i->i_bdev;
	if (bdev) {
		ihold(bdev->bd_inode);
		return bdev;
	}
	bdev = bdget(i->i_rdev);
	// bdget can sleep, and another opener may have bound the node meanwhile; binding twice would
	// take a second reference that bd_forget never drops.
	if (bdev && !i->i_bdev) {
		/* The node's own reference, until it is evicted. */
		ihold(bdev->bd_inode);
		i->i_bdev = bdev;
		i->i_mapping = bdev->bd_inode->i_mapping;
		list_add(&i->i_devices, &bdev->bd_node_inodes);
	}
	return bdev;
}

} // namespace

// Undoes the binding made by bd_acquire. The links are cleared before the put, which may free the
// record.
void bd_forget(inode *i)
{
	block_device *bdev = i->i_bdev;
	if (!bdev)
		return;
	list_del_init(&i->i_devices);
	i->i_bdev = nullptr;
	i->i_mapping = &i->i_data;
	if (i->i_sb != blockdev_superblock)
		bdput(bdev);
}

/* Exclusive claims. */

namespace {

constexpr int CLAIMER_BIT = 0;

/* The marker a whole disk holds while one of its partitions is claimed. */
bool bd_may_claim(block_device *bdev, block_device *whole, void *holder);
// The function's address serves as a unique value that no real holder would pass; it is compared
// and never called.
void *const claim_marker = reinterpret_cast<void *>(&bd_may_claim);

// A holder may claim the same device again. While one partition is claimed, its whole disk carries
// the marker: another partition may still be claimed, but the whole disk may not. A whole disk
// held by a real holder blocks its partitions.
bool bd_may_claim(block_device *bdev, block_device *whole, void *holder)
{
	if (bdev->bd_holder == holder)
		return true;
	if (bdev->bd_holder)
		return false;
	if (bdev->bd_whole == bdev)
		return true;
	if (whole->bd_holder == claim_marker)
		return true;
	return !whole->bd_holder;
}

/* Sleeps until no claim is in progress on the whole record; the caller tests again. */
void wait_for_claimer(block_device *whole)
{
	wait_queue_head *wq = bit_waitqueue(&whole->bd_claimer, CLAIMER_BIT);
	DEFINE_WAIT(w);
	prepare_to_wait(wq, &w, TASK_UNINTERRUPTIBLE);
	// Tested again after queueing, so a claim that ended in between does not leave the task asleep
	// without a wakeup.
	if (whole->bd_claimer)
		schedule();
	finish_wait(wq, &w);
}

// Sets bd_claimer on the whole disk, which makes claims on the disk and its partitions take turns.
// The loop repeats both tests after each sleep, since the finished claim may have made this one
// impossible.
int bd_prepare_to_claim(block_device *bdev, block_device *whole, void *holder)
{
	for (;;) {
		if (!bd_may_claim(bdev, whole, holder))
			return -EBUSY;
		if (!whole->bd_claimer)
			break;
		wait_for_claimer(whole);
	}
	whole->bd_claimer = holder;
	return 0;
}

/* The whole record with a claim started for holder, or an error pointer. */
block_device *bd_start_claiming(block_device *bdev, void *holder)
{
	int partno;
	gendisk *disk = get_gendisk(bdev->bd_dev, &partno);
	if (!disk)
		return ERR_PTR<block_device>(-ENXIO);
	// Either way a reference of its own is taken, which blkdev_get drops once the claim is
	// finished or aborted.
	block_device *whole = partno ? bdget_disk(disk, 0) : bdgrab(bdev);
	module_put(disk->fops ? disk->fops->owner : nullptr);
	put_disk(disk);
	if (!whole)
		return ERR_PTR<block_device>(-ENOMEM);
	int err = bd_prepare_to_claim(bdev, whole, holder);
	if (err) {
		bdput(whole);
		return ERR_PTR<block_device>(err);
	}
	return whole;
}

void bd_clear_claiming(block_device *whole, void *holder)
{
	// Only the holder that started the claim may end it, so waiters are not let in early.
	BUG_ON(whole->bd_claimer != holder);
	whole->bd_claimer = nullptr;
	wake_up_bit(&whole->bd_claimer, CLAIMER_BIT);
}

// Turns a started claim into a held one; blkdev_put reverses it.
void bd_finish_claiming(block_device *bdev, block_device *whole, void *holder)
{
	BUG_ON(!bd_may_claim(bdev, whole, holder));
	// When bdev is the whole disk itself, its count rises by 2 and its holder is first the marker,
	// then the real holder. The order of the two assignments matters for that case, and blkdev_put
	// takes both counts off again.
	whole->bd_holder_count++;
	whole->bd_holder = claim_marker;
	bdev->bd_holder_count++;
	bdev->bd_holder = holder;
	bd_clear_claiming(whole, holder);
}

void bd_abort_claiming(block_device *whole, void *holder) { bd_clear_claiming(whole, holder); }

/* Opening and closing. */

module *disk_owner(gendisk *disk) { return disk->fops ? disk->fops->owner : nullptr; }

int __blkdev_get(block_device *bdev, unsigned mode, int for_part);
int __blkdev_put(block_device *bdev, unsigned mode, int for_part);

int driver_open(block_device *bdev, gendisk *disk, unsigned mode)
{
	return disk->fops && disk->fops->open ? disk->fops->open(bdev, mode) : 0;
}

/* The rescan a media change asked for, after the open's answer; a missing medium leaves no partitions. */
void rescan_if_pending(block_device *bdev, gendisk *disk, int open_result)
{
	// Set by flush_disk and left for an open to act on, since the scan needs an opened disk.
	if (!bdev->bd_rescan_pending)
		return;
	if (!open_result)
		rescan_partitions(disk, bdev);
	else if (open_result == -ENOMEDIUM)
		invalidate_partitions(disk, bdev);
}

/* First open of a partition: through its whole disk. */
int first_open_part(block_device *bdev, gendisk *disk, int partno, unsigned mode)
{
	block_device *whole = bdget_disk(disk, 0);
	if (!whole)
		return -ENOMEM;
	// On failure the whole record's reference is already gone. bd_whole still points at bdev
	// itself, so first_open_failed does not put the disk a second time.
	int ret = __blkdev_get(whole, mode, 1);
	if (ret)
		return ret;
	bdev->bd_whole = whole;
	bdev_inode_switch_bdi(bdev->bd_inode, whole->bd_inode->i_data.backing_dev_info);
	bdev->bd_part = disk_get_part(disk, partno);
	// The partition may have been deleted, or its disk taken down, since the lookup; an empty
	// partition cannot be opened either. From here on bd_whole is set, so the failure path closes
	// the whole disk.
	if (!(disk->flags & GENHD_FL_UP) || !bdev->bd_part || !bdev->bd_part->nr_sects)
		return -ENXIO;
	bd_set_size(bdev, loff_t(bdev->bd_part->nr_sects) << 9);
	return 0;
}

/* Undoes a first open that failed. */
void first_open_failed(block_device *bdev, unsigned mode)
{
	disk_put_part(bdev->bd_part);
	bdev->bd_disk = nullptr;
	bdev->bd_part = nullptr;
	bdev->bd_queue = nullptr;
	bdev_inode_switch_bdi(bdev->bd_inode, &default_backing_dev_info);
	// A partition whose whole disk was opened gives that open back; a whole disk, or a partition
	// that never got so far, has nothing to close.
	if (bdev != bdev->bd_whole && bdev->bd_whole)
		__blkdev_put(bdev->bd_whole, mode, 1);
	bdev->bd_whole = nullptr;
}

// Consumes the caller's reference on failure and keeps it for the open on success. for_part marks
// the nested open of a whole disk on behalf of a partition.
int __blkdev_get(block_device *bdev, unsigned mode, int for_part)
{
restart:
	int partno;
	gendisk *disk = get_gendisk(bdev->bd_dev, &partno);
	if (!disk) {
		bdput(bdev);
		return -ENXIO;
	}
	module *owner = disk_owner(disk);
	// Event checks stay blocked during the open; every way out from here, the restart included,
	// unblocks them.
	disk_block_events(disk);
	mutex_lock(&bdev->bd_mutex); /* a partition's before its whole disk's */
	int ret = 0;
	if (!bdev->bd_open_count) {
		bdev->bd_disk = disk;
		bdev->bd_queue = disk->queue;
		// Provisional for a partition: first_open_part replaces it once the whole disk is open.
		bdev->bd_whole = bdev;
		if (!partno) {
			bdev->bd_part = disk_get_part(disk, partno);
			ret = bdev->bd_part ? 0 : -ENXIO;
			if (!ret) {
				ret = driver_open(bdev, disk, mode);
				// The driver asks for a fresh start, so the fields set above are cleared and the
				// locks and references dropped; the next round looks the disk up anew.
				if (ret == -ERESTARTSYS) {
					disk_put_part(bdev->bd_part);
					bdev->bd_part = nullptr;
					bdev->bd_disk = nullptr;
					bdev->bd_queue = nullptr;
					mutex_unlock(&bdev->bd_mutex);
					disk_unblock_events(disk);
					put_disk(disk);
					module_put(owner);
					goto restart;
				}
			}
			if (!ret) {
				/* Sized first: the table's rescan then finds no change of capacity. */
				bd_set_size(bdev, loff_t(get_capacity(disk)) << 9);
				backing_dev_info *bdi = blk_get_backing_dev_info(bdev);
				bdev_inode_switch_bdi(bdev->bd_inode, bdi ? bdi : &default_backing_dev_info);
			}
			if (bdev->bd_part)
				rescan_if_pending(bdev, disk, ret);
		} else {
			// Only whole disks are opened for a partition, so the recursion is one level deep.
			BUG_ON(for_part);
			ret = first_open_part(bdev, disk, partno, mode);
		}
		if (ret) {
			first_open_failed(bdev, mode);
			mutex_unlock(&bdev->bd_mutex);
			disk_unblock_events(disk);
			put_disk(disk);
			module_put(owner);
			bdput(bdev);
			return ret;
		}
	} else {
		// The driver sees every open of a whole disk, but for a partition only the first, through
		// its disk.
		if (bdev->bd_whole == bdev) {
			ret = driver_open(bdev, disk, mode);
			rescan_if_pending(bdev, disk, ret);
		}
		/* Only the first opener keeps the disk and its module. */
		put_disk(disk);
		module_put(owner);
		if (ret) {
			mutex_unlock(&bdev->bd_mutex);
			disk_unblock_events(disk);
			bdput(bdev);
			return ret;
		}
	}
	bdev->bd_open_count++;
	if (for_part)
		bdev->bd_part_open_count++;
	mutex_unlock(&bdev->bd_mutex);
	disk_unblock_events(disk);
	return 0;
}

} // namespace

// On success the caller's reference belongs to the open, until blkdev_put; on failure it has been
// dropped. With FMODE_EXCL the holder identifies the claim, and a conflicting one gives -EBUSY
// before the driver is touched.
int blkdev_get(block_device *bdev, unsigned mode, void *holder)
{
	block_device *whole = nullptr;
	WARN_ON_ONCE((mode & FMODE_EXCL) && !holder);
	if ((mode & FMODE_EXCL) && holder) {
		whole = bd_start_claiming(bdev, holder);
		if (IS_ERR(whole)) {
			bdput(bdev);
			return PTR_ERR(whole);
		}
	}
	int res = __blkdev_get(bdev, mode, 0);
	if (!whole)
		return res;
	if (res) {
		/* The failed open dropped the caller's reference: only the whole record is left to touch. */
		bd_abort_claiming(whole, holder);
		bdput(whole);
		return res;
	}
	gendisk *disk = bdev->bd_disk;
	mutex_lock(&bdev->bd_mutex);
	bd_finish_claiming(bdev, whole, holder);
	// bd_write_held makes repeated exclusive writable opens block events just once, to match the
	// single unblock when the last claim goes.
	if ((mode & FMODE_WRITE) && !bdev->bd_write_held && (disk->flags & GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE)) {
		bdev->bd_write_held = true;
		disk_block_events(disk);
	}
	mutex_unlock(&bdev->bd_mutex);
	bdput(whole);
	return 0;
}

block_device *blkdev_get_by_dev(dev_t dev, unsigned mode, void *holder)
{
	block_device *bdev = bdget(dev);
	if (!bdev)
		return ERR_PTR<block_device>(-ENOMEM);
	int err = blkdev_get(bdev, mode, holder);
	return err ? ERR_PTR<block_device>(err) : bdev;
}

block_device *blkdev_get_by_path(const char *path, unsigned mode, void *holder)
{
	block_device *bdev = lookup_bdev(path);
	if (IS_ERR(bdev))
		return bdev;
	int err = blkdev_get(bdev, mode, holder);
	if (err)
		return ERR_PTR<block_device>(err);
	// Checked after the open, when the disk is known; the open is therefore undone in full.
	if ((mode & FMODE_WRITE) && bdev_read_only(bdev)) {
		blkdev_put(bdev, mode);
		return ERR_PTR<block_device>(-EACCES);
	}
	return bdev;
}

namespace {

// Drops one open and the reference that came with it. Only the last close writes back the cache,
// empties it and lets go of the disk and its module.
int __blkdev_put(block_device *bdev, unsigned mode, int for_part)
{
	gendisk *disk = bdev->bd_disk;
	block_device *victim = nullptr;
	int ret = 0;
	mutex_lock(&bdev->bd_mutex); /* a partition's before its whole disk's */
	if (for_part)
		bdev->bd_part_open_count--;
	if (!--bdev->bd_open_count) {
		WARN_ON_ONCE(bdev->bd_holder_count);
		// Has to come before the driver's release, after which the device may no longer take
		// writes.
		sync_blockdev(bdev);
		kill_bdev(bdev);
		/* The driver's release may take the queue's backing device with it. */
		bdev_inode_switch_bdi(bdev->bd_inode, &default_backing_dev_info);
	}
	// Balances driver_open: called on every close of a whole disk, while a partition reaches it
	// through the recursion below.
	if (bdev->bd_whole == bdev && disk->fops && disk->fops->release)
		ret = disk->fops->release(disk, mode);
	if (!bdev->bd_open_count) {
		module *owner = disk_owner(disk);
		disk_put_part(bdev->bd_part);
		bdev->bd_part = nullptr;
		bdev->bd_disk = nullptr;
		// Remembered in a local, because bdput may free bdev before the whole disk is closed.
		if (bdev != bdev->bd_whole)
			victim = bdev->bd_whole;
		bdev->bd_whole = nullptr;
		put_disk(disk);
		module_put(owner);
	}
	mutex_unlock(&bdev->bd_mutex);
	bdput(bdev);
	if (victim)
		__blkdev_put(victim, mode, 1);
	return ret;
}

} // namespace

// mode must carry FMODE_EXCL exactly when the open did, or the holder counts go out of step.
int blkdev_put(block_device *bdev, unsigned mode)
{
	mutex_lock(&bdev->bd_mutex);
	if (mode & FMODE_EXCL) {
		block_device *whole = bdev->bd_whole;
		// One count goes from each record; for a whole disk both lines hit the same counter,
		// matching the double count of bd_finish_claiming.
		WARN_ON_ONCE(--bdev->bd_holder_count < 0);
		WARN_ON_ONCE(--whole->bd_holder_count < 0);
		// The holder is forgotten only with its last claim. For a partition, the marker on the
		// whole disk goes when no sibling is claimed any more.
		bool bdev_free = !bdev->bd_holder_count;
		if (bdev_free)
			bdev->bd_holder = nullptr;
		if (!whole->bd_holder_count)
			whole->bd_holder = nullptr;
		if (bdev_free && bdev->bd_write_held) {
			disk_unblock_events(bdev->bd_disk);
			bdev->bd_write_held = false;
		}
	}
	/* A removal commanded by user space shows at once. */
	disk_flush_events(bdev->bd_disk, 1);
	mutex_unlock(&bdev->bd_mutex);
	return __blkdev_put(bdev, mode, 0);
}

/* Size changes and media changes. */

namespace {

// Drops what is cached about the old medium or size. Inodes still in use cannot be dropped and
// only cause the warning; the partition scan is left to rescan_if_pending.
void flush_disk(block_device *bdev, bool kill_dirty)
{
	if (__invalidate_device(bdev, kill_dirty)) {
		char name[BDEVNAME_SIZE] = "";
		if (bdev->bd_disk)
			disk_name(bdev->bd_disk, 0, name);
		printk(KERN_WARNING "VFS: busy inodes on changed media or resized disk %s\n", name);
	}
	if (bdev->bd_disk && disk_part_scan_enabled(bdev->bd_disk))
		bdev->bd_rescan_pending = 1;
}

} // namespace

// Unused dentries go first, because each pins its inode. Returns nonzero when some inodes were
// busy; the device's own cache is invalidated in either case.
int __invalidate_device(block_device *bdev, bool kill_dirty)
{
	int res = 0;
	super_block *sb = get_super(bdev);
	if (sb) {
		shrink_dcache_sb(sb);
		res = invalidate_inodes(sb, kill_dirty);
		drop_super(sb);
	}
	invalidate_bdev(bdev);
	return res;
}

// Copies the disk's capacity to the inode of the whole device, whose size readers and seeks go by.
// Dirty inodes are kept, since the medium is still the same.
void check_disk_size_change(gendisk *disk, block_device *bdev)
{
	loff_t disk_size = loff_t(get_capacity(disk)) << 9;
	loff_t bdev_size = i_size_read(bdev->bd_inode);
	if (disk_size == bdev_size)
		return;
	char name[BDEVNAME_SIZE];
	disk_name(disk, 0, name);
	printk(KERN_INFO "%s: detected capacity change from %lld to %lld\n", name, bdev_size, disk_size);
	i_size_write(bdev->bd_inode, disk_size);
	flush_disk(bdev, false);
}

// Returns the driver's answer; the size is compared even if the driver reported an error.
int revalidate_disk(gendisk *disk)
{
	int ret = 0;
	if (disk->fops && disk->fops->revalidate_disk)
		ret = disk->fops->revalidate_disk(disk);
	block_device *bdev = bdget_disk(disk, 0);
	if (!bdev)
		return ret;
	mutex_lock(&bdev->bd_mutex);
	check_disk_size_change(disk, bdev);
	// flush_disk may just have set this, so a mere resize does not make the next open rescan the
	// partitions.
	bdev->bd_rescan_pending = 0;
	mutex_unlock(&bdev->bd_mutex);
	bdput(bdev);
	return ret;
}

// Returns 1 when the medium changed. Dirty inodes are dropped as well, as their data belonged to
// the old medium.
int check_disk_change(block_device *bdev)
{
	gendisk *disk = bdev->bd_disk;
	unsigned events = disk_clear_events(disk, 1 | 2);
	if (!(events & 1))
		return 0;
	flush_disk(bdev, true);
	if (disk->fops && disk->fops->revalidate_disk)
		disk->fops->revalidate_disk(disk);
	return 1;
}

/* Holder links between stacked disks: "slaves" of the upper disk and "holders" of the device, in sysfs. */

namespace {

bd_holder_link *bd_find_holder_link(block_device *bdev, gendisk *disk)
{
	bd_holder_link *l;
	list_for_each_entry(l, &bdev->bd_holder_links, list)
		if (l->disk == disk)
			return l;
	return nullptr;
}

kobject *dev_kobj(device *dev) { return &dev->kobj; }

/* Both links, each named after its target: 0 or the error, with nothing left made. */
int add_holder_links(block_device *bdev, gendisk *disk)
{
	kobject *part = dev_kobj(part_to_dev(bdev->bd_part)), *upper = dev_kobj(disk_to_dev(disk));
	int ret = sysfs_create_link(disk->slave_dir, part, kobject_name(part));
	if (ret)
		return ret;
	ret = sysfs_create_link(bdev->bd_part->holder_dir, upper, kobject_name(upper));
	if (ret)
		sysfs_remove_link(disk->slave_dir, kobject_name(part));
	return ret;
}

void del_holder_links(block_device *bdev, gendisk *disk)
{
	sysfs_remove_link(disk->slave_dir, kobject_name(dev_kobj(part_to_dev(bdev->bd_part))));
	sysfs_remove_link(bdev->bd_part->holder_dir, kobject_name(dev_kobj(disk_to_dev(disk))));
}

} // namespace

// Repeated links of the same pair share one record and only raise refcnt, so each call that
// returns 0 after linking needs its own bd_unlink_disk_holder.
int bd_link_disk_holder(block_device *bdev, gendisk *disk)
{
	int ret = 0;
	mutex_lock(&bdev->bd_mutex);
	WARN_ON_ONCE(!bdev->bd_holder);
	bd_holder_link *l = bd_find_holder_link(bdev, disk);
	if (WARN_ON(!disk->slave_dir || !bdev->bd_part->holder_dir)) {
		/* Nowhere to put the links. */
	} else if (l) {
		l->refcnt++;
	} else if (!(l = static_cast<bd_holder_link *>(kmalloc(sizeof(*l), GFP_KERNEL | __GFP_ZERO)))) {
		ret = -ENOMEM;
	} else if ((ret = add_holder_links(bdev, disk))) {
		kfree(l);
	} else {
		l->disk = disk;
		l->refcnt = 1;
		// Keeps the directory's object alive until the link is removed, even if the partition is
		// deleted in the meantime.
		kobject_get(bdev->bd_part->holder_dir);
		list_add(&l->list, &bdev->bd_holder_links);
	}
	mutex_unlock(&bdev->bd_mutex);
	return ret;
}

void bd_unlink_disk_holder(block_device *bdev, gendisk *disk)
{
	mutex_lock(&bdev->bd_mutex);
	bd_holder_link *l = bd_find_holder_link(bdev, disk);
	// The sysfs links and the directory reference go only with the last user of the pair.
	if (!WARN_ON_ONCE(!l) && !--l->refcnt) {
		del_holder_links(bdev, disk);
		kobject_put(bdev->bd_part->holder_dir);
		list_del(&l->list);
		kfree(l);
	}
	mutex_unlock(&bdev->bd_mutex);
}

/* Path lookups. */

block_device *lookup_bdev(const char *pathname)
{
	// Null and empty paths are both refused before the walk.
	if (!pathname || !*pathname)
		return ERR_PTR<block_device>(-EINVAL);
	path p;
	int error = kern_path(pathname, WALK_FOLLOW, &p);
	if (error)
		return ERR_PTR<block_device>(error);
	inode *i = p.dentry->d_inode;
	block_device *bdev;
	// The type is tested before the mount: a regular file gives -ENOTBLK even on a nodev mount,
	// where a block node gives -EACCES.
	if (!S_ISBLK(i->i_mode))
		bdev = ERR_PTR<block_device>(-ENOTBLK);
	else if (p.mnt->mnt_flags & MNT_NODEV)
		bdev = ERR_PTR<block_device>(-EACCES);
	else if (!(bdev = bd_acquire(i)))
		bdev = ERR_PTR<block_device>(-ENOMEM);
	// The record has its own reference by now, so the path can go.
	path_put(&p);
	return bdev;
}

// The address limit belongs to the calling task, so the saved one is put back whatever the ioctl
// returned.
int ioctl_by_bdev(block_device *bdev, unsigned cmd, unsigned long arg)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(0);
	int res = blkdev_ioctl(bdev, 0, cmd, arg);
	set_addr_limit(old);
	return res;
}

// Calls fn for each device with cached pages, skipping inodes being set up or torn down. fn may
// sleep, as a reference holds the inode meanwhile.
void iterate_bdevs(void (*fn)(block_device *, void *), void *arg)
{
	inode *old = nullptr, *i;
	list_for_each_entry(i, &blockdev_superblock->s_inodes, i_sb_list) {
		address_space *mapping = i->i_mapping;
		if ((i->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) || !mapping->nrpages)
			continue;
		__iget(i);
		/* The reference on the current inode keeps the walk's place while old goes. */
		if (old)
			iput(old);
		old = i;
		fn(I_BDEV(i), arg);
	}
	if (old)
		iput(old);
}

/* Device-node files. */

namespace {

// Seeking exactly to the end is allowed: on a 1000-byte device SEEK_END with 0 gives 1000 and with
// -100 gives 900, while 1 gives -EINVAL and leaves f_pos alone.
loff_t block_llseek(file *f, loff_t offset, int whence)
{
	inode *bd_inode = f->f_mapping->host;
	mutex_lock(&bd_inode->i_mutex);
	loff_t size = i_size_read(bd_inode), base = 0, retval = -EINVAL;
	if (whence == SEEK_END)
		base = size;
	else if (whence == SEEK_CUR)
		base = f->f_pos;
	/* A sum past the largest offset is as invalid as one past the size. */
	if ((whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END) &&
	    !__builtin_add_overflow(offset, base, &offset) && offset >= 0 && offset <= size) {
		f->f_pos = offset;
		retval = offset;
	}
	mutex_unlock(&bd_inode->i_mutex);
	return retval;
}

// Cuts a read off at the device's end: 4096 bytes asked at 8192 on a 10240-byte device become
// 2048. A start at or past the end reads 0 bytes.
ssize_t blkdev_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	loff_t size = i_size_read(iocb->ki_filp->f_mapping->host);
	if (pos >= size)
		return 0;
	size -= pos;
	if (size >= 0x7fffffff)
		return generic_file_aio_read(iocb, iov, nr_segs, pos);
	/* A shortened copy: the caller's vector stays as it was. */
	iovec on_stack[UIO_FASTIOV], *short_iov = on_stack;
	if (nr_segs > UIO_FASTIOV) {
		short_iov = static_cast<iovec *>(kmalloc(nr_segs * sizeof(iovec), GFP_KERNEL));
		if (!short_iov)
			return -ENOMEM;
	}
	memcpy(short_iov, iov, nr_segs * sizeof(iovec));
	nr_segs = iov_shorten(short_iov, nr_segs, size_t(size));
	ssize_t ret = generic_file_aio_read(iocb, short_iov, nr_segs, pos);
	if (short_iov != on_stack)
		kfree(short_iov);
	return ret;
}

// The plug gathers the requests of the write and its sync, so neighbours can merge before they
// reach the driver.
ssize_t blkdev_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	file *f = iocb->ki_filp;
	BUG_ON(iocb->ki_pos != pos);
	blk_plug plug;
	blk_start_plug(&plug);
	ssize_t ret = __generic_file_aio_write(iocb, iov, nr_segs, &iocb->ki_pos);
	if (ret > 0 || ret == -EIOCBQUEUED) {
		ssize_t err = generic_write_sync(f, pos, ret);
		// A failed sync replaces the byte count, so the caller does not take the data for stored.
		if (err < 0 && ret > 0)
			ret = err;
	}
	blk_finish_plug(&plug);
	return ret;
}

// Writing the pages out is not enough, as the device may keep them in a volatile cache; hence the
// flush after it.
int blkdev_fsync(file *f, loff_t start, loff_t end, int)
{
	block_device *bdev = I_BDEV(f->f_mapping->host);
	int error = filemap_write_and_wait_range(f->f_mapping, start, end);
	if (error)
		return error;
	error = blkdev_issue_flush(bdev, GFP_KERNEL, nullptr);
	// A device without a flush command has nothing more to offer, so this counts as success.
	return error == -EOPNOTSUPP ? 0 : error;
}

long block_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	block_device *bdev = I_BDEV(f->f_mapping->host);
	unsigned mode = f->f_mode;
	/* fcntl may have changed it since the open. */
	if (f->f_flags & O_NONBLOCK)
		mode |= FMODE_NDELAY;
	else
		mode &= ~FMODE_NDELAY;
	return blkdev_ioctl(bdev, mode, cmd, arg);
}

// Translates open flags into mode bits for the driver and the claim. bd_acquire's reference passes
// to blkdev_get, which drops it on failure.
int blkdev_open(inode *i, file *f)
{
	f->f_flags |= O_LARGEFILE;
	if (f->f_flags & O_NONBLOCK)
		f->f_mode |= FMODE_NDELAY;
	if (f->f_flags & O_EXCL)
		f->f_mode |= FMODE_EXCL;
	if ((f->f_flags & O_ACCMODE) == 3)
		f->f_mode |= FMODE_WRITE_IOCTL;
	block_device *bdev = bd_acquire(i);
	if (!bdev)
		return -ENOMEM;
	// Makes reads, writes and the later close find the shared record through the file, not through
	// the node's inode.
	f->f_mapping = bdev->bd_inode->i_mapping;
	// The file itself is the holder, so two O_EXCL opens of one device conflict even within one
	// process.
	return blkdev_get(bdev, f->f_mode, f);
}

int blkdev_close(inode *, file *f) { return blkdev_put(I_BDEV(f->f_mapping->host), f->f_mode); }

} // namespace

const file_operations def_blk_fops = {
	.llseek = block_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = blkdev_aio_read,
	.aio_write = blkdev_aio_write,
	.unlocked_ioctl = block_ioctl,
	.mmap = generic_file_mmap,
	.open = blkdev_open,
	.release = blkdev_close,
	.fsync = blkdev_fsync,
	.splice_write = generic_file_splice_write,
	.splice_read = generic_file_splice_read,
};
