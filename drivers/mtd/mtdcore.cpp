/*
 * The MTD device table: numbers, the class "mtd" with its attributes,
 * /proc/mtd, the users told of every device, counted references, and the
 * checked wrappers through which everybody but the stacking layers reaches
 * a driver.
 */
#include <qarno/backing-dev.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>

DEFINE_MUTEX(mtd_table_mutex);

namespace {

constinit DEFINE_IDR(mtd_idr);
constinit LIST_HEAD(mtd_notifiers);
constinit proc_dir_entry *proc_mtd;

int mtd_cls_suspend(device *dev, pm_message_t)
{
	mtd_info *mtd = dev_to_mtd(dev);
	return mtd ? mtd_suspend(mtd) : 0;
}

int mtd_cls_resume(device *dev)
{
	mtd_info *mtd = dev_to_mtd(dev);
	if (mtd)
		mtd_resume(mtd);
	return 0;
}

} // namespace

device_class mtd_class = {
	.name = "mtd",
	.suspend = mtd_cls_suspend,
	.resume = mtd_cls_resume,
};

backing_dev_info mtd_bdi_unmappable = { .capabilities = BDI_CAP_MAP_COPY };
backing_dev_info mtd_bdi_ro_mappable = {
	.capabilities = BDI_CAP_MAP_COPY | BDI_CAP_MAP_DIRECT | BDI_CAP_EXEC_MAP | BDI_CAP_READ_MAP,
};
backing_dev_info mtd_bdi_rw_mappable = {
	.capabilities =
		BDI_CAP_MAP_COPY | BDI_CAP_MAP_DIRECT | BDI_CAP_EXEC_MAP | BDI_CAP_READ_MAP | BDI_CAP_WRITE_MAP,
};

namespace {

const char *mtd_type_name(u8 type)
{
	switch (type) {
	case MTD_TYPE_ABSENT:
		return "absent";
	case MTD_TYPE_RAM:
		return "ram";
	case MTD_TYPE_ROM:
		return "rom";
	case MTD_TYPE_NOR:
		return "nor";
	case MTD_TYPE_NAND:
		return "nand";
	case MTD_TYPE_DATAFLASH:
		return "dataflash";
	case MTD_TYPE_UBI:
		return "ubi";
	default:
		return "unknown";
	}
}

ssize_t mtd_type_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", mtd_type_name(dev_to_mtd(dev)->type));
}

ssize_t mtd_flags_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "0x%lx\n", (unsigned long)dev_to_mtd(dev)->flags);
}

ssize_t mtd_size_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%llu\n", (unsigned long long)dev_to_mtd(dev)->size);
}

ssize_t mtd_erasesize_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%lu\n", (unsigned long)dev_to_mtd(dev)->erasesize);
}

ssize_t mtd_writesize_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%lu\n", (unsigned long)dev_to_mtd(dev)->writesize);
}

ssize_t mtd_subpagesize_show(device *dev, device_attribute *, char *buf)
{
	mtd_info *mtd = dev_to_mtd(dev);
	return snprintf(buf, PAGE_SIZE, "%u\n", mtd->writesize >> mtd->subpage_shift);
}

ssize_t mtd_oobsize_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%lu\n", (unsigned long)dev_to_mtd(dev)->oobsize);
}

ssize_t mtd_numeraseregions_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%u\n", (unsigned)dev_to_mtd(dev)->numeraseregions);
}

ssize_t mtd_name_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", dev_to_mtd(dev)->name);
}

ssize_t mtd_ecc_strength_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%u\n", dev_to_mtd(dev)->ecc_strength);
}

ssize_t mtd_bitflip_threshold_show(device *dev, device_attribute *, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%u\n", dev_to_mtd(dev)->bitflip_threshold);
}

ssize_t mtd_bitflip_threshold_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	unsigned value;
	int err = kstrtouint(buf, 0, &value);
	if (err)
		return err;
	dev_to_mtd(dev)->bitflip_threshold = value;
	return (ssize_t)count;
}

