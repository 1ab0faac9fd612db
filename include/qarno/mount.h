/*
 * What other subsystems see of a mount: its root, its filesystem
 * instance and its flags, and the calls that make, find, attach, copy
 * and release mounts, switch namespaces and take write access. The
 * mount record around it is the mount code's (fs/mount.h).
 */
#pragma once

struct dentry;
struct super_block;

/* mnt_flags. */
constexpr int MNT_NOSUID = 0x1, MNT_NODEV = 0x2, MNT_NOEXEC = 0x4, MNT_NOATIME = 0x8, MNT_NODIRATIME = 0x10,
	      MNT_RELATIME = 0x20, MNT_READONLY = 0x40, MNT_SHRINKABLE = 0x100, MNT_WRITE_HOLD = 0x200,
	      MNT_SHARED = 0x1000, MNT_UNBINDABLE = 0x2000, MNT_INTERNAL = 0x4000, MNT_LOCK_READONLY = 0x400000;

struct vfsmount {
	dentry *mnt_root;    /* the mounted (sub)tree's root; one dentry reference */
	super_block *mnt_sb; /* one active reference */
	int mnt_flags;       /* MNT_* */
};

struct fs_type;
struct file;
struct path;
struct list_head;
struct mount_namespace;
struct nsproxy;
struct task_struct;
struct user_ns;
struct fs_struct;

/* Mounts (fs/namespace.cpp). */

/* A mount attached nowhere, or an error pointer: -ENODEV for a null type, -ENOMEM, the filesystem's error. */
vfsmount *vfs_kern_mount(fs_type *type, int flags, const char *name, void *data);
/* An internal mount of the type, found by no path walk; kern_unmount ignores null and error pointers. */
vfsmount *kern_mount_data(fs_type *type, void *data);
inline vfsmount *kern_mount(fs_type *type) { return kern_mount_data(type, nullptr); }
void kern_unmount(vfsmount *mnt);

/* null passes through. */
vfsmount *mntget(vfsmount *mnt);
/* Clears the expiry mark and drops a reference; null is ignored. */
void mntput(vfsmount *mnt);
int mnt_get_count(vfsmount *mnt);
void mnt_pin(vfsmount *mnt);
void mnt_unpin(vfsmount *mnt);

/* The first mount stacked on the path's (mount, dentry), with a reference, or null. */
vfsmount *lookup_mnt(const path *p);
/* Attaches a mount a filesystem's automount made (holding two references): 0 or an error. */
int finish_automount(vfsmount *m, path *p);

/* A private copy of the tree at the path, or null; released by drop_collected_mounts. */
vfsmount *collect_mounts(path *p);
void drop_collected_mounts(vfsmount *mnt);
/* The first nonzero result of f over the root and every mount of its copy, or 0. */
int iterate_mounts(int (*f)(vfsmount *, void *), void *arg, vfsmount *root);

/* 1 when no mount of the tree is used beyond the tree's own references. */
int may_umount_tree(vfsmount *mnt);
/* 1 when the mount and its propagation peers are not busy. */
int may_umount(vfsmount *mnt);

/* Automatic mounts: a mount expires on the second pass that finds it unused. */
void mnt_set_expiry(vfsmount *mnt, list_head *expiry_list);
void mark_mounts_for_expiry(list_head *mounts);

/* 1 when path1 lies in the tree below path2, across mounts. */
int path_is_under(const path *path1, const path *path2);

/* Mount namespaces. */

/* The namespace to use with a reference: ns itself without CLONE_NEWNS, else a copy; or an error pointer. */
mount_namespace *copy_mnt_ns(unsigned long flags, mount_namespace *ns, user_ns *user_ns, fs_struct *new_fs);
/* The last reference unmounts the whole tree. */
void put_mnt_ns(mount_namespace *ns);
mount_namespace *mntns_get(task_struct *task);
void mntns_put(mount_namespace *ns);
unsigned mntns_inum(mount_namespace *ns);
/* 0, -EPERM or -EINVAL (the caller's fs context is shared): the caller moves to ns, at its root. */
int mntns_install(nsproxy *nsp, mount_namespace *ns);

/* Write access through a mount (fs/mount_write.cpp): 0 or -EROFS. */
int __mnt_is_readonly(vfsmount *mnt);
int mnt_want_write(vfsmount *mnt);
void mnt_drop_write(vfsmount *mnt);
int __mnt_want_write(vfsmount *mnt);
void __mnt_drop_write(vfsmount *mnt);
/* One more writer count for a caller that already holds write access. */
int mnt_clone_write(vfsmount *mnt);
/* A file opened for writing, other than a special file, already holds write access. */
int mnt_want_write_file(file *f);
int __mnt_want_write_file(file *f);
void mnt_drop_write_file(file *f);
void __mnt_drop_write_file(file *f);
/* 0 or -EBUSY: from now on new writers on sb get -EROFS until the remount ends. */
int sb_prepare_remount_readonly(super_block *sb);

/* The mount calls (fs/mount_calls.cpp). Flags of umount2. */
constexpr int MNT_FORCE = 0x1, MNT_DETACH = 0x2, MNT_EXPIRE = 0x4, UMOUNT_NOFOLLOW = 0x8;

/* mount(2) with its names and options already in kernel memory (data a page, or null): 0 or an error. */
long do_mount(const char *dev_name, const char *dir_name, const char *type_page, unsigned long flags, void *data_page);
/* A kmalloc'd copy of at most a page, or null for a null pointer: 0 or an error. */
int copy_mount_string(const void *data, char **where);
/* A page holding the options up to the first unreadable byte, zero-filled; none for null: 0, -ENOMEM or -EFAULT. */
int copy_mount_options(const void *data, unsigned long *where);
