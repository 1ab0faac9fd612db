/*
 * The page cache: a mapping's tree of pages by index, the page lock and
 * the waits on page bits, and the writeback start-and-wait operations
 * (mm/filemap.cpp).
 *
 * A reference is one count on the page's _count, dropped with
 * page_cache_release. Lookups take no lock: a page found is confirmed by
 * re-reading its slot, a locked page by comparing its mapping. A slot may
 * also hold a tmpfs swap entry (an exceptional entry: bit 1 set, bit 0
 * clear), which the lookups hand back or skip as each one says.
 */
#pragma once

#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/radix-tree.h>

struct mm_struct;
struct wait_queue_entry;

/* The tree's tags. */
constexpr unsigned PAGECACHE_TAG_DIRTY = 0, PAGECACHE_TAG_WRITEBACK = 1, PAGECACHE_TAG_TOWRITE = 2;

/* Bits of a mapping's flags above its allocation flags. */
constexpr unsigned AS_EIO = 25;         /* an asynchronous write failed with an I/O error */
constexpr unsigned AS_ENOSPC = 26;      /* one failed for want of space */
constexpr unsigned AS_MM_ALL_LOCKS = 27; /* its i_mmap_mutex is held by mm_take_all_locks */
constexpr unsigned AS_UNEVICTABLE = 28; /* its pages stay off the evictable lists */

constexpr gfp_t GFP_RECLAIM_MASK = 0x13ef0; /* what of a caller's flags an insertion may keep */

/* Exceptional entries: tmpfs swap entries stored in the tree. */
constexpr unsigned long RADIX_TREE_EXCEPTIONAL_ENTRY = 2;
constexpr unsigned RADIX_TREE_EXCEPTIONAL_SHIFT = 2;
inline bool radix_tree_exceptional_entry(const void *arg)
{
	return reinterpret_cast<unsigned long>(arg) & RADIX_TREE_EXCEPTIONAL_ENTRY;
}
/* Either an exceptional entry or a retry entry. */
inline bool radix_tree_exception(const void *arg) { return reinterpret_cast<unsigned long>(arg) & 3; }

inline gfp_t mapping_gfp_mask(const address_space *m) { return m->flags & __GFP_BITS_MASK; }
inline void mapping_set_gfp_mask(address_space *m, gfp_t mask) { m->flags = (m->flags & ~__GFP_BITS_MASK) | mask; }
inline void mapping_set_error(address_space *m, int error)
{
	if (error)
		set_bit(error == -ENOSPC ? AS_ENOSPC : AS_EIO, &m->flags);
}
inline void mapping_set_unevictable(address_space *m) { set_bit(AS_UNEVICTABLE, &m->flags); }
inline void mapping_clear_unevictable(address_space *m) { clear_bit(AS_UNEVICTABLE, &m->flags); }
inline bool mapping_unevictable(const address_space *m) { return m && test_bit(AS_UNEVICTABLE, &m->flags); }
/* User space may be writing the pages through a shared writable mapping. */
inline bool mapping_writably_mapped(const address_space *m) { return m->i_mmap_writable != 0; }

/* The key of a page in its mapping's tree. */
inline pgoff_t page_index(const page *p) { return PageSwapCache(p) ? p->private_ : p->index; }

inline void page_cache_get(page *p) { get_page(p); }
inline void page_cache_release(page *p) { put_page(p); }
/* A fresh page for the cache with the mapping's flags: a reference, not locked. */
inline page *__page_cache_alloc(gfp_t gfp) { return alloc_pages(gfp, 0); }
inline page *page_cache_alloc_cold(address_space *m) { return __page_cache_alloc(mapping_gfp_mask(m) | __GFP_COLD); }

