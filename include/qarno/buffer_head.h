/*
 * Buffer heads: one block of a block device held in a page, with the
 * state bits that say whether the copy is valid, dirty, locked for I/O or
 * mapped. The buffers of a page form a ring through b_this_page, in order
 * of offset; the page's private word points at the first and the ring
 * holds one page reference. Block-device pages carry the buffer cache
 * (fs/buffer_cache.cpp); file pages get rings for page I/O block by block
 * (fs/buffer_page.cpp) and are prepared for buffered writes
 * (fs/buffer_write.cpp); buffers tied to an inode for its fsync hang on its
 * mapping's private_list (fs/buffer_assoc.cpp).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mm_types.h>
#include <qarno/page-flags.h>
#include <qarno/types.h>
#include <asm/bitops.h>

struct address_space;
struct block_device;
struct buffer_head;
struct inode;
struct page;
struct writeback_control;

/* uptodate: 1 when the I/O succeeded. Runs in interrupt context. */
using bh_end_io_t = void(buffer_head *bh, int uptodate);

struct buffer_head {
	unsigned long b_state;      /* BH_* bits, changed atomically */
	buffer_head *b_this_page;   /* the next buffer of the page's ring */
	page *b_page;
	u64 b_blocknr;              /* in units of b_size; -1 while unmapped */
	u32 b_size;                 /* bytes; for get_block: the run asked for, then found */
	char *b_data;               /* the page's address plus the block's offset */
	block_device *b_bdev;
	bh_end_io_t *b_end_io;
	void *b_private;            /* the completion's owner */
	list_head b_assoc_buffers;  /* in an inode mapping's private_list; self-linked on none */
	address_space *b_assoc_map; /* that mapping */
	int b_count;                /* users, atomic */
};
static_assert(sizeof(unsigned long) == 4, "b_state is a 32-bit word");
static_assert(__builtin_offsetof(buffer_head, b_blocknr) == 16 && __builtin_offsetof(buffer_head, b_size) == 24);
static_assert(__builtin_offsetof(buffer_head, b_assoc_buffers) == 44 && __builtin_offsetof(buffer_head, b_count) == 56);
static_assert(sizeof(buffer_head) == 64, "64 records to a 4096-byte page");

/* State bits (4 is not used). */
enum bh_state_bits {
	BH_Uptodate = 0, BH_Dirty = 1, BH_Lock = 2, BH_Req = 3, BH_Mapped = 5, BH_New = 6,
	BH_Async_Read = 7, BH_Async_Write = 8, BH_Delay = 9, BH_Boundary = 10, BH_Write_EIO = 11,
	BH_Unwritten = 12, BH_Quiet = 13,
};

constexpr unsigned MAX_BUF_PER_PAGE = 8;

#define BUFFER_FNS(bit, name)                                                                      \
	inline bool buffer_##name(const buffer_head *bh) { return test_bit(BH_##bit, &bh->b_state); } \
	inline void set_buffer_##name(buffer_head *bh) { set_bit(BH_##bit, &bh->b_state); }          \
	inline void clear_buffer_##name(buffer_head *bh) { clear_bit(BH_##bit, &bh->b_state); }
#define TEST_BUFFER_FNS(bit, name)                                                                          \
	inline bool test_set_buffer_##name(buffer_head *bh) { return test_and_set_bit(BH_##bit, &bh->b_state); } \
	inline bool test_clear_buffer_##name(buffer_head *bh) { return test_and_clear_bit(BH_##bit, &bh->b_state); }
BUFFER_FNS(Uptodate, uptodate)
BUFFER_FNS(Dirty, dirty)
TEST_BUFFER_FNS(Dirty, dirty)
BUFFER_FNS(Lock, locked)
BUFFER_FNS(Req, req)
TEST_BUFFER_FNS(Req, req)
BUFFER_FNS(Mapped, mapped)
BUFFER_FNS(New, new)
BUFFER_FNS(Async_Read, async_read)
BUFFER_FNS(Async_Write, async_write)
BUFFER_FNS(Delay, delay)
BUFFER_FNS(Boundary, boundary)
BUFFER_FNS(Write_EIO, write_io_error)
BUFFER_FNS(Unwritten, unwritten)
BUFFER_FNS(Quiet, quiet)
#undef BUFFER_FNS
#undef TEST_BUFFER_FNS

inline unsigned long bh_offset(const buffer_head *bh)
{
	return reinterpret_cast<unsigned long>(bh->b_data) & 4095;
}
inline bool page_has_buffers(const page *pg) { return test_page_bit(pg, PG_private); }
inline buffer_head *page_buffers(const page *pg) { return reinterpret_cast<buffer_head *>(pg->private_); }
inline void get_bh(buffer_head *bh) { __atomic_add_fetch(&bh->b_count, 1, __ATOMIC_RELAXED); }
inline void put_bh(buffer_head *bh) { __atomic_sub_fetch(&bh->b_count, 1, __ATOMIC_RELEASE); }
inline bool trylock_buffer(buffer_head *bh) { return !test_and_set_bit_lock(BH_Lock, &bh->b_state); }

