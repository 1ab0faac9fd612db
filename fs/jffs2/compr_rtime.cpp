/*
 * "rtime": each literal byte is followed by a count of bytes repeated from
 * just after that value's previous occurrence.
 */
#include "compr.h"

#include <qarno/string.h>

int jffs2_rtime_compress(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	u16 positions[256] = {};
	u32 outpos = 0, pos = 0;
	while (pos < *sourcelen && outpos + 2 <= *dstlen) {
		u8 value = data_in[pos];
		cpage_out[outpos++] = value;
		u32 backpos = positions[value];
		positions[value] = u16(++pos);
		u32 runlen = 0;
		while (backpos < pos && pos < *sourcelen && data_in[pos] == data_in[backpos] && runlen < 255) {
			backpos++;
			pos++;
			runlen++;
		}
		cpage_out[outpos++] = u8(runlen);
	}
	if (outpos >= pos)
		return -1;
	*sourcelen = pos;
	*dstlen = outpos;
	return 0;
}

/*
 * The stream is only as trustworthy as its CRC: input that ends before the
 * output is complete fails, and a run past the expected length is cut.
 */
int jffs2_rtime_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen)
{
	u16 positions[256] = {};
	u32 outpos = 0, pos = 0;
	while (outpos < destlen) {
		if (srclen - pos < 2)
			return -1;
		u8 value = data_in[pos++];
		u32 repeat = data_in[pos++];
		cpage_out[outpos++] = value;
		u32 backoffs = positions[value];
		positions[value] = u16(outpos);
		if (repeat > destlen - outpos)
			repeat = destlen - outpos;
		if (backoffs + repeat >= outpos) {
			while (repeat--)
				cpage_out[outpos++] = cpage_out[backoffs++];
		} else {
			memcpy(cpage_out + outpos, cpage_out + backoffs, repeat);
			outpos += repeat;
		}
	}
	return 0;
}

namespace {

jffs2_compressor jffs2_rtime_comp = {
	.priority = JFFS2_RTIME_PRIORITY,
	.name = "rtime",
	.type = JFFS2_COMPR_RTIME,
	.compress = jffs2_rtime_compress,
	.decompress = jffs2_rtime_decompress,
};

} // namespace

int jffs2_rtime_init() { return jffs2_register_compressor(&jffs2_rtime_comp); }

void jffs2_rtime_exit() { jffs2_unregister_compressor(&jffs2_rtime_comp); }
