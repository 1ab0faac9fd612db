/*
 * UBIFS journal replay at mount: the log walked from its tail for the buds
 * written since the last commit, every node of those buds read once and
 * applied to the index in sequence-number order, and the buds' LEB
 * properties and the journal heads set to where writing stopped.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/sort.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

/* One change of the index the journal holds. */
struct replay_entry {
	int lnum, offs, len;
	// Picks removal over insertion in apply_replay_entry. replay_bud sets it for an inode without
	// links, an entry with inode number 0, and each truncation.
	unsigned deletion : 1;
	unsigned long long sqnum;
	list_head list;
	ubifs_key key;
	// A copy the record owns, freed in destroy_replay_list; other records keep the null of the
	// zeroed allocation, which kfree accepts.
	u8 *name; /* entries only */
	int nlen;
	loff_t old_size, new_size; /* truncations; new_size also for inodes and data */
};

/* A bud the log names, in log order. */
struct bud_entry {
	list_head list;
	ubifs_bud *bud;
	unsigned long long sqnum; /* of its reference node */
	// Filled by replay_bud from the scan and read by set_bud_lprops once the index changes are
	// applied.
	int free, dirty;
};

/* A replay record appended for the node at lnum:offs, or null without memory. */
replay_entry *add_entry(ubifs_fs_info *c, int lnum, int offs, int len, const ubifs_key *key, unsigned long long sqnum,
			int deletion, int *used)
{
	if (key_inum(*key) >= c->highest_inum)
		c->highest_inum = key_inum(*key);
	auto *r = static_cast<replay_entry *>(kmalloc(sizeof(replay_entry), GFP_KERNEL | __GFP_ZERO));
	if (!r)
		return nullptr;
	// A deletion leaves nothing for the index to point at, so its bytes count as dirt. With a
	// 160-byte inode node and a 61-byte deletion entry, used grows by 160 only, and the entry's
	// aligned 64 bytes end up in the bud's dirty.
	if (!deletion)
		*used += ubifs_align(len, 8);
	r->lnum = lnum;
	r->offs = offs;
	r->len = len;
	r->deletion = deletion;
	r->sqnum = sqnum;
	r->key = *key;
	list_add_tail(&r->list, &c->replay_list);
	return r;
}

int insert_node(ubifs_fs_info *c, int lnum, int offs, int len, const ubifs_key *key, unsigned long long sqnum,
		int deletion, int *used, loff_t old_size, loff_t new_size)
{
	replay_entry *r = add_entry(c, lnum, offs, len, key, sqnum, deletion, used);
	if (!r)
		return -ENOMEM;
	r->old_size = old_size;
	r->new_size = new_size;
	return 0;
}

int insert_dent(ubifs_fs_info *c, int lnum, int offs, int len, const ubifs_key *key, const u8 *name, int nlen,
		unsigned long long sqnum, int deletion, int *used)
{
	// The record outlives the scan buffer, which the next bud's scan reuses, so the name has to be
	// copied. Allocating before add_entry means no record is ever linked without its name.
	u8 *nbuf = static_cast<u8 *>(kmalloc(size_t(nlen) + 1, GFP_KERNEL));
	if (!nbuf)
		return -ENOMEM;
	replay_entry *r = add_entry(c, lnum, offs, len, key, sqnum, deletion, used);
	if (!r) {
		kfree(nbuf);
		return -ENOMEM;
	}
	memcpy(nbuf, name, size_t(nlen));
	nbuf[nlen] = 0;
	r->name = nbuf;
	r->nlen = nlen;
	return 0;
}

int replay_entries_cmp(void *, list_head *a, list_head *b)
{
	_cond_resched();
	// This test comes before the assertion below, which an element compared with itself would
	// trip.
	if (a == b)
		return 0;
	replay_entry *ra = list_entry(a, replay_entry, list), *rb = list_entry(b, replay_entry, list);
	ubifs_assert(ra->sqnum != rb->sqnum);
	return ra->sqnum > rb->sqnum ? 1 : -1;
}

