/* Mount write access, as the open-file code takes and gives it back. */
#pragma once

struct vfsmount;

void mntput(vfsmount *mnt);
vfsmount *mntget(vfsmount *mnt);
/* 0 or -EROFS; the plain forms also hold off a freeze of the super block. */
int __mnt_want_write(vfsmount *mnt);
void __mnt_drop_write(vfsmount *mnt);
int mnt_want_write(vfsmount *mnt);
void mnt_drop_write(vfsmount *mnt);
int mnt_clone_write(vfsmount *mnt);
