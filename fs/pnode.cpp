/*
 * Mount propagation: peer groups (shared mounts that see each other's
 * mounts and unmounts), slaves (that receive from a master's group but
 * send nothing back), private and unbindable mounts. The receivers of a
 * mount are its peers and, depth first, every mount that receives from
 * them, slaves of slaves included.
 *
 * Everything here runs under namespace_sem for writing; the list and
 * flag changes also under vfsmount_lock.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/nsproxy.h>
#include <qarno/sched.h>
#include "mount.h"

static mount_record *next_peer(mount_record *p) { return list_entry(p->mnt_share.next, mount_record, mnt_share); }
static mount_record *first_slave(mount_record *p)
{
	return list_entry(p->mnt_slave_list.next, mount_record, mnt_slave);
}
static mount_record *next_slave(mount_record *p) { return list_entry(p->mnt_slave.next, mount_record, mnt_slave); }

static mount_record *get_peer_under_root(mount_record *mnt, mount_namespace *ns, const path *root)
{
	mount_record *m = mnt;
	do {
		if (m->mnt_ns == ns && is_path_reachable(m, m->mnt.mnt_root, root))
			return m;
		m = next_peer(m);
	} while (m != mnt);
	return nullptr;
}

int get_dominating_id(mount_record *mnt, const path *root)
{
	for (mount_record *m = mnt->mnt_master; m; m = m->mnt_master) {
		mount_record *d = get_peer_under_root(m, mnt->mnt_ns, root);
		if (d)
			return d->mnt_group_id;
	}
	return 0;
}

static void do_make_slave(mount_record *mnt)
{
	/* Prefer a peer that shows the same directory as the new master. */
	mount_record *peer = mnt;
	while ((peer = next_peer(peer)) != mnt && peer->mnt.mnt_root != mnt->mnt.mnt_root)
		;
	if (peer == mnt) {
		peer = next_peer(mnt);
		if (peer == mnt)
			peer = nullptr;
	}
	if (IS_MNT_SHARED(mnt) && list_empty(&mnt->mnt_share))
		mnt_release_group_id(mnt);
	list_del_init(&mnt->mnt_share);
	mnt->mnt_group_id = 0;

	mount_record *master = peer ? peer : mnt->mnt_master;
	mount_record *slave;
	if (master) {
		list_for_each_entry(slave, &mnt->mnt_slave_list, mnt_slave)
			slave->mnt_master = master;
		list_move(&mnt->mnt_slave, &master->mnt_slave_list);
		list_splice_tail_init(&mnt->mnt_slave_list, &master->mnt_slave_list);
	} else {
		while (!list_empty(&mnt->mnt_slave_list)) {
			slave = first_slave(mnt);
			list_del_init(&slave->mnt_slave);
			slave->mnt_master = nullptr;
		}
	}
	mnt->mnt_master = master;
	CLEAR_MNT_SHARED(mnt);
}

void change_mnt_propagation(mount_record *mnt, int type)
{
	if (type == MS_SHARED) {
		set_mnt_shared(mnt);
		return;
	}
	do_make_slave(mnt);
	if (type != MS_SLAVE) {
		list_del_init(&mnt->mnt_slave);
		mnt->mnt_master = nullptr;
		if (type == MS_UNBINDABLE)
			mnt->mnt.mnt_flags |= MNT_UNBINDABLE;
		else
			mnt->mnt.mnt_flags &= ~MNT_UNBINDABLE;
	}
}

/* The receiver after m in the walk that starts at origin; NULL at the end. */
static mount_record *propagation_next(mount_record *m, mount_record *origin)
{
	if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
		return first_slave(m);
	for (;;) {
		mount_record *master = m->mnt_master;
		if (master == origin->mnt_master) {
			mount_record *next = next_peer(m);
			return next == origin ? nullptr : next;
		}
		if (m->mnt_slave.next != &master->mnt_slave_list)
			return next_slave(m);
		m = master;
	}
}

/*
 * The copy to propagate to dest and how: a peer copy of the previous copy
 * when dest is a peer of the previous destination's, else a slave copy
 * of the copy made for dest's master.
 */
