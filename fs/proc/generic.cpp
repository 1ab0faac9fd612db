/*
 * The /proc entry tree: creation under a parent or a path below it,
 * lookup and listing of an entry directory, removal that waits for the
 * calls inside an entry's operations, and the old page read interface.
 */
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/gfp.h>
#include <qarno/idr.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/namei.h>
#include <qarno/attr.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/mm.h>
#include "internal.h"

#define PROC_WARN(fmt, ...) warn_slowpath_fmt(WARN_SITE("fs/proc/generic"), __LINE__, fmt, ##__VA_ARGS__)

static bool proc_match(unsigned len, const char *name, const proc_dir_entry *de)
{
	return de->namelen == len && !memcmp(name, de->name, len);
}

/* The directory the name's leading components reach (from *ret, null: /proc) and the last component. */
static int __xlate_proc_name(const char *name, proc_dir_entry **ret, const char **residual)
{
	proc_dir_entry *de = *ret ? *ret : &proc_root;
	const char *cp = name, *next;
	while ((next = strchr(cp, '/'))) {
		unsigned len = unsigned(next - cp);
		proc_dir_entry *c = de->subdir;
		while (c && !proc_match(len, cp, c))
			c = c->next;
		if (!c) {
			PROC_WARN("name '%s'\n", name);
			return -ENOENT;
		}
		de = c;
		cp = next + 1;
	}
	*residual = cp;
	*ret = de;
	return 0;
}

/*
 * Inode numbers: ids below 0x10000000 of one allocator, offset to
 * 0xf0000000. The namespaces number themselves from it too; its lock is
 * interrupt masking.
 */
static constinit ida proc_inum_ida = {};
constexpr unsigned PROC_DYNAMIC_FIRST = 0xf0000000u;

int proc_alloc_inum(unsigned *inum)
{
	int i, error;
	do {
		if (!ida_pre_get(&proc_inum_ida, GFP_KERNEL))
			return -ENOMEM;
		guard<irqsave> g;
		error = ida_get_new(&proc_inum_ida, &i);
	} while (error == -EAGAIN);
	if (error)
		return error;
	if (unsigned(i) > ~0u - PROC_DYNAMIC_FIRST) {
		guard<irqsave> g;
		ida_remove(&proc_inum_ida, i);
		return -ENOSPC;
	}
	*inum = PROC_DYNAMIC_FIRST + unsigned(i);
	return 0;
}

void proc_free_inum(unsigned inum)
{
	guard<irqsave> g;
	ida_remove(&proc_inum_ida, int(inum - PROC_DYNAMIC_FIRST));
}

void pde_put(proc_dir_entry *pde)
{
	if (__atomic_sub_fetch(&pde->count, 1, __ATOMIC_ACQ_REL))
		return;
	proc_free_inum(pde->low_ino);
	if (S_ISLNK(pde->mode))
		kfree(pde->data);
	kfree(pde);
}

/* Old interface: read_proc hooks fill a page per call; the cookie says where their text starts. */
constexpr size_t PROC_BLOCK_SIZE = PAGE_SIZE - 1024;

static ssize_t __proc_file_read(file *f, char *buf, size_t nbytes, loff_t *ppos)
{
	proc_dir_entry *dp = PDE(file_inode(f));
	loff_t pos = *ppos;
	if (pos > MAX_NON_LFS)
		return 0;
	if (nbytes > size_t(MAX_NON_LFS - pos))
		nbytes = size_t(MAX_NON_LFS - pos);
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ssize_t retval = 0;
	int eof = 0;
	while (nbytes > 0 && !eof) {
		size_t count = nbytes < PROC_BLOCK_SIZE ? nbytes : PROC_BLOCK_SIZE;
		char *start = nullptr;
		if (!dp->read_proc)
			break;
		ssize_t n = dp->read_proc(page, &start, pos, int(count), &eof, dp->data);
		if (n == 0)
			break;
		if (n < 0) {
			if (retval == 0)
				retval = n;
			break;
		}
		if (!start) {
			/* The hook wrote the file from its start. */
			if (n > ssize_t(PAGE_SIZE))
				n = PAGE_SIZE;
			n -= ssize_t(pos);
			if (n <= 0)
				break;
			if (n > ssize_t(count))
				n = ssize_t(count);
			start = page + pos;
		} else if (start < page) {
			/* start counts records consumed; the text is at the page's beginning. */
			if (n > ssize_t(PAGE_SIZE))
				n = PAGE_SIZE;
			if (n > ssize_t(count)) {
				printk(KERN_WARNING "proc_file_read: count exceeded\n");
				n = ssize_t(count); /* never past the caller's request */
			}
		} else {
			/* A cookie past the page leaves nothing to copy. */
			ssize_t room = start < page + PAGE_SIZE ? ssize_t(PAGE_SIZE - (start - page)) : 0;
			if (n > room)
				n = room;
			if (n > ssize_t(count))
				n = ssize_t(count);
			if (n <= 0)
				break;
		}
		n -= ssize_t(user_write_block(buf, start < page ? page : start, size_t(n)));
		if (n == 0) {
			if (retval == 0)
				retval = -EFAULT;
			break;
		}
		*ppos += start < page ? (unsigned long)start : size_t(n);
		pos = *ppos;
		nbytes -= size_t(n);
		buf += n;
		retval += n;
	}
	free_page((unsigned long)page);
	return retval;
}