int apply_replay_entry(ubifs_fs_info *c, replay_entry *r)
{
	int err;
	// Different names can share one hash, so these keys need the name to find the right entry.
	// Returning here also skips the size accounting, which handles inode, data and truncation keys
	// only.
	if (is_hash_key(r->key)) {
		if (r->deletion)
			return ubifs_tnc_remove_nm(c, &r->key, r->name, r->nlen);
		return ubifs_tnc_add_nm(c, &r->key, r->lnum, r->offs, r->len, r->name, r->nlen);
	}
	if (!r->deletion)
		err = ubifs_tnc_add(c, &r->key, r->lnum, r->offs, r->len);
	else
		switch (key_type(r->key)) {
		case UBIFS_INO_KEY:
			err = ubifs_tnc_remove_ino(c, key_inum(r->key));
			break;
		case UBIFS_TRUN_KEY: {
			u32 inum = key_inum(r->key);
			// Only blocks wholly past the new size go. With 4096-byte blocks, cutting 10000 to
			// 5000 gives min_blk 1, raised to 2 as block 1 is still partly used, and max_blk 2:
			// block 2 alone is removed.
			u32 min_blk = u32(r->new_size / UBIFS_BLOCK_SIZE), max_blk = u32(r->old_size / UBIFS_BLOCK_SIZE);
			if (r->new_size & (UBIFS_BLOCK_SIZE - 1))
				min_blk++;
			// An old size on a block boundary divides to one past the last block: 8192 gives 2,
			// while the last block is 1. The decrement cannot wrap, as replay_bud accepts a
			// truncation only if the old size is above the new one, hence above 0.
			if (!(r->old_size & (UBIFS_BLOCK_SIZE - 1)))
				max_blk--;
			ubifs_key min_key = data_key_init(inum, min_blk), max_key = data_key_init(inum, max_blk);
			err = ubifs_tnc_remove_range(c, &min_key, &max_key);
			break;
		}
		default:
			err = ubifs_tnc_remove(c, &r->key);
			break;
		}
	if (err)
		return err;
	// Builds the size tree that ubifs_recover_size works from. It relies on sequence order: a
	// truncation overwrites the recorded data size, and a data node applied after it may raise it
	// again.
	if (c->need_recovery)
		err = ubifs_recover_size_accum(c, &r->key, r->deletion, r->new_size);
	return err;
}

int apply_replay_list(ubifs_fs_info *c)
{
	// Records were appended bud by bud, but several journal heads are written side by side, so
	// that is not the order of the changes. Unsorted, an old node could replace a newer one or a
	// deletion could hit a later re-creation.
	list_sort(c, &c->replay_list, replay_entries_cmp);
	replay_entry *r;
	list_for_each_entry(r, &c->replay_list, list) {
		_cond_resched();
		int err = apply_replay_entry(c, r);
		if (err)
			return err;
	}
	return 0;
}

void destroy_replay_list(ubifs_fs_info *c)
{
	replay_entry *r, *tmp;
	list_for_each_entry_safe(r, tmp, &c->replay_list, list) {
		list_del(&r->list);
		kfree(r->name);
		kfree(r);
	}
}

void destroy_bud_list(ubifs_fs_info *c)
{
	// Frees the list entries only; each ubifs_bud was handed to ubifs_add_bud and stays in use
	// after replay.
	while (!list_empty(&c->replay_buds)) {
		bud_entry *b = list_first_entry(&c->replay_buds, bud_entry, list);
		list_del(&b->list);
		kfree(b);
	}
}

/* The last bud of its head, or the one before a last bud nothing was written to yet. */
bool is_last_bud(ubifs_fs_info *c, ubifs_bud *bud)
{
	ubifs_jhead *jh = &c->jheads[bud->jhead];
	if (list_is_last(&bud->list, &jh->buds_list))
		return true;
	// The current bud is not the last, so a following one exists. A power cut may have come after
	// that bud was referenced in the log but before its first write, in which case the torn write
	// is in this one.
	ubifs_bud *next = list_entry(bud->list.next, ubifs_bud, list);
	if (!list_is_last(&next->list, &jh->buds_list))
		return false;
	u32 data;
	// A failed read counts as "not last", so the bud then gets the strict scan instead of
	// recovery.
	if (ubifs_leb_read(c, next->lnum, &data, next->start, 4, 1))
		return false;
	return data == 0xFFFFFFFFu;
}

