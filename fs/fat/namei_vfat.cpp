/*
 * The long-name namespace: names hashed and compared without case (or
 * with it under "check=s"), negative dentries checked against their
 * directory's change count, and create, mkdir, unlink, rmdir and rename,
 * each under the superblock lock throughout.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include "fat.h"
#include "vfat_names.h"

namespace {

/* Entries of the largest group: 20 slots and the short entry. */
constexpr int VFAT_MAX_GROUP = VFAT_MAX_SLOTS + 1;

/* A negative dentry stays valid while its directory has not changed since. */
int vfat_revalidate_shortname(dentry *d)
{
	// The time field holds a directory version, not a time. A lookup at version 7 stores 7; after
	// a create raises the version to 8 the two differ, and the name is looked up again.
	return d->d_time == d->d_parent->d_inode->i_version;
}

// For case-sensitive mounts. Returns 1 for valid, 0 for a fresh lookup. -ECHILD makes the walk
// retry with references held, as the parent's inode is read here without a lock.
int vfat_revalidate(dentry *d, unsigned flags)
{
	if (flags & WALK_RCU)
		return -ECHILD;
	if (d->d_inode)
		return 1;
	return vfat_revalidate_shortname(d);
}

// The caseless counterpart, stricter with negative dentries because one may have been cached under
// another case.
int vfat_revalidate_ci(dentry *d, unsigned flags)
{
	if (flags & WALK_RCU)
		return -ECHILD;
	if (d->d_inode)
		return 1;
	/* A name created in another case must not be shadowed by a stale negative one. */
	if (!flags)
		return 0;
	// The last component of a create or rename target is looked up anew, so that the new name
	// keeps the case the caller typed.
	if (flags & (WALK_CREATE | WALK_RENAME_TARGET))
		return 0;
	return vfat_revalidate_shortname(d);
}

// Hashes the trimmed name only. vfat_cmp trims with the same function, and the two must agree or
// equal names would land in different buckets.
int vfat_hash(const dentry *, const inode *, hashed_name *name)
{
	name->hash = full_name_hash(name->name, vfat_striptail_len(name->len, name->name));
	return 0;
}

