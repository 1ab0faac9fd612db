/*
 * /dev/mtdblockN: 512-byte sectors over an MTD device. A sector write is a
 * read-modify-erase-write of its erase block, so one block per device is
 * kept in memory while it is written and goes back to the flash when
 * another block is written, at a flush, or at the last close.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mtd/blktrans.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/wait.h>

namespace {

enum cache_state { MTDBLK_CACHE_EMPTY = 0, MTDBLK_CACHE_CLEAN = 1, MTDBLK_CACHE_DIRTY = 2 };

struct mtdblk_dev {
	mtd_blktrans_dev mbd;
	int count;
	::mutex cache_mutex;
	u8 *cache_data;
	u64 cache_offset; /* 64-bit: blocks past 4 GiB are not confused with those below */
	u32 cache_size;   /* 0: sectors go straight to the device */
	cache_state state;
	bool gone;        /* the device is being removed: nothing is kept for a retry */
};

constinit DEFINE_MUTEX(mtdblks_lock);

mtdblk_dev *of(mtd_blktrans_dev *mbd) { return container_of(mbd, mtdblk_dev, mbd); }

/* Corrected data are good data. */
bool read_failed(int err) { return err && err != -EUCLEAN; }

void erase_callback(erase_info *done) { wake_up(reinterpret_cast<wait_queue_head *>(done->priv)); }

int erase_write(mtd_info *mtd, u64 pos, u32 len, const u8 *buf)
{
	wait_queue_head wait_q;
	init_waitqueue_head(&wait_q);
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);

	erase_info erase = {};
	erase.mtd = mtd;
	erase.addr = pos;
	erase.len = len;
	erase.callback = erase_callback;
	erase.priv = (unsigned long)&wait_q;

	/* Asleep and queued before the erase starts, so that a completion inside it is not missed. */
	current->state = TASK_INTERRUPTIBLE;
	add_wait_queue(&wait_q, &wait);
	int ret = mtd_erase(mtd, &erase);
	if (ret) {
		current->state = TASK_RUNNING;
		remove_wait_queue(&wait_q, &wait);
		printk(KERN_WARNING "mtdblock: erase of region [0x%llx, 0x%x] on \"%s\" failed\n",
		       (unsigned long long)pos, len, mtd->name);
		return ret;
	}
	schedule();
	remove_wait_queue(&wait_q, &wait);

	size_t retlen;
	ret = mtd_write(mtd, pos, len, &retlen, buf);
	if (ret)
		return ret;
	return retlen == len ? 0 : -EIO;
}

int write_cached_data(mtdblk_dev *mtdblk)
{
	if (mtdblk->state != MTDBLK_CACHE_DIRTY)
		return 0;
	int ret = erase_write(mtdblk->mbd.mtd, mtdblk->cache_offset, mtdblk->cache_size, mtdblk->cache_data);
	if (ret)
		return ret;
	/* Empty, not clean: the flash may change by other means, and the page cache keeps the data. */
	mtdblk->state = MTDBLK_CACHE_EMPTY;
	return 0;
}

int do_cached_write(mtdblk_dev *mtdblk, u64 pos, u32 len, const u8 *buf)
{
	mtd_info *mtd = mtdblk->mbd.mtd;
	u32 sect_size = mtdblk->cache_size;
	if (!sect_size) {
		size_t retlen;
		return mtd_write(mtd, pos, len, &retlen, buf);
	}
	while (len > 0) {
		u64 sect_start = pos / sect_size * sect_size;
		u32 offset = u32(pos - sect_start);
		u32 size = min(sect_size - offset, len);
		if (size == sect_size) {
			/* A whole erase block: straight to the flash. */
			int ret = erase_write(mtd, pos, size, buf);
			if (ret)
				return ret;
		} else {
			if (mtdblk->state == MTDBLK_CACHE_DIRTY && mtdblk->cache_offset != sect_start) {
				int ret = write_cached_data(mtdblk);
				if (ret)
					return ret;
			}
			if (mtdblk->state == MTDBLK_CACHE_EMPTY || mtdblk->cache_offset != sect_start) {
				mtdblk->state = MTDBLK_CACHE_EMPTY;
				size_t retlen;
				int ret = mtd_read(mtd, sect_start, sect_size, &retlen, mtdblk->cache_data);
				if (read_failed(ret))
					return ret;
				if (retlen != sect_size)
					return -EIO;
				mtdblk->cache_offset = sect_start;
				mtdblk->state = MTDBLK_CACHE_CLEAN;
			}
			memcpy(mtdblk->cache_data + offset, buf, size);
			mtdblk->state = MTDBLK_CACHE_DIRTY;
		}
		buf += size;
		pos += size;
		len -= size;
	}
	return 0;
}

int do_cached_read(mtdblk_dev *mtdblk, u64 pos, u32 len, u8 *buf)
{
	mtd_info *mtd = mtdblk->mbd.mtd;
	u32 sect_size = mtdblk->cache_size;
	if (!sect_size) {
		size_t retlen;
		int ret = mtd_read(mtd, pos, len, &retlen, buf);
		return read_failed(ret) ? ret : 0;
	}
	while (len > 0) {
		u64 sect_start = pos / sect_size * sect_size;
		u32 offset = u32(pos - sect_start);
		u32 size = min(sect_size - offset, len);
		if (mtdblk->state != MTDBLK_CACHE_EMPTY && mtdblk->cache_offset == sect_start) {
			memcpy(buf, mtdblk->cache_data + offset, size);
		} else {
			size_t retlen;
			int ret = mtd_read(mtd, pos, size, &retlen, buf);
			if (read_failed(ret))
				return ret;
			if (retlen != size)
				return -EIO;
		}
		buf += size;
		pos += size;
		len -= size;
	}
	return 0;
}