int replay_bud(ubifs_fs_info *c, bud_entry *b)
{
	int is_last = is_last_bud(c, b->bud), lnum = b->bud->lnum, offs = b->bud->start, jhead = b->bud->jhead;
	ubifs_scan_leb *sleb;
	// Only the bud a head was writing at the cut can have a torn tail. Damage in an earlier bud is
	// no cut write, so the plain scan is used there and its error ends the replay.
	if (c->need_recovery && is_last)
		sleb = ubifs_recover_leb(c, lnum, offs, c->leb_scan_buf, jhead);
	else
		sleb = ubifs_scan(c, lnum, offs, c->leb_scan_buf, 0);
	if (IS_ERR(sleb))
		return int(PTR_ERR(sleb));

	int used = 0, err = 0;
	ubifs_scan_node *snod;
	list_for_each_entry(snod, &sleb->nodes, list) {
		_cond_resched();
		if (snod->sqnum >= SQNUM_WATERMARK) {
			ubifs_err("file system's life ended");
			goto out_dump;
		}
		if (snod->sqnum > c->max_sqnum)
			c->max_sqnum = snod->sqnum;

		switch (snod->type) {
		case UBIFS_INO_NODE: {
			auto *ino = static_cast<const ubifs_ino_node *>(snod->node);
			loff_t new_size = loff_t(ino->size.get());
			err = insert_node(c, lnum, snod->offs, snod->len, &snod->key, snod->sqnum, !ino->nlink.get(), &used,
					  0, new_size);
			break;
		}
		case UBIFS_DATA_NODE: {
			auto *dn = static_cast<const ubifs_data_node *>(snod->node);
			// The file size this block implies: block 2 holding 100 bytes gives 2 * 4096 + 100 =
			// 8292. Recovery compares it with the size in the inode.
			loff_t new_size = loff_t(key_block(snod->key)) * UBIFS_BLOCK_SIZE + loff_t(dn->size.get());
			err = insert_node(c, lnum, snod->offs, snod->len, &snod->key, snod->sqnum, 0, &used, 0, new_size);
			break;
		}
		case UBIFS_DENT_NODE:
		case UBIFS_XENT_NODE: {
			auto *dent = static_cast<const ubifs_dent_node *>(snod->node);
			// Has to come before insert_dent, which copies as many name bytes as the node claims
			// to have.
			err = ubifs_validate_entry(c, dent);
			if (err)
				goto out_dump;
			err = insert_dent(c, lnum, snod->offs, snod->len, &snod->key, dent->name, int(dent->nlen.get()),
					  snod->sqnum, !dent->inum.get(), &used);
			break;
		}
		case UBIFS_TRUN_NODE: {
			auto *trun = static_cast<const ubifs_trun_node *>(snod->node);
			/* Read as signed: a size past 2^63 is as bad as a negative one. */
			loff_t old_size = loff_t(trun->old_size.get()), new_size = loff_t(trun->new_size.get());
			if (old_size < 0 || old_size > c->max_inode_sz || new_size < 0 || new_size > c->max_inode_sz ||
			    old_size <= new_size) {
				ubifs_err("bad truncation node");
				goto out_dump;
			}
			// The node carries an inode number but no key of the index, so a key is made up for
			// the record. It is always a deletion, which makes the whole node dirt.
			ubifs_key key = trun_key_init(trun->inum.get());
			err = insert_node(c, lnum, snod->offs, snod->len, &key, snod->sqnum, 1, &used, old_size, new_size);
			break;
		}
		default:
			ubifs_err("unexpected node type %d in bud LEB %d:%d", snod->type, lnum, snod->offs);
			err = -EINVAL;
			goto out_dump;
		}
		if (err)
			goto out;
	}

	ubifs_assert(ubifs_search_bud(c, lnum));
	ubifs_assert(sleb->endpt - offs >= used);
	ubifs_assert(sleb->endpt % c->min_io_size == 0);
	// Whatever lies between the bud's start and the scan's end and is not live is dirt, padding
	// included. From offset 0 to 4096 with used at 3000, dirty is 1096; in a LEB of 126976 bytes,
	// free is 122880.
	b->dirty = sleb->endpt - offs - used;
	b->free = c->leb_size - sleb->endpt;
out:
	ubifs_scan_destroy(sleb);
	return err;

out_dump:
	ubifs_err("bad node is at LEB %d:%d", lnum, snod->offs);
	ubifs_dump_node(c, snod->node);
	ubifs_scan_destroy(sleb);
	return -EINVAL;
}