/* Lookup and insertion. */
page *find_get_page(address_space *mapping, pgoff_t index);
page *find_lock_page(address_space *mapping, pgoff_t index);
page *find_or_create_page(address_space *mapping, pgoff_t index, gfp_t gfp);
page *grab_cache_page_nowait(address_space *mapping, pgoff_t index);
page *grab_cache_page_write_begin(address_space *mapping, pgoff_t index, unsigned flags);
unsigned find_get_pages(address_space *mapping, pgoff_t start, unsigned nr_pages, page **pages);
unsigned find_get_pages_contig(address_space *mapping, pgoff_t start, unsigned nr_pages, page **pages);
unsigned find_get_pages_tag(address_space *mapping, pgoff_t *index, unsigned tag, unsigned nr_pages, page **pages);
int add_to_page_cache_locked(page *pg, address_space *mapping, pgoff_t index, gfp_t gfp);
int add_to_page_cache_lru(page *pg, address_space *mapping, pgoff_t index, gfp_t gfp);
/* The tree lock (interrupts masked) is held. */
void __delete_from_page_cache(page *pg);
void delete_from_page_cache(page *pg);
int replace_page_cache_page(page *old, page *newpage, gfp_t gfp);
int try_to_release_page(page *pg, gfp_t gfp);

/* filler(data, page) reads a locked page and unlocks it; 0 or a negative error. */
using filler_t = int(void *data, page *pg);
page *read_cache_page_async(address_space *mapping, pgoff_t index, filler_t *filler, void *data);
page *read_cache_page(address_space *mapping, pgoff_t index, filler_t *filler, void *data);
page *read_cache_page_gfp(address_space *mapping, pgoff_t index, gfp_t gfp);

/* The page lock (PG_locked) and the waits on page bits. */
inline bool trylock_page(page *p) { return !test_and_set_bit_lock(PG_locked, &p->flags); }
void __lock_page(page *pg);
int __lock_page_killable(page *pg);
int __lock_page_or_retry(page *pg, mm_struct *mm, unsigned flags);
inline void lock_page(page *pg)
{
	if (!trylock_page(pg))
		__lock_page(pg);
}
/* 0, or -EINTR when a fatal signal came while waiting. */
inline int lock_page_killable(page *pg) { return trylock_page(pg) ? 0 : __lock_page_killable(pg); }
void unlock_page(page *pg);
void wait_on_page_bit(page *pg, int bit);
int wait_on_page_bit_killable(page *pg, int bit);
inline void wait_on_page_locked(page *pg)
{
	if (PageLocked(pg))
		wait_on_page_bit(pg, PG_locked);
}
inline int wait_on_page_locked_killable(page *pg)
{
	return PageLocked(pg) ? wait_on_page_bit_killable(pg, PG_locked) : 0;
}
inline void wait_on_page_writeback(page *pg)
{
	if (PageWriteback(pg))
		wait_on_page_bit(pg, PG_writeback);
}
void add_page_wait_queue(page *pg, wait_queue_entry *waiter);
void end_page_writeback(page *pg);
int sleep_on_page(void *word);
int sleep_on_page_killable(void *word);

/* Writeback of a mapping and the wait for it; byte ranges are inclusive. */
int __filemap_fdatawrite_range(address_space *mapping, loff_t start, loff_t end, int sync_mode);
int filemap_fdatawrite(address_space *mapping);
int filemap_fdatawrite_range(address_space *mapping, loff_t start, loff_t end);
int filemap_flush(address_space *mapping);
int filemap_fdatawait_range(address_space *mapping, loff_t start, loff_t end);
int filemap_fdatawait(address_space *mapping);
int filemap_write_and_wait_range(address_space *mapping, loff_t start, loff_t end);
int filemap_write_and_wait(address_space *mapping);

/*
 * Readahead (mm/readahead.cpp). The sync form runs on a cache miss of
 * req_size pages at offset, the async form when a reader meets a page
 * marked PG_readahead; neither reports anything. force_ reads nr pages at
 * offset (capped by max_sane_readahead) in chunks: the pages submitted, or
 * -EINVAL when the mapping cannot read.
 */
void file_ra_state_init(file_ra_state *ra, address_space *mapping);
void page_cache_sync_readahead(address_space *mapping, file_ra_state *ra, file *filp, pgoff_t offset,
			       unsigned long req_size);
void page_cache_async_readahead(address_space *mapping, file_ra_state *ra, file *filp, page *pg, pgoff_t offset,
				unsigned long req_size);
long force_page_cache_readahead(address_space *mapping, file *filp, pgoff_t offset, unsigned long nr_to_read);
/* Pages newly allocated and submitted; the one at nr_to_read - lookahead_size gets the marker. */
int __do_page_cache_readahead(address_space *mapping, file *filp, pgoff_t offset, unsigned long nr_to_read,
			      unsigned long lookahead_size);
