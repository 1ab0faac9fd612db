/*
 * tmpfs instances: the mount options and limits, statfs and remount,
 * inodes with their records, directories, symlinks and eviction. Names
 * are pinned dentries as in ramfs; directory sizes count 20 bytes a name.
 */
#include <qarno/attr.h>
#include <qarno/backing-dev.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/exportfs.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/page-flags.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/seq_file.h>
#include <qarno/shmem_fs.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/time.h>
#include <qarno/writeback.h>

namespace {

// Sets up a tmpfs instance and handles its names and inodes, leaving the pages themselves to
// shmem_getpage and shmem_truncate_range. Mounting runs shmem_fill_super, which allocates the
// shared shmem_sb_info, parses the options into it and only then creates the root through
// shmem_get_inode, as inode creation already counts against that record. Directory operations
// create inodes by the same route and pin their names with shmem_pin; shmem_unlink undoes the pin.
// The last reference to an inode leads to shmem_evict_inode, which frees its content and returns
// its place under the limit. Remount edits a copy of the record and commits it after every check
// has passed.
unsigned long default_max_blocks() { return totalram_pages / 2; }
unsigned long default_max_inodes() { return totalram_pages / 2; }

/* With an inode limit, a new inode or link takes a free one: false when none is left. */
bool take_free_inode(super_block *sb)
{
	shmem_sb_info *sbinfo = SHMEM_SB(sb);
	// A max_inodes of zero means no limit, and free_inodes is then not maintained at all.
	if (!sbinfo->max_inodes)
		return true;
	if (!sbinfo->free_inodes)
		return false;
	sbinfo->free_inodes--;
	return true;
}

// Undoes one take_free_inode. It is called when inode creation fails, when an extra hard link goes
// and when an inode is evicted, so that the takes and gives balance.
void give_free_inode(super_block *sb)
{
	shmem_sb_info *sbinfo = SHMEM_SB(sb);
	if (sbinfo->max_inodes)
		sbinfo->free_inodes++;
}

inode *shmem_alloc_inode(super_block *)
{
	// The inode is embedded in the larger record, so the whole record is allocated here and
	// SHMEM_I finds it again from the inode.
	auto *info = static_cast<shmem_inode_info *>(kmem_cache_alloc(shmem_inode_cachep, GFP_KERNEL));
	return info ? &info->vfs_inode : nullptr;
}

void shmem_destroy_callback(rcu_callback *head)
{
	inode *i = container_of(head, inode, i_rcu);
	kmem_cache_free(shmem_inode_cachep, SHMEM_I(i));
}

// Freeing waits for an RCU grace period because path walks may still be reading the inode without
// holding a reference.
void shmem_destroy_inode(inode *i) { call_rcu_sched(&i->i_rcu, shmem_destroy_callback); }

void shmem_evict_inode(inode *i)
{
	shmem_inode_info *info = SHMEM_I(i);
	// The a_ops pointer tells the two kinds of content apart: regular files and long symlinks keep
	// pages, while everything else has at most a kmalloc'ed symlink string, and kfree accepts
	// null.
	if (i->i_mapping->a_ops == &shmem_aops) {
		// Without VM_NORESERVE the file's whole size is accounted as one charge, returned here
		// rounded up to pages. This has to come before i_size is cleared, or nothing would be
		// given back.
		if (!(info->flags & VM_NORESERVE))
			vm_unacct_memory((long)((i->i_size + PAGE_SIZE - 1) >> PAGE_SHIFT));
		i->i_size = 0;
		shmem_truncate_range(i, 0, -1);
		// shmem_unuse walks this list under the mutex and dereferences each record, so the record
		// must be off the list before it is freed.
		if (!list_empty(&info->swaplist)) {
			mutex_lock(&shmem_swaplist_mutex);
			list_del_init(&info->swaplist);
			mutex_unlock(&shmem_swaplist_mutex);
		}
	} else {
		kfree(info->symlink);
		info->symlink = nullptr;
	}
	WARN_ON_AT(i->i_blocks, "mm/shmem", 645);
	give_free_inode(i->i_sb);
	clear_inode(i);
}

void shmem_put_super(super_block *sb)
{
	kfree(sb->s_fs_info);
	sb->s_fs_info = nullptr;
}

int shmem_statfs(dentry *d, kstatfs *buf)
{
	shmem_sb_info *sbinfo = SHMEM_SB(d->d_sb);
	buf->f_type = TMPFS_MAGIC;
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = NAME_MAX;
	// Without a limit there is no total to report, and the fields stay as the caller set them.
	if (sbinfo->max_blocks) {
		buf->f_blocks = sbinfo->max_blocks;
		buf->f_bavail = buf->f_bfree = sbinfo->max_blocks - sbinfo->used_blocks;
	}
	if (sbinfo->max_inodes) {
		buf->f_files = sbinfo->max_inodes;
		buf->f_ffree = sbinfo->free_inodes;
	}
	return 0;
}

int shmem_remount_fs(super_block *sb, int *, char *data)
{
	shmem_sb_info *sbinfo = SHMEM_SB(sb);
	// Options are parsed into a copy, so a bad option leaves the live limits untouched, and an
	// option that is not named keeps its current value.
	shmem_sb_info config = *sbinfo;
	if (shmem_parse_options(data, &config, true))
		return -EINVAL;
	// Inodes in use, which the new limit must still cover. With a maximum of 100 and 40 free, 60
	// are in use: nr_inodes=80 leaves 20 free, while nr_inodes=50 is refused. Without a limit both
	// fields are zero, and so is the result.
	unsigned long inodes = sbinfo->max_inodes - sbinfo->free_inodes;
	if (config.max_blocks < sbinfo->used_blocks)
		return -EINVAL;
	if (config.max_inodes < inodes)
		return -EINVAL;
	/* Counting starts with the instance: a limit cannot be brought in later. */
	if (config.max_blocks && !sbinfo->max_blocks)
		return -EINVAL;
	if (config.max_inodes && !sbinfo->max_inodes)
		return -EINVAL;
	sbinfo->max_blocks = config.max_blocks;
	sbinfo->max_inodes = config.max_inodes;
	sbinfo->free_inodes = config.max_inodes - inodes;
	return 0;
}

int shmem_show_options(seq_file *m, dentry *root)
{
	shmem_sb_info *sbinfo = SHMEM_SB(root->d_sb);
	// Only values that differ from the built-in defaults are printed. The shift turns pages into
	// KiB: with 4 KiB pages, 256 blocks show as size=1024k.
	if (sbinfo->max_blocks != default_max_blocks())
		seq_printf(m, ",size=%luk", sbinfo->max_blocks << (PAGE_SHIFT - 10));
	if (sbinfo->max_inodes != default_max_inodes())
		seq_printf(m, ",nr_inodes=%lu", sbinfo->max_inodes);
	if (sbinfo->mode != 01777)
		seq_printf(m, ",mode=%03ho", sbinfo->mode);
	if (sbinfo->uid)
		seq_printf(m, ",uid=%u", uid_out(sbinfo->uid));
	if (sbinfo->gid)
		seq_printf(m, ",gid=%u", gid_out(sbinfo->gid));
	return 0;
}

// generic_delete_inode has an inode evicted as soon as its last reference goes, instead of staying
// cached; with no backing store, an unlinked inode could never be of use again.
const super_operations shmem_ops = {
	.alloc_inode = shmem_alloc_inode,
	.destroy_inode = shmem_destroy_inode,
	.drop_inode = generic_delete_inode,
	.evict_inode = shmem_evict_inode,
	.put_super = shmem_put_super,
	.statfs = shmem_statfs,
	.remount_fs = shmem_remount_fs,
	.show_options = shmem_show_options,
};

void shmem_pin(inode *dir, dentry *d, inode *i)
{
	dir->i_size += BOGO_DIRENT_SIZE;
	dir->i_ctime = dir->i_mtime = current_kernel_time();
	d_instantiate(d, i);
	// This extra reference is what keeps the name in existence, since there is no disk to look it
	// up from again. The dput in shmem_unlink is its counterpart.
	dget(d);
}

int shmem_mknod(inode *dir, dentry *d, u16 mode, dev_t dev)
{
	// A null inode covers both an exhausted limit and a failed allocation; callers see -ENOSPC for
	// either.
	inode *i = shmem_get_inode(dir->i_sb, dir, mode, dev, VM_NORESERVE);
	if (!i)
		return -ENOSPC;
	shmem_pin(dir, d, i);
	return 0;
}

int shmem_create(inode *dir, dentry *d, u16 mode, bool) { return shmem_mknod(dir, d, (u16)(mode | S_IFREG), 0); }

int shmem_mkdir(inode *dir, dentry *d, u16 mode)
{
	int err = shmem_mknod(dir, d, (u16)(mode | S_IFDIR), 0);
	// The new directory's ".." counts as a link to its parent. The child's own second link, for
	// ".", was added in shmem_get_inode.
	if (!err)
		inc_nlink(dir);
	return err;
}

/* A hard link counts as an inode against the limit, so that links cannot pin unlimited memory. */
int shmem_link(dentry *old_dentry, inode *dir, dentry *d)
{
	inode *i = old_dentry->d_inode;
	if (!take_free_inode(i->i_sb))
		return -ENOSPC;
	dir->i_size += BOGO_DIRENT_SIZE;
	i->i_ctime = dir->i_ctime = dir->i_mtime = current_kernel_time();
	inc_nlink(i);
	ihold(i);
	dget(d);
	d_instantiate(d, i);
	return 0;
}

int shmem_unlink(inode *dir, dentry *d)
{
	inode *i = d->d_inode;
	// Each link beyond the first took a free inode in shmem_link and returns it here; the first
	// one's is returned at eviction. A file with three links holds three: two unlinks give back
	// two, and the eviction after the last gives back the third. Directories are left out because
	// their count above one comes from "." and not from hard links.
	if (i->i_nlink > 1 && !S_ISDIR(i->i_mode))
		give_free_inode(i->i_sb);
	dir->i_size -= BOGO_DIRENT_SIZE;
	i->i_ctime = dir->i_ctime = dir->i_mtime = current_kernel_time();
	drop_nlink(i);
	dput(d);
	return 0;
}

int shmem_rmdir(inode *dir, dentry *d)
{
	if (!simple_empty(d))
		return -ENOTEMPTY;
	// An empty directory has two links. This drops the one for ".", the next line drops the
	// parent's link from "..", and shmem_unlink removes the name itself, bringing the count to
	// zero.
	drop_nlink(d->d_inode);
	drop_nlink(dir);
	return shmem_unlink(dir, d);
}

int shmem_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	inode *i = old_dentry->d_inode;
	bool they_are_dirs = S_ISDIR(i->i_mode);
	// Also true when the target does not exist or is no directory, as neither has children; only a
	// populated directory stops the rename.
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (new_dentry->d_inode) {
		// Replacing a directory by a directory leaves new_dir's link count alone, since it loses
		// one subdirectory and gains another. Only old_dir ends up with one fewer.
		shmem_unlink(new_dir, new_dentry);
		if (they_are_dirs)
			drop_nlink(old_dir);
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->i_size -= BOGO_DIRENT_SIZE;
	new_dir->i_size += BOGO_DIRENT_SIZE;
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = i->i_ctime =
		current_kernel_time();
	return 0;
}

int shmem_symlink(inode *dir, dentry *d, const char *target)
{
	// The length includes the terminating null, which must fit in the page too, whereas i_size
	// leaves it out: the target "abc" gives len 4 and i_size 3.
	size_t len = strlen(target) + 1;
	if (len > PAGE_SIZE)
		return -ENAMETOOLONG;
	inode *i = shmem_get_inode(dir->i_sb, dir, S_IFLNK | 0777, 0, VM_NORESERVE);
	if (!i)
		return -ENOSPC;
	i->i_size = (loff_t)(len - 1);
	if (len <= SHORT_SYMLINK_LEN) {
		shmem_inode_info *info = SHMEM_I(i);
		info->symlink = static_cast<char *>(kmalloc(len, GFP_KERNEL));
		if (!info->symlink) {
			iput(i);
			return -ENOMEM;
		}
		memcpy(info->symlink, target, len);
		i->i_op = &shmem_short_symlink_operations;
	} else {
		page *pg;
		// SGP_WRITE returns the page locked and possibly not up to date, so the target is copied
		// in before PG_uptodate is set and the lock released.
		int err = shmem_getpage(i, 0, &pg, SGP_WRITE, nullptr);
		if (err) {
			iput(i);
			return err;
		}
		// Set only once the page exists. From here on eviction truncates pages for this inode; if
		// shmem_getpage failed, iput takes the other branch and frees a null symlink.
		i->i_mapping->a_ops = &shmem_aops;
		i->i_op = &shmem_symlink_inode_operations;
		memcpy(page_address(pg), target, len);
		set_page_bit(pg, PG_uptodate);
		set_page_dirty(pg);
		unlock_page(pg);
		page_cache_release(pg);
	}
	shmem_pin(dir, d, i);
	return 0;
}

void *shmem_follow_short_symlink(dentry *d, walk_state *nd)
{
	nd_set_link(nd, SHMEM_I(d->d_inode)->symlink);
	return nullptr;
}

void *shmem_follow_link(dentry *d, walk_state *nd)
{
	page *pg = nullptr;
	int err = shmem_getpage(d->d_inode, 0, &pg, SGP_READ, nullptr);
	nd_set_link(nd, err ? ERR_PTR<char>(err) : static_cast<char *>(page_address(pg)));
	// Only the lock is dropped. The reference travels as the cookie to shmem_put_link, so that the
	// page stays in place while the path walk reads the target from it.
	if (pg)
		unlock_page(pg);
	return pg;
}

void shmem_put_link(dentry *, walk_state *nd, void *cookie)
{
	if (IS_ERR(nd_get_link(nd)))
		return;
	page *pg = static_cast<page *>(cookie);
	if (!pg)
		return;
	mark_page_accessed(pg);
	page_cache_release(pg);
}

} // namespace

