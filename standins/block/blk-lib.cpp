/* Range commands, until they exist: no queue takes a discard or a zero-out. */
#include <qarno/blkdev.h>
#include <qarno/errno.h>

int blkdev_issue_discard(block_device *, sector_t, sector_t, gfp_t, unsigned long) { return -EOPNOTSUPP; }
int blkdev_issue_zeroout(block_device *, sector_t, sector_t, gfp_t) { return -EOPNOTSUPP; }
