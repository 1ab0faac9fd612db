/* What the buffer-head files share among themselves. */
#pragma once

#include <qarno/buffer_head.h>

/* Whether an I/O error of the buffer goes unreported: it is quiet, or the log's rate limit is spent. */
bool buffer_error_quiet(buffer_head *bh);
/* A failed write of the buffer: the error line and the lost-page line, unless quiet. */
void report_lost_write(buffer_head *bh);
/* The cached buffer of the block on the device's page, with a reference, or null (no recent-use table). */
buffer_head *__find_get_block_slow(block_device *bdev, u64 block, unsigned size);
/* Zeroes bytes [from, to) of the page and flushes them from the data cache. */
void zero_page_range(page *pg, unsigned from, unsigned to);
/* Zeroes the parts of the block [start, end) of the page outside the write [from, to). */
void zero_outside(page *pg, unsigned start, unsigned end, unsigned from, unsigned to);
/*
 * Writes the dirty buffers of a locked page, mapping those not mapped
 * yet; the page goes under writeback and is unlocked. A get_block error
 * still writes the buffers already mapped.
 */
int __block_write_full_page(inode *i, page *pg, get_block_t *get_block, writeback_control *wbc,
			    bh_end_io_t *handler);