int ra_submit(file_ra_state *ra, address_space *mapping, file *filp);
/* nr, at most half of the free and inactive file pages. */
unsigned long max_sane_readahead(unsigned long nr);
/* Inserts the list's pages and fills each (filesystems that read pages themselves): 0 or the first error. */
int read_cache_pages(address_space *mapping, list_head *pages, filler_t *filler, void *data);
void read_cache_pages_invalidate_page(address_space *mapping, page *pg);

/*
 * The generic read and the faults of file mappings (mm/filemap_read.cpp).
 * access is 1 for a check of memory the kernel writes, 0 for memory it reads.
 */
struct iovec;
struct vm_area_struct;
struct vm_fault;
struct vm_operations_struct;
int generic_segment_checks(const iovec *iov, unsigned long *nr_segs, size_t *count, int access);
unsigned long file_read_actor(read_descriptor_t *desc, page *pg, unsigned long offset, unsigned long size);
ssize_t generic_file_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
int generic_file_mmap(file *filp, vm_area_struct *vma);
int generic_file_readonly_mmap(file *filp, vm_area_struct *vma);
int filemap_fault(vm_area_struct *vma, vm_fault *vmf);
int filemap_page_mkwrite(vm_area_struct *vma, vm_fault *vmf);
extern const vm_operations_struct generic_file_vm_ops;

/*
 * The generic buffered write (mm/filemap_write.cpp). Results are bytes
 * written, or the error when nothing was. generic_write_checks may
 * shorten *count and move *pos (O_APPEND); generic_file_direct_write gives
 * 0 when the write must go through the cache instead.
 */
struct iov_iter;
ssize_t generic_file_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
/* The caller holds the inode's i_mutex. */
ssize_t __generic_file_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t *ppos);
int generic_write_checks(file *filp, loff_t *pos, size_t *count, int isblk);
ssize_t generic_file_buffered_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos, loff_t *ppos,
				    size_t count, ssize_t written);
ssize_t generic_perform_write(file *filp, iov_iter *i, loff_t pos);
ssize_t generic_file_direct_write(kiocb *iocb, const iovec *iov, unsigned long *nr_segs, loff_t pos, loff_t *ppos,
				  size_t count, size_t ocount);
int pagecache_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
			  page **pagep, void **fsdata);
int pagecache_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
			void *fsdata);

/*
 * Truncation and invalidation (mm/truncate.cpp). Byte ranges are
 * inclusive; a truncation's end is one less than a page boundary, or -1
 * for the end of the file. Callers truncating a regular file hold its
 * i_mutex.
 */
void truncate_inode_pages_range(address_space *mapping, loff_t lstart, loff_t lend);
void truncate_inode_pages(address_space *mapping, loff_t lstart);
void truncate_pagecache(inode *ino, loff_t oldsize, loff_t newsize);
void truncate_setsize(inode *ino, loff_t newsize);
/* Punches a hole: the whole pages inside are unmapped (private copies kept), then truncated. */
void truncate_pagecache_range(inode *ino, loff_t lstart, loff_t lend);
/* A locked page out of the cache: 0, or -EIO when it left the mapping meanwhile. */
int truncate_inode_page(address_space *mapping, page *pg);
int generic_error_remove_page(address_space *mapping, page *pg);
/* Clears the dirty bit without writing, with its accounting. */
void cancel_dirty_page(page *pg);
/* Drops a locked page's private data from offset on: the mapping's invalidatepage, or the buffers'. */
void do_invalidatepage(page *pg, unsigned long offset);
/* A locked idle page out of the cache: 1 if it went. */
int invalidate_inode_page(page *pg);
/* The idle pages of [start, end] out of the cache: how many went. */
unsigned long invalidate_mapping_pages(address_space *mapping, pgoff_t start, pgoff_t end);
/* Every page of [start, end], waiting and laundering: 0, -EBUSY when one stayed, or launder_page's error. */
int invalidate_inode_pages2_range(address_space *mapping, pgoff_t start, pgoff_t end);
int invalidate_inode_pages2(address_space *mapping);
