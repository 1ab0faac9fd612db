/*
 * What the walk and the open path use of mounts and open files, until
 * their own headers declare it.
 */
#pragma once

#include <qarno/types.h>

struct dentry;
struct file;
struct inode;
struct path;
struct vfsmount;

/* Mounts. */
vfsmount *mntget(vfsmount *mnt);
void mntput(vfsmount *mnt);
/* The first mount on p with a reference, or null. */
vfsmount *lookup_mnt(path *p);
/* The mount stacked on (mnt, d), without a reference; the mount-table lock held. */
vfsmount *walk_mounted_here(vfsmount *mnt, dentry *d);
/* The mount mnt is mounted on and where; false at the top of its tree. */
bool walk_mount_parent(vfsmount *mnt, vfsmount **parent, dentry **mountpoint);
int finish_automount(vfsmount *m, path *p);
int mnt_want_write(vfsmount *mnt);
void mnt_drop_write(vfsmount *mnt);
int __mnt_is_readonly(vfsmount *mnt);

/* Open files and descriptors. */
file *fget_raw_light(unsigned fd, int *fput_needed);
file *get_empty_filp();
void put_filp(file *f);
int finish_open(file *f, dentry *d, int (*open)(inode *, file *), int *opened);
int open_check_o_direct(file *f);
int get_unused_fd_flags(unsigned flags);
void put_unused_fd(unsigned fd);
void fd_install(unsigned fd, file *f);
int get_write_access(inode *i);
void put_write_access(inode *i);
int do_truncate(dentry *d, loff_t length, unsigned time_attrs, file *filp);
int vfs_create(inode *dir, dentry *d, u16 mode, bool excl);
