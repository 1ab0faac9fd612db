/*
 * The mount tree: mount records, the hash that finds the mount stacked on
 * a (mount, dentry) pair, attaching and detaching, copies of whole trees,
 * unmounting subtrees and releasing them, automatic expiry, and the
 * mount namespaces with the initial one built at start-up.
 *
 * A mount's reference count covers its users, one for the tree that
 * holds it (dropped by release_mounts) and one per attached child; an
 * unmounted child still counts as a ghost of its parent until it is
 * released, so the busy tests subtract the ghosts.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/mm.h>
#include <qarno/nsproxy.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/ramfs.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include <asm/page.h>
#include "mount.h"
#include <qarno/namei.h>

// A mount starts detached, as its own parent, either fresh from a filesystem or as a copy of
// another mount; attaching then links it under a parent, hashes it and gives it that parent's
// namespace. Teardown has two stages: umount_tree moves a subtree onto a private list under the
// locks, and release_mounts drops the references after they are released. Locks nest in one order:
// the mountpoint's i_mutex, then namespace_sem, then vfsmount_lock. mnt_init has to run before the
// first mount, because it creates the record cache, the hash table and the lock that the rest
// relies on.
constexpr unsigned HASH_SHIFT = 9;
constexpr unsigned HASH_SIZE = 1u << HASH_SHIFT; /* one page of list heads */
// mnt_init takes exactly one page for the table, so a change of HASH_SHIFT also needs a change of
// that allocation.
static_assert(HASH_SIZE * sizeof(list_head) == PAGE_SIZE);
constexpr unsigned long L1_BYTES = 64;

static constinit kmem_cache *mnt_cache = nullptr;
static constinit list_head *mount_hashtable = nullptr;
static constinit DEFINE_IDA(mnt_id_ida);
static constinit DEFINE_IDA(mnt_group_ida);
/* Each new ID is the smallest free one: the starts follow allocations and frees. */
static constinit int mnt_id_start = 0;
// Group IDs start at 1 because a zero mnt_group_id means that the mount has no peer group.
static constinit int mnt_group_start = 1;
static constinit u64 mnt_ns_seq = 1;

constinit DECLARE_RWSEM(namespace_sem);
constinit lglock vfsmount_lock;
constinit int event;
constinit kobject *fs_kobj = nullptr;

// The division drops the low six address bits, which differ little between records, and the shift
// folds higher bits into the index. If the two quotients add up to 0x12345, adding 0x12345 >> 9 =
// 0x91 gives 0x123d6, and the mask leaves bucket 0x1d6 = 470.
static list_head *m_hash(vfsmount *mnt, dentry *d)
{
	unsigned long tmp = (unsigned long)mnt / L1_BYTES + (unsigned long)d / L1_BYTES;
	tmp = tmp + (tmp >> HASH_SHIFT);
	return &mount_hashtable[tmp & (HASH_SIZE - 1)];
}

/* Mount and peer group IDs. */

static int mnt_alloc_id(mount_record *mnt)
{
	for (;;) {
		/* A failed preallocation would make the allocator answer -EAGAIN for ever. */
		if (!ida_pre_get(&mnt_id_ida, GFP_KERNEL))
			return -ENOMEM;
		int res = ida_get_new_above(&mnt_id_ida, mnt_id_start, &mnt->mnt_id);
		if (res == -EAGAIN)
			continue;
		if (!res)
			mnt_id_start = mnt->mnt_id + 1;
		return res;
	}
}

// Lowering the start makes the freed ID the next one given out. With 0, 1 and 2 in use the start
// is 3; freeing 1 sets it to 1, the next mount gets 1, and the one after that searches from 2 and
// gets 3.
static void mnt_free_id(mount_record *mnt)
{
	int id = mnt->mnt_id;
	ida_remove(&mnt_id_ida, id);
	if (mnt_id_start > id)
		mnt_id_start = id;
}

static int mnt_alloc_group_id(mount_record *mnt)
{
	if (!ida_pre_get(&mnt_group_ida, GFP_KERNEL))
		return -ENOMEM;
	int res = ida_get_new_above(&mnt_group_ida, mnt_group_start, &mnt->mnt_group_id);
	if (!res)
		mnt_group_start = mnt->mnt_group_id + 1;
	return res;
}

void mnt_release_group_id(mount_record *mnt)
{
	int id = mnt->mnt_group_id;
	ida_remove(&mnt_group_ida, id);
	if (mnt_group_start > id)
		mnt_group_start = id;
	mnt->mnt_group_id = 0;
}

/* Records. */

