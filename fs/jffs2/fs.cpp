/*
 * Inodes of a mounted filesystem: reading one into the generic inode,
 * attribute changes written as new inode nodes, new inodes, statistics,
 * remount, the mount's geometry checks, and the inode and page access of
 * garbage collection.
 */
#include <qarno/attr.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/crc32.h>
#include <qarno/dcache.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/mtd/mtd.h>
#include <qarno/pagemap.h>
#include <qarno/parser.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/wait.h>

#include "nodelist.h"

namespace {

// Connects the generic inode with the nodes that store it. jffs2_iget builds an inode from its
// latest node, and jffs2_do_setattr goes the other way: it writes a complete new inode node and
// changes the memory copy only once the write has succeeded. jffs2_dirty_inode and jffs2_setattr
// both end there. jffs2_do_fill_super brings a mount up in steps and undoes them in reverse when
// one fails. The jffs2_gc functions lend inodes and pages to the collector, each fetch being
// paired with a release.
u32 now_sec() { return u32(get_seconds()); }

/* The inode's generic fields from its latest node. */
void fill_from_node(inode *i, const jffs2_raw_inode *ri, jffs2_inode_cache *ic)
{
	i->i_mode = u16(ri->mode);
	i->i_uid = ri->uid;
	i->i_gid = ri->gid;
	i->i_size = ri->file_size;
	i->i_atime = { long(ri->atime), 0 };
	i->i_mtime = { long(ri->mtime), 0 };
	i->i_ctime = { long(ri->ctime), 0 };
	// For a directory this value does not stay: jffs2_iget replaces it with the count from
	// dir_nlink.
	set_nlink(i, ic->parent_or_nlink);
	// Counts 512-byte units, rounded up: 1000 bytes give 1511 >> 9 = 2.
	i->i_blocks = u64((i->i_size + 511) >> 9);
}

unsigned dir_nlink(const jffs2_i_info *f, unsigned long ino)
{
	// Starts at two for the directory's own name and its "." entry, then adds one for the ".." of
	// each subdirectory. Entries with ino 0 record deletions and are skipped. The root gets one
	// more: with two subdirectories it has 5.
	unsigned n = 2;
	for (jffs2_full_dirent *fd = f->dirents; fd; fd = fd->next)
		if (fd->type == JFFS2_DT_DIR && fd->ino)
			n++;
	return ino == 1 ? n + 1 : n;
}

int read_device(jffs2_fs_info *c, jffs2_i_info *f, inode *i)
{
	u8 buf[4];
	// The device number is the payload of the metadata node, in the 2- or 4-byte form of
	// jffs2_encode_dev. Without a metadata node the length is 0, which ends in -EIO.
	u32 len = f->metadata ? f->metadata->size : 0;
	if (len != 2 && len != 4) {
		pr_notice("jffs2: Device node has strange size %d\n", int(len));
		return -EIO;
	}
	int ret = jffs2_read_dnode(c, f, f->metadata, buf, 0, int(len));
	if (ret < 0) {
		pr_notice("jffs2: Read device numbers for inode %lu failed\n", i->i_ino);
		return ret;
	}
	i->i_rdev = jffs2_decode_dev(buf, len);
	return 0;
}

} // namespace

int jffs2_encode_dev(u8 *buf, dev_t rdev)
{
	// Numbers that fit use two bytes: major 8, minor 1 is stored as 0x0801. Others use four, with
	// the minor split around the major: major 259, minor 300 gives 0x2c | 0x10300 | 0x100000 =
	// 0x11032c. The returned length tells the decoder which form it has.
	if (old_valid_dev(rdev)) {
		u16 v = u16(MAJOR(rdev) << 8 | MINOR(rdev));
		memcpy(buf, &v, 2);
		return 2;
	}
	u32 v = (MINOR(rdev) & 0xff) | (MAJOR(rdev) << 8) | ((MINOR(rdev) & ~0xffu) << 12);
	memcpy(buf, &v, 4);
	return 4;
}