constinit device_attribute dev_attr_type = __ATTR(type, 0444, mtd_type_show, nullptr);
constinit device_attribute dev_attr_flags = __ATTR(flags, 0444, mtd_flags_show, nullptr);
constinit device_attribute dev_attr_size = __ATTR(size, 0444, mtd_size_show, nullptr);
constinit device_attribute dev_attr_erasesize = __ATTR(erasesize, 0444, mtd_erasesize_show, nullptr);
constinit device_attribute dev_attr_writesize = __ATTR(writesize, 0444, mtd_writesize_show, nullptr);
constinit device_attribute dev_attr_subpagesize = __ATTR(subpagesize, 0444, mtd_subpagesize_show, nullptr);
constinit device_attribute dev_attr_oobsize = __ATTR(oobsize, 0444, mtd_oobsize_show, nullptr);
constinit device_attribute dev_attr_numeraseregions =
	__ATTR(numeraseregions, 0444, mtd_numeraseregions_show, nullptr);
constinit device_attribute dev_attr_name = __ATTR(name, 0444, mtd_name_show, nullptr);
constinit device_attribute dev_attr_ecc_strength = __ATTR(ecc_strength, 0444, mtd_ecc_strength_show, nullptr);
constinit device_attribute dev_attr_bitflip_threshold =
	__ATTR(bitflip_threshold, 0644, mtd_bitflip_threshold_show, mtd_bitflip_threshold_store);

constinit attribute *mtd_attrs[] = {
	&dev_attr_type.attr,
	&dev_attr_flags.attr,
	&dev_attr_size.attr,
	&dev_attr_erasesize.attr,
	&dev_attr_writesize.attr,
	&dev_attr_subpagesize.attr,
	&dev_attr_oobsize.attr,
	&dev_attr_numeraseregions.attr,
	&dev_attr_name.attr,
	&dev_attr_ecc_strength.attr,
	&dev_attr_bitflip_threshold.attr,
	nullptr,
};

constinit attribute_group mtd_group = { .attrs = mtd_attrs };
constinit const attribute_group *mtd_groups[] = { &mtd_group, nullptr };

/* The read-only companion goes with the last reference to the device. */
void mtd_release(device *dev)
{
	device_destroy(&mtd_class, dev->devt + 1);
}

constinit const device_type mtd_devtype = {
	.name = "mtd",
	.groups = mtd_groups,
	.release = mtd_release,
};

u32 shift_of(u32 size)
{
	return size && !(size & (size - 1)) ? u32(__builtin_ctz(size)) : 0;
}

void mtd_set_shifts(mtd_info *mtd)
{
	mtd->erasesize_shift = shift_of(mtd->erasesize);
	mtd->writesize_shift = shift_of(mtd->writesize);
	mtd->erasesize_mask = (1u << mtd->erasesize_shift) - 1;
	mtd->writesize_mask = (1u << mtd->writesize_shift) - 1;
}

int mtd_add_sysfs_devices(mtd_info *mtd)
{
	device *parent = mtd->dev.parent;
	memset(&mtd->dev, 0, sizeof(mtd->dev));
	mtd->dev.parent = parent;
	mtd->dev.type = &mtd_devtype;
	mtd->dev.cls = &mtd_class;
	mtd->dev.devt = MKDEV(MTD_CHAR_MAJOR, unsigned(mtd->index) * 2);
	dev_set_name(&mtd->dev, "mtd%d", mtd->index);
	dev_set_drvdata(&mtd->dev, mtd);
	if (device_register(&mtd->dev)) {
		put_device(&mtd->dev);
		return -ENODEV;
	}
	device_create(&mtd_class, mtd->dev.parent, mtd->dev.devt + 1, nullptr, "mtd%dro", mtd->index);
	return 0;
}