// Folds each byte to lower case before mixing it in, so "A" and "a" hash alike: 'a' is 97, and (0
// + 1552 + 6) * 11 is 17138. It must use the same table and trimming as vfat_cmpi.
int vfat_hashi(const dentry *parent, const inode *, hashed_name *name)
{
	const nls_charset_table *t = FAT_SB(parent->d_sb)->io_table;
	unsigned len = vfat_striptail_len(name->len, name->name);
	u32 hash = 0;
	for (unsigned k = 0; k < len; k++) {
		u32 c = nls_tolower(t, name->name[k]);
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	name->hash = hash;
	return 0;
}

// Returns 0 for a match and 1 for a difference. Lengths are compared after trimming, so the raw
// lengths may differ for equal names.
int vfat_cmpi(const dentry *parent, const inode *, const dentry *, const inode *, unsigned len, const char *str,
	      const hashed_name *name)
{
	const nls_charset_table *t = FAT_SB(parent->d_sb)->io_table;
	unsigned alen = vfat_striptail_len(name->len, name->name);
	unsigned blen = vfat_striptail_len(len, reinterpret_cast<const unsigned char *>(str));
	if (alen != blen)
		return 1;
	for (unsigned k = 0; k < alen; k++)
		if (nls_tolower(t, name->name[k]) != nls_tolower(t, u8(str[k])))
			return 1;
	return 0;
}

int vfat_cmp(const dentry *, const inode *, const dentry *, const inode *, unsigned len, const char *str,
	     const hashed_name *name)
{
	unsigned alen = vfat_striptail_len(name->len, name->name);
	unsigned blen = vfat_striptail_len(len, reinterpret_cast<const unsigned char *>(str));
	if (alen != blen)
		return 1;
	for (unsigned k = 0; k < alen; k++) {
		if (name->name[k] != u8(str[k]))
			return 1;
		if (!str[k])
			break;
	}
	return 0;
}

// Callback for vfat_create_shortname, which passes dir back untyped. fat_scan returns 0 when the
// name is found, hence the negation.
bool vfat_alias_in_use(void *dir, const u8 *name)
{
	fat_slot_location sinfo;
	int err = fat_scan(static_cast<inode *>(dir), name, &sinfo);
	brelse(sinfo.bh);
	return !err;
}

// Stores 16-bit units low byte first whatever the CPU's order, and bytewise because the name
// fields in a slot needn't be aligned: 0x0041 becomes 41 00.
void vfat_put_units(u8 *dst, const u16 *src, int n)
{
	for (int k = 0; k < n; k++) {
		dst[2 * k] = u8(src[k]);
		dst[2 * k + 1] = u8(src[k] >> 8);
	}
}

/* The slots and short entry of a new name into slots: how many, or an error. */
int vfat_build_slots(inode *dir, const unsigned char *name, int len, bool is_dir, int cluster, timespec *ts,
		     fat_dir_entry *slots)
{
	fat_sb_info *sbi = FAT_SB(dir->i_sb);
	fat_options *opts = &sbi->options;
	u16 *uname = static_cast<u16 *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));
	if (!uname)
		return -ENOMEM;
	int ulen, usize, nr_slots = 0, err;
	u8 alias[FAT_SHORT_NAME], lcase;
	err = vfat_name_to_unicode(name, len, uname, &ulen, &usize, opts->utf8, opts->uni_xlate, sbi->io_table);
	if (err)
		goto out;
	if (vfat_is_used_badchars(uname, ulen)) {
		err = -EINVAL;
		goto out;
	}
	// Negative is an error, 0 means that the long name needs slots, and a positive result means
	// that the short entry alone carries the name.
	err = vfat_create_shortname(sbi->codepage_table, opts->shortname, opts->numeric_tail, uname, ulen, alias,
				    &lcase, vfat_alias_in_use, dir);
	if (err < 0)
		goto out;
	if (err == 0) {
		/* The long name's slots, highest first. */
		u8 cksum = fat_checksum(alias);
		// Each slot holds 13 units (5 + 6 + 2). For 26 units there are two: slots[0] gets sequence
		// 2 and units 13 to 25, slots[1] gets sequence 1 and units 0 to 12.
		nr_slots = usize / VFAT_SLOT_UNITS;
		for (int k = nr_slots; k > 0; k--) {
			auto *ps = reinterpret_cast<vfat_name_slot *>(&slots[nr_slots - k]);
			memset(ps, 0, sizeof *ps);
			ps->seq = u8(k);
			ps->attr = ATTR_LONG_NAME;
			// Ties the slot to its short entry: every slot of the group carries the checksum of
			// the same alias.
			ps->checksum = cksum;
			const u16 *part = uname + (k - 1) * VFAT_SLOT_UNITS;
			vfat_put_units(ps->units1_5, part, 5);
			vfat_put_units(ps->units6_11, part + 5, 6);
			vfat_put_units(ps->units12_13, part + 11, 2);
		}
		// The first byte of an entry is also the slot's sequence number, so this flags the highest
		// slot, which comes first on disk.
		slots[0].name[0] |= VFAT_LAST_SLOT;
	}
	{
		// The short entry follows its slots directly; with no slots it is slots[0].
		fat_dir_entry *de = &slots[nr_slots];
		memset(de, 0, sizeof *de);
		memcpy(de->name, alias, FAT_SHORT_NAME);
		de->attr = is_dir ? ATTR_DIR : ATTR_ARCH;
		de->case_bits = lcase;
		fat_time_unix2fat(sbi, ts, &de->mtime, &de->mdate, &de->ctime_hundredths);
		de->ctime = de->mtime;
		de->adate = de->cdate = de->mdate;
		fat_set_start(de, cluster);
		de->size.set(0);
	}
	// Two slots and the short entry give 3, so success is always positive and can't be confused
	// with an error.
	err = nr_slots + 1;
out:
	kmem_cache_free(names_cachep, uname);
	return err;
}

// A name with nothing left after trimming can't exist on disk, so it is reported as not found
// without a search.
int vfat_find(inode *dir, const hashed_name *qname, fat_slot_location *sinfo)
{
	unsigned len = vfat_striptail_len(qname->len, qname->name);
	if (!len)
		return -ENOENT;
	return fat_search_long(dir, qname->name, int(len), sinfo);
}

dentry *vfat_lookup_alias_fix(dentry *alias, dentry *d, inode *i)
{
	/* The file was found under its other name before: that dentry stands. */
	if (!S_ISDIR(i->i_mode))
		d_move(alias, d);
	// The alias holds its own reference to the inode, so the one from fat_build_inode is surplus.
	// The caller receives the reference on alias.
	iput(i);
	return alias;
}

} // namespace

