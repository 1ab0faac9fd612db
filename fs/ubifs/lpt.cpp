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
#include "ubifs.h"

namespace {

constexpr int LPT_HDR_BITS = UBIFS_LPT_CRC_BITS + UBIFS_LPT_TYPE_BITS;

int bits_to_bytes(int bits) { return (bits + 7) / 8; }
int div_up(int n, int d) { return (n + d - 1) / d; }

/* The geometry shared by mount and creation, from the volume and LPT sizes. */
void do_calc_lpt_geom(ubifs_fs_info *c)
{
	int max_pnode_cnt = div_up(c->main_lebs + c->max_leb_cnt - c->leb_cnt, UBIFS_LPT_FANOUT);
	c->lpt_hght = 1;
	for (int cap = UBIFS_LPT_FANOUT; cap < max_pnode_cnt; cap <<= UBIFS_LPT_FANOUT_SHIFT)
		c->lpt_hght++;

	c->pnode_cnt = div_up(c->main_lebs, UBIFS_LPT_FANOUT);
	int n = div_up(c->pnode_cnt, UBIFS_LPT_FANOUT);
	c->nnode_cnt = n;
	for (int i = 1; i < c->lpt_hght; i++) {
		n = div_up(n, UBIFS_LPT_FANOUT);
		c->nnode_cnt += n;
	}

	c->space_bits = fls(unsigned(c->leb_size)) - 3;
	c->lpt_lnum_bits = fls(unsigned(c->lpt_lebs));
	c->lpt_offs_bits = fls(unsigned(c->leb_size - 1));
	c->lpt_spc_bits = fls(unsigned(c->leb_size));
	c->pcnt_bits = fls(unsigned(div_up(c->max_leb_cnt, UBIFS_LPT_FANOUT) - 1));
	c->lnum_bits = fls(unsigned(c->max_leb_cnt - 1));

	int num_bits = c->big_lpt ? c->pcnt_bits : 0;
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
	long long lebs_needed = (2 * c->lpt_sz + c->leb_size - 1) / c->leb_size;
	if (lebs_needed > c->lpt_lebs) {
		ubifs_err("too few LPT LEBs");
		return -EINVAL;
	}
	if (c->ltab_sz > c->leb_size) {
		ubifs_err("LPT ltab too big");
		return -EINVAL;
	}
	c->check_lpt_free = c->big_lpt;
	return 0;
}

/* Fields run from the least significant bit up; the first field in a byte sets it, later ones are ORed in. */
void ubifs_pack_bits(u8 **addr, int *pos, u32 val, int nrbits)
{
	ubifs_assert(nrbits > 0 && nrbits <= 32);
	ubifs_assert(nrbits == 32 || val < (1u << nrbits));
	u8 *p = *addr;
	int b = *pos;
	u64 v = u64(val) << b;
	int bytes = (nrbits + b + 7) / 8;
	p[0] = b ? u8(p[0] | u8(v)) : u8(v);
	for (int i = 1; i < bytes; i++)
		p[i] = u8(v >> (8 * i));
	*addr = p + (nrbits + b) / 8;
	*pos = (nrbits + b) % 8;
}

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
