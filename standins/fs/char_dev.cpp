/* Character devices, until they exist: none is registered, so no inode is tied to one. */
#include <qarno/fs.h>

void chrdev_init() {}
void cd_forget(inode *) {}
