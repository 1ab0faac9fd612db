/*
 * Directories. A directory has no data of its own: an inode node and one
 * entry node per name, keyed by the directory's number and the name's
 * hash. Every change of the namespace is one journal update carrying the
 * entry and the inodes it changes. Budgets are taken before any lock;
 * deletions go on without one when the flash is full, since budgeting
 * keeps a reserve for them. UBIFS inode mutexes go: (old) directory,
 * (new) directory, then the victim or target.
 */
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>

#include "ubifs.h"

namespace {

// Creations start to log a warning once highest_inum reaches this value, while INUM_WATERMARK is
// the hard stop, so a volume running low gives notice before ubifs_new_inode begins to fail.
constexpr u32 INUM_WARN_WATERMARK = 0xFFF00000u;
/* Positions of a listing: ".", "..", the end; any other is the next entry's hash. */
constexpr loff_t POS_DOT = 0, POS_DOTDOT = 1, POS_END = 2;

ubifs_fs_info *fs_of(const inode *i) { return static_cast<ubifs_fs_info *>(i->i_sb->s_fs_info); }


// Only the hash of the name goes into the key, so two names in one directory may share a key. A
// caller that needs one exact entry must pass the name along with it, as ubifs_lookup does.
ubifs_key dent_key(const ubifs_fs_info *c, u32 inum, const hashed_name *nm)
{
	u32 hash = c->key_hash(reinterpret_cast<const char *>(nm->name), int(nm->len));
	// ubifs_readdir relies on this range too: it takes a position above the mask for the end of
	// the listing.
	ubifs_assert(!(hash & ~UBIFS_S_KEY_HASH_MASK));
	return dent_key_init_hash(inum, hash);
}

// Only the compression flag and the two sync flags pass down from a directory, and anything but a
// subdirectory loses the directory-sync flag. A parent with UBIFS_COMPR_FL and UBIFS_DIRSYNC_FL
// gives a new file just the first and a new subdirectory both.
int inherit_flags(const inode *dir, u16 mode)
{
	const ubifs_inode *ui = ubifs_inode_of(dir);
	if (!S_ISDIR(dir->i_mode))
		return 0; /* an extended-attribute inode's host */
	int flags = ui->flags & (UBIFS_COMPR_FL | UBIFS_SYNC_FL | UBIFS_DIRSYNC_FL);
	if (!S_ISDIR(mode))
		flags &= ~UBIFS_DIRSYNC_FL;
	return flags;
}

// Indexed by the type byte of an entry node, so the order must follow the inode type numbers.
// ubifs_readdir compares the byte with UBIFS_ITYPES_CNT first, as a larger one would read past the
// table.
constexpr unsigned char itype_to_dt[UBIFS_ITYPES_CNT] = { 8, 4, 10, 6, 2, 1, 12 };

bool dir_is_sync(const inode *dir)
{
	return (dir->i_sb->s_flags & (MS_SYNCHRONOUS | MS_DIRSYNC)) || (dir->i_flags & (S_SYNC | S_DIRSYNC));
}

// The directory must come first and the inode its entry refers to second; the opposite order could
// deadlock against another caller. The two must differ, since a mutex cannot be taken twice by its
// holder.
void lock_2_inodes(inode *a, inode *b)
{
	mutex_lock(&ubifs_inode_of(a)->ui_mutex);
	mutex_lock(&ubifs_inode_of(b)->ui_mutex);
}

void unlock_2_inodes(inode *a, inode *b)
{
	mutex_unlock(&ubifs_inode_of(b)->ui_mutex);
	mutex_unlock(&ubifs_inode_of(a)->ui_mutex);
}

// a and b are the same inode when a rename stays within one directory, and the mutex is then taken
// once. c is null when no target is replaced. The unlock must get the same three arguments,
// because it repeats these tests.
void lock_3_inodes(inode *a, inode *b, inode *c)
{
	mutex_lock(&ubifs_inode_of(a)->ui_mutex);
	if (b != a)
		mutex_lock(&ubifs_inode_of(b)->ui_mutex);
	if (c)
		mutex_lock(&ubifs_inode_of(c)->ui_mutex);
}

void unlock_3_inodes(inode *a, inode *b, inode *c)
{
	if (c)
		mutex_unlock(&ubifs_inode_of(c)->ui_mutex);
	if (b != a)
		mutex_unlock(&ubifs_inode_of(b)->ui_mutex);
	mutex_unlock(&ubifs_inode_of(a)->ui_mutex);
}

// Resets both no-space marks after a deletion that went through without a budget, so that an
// earlier shortage does not outlive the space just released. The full fence keeps the two stores
// ahead of later memory accesses.
void clear_nospace(ubifs_fs_info *c)
{
	c->nospace = c->nospace_rp = 0;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

} // namespace

// Builds the inode in memory only; the caller writes it later with ubifs_jnl_update. Callers take
// their budget first and must give it back themselves when an error pointer is returned.
inode *ubifs_new_inode(ubifs_fs_info *c, const inode *dir, u16 mode)
{
	inode *i = new_inode(c->vfs_sb);
	if (!i)
		return ERR_PTR<inode>(-ENOMEM);
	ubifs_inode *ui = ubifs_inode_of(i);

	/* The generic write path must never dirty the inode behind the budgets. */
	i->i_flags |= S_NOCMTIME;
	inode_init_owner(i, dir, mode);
	i->i_mtime = i->i_atime = i->i_ctime = ubifs_current_time(i);
	i->i_mapping->nrpages = 0;
	i->i_mapping->backing_dev_info = &c->bdi;

	switch (mode & S_IFMT) {
	case S_IFREG:
		i->i_mapping->a_ops = &ubifs_file_address_operations;
		i->i_op = &ubifs_file_inode_operations;
		i->i_fop = &ubifs_file_operations;
		break;
	case S_IFDIR:
		i->i_op = &ubifs_dir_inode_operations;
		i->i_fop = &ubifs_dir_operations;
		// A directory's size starts at that of a bare inode node and then moves by ubifs_dent_size
		// for each name added or removed. i_size and ui_size must change together.
		i->i_size = ui->ui_size = UBIFS_INO_NODE_SZ;
		break;
	case S_IFLNK:
		i->i_op = &ubifs_symlink_inode_operations;
		break;
	case S_IFSOCK:
	case S_IFIFO:
	case S_IFBLK:
	case S_IFCHR:
		i->i_op = &ubifs_file_inode_operations;
		break;
	default:
		BUG();
	}

	// The flags of the UBIFS inode come first, since ubifs_set_inode_flags derives the generic
	// i_flags from them.
	ui->flags = inherit_flags(dir, mode);
	ubifs_set_inode_flags(i);
	if (S_ISREG(mode))
		ui->compr_type = c->default_compr;
	else
		ui->compr_type = UBIFS_COMPR_NONE;
	ui->synced_i_size = 0;

	// The hard limit is tested inside the warning range, which holds as long as INUM_WATERMARK is
	// not the lower of the two. The inode is neither hashed nor written yet, so marking it bad and
	// dropping it undoes the creation.
	if (c->highest_inum >= INUM_WARN_WATERMARK) {
		if (c->highest_inum >= INUM_WATERMARK) {
			ubifs_err("out of inode numbers");
			make_bad_inode(i);
			iput(i);
			return ERR_PTR<inode>(-EINVAL);
		}
		ubifs_warn("running out of inode numbers (current %u, max %u)", c->highest_inum, INUM_WATERMARK);
	}
	/* Every node of this inode's life has a larger sequence number than its creation. */
	i->i_ino = ++c->highest_inum;
	ui->creat_sqnum = ++c->max_sqnum;
	return i;
}

namespace {

// A missing name is not an error: i stays null and d_add makes a negative dentry, so that the
// dentry cache can answer the next lookup of that name. A name whose inode cannot be loaded means
// a damaged namespace and switches the file system to read-only.
dentry *ubifs_lookup(inode *dir, dentry *d, unsigned)
{
	ubifs_fs_info *c = fs_of(dir);
	if (d->d_name.len > UBIFS_MAX_NLEN)
		return ERR_PTR<dentry>(-ENAMETOOLONG);

	auto *dent = static_cast<ubifs_dent_node *>(kmalloc(UBIFS_MAX_DENT_NODE_SZ, GFP_NOFS));
	if (!dent)
		return ERR_PTR<dentry>(-ENOMEM);

	inode *i = nullptr;
	ubifs_key key = dent_key(c, u32(dir->i_ino), &d->d_name);
	int err = ubifs_tnc_lookup_nm(c, &key, dent, d->d_name.name, int(d->d_name.len));
	if (err) {
		if (err == -ENOENT)
			goto done;
		goto out;
	}
	// An optional check that the entry found really carries the wanted name, since a false match
	// among names with one hash would open a different file.
	if (dbg_switch(c, UBIFS_DBG_CHK_GEN) &&
	    (dent->nlen.get() != d->d_name.len || memcmp(dent->name, d->d_name.name, d->d_name.len))) {
		err = -EINVAL;
		goto out;
	}
	i = ubifs_iget(dir->i_sb, (unsigned long)dent->inum.get());
	if (IS_ERR(i)) {
		err = int(PTR_ERR(i));
		ubifs_err("dead directory entry '%.*s', error %d", int(d->d_name.len), d->d_name.name, err);
		ubifs_ro_mode(c, err);
		goto out;
	}
done:
	kfree(dent);
	d_add(d, i);
	return nullptr;
out:
	kfree(dent);
	return ERR_PTR<dentry>(err);
}

/*
 * The common end of create, mknod and symlink: the entry, the new inode
 * and the directory in one journal update. Takes over i; 0 or an error.
 */
int add_new_entry(ubifs_fs_info *c, inode *dir, dentry *d, inode *i, ubifs_budget_req *req)
{
	ubifs_inode *dir_ui = ubifs_inode_of(dir);
	int sz_change = ubifs_dent_size(int(d->d_name.len));

	// The size and times change before the journal update because the update writes the directory
	// inode too, and must find its new values there. The mutex keeps the change and the write
	// together.
	mutex_lock(&dir_ui->ui_mutex);
	dir->i_size += sz_change;
	dir_ui->ui_size = dir->i_size;
	dir->i_mtime = dir->i_ctime = i->i_ctime;
	int err = ubifs_jnl_update(c, dir, &d->d_name, i, 0, 0);
	if (err) {
		dir->i_size -= sz_change;
		dir_ui->ui_size = dir->i_size;
		mutex_unlock(&dir_ui->ui_mutex);
		// The inode never reached the flash. Marking it bad before the last reference goes keeps
		// it from being treated as a real file on its way out.
		make_bad_inode(i);
		iput(i);
		ubifs_release_budget(c, req);
		return err;
	}
	mutex_unlock(&dir_ui->ui_mutex);
	ubifs_release_budget(c, req);
	// The inode can be found by number and through the dentry only from here on, after the journal
	// has accepted it, so a failed creation leaves nothing to find.
	insert_inode_hash(i);
	d_instantiate(d, i);
	return 0;
}

// The budget covers the three nodes of the update: new inode, new entry and changed directory
// inode. Once ubifs_new_inode succeeds, add_new_entry owns both the inode and the release of the
// budget, so its failure needs no cleanup here.
int ubifs_create(inode *dir, dentry *d, u16 mode, bool)
{
	ubifs_fs_info *c = fs_of(dir);
	ubifs_budget_req req = {};
	req.new_ino = 1;
	req.new_dent = 1;
	req.dirtied_ino = 1;

	int err = ubifs_budget_space(c, &req);
	if (err)
		return err;
	inode *i = ubifs_new_inode(c, dir, mode);
	if (IS_ERR(i)) {
		err = int(PTR_ERR(i));
		ubifs_release_budget(c, &req);
	} else {
		err = add_new_entry(c, dir, d, i, &req);
	}
	if (err)
		ubifs_err("cannot create regular file, error %d", err);
	return err;
}

// A block or character device keeps its encoded number as four bytes of inode data. For other
// types dev stays null and devlen 0, and kfree accepts the null on the error paths.
int ubifs_mknod(inode *dir, dentry *d, u16 mode, dev_t rdev)
{
	ubifs_fs_info *c = fs_of(dir);
	ubifs_budget_req req = {};
	req.new_ino = 1;
	req.new_dent = 1;
	req.dirtied_ino = 1;
	u32 *dev = nullptr;
	int devlen = 0;

	if (S_ISBLK(mode) || S_ISCHR(mode)) {
		dev = static_cast<u32 *>(kmalloc(sizeof(u32), GFP_NOFS));
		if (!dev)
			return -ENOMEM;
		*dev = new_encode_dev(rdev);
		devlen = int(sizeof(u32));
	}
	// Inode data is budgeted in units of 8 bytes: the 4 bytes of a device number count as 8, and 0
	// stays 0.
	req.new_ino_d = unsigned(ubifs_align(devlen, 8));
	int err = ubifs_budget_space(c, &req);
	if (err) {
		kfree(dev);
		return err;
	}
	inode *i = ubifs_new_inode(c, dir, mode);
	if (IS_ERR(i)) {
		kfree(dev);
		ubifs_release_budget(c, &req);
		return int(PTR_ERR(i));
	}
	init_special_inode(i, i->i_mode, rdev);
	i->i_size = ubifs_inode_of(i)->ui_size = devlen;
	ubifs_inode *ui = ubifs_inode_of(i);
	// The inode owns dev from here on; until this point each failure path has to free it.
	ui->data = dev;
	ui->data_len = devlen;
	return add_new_entry(c, dir, d, i, &req);
}

// The target is stored as the inode's own data, which limits its length. The length is tested
// before the budget is taken, so there is nothing to undo when it is too long.
int ubifs_symlink(inode *dir, dentry *d, const char *symname)
{
	ubifs_fs_info *c = fs_of(dir);
	int len = int(strlen(symname));
	if (len > UBIFS_MAX_INO_DATA)
		return -ENAMETOOLONG;
	ubifs_budget_req req = {};
	req.new_ino = 1;
	req.new_dent = 1;
	req.dirtied_ino = 1;
	// Rounded up to 8 bytes: a target of 10 characters is budgeted as 16.
	req.new_ino_d = unsigned(ubifs_align(len, 8));

	int err = ubifs_budget_space(c, &req);
	if (err)
		return err;
	inode *i = ubifs_new_inode(c, dir, u16(S_IFLNK | 0777));
	if (IS_ERR(i)) {
		ubifs_release_budget(c, &req);
		return int(PTR_ERR(i));
	}
	ubifs_inode *ui = ubifs_inode_of(i);
	ui->data = kmalloc(size_t(len) + 1, GFP_NOFS);
	if (!ui->data) {
		make_bad_inode(i);
		iput(i);
		ubifs_release_budget(c, &req);
		return -ENOMEM;
	}
	memcpy(ui->data, symname, size_t(len));
	static_cast<char *>(ui->data)[len] = '\0';
	/* The zero is for the name walk: it is neither counted nor written. */
	ui->data_len = len;
	i->i_size = ui->ui_size = len;
	return add_new_entry(c, dir, d, i, &req);
}

// Cannot share add_new_entry, because a new directory changes link counts as well as the parent's
// size, and both must be undone if the journal update fails.
int ubifs_mkdir(inode *dir, dentry *d, u16 mode)
{
	ubifs_fs_info *c = fs_of(dir);
	ubifs_inode *dir_ui = ubifs_inode_of(dir);
	int sz_change = ubifs_dent_size(int(d->d_name.len));
	ubifs_budget_req req = {};
	req.new_ino = 1;
	req.new_dent = 1;

	int err = ubifs_budget_space(c, &req);
	if (err)
		return err;
	inode *i = ubifs_new_inode(c, dir, u16(S_IFDIR | mode));
	if (IS_ERR(i)) {
		err = int(PTR_ERR(i));
		goto out_budg;
	}
	mutex_lock(&dir_ui->ui_mutex);
	insert_inode_hash(i);
	// A new inode starts with one link, so the directory ends up with two, one for its name and
	// one for its ".". The parent gains one for the child's "..".
	inc_nlink(i);
	inc_nlink(dir);
	dir->i_size += sz_change;
	dir_ui->ui_size = dir->i_size;
	dir->i_mtime = dir->i_ctime = i->i_ctime;
	err = ubifs_jnl_update(c, dir, &d->d_name, i, 0, 0);
	if (err) {
		ubifs_err("cannot create directory, error %d", err);
		dir->i_size -= sz_change;
		dir_ui->ui_size = dir->i_size;
		// Only the parent's count has to be put back; the new inode is thrown away together with
		// its own.
		drop_nlink(dir);
		mutex_unlock(&dir_ui->ui_mutex);
		make_bad_inode(i);
		iput(i);
		goto out_budg;
	}
	mutex_unlock(&dir_ui->ui_mutex);
	ubifs_release_budget(c, &req);
	d_instantiate(d, i);
	return 0;
out_budg:
	ubifs_release_budget(c, &req);
	return err;
}

// Gives an existing inode one more name. The inode and the directory are both rewritten, hence two
// dirtied inodes, and data kept in the inode, such as a symlink target, is budgeted with it.
int ubifs_link(dentry *old_dentry, inode *dir, dentry *d)
{
	ubifs_fs_info *c = fs_of(dir);
	inode *i = old_dentry->d_inode;
	ubifs_inode *ui = ubifs_inode_of(i);
	ubifs_inode *dir_ui = ubifs_inode_of(dir);
	int sz_change = ubifs_dent_size(int(d->d_name.len));

	ubifs_assert(mutex_is_locked(&dir->i_mutex));
	ubifs_assert(mutex_is_locked(&i->i_mutex));
	int err = dbg_check_synced_i_size(c, i);
	if (err)
		return err;

	ubifs_budget_req req = {};
	req.new_dent = 1;
	req.dirtied_ino = 2;
	req.dirtied_ino_d = unsigned(ubifs_align(ui->data_len, 8));
	err = ubifs_budget_space(c, &req);
	if (err)
		return err;

	lock_2_inodes(dir, i);
	inc_nlink(i);
	// d_instantiate hands this reference to the new dentry rather than taking one, so it must
	// exist beforehand. The failure path returns it with iput, after the mutexes are released.
	ihold(i);
	i->i_ctime = ubifs_current_time(i);
	dir->i_size += sz_change;
	dir_ui->ui_size = dir->i_size;
	dir->i_mtime = dir->i_ctime = i->i_ctime;
	err = ubifs_jnl_update(c, dir, &d->d_name, i, 0, 0);
	if (err) {
		dir->i_size -= sz_change;
		dir_ui->ui_size = dir->i_size;
		drop_nlink(i);
		unlock_2_inodes(dir, i);
		ubifs_release_budget(c, &req);
		iput(i);
		return err;
	}
	unlock_2_inodes(dir, i);
	ubifs_release_budget(c, &req);
	d_instantiate(d, i);
	return 0;
}

/* 0 if the directory has no entry, -ENOTEMPTY if it has one, or a search error. */
int check_dir_empty(ubifs_fs_info *c, inode *dir)
{
	// Starting at hash 0 with no name finds the first entry of the directory, if there is one, so
	// -ENOENT is the good result here. Only the entry's existence matters, and the returned node
	// is freed at once.
	ubifs_key key = dent_key_init_hash(u32(dir->i_ino), 0);
	ubifs_dent_node *dent = ubifs_tnc_next_ent(c, &key, nullptr, 0);
	if (IS_ERR(dent)) {
		int err = int(PTR_ERR(dent));
		return err == -ENOENT ? 0 : err;
	}
	kfree(dent);
	return -ENOTEMPTY;
}

/*
 * The common part of unlink and rmdir: the entry goes in one journal
 * update, with a budget if there is room and without one otherwise.
 */
int remove_entry(inode *dir, dentry *d, bool is_dir)
{
	ubifs_fs_info *c = fs_of(dir);
	inode *i = d->d_inode;
	ubifs_inode *dir_ui = ubifs_inode_of(dir);
	int sz_change = ubifs_dent_size(int(d->d_name.len));
	unsigned saved_nlink = i->i_nlink;
	bool budgeted = true;

	ubifs_assert(mutex_is_locked(&dir->i_mutex));
	ubifs_assert(mutex_is_locked(&i->i_mutex));
	// Emptiness is tested while the victim's i_mutex is held, as asserted above, so no name can be
	// added to it between this test and the removal.
	int err = is_dir ? check_dir_empty(c, i) : dbg_check_synced_i_size(c, i);
	if (err)
		return err;

	ubifs_budget_req req = {};
	req.mod_dent = 1;
	req.dirtied_ino = 2;
	err = ubifs_budget_space(c, &req);
	if (err) {
		// Only a lack of space is let through, since the removal itself is what frees some. Other
		// budgeting errors end the call before anything has changed.
		if (err != -ENOSPC)
			return err;
		budgeted = false;
	}

	lock_2_inodes(dir, i);
	i->i_ctime = ubifs_current_time(dir);
	// A directory loses all its links at once, and the parent loses the one that came from the
	// child's "..". A file loses one and lives on under its other names: with three of them the
	// count goes from 3 to 2.
	if (is_dir) {
		clear_nlink(i);
		drop_nlink(dir);
	} else {
		drop_nlink(i);
	}
	dir->i_size -= sz_change;
	dir_ui->ui_size = dir->i_size;
	dir->i_mtime = dir->i_ctime = i->i_ctime;
	err = ubifs_jnl_update(c, dir, &d->d_name, i, 1, 0);
	if (err) {
		dir->i_size += sz_change;
		dir_ui->ui_size = dir->i_size;
		if (is_dir)
			inc_nlink(dir);
		// The saved count serves both cases; after clear_nlink the old value could not be worked
		// out from the inode.
		set_nlink(i, saved_nlink);
	}
	unlock_2_inodes(dir, i);
	if (budgeted)
		ubifs_release_budget(c, &req);
	else if (!err)
		clear_nospace(c); /* something was deleted */
	return err;
}

int ubifs_unlink(inode *dir, dentry *d) { return remove_entry(dir, d, false); }

int ubifs_rmdir(inode *dir, dentry *d) { return remove_entry(dir, d, true); }

// Sizes and link counts are changed first, then the journal update is tried, and a failure
// reverses the changes under the same conditions. A change to one half must be mirrored in the
// other.
int ubifs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	ubifs_fs_info *c = fs_of(old_dir);
	inode *old_inode = old_dentry->d_inode, *new_inode = new_dentry->d_inode;
	ubifs_inode *old_inode_ui = ubifs_inode_of(old_inode);
	ubifs_inode *old_dir_ui = ubifs_inode_of(old_dir), *new_dir_ui = ubifs_inode_of(new_dir);
	int is_dir = S_ISDIR(old_inode->i_mode);
	int move = old_dir != new_dir;
	int new_sz = ubifs_dent_size(int(new_dentry->d_name.len));
	int old_sz = ubifs_dent_size(int(old_dentry->d_name.len));
	unsigned saved_nlink = 0;

