/*
 * Compressors of file data in inode nodes: the registry ordered by
 * priority, the per-mount or system-wide mode, and the coders.
 *
 * Locks: the list and use counts change only in stretches that do not
 * sleep; `out_buf` is used only under the caller's `alloc_sem`. The zlib
 * streams and the lzo work memory have mutexes of their own.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct jffs2_fs_info;
struct jffs2_i_info;

/* Stored `compr` codes. */
#define JFFS2_COMPR_NONE 0x00
#define JFFS2_COMPR_ZERO 0x01
#define JFFS2_COMPR_RTIME 0x02
#define JFFS2_COMPR_DYNRUBIN 0x03
#define JFFS2_COMPR_RUBINMIPS 0x05
#define JFFS2_COMPR_ZLIB 0x06
#define JFFS2_COMPR_LZO 0x07

/* Compression modes: system-wide or a mount's "compr=". */
#define JFFS2_COMPR_MODE_NONE 0
#define JFFS2_COMPR_MODE_FAVOURLZO 3
#define JFFS2_COMPR_MODE_FORCELZO 4
#define JFFS2_COMPR_MODE_FORCEZLIB 5

#define JFFS2_RUBINMIPS_PRIORITY 10
#define JFFS2_DYNRUBIN_PRIORITY 20
#define JFFS2_RTIME_PRIORITY 50
#define JFFS2_ZLIB_PRIORITY 60
#define JFFS2_LZO_PRIORITY 80

struct jffs2_compressor {
	list_head list;
	int priority;
	const char *name;
	s8 type;
	/* 0 with both lengths set to what was consumed and produced; non-zero when it cannot shrink. */
	int (*compress)(const u8 *data_in, u8 *cpage_out, u32 *srclen, u32 *destlen);
	/* 0 when exactly destlen bytes came out of srclen; non-zero otherwise. */
	int (*decompress)(const u8 *cdata_in, u8 *data_out, u32 cdatalen, u32 datalen);
	int use_count;
	int disabled;
	u8 *out_buf;
	u32 out_buf_size;
	u32 stat_in_bytes;
	u32 stat_out_bytes;
	u32 stat_compr_blocks;
	u32 stat_decompr_blocks;
};

extern list_head jffs2_compressor_list;
extern int jffs2_compression_mode;
extern u32 none_stat_compr_blocks, none_stat_decompr_blocks, none_stat_compr_size;

int jffs2_register_compressor(jffs2_compressor *comp);
int jffs2_unregister_compressor(jffs2_compressor *comp);

/*
 * Compresses *datalen bytes into at most *cdatalen; the result is the type
 * in the low byte and the requested type (always 0) in the high byte. The
 * buffer in *cpage_out is new, or data_in itself when stored as is (then
 * *datalen becomes *cdatalen); give it back with jffs2_free_comprbuf.
 */
u16 jffs2_compress(jffs2_fs_info *c, jffs2_i_info *f, const u8 *data_in, u8 **cpage_out,
		   u32 *datalen, u32 *cdatalen);
/* The same with the mode given rather than taken from the mount. */
u16 jffs2_compress_mode(int mode, const u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen);
int jffs2_decompress(jffs2_fs_info *c, jffs2_i_info *f, u16 comprtype, const u8 *cdata_in,
		     u8 *data_out, u32 cdatalen, u32 datalen);
void jffs2_free_comprbuf(u8 *comprbuf, const u8 *orig);

int jffs2_compressors_init();
int jffs2_compressors_exit();

/* The coders' set-up and tear-down. */
int jffs2_zlib_init();
void jffs2_zlib_exit();
int jffs2_rtime_init();
void jffs2_rtime_exit();
int jffs2_rubinmips_init();
void jffs2_rubinmips_exit();
int jffs2_dynrubin_init();
void jffs2_dynrubin_exit();
int jffs2_lzo_init();
void jffs2_lzo_exit();

/* The coders themselves, by the compressor contract above. */
int jffs2_rtime_compress(const u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_rtime_decompress(const u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_dynrubin_compress(const u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_dynrubin_decompress(const u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_rubinmips_decompress(const u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_zlib_compress(const u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_zlib_decompress(const u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
int jffs2_lzo_compress(const u8 *data_in, u8 *cpage_out, u32 *sourcelen, u32 *dstlen);
int jffs2_lzo_decompress(const u8 *data_in, u8 *cpage_out, u32 srclen, u32 destlen);
