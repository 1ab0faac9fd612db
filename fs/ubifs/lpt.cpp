/*
 * The LEB properties tree: its geometry, the bit-packed node format, the
 * initial tree of a new filesystem, and reading the tree into memory on
 * demand, with copy-on-write of nodes a commit is writing.
 */
#include <qarno/bitops.h>
#include <qarno/crc16.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "ubifs.h"

namespace {

// The size calc_dflt_lpt_geom starts from before it grows the area to fit.
constexpr int UBIFS_MIN_LPT_LEBS = 2;

// Each packed node begins with its CRC and type; in the big model pnodes and nnodes carry their
// number after these.
constexpr int LPT_HDR_BITS = UBIFS_LPT_CRC_BITS + UBIFS_LPT_TYPE_BITS;

int bits_to_bytes(int bits) { return (bits + 7) / 8; }
int div_up(int n, int d) { return (n + d - 1) / d; }
// Zeroed memory matters here: LEB number 0 means no LEB, a null child means not loaded, and clear
// flags mean a clean node.
void *zalloc(size_t size) { return kmalloc(size, GFP_NOFS | __GFP_ZERO); }

/* The geometry shared by mount and creation, from the volume and LPT sizes. */
void do_calc_lpt_geom(ubifs_fs_info *c)
{
	// The height is set for the size the volume may grow to. With 980 main LEBs, leb_cnt 1000 and
	// max_leb_cnt 2000, that is 1980 LEBs or 495 pnodes, and a height of 5, since 4^5 = 1024
	// covers them and 4^4 = 256 does not.
	int max_pnode_cnt = div_up(c->main_lebs + c->max_leb_cnt - c->leb_cnt, UBIFS_LPT_FANOUT);
	c->lpt_hght = 1;
	for (int cap = UBIFS_LPT_FANOUT; cap < max_pnode_cnt; cap <<= UBIFS_LPT_FANOUT_SHIFT)
		c->lpt_hght++;

	c->pnode_cnt = div_up(c->main_lebs, UBIFS_LPT_FANOUT);
	// The nodes themselves are counted for the present size, one row per level: 980 main LEBs make
	// 245 pnodes, and at height 5 the rows hold 62, 16, 4, 1 and 1 nnodes, 84 in all.
	int n = div_up(c->pnode_cnt, UBIFS_LPT_FANOUT);
	c->nnode_cnt = n;
	for (int i = 1; i < c->lpt_hght; i++) {
		n = div_up(n, UBIFS_LPT_FANOUT);
		c->nnode_cnt += n;
	}

	// Free and dirty space are stored in units of 8 bytes, which saves three bits. A LEB of 131072
	// bytes needs 15 bits, as the largest value is 16384.
	c->space_bits = fls(unsigned(c->leb_size)) - 3;
	// Sized for the value lpt_lebs itself, not lpt_lebs - 1, because ubifs_pack_nnode writes that
	// value for a branch without a child.
	c->lpt_lnum_bits = fls(unsigned(c->lpt_lebs));
	c->lpt_offs_bits = fls(unsigned(c->leb_size - 1));
	c->lpt_spc_bits = fls(unsigned(c->leb_size));
	c->pcnt_bits = fls(unsigned(div_up(c->max_leb_cnt, UBIFS_LPT_FANOUT) - 1));
	c->lnum_bits = fls(unsigned(c->max_leb_cnt - 1));

	int num_bits = c->big_lpt ? c->pcnt_bits : 0;
	// Each LEB takes two space fields and one index bit. With a 20-bit header, space_bits 15 and
	// no number, that is 20 + 4 * 31 = 144 bits, or 18 bytes.
	c->pnode_sz = bits_to_bytes(LPT_HDR_BITS + num_bits + UBIFS_LPT_FANOUT * (2 * c->space_bits + 1));
	c->nnode_sz = bits_to_bytes(LPT_HDR_BITS + num_bits + UBIFS_LPT_FANOUT * (c->lpt_lnum_bits + c->lpt_offs_bits));
	c->ltab_sz = bits_to_bytes(LPT_HDR_BITS + 2 * c->lpt_lebs * c->lpt_spc_bits);
	c->lsave_sz = bits_to_bytes(LPT_HDR_BITS + c->lsave_cnt * c->lnum_bits);

	c->lpt_sz = (long long)c->pnode_cnt * c->pnode_sz + (long long)c->nnode_cnt * c->nnode_sz + c->ltab_sz;
	if (c->big_lpt)
		c->lpt_sz += c->lsave_sz;

	/* A node never straddles two LEBs, and every LEB's write ends on a whole I/O unit. */
	long long w = max_t(c->pnode_sz, c->nnode_sz);
	long long s = c->lpt_sz + w, total = w;
	// Allows w bytes of waste for each LEB used. With 250000 bytes of nodes, w 18 and LEBs of
	// 131072, two LEBs add 36; with 2048-byte units the rounding adds 1868, giving 251904 in all.
	while (s > c->leb_size) {
		s += w - c->leb_size;
		total += w;
	}
	total += (s + c->min_io_size - 1) / c->min_io_size * c->min_io_size - s;
	c->lpt_sz += total;
}

} // namespace

int ubifs_calc_lpt_geom(ubifs_fs_info *c)
{
	do_calc_lpt_geom(c);
	// An existing volume must have room for two whole copies of the tree, while a new one is laid
	// out with room for four.
	long long lebs_needed = (2 * c->lpt_sz + c->leb_size - 1) / c->leb_size;
	if (lebs_needed > c->lpt_lebs) {
		ubifs_err("too few LPT LEBs");
		return -EINVAL;
	}
	// The table is written as one node inside one LEB, so it can't be larger than that.
	if (c->ltab_sz > c->leb_size) {
		ubifs_err("LPT ltab too big");
		return -EINVAL;
	}
	c->check_lpt_free = c->big_lpt;
	return 0;
}

namespace {

/* The LPT size and model of a new filesystem: room for four copies of the tree. */
int calc_dflt_lpt_geom(ubifs_fs_info *c, int *main_lebs, int *big_lpt)
{
	// On entry *main_lebs counts the LEBs for the LPT and the main area together; on success it is
	// cut down to the main area. Both outputs stay untouched on failure.
	c->lpt_lebs = UBIFS_MIN_LPT_LEBS;
	c->main_lebs = *main_lebs - c->lpt_lebs;
	if (c->main_lebs <= 0)
		return -EINVAL;
	c->big_lpt = 0;
	do_calc_lpt_geom(c);
	// The big model is chosen when the small tree would not fit in one LEB. It adds node numbers
	// and the lsave table, so the sizes have to be worked out again.
	if (c->lpt_sz > c->leb_size) {
		c->big_lpt = 1;
		do_calc_lpt_geom(c);
	}
	// More LPT LEBs leave fewer main LEBs but lengthen ltab, so the size is worked out again until
	// it fits. lpt_lebs only grows here, and after 64 rounds without a fit the call fails.
	for (int i = 0; i < 64; i++) {
		long long lebs_needed = (4 * c->lpt_sz + c->leb_size - 1) / c->leb_size;
		if (lebs_needed > c->lpt_lebs) {
			c->lpt_lebs = int(lebs_needed);
			c->main_lebs = *main_lebs - c->lpt_lebs;
			if (c->main_lebs <= 0)
				return -EINVAL;
			do_calc_lpt_geom(c);
			continue;
		}
		if (c->ltab_sz > c->leb_size) {
			ubifs_err("LPT ltab too big");
			return -EINVAL;
		}
		*main_lebs = c->main_lebs;
		*big_lpt = c->big_lpt;
		return 0;
	}
	return -EINVAL;
}

} // namespace

