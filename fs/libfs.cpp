/*
 * The in-memory filesystems' shared operations: a directory tree that is
 * nothing but pinned dentries, read with a cursor dentry marking the
 * position among the children.
 */
#include <asm/cacheflush.h>
#include <qarno/attr.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/buffer_head.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/writeback.h>

int simple_setattr(dentry *d, attr_change *attr)
{
	inode *i = d->d_inode;
	int error = inode_change_ok(i, attr);
	if (error)
		return error;
	if (attr->valid & ATTR_SIZE)
		truncate_setsize(i, attr->size);
	setattr_copy(i, attr);
	mark_inode_dirty(i);
	return 0;
}

int simple_delete_dentry(const dentry *) { return 1; }

const dentry_operations simple_dentry_operations = {
	.d_delete = simple_delete_dentry,
};

/*
 * Every name not already cached does not exist. A superblock with dentry
 * operations of its own (rpc_pipefs) gave them at allocation: they stay.
 */
dentry *simple_lookup(inode *, dentry *d, unsigned)
{
	if (d->d_name.len > NAME_MAX)
		return ERR_PTR<dentry>(-ENAMETOOLONG);
	if (!d->d_sb->s_d_op)
		d_set_d_op(d, &simple_dentry_operations);
	d_add(d, nullptr);
	return nullptr;
}

ssize_t generic_read_dir(file *, char *, size_t, loff_t *) { return -EISDIR; }

int simple_open(inode *i, file *f)
{
	if (i->i_private)
		f->private_data = i->i_private;
	return 0;
}

int noop_fsync(file *, loff_t, loff_t, int) { return 0; }

namespace {

bool simple_positive(const dentry *d) { return d->d_inode && !d_unhashed(d); }

} // namespace

int simple_empty(dentry *d)
{
	dentry *child;
	list_for_each_entry(child, &d->d_subdirs, d_child)
		if (simple_positive(child))
			return 0;
	return 1;
}

int simple_link(dentry *old_dentry, inode *dir, dentry *d)
{
	inode *i = old_dentry->d_inode;
	i->i_ctime = dir->i_ctime = dir->i_mtime = current_kernel_time();
	inc_nlink(i);
	ihold(i);
	dget(d);
	d_instantiate(d, i);
	return 0;
}

/* Gives up the pin; the dentry goes with its last user. */
int simple_unlink(inode *dir, dentry *d)
{
	inode *i = d->d_inode;
	i->i_ctime = dir->i_ctime = dir->i_mtime = current_kernel_time();
	drop_nlink(i);
	dput(d);
	return 0;
}

int simple_rmdir(inode *dir, dentry *d)
{
	if (!simple_empty(d))
		return -ENOTEMPTY;
	drop_nlink(d->d_inode);
	simple_unlink(dir, d);
	drop_nlink(dir);
	return 0;
}

/* A directory moved takes its ".." link from old_dir to new_dir; the caller moves the dentry. */
int simple_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry)
{
	inode *i = old_dentry->d_inode;
	bool they_are_dirs = S_ISDIR(i->i_mode);
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;
	if (new_dentry->d_inode) {
		simple_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(new_dentry->d_inode);
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	old_dir->i_ctime = old_dir->i_mtime = new_dir->i_ctime = new_dir->i_mtime = i->i_ctime =
		current_kernel_time();
	return 0;
}

int dcache_dir_open(inode *, file *f)
{
	static const hashed_name cursor_name = { 0, 1, reinterpret_cast<const unsigned char *>(".") };
	f->private_data = d_alloc(f->f_path.dentry, &cursor_name);
	return f->private_data ? 0 : -ENOMEM;
}

int dcache_dir_close(inode *, file *f)
{
	dput(static_cast<dentry *>(f->private_data));
	return 0;
}

loff_t dcache_dir_lseek(file *f, loff_t offset, int whence)
{
	dentry *d = f->f_path.dentry;
	mutex_lock(&d->d_inode->i_mutex);
	switch (whence) {
	case SEEK_CUR:
		/* A sum past the largest position is refused as the negative one it would wrap to. */
		if (__builtin_add_overflow(offset, f->f_pos, &offset))
			offset = -1;
		[[fallthrough]];
	case SEEK_SET:
		if (offset >= 0)
			break;
		[[fallthrough]];
	default:
		mutex_unlock(&d->d_inode->i_mutex);
		return -EINVAL;
	}
	if (offset != f->f_pos) {
		f->f_pos = offset;
		if (f->f_pos >= 2) {
			dentry *cursor = static_cast<dentry *>(f->private_data);
			loff_t n = f->f_pos - 2;
			list_del(&cursor->d_child);
			list_head *p = d->d_subdirs.next;
			while (n && p != &d->d_subdirs) {
				if (simple_positive(list_entry(p, dentry, d_child)))
					n--;
				p = p->next;
			}
			list_add_tail(&cursor->d_child, p);
		}
	}
	mutex_unlock(&d->d_inode->i_mutex);
	return offset;
}

namespace {

unsigned char dt_type(const inode *i) { return (i->i_mode >> 12) & 15; }

} // namespace

/* Runs under the directory's i_mutex; the fill may sleep, so the cursor only moves past what it took. */
int dcache_readdir(file *f, void *dirent, filldir_t fill)
{
	dentry *d = f->f_path.dentry;
	dentry *cursor = static_cast<dentry *>(f->private_data);
	list_head *q = &cursor->d_child;
	switch (f->f_pos) {
	case 0:
		if (fill(dirent, ".", 1, f->f_pos, d->d_inode->i_ino, S_IFDIR >> 12))
			break;
		f->f_pos++;
		[[fallthrough]];
	case 1:
		if (fill(dirent, "..", 2, f->f_pos, d->d_parent->d_inode->i_ino, S_IFDIR >> 12))
			break;
		f->f_pos++;
		[[fallthrough]];
	default:
		if (f->f_pos == 2)
			list_move(q, &d->d_subdirs);
		for (list_head *p = q->next; p != &d->d_subdirs; p = p->next) {
			dentry *next = list_entry(p, dentry, d_child);
			if (!simple_positive(next))
				continue;
			if (fill(dirent, reinterpret_cast<const char *>(next->d_name.name), next->d_name.len, f->f_pos,
				 next->d_inode->i_ino, dt_type(next->d_inode)))
				return 0;
			/* The fill may have slept: p is still listed, as the directory is locked. */
			list_move(q, p);
			p = q;
			f->f_pos++;
		}
	}
	return 0;
}

const file_operations simple_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.readdir = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = noop_fsync,
};

const inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

int simple_statfs(dentry *d, kstatfs *buf)
{
	buf->f_type = d->d_sb->s_magic;
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = NAME_MAX;
	return 0;
}

const super_operations simple_super_operations = {
	.statfs = simple_statfs,
};

/* Blocks are the pages cached: all there is of such a file. */
int simple_getattr(vfsmount *, dentry *d, kstat *stat)
{
	inode *i = d->d_inode;
	generic_fillattr(i, stat);
	stat->blocks = i->i_mapping->nrpages << (PAGE_SHIFT - 9);
	return 0;
}

int simple_fill_super(super_block *s, unsigned long magic, const tree_descr *files)
{
	s->s_blocksize = 4096;
	s->s_blocksize_bits = 12;
	s->s_magic = magic;
	s->s_op = &simple_super_operations;
	s->s_time_gran = 1;

	inode *root = new_inode(s);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0755;
	root->i_atime = root->i_mtime = root->i_ctime = current_kernel_time();
	root->i_op = &simple_dir_inode_operations;
	root->i_fop = &simple_dir_operations;
	set_nlink(root, 2);
	dentry *rootd = d_make_root(root);
	if (!rootd)
		return -ENOMEM;
	for (int i = 0; !files->name || files->name[0]; i++, files++) {
		if (!files->name)
			continue;
		/* The root has number 1. */
		if (i == 1)
			printk(KERN_WARNING "%s: %s passed in a files array"
					    "with an index of 1!\n",
			       __func__, s->s_type->name);
		dentry *d = d_alloc_name(rootd, files->name);
		if (!d)
			goto out;
		inode *in = new_inode(s);
		if (!in) {
			dput(d);
			goto out;
		}
		in->i_mode = S_IFREG | files->mode;
		in->i_atime = in->i_mtime = in->i_ctime = current_kernel_time();
		in->i_fop = files->ops;
		in->i_ino = i;
		d_add(d, in);
	}
	s->s_root = rootd;
	return 0;
out:
	d_genocide(rootd);
	shrink_dcache_parent(rootd);
	dput(rootd);
	return -ENOMEM;
}

dentry *mount_pseudo(fs_type *type, const char *name, const super_operations *ops, const dentry_operations *dops,
		     unsigned long magic)
{
	super_block *s = sget(type, nullptr, set_anon_super, MS_NOUSER, nullptr);
	if (IS_ERR(s))
		return reinterpret_cast<dentry *>(s);
	s->s_maxbytes = 0x7ffffffffffll;
	s->s_blocksize = 4096;
	s->s_blocksize_bits = 12;
	s->s_magic = magic;
	s->s_op = ops ? ops : &simple_super_operations;
	s->s_time_gran = 1;
	hashed_name d_name = { 0, (u32)strlen(name), reinterpret_cast<const unsigned char *>(name) };
	inode *root = new_inode(s);
	if (!root)
		goto enomem;
	/* Later inodes take other numbers: get_next_ino starts above 1 or iunique reserves it. */
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0600;
	root->i_atime = root->i_mtime = root->i_ctime = current_kernel_time();
	{
		dentry *d = __d_alloc(s, &d_name);
		if (!d) {
			iput(root);
			goto enomem;
		}
		d_instantiate(d, root);
		s->s_root = d;
	}
	s->s_d_op = dops;
	s->s_flags |= MS_ACTIVE;
	return dget(s->s_root);
enomem:
	deactivate_locked_super(s);
	return ERR_PTR<dentry>(-ENOMEM);
}

