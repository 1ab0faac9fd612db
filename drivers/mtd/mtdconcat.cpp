/*
 * Concatenation: an ordered list of MTD devices as one, their sizes laid
 * end to end. Every operation walks the sub-devices, calling their checked
 * wrappers with device-relative offsets; a request running past the end of
 * one continues at offset 0 of the next.
 */
#include <qarno/backing-dev.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/mtd/concat.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>
#include <qarno/wait.h>

namespace {

struct mtd_concat {
	mtd_info mtd; /* first: the combined device is passed wherever a device is */
	int num_subdev;
	mtd_info **subdev; /* follows the record in its allocation */
};

inline mtd_concat *CONCAT(mtd_info *mtd) { return container_of(mtd, mtd_concat, mtd); }

/*
 * Read results of several pieces: an uncorrectable one is kept over a
 * corrected one, and each is counted on the combined device.
 */
bool merge_read_result(mtd_info *mtd, int err, int *ret)
{
	if (err == -EBADMSG) {
		mtd->ecc_stats.failed++;
		*ret = err;
		return true;
	}
	if (err == -EUCLEAN) {
		mtd->ecc_stats.corrected++;
		if (!*ret)
			*ret = err;
		return true;
	}
	return !err;
}

int concat_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	mtd_concat *concat = CONCAT(mtd);
	int ret = 0;
	*retlen = 0;
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_info *sub = concat->subdev[i];
		if (from >= sub->size) {
			from -= sub->size;
			continue;
		}
		size_t size = size_t(min_t<u64>(len, sub->size - from));
		size_t retsize;
		int err = mtd_read(sub, from, size, &retsize, buf);
		if (!merge_read_result(mtd, err, &ret))
			return err;
		*retlen += retsize;
		len -= size;
		if (!len)
			return ret;
		buf += size;
		from = 0;
	}
	return -EINVAL;
}

int concat_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	mtd_concat *concat = CONCAT(mtd);
	*retlen = 0;
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_info *sub = concat->subdev[i];
		if (to >= sub->size) {
			to -= sub->size;
			continue;
		}
		size_t size = size_t(min_t<u64>(len, sub->size - to));
		size_t retsize;
		int err = mtd_write(sub, to, size, &retsize, buf);
		if (err)
			return err;
		*retlen += retsize;
		len -= size;
		if (!len)
			return 0;
		buf += size;
		to = 0;
	}
	return -EINVAL;
}

int concat_writev(mtd_info *mtd, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	mtd_concat *concat = CONCAT(mtd);
	*retlen = 0;
	u64 total_len = 0;
	for (unsigned long i = 0; i < count; i++)
		total_len += vecs[i].iov_len;
	if (mtd->writesize > 1 && (to % mtd->writesize || total_len % mtd->writesize))
		return -EINVAL;

	kvec *vecs_copy = static_cast<kvec *>(kmemdup(vecs, sizeof(kvec) * count, GFP_KERNEL));
	if (!vecs_copy)
		return -ENOMEM;

	int err = -EINVAL; /* until a sub-device holds the start */
	unsigned long entry_low = 0;
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_info *sub = concat->subdev[i];
		if (to >= sub->size) {
			to -= sub->size;
			continue;
		}
		u64 size = min(total_len, sub->size - to);
		total_len -= size;
		/* No segment to cut: nothing to write. */
		if (!count) {
			err = 0;
			break;
		}

		/* The segments this sub-device takes, the last one cut where it ends. */
		unsigned long entry_high = entry_low;
		while (size > vecs_copy[entry_high].iov_len) {
			size -= vecs_copy[entry_high].iov_len;
			entry_high++;
		}
		size_t old_iov_len = vecs_copy[entry_high].iov_len;
		vecs_copy[entry_high].iov_len = size_t(size);

		size_t retsize;
		err = mtd_writev(sub, &vecs_copy[entry_low], entry_high - entry_low + 1, to, &retsize);

		vecs_copy[entry_high].iov_len = old_iov_len - size_t(size);
		vecs_copy[entry_high].iov_base = static_cast<u8 *>(vecs_copy[entry_high].iov_base) + size;
		entry_low = entry_high;
		if (err)
			break;
		*retlen += retsize;
		if (!total_len)
			break;
		err = -EINVAL; /* unless a next sub-device takes the rest */
		to = 0;
	}
	kfree(vecs_copy);
	return err;
}

