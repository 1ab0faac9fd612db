/*
 * Mounts, until they exist: nothing is mounted at start-up, a mount holds
 * no counts and is never read-only, and no mount has writers to stop a
 * read-only remount.
 */
#include <qarno/fs.h>
#include "../../fs/file_internal.h"

void mnt_init() {}
int sb_prepare_remount_readonly(super_block *) { return 0; }
void mntput(vfsmount *) {}
vfsmount *mntget(vfsmount *mnt) { return mnt; }
int __mnt_want_write(vfsmount *) { return 0; }
void __mnt_drop_write(vfsmount *) {}
int mnt_want_write(vfsmount *) { return 0; }
void mnt_drop_write(vfsmount *) {}
int mnt_clone_write(vfsmount *) { return 0; }
