/*
 * A deflated host-made flash image inflated onto a RAM flash device, its
 * erased stretches left alone, for the guest's mount benchmarks.
 */
#pragma once

#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/zlib.h>
#include "tests/drivers/mtd/ram_mtd.h"

/* Whether the stream gave exactly size bytes, none past flash_size. */
inline bool unpack_image(const u8 *data, u32 packed, u32 size, u32 flash_size, ramtd::dev &dev)
{
	static u8 chunk[4096];
	zlib_stream z = {};
	z.workspace = vmalloc(size_t(zlib_inflate_workspacesize()));
	if (!z.workspace)
		return false;
	int ret = zlib_inflateInit2(&z, MAX_WBITS);
	z.next_in = data;
	z.avail_in = packed;
	u64 ofs = 0;
	while (ret == Z_OK) {
		z.next_out = chunk;
		z.avail_out = sizeof(chunk);
		ret = zlib_inflate(&z, Z_NO_FLUSH);
		size_t n = sizeof(chunk) - z.avail_out;
		if (ofs + n > flash_size)
			break;
		if (memchr_inv(chunk, 0xff, n))
			dev.put(ofs, chunk, n);
		ofs += n;
	}
	zlib_inflateEnd(&z);
	vfree(z.workspace);
	return ret == Z_STREAM_END && ofs == size;
}