dev_t jffs2_decode_dev(const u8 *buf, u32 len)
{
	// Reverses jffs2_encode_dev by length: 0x11032c gives major 0x10300 >> 8 = 259 and minor 0x2c
	// | 0x100 = 300. Any length other than 2 is read as four bytes, so callers check it first.
	if (len == 2) {
		u16 v;
		memcpy(&v, buf, 2);
		return MKDEV(v >> 8, v & 0xff);
	}
	u32 v;
	memcpy(&v, buf, 4);
	return MKDEV((v & 0xfff00) >> 8, (v & 0xff) | ((v >> 12) & 0xfff00));
}

void jffs2_init_inode_info(jffs2_i_info *f)
{
	// Leaves sem alone; jffs2_iget and jffs2_new_inode lock it right after this call.
	f->highest_version = 0;
	f->fragtree = RB_ROOT;
	f->metadata = nullptr;
	f->dirents = nullptr;
	f->target = nullptr;
	f->inocache = nullptr;
	f->flags = 0;
	f->user_compr = 0;
}

inode *jffs2_iget(super_block *sb, unsigned long ino)
{
	inode *i = iget_locked(sb, ino);
	if (!i)
		return ERR_PTR<inode>(-ENOMEM);
	// An inode already in the cache is complete and is returned with the reference just taken;
	// only one marked I_NEW still has to be filled below.
	if (!(i->i_state & I_NEW))
		return i;

	jffs2_i_info *f = jffs2_inode_info(i);
	jffs2_fs_info *c = jffs2_sb_info(sb);
	jffs2_init_inode_info(f);
	mutex_lock(&f->sem);

	jffs2_raw_inode latest_node;
	int ret = jffs2_do_read_inode(c, f, u32(ino), &latest_node);
	if (ret)
		goto error;

	fill_from_node(i, &latest_node, f->inocache);
	i->i_mapping->nrpages = 0;
	switch (i->i_mode & S_IFMT) {
	case S_IFLNK:
		i->i_op = &jffs2_symlink_inode_operations;
		break;
	case S_IFDIR:
		// The stored field is no link count for directories, so the count comes from the entries
		// that jffs2_do_read_inode has put in the list.
		set_nlink(i, dir_nlink(f, ino));
		i->i_op = &jffs2_dir_inode_operations;
		i->i_fop = &jffs2_dir_operations;
		break;
	case S_IFREG:
		i->i_op = &jffs2_file_inode_operations;
		i->i_fop = &jffs2_file_operations;
		i->i_mapping->a_ops = &jffs2_file_address_operations;
		i->i_mapping->nrpages = 0;
		break;
	case S_IFBLK:
	case S_IFCHR:
		// Must come before init_special_inode, which is given i_rdev; sockets and pipes join below
		// with no number to read.
		ret = read_device(c, f, i);
		if (ret)
			goto error_io;
		[[fallthrough]];
	case S_IFSOCK:
	case S_IFIFO:
		i->i_op = &jffs2_file_inode_operations;
		init_special_inode(i, i->i_mode, i->i_rdev);
		break;
	default:
		pr_warn("jffs2: %s(): Bogus i_mode %o for ino %lu\n", __func__, unsigned(i->i_mode), ino);
	}
	mutex_unlock(&f->sem);
	// Lets go of those waiting for this inode, so it comes after all the fields and operations are
	// set.
	unlock_new_inode(i);
	return i;

error_io:
	mutex_unlock(&f->sem);
	jffs2_do_clear_inode(c, f);
	iget_failed(i);
	return ERR_PTR<inode>(ret);
error:
	/* Some failed reads have let go of sem already, to clear the inode. */
	if (mutex_is_locked(&f->sem))
		mutex_unlock(&f->sem);
	iget_failed(i);
	return ERR_PTR<inode>(ret);
}

