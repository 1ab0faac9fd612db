/* File-change events, until watches exist: nobody watches, so no event is sent anywhere. */
#include <qarno/fsnotify.h>

void fsnotify_access(file *) {}
void fsnotify_modify(file *) {}
void fsnotify_close(file *) {}
void fsnotify_create(inode *, dentry *) {}
void fsnotify_mkdir(inode *, dentry *) {}
void fsnotify_link(inode *, inode *, dentry *) {}
void fsnotify_link_count(inode *) {}
void fsnotify_move(inode *, inode *, const unsigned char *, bool, inode *, dentry *) {}
void dnotify_flush(file *, void *) {}
int fsnotify(inode *, u32, void *, int, const char *, u32) { return 0; }
int __fsnotify_parent(path *, dentry *, u32) { return 0; }
void __fsnotify_inode_delete(inode *) {}
void fsnotify_unmount_inodes(list_head *) {}
