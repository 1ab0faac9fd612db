/* The block-device ioctls, until they exist: every command is unknown. */
#include <qarno/block_device.h>
#include <qarno/errno.h>

int blkdev_ioctl(block_device *, unsigned, unsigned, unsigned long) { return -ENOTTY; }