// Writes one inode node holding the full set of attributes, taking each from iattr when its valid
// bit is set and from the inode otherwise. Returns 0 or a negative error.
int jffs2_do_setattr(inode *i, attr_change *iattr)
{
	jffs2_i_info *f = jffs2_inode_info(i);
	jffs2_fs_info *c = jffs2_sb_info(i->i_sb);
	u8 devbuf[4];
	u8 *mdata = nullptr;
	u32 mdatalen = 0;
	int ret;

	// Devices and symlinks keep their number or target as the payload of the metadata node. The
	// new node replaces that one, so the payload has to be carried over.
	if (S_ISBLK(i->i_mode) || S_ISCHR(i->i_mode)) {
		mdatalen = u32(jffs2_encode_dev(devbuf, i->i_rdev));
		mdata = devbuf;
	} else if (S_ISLNK(i->i_mode)) {
		mutex_lock(&f->sem);
		mdatalen = f->metadata ? f->metadata->size : 0;
		// An empty target still asks for one byte, so that a null result can only mean a failed
		// allocation.
		mdata = static_cast<u8 *>(kmalloc(mdatalen ? mdatalen : 1, GFP_USER));
		if (!mdata) {
			mutex_unlock(&f->sem);
			return -ENOMEM;
		}
		ret = mdatalen ? jffs2_read_dnode(c, f, f->metadata, mdata, 0, mdatalen) : 0;
		mutex_unlock(&f->sem);
		if (ret) {
			kfree(mdata);
			return ret;
		}
	}
	auto free_mdata = [&]() {
		if (S_ISLNK(i->i_mode))
			kfree(mdata);
	};

	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri) {
		free_mdata();
		return -ENOMEM;
	}
	u32 alloclen;
	// Comes before sem is taken: reserving can run the collector, which locks sem on the inode it
	// works on, perhaps this very one.
	ret = jffs2_reserve_space(c, sizeof(*ri) + mdatalen, &alloclen, JFFS2_ALLOC_NORMAL,
				  JFFS2_SUM_INODE_SIZE);
	if (ret) {
		jffs2_free_raw_inode(ri);
		free_mdata();
		return ret;
	}

	mutex_lock(&f->sem);
	unsigned ivalid = iattr->valid;
	memset(ri, 0, sizeof(*ri));
	ri->magic = JFFS2_MAGIC;
	ri->nodetype = JFFS2_NODETYPE_INODE;
	ri->totlen = sizeof(*ri) + mdatalen;
	ri->hdr_crc = crc32_le(0, ri, 8);
	ri->ino = u32(i->i_ino);
	// The higher version makes this node win over the older ones when the inode is next read from
	// the flash.
	ri->version = ++f->highest_version;
	ri->uid = u16((ivalid & ATTR_UID) ? iattr->uid : i->i_uid);
	ri->gid = u16((ivalid & ATTR_GID) ? iattr->gid : i->i_gid);
	ri->mode = (ivalid & ATTR_MODE) ? iattr->mode : i->i_mode;
	ri->file_size = u32((ivalid & ATTR_SIZE) ? iattr->size : i->i_size);
	ri->atime = u32((ivalid & ATTR_ATIME) ? iattr->atime.tv_sec : i->i_atime.tv_sec);
	ri->mtime = u32((ivalid & ATTR_MTIME) ? iattr->mtime.tv_sec : i->i_mtime.tv_sec);
	ri->ctime = u32((ivalid & ATTR_CTIME) ? iattr->ctime.tv_sec : i->i_ctime.tv_sec);
	ri->offset = 0;
	ri->csize = ri->dsize = mdatalen;
	ri->compr = JFFS2_COMPR_NONE;
	if ((ivalid & ATTR_SIZE) && i->i_size < iattr->size) {
		/* Growing: a hole from the old end to the new one. */
		ri->compr = JFFS2_COMPR_ZERO;
		// Growing from 1000 to 5000 bytes records offset 1000 and dsize 4000.
		ri->dsize = u32(iattr->size - i->i_size);
		ri->offset = u32(i->i_size);
	} else if ((ivalid & ATTR_SIZE) && !iattr->size) {
		/* Truncating to nothing: this node must outlive every data node. */
	}
	ri->node_crc = crc32_le(0, ri, sizeof(*ri) - 8);
	ri->data_crc = mdatalen ? crc32_le(0, mdata, mdatalen) : 0;

	// Emptying a file frees space, so it draws on the deletion class of the reserve and can still
	// go through when the flash is nearly full.
	int mode = ((ivalid & ATTR_SIZE) && !iattr->size) ? JFFS2_ALLOC_DELETION : JFFS2_ALLOC_NORMAL;
	jffs2_full_dnode *new_metadata = jffs2_write_dnode(c, f, ri, mdata, mdatalen, mode);
	free_mdata();
	if (IS_ERR(new_metadata)) {
		if (!jffs2_reservation_lost(new_metadata))
			jffs2_complete_reservation(c);
		jffs2_free_raw_inode(ri);
		mutex_unlock(&f->sem);
		return jffs2_write_error(new_metadata);
	}

	// Worked out once, while i_size still has the old value; the answer is needed again further
	// down.
	bool grows = (ivalid & ATTR_SIZE) && i->i_size < iattr->size;
	if (grows) {
		/* A hole the tree cannot take is not kept on the flash either: nothing changes. */
		ret = jffs2_add_full_dnode_to_inode(c, f, new_metadata);
		if (ret) {
			jffs2_mark_node_obsolete(c, new_metadata->ref);
			jffs2_free_full_dnode(new_metadata);
			jffs2_free_raw_inode(ri);
			mutex_unlock(&f->sem);
			jffs2_complete_reservation(c);
			return ret;
		}
	}

	i->i_atime = { long(ri->atime), 0 };
	i->i_mtime = { long(ri->mtime), 0 };
	i->i_ctime = { long(ri->ctime), 0 };
	i->i_mode = u16(ri->mode);
	i->i_uid = ri->uid;
	i->i_gid = ri->gid;

	jffs2_full_dnode *old_metadata = f->metadata;
	// The fragments past the new end go while sem is held; i_size and the cached pages follow once
	// it has been released.
	if ((ivalid & ATTR_SIZE) && i->i_size > iattr->size)
		jffs2_truncate_fragtree(c, &f->fragtree, u32(iattr->size));

	if (grows) {
		i->i_size = iattr->size;
		i->i_blocks = u64((i->i_size + 511) >> 9);
		// A growing node is now a hole in the fragment tree, where its reference is kept. Listing
		// it as metadata as well would give it two owners.
		f->metadata = nullptr;
	} else {
		f->metadata = new_metadata;
	}
	// The old node is retired only after its successor is on the flash, so a power cut in between
	// leaves at least one valid copy.
	if (old_metadata) {
		jffs2_mark_node_obsolete(c, old_metadata->ref);
		jffs2_free_full_dnode(old_metadata);
	}
	jffs2_free_raw_inode(ri);
	mutex_unlock(&f->sem);
	jffs2_complete_reservation(c);

	/* Outside sem: page reads wait for it. */
	if ((ivalid & ATTR_SIZE) && i->i_size > iattr->size) {
		// Works because i_size still holds the old value on this path; it is changed here,
		// together with the page cache.
		truncate_setsize(i, iattr->size);
		i->i_blocks = u64((i->i_size + 511) >> 9);
	}
	return 0;
}

