/* Character devices, until they exist: no inode has a device record, so none is put. */
#include <qarno/cdev.h>

void cdev_put(cdev *) {}