int replay_buds(ubifs_fs_info *c)
{
	unsigned long long prev_sqnum = 0;
	bud_entry *b;
	list_for_each_entry(b, &c->replay_buds, list) {
		int err = replay_bud(c, b);
		if (err)
			return err;
		// Buds were queued in log order, so their reference nodes must have rising sequence
		// numbers.
		ubifs_assert(b->sqnum > prev_sqnum);
		prev_sqnum = b->sqnum;
	}
	return 0;
}

/* The bud's LEB properties as replay found it, and its head's write-buffer at its end. */
int set_bud_lprops(ubifs_fs_info *c, bud_entry *b)
{
	int err = 0;
	ubifs_get_lprops(c);
	ubifs_lprops *lp = ubifs_lpt_lookup_dirty(c, b->bud->lnum);
	if (IS_ERR(lp)) {
		err = int(PTR_ERR(lp));
		goto out;
	}
	{
		// Free space is replaced by what the scan found, while dirt is added to. For an LEB of
		// 126976 bytes still recorded with 26976 free and 100000 dirty, the adjustment below takes
		// off 100000, leaving just the bud's own dirt.
		int dirty = lp->dirty;
		/* Emptied by GC with no commit since: the old contents are not dirt of this bud. */
		if (b->bud->start == 0 && (lp->free != c->leb_size || lp->dirty != 0))
			dirty -= c->leb_size - lp->free;
		lp = ubifs_change_lp(c, lp, b->free, dirty + b->dirty, lp->flags | LPROPS_TAKEN, 0);
		if (IS_ERR(lp)) {
			err = int(PTR_ERR(lp));
			goto out;
		}
	}
	{
		ubifs_wbuf *wbuf = &c->jheads[b->bud->jhead].wbuf;
		mutex_lock(&wbuf->io_mutex);
		// The offset equals the end of the scan. Buds are visited in log order, so when a head has
		// several, its write-buffer is left at the newest.
		err = ubifs_wbuf_seek_nolock(wbuf, b->bud->lnum, c->leb_size - b->free);
		mutex_unlock(&wbuf->io_mutex);
	}
out:
	ubifs_release_lprops(c);
	return err;
}

int set_buds_lprops(ubifs_fs_info *c)
{
	bud_entry *b;
	list_for_each_entry(b, &c->replay_buds, list) {
		int err = set_bud_lprops(c, b);
		if (err)
			return err;
	}
	return 0;
}

int add_replay_bud(ubifs_fs_info *c, int lnum, int offs, int jhead, unsigned long long sqnum)
{
	auto *bud = static_cast<ubifs_bud *>(kmalloc(sizeof(ubifs_bud), GFP_KERNEL));
	if (!bud)
		return -ENOMEM;
	// Both allocations are made before ubifs_add_bud, so a failure here has only the unlinked bud
	// to undo.
	auto *b = static_cast<bud_entry *>(kmalloc(sizeof(bud_entry), GFP_KERNEL | __GFP_ZERO));
	if (!b) {
		kfree(bud);
		return -ENOMEM;
	}
	bud->lnum = lnum;
	bud->start = offs;
	bud->jhead = jhead;
	ubifs_add_bud(c, bud);
	b->bud = bud;
	b->sqnum = sqnum;
	list_add_tail(&b->list, &c->replay_buds);
	return 0;
}

