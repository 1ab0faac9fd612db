/*
 * Names and the path walk.
 *
 * A walk is path_init (the start: root, pwd or a descriptor's file),
 * link_path_walk (every component but the last) and the caller's
 * treatment of the last component, then complete_walk or terminate_walk.
 * The first attempt runs lock-free: it holds no references, and every
 * dentry it trusts is checked afterwards against the d_seq it sampled.
 * What cannot be done that way (a cache miss, a link, a filesystem that
 * must sleep) converts the walk in place (unlazy_walk) when nothing
 * changed, or fails with -ECHILD, and the entry points start again in
 * reference mode, where each step holds the position's references.
 *
 * Links are followed only in reference mode: nested ones (inside a name)
 * at most MAX_NESTED_LINKS deep, and at most MAX_TOTAL_LINKS in one
 * lookup, trailing ones included.
 */
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/init.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

#include "walk.h"
#include "file_internal.h"
#include "mount.h"

/* Paths. */

void path_get(const path *p)
{
	mntget(p->mnt);
	dget(p->dentry);
}

void path_put(const path *p)
{
	dput(p->dentry);
	mntput(p->mnt);
}

/* Releases a looked-up path; its mount only when the walk does not hold it. */
static void path_put_conditional(path *p, walk_state *nd)
{
	dput(p->dentry);
	if (p->mnt != nd->path.mnt)
		mntput(p->mnt);
}

void path_to_nameidata(const path *p, walk_state *nd)
{
	if (!(nd->flags & WALK_RCU)) {
		dput(nd->path.dentry);
		if (nd->path.mnt != p->mnt)
			mntput(nd->path.mnt);
	}
	nd->path.mnt = p->mnt;
	nd->path.dentry = p->dentry;
}

bool can_lookup(inode *i)
{
	if (i->i_opflags & IOP_LOOKUP)
		return true;
	if (!i->i_op || !i->i_op->lookup)
		return false;
	i->i_opflags |= IOP_LOOKUP;
	return true;
}

static bool should_follow_link(inode *i, bool follow)
{
	if (i->i_opflags & IOP_NOFOLLOW)
		return false;
	if (i->i_op && i->i_op->follow_link)
		return follow;
	i->i_opflags |= IOP_NOFOLLOW;
	return false;
}

/* The read side of a lock-free walk: RCU and the mount table's read lock, both empty here. */
static void walk_read_lock()
{
	rcu_read_lock();
	br_read_lock(&vfsmount_lock);
}

static void walk_read_unlock()
{
	br_read_unlock(&vfsmount_lock);
	rcu_read_unlock();
}

/* The mount stacked on (mnt, d), without a reference; vfsmount_lock held. */
static vfsmount *walk_mounted_here(vfsmount *mnt, dentry *d)
{
	mount_record *m = __lookup_mnt(mnt, d, 1);
	return m ? &m->mnt : nullptr;
}

/* The mount mnt is mounted on and where; false at the top of its tree. */
static bool walk_mount_parent(vfsmount *mnt, vfsmount **parent, dentry **mountpoint)
{
	mount_record *m = real_mount(mnt);
	if (!mnt_has_parent(m))
		return false;
	*parent = &m->mnt_parent->mnt;
	*mountpoint = m->mnt_mountpoint;
	return true;
}

/* The task's root, with references. */
static void set_root(walk_state *nd) { get_fs_root(current->fs, &nd->root); }

/* The task's root without references; the root dentry's sampled d_seq. */
static unsigned set_root_rcu(walk_state *nd)
{
	fs_struct *fs = current->fs;
	unsigned seq, res;
	do {
		seq = read_seqcount_begin(&fs->seq);
		nd->root = fs->root;
		res = read_seqcount_begin(&nd->root.dentry->d_seq);
	} while (read_seqcount_retry(&fs->seq, seq));
	return res;
}

/* Lock-free mode ends without the references it would need. */
static void drop_rcu(walk_state *nd)
{
	nd->flags &= ~WALK_RCU;
	if (!(nd->flags & WALK_ROOT))
		nd->root.mnt = nullptr;
	walk_read_unlock();
}

