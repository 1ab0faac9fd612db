/*
 * The 4 MiB JFFS2 images of the guest's mount benchmark, made by the
 * host's mkfs.jffs2 and sumtool when the test image is built
 * (tests/vectors/jffs2-bench-images) and kept deflated.
 */
#pragma once

#include <qarno/types.h>

struct jffs2_bench_image {
	const char *name;
	u32 erase_size;
	u32 flash_size; /* of the device the image goes on; the rest stays erased */
	u32 size;       /* bytes of the image */
	u32 nodes;      /* as the host counted them */
	u32 packed;     /* bytes of the zlib stream */
	const u8 *data;
};

extern const jffs2_bench_image jffs2_bench_plain; /* mkfs.jffs2 -l -e 0x10000 */
extern const jffs2_bench_image jffs2_bench_sum;   /* the same through sumtool -p */