int jffs2_setattr(dentry *d, attr_change *iattr)
{
	// Permissions and limits are checked before anything is written.
	int ret = inode_change_ok(d->d_inode, iattr);
	if (ret)
		return ret;
	return jffs2_do_setattr(d->d_inode, iattr);
}

int jffs2_statfs(dentry *d, kstatfs *buf)
{
	jffs2_fs_info *c = jffs2_sb_info(d->d_sb);
	buf->f_type = JFFS2_SUPER_MAGIC;
	buf->f_bsize = 1 << PAGE_SHIFT;
	buf->f_blocks = c->flash_size >> PAGE_SHIFT;
	buf->f_files = 0;
	buf->f_ffree = 0;
	buf->f_namelen = JFFS2_MAX_NAME_LEN;
	buf->f_fsid[0] = s32(JFFS2_SUPER_MAGIC);
	buf->f_fsid[1] = c->mtd->index;

	// Dirty space counts as available because collection can win it back; the blocks held for
	// writing do not. With 300 KiB dirty, 200 KiB free and 5 reserved blocks of 64 KiB, 180 KiB
	// remain, or 45 pages of 4 KiB. The sum is signed so that a shortage becomes 0 and does not
	// wrap.
	s64 avail = s64(c->dirty_size) + c->free_size - s64(c->write_reserve_blocks) * c->sector_size;
	if (avail < 0)
		avail = 0;
	buf->f_bavail = buf->f_bfree = u64(avail) >> PAGE_SHIFT;
	return 0;
}

