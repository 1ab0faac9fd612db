/*
 * The mount helper of filesystems on MTD devices: the device name of a
 * mount becomes a referenced MTD device, and one super block per device
 * and filesystem type holds that reference.
 */
#include <qarno/block_device.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/super.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {


int get_sb_mtd_compare(super_block *sb, void *data) { return sb->s_mtd == static_cast<mtd_info *>(data); }

int get_sb_mtd_set(super_block *sb, void *data)
{
	auto *mtd = static_cast<mtd_info *>(data);
	sb->s_mtd = mtd;
	sb->s_dev = MKDEV(MTD_BLOCK_MAJOR, unsigned(mtd->index));
	sb->s_bdi = mtd->bdi;
	return 0;
}

/* Takes over the device reference: the super block keeps it, or it is dropped. */
dentry *mount_mtd_aux(fs_type *type, int flags, void *data, mtd_info *mtd, fill_super_t fill_super)
{
	super_block *sb = sget(type, get_sb_mtd_compare, get_sb_mtd_set, flags, mtd);
	if (IS_ERR(sb)) {
		put_mtd_device(mtd);
		return reinterpret_cast<dentry *>(sb);
	}
	if (sb->s_root) {
		/* Mounted already: the instance has its own reference. */
		put_mtd_device(mtd);
		return dget(sb->s_root);
	}
	int ret = fill_super(sb, data, (flags & MS_SILENT) ? 1 : 0);
	if (ret < 0) {
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(ret);
	}
	sb->s_flags |= MS_ACTIVE;
	return dget(sb->s_root);
}

dentry *mount_mtd_nr(fs_type *type, int flags, void *data, int nr, fill_super_t fill_super)
{
	mtd_info *mtd = get_mtd_device(nullptr, nr);
	if (IS_ERR(mtd))
		return reinterpret_cast<dentry *>(mtd);
	return mount_mtd_aux(type, flags, data, mtd, fill_super);
}

} // namespace

dentry *mount_mtd(fs_type *type, int flags, const char *dev_name, void *data, fill_super_t fill_super)
{
	if (!dev_name)
		return ERR_PTR<dentry>(-EINVAL);

	if (!strncmp(dev_name, "mtd:", 4)) {
		mtd_info *mtd = get_mtd_device_nm(dev_name + 4);
		if (!IS_ERR(mtd))
			return mount_mtd_aux(type, flags, data, mtd, fill_super);
		printk(KERN_NOTICE "MTD: MTD device with name \"%s\" not found.\n", dev_name + 4);
	} else if (!strncmp(dev_name, "mtd", 3) && dev_name[3] >= '0' && dev_name[3] <= '9') {
		char *end;
		unsigned long long nr = simple_strtoull(dev_name + 3, &end, 0);
		if (!*end) {
			/* A number no device can have names none, not the one its low bits would. */
			if (kstrtoull(dev_name + 3, 0, &nr) || nr > 0x7fffffffull)
				return ERR_PTR<dentry>(-ENODEV);
			return mount_mtd_nr(type, flags, data, int(nr), fill_super);
		}
	}

	block_device *bdev = lookup_bdev(dev_name);
	if (IS_ERR(bdev))
		return reinterpret_cast<dentry *>(bdev);
	dev_t dev = bdev->bd_dev;
	bdput(bdev);
	if (MAJOR(dev) == MTD_BLOCK_MAJOR)
		return mount_mtd_nr(type, flags, data, int(MINOR(dev)), fill_super);

	if (!(flags & MS_SILENT))
		printk(KERN_NOTICE "MTD: Attempt to mount non-MTD device \"%s\"\n", dev_name);
	return ERR_PTR<dentry>(-EINVAL);
}

void kill_mtd_super(super_block *sb)
{
	generic_shutdown_super(sb);
	put_mtd_device(sb->s_mtd);
	sb->s_mtd = nullptr;
}
