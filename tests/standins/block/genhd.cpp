/* The disk stand-in, recording: the test's device is read-only. */
#include <qarno/seq_file.h>
#include <qarno/blkdev.h>
#include "genhd.h"

constinit block_device *standin_read_only_bdev;

int bdev_read_only(block_device *bdev) { return bdev && bdev == standin_read_only_bdev; }

void blkdev_show(seq_file *, unsigned) {}