/* Reads and writes of data with OOB bytes, piece by piece; write: whether errors end the request at once. */
int concat_oob(mtd_info *mtd, u64 from, mtd_oob_request *ops, bool write)
{
	mtd_concat *concat = CONCAT(mtd);
	mtd_oob_request devops = *ops;
	int ret = 0;
	ops->retlen = ops->oobretlen = 0;
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_info *sub = concat->subdev[i];
		if (from >= sub->size) {
			from -= sub->size;
			continue;
		}
		if (from + devops.len > sub->size)
			devops.len = u32(sub->size - from);

		int err = write ? mtd_write_oob(sub, from, &devops) : mtd_read_oob(sub, from, &devops);
		ops->retlen += devops.retlen;
		ops->oobretlen += devops.oobretlen;
		if (write ? err != 0 : !merge_read_result(mtd, err, &ret))
			return err;

		if (devops.datbuf) {
			devops.len = ops->len - ops->retlen;
			if (!devops.len)
				return ret;
			devops.datbuf += devops.retlen;
		}
		if (devops.oobbuf) {
			devops.ooblen = ops->ooblen - ops->oobretlen;
			if (!devops.ooblen)
				return ret;
			devops.oobbuf += devops.oobretlen;
		}
		from = 0;
	}
	return -EINVAL;
}

int concat_read_oob(mtd_info *mtd, u64 from, mtd_oob_request *ops) { return concat_oob(mtd, from, ops, false); }

int concat_write_oob(mtd_info *mtd, u64 to, mtd_oob_request *ops)
{
	if (!(mtd->flags & MTD_FLAG_WRITEABLE))
		return -EROFS;
	return concat_oob(mtd, to, ops, true);
}

void concat_erase_callback(erase_info *instr) { wake_up(reinterpret_cast<wait_queue_head *>(instr->priv)); }

bool erase_finished(const erase_info *erase)
{
	return erase->state == MTD_ERASE_STATE_DONE || erase->state == MTD_ERASE_STATE_FAILED;
}

/* Erases the piece the request names on one sub-device and waits for its completion. */
int concat_dev_erase(mtd_info *mtd, erase_info *erase)
{
	wait_queue_head waitq;
	init_waitqueue_head(&waitq);
	erase->mtd = mtd;
	erase->callback = concat_erase_callback;
	erase->priv = (unsigned long)&waitq;
	erase->state = 0;

	int err = mtd_erase(mtd, erase);
	if (err)
		return err;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&waitq, &wait, TASK_UNINTERRUPTIBLE);
		if (erase_finished(erase))
			break;
		schedule();
	}
	finish_wait(&waitq, &wait);
	return erase->state == MTD_ERASE_STATE_FAILED ? -EIO : 0;
}

/* The erase size of the last region starting at or before ofs, or 0. */
u32 region_erasesize(const mtd_info *mtd, u64 ofs)
{
	u32 size = 0;
	for (int i = 0; i < mtd->numeraseregions && ofs >= mtd->erase_regions[i].offset; i++)
		size = mtd->erase_regions[i].erasesize;
	return size;
}

bool erase_aligned(const mtd_info *mtd, const erase_info *instr)
{
	if (!mtd->erase_regions)
		return !((u32(instr->addr) | u32(instr->len)) & (mtd->erasesize - 1));
	u32 start_size = region_erasesize(mtd, instr->addr);
	u32 end_size = region_erasesize(mtd, instr->addr + instr->len);
	return start_size && end_size && !(u32(instr->addr) & (start_size - 1)) &&
	       !(u32(instr->addr + instr->len) & (end_size - 1));
}

int concat_erase(mtd_info *mtd, erase_info *instr)
{
	mtd_concat *concat = CONCAT(mtd);
	if (!erase_aligned(mtd, instr))
		return -EINVAL;

	erase_info *erase = static_cast<erase_info *>(kmemdup(instr, sizeof(*instr), GFP_KERNEL));
	if (!erase)
		return -ENOMEM;
	u64 length = erase->len, offset = 0;
	int i = 0;
	for (; i < concat->num_subdev && erase->addr >= concat->subdev[i]->size; i++) {
		erase->addr -= concat->subdev[i]->size;
		offset += concat->subdev[i]->size;
	}

	int err = 0;
	for (; length > 0 && i < concat->num_subdev; i++) {
		mtd_info *sub = concat->subdev[i];
		erase->len = min(length, sub->size - erase->addr);
		length -= erase->len;
		err = concat_dev_erase(sub, erase);
		if (err) {
			if (erase->fail_addr != MTD_FAIL_ADDR_UNKNOWN)
				instr->fail_addr = erase->fail_addr + offset;
			break;
		}
		erase->addr = 0;
		offset += sub->size;
	}
	instr->state = erase->state;
	kfree(erase);
	if (err)
		return err;
	/* Through the completion step, so that a partition of this device gets its offsets back. */
	mtd_erase_callback(instr);
	return 0;
}

