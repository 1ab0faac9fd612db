/*
 * Directory operations: every change is written at once as an inode node
 * and a directory entry; a directory's contents are its sorted entry list.
 */
#include <qarno/crc32.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/time.h>

#include "nodelist.h"

namespace {

// Serves the VFS directory calls from an in-memory entry list, guarded by the directory's sem,
// that mirrors the entries on flash. Creation writes the inode node first and the entry naming it
// second, so an entry never precedes its inode; rename likewise adds the new name before removing
// the old. An entry with inode number 0 marks a deleted name, which lookup, readdir and the
// emptiness tests must treat as absent. Link counts are kept both in the VFS inode and in the
// inode cache, where a directory's field holds its parent's number instead.
u32 now_sec() { return u32(get_seconds()); }

// The type bits of a mode, shifted down by 12, are the directory entry type: S_IFDIR (0040000)
// gives 4 and S_IFREG (0100000) gives 8. A mode without type bits gives 0, which link and rename
// replace with the regular file type.
u8 mode_dt(u16 mode) { return u8((mode & S_IFMT) >> 12); }

// Deletion entries stay in the list with inode number 0, so a non-null list can still mean an
// empty directory.
bool has_live_entries(const jffs2_i_info *f)
{
	for (const jffs2_full_dirent *fd = f->dirents; fd; fd = fd->next)
		if (fd->ino)
			return true;
	return false;
}

void set_dir_times(inode *dir, u32 t) { dir->i_mtime = dir->i_ctime = { time_t(t), 0 }; }

/* The inode node of a new inode, with its data, CRCs and lengths. */
void fill_inode_node(jffs2_raw_inode *ri, const u8 *data, u32 len, u32 size)
{
	ri->magic = JFFS2_MAGIC;
	ri->nodetype = JFFS2_NODETYPE_INODE;
	ri->totlen = JFFS2_INODE_SIZE + len;
	// Covers the first 8 bytes only, so the magic, type and total length must be final by now.
	ri->hdr_crc = jffs2_crc(ri, 8);
	ri->csize = ri->dsize = len;
	ri->file_size = size;
	ri->compr = JFFS2_COMPR_NONE;
	ri->data_crc = len ? jffs2_crc(data, len) : 0;
	// Stops 8 bytes short of the node's end, leaving out the two CRC fields there. A header field
	// changed after this would no longer match the sum.
	ri->node_crc = jffs2_crc(ri, JFFS2_INODE_SIZE - 8);
}

/*
 * Writes the directory entry naming i in dir and links it into the
 * directory's list; the new inode's node is already written.
 */
int write_new_entry(jffs2_fs_info *c, inode *dir_i, dentry *d, inode *i, u8 type)
{
	jffs2_i_info *dir_f = jffs2_inode_info(dir_i);
	u32 namelen = d->d_name.len;
	u32 alloclen;
	// Reserved before the directory's sem is taken. The caller has already completed the
	// reservation for the inode node, so the two are never held together.
	int ret = jffs2_reserve_space(c, JFFS2_DIRENT_SIZE + namelen, &alloclen, JFFS2_ALLOC_NORMAL,
				      jffs2_sum_dirent_reserve(namelen));
	if (ret)
		return ret;
	jffs2_raw_dirent *rd = jffs2_alloc_raw_dirent();
	if (!rd) {
		jffs2_complete_reservation(c);
		return -ENOMEM;
	}
	mutex_lock(&dir_f->sem);
	memset(rd, 0, sizeof(*rd));
	rd->magic = JFFS2_MAGIC;
	rd->nodetype = JFFS2_NODETYPE_DIRENT;
	rd->totlen = JFFS2_DIRENT_SIZE + namelen;
	rd->hdr_crc = jffs2_crc(rd, 8);
	rd->parent_ino = u32(dir_i->i_ino);
	// Raised under the sem, so that each new entry outranks the earlier ones for the same name:
	// lookup takes the highest version.
	rd->version = ++dir_f->highest_version;
	rd->ino = u32(i->i_ino);
	rd->dir_time = now_sec();
	rd->nsize = u8(namelen);
	rd->type = type;
	rd->node_crc = jffs2_crc(rd, JFFS2_DIRENT_SIZE - 8);
	rd->name_crc = jffs2_crc(d->d_name.name, namelen);

	jffs2_full_dirent *fd = jffs2_write_dirent(c, dir_f, rd, d->d_name.name, namelen, JFFS2_ALLOC_NORMAL);
	if (IS_ERR(fd)) {
		// A reservation that the failed write already lost must not be completed a second time.
		if (!jffs2_reservation_lost(fd))
			jffs2_complete_reservation(c);
		jffs2_free_raw_dirent(rd);
		mutex_unlock(&dir_f->sem);
		return jffs2_write_error(fd);
	}
	// The time is read from the raw entry, so this has to come before it is freed.
	set_dir_times(dir_i, rd->dir_time);
	jffs2_free_raw_dirent(rd);
	jffs2_add_fd_to_list(c, fd, &dir_f->dirents);
	mutex_unlock(&dir_f->sem);
	jffs2_complete_reservation(c);
	return 0;
}

/*
 * The common path of mknod, mkdir and symlink: an inode node carrying data
 * (a device number, a target, or nothing), then the entry. Returns the new
 * inode, unlocked and attached, or an error.
 */
inode *create_with_data(inode *dir_i, dentry *d, u16 mode, const u8 *data, u32 datalen, u8 type,
			void (*setup)(inode *i, jffs2_i_info *f, const void *arg), const void *arg)
{
	jffs2_fs_info *c = jffs2_sb_info(dir_i->i_sb);
	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return ERR_PTR<inode>(-ENOMEM);
	u32 alloclen;
	int ret = jffs2_reserve_space(c, JFFS2_INODE_SIZE + datalen, &alloclen, JFFS2_ALLOC_NORMAL,
				      JFFS2_SUM_INODE_RESERVE);
	if (ret) {
		jffs2_free_raw_inode(ri);
		return ERR_PTR<inode>(ret);
	}
	// The inode comes back with f->sem held, which is why both outcomes of the write below unlock
	// it without a lock in sight.
	inode *i = jffs2_new_inode(dir_i, mode, ri);
	if (IS_ERR(i)) {
		jffs2_free_raw_inode(ri);
		jffs2_complete_reservation(c);
		return i;
	}
	jffs2_i_info *f = jffs2_inode_info(i);
	// Only a symlink's data counts as file content; a device number is stored in the node but
	// leaves the size at 0.
	u32 size = S_ISLNK(mode) ? datalen : 0;
	i->i_size = size;
	// The callback runs after this with f->sem still held, so mkdir and mknod have their
	// operations and link counts in place before the dentry can lead anyone to the inode.
	fill_inode_node(ri, data, datalen, size);
	if (setup)
		setup(i, f, arg);

	jffs2_full_dnode *fn = jffs2_write_dnode(c, f, ri, data, datalen, JFFS2_ALLOC_NORMAL);
	jffs2_free_raw_inode(ri);
	if (IS_ERR(fn)) {
		mutex_unlock(&f->sem);
		if (!jffs2_reservation_lost(fn))
			jffs2_complete_reservation(c);
		ret = jffs2_write_error(fn);
		goto fail;
	}
	f->metadata = fn;
	mutex_unlock(&f->sem);
	// Completed here because write_new_entry makes a reservation of its own.
	jffs2_complete_reservation(c);

	ret = write_new_entry(c, dir_i, d, i, type);
	if (ret)
		goto fail;
	d_instantiate(d, i);
	unlock_new_inode(i);
	return i;
fail:
	// Marks the inode bad, unlocks it and drops the reference, so the caller gets just the error
	// and has no inode to clean up.
	iget_failed(i);
	return ERR_PTR<inode>(ret);
}

dentry *jffs2_lookup(inode *dir_i, dentry *target, unsigned flags)
{
	(void)flags;
	if (target->d_name.len > JFFS2_MAX_NAME_LEN)
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	jffs2_i_info *dir_f = jffs2_inode_info(dir_i);
	mutex_lock(&dir_f->sem);
	jffs2_full_dirent *found = nullptr;
	// The list is sorted by hash, so the walk ends at the first larger one: seeking 7 in 5, 7, 7,
	// 9 compares the two middle entries and stops at 9. Equal hashes may be different names, hence
	// the length and byte comparison.
	for (jffs2_full_dirent *fd = dir_f->dirents; fd && fd->name_hash <= target->d_name.hash; fd = fd->next) {
		if (fd->name_hash == target->d_name.hash && (!found || fd->version > found->version) &&
		    strlen(reinterpret_cast<char *>(fd->name)) == target->d_name.len &&
		    !memcmp(fd->name, target->d_name.name, target->d_name.len))
			found = fd;
	}
	// If the newest match is a deletion entry this is 0, and the name is absent even though older
	// entries for it exist. The number is copied out because the entry may not be used once the
	// sem is released.
	u32 ino = found ? found->ino : 0;
	mutex_unlock(&dir_f->sem);

	inode *i = nullptr;
	if (ino) {
		i = jffs2_iget(dir_i->i_sb, ino);
		if (IS_ERR(i)) {
			pr_warn("jffs2: iget() failed for ino #%u\n", ino);
			return reinterpret_cast<dentry *>(i);
		}
		/*
		 * The build leaves a second entry naming a directory in place; as
		 * a directory has one name, such an entry must not splice it under
		 * itself again (a loop) nor give it a second dentry.
		 */
		if (S_ISDIR(i->i_mode))
			return d_materialise_unique(target, i);
	}
	// With a null inode this leaves a negative dentry, which caches the absence of the name.
	return d_splice_alias(i, target);
}

int jffs2_readdir(file *filp, void *dirent, filldir_t filldir)
{
	inode *i = file_inode(filp);
	jffs2_i_info *f = jffs2_inode_info(i);
	// Position 0 is ".", 1 is ".." and the list starts at 2. The position moves past an entry only
	// once filldir has accepted it, so one refused for lack of room is offered again by the next
	// call.
	unsigned long offset = (unsigned long)filp->f_pos;

	if (offset == 0) {
		if (filldir(dirent, ".", 1, 0, i->i_ino, JFFS2_DT_DIR) < 0)
			goto out;
		offset++;
	}
	if (offset == 1) {
		unsigned long pino = filp->f_path.dentry->d_parent->d_inode->i_ino;
		if (filldir(dirent, "..", 2, 1, pino, JFFS2_DT_DIR) < 0)
			goto out;
		offset++;
	}
	{
		/* Entry n of the list sits at position n + 2, deletion entries too. */
		mutex_lock(&f->sem);
		unsigned long pos = 2;
		for (jffs2_full_dirent *fd = f->dirents; fd; fd = fd->next, pos++) {
			if (pos < offset)
				continue;
			// A deletion entry is stepped over but still uses up its position. For A, a deletion,
			// B at 2, 3 and 4, a call starting at 3 emits B alone and ends at 5.
			if (!fd->ino) {
				offset = pos + 1;
				continue;
			}
			if (filldir(dirent, reinterpret_cast<char *>(fd->name),
				    int(strlen(reinterpret_cast<char *>(fd->name))), loff_t(pos), fd->ino, fd->type) < 0) {
				offset = pos;
				break;
			}
			offset = pos + 1;
		}
		mutex_unlock(&f->sem);
	}
out:
	filp->f_pos = loff_t(offset);
	return 0;
}

int jffs2_create(inode *dir_i, dentry *d, u16 mode, bool excl)
{
	(void)excl;
	jffs2_fs_info *c = jffs2_sb_info(dir_i->i_sb);
	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;
	inode *i = jffs2_new_inode(dir_i, mode, ri);
	if (IS_ERR(i)) {
		jffs2_free_raw_inode(ri);
		return int(PTR_ERR(i));
	}
	i->i_op = &jffs2_file_inode_operations;
	i->i_fop = &jffs2_file_operations;
	i->i_mapping->a_ops = &jffs2_file_address_operations;
	i->i_mapping->nrpages = 0;

	jffs2_i_info *f = jffs2_inode_info(i);
	// jffs2_new_inode returned with this sem held; unlike create_with_data, this path releases it
	// before anything is written.
	mutex_unlock(&f->sem);
	int ret = jffs2_do_create(c, jffs2_inode_info(dir_i), f, ri, &d->d_name);
	if (ret) {
		jffs2_free_raw_inode(ri);
		iget_failed(i);
		return ret;
	}
	// Takes the creation time from the raw inode, which must therefore outlive jffs2_do_create.
	set_dir_times(dir_i, ri->ctime);
	jffs2_free_raw_inode(ri);
	unlock_new_inode(i);
	d_instantiate(d, i);
	return 0;
}

int jffs2_unlink(inode *dir_i, dentry *d)
{
	jffs2_fs_info *c = jffs2_sb_info(dir_i->i_sb);
	jffs2_i_info *dead_f = jffs2_inode_info(d->d_inode);
	u32 now = now_sec();
	int ret = jffs2_do_unlink(c, jffs2_inode_info(dir_i), reinterpret_cast<const char *>(d->d_name.name),
				  int(d->d_name.len), dead_f, now);
	// Runs even when the unlink failed: the count in the inode cache is the one to follow, and the
	// VFS inode copies it.
	if (dead_f->inocache)
		set_nlink(d->d_inode, dead_f->inocache->parent_or_nlink);
	if (!ret)
		set_dir_times(dir_i, now);
	return ret;
}

int jffs2_link(dentry *old_dentry, inode *dir_i, dentry *d)
{
	jffs2_fs_info *c = jffs2_sb_info(old_dentry->d_sb);
	inode *i = old_dentry->d_inode;
	jffs2_i_info *f = jffs2_inode_info(i);
	if (!f->inocache)
		return -EIO;
	// For a directory parent_or_nlink is the parent's number, so the increment below would corrupt
	// it.
	if (S_ISDIR(i->i_mode))
		return -EPERM;
	u8 type = mode_dt(i->i_mode);
	if (!type)
		type = JFFS2_DT_REG;
	u32 now = now_sec();
	int ret = jffs2_do_link(c, jffs2_inode_info(dir_i), f->inocache->ino, type,
				reinterpret_cast<const char *>(d->d_name.name), int(d->d_name.len), now);
	if (ret)
		return ret;
	mutex_lock(&f->sem);
	set_nlink(i, ++f->inocache->parent_or_nlink);
	mutex_unlock(&f->sem);
	d_instantiate(d, i);
	set_dir_times(dir_i, now);
	// The new dentry needs an inode reference of its own, besides the one held by the old dentry.
	ihold(i);
	return 0;
}

int jffs2_symlink(inode *dir_i, dentry *d, const char *target)
{
	u32 targetlen = u32(strlen(target));
	if (targetlen > JFFS2_MAX_NAME_LEN)
		return -ENAMETOOLONG;
	auto *copy = static_cast<u8 *>(kmalloc(targetlen + 1, GFP_KERNEL));
	if (!copy) {
		pr_warn("jffs2: Can't allocate %d bytes of memory\n", int(targetlen + 1));
		return -ENOMEM;
	}
	// The memory copy keeps the terminating NUL but the flash node does not: "a/b" takes 4 bytes
	// here, while 3 are written and the size is 3.
	memcpy(copy, target, targetlen + 1);
	inode *i = create_with_data(dir_i, d, S_IFLNK | 0777, copy, targetlen, JFFS2_DT_LNK, nullptr, nullptr);
	if (IS_ERR(i)) {
		kfree(copy);
		return int(PTR_ERR(i));
	}
	// From here the inode owns the copy; until then a failure has to free it here.
	jffs2_inode_info(i)->target = copy;
	i->i_op = &jffs2_symlink_inode_operations;
	return 0;
}

void set_dir_parent(inode *i, jffs2_i_info *f, const void *arg)
{
	// An empty directory has two links, its name in the parent and its own ".".
	set_nlink(i, 2);
	f->inocache->parent_or_nlink = u32(static_cast<const inode *>(arg)->i_ino);
	i->i_op = &jffs2_dir_inode_operations;
	i->i_fop = &jffs2_dir_operations;
}

int jffs2_mkdir(inode *dir_i, dentry *d, u16 mode)
{
	inode *i = create_with_data(dir_i, d, mode | S_IFDIR, nullptr, 0, JFFS2_DT_DIR, set_dir_parent, dir_i);
	if (IS_ERR(i))
		return int(PTR_ERR(i));
	// The child's ".." is a link to the parent, counted only once the creation has succeeded;
	// rmdir takes it back.
	inc_nlink(dir_i);
	return 0;
}

int jffs2_rmdir(inode *dir_i, dentry *d)
{
	jffs2_fs_info *c = jffs2_sb_info(dir_i->i_sb);
	jffs2_i_info *f = jffs2_inode_info(d->d_inode);
	if (has_live_entries(f))
		return -ENOTEMPTY;
	u32 now = now_sec();
	int ret = jffs2_do_unlink(c, jffs2_inode_info(dir_i), reinterpret_cast<const char *>(d->d_name.name),
				  int(d->d_name.len), f, now);
	if (ret)
		return ret;
	set_dir_times(dir_i, now);
	// Goes straight to zero, since the name and "." disappear together.
	clear_nlink(d->d_inode);
	drop_nlink(dir_i);
	return 0;
}

void special_setup(inode *i, jffs2_i_info *, const void *arg)
{
	i->i_op = &jffs2_file_inode_operations;
	init_special_inode(i, i->i_mode, *static_cast<const dev_t *>(arg));
}

int jffs2_mknod(inode *dir_i, dentry *d, u16 mode, dev_t rdev)
{
	u8 dev[4];
	u32 devlen = 0;
	// FIFOs and sockets have no device number and are written without data.
	if (S_ISBLK(mode) || S_ISCHR(mode))
		devlen = u32(jffs2_encode_dev(dev, rdev));
	// The callback gets the address of rdev, which is good only because it runs before this call
	// returns.
	inode *i = create_with_data(dir_i, d, mode, devlen ? dev : nullptr, devlen, mode_dt(mode), special_setup, &rdev);
	return IS_ERR(i) ? int(PTR_ERR(i)) : 0;
}

int jffs2_rename(inode *old_dir_i, dentry *old_dentry, inode *new_dir_i, dentry *new_dentry)
{
	jffs2_fs_info *c = jffs2_sb_info(old_dir_i->i_sb);
	inode *victim = new_dentry->d_inode;
	inode *moved = old_dentry->d_inode;

	if (victim && S_ISDIR(victim->i_mode)) {
		jffs2_i_info *victim_f = jffs2_inode_info(victim);
		mutex_lock(&victim_f->sem);
		bool full = has_live_entries(victim_f);
		mutex_unlock(&victim_f->sem);
		if (full)
			return -ENOTEMPTY;
	}

	u8 type = mode_dt(moved->i_mode);
	if (!type)
		type = JFFS2_DT_REG;
	u32 now = now_sec();
	// Linking first means a failure halfway leaves the file with two names rather than none. An
	// existing target name is superseded by the newer entry.
	int ret = jffs2_do_link(c, jffs2_inode_info(new_dir_i), u32(moved->i_ino), type,
				reinterpret_cast<const char *>(new_dentry->d_name.name), int(new_dentry->d_name.len),
				now);
	if (ret)
		return ret;

	// The victim has lost its name by now, so its counts drop in both places; a directory's parent
	// number is cleared instead of decremented.
	if (victim) {
		jffs2_i_info *victim_f = jffs2_inode_info(victim);
		if (S_ISDIR(victim->i_mode))
			clear_nlink(victim);
		else
			drop_nlink(victim);
		mutex_lock(&victim_f->sem);
		if (victim_f->inocache) {
			if (S_ISDIR(victim->i_mode))
				victim_f->inocache->parent_or_nlink = 0;
			else if (victim_f->inocache->parent_or_nlink)
				victim_f->inocache->parent_or_nlink--;
		}
		mutex_unlock(&victim_f->sem);
	}
	// The moved directory's ".." now points to the new parent. If it replaced an empty directory,
	// that one's ".." was already counted, so a parent with 3 links stays at 3.
	if (S_ISDIR(moved->i_mode) && !victim)
		inc_nlink(new_dir_i);

	// No inode is passed, as the moved one gained a name and now loses one, which leaves its link
	// count unchanged.
	ret = jffs2_do_unlink(c, jffs2_inode_info(old_dir_i), reinterpret_cast<const char *>(old_dentry->d_name.name),
			      int(old_dentry->d_name.len), nullptr, now);
	if (ret) {
		jffs2_i_info *f = jffs2_inode_info(moved);
		mutex_lock(&f->sem);
		// Both names exist now, so the count rises by one; the cache field is skipped for a
		// directory, where it is the parent's number.
		inc_nlink(moved);
		if (f->inocache && !S_ISDIR(moved->i_mode))
			f->inocache->parent_or_nlink++;
		mutex_unlock(&f->sem);
		pr_notice("jffs2: %s(): Link succeeded, unlink failed (err %d). You now have a hard link\n", __func__,
			  ret);
		/*
		 * The VFS moves no dentry on an error: the new name, which the
		 * flash now holds, gets the inode here. A replaced inode's dentry
		 * is dropped instead, for the next lookup to find the file.
		 */
		if (victim) {
			d_drop(new_dentry);
		} else {
			ihold(moved);
			d_instantiate(new_dentry, moved);
		}
		set_dir_times(new_dir_i, now);
		return ret;
	}
	// Within a single directory this cancels the increment made above.
	if (S_ISDIR(moved->i_mode))
		drop_nlink(old_dir_i);
	set_dir_times(old_dir_i, now);
	set_dir_times(new_dir_i, now);
	return 0;
}

} // namespace

// Refuses every command with the usual error for an unsupported ioctl.
long jffs2_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	(void)f;
	(void)cmd;
	(void)arg;
	return -ENOTTY;
}

const file_operations jffs2_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = jffs2_readdir,
	.unlocked_ioctl = jffs2_ioctl,
	.fsync = jffs2_fsync,
};

// The handlers above have internal linkage, so the VFS reaches them through these tables.
const inode_operations jffs2_dir_inode_operations = {
	.lookup = jffs2_lookup,
	.create = jffs2_create,
	.link = jffs2_link,
	.unlink = jffs2_unlink,
	.symlink = jffs2_symlink,
	.mkdir = jffs2_mkdir,
	.rmdir = jffs2_rmdir,
	.mknod = jffs2_mknod,
	.rename = jffs2_rename,
	.setattr = jffs2_setattr,
};
