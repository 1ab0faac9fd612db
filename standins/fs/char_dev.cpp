/* Character devices, until they exist: none is registered, so no inode has a device record to put or forget. */
#include <qarno/cdev.h>
#include <qarno/fs.h>

void cdev_put(cdev *) {}
void chrdev_init() {}
void cd_forget(inode *) {}
