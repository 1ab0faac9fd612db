/*
 * The block translation framework: a disk per MTD device for every
 * registered layer, fed one sector at a time by the device's own worker.
 */
#include <qarno/blk_ioctl.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/hdreg.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/mtd/blktrans.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/sysfs.h>

namespace {

// Turns block requests into calls on a translation layer's sector functions. A registered layer is
// handed each present MTD device and answers with add_mtd_blktrans_dev, which builds the disk, its
// queue and its workqueue; after that the request function queues work, and the worker fetches
// requests and calls the layer under dev->lock. A record lives by its reference count: one for the
// registration, one for the first open, one for each block-device call in progress.
// blktrans_ref_mutex guards the counts and device lists and is taken inside dev->lock, and adding
// or removing a device requires mtd_table_mutex.
constinit LIST_HEAD(blktrans_majors);
constinit DEFINE_MUTEX(blktrans_ref_mutex);
bool notifier_registered;

// Called by the last put with blktrans_ref_mutex held. The gendisk can outlive the record, so
// private_data is cleared first: a later blktrans_dev_get then finds null and not freed memory.
void blktrans_dev_release(mtd_blktrans_dev *dev)
{
	dev->disk->private_data = nullptr;
	blk_cleanup_queue(dev->rq);
	put_disk(dev->disk);
	list_del(&dev->list); /* self-linked when removal unlinked it */
	kfree(dev);
}

// A non-null result carries a reference that the caller must give back with blktrans_dev_put; null
// means that the record is gone.
mtd_blktrans_dev *blktrans_dev_get(gendisk *disk)
{
	mutex_lock(&blktrans_ref_mutex);
	auto *dev = static_cast<mtd_blktrans_dev *>(disk->private_data);
	if (dev)
		dev->ref++;
	mutex_unlock(&blktrans_ref_mutex);
	return dev;
}

void blktrans_dev_put(mtd_blktrans_dev *dev)
{
	mutex_lock(&blktrans_ref_mutex);
	if (!--dev->ref)
		blktrans_dev_release(dev);
	mutex_unlock(&blktrans_ref_mutex);
}

int do_blktrans_request(mtd_blktrans_ops *tr, mtd_blktrans_dev *dev, request *req)
{
	// Request positions count 512-byte sectors, the layer counts its own blocks. With 2048-byte
	// blocks blkshift is 11, so sector 8 becomes 8 * 512 >> 11 = block 2, and a 4096-byte segment
	// is 2 blocks.
	u64 block = blk_rq_pos(req) << 9 >> tr->blkshift;
	unsigned nsect = blk_rq_cur_bytes(req) >> tr->blkshift;
	char *buf = req->buffer;

	if (!blk_fs_request(req))
		return -EIO;
	if (blk_rq_pos(req) + (blk_rq_cur_bytes(req) >> 9) > get_capacity(req->rq_disk))
		return -EIO;
	// The pointer needs no test: only a layer with a discard function gets QUEUE_DISCARD set on
	// its queue.
	if (req->cmd_flags & RQ_DISCARD)
		return tr->discard(dev, (unsigned long)block, nsect);

	if (rq_data_dir(req)) {
		if (!tr->writesect)
			return -EIO;
		// User mappings of these pages may use other cache lines, so they are flushed before the
		// layer reads them on a write, and after it has filled them on a read.
		rq_flush_dcache_pages(req);
		for (; nsect > 0; nsect--, block++, buf += tr->blksize)
			if (tr->writesect(dev, (unsigned long)block, buf))
				return -EIO;
		return 0;
	}
	for (; nsect > 0; nsect--, block++, buf += tr->blksize)
		if (tr->readsect(dev, (unsigned long)block, buf))
			return -EIO;
	rq_flush_dcache_pages(req);
	return 0;
}

/* Runs with interrupts off (the queue lock) except around the calls into the layer. */
void mtd_blktrans_work(work_item *work)
{
	mtd_blktrans_dev *dev = container_of(work, mtd_blktrans_dev, work);
	mtd_blktrans_ops *tr = dev->tr;
	blk_queue *rq = dev->rq;
	request *req = nullptr;
	bool background_done = false;

	local_irq_disable();
	for (;;) {
		dev->bg_stop = false;
		if (!req && !(req = blk_fetch_request(rq))) {
			// Interrupts are on during the background pass, so a request may have arrived: the
			// loop looks at the queue again instead of leaving.
			if (tr->background && !background_done) {
				local_irq_enable();
				mutex_lock(&dev->lock);
				tr->background(dev);
				mutex_unlock(&dev->lock);
				local_irq_disable();
				background_done = !dev->bg_stop;
				continue;
			}
			break;
		}
		local_irq_enable();
		mutex_lock(&dev->lock);
		int res = do_blktrans_request(tr, dev, req);
		mutex_unlock(&dev->lock);
		local_irq_disable();
		// Ends only the current segment. While more follow, req stays set and goes round again, so
		// a request of three segments takes three passes, each with its own result.
		if (!__blk_end_request_cur(req, res))
			req = nullptr;
		background_done = false;
	}
	local_irq_enable();
}

void mtd_blktrans_request(blk_queue *rq)
{
	auto *dev = static_cast<mtd_blktrans_dev *>(rq->queuedata);
	// Cleared by del_mtd_blktrans_dev, after which no worker is left to serve the queue.
	if (!dev) {
		request *req;
		while ((req = blk_fetch_request(rq)))
			__blk_end_request_all(req, -ENODEV);
		return;
	}
	// The layer may sleep and so cannot be called from here. Queueing work that is already pending
	// changes nothing, which is enough because the worker empties the queue.
	queue_work(dev->wq, &dev->work);
}

int blktrans_open(block_device *bdev, unsigned mode)
{
	mtd_blktrans_dev *dev = blktrans_dev_get(bdev->bd_disk);
	if (!dev)
		return -ERESTARTSYS;
	int ret = 0;
	mutex_lock(&dev->lock);
	if (dev->open)
		goto counted;
	/* The first open holds the record, the layer's module and the flash device. */
	mutex_lock(&blktrans_ref_mutex);
	dev->ref++;
	mutex_unlock(&blktrans_ref_mutex);
	__module_get(dev->tr->owner);
	// The device was removed but its disk was still found. The open is counted without touching
	// layer or flash, and blktrans_release skips them likewise.
	if (!dev->mtd)
		goto counted;
	if (dev->tr->open && (ret = dev->tr->open(dev)))
		goto error_put;
	ret = __get_mtd_device(dev->mtd);
	if (ret)
		goto error_release;
	dev->file_mode = mode;
counted:
	dev->open++;
	mutex_unlock(&dev->lock);
	blktrans_dev_put(dev);
	return 0;

error_release:
	if (dev->tr->release)
		dev->tr->release(dev);
error_put:
	module_put(dev->tr->owner);
	mutex_unlock(&dev->lock);
	blktrans_dev_put(dev); /* the open's */
	blktrans_dev_put(dev); /* the lookup's */
	return ret;
}

int blktrans_release(gendisk *disk, unsigned)
{
	mtd_blktrans_dev *dev = blktrans_dev_get(disk);
	if (!dev)
		return 0;
	int ret = 0;
	mutex_lock(&dev->lock);
	if (!--dev->open) {
		module_put(dev->tr->owner);
		// A null mtd means that del_mtd_blktrans_dev has already released the layer and put the
		// device; a second put would unbalance the count.
		if (dev->mtd) {
			ret = dev->tr->release ? dev->tr->release(dev) : 0;
			__put_mtd_device(dev->mtd);
		}
		// Unlocked before the puts, since the last one frees the record and this mutex with it.
		mutex_unlock(&dev->lock);
		blktrans_dev_put(dev); /* the first open's */
	} else {
		mutex_unlock(&dev->lock);
	}
	blktrans_dev_put(dev);
	return ret;
}

int blktrans_getgeo(block_device *bdev, hd_geometry *geo)
{
	mtd_blktrans_dev *dev = blktrans_dev_get(bdev->bd_disk);
	if (!dev)
		return -ENXIO;
	mutex_lock(&dev->lock);
	int ret = !dev->mtd ? -ENXIO : dev->tr->getgeo ? dev->tr->getgeo(dev, geo) : 0;
	mutex_unlock(&dev->lock);
	blktrans_dev_put(dev);
	return ret;
}

// BLKFLSBUF is the one command handled; a layer without a flush function answers it with 0.
int blktrans_ioctl(block_device *bdev, unsigned, unsigned cmd, unsigned long)
{
	mtd_blktrans_dev *dev = blktrans_dev_get(bdev->bd_disk);
	if (!dev)
		return -ENXIO;
	mutex_lock(&dev->lock);
	int ret;
	if (!dev->mtd)
		ret = -ENXIO;
	else if (cmd == BLKFLSBUF)
		ret = dev->tr->flush ? dev->tr->flush(dev) : 0;
	else
		ret = -ENOTTY;
	mutex_unlock(&dev->lock);
	blktrans_dev_put(dev);
	return ret;
}

const block_device_operations mtd_block_ops = {
	.open = blktrans_open,
	.release = blktrans_release,
	.ioctl = blktrans_ioctl,
	.getgeo = blktrans_getgeo,
};

/* Puts new into its layer's list in number order, choosing its number when -1: 0 or -EBUSY. */
int place_device(mtd_blktrans_ops *tr, mtd_blktrans_dev *n)
{
	int last = -1;
	mtd_blktrans_dev *d;
	list_for_each_entry(d, &tr->devs, list) {
		if (n->devnum == -1) {
			// The list is sorted, so the first number that is not last + 1 shows a gap: with 0, 1
			// and 3 listed, the new device becomes 2 and goes in front of 3.
			if (d->devnum != last + 1) {
				n->devnum = last + 1;
				list_add_tail(&n->list, &d->list);
				return 0;
			}
		} else if (d->devnum == n->devnum) {
			return -EBUSY;
		} else if (d->devnum > n->devnum) {
			list_add_tail(&n->list, &d->list);
			return 0;
		}
		last = d->devnum;
	}
	if (n->devnum == -1)
		n->devnum = last + 1;
	// Needed only at the end of the list, as an entry placed before another has the lower number.
	// With part_bits 4 the minors allow up to 0xfffff >> 4 = 65535, but two-letter names stop at
	// 701.
	if (n->devnum > (0xfffff >> tr->part_bits) || (tr->part_bits && n->devnum >= 27 * 26))
		return -EBUSY;
	list_add_tail(&n->list, &tr->devs);
	return 0;
}

// With partitions, 0 gives a, 25 gives z, 26 gives aa and 701 gives zz.
void name_disk(gendisk *gd, const mtd_blktrans_ops *tr, int devnum)
{
	if (!tr->part_bits)
		snprintf(gd->disk_name, sizeof(gd->disk_name), "%s%d", tr->name, devnum);
	else if (devnum < 26)
		snprintf(gd->disk_name, sizeof(gd->disk_name), "%s%c", tr->name, 'a' + devnum);
	else
		snprintf(gd->disk_name, sizeof(gd->disk_name), "%s%c%c", tr->name, 'a' - 1 + devnum / 26,
			 'a' + devnum % 26);
}

void blktrans_notify_add(mtd_info *mtd)
{
	if (mtd->type == MTD_TYPE_ABSENT)
		return;
	mtd_blktrans_ops *tr;
	list_for_each_entry(tr, &blktrans_majors, list)
		tr->add_mtd(tr, mtd);
}

void blktrans_notify_remove(mtd_info *mtd)
{
	mtd_blktrans_ops *tr;
	list_for_each_entry(tr, &blktrans_majors, list) {
		mtd_blktrans_dev *dev, *next;
		// The safe walk is needed because remove_dev unlinks the entry and may free it.
		list_for_each_entry_safe(dev, next, &tr->devs, list)
			if (dev->mtd == mtd)
				tr->remove_dev(dev);
	}
}

constinit mtd_notifier blktrans_notifier = {
	.add = blktrans_notify_add,
	.remove = blktrans_notify_remove,
	.list = {},
};

} // namespace

