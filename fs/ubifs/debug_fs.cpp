/*
 * Self-checks of a mounted filesystem and the budgeting dumps. The whole
 * filesystem check walks every leaf of the index once, keeping one tally
 * per inode met: what the inode says (its links, size and attribute
 * totals) beside what the entries and data nodes pointing at it add up
 * to; the two must agree. The space check compares the free space before
 * and after a remount, which must neither write nor free anything.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

// Gates dbg_check_synced_i_size and dbg_check_dir; with the switch off both return 0 without
// looking at anything.
bool chk_gen(const ubifs_fs_info *c) { return dbg_switch(c, UBIFS_DBG_CHK_GEN); }
bool chk_fs(const ubifs_fs_info *c) { return dbg_switch(c, UBIFS_DBG_CHK_FS); }

/* One inode met by the whole-filesystem check: as recorded, and as recounted. */
struct fsck_inode {
	// Links the tally into the tree of fsck_data, which is ordered by inum and holds one tally per
	// number.
	rb_node rb;
	unsigned long inum;
	u16 mode;
	unsigned nlink;
	unsigned xattr_cnt;
	long long size;
	unsigned xattr_size, xattr_names;
	// Entries, directory and attribute ones alike, whose target is this inode.
	int references;
	// Links a directory should have: 2, plus one for each subdirectory entry in it. It stays 0 for
	// other inodes, where references is compared with nlink instead.
	int calc_cnt;
	// Recounted size of a directory: the inode node plus its entries. It stays 0 for other inodes,
	// whose size serves as the upper bound for their data nodes.
	long long calc_sz;
	// Recounted attribute totals, kept on the inode that owns the attributes and compared with
	// xattr_cnt, xattr_size and xattr_names.
	long long calc_xcnt, calc_xsz, calc_xnms;
};

struct fsck_data {
	// Owns the tallies: check_leaf adds them, check_inodes reads them in inum order and
	// free_inodes releases them.
	rb_root inodes;
};

fsck_inode *search_inode(fsck_data *fsckd, unsigned long inum)
{
	for (rb_node *p = fsckd->inodes.node; p;) {
		fsck_inode *fscki = rb_entry(p, fsck_inode, rb);
		if (inum < fscki->inum)
			p = p->left;
		else if (inum > fscki->inum)
			p = p->right;
		else
			return fscki;
	}
	return nullptr;
}