/* Lock and unlock: the same walk, one slot. */
int concat_lock_call(mtd_info *mtd, u64 ofs, u64 len, int (*call)(mtd_info *, u64, u64))
{
	mtd_concat *concat = CONCAT(mtd);
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_info *sub = concat->subdev[i];
		if (ofs >= sub->size) {
			ofs -= sub->size;
			continue;
		}
		u64 size = min(len, sub->size - ofs);
		int err = call(sub, ofs, size);
		if (err)
			return err;
		len -= size;
		if (!len)
			return 0;
		ofs = 0;
	}
	return -EINVAL;
}

int concat_lock(mtd_info *mtd, u64 ofs, u64 len) { return concat_lock_call(mtd, ofs, len, mtd_lock); }
int concat_unlock(mtd_info *mtd, u64 ofs, u64 len) { return concat_lock_call(mtd, ofs, len, mtd_unlock); }

void concat_sync(mtd_info *mtd)
{
	mtd_concat *concat = CONCAT(mtd);
	for (int i = 0; i < concat->num_subdev; i++)
		mtd_sync(concat->subdev[i]);
}

int concat_suspend(mtd_info *mtd)
{
	mtd_concat *concat = CONCAT(mtd);
	for (int i = 0; i < concat->num_subdev; i++) {
		int rc = mtd_suspend(concat->subdev[i]);
		if (rc < 0)
			return rc;
	}
	return 0;
}

void concat_resume(mtd_info *mtd)
{
	mtd_concat *concat = CONCAT(mtd);
	for (int i = 0; i < concat->num_subdev; i++)
		mtd_resume(concat->subdev[i]);
}

/* The sub-device holding ofs, with ofs made relative to it; null past the end. */
mtd_info *subdev_at(mtd_concat *concat, u64 *ofs)
{
	for (int i = 0; i < concat->num_subdev; i++) {
		mtd_info *sub = concat->subdev[i];
		if (*ofs < sub->size)
			return sub;
		*ofs -= sub->size;
	}
	return nullptr;
}

int concat_block_isbad(mtd_info *mtd, u64 ofs)
{
	mtd_concat *concat = CONCAT(mtd);
	if (!concat->subdev[0]->block_isbad)
		return 0;
	mtd_info *sub = subdev_at(concat, &ofs);
	return sub ? mtd_block_isbad(sub, ofs) : 0;
}

int concat_block_markbad(mtd_info *mtd, u64 ofs)
{
	mtd_info *sub = subdev_at(CONCAT(mtd), &ofs);
	if (!sub)
		return -EINVAL;
	int err = mtd_block_markbad(sub, ofs);
	if (!err)
		mtd->ecc_stats.badblocks++;
	return err;
}

unsigned long concat_get_unmapped_area(mtd_info *mtd, unsigned long len, unsigned long offset, unsigned long flags)
{
	u64 ofs = offset;
	mtd_info *sub = subdev_at(CONCAT(mtd), &ofs);
	if (!sub)
		return (unsigned long)-ENOSYS;
	return mtd_get_unmapped_area(sub, len, (unsigned long)ofs, flags);
}

/* Why a later sub-device cannot join the first, or null. */
const char *incompatibility(const mtd_info *first, const mtd_info *sub)
{
	if (sub->type != first->type)
		return "Incompatible device type on \"%s\"\n";
	if ((sub->flags ^ first->flags) & ~MTD_FLAG_WRITEABLE)
		return "Incompatible device flags on \"%s\"\n";
	if (sub->writesize != first->writesize || sub->subpage_shift != first->subpage_shift ||
	    sub->oobsize != first->oobsize || !sub->read_oob != !first->read_oob ||
	    !sub->write_oob != !first->write_oob)
		return "Incompatible OOB or ECC data on \"%s\"\n";
	return nullptr;
}

/* The erase geometry of the sub-devices in order: calls emit(offset, erasesize, numblocks) per run. */
template <typename Emit> int walk_erase_sizes(mtd_info **subdev, int num, Emit emit)
{
	u32 curr = subdev[0]->erasesize;
	u64 begin = 0, position = 0;
	int regions = 1;
	auto step = [&](u32 erasesize, u64 advance) {
		if (erasesize != curr) {
			emit(begin, curr, u32((position - begin) / curr));
			regions++;
			begin = position;
			curr = erasesize;
		}
		position += advance;
	};
	for (int i = 0; i < num; i++) {
		mtd_info *sub = subdev[i];
		if (!sub->numeraseregions)
			step(sub->erasesize, sub->size);
		else
			for (int j = 0; j < sub->numeraseregions; j++)
				step(sub->erase_regions[j].erasesize,
				     u64(sub->erase_regions[j].numblocks) * sub->erase_regions[j].erasesize);
	}
	emit(begin, curr, u32((position - begin) / curr));
	return regions;
}

} // namespace

