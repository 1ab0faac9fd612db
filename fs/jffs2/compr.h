/*
 * What the compressor files share beyond nodelist.h: priorities, the
 * registry's globals and the coders themselves.
 *
 * Locks: the list and use counts change only in stretches that do not
 * sleep; `out_buf` is used only under the caller's `alloc_sem`. The zlib
 * streams and the lzo work memory have mutexes of their own.
 */
#pragma once

#include "nodelist.h"

constexpr int JFFS2_RUBINMIPS_PRIORITY = 10;
constexpr int JFFS2_DYNRUBIN_PRIORITY = 20;
constexpr int JFFS2_RTIME_PRIORITY = 50;
constexpr int JFFS2_ZLIB_PRIORITY = 60;
constexpr int JFFS2_LZO_PRIORITY = 80;

extern list_head jffs2_compressor_list;
extern u32 none_stat_compr_blocks, none_stat_decompr_blocks, none_stat_compr_size;

/* jffs2_compress with the mode given rather than taken from the mount. */
u16 jffs2_compress_mode(unsigned mode, u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen);

/* The coders, by the contract of jffs2_compressor. */
int jffs2_rtime_compress(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_rtime_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_dynrubin_compress(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_dynrubin_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_rubinmips_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_zlib_compress(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_zlib_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_lzo_compress(u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_lzo_decompress(u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