// Returns the tally for the inode in ino, creating it on first sight. An existing tally comes back
// unchanged, which keeps counts gathered earlier: an entry in directory 65 naming inode 70 creates
// the tally of 70 with one reference, and when the walk later reaches the inode node of 70 that
// reference is still there. Failure is an error pointer, never null, and ino stays the caller's to
// free.
fsck_inode *add_inode(ubifs_fs_info *c, fsck_data *fsckd, const ubifs_ino_node *ino)
{
	ubifs_key key = key_read(ino->key);
	unsigned long inum = key_inum(key);
	rb_node **p = &fsckd->inodes.node, *parent = nullptr;

	// The loop leaves p at the empty link where the new tally belongs and parent at the node
	// holding that link; rb_link_node needs both.
	while (*p) {
		parent = *p;
		fsck_inode *fscki = rb_entry(parent, fsck_inode, rb);
		if (inum < fscki->inum)
			p = &(*p)->left;
		else if (inum > fscki->inum)
			p = &(*p)->right;
		else
			return fscki;
	}

	// Tested before the allocation, so this error path has nothing to release.
	if (inum > c->highest_inum) {
		ubifs_err("too high inode number, max. is %lu", (unsigned long)c->highest_inum);
		return static_cast<fsck_inode *>(ERR_PTR(-EINVAL));
	}
	// Zeroed memory starts the recounted fields at 0. GFP_NOFS keeps memory reclaim from calling
	// back into filesystem code while the walk holds tnc_mutex.
	auto *fscki = static_cast<fsck_inode *>(kmalloc(sizeof(fsck_inode), GFP_NOFS | __GFP_ZERO));
	if (!fscki)
		return static_cast<fsck_inode *>(ERR_PTR(-ENOMEM));

	/* The cached inode may be newer than its node on flash. */
	::inode *inode = c->vfs_sb ? ilookup(c->vfs_sb, inum) : nullptr;
	fscki->inum = inum;
	// The recorded values come from the node when there is no VFS superblock or the inode is not
	// cached. Taking all of them from one source keeps size, links and attribute totals consistent
	// with each other.
	if (!inode) {
		fscki->nlink = ino->nlink.get();
		fscki->size = (long long)ino->size.get();
		fscki->xattr_cnt = ino->xattr_cnt.get();
		fscki->xattr_size = ino->xattr_size.get();
		fscki->xattr_names = ino->xattr_names.get();
		fscki->mode = u16(ino->mode.get());
	} else {
		const ubifs_inode *ui = ubifs_inode_of(inode);
		fscki->nlink = inode->i_nlink;
		fscki->size = inode->i_size;
		fscki->xattr_cnt = ui->xattr_cnt;
		fscki->xattr_size = ui->xattr_size;
		fscki->xattr_names = ui->xattr_names;
		fscki->mode = u16(inode->i_mode);
		// Drops the reference ilookup took, once the last field has been copied out.
		iput(inode);
	}
	// An empty directory already has two links and the size of its inode node. With three
	// subdirectories and five files calc_cnt ends at 5, as files add to the size but not to the
	// links.
	if (S_ISDIR(fscki->mode)) {
		fscki->calc_sz = UBIFS_INO_NODE_SZ;
		fscki->calc_cnt = 2;
	}
	rb_link_node(&fscki->rb, parent, p);
	rb_insert_color(&fscki->rb, &fsckd->inodes);
	return fscki;
}

/* The inode node of inum through the index, or an error pointer; the caller frees it. Reported as func's. */
ubifs_ino_node *read_ino_node(ubifs_fs_info *c, unsigned long inum, ubifs_zbranch **zbr_out, const char *func)
{
	ubifs_key key = ino_key_init(u32(inum));
	ubifs_znode *znode;
	int n;

	// The lookup has three outcomes: zero for no such key, negative for a failure, positive when
	// znode and n name the exact slot.
	int err = ubifs_lookup_level0(c, &key, &znode, &n);
	if (!err) {
		ubifs_err_for(func, "inode %lu not found in index", inum);
		return static_cast<ubifs_ino_node *>(ERR_PTR(-ENOENT));
	}
	if (err < 0) {
		ubifs_err_for(func, "error %d while looking up inode %lu", err, inum);
		return static_cast<ubifs_ino_node *>(ERR_PTR(err));
	}
	ubifs_zbranch *zbr = &znode->zbranch[n];
	// A longer node is accepted, but a shorter one would let later reads of the inode's fields run
	// past the buffer allocated below.
	if (zbr->len < UBIFS_INO_NODE_SZ) {
		ubifs_err_for(func, "bad node %lu node length %d", inum, zbr->len);
		return static_cast<ubifs_ino_node *>(ERR_PTR(-EINVAL));
	}
	auto *ino = static_cast<ubifs_ino_node *>(kmalloc(size_t(zbr->len), GFP_NOFS));
	if (!ino)
		return static_cast<ubifs_ino_node *>(ERR_PTR(-ENOMEM));
	err = ubifs_tnc_read_node(c, zbr, ino);
	if (err) {
		ubifs_err_for(func, "cannot read inode node at LEB %d:%d, error %d", zbr->lnum, zbr->offs, err);
		kfree(ino);
		return static_cast<ubifs_ino_node *>(ERR_PTR(err));
	}
	// The branch lies inside a znode of the index, not in memory of its own, so the caller must
	// not free it.
	if (zbr_out)
		*zbr_out = zbr;
	return ino;
}