/* The nnode number of a new tree's node at row (the root is row 0) and column. */
int calc_nnode_num(int row, int col)
{
	// A leading 1 is followed by two bits per level, the lowest digit of the column first. Row 2,
	// column 6 gives 1, then 1 * 4 + 2 = 6, then 6 * 4 + 1 = 25; the root is 1.
	int num = 1;
	while (row--) {
		num = (num << UBIFS_LPT_FANOUT_SHIFT) | (col & (UBIFS_LPT_FANOUT - 1));
		col >>= UBIFS_LPT_FANOUT_SHIFT;
	}
	return num;
}

namespace {

/* Writing a new tree's LEBs in turn: each one closed is padded to a whole I/O unit and written at once. */
struct dflt_writer {
	ubifs_fs_info *c;
	u8 *buf;
	// The LEB being filled and the bytes used in it so far.
	int lnum, len;

	// Needs c->ltab in place, since it records the LEB there. With 5000 bytes used and 2048-byte
	// units, 6144 are written: 1144 of padding count as dirty and the rest of the LEB as free.
	int close()
	{
		int alen = ubifs_align(len, c->min_io_size);
		c->ltab[lnum - c->lpt_first].free = c->leb_size - alen;
		c->ltab[lnum - c->lpt_first].dirty = alen - len;
		memset(buf + len, 0xff, size_t(alen - len));
		return ubifs_leb_change(c, lnum, buf, alen);
	}
	/* Room for sz more bytes, in the next LEB if this one is too full. */
	int make_room(int sz)
	{
		// A node that would cross the end of the LEB goes whole into the next one. The branch
		// positions in ubifs_create_dflt_lpt are worked out by the same test, so the two must stay
		// alike.
		if (len + sz <= c->leb_size)
			return 0;
		int err = close();
		lnum++;
		len = 0;
		return err;
	}
};

} // namespace

// Writes the pnodes first, then the nnodes level by level up to the root, then lsave for the big
// model, and ltab last. A parent can thus name the positions of children already placed, and ltab
// can describe LEBs already filled.
int ubifs_create_dflt_lpt(ubifs_fs_info *c, int *main_lebs, int lpt_first, int *lpt_lebs, int *big_lpt)
{
	int err = calc_dflt_lpt_geom(c, main_lebs, big_lpt);
	if (err)
		return err;
	*lpt_lebs = c->lpt_lebs;
	c->lpt_first = lpt_first;
	c->lpt_last = lpt_first + c->lpt_lebs - 1;
	// The main area takes the last *main_lebs LEBs of the volume.
	c->main_first = c->leb_cnt - *main_lebs;

	int *lsave = static_cast<int *>(kmalloc(sizeof(int) * size_t(c->lsave_cnt), GFP_KERNEL));
	ubifs_pnode *pnode = static_cast<ubifs_pnode *>(zalloc(sizeof(ubifs_pnode)));
	ubifs_nnode *nnode = static_cast<ubifs_nnode *>(zalloc(sizeof(ubifs_nnode)));
	u8 *buf = static_cast<u8 *>(vmalloc(size_t(c->leb_size)));
	ubifs_lpt_lprops *ltab = static_cast<ubifs_lpt_lprops *>(vmalloc(sizeof(ubifs_lpt_lprops) * size_t(c->lpt_lebs)));
	dflt_writer w = { c, buf, lpt_first, 0 };
	if (!lsave || !pnode || !nnode || !buf || !ltab) {
		err = -ENOMEM;
		goto out;
	}
	ubifs_assert(!c->ltab);
	// Lent to c for the time of the writing, because the writer and the pack functions work
	// through c; it is taken back before it is freed.
	c->ltab = ltab;
	for (int i = 0; i < c->lpt_lebs; i++)
		ltab[i] = { c->leb_size, 0, 0, 0 };

	{
		/* The first main LEB holds the root index node, the next the root inode; the rest are empty. */
		int node_sz = ubifs_align(UBIFS_IDX_NODE_SZ + UBIFS_BRANCH_SZ + UBIFS_SK_LEN, 8);
		int iopos = ubifs_align(node_sz, c->min_io_size);
		// Free space starts at the next whole I/O unit, and the gap up to it is dirty: a 48-byte
		// node in 2048-byte units would leave 2000 bytes dirty.
		pnode->lprops[0].free = c->leb_size - iopos;
		pnode->lprops[0].dirty = iopos - node_sz;
		pnode->lprops[0].flags = LPROPS_INDEX;
		iopos = ubifs_align(UBIFS_INO_NODE_SZ, c->min_io_size);
		pnode->lprops[1].free = c->leb_size - iopos;
		pnode->lprops[1].dirty = iopos - UBIFS_INO_NODE_SZ;
		pnode->lprops[2].free = pnode->lprops[3].free = c->leb_size;
		ubifs_pack_pnode(c, buf, pnode);
		w.len = c->pnode_sz;
		// The first pnode is packed by now, so its two used slots can be made empty as well, and
		// the same pnode then serves for all the others with just its number changed.
		pnode->lprops[0] = pnode->lprops[1] = pnode->lprops[2];

		for (int i = 1; i < c->pnode_cnt; i++) {
			err = w.make_room(c->pnode_sz);
			if (err)
				goto out;
			pnode->num = i;
			ubifs_pack_pnode(c, buf + w.len, pnode);
			w.len += c->pnode_sz;
		}

		/* Each level's branches take the nodes of the level below in the order they were written. */
		int row = 0;
		// Finds the row of the lowest nnodes, with the root as row 0. For 245 pnodes cap passes 4,
		// 16 and 64 and stops at 256, so the rows run from 3 down to 0.
		for (int cap = UBIFS_LPT_FANOUT; cap < c->pnode_cnt; cap <<= UBIFS_LPT_FANOUT_SHIFT)
			row++;
		// blnum and boffs walk over the children in the order they were written, bsz is the size
		// of a child and bcnt how many are still without a parent.
		int bcnt = c->pnode_cnt, cnt = c->pnode_cnt, blnum = lpt_first, boffs = 0, bsz = c->pnode_sz;
		for (;;) {
			cnt = div_up(cnt, UBIFS_LPT_FANOUT);
			for (int i = 0; i < cnt; i++) {
				err = w.make_room(c->nnode_sz);
				if (err)
					goto out;
				for (ubifs_nbranch &b : nnode->nbranch) {
					// The children have run out, and LEB number 0 marks the remaining branches as
					// having none.
					if (!bcnt) {
						b.lnum = b.offs = 0;
						continue;
					}
					if (boffs + bsz > c->leb_size) {
						blnum++;
						boffs = 0;
					}
					b.lnum = blnum;
					b.offs = boffs;
					boffs += bsz;
					bcnt--;
				}
				nnode->num = calc_nnode_num(row, i);
				ubifs_pack_nnode(c, buf + w.len, nnode);
				// A level of a single node is the root, and its position is what the mount needs
				// to find the tree.
				if (cnt == 1) {
					c->lpt_lnum = w.lnum;
					c->lpt_offs = w.len;
				}
				w.len += c->nnode_sz;
			}
			if (cnt == 1)
				break;
			// The nodes just written are the next level's children. The walk needs no reset, as
			// the first of them lies right after the last node of the level before.
			bcnt = cnt;
			bsz = c->nnode_sz;
			row--;
		}

		if (c->big_lpt) {
			err = w.make_room(c->lsave_sz);
			if (err)
				goto out;
			c->lsave_lnum = w.lnum;
			c->lsave_offs = w.len;
			// Lists the main LEBs from the first on; when lsave has more entries than there are
			// LEBs, the rest repeat the first, which keeps each entry in range.
			for (int i = 0; i < c->lsave_cnt; i++)
				lsave[i] = i < *main_lebs ? c->main_first + i : c->main_first;
			ubifs_pack_lsave(c, buf + w.len, lsave);
			w.len += c->lsave_sz;
		}

		err = w.make_room(c->ltab_sz);
		if (err)
			goto out;
		c->ltab_lnum = w.lnum;
		c->ltab_offs = w.len;
		/* The LEB table records its own LEB's padding too, so it is set before it is packed. */
		int len = w.len + c->ltab_sz, alen = ubifs_align(len, c->min_io_size);
		ltab[w.lnum - lpt_first].free = c->leb_size - alen;
		ltab[w.lnum - lpt_first].dirty = alen - len;
		ubifs_pack_ltab(c, buf + w.len, ltab);
		// From the same length close() works out the same free and dirty values again, so the
		// packed table and the one in memory agree.
		w.len = len;
		err = w.close();
		if (err)
			goto out;
		// The next free place in the LPT area is the first whole unit after the table.
		c->nhead_lnum = w.lnum;
		c->nhead_offs = alen;
	}
out:
	// Reached on success and on failure alike. The table is freed below, so c must not keep
	// pointing at it.
	c->ltab = nullptr;
	kfree(lsave);
	kfree(pnode);
	kfree(nnode);
	vfree(buf);
	vfree(ltab);
	return err;
}