void mtd_unlock_at_powerup(mtd_info *mtd)
{
	if ((mtd->flags & MTD_FLAG_WRITEABLE) && (mtd->flags & MTD_FLAG_LOCKED_AT_POWERUP) && mtd->unlock &&
	    mtd->size) {
		int err = mtd->unlock(mtd, 0, mtd->size);
		if (err && err != -EOPNOTSUPP)
			printk(KERN_WARNING "%s: unlock failed, writes may not work\n", mtd->name);
	}
}

} // namespace

int add_mtd_device(mtd_info *mtd)
{
	if (!mtd->bdi) {
		if (mtd->type == MTD_TYPE_RAM)
			mtd->bdi = &mtd_bdi_rw_mappable;
		else if (mtd->type == MTD_TYPE_ROM)
			mtd->bdi = &mtd_bdi_ro_mappable;
		else
			mtd->bdi = &mtd_bdi_unmappable;
	}
	BUG_ON(mtd->writesize == 0);
	mutex_lock(&mtd_table_mutex);
	int i = idr_alloc(&mtd_idr, mtd, 0, 0, GFP_KERNEL);
	if (i < 0)
		goto fail_locked;
	mtd->index = i;
	mtd->use_count = 0;
	if (!mtd->bitflip_threshold)
		mtd->bitflip_threshold = mtd->ecc_strength;
	mtd_set_shifts(mtd);
	mtd_unlock_at_powerup(mtd);
	if (mtd_add_sysfs_devices(mtd)) {
		idr_remove(&mtd_idr, i);
		goto fail_locked;
	}
	mtd_notifier *n;
	list_for_each_entry(n, &mtd_notifiers, list)
		n->add(mtd);
	mutex_unlock(&mtd_table_mutex);
	return 0;

fail_locked:
	mutex_unlock(&mtd_table_mutex);
	return 1;
}

int del_mtd_device(mtd_info *mtd)
{
	int ret = 0;
	mutex_lock(&mtd_table_mutex);
	if (idr_find(&mtd_idr, mtd->index) != mtd) {
		ret = -ENODEV;
		goto out;
	}
	{
		mtd_notifier *n;
		list_for_each_entry(n, &mtd_notifiers, list)
			n->remove(mtd);
	}
	if (mtd->use_count) {
		printk(KERN_NOTICE "Removing MTD device #%d (%s) with use count %d\n", mtd->index, mtd->name,
		       mtd->use_count);
		ret = -EBUSY;
	} else {
		device_unregister(&mtd->dev);
		idr_remove(&mtd_idr, mtd->index);
	}
out:
	mutex_unlock(&mtd_table_mutex);
	return ret;
}

mtd_info *__mtd_next_device(int i)
{
	return static_cast<mtd_info *>(idr_get_next(&mtd_idr, &i));
}

void register_mtd_user(mtd_notifier *n)
{
	mutex_lock(&mtd_table_mutex);
	list_add(&n->list, &mtd_notifiers);
	mtd_info *mtd;
	mtd_for_each_device(mtd)
		n->add(mtd);
	mutex_unlock(&mtd_table_mutex);
}

int unregister_mtd_user(mtd_notifier *n)
{
	mutex_lock(&mtd_table_mutex);
	mtd_info *mtd;
	mtd_for_each_device(mtd)
		n->remove(mtd);
	list_del(&n->list);
	mutex_unlock(&mtd_table_mutex);
	return 0;
}

int __get_mtd_device(mtd_info *mtd)
{
	if (!try_module_get(mtd->owner))
		return -ENODEV;
	if (mtd->get_device) {
		int err = mtd->get_device(mtd);
		if (err) {
			module_put(mtd->owner);
			return err;
		}
	}
	mtd->use_count++;
	return 0;
}

mtd_info *get_mtd_device(mtd_info *mtd, int num)
{
	mtd_info *found = nullptr;
	mutex_lock(&mtd_table_mutex);
	if (num == -1) {
		mtd_info *other;
		mtd_for_each_device(other)
			if (other == mtd) {
				found = other;
				break;
			}
	} else if (num >= 0) {
		found = static_cast<mtd_info *>(idr_find(&mtd_idr, num));
		if (mtd && mtd != found)
			found = nullptr;
	}
	int err = found ? __get_mtd_device(found) : -ENODEV;
	mutex_unlock(&mtd_table_mutex);
	return err ? ERR_PTR<mtd_info>(err) : found;
}

