/*
 * The compressor registry: compressing a piece by the mount's or the
 * system's mode, and decompressing by the stored type.
 */
#include "compr.h"

#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Keeps the compressors in a list sorted by falling priority and routes data through them.
// Compression picks a mode, from the mount or the global setting, and tries either one type or all
// enabled coders; if none succeeds the data is stored as it is. Decompression goes by the stored
// type alone. use_count is raised around each coder call so that a coder cannot be unregistered
// while it runs.
LIST_HEAD(jffs2_compressor_list);
unsigned jffs2_compression_mode = JFFS2_COMPR_MODE_NONE;
u32 none_stat_compr_blocks, none_stat_decompr_blocks, none_stat_compr_size;

namespace {

/*
 * Whether compressor `comp` with `size` bytes beats the best so far of
 * `bestsize` bytes: lzo wins unless another is below 80 % of it.
 */
bool jffs2_is_best_compression(const jffs2_compressor *best, const jffs2_compressor *comp, u32 bestsize,
			       u32 size)
{
	// With a best of 1700 bytes, an lzo result of 2000 still wins, as 80 % of it is 1600. Against
	// an lzo best of 2000 another coder must get below 1600. Between two coders other than lzo the
	// smaller result wins.
	bool lzo = comp->type == JFFS2_COMPR_LZO, best_lzo = best->type == JFFS2_COMPR_LZO;
	if (lzo && size < bestsize)
		return true;
	if (!best_lzo && size < bestsize)
		return true;
	if (lzo && bestsize > size * 80 / 100)
		return true;
	return bestsize * 80 / 100 > size;
}

/* The first compressor of type `type` that succeeds, into a buffer of *cdatalen bytes. */
u16 jffs2_selected_compress(u8 type, u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen)
{
	// Both lengths are in-out parameters of the coder, so the originals are kept to start each
	// attempt afresh.
	u32 orig_slen = *datalen, orig_dlen = *cdatalen;
	u8 *output = static_cast<u8 *>(kmalloc(orig_dlen, GFP_KERNEL));
	if (!output) {
		pr_warn("jffs2: No memory for compressor allocation. Compression failed.\n");
		return JFFS2_COMPR_NONE;
	}
	jffs2_compressor *comp;
	list_for_each_entry(comp, &jffs2_compressor_list, list) {
		if (!comp->compress || comp->disabled || u8(comp->type) != type)
			continue;
		*datalen = orig_slen;
		*cdatalen = orig_dlen;
		comp->use_count++;
		int ret = comp->compress(data_in, output, datalen, cdatalen);
		comp->use_count--;
		// On success the buffer passes to the caller, who releases it with jffs2_free_comprbuf. On
		// failure the search goes on to another coder of the same type.
		if (!ret) {
			comp->stat_compr_blocks++;
			comp->stat_in_bytes += *datalen;
			comp->stat_out_bytes += *cdatalen;
			*cpage_out = output;
			return u8(comp->type);
		}
	}
	kfree(output);
	return JFFS2_COMPR_NONE;
}

/* Every enabled compressor into its own out_buf; the best by the favour-lzo rule. */
u16 jffs2_size_compress(u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen)
{
	u32 orig_slen = *datalen, orig_dlen = *cdatalen;
	jffs2_compressor *best = nullptr, *comp;
	u32 best_slen = 0, best_dlen = 0;
	list_for_each_entry(comp, &jffs2_compressor_list, list) {
		if (!comp->compress || comp->disabled)
			continue;
		// Buffers survive between calls; one too small for this piece is dropped and allocated
		// anew.
		if (comp->out_buf && comp->out_buf_size < orig_slen) {
			kfree(comp->out_buf);
			comp->out_buf = nullptr;
			comp->out_buf_size = 0;
		}
		if (!comp->out_buf) {
			comp->out_buf = static_cast<u8 *>(kmalloc(orig_slen, GFP_KERNEL));
			if (!comp->out_buf) {
				pr_warn("jffs2: No memory for compressor allocation. (%d bytes)\n", int(orig_slen));
				continue;
			}
			comp->out_buf_size = orig_slen;
		}
		u32 slen = orig_slen, dlen = orig_dlen;
		comp->use_count++;
		int ret = comp->compress(data_in, comp->out_buf, &slen, &dlen);
		comp->use_count--;
		// A result no smaller than the input it covers gains nothing.
		if (ret || dlen >= slen)
			continue;
		if (!best || jffs2_is_best_compression(best, comp, best_dlen, dlen)) {
			best = comp;
			best_slen = slen;
			best_dlen = dlen;
		}
	}
	if (!best)
		return JFFS2_COMPR_NONE;
	*datalen = best_slen;
	*cdatalen = best_dlen;
	*cpage_out = best->out_buf;
	// The winner's buffer now belongs to the caller. Forgetting it here prevents a second free and
	// makes the next call allocate a fresh one; the losers keep theirs for reuse.
	best->out_buf = nullptr;
	best->out_buf_size = 0;
	best->stat_compr_blocks++;
	best->stat_in_bytes += best_slen;
	best->stat_out_bytes += best_dlen;
	return u8(best->type);
}

jffs2_compressor *jffs2_find_compressor(u16 type)
{
	// The disabled flag is not looked at, so a coder switched off for writing can still read old
	// data.
	jffs2_compressor *comp;
	list_for_each_entry(comp, &jffs2_compressor_list, list)
		if (u8(comp->type) == type)
			return comp;
	return nullptr;
}

} // namespace

