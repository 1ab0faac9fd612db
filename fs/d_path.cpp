/*
 * The text of a (mount, dentry) pair, built backwards from the end of a
 * buffer by walking up the dentry tree and across mount points to a
 * chosen root, and the calls that use it: getcwd and the dname helper.
 * Every walk holds the mount tree's read side and a rename_lock write
 * section, so no name, parent or mount changes under it, and never
 * sleeps inside them.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <asm/page.h>
#include "mount.h"

/* The write position and the bytes left before it. */
struct text_end {
	char *at;
	int left;
};

static int prepend(text_end *e, const char *s, int n)
{
	e->left -= n;
	if (e->left < 0)
		return -ENAMETOOLONG;
	e->at -= n;
	memcpy(e->at, s, n);
	return 0;
}

static int prepend_name(text_end *e, const hashed_name *name)
{
	return prepend(e, reinterpret_cast<const char *>(name->name), (int)name->len);
}

/* Results of the walk besides 0 and errors: the global top was reached, in a namespace or outside any. */
static constexpr int TOP_ATTACHED = 1, TOP_DETACHED = 2;

static int prepend_path(const path *p, const path *root, text_end *e)
{
	dentry *d = p->dentry;
	mount_record *mnt = real_mount(p->mnt);
	bool slash = false;
	int error = 0;
	while (d != root->dentry || &mnt->mnt != root->mnt) {
		if (d == mnt->mnt.mnt_root || IS_ROOT(d)) {
			if (!mnt_has_parent(mnt)) {
				if (IS_ROOT(d) && (d->d_name.len != 1 || d->d_name.name[0] != '/'))
					printk(KERN_WARNING "Root dentry has weird name <%.*s>\n", (int)d->d_name.len,
					       d->d_name.name);
				if (!slash)
					error = prepend(e, "/", 1);
				if (!error)
					error = is_mounted(&mnt->mnt) ? TOP_ATTACHED : TOP_DETACHED;
				return error;
			}
			d = mnt->mnt_mountpoint;
			mnt = mnt->mnt_parent;
			continue;
		}
		error = prepend_name(e, &d->d_name);
		if (!error)
			error = prepend(e, "/", 1);
		if (error)
			return error;
		slash = true;
		d = d->d_parent;
	}
	return slash ? 0 : prepend(e, "/", 1);
}

/* The NUL that ends every text. A zero-length buffer fails here rather than being written before. */
static int prepend_nul(text_end *e) { return prepend(e, "", 1); }

/* Texts are built inside these. */
struct tree_still {
	tree_still() { br_read_lock(&vfsmount_lock); }
	~tree_still() { br_read_unlock(&vfsmount_lock); }
};

char *d_path(const path *p, char *buf, int buflen)
{
	if (p->dentry->d_op && p->dentry->d_op->d_dname)
		return p->dentry->d_op->d_dname(p->dentry, buf, buflen);
	path root;
	get_fs_root(get_current()->fs, &root);
	text_end e = { buf + buflen, buflen };
	int error;
	{
		tree_still t;
		guard<seqcount_write> g(&rename_lock);
		error = prepend_nul(&e);
		if (!error && d_unlinked(p->dentry))
			error = prepend(&e, " (deleted)", 10);
		if (!error)
			error = prepend_path(p, &root, &e);
	}
	path_put(&root);
	return error < 0 ? ERR_PTR<char>(error) : e.at;
}

/* The NUL and the walk to root, with the tree held still. */
static int walk_text(const path *p, const path *root, text_end *e)
{
	tree_still t;
	guard<seqcount_write> g(&rename_lock);
	int error = prepend_nul(e);
	return error ? error : prepend_path(p, root, e);
}

char *__d_path(const path *p, const path *root, char *buf, int buflen)
{
	text_end e = { buf + buflen, buflen };
	int error = walk_text(p, root, &e);
	if (error < 0)
		return ERR_PTR<char>(error);
	return error ? nullptr : e.at;
}

char *d_absolute_path(const path *p, char *buf, int buflen)
{
	path none = {};
	text_end e = { buf + buflen, buflen };
	int error = walk_text(p, &none, &e);
	if (error == TOP_DETACHED)
		return ERR_PTR<char>(-EINVAL);
	return error < 0 ? ERR_PTR<char>(-ENAMETOOLONG) : e.at;
}

/* Inside a rename_lock write section. */
static char *__dentry_path(dentry *d, char *buf, int buflen)
{
	text_end e = { buf + buflen, buflen };
	if (prepend_nul(&e) || e.left < 1)
		return ERR_PTR<char>(-ENAMETOOLONG);
	/* A filesystem root is "/"; any name written overwrites it. */
	char *text = e.at - 1;
	*text = '/';
	while (!IS_ROOT(d)) {
		if (prepend_name(&e, &d->d_name) || prepend(&e, "/", 1))
			return ERR_PTR<char>(-ENAMETOOLONG);
		text = e.at;
		d = d->d_parent;
	}
	return text;
}

char *dentry_path_raw(dentry *d, char *buf, int buflen)
{
	guard<seqcount_write> g(&rename_lock);
	return __dentry_path(d, buf, buflen);
}

char *dentry_path(dentry *d, char *buf, int buflen)
{
	guard<seqcount_write> g(&rename_lock);
	char *marker = nullptr;
	if (d_unlinked(d)) {
		text_end e = { buf + buflen, buflen };
		if (prepend(&e, "//deleted", 10))
			return ERR_PTR<char>(-ENAMETOOLONG);
		marker = e.at;
		/* The path's NUL lands on the marker's first "/", put back after. */
		buflen = e.left + 1;
	}
	char *text = __dentry_path(d, buf, buflen);
	if (!IS_ERR(text) && marker)
		*marker = '/';
	return text;
}

char *dynamic_dname(dentry *, char *buf, int buflen, const char *fmt, ...)
{
	char temp[64];
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(temp, sizeof(temp), fmt, args) + 1;
	va_end(args);
	if (n > (int)sizeof(temp) || n > buflen)
		return ERR_PTR<char>(-ENAMETOOLONG);
	buf += buflen - n;
	memcpy(buf, temp, n);
	return buf;
}

long sys_getcwd(char *buf, unsigned long size)
{
	char *page = reinterpret_cast<char *>(__get_free_page(GFP_USER));
	if (!page)
		return -ENOMEM;
	path root, pwd;
	get_fs_root(get_current()->fs, &root);
	get_fs_pwd(get_current()->fs, &pwd);
	text_end e = { page + PAGE_SIZE, (int)PAGE_SIZE };
	long error;
	{
		tree_still t;
		guard<seqcount_write> g(&rename_lock);
		if (d_unlinked(pwd.dentry)) {
			error = -ENOENT;
		} else {
			error = prepend_nul(&e);
			if (!error)
				error = prepend_path(&pwd, &root, &e);
		}
	}
	if (error > 0)
		error = prepend(&e, "(unreachable)", 13);
	if (!error) {
		unsigned long len = page + PAGE_SIZE - e.at;
		if (len > size)
			error = -ERANGE;
		else
			error = user_write_block(buf, e.at, len) ? -EFAULT : (long)len;
	}
	path_put(&pwd);
	path_put(&root);
	free_page((unsigned long)page);
	return error;
}
