/*
 * The extended-attribute calls and the layer under them: user names and
 * values copied in with their limits, the namespace rules, the inode's
 * attribute operations under its mutex with a change event, and the
 * generic operations that dispatch on a name's prefix.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/security.h>
#include <qarno/xattr.h>
#include "stale.h"

namespace {

constexpr u32 FS_ATTRIB = 0x4;

bool has_prefix(const char *name, const char *prefix) { return !strncmp(name, prefix, strlen(prefix)); }

void fsnotify_xattr(dentry *d)
{
	inode *i = d->d_inode;
	u32 mask = FS_ATTRIB | (S_ISDIR(i->i_mode) ? FS_ISDIR : 0);
	__fsnotify_parent(nullptr, d, mask);
	fsnotify(i, mask, i, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

/* The namespace rules before the ordinary access check; mask PERM_READ or PERM_WRITE. */
int xattr_permission(inode *i, const char *name, int mask)
{
	if (mask & PERM_WRITE) {
		if (i->i_flags & (S_APPEND | S_IMMUTABLE))
			return -EPERM;
	}
	/* The filesystem decides for these. */
	if (has_prefix(name, "security.") || has_prefix(name, "system."))
		return 0;
	if (has_prefix(name, "trusted.")) {
		if (!capable(CAP_SYS_ADMIN))
			return (mask & PERM_WRITE) ? -EPERM : -ENODATA;
		return 0;
	}
	if (has_prefix(name, "user.")) {
		if (!S_ISREG(i->i_mode) && !S_ISDIR(i->i_mode))
			return (mask & PERM_WRITE) ? -EPERM : -ENODATA;
		if (S_ISDIR(i->i_mode) && (i->i_mode & S_ISVTX) && (mask & PERM_WRITE) && !inode_owner_or_capable(i))
			return -EPERM;
	}
	return inode_permission(i, mask);
}

/* A call's buffer: kmalloc first, vmalloc when memory is fragmented; freed by the allocator that gave it. */
struct call_buffer {
	void *p = nullptr;
	bool vm = false;
	bool alloc(size_t size, bool zero)
	{
		p = kmalloc(size, GFP_KERNEL | __GFP_NOWARN | (zero ? __GFP_ZERO : 0));
		if (!p) {
			p = vmalloc(size);
			vm = p != nullptr;
			if (p && zero)
				memset(p, 0, size);
		}
		return p != nullptr;
	}
	~call_buffer()
	{
		if (vm)
			vfree(p);
		else
			kfree(p);
	}
};

/* 0, -ERANGE for an empty name or one without a NUL in 255 bytes, or -EFAULT. */
int copy_name(char *kname, const char *uname)
{
	long n = user_string_copy(kname, uname, XATTR_NAME_MAX + 1);
	if (n == 0 || n == (long)XATTR_NAME_MAX + 1)
		return -ERANGE;
	return n < 0 ? (int)n : 0;
}

long setxattr(dentry *d, const char *uname, const void *uvalue, size_t size, int flags)
{
	if (flags & ~(XATTR_CREATE | XATTR_REPLACE))
		return -EINVAL;
	char kname[XATTR_NAME_MAX + 1];
	int err = copy_name(kname, uname);
	if (err)
		return err;
	call_buffer kvalue;
	if (size) {
		if (size > XATTR_SIZE_MAX)
			return -E2BIG;
		if (!kvalue.alloc(size, false))
			return -ENOMEM;
		if (user_read_block(kvalue.p, uvalue, size))
			return -EFAULT;
	}
	return vfs_setxattr(d, kname, kvalue.p, size, flags);
}

/* A value or list read into a buffer of at most max bytes and copied out; size 0 asks only for the length. */
template <typename Read> long read_out(void *ubuf, size_t size, size_t max, Read read)
{
	call_buffer kbuf;
	if (size) {
		if (size > max)
			size = max;
		if (!kbuf.alloc(size, true))
			return -ENOMEM;
	}
	ssize_t ret = read(kbuf.p, size);
	if (ret > 0 && size && user_write_block(ubuf, kbuf.p, (size_t)ret))
		return -EFAULT;
	/* No buffer could hold it. */
	return ret == -ERANGE && size >= max ? -E2BIG : ret;
}

long getxattr(dentry *d, const char *uname, void *uvalue, size_t size)
{
	char kname[XATTR_NAME_MAX + 1];
	int err = copy_name(kname, uname);
	if (err)
		return err;
	return read_out(uvalue, size, XATTR_SIZE_MAX, [&](void *buf, size_t n) { return vfs_getxattr(d, kname, buf, n); });
}

