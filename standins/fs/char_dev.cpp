/* Character devices, until they exist: none is registered, so no inode is tied to one or has a record to put. */
#include <qarno/cdev.h>
#include <qarno/fs.h>

void chrdev_init() {}
void cd_forget(inode *) {}
void cdev_put(cdev *) {}
