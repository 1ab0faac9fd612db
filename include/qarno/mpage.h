/*
 * Multi-page I/O (fs/mpage.cpp): file pages whose blocks lie one after
 * another on disk are read and written without buffer heads, many pages
 * to a bio; any other page goes through its buffers.
 */
#pragma once

#include <qarno/buffer_head.h>

struct list_head;

/* Readahead of nr_pages pages of a list, none in the cache yet; the list ends empty. */
int mpage_readpages(address_space *mapping, list_head *pages, unsigned nr_pages, get_block_t *get_block);
/* Reads one locked page: 0; a failure leaves the page not up to date. */
int mpage_readpage(page *pg, get_block_t *get_block);
/* Writes a mapping's dirty pages; a page that does not fit goes to the mapping's writepage. */
int mpage_writepages(address_space *mapping, writeback_control *wbc, get_block_t *get_block);
/* Writes one locked page; -EAGAIN leaves it locked and untouched for a write through buffers. */
int mpage_writepage(page *pg, get_block_t *get_block, writeback_control *wbc);