/* Counts a running user unless removal began: false when it did. */
bool pde_users_inc(proc_dir_entry *pde)
{
	if (!pde->proc_fops)
		return false;
	pde->pde_users++;
	return true;
}

void pde_users_dec(proc_dir_entry *pde)
{
	if (--pde->pde_users == 0 && pde->pde_unload_completion)
		complete(pde->pde_unload_completion);
}

static ssize_t proc_file_read(file *f, char *buf, size_t nbytes, loff_t *ppos)
{
	proc_dir_entry *pde = PDE(file_inode(f));
	if (!pde_users_inc(pde))
		return -EIO;
	ssize_t rv = __proc_file_read(f, buf, nbytes, ppos);
	pde_users_dec(pde);
	return rv;
}

static ssize_t proc_file_write(file *f, const char *buffer, size_t count, loff_t *)
{
	proc_dir_entry *pde = PDE(file_inode(f));
	if (!pde->write_proc || !pde_users_inc(pde))
		return -EIO;
	ssize_t rv = pde->write_proc(f, buffer, count, pde->data);
	pde_users_dec(pde);
	return rv;
}

static loff_t proc_file_lseek(file *f, loff_t offset, int orig)
{
	if (orig == SEEK_CUR) {
		/* A sum past every offset is outside the file too. */
		if (__builtin_add_overflow(offset, f->f_pos, &offset))
			return -EINVAL;
	} else if (orig != SEEK_SET) {
		return -EINVAL;
	}
	if (offset < 0 || offset > MAX_NON_LFS)
		return -EINVAL;
	f->f_pos = offset;
	return offset;
}

static int proc_notify_change(dentry *d, attr_change *iattr)
{
	inode *i = d->d_inode;
	proc_dir_entry *de = PDE(i);
	int error = inode_change_ok(i, iattr);
	if (error)
		return error;
	setattr_copy(i, iattr);
	mark_inode_dirty(i);
	de->uid = i->i_uid;
	de->gid = i->i_gid;
	de->mode = i->i_mode;
	return 0;
}

static int proc_getattr(vfsmount *, dentry *d, kstat *stat)
{
	inode *i = d->d_inode;
	proc_dir_entry *de = PDE(i);
	if (de && de->nlink)
		set_nlink(i, de->nlink);
	generic_fillattr(i, stat);
	return 0;
}

static void *proc_follow_link(dentry *d, walk_state *nd)
{
	nd_set_link(nd, (char *)PDE(d->d_inode)->data);
	return nullptr;
}

static int proc_delete_dentry(const dentry *) { return 1; }

static constinit const file_operations proc_file_operations = {
	.llseek = proc_file_lseek,
	.read = proc_file_read,
	.write = proc_file_write,
};
static constinit const inode_operations proc_file_inode_operations = { .setattr = proc_notify_change };
static constinit const inode_operations proc_link_inode_operations = {
	.follow_link = proc_follow_link,
	.readlink = generic_readlink,
};
static constinit const dentry_operations proc_dentry_operations = { .d_delete = proc_delete_dentry };
static constinit const file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = proc_readdir,
};
static constinit const inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.setattr = proc_notify_change,
	.getattr = proc_getattr,
};

dentry *proc_lookup_de(proc_dir_entry *de, inode *dir, dentry *d)
{
	for (proc_dir_entry *c = de->subdir; c; c = c->next) {
		if (!proc_match(d->d_name.len, (const char *)d->d_name.name, c))
			continue;
		__atomic_add_fetch(&c->count, 1, __ATOMIC_RELAXED);
		inode *i = proc_get_inode(dir->i_sb, c);
		if (!i)
			return ERR_PTR<dentry>(-ENOMEM);
		d_set_d_op(d, &proc_dentry_operations);
		d_add(d, i);
		return nullptr;
	}
	return ERR_PTR<dentry>(-ENOENT);
}

