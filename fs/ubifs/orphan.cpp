/*
 * UBIFS orphans: inodes whose last link went while they may still be open.
 * Each commit writes the new ones to the orphan area, behind the previous
 * commit's nodes or, when the area is short of room, from its start; a
 * mount after an unclean unmount deletes every inode the area names.
 *
 * Locks: the orphan lock (empty on this one processor) guards the tree,
 * the lists, the chains and the counts; the area's head and buffer belong
 * to the commit and the mount.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/vmalloc.h>
#include "ubifs.h"

// Tracks unlinked inodes in memory and records them on the media, so that a later mount can delete
// them. ubifs_add_orphan puts an orphan in the tree and the new list, ubifs_orphan_start_commit
// turns that list into the commit chain, and ubifs_orphan_end_commit writes the chain as nodes at
// the area's head, then frees what was deleted meanwhile. On an unclean mount kill_orphans reads
// those nodes back, removes the inodes and places the head behind the last valid node. Start must
// run before end, as it sets the chain and count that end consumes. An optional self-check
// compares the index with both records.
struct ubifs_orphan {
	rb_node rb;
	list_head list;     /* in orphan_list */
	list_head new_list; /* in new_orphan_list while new */
	ubifs_orphan *cnext; /* commit_orphan_chain */
	ubifs_orphan *dnext; /* deleted_orphan_chain */
	u32 inum;
	// Set by ubifs_add_orphan and cleared when a commit starts; while set, the orphan is also in
	// new_orphan_list and counted in new_orphan_cnt.
	unsigned is_new : 1;
	// Set while the orphan is on the commit chain, and cleared as its number is copied into the
	// node buffer.
	unsigned cmt : 1;
	// Already deleted, but kept on the dnext chain until erase_deleted frees it.
	unsigned del : 1;
};