/* Fields run from the least significant bit up; the first field in a byte sets it, later ones are ORed in. */
void ubifs_pack_bits(u8 **addr, int *pos, u32 val, int nrbits)
{
	ubifs_assert(nrbits > 0 && nrbits <= 32);
	ubifs_assert(nrbits == 32 || val < (1u << nrbits));
	u8 *p = *addr;
	int b = *pos;
	// A field of 32 bits starting at bit 7 spans 39 bits, hence the 64-bit value.
	u64 v = u64(val) << b;
	// Counts the bytes the field touches: 15 bits from bit 6 end at bit 21, so three bytes are
	// written, the address moves on by two and the next field starts at bit 5.
	int bytes = (nrbits + b + 7) / 8;
	p[0] = b ? u8(p[0] | u8(v)) : u8(v);
	for (int i = 1; i < bytes; i++)
		p[i] = u8(v >> (8 * i));
	*addr = p + (nrbits + b) / 8;
	*pos = (nrbits + b) % 8;
}

// Reads the fields back in the order they were packed, moving addr and pos on in the same way.
// Just the bytes the field touches are read, so the last field does not run past the node.
u32 ubifs_unpack_bits(const u8 **addr, int *pos, int nrbits)
{
	ubifs_assert(nrbits > 0 && nrbits <= 32);
	const u8 *p = *addr;
	int b = *pos;
	int bytes = (nrbits + b + 7) / 8;
	u64 v = 0;
	for (int i = 0; i < bytes; i++)
		v |= u64(p[i]) << (8 * i);
	*addr = p + (nrbits + b) / 8;
	*pos = (nrbits + b) % 8;
	return u32((v >> b) & ((u64(1) << nrbits) - 1));
}

