/*
 * The kernel's LZO entry points over the library's, which cmake/deps.cmake
 * builds with a 13-bit dictionary (the 16 KiB work memory) and which
 * deps-include/lzo-names.h renames apart from these.
 */
#include <lzo-names.h>
#include <lzo/lzo1x.h>
#undef lzo1x_1_compress
#undef lzo1x_decompress_safe
/* The library's header sizes the work memory for its default dictionary. */
#undef LZO1X_1_MEM_COMPRESS

#include <qarno/lzo.h>

static_assert(sizeof(lzo_uint) == sizeof(size_t), "lengths convert without loss");
/* lzo1x_1.c keeps 16-bit dictionary entries where unaligned loads exist, as
 * they do in both builds (lzo_conf.h defines UA_GET_LE32 unconditionally). */
static_assert(LZO1X_1_MEM_COMPRESS == (1u << D_BITS) * sizeof(lzo_uint16_t),
	      "the work memory is the dictionary the library was built with");

int lzo1x_1_compress(const u8 *src, size_t src_len, u8 *dst, size_t *dst_len, void *wrkmem)
{
	lzo_uint out = 0;
	int ret = lzo_lib_1x_1_compress(src, src_len, dst, &out, wrkmem);
	*dst_len = out;
	return ret;
}

int lzo1x_decompress_safe(const u8 *src, size_t src_len, u8 *dst, size_t *dst_len)
{
	lzo_uint out = *dst_len;
	int ret = lzo_lib_1x_decompress_safe(src, src_len, dst, &out, nullptr);
	*dst_len = out;
	return ret;
}