namespace {

// The top bit of a node's cmt_no marks the last node a commit wrote, so the number must be masked
// before it is compared.
constexpr u64 LAST_OF_COMMIT = 1ull << 63;

// Inode numbers take 8 bytes each after the node header. With a 32-byte header, a LEB of 126976
// bytes holds (126976 - 32) / 8 = 15868 of them.
int per_leb(const ubifs_fs_info *c) { return (c->leb_size - UBIFS_ORPH_NODE_SZ) / 8; }

ubifs_orphan *lookup_orphan(ubifs_fs_info *c, u32 inum)
{
	rb_node *n = rb_find(inum, &c->orphan_tree, [](u32 i, const rb_node *p) {
		u32 o = rb_entry(p, ubifs_orphan, rb)->inum;
		// Compared rather than subtracted: the numbers are unsigned, and 1 - 0xffffffff would wrap
		// to 2 and give the wrong order.
		return i < o ? -1 : i > o;
	});
	return n ? rb_entry(n, ubifs_orphan, rb) : nullptr;
}

/* False when inum is there already. */
bool insert_orphan(ubifs_fs_info *c, ubifs_orphan *orphan)
{
	if (lookup_orphan(c, orphan->inum))
		return false;
	rb_add(&orphan->rb, &c->orphan_tree, [](const rb_node *a, const rb_node *b) {
		return rb_entry(a, ubifs_orphan, rb)->inum < rb_entry(b, ubifs_orphan, rb)->inum;
	});
	c->orphan_cnt++;
	list_add_tail(&orphan->list, &c->orphan_list);
	return true;
}

// Leaves new_list and new_orphan_cnt alone, so a caller holding an orphan that is still new must
// unlink and uncount it first.
void free_orphan(ubifs_fs_info *c, ubifs_orphan *o)
{
	rb_erase(&o->rb, &c->orphan_tree);
	list_del(&o->list);
	c->orphan_cnt--;
	kfree(o);
}

// Writes the node in orph_buf at the head. With atomic set, the whole LEB is replaced in one step,
// so a power cut leaves either its old orphans or the new ones, not neither.
int do_write_orph_node(ubifs_fs_info *c, int len, int atomic)
{
	if (atomic) {
		ubifs_assert(c->orph_head_offs == 0);
		ubifs_prepare_node(c, c->orph_buf, len, 1);
		return ubifs_leb_change(c, c->orph_head_lnum, c->orph_buf, ubifs_align(len, c->min_io_size));
	}
	// A LEB about to be filled from offset 0 may still hold nodes of an earlier round, and must be
	// unmapped before it can be written again.
	if (c->orph_head_offs == 0) {
		int err = ubifs_leb_unmap(c, c->orph_head_lnum);
		if (err)
			return err;
	}
	return ubifs_write_node(c, c->orph_buf, len, c->orph_head_lnum, c->orph_head_offs);
}

// Packs as many chained orphans as fit into one node and moves the head past it. The caller
// repeats this until commit_orphan_cnt is 0.
int write_orph_node(ubifs_fs_info *c, int atomic)
{
	ubifs_assert(c->commit_orphan_cnt > 0);
	int gap = c->leb_size - c->orph_head_offs;
	// The smallest useful node holds one inode number; a shorter tail is skipped and the head goes
	// to the next LEB.
	if (gap < UBIFS_ORPH_NODE_SZ + 8) {
		c->orph_head_lnum++;
		c->orph_head_offs = 0;
		gap = c->leb_size;
		if (c->orph_head_lnum > c->orph_last) {
			ubifs_err("out of space in orphan area");
			return -EINVAL;
		}
	}
	int cnt = min((gap - UBIFS_ORPH_NODE_SZ) / 8, c->commit_orphan_cnt);
	ubifs_assert(c->orph_buf);
	auto *orph = static_cast<ubifs_orph_node *>(c->orph_buf);
	orph->ch.node_type = UBIFS_ORPH_NODE;
	ubifs_orphan *cnext = c->commit_orphan_chain;
	for (int i = 0; i < cnt; i++) {
		ubifs_orphan *orphan = cnext;
		ubifs_assert(orphan->cmt);
		orph->inos[i].set(orphan->inum);
		// From here ubifs_delete_orphan may free the orphan at once, so it must leave the chain in
		// the same step.
		orphan->cmt = 0;
		cnext = orphan->cnext;
		orphan->cnext = nullptr;
	}
	c->commit_orphan_chain = cnext;
	c->commit_orphan_cnt -= cnt;
	// The count is already reduced, so only the node that empties the chain gets the flag. With
	// room for 15868 per LEB, 20000 orphans written from an empty LEB make an unflagged node and
	// then a flagged one of 4132.
	orph->cmt_no.set(c->cmt_no | (c->commit_orphan_cnt ? 0 : LAST_OF_COMMIT));
	int len = UBIFS_ORPH_NODE_SZ + cnt * 8;
	ubifs_assert(c->orph_head_offs + len <= c->leb_size);
	ubifs_assert(c->orph_head_lnum >= c->orph_first && c->orph_head_lnum <= c->orph_last);
	int err = do_write_orph_node(c, len, atomic);
	// The head advances by whole I/O units, even when the write failed: five orphans after a
	// 32-byte header take 72 bytes, which moves it by 2048 on 2048-byte pages.
	c->orph_head_offs += ubifs_align(len, c->min_io_size);
	c->orph_head_offs = ubifs_align(c->orph_head_offs, 8);
	return err;
}

/* Every old orphan is chained to be written again from the area's start. */
int consolidate(ubifs_fs_info *c)
{
	// Half the area is the limit, the same figure ubifs_mount_orphans puts in max_orphan_cnt.
	// Multiplying first keeps odd LEB counts exact: 10 per LEB and 3 LEBs give 15.
	if (c->orphan_cnt - c->new_orphan_cnt > per_leb(c) * c->orph_lebs / 2) {
		ubifs_err("out of space in orphan area");
		return -EINVAL;
	}
	int cnt = 0;
	ubifs_orphan **last = &c->commit_orphan_chain, *orphan;
	list_for_each_entry(orphan, &c->orphan_list, list) {
		// Orphans added since the commit started stay for the next one. Those the start had
		// chained are no longer new, so this rebuilt chain includes them.
		if (orphan->is_new)
			continue;
		orphan->cmt = 1;
		*last = orphan;
		last = &orphan->cnext;
		cnt++;
	}
	*last = nullptr;
	ubifs_assert(cnt == c->orphan_cnt - c->new_orphan_cnt);
	c->commit_orphan_cnt = cnt;
	c->orph_head_lnum = c->orph_first;
	c->orph_head_offs = 0;
	return 0;
}

int commit_orphans(ubifs_fs_info *c)
{
	ubifs_assert(c->commit_orphan_cnt > 0);
	const int per = per_leb(c);
	// Counts the whole LEBs behind the head's: with 3 LEBs from 10 and the head in 11, 3 - 1 - 1 =
	// 1. The rest of the head's own LEB is added below, if a node fits there.
	int avail = per * (c->orph_lebs - (c->orph_head_lnum - c->orph_first) - 1);
	int gap = c->leb_size - c->orph_head_offs;
	if (gap >= UBIFS_ORPH_NODE_SZ + 8)
		avail += (gap - UBIFS_ORPH_NODE_SZ) / 8;
	int atomic = 0, err;
	if (avail < c->commit_orphan_cnt) {
		err = consolidate(c);
		if (err)
			return err;
		// The round now overwrites LEBs holding the only record of older orphans, so each must be
		// replaced atomically.
		atomic = 1;
	}
	while (c->commit_orphan_cnt) {
		err = write_orph_node(c, atomic);
		if (err)
			return err;
	}
	if (atomic)
		/* The rest of the area held the old round. */
		for (int lnum = c->orph_head_lnum + 1; lnum <= c->orph_last; lnum++) {
			err = ubifs_leb_unmap(c, lnum);
			if (err)
				return err;
		}
	return 0;
}

// Must run after the commit chain is written out: a deleted orphan may still be linked into that
// chain, and freeing it earlier would break the walk.
void erase_deleted(ubifs_fs_info *c)
{
	ubifs_orphan *dnext = c->deleted_orphan_chain;
	while (dnext) {
		ubifs_orphan *orphan = dnext;
		// Read before free_orphan releases the memory that holds it.
		dnext = orphan->dnext;
		ubifs_assert(!orphan->is_new && orphan->del);
		free_orphan(c, orphan);
	}
	c->deleted_orphan_chain = nullptr;
}

/* A deleted inode the previous mount left: listed until the next commit's end rewrites the area. */
int insert_dead_orphan(ubifs_fs_info *c, u32 inum)
{
	auto *orphan = static_cast<ubifs_orphan *>(kmalloc(sizeof(ubifs_orphan), GFP_KERNEL | __GFP_ZERO));
	if (!orphan)
		return -ENOMEM;
	orphan->inum = inum;
	// The same number may appear in several nodes, since consolidation writes old orphans again;
	// one entry is enough.
	if (!insert_orphan(c, orphan)) {
		kfree(orphan);
		return 0;
	}
	// is_new stays 0, so no commit counts it as new, and being on the deleted chain it goes when
	// erase_deleted next runs.
	orphan->del = 1;
	orphan->dnext = c->deleted_orphan_chain;
	c->deleted_orphan_chain = orphan;
	return 0;
}

/* 0 to go on, 1 when the LEB is out of date (the walk ends), or an error. */
int do_kill_orphans(ubifs_fs_info *c, ubifs_scan_leb *sleb, unsigned long long *last_cmt_no, int *outofdate,
		    int *last_flagged)
{
	bool first = true;
	ubifs_scan_node *snod;
	list_for_each_entry(snod, &sleb->nodes, list) {
		if (snod->type != UBIFS_ORPH_NODE) {
			ubifs_err("invalid node type %d in orphan area at %d:%d", snod->type, sleb->lnum, snod->offs);
			ubifs_dump_node(c, snod->node);
			return -EINVAL;
		}
		auto *orph = static_cast<const ubifs_orph_node *>(snod->node);
		unsigned long long cmt_no = orph->cmt_no.get() & ~LAST_OF_COMMIT;
		/* Orphans of a commit that failed after writing them count as well. */
		if (cmt_no > c->cmt_no)
			c->cmt_no = cmt_no;
		// A lower number behind a flagged node belongs to an older round. After commit 9 flagged,
		// a LEB starting with 8 is stale and ends the walk; after 9 unflagged, that round was cut
		// short, so the orphans of 8 still count. Within a LEB numbers cannot fall this way, hence
		// the error below.
		if (cmt_no < *last_cmt_no && *last_flagged) {
			if (first) {
				*outofdate = 1;
				// The stale LEB is signalled through outofdate, while the return value stays 0
				// because nothing failed.
				return 0;
			}
			ubifs_err("out of order commit number %llu in orphan node at %d:%d", cmt_no, sleb->lnum, snod->offs);
			ubifs_dump_node(c, snod->node);
			return -EINVAL;
		}
		int n = (int(orph->ch.len.get()) - UBIFS_ORPH_NODE_SZ) / 8;
		for (int i = 0; i < n; i++) {
			u32 inum = u32(orph->inos[i].get());
			int err = ubifs_tnc_remove_ino(c, inum);
			if (!err)
				err = insert_dead_orphan(c, inum);
			if (err)
				return err;
		}
		*last_cmt_no = cmt_no;
		*last_flagged = !!(orph->cmt_no.get() & LAST_OF_COMMIT);
		first = false;
	}
	return 0;
}

// Walks the area from its first LEB, deleting the listed inodes, and leaves the head where the
// next commit can append.
int kill_orphans(ubifs_fs_info *c)
{
	c->orph_head_lnum = c->orph_first;
	c->orph_head_offs = 0;
	// The last commit recorded that no orphans existed, so whatever the area still holds is
	// ignored; the head is at offset 0, and the first write there unmaps the LEB.
	if (c->no_orphs)
		return 0;
	unsigned long long last_cmt_no = 0;
	int last_flagged = 0, outofdate = 0, err = 0;
	for (int lnum = c->orph_first; lnum <= c->orph_last; lnum++) {
		ubifs_scan_leb *sleb = ubifs_scan(c, lnum, 0, c->leb_scan_buf, 1);
		if (IS_ERR(sleb)) {
			// Only -EUCLEAN, as a write cut short may leave, is worth a recovery attempt; other
			// errors end the mount's walk.
			if (PTR_ERR(sleb) != -EUCLEAN)
				return int(PTR_ERR(sleb));
			sleb = ubifs_recover_leb(c, lnum, 0, c->leb_scan_buf, -1);
			if (IS_ERR(sleb))
				return int(PTR_ERR(sleb));
		}
		err = do_kill_orphans(c, sleb, &last_cmt_no, &outofdate, &last_flagged);
		if (err || outofdate) {
			ubifs_scan_destroy(sleb);
			break;
		}
		// An empty LEB has endpt 0 and does not move the head, so the head stays behind the last
		// LEB with current nodes.
		if (sleb->endpt) {
			c->orph_head_lnum = lnum;
			c->orph_head_offs = sleb->endpt;
		}
		ubifs_scan_destroy(sleb);
	}
	return err;
}

/* The orphan self-check's state: inode numbers the area lists, and what the walk of the index met. */
struct check_orphan {
	rb_node rb;
	u32 inum;
};

// last_ino lets the walk look at each inode once, though the index has many leaves for it; missing
// counts the unlinked inodes found in neither record.
struct check_info {
	unsigned long last_ino, tot_inos, missing;
	unsigned long long leaf_cnt;
	ubifs_ino_node *node; /* CHECK_NODE_SZ bytes */
	rb_root root;
};

constexpr int CHECK_NODE_SZ = 8192;

bool chk_orph(const ubifs_fs_info *c) { return dbg_switch(c, UBIFS_DBG_CHK_ORPH); }

bool find_check_orphan(const rb_root *root, u32 inum)
{
	return rb_find(inum, root, [](u32 i, const rb_node *p) {
		u32 o = rb_entry(p, check_orphan, rb)->inum;
		return i < o ? -1 : i > o ? 1 : 0;
	});
}

int add_check_orphan(rb_root *root, u32 inum)
{
	// A number listed by several nodes is kept once.
	if (find_check_orphan(root, inum))
		return 0;
	auto *o = static_cast<check_orphan *>(kmalloc(sizeof(check_orphan), GFP_NOFS | __GFP_ZERO));
	if (!o)
		return -ENOMEM;
	o->inum = inum;
	rb_add(&o->rb, root, [](const rb_node *x, const rb_node *y) {
		return rb_entry(x, check_orphan, rb)->inum < rb_entry(y, check_orphan, rb)->inum;
	});
	return 0;
}

void free_check_orphans(rb_root *root)
{
	while (rb_node *n = rb_first(root)) {
		rb_erase(n, root);
		kfree(rb_entry(n, check_orphan, rb));
	}
}

/* Every inode number the orphan area's nodes hold, into the check's tree. */
int dbg_scan_orphans(ubifs_fs_info *c, check_info *ci)
{
	void *buf = vmalloc((unsigned long)c->leb_size);
	if (!buf) {
		ubifs_err("cannot allocate memory to check orphans");
		return 0;
	}
	int err = 0;
	for (int lnum = c->orph_first; lnum <= c->orph_last && !err; lnum++) {
		ubifs_scan_leb *sleb = ubifs_scan(c, lnum, 0, buf, 0);
		if (IS_ERR(sleb)) {
			err = int(PTR_ERR(sleb));
			break;
		}
		ubifs_scan_node *snod;
		list_for_each_entry(snod, &sleb->nodes, list) {
			if (snod->type != UBIFS_ORPH_NODE)
				continue;
			auto *orph = static_cast<const ubifs_orph_node *>(snod->node);
			int n = (snod->len - UBIFS_ORPH_NODE_SZ) / 8;
			for (int i = 0; i < n && !err; i++)
				err = add_check_orphan(&ci->root, u32(orph->inos[i].get()));
			if (err)
				break;
		}
		ubifs_scan_destroy(sleb);
	}
	vfree(buf);
	return err;
}

/* An inode the index holds with no link must be an orphan, in memory or in the area. */
int dbg_orphan_check(ubifs_fs_info *c, ubifs_zbranch *zbr, void *priv)
{
	auto *ci = static_cast<check_info *>(priv);
	u32 inum = key_inum(zbr->key);
	ci->leaf_cnt++;
	if (inum == ci->last_ino)
		return 0;
	/* An inode's keys are contiguous and its inode key is the lowest. */
	ci->last_ino = inum;
	ci->tot_inos++;
	int type = key_type(zbr->key);
	if (type != UBIFS_INO_KEY) {
		ubifs_err("found orphan node ino %lu, type %d", (unsigned long)inum, type);
		return 0;
	}
	// The length comes from the index, so it is bounded to at least a full inode node and at most
	// the size of the buffer.
	if (zbr->len < UBIFS_INO_NODE_SZ || zbr->len > CHECK_NODE_SZ) {
		ubifs_err("node read failed, error %d", -EINVAL);
		return -EINVAL;
	}
	int err = ubifs_tnc_read_node(c, zbr, ci->node);
	if (err) {
		ubifs_err("node read failed, error %d", err);
		return err;
	}
	if (!ci->node->nlink.get() && !find_check_orphan(&ci->root, inum) && !lookup_orphan(c, inum)) {
		ubifs_err("missing orphan, ino %lu", (unsigned long)inum);
		ci->missing++;
	}
	return 0;
}

} // namespace