namespace {

u8 *after_crc(void *buf) { return static_cast<u8 *>(buf) + UBIFS_LPT_CRC_BYTES; }
const u8 *after_crc(const void *buf) { return static_cast<const u8 *>(buf) + UBIFS_LPT_CRC_BYTES; }

/* The CRC goes over everything after itself. */
void pack_crc(void *buf, int len)
{
	// Must come after all fields are packed, with len the full node size, since the reader checks
	// the same range.
	u8 *addr = static_cast<u8 *>(buf);
	int pos = 0;
	u16 crc = crc16(0xFFFF, after_crc(buf), size_t(len - UBIFS_LPT_CRC_BYTES));
	ubifs_pack_bits(&addr, &pos, crc, UBIFS_LPT_CRC_BITS);
}

int check_lpt_crc(const void *buf, int len)
{
	const u8 *addr = static_cast<const u8 *>(buf);
	int pos = 0;
	u16 crc = u16(ubifs_unpack_bits(&addr, &pos, UBIFS_LPT_CRC_BITS));
	u16 calc = crc16(0xFFFF, after_crc(buf), size_t(len - UBIFS_LPT_CRC_BYTES));
	if (crc != calc) {
		ubifs_err("invalid crc in LPT node: crc %hx calc %hx", crc, calc);
		dump_stack();
		return -EINVAL;
	}
	return 0;
}

// Moves addr and pos past the type, so the caller's first own field comes next. Callers give up on
// a mismatch, before they take the other bits for fields.
int check_lpt_type(const u8 **addr, int *pos, int type)
{
	int node_type = int(ubifs_unpack_bits(addr, pos, UBIFS_LPT_TYPE_BITS));
	if (node_type != type) {
		ubifs_err("invalid type (%d) in LPT node type %d", node_type, type);
		dump_stack();
		return -EINVAL;
	}
	return 0;
}

// The CRC is checked after the fields are stored, so pnode may hold wrong values when an error
// comes back. LEB numbers are not in the packed form; set_pnode_lnum supplies them.
int unpack_pnode(const ubifs_fs_info *c, const void *buf, ubifs_pnode *pnode)
{
	const u8 *addr = after_crc(buf);
	int pos = 0;
	int err = check_lpt_type(&addr, &pos, UBIFS_LPT_PNODE);
	if (err)
		return err;
	if (c->big_lpt)
		pnode->num = int(ubifs_unpack_bits(&addr, &pos, c->pcnt_bits));
	for (ubifs_lprops &lp : pnode->lprops) {
		lp.free = int(ubifs_unpack_bits(&addr, &pos, c->space_bits)) << 3;
		lp.dirty = int(ubifs_unpack_bits(&addr, &pos, c->space_bits)) << 3;
		// Of the flags only the index bit is kept on the media. A LEB read back is therefore not
		// taken, and its category is worked out afresh from the space values.
		lp.flags = ubifs_unpack_bits(&addr, &pos, 1) ? LPROPS_INDEX : 0;
		lp.flags |= ubifs_categorize_lprops(c, &lp);
	}
	return check_lpt_crc(buf, c->pnode_sz);
}

int unpack_ltab(const ubifs_fs_info *c, const void *buf)
{
	const u8 *addr = after_crc(buf);
	int pos = 0;
	int err = check_lpt_type(&addr, &pos, UBIFS_LPT_LTAB);
	if (err)
		return err;
	for (int i = 0; i < c->lpt_lebs; i++) {
		int free = int(ubifs_unpack_bits(&addr, &pos, c->lpt_spc_bits));
		int dirty = int(ubifs_unpack_bits(&addr, &pos, c->lpt_spc_bits));
		// The bit fields can hold more than a LEB: for 131072 bytes they have 18 bits and reach
		// 262143. Each value and the sum are therefore checked.
		if (free > c->leb_size || dirty > c->leb_size || free + dirty > c->leb_size)
			return -EINVAL;
		c->ltab[i] = { free, dirty, 0, 0 };
	}
	return check_lpt_crc(buf, c->ltab_sz);
}

int unpack_lsave(const ubifs_fs_info *c, const void *buf)
{
	const u8 *addr = after_crc(buf);
	int pos = 0;
	int err = check_lpt_type(&addr, &pos, UBIFS_LPT_LSAVE);
	if (err)
		return err;
	for (int i = 0; i < c->lsave_cnt; i++) {
		int lnum = int(ubifs_unpack_bits(&addr, &pos, c->lnum_bits));
		/* An image maker lists LEBs up to the size the volume may grow to: those are skipped, not refused. */
		if (lnum < c->main_first || lnum >= c->max_leb_cnt)
			return -EINVAL;
		c->lsave[i] = lnum;
	}
	return check_lpt_crc(buf, c->lsave_sz);
}

// Checks what was read against its place in the tree. In the big model the stored number must be
// the one that follows from the parent, so a node read from a wrong position is refused.
int validate_nnode(const ubifs_fs_info *c, const ubifs_nnode *nnode, const ubifs_nnode *parent, int iip)
{
	if (c->big_lpt && nnode->num != ubifs_calc_nnode_num_from_parent(c, parent, iip))
		return -EINVAL;
	// The node's own level is not filled in yet, so it comes from the parent. It decides whether
	// the children are pnodes, under level 1, or nnodes, and with that the last offset at which a
	// child still fits.
	int lvl = parent ? parent->level - 1 : c->lpt_hght;
	if (lvl < 1)
		return 0;
	int max_offs = c->leb_size - (lvl == 1 ? c->pnode_sz : c->nnode_sz);
	for (const ubifs_nbranch &b : nnode->nbranch) {
		if (b.lnum == 0) {
			if (b.offs != 0)
				return -EINVAL;
			continue;
		}
		if (b.lnum < c->lpt_first || b.lnum > c->lpt_last || b.offs < 0 || b.offs > max_offs)
			return -EINVAL;
	}
	return 0;
}

int validate_pnode(const ubifs_fs_info *c, const ubifs_pnode *pnode, const ubifs_nnode *parent, int iip)
{
	if (c->big_lpt && pnode->num != ubifs_calc_pnode_num_from_parent(c, parent, iip))
		return -EINVAL;
	for (const ubifs_lprops &lp : pnode->lprops) {
		// Free space must be whole I/O units, as writes end on one, while dirty space needs to be
		// a multiple of 8 only. Each may be in range and the sum still too large: 126976 free and
		// 8192 dirty exceed 131072.
		if (lp.free < 0 || lp.free > c->leb_size || lp.free % c->min_io_size || (lp.free & 7))
			return -EINVAL;
		if (lp.dirty < 0 || lp.dirty > c->leb_size || (lp.dirty & 7))
			return -EINVAL;
		if (lp.dirty + lp.free > c->leb_size)
			return -EINVAL;
	}
	return 0;
}

/* Slots past the end of the volume keep LEB number 0. */
void set_pnode_lnum(const ubifs_fs_info *c, ubifs_pnode *pnode)
{
	// With main_first 20, pnode 3 describes LEBs 32 to 35. If leb_cnt is 34, the last two slots
	// stay 0, and the loops over a pnode's records stop at the first 0.
	int lnum = c->main_first + pnode->num * UBIFS_LPT_FANOUT;
	for (ubifs_lprops &lp : pnode->lprops) {
		if (lnum >= c->leb_cnt)
			return;
		lp.lnum = lnum++;
	}
}

/* A pnode never written describes four empty LEBs. */
void empty_pnode(const ubifs_fs_info *c, ubifs_pnode *pnode)
{
	// Expects zeroed memory: dirty space and the index flag are not set here, so each LEB comes
	// out as LPROPS_EMPTY.
	for (ubifs_lprops &lp : pnode->lprops) {
		lp.free = c->leb_size;
		lp.flags = ubifs_categorize_lprops(c, &lp);
	}
}

/* Reads the child pnode at iip of parent into pnode, unlinked; an error is reported with the position, as func's. */
int read_pnode_into(ubifs_fs_info *c, ubifs_nnode *parent, int iip, ubifs_pnode *pnode, const char *func)
{
	const ubifs_nbranch *branch = &parent->nbranch[iip];
	int lnum = branch->lnum, offs = branch->offs, err = 0;
	if (lnum == 0) {
		empty_pnode(c, pnode);
		// In the big model the number is checked below, so a pnode made up here needs it set
		// first.
		if (c->big_lpt)
			pnode->num = ubifs_calc_pnode_num_from_parent(c, parent, iip);
	} else {
		// All node reads share lpt_node_buf, so its content must be unpacked before the next read.
		err = ubifs_leb_read(c, lnum, c->lpt_node_buf, offs, c->pnode_sz, 1);
		if (!err)
			err = unpack_pnode(c, c->lpt_node_buf, pnode);
	}
	if (!err)
		err = validate_pnode(c, pnode, parent, iip);
	if (err) {
		ubifs_err_for(func, "error %d reading pnode at %d:%d", err, lnum, offs);
		ubifs_dump_pnode(c, pnode, parent, iip);
		dump_stack();
		printk(KERN_ERR "calc num: %d\n", ubifs_calc_pnode_num_from_parent(c, parent, iip));
		return err;
	}
	if (!c->big_lpt)
		pnode->num = ubifs_calc_pnode_num_from_parent(c, parent, iip);
	// Links the pnode upwards only. The caller decides whether the parent gets to point back at
	// it, which is how a scan can read a pnode without adding it to the tree.
	pnode->parent = parent;
	pnode->iip = iip;
	set_pnode_lnum(c, pnode);
	return 0;
}

/* Reads the nnode at iip of parent (the root when none) into nnode, unlinked; an error is reported as func's. */
int read_nnode_into(ubifs_fs_info *c, ubifs_nnode *parent, int iip, ubifs_nnode *nnode, const char *func)
{
	int lnum = parent ? parent->nbranch[iip].lnum : c->lpt_lnum;
	int offs = parent ? parent->nbranch[iip].offs : c->lpt_offs;
	int err = 0;
	// No nnode was written here. It stays zeroed, so its own branches have LEB number 0 too and
	// everything below reads as empty LEBs.
	if (lnum == 0) {
		if (c->big_lpt)
			nnode->num = ubifs_calc_nnode_num_from_parent(c, parent, iip);
	} else {
		err = ubifs_leb_read(c, lnum, c->lpt_node_buf, offs, c->nnode_sz, 1);
		if (!err)
			err = ubifs_unpack_nnode(c, c->lpt_node_buf, nnode);
	}
	if (!err)
		err = validate_nnode(c, nnode, parent, iip);
	if (err) {
		ubifs_err_for(func, "error %d reading nnode at %d:%d", err, lnum, offs);
		dump_stack();
		return err;
	}
	if (!c->big_lpt)
		nnode->num = ubifs_calc_nnode_num_from_parent(c, parent, iip);
	// Levels count down from lpt_hght at the root to 1 for the nnodes above the pnodes.
	nnode->level = parent ? parent->level - 1 : c->lpt_hght;
	nnode->parent = parent;
	nnode->iip = iip;
	return 0;
}

/* A newly linked pnode's LEBs join their categories. */
void update_cats(ubifs_fs_info *c, ubifs_pnode *pnode)
{
	for (ubifs_lprops &lp : pnode->lprops) {
		if (!lp.lnum)
			return;
		ubifs_add_to_cat(c, &lp, lp.flags & LPROPS_CAT_MASK);
	}
}

// Links the pnode into the tree but leaves its LEBs out of the categories; ubifs_get_pnode adds
// them right after.
int read_pnode(ubifs_fs_info *c, ubifs_nnode *parent, int iip)
{
	ubifs_pnode *pnode = static_cast<ubifs_pnode *>(zalloc(sizeof(ubifs_pnode)));
	if (!pnode)
		return -ENOMEM;
	int err = read_pnode_into(c, parent, iip, pnode, "ubifs_get_pnode");
	if (err) {
		kfree(pnode);
		return err;
	}
	parent->nbranch[iip].pnode = pnode;
	c->pnodes_loaded++;
	return 0;
}

void add_pnode_dirt(ubifs_fs_info *c, const ubifs_pnode *pnode)
{
	ubifs_add_lpt_dirt(c, pnode->parent->nbranch[pnode->iip].lnum, c->pnode_sz);
}

/* The nnode to change: itself, or a dirty copy in its place when a commit is writing it. */
ubifs_nnode *dirty_cow_nnode(ubifs_fs_info *c, ubifs_nnode *nnode)
{
	if (!test_bit(COW_CNODE, &nnode->flags)) {
		// The node's place on the media becomes dirty once, at its first change. Further changes
		// find the bit set and must not count it again.
		if (!test_and_set_bit(DIRTY_CNODE, &nnode->flags)) {
			c->dirty_nn_cnt++;
			ubifs_add_nnode_dirt(c, nnode);
		}
		return nnode;
	}
	ubifs_nnode *n = static_cast<ubifs_nnode *>(kmemdup(nnode, sizeof(*nnode), GFP_NOFS));
	if (!n)
		return static_cast<ubifs_nnode *>(ERR_PTR(-ENOMEM));
	// The old node stays in the commit's list through cnext; the copy belongs to none.
	n->cnext = nullptr;
	__set_bit(DIRTY_CNODE, &n->flags);
	__clear_bit(COW_CNODE, &n->flags);
	// Loaded children still point at the old node, which is going to be freed, so they are moved
	// over to the copy.
	for (ubifs_nbranch &b : n->nbranch)
		if (b.cnode)
			b.cnode->parent = n;
	ubifs_assert(!test_bit(OBSOLETE_CNODE, &nnode->flags));
	// The commit still needs the old node, so it is only marked here and
	// ubifs_free_obsolete_cnodes frees it later.
	set_bit(OBSOLETE_CNODE, &nnode->flags);
	c->dirty_nn_cnt++;
	ubifs_add_nnode_dirt(c, nnode);
	if (nnode->parent)
		nnode->parent->nbranch[n->iip].nnode = n;
	else
		c->lpt_root = n;
	return n;
}

ubifs_pnode *dirty_cow_pnode(ubifs_fs_info *c, ubifs_pnode *pnode)
{
	if (!test_bit(COW_CNODE, &pnode->flags)) {
		if (!test_and_set_bit(DIRTY_CNODE, &pnode->flags)) {
			c->dirty_pn_cnt++;
			add_pnode_dirt(c, pnode);
		}
		return pnode;
	}
	ubifs_pnode *p = static_cast<ubifs_pnode *>(kmemdup(pnode, sizeof(*pnode), GFP_NOFS));
	if (!p)
		return static_cast<ubifs_pnode *>(ERR_PTR(-ENOMEM));
	p->cnext = nullptr;
	__set_bit(DIRTY_CNODE, &p->flags);
	__clear_bit(COW_CNODE, &p->flags);
	// Heaps and lists point at the records themselves, so each one has to be switched to the copy.
	// Slots past the end of the volume are in no category.
	for (int i = 0; i < UBIFS_LPT_FANOUT && p->lprops[i].lnum; i++)
		ubifs_replace_cat(c, &pnode->lprops[i], &p->lprops[i]);
	ubifs_assert(!test_bit(OBSOLETE_CNODE, &pnode->flags));
	set_bit(OBSOLETE_CNODE, &pnode->flags);
	c->dirty_pn_cnt++;
	add_pnode_dirt(c, pnode);
	pnode->parent->nbranch[p->iip].pnode = p;
	return p;
}

} // namespace

