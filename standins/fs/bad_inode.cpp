/* Bad inodes, until they exist: no inode is ever made bad. */
#include <qarno/fs.h>

bool is_bad_inode(inode *) { return false; }