// Adds the entry with no cluster, as an empty file has none, then builds the inode from it.
int vfat_create(inode *dir, dentry *d, u16, bool)
{
	super_block *sb = dir->i_sb;
	fat_slot_location sinfo;
	mutex_lock(&FAT_SB(sb)->s_lock);
	timespec ts = fat_now();
	int err = vfat_add_entry(dir, &d->d_name, 0, 0, &ts, &sinfo);
	if (!err) {
		dir->i_version++;
		inode *i = fat_build_inode(sb, sinfo.de, sinfo.entry_pos);
		// sinfo.de points into this buffer, so it can be released only after the inode is built.
		brelse(sinfo.bh);
		if (IS_ERR(i)) {
			err = int(PTR_ERR(i));
		} else {
			i->i_version++;
			i->i_mtime = i->i_atime = i->i_ctime = ts;
			// Records the directory version after this call's own increment, so the dentry matches
			// the present state.
			d->d_time = d->d_parent->d_inode->i_version;
			d_instantiate(d, i);
		}
	}
	mutex_unlock(&FAT_SB(sb)->s_lock);
	return err;
}

int vfat_mkdir(inode *dir, dentry *d, u16)
{
	super_block *sb = dir->i_sb;
	fat_slot_location sinfo;
	mutex_lock(&FAT_SB(sb)->s_lock);
	timespec ts = fat_now();
	// The cluster is prepared before the entry that names it, so the entry never points at an
	// unprepared directory. If adding the entry fails, the cluster is given back.
	int err, cluster = fat_alloc_new_dir(dir, &ts);
	if (cluster < 0) {
		err = cluster;
		goto out;
	}
	err = vfat_add_entry(dir, &d->d_name, 1, cluster, &ts, &sinfo);
	if (err) {
		fat_free_clusters(dir, cluster);
		goto out;
	}
	dir->i_version++;
	// For the ".." of the new directory, which links to its parent.
	inc_nlink(dir);
	{
		inode *i = fat_build_inode(sb, sinfo.de, sinfo.entry_pos);
		brelse(sinfo.bh);
		if (IS_ERR(i)) {
			err = int(PTR_ERR(i));
			goto out;
		}
		i->i_version++;
		// One link for the entry in the parent and one for the directory's own ".".
		set_nlink(i, 2);
		i->i_mtime = i->i_atime = i->i_ctime = ts;
		d->d_time = d->d_parent->d_inode->i_version;
		d_instantiate(d, i);
	}
out:
	mutex_unlock(&FAT_SB(sb)->s_lock);
	return err;
}

// Removes the name from disk first and touches the inode only if that worked, so a failure leaves
// the file as it was.
int vfat_unlink(inode *dir, dentry *d)
{
	inode *i = d->d_inode;
	super_block *sb = dir->i_sb;
	fat_slot_location sinfo;
	mutex_lock(&FAT_SB(sb)->s_lock);
	int err = vfat_find(dir, &d->d_name, &sinfo);
	if (!err)
		err = fat_remove_entries(dir, &sinfo);
	if (!err) {
		clear_nlink(i);
		i->i_mtime = i->i_atime = fat_now();
		// The entry's position may be taken by another file, so the inode must no longer be tied
		// to it.
		fat_detach(i);
	}
	mutex_unlock(&FAT_SB(sb)->s_lock);
	return err;
}

int vfat_rmdir(inode *dir, dentry *d)
{
	inode *i = d->d_inode;
	super_block *sb = dir->i_sb;
	fat_slot_location sinfo;
	mutex_lock(&FAT_SB(sb)->s_lock);
	// Checked under the lock, so no entry can be added between this test and the removal.
	int err = fat_dir_empty(i);
	if (!err)
		err = vfat_find(dir, &d->d_name, &sinfo);
	if (!err)
		err = fat_remove_entries(dir, &sinfo);
	if (!err) {
		// Takes back the link that the removed directory's ".." held on its parent.
		drop_nlink(dir);
		clear_nlink(i);
		i->i_mtime = i->i_atime = fat_now();
		fat_detach(i);
	}
	mutex_unlock(&FAT_SB(sb)->s_lock);
	return err;
}