// Walks the ring of nodes a commit was writing, freeing those replaced meanwhile and unlinking the
// others, which are still part of the tree.
void ubifs_free_obsolete_cnodes(ubifs_fs_info *c)
{
	ubifs_cnode *cnext = c->lpt_cnext;
	if (!cnext)
		return;
	do {
		ubifs_cnode *cnode = cnext;
		// Read before the node may be freed. The loop ends on comparing pointers with the ring's
		// start, so a freed first node is not looked into again.
		cnext = cnode->cnext;
		if (test_bit(OBSOLETE_CNODE, &cnode->flags))
			kfree(cnode);
		else
			cnode->cnext = nullptr;
	} while (cnext != c->lpt_cnext);
	c->lpt_cnext = nullptr;
}

namespace {

/* The children of nnode and all below them; nnode itself stays. */
void free_subtree(ubifs_nnode *nnode)
{
	for (ubifs_nbranch &b : nnode->nbranch) {
		if (!b.cnode)
			continue;
		// Level 1 has pnodes for children, and those have nothing below them. The depth of the
		// recursion is bounded by the tree's height.
		if (nnode->level > 1)
			free_subtree(b.nnode);
		kfree(b.cnode);
		b.cnode = nullptr;
	}
}

int read_ltab(ubifs_fs_info *c)
{
	void *buf = vmalloc(size_t(c->ltab_sz));
	if (!buf)
		return -ENOMEM;
	int err = ubifs_leb_read(c, c->ltab_lnum, buf, c->ltab_offs, c->ltab_sz, 1);
	if (!err)
		err = unpack_ltab(c, buf);
	vfree(buf);
	return err;
}

/* The saved LEBs' pnodes come into memory, so their LEBs are in the categories at once. */
int read_lsave(ubifs_fs_info *c)
{
	void *buf = vmalloc(size_t(c->lsave_sz));
	if (!buf)
		return -ENOMEM;
	int err = ubifs_leb_read(c, c->lsave_lnum, buf, c->lsave_offs, c->lsave_sz, 1);
	if (!err)
		err = unpack_lsave(c, buf);
	vfree(buf);
	for (int i = 0; !err && i < c->lsave_cnt; i++) {
		if (c->lsave[i] >= c->leb_cnt)
			continue;
		// The record itself is not used; the lookup loads the pnode and files its LEBs.
		const ubifs_lprops *lprops = ubifs_lpt_lookup(c, c->lsave[i]);
		if (IS_ERR(lprops))
			err = int(PTR_ERR(lprops));
	}
	return err;
}

// A failure returns with whatever was allocated so far still in c; ubifs_lpt_init releases it
// through ubifs_lpt_free.
int lpt_init_rd(ubifs_fs_info *c)
{
	c->ltab = static_cast<ubifs_lpt_lprops *>(vmalloc(sizeof(ubifs_lpt_lprops) * size_t(c->lpt_lebs)));
	// Holds one packed node of either kind.
	c->lpt_node_buf = kmalloc(size_t(max_t(c->pnode_sz, c->nnode_sz)), GFP_KERNEL);
	if (!c->ltab || !c->lpt_node_buf)
		return -ENOMEM;
	for (ubifs_lpt_heap &heap : c->lpt_heap) {
		heap.arr = static_cast<ubifs_lprops **>(kmalloc(sizeof(ubifs_lprops *) * LPT_HEAP_SZ, GFP_KERNEL));
		if (!heap.arr)
			return -ENOMEM;
		heap.cnt = 0;
		heap.max_cnt = LPT_HEAP_SZ;
	}
	c->dirty_idx.arr = static_cast<ubifs_lprops **>(kmalloc(sizeof(ubifs_lprops *) * LPT_HEAP_SZ, GFP_KERNEL));
	if (!c->dirty_idx.arr)
		return -ENOMEM;
	c->dirty_idx.cnt = 0;
	c->dirty_idx.max_cnt = LPT_HEAP_SZ;
	return read_ltab(c);
}

int lpt_init_wr(ubifs_fs_info *c)
{
	c->ltab_cmt = static_cast<ubifs_lpt_lprops *>(vmalloc(sizeof(ubifs_lpt_lprops) * size_t(c->lpt_lebs)));
	c->lpt_buf = vmalloc(size_t(c->leb_size));
	if (!c->ltab_cmt || !c->lpt_buf)
		return -ENOMEM;
	if (c->big_lpt) {
		c->lsave = static_cast<int *>(kmalloc(sizeof(int) * size_t(c->lsave_cnt), GFP_NOFS));
		if (!c->lsave)
			return -ENOMEM;
		int err = read_lsave(c);
		if (err)
			return err;
	}
	for (int i = 0; i < c->lpt_lebs; i++) {
		// LPT LEBs that the table shows as wholly free are unmapped. This reads c->ltab, which
		// lpt_init_rd must have loaded before.
		if (c->ltab[i].free != c->leb_size)
			continue;
		int err = ubifs_leb_unmap(c, i + c->lpt_first);
		if (err)
			return err;
	}
	return 0;
}

/* One path entry of a scan: a node of the tree, or a copy read from flash and not linked in. */
struct lpt_scan_node {
	union {
		ubifs_nnode nnode;
		ubifs_pnode pnode;
	};
	int in_tree;
	ubifs_cnode *ptr;
};

// Takes the node from the tree when it is loaded and otherwise reads it into the path entry, so
// that a long scan does not fill the memory with nodes. The entry is reused, hence the clearing
// before the read.
ubifs_nnode *scan_get_nnode(ubifs_fs_info *c, lpt_scan_node *path, ubifs_nnode *parent, int iip)
{
	ubifs_nnode *nnode = parent->nbranch[iip].nnode;
	if (nnode) {
		path->in_tree = 1;
		path->ptr = nnode;
		return nnode;
	}
	nnode = &path->nnode;
	memset(nnode, 0, sizeof(*nnode));
	path->in_tree = 0;
	path->ptr = nnode;
	int err = read_nnode_into(c, parent, iip, nnode, "ubifs_lpt_scan_nolock");
	return err ? static_cast<ubifs_nnode *>(ERR_PTR(err)) : nnode;
}

ubifs_pnode *scan_get_pnode(ubifs_fs_info *c, lpt_scan_node *path, ubifs_nnode *parent, int iip)
{
	ubifs_pnode *pnode = parent->nbranch[iip].pnode;
	if (pnode) {
		path->in_tree = 1;
		path->ptr = pnode;
		return pnode;
	}
	pnode = &path->pnode;
	memset(pnode, 0, sizeof(*pnode));
	path->in_tree = 0;
	path->ptr = pnode;
	int err = read_pnode_into(c, parent, iip, pnode, "ubifs_lpt_scan_nolock");
	return err ? static_cast<ubifs_pnode *>(ERR_PTR(err)) : pnode;
}

/* Links the path's copies into the tree, top first, so that the properties at its end stay in memory. */
int scan_keep(ubifs_fs_info *c, lpt_scan_node *path, ubifs_lprops **lprops)
{
	int h;
	for (h = 1; h < c->lpt_hght; h++) {
		if (path[h].in_tree)
			continue;
		ubifs_nnode *nnode = static_cast<ubifs_nnode *>(kmemdup(&path[h].nnode, sizeof(ubifs_nnode), GFP_NOFS));
		if (!nnode)
			return -ENOMEM;
		// The parent is a lasting node by now, because the loop goes from the top down and has
		// already replaced any copy above this one.
		nnode->parent->nbranch[nnode->iip].nnode = nnode;
		path[h].ptr = nnode;
		path[h].in_tree = 1;
		// The next entry still points at the copy in the path, which goes away with the scan, and
		// its own duplicate below would inherit that pointer.
		path[h + 1].ptr->parent = nnode;
	}
	if (path[h].in_tree) {
		// The pnode was in memory already, but its record may have been pushed out of a full heap
		// and gets another try.
		ubifs_ensure_cat(c, *lprops);
		return 0;
	}
	// The slot is worked out against the path's copy, so that *lprops can be pointed at the same
	// slot of the lasting pnode.
	int iip = int(*lprops - path[h].pnode.lprops);
	ubifs_pnode *pnode = static_cast<ubifs_pnode *>(kmemdup(&path[h].pnode, sizeof(ubifs_pnode), GFP_NOFS));
	if (!pnode)
		return -ENOMEM;
	pnode->parent->nbranch[pnode->iip].pnode = pnode;
	path[h].ptr = pnode;
	path[h].in_tree = 1;
	update_cats(c, pnode);
	c->pnodes_loaded++;
	*lprops = &pnode->lprops[iip];
	return 0;
}

} // namespace

