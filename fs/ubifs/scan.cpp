/*
 * Scanning a LEB: its valid nodes in offset order up to the empty space,
 * which must really be empty. A node's 8-byte alignment gap is skipped
 * unread.
 */
#include <qarno/errno.h>
#include <qarno/hexdump.h>
#include <qarno/kernel.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

// Length of the run of padding bytes at buf, or 0 if there is none or it is not a multiple of 8. A
// run of 16 gives 16 and a run of 12 gives 0. Looking no further than a pad node's size is enough,
// since longer gaps are filled with a pad node.
int scan_padding_bytes(const u8 *buf, int len)
{
	int max_len = min(len, UBIFS_PAD_NODE_SZ), pad_len = 0;
	while (pad_len < max_len && buf[pad_len] == UBIFS_PADDING_BYTE)
		pad_len++;
	if (!pad_len || (pad_len & 7))
		return 0;
	return pad_len;
}

/* Whether the node carries a key at offset 24. */
bool has_key(int type)
{
	return type == UBIFS_INO_NODE || type == UBIFS_DATA_NODE || type == UBIFS_DENT_NODE || type == UBIFS_XENT_NODE;
}

} // namespace

// A positive result is the number of padding bytes to skip and 0 means garbage. The SCANNED_ codes
// must therefore not be positive, as ubifs_scan tests for ret > 0 first. The caller provides at
// least 8 readable bytes.
int ubifs_scan_a_node(const ubifs_fs_info *c, void *buf, int len, int lnum, int offs, int quiet)
{
	const u8 *p = static_cast<const u8 *>(buf);
	const ubifs_ch *ch = static_cast<const ubifs_ch *>(buf);
	if (p[0] == 0xff && p[1] == 0xff && p[2] == 0xff && p[3] == 0xff)
		return SCANNED_EMPTY_SPACE;
	if (ch->magic.get() != UBIFS_NODE_MAGIC)
		return scan_padding_bytes(p, len);
	// Padding can be shorter than a node header, so the length is checked only once the magic has
	// matched, and before ubifs_check_node reads the whole header.
	if (len < UBIFS_CH_SZ)
		return 0;
	if (ubifs_check_node(c, buf, lnum, offs, quiet, 1))
		return SCANNED_A_CORRUPT_NODE;

	if (ch->node_type == UBIFS_PAD_NODE) {
		const ubifs_pad_node *pad = static_cast<const ubifs_pad_node *>(buf);
		int pad_len = int(pad->pad_len.get()), node_len = int(ch->len.get());
		/* Summed in 64 bits: a pad_len near 2^31 must not wrap back into the LEB. */
		if (pad_len < 0 || (long long)offs + node_len + pad_len > c->leb_size) {
			if (!quiet) {
				ubifs_err("bad pad node at LEB %d:%d", lnum, offs);
				ubifs_dump_node(c, pad);
			}
			return SCANNED_A_BAD_PAD_NODE;
		}
		// The next node must start on an 8-byte boundary. A 28-byte pad node with pad_len 2020
		// covers 2048 bytes and passes.
		if ((node_len + pad_len) & 7) {
			if (!quiet)
				ubifs_err("bad padding length %d - %d", offs, offs + node_len + pad_len);
			return SCANNED_A_BAD_PAD_NODE;
		}
		return node_len + pad_len;
	}
	return SCANNED_A_NODE;
}

// sbuf must hold a whole LEB: data read from offs lands at the same offset in the buffer. The
// result is released with ubifs_scan_destroy.
ubifs_scan_leb *ubifs_start_scan(const ubifs_fs_info *c, int lnum, int offs, void *sbuf)
{
	ubifs_scan_leb *sleb = static_cast<ubifs_scan_leb *>(kmalloc(sizeof(*sleb), GFP_NOFS | __GFP_ZERO));
	if (!sleb)
		return static_cast<ubifs_scan_leb *>(ERR_PTR(-ENOMEM));
	sleb->lnum = lnum;
	INIT_LIST_HEAD(&sleb->nodes);
	sleb->buf = sbuf;
	int err = ubifs_leb_read(c, lnum, static_cast<u8 *>(sbuf) + offs, offs, c->leb_size - offs, 0);
	if (err && err != -EBADMSG) {
		ubifs_err("cannot read %d bytes from LEB %d:%d, error %d", c->leb_size - offs, lnum, offs, err);
		kfree(sleb);
		return static_cast<ubifs_scan_leb *>(ERR_PTR(err));
	}
	/* Data with an uncorrectable ECC error may still check out node by node. */
	sleb->ecc = err == -EBADMSG;
	return sleb;
}

void ubifs_end_scan(const ubifs_fs_info *c, ubifs_scan_leb *sleb, int, int offs)
{
	ubifs_assert(offs % c->min_io_size == 0);
	sleb->endpt = ubifs_align(offs, c->min_io_size);
}