const inode_operations shmem_short_symlink_operations = {
	.follow_link = shmem_follow_short_symlink,
	.readlink = generic_readlink,
};

const inode_operations shmem_symlink_inode_operations = {
	.follow_link = shmem_follow_link,
	.readlink = generic_readlink,
	.put_link = shmem_put_link,
};

namespace {

const inode_operations shmem_dir_inode_operations = {
	.lookup = simple_lookup,
	.create = shmem_create,
	.link = shmem_link,
	.unlink = shmem_unlink,
	.symlink = shmem_symlink,
	.mkdir = shmem_mkdir,
	.rmdir = shmem_rmdir,
	.mknod = shmem_mknod,
	.rename = shmem_rename,
};

const inode_operations shmem_special_inode_operations = {};

/* A value ends at a comma unless a digit follows it: "mpol=bind:0,2" is one item. */
char *next_option(char **rest)
{
	char *this_char = *rest;
	if (!this_char)
		return nullptr;
	char *p = this_char;
	for (;;) {
		p = strchr(p, ',');
		if (!p) {
			*rest = nullptr;
			return this_char;
		}
		// The comma is overwritten in place, so the option buffer is modified. In
		// "size=1m,mode=700" the "m" after the comma ends the first item. A trailing or doubled
		// comma yields an empty item, which the parser skips.
		if (p[1] < '0' || p[1] > '9') {
			*p = 0;
			*rest = p + 1;
			return this_char;
		}
		p++;
	}
}

/* A uid or gid: decimal, or with 0x or 0 its base; -1 (which no one has) is refused. */
bool parse_id(const char *value, u32 *id)
{
	char *rest;
	*id = (u32)simple_strtoul(value, &rest, 0);
	return !*rest && *id != 0xffffffffu;
}

} // namespace