// Returns 0 when the check is switched off or finds nothing missing, and -EINVAL when an unlinked
// inode is in neither record.
int dbg_check_orphans(ubifs_fs_info *c)
{
	if (!chk_orph(c))
		return 0;
	check_info ci = {};
	ci.root = RB_ROOT;
	ci.node = static_cast<ubifs_ino_node *>(kmalloc(CHECK_NODE_SZ, GFP_NOFS));
	if (!ci.node) {
		ubifs_err("out of memory");
		return -ENOMEM;
	}
	// With no_orphs set the area's contents do not count, so the tree stays empty and only the
	// orphans in memory are consulted.
	int err = c->no_orphs ? 0 : dbg_scan_orphans(c, &ci);
	if (!err) {
		err = dbg_walk_index(c, dbg_orphan_check, nullptr, &ci);
		if (err) {
			ubifs_err("cannot scan TNC, error %d", err);
		} else if (ci.missing) {
			ubifs_err("%lu missing orphan(s)", ci.missing);
			err = -EINVAL;
		}
	}
	free_check_orphans(&ci.root);
	kfree(ci.node);
	return err;
}

int ubifs_add_orphan(ubifs_fs_info *c, u32 inum)
{
	auto *orphan = static_cast<ubifs_orphan *>(kmalloc(sizeof(ubifs_orphan), GFP_NOFS | __GFP_ZERO));
	if (!orphan)
		return -ENOMEM;
	orphan->inum = inum;
	orphan->is_new = 1;
	// Keeps the total within half the area, so that consolidation has room to write them all
	// again.
	if (c->orphan_cnt >= c->max_orphan_cnt) {
		kfree(orphan);
		return -ENFILE;
	}
	if (!insert_orphan(c, orphan)) {
		ubifs_err("orphaned twice");
		kfree(orphan);
		return 0;
	}
	c->new_orphan_cnt++;
	list_add_tail(&orphan->new_list, &c->new_orphan_list);
	return 0;
}

