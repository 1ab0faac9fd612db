/*
 * Extended attributes: named values on inodes, a namespace prefix and a
 * suffix ("user.", "trusted.", "security.", "system."). The calls and the
 * vfs_ layer (fs/xattr.cpp) reach the inode's attribute operations; the
 * generic_ operations hand each name to its super block's handler for the
 * prefix; memory-backed filesystems keep their attributes in a list
 * (fs/xattr_list.cpp).
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct dentry;
struct inode;

constexpr int XATTR_CREATE = 0x1, XATTR_REPLACE = 0x2;
constexpr size_t XATTR_NAME_MAX = 255, XATTR_SIZE_MAX = 65536, XATTR_LIST_MAX = 65536;

/* One prefix's operations in a super block's null-terminated s_xattr table. */
struct xattr_handler {
	const char *prefix; /* "" matches every name */
	int flags;          /* passed back to the operations */
	/* The bytes the handler's names take; written when list_size allows. */
	size_t (*list)(dentry *d, char *list, size_t list_size, const char *name, size_t name_len, int flags);
	int (*get)(dentry *d, const char *suffix, void *buffer, size_t size, int flags);
	/* A null value with XATTR_REPLACE removes. */
	int (*set)(dentry *d, const char *suffix, const void *value, size_t size, int set_flags, int flags);
};

int vfs_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags);
int __vfs_setxattr_noperm(dentry *d, const char *name, const void *value, size_t size, int flags);
ssize_t vfs_getxattr(dentry *d, const char *name, void *value, size_t size);
/* The value in *xattr_value, grown (kmalloc'd) to fit: its length or an error. */
ssize_t vfs_getxattr_alloc(dentry *d, const char *name, char **xattr_value, size_t size, gfp_t flags);
/* 0 when the stored value is the expected one, -EINVAL when not, or the error. */
int vfs_xattr_cmp(dentry *d, const char *name, const char *value, size_t size, gfp_t flags);
ssize_t vfs_listxattr(dentry *d, char *list, size_t size);
int vfs_removexattr(dentry *d, const char *name);
/* No security module: always -EOPNOTSUPP. */
ssize_t xattr_getsecurity(inode *i, const char *name, void *value, size_t size);

ssize_t generic_getxattr(dentry *d, const char *name, void *buffer, size_t size);
ssize_t generic_listxattr(dentry *d, char *buffer, size_t buffer_size);
int generic_setxattr(dentry *d, const char *name, const void *value, size_t size, int flags);
int generic_removexattr(dentry *d, const char *name);

/* The in-memory list: entries with a kmalloc'd full name and the value after the record. */
struct simple_xattrs {
	list_head head;
};

struct simple_xattr {
	list_head list;
	char *name;
	size_t size;
	char value[];
};

inline void simple_xattrs_init(simple_xattrs *x) { INIT_LIST_HEAD(&x->head); }
/* Frees every entry. */
void simple_xattrs_free(simple_xattrs *x);
/* An entry holding a copy of the value (no name), or null. */
simple_xattr *simple_xattr_alloc(const void *value, size_t size);
int simple_xattr_get(simple_xattrs *x, const char *name, void *buffer, size_t size);
int simple_xattr_set(simple_xattrs *x, const char *name, const void *value, size_t size, int flags);
int simple_xattr_remove(simple_xattrs *x, const char *name);
ssize_t simple_xattr_list(simple_xattrs *x, char *buffer, size_t size);
void simple_xattr_list_add(simple_xattrs *x, simple_xattr *new_xattr);