/* The tally of inum, read through the index when not met yet. Under tnc_mutex (the walk holds it). */
fsck_inode *read_add_inode(ubifs_fs_info *c, fsck_data *fsckd, unsigned long inum)
{
	// Checking the tree first spares a flash read for each further entry or data node of an inode
	// already met.
	fsck_inode *fscki = search_inode(fsckd, inum);
	if (fscki)
		return fscki;
	ubifs_ino_node *ino = read_ino_node(c, inum, nullptr, __func__);
	if (IS_ERR(ino))
		return reinterpret_cast<fsck_inode *>(ino);
	// add_inode copies the fields it wants, so the node can be freed whether or not it succeeded.
	fscki = add_inode(c, fsckd, ino);
	kfree(ino);
	if (IS_ERR(fscki))
		ubifs_err("error %ld while adding inode %lu node", PTR_ERR(fscki), inum);
	return fscki;
}

// Leaf callback of dbg_walk_index. It reads the node behind one branch and books it: an inode node
// opens a tally, a data node is tested against its inode's size, and an entry counts towards both
// its target and its parent. Any non-zero return stops the walk, so one bad leaf ends the check.
// The totals are not judged here, because they are incomplete until the walk is over.
int check_leaf(ubifs_fs_info *c, ubifs_zbranch *zbr, void *priv)
{
	auto *fsckd = static_cast<fsck_data *>(priv);
	ubifs_key key = zbr->key;
	int type = key_type(key), err = 0;
	unsigned long inum;
	fsck_inode *fscki;

	// The common header must fit, since the sequence number is read from it below.
	if (zbr->len < UBIFS_CH_SZ) {
		ubifs_err("bad leaf length %d (LEB %d:%d)", zbr->len, zbr->lnum, zbr->offs);
		return -EINVAL;
	}
	void *node = kmalloc(size_t(zbr->len), GFP_NOFS);
	if (!node)
		return -ENOMEM;
	err = ubifs_tnc_read_node(c, zbr, node);
	// A failed read goes to out_free, not out_dump, because the buffer holds no node worth
	// printing.
	if (err) {
		ubifs_err("cannot read leaf node at LEB %d:%d, error %d", zbr->lnum, zbr->offs, err);
		goto out_free;
	}

	// The inode may already have a tally from an entry seen earlier; add_inode then just returns
	// it.
	if (type == UBIFS_INO_KEY) {
		fscki = add_inode(c, fsckd, static_cast<ubifs_ino_node *>(node));
		if (IS_ERR(fscki)) {
			err = int(PTR_ERR(fscki));
			ubifs_err("error %d while adding inode node", err);
			goto out_dump;
		}
		goto out;
	}
	// The key type decides which struct the buffer is cast to, so an unknown type has to stop
	// here.
	if (type != UBIFS_DENT_KEY && type != UBIFS_XENT_KEY && type != UBIFS_DATA_KEY) {
		ubifs_err("unexpected node type %d at LEB %d:%d", type, zbr->lnum, zbr->offs);
		err = -EINVAL;
		goto out_free;
	}
	if (static_cast<ubifs_ch *>(node)->sqnum.get() > c->max_sqnum) {
		ubifs_err("too high sequence number, max. is %llu", c->max_sqnum);
		err = -EINVAL;
		goto out_dump;
	}

	if (type == UBIFS_DATA_KEY) {
		const auto *dn = static_cast<ubifs_data_node *>(node);
		inum = key_inum(key_read(dn->key));
		// The inode number comes from the key stored in the node itself, and the inode must exist,
		// so a data node without an inode fails with the lookup's -ENOENT.
		fscki = read_add_inode(c, fsckd, inum);
		if (IS_ERR(fscki)) {
			err = int(PTR_ERR(fscki));
			ubifs_err("error %d while processing data node and trying to find inode node %lu", err, inum);
			goto out_dump;
		}
		// End of the data in bytes. With 4096-byte blocks, block 2 holding 100 bytes ends at 8192
		// + 100 = 8292, so the inode's size must be at least 8292. The cast widens the block
		// number before the shift, which could overflow 32 bits.
		long long blk_offs = (long long)key_block(key_read(dn->key)) << UBIFS_BLOCK_SHIFT;
		blk_offs += dn->size.get();
		if (blk_offs > fscki->size) {
			ubifs_err("data node at LEB %d:%d is not within inode size %lld", zbr->lnum, zbr->offs, fscki->size);
			err = -EINVAL;
			goto out_dump;
		}
	} else {
		const auto *dent = static_cast<ubifs_dent_node *>(node);
		// Validated before nlen and inum are used, as both feed the totals.
		err = ubifs_validate_entry(c, dent);
		if (err)
			goto out_dump;

		// The target of the entry: the inode it names. For an attribute entry this is the inode
		// holding the attribute's value.
		inum = (unsigned long)dent->inum.get();
		fscki = read_add_inode(c, fsckd, inum);
		if (IS_ERR(fscki)) {
			err = int(PTR_ERR(fscki));
			ubifs_err("error %d while processing entry node and trying to find inode node %lu", err, inum);
			goto out_dump;
		}
		fscki->references++;

		// The parent: the directory, or the inode owning the attribute, taken from the entry's
		// key. fscki still points at the target, whose size is needed below.
		inum = key_inum(key_read(dent->key));
		fsck_inode *fscki1 = read_add_inode(c, fsckd, inum);
		if (IS_ERR(fscki1)) {
			err = int(PTR_ERR(fscki1));
			ubifs_err("error %d while processing entry node and trying to find parent inode node %lu", err, inum);
			goto out_dump;
		}
		long long nlen = dent->nlen.get();
		// An attribute is charged to its owner as the entry's size plus the size of its value,
		// which is the size of the target inode. The name length is also summed on its own.
		if (type == UBIFS_XENT_KEY) {
			fscki1->calc_xcnt++;
			fscki1->calc_xsz += ubifs_dent_size(int(nlen));
			fscki1->calc_xsz += ubifs_xattr_value_size(int(fscki->size));
			fscki1->calc_xnms += nlen;
		} else {
			fscki1->calc_sz += ubifs_dent_size(int(nlen));
			// Each subdirectory links back to its parent, so it adds one link there; other entry
			// types leave the link count alone.
			if (dent->type == UBIFS_ITYPE_DIR)
				fscki1->calc_cnt++;
		}
	}

out:
	kfree(node);
	return 0;

out_dump:
	// Reached only after a successful read, so the buffer is filled.
	ubifs_msg("dump of node at LEB %d:%d", zbr->lnum, zbr->offs);
	ubifs_dump_node(c, node);
out_free:
	kfree(node);
	return err;
}

