/* "lzo": LZO1X-1 through a staging buffer of the worst case of one page. */
#include "compr.h"

#include <qarno/errno.h>
#include <qarno/lzo.h>
#include <qarno/mutex.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>

namespace {

// Wraps the kernel's LZO1X-1 coder as a registered compressor. Compression runs into a staging
// buffer under a mutex, and the result is copied out only if it fits the caller's room. Both work
// areas are allocated at init, before registration makes them reachable, and freed at exit after
// unregistering.
constexpr size_t LZO_COMPRESS_BUF_SIZE = lzo1x_worst_compress(4096);

// Guards lzo_mem and lzo_compress_buf, which all compressing callers share.
DEFINE_MUTEX(deflate_mutex);
void *lzo_mem;
u8 *lzo_compress_buf;
bool lzo_registered;

void free_workspace()
{
	vfree(lzo_mem);
	vfree(lzo_compress_buf);
	lzo_mem = nullptr;
	lzo_compress_buf = nullptr;
}

} // namespace

int jffs2_lzo_compress(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	/* The staging buffer holds the worst case of one page, and no caller gives more. */
	if (*sourcelen > 4096)
		return -1;
	size_t compress_size;
	mutex_lock(&deflate_mutex);
	int ret = lzo1x_1_compress(data_in, *sourcelen, lzo_compress_buf, &compress_size, lzo_mem);
	// The coder is given no output limit, so the size can be checked only afterwards.
	if (ret != LZO_E_OK || compress_size > *dstlen) {
		mutex_unlock(&deflate_mutex);
		return -1;
	}
	// Copied before unlocking, as the next caller overwrites the buffer.
	memcpy(cpage_out, lzo_compress_buf, compress_size);
	mutex_unlock(&deflate_mutex);
	*dstlen = u32(compress_size);
	return 0;
}

int jffs2_lzo_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	size_t dl = destlen;
	int ret = lzo1x_decompress_safe(data_in, srclen, cpage_out, &dl);
	// A stream that yields fewer bytes than expected counts as a failure.
	if (ret != LZO_E_OK || dl != destlen)
		return -1;
	return 0;
}

namespace {

jffs2_compressor jffs2_lzo_comp = {
	.priority = JFFS2_LZO_PRIORITY,
	.name = "lzo",
	.type = JFFS2_COMPR_LZO,
	.compress = jffs2_lzo_compress,
	.decompress = jffs2_lzo_decompress,
};

} // namespace

int jffs2_lzo_init()
{
	lzo_mem = vmalloc(LZO1X_1_MEM_COMPRESS);
	lzo_compress_buf = static_cast<u8 *>(vmalloc(LZO_COMPRESS_BUF_SIZE));
	// One allocation may have succeeded; vfree accepts null, so both can be passed on.
	if (!lzo_mem || !lzo_compress_buf) {
		free_workspace();
		return -ENOMEM;
	}
	int ret = jffs2_register_compressor(&jffs2_lzo_comp);
	if (ret) {
		free_workspace();
		return ret;
	}
	lzo_registered = true;
	return 0;
}

void jffs2_lzo_exit()
{
	// Nothing to undo if init failed.
	if (!lzo_registered)
		return;
	jffs2_unregister_compressor(&jffs2_lzo_comp);
	lzo_registered = false;
	free_workspace();
}
