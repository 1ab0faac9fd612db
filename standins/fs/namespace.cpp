/*
 * Mounts, until they exist: nothing is mounted at start-up, a mount holds
 * no counts and is never read-only, no mount has writers to stop a
 * read-only remount, and a walk finds no mount on any place.
 */
#include <qarno/fs.h>
#include <qarno/errno.h>
#include "../../fs/file_internal.h"
#include "../../fs/walk.h"

void mnt_init() {}
int sb_prepare_remount_readonly(super_block *) { return 0; }
void mntput(vfsmount *) {}
vfsmount *mntget(vfsmount *mnt) { return mnt; }
int __mnt_want_write(vfsmount *) { return 0; }
void __mnt_drop_write(vfsmount *) {}
int mnt_want_write(vfsmount *) { return 0; }
void mnt_drop_write(vfsmount *) {}
int mnt_clone_write(vfsmount *) { return 0; }
vfsmount *lookup_mnt(const path *) { return nullptr; }
int finish_automount(vfsmount *, path *) { return -EBUSY; }
int __mnt_is_readonly(vfsmount *) { return 0; }
vfsmount *walk_mounted_here(vfsmount *, dentry *) { return nullptr; }
bool walk_mount_parent(vfsmount *, vfsmount **, dentry **) { return false; }
