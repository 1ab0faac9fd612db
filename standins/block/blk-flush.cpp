/* Cache flushes, until the flush sequencing exists: no queue is known to have a volatile cache. */
#include <qarno/blkdev.h>
#include <qarno/errno.h>

int blkdev_issue_flush(block_device *, gfp_t, sector_t *) { return -EOPNOTSUPP; }