void free_inodes(fsck_data *fsckd)
{
	// Takes the root until none is left. rb_erase puts another node in its place and rebalances,
	// so no iterator has to survive the removal, and an empty tree ends the loop at once.
	for (rb_node *rb; (rb = fsckd->inodes.node);) {
		rb_erase(rb, &fsckd->inodes);
		kfree(rb_entry(rb, fsck_inode, rb));
	}
}

// Second half of the check, run after a complete walk. It compares each tally's recorded and
// recounted values, and the first mismatch ends it with a dump of that inode.
int check_inodes(ubifs_fs_info *c, fsck_data *fsckd)
{
	// Declared outside the loop because out_dump needs the inode that failed; the jumps there all
	// come from inside the loop, so it is set by then.
	fsck_inode *fscki = nullptr;

	for (rb_node *this_ = rb_first(&fsckd->inodes); this_; this_ = rb_next(this_)) {
		fscki = rb_entry(this_, fsck_inode, rb);
		if (S_ISDIR(fscki->mode)) {
			/* A directory has exactly one entry pointing to it; the root none. */
			if (fscki->inum != UBIFS_ROOT_INO && fscki->references != 1) {
				ubifs_err("directory inode %lu has %d direntries which refer it, but should be 1", fscki->inum,
					  fscki->references);
				goto out_dump;
			}
			if (fscki->inum == UBIFS_ROOT_INO && fscki->references != 0) {
				ubifs_err("root inode %lu has non-zero (%d) direntries which refer it", fscki->inum,
					  fscki->references);
				goto out_dump;
			}
			if (fscki->calc_sz != fscki->size) {
				ubifs_err("directory inode %lu size is %lld, but calculated size is %lld", fscki->inum,
					  fscki->size, fscki->calc_sz);
				goto out_dump;
			}
			if (fscki->calc_cnt != int(fscki->nlink)) {
				ubifs_err("directory inode %lu nlink is %d, but calculated nlink is %d", fscki->inum,
					  int(fscki->nlink), fscki->calc_cnt);
				goto out_dump;
			}
		} else if (fscki->references != int(fscki->nlink)) {
			ubifs_err("inode %lu nlink is %d, but calculated nlink is %d", fscki->inum, int(fscki->nlink),
				  fscki->references);
			goto out_dump;
		}
		// The attribute totals are compared for directories and other inodes alike.
		if (fscki->xattr_size != fscki->calc_xsz) {
			ubifs_err("inode %lu has xattr size %u, but calculated size is %lld", fscki->inum, fscki->xattr_size,
				  fscki->calc_xsz);
			goto out_dump;
		}
		if (fscki->xattr_cnt != fscki->calc_xcnt) {
			ubifs_err("inode %lu has %u xattrs, but calculated count is %lld", fscki->inum, fscki->xattr_cnt,
				  fscki->calc_xcnt);
			goto out_dump;
		}
		if (fscki->xattr_names != fscki->calc_xnms) {
			ubifs_err("inode %lu has xattr names' size %u, but calculated names' size is %lld", fscki->inum,
				  fscki->xattr_names, fscki->calc_xnms);
			goto out_dump;
		}
	}
	return 0;

out_dump: {
	ubifs_zbranch *zbr = nullptr;
	// dbg_walk_index has released tnc_mutex by now, so the lookup takes it again.
	mutex_lock(&c->tnc_mutex);
	ubifs_ino_node *ino = read_ino_node(c, fscki->inum, &zbr, __func__);
	mutex_unlock(&c->tnc_mutex);
	if (IS_ERR(ino))
		return int(PTR_ERR(ino));
	ubifs_msg("dump of the inode %lu sitting in LEB %d:%d", fscki->inum, zbr->lnum, zbr->offs);
	ubifs_dump_node(c, ino);
	kfree(ino);
	// The mismatch is the result even when the dump worked; a failure to read the node replaces it
	// above.
	return -EINVAL;
}
}

