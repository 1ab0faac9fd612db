/*
 * After a failed page write of the write buffer: the nodes of that page,
 * and the head of a node begun in an earlier page, are rewritten in a fresh
 * block and every in-memory pointer to them follows.
 */
#include "nodelist.h"

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* The routine the recovery's errors name. */
static constexpr const char RECOVER_FN[] = "jffs2_wbuf_recover";

void jffs2_block_refile(jffs2_fs_info *c, jffs2_erase_block *jeb, int allow_empty)
{
	if (c->nextblock == jeb)
		c->nextblock = nullptr;
	else
		list_del(&jeb->list);
	if (jeb->first_node) {
		list_add(&jeb->list, &c->bad_used_list);
	} else {
		BUG_ON(!allow_empty);
		list_add(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		jffs2_garbage_collect_trigger(c);
	}
	/*
	 * A full block gets its end marked too, with nothing to waste: the
	 * recovery takes everything before the last reference.
	 */
	if (jeb->free_size)
		jffs2_waste_rest_of_block(c, jeb);
	else if (!jffs2_prealloc_raw_node_refs(c, jeb, 1))
		jffs2_link_node_ref(c, jeb, jffs2_first_free(c, jeb) | JFFS2_REF_OBSOLETE, 0, nullptr);
	__jffs2_dbg_acct_sanity_check(c, jeb);
}

/* The first reference of jeb that is live and not wholly on the medium already. */
static jffs2_raw_node_ref *first_to_recover(jffs2_fs_info *c, jffs2_raw_node_ref *raw)
{
	for (jffs2_raw_node_ref *next; raw; raw = next) {
		next = jffs2_ref_next(raw);
		if (jffs2_ref_obsolete(raw) || (next && jffs2_ref_offset(next) <= c->wbuf_offset))
			continue;
		return raw;
	}
	return nullptr;
}

static jffs2_raw_node_ref *next_live(jffs2_raw_node_ref *raw, jffs2_raw_node_ref *last)
{
	do
		raw = jffs2_ref_next(raw);
	while (raw && raw != last && jffs2_ref_obsolete(raw));
	return raw == last ? nullptr : raw;
}

/* The head from the medium and the rest from the buffer; none when the head is lost. */
static u8 *read_back(jffs2_fs_info *c, u32 start, u32 end)
{
	u8 *buf = static_cast<u8 *>(kmalloc(end - start, GFP_KERNEL));
	if (!buf) {
		printk(KERN_CRIT "jffs2: Malloc failure in wbuf recovery. Data loss ensues.\n");
		return nullptr;
	}
	size_t retlen = 0;
	u32 len = c->wbuf_offset - start;
	int ret = mtd_read(c->mtd, start, len, &retlen, buf);
	if ((ret == -EUCLEAN || ret == -EBADMSG) && retlen == len)
		ret = 0;
	if (ret || retlen != len) {
		printk(KERN_CRIT "jffs2: Old data are already lost in wbuf recovery. Data loss ensues.\n");
		kfree(buf);
		return nullptr;
	}
	memcpy(buf + len, c->wbuf, end - c->wbuf_offset);
	return buf;
}

/*
 * The in-memory pointer that names raw, for a node of an in-memory inode
 * whose header lies at node; none for a node nothing points to.
 */
static jffs2_raw_node_ref **pointer_to(jffs2_i_info *f, jffs2_raw_node_ref *raw, const u8 *node)
{
	const jffs2_node_header *n = reinterpret_cast<const jffs2_node_header *>(node);
	BUG_ON(n->magic != JFFS2_MAGIC && n->magic != 0);
	if (n->nodetype == JFFS2_NODETYPE_INODE) {
		if (f->metadata && f->metadata->ref == raw)
			return &f->metadata->ref;
		u32 ofs = reinterpret_cast<const jffs2_raw_inode *>(node)->offset;
		for (jffs2_node_frag *frag = jffs2_lookup_node_frag(&f->fragtree, ofs); frag; frag = jffs2_frag_next(frag))
			if (frag->node && frag->node->ref == raw)
				return &frag->node->ref;
		return nullptr;
	}
	if (n->nodetype == JFFS2_NODETYPE_DIRENT) {
		for (jffs2_full_dirent *fd = f->dirents; fd; fd = fd->next)
			if (fd->ref == raw)
				return &fd->ref;
	}
	return nullptr;
}

static void unlink_from_inode(jffs2_inode_cache *ic, jffs2_raw_node_ref *raw)
{
	jffs2_raw_node_ref **p = &ic->nodes;
	while (*p && *p != reinterpret_cast<jffs2_raw_node_ref *>(ic)) {
		if (*p == raw) {
			*p = raw->next_in_inode;
			raw->next_in_inode = nullptr;
			return;
		}
		p = &(*p)->next_in_inode;
	}
}

static jffs2_inode_cache *owner_of(jffs2_raw_node_ref *raw)
{
	return raw->next_in_inode ? jffs2_ref_inode_cache(raw) : nullptr;
}

/*
 * Moves raw's reference to ofs in new_jeb; false when it stays. A node
 * whose inode cannot be brought in stays where it is, live: its pointer
 * still names it, and its copy at ofs is dead space (the collector moves
 * it later from the bad block).
 */
static bool move_ref(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_erase_block *new_jeb, jffs2_raw_node_ref *raw,
		     u32 ofs, u32 len, const u8 *node)
{
	jffs2_inode_cache *ic = owner_of(raw);
	jffs2_i_info *f = nullptr;
	jffs2_raw_node_ref **adjust = nullptr;
	if (ic) {
		switch (ic->state) {
		case JFFS2_INO_PRESENT: {
			if (jffs2_ref_obsolete(raw))
				break;
			f = jffs2_gc_fetch_inode(c, ic->ino, !ic->parent_or_nlink);
			if (IS_ERR(f)) {
				pr_err("jffs2: error: (%d) %s: Failed to iget() ino #%u, err %ld\n", task_pid_nr(current),
				       RECOVER_FN, ic->ino, PTR_ERR(f));
				jffs2_link_node_ref(c, new_jeb, ofs | JFFS2_REF_OBSOLETE, len, nullptr);
				return false;
			}
			if (f)
				adjust = pointer_to(f, raw, node);
			break;
		}
		case JFFS2_INO_CHECKED_ABSENT:
		case JFFS2_INO_GC:
			break;
		default:
			pr_err("jffs2: error: (%d) %s: Inode #%u is in strange state %d!\n", task_pid_nr(current),
			       RECOVER_FN, ic->ino, ic->state);
			BUG();
		}
	}
	if (ic)
		unlink_from_inode(ic, raw);
	jffs2_raw_node_ref *new_ref = jffs2_link_node_ref(c, new_jeb, ofs | jffs2_ref_state(raw), len, ic);
	if (adjust) {
		BUG_ON(*adjust != raw);
		*adjust = new_ref;
	}
	if (f)
		jffs2_gc_release_inode(c, f);
	if (!jffs2_ref_obsolete(raw)) {
		jeb->dirty_size += len;
		jeb->used_size -= len;
		c->dirty_size += len;
		c->used_size -= len;
		raw->flash_offset = jffs2_ref_offset(raw) | JFFS2_REF_OBSOLETE;
	}
	return true;
}

/* Writes the whole pages of the rescued bytes at ofs and keeps the rest buffered; false on a second failure. */
static bool rewrite(jffs2_fs_info *c, const u8 *data, u32 ofs, u32 len, u32 first_len)
{
	u32 towrite = len - len % c->wbuf_pagesize;
	if (!towrite) {
		memmove(c->wbuf, data, len);
		c->wbuf_offset = ofs;
		c->wbuf_used = len;
		return true;
	}
	size_t retlen = 0;
	int ret = mtd_write(c->mtd, ofs, towrite, &retlen, data);
	if (ret || retlen != towrite) {
		printk(KERN_CRIT "jffs2: Recovery of wbuf failed due to a second write error\n");
		if (retlen)
			jffs2_add_physical_node_ref(c, ofs | JFFS2_REF_OBSOLETE, first_len, nullptr);
		return false;
	}
	printk(KERN_NOTICE "jffs2: Recovery of wbuf succeeded to %08x\n", ofs);
	c->wbuf_used = len - towrite;
	c->wbuf_offset = ofs + towrite;
	memmove(c->wbuf, data + towrite, c->wbuf_used);
	return true;
}

void jffs2_wbuf_recover(jffs2_fs_info *c)
{
	jffs2_erase_block *jeb = &c->blocks[c->wbuf_offset / c->sector_size];
	jffs2_block_refile(c, jeb, !(c->wbuf_offset % c->mtd->erasesize));
	BUG_ON(!jffs2_ref_obsolete(jeb->last_node));

	jffs2_raw_node_ref *first = first_to_recover(c, jeb->first_node);
	if (!first || first == jeb->last_node) {
		c->wbuf_used = 0;
		return;
	}
	u32 start = jffs2_ref_offset(first), end = jffs2_ref_offset(jeb->last_node);
	u8 *buf = nullptr;
	if (start < c->wbuf_offset) {
		buf = read_back(c, start, end);
		if (!buf) {
			first = next_live(first, jeb->last_node);
			if (!first) {
				c->wbuf_used = 0;
				return;
			}
			start = jffs2_ref_offset(first);
		}
	}
	/*
	 * Bytes taken from the buffer are about to be overwritten by their own
	 * tail: keep a copy to find each node's owner from its header.
	 */
	u8 *copy = nullptr;
	if (!buf) {
		copy = static_cast<u8 *>(kmalloc(end - start, GFP_KERNEL));
		if (!copy) {
			printk(KERN_CRIT "jffs2: Malloc failure in wbuf recovery. Data loss ensues.\n");
			c->wbuf_used = 0;
			return;
		}
		memcpy(copy, c->wbuf + (start - c->wbuf_offset), end - start);
	}
	const u8 *data = buf ? buf : copy;
	u32 nr_refs = 0;
	for (jffs2_raw_node_ref *raw = first; raw != jeb->last_node; raw = jffs2_ref_next(raw))
		nr_refs++;

	u32 len;
	if (jffs2_reserve_space_gc(c, end - start, &len, JFFS2_SUM_NONE)) {
		printk(KERN_WARNING "jffs2: Failed to allocate space for wbuf recovery. Data loss ensues.\n");
		kfree(copy);
		kfree(buf);
		return;
	}
	if (c->summary)
		jffs2_sum_disable_collecting(c->summary);
	if (jffs2_prealloc_raw_node_refs(c, c->nextblock, nr_refs)) {
		printk(KERN_WARNING "jffs2: Failed to allocate node refs for wbuf recovery. Data loss ensues.\n");
		kfree(copy);
		kfree(buf);
		return;
	}
	jffs2_erase_block *new_jeb = c->nextblock;
	u32 ofs = new_jeb->offset + c->sector_size - new_jeb->free_size;
	u32 first_len = __jffs2_ref_totlen(c, jeb, first);
	if (!rewrite(c, data, ofs, end - start, first_len)) {
		kfree(copy);
		kfree(buf);
		return;
	}
	bool all_moved = true;
	for (jffs2_raw_node_ref *raw = first, *next; raw != jeb->last_node; raw = next) {
		next = jffs2_ref_next(raw);
		u32 rawlen = __jffs2_ref_totlen(c, jeb, raw);
		all_moved &= move_ref(c, jeb, new_jeb, raw, ofs, rawlen, data + (jffs2_ref_offset(raw) - start));
		ofs += rawlen;
	}
	kfree(copy);
	kfree(buf);
	if (first == jeb->first_node && all_moved) {
		list_move(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		jffs2_garbage_collect_trigger(c);
	}
	__jffs2_dbg_acct_sanity_check(c, jeb);
	__jffs2_dbg_acct_sanity_check(c, new_jeb);
}