dentry *proc_lookup(inode *dir, dentry *d, unsigned)
{
	return proc_lookup_de(PDE(dir), dir, d);
}

int proc_readdir_de(proc_dir_entry *de, file *f, void *cookie, filldir_t fill)
{
	inode *i = file_inode(f);
	loff_t pos = f->f_pos;
	if (pos == 0) {
		if (fill(cookie, ".", 1, pos, i->i_ino, DT_DIR) < 0)
			return 0;
		f->f_pos = ++pos;
	}
	if (pos == 1) {
		if (fill(cookie, "..", 2, pos, f->f_path.dentry->d_parent->d_inode->i_ino, DT_DIR) < 0)
			return 0;
		f->f_pos = ++pos;
	}
	proc_dir_entry *c = de->subdir;
	for (loff_t n = pos - 2; c && n > 0; n--)
		c = c->next;
	while (c) {
		__atomic_add_fetch(&c->count, 1, __ATOMIC_RELAXED);
		if (fill(cookie, c->name, c->namelen, f->f_pos, c->low_ino, c->mode >> 12) < 0) {
			pde_put(c);
			return 0;
		}
		f->f_pos++;
		proc_dir_entry *next = c->next;
		pde_put(c);
		c = next;
	}
	return 1;
}

int proc_readdir(file *f, void *cookie, filldir_t fill)
{
	return proc_readdir_de(PDE(file_inode(f)), f, cookie, fill);
}