mtd_info *get_mtd_device_nm(const char *name)
{
	mtd_info *found = nullptr, *mtd;
	mutex_lock(&mtd_table_mutex);
	mtd_for_each_device(mtd)
		if (!strcmp(name, mtd->name)) {
			found = mtd;
			break;
		}
	int err = found ? __get_mtd_device(found) : -ENODEV;
	mutex_unlock(&mtd_table_mutex);
	return err ? ERR_PTR<mtd_info>(err) : found;
}

void __put_mtd_device(mtd_info *mtd)
{
	BUG_ON(mtd->use_count < 1);
	--mtd->use_count;
	if (mtd->put_device)
		mtd->put_device(mtd);
	module_put(mtd->owner);
}

void put_mtd_device(mtd_info *mtd)
{
	mutex_lock(&mtd_table_mutex);
	__put_mtd_device(mtd);
	mutex_unlock(&mtd_table_mutex);
}

namespace {

/* from is signed: a negative offset is out of range however long the request. */
bool out_of_range(const mtd_info *mtd, s64 from, u64 len)
{
	return from < 0 || u64(from) > mtd->size || len > mtd->size - u64(from);
}

bool writeable(const mtd_info *mtd) { return mtd->flags & MTD_FLAG_WRITEABLE; }

int bitflip_result(const mtd_info *mtd, int flips)
{
	if (flips < 0)
		return flips;
	if (!mtd->ecc_strength)
		return 0;
	return u32(flips) >= mtd->bitflip_threshold ? -EUCLEAN : 0;
}

} // namespace

int mtd_erase(mtd_info *mtd, erase_info *instr)
{
	if (instr->addr > mtd->size || instr->len > mtd->size - instr->addr)
		return -EINVAL;
	if (!writeable(mtd))
		return -EROFS;
	instr->fail_addr = MTD_FAIL_ADDR_UNKNOWN;
	if (!instr->len) {
		instr->state = MTD_ERASE_STATE_DONE;
		if (instr->callback)
			instr->callback(instr);
		return 0;
	}
	return mtd->erase(mtd, instr);
}

int mtd_point(mtd_info *mtd, u64 from, size_t len, size_t *retlen, void **virt, u64 *phys)
{
	*retlen = 0;
	*virt = nullptr;
	if (phys)
		*phys = 0;
	if (!mtd->point)
		return -EOPNOTSUPP;
	if (out_of_range(mtd, s64(from), len))
		return -EINVAL;
	if (!len)
		return 0;
	return mtd->point(mtd, from, len, retlen, virt, phys);
}

int mtd_unpoint(mtd_info *mtd, u64 from, size_t len)
{
	if (!mtd->point || !mtd->unpoint)
		return -EOPNOTSUPP;
	if (out_of_range(mtd, s64(from), len))
		return -EINVAL;
	if (!len)
		return 0;
	return mtd->unpoint(mtd, from, len);
}

unsigned long mtd_get_unmapped_area(mtd_info *mtd, unsigned long len, unsigned long offset, unsigned long flags)
{
	if (!mtd->get_unmapped_area)
		return (unsigned long)-EOPNOTSUPP;
	if (offset > mtd->size || len > mtd->size - offset)
		return (unsigned long)-EINVAL;
	return mtd->get_unmapped_area(mtd, len, offset, flags);
}

int mtd_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	*retlen = 0;
	if (out_of_range(mtd, s64(from), len))
		return -EINVAL;
	if (!len)
		return 0;
	return bitflip_result(mtd, mtd->read(mtd, from, len, retlen, buf));
}

int mtd_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	*retlen = 0;
	if (out_of_range(mtd, s64(to), len))
		return -EINVAL;
	if (!mtd->write || !writeable(mtd))
		return -EROFS;
	if (!len)
		return 0;
	return mtd->write(mtd, to, len, retlen, buf);
}

