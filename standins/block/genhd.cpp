/* Disks, until the block layer exists: no block device is read-only. */
#include <qarno/blkdev.h>
#include <qarno/seq_file.h>

int bdev_read_only(block_device *) { return 0; }

/* No block device exists: /proc/devices has no block lines. */
void blkdev_show(seq_file *, unsigned) {}
