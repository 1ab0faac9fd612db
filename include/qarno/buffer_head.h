/*
 * Buffer heads: the blocks of a block device cached in page-cache pages,
 * as far as the page cache calls into them. Not built yet
 * (standins/fs/buffer.cpp): no page carries buffers.
 */
#pragma once

#include <qarno/types.h>

struct address_space;
struct block_device;
struct file;
struct inode;
struct page;
struct writeback_control;

/* A block-mapping record as get-block functions fill it: only the fields used so far. */
struct buffer_head {
	unsigned long b_state;    /* BH_* bits */
	unsigned long b_blocknr;  /* the device block, when mapped */
	size_t b_size;            /* in: bytes wanted; out: bytes mapped */
	block_device *b_bdev;     /* the device of the block, when mapped */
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
/*
 * Page I/O through a block map: each block of the page is mapped by
 * get_block and read or written at its device block. The page is locked;
 * readpage and writepage unlock it (the read ends with the page up to
 * date or in error, the write with its writeback ended).
 */
int block_read_full_page(page *pg, get_block_t *get_block);
int block_write_full_page(page *pg, get_block_t *get_block, writeback_control *wbc);
/* The locked page of pos for a write of len bytes, read in where the write leaves it partial. */
int block_write_begin(address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		      get_block_t *get_block);
/* The bytes taken; the page stays locked and referenced. */
int block_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		    void *fsdata);
/* The block map of a file for bmap: the device block of block, 0 for a hole. */
unsigned long generic_block_bmap(address_space *mapping, unsigned long block, get_block_t *get_block);
/* Forgets the per-processor lists of recently used buffers. */
void invalidate_bh_lrus();
/* Detaches the buffers tied to the inode's mapping from it. */
void invalidate_inode_buffers(inode *i);
/* Start-up: the buffer-head cache and limit. */
void buffer_init();
