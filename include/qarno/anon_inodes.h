/*
 * Files without a name in any filesystem, for objects handed to user space
 * as descriptors: one shared inode of the "anon_inodefs" pseudo filesystem
 * (mounted at start-up), a dentry of their own shown as "anon_inode:<name>".
 */
#pragma once

struct file;
struct file_operations;

/*
 * A file with fops and priv as its private data, opened with flags (access
 * mode, O_NONBLOCK; FMODE_NONOTIFY for no file events); or an error pointer:
 * -ENODEV before start-up made the inode, -ENOENT when fops' module is going.
 */
file *anon_inode_getfile(const char *name, const file_operations *fops, void *priv, int flags);
/* As anon_inode_getfile, installed at a new descriptor (O_CLOEXEC as flags say): the descriptor or an error. */
int anon_inode_getfd(const char *name, const file_operations *fops, void *priv, int flags);
