/*
 * All UBIFS input and output: the volume's LEB operations (a failed write
 * makes the whole mount read-only), node headers and padding, node checks,
 * and the write-buffers that collect small nodes into whole write units,
 * flushed by a timer when left partly filled.
 */
#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/mtd/ubi.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

// Leaves out ro_error: these two are checked by assertions, while ro_error may be set by
// ubifs_ro_mode in the middle of an operation and is answered with -EROFS.
bool read_only(const ubifs_fs_info *c) { return c->ro_media || c->ro_mount; }

ubifs_ch *ch_of(void *node) { return static_cast<ubifs_ch *>(node); }
const ubifs_ch *ch_of(const void *node) { return static_cast<const ubifs_ch *>(node); }

u32 node_crc(const void *node, int len)
{
	// Starts at byte 8, past the magic and the CRC field itself, so storing the result does not
	// change its input. A len below 8 would wrap to a huge size; ubifs_check_node therefore
	// validates the length first.
	return crc32_le(UBIFS_CRC32_INIT, static_cast<const u8 *>(node) + 8, size_t(len - 8));
}

// Increments before use, so max_sqnum is the last number handed out. At the watermark the mount
// turns read-only but a number is still returned; the write that follows is then refused with
// -EROFS by may_change.
unsigned long long next_sqnum(ubifs_fs_info *c)
{
	unsigned long long sqnum = ++c->max_sqnum;
	if (sqnum >= SQNUM_WATERMARK) {
		ubifs_err("sequence number overflow %llu, end of life", sqnum);
		ubifs_ro_mode(c, -EINVAL);
	}
	// Warns throughout the last 2^32 values of the 64-bit range.
	if (sqnum >= 0xFFFFFFFF00000000ull)
		ubifs_warn("running out of sequence numbers, end of life soon");
	return sqnum;
}

/* The window of a buffer at offs: up to the next max_write_size boundary, or the LEB end. */
int window_size(const ubifs_fs_info *c, int offs)
{
	// Tested first because the LEB end may come before the next boundary. An offs equal to
	// leb_size gives 0. Otherwise, with max_write_size 4096 and offs 5120, the window is 8192 -
	// 5120 = 3072 bytes, and the one after it starts on a boundary.
	if (c->leb_size - offs < c->max_write_size)
		return c->leb_size - offs;
	if (offs & (c->max_write_size - 1))
		return ubifs_align(offs, c->max_write_size) - offs;
	return c->max_write_size;
}

// Runs in timer context, where the io_mutex a flush needs cannot be taken. It just raises the
// flags and wakes the background thread; ubifs_bg_wbufs_sync does the writing later. need_bgt
// keeps several expiring timers from waking the thread again.
enum hrtimer_restart wbuf_timer_callback_nolock(hrtimer *timer)
{
	ubifs_wbuf *wbuf = container_of(timer, ubifs_wbuf, timer);
	ubifs_fs_info *c = wbuf->c;
	wbuf->need_sync = 1;
	c->need_wbuf_sync = 1;
	if (c->bgt && !c->need_bgt) {
		c->need_bgt = 1;
		wake_up_process(c->bgt);
	}
	return HRTIMER_NORESTART;
}

// Armed after an append that leaves bytes in the buffer. Each append cancels the timer first, so
// the delay counts from the latest append and the timer is inactive here.
void new_wbuf_timer_nolock(ubifs_wbuf *wbuf)
{
	ubifs_assert(!hrtimer_active(&wbuf->timer));
	if (wbuf->no_timer)
		return;
	hrtimer_start_range_ns(&wbuf->timer, wbuf->softlimit, (unsigned long)wbuf->delta, HRTIMER_MODE_REL);
}

void cancel_wbuf_timer_nolock(ubifs_wbuf *wbuf)
{
	if (wbuf->no_timer)
		return;
	// Without this, ubifs_bg_wbufs_sync would flush a buffer on account of an expiry that a newer
	// append or sync has already dealt with.
	wbuf->need_sync = 0;
	hrtimer_cancel(&wbuf->timer);
}

/*
 * The alignment gap after a node copied into a buffer goes to the flash
 * with it: it must not carry what the buffer held before.
 */
void clear_gap(u8 *node, int len, int aligned_len)
{
	memset(node + len, 0, size_t(aligned_len - len));
}

/* The failure report of a node append, in the append's name. */
void write_failed(ubifs_wbuf *wbuf, const void *node, int len, int err)
{
	ubifs_err_for("ubifs_wbuf_write_nolock", "cannot write %d bytes to LEB %d:%d, error %d", len, wbuf->lnum, wbuf->offs,
		      err);
	ubifs_dump_node(wbuf->c, node);
	dump_stack();
	ubifs_dump_leb(wbuf->c, wbuf->lnum);
}

} // namespace