u16 jffs2_compress(jffs2_fs_info *c, jffs2_i_info *, u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen)
{
	// The mount's mode counts only when its override is set; c may be null.
	unsigned mode = c && c->compr_override ? c->compr : jffs2_compression_mode;
	return jffs2_compress_mode(mode, data_in, cpage_out, datalen, cdatalen);
}

u16 jffs2_compress_mode(unsigned mode, u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen)
{
	u16 ret = JFFS2_COMPR_NONE;
	switch (mode) {
	case JFFS2_COMPR_MODE_NONE:
		break;
	case JFFS2_COMPR_MODE_FORCELZO:
		ret = jffs2_selected_compress(JFFS2_COMPR_LZO, data_in, cpage_out, datalen, cdatalen);
		break;
	case JFFS2_COMPR_MODE_FORCEZLIB:
		ret = jffs2_selected_compress(JFFS2_COMPR_ZLIB, data_in, cpage_out, datalen, cdatalen);
		break;
	case JFFS2_COMPR_MODE_FAVOURLZO:
		ret = jffs2_size_compress(data_in, cpage_out, datalen, cdatalen);
		break;
	// An unknown mode is logged and the data then stored uncompressed.
	default:
		pr_err("jffs2: unknown compression mode\n");
	}
	// The output pointer becomes the input itself, which jffs2_free_comprbuf recognises by
	// comparing the two.
	if (ret == JFFS2_COMPR_NONE) {
		/* The caller stores as many bytes as it has room for, as they are. */
		*cpage_out = data_in;
		*datalen = *cdatalen;
		none_stat_compr_blocks++;
		none_stat_compr_size += *datalen;
	}
	return ret;
}

int jffs2_decompress(jffs2_fs_info *, jffs2_i_info *, u16 comprtype, u8 *cdata_in, u8 *data_out,
		     u32 cdatalen, u32 datalen)
{
	/* Older writers left a requested type in the high byte of the low types. */
	if ((comprtype & 0xff) <= JFFS2_COMPR_ZLIB)
		comprtype &= 0xff;
	switch (comprtype) {
	case JFFS2_COMPR_NONE:
		memcpy(data_out, cdata_in, datalen);
		none_stat_decompr_blocks++;
		return 0;
	case JFFS2_COMPR_ZERO:
		memset(data_out, 0, datalen);
		return 0;
	}
	jffs2_compressor *comp = jffs2_find_compressor(comprtype);
	if (!comp) {
		pr_warn("jffs2: compression type 0x%02x not available\n", comprtype);
		return -EIO;
	}
	comp->use_count++;
	int ret = comp->decompress(cdata_in, data_out, cdatalen, datalen);
	comp->use_count--;
	if (ret) {
		pr_warn("jffs2: Decompressor \"%s\" returned %d\n", comp->name, ret);
		return ret;
	}
	comp->stat_decompr_blocks++;
	return 0;
}

int jffs2_register_compressor(jffs2_compressor *comp)
{
	if (!comp->name) {
		pr_warn("jffs2: NULL compressor name at registering JFFS2 compressor. Failed.\n");
		return -1;
	}
	comp->out_buf = nullptr;
	comp->out_buf_size = 0;
	comp->use_count = 0;
	comp->stat_compr_blocks = comp->stat_decompr_blocks = 0;
	comp->stat_in_bytes = comp->stat_out_bytes = 0;
	jffs2_compressor *this_comp;
	// Inserted before the first entry of lower priority, so equal priorities keep their order of
	// registration. With 60, 50 and 10 listed, 20 goes between 50 and 10.
	list_for_each_entry(this_comp, &jffs2_compressor_list, list) {
		if (this_comp->priority < comp->priority) {
			list_add_tail(&comp->list, &this_comp->list);
			return 0;
		}
	}
	list_add_tail(&comp->list, &jffs2_compressor_list);
	return 0;
}

int jffs2_unregister_compressor(jffs2_compressor *comp)
{
	// A coder in the middle of a call must stay on the list with its buffer.
	if (comp->use_count) {
		pr_warn("jffs2: Compressor module is in use. Unregister failed.\n");
		return -1;
	}
	list_del(&comp->list);
	kfree(comp->out_buf);
	comp->out_buf = nullptr;
	comp->out_buf_size = 0;
	return 0;
}

void jffs2_free_comprbuf(u8 *comprbuf, u8 *orig)
{
	// Equal pointers mean the data was stored as it was, and the buffer is the caller's own.
	if (comprbuf != orig)
		kfree(comprbuf);
}

int jffs2_compressors_init()
{
	/* A coder whose set-up fails stays unregistered; the others still serve. */
	jffs2_zlib_init();
	// The order of these calls does not decide the list's order; the priorities do.
	jffs2_rtime_init();
	jffs2_rubinmips_init();
	jffs2_dynrubin_init();
	jffs2_lzo_init();
	jffs2_compression_mode = JFFS2_COMPR_MODE_FAVOURLZO;
	return 0;
}

int jffs2_compressors_exit()
{
	jffs2_lzo_exit();
	jffs2_dynrubin_exit();
	jffs2_rubinmips_exit();
	jffs2_rtime_exit();
	jffs2_zlib_exit();
	return 0;
}