// The caller fills in tr, mtd, devnum and size. On success the reference count owns the record and
// kfree ends it; on an error it is off the list again and still the caller's to free.
int add_mtd_blktrans_dev(mtd_blktrans_dev *n)
{
	mtd_blktrans_ops *tr = n->tr;
	BUG_ON(!mutex_is_locked(&mtd_table_mutex));

	mutex_lock(&blktrans_ref_mutex);
	int ret = place_device(tr, n);
	mutex_unlock(&blktrans_ref_mutex);
	if (ret)
		return ret;

	__mutex_init(&n->lock, "&new->lock", nullptr);
	// The registration's reference, dropped at the end of del_mtd_blktrans_dev.
	n->ref = 1;
	if (!tr->writesect)
		n->readonly = 1;

	ret = -ENOMEM;
	gendisk *gd = alloc_disk(1 << tr->part_bits);
	if (!gd)
		goto error_unlink;
	n->disk = gd;
	gd->private_data = n;
	gd->major = tr->major;
	gd->first_minor = n->devnum << tr->part_bits;
	gd->fops = &mtd_block_ops;
	name_disk(gd, tr, n->devnum);
	/* 64-bit: a device of 4 GiB or more keeps its whole size. */
	set_capacity(gd, n->size * u64(tr->blksize) >> 9);

	n->rq = blk_init_queue(mtd_blktrans_request, &n->queue_lock);
	if (!n->rq)
		goto error_disk;
	n->rq->queuedata = n;
	blk_queue_logical_block_size(n->rq, (unsigned short)tr->blksize);
	queue_flag_set(QUEUE_NONROT, n->rq);
	if (tr->discard) {
		queue_flag_set(QUEUE_DISCARD, n->rq);
		n->rq->limits.max_discard_sectors = ~0u;
	}
	gd->queue = n->rq;

	// One work item at a time; WQ_MEM_RECLAIM keeps a rescuer thread, so write-back can proceed
	// when memory is too short for a new worker.
	n->wq = alloc_workqueue("%s%d", WQ_MEM_RECLAIM, 1, tr->name, n->mtd->index);
	if (!n->wq)
		goto error_queue;
	INIT_WORK(&n->work, mtd_blktrans_work);

	gd->driverfs_dev = &n->mtd->dev;
	if (n->readonly)
		set_disk_ro(gd, 1);
	// Requests can arrive from inside this call on, so the lock, queue and work item must be ready
	// before it.
	add_disk(gd);
	if (n->disk_attributes && sysfs_create_group(&disk_to_dev(gd)->kobj, n->disk_attributes))
		WARN_ON(1);
	return 0;

error_queue:
	blk_cleanup_queue(n->rq);
error_disk:
	put_disk(gd);
error_unlink:
	mutex_lock(&blktrans_ref_mutex);
	list_del(&n->list);
	mutex_unlock(&blktrans_ref_mutex);
	return ret;
}