// Points the inode at its new entry, adding one or taking over the target's, and removes the old
// entry last. A failure on the way therefore still finds the old name on disk, and the labels at
// the end walk the steps back.
int vfat_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	super_block *sb = old_dir->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	buffer_head *dotdot_bh = nullptr;
	fat_dir_entry *dotdot_de = nullptr;
	inode *old_inode = old_dentry->d_inode, *new_inode = new_dentry->d_inode;
	fat_slot_location old_sinfo, sinfo;
	// Null from the start because the common exit releases all three buffers, whichever steps were
	// reached.
	old_sinfo.bh = sinfo.bh = nullptr;
	loff_t new_i_pos;
	/* touched: the source's ".." or entries were changed, so a failed undo leaves the volume inconsistent. */
	bool is_dir, update_dotdot, touched = false, corrupt = false;
	int err;
	timespec ts;

	mutex_lock(&sbi->s_lock);
	err = vfat_find(old_dir, &old_dentry->d_name, &old_sinfo);
	if (err)
		goto out;
	is_dir = S_ISDIR(old_inode->i_mode);
	// ".." changes only when a directory gets a different parent. Its buffer is fetched before
	// anything is modified, so a failure here needs no undo.
	update_dotdot = is_dir && old_dir != new_dir;
	if (update_dotdot && fat_get_dotdot_entry(old_inode, &dotdot_bh, &dotdot_de)) {
		err = -EIO;
		goto out;
	}
	ts = fat_now();
	if (new_inode) {
		if (is_dir) {
			err = fat_dir_empty(new_inode);
			if (err)
				goto out;
		}
		// An existing target's entry is reused for the source, and its position is kept so that
		// the undo can attach the target again.
		new_i_pos = FAT_I(new_inode)->entry_pos;
		fat_detach(new_inode);
	} else {
		err = vfat_add_entry(new_dir, &new_dentry->d_name, is_dir, 0, &ts, &sinfo);
		if (err)
			goto out;
		new_i_pos = sinfo.entry_pos;
	}
	new_dir->i_version++;

	fat_detach(old_inode);
	fat_attach(old_inode, new_i_pos);
	if (fat_sync_required(new_dir)) {
		err = fat_sync_inode(old_inode);
		if (err)
			goto error_inode;
	} else {
		mark_inode_dirty(old_inode);
	}

	if (update_dotdot) {
		// By FAT convention ".." names cluster 0 when the parent is the root, even on FAT32.
		fat_set_start(dotdot_de, new_dir->i_ino == FAT_ROOT_INO ? 0 : FAT_I(new_dir)->logical_start);
		mark_buffer_dirty_inode(dotdot_bh, old_inode);
		if (fat_sync_required(new_dir)) {
			err = sync_dirty_buffer(dotdot_bh);
			if (err)
				goto error_dotdot;
		}
		drop_nlink(old_dir);
		// A replaced directory already had its ".." counted in new_dir, so the count rises only
		// when the target is new.
		if (!new_inode)
			inc_nlink(new_dir);
	}

	err = fat_remove_entries(old_dir, &old_sinfo); /* and releases its buffer */
	// fat_remove_entries has released this buffer; clearing the pointer keeps the exit path from
	// releasing it twice.
	old_sinfo.bh = nullptr;
	if (err)
		goto error_dotdot;
	old_dir->i_version++;
	old_dir->i_ctime = old_dir->i_mtime = ts;
	if (fat_sync_required(old_dir))
		(void)fat_sync_inode(old_dir);
	else
		mark_inode_dirty(old_dir);

	if (new_inode) {
		// A file loses its one link; a directory loses a second one for its own ".".
		drop_nlink(new_inode);
		if (is_dir)
			drop_nlink(new_inode);
		new_inode->i_ctime = ts;
	}
out:
	brelse(sinfo.bh);
	brelse(dotdot_bh);
	brelse(old_sinfo.bh);
	mutex_unlock(&sbi->s_lock);
	return err;

error_dotdot:
	/* Put back what was changed; a step that fails again leaves the volume inconsistent. */
	touched = true;
	if (update_dotdot) {
		fat_set_start(dotdot_de, old_dir->i_ino == FAT_ROOT_INO ? 0 : FAT_I(old_dir)->logical_start);
		mark_buffer_dirty_inode(dotdot_bh, old_inode);
		corrupt |= sync_dirty_buffer(dotdot_bh) != 0;
	}