int ubifs_calc_nnode_num_from_parent(const ubifs_fs_info *c, const ubifs_nnode *parent, int iip)
{
	if (!parent)
		return 1;
	// The parent's leading 1 is replaced by the child's two bits with a new leading 1 above them.
	// A parent 5 one level under the root has shft 2: 5 ^ 4 = 1, and child 2 gives 1 | 6 << 2 =
	// 25, as calc_nnode_num does for row 2, column 6.
	int shft = (c->lpt_hght - parent->level) * 2;
	int num = parent->num ^ (1 << shft);
	return num | ((UBIFS_LPT_FANOUT + iip) << shft);
}

int ubifs_calc_pnode_num_from_parent(const ubifs_fs_info *c, const ubifs_nnode *parent, int iip)
{
	int num = 0, pnum = parent->num;
	// An nnode number holds its digits in the reverse of the order needed here, so they are turned
	// round. With height 3 and parent 25 the digits 1 and 2 make 6, and child 1 is pnode 6 * 4 + 1
	// = 25.
	for (int i = 1; i < c->lpt_hght; i++) {
		num = (num << UBIFS_LPT_FANOUT_SHIFT) | (pnum & (UBIFS_LPT_FANOUT - 1));
		pnum >>= UBIFS_LPT_FANOUT_SHIFT;
	}
	return (num << UBIFS_LPT_FANOUT_SHIFT) | iip;
}

void ubifs_pack_pnode(const ubifs_fs_info *c, void *buf, const ubifs_pnode *pnode)
{
	u8 *addr = after_crc(buf);
	int pos = 0;
	ubifs_pack_bits(&addr, &pos, UBIFS_LPT_PNODE, UBIFS_LPT_TYPE_BITS);
	if (c->big_lpt)
		ubifs_pack_bits(&addr, &pos, u32(pnode->num), c->pcnt_bits);
	for (const ubifs_lprops &lp : pnode->lprops) {
		// The low three bits are dropped, so both values must be multiples of 8, as
		// ubifs_change_lp makes them. The taken flag and the category are not stored.
		ubifs_pack_bits(&addr, &pos, u32(lp.free) >> 3, c->space_bits);
		ubifs_pack_bits(&addr, &pos, u32(lp.dirty) >> 3, c->space_bits);
		ubifs_pack_bits(&addr, &pos, (lp.flags & LPROPS_INDEX) ? 1 : 0, 1);
	}
	pack_crc(buf, c->pnode_sz);
}

void ubifs_pack_nnode(const ubifs_fs_info *c, void *buf, const ubifs_nnode *nnode)
{
	u8 *addr = after_crc(buf);
	int pos = 0;
	ubifs_pack_bits(&addr, &pos, UBIFS_LPT_NNODE, UBIFS_LPT_TYPE_BITS);
	if (c->big_lpt)
		ubifs_pack_bits(&addr, &pos, u32(nnode->num), c->pcnt_bits);
	for (const ubifs_nbranch &b : nnode->nbranch) {
		// A branch without a child is stored as the LEB after the area. With lpt_first 7 and
		// lpt_last 12 that is 13 - 7 = 6, and the reader turns 13 back into 0.
		int lnum = b.lnum ? b.lnum : c->lpt_last + 1;
		ubifs_pack_bits(&addr, &pos, u32(lnum - c->lpt_first), c->lpt_lnum_bits);
		ubifs_pack_bits(&addr, &pos, u32(b.offs), c->lpt_offs_bits);
	}
	pack_crc(buf, c->nnode_sz);
}

