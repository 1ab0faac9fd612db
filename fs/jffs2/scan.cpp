/*
 * The mount-time scan: every erase block is read (or taken from its
 * summary), its nodes get references and their space is accounted, and
 * the block is filed by what it holds.
 */
#include <qarno/crc32.h>
#include <qarno/dcache.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include "nodelist.h"

// Walks the flash block by block at mount and sorts each block onto a list or makes it
// c->nextblock, the partly filled one. jffs2_scan_medium sets up a mapping or a buffer and drives
// the loop: scan_eraseblock yields a block state, and file_block turns that state into list
// membership and counters. A block's summary is tried first; scan_nodes reads the nodes themselves
// when the summary yields nothing. Negative results end the scan, positive ones are block states,
// so the two share one return value. Node versions are added into jffs2_pseudo_random along the
// way.
u32 jffs2_pseudo_random;

namespace {

// Bytes at the start of a block that must all be erased for the block to be taken as empty without
// reading further.
constexpr int EMPTY_SCAN_SIZE = 256;
// Bad magic and bad header CRC messages draw on this one count, which starts afresh for each
// block.
constexpr int NOISE_BUDGET = 10;

/* What the scan of one block reads through: a mapping of the whole partition or a buffer. */
struct scan_buf {
	u8 *buf;      /* the buffer, or the mapping of the whole partition */
	u32 size;     /* bytes the buffer holds at most */
	u32 ofs;      /* flash offset of buf[0] */
	u32 len;      /* bytes of the flash held from ofs */
	// When set, ofs and len play no part, and buf is given back with mtd_unpoint instead of kfree.
	bool mapped;
};

int read_into(jffs2_fs_info *c, scan_buf *b, u32 ofs, u32 len)
{
	if (b->mapped)
		return 0;
	size_t retlen = 0;
	int ret = jffs2_flash_read(c, ofs, len, &retlen, b->buf);
	if (ret)
		return ret;
	// A short read without an error code still counts as a failure, since the missing bytes would
	// be stale buffer contents.
	if (retlen < len)
		return -EIO;
	// The window is moved after a full read, so ofs and len describe bytes that really arrived.
	b->ofs = ofs;
	b->len = len;
	return 0;
}

/* Makes [ofs, ofs + len) of the block ending at end readable; refills from ofs. */
int need(jffs2_fs_info *c, scan_buf *b, u32 ofs, u32 len, u32 end)
{
	if (b->mapped || (ofs >= b->ofs && ofs + len <= b->ofs + b->len))
		return 0;
	// The refill takes as much as fits, so that following nodes are often in the buffer already,
	// but stops at the block end. With a 4096-byte buffer and 1000 bytes left in the block, 1000
	// bytes are read.
	return read_into(c, b, ofs, min(b->size, end - ofs));
}

// The mapping starts at flash offset 0, so ofs indexes it directly. A buffer is indexed relative
// to its window, so need() or read_into() must have covered ofs before. A later refill overwrites
// what the returned pointer refers to.
const u8 *at(const scan_buf *b, u32 ofs) { return b->mapped ? b->buf + ofs : b->buf + (ofs - b->ofs); }

u32 word_at(const scan_buf *b, u32 ofs)
{
	// Copying avoids any demand on the alignment of the buffer. The word stays in the byte order
	// of the flash.
	u32 v;
	memcpy(&v, at(b, ofs), 4);
	return v;
}

/* A complaint while the block's budget lasts; the last one says that the rest stay silent. */
template <typename F> void complain(int *budget, F print)
{
	if (*budget <= 0)
		return;
	print();
	if (--*budget == 0)
		pr_notice("jffs2: Further such events for this erase block will not be printed\n");
}

/* The free space a partly written block needs to be worth filling further. */
u32 min_free(jffs2_fs_info *c) { return max(u32(2 * sizeof(jffs2_raw_inode)), c->wbuf_pagesize); }

int dirty(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 len) { return jffs2_scan_dirty_space(c, jeb, len); }

// Checks the fixed part of an inode node and links it under its inode number. The payload is
// neither read nor compared here, which is why the reference is marked unchecked.
int scan_inode_node(jffs2_fs_info *c, jffs2_erase_block *jeb, const jffs2_raw_inode *ri, u32 ofs,
		    jffs2_summary_state *s)
{
	u32 crc = crc32_le(0, ri, sizeof(*ri) - 8);
	if (crc != ri->node_crc) {
		pr_notice("jffs2: %s(): CRC failed on node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
			  "jffs2_scan_inode_node", ofs, ri->node_crc, crc);
		// The header CRC has already vouched for totlen, so the whole padded node can be given up
		// in one step.
		return dirty(c, jeb, jffs2_pad(ri->totlen));
	}
	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(c, ri->ino);
	if (!ic)
		return -ENOMEM;
	jffs2_link_node_ref(c, jeb, ofs | JFFS2_REF_UNCHECKED, jffs2_pad(ri->totlen), ic);
	jffs2_pseudo_random += ri->version;
	// The summary record takes the offset within the block, not the flash offset.
	jffs2_sum_add_inode_mem(s, const_cast<jffs2_raw_inode *>(ri), ofs - jeb->offset);
	return 0;
}

// Validates a directory entry and its name, then hangs it on the parent directory's inode cache.
// The caller must have made the whole node readable, as the name follows the fixed part.
int scan_dirent_node(jffs2_fs_info *c, jffs2_erase_block *jeb, const jffs2_raw_dirent *rd, u32 ofs,
		     jffs2_summary_state *s)
{
	u32 crc = crc32_le(0, rd, sizeof(*rd) - 8);
	if (crc != rd->node_crc) {
		pr_notice("jffs2: %s(): Node CRC failed on node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
			  "jffs2_scan_dirent_node", ofs, rd->node_crc, crc);
		return dirty(c, jeb, jffs2_pad(rd->totlen));
	}
	/* A name running past the node is not a directory entry. */
	if (sizeof(*rd) + rd->nsize > rd->totlen)
		return dirty(c, jeb, jffs2_pad(rd->totlen));
	jffs2_pseudo_random += rd->version;

	// A zero byte inside the name ends it early: nsize 10 with a zero at index 4 gives checkedlen
	// 4 and an allocation for 5 bytes, terminator included.
	u32 checkedlen = u32(strnlen(reinterpret_cast<const char *>(rd->name), rd->nsize));
	if (checkedlen < rd->nsize)
		pr_err("jffs2: Dirent at %08x has zeroes in name. Truncating to %d chars\n", ofs, int(checkedlen));
	jffs2_full_dirent *fd = jffs2_alloc_full_dirent(checkedlen + 1);
	if (!fd)
		return -ENOMEM;
	memcpy(fd->name, rd->name, checkedlen);
	fd->name[checkedlen] = 0;

	// The CRC covers all nsize bytes as stored, even when the copy was cut short at a zero.
	crc = crc32_le(0, rd->name, rd->nsize);
	if (crc != rd->name_crc) {
		pr_notice("jffs2: %s(): Name CRC failed on node at 0x%08x: Read 0x%08x, calculated 0x%08x\n",
			  "jffs2_scan_dirent_node", ofs, rd->name_crc, crc);
		// The entry is not on a list yet, so it has to be freed here; after jffs2_add_fd_to_list
		// it is no longer this function's to free.
		jffs2_free_full_dirent(fd);
		return dirty(c, jeb, jffs2_pad(rd->totlen));
	}
	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(c, rd->parent_ino);
	if (!ic) {
		jffs2_free_full_dirent(fd);
		return -ENOMEM;
	}
	// An entry with inode number 0 records a removed name; it is linked as normal instead of
	// pristine.
	u32 state = rd->ino ? JFFS2_REF_PRISTINE : JFFS2_REF_NORMAL;
	fd->ref = jffs2_link_node_ref(c, jeb, ofs | state, jffs2_pad(rd->totlen), ic);
	fd->next = nullptr;
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->name_hash = full_name_hash(fd->name, checkedlen);
	fd->type = rd->type;
	jffs2_add_fd_to_list(c, fd, &ic->scan_dirents);
	jffs2_sum_add_dirent_mem(s, const_cast<jffs2_raw_dirent *>(rd), ofs - jeb->offset);
	return 0;
}

/* A node of a type this reader does not know, by its compatibility class; 1: go on after it. */
int scan_unknown_node(jffs2_fs_info *c, jffs2_erase_block *jeb, const jffs2_node_header *node, u32 ofs,
		      jffs2_summary_state *s)
{
	u16 type = node->nodetype;
	u32 len = jffs2_pad(node->totlen);
	switch (type & JFFS2_COMPAT_MASK) {
	case JFFS2_FEATURE_ROCOMPAT:
		pr_notice("jffs2: Read-only compatible feature node (0x%04x) found at offset 0x%08x\n", type, ofs);
		// The flag is set before the mount mode is looked at. A read-write mount then fails, while
		// a read-only one continues and counts the node as dirty.
		c->flags |= JFFS2_FLAG_RO;
		if (!(c->sb->s_flags & MS_RDONLY))
			return -EROFS;
		return dirty(c, jeb, len);
	case JFFS2_FEATURE_INCOMPAT:
		pr_notice("jffs2: Incompatible feature node (0x%04x) found at offset 0x%08x\n", type, ofs);
		return -EINVAL;
	case JFFS2_FEATURE_RWCOMPAT_DELETE:
		return dirty(c, jeb, len);
	default: /* copy class */
		/* Shorter than its own header: nothing a copy could keep. */
		if (node->totlen < sizeof(*node))
			return dirty(c, jeb, len);
		// The node is kept without an owning inode, and summary collection for this block stops
		// because its contents are not understood here.
		jffs2_link_node_ref(c, jeb, ofs | JFFS2_REF_PRISTINE, len, nullptr);
		jffs2_sum_disable_collecting(s);
		return 0;
	}
}

// True when the single node accounted so far is the in-band clean marker. With cleanmarker_size 0
// there is no such marker, and the answer is false.
bool only_cleanmarker(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	return c->cleanmarker_size && !jeb->dirty_size && jeb->used_size == jffs2_pad(c->cleanmarker_size) &&
	       jeb->first_node && jeb->first_node == jeb->last_node;
}

/* The block's summary, if its end marker names one: a block state, 0 for none, or an error. */
int scan_summary(jffs2_fs_info *c, jffs2_erase_block *jeb, scan_buf *b, u32 *pseudo_random)
{
	u32 end = jeb->offset + c->sector_size;
	// With a write buffer the whole last page is read, which often brings in part of the summary
	// along with the marker.
	u32 tail = c->wbuf_pagesize ? c->wbuf_pagesize : u32(JFFS2_SUM_MARKER_SIZE);
	tail = min(tail, min(b->size, c->sector_size));
	const u8 *marker;
	if (b->mapped) {
		marker = b->buf + end - JFFS2_SUM_MARKER_SIZE;
	} else {
		size_t retlen = 0;
		// The tail goes to the end of the buffer so that the rest of the summary can be read right
		// in front of it. With a 131072-byte block and buffer, a 2048-byte tail and a 3000-byte
		// summary, the tail lands at 129024 and the missing 952 bytes at 128072.
		u8 *dst = b->buf + b->size - tail;
		int ret = jffs2_flash_read(c, end - tail, tail, &retlen, dst);
		if (ret)
			return ret;
		if (retlen < tail)
			return -EIO;
		// A zero length makes the next need() read again instead of trusting the old window.
		b->len = 0; /* the buffer no longer holds what it did */
		marker = dst + tail - JFFS2_SUM_MARKER_SIZE;
	}
	jffs2_sum_marker m;
	memcpy(&m, marker, sizeof(m));
	u32 sum_ofs = m.summary_offset;
	if (m.marker_magic != JFFS2_SUM_MAGIC)
		return 0;
	/* A marker pointing outside the block, or off a node boundary, names no summary. */
	if (sum_ofs >= c->sector_size || sum_ofs % 4 ||
	    c->sector_size - sum_ofs < JFFS2_SUMMARY_NODE_SIZE + JFFS2_SUM_MARKER_SIZE)
		return 0;
	// The length runs from the summary node to the block end, so it includes the marker.
	u32 sumlen = c->sector_size - sum_ofs;
	if (b->mapped)
		return jffs2_sum_scan_sumnode(c, jeb, reinterpret_cast<jffs2_summary_node *>(b->buf + jeb->offset + sum_ofs),
					      sumlen, pseudo_random);

	u8 *sumbuf = b->buf + b->size - sumlen;
	u8 *tmp = nullptr;
	// A summary larger than the buffer is put together in a temporary one, with the tail already
	// read copied to its end.
	if (sumlen > b->size) {
		tmp = static_cast<u8 *>(kmalloc(sumlen, GFP_KERNEL));
		if (!tmp)
			return -ENOMEM;
		memcpy(tmp + sumlen - tail, b->buf + b->size - tail, tail);
		sumbuf = tmp;
	}
	int ret = 0;
	// When the summary fits inside the tail, sumbuf already points at its first byte and no second
	// read is needed.
	if (sumlen > tail) {
		size_t retlen = 0;
		ret = jffs2_flash_read(c, jeb->offset + sum_ofs, sumlen - tail, &retlen, sumbuf);
		if (!ret && retlen < sumlen - tail)
			ret = -EIO;
	}
	if (!ret)
		ret = jffs2_sum_scan_sumnode(c, jeb, reinterpret_cast<jffs2_summary_node *>(sumbuf), sumlen,
					     pseudo_random);
	kfree(tmp);
	return ret;
}

// What stays fixed during one block's node loop, plus the message budget that its steps use up.
struct loop_state {
	jffs2_fs_info *c;
	jffs2_erase_block *jeb;
	scan_buf *b;
	jffs2_summary_state *s;
	u32 end;
	int budget = NOISE_BUDGET;
};

/*
 * A run of erased words from ofs. Returns 0 with *next at the first word
 * after the run (the block end: free space), or an error.
 */
int follow_empty(loop_state *st, u32 ofs, u32 *next, bool *cleanmarker_only)
{
	// The run is followed word by word, and need() refills the buffer as it crosses the window's
	// end.
	u32 run = ofs;
	while (run < st->end) {
		int ret = need(st->c, st->b, run, 4, st->end);
		if (ret)
			return ret;
		if (word_at(st->b, run) != 0xffffffff)
			break;
		run += 4;
		/* A block of one clean marker: nothing more to read once its first 32 bytes were seen. */
		if (run - st->jeb->offset >= 32 && (st->b->mapped || st->b->ofs == st->jeb->offset) &&
		    only_cleanmarker(st->c, st->jeb)) {
			*cleanmarker_only = true;
			// *next is left unset on this path, so the caller has to test cleanmarker_only before
			// using it.
			return 0;
		}
	}
	*next = run;
	return 0;
}

int scan_node(loop_state *st, u32 ofs, u32 *next);

// Steps through the block until its end, an error or an early verdict. Returning 0 leaves the
// classification to scan_nodes, and a trailing erased run is left as free space.
int node_loop(loop_state *st, u32 ofs)
{
	jffs2_fs_info *c = st->c;
	jffs2_erase_block *jeb = st->jeb;
	// One below the block start is not word-aligned, so it cannot equal an offset that passed the
	// alignment test.
	u32 prevofs = jeb->offset - 1;

	while (ofs < st->end) {
		// References are reserved at the top of each pass, before any node is linked or space is
		// marked dirty.
		int ret = jffs2_prealloc_raw_node_refs(c, jeb, 2);
		if (ret)
			return ret;
		_cond_resched();
		if (ofs & 3) {
			pr_warn("jffs2: Eep. ofs 0x%08x not word-aligned!\n", ofs);
			ofs = jffs2_pad(ofs);
			continue;
		}
		// A node that claims length 0 makes scan_node hand back the same offset. Without this test
		// the loop would never move on; here one word is marked dirty and skipped.
		if (ofs == prevofs) {
			pr_warn("jffs2: ofs 0x%08x has already been seen. Skipping\n", ofs);
			ret = dirty(c, jeb, 4);
			if (ret)
				return ret;
			ofs += 4;
			continue;
		}
		prevofs = ofs;
		// Too little room for even a header, so the remainder cannot hold a node and is written
		// off.
		if (st->end - ofs < sizeof(jffs2_node_header))
			return dirty(c, jeb, st->end - ofs);
		ret = need(c, st->b, ofs, sizeof(jffs2_node_header), st->end);
		if (ret)
			return ret;
		if (word_at(st->b, ofs) == 0xffffffff) {
			u32 run_end = 0;
			bool cm_only = false;
			ret = follow_empty(st, ofs, &run_end, &cm_only);
			if (ret || cm_only)
				return ret ? ret : JFFS2_BLOCK_CLEANMARKER;
			// Erased flash up to the block end is not accounted at all, which leaves it as the
			// block's free space.
			if (run_end == st->end)
				return 0;
			pr_warn("jffs2: Empty flash at 0x%08x ends at 0x%08x\n", ofs, run_end);
			// An erased gap with data behind it is not used for new nodes, so it is charged as
			// dirty.
			ret = dirty(c, jeb, run_end - ofs);
			if (ret)
				return ret;
			ofs = run_end;
			continue;
		}
		u32 n = 0;
		ret = scan_node(st, ofs, &n);
		if (ret)
			return ret;
		ofs = n;
	}
	return 0;
}

/* One step at a non-empty word; *next is where the loop goes on. */
int scan_node(loop_state *st, u32 ofs, u32 *next)
{
	jffs2_fs_info *c = st->c;
	jffs2_erase_block *jeb = st->jeb;
	// The header is copied out because a later need() may refill the buffer. For the same reason,
	// pointers to the full node are taken with at() after need().
	jffs2_node_header node;
	memcpy(&node, at(st->b, ofs), sizeof(node));
	u16 magic = node.magic, type = node.nodetype;
	u32 totlen = node.totlen;
	*next = ofs + 4;

	// Swapped magic is looked for at the block's first word, where it hints at a wrong byte order.
	// Like the other failures up to the length check, it moves on by a single word, so a valid
	// node further on can still be found.
	if (ofs == jeb->offset && magic == JFFS2_MAGIC_BACKWARDS) {
		pr_warn("jffs2: Magic bitmask is backwards at offset 0x%08x. Wrong endian filesystem?\n", ofs);
		return dirty(c, jeb, 4);
	}
	if (magic == JFFS2_ZEROED_MAGIC)
		return dirty(c, jeb, 4);
	if (magic == JFFS2_OLD_MAGIC) {
		pr_warn("jffs2: Old JFFS2 bitmask found at 0x%08x\n", ofs);
		pr_warn("jffs2: You cannot use older JFFS2 filesystems with newer kernels\n");
		return dirty(c, jeb, 4);
	}
	if (magic != JFFS2_MAGIC) {
		complain(&st->budget, [&] {
			pr_notice("jffs2: %s(): Magic bitmask 0x%04x not found at 0x%08x: 0x%04x instead\n",
				  "jffs2_scan_eraseblock", JFFS2_MAGIC, ofs, magic);
		});
		return dirty(c, jeb, 4);
	}
	jffs2_node_header crcnode = node;
	// Marking a node obsolete clears the accurate bit on flash without rewriting the CRC. Setting
	// the bit in a copy lets an obsolete node still pass, so its length can be used to skip it.
	crcnode.nodetype = type | JFFS2_NODE_ACCURATE;
	u32 hdr_crc = crc32_le(0, &crcnode, sizeof(crcnode) - 4);
	if (hdr_crc != node.hdr_crc) {
		complain(&st->budget, [&] {
			pr_notice("jffs2: %s(): Node at 0x%08x {0x%04x, 0x%04x, 0x%08x) has invalid CRC 0x%08x "
				  "(calculated 0x%08x)\n",
				  "jffs2_scan_eraseblock", ofs, magic, type, totlen, node.hdr_crc, hdr_crc);
		});
		return dirty(c, jeb, 4);
	}
	// Comparing with the bytes left, instead of adding totlen to ofs, keeps a huge length from
	// wrapping around.
	if (totlen > st->end - ofs) {
		pr_warn("jffs2: Node at 0x%08x with length 0x%08x would run over the end of the erase block\n", ofs,
			totlen);
		pr_warn("jffs2: Perhaps the file system was created with the wrong erase size?\n");
		return dirty(c, jeb, 4);
	}
	/* A padded length past the block end is clipped to the block. */
	u32 padded = min(jffs2_pad(totlen), st->end - ofs);
	*next = ofs + padded;
	// A cleared accurate bit means an obsolete node: its space is dirty and its contents do not
	// matter.
	if (!(type & JFFS2_NODE_ACCURATE))
		return dirty(c, jeb, padded);

	int ret;
	switch (type) {
	case JFFS2_NODETYPE_INODE:
		if (totlen < sizeof(jffs2_raw_inode))
			return dirty(c, jeb, padded);
		// The fixed part is enough, because scan_inode_node does not look at the data. This avoids
		// pulling in large payloads.
		ret = need(c, st->b, ofs, sizeof(jffs2_raw_inode), st->end);
		if (ret)
			return ret;
		return scan_inode_node(c, jeb, reinterpret_cast<const jffs2_raw_inode *>(at(st->b, ofs)), ofs, st->s);
	case JFFS2_NODETYPE_DIRENT: {
		if (totlen < sizeof(jffs2_raw_dirent))
			return dirty(c, jeb, padded);
		// The name lies behind the fixed part, so here the full node length is requested.
		ret = need(c, st->b, ofs, totlen, st->end);
		if (ret)
			return ret;
		return scan_dirent_node(c, jeb, reinterpret_cast<const jffs2_raw_dirent *>(at(st->b, ofs)), ofs,
					st->s);
	}
	// Until the marker is accepted, the scan moves on by a bare header, since a wrong totlen is
	// not used for skipping.
	case JFFS2_NODETYPE_CLEANMARKER:
		*next = ofs + sizeof(node);
		if (totlen != c->cleanmarker_size) {
			pr_notice("jffs2: CLEANMARKER node found at 0x%08x has totlen 0x%x != normal 0x%x\n", ofs,
				  totlen, c->cleanmarker_size);
			return dirty(c, jeb, sizeof(node));
		}
		// A marker counts when no node precedes it in the block; a later one is just dirty space.
		if (jeb->first_node) {
			pr_notice("jffs2: CLEANMARKER node found at 0x%08x, not first node in block (0x%08x)\n", ofs,
				  jeb->offset);
			return dirty(c, jeb, sizeof(node));
		}
		// The marker takes up space but belongs to no inode, hence the null cache.
		jffs2_link_node_ref(c, jeb, ofs | JFFS2_REF_NORMAL, jffs2_pad(c->cleanmarker_size), nullptr);
		*next = ofs + jffs2_pad(c->cleanmarker_size);
		return 0;
	case JFFS2_NODETYPE_PADDING:
		// Padding is noted in the summary records as well as being charged as dirty.
		jffs2_sum_add_padding_mem(st->s, totlen);
		return dirty(c, jeb, padded);
	default:
		return scan_unknown_node(c, jeb, &node, ofs, st->s);
	}
}

/* The node-by-node part of a block's scan, from its start: a block state or an error. */
int scan_nodes(jffs2_fs_info *c, jffs2_erase_block *jeb, scan_buf *b, jffs2_summary_state *s, bool oob_cleanmarker)
{
	u32 end = jeb->offset + c->sector_size;
	// A block smaller than the usual probe length is probed in full, not beyond its end.
	u32 probe = min(u32(EMPTY_SCAN_SIZE), c->sector_size);
	int ret = read_into(c, b, jeb->offset, probe);
	if (ret)
		return ret;

	u32 ofs = 0;
	while (ofs < probe && word_at(b, jeb->offset + ofs) == 0xffffffff)
		ofs += 4;
	// An erased start is taken to mean that the whole block is empty; the rest is not read.
	if (ofs == probe) {
		// On NAND the spare area decides as well: anything unexpected there sends the block to be
		// erased, otherwise the marker found earlier tells a ready block from one that still needs
		// erasing.
		if (jffs2_is_nand(c)) {
			ret = jffs2_check_oob_empty(c, jeb, oob_cleanmarker);
			if (ret < 0)
				return ret;
			if (ret)
				return JFFS2_BLOCK_ALL_DIRTY;
			return oob_cleanmarker ? JFFS2_BLOCK_CLEANMARKER : JFFS2_BLOCK_ALL_FF;
		}
		// If in-band markers are in use, their absence means that a finished erase cannot be
		// assumed. If none are used, an erased block is ready as it is.
		return c->cleanmarker_size ? JFFS2_BLOCK_ALL_FF : JFFS2_BLOCK_CLEANMARKER;
	}
	// Erased words ahead of the first data are lost space. If the first non-empty word is at 8, 8
	// bytes become dirty and the node loop starts at 8.
	if (ofs) {
		ret = jffs2_prealloc_raw_node_refs(c, jeb, 1);
		if (!ret)
			ret = dirty(c, jeb, ofs);
		if (ret)
			return ret;
	}

	loop_state st = { c, jeb, b, s, end };
	ret = node_loop(&st, jeb->offset + ofs);
	if (ret)
		return ret;

	// Collecting goes on only if the records plus the summary frame still fit in the free space of
	// the block.
	if (!jffs2_sum_is_disabled(s) && jffs2_pad(s->collected_size + JFFS2_SUMMARY_FRAME_SIZE) > jeb->free_size)
		jffs2_sum_disable_collecting(s);
	// Wasted space is folded into dirty, in the block and in the totals alike, before the
	// classification that looks at dirty_size.
	if (jeb->wasted_size) {
		jeb->dirty_size += jeb->wasted_size;
		c->dirty_size += jeb->wasted_size;
		c->wasted_size -= jeb->wasted_size;
		jeb->wasted_size = 0;
	}
	return jffs2_scan_classify_jeb(c, jeb);
}

int scan_eraseblock(jffs2_fs_info *c, jffs2_erase_block *jeb, scan_buf *b, jffs2_summary_state *s)
{
	bool oob_cleanmarker = false;
	int ret;
	if (jffs2_is_nand(c)) {
		// Bad blocks are sorted out before anything else is read from them.
		if (mtd_block_isbad(c->mtd, jeb->offset))
			return JFFS2_BLOCK_BAD;
		ret = jffs2_check_nand_cleanmarker(c, jeb);
		if (ret < 0)
			return ret;
		// Zero means the marker was found in the spare area; a positive result just means it was
		// not.
		oob_cleanmarker = ret == 0;
	}
	ret = scan_summary(c, jeb, b, &jffs2_pseudo_random);
	// Any non-zero result is final, whether it is a block state or an error. Zero falls through to
	// reading the nodes.
	if (ret)
		return ret;
	return scan_nodes(c, jeb, b, s, oob_cleanmarker);
}

// Files a block that will not be filled further. Its free space is written off and its wasted
// space becomes dirty, so the choice between the two lists rests on all the space that can be
// regained.
int file_dirty(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	if (jeb->free_size) {
		int ret = jffs2_prealloc_raw_node_refs(c, jeb, 1);
		if (!ret)
			ret = jffs2_scan_dirty_space(c, jeb, jeb->free_size);
		if (ret)
			return ret;
	}
	c->dirty_size += jeb->wasted_size;
	c->wasted_size -= jeb->wasted_size;
	jeb->dirty_size += jeb->wasted_size;
	jeb->wasted_size = 0;
	if (jffs2_is_very_dirty(c, jeb->dirty_size))
		list_add(&jeb->list, &c->very_dirty_list);
	else
		list_add(&jeb->list, &c->dirty_list);
	return 0;
}

// Turns a block state into list membership and counters. Returns 0 or an error, never a state, so
// the caller can stop on any non-zero value.
int file_block(jffs2_fs_info *c, jffs2_erase_block *jeb, int state, jffs2_summary_state *s, int *empty_blocks,
	       int *bad_blocks)
{
	switch (state) {
	case JFFS2_BLOCK_ALL_FF:
		(*empty_blocks)++;
		list_add(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		return 0;
	case JFFS2_BLOCK_CLEANMARKER:
		// A marker next to dirty space does not make a free block; it has to be erased first.
		if (!jeb->dirty_size) {
			list_add(&jeb->list, &c->free_list);
			c->nr_free_blocks++;
		} else {
			list_add(&jeb->list, &c->erase_pending_list);
			c->nr_erasing_blocks++;
		}
		return 0;
	case JFFS2_BLOCK_CLEAN:
		list_add(&jeb->list, &c->clean_list);
		return 0;
	case JFFS2_BLOCK_PART_DIRTY:
		// The partly used block with the most free space becomes nextblock. If the current one has
		// 8000 bytes free and this one 20000, the current one is filed as dirty and replaced. A
		// tie keeps the current one.
		if (jeb->free_size > min_free(c) && (!c->nextblock || c->nextblock->free_size < jeb->free_size)) {
			if (c->nextblock) {
				int ret = file_dirty(c, c->nextblock);
				if (ret)
					return ret;
				// The records in c->summary describe the replaced block and must go before those
				// of the new one are moved in.
				jffs2_sum_reset_collected(c->summary);
			}
			c->nextblock = jeb;
			jffs2_sum_move_collected(c, s);
			return 0;
		}
		return file_dirty(c, jeb);
	case JFFS2_BLOCK_ALL_DIRTY:
		list_add(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		return 0;
	case JFFS2_BLOCK_BAD:
		list_add(&jeb->list, &c->bad_list);
		// The capacity of a bad block is taken out of the free total, so it is not offered as
		// usable space.
		c->bad_size += c->sector_size;
		c->free_size -= c->sector_size;
		(*bad_blocks)++;
		return 0;
	default:
		pr_warn("jffs2: %s(): unknown block state\n", "jffs2_scan_medium");
		BUG();
	}
}

// Prepares the chosen nextblock for writing. Its dirty space is counted as wasted, the reverse of
// what file_dirty does, and its free space is trimmed to whole pages.
int end_of_scan(jffs2_fs_info *c)
{
	jffs2_erase_block *jeb = c->nextblock;
	if (!jeb)
		return 0;
	if (jeb->dirty_size) {
		c->wasted_size += jeb->dirty_size;
		c->dirty_size -= jeb->dirty_size;
		jeb->wasted_size += jeb->dirty_size;
		jeb->dirty_size = 0;
	}
	// Writing has to begin on a page boundary. With 5000 bytes free and 2048-byte pages, 904 bytes
	// are written off and two full pages remain.
	if (c->wbuf_pagesize && jeb->free_size % c->wbuf_pagesize) {
		int ret = jffs2_prealloc_raw_node_refs(c, jeb, 1);
		return ret ? ret : jffs2_scan_dirty_space(c, jeb, jeb->free_size % c->wbuf_pagesize);
	}
	return 0;
}

} // namespace

// Derives the block state from its space counters, so nodes and dirty space must be accounted
// beforehand. The order of the tests matters: a lone clean marker would otherwise count as used
// space.
int jffs2_scan_classify_jeb(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	if (jeb->used_size + jeb->unchecked_size == jffs2_pad(c->cleanmarker_size) && !jeb->dirty_size &&
	    (!jeb->first_node || jeb->first_node == jeb->last_node))
		return JFFS2_BLOCK_CLEANMARKER;
	// The value tested is everything not holding nodes, free space included. If that is too little
	// to count as dirty, the block is clean and its dirty bytes move to wasted, in the block and
	// in the totals.
	if (!jffs2_is_dirty(c->sector_size - (jeb->used_size + jeb->unchecked_size))) {
		c->dirty_size -= jeb->dirty_size;
		c->wasted_size += jeb->dirty_size;
		jeb->wasted_size += jeb->dirty_size;
		jeb->dirty_size = 0;
		return JFFS2_BLOCK_CLEAN;
	}
	if (jeb->used_size || jeb->unchecked_size)
		return JFFS2_BLOCK_PART_DIRTY;
	return JFFS2_BLOCK_ALL_DIRTY;
}

// Finds or creates the cache entry for an inode, so several nodes of one inode share a single
// entry. Returns null when the allocation fails, which callers turn into -ENOMEM.
jffs2_inode_cache *jffs2_scan_make_ino_cache(jffs2_fs_info *c, u32 ino)
{
	jffs2_inode_cache *ic = jffs2_get_ino_cache(c, ino);
	if (ic)
		return ic;
	if (ino > c->highest_ino)
		c->highest_ino = ino;
	ic = jffs2_alloc_inode_cache();
	if (!ic) {
		pr_notice("jffs2: %s(): allocation of inode cache failed\n", __func__);
		return nullptr;
	}
	memset(ic, 0, sizeof(*ic));
	ic->ino = ino;
	// The node list ends at the inode cache itself instead of null, so an empty list points back
	// to its owner.
	ic->nodes = reinterpret_cast<jffs2_raw_node_ref *>(ic);
	jffs2_add_ino_cache(c, ic);
	// Inode 1 is the root directory, which no directory entry names, so it gets its link count
	// here.
	if (ino == 1)
		ic->parent_or_nlink = 1;
	return ic;
}

int jffs2_scan_medium(jffs2_fs_info *c)
{
	scan_buf b = {};
	size_t retlen = 0;
	void *map = nullptr;
	int ret = mtd_point(c->mtd, 0, c->mtd->size, &retlen, &map, nullptr);
	if (!ret && retlen >= c->mtd->size) {
		b.buf = static_cast<u8 *>(map);
		b.mapped = true;
		b.size = c->flash_size;
	} else {
		// A mapping of part of the device is of no use, because at() indexes it with any flash
		// offset. It is released and a buffer is used instead.
		if (!ret)
			mtd_unpoint(c->mtd, 0, retlen);
		// The allocator may lower want, so the buffer size is taken from it afterwards. On NAND a
		// whole block is asked for.
		size_t want = jffs2_is_nand(c) ? c->sector_size : 4096;
		b.buf = static_cast<u8 *>(mtd_kmalloc_up_to(c->mtd, &want));
		if (!b.buf)
			return -ENOMEM;
		b.size = u32(want);
	}

	// Zeroed memory lets the reset at the top of the loop start from an empty record list.
	auto *s = static_cast<jffs2_summary_state *>(kmalloc(sizeof(jffs2_summary_state), GFP_KERNEL | __GFP_ZERO));
	if (!s) {
		jffs2_warn("Can't allocate memory for summary\n");
		ret = -ENOMEM;
		goto out;
	}

	{
		int empty_blocks = 0, bad_blocks = 0;
		for (u32 i = 0; i < c->nr_blocks; i++) {
			jffs2_erase_block *jeb = &c->blocks[i];
			_cond_resched();
			// Records of the previous block must not leak into this one's summary.
			jffs2_sum_reset_collected(s);
			ret = scan_eraseblock(c, jeb, &b, s);
			if (ret < 0)
				goto out;
			ret = file_block(c, jeb, ret, s, &empty_blocks, &bad_blocks);
			if (ret)
				goto out;
		}
		// This has to wait until all blocks are seen, as nextblock can change up to the last one.
		ret = end_of_scan(c);
		if (ret)
			goto out;

		if (c->nr_erasing_blocks) {
			// Without a single valid node, erasing is allowed only if each block is free, empty or
			// bad, and not all are bad. With 64 blocks, 1 free, 60 empty and 2 bad, the sum is 63:
			// one block holds unrecognized data, so the mount fails instead of wiping it.
			if (!c->used_size && !c->unchecked_size &&
			    (u32(c->nr_free_blocks) + u32(empty_blocks) + u32(bad_blocks) != c->nr_blocks ||
			     u32(bad_blocks) == c->nr_blocks)) {
				pr_notice("jffs2: Cowardly refusing to erase blocks on filesystem with no valid JFFS2 "
					  "nodes\n");
				pr_notice("jffs2: empty_blocks %d, bad_blocks %d, c->nr_blocks %d\n", empty_blocks,
					  bad_blocks, c->nr_blocks);
				ret = -EIO;
				goto out;
			}
			// Wakes the garbage collector, which takes care of the blocks waiting to be erased.
			jffs2_garbage_collect_trigger(c);
		}
	}
// Success and failure both pass through here; s is null when its own allocation failed.
out:
	if (s) {
		jffs2_sum_reset_collected(s);
		kfree(s);
	}
	if (b.mapped)
		mtd_unpoint(c->mtd, 0, c->mtd->size);
	else
		kfree(b.buf);
	return ret;
}