int unlazy_walk(walk_state *nd, dentry *child)
{
	fs_struct *fs = current->fs;
	dentry *parent = nd->path.dentry;
	bool want_root = nd->root.mnt && !(nd->flags & WALK_ROOT);

	if (want_root && !path_equal(&nd->root, &fs->root))
		return -ECHILD;
	if (!child) {
		if (read_seqcount_retry(&parent->d_seq, nd->seq))
			return -ECHILD;
		BUG_ON(nd->inode != parent->d_inode);
		dget(parent);
	} else {
		if (child->d_parent != parent || read_seqcount_retry(&child->d_seq, nd->seq))
			return -ECHILD;
		BUG_ON(!parent->d_count);
		dget(child);
		dget(parent);
	}
	if (want_root)
		path_get(&nd->root);
	mntget(nd->path.mnt);
	walk_read_unlock();
	nd->flags &= ~WALK_RCU;
	return 0;
}

int complete_walk(walk_state *nd)
{
	dentry *d = nd->path.dentry;
	if (nd->flags & WALK_RCU) {
		nd->flags &= ~WALK_RCU;
		if (!(nd->flags & WALK_ROOT))
			nd->root.mnt = nullptr;
		if (read_seqcount_retry(&d->d_seq, nd->seq)) {
			walk_read_unlock();
			return -ECHILD;
		}
		dget(d);
		mntget(nd->path.mnt);
		walk_read_unlock();
	}
	if (!(nd->flags & WALK_JUMPED) || !(d->d_flags & DCACHE_OP_WEAK_REVALIDATE))
		return 0;
	int status = d->d_op->d_weak_revalidate(d, nd->flags);
	if (status > 0)
		return 0;
	if (!status)
		status = -ESTALE;
	path_put(&nd->path);
	return status;
}

void terminate_walk(walk_state *nd)
{
	if (nd->flags & WALK_RCU)
		drop_rcu(nd);
	else
		path_put(&nd->path);
}

/* Mounts. */

int follow_up(path *p)
{
	vfsmount *parent;
	dentry *mountpoint;
	br_read_lock(&vfsmount_lock);
	if (!walk_mount_parent(p->mnt, &parent, &mountpoint)) {
		br_read_unlock(&vfsmount_lock);
		return 0;
	}
	mntget(parent);
	dget(mountpoint);
	br_read_unlock(&vfsmount_lock);
	dput(p->dentry);
	p->dentry = mountpoint;
	mntput(p->mnt);
	p->mnt = parent;
	return 1;
}

/* Down through everything mounted here, in reference mode. */
int follow_down_one(path *p)
{
	vfsmount *mounted = lookup_mnt(p);
	if (!mounted)
		return 0;
	dput(p->dentry);
	mntput(p->mnt);
	p->mnt = mounted;
	p->dentry = dget(mounted->mnt_root);
	return 1;
}

static void follow_mount(path *p)
{
	while (d_mountpoint(p->dentry) && follow_down_one(p))
		;
}

int follow_down(path *p)
{
	unsigned managed;
	while ((managed = p->dentry->d_flags) & (DCACHE_MOUNTED | DCACHE_NEED_AUTOMOUNT | DCACHE_MANAGE_TRANSIT)) {
		if (managed & DCACHE_MANAGE_TRANSIT) {
			int ret = p->dentry->d_op->d_manage(p->dentry, false);
			if (ret < 0)
				return ret == -EISDIR ? 0 : ret;
		}
		if (!(managed & DCACHE_MOUNTED) || !follow_down_one(p))
			break;
	}
	return 0;
}

static int follow_automount(path *p, unsigned flags, bool *need_mntput)
{
	dentry *d = p->dentry;
	if (!d->d_op || !d->d_op->d_automount)
		return -EREMOTE;
	/* A plain status lookup of the point itself does not trigger it. */
	if (!(flags & (WALK_PARENT | WALK_DIRECTORY | WALK_AUTOMOUNT | WALK_OPEN | WALK_CREATE)) && d->d_inode)
		return -EISDIR;
	if (++current->total_link_count >= MAX_TOTAL_LINKS)
		return -ELOOP;
	vfsmount *mnt = d->d_op->d_automount(p);
	if (IS_ERR(mnt)) {
		if (PTR_ERR(mnt) == -EISDIR && (flags & WALK_PARENT))
			return -EREMOTE;
		return (int)PTR_ERR(mnt);
	}
	if (!mnt)
		return 0;
	if (!*need_mntput) {
		mntget(p->mnt);
		*need_mntput = true;
	}
	int err = finish_automount(mnt, p);
	if (err == -EBUSY)
		return 0;
	if (err)
		return err;
	path_put(p);
	p->mnt = mnt;
	p->dentry = dget(mnt->mnt_root);
	return 0;
}

