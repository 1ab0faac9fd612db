/*
 * What other subsystems see of a mount: its root, its filesystem
 * instance and its flags. The mount record around it is the mount code's.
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