/* Nothing can run between a test of *mount and its store here: one processor, no preemption. */
int simple_pin_fs(fs_type *type, vfsmount **mount, int *count)
{
	vfsmount *mnt = nullptr;
	if (!*mount) {
		mnt = vfs_kern_mount(type, MS_KERNMOUNT, type->name, nullptr);
		if (IS_ERR(mnt))
			return PTR_ERR(mnt);
		if (!*mount)
			*mount = mnt;
	}
	mntget(*mount);
	++*count;
	/* The pin keeps the reference taken above; the mount's own goes (and with it a mount that lost
	 * the race to another caller's). */
	mntput(mnt);
	return 0;
}

void simple_release_fs(vfsmount **mount, int *count)
{
	vfsmount *mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	mntput(mnt);
}

int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks)
{
	if (!num_blocks)
		return 0;
	if (blocksize_bits < 9 || blocksize_bits > 12)
		return -EINVAL;
	u64 last_fs_block = num_blocks - 1;
	u64 last_fs_page = last_fs_block >> (12 - blocksize_bits);
	if (last_fs_block > ~0ull >> (blocksize_bits - 9) || last_fs_page > 0xffffffffull)
		return -EFBIG;
	return 0;
}

/* Pages of files that exist only in memory: a page never written reads as zeroes. */
int simple_readpage(file *, page *pg)
{
	memset(page_address(pg), 0, PAGE_SIZE);
	flush_dcache_page(pg);
	set_page_bit(pg, PG_uptodate);
	unlock_page(pg);
	return 0;
}

int simple_write_begin(file *, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		       void **)
{
	page *pg = grab_cache_page_write_begin(mapping, pos >> PAGE_SHIFT, flags);
	if (!pg)
		return -ENOMEM;
	*pagep = pg;
	if (!PageUptodate(pg) && len != PAGE_SIZE) {
		unsigned from = pos & (PAGE_SIZE - 1);
		char *kaddr = static_cast<char *>(page_address(pg));
		memset(kaddr, 0, from);
		memset(kaddr + from + len, 0, PAGE_SIZE - from - len);
		flush_dcache_page(pg);
	}
	return 0;
}

/* The caller holds the inode's i_mutex, so the size can grow here. */
int simple_write_end(file *, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg, void *)
{
	inode *i = mapping->host;
	loff_t last_pos = pos + copied;
	/* What a short copy left unwritten must not keep stale bytes in an up-to-date page. */
	if (copied < len) {
		unsigned from = pos & (PAGE_SIZE - 1);
		BUG_ON(from + len > PAGE_SIZE);
		memset(static_cast<char *>(page_address(pg)) + from + copied, 0, len - copied);
		flush_dcache_page(pg);
	}
	set_page_bit(pg, PG_uptodate);
	if (last_pos > i->i_size)
		i_size_write(i, last_pos);
	set_page_dirty(pg);
	unlock_page(pg);
	page_cache_release(pg);
	return copied;
}

/* A handle of type 1 is (inode number, generation); type 2 adds the parent's number and generation. */
dentry *generic_fh_to_dentry(super_block *sb, const u32 *fh, int fh_len, int fh_type,
			     inode *(*get_inode)(super_block *sb, u64 ino, u32 gen))
{
	if (fh_len < 2)
		return nullptr;
	inode *i = nullptr;
	if (fh_type == FILEID_INO32_GEN || fh_type == FILEID_INO32_GEN_PARENT)
		i = get_inode(sb, fh[0], fh[1]);
	return d_obtain_alias(i);
}

dentry *generic_fh_to_parent(super_block *sb, const u32 *fh, int fh_len, int fh_type,
			     inode *(*get_inode)(super_block *sb, u64 ino, u32 gen))
{
	if (fh_len <= 2)
		return nullptr;
	inode *i = nullptr;
	if (fh_type == FILEID_INO32_GEN_PARENT)
		i = get_inode(sb, fh[2], fh_len > 3 ? fh[3] : 0);
	return d_obtain_alias(i);
}

int generic_file_fsync(file *f, loff_t start, loff_t end, int datasync)
{
	inode *i = f->f_mapping->host;
	int err = filemap_write_and_wait_range(i->i_mapping, start, end);
	if (err)
		return err;
	mutex_lock(&i->i_mutex);
	int ret = sync_mapping_buffers(i->i_mapping);
	/* A data sync skips an inode whose only change is its times. */
	if ((i->i_state & I_DIRTY) && (!datasync || (i->i_state & I_DIRTY_DATASYNC))) {
		err = sync_inode_metadata(i, 1);
		if (!ret)
			ret = err;
	}
	mutex_unlock(&i->i_mutex);
	return ret;
}
