/*
 * File-change events of the filesystem core: what reads, writes, closes
 * and name changes report to the watchers of the files and directories
 * involved (fs/notify/, not built yet: standins/fs/notify/fsnotify.cpp).
 */
#pragma once

#include <qarno/types.h>

struct dentry;
struct file;
struct inode;

void fsnotify_access(file *f);
void fsnotify_modify(file *f);
void fsnotify_close(file *f);
/* A name made in dir: a file (create), a directory (mkdir) or a link to inode. */
void fsnotify_create(inode *dir, dentry *d);
void fsnotify_mkdir(inode *dir, dentry *d);
void fsnotify_link(inode *dir, inode *i, dentry *new_dentry);
/* The attributes of the dentry's inode changed (unlink, link: its link count). */
void fsnotify_link_count(inode *i);
void fsnotify_move(inode *old_dir, inode *new_dir, const unsigned char *old_name, bool isdir, inode *target,
		   dentry *moved);
/* A closing descriptor owner's directory watches (dnotify). */
void dnotify_flush(file *f, void *owner);
