/* Disks, until the block layer exists: no block device is read-only. */
#include <qarno/blkdev.h>

int bdev_read_only(block_device *) { return 0; }