long listxattr(dentry *d, char *ulist, size_t size)
{
	return read_out(ulist, size, XATTR_LIST_MAX,
			[&](void *buf, size_t n) { return vfs_listxattr(d, static_cast<char *>(buf), n); });
}

long removexattr(dentry *d, const char *uname)
{
	char kname[XATTR_NAME_MAX + 1];
	int err = copy_name(kname, uname);
	return err ? err : vfs_removexattr(d, kname);
}

/*
 * The path forms: looked up, with write access for changes; once more,
 * revalidating, when what followed a lookup found the cache stale.
 */
template <typename Op> long on_path(const char *pathname, unsigned lookup_flags, bool writes, Op op)
{
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path p;
		long err = user_path_at(AT_FDCWD, pathname, lookup_flags | how, &p);
		if (err)
			return err;
		looked_up = true;
		err = writes ? mnt_want_write(p.mnt) : 0;
		if (!err) {
			err = op(p.dentry);
			if (writes)
				mnt_drop_write(p.mnt);
		}
		path_put(&p);
		return err;
	});
}

template <typename Op> long on_fd(int fd, bool writes, Op op)
{
	int fput_needed;
	file *f = fget_light((unsigned)fd, &fput_needed);
	if (!f)
		return -EBADF;
	long err = writes ? mnt_want_write_file(f) : 0;
	if (!err) {
		err = op(f->f_path.dentry);
		if (writes)
			mnt_drop_write_file(f);
	}
	fput_light(f, fput_needed);
	return err;
}

} // namespace

int __vfs_setxattr_noperm(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	inode *i = d->d_inode;
	if (has_prefix(name, "security."))
		i->i_flags &= ~S_NOSEC;
	if (!i->i_op->setxattr)
		return -EOPNOTSUPP;
	int err = i->i_op->setxattr(d, name, value, size, flags);
	if (!err)
		fsnotify_xattr(d);
	return err;
}

/* A change: the namespace rules, then under the inode mutex the security hook and the operation. */
template <typename Hook, typename Change> static int change_under_mutex(dentry *d, const char *name, Hook hook, Change change)
{
	inode *i = d->d_inode;
	int err = xattr_permission(i, name, PERM_WRITE);
	if (err)
		return err;
	mutex_lock(&i->i_mutex);
	err = hook();
	if (!err)
		err = change();
	mutex_unlock(&i->i_mutex);
	return err;
}

int vfs_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	return change_under_mutex(
		d, name, [&] { return cap_inode_setxattr(d, name, value, size, flags); },
		[&] { return __vfs_setxattr_noperm(d, name, value, size, flags); });
}

ssize_t xattr_getsecurity(inode *, const char *, void *, size_t) { return -EOPNOTSUPP; }

ssize_t vfs_getxattr(dentry *d, const char *name, void *value, size_t size)
{
	inode *i = d->d_inode;
	int err = xattr_permission(i, name, PERM_READ);
	if (err)
		return err;
	if (!i->i_op->getxattr)
		return -EOPNOTSUPP;
	return i->i_op->getxattr(d, name, value, size);
}

ssize_t vfs_getxattr_alloc(dentry *d, const char *name, char **xattr_value, size_t xattr_size, gfp_t flags)
{
	/* The length first, with the checks. */
	ssize_t len = vfs_getxattr(d, name, nullptr, 0);
	if (len < 0)
		return len;
	char *value = *xattr_value;
	if (!value || xattr_size < (size_t)len) {
		value = static_cast<char *>(krealloc(*xattr_value, (size_t)len + 1, flags));
		if (!value)
			return -ENOMEM;
		memset(value, 0, (size_t)len + 1);
	}
	len = d->d_inode->i_op->getxattr(d, name, value, (size_t)len);
	*xattr_value = value;
	return len;
}

int vfs_xattr_cmp(dentry *d, const char *name, const char *value, size_t size, gfp_t flags)
{
	char *stored = nullptr;
	ssize_t len = vfs_getxattr_alloc(d, name, &stored, 0, flags);
	int err = 0;
	if (len < 0)
		err = (int)len;
	else if ((size_t)len != size || memcmp(stored, value, size))
		err = -EINVAL;
	kfree(stored);
	return err;
}

ssize_t vfs_listxattr(dentry *d, char *list, size_t size)
{
	inode *i = d->d_inode;
	if (!i->i_op->listxattr)
		return 0;
	return i->i_op->listxattr(d, list, size);
}