	ubifs_assert(mutex_is_locked(&old_dir->i_mutex));
	ubifs_assert(mutex_is_locked(&new_dir->i_mutex));
	if (new_inode)
		ubifs_assert(mutex_is_locked(&new_inode->i_mutex));

	int err;
	// The VFS lets a directory replace only a directory, so the type of the moved inode also tells
	// that of the target.
	if (new_inode && is_dir) {
		err = check_dir_empty(c, new_inode);
		if (err)
			return err;
	}

	ubifs_budget_req req = {};
	req.new_dent = 1;
	req.mod_dent = 1;
	// The largest case: both directories and a replaced target.
	req.dirtied_ino = 3;
	ubifs_budget_req ino_req = {};
	err = ubifs_budget_space(c, &req);
	if (err)
		return err;
	/* The rename dirties the moved inode without writing it. */
	err = ubifs_budget_inode(c, old_inode_ui, &ino_req);
	if (err) {
		ubifs_release_budget(c, &req);
		return err;
	}

	lock_3_inodes(old_dir, new_dir, new_inode);

	timespec time = ubifs_current_time(old_dir);
	old_inode->i_ctime = time;

	// Parents' link counts follow the ".." of their children. A move to a free name takes one from
	// old_dir and gives one to new_dir. If a directory is replaced, new_dir loses one child and
	// gains one, so its count stays. Within a single directory a replacement costs one link, and a
	// plain rename none.
	if (is_dir) {
		if (move) {
			drop_nlink(old_dir);
			if (!new_inode)
				inc_nlink(new_dir);
		} else if (new_inode) {
			drop_nlink(old_dir);
		}
	}
	old_dir->i_size -= old_sz;
	old_dir_ui->ui_size = old_dir->i_size;
	old_dir->i_mtime = old_dir->i_ctime = time;
	new_dir->i_mtime = new_dir->i_ctime = time;

