/*
 * Erasing blocks whose nodes are all obsolete: pending -> erasing -> erase
 * complete -> checking -> free, or bad. The work runs in the task that
 * asks for it (a writer short of space, or the collector).
 *
 * Locks: erase_free_sem while blocks move between the erase lists and
 * while a block's references are freed; released around the slow work
 * (erasing, reading, writing) so that an erase callback can take it.
 */
#include "nodelist.h"

#include <qarno/sched/core.h>
#include <asm/io.h>
#include <qarno/slab.h>
#include <qarno/string.h>

constexpr u32 NO_BAD_OFFSET = 0xffffffff;
constexpr u32 CHECK_PIECE = 4096;

/* An erase request with the block and filesystem it is for. */
struct erase_request {
	erase_info instr;
	jffs2_erase_block *jeb;
	jffs2_fs_info *c;
	/*
	 * Set while mtd_erase runs: a device that completes inside it (and may
	 * then also return an error) leaves the outcome to the issuer, so that
	 * the block is filed and the request freed exactly once.
	 */
	bool issuing;
	bool completed_inline;
};

static u32 block_start(const jffs2_fs_info *c, u32 ofs) { return ofs - ofs % c->sector_size; }

static u32 bad_offset_of(const erase_info *instr)
{
	return instr->fail_addr == MTD_FAIL_ADDR_UNKNOWN ? NO_BAD_OFFSET : u32(instr->fail_addr);
}

/* Back to pending as one dirty block, still counted as erasing. */
static void refile_pending(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	mutex_lock(&c->erase_free_sem);
	list_move(&jeb->list, &c->erase_pending_list);
	c->erasing_size -= c->sector_size;
	c->dirty_size += c->sector_size;
	jeb->dirty_size = c->sector_size;
	mutex_unlock(&c->erase_free_sem);
}

void jffs2_erase_failed(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 bad_offset)
{
	/* NAND gives a block a second chance; the second failure marks it bad. */
	if (jffs2_is_nand(c) && bad_offset != NO_BAD_OFFSET && !jffs2_write_nand_badblock(c, jeb, bad_offset)) {
		refile_pending(c, jeb);
		return;
	}
	mutex_lock(&c->erase_free_sem);
	c->erasing_size -= c->sector_size;
	c->bad_size += c->sector_size;
	list_move(&jeb->list, &c->bad_list);
	c->nr_erasing_blocks--;
	mutex_unlock(&c->erase_free_sem);
	wake_up(&c->erase_wait);
}

static void file_erase_result(erase_request *req)
{
	jffs2_fs_info *c = req->c;
	jffs2_erase_block *jeb = req->jeb;
	erase_info *instr = &req->instr;

	if (instr->state != MTD_ERASE_STATE_DONE) {
		pr_warn("jffs2: Erase at 0x%08llx finished, but state != MTD_ERASE_DONE. State is 0x%x instead.\n",
			instr->addr, instr->state);
		jffs2_erase_failed(c, jeb, bad_offset_of(instr));
		return;
	}
	mutex_lock(&c->erase_free_sem);
	list_move_tail(&jeb->list, &c->erase_complete_list);
	/* The collector writes the clean markers. */
	jffs2_garbage_collect_trigger(c);
	mutex_unlock(&c->erase_free_sem);
	wake_up(&c->erase_wait);
}

void jffs2_erase_callback(erase_info *instr)
{
	erase_request *req = reinterpret_cast<erase_request *>(instr->priv);
	if (req->issuing) {
		req->completed_inline = true;
		return;
	}
	file_erase_result(req);
	kfree(req);
}

/* Whether the block was put back to be erased later. */
static bool start_erase(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	erase_request *req = static_cast<erase_request *>(kmalloc(sizeof(*req), GFP_KERNEL | __GFP_ZERO));
	if (!req) {
		pr_warn("jffs2: kmalloc for struct erase_info in jffs2_erase_block failed. Refiling block for later\n");
		refile_pending(c, jeb);
		return true;
	}
	req->jeb = jeb;
	req->c = c;
	req->instr.mtd = c->mtd;
	req->instr.addr = jeb->offset;
	req->instr.len = c->sector_size;
	req->instr.callback = jffs2_erase_callback;
	req->instr.priv = reinterpret_cast<unsigned long>(req);
	req->issuing = true;

	int ret = mtd_erase(c->mtd, &req->instr);
	req->issuing = false;
	if (req->completed_inline) {
		file_erase_result(req);
		kfree(req);
		return false;
	}
	if (!ret)
		return false; /* the callback reports */

	u32 bad_offset = bad_offset_of(&req->instr);
	kfree(req);
	if (ret == -ENOMEM || ret == -EAGAIN) {
		refile_pending(c, jeb);
		return true;
	}
	if (ret == -EROFS)
		pr_warn("jffs2: Erase at 0x%08x failed immediately: -EROFS. Is the sector locked?\n", jeb->offset);
	else
		pr_warn("jffs2: Erase at 0x%08x failed immediately: errno %d\n", jeb->offset, ret);
	jffs2_erase_failed(c, jeb, bad_offset);
	return false;
}

