/* Character devices, until they exist: none is registered, so no inode is tied to one or has a record to put. */
#include <qarno/cdev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>

void chrdev_init() {}
void cd_forget(inode *) {}
void cdev_put(cdev *) {}

/* Nothing to open a character-device inode onto. */
static int chrdev_open(inode *, file *) { return -ENXIO; }
const file_operations def_chr_fops = { .open = chrdev_open };
