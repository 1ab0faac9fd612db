/* The in-memory model: references, accounting, inode caches, fragment trees, entry lists. */
#include "nodelist.h"

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>

jffs2_wbuf_ino inodirty_nomem;

/* Files share a node when they meet inside one of these. */
constexpr u32 JFFS2_PAGE = 4096;

/* ---- References ---- */

/* The slot after ref; *hang is where a new reference block would go when the chain ends there. */
static jffs2_raw_node_ref *slot_after(jffs2_raw_node_ref *ref, jffs2_raw_node_ref ***hang)
{
	ref++;
	if (ref->flash_offset == JFFS2_REF_LINK) {
		*hang = &ref->next_in_inode;
		return ref->next_in_inode;
	}
	return ref;
}

/* The first slot after the block's last node (or of a block with none), and where to hang more. */
static jffs2_raw_node_ref *first_spare(jffs2_erase_block *jeb, jffs2_raw_node_ref ***hang)
{
	*hang = &jeb->spare_refs;
	return jeb->last_node ? slot_after(jeb->last_node, hang) : jeb->spare_refs;
}

int jffs2_prealloc_raw_node_refs(jffs2_fs_info *, jffs2_erase_block *jeb, int nr)
{
	jffs2_raw_node_ref **hang;
	jffs2_raw_node_ref *ref = first_spare(jeb, &hang);

	for (int i = 0; i < nr; i++) {
		if (!ref) {
			ref = jffs2_alloc_refblock();
			if (!ref)
				return -ENOMEM;
			*hang = ref;
		}
		ref = slot_after(ref, &hang);
	}
	jeb->reserved_refs = nr;
	return 0;
}

static void add_to_class(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 state, u32 len)
{
	switch (state) {
	case JFFS2_REF_UNCHECKED:
		c->unchecked_size += len;
		jeb->unchecked_size += len;
		break;
	case JFFS2_REF_NORMAL:
	case JFFS2_REF_PRISTINE:
		c->used_size += len;
		jeb->used_size += len;
		break;
	case JFFS2_REF_OBSOLETE:
		c->dirty_size += len;
		jeb->dirty_size += len;
		break;
	}
	c->free_size -= len;
	jeb->free_size -= len;
}

jffs2_raw_node_ref *jffs2_link_node_ref(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 ofs, u32 len,
					jffs2_inode_cache *ic)
{
	jffs2_raw_node_ref **hang;
	jffs2_raw_node_ref *ref = first_spare(jeb, &hang);
	u32 start = ofs & ~3u;

	BUG_ON(!ref || ref->flash_offset != JFFS2_REF_EMPTY);
	u32 expected = jeb->first_node ? jffs2_first_free(c, jeb) : jeb->offset;
	if (start != expected) {
		u32 prev = jeb->last_node ? jffs2_ref_offset(jeb->last_node) : jeb->offset;
		jffs2_err("Adding new ref %p at (0x%08x-0x%08x) not immediately after previous (0x%08x-0x%08x)\n",
			  ref, start, start + len, prev, expected);
		BUG();
	}
	if (!jeb->first_node) {
		jeb->first_node = ref;
		jeb->spare_refs = nullptr;
	}
	ref->flash_offset = ofs;
	if (ic) {
		ref->next_in_inode = ic->nodes;
		ic->nodes = ref;
	} else {
		ref->next_in_inode = nullptr;
	}
	jeb->last_node = ref;
	if (jeb->reserved_refs)
		jeb->reserved_refs--;
	add_to_class(c, jeb, ofs & 3, len);
	return ref;
}

int jffs2_scan_dirty_space(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 size)
{
	if (!size)
		return 0;
	if (size > jeb->free_size) {
		pr_crit("Dirty space 0x%x larger then free_size 0x%x (wasted 0x%x)\n", size, jeb->free_size,
			jeb->wasted_size);
		BUG();
	}
	if (jeb->last_node && jffs2_ref_obsolete(jeb->last_node)) {
		/* The obsolete node before simply grows: its length is derived. */
		c->dirty_size += size;
		c->free_size -= size;
		jeb->dirty_size += size;
		jeb->free_size -= size;
	} else {
		jffs2_link_node_ref(c, jeb, jffs2_first_free(c, jeb) | JFFS2_REF_OBSOLETE, size, nullptr);
	}
	return 0;
}

u32 __jffs2_ref_totlen(jffs2_fs_info *c, jffs2_erase_block *jeb, jffs2_raw_node_ref *ref)
{
	jffs2_raw_node_ref *next = jffs2_ref_next(ref);

	if (next)
		return jffs2_ref_offset(next) - jffs2_ref_offset(ref);
	if (!jeb)
		jeb = jffs2_block_of(c, jffs2_ref_offset(ref));
	if (ref != jeb->last_node) {
		pr_crit("ref %p @0x%08x is not jeb->last_node (%p @0x%08x)\n", ref, jffs2_ref_offset(ref),
			jeb->last_node, jeb->last_node ? jffs2_ref_offset(jeb->last_node) : 0);
		BUG();
	}
	return jffs2_first_free(c, jeb) - jffs2_ref_offset(ref);
}

