/*
 * Files without a name in any filesystem, for objects handed to user space
 * as descriptors. Stand-in (standins/fs/anon_inodes.cpp) until the
 * anonymous-inode filesystem exists.
 */
#pragma once

struct file;
struct file_operations;

/* A file named "anon_inode:<name>" with fops and priv as its private data, opened with flags; or an error pointer. */
file *anon_inode_getfile(const char *name, const file_operations *fops, void *priv, int flags);