// The first error wins: later calls return at once, so the message and the stack dump appear once.
// From here on may_change refuses all changes of the volume, while reads go on.
void ubifs_ro_mode(ubifs_fs_info *c, int err)
{
	if (c->ro_error)
		return;
	c->ro_error = 1;
	// Data node CRCs are checked again from now on, even if the mount had asked to skip them.
	c->no_chk_data_crc = 0;
	if (c->vfs_sb)
		c->vfs_sb->s_flags |= MS_RDONLY;
	ubifs_warn("switched to read-only mode, error %d", err);
	dump_stack();
}

// A failed read does not make the mount read-only, unlike the change operations below. -EBADMSG is
// returned in either case; even_ebadmsg only decides whether it is also reported.
int ubifs_leb_read(const ubifs_fs_info *c, int lnum, void *buf, int offs, int len, int even_ebadmsg)
{
	int err = ubi_leb_read(c->ubi, lnum, static_cast<char *>(buf), offs, len, 0);
	/* Data with an uncorrectable ECC error are still returned: the callers check them. */
	if (err && (err != -EBADMSG || even_ebadmsg)) {
		ubifs_err("reading %d bytes from LEB %d:%d failed, error %d", len, lnum, offs, err);
		dump_stack();
	}
	return err;
}

/* Before a change of the volume: -EROFS once the mount went read-only. */
static int may_change(const ubifs_fs_info *c)
{
	ubifs_assert(!read_only(c));
	return c->ro_error ? -EROFS : 0;
}

/* After a failed change of the volume, its message printed. */
static int change_failed(ubifs_fs_info *c, int err)
{
	ubifs_ro_mode(c, err);
	dump_stack();
	return err;
}

// Goes straight to the volume, past the write-buffers. UBI takes whole minimal I/O units, so offs
// and len must be multiples of min_io_size.
int ubifs_leb_write(ubifs_fs_info *c, int lnum, const void *buf, int offs, int len)
{
	int err = may_change(c);
	// An -EROFS from may_change skips the rest of the condition: it is passed on quietly, without
	// a message or a second switch to read-only.
	if (!err && (err = dbg_is_power_cut(c) ? dbg_leb_write(c, lnum, buf, offs, len)
						   : ubi_leb_write(c->ubi, lnum, buf, offs, len))) {
		ubifs_err("writing %d bytes to LEB %d:%d failed, error %d", len, lnum, offs, err);
		return change_failed(c, err);
	}
	return err;
}

// Replaces the whole contents of the LEB. UBI does this atomically: after an interruption either
// the old or the new contents are found.
int ubifs_leb_change(ubifs_fs_info *c, int lnum, const void *buf, int len)
{
	int err = may_change(c);
	if (!err && (err = dbg_is_power_cut(c) ? dbg_leb_change(c, lnum, buf, len) : ubi_leb_change(c->ubi, lnum, buf, len))) {
		ubifs_err("changing %d bytes in LEB %d failed, error %d", len, lnum, err);
		return change_failed(c, err);
	}
	return err;
}

// The LEB reads as empty afterwards, but UBI erases the old block later, so after a power cut the
// old contents may show up again. Whatever replaces them must be on flash before this call.
int ubifs_leb_unmap(ubifs_fs_info *c, int lnum)
{
	int err = may_change(c);
	if (!err && (err = dbg_is_power_cut(c) ? dbg_leb_unmap(c, lnum) : ubi_leb_unmap(c->ubi, lnum))) {
		ubifs_err("unmap LEB %d failed, error %d", lnum, err);
		return change_failed(c, err);
	}
	return err;
}

// Ties the LEB to an erased block at once, so that contents dropped by an earlier unmap cannot
// come back after a power cut.
int ubifs_leb_map(ubifs_fs_info *c, int lnum)
{
	int err = may_change(c);
	if (!err && (err = dbg_is_power_cut(c) ? dbg_leb_map(c, lnum) : ubi_leb_map(c->ubi, lnum))) {
		ubifs_err("mapping LEB %d failed, error %d", lnum, err);
		return change_failed(c, err);
	}
	return err;
}

// Returns a positive value if mapped, 0 if not, or a negative error; a plain truth test would take
// an error for a mapped LEB.
int ubifs_is_mapped(const ubifs_fs_info *c, int lnum)
{
	int err = ubi_is_mapped(c->ubi, lnum);
	if (err < 0) {
		ubifs_err("ubi_is_mapped failed for LEB %d, error %d", lnum, err);
		dump_stack();
	}
	return err;
}

