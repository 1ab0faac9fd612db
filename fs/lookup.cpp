/*
 * The lookup entry points: a whole path, a parent, a path below a given
 * root, a name about to be created, one name in a locked directory. Each
 * runs the walk lock-free first, again in reference mode on -ECHILD, and
 * once more revalidating on -ESTALE.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/sched.h>

#include "walk.h"
#include "file_internal.h"

static int lookup_last(walk_state *nd, path *p)
{
	if (nd->last_type == LAST_NORM && nd->last.name[nd->last.len])
		nd->flags |= WALK_FOLLOW | WALK_DIRECTORY;
	nd->flags &= ~WALK_PARENT;
	return walk_component(nd, p, nd->flags & WALK_FOLLOW);
}

static int path_lookupat(int dfd, const char *name, unsigned flags, walk_state *nd)
{
	file *base;
	int err = path_init(dfd, name, flags | WALK_PARENT, nd, &base);
	if (err)
		return err;
	current->total_link_count = 0;
	err = link_path_walk(name, nd);
	if (!err && !(flags & WALK_PARENT)) {
		path p;
		err = lookup_last(nd, &p);
		while (err > 0) {
			path link = p;
			void *cookie;
			err = may_follow_link(&link, nd);
			if (err)
				break;
			nd->flags |= WALK_PARENT;
			err = follow_link(&link, nd, &cookie);
			if (err)
				break;
			err = lookup_last(nd, &p);
			put_link(nd, &link, cookie);
		}
	}
	if (!err)
		err = complete_walk(nd);
	if (!err && (nd->flags & WALK_DIRECTORY) && !can_lookup(nd->inode)) {
		path_put(&nd->path);
		err = -ENOTDIR;
	}
	walk_release_start(nd, base);
	return err;
}

int filename_lookup(int dfd, filename *name, unsigned flags, walk_state *nd)
{
	int ret = path_lookupat(dfd, name->name, flags | WALK_RCU, nd);
	if (ret == -ECHILD)
		ret = path_lookupat(dfd, name->name, flags, nd);
	if (ret == -ESTALE)
		ret = path_lookupat(dfd, name->name, flags | WALK_REVAL, nd);
	return ret;
}

int kern_path(const char *name, unsigned flags, path *out)
{
	filename fn = { .name = name, .uptr = nullptr, .separate = false };
	walk_state nd;
	int err = filename_lookup(AT_FDCWD, &fn, flags, &nd);
	if (!err)
		*out = nd.path;
	return err;
}

int vfs_path_lookup(dentry *dentry, vfsmount *mnt, const char *name, unsigned flags, path *out)
{
	filename fn = { .name = name, .uptr = nullptr, .separate = false };
	walk_state nd;
	nd.root.dentry = dentry;
	nd.root.mnt = mnt;
	BUG_ON(flags & WALK_PARENT);
	int err = filename_lookup(AT_FDCWD, &fn, flags | WALK_ROOT, &nd);
	if (!err)
		*out = nd.path;
	return err;
}

int user_path_at_empty(int dfd, const char *uname, unsigned flags, path *out, int *empty)
{
	filename *fn = getname_flags(uname, flags, empty);
	if (IS_ERR(fn))
		return (int)PTR_ERR(fn);
	BUG_ON(flags & WALK_PARENT);
	walk_state nd;
	int err = filename_lookup(dfd, fn, flags, &nd);
	final_putname(fn);
	if (!err)
		*out = nd.path;
	return err;
}

int user_path_at(int dfd, const char *uname, unsigned flags, path *out)
{
	return user_path_at_empty(dfd, uname, flags, out, nullptr);
}

dentry *kern_path_locked(const char *name, path *out)
{
	filename fn = { .name = name, .uptr = nullptr, .separate = false };
	walk_state nd;
	int err = filename_lookup(AT_FDCWD, &fn, WALK_PARENT, &nd);
	if (err)
		return ERR_PTR<dentry>(err);
	if (nd.last_type != LAST_NORM) {
		path_put(&nd.path);
		return ERR_PTR<dentry>(-EINVAL);
	}
	mutex_lock(&nd.path.dentry->d_inode->i_mutex);
	dentry *d = __lookup_hash(&nd.last, nd.path.dentry, 0);
	if (IS_ERR(d)) {
		mutex_unlock(&nd.path.dentry->d_inode->i_mutex);
		path_put(&nd.path);
		return d;
	}
	*out = nd.path;
	return d;
}

static dentry *path_create(int dfd, filename *fn, path *out, unsigned flags)
{
	flags &= WALK_REVAL | WALK_DIRECTORY;
	walk_state nd;
	int err = filename_lookup(dfd, fn, WALK_PARENT | (flags & WALK_REVAL), &nd);
	if (err)
		return ERR_PTR<dentry>(err);
	if (nd.last_type != LAST_NORM) {
		path_put(&nd.path);
		return ERR_PTR<dentry>(-EEXIST);
	}
	nd.flags &= ~WALK_PARENT;
	nd.flags |= WALK_CREATE | WALK_EXCL;

	/* A read-only mount is reported after the existence checks. */
	int write_err = mnt_want_write(nd.path.mnt);
	inode *dir = nd.path.dentry->d_inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = __lookup_hash(&nd.last, nd.path.dentry, nd.flags);
	if (IS_ERR(d)) {
		err = (int)PTR_ERR(d);
		goto unlock;
	}
	err = -EEXIST;
	if (d->d_inode)
		goto fail;
	/* A trailing slash names a directory: only mkdir may make one. */
	err = -ENOENT;
	if (nd.last.name[nd.last.len] && !(flags & WALK_DIRECTORY))
		goto fail;
	err = write_err;
	if (err)
		goto fail;
	*out = nd.path;
	return d;