mtd_info *mtd_concat_create(mtd_info *subdev[], int num_devs, const char *name)
{
	printk(KERN_NOTICE "Concatenating MTD devices:\n");
	for (int i = 0; i < num_devs; i++)
		printk(KERN_NOTICE "(%d): \"%s\"\n", i, subdev[i]->name);
	printk(KERN_NOTICE "into device \"%s\"\n", name);

	size_t size = sizeof(mtd_concat) + sizeof(mtd_info *) * size_t(num_devs);
	mtd_concat *concat = static_cast<mtd_concat *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!concat) {
		printk("memory allocation error while creating concatenated device \"%s\"\n", name);
		return nullptr;
	}
	concat->subdev = reinterpret_cast<mtd_info **>(concat + 1);
	mtd_info *mtd = &concat->mtd;
	mtd_info *first = subdev[0];

	mtd->type = first->type;
	mtd->flags = first->flags;
	mtd->size = first->size;
	mtd->erasesize = first->erasesize;
	mtd->writesize = first->writesize;
	mtd->writebufsize = first->writebufsize;
	mtd->subpage_shift = first->subpage_shift;
	mtd->oobsize = first->oobsize;
	mtd->oobavail = first->oobavail;
	mtd->ecc_layout = first->ecc_layout;
	mtd->ecc_stats.badblocks = first->ecc_stats.badblocks;
	mtd->bdi = first->bdi;
	if (first->writev)
		mtd->writev = concat_writev;
	if (first->read_oob)
		mtd->read_oob = concat_read_oob;
	if (first->write_oob)
		mtd->write_oob = concat_write_oob;
	if (first->block_isbad)
		mtd->block_isbad = concat_block_isbad;
	if (first->block_markbad)
		mtd->block_markbad = concat_block_markbad;
	concat->subdev[0] = first;

	for (int i = 1; i < num_devs; i++) {
		mtd_info *sub = subdev[i];
		if (const char *why = incompatibility(first, sub)) {
			kfree(concat);
			printk(why, sub->name);
			return nullptr;
		}
		mtd->flags |= sub->flags & MTD_FLAG_WRITEABLE;
		mtd->size += sub->size;
		mtd->writebufsize = max(mtd->writebufsize, sub->writebufsize);
		mtd->ecc_stats.badblocks += sub->ecc_stats.badblocks;
		/* Direct mappings only across identical devices. */
		if (mtd->bdi != sub->bdi)
			mtd->bdi = &default_backing_dev_info;
		concat->subdev[i] = sub;
	}

	concat->num_subdev = num_devs;
	mtd->name = name;
	mtd->erase = concat_erase;
	mtd->read = concat_read;
	mtd->write = concat_write;
	mtd->sync = concat_sync;
	mtd->lock = concat_lock;
	mtd->unlock = concat_unlock;
	mtd->suspend = concat_suspend;
	mtd->resume = concat_resume;
	mtd->get_unmapped_area = concat_get_unmapped_area;

	u32 largest = first->erasesize;
	int regions = walk_erase_sizes(concat->subdev, num_devs, [&](u64, u32 erasesize, u32) {
		largest = max(largest, erasesize);
	});
	if (regions == 1) {
		mtd->erasesize = first->erasesize;
		mtd->numeraseregions = 0;
		return mtd;
	}
	mtd->erasesize = largest;
	mtd->numeraseregions = regions;
	mtd_erase_region *table = static_cast<mtd_erase_region *>(kmalloc(size_t(regions) * sizeof(*table), GFP_KERNEL));
	if (!table) {
		kfree(concat);
		printk("memory allocation error while creating erase region list for device \"%s\"\n", name);
		return nullptr;
	}
	int n = 0;
	walk_erase_sizes(concat->subdev, num_devs, [&](u64 offset, u32 erasesize, u32 numblocks) {
		table[n++] = { offset, erasesize, numblocks, nullptr };
	});
	mtd->erase_regions = table;
	return mtd;
}

void mtd_concat_destroy(mtd_info *mtd)
{
	mtd_concat *concat = CONCAT(mtd);
	if (mtd->numeraseregions)
		kfree(mtd->erase_regions);
	kfree(concat);
}