// An orphan on the commit chain is only marked; any other is freed at once.
void ubifs_delete_orphan(ubifs_fs_info *c, u32 inum)
{
	ubifs_orphan *o = lookup_orphan(c, inum);
	if (!o) {
		ubifs_err("missing orphan ino %lu", (unsigned long)inum);
		dump_stack();
		return;
	}
	// Already on the deleted chain; adding it twice would corrupt the chain and free it twice.
	if (o->del)
		return;
	if (o->cmt) {
		/* The running commit writes it: freed when that commit ends. */
		o->del = 1;
		o->dnext = c->deleted_orphan_chain;
		c->deleted_orphan_chain = o;
		return;
	}
	if (o->is_new) {
		list_del(&o->new_list);
		c->new_orphan_cnt--;
	}
	free_orphan(c, o);
}

// Moves the new orphans to the commit chain. Those added afterwards gather in a fresh list for the
// next commit.
int ubifs_orphan_start_commit(ubifs_fs_info *c)
{
	ubifs_orphan **last = &c->commit_orphan_chain, *orphan;
	list_for_each_entry(orphan, &c->new_orphan_list, new_list) {
		ubifs_assert(orphan->is_new && !orphan->cmt);
		orphan->is_new = 0;
		orphan->cmt = 1;
		*last = orphan;
		last = &orphan->cnext;
	}
	*last = nullptr;
	c->commit_orphan_cnt = c->new_orphan_cnt;
	c->new_orphan_cnt = 0;
	// The entries keep stale new_list links, which are not followed again because is_new is now 0.
	INIT_LIST_HEAD(&c->new_orphan_list);
	// Orphans deleted but not yet freed are still counted, so the flag stays clear until a commit
	// starts after they are gone.
	c->no_orphs = c->orphan_cnt == 0;
	return 0;
}