int mtd_panic_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	*retlen = 0;
	if (!mtd->panic_write)
		return -EOPNOTSUPP;
	if (out_of_range(mtd, s64(to), len))
		return -EINVAL;
	if (!writeable(mtd))
		return -EROFS;
	if (!len)
		return 0;
	return mtd->panic_write(mtd, to, len, retlen, buf);
}

int mtd_read_oob(mtd_info *mtd, u64 from, mtd_oob_request *ops)
{
	ops->retlen = ops->oobretlen = 0;
	if (!mtd->read_oob)
		return -EOPNOTSUPP;
	return bitflip_result(mtd, mtd->read_oob(mtd, from, ops));
}

int mtd_write_oob(mtd_info *mtd, u64 to, mtd_oob_request *ops)
{
	ops->retlen = ops->oobretlen = 0;
	if (!mtd->write_oob)
		return -EOPNOTSUPP;
	if (!writeable(mtd))
		return -EROFS;
	return mtd->write_oob(mtd, to, ops);
}

int mtd_get_fact_prot_info(mtd_info *mtd, void *buf, size_t len)
{
	if (!mtd->get_fact_prot_info)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->get_fact_prot_info(mtd, buf, len);
}

int mtd_read_fact_prot_reg(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	*retlen = 0;
	if (!mtd->read_fact_prot_reg)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->read_fact_prot_reg(mtd, from, len, retlen, buf);
}

int mtd_get_user_prot_info(mtd_info *mtd, void *buf, size_t len)
{
	if (!mtd->get_user_prot_info)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->get_user_prot_info(mtd, buf, len);
}

int mtd_read_user_prot_reg(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	*retlen = 0;
	if (!mtd->read_user_prot_reg)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->read_user_prot_reg(mtd, from, len, retlen, buf);
}

int mtd_write_user_prot_reg(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	*retlen = 0;
	if (!mtd->write_user_prot_reg)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->write_user_prot_reg(mtd, to, len, retlen, buf);
}

int mtd_lock_user_prot_reg(mtd_info *mtd, u64 from, size_t len)
{
	if (!mtd->lock_user_prot_reg)
		return -EOPNOTSUPP;
	if (!len)
		return 0;
	return mtd->lock_user_prot_reg(mtd, from, len);
}

namespace {

/* Segment by segment, for drivers without a vector write. */
int default_mtd_writev(mtd_info *mtd, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	size_t total = 0;
	int ret = 0;
	for (unsigned long i = 0; i < count; i++) {
		if (!vecs[i].iov_len)
			continue;
		size_t done;
		ret = mtd_write(mtd, to, vecs[i].iov_len, &done, static_cast<const u8 *>(vecs[i].iov_base));
		total += done;
		if (ret || done != vecs[i].iov_len)
			break;
		to += vecs[i].iov_len;
	}
	*retlen = total;
	return ret;
}

} // namespace

int mtd_writev(mtd_info *mtd, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	*retlen = 0;
	if (!writeable(mtd))
		return -EROFS;
	if (!mtd->writev)
		return default_mtd_writev(mtd, vecs, count, to, retlen);
	return mtd->writev(mtd, vecs, count, to, retlen);
}

namespace {

using lock_slot = int (*)(mtd_info *, u64, u64);

int checked_lock_call(mtd_info *mtd, lock_slot slot, u64 ofs, u64 len)
{
	if (!slot)
		return -EOPNOTSUPP;
	if (out_of_range(mtd, s64(ofs), len))
		return -EINVAL;
	if (!len)
		return 0;
	return slot(mtd, ofs, len);
}

} // namespace

int mtd_lock(mtd_info *mtd, u64 ofs, u64 len) { return checked_lock_call(mtd, mtd->lock, ofs, len); }
int mtd_unlock(mtd_info *mtd, u64 ofs, u64 len) { return checked_lock_call(mtd, mtd->unlock, ofs, len); }
int mtd_is_locked(mtd_info *mtd, u64 ofs, u64 len) { return checked_lock_call(mtd, mtd->is_locked, ofs, len); }