// Prints what dbg_save_space_info stored and then the present state, in the same order, so the two
// can be compared. Needs c->dbg to be set.
void dump_saved_and_current(ubifs_fs_info *c)
{
	ubifs_debug_info *d = c->dbg;
	ubifs_lp_stats lst;

	ubifs_msg("saved lprops statistics dump");
	ubifs_dump_lstats(&d->saved_lst);
	ubifs_msg("saved budgeting info dump");
	ubifs_dump_budg(c, &d->saved_bi);
	ubifs_msg("saved idx_gc_cnt %d", d->saved_idx_gc_cnt);
	ubifs_msg("current lprops statistics dump");
	ubifs_get_lp_stats(c, &lst);
	ubifs_dump_lstats(&lst);
	ubifs_msg("current budgeting info dump");
	ubifs_dump_budg(c, nullptr);
}

/* The free space as the remount checks see it: freeable LEBs are counted lazily, so left out. */
long long free_space_without_freeable(ubifs_fs_info *c)
{
	int freeable_cnt = c->freeable_cnt;
	// Zeroed just for the call and then put back, so no return may be added in between. The saving
	// and the checking side both go through here and thus leave out the same LEBs.
	c->freeable_cnt = 0;
	long long free = ubifs_get_free_space_nolock(c);
	c->freeable_cnt = freeable_cnt;
	return free;
}

} // namespace