fail:
	dput(d);
unlock:
	mutex_unlock(&dir->i_mutex);
	if (!write_err)
		mnt_drop_write(nd.path.mnt);
	path_put(&nd.path);
	return ERR_PTR<dentry>(err);
}

dentry *kern_path_create(int dfd, const char *name, path *out, unsigned flags)
{
	filename fn = { .name = name, .uptr = nullptr, .separate = false };
	return path_create(dfd, &fn, out, flags);
}

dentry *user_path_create(int dfd, const char *uname, path *out, unsigned flags)
{
	filename *fn = getname(uname);
	if (IS_ERR(fn))
		return ERR_PTR<dentry>(PTR_ERR(fn));
	dentry *d = path_create(dfd, fn, out, flags);
	final_putname(fn);
	return d;
}

void done_path_create(path *p, dentry *d)
{
	dput(d);
	mutex_unlock(&p->dentry->d_inode->i_mutex);
	mnt_drop_write(p->mnt);
	path_put(p);
}

dentry *lookup_one_len(const char *name, dentry *base, int len)
{
	WARN_ON_ONCE(!mutex_is_locked(&base->d_inode->i_mutex));
	if (len <= 0)
		return ERR_PTR<dentry>(-EACCES);
	if (name[0] == '.' && (len == 1 || (len == 2 && name[1] == '.')))
		return ERR_PTR<dentry>(-EACCES);
	for (int i = 0; i < len; i++)
		if (name[i] == '/' || name[i] == '\0')
			return ERR_PTR<dentry>(-EACCES);

	hashed_name comp;
	comp.name = reinterpret_cast<const unsigned char *>(name);
	comp.len = (u32)len;
	comp.hash = full_name_hash(comp.name, comp.len);
	if (base->d_flags & DCACHE_OP_HASH) {
		int err = base->d_op->d_hash(base, base->d_inode, &comp);
		if (err < 0)
			return ERR_PTR<dentry>(err);
	}
	int err = __inode_permission(base->d_inode, PERM_EXEC);
	if (err)
		return ERR_PTR<dentry>(err);
	return __lookup_hash(&comp, base, 0);
}