// Fills the table by which ubifs_check_node judges lengths. It can be called again once fanout and
// key_len are known, as each call rewrites all entries.
void ubifs_init_node_ranges(ubifs_fs_info *c, int fanout, int key_len)
{
	// Indexed by node type, so the order must follow the type numbers. A non-zero first value is
	// the exact length; with 0 the other two are the minimum and maximum. The all-zero index entry
	// and the orphan maximum depend on the volume and are set below.
	static const ubifs_node_range fixed[UBIFS_NODE_TYPES_CNT] = {
		{ 0, UBIFS_INO_NODE_SZ, UBIFS_MAX_INO_NODE_SZ }, { 0, UBIFS_DATA_NODE_SZ, UBIFS_MAX_DATA_NODE_SZ },
		{ 0, UBIFS_DENT_NODE_SZ, UBIFS_MAX_DENT_NODE_SZ }, { 0, UBIFS_DENT_NODE_SZ, UBIFS_MAX_DENT_NODE_SZ },
		{ UBIFS_TRUN_NODE_SZ, 0, 0 }, { UBIFS_PAD_NODE_SZ, 0, 0 }, { UBIFS_SB_NODE_SZ, 0, 0 },
		{ UBIFS_MST_NODE_SZ, 0, 0 }, { UBIFS_REF_NODE_SZ, 0, 0 }, { 0, 0, 0 }, { UBIFS_CS_NODE_SZ, 0, 0 },
		{ 0, UBIFS_ORPH_NODE_SZ + 8, 0 },
	};
	memcpy(c->ranges, fixed, sizeof(fixed));
	c->ranges[UBIFS_ORPH_NODE].max_len = c->leb_size;
	/* Before the superblock names the fanout and key length, any index node of one branch will do. */
	if (fanout) {
		// At least one branch and at most fanout of them, each followed by its key: with fanout 8
		// and key_len 8 the maximum is UBIFS_IDX_NODE_SZ + 8 * (UBIFS_BRANCH_SZ + 8).
		c->ranges[UBIFS_IDX_NODE].min_len = UBIFS_IDX_NODE_SZ + UBIFS_BRANCH_SZ + key_len;
		c->ranges[UBIFS_IDX_NODE].max_len = UBIFS_IDX_NODE_SZ + (UBIFS_BRANCH_SZ + key_len) * fanout;
	} else {
		c->ranges[UBIFS_IDX_NODE].min_len = UBIFS_IDX_NODE_SZ + UBIFS_BRANCH_SZ;
		c->ranges[UBIFS_IDX_NODE].max_len = 0x7FFFFFFF;
	}
}

// The order of the checks matters: the type must be in range before it indexes c->ranges, and the
// length must be valid before the CRC runs over that many bytes. A wrong magic or CRC gives
// -EUCLEAN, a wrong type or length -EINVAL. The length is checked against the LEB, not against
// buf, so the caller must know that buf holds the whole node.
int ubifs_check_node(const ubifs_fs_info *c, const void *buf, int lnum, int offs, int quiet, int must_chk_crc)
{
	const ubifs_ch *ch = ch_of(buf);
	ubifs_assert(lnum >= 0 && lnum < c->leb_cnt && offs >= 0);
	ubifs_assert(!(offs & 7) && offs < c->leb_size);

	int err;
	u32 magic = ch->magic.get();
	// A stored length of 2^31 or more turns negative here and fails the UBIFS_CH_SZ test below.
	int node_len = int(ch->len.get());
	if (magic != UBIFS_NODE_MAGIC) {
		if (!quiet)
			ubifs_err("bad magic %#08x, expected %#08x", magic, UBIFS_NODE_MAGIC);
		err = -EUCLEAN;
		goto out;
	}
	if (ch->node_type >= UBIFS_NODE_TYPES_CNT) {
		if (!quiet)
			ubifs_err("bad node type %d", ch->node_type);
		err = -EINVAL;
		goto out;
	}
	{
		const ubifs_node_range &r = c->ranges[ch->node_type];
		bool bad_len = r.len ? node_len != r.len : node_len < r.min_len || node_len > r.max_len;
		/* The end in 64 bits: a length near 2^31 from the medium must not wrap back into the LEB. */
		if (node_len < UBIFS_CH_SZ || (long long)offs + node_len > c->leb_size || bad_len) {
			if (!quiet)
				ubifs_err("bad node length %d", node_len);
			err = -EINVAL;
			goto out;
		}
	}
	// Skipping the CRC is limited to data nodes in normal operation. During mount and the remount
	// to read-write it is still verified, as it is when the caller insists with must_chk_crc.
	if (ch->node_type == UBIFS_DATA_NODE && !must_chk_crc && c->no_chk_data_crc && !c->mounting &&
	    !c->remounting_rw)
		return 0;
	{
		u32 crc = node_crc(buf, node_len), node_crc_read = ch->crc.get();
		if (crc != node_crc_read) {
			if (!quiet)
				ubifs_err("bad CRC: calculated %#08x, read %#08x", crc, node_crc_read);
			err = -EUCLEAN;
			goto out;
		}
	}
	return 0;

out:
	if (!quiet) {
		ubifs_err("bad node at LEB %d:%d", lnum, offs);
		ubifs_dump_node(c, buf);
		dump_stack();
	}
	return err;
}