// Znode callback of dbg_check_idx_size, adding one index node's size to the total behind priv.
// Sizes are rounded up to 8 bytes, so a node of 148 bytes counts as 152.
int add_size(ubifs_fs_info *c, ubifs_znode *znode, void *priv)
{
	long long *idx_size = static_cast<long long *>(priv);
	*idx_size += ubifs_align(ubifs_idx_node_sz(c, znode->child_cnt), 8);
	return 0;
}

int dbg_check_synced_i_size(const ubifs_fs_info *c, ::inode *inode)
{
	int err = 0;
	ubifs_inode *ui = ubifs_inode_of(inode);

	if (!chk_gen(c) || !S_ISREG(inode->i_mode))
		return 0;
	// ui_mutex is held so that both sizes and the dirty flag are read as one state.
	mutex_lock(&ui->ui_mutex);
	// The sizes may differ while the inode is dirty, as the new size still has to be written; on a
	// clean inode they must match.
	if (ui->ui_size != ui->synced_i_size && !ui->dirty) {
		ubifs_err("ui_size is %lld, synced_i_size is %lld, but inode is clean", (long long)ui->ui_size,
			  (long long)ui->synced_i_size);
		ubifs_err("i_ino %lu, i_mode %#x, i_size %lld", (unsigned long)inode->i_ino, unsigned(inode->i_mode),
			  (long long)i_size_read(inode));
		dump_stack();
		err = -EINVAL;
	}
	mutex_unlock(&ui->ui_mutex);
	return err;
}

// Recounts one directory from its entries in the index and compares size and links with the VFS
// inode. With three files and two subdirectories nlink must be 2 + 2 = 4.
int dbg_check_dir(ubifs_fs_info *c, const ::inode *dir)
{
	unsigned int nlink = 2;
	ubifs_key key;
	ubifs_dent_node *dent, *pdent = nullptr;
	const u8 *name = nullptr;
	int nlen = 0;
	long long size = UBIFS_INO_NODE_SZ;

	if (!chk_gen(c) || !S_ISDIR(dir->i_mode))
		return 0;

	// Hash 0 sorts before the directory's other entry keys, so with no name given the iteration
	// starts at its first entry.
	key = dent_key_init_hash(u32(dir->i_ino), 0);
	for (;;) {
		dent = ubifs_tnc_next_ent(c, &key, name, nlen);
		if (IS_ERR(dent)) {
			int err = int(PTR_ERR(dent));
			// Running out of entries is the normal end, also for an empty directory; the last
			// entry is then freed after the loop.
			if (err == -ENOENT)
				break;
			kfree(pdent);
			return err;
		}
		// name points into dent, and the next ubifs_tnc_next_ent call needs it to step past this
		// entry among equal hashes. That is why an entry is freed one turn later, through pdent.
		name = dent->name;
		nlen = dent->nlen.get();
		size += ubifs_dent_size(nlen);
		if (dent->type == UBIFS_ITYPE_DIR)
			nlink++;
		kfree(pdent);
		pdent = dent;
		key = key_read(dent->key);
	}
	kfree(pdent);

	if (i_size_read(dir) != size) {
		ubifs_err("directory inode %lu has size %llu, but calculated size is %llu", (unsigned long)dir->i_ino,
			  (unsigned long long)i_size_read(dir), (unsigned long long)size);
		ubifs_dump_inode(c, dir);
		dump_stack();
		return -EINVAL;
	}
	if (dir->i_nlink != nlink) {
		ubifs_err("directory inode %lu has nlink %u, but calculated nlink is %u", (unsigned long)dir->i_ino,
			  unsigned(dir->i_nlink), nlink);
		ubifs_dump_inode(c, dir);
		dump_stack();
		return -EINVAL;
	}
	return 0;
}