int del_mtd_blktrans_dev(mtd_blktrans_dev *old)
{
	BUG_ON(!mutex_is_locked(&mtd_table_mutex));

	/* Out of its layer's list now, though open files may keep the record. */
	mutex_lock(&blktrans_ref_mutex);
	list_del_init(&old->list);
	mutex_unlock(&blktrans_ref_mutex);

	if (old->disk_attributes)
		sysfs_remove_group(&disk_to_dev(old->disk)->kobj, old->disk_attributes);
	del_gendisk(old->disk);
	// Waits for pending work, which still needs old->mtd; hence it is cleared only further down.
	destroy_workqueue(old->wq);

	/* Requests still queued are failed by the request function from now on. */
	{
		guard<irqsave> g;
		old->rq->queuedata = nullptr;
		blk_start_queue(old->rq);
	}

	mutex_lock(&old->lock);
	if (old->open) {
		if (old->tr->release)
			old->tr->release(old);
		__put_mtd_device(old->mtd);
	}
	old->mtd = nullptr;
	mutex_unlock(&old->lock);

	blktrans_dev_put(old);
	return 0;
}

bool mtd_blktrans_cease_background(mtd_blktrans_dev *dev) { return dev->bg_stop; }

int register_mtd_blktrans(mtd_blktrans_ops *tr)
{
	if (!notifier_registered) {
		notifier_registered = true;
		register_mtd_user(&blktrans_notifier);
	}

	mutex_lock(&mtd_table_mutex);
	int ret = register_blkdev(unsigned(tr->major), tr->name);
	if (ret < 0) {
		printk(KERN_WARNING "Unable to register %s block device on major %d: %d\n", tr->name, tr->major, ret);
		mutex_unlock(&mtd_table_mutex);
		return ret;
	}
	// Major 0 asks for a free one, returned as a positive number; a fixed major gives 0 and stays.
	if (ret)
		tr->major = ret;
	// blksize must be a power of two: 512 gives 9.
	tr->blkshift = __builtin_ctz(unsigned(tr->blksize));
	INIT_LIST_HEAD(&tr->devs);
	list_add(&tr->list, &blktrans_majors);

	mtd_info *mtd;
	mtd_for_each_device(mtd)
		if (mtd->type != MTD_TYPE_ABSENT)
			tr->add_mtd(tr, mtd);
	mutex_unlock(&mtd_table_mutex);
	return 0;
}

int deregister_mtd_blktrans(mtd_blktrans_ops *tr)
{
	mutex_lock(&mtd_table_mutex);
	list_del(&tr->list);
	mtd_blktrans_dev *dev, *next;
	// Each remove_dev must take its device off the list, which the BUG_ON below checks.
	list_for_each_entry_safe(dev, next, &tr->devs, list)
		tr->remove_dev(dev);
	unregister_blkdev(unsigned(tr->major), tr->name);
	mutex_unlock(&mtd_table_mutex);
	BUG_ON(!list_empty(&tr->devs));
	return 0;
}

void mtd_blktrans_exit()
{
	if (notifier_registered)
		unregister_mtd_user(&blktrans_notifier);
}
