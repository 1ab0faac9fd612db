/*
 * Ready operations for filesystems whose directory tree lives in the
 * dentry cache (fs/libfs.cpp): each positive dentry a filesystem creates
 * holds one extra reference, its pin, which unlink and rmdir drop; an
 * open directory owns a cursor dentry among the children marking where
 * reading stands (positions 0 and 1 are "." and "..").
 */
#pragma once

#include <qarno/fs.h>

struct vfsmount;

/* A file of simple_fill_super: its index in the table is its inode number. */
struct tree_descr {
	const char *name; /* null: skipped; "": the end of the table */
	const file_operations *ops;
	int mode;
};

extern const dentry_operations simple_dentry_operations;
extern const file_operations simple_dir_operations;
extern const inode_operations simple_dir_inode_operations;
extern const super_operations simple_super_operations;

/* The super block's magic, 4096-byte blocks, names of up to 255 bytes. */
int simple_statfs(dentry *d, kstatfs *buf);
int simple_getattr(vfsmount *mnt, dentry *d, kstat *stat);
int simple_delete_dentry(const dentry *d);
/* Makes the name negative: the tree holds every name that exists. */
dentry *simple_lookup(inode *dir, dentry *d, unsigned flags);
ssize_t generic_read_dir(file *f, char *buf, size_t count, loff_t *pos);
int simple_open(inode *i, file *f);
int noop_fsync(file *f, loff_t start, loff_t end, int datasync);
/* 1 when no child is positive (hashed with an inode). */
int simple_empty(dentry *d);
int simple_link(dentry *old_dentry, inode *dir, dentry *d);
int simple_unlink(inode *dir, dentry *d);
int simple_rmdir(inode *dir, dentry *d);
int simple_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);

int dcache_dir_open(inode *i, file *f);
int dcache_dir_close(inode *i, file *f);
loff_t dcache_dir_lseek(file *f, loff_t offset, int whence);
int dcache_readdir(file *f, void *dirent, filldir_t fill);

/* The root (inode 1) and one regular file per named entry; 0 or -ENOMEM. */
int simple_fill_super(super_block *s, unsigned long magic, const tree_descr *files);
/* The root of a new kernel-internal instance, named name, with s_umount held; or an error pointer. */
dentry *mount_pseudo(fs_type *type, const char *name, const super_operations *ops, const dentry_operations *dops,
		     unsigned long magic);
/* An internal mount of type made on first use and counted in *count. */
int simple_pin_fs(fs_type *type, vfsmount **mount, int *count);
void simple_release_fs(vfsmount **mount, int *count);

/* 0 when every block of that size is reachable through the page cache and sector numbers. */
int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks);

/* Page-cache operations of files kept in memory. */
int simple_readpage(file *f, page *pg);
int simple_write_begin(file *f, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		       void **fsdata);
int simple_write_end(file *f, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		     void *fsdata);

/* File-handle types decoded by the generic helpers: 32-bit inode number and generation (and the parent's). */
constexpr int FILEID_INO32_GEN = 1, FILEID_INO32_GEN_PARENT = 2;
/* The dentry (or its parent's) a handle of fh_len words names: null for too short a handle, -ESTALE when gone. */
dentry *generic_fh_to_dentry(super_block *sb, const u32 *fh, int fh_len, int fh_type,
			     inode *(*get_inode)(super_block *sb, u64 ino, u32 gen));
dentry *generic_fh_to_parent(super_block *sb, const u32 *fh, int fh_len, int fh_type,
			     inode *(*get_inode)(super_block *sb, u64 ino, u32 gen));

/* Writes the range's pages, the buffers tied to the file and, when needed, the inode: 0 or the first error. */
int generic_file_fsync(file *f, loff_t start, loff_t end, int datasync);