/* ---- Freeing an erased block's references ---- */

/*
 * Walks once round the chain of the inode that ref (in jeb) belongs to,
 * starting after ref and wrapping at the inode cache, and unlinks every
 * reference lying in jeb, ref itself last.
 */
static void unlink_block_refs(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_raw_node_ref *ref)
{
	jffs2_inode_cache *ic = nullptr;
	jffs2_raw_node_ref **link = &ref->next_in_inode;

	for (;;) {
		jffs2_raw_node_ref *next = *link;
		if (jffs2_ref_is_ic_end(next)) {
			ic = reinterpret_cast<jffs2_inode_cache *>(next);
			link = &ic->nodes;
			continue;
		}
		if (block_start(c, jffs2_ref_offset(next)) != jeb->offset) {
			link = &next->next_in_inode;
			continue;
		}
		*link = next->next_in_inode;
		next->next_in_inode = nullptr;
		if (next == ref)
			break;
	}
	if (!ic) {
		pr_warn("jffs2: warning: (%d) %s: inode_cache/xattr_datum/xattr_ref not found in remove_node_refs()!!\n",
			task_pid_nr(current), "jffs2_remove_node_refs_from_ino_list");
		return;
	}
	/* An unlinked inode whose last nodes were here is gone. */
	if (ic->nodes == jffs2_ic_as_ref(ic) && !ic->parent_or_nlink)
		jffs2_del_ino_cache(c, ic);
}

void jffs2_free_jeb_node_refs(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	jffs2_raw_node_ref *refblock = jeb->first_node, *ref = refblock;

	while (ref) {
		if (ref->flash_offset == JFFS2_REF_LINK) {
			ref = ref->next_in_inode;
			jffs2_free_refblock(refblock);
			refblock = ref;
			continue;
		}
		if (ref->flash_offset != JFFS2_REF_EMPTY && ref->next_in_inode)
			unlink_block_refs(c, jeb, ref);
		ref++;
	}
	jffs2_free_refblock_chain(jeb->spare_refs);
	jeb->first_node = jeb->last_node = jeb->spare_refs = nullptr;
}

/* ---- Checking and marking an erased block ---- */

static int report_bad_word(u32 word, u32 ofs, u32 *bad_offset, bool mapped)
{
	if (mapped)
		pr_warn("jffs2: Newly-erased block contained word 0x%lx at offset 0x%08tx\n", (unsigned long)word,
			ptrdiff_t(ofs));
	else
		pr_warn("jffs2: Newly-erased block contained word 0x%lx at offset 0x%08x\n", (unsigned long)word, ofs);
	*bad_offset = ofs;
	return -EIO;
}

/* The index of the first word that is not 0xffffffff, or n. */
static u32 first_programmed_word(const u8 *p, u32 n)
{
	for (u32 i = 0; i < n; i++) {
		u32 w;
		memcpy(&w, p + 4 * i, 4);
		if (w != 0xffffffff)
			return i;
	}
	return n;
}

/* Through a direct mapping: 0, -EIO with *bad_offset, or 1 when no whole mapping is to be had. */
static int check_mapped(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 *bad_offset)
{
	void *virt;
	size_t retlen;
	if (mtd_point(c->mtd, jeb->offset, c->sector_size, &retlen, &virt, nullptr))
		return 1;
	if (retlen < c->sector_size) {
		mtd_unpoint(c->mtd, jeb->offset, retlen);
		return 1;
	}
	/* Word loads through the bus accessor: the mapping is the flash's window. */
	const u32 *w = static_cast<const u32 *>(virt);
	u32 n = c->sector_size / 4, i, word = 0;
	for (i = 0; i < n; i++) {
		word = __raw_readl(reinterpret_cast<unsigned long>(w + i));
		if (word != 0xffffffff)
			break;
	}
	mtd_unpoint(c->mtd, jeb->offset, c->sector_size);
	return i < n ? report_bad_word(word, jeb->offset + 4 * i, bad_offset, true) : 0;
}