	// A replaced target leaves its name in place, now referring to the moved inode, so new_dir
	// grows only for a new name. In a rename within one directory both size changes land on the
	// same i_size, which then moves by new_sz - old_sz.
	if (new_inode) {
		saved_nlink = new_inode->i_nlink;
		if (is_dir)
			clear_nlink(new_inode);
		else
			drop_nlink(new_inode);
		new_inode->i_ctime = time;
	} else {
		new_dir->i_size += new_sz;
		new_dir_ui->ui_size = new_dir->i_size;
	}

	// A synchronous update is asked for only if the moved inode is synchronous and so is one of
	// the directories or the replaced inode.
	int sync = 0;
	if (ubifs_inode_is_sync(old_inode)) {
		sync = dir_is_sync(old_dir) || dir_is_sync(new_dir);
		if (new_inode && ubifs_inode_is_sync(new_inode))
			sync = 1;
	}

	err = ubifs_jnl_rename(c, old_dir, old_dentry, new_dir, new_dentry, sync);
	if (err) {
		if (new_inode) {
			set_nlink(new_inode, saved_nlink);
		} else {
			new_dir->i_size -= new_sz;
			new_dir_ui->ui_size = new_dir->i_size;
		}
		old_dir->i_size += old_sz;
		old_dir_ui->ui_size = old_dir->i_size;
		if (is_dir) {
			if (move) {
				inc_nlink(old_dir);
				if (!new_inode)
					drop_nlink(new_dir);
			} else if (new_inode) {
				inc_nlink(old_dir);
			}
		}
		unlock_3_inodes(old_dir, new_dir, new_inode);
		ubifs_release_budget(c, &ino_req);
		ubifs_release_budget(c, &req);
		return err;
	}
	unlock_3_inodes(old_dir, new_dir, new_inode);
	ubifs_release_budget(c, &req);

