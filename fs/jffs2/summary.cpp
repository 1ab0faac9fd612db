/*
 * Erase-block summaries: while a block is being filled, every node written
 * to it is recorded; when the block closes, the record goes to its end as
 * one node, and a mount rebuilds the block from that node alone.
 */
#include <qarno/crc32.h>
#include <qarno/dcache.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>

#include "nodelist.h"

namespace {


// Keeps a linked list of small records, one for each inode or dirent node put in a block, and
// turns it into a single node that fills the block's remaining space. While records are added,
// collected_size tracks the bytes they will take on flash; the same field is the off switch, and
// once it holds JFFS2_SUM_DISABLED new nodes are ignored until a reset or a move replaces it.
// jffs2_sum_write_sumnode drains the list into write_buffer and writes it to c->nextblock. On
// mount, jffs2_sum_scan_sumnode checks the checksums and every entry before it links anything, so
// an unusable summary leaves the block's accounting untouched.
void free_entries(jffs2_summary_state *s)
{
	while (s->list_head) {
		jffs2_sum_entry_mem *e = s->list_head;
		s->list_head = e->next;
		kfree(e);
	}
	s->list_tail = nullptr;
	s->entry_count = 0;
}

// Takes ownership of e and appends it, so entries stay in the order they were added, which
// check_entries later demands of their offsets. size must equal what put_entry will return for e,
// because the summary is sized from collected_size. Callers rule out a disabled record first:
// adding to the sentinel would destroy it.
void add_entry(jffs2_summary_state *s, jffs2_sum_entry_mem *e, u32 size)
{
	e->next = nullptr;
	if (s->list_tail)
		s->list_tail->next = e;
	else
		s->list_head = e;
	s->list_tail = e;
	s->collected_size += size;
	s->entry_count++;
}

jffs2_sum_entry_mem *inode_entry(const jffs2_raw_inode *ri, u32 ofs)
{
	auto *e = static_cast<jffs2_sum_inode_mem *>(kmalloc(sizeof(jffs2_sum_inode_mem), GFP_KERNEL));
	if (!e)
		return nullptr;
	e->nodetype = ri->nodetype;
	e->ino = ri->ino;
	e->version = ri->version;
	e->offset = ofs;
	e->totlen = ri->totlen;
	return e;
}

// The name is a separate argument because a write can carry it in its own buffer, away from rd. It
// is copied behind the fixed part without a terminating zero; nsize alone gives its length.
jffs2_sum_entry_mem *dirent_entry(const jffs2_raw_dirent *rd, const u8 *name, u32 ofs)
{
	u8 nsize = rd->nsize;
	auto *e = static_cast<jffs2_sum_dirent_mem *>(kmalloc(sizeof(jffs2_sum_dirent_mem) + nsize, GFP_KERNEL));
	if (!e)
		return nullptr;
	e->nodetype = rd->nodetype;
	e->totlen = rd->totlen;
	e->offset = ofs;
	e->parent_ino = rd->parent_ino;
	e->version = rd->version;
	e->ino = rd->ino;
	e->nsize = nsize;
	e->type = rd->type;
	memcpy(e->name, name, nsize);
	return e;
}

/* The on-flash form of one entry; returns its length. */
u32 put_entry(u8 *p, const jffs2_sum_entry_mem *m)
{
	// The fields go through a local struct and memcpy because p need not be aligned: a dirent with
	// a 5-byte name moves the next entry on by JFFS2_SUM_DIRENT_SIZE + 5, with no padding.
	if (m->nodetype == JFFS2_NODETYPE_INODE) {
		auto *e = static_cast<const jffs2_sum_inode_mem *>(m);
		jffs2_sum_inode_entry f = { e->nodetype, e->ino, e->version, e->offset, e->totlen };
		memcpy(p, &f, sizeof(f));
		return JFFS2_SUM_INODE_SIZE;
	}
	auto *e = static_cast<const jffs2_sum_dirent_mem *>(m);
	jffs2_sum_dirent_entry f = { e->nodetype, e->totlen, e->offset, e->parent_ino, e->version, e->ino, e->nsize,
				     e->type };
	memcpy(p, &f, sizeof(f));
	memcpy(p + sizeof(f), e->name, e->nsize);
	return JFFS2_SUM_DIRENT_SIZE + e->nsize;
}

/*
 * A scanned node the record cannot hold: a summary written later without
 * it would hide a live node from the next mount, so the block gets none.
 */
int lost_entry(jffs2_summary_state *s)
{
	jffs2_sum_disable_collecting(s);
	return -ENOMEM;
}

} // namespace