int follow_managed(path *p, unsigned flags)
{
	vfsmount *start = p->mnt;
	bool need_mntput = false;
	int ret = 0;
	unsigned managed;
	while ((managed = p->dentry->d_flags) & (DCACHE_MOUNTED | DCACHE_NEED_AUTOMOUNT | DCACHE_MANAGE_TRANSIT)) {
		if (managed & DCACHE_MANAGE_TRANSIT) {
			ret = p->dentry->d_op->d_manage(p->dentry, false);
			if (ret < 0)
				break;
		}
		if (managed & DCACHE_MOUNTED) {
			vfsmount *mounted = lookup_mnt(p);
			if (mounted) {
				dput(p->dentry);
				if (need_mntput)
					mntput(p->mnt);
				p->mnt = mounted;
				p->dentry = dget(mounted->mnt_root);
				need_mntput = true;
				continue;
			}
		}
		if (managed & DCACHE_NEED_AUTOMOUNT) {
			ret = follow_automount(p, flags, &need_mntput);
			if (ret < 0)
				break;
			continue;
		}
		break;
	}
	if (need_mntput && p->mnt == start)
		mntput(p->mnt);
	if (ret == -EISDIR)
		ret = 0;
	return ret < 0 ? ret : need_mntput;
}

/* Lock-free crossing; false when the walk must convert to go on. */
static bool follow_mount_rcu(walk_state *nd, path *p, inode **inodep)
{
	for (;;) {
		dentry *d = p->dentry;
		if ((d->d_flags & DCACHE_MANAGE_TRANSIT) && d->d_op->d_manage && d->d_op->d_manage(d, true) < 0)
			return false;
		if (!d_mountpoint(d))
			break;
		vfsmount *mounted = walk_mounted_here(p->mnt, d);
		if (!mounted)
			break;
		p->mnt = mounted;
		p->dentry = mounted->mnt_root;
		nd->flags |= WALK_JUMPED;
		nd->seq = read_seqcount_begin(&p->dentry->d_seq);
		*inodep = p->dentry->d_inode;
	}
	return !(p->dentry->d_flags & DCACHE_NEED_AUTOMOUNT);
}

/* "..". */

static int follow_dotdot_rcu(walk_state *nd)
{
	if (!nd->root.mnt)
		set_root_rcu(nd);
	for (;;) {
		if (path_equal(&nd->path, &nd->root))
			break;
		if (nd->path.dentry != nd->path.mnt->mnt_root) {
			dentry *old = nd->path.dentry;
			dentry *parent = old->d_parent;
			unsigned seq = read_seqcount_begin(&parent->d_seq);
			if (read_seqcount_retry(&old->d_seq, nd->seq))
				goto failed;
			nd->path.dentry = parent;
			nd->seq = seq;
			break;
		}
		vfsmount *up;
		dentry *mountpoint;
		if (!walk_mount_parent(nd->path.mnt, &up, &mountpoint))
			break;
		nd->path.mnt = up;
		nd->path.dentry = mountpoint;
		nd->seq = read_seqcount_begin(&mountpoint->d_seq);
	}
	while (d_mountpoint(nd->path.dentry)) {
		vfsmount *mounted = walk_mounted_here(nd->path.mnt, nd->path.dentry);
		if (!mounted)
			break;
		nd->path.mnt = mounted;
		nd->path.dentry = mounted->mnt_root;
		nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
	}
	nd->inode = nd->path.dentry->d_inode;
	return 0;
failed:
	drop_rcu(nd);
	return -ECHILD;
}

static void follow_dotdot(walk_state *nd)
{
	if (!nd->root.mnt)
		set_root(nd);
	for (;;) {
		dentry *old = nd->path.dentry;
		if (path_equal(&nd->path, &nd->root))
			break;
		if (old != nd->path.mnt->mnt_root) {
			nd->path.dentry = dget_parent(old);
			dput(old);
			break;
		}
		if (!follow_up(&nd->path))
			break;
	}
	follow_mount(&nd->path);
	nd->inode = nd->path.dentry->d_inode;
}

