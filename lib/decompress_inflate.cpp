/*
 * gunzip: one gzip member through zlib's raw inflater. The header is parsed
 * here (only a file name is skipped among the optional fields); the trailer
 * is counted as consumed but its CRC and length are not checked.
 */
#include <qarno/decompress.h>
#include <qarno/init.h>
#include <qarno/slab.h>
#include <qarno/zlib.h>

namespace {

// Inflates from a memory buffer or from chunks supplied by fill, into one output buffer or through
// flush. Buffers, stream and workspace are allocated in turn, and the labels at the end free them
// in reverse, so each failure jumps to the label that frees just what already exists.
constexpr long gzip_out_chunk = 32768;
constexpr long gzip_in_chunk = 16384;
constexpr long gzip_trailer = 8;

} // namespace

int __init gunzip(u8 *in, long in_len, long (*fill)(void *, unsigned long),
		  long (*flush)(void *, unsigned long), u8 *out, long *in_used,
		  void (*error)(const char *message))
{
	int ret = -1;
	u8 *zbuf = in;
	zlib_stream *strm = nullptr;
	// Without flush the size of out is not passed in, so the caller must provide room for the
	// whole output.
	long out_len = flush ? gzip_out_chunk : 0x7fffffff;
	u8 *out_buf = flush ? static_cast<u8 *>(kmalloc(gzip_out_chunk, GFP_KERNEL)) : out;
	if (!out_buf) {
		error("Out of memory while allocating output buffer");
		return -1;
	}
	if (!zbuf) {
		zbuf = static_cast<u8 *>(kmalloc(gzip_in_chunk, GFP_KERNEL));
		in_len = 0;
		if (!zbuf) {
			error("Out of memory while allocating input buffer");
			goto free_out;
		}
	}
	strm = static_cast<zlib_stream *>(kmalloc(sizeof(*strm), GFP_KERNEL));
	if (!strm) {
		error("Out of memory while allocating z_stream");
		goto free_in;
	}
	*strm = zlib_stream{};
	strm->workspace = kmalloc(zlib_inflate_workspacesize(), GFP_KERNEL);
	if (!strm->workspace) {
		error("Out of memory while allocating workspace");
		goto free_strm;
	}
	if (!fill)
		fill = nofill;
	// Refills go to the start of zbuf even when it is the caller's buffer, which then needs room
	// for gzip_in_chunk bytes.
	if (in_len == 0)
		in_len = fill(zbuf, gzip_in_chunk);

	if (in_len < 10 || zbuf[0] != 0x1f || zbuf[1] != 0x8b || zbuf[2] != 0x08) {
		if (in_used)
			*in_used = 0;
		error("Not a gzip file");
		goto free_ws;
	}
	{
		long pos = 10;
		// The name has to end within the input already loaded, as no refill happens while the
		// header is parsed.
		if (zbuf[3] & 0x8) {
			while (pos < in_len && zbuf[pos])
				pos++;
			if (pos >= in_len) {
				error("header error");
				goto free_ws;
			}
			pos++; /* the name's NUL */
		}
		strm->next_in = zbuf + pos;
		strm->avail_in = unsigned(in_len - pos);
		strm->next_out = out_buf;
		strm->avail_out = unsigned(out_len);

		// Negative window bits select raw deflate data, since the gzip header has already been
		// skipped.
		ret = zlib_inflateInit2(strm, -MAX_WBITS);
		if (ret != Z_OK)
			goto free_ws;
		while (ret == Z_OK) {
			if (strm->avail_in == 0) {
				long got = fill(zbuf, gzip_in_chunk);
				if (got < 0) {
					error("read error");
					ret = -1;
					break;
				}
				strm->next_in = zbuf;
				strm->avail_in = unsigned(got);
			}
			ret = zlib_inflate(strm, Z_NO_FLUSH);
			// Flushing comes before ret is examined, so the last, partly filled chunk is written
			// too.
			if (flush && strm->next_out > out_buf) {
				long produced = strm->next_out - out_buf;
				if (flush(out_buf, produced) != produced) {
					error("write error");
					ret = -1;
					break;
				}
				strm->next_out = out_buf;
				strm->avail_out = unsigned(out_len);
			}
			if (ret == Z_STREAM_END) {
				ret = 0;
				break;
			}
			if (ret != Z_OK) {
				error("uncompression error");
				ret = -1;
			}
		}
		zlib_inflateEnd(strm);
		// total_in counts across refills: a 12-byte header, 100 bytes of deflate data and the
		// trailer give 120.
		if (in_used)
			*in_used = pos + long(strm->total_in) + gzip_trailer;
	}
free_ws:
	kfree(strm->workspace);
free_strm:
	kfree(strm);
free_in:
	if (!in)
		kfree(zbuf);
free_out:
	if (flush)
		kfree(out_buf);
	return ret;
}
