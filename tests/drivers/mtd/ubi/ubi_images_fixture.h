/*
 * A host-made UBI image (ubi_images.h) in a registered RAM MTD device,
 * attached and detached as start-up and /dev/ubi_ctrl do: under
 * ubi_devices_mutex, with interrupts on while the background thread is
 * made and stopped. The board flash stays registered, so the device's
 * number follows its partitions.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/mutex.h>
#include <qarno/string.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/drivers/mtd/ubi/ubi_images.h"

namespace ubiimg {

/* Places the image's stored chunks at the start of the device. */
inline void load(ramtd::dev &d, const ubi_image &img)
{
	for (u32 i = 0; i < img.stored; i++)
		d.put(u64(img.index[i]) * img.chunk, img.data + size_t(i) * img.chunk, img.chunk);
}

/* ubi_attach_mtd_dev on the registered device, with the open reference it keeps on success. */
inline int attach(mtd_info *mtd, int ubi_num = UBI_DEV_NUM_AUTO, int vid_hdr_offset = 0, int max_beb = 0)
{
	mtd_info *m = get_mtd_device(mtd, -1);
	if (IS_ERR(m))
		return int(PTR_ERR(m));
	local_irq_enable();
	mutex_lock(&ubi_devices_mutex);
	int ret = ubi_attach_mtd_dev(m, ubi_num, vid_hdr_offset, max_beb);
	mutex_unlock(&ubi_devices_mutex);
	local_irq_disable();
	if (ret < 0)
		put_mtd_device(m);
	return ret;
}

inline int detach(int ubi_num, int anyway = 0)
{
	local_irq_enable();
	mutex_lock(&ubi_devices_mutex);
	int ret = ubi_detach_mtd_dev(ubi_num, anyway);
	mutex_unlock(&ubi_devices_mutex);
	local_irq_disable();
	return ret;
}

/* A RAM device holding an image, registered; attached when asked, detached at the end of the scope. */
struct flash {
	ramtd::dev d;
	bool registered = false;
	int ubi_num = -1;

	/* An image on the flash it was made for (NAND-like with OOB bytes when its write size is not 1). */
	explicit flash(const ubi_image &img, const char *name = "ubitest")
		: d(img.device_size, img.peb_size, name, img.min_io_size, img.min_io_size > 1 ? 64 : 0)
	{
		d.mtd.subpage_shift = int(img.subpage_shift);
		if (d.ok())
			load(d, img);
		up();
	}
	/* An erased flash. */
	flash(u64 size, u32 erasesize, const char *name = "ubitest", u32 writesize = 1, u32 oobsize = 0)
		: d(size, erasesize, name, writesize, oobsize)
	{
		up();
	}
	void up() { registered = d.ok() && add_mtd_device(&d.mtd) == 0; }
	~flash()
	{
		if (ubi_num >= 0 && ubi_devices[ubi_num])
			detach(ubi_num, 1);
	}
	int attach_it(int num = UBI_DEV_NUM_AUTO, int vid_hdr_offset = 0, int max_beb = 0)
	{
		int ret = attach(&d.mtd, num, vid_hdr_offset, max_beb);
		if (ret >= 0)
			ubi_num = ret;
		return ret;
	}
	int detach_it(int anyway = 0)
	{
		int ret = detach(ubi_num, anyway);
		if (!ret)
			ubi_num = -1;
		return ret;
	}
};

} // namespace ubiimg