// Entered directly when only the inode's new position was tried, or by falling through after ".."
// has been put back.
error_inode:
	fat_detach(old_inode);
	fat_attach(old_inode, old_sinfo.entry_pos);
	if (new_inode) {
		fat_attach(new_inode, new_i_pos);
		if (touched && update_dotdot)
			corrupt |= fat_sync_inode(new_inode) != 0;
	} else {
		/* The new entries go again, with the buffer their location holds. */
		int err2 = fat_remove_entries(new_dir, &sinfo);
		corrupt |= touched && err2;
		// As above, the removal released the buffer, so the exit must not do it again.
		sinfo.bh = nullptr;
	}
	if (corrupt)
		fat_fs_error(sb, "%s: Filesystem corrupted (i_pos %lld)", "vfat_rename", (long long)old_sinfo.entry_pos);
	goto out;
}

// Builds the whole entry group in memory, then has it placed in the directory in one call. Returns
// 0 with sinfo locating the new entry and holding a buffer that the caller must release, or a
// negative error. Callers hold s_lock.
int vfat_add_entry(inode *dir, const hashed_name *qname, int is_dir, int cluster, timespec *ts,
		   fat_slot_location *sinfo)
{
	unsigned len = vfat_striptail_len(qname->len, qname->name);
	if (!len)
		return -ENOENT;
	auto *slots = static_cast<fat_dir_entry *>(kmalloc(sizeof(fat_dir_entry) * VFAT_MAX_GROUP, GFP_NOFS));
	if (!slots)
		return -ENOMEM;
	int err = vfat_build_slots(dir, qname->name, int(len), is_dir, cluster, ts, slots);
	// A positive count is the number of entries to write; an error passes through unchanged.
	if (err > 0) {
		err = fat_add_entries(dir, slots, err, sinfo);
		if (!err) {
			dir->i_ctime = dir->i_mtime = dir->i_atime = *ts;
			if (fat_sync_required(dir))
				(void)fat_sync_inode(dir);
			else
				mark_inode_dirty(dir);
		}
	}
	kfree(slots);
	return err;
}

// A missing name isn't an error: i stays null and a negative dentry results. Other failures are
// returned as error pointers.
dentry *vfat_lookup(inode *dir, dentry *d, unsigned)
{
	super_block *sb = dir->i_sb;
	fat_slot_location sinfo;
	inode *i = nullptr;
	mutex_lock(&FAT_SB(sb)->s_lock);
	int err = vfat_find(dir, &d->d_name, &sinfo);
	if (err) {
		if (err != -ENOENT) {
			mutex_unlock(&FAT_SB(sb)->s_lock);
			return ERR_PTR<dentry>(err);
		}
	} else {
		i = fat_build_inode(sb, sinfo.de, sinfo.entry_pos);
		brelse(sinfo.bh);
		if (IS_ERR(i)) {
			mutex_unlock(&FAT_SB(sb)->s_lock);
			return ERR_PTR<dentry>(PTR_ERR(i));
		}
		dentry *alias = d_find_alias(i);
		// The inode may already have a dentry, as a file can be found by its long name and its
		// short alias. A connected one is used instead of d; a disconnected root is left for
		// d_splice_alias to attach.
		if (alias && !(IS_ROOT(alias) && (alias->d_flags & DCACHE_DISCONNECTED))) {
			mutex_unlock(&FAT_SB(sb)->s_lock);
			return vfat_lookup_alias_fix(alias, d, i);
		}
		dput(alias);
	}
	mutex_unlock(&FAT_SB(sb)->s_lock);
	// Stamps the version that vfat_revalidate_shortname compares later, which is what lets a
	// negative dentry be reused.
	d->d_time = d->d_parent->d_inode->i_version;
	dentry *res = d_splice_alias(i, d);
	// Null means that d itself was used; otherwise the dentry returned in its place needs the
	// stamp too.
	if (res && !IS_ERR(res))
		res->d_time = res->d_parent->d_inode->i_version;
	return res;
}

const inode_operations vfat_dir_inode_operations = {
	.lookup = vfat_lookup,
	.create = vfat_create,
	.unlink = vfat_unlink,
	.mkdir = vfat_mkdir,
	.rmdir = vfat_rmdir,
	.rename = vfat_rename,
	.setattr = fat_setattr,
	.getattr = fat_getattr,
};

// Hash and compare must be used as a pair: these are case-sensitive, those in the next table fold
// case.
const dentry_operations vfat_dentry_ops = {
	.d_revalidate = vfat_revalidate,
	.d_hash = vfat_hash,
	.d_compare = vfat_cmp,
};

const dentry_operations vfat_ci_dentry_ops = {
	.d_revalidate = vfat_revalidate_ci,
	.d_hash = vfat_hashi,
	.d_compare = vfat_cmpi,
};
