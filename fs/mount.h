/*
 * The mount records and namespaces behind struct vfsmount, shared by the
 * mount tree (namespace.cpp), propagation (pnode.cpp) and write access
 * (mount_write.cpp).
 *
 * Lifecycle of a record: allocated detached (parent = itself), attached
 * (in a hash bucket, its parent's children and a namespace's list),
 * unmounted by umount_tree (namespace NULL, a ghost of its parent until
 * release_mounts cuts the parent), freed on its last reference, which
 * drops its super block's active reference.
 *
 * Locks: [N] namespace_sem for writing (readers: [N] or [V]); [V]
 * vfsmount_lock, empty on this processor, marks the link changes that
 * lock-free walkers may overlap; [C] set before the record is published.
 * Order: the mount point's i_mutex, namespace_sem, vfsmount_lock.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/list.h>
#include <qarno/lglock.h>
#include <qarno/mount.h>
#include <qarno/rcupdate.h>
#include <qarno/rwsem.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct mount_namespace;
struct user_ns;

struct mount_record {
	union {
		list_head mnt_hash;  /* [V] in its mount_hashtable bucket while attached */
		rcu_callback mnt_rcu; /* after the last reference: the deferred free */
	};
	mount_record *mnt_parent;    /* [V] itself when it has no parent */
	dentry *mnt_mountpoint;      /* [V] a reference; its own root when it has no parent */
	vfsmount mnt;
	int mnt_count;               /* [V] references; 1 at creation */
	int mnt_writers;             /* [V] holders of write access */
	list_head mnt_mounts;        /* [V] children */
	list_head mnt_child;         /* [V] in the parent's mnt_mounts */
	list_head mnt_instance;      /* [V] in the super block's s_mounts */
	const char *mnt_devname;     /* [C] kmalloc'd, or NULL */
	list_head mnt_list;          /* [N] in the namespace's list, or behind a copied tree's root */
	list_head mnt_expire;        /* [N] in an expiry list */
	list_head mnt_share;         /* [N] circular list of the peer group */
	list_head mnt_slave_list;    /* [N] mounts receiving from this one */
	list_head mnt_slave;         /* [N] in the master's mnt_slave_list */
	mount_record *mnt_master;    /* [N] where this one receives from, or NULL */
	mount_namespace *mnt_ns;     /* [N] NULL when detached; MNT_NS_INTERNAL for kernel mounts */
	hlist_head mnt_fsnotify_marks; /* file-change marks on this mount */
	u32 mnt_fsnotify_mask;
	int mnt_id;                  /* [C] unique among live mounts */
	int mnt_group_id;            /* [N] peer group, 0 for none */
	int mnt_expiry_mark;         /* set by an expiry pass that found it unused; cleared by mntput */
	int mnt_pinned;              /* [V] pins of mnt_pin */
	int mnt_ghosts;              /* [V] children unmounted but not released */
};

/* The namespace of internal kernel mounts: the -EINVAL error pointer. */
#define MNT_NS_INTERNAL ((mount_namespace *)(unsigned long)-22)

struct mount_namespace {
	int count;              /* [a] 1 at creation; the tree is unmounted at 0 */
	unsigned proc_inum;     /* the /proc namespace file's inode number */
	mount_record *root;     /* NULL until set */
	list_head list;         /* [N] every mount, in tree order, through mnt_list */
	::user_ns *user_ns;     /* always the initial one */
	u64 seq;                /* from mnt_ns_seq: newer namespaces have larger numbers */
	wait_queue_head poll;   /* woken on every change */
	int event;              /* the global event at the last change */
};

inline mount_record *real_mount(vfsmount *mnt) { return container_of(mnt, mount_record, mnt); }
inline bool mnt_has_parent(const mount_record *m) { return m != m->mnt_parent; }
inline bool is_mounted(vfsmount *mnt) { return real_mount(mnt)->mnt_ns && real_mount(mnt)->mnt_ns != MNT_NS_INTERNAL; }
inline void get_mnt_ns(mount_namespace *ns) { __atomic_add_fetch(&ns->count, 1, __ATOMIC_SEQ_CST); }

extern rwsem namespace_sem;
extern lglock vfsmount_lock;
extern int event;

/* Write side of vfsmount_lock: every link change; the read side is lookup's. */
inline void br_write_lock(lglock *l) { lg_global_lock(l); }
inline void br_write_unlock(lglock *l) { lg_global_unlock(l); }
inline void br_read_lock(lglock *l) { lg_local_lock(l); }
inline void br_read_unlock(lglock *l) { lg_local_unlock(l); }

