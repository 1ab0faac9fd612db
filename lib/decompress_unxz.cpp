/*
 * unxz: one xz stream through the liblzma decoder, in one call when there
 * are no callbacks, else over 4096-byte buffers with the dictionary
 * allocated as the stream needs it.
 */
#include <qarno/decompress.h>
#include <qarno/init.h>
#include <qarno/slab.h>
#include <qarno/xz.h>

namespace {

// Decodes straight from in to out when neither callback is given; otherwise loops, refilling the
// input when it is used up and flushing the output when it is full or decoding stops. All paths
// after decoder creation meet at the end, where the decoder is freed and its status becomes a
// message and 0 or -1.
constexpr size_t xz_chunk = 4096;

void *__init xz_kmalloc(void *, size_t size)
{
	return kmalloc(size, GFP_KERNEL);
}

void __init xz_kfree(void *, void *ptr)
{
	kfree(ptr);
}

} // namespace

int __init unxz(u8 *in, long in_len, long (*fill)(void *, unsigned long),
		long (*flush)(void *, unsigned long), u8 *out, long *in_used,
		void (*error)(const char *message))
{
	const char *oom = "XZ decompressor ran out of memory";
	if (in_used)
		*in_used = 0;
	bool single = !fill && !flush;
	xz_allocator alloc = { xz_kmalloc, xz_kfree, nullptr };
	xz_dec *s = xz_dec_init(single ? XZ_SINGLE : XZ_DYNALLOC, XZ_NO_MEMLIMIT, &alloc);
	if (!s) {
		error(oom);
		return -1;
	}
	xz_buf b = {};
	// Preset so that a failed buffer allocation, which jumps past decoding, is reported as out of
	// memory.
	xz_ret ret = XZ_MEM_ERROR;
	if (flush) {
		b.out = static_cast<u8 *>(kmalloc(xz_chunk, GFP_KERNEL));
		b.out_size = xz_chunk;
	} else {
		b.out = out;
		// The size of out is unknown, so the limit is the distance to the top of the address
		// space; the caller must ensure enough room.
		b.out_size = ~size_t(0) - size_t(out);
	}
	if (!b.out)
		goto end;
	if (in) {
		b.in = in;
		b.in_size = in_len < 0 ? 0 : size_t(in_len);
	} else {
		b.in = static_cast<u8 *>(kmalloc(xz_chunk, GFP_KERNEL));
		if (!b.in)
			goto free_out;
	}

	if (single) {
		ret = xz_dec_run(s, &b);
	} else {
		do {
			if (b.in_pos == b.in_size && fill) {
				// Bank the consumed bytes before in_pos restarts; the rest is added after the
				// loop. A full 4096-byte chunk and then 100 bytes give 4196.
				if (in_used)
					*in_used += long(b.in_pos);
				b.in_pos = 0;
				long got = fill(const_cast<u8 *>(b.in), xz_chunk);
				if (got < 0) {
					ret = XZ_DATA_ERROR;
					break;
				}
				b.in_size = size_t(got);
			}
			ret = xz_dec_run(s, &b);
			if (flush && b.out_pos > 0 && (b.out_pos == b.out_size || ret != XZ_OK)) {
				// A short write replaces even XZ_STREAM_END, so lost output cannot return 0; it is
				// reported as corrupt data.
				if (flush(b.out, b.out_pos) != long(b.out_pos))
					ret = XZ_DATA_ERROR;
				b.out_pos = 0;
			}
		} while (ret == XZ_OK);
	}
	if (!in)
		kfree(const_cast<u8 *>(b.in));
free_out:
	if (flush)
		kfree(b.out);
end:
	if (in_used)
		*in_used += long(b.in_pos);
	xz_dec_end(s);

	switch (ret) {
	case XZ_STREAM_END:
		return 0;
	case XZ_MEM_ERROR:
		error(oom);
		break;
	case XZ_FORMAT_ERROR:
		error("Input is not in the XZ format (wrong magic bytes)");
		break;
	case XZ_OPTIONS_ERROR:
		error("Input was encoded with settings that are not supported by this XZ decoder");
		break;
	case XZ_DATA_ERROR:
	case XZ_BUF_ERROR:
		error("XZ-compressed data is corrupt");
		break;
	default:
		error("Bug in the XZ decompressor");
		break;
	}
	return -1;
}
