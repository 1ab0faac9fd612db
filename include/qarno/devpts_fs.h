/*
 * devpts: the one instance holding a node per open pseudo-terminal slave,
 * and the numbers those terminals are given. The pseudo-terminal driver
 * is its only user; every call acts on the single instance whatever inode
 * it is passed.
 *
 * Locks: devpts_mutex around number allocation, node creation and
 * removal and slave lookups; allocated_ptys_lock (inside it) around the
 * number allocator and pty_count; the root directory's i_mutex around
 * node creation and removal.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/mutex.h>
#include <qarno/types.h>

struct inode;
struct vfsmount;

constexpr unsigned long DEVPTS_SUPER_MAGIC = 0x1cd1;

extern mutex devpts_mutex;
extern vfsmount *devpts_mnt;
/* The kernel.pty tunables: numbers handed out, their limit, and what the limit keeps back for new instances. */
extern int pty_count, pty_limit, pty_reserve;

/* The lowest free number, or -ENOSPC at the limits, -ENOMEM, -EIO. */
int devpts_new_index(inode *ptmx_inode);
void devpts_kill_index(inode *ptmx_inode, int idx);
/* The node "idx" for device number device carrying priv, or an error pointer (-ENOMEM). */
inode *devpts_pty_new(inode *ptmx_inode, dev_t device, int idx, void *priv);
/* The pointer given at creation; null for a removed node or an inode of another filesystem. */
void *devpts_get_priv(inode *pts_inode);
void devpts_pty_kill(inode *pts_inode);
