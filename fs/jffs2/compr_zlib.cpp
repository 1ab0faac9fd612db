/*
 * "zlib": zlib-wrapped deflate at level 3 with a 32 KiB window, one deflate
 * and one inflate stream for the whole system, each behind its mutex.
 */
#include "compr.h"

#include <qarno/errno.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/vmalloc.h>
#include <qarno/zlib.h>

namespace {

// Deflates and inflates node data on two global streams whose workspaces are allocated once at
// init and reused by each call, so a call sets the stream's fields afresh while holding its mutex.
// One compression and one decompression can run side by side, but not two of a kind. Init
// registers the compressor only once both workspaces exist, and exit unregisters it before freeing
// them.
constexpr int DEFLATE_LEVEL = 3, DEFLATE_WBITS = MAX_WBITS, DEFLATE_MEMLEVEL = DEF_MEM_LEVEL;
/* Room kept back for the end of the stream. */
constexpr u32 STREAM_END_SPACE = 12;

DEFINE_MUTEX(deflate_mutex);
DEFINE_MUTEX(inflate_mutex);
zlib_stream inf_strm, def_strm;
bool zlib_registered;

/* A zlib header without a preset dictionary: its window, else 0. */
int zlib_header_wbits(const u8 *data_in, u32 srclen)
{
	// The two bytes must name deflate, have the dictionary bit clear and, read big-endian, divide
	// by 31. For 0x78 0x01 the low nibble is 8 and 0x7801 = 30721 = 31 * 991, so the high nibble
	// gives 7 + 8 = 15.
	if (srclen <= 2 || (data_in[0] & 0x0f) != Z_DEFLATED || (data_in[1] & 0x20) ||
	    ((data_in[0] << 8) + data_in[1]) % 31)
		return 0;
	return (data_in[0] >> 4) + 8;
}

} // namespace

int jffs2_zlib_compress(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	// The reserve is subtracted from *dstlen in unsigned arithmetic below, so a smaller buffer
	// would wrap to a huge limit.
	if (*dstlen <= STREAM_END_SPACE)
		return -1;
	mutex_lock(&deflate_mutex);
	if (zlib_deflateInit2(&def_strm, DEFLATE_LEVEL, Z_DEFLATED, DEFLATE_WBITS, DEFLATE_MEMLEVEL,
			      Z_DEFAULT_STRATEGY) != Z_OK) {
		pr_warn("jffs2: deflateInit failed\n");
		mutex_unlock(&deflate_mutex);
		return -1;
	}
	def_strm.next_in = data_in;
	def_strm.total_in = 0;
	def_strm.next_out = cpage_out;
	def_strm.total_out = 0;
	int ret;
	while (def_strm.total_out < *dstlen - STREAM_END_SPACE && def_strm.total_in < *sourcelen) {
		def_strm.avail_out = unsigned(*dstlen - (def_strm.total_out + STREAM_END_SPACE));
		def_strm.avail_in = unsigned(*sourcelen - def_strm.total_in);
		// Each pass offers no more input than there is output room: with both lengths 4096, the
		// first pass offers 4084 bytes.
		if (def_strm.avail_in > def_strm.avail_out)
			def_strm.avail_in = def_strm.avail_out;
		ret = zlib_deflate(&def_strm, Z_PARTIAL_FLUSH);
		if (ret != Z_OK)
			goto out;
	}
	def_strm.avail_out += STREAM_END_SPACE;
	def_strm.avail_in = 0;
	ret = zlib_deflate(&def_strm, Z_FINISH);
	// A stream that did not fit or saved nothing is refused with the caller's lengths untouched.
	// On success *sourcelen can come back smaller, when the room ran out before the input did.
	if (ret != Z_STREAM_END || def_strm.total_out >= def_strm.total_in) {
		ret = -1;
		goto out;
	}
	*dstlen = u32(def_strm.total_out);
	*sourcelen = u32(def_strm.total_in);
	ret = 0;
out:
	zlib_deflateEnd(&def_strm);
	mutex_unlock(&deflate_mutex);
	return ret ? -1 : 0;
}

/* Anything short of a complete stream of exactly destlen bytes fails: the CRC covers only the stored bytes. */
int jffs2_zlib_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	mutex_lock(&inflate_mutex);
	inf_strm.next_in = data_in;
	inf_strm.avail_in = srclen;
	inf_strm.total_in = 0;
	inf_strm.next_out = cpage_out;
	inf_strm.avail_out = destlen;
	inf_strm.total_out = 0;
	int wbits = zlib_header_wbits(data_in, srclen);
	if (wbits) {
		/* Raw inflate past the header: no Adler-32 check at the end. */
		inf_strm.next_in += 2;
		inf_strm.avail_in -= 2;
		// A negative window size tells zlib to expect raw deflate data, so 15 becomes -15.
		wbits = -wbits;
	} else {
		wbits = MAX_WBITS;
	}
	if (zlib_inflateInit2(&inf_strm, wbits) != Z_OK) {
		pr_warn("jffs2: inflateInit failed\n");
		mutex_unlock(&inflate_mutex);
		return 1;
	}
	int ret;
	while ((ret = zlib_inflate(&inf_strm, Z_FINISH)) == Z_OK)
		;
	int result = 0;
	if (ret != Z_STREAM_END) {
		pr_notice("jffs2: inflate returned %d\n", ret);
		result = -EIO;
	} else if (inf_strm.total_out != destlen) {
		result = -EIO;
	}
	zlib_inflateEnd(&inf_strm);
	mutex_unlock(&inflate_mutex);
	return result;
}

namespace {

jffs2_compressor jffs2_zlib_comp = {
	.priority = JFFS2_ZLIB_PRIORITY,
	.name = "zlib",
	.type = JFFS2_COMPR_ZLIB,
	.compress = jffs2_zlib_compress,
	.decompress = jffs2_zlib_decompress,
};

void free_workspaces()
{
	vfree(def_strm.workspace);
	vfree(inf_strm.workspace);
	def_strm.workspace = inf_strm.workspace = nullptr;
}

} // namespace

int jffs2_zlib_init()
{
	def_strm.workspace = vmalloc(zlib_deflate_workspacesize(DEFLATE_WBITS, DEFLATE_MEMLEVEL));
	// Skipped when the first allocation failed, so the one test below covers both.
	inf_strm.workspace = def_strm.workspace ? vmalloc(zlib_inflate_workspacesize()) : nullptr;
	if (!inf_strm.workspace) {
		free_workspaces();
		return -ENOMEM;
	}
	int ret = jffs2_register_compressor(&jffs2_zlib_comp);
	if (ret) {
		free_workspaces();
		return ret;
	}
	zlib_registered = true;
	return 0;
}

void jffs2_zlib_exit()
{
	if (!zlib_registered)
		return;
	jffs2_unregister_compressor(&jffs2_zlib_comp);
	zlib_registered = false;
	free_workspaces();
}
