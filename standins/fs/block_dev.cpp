/* Block devices, until they exist: there are none, so no pages, no device inodes and nothing to drop. */
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>

long nr_blockdev_pages() { return 0; }
void bdev_cache_init() {}
void bd_forget(inode *) {}
void invalidate_bdev(block_device *) {}
/* Nothing can be frozen: there is nothing to thaw. */
int thaw_bdev(block_device *, super_block *) { return -EINVAL; }

/* Nothing to open a block-device inode onto. */
static int blkdev_open(inode *, file *) { return -ENXIO; }
const file_operations def_blk_fops = { .open = blkdev_open };