void jffs2_evict_inode(inode *i)
{
	jffs2_fs_info *c = jffs2_sb_info(i->i_sb);
	jffs2_i_info *f = jffs2_inode_info(i);
	// The pages go first, while the inode's fragment tree still exists; the private part is torn
	// down last.
	truncate_inode_pages(&i->i_data, 0);
	clear_inode(i);
	jffs2_do_clear_inode(c, f);
}

void jffs2_dirty_inode(inode *i, int flags)
{
	// Changes that do not set this state bit, such as a pure access time update, cause no flash
	// write.
	if (!(i->i_state & I_DIRTY_DATASYNC))
		return;
	(void)flags;
	attr_change iattr = {};
	// ATTR_SIZE is left out, so the new node repeats the present size and the fragment tree is not
	// touched.
	iattr.valid = ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_ATIME | ATTR_MTIME | ATTR_CTIME;
	iattr.mode = i->i_mode;
	iattr.uid = i->i_uid;
	iattr.gid = i->i_gid;
	iattr.atime = i->i_atime;
	iattr.mtime = i->i_mtime;
	iattr.ctime = i->i_ctime;
	jffs2_do_setattr(i, &iattr);
}

int jffs2_remount_fs(super_block *sb, int *flags, char *data)
{
	jffs2_fs_info *c = jffs2_sb_info(sb);
	int ret = jffs2_parse_options(c, data);
	if (ret)
		return -EINVAL;
	if ((c->flags & JFFS2_FLAG_RO) && !(sb->s_flags & MS_RDONLY))
		return -EROFS;
	// sb->s_flags still describes the mount as it was, while *flags holds the state asked for. A
	// writable mount stops its collector and flushes the write buffer under alloc_sem, and the
	// thread is started again only if the new state is writable.
	if (!(sb->s_flags & MS_RDONLY)) {
		jffs2_stop_garbage_collect_thread(c);
		mutex_lock(&c->alloc_sem);
		jffs2_flush_wbuf_pad(c);
		mutex_unlock(&c->alloc_sem);
	}
	if (!(*flags & MS_RDONLY))
		jffs2_start_garbage_collect_thread(c);
	*flags |= MS_NOATIME;
	return 0;
}

// On success the inode comes back with its sem still locked and hashed as new, so the caller can
// go on to write its first nodes and must then release both. On failure sem is released and the
// inode dropped.
inode *jffs2_new_inode(inode *dir_i, u16 mode, jffs2_raw_inode *ri)
{
	super_block *sb = dir_i->i_sb;
	jffs2_fs_info *c = jffs2_sb_info(sb);
	inode *i = new_inode(sb);
	if (!i)
		return ERR_PTR<inode>(-ENOMEM);

	jffs2_i_info *f = jffs2_inode_info(i);
	jffs2_init_inode_info(f);
	mutex_lock(&f->sem);
	memset(ri, 0, sizeof(*ri));
	const cred *cr = current_cred();
	ri->uid = u16(cr->fsuid);
	// A setgid directory passes its group on, and its setgid bit too when the new inode is a
	// directory.
	if (dir_i->i_mode & S_ISGID) {
		ri->gid = u16(dir_i->i_gid);
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		ri->gid = u16(cr->fsgid);
	}
	ri->mode = mode;
	int ret = jffs2_do_new_inode(c, f, mode, ri);
	if (ret) {
		mutex_unlock(&f->sem);
		make_bad_inode(i);
		iput(i);
		return ERR_PTR<inode>(ret);
	}
	set_nlink(i, 1);
	// The number was placed in ri by jffs2_do_new_inode, so it cannot be read any earlier.
	i->i_ino = ri->ino;
	i->i_mode = u16(ri->mode);
	i->i_gid = ri->gid;
	i->i_uid = ri->uid;
	u32 t = now_sec();
	i->i_atime = i->i_ctime = i->i_mtime = { long(t), 0 };
	ri->atime = ri->mtime = ri->ctime = t;
	i->i_blocks = 0;
	i->i_size = 0;
	/* A refused insert leaves the inode unhashed and not new: it is only dropped. */
	if (insert_inode_locked(i) < 0) {
		mutex_unlock(&f->sem);
		make_bad_inode(i);
		iput(i);
		return ERR_PTR<inode>(-EINVAL);
	}
	return i;
}