/*
 * Maps the file's block iblock (in the inode's block size) into bh: sets
 * mapped, b_bdev and b_blocknr when the block exists or, with create, was
 * made (then also new); b_size in: the bytes wanted, out: the bytes mapped
 * contiguously. A hole leaves bh unmapped. 0 or a negative error.
 */
using get_block_t = int(inode *i, u64 iblock, buffer_head *bh, int create);

/*
 * Direct I/O (fs/direct-io.cpp) between user segments and the blocks
 * get_block maps: the bytes moved, -EIOCBQUEUED when an asynchronous
 * request completes later, or a negative error (-EINVAL for an offset or
 * segment not aligned to the device's logical blocks). end_io, when
 * given, is told of completion and then owns ending it; submit_hook, when
 * given, issues the bios and completes them through dio_end_io.
 */
struct bio;
struct iovec;
struct kiocb;
using dio_iodone_t = void(kiocb *iocb, loff_t offset, ssize_t bytes, void *priv, int ret, bool is_async);
using dio_submit_t = void(int rw, bio *b, inode *i, loff_t file_offset);
constexpr int DIO_LOCKING = 0x1, DIO_SKIP_HOLES = 0x2;
ssize_t __blockdev_direct_IO(int rw, kiocb *iocb, inode *i, block_device *bdev, const iovec *iov, loff_t offset,
			     unsigned long nr_segs, get_block_t *get_block, dio_iodone_t *end_io,
			     dio_submit_t *submit_hook, int flags);
void dio_end_io(bio *b, int error);

/* The record, its lock and single-buffer I/O (fs/buffer.cpp). */
buffer_head *alloc_buffer_head(gfp_t gfp);
void free_buffer_head(buffer_head *bh);
void init_buffer(buffer_head *bh, bh_end_io_t *end_io, void *priv);
void set_bh_page(buffer_head *bh, page *pg, unsigned long offset);
void __lock_buffer(buffer_head *bh);
void unlock_buffer(buffer_head *bh);
void __wait_on_buffer(buffer_head *bh);
inline void lock_buffer(buffer_head *bh)
{
	if (!trylock_buffer(bh))
		__lock_buffer(bh);
}
inline void wait_on_buffer(buffer_head *bh)
{
	if (buffer_locked(bh))
		__wait_on_buffer(bh);
}
/* 1 when up to date (no lock taken); else 0 with the buffer locked for the caller's read. */
int bh_uptodate_or_lock(buffer_head *bh);
/* The buffer locked and mapped: 0, or -EOPNOTSUPP when the device refused the operation. */
int submit_bh(int rw, buffer_head *bh);
void ll_rw_block(int rw, int nr, buffer_head *bhs[]);
void write_dirty_buffer(buffer_head *bh, int rw);
int __sync_dirty_buffer(buffer_head *bh, int rw);
int sync_dirty_buffer(buffer_head *bh);
int bh_submit_read(buffer_head *bh);
void end_buffer_read_sync(buffer_head *bh, int uptodate);
void end_buffer_write_sync(buffer_head *bh, int uptodate);
void buffer_io_error(buffer_head *bh);
void mark_buffer_dirty(buffer_head *bh);
void __set_page_dirty(page *pg, address_space *mapping, int warn);
void touch_buffer(buffer_head *bh);
/* Start-up: the buffer-head cache and max_buffer_heads. */
void buffer_init();
extern int buffer_heads_over_limit;
/* Thaws every frozen filesystem on a block device, from the system workqueue. */
void emergency_thaw_all();
extern unsigned long max_buffer_heads;

/* Page rings and whole-page I/O (fs/buffer_page.cpp). */
buffer_head *alloc_page_buffers(page *pg, unsigned long size, int retry);
void create_empty_buffers(page *pg, unsigned long blocksize, unsigned long b_state);
buffer_head *create_page_buffers(page *pg, inode *i, unsigned long b_state);
/* Attaches a ring to a page: the private word, flag and page reference. */
void attach_page_buffers(page *pg, buffer_head *head);
/* The set_page_dirty of mappings with buffers; 1 if the page became dirty now. */
int __set_page_dirty_buffers(page *pg);
/* Frees the buffers of a locked page: 1 when they are gone, 0 when one is busy. */
int try_to_free_buffers(page *pg);
/* Discards the buffers of a locked page from offset on; offset 0 also releases the ring. */
void block_invalidatepage(page *pg, unsigned long offset);
struct read_descriptor_t;
int block_is_partially_uptodate(page *pg, read_descriptor_t *desc, unsigned long from);
u64 generic_block_bmap(address_space *mapping, u64 block, get_block_t *get_block);
int block_read_full_page(page *pg, get_block_t *get_block);
int block_write_full_page(page *pg, get_block_t *get_block, writeback_control *wbc);
int block_write_full_page_endio(page *pg, get_block_t *get_block, writeback_control *wbc, bh_end_io_t *end_io);
/* Zeroes the last block of a file truncated to from, past from: 0 or an error. */
int block_truncate_page(address_space *mapping, loff_t from, get_block_t *get_block);
void mark_buffer_async_write(buffer_head *bh);
void end_buffer_async_read(buffer_head *bh, int uptodate);
void end_buffer_async_write(buffer_head *bh, int uptodate);