int jffs2_sum_init(jffs2_fs_info *c)
{
	// The data of a summary has to fit both in one block and in JFFS2_MAX_SUMMARY_SIZE, so the
	// smaller of the two is enough for the buffer.
	u32 sum_size = min(c->sector_size, JFFS2_MAX_SUMMARY_SIZE);
	// Zeroed memory is a valid empty record: no list, no entries and collecting switched on.
	c->summary = static_cast<jffs2_summary_state *>(kmalloc(sizeof(jffs2_summary_state), GFP_KERNEL | __GFP_ZERO));
	if (!c->summary) {
		jffs2_warn("Can't allocate memory for summary information!\n");
		return -ENOMEM;
	}
	c->summary->write_buffer = static_cast<u8 *>(kmalloc(sum_size, GFP_KERNEL));
	if (!c->summary->write_buffer) {
		jffs2_warn("Can't allocate buffer for writing out summary information!\n");
		kfree(c->summary);
		c->summary = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void jffs2_sum_exit(jffs2_fs_info *c)
{
	if (!c->summary)
		return;
	free_entries(c->summary);
	kfree(c->summary->write_buffer);
	kfree(c->summary);
	// With the pointer cleared, jffs2_sum_is_disabled reports true and later add calls do nothing.
	c->summary = nullptr;
}

/* A filesystem record made without the mount's set-up has no summary record: nothing is collected. */
void jffs2_sum_reset_collected(jffs2_summary_state *s)
{
	if (!s)
		return;
	// Zeroing collected_size below also turns collecting back on for a record that was disabled.
	free_entries(s);
	s->padded_size = 0;
	s->collected_size = 0;
}

void jffs2_sum_disable_collecting(jffs2_summary_state *s)
{
	if (!s)
		return;
	// The entries are useless once the block can have no summary, so their memory goes at once.
	// This also sets entry_count to 0.
	free_entries(s);
	s->collected_size = JFFS2_SUM_DISABLED;
}

int jffs2_sum_is_disabled(jffs2_summary_state *s) { return !s || s->collected_size == JFFS2_SUM_DISABLED; }

// Replaces the filesystem's record with s, including a disabled state. The two must be different
// records, since the old list of c->summary is freed first.
void jffs2_sum_move_collected(jffs2_fs_info *c, jffs2_summary_state *s)
{
	free_entries(c->summary);
	c->summary->collected_size = s->collected_size;
	c->summary->entry_count = s->entry_count;
	c->summary->padded_size = s->padded_size;
	c->summary->list_head = s->list_head;
	c->summary->list_tail = s->list_tail;
	// The entries now belong to c->summary; leaving them in s as well would have both records free
	// them.
	s->list_head = s->list_tail = nullptr;
	s->entry_count = 0;
}

/* A block whose collection is off keeps it off: a node it holds cannot be listed. */
int jffs2_sum_add_padding_mem(jffs2_summary_state *s, u32 size)
{
	if (jffs2_sum_is_disabled(s))
		return 0;
	// Padding gets no entry of its own; just the total is kept, and it ends up in the summary
	// node's padded_size.
	s->padded_size += size;
	return 0;
}

// Here ofs is already relative to the start of the block, unlike in jffs2_sum_add_kvec. A disabled
// record counts as success, so callers need not check beforehand.
int jffs2_sum_add_inode_mem(jffs2_summary_state *s, jffs2_raw_inode *ri, u32 ofs)
{
	if (jffs2_sum_is_disabled(s))
		return 0;
	jffs2_sum_entry_mem *e = inode_entry(ri, ofs);
	if (!e)
		return lost_entry(s);
	add_entry(s, e, JFFS2_SUM_INODE_SIZE);
	return 0;
}

int jffs2_sum_add_dirent_mem(jffs2_summary_state *s, jffs2_raw_dirent *rd, u32 ofs)
{
	if (jffs2_sum_is_disabled(s))
		return 0;
	jffs2_sum_entry_mem *e = dirent_entry(rd, rd->name, ofs);
	if (!e)
		return lost_entry(s);
	add_entry(s, e, (JFFS2_SUM_DIRENT_SIZE + rd->nsize));
	return 0;
}

// Records a node from the pieces about to make up its write. The first piece must hold the node's
// whole fixed part, since the type and all fields are read from it.
int jffs2_sum_add_kvec(jffs2_fs_info *c, const kvec *invecs, unsigned long count, u32 ofs)
{
	jffs2_summary_state *s = c->summary;
	if (jffs2_sum_is_disabled(s))
		return 0;
	auto *node = static_cast<jffs2_node_header *>(invecs[0].iov_base);
	// Entries store offsets within the block: with 0x20000-byte blocks, a node at 0x4012c is
	// recorded at 0x12c.
	u32 jeb_ofs = ofs % c->sector_size;
	jffs2_sum_entry_mem *e;
	u32 size;

	switch (node->nodetype) {
	case JFFS2_NODETYPE_INODE: {
		auto *ri = static_cast<jffs2_raw_inode *>(invecs[0].iov_base);
		e = inode_entry(ri, jeb_ofs);
		size = JFFS2_SUM_INODE_SIZE;
		break;
	}
	case JFFS2_NODETYPE_DIRENT: {
		auto *rd = static_cast<jffs2_raw_dirent *>(invecs[0].iov_base);
		/* The name is the second piece of a dirent write. */
		const u8 *name = count > 1 ? static_cast<const u8 *>(invecs[1].iov_base) : rd->name;
		e = dirent_entry(rd, name, jeb_ofs);
		size = (JFFS2_SUM_DIRENT_SIZE + rd->nsize);
		break;
	}
	case JFFS2_NODETYPE_PADDING:
		s->padded_size += node->totlen;
		return 0;
	// The clean marker is described by the summary's cleanmarker_size instead, and a summary does
	// not list itself.
	case JFFS2_NODETYPE_CLEANMARKER:
	case JFFS2_NODETYPE_SUMMARY:
		return 0;
	default:
		/*
		 * A node of a type this system does not know, copied from the
		 * medium: no summary can list it, so the block is closed without
		 * one and the next mount scans it node by node.
		 */
		jffs2_sum_disable_collecting(s);
		return 0;
	}
	if (!e) {
		jffs2_warn("MEMORY ALLOCATION ERROR!");
		return -ENOMEM;
	}
	add_entry(s, e, size);
	return 0;
}

// Closes c->nextblock with a summary. A block that cannot get one is still a success for the
// caller: the function returns 0 with collecting disabled. After a good write the record is empty
// and ready for the next block.
int jffs2_sum_write_sumnode(jffs2_fs_info *c)
{
	jffs2_summary_state *s = c->summary;
	jffs2_erase_block *jeb = c->nextblock;

	// Both a good write and a partly failed one need a node reference, so it is reserved before
	// the list is consumed; an error here leaves the record intact.
	int ret = jffs2_prealloc_raw_node_refs(c, jeb, 1);
	if (ret)
		return ret;
	// Disabling collection empties the list too, so callers must check jffs2_sum_is_disabled
	// before coming here.
	if (!s->entry_count) {
		jffs2_warn("Empty summary info!!!\n");
		BUG();
	}

	int datasize = int(s->collected_size + JFFS2_SUM_MARKER_SIZE);
	int infosize = int(JFFS2_SUMMARY_NODE_SIZE) + datasize;
	// The node is stretched to take all the free space. With 1000 bytes free and 600 needed,
	// padsize is 400, infosize becomes 1000 and datasize grows by the same 400.
	int padsize = int(jeb->free_size) - infosize;
	infosize += padsize;
	datasize += padsize;

	if (padsize + datasize > int(JFFS2_MAX_SUMMARY_SIZE)) {
		jffs2_warn("Summary too big (%d data, %d pad) in eraseblock at %08x\n", datasize, padsize,
			      jeb->offset);
		jffs2_sum_disable_collecting(s);
		return 0;
	}
	// This has to precede filling the buffer: with a negative padsize, datasize is smaller than
	// the entries and marker together, and they would overlap.
	if (padsize < 0) {
		jffs2_warn("Not enough space for summary, padsize = %d\n", padsize);
		jffs2_sum_disable_collecting(s);
		return 0;
	}

	u8 *body = s->write_buffer;
	// Whatever lies between the last entry and the marker stays 0xff.
	memset(body, 0xff, size_t(datasize));
	jffs2_summary_node isum = {};
	isum.magic = JFFS2_MAGIC;
	isum.nodetype = JFFS2_NODETYPE_SUMMARY;
	isum.totlen = u32(infosize);
	// Covers the magic, type and length set just above, so those must be final by now.
	isum.hdr_crc = crc32_le(0, &isum, 8);
	isum.padded_size = s->padded_size;
	isum.cleanmarker_size = c->cleanmarker_size;
	isum.entry_count = s->entry_count;

	u8 *p = body;
	while (s->list_head) {
		jffs2_sum_entry_mem *e = s->list_head;
		p += put_entry(p, e);
		s->list_head = e->next;
		kfree(e);
	}
	s->list_tail = nullptr;
	u8 *marker = body + datasize - JFFS2_SUM_MARKER_SIZE;
	// The marker takes the last bytes of the block and tells where the summary starts. In a
	// 0x20000-byte block with 0x400 bytes free it holds 0x1fc00.
	jffs2_sum_marker m = { c->sector_size - jeb->free_size, JFFS2_SUM_MAGIC };
	memcpy(marker, &m, sizeof(m));

	// The checksum spans entries, padding and marker, so all three must be in place. The reader
	// computes it over the same range.
	isum.entries_crc = crc32_le(0, body, size_t(datasize));
	// Leaves out the node's last 8 bytes but takes in the counts and sizes, so it comes after they
	// are set.
	isum.node_crc = crc32_le(0, &isum, sizeof(isum) - 8);
	// Safe for the pending write: padded_size and entry_count are already copied into isum, and
	// the reset does not touch write_buffer.
	jffs2_sum_reset_collected(s);

	kvec vecs[2] = { { &isum, sizeof(isum) }, { body, size_t(datasize) } };
	u32 sum_ofs = jeb->offset + c->sector_size - jeb->free_size;
	size_t retlen = 0;
	ret = jffs2_flash_writev(c, vecs, 2, sum_ofs, &retlen, 0);
	// A short write is a failure as well, even when the call itself returned 0.
	if (ret || retlen != size_t(infosize)) {
		jffs2_warn("Write of %u bytes at 0x%08x failed. returned %d, retlen %zd\n", infosize, sum_ofs,
			      ret, retlen);
		// Once some bytes have reached the flash the area cannot be reused as it is, so the full
		// infosize is entered as an obsolete node. If nothing was written, nothing is entered.
		if (retlen)
			jffs2_add_physical_node_ref(c, sum_ofs | JFFS2_REF_OBSOLETE, u32(infosize), nullptr);
		jffs2_sum_disable_collecting(s);
		return 0;
	}
	jffs2_add_physical_node_ref(c, sum_ofs | JFFS2_REF_NORMAL, u32(infosize), nullptr);
	return 0;
}

namespace {

/* The summary's reader is split in helpers; its messages name the reader. */
constexpr const char SCAN_FN[] = "jffs2_sum_scan_sumnode";

/*
 * Whether the entries can be linked as they stand, checked before anything
 * is: each node after the one before it (the clean marker first), no
 * shorter than its kind's fixed part, and ending before the summary (the
 * clean marker as well); the reference chain relies on that order. 0:
 * usable; 1: the block is read node by node instead; -EIO: an entry of an
 * incompatible kind.
 */
int check_entries(jffs2_fs_info *c, jffs2_erase_block *jeb, const jffs2_summary_node *sum, u32 sumsize)
{
	const u8 *p = sum->entries;
	// Entries may run up to the marker but not into it.
	const u8 *end = reinterpret_cast<const u8 *>(sum) + sumsize - JFFS2_SUM_MARKER_SIZE;
	const u32 sum_ofs = c->sector_size - sumsize;
	/* Padded in 64 bits: a length near 4 GiB must not wrap to a short one. */
	auto pad = [](u32 len) { return (u64(len) + 3) & ~u64(3); };
	// Lowest block offset the next node may have. In an untouched block with a 12-byte clean
	// marker it starts at 12; a node there of length 70 is padded to 72 and moves it to 84.
	u64 next = jffs2_first_free(c, jeb) - jeb->offset + pad(sum->cleanmarker_size);

	for (u32 i = 0; i < sum->entry_count; i++) {
		// The type needs 2 bytes before it can be read. As each accepted entry uses up space, a
		// huge entry_count ends here too.
		if (end - p < 2)
			return 1;
		u32 left = u32(end - p);
		u16 nodetype;
		memcpy(&nodetype, p, 2);
		u32 ofs, totlen, fixed, size;
		if (nodetype == JFFS2_NODETYPE_INODE) {
			if (left < JFFS2_SUM_INODE_SIZE)
				return 1;
			auto *e = reinterpret_cast<const jffs2_sum_inode_entry *>(p);
			ofs = e->offset, totlen = e->totlen, fixed = JFFS2_INODE_SIZE, size = JFFS2_SUM_INODE_SIZE;
		} else if (nodetype == JFFS2_NODETYPE_DIRENT) {
			auto *e = reinterpret_cast<const jffs2_sum_dirent_entry *>(p);
			// The first test guards the second: nsize may be read only when the fixed part lies
			// within the data.
			if (left < JFFS2_SUM_DIRENT_SIZE || left < JFFS2_SUM_DIRENT_SIZE + e->nsize)
				return 1;
			ofs = e->offset, totlen = e->totlen, fixed = JFFS2_DIRENT_SIZE + e->nsize;
			size = JFFS2_SUM_DIRENT_SIZE + e->nsize;
		} else {
			pr_warn("jffs2: warning: (%d) %s: Unsupported node type %x found in summary! Exiting...\n",
				task_pid_nr(current), SCAN_FN, nodetype);
			// The type's own compatibility bits decide: an incompatible kind fails the scan, while
			// others merely make this summary unusable.
			return (nodetype & JFFS2_COMPAT_MASK) == JFFS2_FEATURE_INCOMPAT ? -EIO : 1;
		}
		// Also turns down overlapping and duplicate entries, since a repeated offset is below
		// next.
		if (ofs % 4 || ofs < next || totlen < fixed || ofs + pad(totlen) > sum_ofs)
			return 1;
		next = ofs + pad(totlen);
		p += size;
	}
	/* The clean marker too must end before the summary, also when nothing follows it. */
	return next > sum_ofs;
}

// Links one node at block offset ofs and accounts for the space skipped before it as dirty. If the
// block is filled up to 100 and ofs is 160, 60 bytes become dirty.
int link_at(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 ofs, u32 len, u32 state, jffs2_inode_cache *ic)
{
	u32 start = jeb->offset + ofs;
	// Cannot wrap below zero, because check_entries made sure that offsets never go backwards.
	u32 gap = start - jffs2_first_free(c, jeb);
	if (gap) {
		int ret = jffs2_scan_dirty_space(c, jeb, gap);
		if (ret)
			return ret;
	}
	jffs2_link_node_ref(c, jeb, start | state, len, ic);
	return 0;
}

int scan_inode_entry(jffs2_fs_info *c, jffs2_erase_block *jeb, const jffs2_sum_inode_entry *e, u32 *pseudo_random)
{
	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(c, e->ino);
	if (!ic) {
		pr_notice("jffs2: notice: (%d) %s: scan_make_ino_cache failed\n", task_pid_nr(current), SCAN_FN);
		return -ENOMEM;
	}
	*pseudo_random += e->version;
	// The node's own checksums have not been looked at here, hence the unchecked state.
	return link_at(c, jeb, e->offset, jffs2_pad(e->totlen), JFFS2_REF_UNCHECKED, ic);
}

int scan_dirent_entry(jffs2_fs_info *c, jffs2_erase_block *jeb, const jffs2_sum_dirent_entry *e,
		      u32 *pseudo_random)
{
	// The stored name has no terminator, so the search must stop at nsize. A zero at index 5 of an
	// 8-byte name leaves 5 characters; one at index 0 is an error.
	u32 checkedlen = u32(strnlen(reinterpret_cast<const char *>(e->name), e->nsize));
	if (!checkedlen) {
		pr_err("jffs2: Dirent at %08x has zero at start of name. Aborting mount.\n", jeb->offset + e->offset);
		return -EIO;
	}
	if (checkedlen < e->nsize)
		pr_err("jffs2: Dirent at %08x has zeroes in name. Truncating to %d chars\n", jeb->offset + e->offset,
		       int(checkedlen));

	jffs2_full_dirent *fd = jffs2_alloc_full_dirent(int(checkedlen) + 1);
	if (!fd)
		return -ENOMEM;
	memcpy(fd->name, e->name, checkedlen);
	fd->name[checkedlen] = 0;

	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(c, e->parent_ino);
	if (!ic) {
		jffs2_free_full_dirent(fd);
		return -ENOMEM;
	}
	// Until the list takes fd at the end, this function owns it and must free it on each failure.
	int ret = link_at(c, jeb, e->offset, jffs2_pad(e->totlen), JFFS2_REF_UNCHECKED, ic);
	if (ret) {
		jffs2_free_full_dirent(fd);
		return ret;
	}
	// link_at has just made this node the last in the block, so the reference has to be picked up
	// before anything else is linked.
	fd->ref = jeb->last_node;
	fd->next = nullptr;
	fd->version = e->version;
	fd->ino = e->ino;
	fd->name_hash = full_name_hash(fd->name, checkedlen);
	fd->type = e->type;
	jffs2_add_fd_to_list(c, fd, &ic->scan_dirents);
	*pseudo_random += e->version;
	return 0;
}

/* Links the nodes the entries name, which check_entries has passed: 0 or an error. */
int scan_entries(jffs2_fs_info *c, jffs2_erase_block *jeb, const jffs2_summary_node *sum, u32 *pseudo_random)
{
	const u8 *p = sum->entries;
	for (u32 i = 0; i < sum->entry_count; i++) {
		_cond_resched();
		// Two, because link_at may account for a gap before it links the node itself.
		int ret = jffs2_prealloc_raw_node_refs(c, jeb, 2);
		if (ret)
			return ret;
		u16 nodetype;
		memcpy(&nodetype, p, 2);
		if (nodetype == JFFS2_NODETYPE_INODE) {
			ret = scan_inode_entry(c, jeb, reinterpret_cast<const jffs2_sum_inode_entry *>(p), pseudo_random);
			p += JFFS2_SUM_INODE_SIZE;
		} else {
			auto *e = reinterpret_cast<const jffs2_sum_dirent_entry *>(p);
			ret = scan_dirent_entry(c, jeb, e, pseudo_random);
			// Steps by the stored nsize, not by the truncated name length, or the next entry would
			// be read from the wrong place.
			p += JFFS2_SUM_DIRENT_SIZE + e->nsize;
		}
		if (ret)
			return ret;
	}
	return 0;
}

} // namespace

// Returns a negative error, 0 when the summary cannot be used and nothing was linked, or else the
// result of jffs2_scan_classify_jeb. An error after linking has begun does not undo the links
// already made.
int jffs2_sum_scan_sumnode(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_summary_node *summary, u32 sumsize,
			   u32 *pseudo_random)
{
	const u8 *raw = reinterpret_cast<const u8 *>(summary);
	jffs2_node_header crcnode = {};
	// The header is rebuilt from the expected magic and type, so its checksum matches only for a
	// real summary node.
	crcnode.magic = JFFS2_MAGIC;
	crcnode.nodetype = JFFS2_NODETYPE_SUMMARY;
	crcnode.totlen = summary->totlen;
	// The order matters: the size test keeps the subtraction in the last checksum from wrapping,
	// and totlen must agree with sumsize before that many bytes are summed.
	bool good = sumsize >= JFFS2_SUMMARY_NODE_SIZE + JFFS2_SUM_MARKER_SIZE &&
		    crc32_le(0, &crcnode, sizeof(crcnode) - 4) == summary->hdr_crc &&
		    summary->totlen == sumsize &&
		    crc32_le(0, summary, JFFS2_SUMMARY_NODE_SIZE - 8) == summary->node_crc &&
		    crc32_le(0, raw + JFFS2_SUMMARY_NODE_SIZE, sumsize - JFFS2_SUMMARY_NODE_SIZE) ==
			    summary->entries_crc;
	if (!good) {
		jffs2_warn("Summary node crc error, skipping summary information.\n");
		return 0;
	}

	int ret = check_entries(c, jeb, summary, sumsize);
	if (ret)
		return ret < 0 ? ret : 0;

	u32 cln = summary->cleanmarker_size;
	if (cln) {
		ret = jffs2_prealloc_raw_node_refs(c, jeb, 1);
		if (ret)
			return ret;
		// A marker of another size than this filesystem uses, or one in a block that already has
		// nodes, is not linked as a clean marker; its space is counted as dirty.
		if (cln != c->cleanmarker_size || jeb->first_node) {
			ret = jffs2_scan_dirty_space(c, jeb, jffs2_pad(cln));
			if (ret)
				return ret;
		} else {
			jffs2_link_node_ref(c, jeb, jeb->offset | JFFS2_REF_NORMAL, jffs2_pad(cln), nullptr);
		}
	}

	ret = scan_entries(c, jeb, summary, pseudo_random);
	if (ret)
		return ret;

	ret = jffs2_prealloc_raw_node_refs(c, jeb, 2);
	if (ret)
		return ret;
	// The summary is the block's last node, so linking it up to the block's end should use up the
	// free space.
	ret = link_at(c, jeb, c->sector_size - sumsize, sumsize, JFFS2_REF_NORMAL, nullptr);
	if (ret)
		return ret;

	if (jeb->free_size) {
		jffs2_warn("Free size 0x%x bytes in eraseblock @0x%08x with summary?\n", jeb->free_size,
			      jeb->offset);
		// Moves the leftover from free to wasted in the block and in the filesystem totals alike,
		// so that the two keep agreeing.
		jeb->wasted_size += jeb->free_size;
		c->wasted_size += jeb->free_size;
		c->free_size -= jeb->free_size;
		jeb->free_size = 0;
	}
	return jffs2_scan_classify_jeb(c, jeb);
}