// Each failure jumps to the label that undoes just the steps already finished; a new step needs
// its cleanup at the matching place in that chain.
int jffs2_do_fill_super(super_block *sb, void *data, int silent)
{
	jffs2_fs_info *c = jffs2_sb_info(sb);
	(void)data;
	(void)silent;

	c->flash_size = u32(c->mtd->size);
	c->sector_size = c->mtd->erasesize;
	u32 blocks = c->flash_size / c->sector_size;
	// A 1000 KiB device with 64 KiB erase blocks has 15 whole blocks, so 960 KiB are used and the
	// tail is ignored.
	if (c->flash_size % c->sector_size) {
		c->flash_size = blocks * c->sector_size;
		pr_info("jffs2: Flash size not aligned to erasesize, reducing to %dKiB\n", int(c->flash_size / 1024));
	}
	if (c->flash_size < 5 * c->sector_size) {
		pr_err("jffs2: Too few erase blocks (%d)\n", int(c->flash_size / c->sector_size));
		return -EINVAL;
	}
	c->cleanmarker_size = sizeof(jffs2_node_header);

	int ret = jffs2_flash_setup(c);
	if (ret)
		return ret;

	// The table size follows the flash size, so this has to wait until the size has been rounded.
	// Zeroed memory gives empty hash chains.
	c->inocache_hash_size = jffs2_inocache_hash_size(c->flash_size);
	c->inocache_hash = static_cast<jffs2_inode_cache **>(
		kmalloc(sizeof(jffs2_inode_cache *) * size_t(c->inocache_hash_size), GFP_KERNEL | __GFP_ZERO));
	if (!c->inocache_hash) {
		ret = -ENOMEM;
		goto out_wbuf;
	}
	ret = jffs2_do_mount_fs(c);
	if (ret)
		goto out_inohash;

	{
		// Inode 1 is the root. d_make_root consumes the inode reference even when it fails, so no
		// iput is needed on that path.
		inode *root_i = jffs2_iget(sb, 1);
		if (IS_ERR(root_i)) {
			ret = int(PTR_ERR(root_i));
			goto out_root;
		}
		sb->s_root = d_make_root(root_i);
		if (!sb->s_root) {
			ret = -ENOMEM;
			goto out_root;
		}
	}
	sb->s_maxbytes = 0xFFFFFFFF;
	sb->s_blocksize = PAGE_SIZE;
	sb->s_blocksize_bits = PAGE_SHIFT;
	sb->s_magic = JFFS2_SUPER_MAGIC;
	// Started last, since the thread works on the lists and inode caches built above.
	if (!(sb->s_flags & MS_RDONLY))
		jffs2_start_garbage_collect_thread(c);
	return 0;

out_root:
	jffs2_free_ino_caches(c);
	jffs2_free_raw_node_refs(c);
	jffs2_free_blocks(c);
	jffs2_sum_exit(c);
out_inohash:
	kfree(c->inocache_hash);
	c->inocache_hash = nullptr;
out_wbuf:
	jffs2_flash_cleanup(c);
	return ret;
}

void jffs2_gc_release_inode(jffs2_fs_info *c, jffs2_i_info *f)
{
	(void)c;
	// Gives back the reference that jffs2_gc_fetch_inode returned.
	iput(jffs2_vfs_inode(f));
}