int mtdblock_readsect(mtd_blktrans_dev *dev, unsigned long block, char *buf)
{
	return do_cached_read(of(dev), u64(block) << 9, 512, reinterpret_cast<u8 *>(buf));
}

int mtdblock_writesect(mtd_blktrans_dev *dev, unsigned long block, char *buf)
{
	mtdblk_dev *mtdblk = of(dev);
	if (mtdblk->cache_size && !mtdblk->cache_data) {
		mtdblk->cache_data = static_cast<u8 *>(vmalloc(mtdblk->mbd.mtd->erasesize));
		if (!mtdblk->cache_data)
			return -EINTR;
	}
	return do_cached_write(mtdblk, u64(block) << 9, 512, reinterpret_cast<const u8 *>(buf));
}

int mtdblock_open(mtd_blktrans_dev *mbd)
{
	mtdblk_dev *mtdblk = of(mbd);
	mtd_info *mtd = mbd->mtd;
	mutex_lock(&mtdblks_lock);
	if (mtdblk->count) {
		mtdblk->count++;
		mutex_unlock(&mtdblks_lock);
		return 0;
	}
	mtdblk->count = 1;
	/* A block whose write-back failed at the last close is still waiting for its retry. */
	if (mtdblk->state != MTDBLK_CACHE_DIRTY) {
		__mutex_init(&mtdblk->cache_mutex, "&mtdblk->cache_mutex", nullptr);
		mtdblk->state = MTDBLK_CACHE_EMPTY;
		if (!(mtd->flags & MTD_FLAG_NO_ERASE) && mtd->erasesize) {
			mtdblk->cache_size = mtd->erasesize;
			mtdblk->cache_data = nullptr;
		}
	}
	mutex_unlock(&mtdblks_lock);
	return 0;
}

int mtdblock_release(mtd_blktrans_dev *mbd)
{
	mtdblk_dev *mtdblk = of(mbd);
	mutex_lock(&mtdblks_lock);
	mutex_lock(&mtdblk->cache_mutex);
	int err = write_cached_data(mtdblk);
	mutex_unlock(&mtdblk->cache_mutex);
	if (err)
		printk(KERN_WARNING "mtdblock: write-back of the block at 0x%llx on \"%s\" failed: %d\n",
		       (unsigned long long)mtdblk->cache_offset, mbd->mtd->name, err);
	if (!--mtdblk->count) {
		if (mbd->file_mode & FMODE_WRITE)
			mtd_sync(mbd->mtd);
		/* A dirty block stays for a retry at the next write-back, unless the device goes. */
		if (!err || mtdblk->gone) {
			vfree(mtdblk->cache_data);
			mtdblk->cache_data = nullptr;
			mtdblk->state = MTDBLK_CACHE_EMPTY;
		}
	}
	mutex_unlock(&mtdblks_lock);
	return 0;
}

int mtdblock_flush(mtd_blktrans_dev *dev)
{
	mtdblk_dev *mtdblk = of(dev);
	mutex_lock(&mtdblk->cache_mutex);
	int err = write_cached_data(mtdblk);
	mutex_unlock(&mtdblk->cache_mutex);
	mtd_sync(dev->mtd);
	return err;
}

void mtdblock_add_mtd(mtd_blktrans_ops *tr, mtd_info *mtd)
{
	auto *dev = static_cast<mtdblk_dev *>(kmalloc(sizeof(mtdblk_dev), GFP_KERNEL | __GFP_ZERO));
	if (!dev)
		return;
	dev->mbd.mtd = mtd;
	dev->mbd.devnum = mtd->index;
	dev->mbd.size = mtd->size >> 9;
	dev->mbd.tr = tr;
	if (!(mtd->flags & MTD_FLAG_WRITEABLE))
		dev->mbd.readonly = 1;
	if (add_mtd_blktrans_dev(&dev->mbd))
		kfree(dev);
}

void mtdblock_remove_dev(mtd_blktrans_dev *dev)
{
	mtdblk_dev *mtdblk = of(dev);
	mtdblk->gone = true;
	/* Closed with a block that could not be written back: it goes with the device. */
	if (!dev->open) {
		vfree(mtdblk->cache_data);
		mtdblk->cache_data = nullptr;
	}
	del_mtd_blktrans_dev(dev);
}

constinit mtd_blktrans_ops mtdblock_tr = {
	.name = "mtdblock",
	.major = MTD_BLOCK_MAJOR,
	.part_bits = 0,
	.blksize = 512,
	.blkshift = 0,
	.readsect = mtdblock_readsect,
	.writesect = mtdblock_writesect,
	.discard = nullptr,
	.background = nullptr,
	.getgeo = nullptr,
	.flush = mtdblock_flush,
	.open = mtdblock_open,
	.release = mtdblock_release,
	.add_mtd = mtdblock_add_mtd,
	.remove_dev = mtdblock_remove_dev,
	.devs = {},
	.list = {},
	.owner = nullptr,
};

int __init init_mtdblock() { return register_mtd_blktrans(&mtdblock_tr); }

} // namespace

device_initcall(init_mtdblock, 495);
