/*
 * Buffer heads: the blocks of a block device cached in page-cache pages,
 * as far as the page cache calls into them. Not built yet
 * (standins/fs/buffer.cpp): no page carries buffers.
 */
#pragma once

#include <qarno/types.h>

struct address_space;
struct inode;
struct page;

/* A block-mapping record as get-block functions fill it: only the fields used so far. */
struct buffer_head {
	unsigned long b_state;    /* BH_* bits */
	unsigned long b_blocknr;  /* the device block, when mapped */
	size_t b_size;            /* in: bytes wanted; out: bytes mapped */
};
constexpr unsigned BH_Mapped = 5;
inline bool buffer_mapped(const buffer_head *bh) { return bh->b_state & (1ul << BH_Mapped); }

/* Maps the file's block iblock into bh (create: allocate one for a hole): 0 or an error. */
using get_block_t = int(inode *i, unsigned long iblock, buffer_head *bh, int create);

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