/* The mount tree (namespace.cpp). */
/* mntput keeping the expiry mark. */
void mntput_no_expire(mount_record *mnt);
mount_record *__lookup_mnt(vfsmount *mnt, dentry *d, int dir);
void mnt_set_mountpoint(mount_record *mnt, dentry *d, mount_record *child);
void umount_tree(mount_record *mnt, int propagate, list_head *kill);
void release_mounts(list_head *head);
mount_record *copy_tree(mount_record *mnt, dentry *d, int flag);
mount_record *clone_mnt(mount_record *old, dentry *root, int flag);
int is_path_reachable(mount_record *mnt, dentry *d, const path *root);
void touch_mnt_namespace(mount_namespace *ns);
void mnt_release_group_id(mount_record *mnt);
int invent_group_ids(mount_record *mnt, bool recurse);
void cleanup_group_ids(mount_record *mnt, mount_record *end);
int attach_recursive_mnt(mount_record *source, path *dest, path *parent_path);
/* Attaches a new tree at the path, with propagation: 0, -EINVAL, -ENOTDIR or -ENOENT. */
int graft_tree(mount_record *mnt, path *p);
/* Attaches a fresh mount on top of whatever is mounted at the path: 0 or an error. */
int do_add_mount(mount_record *newm, path *p, int mnt_flags);
/* In the caller's namespace. */
bool check_mnt(const mount_record *mnt);
bool our_mnt(vfsmount *mnt);
/* The caller's root is not the top of what is stacked on its namespace's root. */
bool current_chrooted();
/* Marks userns as allowed the proc and sysfs mounts the caller's namespace already holds. */
void update_mnt_policy(user_ns *userns);
/*
 * Moves the path to the top of what is mounted there and holds its i_mutex
 * and namespace_sem: 0, or -ENOENT when it can no longer be mounted on.
 */
int lock_mount(path *p);
void unlock_mount(path *p);
/* Link changes under vfsmount_lock: detach remembers the old place (the tree's references). */
void detach_mnt(mount_record *mnt, path *old_path);
void attach_mnt(mount_record *mnt, const path *p);
mount_namespace *create_mnt_ns(vfsmount *mnt);
/*
 * The dentry at name inside mnt, looked up in a private namespace that is
 * then dropped: its super block is returned active and with s_umount held
 * for writing, or an error pointer. Takes over the caller's reference on mnt.
 */
dentry *mount_subtree(vfsmount *mnt, const char *name);
/* The next mount of the subtree under root, pre-order; NULL after the last. */
mount_record *next_mnt(mount_record *p, mount_record *root);

/* Copy flags of clone_mnt and copy_tree. */
constexpr int CL_EXPIRE = 0x1, CL_SLAVE = 0x2, CL_COPY_ALL = 0x4, CL_MAKE_SHARED = 0x8, CL_PRIVATE = 0x10,
	      CL_SHARED_TO_SLAVE = 0x20, CL_UNPRIVILEGED = 0x40;

/* Read-only switches of one mount (mount_write.cpp): 0, -EPERM when locked read-only, -EBUSY with writers. */
int mnt_make_readonly(mount_record *mnt);
int mnt_make_writable(mount_record *mnt);

/* Propagation (pnode.cpp). Types of change_mnt_propagation. */
constexpr int MS_UNBINDABLE = 0x20000, MS_PRIVATE = 0x40000, MS_SLAVE = 0x80000, MS_SHARED = 0x100000;

inline bool IS_MNT_SHARED(const mount_record *m) { return m->mnt.mnt_flags & MNT_SHARED; }
inline bool IS_MNT_SLAVE(const mount_record *m) { return m->mnt_master != nullptr; }
inline bool IS_MNT_NEW(const mount_record *m) { return !m->mnt_ns; }
inline bool IS_MNT_UNBINDABLE(const mount_record *m) { return m->mnt.mnt_flags & MNT_UNBINDABLE; }
inline void set_mnt_shared(mount_record *m)
{
	m->mnt.mnt_flags &= ~MNT_UNBINDABLE;
	m->mnt.mnt_flags |= MNT_SHARED;
}
inline void CLEAR_MNT_SHARED(mount_record *m) { m->mnt.mnt_flags &= ~MNT_SHARED; }

void change_mnt_propagation(mount_record *m, int type);
int propagate_mnt(mount_record *dest_mnt, dentry *dest_dentry, mount_record *source_mnt, list_head *tree_list);
int propagate_umount(list_head *list);
int propagate_mount_busy(mount_record *mnt, int refcnt);
int get_dominating_id(mount_record *mnt, const path *root);