	// The moved inode's new change time is left to write-back unless the inode is synchronous. Its
	// mutex is taken after the other three are released, so it needs no place in their order.
	mutex_lock(&old_inode_ui->ui_mutex);
	ubifs_dirty_and_unlock(c, old_inode, I_DIRTY_SYNC, &ino_req);
	if (ubifs_inode_is_sync(old_inode))
		return old_inode->i_sb->s_op->write_inode(old_inode, nullptr);
	return 0;
}

/* A listing's saved entry, owned by the open directory. */
ubifs_dent_node *&saved_dent(file *f) { return *reinterpret_cast<ubifs_dent_node **>(&f->private_data); }

/*
 * The first entry of the directory whose hash is at least hash. A search
 * for the hash itself would land on the last of several entries sharing
 * it, and a resumed listing would lose the others: search from below it.
 */
ubifs_dent_node *first_entry_from(ubifs_fs_info *c, u32 inum, u32 hash)
{
	// For hash 0x50 the search starts at 0x4f, and the loop steps by key and name past entries
	// below 0x50 until the first of those sharing 0x50 comes up. A hash of 0 would wrap, but
	// ubifs_readdir deals with positions 0 to 2 before calling.
	ubifs_key key = dent_key_init_hash(inum, hash - 1);
	ubifs_dent_node *dent = ubifs_tnc_next_ent(c, &key, nullptr, 0);
	while (!IS_ERR(dent) && key_hash(key_read(dent->key)) < hash) {
		key = key_read(dent->key);
		ubifs_dent_node *next = ubifs_tnc_next_ent(c, &key, dent->name, dent->nlen.get());
		kfree(dent);
		dent = next;
	}
	return dent;
}

// Hands entries to filldir until it refuses one. The saved entry is the one not yet accepted and
// f_pos is its hash; on a refusal both stay, and the next call offers the same entry again. This
// also keeps the place among entries with equal hashes, which the position alone cannot tell
// apart.
int ubifs_readdir(file *f, void *cookie, filldir_t filldir)
{
	inode *dir = f->f_inode;
	ubifs_fs_info *c = fs_of(dir);
	ubifs_dent_node *&dent = saved_dent(f);
	int err = 0, over = 0;
	ubifs_key key;

	if (f->f_pos > loff_t(UBIFS_S_KEY_HASH_MASK) || f->f_pos == POS_END)
		return 0;

	if (f->f_pos == POS_DOT) {
		ubifs_assert(!dent);
		over = filldir(cookie, ".", 1, 0, dir->i_ino, DT_DIR);
		if (over)
			return 0;
		f->f_pos = POS_DOTDOT;
	}
	if (f->f_pos == POS_DOTDOT) {
		ubifs_assert(!dent);
		over = filldir(cookie, "..", 2, 1, f->f_path.dentry->d_parent->d_inode->i_ino, DT_DIR);
		if (over)
			return 0;
		key = dent_key_init_hash(u32(dir->i_ino), 0);
		ubifs_dent_node *next = ubifs_tnc_next_ent(c, &key, nullptr, 0);
		if (IS_ERR(next)) {
			err = int(PTR_ERR(next));
			goto out;
		}
		f->f_pos = key_hash(key_read(next->key));
		dent = next;
	}
	// After a seek there is no saved entry, and the position is all there is to go by. The listing
	// resumes at the first entry with that hash or a higher one, even if the entry once seen there
	// is gone.
	if (!dent) {
		ubifs_assert(!(u32(f->f_pos) & ~UBIFS_S_KEY_HASH_MASK));
		ubifs_dent_node *next = first_entry_from(c, u32(dir->i_ino), u32(f->f_pos));
		if (IS_ERR(next)) {
			err = int(PTR_ERR(next));
			goto out;
		}
		f->f_pos = key_hash(key_read(next->key));
		dent = next;
	}
	for (;;) {
		ubifs_assert(dent->ch.sqnum.get() > ubifs_inode_of(dir)->creat_sqnum);
		/* An entry of a type no inode has is reported and skipped. */
		if (dent->type < UBIFS_ITYPES_CNT) {
			over = filldir(cookie, reinterpret_cast<const char *>(dent->name), dent->nlen.get(), f->f_pos,
				       dent->inum.get(), itype_to_dt[dent->type]);
			if (over)
				return 0;
		} else {
			ubifs_err("bad entry type %d of '%.*s' in directory %lu", dent->type, int(dent->nlen.get()),
				  dent->name, dir->i_ino);
		}
		key = key_read(dent->key);
		ubifs_dent_node *next = ubifs_tnc_next_ent(c, &key, dent->name, dent->nlen.get());
		if (IS_ERR(next)) {
			err = int(PTR_ERR(next));
			goto out;
		}
		// The old entry is freed only after its key and name have served to find the next one.
		kfree(dent);
		f->f_pos = key_hash(key_read(next->key));
		dent = next;
		_cond_resched();
	}
out:
	// -ENOENT is the normal end of the listing. After another error a saved entry is kept, so a
	// later call can try again from it, and a seek or the release frees it.
	if (err != -ENOENT) {
		ubifs_err("cannot find next direntry, error %d", err);
		return err;
	}
	kfree(dent);
	dent = nullptr;
	f->f_pos = POS_END;
	return 0;
}

// A seek makes the saved entry stale, so it is dropped and ubifs_readdir searches by hash again.
// The pointer must become null, because ubifs_dir_release frees it once more.
loff_t ubifs_dir_llseek(file *f, loff_t offset, int whence)
{
	kfree(saved_dent(f));
	saved_dent(f) = nullptr;
	return generic_file_llseek(f, offset, whence);
}

// Frees what an unfinished listing left behind; after a complete one the pointer is null, which
// kfree accepts.
int ubifs_dir_release(inode *, file *f)
{
	kfree(saved_dent(f));
	saved_dent(f) = nullptr;
	return 0;
}

} // namespace

const inode_operations ubifs_dir_inode_operations = {
	.lookup = ubifs_lookup,
	.create = ubifs_create,
	.link = ubifs_link,
	.unlink = ubifs_unlink,
	.symlink = ubifs_symlink,
	.mkdir = ubifs_mkdir,
	.rmdir = ubifs_rmdir,
	.mknod = ubifs_mknod,
	.rename = ubifs_rename,
	.setattr = ubifs_setattr,
	.getattr = ubifs_getattr,
	.setxattr = ubifs_setxattr,
	.getxattr = ubifs_getxattr,
	.listxattr = ubifs_listxattr,
	.removexattr = ubifs_removexattr,
};

// Reading a directory as a byte stream goes to generic_read_dir, which just returns an error;
// names come out through readdir alone.
const file_operations ubifs_dir_operations = {
	.llseek = ubifs_dir_llseek,
	.read = generic_read_dir,
	.readdir = ubifs_readdir,
	.unlocked_ioctl = ubifs_ioctl,
	.release = ubifs_dir_release,
	.fsync = ubifs_fsync,
};