static int handle_dots(walk_state *nd, int type)
{
	if (type != LAST_DOTDOT)
		return 0;
	if (nd->flags & WALK_RCU)
		return follow_dotdot_rcu(nd);
	follow_dotdot(nd);
	return 0;
}

/* One component. */

dentry *lookup_dcache(const hashed_name *name, dentry *dir, unsigned flags, bool *need_lookup)
{
	*need_lookup = false;
	dentry *d = d_lookup(dir, name);
	if (d && (d->d_flags & DCACHE_OP_REVALIDATE)) {
		int err = d->d_op->d_revalidate(d, flags);
		if (err < 0) {
			dput(d);
			return ERR_PTR<dentry>(err);
		}
		if (!err && !d_invalidate(d)) {
			dput(d);
			d = nullptr;
		}
	}
	if (!d) {
		d = d_alloc(dir, name);
		if (!d)
			return ERR_PTR<dentry>(-ENOMEM);
		*need_lookup = true;
	}
	return d;
}

/* Asks the filesystem about a new dentry; the dentry is released when it answers another. */
static dentry *lookup_real(inode *dir, dentry *d, unsigned flags)
{
	if (dir->i_flags & S_DEAD) {
		dput(d);
		return ERR_PTR<dentry>(-ENOENT);
	}
	dentry *other = dir->i_op->lookup(dir, d, flags);
	if (other) {
		dput(d);
		d = other;
	}
	return d;
}

dentry *__lookup_hash(const hashed_name *name, dentry *base, unsigned flags)
{
	bool need_lookup;
	dentry *d = lookup_dcache(name, base, flags, &need_lookup);
	if (!need_lookup)
		return d;
	return lookup_real(base->d_inode, d, flags);
}

/* p = (current mount, d), across whatever is mounted there. */
static int step_onto(walk_state *nd, path *p, dentry *d)
{
	p->mnt = nd->path.mnt;
	p->dentry = d;
	int err = follow_managed(p, nd->flags);
	if (err < 0) {
		path_put_conditional(p, nd);
		return err;
	}
	if (err)
		nd->flags |= WALK_JUMPED;
	return 0;
}

/* 0 found, 1 not cached (the slow way), or an error; the walk may have converted. */
int lookup_fast(walk_state *nd, path *p, inode **inodep)
{
	vfsmount *mnt = nd->path.mnt;
	dentry *parent = nd->path.dentry;
	dentry *d;
	int status = 1;
	bool need_reval = true;

	if (nd->flags & WALK_RCU) {
		unsigned seq;
		d = __d_lookup_rcu(parent, &nd->last, &seq, nd->inode);
		if (!d)
			goto unlazy;
		*inodep = d->d_inode;
		if (read_seqcount_retry(&d->d_seq, seq) || read_seqcount_retry(&parent->d_seq, nd->seq))
			return -ECHILD;
		nd->seq = seq;
		if (d->d_flags & DCACHE_OP_REVALIDATE) {
			status = d->d_op->d_revalidate(d, nd->flags);
			if (status <= 0) {
				if (status != -ECHILD)
					need_reval = false;
				goto unlazy;
			}
		}
		p->mnt = mnt;
		p->dentry = d;
		if (follow_mount_rcu(nd, p, inodep))
			return 0;
unlazy:
		if (unlazy_walk(nd, d))
			return -ECHILD;
	} else {
		d = __d_lookup(parent, &nd->last);
	}
	if (!d)
		return 1;
	if ((d->d_flags & DCACHE_OP_REVALIDATE) && need_reval)
		status = d->d_op->d_revalidate(d, nd->flags);
	if (status <= 0) {
		if (status < 0) {
			dput(d);
			return status;
		}
		if (!d_invalidate(d)) {
			dput(d);
			return 1;
		}
	}
	int err = step_onto(nd, p, d);
	if (!err)
		*inodep = p->dentry->d_inode;
	return err;
}

static int lookup_slow(walk_state *nd, path *p)
{
	dentry *parent = nd->path.dentry;
	mutex_lock(&parent->d_inode->i_mutex);
	dentry *d = __lookup_hash(&nd->last, parent, nd->flags);
	mutex_unlock(&parent->d_inode->i_mutex);
	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	return step_onto(nd, p, d);
}

