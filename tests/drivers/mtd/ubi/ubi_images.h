/*
 * UBI images made by the host's ubinize when the tests are built
 * (scripts/ubi-images), kept as their runs of bytes that are not 0xFF.
 */
#pragma once

#include <qarno/types.h>

struct ubi_image_run {
	u32 offset;
	u32 len;
	const u8 *bytes;
};

struct ubi_image {
	u32 peb_size;
	u32 pebs;
	u32 runs;
	const ubi_image_run *run;
};

/*
 * -p 16KiB -m 1 -Q 0x1234567: volume 0 "rootfs", dynamic, 65536 bytes,
 * auto-resize, no data; volume 1 "data", static, 20000 bytes from
 * Random(12).randbytes (Python). PEBs 0 and 1 the layout volume, 2 and 3
 * the static volume's LEBs; every sequence number 0, every counter 0.
 */
extern const ubi_image ubi_img_nor16k;

#include "tests/drivers/mtd/ram_mtd.h"

/* The image at the start of a RAM flash, erased or fresh, of at least its size. */
inline void load_ubi_image(ramtd::dev &d, const ubi_image &img)
{
	for (u32 i = 0; i < img.runs; i++)
		d.put(img.run[i].offset, img.run[i].bytes, img.run[i].len);
}
