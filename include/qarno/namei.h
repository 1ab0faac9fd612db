/*
 * Names and the path walk: copied user names, the state of one walk, the
 * lookup flags it shares with the filesystems' lookup, revalidate and
 * permission operations, the permission masks, the open flags, and the
 * entry points through which the rest of the system resolves, creates
 * and opens names.
 *
 * A walk runs lock-free first (WALK_RCU: no references, every read
 * checked afterwards by the dentries' d_seq and the fs_struct's seq) and
 * falls back to reference mode, either in place or by starting again;
 * -ECHILD never leaves the entry points below.
 *
 * Locks: callers of __lookup_hash and lookup_one_len hold the directory's
 * i_mutex; kern_path_create returns with it held (done_path_create drops
 * it). Nothing else here is called with a lock held.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/path.h>
#include <qarno/types.h>

struct file;
struct inode;
struct task_struct;

/* Lookup flags. */
constexpr unsigned WALK_FOLLOW = 0x1, WALK_DIRECTORY = 0x2, WALK_AUTOMOUNT = 0x4, WALK_PARENT = 0x10,
		   WALK_REVAL = 0x20, WALK_RCU = 0x40, WALK_OPEN = 0x100, WALK_CREATE = 0x200, WALK_EXCL = 0x400,
		   WALK_RENAME_TARGET = 0x800, WALK_JUMPED = 0x1000, WALK_ROOT = 0x2000, WALK_EMPTY = 0x4000;

/* The kind of the last component a walk scanned. */
constexpr int LAST_NORM = 0, LAST_ROOT = 1, LAST_DOT = 2, LAST_DOTDOT = 3, LAST_BIND = 4;

/* Links followed inside links, and links (and automount points) in one lookup. */
constexpr int MAX_NESTED_LINKS = 8, MAX_TOTAL_LINKS = 40;

/* Permission masks; the low three bits line up with the mode's r, w, x. */
constexpr int PERM_EXEC = 0x1, PERM_WRITE = 0x2, PERM_READ = 0x4, PERM_APPEND = 0x8, PERM_ACCESS = 0x10,
	      PERM_OPEN = 0x20, PERM_CHDIR = 0x40, PERM_NOT_BLOCK = 0x80;

/* Open flags (the o32 values) beside those of qarno/fs.h. */
constexpr unsigned O_ACCMODE = 0x3, O_RDONLY = 0x0, O_WRONLY = 0x1, O_RDWR = 0x2, O_DSYNC = 0x10, O_CREAT = 0x100,
		   O_TRUNC = 0x200, O_EXCL = 0x400, O_NOCTTY = 0x800, __O_SYNC = 0x4000,
		   O_SYNC = __O_SYNC | O_DSYNC, O_DIRECTORY = 0x10000, O_NOFOLLOW = 0x20000, O_CLOEXEC = 0x80000,
		   O_PATH = 0x200000, __FMODE_NONOTIFY = 0x1000000;
/* Kernel only: an open for execution (open_exec), which NFS checks as such; no open by name is one. */
constexpr unsigned __FMODE_EXEC = 0x20;

/* Directory descriptors and the *at flags. */
constexpr int AT_FDCWD = -100;
constexpr unsigned AT_SYMLINK_NOFOLLOW = 0x100, AT_REMOVEDIR = 0x200, AT_SYMLINK_FOLLOW = 0x400,
		   AT_EMPTY_PATH = 0x1000;

/* The longest component (PATH_MAX, with its NUL, is in fs.h). */
constexpr unsigned NAME_MAX = 255;

/*
 * A path name copied in from user space. The record sits at the start of
 * its 4096-byte "names_cache" buffer with the text at offset 16, unless
 * the text needed the whole buffer (separate: the record was allocated
 * alone). Kernel names use a record on the caller's stack with only name
 * set, never passed to final_putname.
 */
struct filename {
	const char *name;
	const char *uptr; /* the user address copied from; null for kernel names */
	bool separate;
};
static_assert(sizeof(filename) <= 16, "the text follows the record at offset 16");

/* The state of one walk, on its caller's stack. */
struct walk_state {
	::path path;         /* the current position */
	hashed_name last;    /* the last component scanned; points into the name */
	::path root;         /* for "/" and ".."; mnt null until fetched */
	::inode *inode;      /* path.dentry's, read once per step */
	unsigned flags;      /* WALK_* */
	unsigned seq;        /* lock-free: path.dentry's sampled d_seq */
	int last_type;       /* LAST_* */
	int depth;           /* nesting of links being followed, 0 to MAX_NESTED_LINKS */
	char *saved_names[MAX_NESTED_LINKS + 1]; /* per depth: the link text, an error pointer or null */
};

/* A follow operation stores its link text (or an error pointer) for the walk. */
inline void nd_set_link(walk_state *nd, char *text) { nd->saved_names[nd->depth] = text; }
inline char *nd_get_link(walk_state *nd) { return nd->saved_names[nd->depth]; }

/* Names (fs/namei.cpp). */

/* A copy of the user name, or an error pointer: -ENOMEM, -EFAULT, -ENOENT (empty), -ENAMETOOLONG. */
filename *getname_flags(const char *uname, unsigned flags, int *empty);
filename *getname(const char *uname);
void final_putname(filename *name);