/* 1: valid and new; 0: known already; -EINVAL: invalid. */
int validate_ref(ubifs_fs_info *c, const ubifs_ref_node *ref)
{
	int lnum = int(ref->lnum.get()), offs = int(ref->offs.get()), jhead = int(ref->jhead.get());
	// Range checks use the raw unsigned fields: a value past 2^31 would turn negative as an int
	// and slip under an upper bound.
	if (ref->jhead.get() >= u32(c->jhead_cnt) || ref->lnum.get() >= u32(c->leb_cnt) || lnum < c->main_first ||
	    ref->offs.get() > u32(c->leb_size) || offs & (c->min_io_size - 1))
		return -EINVAL;
	ubifs_bud *bud = ubifs_search_bud(c, lnum);
	if (bud) {
		// A repeated reference is harmless if it names the same head and starts no earlier than
		// the known bud, whose scan then covers it. Another head or an earlier start contradicts
		// the first reference.
		if (bud->jhead == jhead && bud->start <= offs)
			return 0;
		ubifs_err("bud at LEB %d:%d was already referred", lnum, offs);
		return -EINVAL;
	}
	return 1;
}

/* 0 to go on, 1 at the end of the log, or an error. */
int replay_log_leb(ubifs_fs_info *c, int lnum, int offs, void *sbuf)
{
	ubifs_scan_leb *sleb = ubifs_scan(c, lnum, offs, sbuf, c->need_recovery);
	if (IS_ERR(sleb)) {
		// Only corruption is worth a recovery attempt, and only after an unclean unmount; other
		// errors, such as a failed read, are passed on.
		if (PTR_ERR(sleb) != -EUCLEAN || !c->need_recovery)
			return int(PTR_ERR(sleb));
		sleb = ubifs_recover_log_leb(c, lnum, offs, sbuf);
		if (IS_ERR(sleb))
			return int(PTR_ERR(sleb));
	}
	if (sleb->nodes_cnt == 0) {
		ubifs_scan_destroy(sleb);
		return 1;
	}

	int err = 0;
	ubifs_scan_node *snod = list_first_entry(&sleb->nodes, ubifs_scan_node, list);
	// Zero means no log LEB has been accepted yet. The number set here is the floor that the nodes
	// of later log LEBs are measured against.
	if (c->commit_start_sqnum == 0) {
		/* The tail: it starts with the commit that the master node records. */
		if (snod->type != UBIFS_CS_NODE) {
			ubifs_err("first log node at LEB %d:%d is not CS node", lnum, offs);
			goto out_dump;
		}
		auto *node = static_cast<const ubifs_cs_node *>(snod->node);
		if (node->cmt_no.get() != c->cmt_no) {
			ubifs_err("first CS node at LEB %d:%d has wrong commit number %llu expected %llu", lnum, offs,
				  node->cmt_no.get(), c->cmt_no);
			goto out_dump;
		}
		c->commit_start_sqnum = snod->sqnum;
	}
	if (snod->sqnum < c->commit_start_sqnum) {
		/* Older, committed contents of an earlier round of the log. */
		ubifs_scan_destroy(sleb);
		return 1;
	}
	if (snod->offs != 0) {
		ubifs_err("first node is not at zero offset");
		goto out_dump;
	}

	list_for_each_entry(snod, &sleb->nodes, list) {
		_cond_resched();
		if (snod->sqnum >= SQNUM_WATERMARK) {
			ubifs_err("file system's life ended");
			goto out_dump;
		}
		if (snod->sqnum < c->commit_start_sqnum) {
			ubifs_err("bad sqnum %llu, commit sqnum %llu", snod->sqnum, c->commit_start_sqnum);
			goto out_dump;
		}
		if (snod->sqnum > c->max_sqnum)
			c->max_sqnum = snod->sqnum;

		if (snod->type == UBIFS_REF_NODE) {
			auto *ref = static_cast<const ubifs_ref_node *>(snod->node);
			int ret = validate_ref(c, ref);
			if (ret < 0)
				goto out_dump;
			if (ret == 1) {
				err = add_replay_bud(c, int(ref->lnum.get()), int(ref->offs.get()), int(ref->jhead.get()),
						     snod->sqnum);
				if (err)
					goto out;
			}
		} else if (snod->type == UBIFS_CS_NODE) {
			if (snod->offs != 0) {
				ubifs_err("unexpected node in log");
				goto out_dump;
			}
		} else {
			ubifs_err("unexpected node in log");
			goto out_dump;
		}
	}

	// The head follows the walk, ending at the last LEB with current nodes; an empty or older LEB
	// returned above without moving it.
	if (sleb->endpt || c->log_head_offs >= c->leb_size) {
		c->log_head_lnum = lnum;
		c->log_head_offs = sleb->endpt;
	}
	err = !sleb->endpt;
out:
	ubifs_scan_destroy(sleb);
	return err;

out_dump:
	ubifs_err("log error detected while replaying the log at LEB %d:%d", lnum, snod->offs);
	ubifs_dump_node(c, snod->node);
	ubifs_scan_destroy(sleb);
	return -EINVAL;
}