int ubifs_orphan_end_commit(ubifs_fs_info *c)
{
	if (c->commit_orphan_cnt) {
		int err = commit_orphans(c);
		if (err)
			return err;
	}
	// Skipped when writing failed, so the deleted orphans stay listed.
	erase_deleted(c);
	return dbg_check_orphans(c);
}

int ubifs_clear_orphans(ubifs_fs_info *c)
{
	for (int lnum = c->orph_first; lnum <= c->orph_last; lnum++) {
		int err = ubifs_leb_unmap(c, lnum);
		if (err)
			return err;
	}
	c->orph_head_lnum = c->orph_first;
	c->orph_head_offs = 0;
	return 0;
}

// Only a writable mount needs the node buffer. An unclean area is replayed even when read-only,
// while a clean one is emptied only if it may be written.
int ubifs_mount_orphans(ubifs_fs_info *c, int unclean, int read_only)
{
	c->max_orphan_cnt = per_leb(c) * c->orph_lebs / 2;
	if (!read_only) {
		c->orph_buf = vmalloc((unsigned long)c->leb_size);
		if (!c->orph_buf)
			return -ENOMEM;
	}
	if (unclean)
		return kill_orphans(c);
	if (!read_only)
		return ubifs_clear_orphans(c);
	return 0;
}

void ubifs_free_orphans(ubifs_fs_info *c)
{
	// Entries on the other chains are also in orphan_list, so this loop frees each once; the tree
	// and chains are then simply reset.
	while (!list_empty(&c->orphan_list)) {
		ubifs_orphan *o = list_first_entry(&c->orphan_list, ubifs_orphan, list);
		ubifs_err("orphan list not empty at unmount");
		list_del(&o->list);
		kfree(o);
	}
	c->orphan_tree = RB_ROOT;
	c->orphan_cnt = c->new_orphan_cnt = c->commit_orphan_cnt = 0;
	INIT_LIST_HEAD(&c->new_orphan_list);
	c->commit_orphan_chain = c->deleted_orphan_chain = nullptr;
	vfree(c->orph_buf);
	c->orph_buf = nullptr;
}