/* Permission checks (fs/permission.cpp); 0 or a negative error. */
int generic_permission(inode *i, int mask);
/* Without the read-only-filesystem rule: the walk's search check. */
int __inode_permission(inode *i, int mask);
int inode_permission(inode *i, int mask);
/* May a name be made in dir: the new dentry negative, dir alive and writable and searchable. */
int may_create(inode *dir, dentry *child);
/* May victim, whose parent is dir's dentry, be removed (isdir: by rmdir). */
int may_delete(inode *dir, dentry *victim, bool isdir);
int may_open(const path *p, int acc_mode, unsigned flags);
/* The restriction on hard links to others' files, when "protected_hardlinks" is set. */
int may_linkat(const path *link);
/* The owner of i, or a caller with the file-owner capability over it. */
bool inode_owner_or_capable(const inode *i);
/* /proc/sys/fs "protected_symlinks" and "protected_hardlinks": 0 or 1. */
extern int sysctl_protected_symlinks, sysctl_protected_hardlinks;

/* Lookup entry points (fs/namei.cpp); out paths hold one reference per half. */

/* One lookup with the lock-free, reference and revalidating attempts. */
int filename_lookup(int dfd, filename *name, unsigned flags, walk_state *nd);
int kern_path(const char *name, unsigned flags, path *out);
/* Below (mnt, dentry), which acts as the root; no WALK_PARENT. */
int vfs_path_lookup(dentry *dentry, vfsmount *mnt, const char *name, unsigned flags, path *out);
/* No WALK_PARENT; WALK_EMPTY admits an empty name, which names the start. */
int user_path_at_empty(int dfd, const char *uname, unsigned flags, path *out, int *empty);
int user_path_at(int dfd, const char *uname, unsigned flags, path *out);
/* The child (maybe negative) with the parent's i_mutex held and the parent in out. */
dentry *kern_path_locked(const char *name, path *out);
/*
 * A negative dentry for a name about to be created, with the parent's
 * i_mutex and mount write access held and the parent in out; only
 * WALK_REVAL and WALK_DIRECTORY of flags count. done_path_create ends it.
 */
dentry *kern_path_create(int dfd, const char *name, path *out, unsigned flags);
dentry *user_path_create(int dfd, const char *uname, path *out, unsigned flags);
void done_path_create(path *p, dentry *d);
/* One name in base, whose i_mutex the caller holds. */
dentry *lookup_one_len(const char *name, dentry *base, int len);
/* Down onto the first mount on p: 1 moved, 0 nothing mounted there. */
int follow_down_one(path *p);
/* Down through every mount on p, asking a filesystem that manages transit: 0 or its error. */
int follow_down(path *p);
/* The cached or looked-up child of base (i_mutex held), or an error pointer. */
dentry *__lookup_hash(const hashed_name *name, dentry *base, unsigned flags);

/* Symbolic links (fs/symlink.cpp). */

/* Walks link text on behalf of a filesystem's follow operation. */
int vfs_follow_link(walk_state *nd, const char *text);
/* Moves the walk to p, taking over its references. */
void nd_jump_link(walk_state *nd, path *p);
void *page_follow_link_light(dentry *d, walk_state *nd);
void page_put_link(dentry *d, walk_state *nd, void *cookie);
int page_readlink(dentry *d, char *ubuf, int buflen);
int generic_readlink(dentry *d, char *ubuf, int buflen);
/* Copies at most buflen bytes of text, without a NUL, to ubuf: the bytes copied or an error. */
int vfs_readlink(dentry *d, char *ubuf, int buflen, const char *text);
/* len counts the NUL, which is not stored. */
int page_symlink(inode *i, const char *text, int len);
/* Links whose text page_symlink wrote. */
extern const inode_operations page_symlink_inode_operations;
int __page_symlink(inode *i, const char *text, int len, int nofs);

/* Opening (fs/open.cpp). */

/* One open request, built once per call. */
struct open_params {
	int open_flag; /* O_* after the adjustments */
	u16 mode;      /* S_IFREG | (mode & 07777) with O_CREAT, else 0 */
	int acc_mode;  /* PERM_* for may_open */
	int intent;    /* WALK_OPEN, WALK_CREATE, WALK_EXCL */
};

/* The opened word of an attempt. */
constexpr int FILE_CREATED = 0x1, FILE_OPENED = 0x2;
/* A filesystem's answer when its dentry went stale during the open: the open is tried again. */
constexpr int EOPENSTALE = 518;

/* The request for flags and mode; returns the lookup flags. */
unsigned build_open_flags(unsigned flags, u16 mode, open_params *op);
file *do_filp_open(int dfd, filename *name, const open_params *op, unsigned flags);
file *do_file_open_root(dentry *dentry, vfsmount *mnt, const char *name, const open_params *op, unsigned flags);
file *filp_open(const char *name, unsigned flags, u16 mode);
file *file_open_name(filename *name, unsigned flags, u16 mode);
file *file_open_root(dentry *dentry, vfsmount *mnt, const char *name, unsigned flags);
/* The descriptor or a negative error. */
long do_sys_open(int dfd, const char *uname, unsigned flags, u16 mode);
