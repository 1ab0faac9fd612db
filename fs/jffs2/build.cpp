/*
 * Building the filesystem at mount: the scan, then link counts and
 * parents from the collected directory entries, removal of inodes no
 * directory names, the shuffle of the block lists and the trigger levels.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>

#include "nodelist.h"

namespace {

/* Every inode cache, bucket by bucket. */
template <typename F> void for_each_inode(jffs2_fs_info *c, F f)
{
	for (int i = 0; i < c->inocache_hash_size; i++) {
		jffs2_inode_cache *ic = c->inocache_hash[i];
		while (ic) {
			// Read before the call, so f may drop ic without breaking the walk.
			jffs2_inode_cache *next = ic->next;
			f(ic);
			ic = next;
		}
	}
}

void free_dirent_list(jffs2_full_dirent *fd)
{
	while (fd) {
		jffs2_full_dirent *next = fd->next;
		jffs2_free_full_dirent(fd);
		fd = next;
	}
}

// Counts the names one directory gives to other inodes. parent_or_nlink has two meanings: for a
// directory child it is the parent's inode number, for anything else the number of links. A file
// with two names ends at 2, a directory named in inode 5 holds 5, and zero means in both cases
// that no entry names the inode.
void build_inode_pass1(jffs2_fs_info *c, jffs2_inode_cache *ic)
{
	for (jffs2_full_dirent *fd = ic->scan_dirents; fd; fd = fd->next) {
		// An entry with inode number zero names no target, so there is nothing to count.
		if (!fd->ino)
			continue;
		jffs2_inode_cache *child = jffs2_get_ino_cache(c, fd->ino);
		if (!child) {
			// The target has no inode cache, so the entry's node is dead too. The entry itself
			// stays on the list until the list is freed.
			jffs2_mark_node_obsolete(c, fd->ref);
			continue;
		}
		if (fd->type == JFFS2_DT_DIR) {
			// A directory can have one parent: the first entry seen keeps it and later ones are
			// only reported.
			if (child->parent_or_nlink) {
				jffs2_err("child dir \"%s\" (ino #%u) of dir ino #%u appears to be a hard link\n",
					    fd->name, fd->ino, ic->ino);
				continue;
			}
			child->parent_or_nlink = ic->ino;
		} else {
			child->parent_or_nlink++;
		}
	}
}

/* Obsoletes an unlinked inode's nodes; entries whose targets lose their last link go to *dead. */
void build_remove_unlinked_inode(jffs2_fs_info *c, jffs2_inode_cache *ic, jffs2_full_dirent **dead)
{
	jffs2_raw_node_ref *raw = ic->nodes;
	// The node chain ends by pointing back at the inode cache itself, not at null. The next
	// pointer is read before the node is made obsolete.
	while (raw != reinterpret_cast<jffs2_raw_node_ref *>(ic)) {
		jffs2_raw_node_ref *next = raw->next_in_inode;
		jffs2_mark_node_obsolete(c, raw);
		raw = next;
	}
	jffs2_full_dirent *fd = ic->scan_dirents;
	// Detached first, because the loop below now owns the entries; the later cleanup would
	// otherwise free them again.
	ic->scan_dirents = nullptr;
	while (fd) {
		jffs2_full_dirent *next = fd->next;
		jffs2_inode_cache *child = fd->ino ? jffs2_get_ino_cache(c, fd->ino) : nullptr;
		if (!child) {
			jffs2_free_full_dirent(fd);
			fd = next;
			continue;
		}
		if (fd->type == JFFS2_DT_DIR)
			child->parent_or_nlink = 0;
		else if (child->parent_or_nlink)
			child->parent_or_nlink--;
		// The entry is reused as the work item for its target. A file with two links drops to 1
		// and this entry is freed; when the second name goes too, the count reaches 0 and that
		// entry is queued on *dead.
		if (!child->parent_or_nlink) {
			fd->next = *dead;
			*dead = fd;
		} else {
			jffs2_free_full_dirent(fd);
		}
		fd = next;
	}
}

int build_filesystem(jffs2_fs_info *c)
{
	c->flags |= JFFS2_FLAG_SCANNING;
	int ret = jffs2_scan_medium(c);
	c->flags &= ~JFFS2_FLAG_SCANNING;
	if (ret)
		goto fail;

	c->flags |= JFFS2_FLAG_BUILDING;
	for_each_inode(c, [c](jffs2_inode_cache *ic) {
		if (ic->scan_dirents) {
			build_inode_pass1(c, ic);
			_cond_resched();
		}
	});

	{
		jffs2_full_dirent *dead = nullptr;
		// Needs the finished counts of the pass above, since an inode's name may sit in a
		// directory visited later.
		for_each_inode(c, [c, &dead](jffs2_inode_cache *ic) {
			if (!ic->parent_or_nlink) {
				build_remove_unlinked_inode(c, ic, &dead);
				_cond_resched();
			}
		});
		// A work list replaces recursion, so a deep tree costs no stack. If a removed directory
		// holds directory B, and B holds the last link to file F, then B is queued first and
		// removing B queues F.
		while (dead) {
			jffs2_full_dirent *fd = dead;
			// Unhooked before the call, which may push new entries onto dead.
			dead = fd->next;
			jffs2_inode_cache *ic = jffs2_get_ino_cache(c, fd->ino);
			if (ic)
				build_remove_unlinked_inode(c, ic, &dead);
			jffs2_free_full_dirent(fd);
			_cond_resched();
		}
	}

	for_each_inode(c, [](jffs2_inode_cache *ic) {
		free_dirent_list(ic->scan_dirents);
		ic->scan_dirents = nullptr;
	});
	c->flags &= ~JFFS2_FLAG_BUILDING;

	jffs2_rotate_lists(c);
	jffs2_calc_trigger_levels(c);
	return 0;

fail:
	// The entries hang off the inode caches, so they are freed before the caches. The block array
	// is left to the caller.
	for_each_inode(c, [](jffs2_inode_cache *ic) {
		free_dirent_list(ic->scan_dirents);
		ic->scan_dirents = nullptr;
	});
	jffs2_free_ino_caches(c);
	jffs2_free_raw_node_refs(c);
	return ret;
}