static int proc_register(proc_dir_entry *dir, proc_dir_entry *dp)
{
	int error = proc_alloc_inum(&dp->low_ino);
	if (error)
		return error;
	if (S_ISDIR(dp->mode)) {
		if (!dp->proc_iops) {
			dp->proc_fops = &proc_dir_operations;
			dp->proc_iops = &proc_dir_inode_operations;
		}
		dir->nlink++;
	} else if (S_ISLNK(dp->mode)) {
		if (!dp->proc_iops)
			dp->proc_iops = &proc_link_inode_operations;
	} else if (S_ISREG(dp->mode)) {
		if (!dp->proc_fops)
			dp->proc_fops = &proc_file_operations;
		if (!dp->proc_iops)
			dp->proc_iops = &proc_file_inode_operations;
	}
	for (proc_dir_entry *c = dir->subdir; c; c = c->next)
		if (proc_match(dp->namelen, dp->name, c)) {
			PROC_WARN("proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
			break;
		}
	dp->next = dir->subdir;
	dp->parent = dir;
	dir->subdir = dp;
	return 0;
}

static proc_dir_entry *__proc_create(proc_dir_entry **parent, const char *name, u16 mode, unsigned nlink)
{
	const char *fn;
	if (!name || !*name || __xlate_proc_name(name, parent, &fn) || !*fn || strchr(fn, '/'))
		return nullptr;
	size_t len = strlen(fn);
	if (len > 255)
		return nullptr;
	auto *ent = (proc_dir_entry *)kmalloc(sizeof(proc_dir_entry) + len + 1, GFP_KERNEL | __GFP_ZERO);
	if (!ent)
		return nullptr;
	memcpy(ent->name, fn, len + 1);
	ent->namelen = u8(len);
	ent->mode = mode;
	ent->nlink = nlink;
	ent->count = 1;
	INIT_LIST_HEAD(&ent->pde_openers);
	return ent;
}

/* Registers ent below parent, or frees the record (its data stays the caller's): the entry or null. */
static proc_dir_entry *register_or_free(proc_dir_entry *parent, proc_dir_entry *ent)
{
	if (ent && proc_register(parent, ent)) {
		kfree(ent);
		return nullptr;
	}
	return ent;
}

/* The mode rules of creation: directories default to 0555, everything else to a 0444 regular file. */
static u16 creation_mode(u16 mode, unsigned *nlink)
{
	if (S_ISDIR(mode)) {
		if (!(mode & 07777))
			mode |= 0555;
		*nlink = 2;
		return mode;
	}
	if (!(mode & S_IFMT))
		mode |= S_IFREG;
	if (!(mode & 07777))
		mode |= 0444;
	*nlink = 1;
	return mode;
}

proc_dir_entry *proc_create_data(const char *name, u16 mode, proc_dir_entry *parent, const file_operations *fops,
				 void *data)
{
	unsigned nlink;
	mode = creation_mode(mode, &nlink);
	proc_dir_entry *ent = __proc_create(&parent, name, mode, nlink);
	if (ent) {
		ent->proc_fops = fops;
		ent->data = data;
	}
	return register_or_free(parent, ent);
}

proc_dir_entry *create_proc_entry(const char *name, u16 mode, proc_dir_entry *parent)
{
	return proc_create_data(name, mode, parent, nullptr, nullptr);
}

proc_dir_entry *proc_mkdir_mode(const char *name, u16 mode, proc_dir_entry *parent)
{
	proc_dir_entry *ent = __proc_create(&parent, name, S_IFDIR | mode, 2);
	return register_or_free(parent, ent);
}

proc_dir_entry *proc_mkdir(const char *name, proc_dir_entry *parent)
{
	return proc_mkdir_mode(name, 0555, parent);
}

proc_dir_entry *proc_net_mkdir(net *ns, const char *name, proc_dir_entry *parent)
{
	proc_dir_entry *ent = __proc_create(&parent, name, S_IFDIR | 0555, 2);
	if (ent)
		ent->data = ns;
	return register_or_free(parent, ent);
}

proc_dir_entry *proc_symlink(const char *name, proc_dir_entry *parent, const char *target)
{
	proc_dir_entry *ent = __proc_create(&parent, name, S_IFLNK | 0777, 1);
	if (!ent)
		return nullptr;
	size_t len = strlen(target);
	ent->data = kmalloc(len + 1, GFP_KERNEL);
	if (!ent->data) {
		kfree(ent);
		return nullptr;
	}
	memcpy(ent->data, target, len + 1);
	ent->size = loff_t(len);
	void *copy = ent->data;
	ent = register_or_free(parent, ent);
	if (!ent)
		kfree(copy);
	return ent;
}

/* Stops new calls, waits for the running ones and releases the files still open. */
static void entry_rundown(proc_dir_entry *de)
{
	de->proc_fops = nullptr;
	if (de->pde_users > 0) {
		DECLARE_COMPLETION(c);
		completion *wait = de->pde_unload_completion;
		if (!wait)
			wait = de->pde_unload_completion = &c;
		wait_for_completion(wait);
	}
	while (!list_empty(&de->pde_openers)) {
		proc_entry_opener *o = list_first_entry(&de->pde_openers, proc_entry_opener, lh);
		list_del(&o->lh);
		o->release(o->ino, o->f);
		kfree(o);
	}
}

/* Unlinks the child named fn of parent: the entry, or null when there is none. */
static proc_dir_entry *unlink_child(proc_dir_entry *parent, const char *fn)
{
	unsigned len = unsigned(strlen(fn));
	for (proc_dir_entry **p = &parent->subdir; *p; p = &(*p)->next)
		if (proc_match(len, fn, *p)) {
			proc_dir_entry *de = *p;
			*p = de->next;
			de->next = nullptr;
			return de;
		}
	return nullptr;
}

void remove_proc_entry(const char *name, proc_dir_entry *parent)
{
	const char *fn = name;
	if (__xlate_proc_name(name, &parent, &fn))
		return;
	proc_dir_entry *de = unlink_child(parent, fn);
	if (!de) {
		PROC_WARN("name '%s'\n", name);
		return;
	}
	entry_rundown(de);
	if (S_ISDIR(de->mode))
		parent->nlink--;
	de->nlink = 0;
	if (de->subdir)
		PROC_WARN("%s: removing non-empty directory '%s/%s', leaking at least '%s'\n", __func__,
			  de->parent->name, de->name, de->subdir->name);
	pde_put(de);
}

int remove_proc_subtree(const char *name, proc_dir_entry *parent)
{
	const char *fn = name;
	if (__xlate_proc_name(name, &parent, &fn))
		return -ENOENT;
	proc_dir_entry *root = unlink_child(parent, fn), *de = root;
	if (!root)
		return -ENOENT;
	for (;;) {
		while (de->subdir) {
			proc_dir_entry *next = de->subdir;
			de->subdir = next->next;
			next->next = nullptr;
			de = next;
		}
		entry_rundown(de);
		proc_dir_entry *up = de->parent;
		if (S_ISDIR(de->mode))
			up->nlink--;
		de->nlink = 0;
		if (de == root)
			break;
		pde_put(de);
		de = up;
	}
	pde_put(root);
	return 0;
}