int shmem_parse_options(char *options, shmem_sb_info *sbinfo, bool remount)
{
	char *rest = options;
	while (char *this_char = next_option(&rest)) {
		if (!*this_char)
			continue;
		char *value = strchr(this_char, '=');
		if (!value) {
			printk(KERN_ERR "tmpfs: No value for mount option '%s'\n", this_char);
			return -EINVAL;
		}
		*value++ = 0;
		char *end;
		if (!strcmp(this_char, "size")) {
			unsigned long long size = memparse(value, &end);
			// A percentage is taken of total memory: with 1000 pages of RAM, size=50% becomes 50 *
			// PAGE_SIZE * 1000 / 100 bytes, or 500 pages.
			if (*end == '%') {
				size <<= PAGE_SHIFT;
				size *= totalram_pages;
				size /= 100;
				end++;
			}
			if (*end)
				goto bad_val;
			// Rounds up, so size=1 still allows one block, while size=0 gives zero, which means no
			// limit. The nr_blocks option writes the same field, and the later of the two wins.
			sbinfo->max_blocks = (unsigned long)((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
		} else if (!strcmp(this_char, "nr_blocks")) {
			sbinfo->max_blocks = (unsigned long)memparse(value, &end);
			if (*end)
				goto bad_val;
		} else if (!strcmp(this_char, "nr_inodes")) {
			sbinfo->max_inodes = (unsigned long)memparse(value, &end);
			if (*end)
				goto bad_val;
		} else if (!strcmp(this_char, "mode")) {
			// On remount mode, uid and gid are accepted but ignored, without even checking the
			// value, as they only shape the root inode at mount time.
			if (remount)
				continue;
			sbinfo->mode = (u16)(simple_strtoul(value, &end, 8) & 07777);
			if (*end)
				goto bad_val;
		} else if (!strcmp(this_char, "uid")) {
			if (remount)
				continue;
			if (!parse_id(value, &sbinfo->uid))
				goto bad_val;
		} else if (!strcmp(this_char, "gid")) {
			if (remount)
				continue;
			if (!parse_id(value, &sbinfo->gid))
				goto bad_val;
		} else if (!strcmp(this_char, "mpol")) {
			/* No memory policies on one node. */
			goto bad_val;
		} else {
			printk(KERN_ERR "tmpfs: Bad mount option %s\n", this_char);
			return -EINVAL;
		}
		continue;
	bad_val:
		printk(KERN_ERR "tmpfs: Bad value '%s' for mount option '%s'\n", value, this_char);
		return -EINVAL;
	}
	return 0;
}

void shmem_init_inode(void *obj)
{
	auto *info = static_cast<shmem_inode_info *>(obj);
	info->symlink = nullptr;
	INIT_LIST_HEAD(&info->swaplist);
	inode_init_once(&info->vfs_inode);
}

// shmem_get_inode gives every inode it creates this backing_dev_info, so comparing the pointer is
// enough to recognise a mapping.
bool shmem_mapping(const address_space *mapping) { return mapping->backing_dev_info == &shmem_backing_dev_info; }

inode *shmem_get_inode(super_block *sb, const inode *dir, u16 mode, dev_t dev, unsigned long flags)
{
	// The place under the limit is taken before the inode is allocated, and handed back if that
	// fails. After success it belongs to the inode until eviction.
	if (!take_free_inode(sb))
		return nullptr;
	inode *i = new_inode(sb);
	if (!i) {
		give_free_inode(sb);
		return nullptr;
	}
	i->i_ino = get_next_ino();
	inode_init_owner(i, dir, mode);
	i->i_blocks = 0;
	i->i_mapping->backing_dev_info = &shmem_backing_dev_info;
	i->i_atime = i->i_mtime = i->i_ctime = current_kernel_time();
	i->i_generation = (u32)get_seconds();
	shmem_inode_info *info = SHMEM_I(i);
	// Other flag bits passed by the caller are dropped here.
	info->flags = flags & VM_NORESERVE;
	info->alloced = info->swapped = 0;
	info->fallocend = nullptr;
	info->symlink = nullptr;
	INIT_LIST_HEAD(&info->swaplist);
	switch (mode & S_IFMT) {
	case S_IFREG:
		i->i_mapping->a_ops = &shmem_aops;
		i->i_op = &shmem_inode_operations;
		i->i_fop = &shmem_file_operations;
		break;
	case S_IFDIR:
		inc_nlink(i);
		i->i_size = 2 * BOGO_DIRENT_SIZE;
		i->i_op = &shmem_dir_inode_operations;
		i->i_fop = &simple_dir_operations;
		break;
	// The operations depend on the target's length, so shmem_symlink fills them in.
	case S_IFLNK:
		break;
	default:
		i->i_op = &shmem_special_inode_operations;
		init_special_inode(i, mode, dev);
		break;
	}
	return i;
}

namespace {

/* Handles: generation, then the 64-bit inode number low word first; found through the inode hash. */
constexpr int SHMEM_FH_WORDS = 3;

unsigned long shmem_fh_hash(const u32 *fh) { return (unsigned long)(fh[1] + fh[0]); }

int shmem_match(inode *i, void *data)
{
	const u32 *fh = static_cast<const u32 *>(data);
	// The generation is compared as well as the number, so that a handle to a deleted inode does
	// not match a later one that got the same number.
	return i->i_ino == fh[1] && fh[2] == 0 && i->i_generation == fh[0];
}

int shmem_encode_fh(inode *i, u32 *fh, int *len, inode *)
{
	// Reports the length needed, so the caller can try again with a larger buffer.
	if (*len < SHMEM_FH_WORDS) {
		*len = SHMEM_FH_WORDS;
		return FILEID_INVALID;
	}
	/* tmpfs inodes live outside the hash until a handle has to find one. */
	if (inode_unhashed(i))
		__insert_inode_hash(i, i->i_ino + i->i_generation);
	fh[0] = i->i_generation;
	fh[1] = (u32)i->i_ino;
	fh[2] = 0;
	*len = SHMEM_FH_WORDS;
	return FILEID_INO32_GEN;
}

dentry *shmem_fh_to_dentry(super_block *sb, const u32 *fh, int fh_len, int)
{
	if (fh_len < SHMEM_FH_WORDS)
		return nullptr;
	inode *i = ilookup5(sb, shmem_fh_hash(fh), shmem_match, const_cast<u32 *>(fh));
	if (!i)
		return nullptr;
	// Yields a dentry only if the inode still has one, with a reference of its own; the reference
	// from ilookup5 is therefore dropped either way.
	dentry *d = d_find_alias(i);
	iput(i);
	return d;
}

dentry *shmem_get_parent(dentry *) { return ERR_PTR<dentry>(-ESTALE); }

} // namespace

const export_operations shmem_export_ops = {
	.encode_fh = shmem_encode_fh,
	.fh_to_dentry = shmem_fh_to_dentry,
	.get_parent = shmem_get_parent,
};

int shmem_fill_super(super_block *sb, void *data, int)
{
	auto *sbinfo = static_cast<shmem_sb_info *>(kmalloc(sizeof(shmem_sb_info), GFP_KERNEL | __GFP_ZERO));
	if (!sbinfo)
		return -ENOMEM;
	const cred *c = current_cred();
	sbinfo->mode = 01777;
	sbinfo->uid = c->fsuid;
	sbinfo->gid = c->fsgid;
	sb->s_fs_info = sbinfo;
	// Mounts flagged MS_NOUSER skip the options and keep both limits at zero, that is, unlimited.
	if (!(sb->s_flags & MS_NOUSER)) {
		sbinfo->max_blocks = default_max_blocks();
		sbinfo->max_inodes = default_max_inodes();
		if (shmem_parse_options(static_cast<char *>(data), sbinfo, false)) {
			shmem_put_super(sb);
			return -EINVAL;
		}
	}
	// Done after parsing, so that it reflects nr_inodes. The root directory then takes the first
	// free inode: nr_inodes=1 leaves none for files.
	sbinfo->free_inodes = sbinfo->max_inodes;
	sb->s_maxbytes = SHMEM_MAX_BYTES;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = TMPFS_MAGIC;
	// Must be set before the root is created, because new_inode allocates through these
	// operations.
	sb->s_op = &shmem_ops;
	sb->s_export_op = &shmem_export_ops;
	sb->s_time_gran = 1;
	sb->s_flags |= MS_NOSEC;
	inode *root = shmem_get_inode(sb, nullptr, (u16)(S_IFDIR | sbinfo->mode), 0, VM_NORESERVE);
	if (!root)
		goto failed;
	root->i_uid = sbinfo->uid;
	root->i_gid = sbinfo->gid;
	// d_make_root drops the inode itself on failure. Its eviction still reads the instance record,
	// which is why that is freed only afterwards, at failed.
	sb->s_root = d_make_root(root);
	if (!sb->s_root)
		goto failed;
	return 0;
failed:
	shmem_put_super(sb);
	return -ENOMEM;
}

namespace {

dentry *shmem_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags, data, shmem_fill_super);
}

} // namespace

// kill_litter_super drops the references that pin the names before it tears down the instance;
// without that the dentries would still be in use at unmount.
constinit fs_type shmem_fs_type = {
	.name = "tmpfs",
	.fs_flags = FS_USERNS_MOUNT,
	.mount = shmem_mount,
	.kill_sb = kill_litter_super,
};
