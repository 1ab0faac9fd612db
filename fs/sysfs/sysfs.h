/*
 * sysfs internals: the node tree that exists apart from the dentry and
 * inode caches, the add/remove contexts, and what the files, links and
 * inodes share.
 *
 * Locks: [M] sysfs_mutex (the whole tree); [a] atomic; [O] the open-state
 * lock (interrupts off, since notify may come from an interrupt handler);
 * [B] sysfs_bin_lock. Order: an attribute callback runs with none held;
 * sysfs_mutex before the inode cache's own locking.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/mutex.h>
#include <qarno/rbtree.h>
#include <qarno/sysfs.h>
#include <qarno/time.h>

struct completion;
struct kmem_cache;
struct sysfs_open_dirent;

constexpr u16 SYSFS_DIR = 0x01, SYSFS_KOBJ_ATTR = 0x02, SYSFS_KOBJ_BIN_ATTR = 0x04, SYSFS_KOBJ_LINK = 0x08;
constexpr u16 SYSFS_TYPE_MASK = 0x00ff, SYSFS_COPY_NAME = SYSFS_DIR | SYSFS_KOBJ_LINK,
	      SYSFS_ACTIVE_REF = SYSFS_KOBJ_ATTR | SYSFS_KOBJ_BIN_ATTR;
constexpr unsigned SYSFS_NS_TYPE_SHIFT = 8;
constexpr u16 SYSFS_NS_TYPE_MASK = 0x0f00, SYSFS_FLAG_REMOVED = 0x2000;
constexpr int SD_DEACTIVATED_BIAS = int(0x80000000u);

/* Saved on the node at the first attribute change so that they outlive the inode. */
struct sysfs_inode_attrs {
	unsigned valid; /* never consulted */
	u16 mode;
	u32 uid, gid;
	u64 size; /* never set */
	timespec atime, mtime, ctime;
};

struct sysfs_dirent {
	int s_count;            /* [a] */
	int s_active;           /* [a] users inside a callback; biased negative once deactivated */
	sysfs_dirent *s_parent; /* [M] counted */
	const char *s_name;     /* [M] owned copy for directories and links */
	rb_node s_rb;           /* [M] among the parent's children */
	union {
		::completion *completion;/* the remover waiting for the last active user */
		sysfs_dirent *removed_list; /* next in the context's removal list */
	} u;
	const void *s_ns; /* [M] */
	unsigned s_hash;  /* [M] 2..0x7ffffffe */
	union {
		struct {
			kobject *kobj;
			unsigned subdirs; /* [M] */
			rb_root children; /* [M] */
		} s_dir;
		struct {
			attribute *attr;
			sysfs_open_dirent *open; /* [O] */
		} s_attr;
		struct {
			::bin_attr *bin_attr;
			list_head buffers; /* [B] open bin_buffers */
		} s_bin_attr;
		struct {
			sysfs_dirent *target_sd; /* counted */
		} s_symlink;
	};
	u16 s_flags; /* [M] */
	u16 s_mode;  /* [M] */
	unsigned s_ino;
	sysfs_inode_attrs *s_iattr; /* [M] null until an attribute changes */
};

inline unsigned sysfs_type(const sysfs_dirent *sd) { return sd->s_flags & SYSFS_TYPE_MASK; }
inline int sysfs_ns_type(const sysfs_dirent *sd) { return (sd->s_flags & SYSFS_NS_TYPE_MASK) >> SYSFS_NS_TYPE_SHIFT; }

struct sysfs_addrm_cxt {
	sysfs_dirent *parent_sd;
	sysfs_dirent *removed;
};

/* Per-mount tags, one per namespace type. */
struct sysfs_super_info {
	void *ns[2];
};
inline sysfs_super_info *sysfs_info(super_block *sb) { return static_cast<sysfs_super_info *>(sb->s_fs_info); }

extern mutex sysfs_mutex;
extern sysfs_dirent sysfs_root;
extern kmem_cache *sysfs_dir_cachep;
extern const inode_operations sysfs_dir_inode_operations;
extern const file_operations sysfs_dir_operations;
extern const dentry_operations sysfs_dentry_ops;
extern const file_operations sysfs_file_operations;
extern const file_operations bin_fops;
extern const inode_operations sysfs_symlink_inode_operations;

/* dir.cpp */
unsigned sysfs_name_hash(const void *ns, const char *name);
sysfs_dirent *sysfs_new_dirent(const char *name, u16 mode, u16 type);
void release_sysfs_dirent(sysfs_dirent *sd);
sysfs_dirent *sysfs_get_active(sysfs_dirent *sd);
void sysfs_put_active(sysfs_dirent *sd);
void sysfs_addrm_start(sysfs_addrm_cxt *acxt, sysfs_dirent *parent_sd);
int __sysfs_add_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd);
int sysfs_add_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd);
void sysfs_remove_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd);
void sysfs_addrm_finish(sysfs_addrm_cxt *acxt);
sysfs_dirent *sysfs_find_dirent(sysfs_dirent *parent_sd, const void *ns, const char *name);
int sysfs_rename(sysfs_dirent *sd, sysfs_dirent *new_parent_sd, const void *new_ns, const char *new_name);
int sysfs_create_subdir(kobject *kobj, const char *name, sysfs_dirent **p_sd);
void sysfs_remove_subdir(sysfs_dirent *sd);
/* The names from the root down, each after a "/", appended to a 4096-byte buffer. */
void sysfs_pathname(sysfs_dirent *sd, char *path);

/* inode.cpp */
inode *sysfs_get_inode(super_block *sb, sysfs_dirent *sd);
void sysfs_evict_inode(inode *i);
int sysfs_sd_setattr(sysfs_dirent *sd, const attr_change *iattr);
int sysfs_permission(inode *i, int mask);
int sysfs_setattr(dentry *d, attr_change *iattr);
int sysfs_getattr(vfsmount *mnt, dentry *d, kstat *stat);
int sysfs_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags);
int sysfs_inode_init();

/* file.cpp */
int sysfs_attr_ns(kobject *kobj, const attribute *attr, const void **pns);
int sysfs_add_file(sysfs_dirent *dir_sd, const attribute *attr, u16 type);
int sysfs_add_file_mode(sysfs_dirent *dir_sd, const attribute *attr, u16 type, u16 amode);
int sysfs_hash_and_remove(sysfs_dirent *dir_sd, const void *ns, const char *name);

/* bin.cpp */
void unmap_bin_file(sysfs_dirent *attr_sd);

/* symlink.cpp */
int sysfs_do_create_link_sd(sysfs_dirent *parent_sd, kobject *target, const char *name, bool warn);