// Makes unused space recognisable to a scan. A gap large enough gets a padding node whose pad_len
// counts the bytes after it: a pad of 424 stores 424 - UBIFS_PAD_NODE_SZ. A smaller gap is filled
// with the padding byte. A pad of 0 writes nothing.
void ubifs_pad(const ubifs_fs_info *, void *buf, int pad)
{
	ubifs_assert(pad >= 0 && !(pad & 7));
	if (pad >= UBIFS_PAD_NODE_SZ) {
		ubifs_pad_node *pad_node = static_cast<ubifs_pad_node *>(buf);
		memset(pad_node, 0, UBIFS_PAD_NODE_SZ);
		pad_node->ch.magic.set(UBIFS_NODE_MAGIC);
		pad_node->ch.node_type = UBIFS_PAD_NODE;
		pad_node->ch.group_type = UBIFS_NO_NODE_GROUP;
		pad_node->ch.len.set(UBIFS_PAD_NODE_SZ);
		pad -= UBIFS_PAD_NODE_SZ;
		pad_node->pad_len.set(u32(pad));
		// Has to follow pad_len, which the CRC covers; the zeroed bytes behind the node are not
		// covered. The sequence number stays 0, as padding takes none.
		pad_node->ch.crc.set(node_crc(pad_node, UBIFS_PAD_NODE_SZ));
		memset(static_cast<u8 *>(buf) + UBIFS_PAD_NODE_SZ, 0, size_t(pad));
	} else if (pad > 0) {
		memset(buf, UBIFS_PADDING_BYTE, size_t(pad));
	}
}

// The caller has already set node_type and filled in the body, for the CRC covers both. Any later
// change to the node makes it invalid. Each call uses up a sequence number, so preparing a node
// again makes it a newer one.
static void prepare_header(ubifs_fs_info *c, void *node, int len, u8 group_type)
{
	ubifs_ch *ch = ch_of(node);
	ubifs_assert(len >= UBIFS_CH_SZ);
	ch->magic.set(UBIFS_NODE_MAGIC);
	ch->len.set(u32(len));
	ch->group_type = group_type;
	ch->sqnum.set(next_sqnum(c));
	ch->padding[0] = ch->padding[1] = 0;
	ch->crc.set(node_crc(node, len));
}

void ubifs_prepare_node(ubifs_fs_info *c, void *node, int len, int pad)
{
	prepare_header(c, node, len, UBIFS_NO_NODE_GROUP);
	if (pad) {
		// With len 100 and min_io_size 512 the padding starts at 104 and is 408 bytes long. The
		// buffer must have room up to the aligned end, not just for len.
		int aligned = ubifs_align(len, 8);
		ubifs_pad(c, static_cast<u8 *>(node) + aligned, ubifs_align(aligned, c->min_io_size) - aligned);
	}
}

// The nodes of one group are prepared in turn, with last set on the final one. That mark lets
// recovery tell a complete group from one cut off by a power loss.
void ubifs_prep_grp_node(ubifs_fs_info *c, void *node, int len, int last)
{
	prepare_header(c, node, len, last ? UBIFS_LAST_OF_NODE_GROUP : UBIFS_IN_NODE_GROUP);
}

// Writes one node without a write-buffer. buf is changed: it receives the header and the padding,
// so it must have room for len rounded up to min_io_size.
int ubifs_write_node(ubifs_fs_info *c, void *buf, int len, int lnum, int offs)
{
	int buf_len = ubifs_align(len, c->min_io_size);
	ubifs_assert(lnum >= 0 && lnum < c->leb_cnt && offs >= 0);
	ubifs_assert(offs % c->min_io_size == 0 && offs < c->leb_size);
	ubifs_assert(!read_only(c) && !c->space_fixup);
	if (c->ro_error)
		return -EROFS;
	ubifs_prepare_node(c, buf, len, 1);
	int err = ubifs_leb_write(c, lnum, buf, offs, buf_len);
	if (err)
		ubifs_dump_node(c, buf);
	return err;
}