static mount_record *alloc_vfsmnt(const char *name)
{
	auto *mnt = (mount_record *)kmem_cache_alloc(mnt_cache, GFP_KERNEL | __GFP_ZERO);
	if (!mnt)
		return nullptr;
	if (mnt_alloc_id(mnt))
		goto out_free_cache;
	if (name) {
		mnt->mnt_devname = kstrdup(name, GFP_KERNEL);
		if (!mnt->mnt_devname)
			goto out_free_id;
	}
	// This first reference belongs to whoever asked for the record. The list heads below are made
	// to point at themselves so that list_empty and list_del_init work on a mount that was never
	// put on the list in question.
	mnt->mnt_count = 1;
	INIT_LIST_HEAD(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	INIT_LIST_HEAD(&mnt->mnt_instance);
	return mnt;

out_free_id:
	mnt_free_id(mnt);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

static void free_vfsmnt(mount_record *mnt)
{
	kfree(mnt->mnt_devname);
	mnt_free_id(mnt);
	kmem_cache_free(mnt_cache, mnt);
}

/* Lock-free walkers may still read a released record: its memory goes after a grace period. */
static void delayed_free_vfsmnt(rcu_callback *head)
{
	kmem_cache_free(mnt_cache, container_of(head, mount_record, mnt_rcu));
}

// The caller gets a mount with one reference that is in no tree and no namespace: being its own
// parent is what marks it as detached. The superblock's instance list is the only list it joins
// here. Failures come back as error pointers, a null type as -ENODEV.
vfsmount *vfs_kern_mount(fs_type *type, int flags, const char *name, void *data)
{
	if (!type)
		return ERR_PTR<vfsmount>(-ENODEV);
	mount_record *mnt = alloc_vfsmnt(name);
	if (!mnt)
		return ERR_PTR<vfsmount>(-ENOMEM);
	if (flags & MS_KERNMOUNT)
		mnt->mnt.mnt_flags = MNT_INTERNAL;

	dentry *root = mount_fs(type, flags, name, data);
	if (IS_ERR(root)) {
		free_vfsmnt(mnt);
		return (vfsmount *)root;
	}
	mnt->mnt.mnt_root = root;
	mnt->mnt.mnt_sb = root->d_sb;
	mnt->mnt_mountpoint = root;
	mnt->mnt_parent = mnt;
	br_write_lock(&vfsmount_lock);
	list_add_tail(&mnt->mnt_instance, &root->d_sb->s_mounts);
	br_write_unlock(&vfsmount_lock);
	return &mnt->mnt;
}

vfsmount *kern_mount_data(fs_type *type, void *data)
{
	if (!type)
		return ERR_PTR<vfsmount>(-ENODEV);
	vfsmount *mnt = vfs_kern_mount(type, MS_KERNMOUNT, type->name, data);
	if (!IS_ERR(mnt))
		real_mount(mnt)->mnt_ns = MNT_NS_INTERNAL;
	return mnt;
}

void kern_unmount(vfsmount *mnt)
{
	if (IS_ERR_OR_NULL(mnt))
		return;
	br_write_lock(&vfsmount_lock);
	real_mount(mnt)->mnt_ns = nullptr;
	br_write_unlock(&vfsmount_lock);
	mntput(mnt);
}

/* References. */

vfsmount *mntget(vfsmount *mnt)
{
	if (mnt)
		real_mount(mnt)->mnt_count++;
	return mnt;
}

int mnt_get_count(vfsmount *mnt) { return real_mount(mnt)->mnt_count; }

// A count of zero frees the mount only if nothing has pinned it. With two pins, the last put
// brings the count to 0, the pins turn it into 3, and the second round of the loop leaves 2, one
// reference for each pin. Unlike mntput, this leaves the expiry mark alone.
void mntput_no_expire(mount_record *mnt)
{
	for (;;) {
		if (--mnt->mnt_count)
			return;
		br_write_lock(&vfsmount_lock);
		if (!mnt->mnt_pinned)
			break;
		/* The pins become references, and the one being dropped is dropped again. */
		mnt->mnt_count = mnt->mnt_pinned + 1;
		mnt->mnt_pinned = 0;
		br_write_unlock(&vfsmount_lock);
	}
	list_del(&mnt->mnt_instance);
	br_write_unlock(&vfsmount_lock);

	WARN_ON(mnt->mnt_writers);
	__fsnotify_vfsmount_delete(&mnt->mnt);
	dput(mnt->mnt.mnt_root);
	// The superblock pointer is read out first because the record may be freed any time after
	// call_rcu_sched. The root dentry is dropped before deactivate_super, which may shut the
	// filesystem down and must not find it still in use.
	super_block *sb = mnt->mnt.mnt_sb;
	kfree(mnt->mnt_devname);
	mnt_free_id(mnt);
	call_rcu_sched(&mnt->mnt_rcu, delayed_free_vfsmnt);
	deactivate_super(sb);
}

void mntput(vfsmount *m)
{
	if (!m)
		return;
	mount_record *mnt = real_mount(m);
	mnt->mnt_expiry_mark = 0;
	mntput_no_expire(mnt);
}

void mnt_pin(vfsmount *mnt)
{
	br_write_lock(&vfsmount_lock);
	real_mount(mnt)->mnt_pinned++;
	br_write_unlock(&vfsmount_lock);
}

// Turns the caller's pin back into an ordinary reference. If mntput_no_expire has already
// converted the pins, mnt_pinned is zero and nothing is added, because the caller's reference is
// already in the count.
void mnt_unpin(vfsmount *m)
{
	mount_record *mnt = real_mount(m);
	br_write_lock(&vfsmount_lock);
	if (mnt->mnt_pinned) {
		mnt->mnt_count++;
		mnt->mnt_pinned--;
	}
	br_write_unlock(&vfsmount_lock);
}

/* Lookup. */

mount_record *__lookup_mnt(vfsmount *mnt, dentry *d, int dir)
{
	list_head *head = m_hash(mnt, d);
	for (list_head *tmp = dir ? head->next : head->prev; tmp != head; tmp = dir ? tmp->next : tmp->prev) {
		mount_record *p = list_entry(tmp, mount_record, mnt_hash);
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == d)
			return p;
	}
	return nullptr;
}

// The reference is taken while the lock is still held, so the mount cannot be unhooked and freed
// between finding it and returning it. The caller has to drop it with mntput; null means nothing
// is mounted there.
vfsmount *lookup_mnt(const path *p)
{
	br_read_lock(&vfsmount_lock);
	mount_record *child = __lookup_mnt(p->mnt, p->dentry, 1);
	vfsmount *m = child ? mntget(&child->mnt) : nullptr;
	br_read_unlock(&vfsmount_lock);
	return m;
}

/* Linking into the tree; the callers hold vfsmount_lock for writing. */

void touch_mnt_namespace(mount_namespace *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

// Wakes pollers only if this namespace has not yet seen the current event number. umount_tree
// calls it for each mount it removes, so a subtree of many mounts in one namespace causes at most
// one wake-up.
static void __touch_mnt_namespace(mount_namespace *ns)
{
	if (ns && ns->event != event) {
		ns->event = event;
		wake_up_interruptible(&ns->poll);
	}
}

/* The mounted flag stays while any attached mount still sits on the dentry. */
static void dentry_reset_mounted(dentry *d)
{
	// The whole table is searched because the hash also depends on the parent mount: the same
	// dentry can carry mounts under several parents, each in a different bucket.
	for (unsigned u = 0; u < HASH_SIZE; u++) {
		mount_record *p;
		list_for_each_entry(p, &mount_hashtable[u], mnt_hash) {
			if (p->mnt_mountpoint == d)
				return;
		}
	}
	d->d_flags &= ~DCACHE_MOUNTED;
}

// The references on the parent mount and the mountpoint dentry are not dropped but pass to
// old_path, so the caller has to release them. The caller also holds vfsmount_lock for writing.
void detach_mnt(mount_record *mnt, path *old_path)
{
	old_path->dentry = mnt->mnt_mountpoint;
	old_path->mnt = &mnt->mnt_parent->mnt;
	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	list_del_init(&mnt->mnt_hash);
	dentry_reset_mounted(old_path->dentry);
}

// Sets only the upward links and takes the two references, on the parent and on the dentry, that
// release_mounts later drops. Lookups cannot find the child until attach_mnt or commit_tree hashes
// it.
void mnt_set_mountpoint(mount_record *mnt, dentry *d, mount_record *child)
{
	mntget(&mnt->mnt);
	child->mnt_mountpoint = dget(d);
	child->mnt_parent = mnt;
	d->d_flags |= DCACHE_MOUNTED;
}

void attach_mnt(mount_record *mnt, const path *p)
{
	mnt_set_mountpoint(real_mount(p->mnt), p->dentry, mnt);
	list_add_tail(&mnt->mnt_hash, m_hash(p->mnt, p->dentry));
	list_add_tail(&mnt->mnt_child, &real_mount(p->mnt)->mnt_mounts);
}

/* The child and the copies linked behind it join the parent's namespace. */
static void commit_tree(mount_record *mnt)
{
	mount_record *parent = mnt->mnt_parent;
	mount_namespace *n = parent->mnt_ns;
	BUG_ON(parent == mnt);

	// The temporary head is inserted into the ring that mnt and its copies form, just before mnt,
	// so the loop visits mnt first and then each copy. The splice then moves them all to the end
	// of the namespace's list.
	LIST_HEAD(head);
	list_add_tail(&head, &mnt->mnt_list);
	mount_record *m;
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice_tail_init(&head, &n->list);

	list_add_tail(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
	touch_mnt_namespace(n);
}

// Walks the subtree in pre-order without recursion: first child, else next sibling, else the next
// sibling of the nearest ancestor below root. For a root with children A and B, and A1 under A,
// the order is root, A, A1, B, then null. The mnt_child links must stay intact during the walk.
mount_record *next_mnt(mount_record *p, mount_record *root)
{
	list_head *next = p->mnt_mounts.next;
	if (next == &p->mnt_mounts) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, mount_record, mnt_child);
}

/* The last mount of p's subtree in pre-order. */
static mount_record *skip_mnt_tree(mount_record *p)
{
	while (!list_empty(&p->mnt_mounts))
		p = list_last_entry(&p->mnt_mounts, mount_record, mnt_child);
	return p;
}

/* Copies. */

mount_record *clone_mnt(mount_record *old, dentry *root, int flag)
{
	super_block *sb = old->mnt.mnt_sb;
	mount_record *mnt = alloc_vfsmnt(old->mnt_devname);
	if (!mnt)
		return ERR_PTR<mount_record>(-ENOMEM);

	if (flag & (CL_SLAVE | CL_PRIVATE | CL_SHARED_TO_SLAVE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;
	if ((flag & CL_MAKE_SHARED) && !mnt->mnt_group_id) {
		int err = mnt_alloc_group_id(mnt);
		if (err) {
			free_vfsmnt(mnt);
			return ERR_PTR<mount_record>(err);
		}
	}

	// The write-hold bit is a passing state of the old mount and must not be copied. For a less
	// privileged copy, a read-only mount also gets the lock flag, which records that the read-only
	// state was inherited.
	mnt->mnt.mnt_flags = old->mnt.mnt_flags & ~MNT_WRITE_HOLD;
	if ((flag & CL_UNPRIVILEGED) && (mnt->mnt.mnt_flags & MNT_READONLY))
		mnt->mnt.mnt_flags |= MNT_LOCK_READONLY;

	// The copy needs its own active reference on the superblock, because its final mntput ends in
	// deactivate_super just as the original's does.
	__atomic_add_fetch(&sb->s_active, 1, __ATOMIC_SEQ_CST);
	mnt->mnt.mnt_sb = sb;
	mnt->mnt.mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	br_write_lock(&vfsmount_lock);
	list_add_tail(&mnt->mnt_instance, &sb->s_mounts);
	br_write_unlock(&vfsmount_lock);

	// A slave copy hangs below old and receives its propagation. Otherwise, unless the copy is
	// private, it joins old's peers if old is shared, and shares old's master if old is itself a
	// slave.
	if ((flag & CL_SLAVE) || ((flag & CL_SHARED_TO_SLAVE) && IS_MNT_SHARED(old))) {
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		CLEAR_MNT_SHARED(mnt);
	} else if (!(flag & CL_PRIVATE)) {
		if ((flag & CL_MAKE_SHARED) || IS_MNT_SHARED(old))
			list_add(&mnt->mnt_share, &old->mnt_share);
		if (IS_MNT_SLAVE(old))
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	} else {
		/* No peer group and no ID: left shared, its unmount would free group ID 0. */
		CLEAR_MNT_SHARED(mnt);
	}
	if (flag & CL_MAKE_SHARED)
		set_mnt_shared(mnt);
	if ((flag & CL_EXPIRE) && !list_empty(&old->mnt_expire))
		list_add(&mnt->mnt_expire, &old->mnt_expire);
	return mnt;
}

// Copies mnt with d as the new root, plus the mounts that sit at or below d. The copies are
// chained on the mnt_list of the returned mount, which belongs to no namespace yet. Without
// CL_COPY_ALL an unbindable top mount fails with -EINVAL, while an unbindable mount further down
// is left out along with its subtree. The callers here hold namespace_sem for writing, so the
// source tree stays still.
mount_record *copy_tree(mount_record *mnt, dentry *d, int flag)
{
	if (!(flag & CL_COPY_ALL) && IS_MNT_UNBINDABLE(mnt))
		return ERR_PTR<mount_record>(-EINVAL);

	mount_record *res = clone_mnt(mnt, d, flag), *q = res;
	if (IS_ERR(res))
		return res;
	// This mountpoint is borrowed without a reference. The copy is still its own parent, so
	// release_mounts does not drop the dentry.
	q->mnt_mountpoint = mnt->mnt_mountpoint;

	mount_record *p = mnt, *r;
	list_for_each_entry(r, &mnt->mnt_mounts, mnt_child) {
		if (!is_subdir(r->mnt_mountpoint, d))
			continue;
		for (mount_record *s = r; s; s = next_mnt(s, r)) {
			if (!(flag & CL_COPY_ALL) && IS_MNT_UNBINDABLE(s)) {
				s = skip_mnt_tree(s);
				continue;
			}
			// p is the last mount copied and q its copy, and both climb together until p is the
			// parent of s. After A1 under A, with the sibling B next, p goes from A1 to A to the
			// root, and q ends at the root's copy, where B's copy belongs.
			while (p != s->mnt_parent) {
				p = p->mnt_parent;
				q = q->mnt_parent;
			}
			p = s;
			path where = { &q->mnt, p->mnt_mountpoint };
			q = clone_mnt(p, p->mnt.mnt_root, flag);
			if (IS_ERR(q))
				goto out;
			br_write_lock(&vfsmount_lock);
			list_add_tail(&q->mnt_list, &res->mnt_list);
			attach_mnt(q, &where);
			br_write_unlock(&vfsmount_lock);
		}
	}
	return res;
out:
	LIST_HEAD(umount_list);
	br_write_lock(&vfsmount_lock);
	umount_tree(res, 0, &umount_list);
	br_write_unlock(&vfsmount_lock);
	release_mounts(&umount_list);
	return q;
}

// The result is a private snapshot outside any namespace, to be released with
// drop_collected_mounts. Any failure of the copy is reported as null, not as an error pointer.
vfsmount *collect_mounts(path *p)
{
	down_write(&namespace_sem);
	mount_record *tree = copy_tree(real_mount(p->mnt), p->dentry, CL_COPY_ALL | CL_PRIVATE);
	up_write(&namespace_sem);
	return IS_ERR(tree) ? nullptr : &tree->mnt;
}

void drop_collected_mounts(vfsmount *mnt)
{
	LIST_HEAD(umount_list);
	down_write(&namespace_sem);
	br_write_lock(&vfsmount_lock);
	umount_tree(real_mount(mnt), 0, &umount_list);
	br_write_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&umount_list);
}

// The root is visited separately because its own mnt_list entry serves as the list head, which the
// loop skips. This suits a detached tree such as the one from collect_mounts. The first non-zero
// result stops the walk and is returned.
int iterate_mounts(int (*f)(vfsmount *, void *), void *arg, vfsmount *root)
{
	int res = f(root, arg);
	if (res)
		return res;
	mount_record *mnt;
	list_for_each_entry(mnt, &real_mount(root)->mnt_list, mnt_list) {
		res = f(&mnt->mnt, arg);
		if (res)
			return res;
	}
	return 0;
}

/* Unmounting. */

void umount_tree(mount_record *mnt, int propagate, list_head *kill)
{
	LIST_HEAD(tmp_list);
	// The whole subtree is gathered before anything is unlinked, because next_mnt needs the child
	// links that the second loop removes. mnt_hash doubles as the link of the private list, so
	// moving it also hides the mount from lookups and from the scan in dentry_reset_mounted.
	for (mount_record *p = mnt; p; p = next_mnt(p, mnt))
		list_move(&p->mnt_hash, &tmp_list);
	if (propagate)
		propagate_umount(&tmp_list);

	mount_record *p;
	list_for_each_entry(p, &tmp_list, mnt_hash) {
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		__touch_mnt_namespace(p->mnt_ns);
		p->mnt_ns = nullptr;
		list_del_init(&p->mnt_child);
		if (mnt_has_parent(p)) {
			// mnt_parent is left in place, with its reference, until release_mounts runs. A parent
			// held only by its tree then still has a count of 2, and one ghost brings that back to
			// 1 for the busy tests.
			p->mnt_parent->mnt_ghosts++;
			dentry_reset_mounted(p->mnt_mountpoint);
		}
		change_mnt_propagation(p, MS_PRIVATE);
	}
	list_splice_init(&tmp_list, kill);
}

// Must run without vfsmount_lock, which it takes itself and which the final mntput takes too.
// Dropping a last reference can also shut down a filesystem, so the callers here release
// namespace_sem first as well.
void release_mounts(list_head *head)
{
	while (!list_empty(head)) {
		mount_record *mnt = list_first_entry(head, mount_record, mnt_hash);
		list_del_init(&mnt->mnt_hash);
		if (mnt_has_parent(mnt)) {
			br_write_lock(&vfsmount_lock);
			dentry *d = mnt->mnt_mountpoint;
			mount_record *m = mnt->mnt_parent;
			mnt->mnt_mountpoint = mnt->mnt.mnt_root;
			mnt->mnt_parent = mnt;
			m->mnt_ghosts--;
			br_write_unlock(&vfsmount_lock);
			dput(d);
			mntput(&m->mnt);
		}
		mntput(&mnt->mnt);
	}
}

// Two references per mount are allowed for: one from the tree, and one that is either a child's
// hold on its parent or, for the top mount, the caller's own. A mount with two children, held by
// the caller, has 4 + 1 + 1 = 6 references against a limit of 3 * 2, so it may go; one open file
// more makes 7 and it may not.
int may_umount_tree(vfsmount *m)
{
	mount_record *mnt = real_mount(m);
	int actual_refs = 0, minimum_refs = 0;
	br_read_lock(&vfsmount_lock);
	for (mount_record *p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += p->mnt_count;
		minimum_refs += 2;
	}
	br_read_unlock(&vfsmount_lock);
	return actual_refs <= minimum_refs;
}

int may_umount(vfsmount *mnt)
{
	down_read(&namespace_sem);
	br_read_lock(&vfsmount_lock);
	int ret = !propagate_mount_busy(real_mount(mnt), 2);
	br_read_unlock(&vfsmount_lock);
	up_read(&namespace_sem);
	return ret;
}

/* Attaching. */

bool check_mnt(const mount_record *mnt) { return mnt->mnt_ns == current->nsproxy->mnt_ns; }

// On success the i_mutex of the final dentry's inode and namespace_sem are held, and p may have
// moved, so unlock_mount has to be given the same p. On -ENOENT neither lock is held. If A is
// mounted at the path and B on A's root, the first round moves to A, the second to B, and the
// third finds nothing and stops on B's root.
int lock_mount(path *p)
{
	for (;;) {
		mutex_lock(&p->dentry->d_inode->i_mutex);
		if (p->dentry->d_flags & DCACHE_CANT_MOUNT) {
			mutex_unlock(&p->dentry->d_inode->i_mutex);
			return -ENOENT;
		}
		down_write(&namespace_sem);
		vfsmount *mnt = lookup_mnt(p);
		if (!mnt)
			return 0;
		/* Go on top of what is mounted there already. */
		up_write(&namespace_sem);
		mutex_unlock(&p->dentry->d_inode->i_mutex);
		dput(p->dentry);
		mntput(p->mnt);
		// lookup_mnt's reference passes to the path, replacing the one just dropped. The locks
		// were released first because the next round needs the i_mutex of a different inode.
		p->mnt = mnt;
		p->dentry = dget(mnt->mnt_root);
	}
}

void unlock_mount(path *p)
{
	up_write(&namespace_sem);
	mutex_unlock(&p->dentry->d_inode->i_mutex);
}

// Everything that can fail, the group IDs and the propagated copies, is done before vfsmount_lock
// is taken; after that the attachment cannot fail halfway. With parent_path the source is moved:
// its mounts already have a namespace, and the old place is handed back to the caller. Without it
// the source is new and commit_tree assigns the namespace.
int attach_recursive_mnt(mount_record *source_mnt, path *p, path *parent_path)
{
	LIST_HEAD(tree_list);
	mount_record *dest_mnt = real_mount(p->mnt);
	dentry *dest_dentry = p->dentry;
	int err;

	if (IS_MNT_SHARED(dest_mnt)) {
		err = invent_group_ids(source_mnt, true);
		if (err)
			return err;
	}
	err = propagate_mnt(dest_mnt, dest_dentry, source_mnt, &tree_list);
	if (err) {
		if (IS_MNT_SHARED(dest_mnt))
			cleanup_group_ids(source_mnt, nullptr);
		return err;
	}

	br_write_lock(&vfsmount_lock);
	if (IS_MNT_SHARED(dest_mnt)) {
		for (mount_record *q = source_mnt; q; q = next_mnt(q, source_mnt))
			set_mnt_shared(q);
	}
	if (parent_path) {
		detach_mnt(source_mnt, parent_path);
		attach_mnt(source_mnt, p);
		touch_mnt_namespace(source_mnt->mnt_ns);
	} else {
		mnt_set_mountpoint(dest_mnt, dest_dentry, source_mnt);
		commit_tree(source_mnt);
	}
	while (!list_empty(&tree_list)) {
		mount_record *child = list_first_entry(&tree_list, mount_record, mnt_hash);
		list_del_init(&child->mnt_hash);
		commit_tree(child);
	}
	br_write_unlock(&vfsmount_lock);
	return 0;
}

int graft_tree(mount_record *mnt, path *p)
{
	if (mnt->mnt.mnt_sb->s_flags & MS_NOUSER)
		return -EINVAL;
	if (S_ISDIR(p->dentry->d_inode->i_mode) != S_ISDIR(mnt->mnt.mnt_root->d_inode->i_mode))
		return -ENOTDIR;
	if (d_unlinked(p->dentry))
		return -ENOENT;
	return attach_recursive_mnt(mnt, p, nullptr);
}

int do_add_mount(mount_record *newm, path *p, int mnt_flags)
{
	// These bits describe kernel state, not options a caller may choose. MNT_SHARED in particular
	// goes with a peer group ID that the new mount does not have.
	mnt_flags &= ~(MNT_SHARED | MNT_WRITE_HOLD | MNT_INTERNAL);
	int err = lock_mount(p);
	if (err)
		return err;

	err = -EINVAL;
	mount_record *parent = real_mount(p->mnt);
	/*
	 * Outside the caller's namespace only an automatic mount may go, and
	 * only under a mount of some namespace: an internal mount has none.
	 */
	if (!check_mnt(parent) && (!(mnt_flags & MNT_SHRINKABLE) || !is_mounted(p->mnt)))
		goto unlock;
	err = -EBUSY;
	if (p->mnt->mnt_sb == newm->mnt.mnt_sb && p->mnt->mnt_root == p->dentry)
		goto unlock;
	err = -EINVAL;
	if (S_ISLNK(newm->mnt.mnt_root->d_inode->i_mode))
		goto unlock;

	newm->mnt.mnt_flags = mnt_flags;
	err = graft_tree(newm, p);
unlock:
	unlock_mount(p);
	return err;
}

// The mount arrives with at least two references, one for the tree and one for the caller. Success
// leaves both in place; failure drops both. A mount that is already the one at p gives -ELOOP,
// since following it again would lead to the same place.
int finish_automount(vfsmount *m, path *p)
{
	mount_record *mnt = real_mount(m);
	BUG_ON(mnt_get_count(m) < 2);
	int err;
	if (m->mnt_sb == p->mnt->mnt_sb && m->mnt_root == p->dentry) {
		err = -ELOOP;
	} else {
		err = do_add_mount(mnt, p, p->mnt->mnt_flags | MNT_SHRINKABLE);
		if (!err)
			return 0;
	}
	// The final mntput does not unlink mnt_expire, so the mount has to leave the expiry list here,
	// or the list would keep pointing at a freed record.
	if (!list_empty(&mnt->mnt_expire)) {
		down_write(&namespace_sem);
		br_write_lock(&vfsmount_lock);
		list_del_init(&mnt->mnt_expire);
		br_write_unlock(&vfsmount_lock);
		up_write(&namespace_sem);
	}
	mntput(m);
	mntput(m);
	return err;
}

/* Expiry. */

void mnt_set_expiry(vfsmount *mnt, list_head *expiry_list)
{
	down_write(&namespace_sem);
	br_write_lock(&vfsmount_lock);
	list_add_tail(&real_mount(mnt)->mnt_expire, expiry_list);
	br_write_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
}

// Any mntput between two passes clears the mark, so a mount goes only if it went unused for a
// whole interval. The victims are collected first and unmounted in a second loop, because
// umount_tree can take further mounts off the expiry list, which the first loop's saved next
// pointer would not survive.
void mark_mounts_for_expiry(list_head *mounts)
{
	if (list_empty(mounts))
		return;
	LIST_HEAD(graveyard);
	LIST_HEAD(umounts);
	down_write(&namespace_sem);
	br_write_lock(&vfsmount_lock);
	mount_record *mnt, *next;
	list_for_each_entry_safe(mnt, next, mounts, mnt_expire) {
		/* The first pass marks; an unused mount still marked at the next one goes. */
		if (!__atomic_exchange_n(&mnt->mnt_expiry_mark, 1, __ATOMIC_SEQ_CST) || propagate_mount_busy(mnt, 1))
			continue;
		list_move(&mnt->mnt_expire, &graveyard);
	}
	// umount_tree removes each mount it takes from mnt_expire, which is what empties this list. A
	// child that was also collected disappears together with its parent.
	while (!list_empty(&graveyard)) {
		mnt = list_first_entry(&graveyard, mount_record, mnt_expire);
		touch_mnt_namespace(mnt->mnt_ns);
		umount_tree(mnt, 1, &umounts);
	}
	br_write_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&umounts);
}

int is_path_reachable(mount_record *mnt, dentry *d, const path *root)
{
	while (&mnt->mnt != root->mnt && mnt_has_parent(mnt)) {
		d = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return &mnt->mnt == root->mnt && is_subdir(d, root->dentry);
}

int path_is_under(const path *path1, const path *path2)
{
	br_read_lock(&vfsmount_lock);
	int res = is_path_reachable(real_mount(path1->mnt), path1->dentry, path2);
	br_read_unlock(&vfsmount_lock);
	return res;
}

/* Peer group IDs for a subtree about to be shared. */

void cleanup_group_ids(mount_record *mnt, mount_record *end)
{
	for (mount_record *p = mnt; p != end; p = next_mnt(p, mnt)) {
		if (p->mnt_group_id && !IS_MNT_SHARED(p))
			mnt_release_group_id(p);
	}
}

int invent_group_ids(mount_record *mnt, bool recurse)
{
	for (mount_record *p = mnt; p; p = recurse ? next_mnt(p, mnt) : nullptr) {
		if (!p->mnt_group_id && !IS_MNT_SHARED(p)) {
			int err = mnt_alloc_group_id(p);
			if (err) {
				cleanup_group_ids(mnt, p);
				return err;
			}
		}
	}
	return 0;
}

/* Namespaces. */

static mount_namespace *alloc_mnt_ns(user_ns *owner)
{
	auto *ns = (mount_namespace *)kmalloc(sizeof(mount_namespace), GFP_KERNEL);
	if (!ns)
		return ERR_PTR<mount_namespace>(-ENOMEM);
	int ret = proc_alloc_inum(&ns->proc_inum);
	if (ret) {
		kfree(ns);
		return ERR_PTR<mount_namespace>(ret);
	}
	ns->seq = ++mnt_ns_seq;
	ns->count = 1;
	ns->root = nullptr;
	INIT_LIST_HEAD(&ns->list);
	__init_waitqueue_head(&ns->poll, "&new_ns->poll", nullptr);
	ns->event = 0;
	ns->user_ns = owner;
	return ns;
}

static void free_mnt_ns(mount_namespace *ns)
{
	proc_free_inum(ns->proc_inum);
	kfree(ns);
}

// Takes over the caller's reference on m: it becomes the tree's own, or is dropped if no namespace
// can be allocated.
mount_namespace *create_mnt_ns(vfsmount *m)
{
	mount_namespace *ns = alloc_mnt_ns(&init_user_ns);
	if (IS_ERR(ns)) {
		mntput(m);
		return ns;
	}
	mount_record *mnt = real_mount(m);
	mnt->mnt_ns = ns;
	ns->root = mnt;
	list_add(&mnt->mnt_list, &ns->list);
	return ns;
}

static mount_namespace *dup_mnt_ns(mount_namespace *mnt_ns, user_ns *owner, fs_struct *fs)
{
	mount_namespace *new_ns = alloc_mnt_ns(owner);
	if (IS_ERR(new_ns))
		return new_ns;

	down_write(&namespace_sem);
	mount_record *old = mnt_ns->root;
	int copy_flags = CL_COPY_ALL | CL_EXPIRE;
	// Under a different owner, shared mounts are copied as slaves, so that changes made in the new
	// namespace do not propagate back, and read-only mounts are locked.
	if (owner != mnt_ns->user_ns)
		copy_flags |= CL_SHARED_TO_SLAVE | CL_UNPRIVILEGED;
	mount_record *copy = copy_tree(old, old->mnt.mnt_root, copy_flags);
	if (IS_ERR(copy)) {
		up_write(&namespace_sem);
		free_mnt_ns(new_ns);
		return (mount_namespace *)copy;
	}
	new_ns->root = copy;
	br_write_lock(&vfsmount_lock);
	// The namespace's list head is inserted into the ring of copies just before the root copy, so
	// the list starts with the root.
	list_add_tail(&new_ns->list, &copy->mnt_list);
	br_write_unlock(&vfsmount_lock);

	/* The trees have the same shape: walk them in step, moving the fs context across. */
	vfsmount *rootmnt = nullptr, *pwdmnt = nullptr;
	for (mount_record *p = old, *q = copy; p; p = next_mnt(p, old), q = next_mnt(q, copy)) {
		q->mnt_ns = new_ns;
		if (!fs)
			continue;
		if (&p->mnt == fs->root.mnt) {
			fs->root.mnt = mntget(&q->mnt);
			rootmnt = &p->mnt;
		}
		if (&p->mnt == fs->pwd.mnt) {
			fs->pwd.mnt = mntget(&q->mnt);
			pwdmnt = &p->mnt;
		}
	}
	up_write(&namespace_sem);
	// The fs context's old references are dropped only after namespace_sem is released, since
	// either could be the last. The dentries need no change, because a copy shows the same
	// dentries as its original.
	mntput(rootmnt);
	mntput(pwdmnt);
	return new_ns;
}

// The returned namespace always carries a reference for the caller unless it is an error pointer.
// With CLONE_NEWNS the extra reference on ns only keeps it alive during the copy.
mount_namespace *copy_mnt_ns(unsigned long flags, mount_namespace *ns, user_ns *owner, fs_struct *new_fs)
{
	BUG_ON(!ns);
	get_mnt_ns(ns);
	if (!(flags & CLONE_NEWNS))
		return ns;
	mount_namespace *new_ns = dup_mnt_ns(ns, owner, new_fs);
	put_mnt_ns(ns);
	return new_ns;
}

void put_mnt_ns(mount_namespace *ns)
{
	if (__atomic_sub_fetch(&ns->count, 1, __ATOMIC_SEQ_CST))
		return;
	LIST_HEAD(umount_list);
	down_write(&namespace_sem);
	br_write_lock(&vfsmount_lock);
	umount_tree(ns->root, 0, &umount_list);
	br_write_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&umount_list);
	free_mnt_ns(ns);
}

dentry *mount_subtree(vfsmount *mnt, const char *name)
{
	mount_namespace *ns = create_mnt_ns(mnt);
	if (IS_ERR(ns))
		return (dentry *)ns;
	path p;
	int err = vfs_path_lookup(mnt->mnt_root, mnt, name, WALK_FOLLOW | WALK_AUTOMOUNT, &p);
	/* Dropping the private namespace unmounts the tree once the lookup's path no longer holds it. */
	put_mnt_ns(ns);
	if (err)
		return ERR_PTR<dentry>(err);
	// The path's mount reference is exchanged for an active one on the superblock, taken first so
	// that mntput cannot shut the filesystem down. The dentry is returned with s_umount held for
	// writing.
	super_block *s = p.mnt->mnt_sb;
	__atomic_add_fetch(&s->s_active, 1, __ATOMIC_RELAXED);
	mntput(p.mnt);
	down_write(&s->s_umount);
	return p.dentry;
}

mount_namespace *mntns_get(task_struct *task)
{
	nsproxy *nsp = task->nsproxy;
	if (!nsp || !nsp->mnt_ns)
		return nullptr;
	get_mnt_ns(nsp->mnt_ns);
	return nsp->mnt_ns;
}

void mntns_put(mount_namespace *ns) { put_mnt_ns(ns); }

unsigned mntns_inum(mount_namespace *ns) { return ns->proc_inum; }

/* The place a walk to the namespace's root ends at: the top of the stack on its root. */
static void mnt_ns_top(mount_namespace *ns, path *root)
{
	root->mnt = mntget(&ns->root->mnt);
	root->dentry = dget(ns->root->mnt.mnt_root);
	while (d_mountpoint(root->dentry)) {
		// The mounted flag belongs to the dentry, not to the pair of mount and dentry, so it can
		// be set because of a mount under another parent. The lookup then finds nothing and the
		// walk stops here.
		vfsmount *mounted = lookup_mnt(root);
		if (!mounted)
			break;
		dput(root->dentry);
		mntput(root->mnt);
		root->mnt = mounted;
		root->dentry = dget(mounted->mnt_root);
	}
}

bool our_mnt(vfsmount *mnt) { return check_mnt(real_mount(mnt)); }

bool current_chrooted()
{
	path ns_root;
	mnt_ns_top(current->nsproxy->mnt_ns, &ns_root);
	path fs_root;
	get_fs_root(current->fs, &fs_root);
	bool chrooted = !path_equal(&fs_root, &ns_root);
	path_put(&fs_root);
	path_put(&ns_root);
	return chrooted;
}

void update_mnt_policy(user_ns *userns)
{
	constexpr unsigned long proc_magic = 0x9fa0, sysfs_magic = 0x62656572;
	mount_namespace *ns = current->nsproxy->mnt_ns;
	down_read(&namespace_sem);
	mount_record *mnt;
	list_for_each_entry(mnt, &ns->list, mnt_list) {
		unsigned long magic = mnt->mnt.mnt_sb->s_magic;
		if (magic == sysfs_magic)
			userns->may_mount_sysfs = true;
		else if (magic == proc_magic)
			userns->may_mount_proc = true;
		if (userns->may_mount_sysfs && userns->may_mount_proc)
			break;
	}
	up_read(&namespace_sem);
}

int mntns_install(nsproxy *nsp, mount_namespace *mnt_ns)
{
	fs_struct *fs = current->fs;
	if (!ns_capable(mnt_ns->user_ns, CAP_SYS_ADMIN) || !nsown_capable(CAP_SYS_CHROOT) ||
	    !nsown_capable(CAP_SYS_ADMIN))
		return -EPERM;
	// A shared fs context would move the root and working directory of other tasks into the new
	// namespace as well.
	if (fs->users != 1)
		return -EINVAL;

	// The new reference is taken before the old one is dropped, so that reinstalling the current
	// namespace cannot free it.
	get_mnt_ns(mnt_ns);
	put_mnt_ns(nsp->mnt_ns);
	nsp->mnt_ns = mnt_ns;

	path root;
	mnt_ns_top(mnt_ns, &root);
	set_fs_pwd(fs, &root);
	set_fs_root(fs, &root);
	dput(root.dentry);
	mntput(root.mnt);
	return 0;
}

/* Start-up. */

static void __init init_mount_tree()
{
	fs_type *type = get_fs_type("rootfs");
	if (!type)
		panic("Can't find rootfs type");
	vfsmount *mnt = vfs_kern_mount(type, 0, "rootfs", nullptr);
	put_filesystem(type);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");
	mount_namespace *ns = create_mnt_ns(mnt);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");

	init_task.nsproxy->mnt_ns = ns;
	get_mnt_ns(ns);
	path root = { mnt, mnt->mnt_root };
	set_fs_pwd(init_task.fs, &root);
	set_fs_root(init_task.fs, &root);
}

void __init mnt_init()
{
	__init_rwsem(&namespace_sem, "&namespace_sem", nullptr);
	mnt_cache = kmem_cache_create("mnt_cache", sizeof(mount_record), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				      nullptr);
	mount_hashtable = (list_head *)__get_free_page(GFP_ATOMIC);
	if (!mount_hashtable)
		panic("Failed to allocate mount hash table\n");
	printk(KERN_INFO "Mount-cache hash table entries: %lu\n", (unsigned long)HASH_SIZE);
	for (unsigned u = 0; u < HASH_SIZE; u++)
		INIT_LIST_HEAD(&mount_hashtable[u]);
	lg_lock_init(&vfsmount_lock, "&vfsmount_lock");

	int err = sysfs_init();
	if (err)
		printk(KERN_WARNING "%s: sysfs_init error: %d\n", __func__, err);
	fs_kobj = kobject_create_and_add("fs", nullptr);
	if (!fs_kobj)
		printk(KERN_WARNING "%s: kobj create error\n", __func__);
	// init_rootfs has to come before init_mount_tree, which looks that type up by name and panics
	// if it is not registered. A failure of sysfs above is only logged, because the root tree does
	// not depend on it.
	init_rootfs();
	init_mount_tree();
}
