/*
 * The UBI image of the guest's UBIFS mount benchmark, made by the host's
 * mkfs.ubifs and ubinize when the test image is built
 * (tests/vectors/ubifs-bench-image) and kept deflated.
 */
#pragma once

#include <qarno/types.h>

struct ubifs_bench_image {
	u32 erase_size;
	u32 flash_size; /* of the device the image goes on; the rest stays erased */
	u32 size;       /* bytes of the image */
	u32 packed;     /* bytes of the zlib stream */
	const u8 *data;
};

/* A 16 MiB volume "rootfs" of 64 KiB NOR blocks holding a settings tree. */
extern const ubifs_bench_image ubifs_bench_nor;
