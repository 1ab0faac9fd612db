/* Mounts, until they exist: a mount is never read-only and holds no counts. */
#include "../../fs/file_internal.h"

void mntput(vfsmount *) {}
vfsmount *mntget(vfsmount *mnt) { return mnt; }
int __mnt_want_write(vfsmount *) { return 0; }
void __mnt_drop_write(vfsmount *) {}
int mnt_want_write(vfsmount *) { return 0; }
void mnt_drop_write(vfsmount *) {}
int mnt_clone_write(vfsmount *) { return 0; }