// The entry points into the scan buffer and copies no node data, so the buffer must outlive the
// list. Appending at the tail keeps the nodes in offset order.
int ubifs_add_snod(const ubifs_fs_info *, ubifs_scan_leb *sleb, void *buf, int offs)
{
	ubifs_scan_node *snod = static_cast<ubifs_scan_node *>(kmalloc(sizeof(*snod), GFP_NOFS));
	if (!snod)
		return -ENOMEM;
	const ubifs_ch *ch = static_cast<const ubifs_ch *>(buf);
	snod->sqnum = ch->sqnum.get();
	snod->type = ch->node_type;
	snod->offs = offs;
	snod->len = int(ch->len.get());
	snod->node = buf;
	/* Leaf nodes carry their key at the same place; the rest get the marker. */
	snod->key = has_key(snod->type) ? key_read(static_cast<const u8 *>(buf) + UBIFS_CH_SZ) : invalid_key_init();
	list_add_tail(&snod->list, &sleb->nodes);
	sleb->nodes_cnt++;
	return 0;
}

void ubifs_scanned_corruption(const ubifs_fs_info *c, int lnum, int offs, const void *buf)
{
	ubifs_err("corruption at LEB %d:%d", lnum, offs);
	// The dump stops at the end of the LEB or after 8192 bytes, whichever comes first.
	int len = min(c->leb_size - offs, 8192);
	ubifs_err("first %d bytes from LEB %d:%d", len, lnum, offs);
	print_hex_dump(KERN_DEBUG, "", DUMP_PREFIX_OFFSET, 32, 4, buf, size_t(len), true);
}

// Returns the node list, -EUCLEAN for corrupt contents, or the error of a failed read or
// allocation. quiet silences most corruption messages but changes no result.
ubifs_scan_leb *ubifs_scan(const ubifs_fs_info *c, int lnum, int offs, void *sbuf, int quiet)
{
	ubifs_scan_leb *sleb = ubifs_start_scan(c, lnum, offs, sbuf);
	if (IS_ERR(sleb))
		return sleb;
	u8 *buf = static_cast<u8 *>(sbuf) + offs;
	int len = c->leb_size - offs, err = 0;

	// Nodes and padding advance in steps of 8, so fewer than 8 remaining bytes can hold neither.
	while (len >= 8) {
		_cond_resched();
		int ret = ubifs_scan_a_node(c, buf, len, lnum, offs, quiet);
		if (ret > 0) {
			offs += ret;
			buf += ret;
			len -= ret;
			continue;
		}
		if (ret == SCANNED_EMPTY_SPACE)
			break;
		if (ret == 0) {
			ubifs_err("garbage");
			goto corrupted;
		}
		if (ret == SCANNED_A_CORRUPT_NODE || ret == SCANNED_A_BAD_PAD_NODE) {
			ubifs_err("bad node");
			goto corrupted;
		}
		err = ubifs_add_snod(c, sleb, buf, offs);
		if (err)
			goto error;
		// A node of 61 bytes advances the scan by 64.
		int node_len = ubifs_align(int(static_cast<const ubifs_ch *>(static_cast<void *>(buf))->len.get()), 8);
		offs += node_len;
		buf += node_len;
		len -= node_len;
	}

	// Flash is written in whole I/O units, so empty space can begin only on a unit boundary. Any
	// other offset means that a write was cut short or damaged.
	if (offs % c->min_io_size) {
		if (!quiet)
			ubifs_err("empty space starts at non-aligned offset %d", offs);
		goto corrupted;
	}
	ubifs_end_scan(c, sleb, lnum, offs);
	// Runs through the erased area four bytes at a time and stops at the first word that differs.
	// The byte loop then finds the exact offset to report, and also checks the last few bytes.
	for (; len > 4; offs += 4, buf += 4, len -= 4)
		if (buf[0] != 0xff || buf[1] != 0xff || buf[2] != 0xff || buf[3] != 0xff)
			break;
	for (; len; offs++, buf++, len--)
		if (*buf != 0xff) {
			if (!quiet)
				ubifs_err("corrupt empty space at LEB %d:%d", lnum, offs);
			goto corrupted;
		}
	return sleb;

corrupted:
	if (!quiet) {
		ubifs_scanned_corruption(c, lnum, offs, buf);
		ubifs_err("LEB %d scanning failed", lnum);
	}
	// Frees the nodes gathered so far, so a failed scan never hands back a partial list.
	ubifs_scan_destroy(sleb);
	return static_cast<ubifs_scan_leb *>(ERR_PTR(-EUCLEAN));

error:
	ubifs_err("LEB %d scanning failed, error %d", lnum, err);
	ubifs_scan_destroy(sleb);
	return static_cast<ubifs_scan_leb *>(ERR_PTR(err));
}

// Frees the entries and the list head but not the scan buffer, which belongs to the caller. The
// safe iterator is needed because each entry is freed inside the loop.
void ubifs_scan_destroy(ubifs_scan_leb *sleb)
{
	ubifs_scan_node *node, *tmp;
	list_for_each_entry_safe(node, tmp, &sleb->nodes, list) {
		list_del(&node->list);
		kfree(node);
	}
	kfree(sleb);
}