int mtd_block_isbad(mtd_info *mtd, u64 ofs)
{
	if (!mtd->block_isbad)
		return 0;
	/* An offset at the size is the next partition's first block, or past the device's table. */
	if (s64(ofs) < 0 || ofs >= mtd->size)
		return -EINVAL;
	return mtd->block_isbad(mtd, ofs);
}

int mtd_block_markbad(mtd_info *mtd, u64 ofs)
{
	if (!mtd->block_markbad)
		return -EOPNOTSUPP;
	if (s64(ofs) < 0 || ofs >= mtd->size)
		return -EINVAL;
	if (!writeable(mtd))
		return -EROFS;
	return mtd->block_markbad(mtd, ofs);
}

void mtd_sync(mtd_info *mtd)
{
	if (mtd->sync)
		mtd->sync(mtd);
}

int mtd_suspend(mtd_info *mtd) { return mtd->suspend ? mtd->suspend(mtd) : 0; }

void mtd_resume(mtd_info *mtd)
{
	if (mtd->resume)
		mtd->resume(mtd);
}

void *mtd_kmalloc_up_to(const mtd_info *mtd, size_t *size)
{
	constexpr gfp_t try_flags = __GFP_WAIT | __GFP_NOWARN | __GFP_NORETRY | __GFP_NO_KSWAPD;
	size_t floor = mtd->writesize > PAGE_SIZE ? mtd->writesize : PAGE_SIZE;
	if (*size > KMALLOC_MAX_SIZE)
		*size = KMALLOC_MAX_SIZE;
	while (*size > floor) {
		void *buf = kmalloc(*size, try_flags);
		if (buf)
			return buf;
		*size >>= 1;
		*size = (*size + mtd->writesize - 1) & ~size_t(mtd->writesize - 1);
	}
	return kmalloc(*size, GFP_KERNEL);
}

namespace {

int mtd_proc_show(seq_file *m, void *)
{
	seq_puts(m, "dev:    size   erasesize  name\n");
	mutex_lock(&mtd_table_mutex);
	mtd_info *mtd;
	mtd_for_each_device(mtd)
		seq_printf(m, "mtd%d: %8.8llx %8.8x \"%s\"\n", mtd->index, (unsigned long long)mtd->size,
			   mtd->erasesize, mtd->name);
	mutex_unlock(&mtd_table_mutex);
	return 0;
}

int mtd_proc_open(inode *, file *f) { return single_open(f, mtd_proc_show, nullptr); }

constinit const file_operations mtd_proc_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mtd_proc_open,
	.release = single_release,
};

int mtd_bdi_init(backing_dev_info *bdi, const char *name)
{
	int ret = bdi_init(bdi);
	if (!ret)
		ret = bdi_register(bdi, nullptr, "%s", name);
	if (ret)
		bdi_destroy(bdi);
	return ret;
}

int __init init_mtd()
{
	int ret = class_register(&mtd_class);
	if (ret)
		goto err_reg;
	ret = mtd_bdi_init(&mtd_bdi_unmappable, "mtd-unmap");
	if (ret)
		goto err_bdi1;
	ret = mtd_bdi_init(&mtd_bdi_ro_mappable, "mtd-romap");
	if (ret)
		goto err_bdi2;
	ret = mtd_bdi_init(&mtd_bdi_rw_mappable, "mtd-rwmap");
	if (ret)
		goto err_bdi3;
	proc_mtd = proc_create("mtd", 0, nullptr, &mtd_proc_ops);
	return 0;

err_bdi3:
	bdi_destroy(&mtd_bdi_ro_mappable);
err_bdi2:
	bdi_destroy(&mtd_bdi_unmappable);
err_bdi1:
	class_unregister(&mtd_class);
err_reg:
	pr_err("Error registering mtd class or bdi: %d\n", ret);
	return ret;
}

} // namespace

device_initcall(init_mtd, 485);