int walk_component(walk_state *nd, path *p, bool follow)
{
	if (nd->last_type != LAST_NORM)
		return handle_dots(nd, nd->last_type);
	inode *i;
	int err = lookup_fast(nd, p, &i);
	if (err) {
		if (err < 0)
			goto out_err;
		err = lookup_slow(nd, p);
		if (err < 0)
			goto out_err;
		i = p->dentry->d_inode;
	}
	if (!i) {
		err = -ENOENT;
		path_to_nameidata(p, nd);
		goto out_err;
	}
	if (should_follow_link(i, follow)) {
		if ((nd->flags & WALK_RCU) && unlazy_walk(nd, p->dentry)) {
			err = -ECHILD;
			goto out_err;
		}
		/* The link stays in p; the position does not move. */
		return 1;
	}
	path_to_nameidata(p, nd);
	nd->inode = i;
	return 0;
out_err:
	terminate_walk(nd);
	return err;
}

/* Search permission on the position, converting when the filesystem must sleep to decide. */
static int may_lookup(walk_state *nd)
{
	if (nd->flags & WALK_RCU) {
		int err = __inode_permission(nd->inode, PERM_EXEC | PERM_NOT_BLOCK);
		if (err != -ECHILD)
			return err;
		if (unlazy_walk(nd, nullptr))
			return -ECHILD;
	}
	return __inode_permission(nd->inode, PERM_EXEC);
}

int link_path_walk(const char *name, walk_state *nd)
{
	while (*name == '/')
		name++;
	if (!*name)
		return 0;

	int err;
	for (;;) {
		err = may_lookup(nd);
		if (err)
			break;

		/* The hash is full_name_hash's, computed in the scan that finds the end. */
		hashed_name comp;
		comp.name = reinterpret_cast<const unsigned char *>(name);
		u32 hash = 0;
		unsigned len = 0;
		unsigned c = (unsigned char)name[0];
		do {
			len++;
			hash = (hash + (c << 4) + (c >> 4)) * 11;
			c = (unsigned char)name[len];
		} while (c && c != '/');
		comp.len = len;
		comp.hash = hash;

		int type = LAST_NORM;
		if (name[0] == '.') {
			if (len == 2 && name[1] == '.') {
				type = LAST_DOTDOT;
				nd->flags |= WALK_JUMPED;
			} else if (len == 1) {
				type = LAST_DOT;
			}
		}
		if (type == LAST_NORM) {
			dentry *parent = nd->path.dentry;
			nd->flags &= ~WALK_JUMPED;
			if (parent->d_flags & DCACHE_OP_HASH) {
				err = parent->d_op->d_hash(parent, nd->inode, &comp);
				if (err < 0)
					break;
			}
		}
		nd->last = comp;
		nd->last_type = type;

		if (!name[len])
			return 0;
		while (name[len] == '/')
			len++;
		if (!name[len])
			return 0;
		name += len;

		path next;
		err = walk_component(nd, &next, true);
		if (err < 0)
			return err;
		if (err) {
			err = nested_symlink(&next, nd);
			if (err)
				return err;
		}
		if (!can_lookup(nd->inode)) {
			err = -ENOTDIR;
			break;
		}
	}
	terminate_walk(nd);
	return err;
}

int path_init(int dfd, const char *name, unsigned flags, walk_state *nd, file **base)
{
	nd->last_type = LAST_ROOT;
	nd->flags = flags | WALK_JUMPED;
	nd->depth = 0;
	*base = nullptr;

	if (flags & WALK_ROOT) {
		inode *i = nd->root.dentry->d_inode;
		if (*name) {
			if (!can_lookup(i))
				return -ENOTDIR;
			int err = __inode_permission(i, PERM_EXEC);
			if (err)
				return err;
		}
		nd->path = nd->root;
		nd->inode = i;
		if (flags & WALK_RCU) {
			walk_read_lock();
			nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
		} else {
			path_get(&nd->path);
		}
		return 0;
	}

	nd->root.mnt = nullptr;
	if (*name == '/') {
		if (flags & WALK_RCU) {
			walk_read_lock();
			nd->seq = set_root_rcu(nd);
		} else {
			set_root(nd);
			path_get(&nd->root);
		}
		nd->path = nd->root;
	} else if (dfd == AT_FDCWD) {
		fs_struct *fs = current->fs;
		if (flags & WALK_RCU) {
			walk_read_lock();
			unsigned seq;
			do {
				seq = read_seqcount_begin(&fs->seq);
				nd->path = fs->pwd;
				nd->seq = read_seqcount_begin(&nd->path.dentry->d_seq);
			} while (read_seqcount_retry(&fs->seq, seq));
		} else {
			get_fs_pwd(fs, &nd->path);
		}
	} else {
		int fput_needed;
		file *f = fget_raw_light((unsigned)dfd, &fput_needed);
		if (!f)
			return -EBADF;
		dentry *d = f->f_path.dentry;
		if (*name && !can_lookup(d->d_inode)) {
			fput_light(f, fput_needed);
			return -ENOTDIR;
		}
		nd->path = f->f_path;
		if (flags & WALK_RCU) {
			if (fput_needed)
				*base = f;
			nd->seq = read_seqcount_begin(&d->d_seq);
			walk_read_lock();
		} else {
			path_get(&nd->path);
			fput_light(f, fput_needed);
		}
	}
	nd->inode = nd->path.dentry->d_inode;
	return 0;
}