/* The index head LEB stays taken: the next commit goes on writing there. Its free space, or an error. */
int take_ihead(ubifs_fs_info *c)
{
	int ret;
	ubifs_get_lprops(c);
	ubifs_lprops *lp = ubifs_lpt_lookup_dirty(c, c->ihead_lnum);
	if (IS_ERR(lp)) {
		ret = int(PTR_ERR(lp));
	} else {
		// Read before the change, since ubifs_change_lp may hand back a different pointer or an
		// error.
		ret = lp->free;
		lp = ubifs_change_lp(c, lp, LP_NO_CHANGE, LP_NO_CHANGE, lp->flags | LPROPS_TAKEN, 0);
		if (IS_ERR(lp))
			ret = int(PTR_ERR(lp));
	}
	ubifs_release_lprops(c);
	return ret;
}

} // namespace

int ubifs_validate_entry(ubifs_fs_info *, const ubifs_dent_node *dent)
{
	int key_t = key_type(key_read(dent->key));
	int nlen = dent->nlen.get();
	// The order matters: the node length and the name limit are tested before name[nlen] is read.
	// The strnlen test then refuses a name with a zero byte inside it.
	if (int(dent->ch.len.get()) != nlen + UBIFS_DENT_NODE_SZ + 1 || dent->type >= UBIFS_ITYPES_CNT ||
	    nlen > UBIFS_MAX_NLEN || dent->name[nlen] != 0 ||
	    int(strnlen(reinterpret_cast<const char *>(dent->name), size_t(nlen))) != nlen ||
	    dent->inum.get() > 0xFFFFFFFFull) {
		ubifs_err("bad %s node", key_t == UBIFS_DENT_KEY ? "directory entry" : "extended attribute entry");
		return -EINVAL;
	}
	if (key_t != UBIFS_DENT_KEY && key_t != UBIFS_XENT_KEY) {
		ubifs_err("bad key type %d", key_t);
		return -EINVAL;
	}
	return 0;
}

int ubifs_replay_journal(ubifs_fs_info *c)
{
	int free = take_ihead(c);
	if (free < 0)
		return free;
	// The index head must sit exactly where its LEB's free space begins: with 126976-byte LEBs and
	// 122880 free, at 4096.
	if (c->ihead_offs != c->leb_size - free) {
		ubifs_err("bad index head LEB %d:%d", c->ihead_lnum, c->ihead_offs);
		return -EINVAL;
	}
	int err;

	c->replaying = 1;
	// On entry the head still names the LEB where the log begins, so the walk starts there;
	// replay_log_leb then moves the head on, and the tail stays to stop the loop after a full
	// round.
	int lnum = c->log_tail_lnum = c->log_head_lnum;
	do {
		err = replay_log_leb(c, lnum, 0, c->leb_scan_buf);
		if (err == 1) {
			err = 0;
			break;
		}
		if (err)
			goto out;
		lnum = ubifs_next_log_lnum(c, lnum);
	} while (lnum != c->log_tail_lnum);

	// The log must be walked to its end first, because is_last_bud needs each head's complete bud
	// list. LEB properties come last, after the index changes have been applied.
	err = replay_buds(c);
	if (!err)
		err = apply_replay_list(c);
	if (!err)
		err = set_buds_lprops(c);
	if (err)
		goto out;

	/* The index grows by what the replayed changes dirtied: budgeting counts it until the commit. */
	c->uncommitted_idx = (long long)c->dirty_zn_cnt * c->max_idx_node_sz;
	ubifs_assert(c->bud_bytes <= (long long)c->max_bud_bytes || c->need_recovery);
out:
	// Reached on success as well: the records are of no use once applied.
	destroy_replay_list(c);
	destroy_bud_list(c);
	c->replaying = 0;
	return err;
}