/* Frees the reference blocks of one erase block's chain, starting at its first block. */
void jffs2_free_refblock_chain(jffs2_raw_node_ref *ref)
{
	while (ref) {
		jffs2_raw_node_ref *next = ref[JFFS2_REFS_PER_BLOCK - 1].next_in_inode;
		jffs2_free_refblock(ref);
		ref = next;
	}
}

void jffs2_free_raw_node_refs(jffs2_fs_info *c)
{
	for (u32 i = 0; i < c->nr_blocks; i++) {
		jffs2_erase_block *jeb = &c->blocks[i];
		jffs2_free_refblock_chain(jeb->first_node ? jeb->first_node : jeb->spare_refs);
		jeb->first_node = jeb->last_node = jeb->spare_refs = nullptr;
	}
}

/* ---- Accounting ---- */

static u32 block_sum(const jffs2_erase_block *jeb)
{
	return jeb->free_size + jeb->dirty_size + jeb->used_size + jeb->wasted_size + jeb->unchecked_size;
}

static u32 totals_sum(const jffs2_fs_info *c)
{
	return c->free_size + c->dirty_size + c->used_size + c->erasing_size + c->bad_size + c->wasted_size +
	       c->unchecked_size;
}

int jffs2_check_accounting(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	const char *fn = "__jffs2_dbg_acct_sanity_check_nolock";
	int pid = task_pid_nr(current);

	if (jeb && block_sum(jeb) != c->sector_size) {
		pr_err("jffs2: error: (%d) %s: eeep, space accounting for block at 0x%08x is screwed.\n", pid, fn,
		       jeb->offset);
		pr_err("jffs2: error: (%d) %s: free %#08x + dirty %#08x + used %#08x + wasted %#08x + unchecked %#08x != total %#08x.\n",
		       pid, fn, jeb->free_size, jeb->dirty_size, jeb->used_size, jeb->wasted_size, jeb->unchecked_size,
		       c->sector_size);
		return -EINVAL;
	}
	if (totals_sum(c) != c->flash_size) {
		pr_err("jffs2: error: (%d) %s: eeep, space accounting superblock info is screwed.\n", pid, fn);
		pr_err("jffs2: error: (%d) %s: free %#08x + dirty %#08x + used %#08x + erasing %#08x + bad %#08x + wasted %#08x + unchecked %#08x != total %#08x.\n",
		       pid, fn, c->free_size, c->dirty_size, c->used_size, c->erasing_size, c->bad_size, c->wasted_size,
		       c->unchecked_size, c->flash_size);
		return -EINVAL;
	}
	return 0;
}

void __jffs2_dbg_acct_sanity_check_nolock(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	if (jffs2_check_accounting(c, jeb))
		BUG();
}

void __jffs2_dbg_acct_sanity_check(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
}

/* ---- Inode caches ---- */

int jffs2_inocache_hash_size(u32 flash_size)
{
	int n = int((flash_size >> 20) * 2) & ~63;
	if (n < 128)
		return 128;
	return n > 1024 ? 1024 : n;
}

jffs2_inode_cache *jffs2_get_ino_cache(jffs2_fs_info *c, u32 ino)
{
	jffs2_inode_cache *ret = c->inocache_hash[ino % c->inocache_hash_size];
	while (ret && ret->ino < ino)
		ret = ret->next;
	return ret && ret->ino == ino ? ret : nullptr;
}

void jffs2_add_ino_cache(jffs2_fs_info *c, jffs2_inode_cache *ic)
{
	if (!ic->ino)
		ic->ino = ++c->highest_ino;
	jffs2_inode_cache **prev = &c->inocache_hash[ic->ino % c->inocache_hash_size];
	while (*prev && (*prev)->ino < ic->ino)
		prev = &(*prev)->next;
	ic->next = *prev;
	*prev = ic;
}

void jffs2_del_ino_cache(jffs2_fs_info *c, jffs2_inode_cache *old)
{
	jffs2_inode_cache **prev = &c->inocache_hash[old->ino % c->inocache_hash_size];
	while (*prev && (*prev)->ino < old->ino)
		prev = &(*prev)->next;
	if (*prev == old)
		*prev = old->next;
	/* A reader or clearer in progress frees it itself. */
	if (old->state != JFFS2_INO_READING && old->state != JFFS2_INO_CLEARING)
		jffs2_free_inode_cache(old);
}

