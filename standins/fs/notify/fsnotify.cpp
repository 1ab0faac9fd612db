/* File-change notification, until it exists: nobody watches, so no event goes anywhere. */
#include <qarno/fsnotify.h>

int fsnotify(inode *, u32, void *, int, const char *, u32) { return 0; }
int __fsnotify_parent(path *, dentry *, u32) { return 0; }
void __fsnotify_inode_delete(inode *) {}
void fsnotify_unmount_inodes(list_head *) {}
void fsnotify_access(file *) {}
void fsnotify_modify(file *) {}
void fsnotify_open(file *) {}
void fsnotify_close(file *) {}
void fsnotify_create(inode *, dentry *) {}
void fsnotify_mkdir(inode *, dentry *) {}
void fsnotify_link(inode *, inode *, dentry *) {}
void fsnotify_link_count(inode *) {}
void fsnotify_move(inode *, inode *, const unsigned char *, bool, inode *, dentry *) {}
void dnotify_flush(file *, void *) {}
