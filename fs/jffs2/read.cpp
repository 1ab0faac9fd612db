/* Reading file data through the fragment tree, one data node at a time. */
#include "nodelist.h"

#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/*
 * What a stored node may claim before its bytes go anywhere: the part asked
 * for lies within what it expands to, and data stored as is expands to
 * exactly what is stored.
 */
bool dnode_lengths_sound(const jffs2_fs_info *c, const jffs2_raw_inode *ri, u32 ofs, u32 len)
{
	if (u64(ofs) + len > ri->dsize || ri->csize > c->sector_size)
		return false;
	return ri->compr != JFFS2_COMPR_NONE || ri->csize == ri->dsize;
}

} // namespace

int jffs2_read_dnode(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dnode *fd, u8 *buf, int ofs, int len)
{
	jffs2_raw_inode ri;
	size_t readlen;
	u32 node_ofs = jffs2_ref_offset(fd->ref);
	int ret = jffs2_flash_read(c, node_ofs, sizeof(ri), &readlen, reinterpret_cast<u8 *>(&ri));
	if (ret) {
		pr_warn("jffs2: Error reading node from 0x%08x: %d\n", node_ofs, ret);
		return ret;
	}
	if (readlen != sizeof(ri)) {
		pr_warn("jffs2: Short read from 0x%08x: wanted 0x%zx bytes, got 0x%zx\n", node_ofs, sizeof(ri), readlen);
		return -EIO;
	}
	u32 crc = jffs2_crc(&ri, sizeof(ri) - 8);
	if (crc != ri.node_crc) {
		pr_warn("jffs2: Node CRC %08x != calculated CRC %08x for node at %08x\n", ri.node_crc, crc, node_ofs);
		return -EIO;
	}
	/* A hole written with its length in csize. */
	if (ri.compr == JFFS2_COMPR_ZERO && !ri.dsize && ri.csize) {
		ri.dsize = ri.csize;
		ri.csize = 0;
	}
	if (ofs < 0 || len < 0 || !dnode_lengths_sound(c, &ri, u32(ofs), u32(len))) {
		pr_warn("jffs2: Node at %08x stores %u bytes for %u: cannot give %d at %d\n", node_ofs, ri.csize, ri.dsize,
			len, ofs);
		return -EIO;
	}
	if (ri.compr == JFFS2_COMPR_ZERO) {
		memset(buf, 0, len);
		return 0;
	}

	bool whole = ofs == 0 && u32(len) == ri.dsize;
	u8 *readbuf = buf, *decomprbuf = buf;
	if (ri.compr != JFFS2_COMPR_NONE || !whole) {
		readbuf = static_cast<u8 *>(kmalloc(ri.csize ? ri.csize : 1, GFP_KERNEL));
		if (!readbuf)
			return -ENOMEM;
		decomprbuf = readbuf;
	}
	if (ri.compr != JFFS2_COMPR_NONE) {
		decomprbuf = buf;
		if (!whole) {
			decomprbuf = static_cast<u8 *>(kmalloc(ri.dsize ? ri.dsize : 1, GFP_KERNEL));
			if (!decomprbuf) {
				ret = -ENOMEM;
				goto out_readbuf;
			}
		}
	}

	ret = jffs2_flash_read(c, node_ofs + sizeof(ri), ri.csize, &readlen, readbuf);
	if (!ret && readlen != ri.csize)
		ret = -EIO;
	if (ret)
		goto out_decomprbuf;
	crc = jffs2_crc(readbuf, ri.csize);
	if (crc != ri.data_crc) {
		pr_warn("jffs2: Data CRC %08x != calculated CRC %08x for node at %08x\n", ri.data_crc, crc, node_ofs);
		ret = -EIO;
		goto out_decomprbuf;
	}
	if (ri.compr != JFFS2_COMPR_NONE) {
		ret = jffs2_decompress(c, f, u16(ri.compr | (ri.user_compr << 8)), readbuf, decomprbuf, ri.csize,
				       ri.dsize);
		if (ret) {
			pr_warn("jffs2: Error: jffs2_decompress returned %d\n", ret);
			goto out_decomprbuf;
		}
	}
	if (!whole)
		memcpy(buf, decomprbuf + ofs, len);
out_decomprbuf:
	if (decomprbuf != buf && decomprbuf != readbuf)
		kfree(decomprbuf);
out_readbuf:
	if (readbuf != buf)
		kfree(readbuf);
	return ret;
}

int jffs2_read_inode_range(jffs2_fs_info *c, jffs2_i_info *f, u8 *buf, u32 offset, u32 len)
{
	/* Counted down, not to an end offset: the last page below 4 GiB ends at 2^32. */
	jffs2_node_frag *frag = jffs2_lookup_node_frag(&f->fragtree, offset);
	while (len) {
		if (!frag || frag->offset > offset || frag->offset + frag->size <= offset) {
			/* Nothing here: zeros up to the next fragment or to the end. */
			u32 holesize = len;
			if (frag && frag->offset > offset)
				holesize = min(holesize, frag->offset - offset);
			memset(buf, 0, holesize);
			buf += holesize;
			offset += holesize;
			len -= holesize;
			continue;
		}
		u32 fragofs = offset - frag->offset;
		u32 readlen = min(frag->size - fragofs, len);
		if (!frag->node) {
			memset(buf, 0, readlen);
		} else {
			int ret = jffs2_read_dnode(c, f, frag->node, buf, int(fragofs + frag->offset - frag->node->offset),
						   int(readlen));
			if (ret) {
				memset(buf, 0, readlen);
				return ret;
			}
		}
		buf += readlen;
		offset += readlen;
		len -= readlen;
		frag = jffs2_frag_next(frag);
	}
	return 0;
}