void jffs2_free_ino_caches(jffs2_fs_info *c)
{
	for (int i = 0; i < c->inocache_hash_size; i++) {
		jffs2_inode_cache *this_ = c->inocache_hash[i];
		while (this_) {
			jffs2_inode_cache *next = this_->next;
			jffs2_free_inode_cache(this_);
			this_ = next;
		}
		c->inocache_hash[i] = nullptr;
	}
}

void jffs2_set_inocache_state(jffs2_fs_info *c, jffs2_inode_cache *ic, u16 state)
{
	ic->state = state;
	wake_up(&c->inocache_wq);
}

/* ---- Fragment trees ---- */

jffs2_node_frag *jffs2_lookup_node_frag(rb_root *fragtree, u32 offset)
{
	rb_node *next = fragtree->node;
	jffs2_node_frag *prev = nullptr;

	while (next) {
		jffs2_node_frag *frag = jffs2_frag_of(next);
		if (frag->offset + frag->size <= offset) {
			/* Ends at or before offset: remember the closest such one. */
			if (!prev || frag->offset > prev->offset)
				prev = frag;
			next = frag->rb.right;
		} else if (frag->offset > offset) {
			next = frag->rb.left;
		} else {
			return frag;
		}
	}
	return prev;
}

static void mark_normal(jffs2_full_dnode *fn)
{
	if (fn && fn->ref)
		jffs2_ref_mark_normal(fn->ref);
}

static jffs2_node_frag *new_fragment(jffs2_full_dnode *fn, u32 offset, u32 size)
{
	jffs2_node_frag *frag = jffs2_alloc_node_frag();
	if (!frag) {
		jffs2_err("cannot allocate a jffs2_node_frag object\n");
		return nullptr;
	}
	frag->offset = offset;
	frag->size = size;
	frag->node = fn;
	return frag;
}

/* Drops a fragment and its hold on its node. */
static void release_frag(jffs2_fs_info *c, jffs2_node_frag *frag)
{
	jffs2_full_dnode *fn = frag->node;
	if (fn) {
		fn->frag_count--;
		if (!fn->frag_count) {
			if (fn->ref)
				jffs2_mark_node_obsolete(c, fn->ref);
			jffs2_free_full_dnode(fn);
		} else {
			mark_normal(fn);
		}
	}
	jffs2_free_node_frag(frag);
}

static void insert_frag(jffs2_node_frag *newfrag, rb_root *root)
{
	rb_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		jffs2_node_frag *base = jffs2_frag_of(parent);
		if (newfrag->offset > base->offset) {
			link = &parent->right;
		} else if (newfrag->offset < base->offset) {
			link = &parent->left;
		} else {
			jffs2_err("duplicate frag at %08x (%p,%p)\n", newfrag->offset, newfrag, base);
			BUG();
		}
	}
	rb_link_node(&newfrag->rb, parent, link);
	rb_insert_color(&newfrag->rb, root);
}

static u32 frag_end(const jffs2_node_frag *f) { return f->offset + f->size; }

/* The new range lies beyond the current end: a hole for any gap, then the new fragment. */
static int append_frag(rb_root *root, jffs2_node_frag *last, jffs2_node_frag *newfrag)
{
	u32 lastend = last ? frag_end(last) : 0;

	if (lastend && (lastend - 1) / JFFS2_PAGE == newfrag->offset / JFFS2_PAGE) {
		if (last)
			mark_normal(last->node);
		mark_normal(newfrag->node);
	}
	if (lastend < newfrag->offset) {
		jffs2_node_frag *hole = new_fragment(nullptr, lastend, newfrag->offset - lastend);
		if (!hole)
			return -ENOMEM;
		insert_frag(hole, root);
	}
	insert_frag(newfrag, root);
	return 0;
}

static int add_frag_to_fragtree(jffs2_fs_info *c, rb_root *root, jffs2_node_frag *newfrag)
{
	jffs2_node_frag *this_ = jffs2_lookup_node_frag(root, newfrag->offset);
	u32 newend = frag_end(newfrag);

	if (!this_ || frag_end(this_) <= newfrag->offset)
		return append_frag(root, this_, newfrag);

	if (this_->offset < newfrag->offset) {
		mark_normal(this_->node);
		mark_normal(newfrag->node);
		if (frag_end(this_) > newend) {
			/* The new range lies inside this one: split it round the new one. */
			jffs2_node_frag *tail = new_fragment(this_->node, newend, frag_end(this_) - newend);
			if (!tail)
				return -ENOMEM;
			if (this_->node)
				this_->node->frag_count++;
			this_->size = newfrag->offset - this_->offset;
			insert_frag(newfrag, root);
			insert_frag(tail, root);
			return 0;
		}
		this_->size = newfrag->offset - this_->offset;
		insert_frag(newfrag, root);
	} else {
		rb_replace_node(&this_->rb, &newfrag->rb, root);
		if (newend < frag_end(this_)) {
			this_->size -= newfrag->size;
			this_->offset = newend;
			insert_frag(this_, root);
			return 0;
		}
		release_frag(c, this_);
	}

	/* Fragments the new one covers go; one it covers in part is cut to start at its end. */
	while ((this_ = jffs2_frag_next(newfrag)) && newend >= frag_end(this_)) {
		jffs2_frag_erase(this_, root);
		release_frag(c, this_);
	}
	if (!this_ || newend <= this_->offset)
		return 0;
	this_->size = frag_end(this_) - newend;
	this_->offset = newend;
	mark_normal(this_->node);
	mark_normal(newfrag->node);
	return 0;
}