/* The checks after a node of a known type and length was read, reported as the read's own (func). */
static int check_read_node(const ubifs_fs_info *c, const void *buf, int type, int len, int lnum, int offs,
			   bool with_mapping, const char *func)
{
	const ubifs_ch *ch = ch_of(buf);
	/* A node longer than what was read: its check and dump would run past the bytes read and the caller's buffer. */
	bool overlong = ch->magic.get() == UBIFS_NODE_MAGIC && ch->len.get() > u32(len);
	// Compared before the full check, so a valid node of another type is still refused. The exact
	// length is compared again afterwards, because a node shorter than len passes ubifs_check_node
	// if its type allows it.
	if (type != ch->node_type) {
		ubifs_err_for(func, "bad node type (%d but expected %d)", ch->node_type, type);
		goto out;
	}
	if (overlong) {
		ubifs_err_for(func, "bad node length %d, expected %d", int(ch->len.get()), len);
		goto out;
	}
	{
		int err = ubifs_check_node(c, buf, lnum, offs, 0, 0);
		if (err) {
			ubifs_err_for(func, "expected node type %d", type);
			return err;
		}
	}
	if (int(ch->len.get()) != len) {
		ubifs_err_for(func, "bad node length %d, expected %d", int(ch->len.get()), len);
		goto out;
	}
	return 0;

out:
	// The mapping status helps to tell a damaged node from a LEB that is not mapped and reads as
	// all 0xFF bytes.
	if (with_mapping)
		ubifs_err_for(func, "bad node at LEB %d:%d, LEB mapping status %d", lnum, offs, ubi_is_mapped(c->ubi, lnum));
	else
		ubifs_err_for(func, "bad node at LEB %d:%d", lnum, offs);
	if (!overlong)
		ubifs_dump_node(c, buf);
	dump_stack();
	return -EINVAL;
}

/*
 * A length or place no node can have, as a hostile index branch may give:
 * refused, not only asserted, since reading it would leave the LEB or the
 * caller's buffer, or check a header that was never read.
 */
static bool bad_node_place(const ubifs_fs_info *c, int len, int lnum, int offs)
{
	return lnum < 0 || lnum >= c->leb_cnt || offs < 0 || (offs & 7) || len < UBIFS_CH_SZ ||
	       (long long)offs + len > c->leb_size;
}

int ubifs_read_node(const ubifs_fs_info *c, void *buf, int type, int len, int lnum, int offs)
{
	ubifs_assert(lnum >= 0 && lnum < c->leb_cnt && offs >= 0);
	ubifs_assert(len >= UBIFS_CH_SZ && offs + len <= c->leb_size);
	ubifs_assert(!(offs & 7) && offs < c->leb_size);
	ubifs_assert(type >= 0 && type < UBIFS_NODE_TYPES_CNT);
	if (bad_node_place(c, len, lnum, offs))
		return -EINVAL;
	int err = ubifs_leb_read(c, lnum, buf, offs, len, 0);
	// An uncorrectable ECC error does not end the read: the flipped bits may lie outside the node,
	// so the checks that follow decide.
	if (err && err != -EBADMSG)
		return err;
	return check_read_node(c, buf, type, len, lnum, offs, true, __func__);
}

int ubifs_read_node_wbuf(ubifs_wbuf *wbuf, void *buf, int type, int len, int lnum, int offs)
{
	const ubifs_fs_info *c = wbuf->c;
	ubifs_assert(wbuf && lnum >= 0 && lnum < c->leb_cnt && offs >= 0);
	ubifs_assert(!(offs & 7) && offs < c->leb_size);
	ubifs_assert(type >= 0 && type < UBIFS_NODE_TYPES_CNT);
	if (bad_node_place(c, len, lnum, offs))
		return -EINVAL;

	// Bytes below wbuf->offs are on flash already, so a node ending there or lying in another LEB
	// needs nothing from the buffer.
	if (lnum != wbuf->lnum || offs + len <= wbuf->offs)
		return ubifs_read_node(c, buf, type, len, lnum, offs);
	int err = ubifs_wbuf_read(wbuf, buf, len, lnum, offs);
	if (err && err != -EBADMSG)
		return err;
	return check_read_node(c, buf, type, len, lnum, offs, false, __func__);
}

// Reads a range that may lie on flash, in the buffer or across both. Nodes appended but not yet
// flushed are found this way.
int ubifs_wbuf_read(ubifs_wbuf *wbuf, void *buf, int len, int lnum, int offs)
{
	const ubifs_fs_info *c = wbuf->c;
	if (lnum != wbuf->lnum || offs + len <= wbuf->offs)
		return ubifs_leb_read(c, lnum, buf, offs, len, 0);
	/* Past the bytes the buffer holds nothing is written yet: stale bytes, or no buffer at all. */
	if ((long long)offs + len > (long long)wbuf->offs + wbuf->used) {
		ubifs_err("LEB %d:%d, length %d, reaches past the write-buffer's end at %d", lnum, offs, len,
			  wbuf->offs + wbuf->used);
		return -EINVAL;
	}
	/* The tail still sits in the buffer: copy it, and read the head, if any, from the LEB. */
	int rlen = max(wbuf->offs - offs, 0);
	// With wbuf->offs 4096 and used 600, a read of 200 bytes at 4000 has rlen 96: 104 bytes come
	// from the buffer's start and 96 from flash. A read at 4200 has rlen 0 and copies from byte
	// 104 of the buffer.
	memcpy(static_cast<u8 *>(buf) + rlen, wbuf->buf + offs + rlen - wbuf->offs, size_t(len - rlen));
	return rlen > 0 ? ubifs_leb_read(c, lnum, buf, offs, rlen, 0) : 0;
}