static mount_record *get_source(mount_record *dest, mount_record *last_dest, mount_record *last_src, int *type)
{
	mount_record *p_last_src = nullptr, *p_last_dest = nullptr;
	while (last_dest != dest->mnt_master) {
		p_last_dest = last_dest;
		p_last_src = last_src;
		last_dest = last_dest->mnt_master;
		last_src = last_src->mnt_master;
	}
	if (p_last_dest) {
		do
			p_last_dest = next_peer(p_last_dest);
		while (IS_MNT_NEW(p_last_dest));
		if (dest == p_last_dest) {
			*type = CL_MAKE_SHARED;
			return p_last_src;
		}
	}
	*type = CL_SLAVE;
	if (IS_MNT_SHARED(dest))
		*type |= CL_MAKE_SHARED;
	return last_src;
}

int propagate_mnt(mount_record *dest_mnt, dentry *dest_dentry, mount_record *source_mnt, list_head *tree_list)
{
	LIST_HEAD(tmp_list);
	LIST_HEAD(umount_list);
	user_ns *caller_ns = current->nsproxy->mnt_ns->user_ns;
	mount_record *prev_dest = dest_mnt, *prev_src = source_mnt;
	int ret = 0;

	for (mount_record *m = propagation_next(dest_mnt, dest_mnt); m; m = propagation_next(m, dest_mnt)) {
		if (IS_MNT_NEW(m))
			continue;
		int type;
		mount_record *source = get_source(m, prev_dest, prev_src, &type);
		if (m->mnt_ns->user_ns != caller_ns)
			type |= CL_UNPRIVILEGED;
		mount_record *child = copy_tree(source, source->mnt.mnt_root, type);
		if (IS_ERR(child)) {
			ret = (int)(long)child;
			list_splice_tail_init(tree_list, &tmp_list);
			break;
		}
		if (is_subdir(dest_dentry, m->mnt.mnt_root)) {
			mnt_set_mountpoint(m, dest_dentry, child);
			list_add_tail(&child->mnt_hash, tree_list);
		} else {
			/* m shows another part of the filesystem: nothing to attach there. */
			list_add_tail(&child->mnt_hash, &tmp_list);
		}
		prev_dest = m;
		prev_src = child;
	}

	br_write_lock(&vfsmount_lock);
	while (!list_empty(&tmp_list))
		umount_tree(list_first_entry(&tmp_list, mount_record, mnt_hash), 0, &umount_list);
	br_write_unlock(&vfsmount_lock);
	release_mounts(&umount_list);
	return ret;
}

/* A mount's own use: its references without those of unmounted children. */
static bool do_refcount_check(mount_record *mnt, int count) { return mnt->mnt_count - mnt->mnt_ghosts > count; }

int propagate_mount_busy(mount_record *mnt, int refcnt)
{
	mount_record *parent = mnt->mnt_parent;
	bool busy = do_refcount_check(mnt, refcnt);
	if (mnt == parent)
		return busy;
	if (!list_empty(&mnt->mnt_mounts) || busy)
		return 1;
	for (mount_record *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		mount_record *child = __lookup_mnt(&m->mnt, mnt->mnt_mountpoint, 0);
		if (child && list_empty(&child->mnt_mounts) && do_refcount_check(child, 1))
			return 1;
	}
	return 0;
}

/* The copies on the receivers go too, unless something is mounted on them. */
static void __propagate_umount(mount_record *mnt)
{
	mount_record *parent = mnt->mnt_parent;
	BUG_ON(parent == mnt);
	for (mount_record *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		mount_record *child = __lookup_mnt(&m->mnt, mnt->mnt_mountpoint, 0);
		if (child && list_empty(&child->mnt_mounts))
			list_move_tail(&child->mnt_hash, &mnt->mnt_hash);
	}
}

int propagate_umount(list_head *list)
{
	mount_record *mnt;
	list_for_each_entry(mnt, list, mnt_hash)
		__propagate_umount(mnt);
	return 0;
}
