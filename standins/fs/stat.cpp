/* File status, until it exists: only the bytes an inode's blocks take. */
#include <qarno/fs.h>

loff_t inode_get_bytes(inode *i) { return ((loff_t)i->i_blocks << 9) + i->i_bytes; }
