/*
 * Buffer heads: the blocks of a block device cached in page-cache pages,
 * as far as the page cache calls into them. Not built yet
 * (standins/fs/buffer.cpp): no page carries buffers.
 */
#pragma once

struct address_space;
struct inode;
struct page;

/* The set_page_dirty of mappings with buffers; 1 if the page became dirty now. */
int __set_page_dirty_buffers(page *pg);
/* Frees the buffers of a locked page: non-zero when they are gone. */
int try_to_free_buffers(page *pg);
/* Frees the buffers tied to an inode's page cache: non-zero when none is left. */
int remove_inode_buffers(inode *i);
/* Writes and waits for the buffers tied to the mapping: 0 or the first error. */
int sync_mapping_buffers(address_space *mapping);
/* Drops the buffers of a locked page from offset on. */
void block_invalidatepage(page *pg, unsigned long offset);
/* Start-up: the buffer-head cache and limit. */
void buffer_init();
