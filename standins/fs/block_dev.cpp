/* The block devices' page caches, until block devices exist: there are none, so no pages. */
#include <qarno/blkdev.h>

long nr_blockdev_pages() { return 0; }