/* The end of a walk: the start file and a root the walk fetched go back. */
void walk_release_start(walk_state *nd, file *base)
{
	if (base)
		fput(base);
	if (nd->root.mnt && !(nd->flags & WALK_ROOT)) {
		path_put(&nd->root);
		nd->root.mnt = nullptr;
	}
}

/* Links. */

int may_follow_link(path *link, walk_state *nd)
{
	if (!sysctl_protected_symlinks)
		return 0;
	const inode *li = link->dentry->d_inode;
	if (current_cred()->fsuid == li->i_uid)
		return 0;
	const inode *dir = nd->path.dentry->d_inode;
	if ((dir->i_mode & (S_ISVTX | 0002)) != (S_ISVTX | 0002))
		return 0;
	if (dir->i_uid == li->i_uid)
		return 0;
	path_put_conditional(link, nd);
	path_put(&nd->path);
	return -EACCES;
}

static int walk_link_text(walk_state *nd, const char *text)
{
	if (IS_ERR(text)) {
		path_put(&nd->path);
		return (int)PTR_ERR(text);
	}
	if (*text == '/') {
		if (!nd->root.mnt)
			set_root(nd);
		path_put(&nd->path);
		nd->path = nd->root;
		path_get(&nd->root);
		nd->flags |= WALK_JUMPED;
	}
	nd->inode = nd->path.dentry->d_inode;
	return link_path_walk(text, nd);
}

int vfs_follow_link(walk_state *nd, const char *text) { return walk_link_text(nd, text); }

void nd_jump_link(walk_state *nd, path *p)
{
	path_put(&nd->path);
	nd->path = *p;
	nd->inode = nd->path.dentry->d_inode;
	nd->flags |= WALK_JUMPED;
}

void put_link(walk_state *nd, path *link, void *cookie)
{
	inode *i = link->dentry->d_inode;
	if (i->i_op->put_link)
		i->i_op->put_link(link->dentry, nd, cookie);
	path_put(link);
}

int follow_link(path *link, walk_state *nd, void **cookie)
{
	dentry *d = link->dentry;
	if (link->mnt == nd->path.mnt)
		mntget(link->mnt);
	if (current->total_link_count >= MAX_TOTAL_LINKS) {
		path_put(&nd->path);
		path_put(link);
		return -ELOOP;
	}
	_cond_resched();
	current->total_link_count++;
	touch_atime(link);

	nd_set_link(nd, nullptr);
	nd->last_type = LAST_BIND;
	*cookie = d->d_inode->i_op->follow_link(d, nd);
	if (IS_ERR(*cookie)) {
		int err = (int)PTR_ERR(*cookie);
		path_put(&nd->path);
		path_put(link);
		return err;
	}
	char *text = nd_get_link(nd);
	if (!text)
		return 0;
	int err = walk_link_text(nd, text);
	if (err)
		put_link(nd, link, *cookie);
	return err;
}

int nested_symlink(path *p, walk_state *nd)
{
	task_struct *t = current;
	if (t->link_count >= MAX_NESTED_LINKS) {
		path_put_conditional(p, nd);
		path_put(&nd->path);
		return -ELOOP;
	}
	nd->depth++;
	t->link_count++;
	int res;
	do {
		path link = *p;
		void *cookie;
		res = follow_link(&link, nd, &cookie);
		if (res)
			break;
		res = walk_component(nd, p, true);
		put_link(nd, &link, cookie);
	} while (res > 0);
	t->link_count--;
	nd->depth--;
	return res;
}