// Runs the whole check in two steps: the walk builds the tallies, then check_inodes judges them,
// which is skipped if the walk failed.
int dbg_check_filesystem(ubifs_fs_info *c)
{
	fsck_data fsckd = { RB_ROOT };

	if (!chk_fs(c))
		return 0;
	int err = dbg_walk_index(c, check_leaf, nullptr, &fsckd);
	if (!err)
		err = check_inodes(c, &fsckd);
	if (err) {
		ubifs_err("file-system check failed with error %d", err);
		dump_stack();
	}
	// Also needed after a failure, when the tree holds the tallies gathered so far.
	free_inodes(&fsckd);
	return err;
}

// Copies the budgeting counters out of c, for the saved snapshot as well as for a live dump. It
// takes no lock itself.
void ubifs_get_budg_info(const ubifs_fs_info *c, ubifs_budg_info *bi)
{
	bi->idx_growth = c->budg_idx_growth;
	bi->data_growth = c->budg_data_growth;
	bi->dd_growth = c->budg_dd_growth;
	bi->uncommitted_idx = c->uncommitted_idx;
	bi->old_idx_sz = c->old_idx_sz;
	bi->min_idx_lebs = c->min_idx_lebs;
	bi->nospace = c->nospace;
	bi->nospace_rp = c->nospace_rp;
	bi->page_budget = c->page_budget;
	bi->inode_budget = c->inode_budget;
	bi->dent_budget = c->dent_budget;
}

// Takes the snapshot that dbg_check_space_info later compares with, so it must run first. Only
// saved_free is compared; the rest is kept for the dump.
void dbg_save_space_info(ubifs_fs_info *c)
{
	ubifs_debug_info *d = c->dbg;
	if (!d)
		return;
	d->saved_lst = c->lp_stats;
	ubifs_get_budg_info(c, &d->saved_bi);
	d->saved_idx_gc_cnt = c->idx_gc_cnt;
	d->saved_free = free_space_without_freeable(c);
}

int dbg_check_space_info(ubifs_fs_info *c)
{
	ubifs_debug_info *d = c->dbg;
	if (!d)
		return 0;
	long long free = free_space_without_freeable(c);
	// The match must be exact: a gain fails just as a loss does.
	if (free != d->saved_free) {
		ubifs_err("free space changed from %lld to %lld", d->saved_free, free);
		dump_saved_and_current(c);
		dump_stack();
		return -EINVAL;
	}
	return 0;
}

// Works from the request alone and needs no filesystem state.
void ubifs_dump_budget_req(const ubifs_budget_req *req)
{
	pr_err("Budgeting request: new_ino %d, dirtied_ino %d\n", req->new_ino, req->dirtied_ino);
	pr_err("\tnew_ino_d   %d, dirtied_ino_d %d\n", req->new_ino_d, req->dirtied_ino_d);
	pr_err("\tnew_page    %d, dirtied_page %d\n", req->new_page, req->dirtied_page);
	pr_err("\tnew_dent    %d, mod_dent     %d\n", req->new_dent, req->mod_dent);
	pr_err("\tidx_growth  %d\n", req->idx_growth);
	pr_err("\tdata_growth %d dd_growth     %d\n", req->data_growth, req->dd_growth);
}