void rotate_list(list_head *head, u32 count)
{
	// Also keeps the modulo below from dividing by zero.
	if (!count)
		return;
	// Moves the head, not the blocks. With A, B, C and r = 1, n stops at B and the head is put
	// back after it, giving C, A, B. The count must not exceed the list's length, or n could reach
	// the head itself.
	u32 r = jffs2_pseudo_random % count;
	list_head *n = head->next;
	while (r--)
		n = n->next;
	list_del(head);
	list_add(head, n);
}

u32 list_count(const list_head *head)
{
	u32 n = 0;
	for (const list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

/* Block counts live in eight bits: a level that would not fit is held at the largest value. */
u8 level(u32 blocks) { return u8(min(blocks, 255u)); }

} // namespace

void jffs2_free_blocks(jffs2_fs_info *c)
{
	// Must be the same size test as in jffs2_do_mount_fs, so nr_blocks may not change while the
	// array lives.
	if (sizeof(jffs2_erase_block) * c->nr_blocks > JFFS2_BLOCKS_KMALLOC_MAX)
		vfree(c->blocks);
	else
		kfree(c->blocks);
	c->blocks = nullptr;
}

void jffs2_rotate_lists(jffs2_fs_info *c)
{
	rotate_list(&c->clean_list, list_count(&c->clean_list));
	rotate_list(&c->very_dirty_list, list_count(&c->very_dirty_list));
	rotate_list(&c->dirty_list, list_count(&c->dirty_list));
	rotate_list(&c->erasable_list, list_count(&c->erasable_list));
	// These two lists use the kept counters instead of a walk, so the counters must agree with the
	// lists.
	if (c->nr_erasing_blocks)
		rotate_list(&c->erase_pending_list, c->nr_erasing_blocks);
	if (c->nr_free_blocks)
		rotate_list(&c->free_list, c->nr_free_blocks);
}

void jffs2_calc_trigger_levels(jffs2_fs_info *c)
{
	c->delete_reserve_blocks = 2;
	// Two percent of the flash plus 100 bytes a block, rounded up to whole blocks, plus two. For
	// 16 MiB in 64 KiB blocks: 335544 + 25600 = 361144 bytes, or 6 blocks, so the write reserve is
	// 8 and collection triggers at 9.
	u32 size = c->flash_size / 50 + c->nr_blocks * 100;
	u32 reserve = 2 + (size + c->sector_size - 1) / c->sector_size;
	c->write_reserve_blocks = level(reserve);
	c->gc_trigger_blocks = level(reserve + 1);
	c->gc_merge_blocks = level(u32(c->delete_reserve_blocks) + 1);
	c->gc_bad_blocks = 0;
	c->very_dirty_trigger_blocks = c->gc_trigger_blocks;
	c->min_dirty_for_gc = c->sector_size + c->flash_size / 100;
}

int jffs2_do_mount_fs(jffs2_fs_info *c)
{
	c->free_size = c->flash_size;
	c->nr_blocks = c->flash_size / c->sector_size;
	size_t size = sizeof(jffs2_erase_block) * c->nr_blocks;
	// Both branches return zeroed memory, so block fields not set below start at zero.
	if (size > JFFS2_BLOCKS_KMALLOC_MAX)
		c->blocks = static_cast<jffs2_erase_block *>(vzalloc(size));
	else
		c->blocks = static_cast<jffs2_erase_block *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!c->blocks)
		return -ENOMEM;
	for (u32 i = 0; i < c->nr_blocks; i++) {
		INIT_LIST_HEAD(&c->blocks[i].list);
		c->blocks[i].offset = i * c->sector_size;
		c->blocks[i].free_size = c->sector_size;
	}
	// An empty list must point to itself: list_count and the rotation depend on it.
	INIT_LIST_HEAD(&c->clean_list);
	INIT_LIST_HEAD(&c->very_dirty_list);
	INIT_LIST_HEAD(&c->dirty_list);
	INIT_LIST_HEAD(&c->erasable_list);
	INIT_LIST_HEAD(&c->erasing_list);
	INIT_LIST_HEAD(&c->erase_checking_list);
	INIT_LIST_HEAD(&c->erase_pending_list);
	INIT_LIST_HEAD(&c->erasable_after_flush_list);
	INIT_LIST_HEAD(&c->erase_complete_list);
	INIT_LIST_HEAD(&c->free_list);
	INIT_LIST_HEAD(&c->bad_list);
	INIT_LIST_HEAD(&c->bad_used_list);
	c->highest_ino = 1;

	int ret = jffs2_sum_init(c);
	if (ret)
		goto out_free;
	ret = build_filesystem(c);
	if (ret) {
		// build_filesystem has already freed its caches and node references, leaving the summary
		// state and the block array to undo here.
		jffs2_sum_exit(c);
		/* A node this reader must not pass over says so; anything else is an I/O failure of the scan. */
		if (ret != -EINVAL && ret != -EROFS)
			ret = -EIO;
		goto out_free;
	}
	return 0;

out_free:
	jffs2_free_blocks(c);
	return ret;
}