void ubifs_pack_ltab(const ubifs_fs_info *c, void *buf, const ubifs_lpt_lprops *ltab)
{
	u8 *addr = after_crc(buf);
	int pos = 0;
	ubifs_pack_bits(&addr, &pos, UBIFS_LPT_LTAB, UBIFS_LPT_TYPE_BITS);
	for (int i = 0; i < c->lpt_lebs; i++) {
		// Unlike in a pnode, the values go out in single bytes, as the padding after an LPT node
		// need not be a multiple of 8.
		ubifs_pack_bits(&addr, &pos, u32(ltab[i].free), c->lpt_spc_bits);
		ubifs_pack_bits(&addr, &pos, u32(ltab[i].dirty), c->lpt_spc_bits);
	}
	pack_crc(buf, c->ltab_sz);
}

void ubifs_pack_lsave(const ubifs_fs_info *c, void *buf, const int *lsave)
{
	u8 *addr = after_crc(buf);
	int pos = 0;
	ubifs_pack_bits(&addr, &pos, UBIFS_LPT_LSAVE, UBIFS_LPT_TYPE_BITS);
	for (int i = 0; i < c->lsave_cnt; i++)
		ubifs_pack_bits(&addr, &pos, u32(lsave[i]), c->lnum_bits);
	pack_crc(buf, c->lsave_sz);
}

int ubifs_unpack_nnode(const ubifs_fs_info *c, const void *buf, ubifs_nnode *nnode)
{
	const u8 *addr = after_crc(buf);
	int pos = 0;
	int err = check_lpt_type(&addr, &pos, UBIFS_LPT_NNODE);
	if (err)
		return err;
	if (c->big_lpt)
		nnode->num = int(ubifs_unpack_bits(&addr, &pos, c->pcnt_bits));
	for (ubifs_nbranch &b : nnode->nbranch) {
		int lnum = int(ubifs_unpack_bits(&addr, &pos, c->lpt_lnum_bits)) + c->lpt_first;
		b.lnum = lnum == c->lpt_last + 1 ? 0 : lnum;
		b.offs = int(ubifs_unpack_bits(&addr, &pos, c->lpt_offs_bits));
	}
	return check_lpt_crc(buf, c->nnode_sz);
}

int ubifs_unpack_pnode(const ubifs_fs_info *c, const void *buf, ubifs_pnode *pnode)
{
	return unpack_pnode(c, buf, pnode);
}

int ubifs_read_nnode(ubifs_fs_info *c, ubifs_nnode *parent, int iip)
{
	ubifs_nnode *nnode = static_cast<ubifs_nnode *>(zalloc(sizeof(ubifs_nnode)));
	if (!nnode) {
		ubifs_err("error %d reading nnode at %d:%d", -ENOMEM, parent ? parent->nbranch[iip].lnum : c->lpt_lnum,
			  parent ? parent->nbranch[iip].offs : c->lpt_offs);
		dump_stack();
		return -ENOMEM;
	}
	int err = read_nnode_into(c, parent, iip, nnode, __func__);
	if (err) {
		kfree(nnode);
		return err;
	}
	// Linked in only after a full and valid read, so a failed one leaves the tree as it was and
	// can be tried again.
	if (parent)
		parent->nbranch[iip].nnode = nnode;
	else
		c->lpt_root = nnode;
	return 0;
}

ubifs_nnode *ubifs_get_nnode(ubifs_fs_info *c, ubifs_nnode *parent, int iip)
{
	if (!parent->nbranch[iip].nnode) {
		int err = ubifs_read_nnode(c, parent, iip);
		if (err)
			return static_cast<ubifs_nnode *>(ERR_PTR(err));
	}
	return parent->nbranch[iip].nnode;
}

ubifs_pnode *ubifs_get_pnode(ubifs_fs_info *c, ubifs_nnode *parent, int iip)
{
	if (!parent->nbranch[iip].pnode) {
		int err = read_pnode(c, parent, iip);
		if (err)
			return static_cast<ubifs_pnode *>(ERR_PTR(err));
		// Done just once per load; adding a record twice would break its list or heap.
		update_cats(c, parent->nbranch[iip].pnode);
	}
	return parent->nbranch[iip].pnode;
}

// Follows two bits of the LEB's index per level, loading nodes as it goes. At height 2, index 27
// takes child 1 of the root, child 2 of that nnode and slot 3, since 16 + 8 + 3 = 27. lnum must
// lie in the main area, as it is not checked.
ubifs_lprops *ubifs_lpt_lookup(ubifs_fs_info *c, int lnum)
{
	if (!c->lpt_root) {
		int err = ubifs_read_nnode(c, nullptr, 0);
		if (err)
			return static_cast<ubifs_lprops *>(ERR_PTR(err));
	}
	ubifs_nnode *nnode = c->lpt_root;
	int i = lnum - c->main_first, shft = c->lpt_hght * UBIFS_LPT_FANOUT_SHIFT;
	for (int h = 1; h < c->lpt_hght; h++) {
		int iip = (i >> shft) & (UBIFS_LPT_FANOUT - 1);
		shft -= UBIFS_LPT_FANOUT_SHIFT;
		nnode = ubifs_get_nnode(c, nnode, iip);
		if (IS_ERR(nnode))
			return reinterpret_cast<ubifs_lprops *>(nnode);
	}
	ubifs_pnode *pnode = ubifs_get_pnode(c, nnode, (i >> shft) & (UBIFS_LPT_FANOUT - 1));
	if (IS_ERR(pnode))
		return reinterpret_cast<ubifs_lprops *>(pnode);
	return &pnode->lprops[i & (UBIFS_LPT_FANOUT - 1)];
}

// Like ubifs_lpt_lookup, but each node on the way is made changeable too, because a parent holds
// its children's positions. Pointers to records got earlier may be out of date afterwards if a
// node was copied.
ubifs_lprops *ubifs_lpt_lookup_dirty(ubifs_fs_info *c, int lnum)
{
	if (!c->lpt_root) {
		int err = ubifs_read_nnode(c, nullptr, 0);
		if (err)
			return static_cast<ubifs_lprops *>(ERR_PTR(err));
	}
	// The walk goes on from the returned node, so a copied child is hung under the current parent
	// and not under one already replaced.
	ubifs_nnode *nnode = dirty_cow_nnode(c, c->lpt_root);
	if (IS_ERR(nnode))
		return reinterpret_cast<ubifs_lprops *>(nnode);
	int i = lnum - c->main_first, shft = c->lpt_hght * UBIFS_LPT_FANOUT_SHIFT;
	for (int h = 1; h < c->lpt_hght; h++) {
		int iip = (i >> shft) & (UBIFS_LPT_FANOUT - 1);
		shft -= UBIFS_LPT_FANOUT_SHIFT;
		nnode = ubifs_get_nnode(c, nnode, iip);
		if (!IS_ERR(nnode))
			nnode = dirty_cow_nnode(c, nnode);
		if (IS_ERR(nnode))
			return reinterpret_cast<ubifs_lprops *>(nnode);
	}
	ubifs_pnode *pnode = ubifs_get_pnode(c, nnode, (i >> shft) & (UBIFS_LPT_FANOUT - 1));
	if (!IS_ERR(pnode))
		pnode = dirty_cow_pnode(c, pnode);
	if (IS_ERR(pnode))
		return reinterpret_cast<ubifs_lprops *>(pnode);
	ubifs_assert(test_bit(DIRTY_CNODE, &pnode->flags));
	return &pnode->lprops[i & (UBIFS_LPT_FANOUT - 1)];
}

void ubifs_add_lpt_dirt(ubifs_fs_info *c, int lnum, int dirty)
{
	// LEB number 0 stands for a node never written, which leaves no old copy behind to count as
	// dirty.
	if (!dirty || !lnum)
		return;
	ubifs_assert(lnum >= c->lpt_first && lnum <= c->lpt_last);
	c->ltab[lnum - c->lpt_first].dirty += dirty;
}