// Prints the snapshot in bi, or the live state when bi is null. The live form goes on to what a
// snapshot does not hold: journal heads, buds, collected index LEBs and the space predictions.
void ubifs_dump_budg(ubifs_fs_info *c, const ubifs_budg_info *bi)
{
	ubifs_budg_info live;
	// Remembered now, because bi is redirected to the local copy below and would no longer be null
	// at the later test.
	bool is_live = !bi;
	if (is_live) {
		ubifs_get_budg_info(c, &live);
		bi = &live;
	}

	// The data sum leaves out index growth and the total includes it: growths of 300, 20 and 50
	// for data, dd and index print 320 and 370.
	pr_err("(pid %d) Budgeting info: data budget sum %lld, total budget sum %lld\n", task_pid_nr(current),
	       bi->data_growth + bi->dd_growth, bi->data_growth + bi->dd_growth + bi->idx_growth);
	pr_err("\tbudg_data_growth %lld, budg_dd_growth %lld, budg_idx_growth %lld\n", bi->data_growth, bi->dd_growth,
	       bi->idx_growth);
	pr_err("\tmin_idx_lebs %d, old_idx_sz %llu, uncommitted_idx %lld\n", bi->min_idx_lebs, bi->old_idx_sz,
	       bi->uncommitted_idx);
	pr_err("\tpage_budget %d, inode_budget %d, dent_budget %d\n", bi->page_budget, bi->inode_budget, bi->dent_budget);
	pr_err("\tnospace %u, nospace_rp %u\n", bi->nospace, bi->nospace_rp);
	// These three come from c even when a saved snapshot is printed.
	pr_err("\tdark_wm %d, dead_wm %d, max_idx_node_sz %d\n", c->dark_wm, c->dead_wm, c->max_idx_node_sz);
	if (!is_live)
		return;

	pr_err("\tfreeable_cnt %d, calc_idx_sz %lld, idx_gc_cnt %d\n", c->freeable_cnt, (long long)c->calc_idx_sz,
	       c->idx_gc_cnt);
	// The znode counters are loaded atomically but separately, so the two need not be from the
	// same instant.
	pr_err("\tdirty_pg_cnt %ld, dirty_zn_cnt %ld, clean_zn_cnt %ld\n", c->dirty_pg_cnt,
	       long(__atomic_load_n(&c->dirty_zn_cnt, __ATOMIC_RELAXED)),
	       long(__atomic_load_n(&c->clean_zn_cnt, __ATOMIC_RELAXED)));
	pr_err("\tgc_lnum %d, ihead_lnum %d\n", c->gc_lnum, c->ihead_lnum);
	/* A read-only mount has no journal heads. */
	if (c->jheads)
		for (int i = 0; i < c->jhead_cnt; i++)
			pr_err("\tjhead %s\t LEB %d\n", dbg_jhead(i), c->jheads[i].wbuf.lnum);
	for (rb_node *rb = rb_first(&c->bud_tree); rb; rb = rb_next(rb))
		pr_err("\tbud LEB %d\n", rb_entry(rb, ubifs_bud, rb)->lnum);
	// A list head that was never initialised has a null next pointer, which the iteration would
	// follow; idx_gc below is guarded for the same reason. The bud tree needs no guard, as an
	// empty one yields no first node.
	if (c->old_bud_list.next) {
		ubifs_bud *bud;
		list_for_each_entry(bud, &c->old_bud_list, list)
			pr_err("\told bud LEB %d\n", bud->lnum);
	}
	if (c->idx_gc.next) {
		ubifs_gced_idx_leb *idx_gc;
		list_for_each_entry(idx_gc, &c->idx_gc, list)
			pr_err("\tGC'ed idx LEB %d unmap %d\n", idx_gc->lnum, idx_gc->unmap);
	}
	pr_err("\tcommit state %d\n", c->cmt_state);

	long long available = ubifs_calc_available(c, c->min_idx_lebs);
	// Index growth is left out here, unlike in the total budget sum printed at the top.
	long long outstanding = c->budg_data_growth + c->budg_dd_growth;
	long long free = ubifs_get_free_space_nolock(c);
	pr_err("Budgeting predictions:\n");
	pr_err("\tavailable: %lld, outstanding %lld, free %lld\n", available, outstanding, free);
}