int vfs_removexattr(dentry *d, const char *name)
{
	inode *i = d->d_inode;
	if (!i->i_op->removexattr)
		return -EOPNOTSUPP;
	int err = change_under_mutex(
		d, name, [&] { return cap_inode_removexattr(d, name); }, [&] { return i->i_op->removexattr(d, name); });
	if (!err)
		fsnotify_xattr(d);
	return err;
}

/* The generic operations: the first handler whose prefix starts the name gets the rest of it. */

static const xattr_handler *xattr_resolve_name(const xattr_handler **handlers, const char **name)
{
	if (!*name || !handlers)
		return nullptr;
	for (; *handlers; handlers++) {
		size_t n = strlen((*handlers)->prefix);
		if (!strncmp(*name, (*handlers)->prefix, n)) {
			*name += n;
			return *handlers;
		}
	}
	return nullptr;
}

ssize_t generic_getxattr(dentry *d, const char *name, void *buffer, size_t size)
{
	const xattr_handler *h = xattr_resolve_name(d->d_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->get(d, name, buffer, size, h->flags);
}

ssize_t generic_listxattr(dentry *d, char *buffer, size_t buffer_size)
{
	const xattr_handler **handlers = d->d_sb->s_xattr;
	if (!handlers)
		return 0;
	size_t size = 0;
	if (!buffer) {
		for (; *handlers; handlers++)
			size += (*handlers)->list(d, nullptr, 0, nullptr, 0, (*handlers)->flags);
		return (ssize_t)size;
	}
	char *buf = buffer;
	for (; *handlers; handlers++) {
		size_t n = (*handlers)->list(d, buf, buffer_size, nullptr, 0, (*handlers)->flags);
		if (n > buffer_size)
			return -ERANGE;
		buf += n;
		buffer_size -= n;
	}
	return buf - buffer;
}

int generic_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags)
{
	/* An empty attribute, not a removal. */
	if (size == 0)
		value = "";
	const xattr_handler *h = xattr_resolve_name(d->d_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->set(d, name, value, size, flags, h->flags);
}

int generic_removexattr(dentry *d, const char *name)
{
	const xattr_handler *h = xattr_resolve_name(d->d_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	return h->set(d, name, nullptr, 0, XATTR_REPLACE, h->flags);
}

/* The calls. */

long sys_setxattr(const char *pathname, const char *name, const void *value, size_t size, int flags)
{
	return on_path(pathname, WALK_FOLLOW, true, [&](dentry *d) { return setxattr(d, name, value, size, flags); });
}

long sys_lsetxattr(const char *pathname, const char *name, const void *value, size_t size, int flags)
{
	return on_path(pathname, 0, true, [&](dentry *d) { return setxattr(d, name, value, size, flags); });
}

long sys_fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
	return on_fd(fd, true, [&](dentry *d) { return setxattr(d, name, value, size, flags); });
}

long sys_getxattr(const char *pathname, const char *name, void *value, size_t size)
{
	return on_path(pathname, WALK_FOLLOW, false, [&](dentry *d) { return getxattr(d, name, value, size); });
}

long sys_lgetxattr(const char *pathname, const char *name, void *value, size_t size)
{
	return on_path(pathname, 0, false, [&](dentry *d) { return getxattr(d, name, value, size); });
}

long sys_fgetxattr(int fd, const char *name, void *value, size_t size)
{
	return on_fd(fd, false, [&](dentry *d) { return getxattr(d, name, value, size); });
}

long sys_listxattr(const char *pathname, char *list, size_t size)
{
	return on_path(pathname, WALK_FOLLOW, false, [&](dentry *d) { return listxattr(d, list, size); });
}

long sys_llistxattr(const char *pathname, char *list, size_t size)
{
	return on_path(pathname, 0, false, [&](dentry *d) { return listxattr(d, list, size); });
}

long sys_flistxattr(int fd, char *list, size_t size)
{
	return on_fd(fd, false, [&](dentry *d) { return listxattr(d, list, size); });
}

long sys_removexattr(const char *pathname, const char *name)
{
	return on_path(pathname, WALK_FOLLOW, true, [&](dentry *d) { return removexattr(d, name); });
}

long sys_lremovexattr(const char *pathname, const char *name)
{
	return on_path(pathname, 0, true, [&](dentry *d) { return removexattr(d, name); });
}

long sys_fremovexattr(int fd, const char *name)
{
	return on_fd(fd, true, [&](dentry *d) { return removexattr(d, name); });
}