void ubifs_add_nnode_dirt(ubifs_fs_info *c, ubifs_nnode *nnode)
{
	ubifs_nnode *np = nnode->parent;
	if (np) {
		ubifs_add_lpt_dirt(c, np->nbranch[nnode->iip].lnum, c->nnode_sz);
		return;
	}
	ubifs_add_lpt_dirt(c, c->lpt_lnum, c->nnode_sz);
	// Dirtying the root also makes the table on the media outdated. The flag keeps its bytes from
	// being counted more than once.
	if (!(c->lpt_dirty_flags & LTAB_DIRTY)) {
		c->lpt_dirty_flags |= LTAB_DIRTY;
		ubifs_add_lpt_dirt(c, c->ltab_lnum, c->ltab_sz);
	}
}

// Offers the LEBs from start_lnum to end_lnum in turn, going round the end of the main area if
// need be. A negative answer from scan_cb ends the scan with that error, LPT_SCAN_ADD keeps the
// record in memory and LPT_SCAN_STOP ends with 0. -ENOSPC means that end_lnum was passed over too.
int ubifs_lpt_scan_nolock(ubifs_fs_info *c, int start_lnum, int end_lnum, ubifs_lpt_scan_callback scan_cb, void *data)
{
	// -1 asks for a full round that finishes at end_lnum. With main LEBs 20 to 99 and end_lnum 99,
	// the start is 100, which wraps to 20.
	if (start_lnum == -1) {
		start_lnum = end_lnum + 1;
		if (start_lnum >= c->leb_cnt)
			start_lnum = c->main_first;
	}
	ubifs_assert(start_lnum >= c->main_first && start_lnum < c->leb_cnt);
	ubifs_assert(end_lnum >= c->main_first && end_lnum < c->leb_cnt);
	if (!c->lpt_root) {
		int err = ubifs_read_nnode(c, nullptr, 0);
		if (err)
			return err;
	}
	// Entry 0 is the root, entries 1 to lpt_hght - 1 are nnodes and entry lpt_hght is the pnode.
	lpt_scan_node *path = static_cast<lpt_scan_node *>(kmalloc(sizeof(lpt_scan_node) * size_t(c->lpt_hght + 1), GFP_NOFS));
	if (!path)
		return -ENOMEM;
	path[0].ptr = c->lpt_root;
	path[0].in_tree = 1;

	int err = 0;
again:
	ubifs_nnode *nnode = c->lpt_root;
	int i = start_lnum - c->main_first, shft = c->lpt_hght * UBIFS_LPT_FANOUT_SHIFT, h, iip;
	for (h = 1; h < c->lpt_hght; h++) {
		iip = (i >> shft) & (UBIFS_LPT_FANOUT - 1);
		shft -= UBIFS_LPT_FANOUT_SHIFT;
		nnode = scan_get_nnode(c, path + h, nnode, iip);
		if (IS_ERR(nnode)) {
			err = int(PTR_ERR(nnode));
			goto out;
		}
	}
	{
		ubifs_pnode *pnode = scan_get_pnode(c, path + h, nnode, (i >> shft) & (UBIFS_LPT_FANOUT - 1));
		if (IS_ERR(pnode)) {
			err = int(PTR_ERR(pnode));
			goto out;
		}
		iip = i & (UBIFS_LPT_FANOUT - 1);
		for (int lnum = start_lnum;; lnum++) {
			// Looked up through ptr each time, because scan_keep may have put a lasting pnode in
			// the place of the path's copy.
			ubifs_lprops *lprops = &static_cast<ubifs_pnode *>(path[h].ptr)->lprops[iip];
			int ret = scan_cb(c, lprops, path[h].in_tree, data);
			if (ret < 0) {
				err = ret;
				goto out;
			}
			if (ret & LPT_SCAN_ADD) {
				err = scan_keep(c, path, &lprops);
				if (!err)
					err = dbg_check_lpt_nodes(c, c->lpt_root, 0, 0);
				if (!err)
					err = dbg_check_cats(c);
				if (err)
					goto out;
			}
			if (ret & LPT_SCAN_STOP)
				goto out;
			if (lnum == end_lnum) {
				err = -ENOSPC;
				goto out;
			}
			// Past the last LEB the scan starts over from the root at the first main LEB; end_lnum
			// then still lies ahead.
			if (lnum + 1 >= c->leb_cnt) {
				start_lnum = c->main_first;
				goto again;
			}
			if (iip + 1 < UBIFS_LPT_FANOUT) {
				iip++;
				continue;
			}
			/* Up to the first level where a right sibling exists, then down its leftmost path. */
			iip = path[h].ptr->iip;
			// At height 3, a pnode that is child 3 of an nnode that is child 1 of the root has no
			// right sibling, so the climb reaches the root, takes its child 2 and goes down
			// through child 0. The end of the volume was handled above, so a sibling exists before
			// the root is passed.
			for (;;) {
				h--;
				ubifs_assert(h >= 0);
				nnode = static_cast<ubifs_nnode *>(path[h].ptr);
				if (iip + 1 < UBIFS_LPT_FANOUT)
					break;
				iip = nnode->iip;
			}
			iip++;
			for (h++; h < c->lpt_hght; h++) {
				nnode = scan_get_nnode(c, path + h, nnode, iip);
				if (IS_ERR(nnode)) {
					err = int(PTR_ERR(nnode));
					goto out;
				}
				iip = 0;
			}
			pnode = scan_get_pnode(c, path + h, nnode, iip);
			if (IS_ERR(pnode)) {
				err = int(PTR_ERR(pnode));
				goto out;
			}
			iip = 0;
		}
	}
out:
	// Frees the copies read for the path; nodes kept by scan_keep have memory of their own.
	kfree(path);
	return err;
}

int ubifs_lpt_init(ubifs_fs_info *c, int rd, int wr)
{
	int err;
	// The read side must come first, as the write side uses the table and the lookups it sets up.
	if (rd) {
		err = lpt_init_rd(c);
		if (err)
			goto out_err;
	}
	if (wr) {
		err = lpt_init_wr(c);
		if (err)
			goto out_err;
	}
	return 0;
out_err:
	// Undoes just the sides this call was asked for, so a failed switch to writing leaves the read
	// side in use.
	if (wr)
		ubifs_lpt_free(c, 1);
	if (rd)
		ubifs_lpt_free(c, 0);
	return err;
}

// With wr_only the tree, the heaps and ltab stay for reading. Each pointer is cleared after it is
// freed, so a second call finds nothing left to free.
void ubifs_lpt_free(ubifs_fs_info *c, int wr_only)
{
	// Replaced nodes can no longer be reached from the root, so they have to be freed through the
	// commit's ring before the tree goes.
	ubifs_free_obsolete_cnodes(c);
	vfree(c->ltab_cmt);
	c->ltab_cmt = nullptr;
	vfree(c->lpt_buf);
	c->lpt_buf = nullptr;
	kfree(c->lsave);
	c->lsave = nullptr;
	if (wr_only)
		return;
	// Frees the children only; the root itself follows below.
	if (c->lpt_root)
		free_subtree(c->lpt_root);
	for (ubifs_lpt_heap &heap : c->lpt_heap) {
		kfree(heap.arr);
		heap.arr = nullptr;
	}
	kfree(c->dirty_idx.arr);
	c->dirty_idx.arr = nullptr;
	kfree(c->lpt_root);
	c->lpt_root = nullptr;
	vfree(c->ltab);
	c->ltab = nullptr;
	kfree(c->lpt_node_buf);
	c->lpt_node_buf = nullptr;
}