// The buffer belongs to no LEB yet: until ubifs_wbuf_seek_nolock gives it one, a sync returns 0
// and an append is not allowed. On failure nothing stays allocated.
int ubifs_wbuf_init(ubifs_fs_info *c, ubifs_wbuf *wbuf)
{
	wbuf->buf = static_cast<u8 *>(kmalloc(size_t(c->max_write_size), GFP_KERNEL));
	if (!wbuf->buf)
		return -ENOMEM;
	// Room for a window packed with nodes no longer than a bare header, plus one spare entry.
	size_t n = size_t(c->max_write_size / UBIFS_CH_SZ + 1) * sizeof(u32);
	wbuf->inodes = static_cast<u32 *>(kmalloc(n, GFP_KERNEL));
	if (!wbuf->inodes) {
		kfree(wbuf->buf);
		wbuf->buf = nullptr;
		return -ENOMEM;
	}
	wbuf->used = 0;
	wbuf->lnum = wbuf->offs = -1;
	wbuf->size = wbuf->avail = c->max_write_size - c->leb_start % c->max_write_size;
	wbuf->sync_callback = nullptr;
	mutex_init(&wbuf->io_mutex);
	wbuf->c = c;
	wbuf->next_ino = 0;
	hrtimer_init(&wbuf->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	wbuf->timer.function = wbuf_timer_callback_nolock;
	// The timer may fire between 3 and 5 seconds after it is armed: the soft limit plus a slack of
	// 2000000000 ns, which lets the kernel group wakeups.
	wbuf->softlimit = ktime_set(3, 0);
	wbuf->delta = 2000000000ull;
	return 0;
}

// Points an empty buffer at a new place; nothing is written. Bytes still buffered would be lost as
// used is reset, so callers sync first. offs may equal leb_size, which leaves a window of 0 bytes.
int ubifs_wbuf_seek_nolock(ubifs_wbuf *wbuf, int lnum, int offs)
{
	const ubifs_fs_info *c = wbuf->c;
	ubifs_assert(lnum >= 0 && lnum < c->leb_cnt && lnum != wbuf->lnum);
	ubifs_assert(offs >= 0 && offs <= c->leb_size);
	ubifs_assert(offs % c->min_io_size == 0 && !(offs & 7));
	ubifs_assert(!wbuf->used);
	wbuf->lnum = lnum;
	wbuf->offs = offs;
	wbuf->size = window_size(c, offs);
	wbuf->avail = wbuf->size;
	wbuf->used = 0;
	return 0;
}

// Writes out a partly filled buffer at the price of padding. An empty buffer, or one without a
// LEB, succeeds at once. The caller holds io_mutex.
int ubifs_wbuf_sync_nolock(ubifs_wbuf *wbuf)
{
	ubifs_fs_info *c = wbuf->c;
	cancel_wbuf_timer_nolock(wbuf);
	if (!wbuf->used || wbuf->lnum == -1)
		return 0;
	ubifs_assert(!(wbuf->avail & 7) && wbuf->offs + wbuf->size <= c->leb_size);
	ubifs_assert(wbuf->size >= c->min_io_size && wbuf->size <= c->max_write_size);
	ubifs_assert(wbuf->size % c->min_io_size == 0 && !read_only(c));
	if (c->leb_size - wbuf->offs >= c->max_write_size)
		ubifs_assert(!((wbuf->offs + wbuf->size) % c->max_write_size));
	if (c->ro_error)
		return -EROFS;

	/* Only the minimal I/O units that hold data are written. */
	int sync_len = ubifs_align(wbuf->used, c->min_io_size);
	int dirt = sync_len - wbuf->used;
	if (dirt)
		ubifs_pad(c, wbuf->buf + wbuf->used, dirt);
	int err = ubifs_leb_write(c, wbuf->lnum, wbuf->buf, wbuf->offs, sync_len);
	if (err)
		return err;
	// With offs 4096, used 600 and min_io_size 512, 1024 bytes are written, 424 of them padding.
	// offs becomes 5120, in the middle of a 4096-byte write unit, so window_size makes the next
	// window just 3072 bytes to reach the boundary again.
	wbuf->offs += sync_len;
	wbuf->size = window_size(c, wbuf->offs);
	wbuf->avail = wbuf->size;
	wbuf->used = 0;
	wbuf->next_ino = 0;
	// The callback is told of the padding as dirt, so that it can be accounted as wasted space in
	// the LEB.
	if (wbuf->sync_callback)
		return wbuf->sync_callback(c, wbuf->lnum, c->leb_size - wbuf->offs, dirt);
	return 0;
}

// Appends one node at offs + used. It is copied if it fits in the window; otherwise the window is
// completed, whole write units go out directly and the tail stays buffered. Success therefore does
// not mean the node is on flash: that takes a sync. A failed write has already made the mount
// read-only.
int ubifs_wbuf_write_nolock(ubifs_wbuf *wbuf, const void *buf, int len)
{
	ubifs_fs_info *c = wbuf->c;
	const u8 *src = static_cast<const u8 *>(buf);
	int aligned_len = ubifs_align(len, 8), written = 0, err;

	ubifs_assert(len > 0 && wbuf->lnum >= 0 && wbuf->lnum < c->leb_cnt && wbuf->offs >= 0);
	ubifs_assert(wbuf->offs % c->min_io_size == 0 && !(wbuf->offs & 7) && wbuf->offs <= c->leb_size);
	ubifs_assert(wbuf->avail > 0 && wbuf->avail <= wbuf->size);
	ubifs_assert(wbuf->size >= c->min_io_size && wbuf->size <= c->max_write_size);
	ubifs_assert(wbuf->size % c->min_io_size == 0 && mutex_is_locked(&wbuf->io_mutex));
	ubifs_assert(!read_only(c) && !c->space_fixup);
	if (c->leb_size - wbuf->offs >= c->max_write_size)
		ubifs_assert(!((wbuf->offs + wbuf->size) % c->max_write_size));

	// The aligned length counts, as the next node must start on an 8-byte boundary. On -ENOSPC
	// nothing has been changed and the timer keeps running, so what was buffered is still flushed.
	if (c->leb_size - wbuf->offs - wbuf->used < aligned_len) {
		err = -ENOSPC;
		goto out;
	}
	cancel_wbuf_timer_nolock(wbuf);
	if (c->ro_error)
		return -EROFS;

	if (aligned_len <= wbuf->avail) {
		memcpy(wbuf->buf + wbuf->used, src, size_t(len));
		clear_gap(wbuf->buf + wbuf->used, len, aligned_len);
		// Exactly full: written at once, without padding. The next window then starts on a
		// boundary, so a plain minimum with the space left in the LEB gives its size.
		if (aligned_len == wbuf->avail) {
			err = ubifs_leb_write(c, wbuf->lnum, wbuf->buf, wbuf->offs, wbuf->size);
			if (err)
				goto out;
			wbuf->offs += wbuf->size;
			wbuf->size = min(c->max_write_size, c->leb_size - wbuf->offs);
			wbuf->avail = wbuf->size;
			wbuf->used = 0;
			wbuf->next_ino = 0;
		} else {
			wbuf->avail -= aligned_len;
			wbuf->used += aligned_len;
		}
		goto exit;
	}

	// With max_write_size 4096, used 1000 and a node of 9000 bytes, the first 3096 bytes complete
	// the window, 4096 go out directly and 1808 stay in the buffer, leaving 2288 available. avail
	// is a multiple of 8, so a node whose aligned length exceeds it has more than avail bytes of
	// its own to copy.
	if (wbuf->used) {
		/* Fill the buffer up and write the window. */
		memcpy(wbuf->buf + wbuf->used, src, size_t(wbuf->avail));
		err = ubifs_leb_write(c, wbuf->lnum, wbuf->buf, wbuf->offs, wbuf->size);
		if (err)
			goto out;
		wbuf->offs += wbuf->size;
		len -= wbuf->avail;
		aligned_len -= wbuf->avail;
		written += wbuf->avail;
	} else if (wbuf->offs & (c->max_write_size - 1)) {
		/* An empty buffer short of a boundary: the window's bytes straight from the caller. */
		err = ubifs_leb_write(c, wbuf->lnum, src, wbuf->offs, wbuf->size);
		if (err)
			goto out;
		wbuf->offs += wbuf->size;
		len -= wbuf->size;
		aligned_len -= wbuf->size;
		written += wbuf->size;
	}

	{
		/* Whole write units straight from the caller's buffer. */
		int n = aligned_len >> c->max_write_shift;
		if (n) {
			n <<= c->max_write_shift;
			err = ubifs_leb_write(c, wbuf->lnum, src + written, wbuf->offs, n);
			if (err)
				goto out;
			wbuf->offs += n;
			aligned_len -= n;
			len -= n;
			written += n;
		}
	}

	// Less than one write unit is left; it opens the new window at the start of the buffer.
	if (aligned_len) {
		memcpy(wbuf->buf, src + written, size_t(len));
		clear_gap(wbuf->buf, len, aligned_len);
	}
	wbuf->size = min(c->max_write_size, c->leb_size - wbuf->offs);
	wbuf->avail = wbuf->size - aligned_len;
	wbuf->used = aligned_len;
	// The inodes listed so far belong to nodes that are now on flash. The caller records the new
	// node's inode after this returns.
	wbuf->next_ino = 0;

exit:
	if (wbuf->sync_callback) {
		// offs does not include the buffered bytes, so used is subtracted too. The dirt is 0,
		// since an append adds no padding units.
		int free = c->leb_size - wbuf->offs - wbuf->used;
		err = wbuf->sync_callback(c, wbuf->lnum, free, 0);
		if (err)
			goto out;
	}
	if (wbuf->used)
		new_wbuf_timer_nolock(wbuf);
	return 0;

out:
	write_failed(wbuf, buf, len, err);
	return err;
}

// Called after the append, under the same io_mutex. If the node ended exactly at the window's end
// the buffer is empty and there is nothing to remember. An inode may be listed more than once.
void ubifs_wbuf_add_ino_nolock(ubifs_wbuf *wbuf, u32 inum)
{
	if (!wbuf->buf || !wbuf->used)
		return;
	wbuf->inodes[wbuf->next_ino++] = inum;
}

static bool wbuf_has_ino(const ubifs_wbuf *wbuf, u32 inum)
{
	for (int i = 0; i < wbuf->next_ino; i++)
		if (wbuf->inodes[i] == inum)
			return true;
	return false;
}

// Flushes the heads that still buffer nodes of this inode, for example for an fsync. Heads without
// such nodes are left alone, which saves their padding.
int ubifs_sync_wbufs_by_inode(ubifs_fs_info *c, u32 inum)
{
	for (int i = 0; i < c->jhead_cnt; i++) {
		ubifs_wbuf *wbuf = &c->jheads[i].wbuf;
		/* The collector's head holds only nodes it moves, which are on the flash already. */
		if (i == GCHD || !wbuf_has_ino(wbuf, inum))
			continue;
		mutex_lock(&wbuf->io_mutex);
		// Looked up again under the lock: the test above ran without it, and the buffer may have
		// been flushed while this waited.
		int err = wbuf_has_ino(wbuf, inum) ? ubifs_wbuf_sync_nolock(wbuf) : 0;
		mutex_unlock(&wbuf->io_mutex);
		if (err) {
			ubifs_ro_mode(c, err);
			return err;
		}
	}
	return 0;
}

// The background half of the timer: flushes the buffers whose need_sync the callback has set.
int ubifs_bg_wbufs_sync(ubifs_fs_info *c)
{
	ubifs_assert(!read_only(c));
	if (!c->need_wbuf_sync)
		return 0;
	// Cleared before the buffers are visited, so that a timer expiring during the loop sets it
	// again and is seen on the next call.
	c->need_wbuf_sync = 0;

	int err = 0;
	if (c->ro_error) {
		err = -EROFS;
	} else {
		for (int i = 0; i < c->jhead_cnt; i++) {
			ubifs_wbuf *wbuf = &c->jheads[i].wbuf;
			_cond_resched();
			/* Its holder is changing the buffer anyway. */
			if (mutex_is_locked(&wbuf->io_mutex))
				continue;
			mutex_lock(&wbuf->io_mutex);
			// An append or sync that held the lock before may have cleared it, in which case the
			// buffer is empty or its timer has started anew.
			if (!wbuf->need_sync) {
				mutex_unlock(&wbuf->io_mutex);
				continue;
			}
			err = ubifs_wbuf_sync_nolock(wbuf);
			mutex_unlock(&wbuf->io_mutex);
			if (err) {
				ubifs_err("cannot sync write-buffer, error %d", err);
				ubifs_ro_mode(c, err);
				break;
			}
		}
		if (!err)
			return 0;
	}
	/* No more timers: they would only repeat the error. */
	for (int i = 0; i < c->jhead_cnt; i++) {
		ubifs_wbuf *wbuf = &c->jheads[i].wbuf;
		// Waits for the holder this time, unlike the loop above: no buffer may be passed over, or
		// its timer would stay armed.
		mutex_lock(&wbuf->io_mutex);
		cancel_wbuf_timer_nolock(wbuf);
		mutex_unlock(&wbuf->io_mutex);
	}
	return err;
}