/* 0 when the block reads all 0xff; -EIO with *bad_offset; -EAGAIN when refiled for want of memory. */
static int check_erased(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 *bad_offset)
{
	int ret = check_mapped(c, jeb, bad_offset);
	if (ret <= 0)
		return ret;

	u8 *buf = static_cast<u8 *>(kmalloc(CHECK_PIECE, GFP_KERNEL));
	if (!buf) {
		pr_warn("jffs2: Failed to allocate page buffer for verifying erase at 0x%08x. Refiling\n", jeb->offset);
		mutex_lock(&c->erase_free_sem);
		list_move(&jeb->list, &c->erase_complete_list);
		jffs2_garbage_collect_trigger(c);
		mutex_unlock(&c->erase_free_sem);
		return -EAGAIN;
	}
	ret = 0;
	for (u32 ofs = jeb->offset, end = jeb->offset + c->sector_size; ofs < end && !ret;) {
		u32 len = min_t<u32>(CHECK_PIECE, end - ofs);
		size_t retlen;
		*bad_offset = ofs;
		int err = mtd_read(c->mtd, ofs, len, &retlen, buf);
		if (err) {
			pr_warn("jffs2: Read of newly-erased block at 0x%08x failed: %d. Putting on bad_list\n", ofs, err);
			ret = -EIO;
		} else if (retlen != len) {
			pr_warn("jffs2: Short read from newly-erased block at 0x%08x. Wanted %d, got %zd\n", ofs, len, retlen);
			ret = -EIO;
		} else {
			u32 i = first_programmed_word(buf, len / 4), word;
			if (i < len / 4) {
				memcpy(&word, buf + 4 * i, 4);
				ret = report_bad_word(word, ofs + 4 * i, bad_offset, false);
			}
		}
		ofs += len;
		_cond_resched();
	}
	kfree(buf);
	return ret;
}

/* The clean marker: 0, or an error with the failure reported. */
static int write_cleanmarker(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	if (jffs2_is_nand(c))
		return jffs2_write_nand_cleanmarker(c, jeb);
	if (!c->cleanmarker_size)
		return 0;
	int ret = jffs2_prealloc_raw_node_refs(c, jeb, 1);
	if (ret)
		return ret;
	/* Only the header goes out, whatever size the marker accounts for. */
	jffs2_node_header marker = jffs2_make_header(JFFS2_NODETYPE_CLEANMARKER, c->cleanmarker_size);
	kvec vec = { &marker, sizeof(marker) };
	size_t retlen;
	ret = jffs2_flash_direct_writev(c, &vec, 1, jeb->offset, &retlen);
	if (ret) {
		pr_warn("jffs2: Write clean marker to block at 0x%08x failed: %d\n", jeb->offset, ret);
		return ret;
	}
	if (retlen != sizeof(marker)) {
		pr_warn("jffs2: Short write to newly-erased block at 0x%08x: Wanted %zd, got %zd\n", jeb->offset,
			sizeof(marker), retlen);
		return -EIO;
	}
	return 0;
}

static void file_free(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	jeb->free_size = c->sector_size;
	mutex_lock(&c->erase_free_sem);
	c->erasing_size -= c->sector_size;
	c->free_size += c->sector_size;
	if (c->cleanmarker_size && !jffs2_is_nand(c))
		jffs2_link_node_ref(c, jeb, jeb->offset | JFFS2_REF_NORMAL, c->cleanmarker_size, nullptr);
	list_move_tail(&jeb->list, &c->free_list);
	c->nr_erasing_blocks--;
	c->nr_free_blocks++;
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
	mutex_unlock(&c->erase_free_sem);
	wake_up(&c->erase_wait);
}

static void mark_erased_block(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	u32 bad_offset = NO_BAD_OFFSET;
	int ret = check_erased(c, jeb, &bad_offset);
	if (ret == -EAGAIN)
		return;
	if (!ret) {
		bad_offset = jeb->offset;
		ret = write_cleanmarker(c, jeb);
	}
	if (ret)
		jffs2_erase_failed(c, jeb, bad_offset);
	else
		file_free(c, jeb);
}

/* ---- The erase lists ---- */

int jffs2_erase_pending_blocks(jffs2_fs_info *c, int count)
{
	int work_done = 0;

	mutex_lock(&c->erase_free_sem);
	while (!list_empty(&c->erase_complete_list) || !list_empty(&c->erase_pending_list)) {
		if (!list_empty(&c->erase_complete_list)) {
			jffs2_erase_block *jeb = list_first_entry(&c->erase_complete_list, jffs2_erase_block, list);
			list_move(&jeb->list, &c->erase_checking_list);
			mutex_unlock(&c->erase_free_sem);
			mark_erased_block(c, jeb);
			if (++work_done == count)
				return work_done;
		} else {
			jffs2_erase_block *jeb = list_first_entry(&c->erase_pending_list, jffs2_erase_block, list);
			list_del(&jeb->list);
			c->erasing_size += c->sector_size;
			c->wasted_size -= jeb->wasted_size;
			c->free_size -= jeb->free_size;
			c->used_size -= jeb->used_size;
			c->dirty_size -= jeb->dirty_size;
			jeb->wasted_size = jeb->used_size = jeb->dirty_size = jeb->free_size = 0;
			jffs2_free_jeb_node_refs(c, jeb);
			list_add(&jeb->list, &c->erasing_list);
			mutex_unlock(&c->erase_free_sem);
			/* Retrying at once would spin for as long as the device refuses. */
			if (start_erase(c, jeb))
				return work_done;
		}
		_cond_resched();
		mutex_lock(&c->erase_free_sem);
	}
	mutex_unlock(&c->erase_free_sem);
	return work_done;
}