// Has three kinds of result: the inode with a reference held, an error pointer, or null when an
// unlinked inode is not in memory. The collector takes null as nothing done for now and ends the
// pass without an error.
jffs2_i_info *jffs2_gc_fetch_inode(jffs2_fs_info *c, int inum, int unlinked)
{
	/* A filesystem record that no super block owns (the collector's own tests) has no inodes to give. */
	if (!c->sb)
		return ERR_PTR<jffs2_i_info>(-EIO);
	inode *i;
	if (unlinked) {
		// Only looks in the cache: an inode without links must not be read in from the flash again
		// just to move its node.
		i = ilookup(c->sb, unsigned(inum));
		if (!i) {
			jffs2_inode_cache *ic = jffs2_get_ino_cache(c, u32(inum));
			if (ic && ic->state != JFFS2_INO_CHECKED_ABSENT) {
				/* Being evicted: wait once for its state to move, then let the caller retry. */
				DEFINE_WAIT(wait);
				prepare_to_wait(&c->inocache_wq, &wait, TASK_UNINTERRUPTIBLE);
				schedule();
				finish_wait(&c->inocache_wq, &wait);
			}
			return nullptr;
		}
	} else {
		i = jffs2_iget(c->sb, unsigned(inum));
		if (IS_ERR(i))
			return ERR_PTR<jffs2_i_info>(int(PTR_ERR(i)));
	}
	if (is_bad_inode(i)) {
		pr_notice("jffs2: Eep. read_inode() failed for ino #%u. unlinked %d\n", unsigned(inum), unlinked);
		iput(i);
		return ERR_PTR<jffs2_i_info>(-EIO);
	}
	return jffs2_inode_info(i);
}

u8 *jffs2_gc_fetch_page(jffs2_fs_info *c, jffs2_i_info *f, unsigned long offset, unsigned long *priv)
{
	(void)c;
	inode *i = jffs2_vfs_inode(f);
	/*
	 * Without waiting for the page's lock: a writer short of space collects
	 * from its write_end, holding the page it writes locked, and the node
	 * to move may lie in that very page. An up-to-date page is taken as it is.
	 */
	page *pg = read_cache_page_async(i->i_mapping, offset >> PAGE_SHIFT, jffs2_do_readpage_unlock, i);
	// The error travels inside the returned pointer, so the caller tests it with IS_ERR before
	// touching *priv, which is not set in that case.
	if (IS_ERR(pg))
		return reinterpret_cast<u8 *>(pg);
	*priv = reinterpret_cast<unsigned long>(pg);
	return static_cast<u8 *>(page_address(pg));
}

void jffs2_gc_release_page(jffs2_fs_info *c, u8 *ptr, unsigned long *priv)
{
	(void)c;
	(void)ptr;
	// *priv holds the page that the fetch stored there; this drops its reference.
	page_cache_release(reinterpret_cast<page *>(*priv));
}

namespace {

bool is_dataflash(const jffs2_fs_info *c) { return c->mtd->type == MTD_TYPE_DATAFLASH; }
bool is_nor_wbuf(const jffs2_fs_info *c)
{
	// NOR flash whose bits cannot be cleared one at a time has to be written through a buffer, so
	// it gets its own setup.
	return c->mtd->type == MTD_TYPE_NOR && !(c->mtd->flags & MTD_FLAG_BIT_WRITEABLE);
}
bool is_ubivol(const jffs2_fs_info *c) { return c->mtd->type == MTD_TYPE_UBI; }

} // namespace

int jffs2_flash_setup(jffs2_fs_info *c)
{
	// The first matching type decides, and plain NOR matches none and needs no setup.
	// jffs2_flash_cleanup tests in the same order, so a device is taken down by the partner of its
	// setup.
	if (jffs2_is_nand(c))
		return jffs2_nand_flash_setup(c);
	if (is_dataflash(c))
		return jffs2_dataflash_setup(c);
	if (is_nor_wbuf(c))
		return jffs2_nor_wbuf_flash_setup(c);
	if (is_ubivol(c))
		return jffs2_ubivol_setup(c);
	return 0;
}

void jffs2_flash_cleanup(jffs2_fs_info *c)
{
	if (jffs2_is_nand(c))
		jffs2_nand_flash_cleanup(c);
	else if (is_dataflash(c))
		jffs2_dataflash_cleanup(c);
	else if (is_nor_wbuf(c))
		jffs2_nor_wbuf_flash_cleanup(c);
	else if (is_ubivol(c))
		jffs2_ubivol_cleanup(c);
}