int jffs2_add_full_dnode_to_inode(jffs2_fs_info *c, jffs2_i_info *f, jffs2_full_dnode *fn)
{
	if (!fn->size)
		return 0;
	jffs2_node_frag *newfrag = new_fragment(fn, fn->offset, fn->size);
	if (!newfrag)
		return -ENOMEM;
	newfrag->node->frag_count = 1;

	int ret = add_frag_to_fragtree(c, &f->fragtree, newfrag);
	if (ret) {
		jffs2_free_node_frag(newfrag);
		return ret;
	}
	/* A node sharing a page with its neighbour must be merged by collection, not copied. */
	if (newfrag->offset % JFFS2_PAGE) {
		jffs2_node_frag *prev = jffs2_frag_prev(newfrag);
		mark_normal(fn);
		if (prev)
			mark_normal(prev->node);
	}
	if (frag_end(newfrag) % JFFS2_PAGE) {
		jffs2_node_frag *next = jffs2_frag_next(newfrag);
		if (next) {
			mark_normal(fn);
			mark_normal(next->node);
		}
	}
	return 0;
}

u32 jffs2_truncate_fragtree(jffs2_fs_info *c, rb_root *list, u32 size)
{
	jffs2_node_frag *frag = jffs2_lookup_node_frag(list, size);

	if (frag && frag->offset != size) {
		if (frag_end(frag) > size)
			frag->size = size - frag->offset;
		frag = jffs2_frag_next(frag);
	}
	while (frag && frag->offset >= size) {
		jffs2_node_frag *next = jffs2_frag_next(frag);
		jffs2_frag_erase(frag, list);
		release_frag(c, frag);
		frag = next;
	}
	if (size == 0)
		return 0;

	frag = jffs2_frag_last(list);
	if (!frag)
		return 0;
	if (frag_end(frag) < size)
		return frag_end(frag);
	/* The last node now ends the file from a page start: it can be copied as it is. */
	if (frag->node && frag->offset % JFFS2_PAGE == 0 && frag->node->ref)
		frag->node->ref->flash_offset = jffs2_ref_offset(frag->node->ref) | JFFS2_REF_PRISTINE;
	return size;
}

void jffs2_kill_fragtree(rb_root *root, jffs2_fs_info *c)
{
	rb_node *n = root->node;

	while (n) {
		if (n->left) {
			n = n->left;
			continue;
		}
		if (n->right) {
			n = n->right;
			continue;
		}
		jffs2_node_frag *frag = jffs2_frag_of(n);
		rb_node *parent = rb_parent(n);
		if (parent) {
			if (parent->left == n)
				parent->left = nullptr;
			else
				parent->right = nullptr;
		}
		jffs2_full_dnode *fn = frag->node;
		if (fn && !--fn->frag_count) {
			if (c && fn->ref)
				jffs2_mark_node_obsolete(c, fn->ref);
			jffs2_free_full_dnode(fn);
		}
		jffs2_free_node_frag(frag);
		_cond_resched();
		n = parent;
	}
	root->node = nullptr;
}

/* ---- Directory-entry lists ---- */

void jffs2_add_fd_to_list(jffs2_fs_info *c, jffs2_full_dirent *new_fd, jffs2_full_dirent **list)
{
	jffs2_full_dirent **prev = list;

	while (*prev && (*prev)->name_hash <= new_fd->name_hash) {
		jffs2_full_dirent *old = *prev;
		if (old->name_hash == new_fd->name_hash &&
		    !strcmp(reinterpret_cast<const char *>(old->name), reinterpret_cast<const char *>(new_fd->name))) {
			if (new_fd->version < old->version) {
				if (new_fd->ref)
					jffs2_mark_node_obsolete(c, new_fd->ref);
				jffs2_free_full_dirent(new_fd);
			} else {
				new_fd->next = old->next;
				*prev = new_fd;
				if (old->ref)
					jffs2_mark_node_obsolete(c, old->ref);
				jffs2_free_full_dirent(old);
			}
			return;
		}
		prev = &old->next;
	}
	new_fd->next = *prev;
	*prev = new_fd;
}