/*
 * Buffered writes into pages with buffers (fs/buffer_write.cpp): a write
 * of [pos, pos + len) maps the blocks it touches, reads only those it
 * covers in part, and zeroes what it leaves of new blocks.
 */
struct file;
struct vm_area_struct;
struct vm_fault;
/* Prepares a locked page: 0, or the error with the range's new buffers zeroed and dirty. */
int __block_write_begin(page *pg, loff_t pos, unsigned len, get_block_t *get_block);
/* The locked page of pos in *pagep; on error none (null). */
int block_write_begin(address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		      get_block_t *get_block);
/* The bytes taken (0 for a short copy into a page not up to date); the page stays locked and referenced. */
int block_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		    void *fsdata);
/* block_write_end, the file's size grown to the end of the copy, and the page unlocked and released. */
int generic_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		      void *fsdata);
void page_zero_new_buffers(page *pg, unsigned from, unsigned to);
int block_commit_write(page *pg, unsigned from, unsigned to);
/*
 * Write-begin of a filesystem without holes: zeros written from *bytes
 * (the end of what its blocks hold, advanced by its get_block) up to pos.
 */
int cont_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		     void **fsdata, get_block_t *get_block, loff_t *bytes);
int generic_cont_expand_simple(inode *i, loff_t size);
/* 0 with the page locked and dirty; -EFAULT when it was truncated meanwhile. */
int __block_page_mkwrite(vm_area_struct *vma, vm_fault *vmf, get_block_t *get_block);
/* The same under the filesystem's fault protection, as VM_FAULT_* bits. */
int block_page_mkwrite(vm_area_struct *vma, vm_fault *vmf, get_block_t *get_block);

/*
 * Writes that keep no buffers on the page (fs/buffer_nobh.cpp): the
 * blocks are mapped with a chain of buffers that write-end frees again;
 * a page keeps them only after an error or a short copy.
 */
int nobh_write_begin(address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep, void **fsdata,
		     get_block_t *get_block);
int nobh_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		   void *fsdata);
int nobh_writepage(page *pg, get_block_t *get_block, writeback_control *wbc);
int nobh_truncate_page(address_space *mapping, loff_t from, get_block_t *get_block);
/* Closes a locked page's chain into its ring; dirty buffers on a dirty page. */
void attach_nobh_buffers(page *pg, buffer_head *head);
void end_buffer_read_nobh(buffer_head *bh, int uptodate);

/* The block device's buffer cache (fs/buffer_cache.cpp). */
buffer_head *__find_get_block(block_device *bdev, u64 block, unsigned size);
buffer_head *__getblk(block_device *bdev, u64 block, unsigned size);
buffer_head *__bread(block_device *bdev, u64 block, unsigned size);
void __breadahead(block_device *bdev, u64 block, unsigned size);
void __brelse(buffer_head *bh);
void __bforget(buffer_head *bh);
void invalidate_bh_lrus();
void unmap_underlying_metadata(block_device *bdev, u64 block);
void write_boundary_block(block_device *bdev, u64 block, unsigned size);
void free_more_memory();
inline void brelse(buffer_head *bh)
{
	if (bh)
		__brelse(bh);
}
inline void bforget(buffer_head *bh)
{
	if (bh)
		__bforget(bh);
}

/* Buffers tied to an inode (fs/buffer_assoc.cpp). */
void mark_buffer_dirty_inode(buffer_head *bh, inode *i);
void __remove_assoc_queue(buffer_head *bh);
/* Writes and waits for the mapping's tied buffers: 0, or -EIO when one did not come back up to date. */
int sync_mapping_buffers(address_space *mapping);
int inode_has_buffers(const inode *i);
/* Writes and waits for the buffers of a tied-buffer list: 0 or -EIO. */
int fsync_buffers_list(list_head *list);
void invalidate_inode_buffers(inode *i);
/* 1 when no tied buffer is left; stops at the first dirty one and gives 0. */
int remove_inode_buffers(inode *i);
