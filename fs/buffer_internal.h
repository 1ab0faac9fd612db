/* What the buffer-head files share among themselves. */
#pragma once

#include <qarno/buffer_head.h>

/* Whether an I/O error of the buffer goes unreported: it is quiet, or the log's rate limit is spent. */
bool buffer_error_quiet(buffer_head *bh);
/* A failed write of the buffer: the error line and the lost-page line, unless quiet. */
void report_lost_write(buffer_head *bh);
/* The cached buffer of the block on the device's page, with a reference, or null (no recent-use table). */
buffer_head *__find_get_block_slow(block_device *bdev, u64 block, unsigned size);
