/*
 * The kernel's exports: what a loadable module may link against. Kept in
 * one place, so that what modules can reach is read at a glance.
 */
#include <qarno/8250_pci.h>
#include <qarno/aio.h>
#include <qarno/anon_inodes.h>
#include <qarno/async.h>
#include <qarno/attribute_container.h>
#include <qarno/atomic64.h>
#include <qarno/average.h>
#include <qarno/balloon_compaction.h>
#include <qarno/bcd.h>
#include <qarno/bitmap.h>
#include <qarno/bitops.h>
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/buffer_head.h>
#include <qarno/cdrom.h>
#include <qarno/checksum.h>
#include <qarno/clk.h>
#include <qarno/cpu.h>
#include <qarno/cpumask.h>
#include <qarno/crc-ccitt.h>
#include <qarno/crc-itu-t.h>
#include <qarno/crc16.h>
#include <qarno/crc32.h>
#include <qarno/crypto.h>
#include <qarno/crypto_aead.h>
#include <qarno/crypto_aes.h>
#include <qarno/crypto_des.h>
#include <qarno/crypto_ahash.h>
#include <qarno/crypto_pcomp.h>
#include <qarno/crypto_rng.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/cryptohash.h>
#include <qarno/debug_locks.h>
#include <qarno/delay.h>
#include <qarno/ctype.h>
#include <qarno/dns_resolver.h>
#include <qarno/device.h>
#include <qarno/dma-buf.h>
#include <qarno/dma-mapping.h>
#include <qarno/dmapool.h>
#include <qarno/dvb_ca_en50221.h>
#include <qarno/dvb_demux.h>
#include <qarno/dvb_dmxdev.h>
#include <qarno/dvb_filter.h>
#include <qarno/dvb_frontend.h>
#include <qarno/dvbdev.h>
#include <qarno/dynamic_queue_limits.h>
#include <qarno/elevator.h>
#include <qarno/iocontext.h>
#include <qarno/eventfd.h>
#include <qarno/export.h>
#include <qarno/fb.h>
#include <qarno/flex_array.h>
#include <qarno/gcd.h>
#include <qarno/gfp.h>
#include <qarno/gpio.h>
#include <qarno/hash.h>
#include <qarno/hexdump.h>
#include <qarno/hid.h>
#include <qarno/hw_random.h>
#include <qarno/i2c.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/input.h>
#include <qarno/io.h>
#include <qarno/ioport.h>
#include <qarno/kallsyms.h>
#include <qarno/console.h>
#include <qarno/kbd_kern.h>
#include <qarno/jiffies.h>
#include <qarno/ratelimit.h>
#include <qarno/sort.h>
#include <qarno/syscore_ops.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include <qarno/uuid.h>
#include <qarno/workqueue.h>
#include <qarno/writeback.h>
#include <qarno/delay.h>
#include <qarno/ktime.h>
#include <qarno/kernel.h>
#include <qarno/key.h>
#include <qarno/kmod.h>
#include <qarno/kfifo.h>
#include <qarno/kobject.h>
#include <qarno/llist.h>
#include <qarno/loop.h>
#include <qarno/math64.h>
#include <qarno/module.h>
#include <qarno/notifier.h>
#include <qarno/moduleparam.h>
#include <qarno/mtd/blktrans.h>
#include <qarno/mtd/concat.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/nand.h>
#include <qarno/mtd/nand_ecc.h>
#include <qarno/nls.h>
#include <qarno/personality.h>
#include <qarno/scatterlist.h>
#include <qarno/scsicam.h>
#include <qarno/scsi_ioctl.h>
#include <qarno/mtd/partitions.h>
#include <qarno/mtd/ubi.h>
#include <qarno/mutex.h>
#include <qarno/pci.h>
#include <qarno/pci_vpd.h>
#include <qarno/platform_device.h>
#include <qarno/plist.h>
#include <qarno/posix-clock.h>
#include <qarno/percpu.h>
#include <qarno/pid.h>
#include <qarno/pm_qos.h>
#include <qarno/mempool.h>
#include <qarno/bug.h>
#include <qarno/printk.h>
#include <qarno/fs.h>
#include <qarno/signal.h>
#include <qarno/kthread.h>
#include <qarno/miscdevice.h>
#include <qarno/cdev.h>
#include <qarno/fcntl.h>
#include <qarno/firmware.h>
#include <qarno/rcupdate.h>
#include <qarno/rtmutex.h>
#include <qarno/rwsem.h>
#include <qarno/semaphore.h>
#include <qarno/wait.h>
#include <qarno/sched/core.h>
#include <qarno/completion.h>
#include <qarno/radix-tree.h>
#include <qarno/random.h>
#include <qarno/rbtree.h>
#include <qarno/rc-core.h>
#include <qarno/rc-map.h>
#include <qarno/reciprocal_div.h>
#include <qarno/relay.h>
#include <qarno/root_dev.h>
#include <qarno/scatterwalk.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_core.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/mixer_oss.h>
#include <qarno/sound/memalloc.h>
#include <qarno/sound/pcm_format.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/sound/timer.h>
#include <qarno/sound/seq_device.h>
#include <qarno/sound/seq_kernel.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/swap.h>
#include <qarno/sysfs.h>
#include <qarno/time.h>
#include <qarno/timerqueue.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include <qarno/tty.h>
#include <qarno/uaccess.h>
#include <qarno/usb.h>
#include <qarno/usb/ehci.h>
#include <qarno/usb/ohci.h>
#include <qarno/usb/hcd.h>
#include <qarno/usb/usbhid.h>
#include <qarno/usb/storage.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-common.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-fh.h>
#include <qarno/vidq2-ioctl.h>
#include <qarno/vmalloc.h>
#include "../drivers/media/rc/rc-core-priv.h"
#include <asm/bitops.h>
#include <asm/bmem.h>
#include <asm/board.h>
#include <asm/cpu-info.h>
#include <asm/ioremap.h>
#include <asm/traps.h>

/* The compiler's helper for a 64-bit shift by a variable count (arch/mips/lib/libgcc.cpp). */
extern "C" long long __ashldi3(long long v, int count);

// EXPORT_SYMBOL records the name and address of something already declared, so each entry depends
// on a header included above it. The module loader resolves a module's undefined names against
// these records. Dropping an entry leaves callers inside the kernel untouched, but a module that
// refers to the name is then refused at load time with an unknown symbol, not at its own compile
// time.
EXPORT_SYMBOL(printk);
/* Warnings, taint and panic: what WARN_ON, WARN and BUG-style stops in a module reach. */
EXPORT_SYMBOL(panic);
// Taint marks are added and tested here, and no export in the list clears one. A flag a module
// sets therefore stays in later warnings and oops reports, where print_tainted turns the set flags
// into letters.
EXPORT_SYMBOL(add_taint);
EXPORT_SYMBOL(test_taint);
EXPORT_SYMBOL(print_tainted);
// The warning macros pick among these by their arguments: a bare condition reaches the null form,
// a message reaches the fmt form, and a message with a taint flag reaches the last. The macros
// expand inside the module, so their targets have to be exported although driver source seldom
// names them.
EXPORT_SYMBOL(warn_slowpath_null);
EXPORT_SYMBOL(warn_slowpath_fmt);
EXPORT_SYMBOL(warn_slowpath_fmt_taint);
// vprintk takes a va_list, for a module's own printf-like wrapper; a wrapper cannot pass its
// variable arguments on to printk itself.
EXPORT_SYMBOL(vprintk);
EXPORT_SYMBOL(printk_emit);
// The plain rate limit shares one state among its callers, so a noisy driver can use up another's
// allowance. The timed form keeps its time stamp in the caller's variable: with an interval of
// 1000 ms, a first call says yes, a call 300 ms later says no, and one after 1100 ms says yes
// again.
EXPORT_SYMBOL(__printk_ratelimit);
EXPORT_SYMBOL(printk_timed_ratelimit);
EXPORT_SYMBOL(sprintf);
// The return value is the length the full text would have had, not what was stored. Formatting
// "hello" into 4 bytes stores "hel" and a terminator and returns 5, so a result equal to or above
// the buffer size means the text was cut.
EXPORT_SYMBOL(snprintf);
// kmalloc is inline: a size known at compile time is matched to a cache in the module's own code,
// and a variable size comes here. kfree accepts null. ksize gives the room really available, so a
// 100-byte request served from a 128-byte cache reports 128.
EXPORT_SYMBOL(__kmalloc);
EXPORT_SYMBOL(kfree);
EXPORT_SYMBOL(ksize);
/* Whole pages, and the frame table that page_address reads. */
EXPORT_SYMBOL(__alloc_pages_nodemask);
// Page allocations are counted by order, a power of two: order 3 is eight pages. alloc_pages
// returns the page's frame record and __get_free_pages its kernel address, so the release must
// match both the kind of handle and the order that was asked for.
EXPORT_SYMBOL(alloc_pages);
EXPORT_SYMBOL(__get_free_pages);
EXPORT_SYMBOL(get_zeroed_page);
// The exact calls take a size in bytes and give the unused tail back. Five pages are cut from an
// order-3 block of eight and three are returned at once. The result must go to free_pages_exact
// with the same size, because free_pages with an order would release pages the caller no longer
// owns.
EXPORT_SYMBOL(alloc_pages_exact);
EXPORT_SYMBOL(alloc_pages_exact_nid);
EXPORT_SYMBOL(free_pages_exact);
EXPORT_SYMBOL(__free_pages);
EXPORT_SYMBOL(free_pages);
EXPORT_SYMBOL(__free_memcg_kmem_pages);
EXPORT_SYMBOL(free_memcg_kmem_pages);
// After the split each page of a higher-order block carries its own reference and is freed alone.
// An order-2 block then needs four single-page frees instead of one free of order 2.
EXPORT_SYMBOL(split_page);
EXPORT_SYMBOL(mem_map);
/* What the crypto requests' inline frees reach. */
EXPORT_SYMBOL(kzfree);
// This is data, not a function. The inlined kmalloc indexes the table directly from module code,
// so the layout of its entries is part of what a module was compiled against, and changing it
// means rebuilding the modules.
EXPORT_SYMBOL(malloc_sizes);
// An object goes back to the cache it came from, and a cache may be destroyed when no object of it
// is still in use. A module that creates a cache destroys it on exit; a constructor or name left
// behind would point into unloaded memory.
EXPORT_SYMBOL(kmem_cache_alloc);
EXPORT_SYMBOL(kmem_cache_free);
EXPORT_SYMBOL(kmem_cache_create);
EXPORT_SYMBOL(kmem_cache_destroy);
EXPORT_SYMBOL(kmem_cache_shrink);
// The copy belongs to the caller, who releases it with kfree. A null source gives null back, the
// same answer as a failed allocation, so a caller for whom the two differ tests the source first.
EXPORT_SYMBOL(kstrdup);

/* Virtually contiguous memory: buffers too large for the object allocator, mappings of a driver's pages. */
EXPORT_SYMBOL(vmalloc);
EXPORT_SYMBOL(__vmalloc);
// Areas from this allocator are contiguous in virtual addresses alone, and getting one may sleep,
// so interrupt handlers cannot use it. The z and user forms return zeroed memory; without that, a
// buffer later mapped into a process would show it old kernel data.
EXPORT_SYMBOL(vzalloc);
EXPORT_SYMBOL(vmalloc_user);
EXPORT_SYMBOL(vmalloc_32);
EXPORT_SYMBOL(vmalloc_32_user);
EXPORT_SYMBOL(vfree);
// vmap lends an address range to pages the caller already owns, and vunmap takes the range away
// without touching the pages. vfree releases both range and pages, so using it on a vmap result of
// borrowed pages would free memory someone else still holds.
EXPORT_SYMBOL(vmap);
EXPORT_SYMBOL(vunmap);
/* Per-processor areas, for statistics drivers keep per device. */
EXPORT_SYMBOL(__alloc_percpu);
// What __alloc_percpu returns is a handle and not a plain pointer: it has to go through the
// per-processor accessors before it is dereferenced. The release takes the same handle, and null
// is accepted.
EXPORT_SYMBOL(free_percpu);
EXPORT_SYMBOL(per_cpu_ptr_to_phys);
EXPORT_SYMBOL(vm_map_ram);
/* Reserving and mapping ranges of the vmalloc area by hand. */
EXPORT_SYMBOL(vm_unmap_aliases);
// These reserve an address range and map nothing into it. The caller variants record who asked,
// for the listing of the vmalloc area, and the variants with leading underscores also take the
// bounds to search between.
EXPORT_SYMBOL(get_vm_area);
EXPORT_SYMBOL(get_vm_area_caller);
EXPORT_SYMBOL(__get_vm_area);
EXPORT_SYMBOL(__get_vm_area_caller);
// remove_vm_area unmaps the range and returns its descriptor, which the caller still has to free.
// free_vm_area does both steps, so it must not follow a successful remove on the same area.
EXPORT_SYMBOL(remove_vm_area);
EXPORT_SYMBOL(free_vm_area);
EXPORT_SYMBOL(find_vm_area);
EXPORT_SYMBOL(map_vm_area);
// The noflush pair leaves cache and TLB maintenance to the caller: flush the cache after mapping,
// and on removal flush the cache before and the TLB after. unmap_kernel_range performs those
// flushes itself. On a processor whose cache is indexed by virtual address, leaving one out can
// expose stale data.
EXPORT_SYMBOL(map_kernel_range_noflush);
EXPORT_SYMBOL(unmap_kernel_range_noflush);
EXPORT_SYMBOL(unmap_kernel_range);
EXPORT_SYMBOL(alloc_vm_area);
EXPORT_SYMBOL(vm_unmap_ram);
// Neighbouring pages of a vmalloc buffer need not be neighbours in memory, so the translation
// holds for one page at a time. A three-page buffer handed to a device needs three look-ups, not
// one look-up and an addition.
EXPORT_SYMBOL(vmalloc_to_page);
EXPORT_SYMBOL(vmalloc_to_pfn);
EXPORT_SYMBOL(remap_vmalloc_range);

/* Page-cache pages, which a cache back end of the local caching layer puts into a file's mapping. */
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/pagevec.h>
#include <qarno/swap.h>
// The page enters the mapping's tree first and the LRU lists second, and the cache takes a
// reference of its own. Zero means it is in; a negative error, such as -EEXIST for an index
// already occupied, leaves the page with the caller, who must still drop it.
EXPORT_SYMBOL(add_to_page_cache_lru);
EXPORT_SYMBOL(put_page);
/* What the inline get_page, the queued additions and pagevec_release reach, and the batches of page references. */
EXPORT_SYMBOL(__get_page_tail);
// New pages are gathered per processor and moved to the LRU lists in batches, to take the list
// lock less often. A page can thus be in the cache but not yet on a list for a short while.
EXPORT_SYMBOL(lru_add_pvecs);
EXPORT_SYMBOL(__pagevec_lru_add);
EXPORT_SYMBOL(__pagevec_release);
EXPORT_SYMBOL(release_pages);
EXPORT_SYMBOL(put_pages_list);
// Each page found comes back with a reference, which pagevec_release drops for the whole batch. A
// walk repeats the call from the index after the last page and ends when the count is zero; one
// short batch is not by itself the end.
EXPORT_SYMBOL(pagevec_lookup);
EXPORT_SYMBOL(pagevec_lookup_tag);
// Promotion takes two touches: the first marks an inactive page referenced, the next moves it to
// the active list. A page read once therefore stays an early candidate for reclaim.
EXPORT_SYMBOL(mark_page_accessed);
EXPORT_SYMBOL(get_kernel_pages);
EXPORT_SYMBOL(get_kernel_page);

/* Raw mappings a driver's mmap installs in a user region, and their removal. */
EXPORT_SYMBOL(vm_insert_page);
// The pfn forms install frames that need not have a page record, such as device registers, and
// take no reference on them. vm_insert_page does take a reference on an ordinary page. The region
// must carry the matching flags before the first such entry is installed.
EXPORT_SYMBOL(vm_insert_pfn);
EXPORT_SYMBOL(vm_insert_mixed);
// The target is given as a page frame number, not as a byte address: with 4 KiB pages, physical
// 0x10000000 is passed as 0x10000. An unshifted address would map a wholly different place.
EXPORT_SYMBOL(remap_pfn_range);
// This form derives the frame and size from the region and checks them against the device's
// memory. For a four-page device, a request for three pages starting at page 2 is refused, since 2
// + 3 exceeds 4. A driver using remap_pfn_range has to make that check itself.
EXPORT_SYMBOL(vm_iomap_memory);
EXPORT_SYMBOL(follow_pfn);
// The callback runs once for each page-table entry in the range, with missing tables allocated on
// the way, and a nonzero result ends the walk and is returned. Entries already handled are not
// undone.
EXPORT_SYMBOL(apply_to_page_range);
EXPORT_SYMBOL(zap_vma_ptes);

/*
 * What a block file system in a module reads and writes its metadata and
 * file pages through: the block device's buffer cache, the buffers tied to
 * an inode for its fsync, and writes into pages with buffers.
 */
EXPORT_SYMBOL(__find_get_block);
// Three strengths of look-up: __find_get_block answers from the cache alone, __getblk makes the
// buffer but does not read it, and __bread also reads and gives null if that fails. After __getblk
// the contents are meaningful when the buffer is marked up to date, or once the caller has filled
// it.
EXPORT_SYMBOL(__getblk);
EXPORT_SYMBOL(__bread);
EXPORT_SYMBOL(__breadahead);
// Both calls drop the caller's reference. __bforget also discards the dirty state, for a block
// that has just been freed, whose old contents must not be written over whatever the block is used
// for next.
EXPORT_SYMBOL(__brelse);
EXPORT_SYMBOL(__bforget);
EXPORT_SYMBOL(invalidate_bh_lrus);
// A block newly given to file data may still have a dirty buffer from its time as metadata in the
// device's cache. That alias must be cleaned and waited for before the new data is written, or the
// late metadata write could land on top of it.
EXPORT_SYMBOL(unmap_underlying_metadata);
EXPORT_SYMBOL(write_boundary_block);
// Tying the buffer to the inode is what lets fsync find it: sync_mapping_buffers writes and waits
// for the buffers on that list. An indirect block dirtied without this call reaches the disk in
// time, but not necessarily before fsync returns.
EXPORT_SYMBOL(mark_buffer_dirty_inode);
EXPORT_SYMBOL(sync_mapping_buffers);
// invalidate_inode_buffers takes the buffers off the inode's list even when they are dirty, as
// eviction needs. remove_inode_buffers is cautious: it stops at a dirty buffer and reports that
// the list is not empty.
EXPORT_SYMBOL(invalidate_inode_buffers);
EXPORT_SYMBOL(remove_inode_buffers);
// Blocks that the write covers in part are read first. With 1024-byte blocks, a write of bytes
// 1500 to 2999 touches blocks 1 and 2 and covers neither fully, so both must be up to date before
// the copy; a block wholly inside the range needs no read.
EXPORT_SYMBOL(__block_write_begin);
EXPORT_SYMBOL(block_write_begin);
// When a copy fails or falls short, blocks allocated for it hold whatever was on the disk. Zeroing
// the new ones before the page is unlocked keeps old disk contents from reaching a reader.
EXPORT_SYMBOL(page_zero_new_buffers);
EXPORT_SYMBOL(block_write_end);
// generic_write_end does what block_write_end does and then updates the file size and unlocks and
// releases the page. A file system that calls block_write_end directly owes those later steps
// itself, with the size updated while the page is still locked.
EXPORT_SYMBOL(generic_write_end);
EXPORT_SYMBOL(block_commit_write);
// For file systems that cannot represent holes: the gap between the old end of the file and the
// start of the write is filled with zeroed blocks first. A one-byte write far beyond the end can
// therefore allocate and write a great deal.
EXPORT_SYMBOL(cont_write_begin);
EXPORT_SYMBOL(generic_cont_expand_simple);
EXPORT_SYMBOL(__block_page_mkwrite);
// The version with underscores returns an ordinary error number, and this one turns it into a
// fault code for the memory manager. A file system that wraps the call in a transaction uses the
// former and converts the result after ending the transaction.
EXPORT_SYMBOL(block_page_mkwrite);
EXPORT_SYMBOL(block_truncate_page);

/* Writing file pages without buffer heads, for block file systems in modules. */
EXPORT_SYMBOL(nobh_write_begin);
// The buffers used while preparing the page travel from the begin call to the end call through the
// private data argument and are not attached to the page. On a failed copy they are attached after
// all, so that the blocks' state is not lost.
EXPORT_SYMBOL(nobh_write_end);
EXPORT_SYMBOL(nobh_writepage);
EXPORT_SYMBOL(nobh_truncate_page);
EXPORT_SYMBOL(attach_nobh_buffers);
EXPORT_SYMBOL(end_buffer_read_nobh);

/* Scatter lists, which block, SCSI, ATA and USB host drivers map and copy replies through. */
EXPORT_SYMBOL(sg_init_table);
EXPORT_SYMBOL(sg_init_one);
// A list may be chained from several arrays, and the chain entries are not data. sg_next steps
// over them and returns null after the marked end, so a walk that simply increments the pointer
// works for an unchained array and goes astray on a chained one.
EXPORT_SYMBOL(sg_next);
EXPORT_SYMBOL(sg_nents);
EXPORT_SYMBOL(sg_last);
EXPORT_SYMBOL(__sg_alloc_table);
EXPORT_SYMBOL(sg_alloc_table);
EXPORT_SYMBOL(__sg_free_table);
EXPORT_SYMBOL(sg_free_table);
// Pages whose frames follow one another share an entry. Frames 10, 11, 12 and 20 make a table of
// two entries, so the count in the table, not the number of pages, has to drive later loops.
EXPORT_SYMBOL(sg_alloc_table_from_pages);
EXPORT_SYMBOL(__sg_page_iter_start);
EXPORT_SYMBOL(__sg_page_iter_next);
EXPORT_SYMBOL(sg_miter_start);
// Each step unmaps the piece before it and maps the next, which makes a pointer from an earlier
// step invalid. Stop must be called even when the loop is left early, since it releases the
// mapping still held.
EXPORT_SYMBOL(sg_miter_next);
EXPORT_SYMBOL(sg_miter_stop);
// The result is the number of bytes copied. It falls short of the request when the list is smaller
// than the buffer, so a caller that reports a transfer length uses this result and not its own
// size.
EXPORT_SYMBOL(sg_copy_from_buffer);
EXPORT_SYMBOL(sg_copy_to_buffer);
EXPORT_SYMBOL(__mutex_init);
/* Sleeping and waking: wait queues, bit waits, timed sleeps, completions and the scheduler calls. */
EXPORT_SYMBOL(__init_waitqueue_head);
EXPORT_SYMBOL(add_wait_queue);
// Exclusive waiters go to the tail, the others to the head. A wake-up for one exclusive waiter on
// a queue with three ordinary and two exclusive sleepers wakes four tasks: the three ordinary ones
// and the first exclusive one.
EXPORT_SYMBOL(add_wait_queue_exclusive);
EXPORT_SYMBOL(remove_wait_queue);
// The order is the point: prepare_to_wait queues the task and sets its sleeping state, then the
// caller tests its condition, then it sleeps. A wake-up between the test and the sleep sets the
// task running again, so schedule returns soon instead of missing the event. finish_wait undoes
// both steps.
EXPORT_SYMBOL(prepare_to_wait);
EXPORT_SYMBOL(prepare_to_wait_exclusive);
EXPORT_SYMBOL(finish_wait);
// An exclusive waiter that gives up because of a signal may already have been chosen by a wake-up.
// This call passes that wake-up on to the next waiter; with plain finish_wait it would be lost and
// the rest could sleep on.
EXPORT_SYMBOL(abort_exclusive_wait);
EXPORT_SYMBOL(__wake_up);
// The locked forms are for callers that already hold the queue's own lock; the plain call would
// take it a second time and hang. The sync forms hint that the waker is about to sleep, so the
// woken task need not be moved to another processor at once.
EXPORT_SYMBOL(__wake_up_locked);
EXPORT_SYMBOL(__wake_up_locked_key);
EXPORT_SYMBOL(__wake_up_sync_key);
EXPORT_SYMBOL(__wake_up_sync);
EXPORT_SYMBOL(default_wake_function);
EXPORT_SYMBOL(autoremove_wake_function);
EXPORT_SYMBOL(wake_bit_function);
// Bit waits share a hashed table of queues, so unrelated words can land on one queue.
// wake_bit_function compares the word and the bit before waking. The waker must make the cleared
// bit visible, with a memory barrier, before it looks for waiters.
EXPORT_SYMBOL(bit_waitqueue);
EXPORT_SYMBOL(__wake_up_bit);
EXPORT_SYMBOL(wake_up_bit);
EXPORT_SYMBOL(__wait_on_bit);
EXPORT_SYMBOL(__wait_on_bit_lock);
EXPORT_SYMBOL(out_of_line_wait_on_bit);
EXPORT_SYMBOL(out_of_line_wait_on_bit_lock);
EXPORT_SYMBOL(schedule_timeout);
// The return value is the time left: a sleep of 100 ticks woken after 30 returns 70, and 0 means
// the time ran out. The suffixed forms set the task state themselves, while plain schedule_timeout
// needs it set beforehand and otherwise returns almost at once.
EXPORT_SYMBOL(schedule_timeout_interruptible);
EXPORT_SYMBOL(schedule_timeout_killable);
EXPORT_SYMBOL(schedule_timeout_uninterruptible);
EXPORT_SYMBOL(interruptible_sleep_on);
EXPORT_SYMBOL(interruptible_sleep_on_timeout);
EXPORT_SYMBOL(sleep_on);
EXPORT_SYMBOL(sleep_on_timeout);
EXPORT_SYMBOL(complete);
// A completion counts. Two complete calls before any wait let two waits through and the third
// sleeps. complete_all opens it for everyone who comes, so the object must be initialised again
// before it is reused.
EXPORT_SYMBOL(complete_all);
EXPORT_SYMBOL(try_wait_for_completion);
EXPORT_SYMBOL(completion_done);
EXPORT_SYMBOL(wait_for_completion);
// The timed waits return 0 when time ran out and otherwise at least 1. The interruptible timed
// wait has three outcomes: negative for a signal, 0 for a timeout and positive for success, so a
// test for nonzero alone would take a signal for success.
EXPORT_SYMBOL(wait_for_completion_timeout);
EXPORT_SYMBOL(wait_for_completion_io);
EXPORT_SYMBOL(wait_for_completion_io_timeout);
EXPORT_SYMBOL(wait_for_completion_interruptible);
EXPORT_SYMBOL(wait_for_completion_interruptible_timeout);
EXPORT_SYMBOL(wait_for_completion_killable);
EXPORT_SYMBOL(wait_for_completion_killable_timeout);
EXPORT_SYMBOL(schedule);
EXPORT_SYMBOL(io_schedule);
EXPORT_SYMBOL(io_schedule_timeout);
EXPORT_SYMBOL(_cond_resched);
// This one releases the spinlock while it yields and takes it again before returning nonzero.
// Whatever the lock protected may have changed by then, so a list walk has to restart or check its
// position anew.
EXPORT_SYMBOL(__cond_resched_lock);
EXPORT_SYMBOL(yield);
EXPORT_SYMBOL(yield_to);
EXPORT_SYMBOL(wake_up_process);
EXPORT_SYMBOL(set_user_nice);
// Nice values run from -20, the most favoured, to 19, so a larger number means less processor
// time.
EXPORT_SYMBOL(task_nice);
/* Semaphores, read-write semaphores and priority-inheritance mutexes (the inline calls reach these). */
EXPORT_SYMBOL(atomic_dec_and_mutex_lock);
EXPORT_SYMBOL(down);
// The interruptible and killable forms return a negative error when a signal ends the wait, and
// the semaphore is then not held. An exit path must not release it in that case.
EXPORT_SYMBOL(down_interruptible);
EXPORT_SYMBOL(down_killable);
EXPORT_SYMBOL(down_timeout);
// Zero means that the semaphore was taken. mutex_trylock and the read-write semaphores' trylocks
// answer the other way round, with 1 for success, so changing a lock from one kind to another also
// means turning these tests about.
EXPORT_SYMBOL(down_trylock);
EXPORT_SYMBOL(up);
EXPORT_SYMBOL(__init_rwsem);
EXPORT_SYMBOL(__down_read);
EXPORT_SYMBOL(__down_read_trylock);
EXPORT_SYMBOL(__down_write_nested);
EXPORT_SYMBOL(__down_write_trylock);
EXPORT_SYMBOL(__up_read);
EXPORT_SYMBOL(__up_write);
// The writer becomes a reader without a moment in which the lock is free, so what it wrote cannot
// change before it reads it. There is no step in the other direction: a reader that wants to write
// releases, takes the write side and checks its data again.
EXPORT_SYMBOL(__downgrade_write);
EXPORT_SYMBOL(rwsem_is_locked);
EXPORT_SYMBOL(__rt_mutex_init);
EXPORT_SYMBOL(rt_mutex_destroy);
EXPORT_SYMBOL(rt_mutex_lock);
EXPORT_SYMBOL(rt_mutex_lock_interruptible);
EXPORT_SYMBOL(rt_mutex_timed_lock);
EXPORT_SYMBOL(rt_mutex_trylock);
EXPORT_SYMBOL(rt_mutex_unlock);
/* Process identities a driver holds on to (a terminal, a file owner, a signalled task). */
EXPORT_SYMBOL(find_pid_ns);
// find_vpid returns a borrowed record, usable under the RCU read lock. find_get_pid takes a
// reference that put_pid returns. A driver that keeps an identity longer stores the record and not
// the number, since a number may be given to a new process once the old one ends.
EXPORT_SYMBOL(find_vpid);
EXPORT_SYMBOL(find_get_pid);
EXPORT_SYMBOL(get_pid);
EXPORT_SYMBOL(put_pid);
EXPORT_SYMBOL(pid_task);
EXPORT_SYMBOL(get_pid_task);
EXPORT_SYMBOL(find_task_by_pid_ns);
EXPORT_SYMBOL(find_task_by_vpid);
// A task has a number in each namespace that can see it, for instance 1200 outside a container and
// 1 inside. The result is 0 where the task is not visible. Numbers shown to a user must be taken
// in that user's namespace.
EXPORT_SYMBOL(pid_nr_ns);
EXPORT_SYMBOL(pid_vnr);
EXPORT_SYMBOL(__task_pid_nr_ns);
EXPORT_SYMBOL(__task_tgid_vnr);
EXPORT_SYMBOL(task_active_pid_ns);
EXPORT_SYMBOL(get_task_pid);
EXPORT_SYMBOL(init_pid_ns);
/* Asynchronous calls: drivers probe in parallel and wait for their own calls. */
EXPORT_SYMBOL(async_schedule);
// Each scheduled call gets a rising cookie, and waiting on a cookie covers the calls before it:
// with cookies 5, 6 and 7 outstanding, waiting on 7 waits for 5 and 6. Under memory shortage the
// function may run at once in the caller, so it must not need a lock the caller holds.
EXPORT_SYMBOL(async_schedule_domain);
EXPORT_SYMBOL(async_synchronize_cookie);
EXPORT_SYMBOL(async_synchronize_cookie_domain);
EXPORT_SYMBOL(async_synchronize_full);
EXPORT_SYMBOL(async_synchronize_full_domain);
EXPORT_SYMBOL(async_unregister_domain);
EXPORT_SYMBOL(current_is_async);
/* Read-copy-update: freeing after the readers, for drivers with lock-free lookups. */
EXPORT_SYMBOL(call_rcu_sched);
// The callback runs after readers that may hold the old pointer have finished. Unlink the object
// first and queue the callback second; the other order would let a new reader pick up an object
// already on its way to being freed.
EXPORT_SYMBOL(call_rcu_bh);
EXPORT_SYMBOL(synchronize_sched);
/* The device model: devices, their names and walks, root devices. */
EXPORT_SYMBOL(dev_set_name);
EXPORT_SYMBOL(device_initialize);
// device_register is device_initialize followed by device_add. After the first step the object is
// reference counted, so when device_add fails it is dropped with put_device, which also frees its
// name, and not with kfree.
EXPORT_SYMBOL(device_add);
EXPORT_SYMBOL(device_del);
EXPORT_SYMBOL(device_register);
EXPORT_SYMBOL(device_unregister);
EXPORT_SYMBOL(get_device);
EXPORT_SYMBOL(put_device);
// A failure comes back as an encoded error pointer and not as null. device_destroy finds the
// device by class and number, so the caller need not keep the pointer returned here.
EXPORT_SYMBOL(device_create);
EXPORT_SYMBOL(device_create_vargs);
EXPORT_SYMBOL(device_destroy);
EXPORT_SYMBOL(device_create_bin_file);
EXPORT_SYMBOL(device_remove_bin_file);
// A device that is found carries a reference the caller must put. The walk with
// device_for_each_child ends at the first nonzero result of the callback and hands that value
// back.
EXPORT_SYMBOL(device_find_child);
EXPORT_SYMBOL(device_for_each_child);
EXPORT_SYMBOL(device_move);
EXPORT_SYMBOL(device_rename);
// An attribute cannot remove its own device while its store function runs, since removal waits for
// that very function. The callback is queued to run afterwards, with the owner module held so that
// its code is still there.
EXPORT_SYMBOL(device_schedule_callback_owner);
EXPORT_SYMBOL(__root_device_register);
EXPORT_SYMBOL(root_device_unregister);
/* Platform devices and their resources. */
EXPORT_SYMBOL(platform_bus);
EXPORT_SYMBOL(platform_bus_type);
// This is the smallest all-ones mask that reaches the highest page of memory. With 256 MiB
// starting at zero the result is 0x0fffffff, so a device limited to 28 address bits can use any
// buffer there.
EXPORT_SYMBOL(dma_get_required_mask);
EXPORT_SYMBOL(platform_add_devices);
EXPORT_SYMBOL(platform_create_bundle);
// Alloc, then add resources and data, then add; a failure before or during the add is answered
// with put. The resource and data arrays are copied, so the caller's originals may be temporary.
// After a successful add, the way out is platform_device_unregister.
EXPORT_SYMBOL(platform_device_alloc);
EXPORT_SYMBOL(platform_device_add);
EXPORT_SYMBOL(platform_device_add_data);
EXPORT_SYMBOL(platform_device_add_resources);
EXPORT_SYMBOL(platform_device_del);
EXPORT_SYMBOL(platform_device_put);
EXPORT_SYMBOL(platform_device_register);
EXPORT_SYMBOL(platform_get_irq);
EXPORT_SYMBOL(platform_get_irq_byname);
// The index counts within one type. In a list of memory, interrupt, memory, asking for memory with
// index 1 gives the third entry. No match gives null, while platform_get_irq reports the same case
// as a negative number.
EXPORT_SYMBOL(platform_get_resource);
EXPORT_SYMBOL(platform_get_resource_byname);
/* Classes, their devices, interfaces and compatibility links. */
EXPORT_SYMBOL(__class_create);
EXPORT_SYMBOL(__class_register);
EXPORT_SYMBOL(class_destroy);
EXPORT_SYMBOL(class_unregister);
EXPORT_SYMBOL(class_create_file);
EXPORT_SYMBOL(class_remove_file);
// The sequence is init, repeated next, then exit. The iterator holds the device it returned until
// the following step, so code that wants to keep it takes a reference before moving on, and exit
// is due even after an early break.
EXPORT_SYMBOL(class_dev_iter_init);
EXPORT_SYMBOL(class_dev_iter_next);
EXPORT_SYMBOL(class_dev_iter_exit);
EXPORT_SYMBOL(class_find_device);
EXPORT_SYMBOL(class_for_each_device);
// Registering an interface calls its add function for devices already in the class, not just for
// later ones. Whatever that function uses must be ready before the registration.
EXPORT_SYMBOL(class_interface_register);
EXPORT_SYMBOL(class_interface_unregister);
EXPORT_SYMBOL(class_compat_register);
EXPORT_SYMBOL(class_compat_unregister);
EXPORT_SYMBOL(class_compat_create_link);
EXPORT_SYMBOL(class_compat_remove_link);
EXPORT_SYMBOL(show_class_attr_string);
/* Drivers and buses. */
EXPORT_SYMBOL(driver_register);
// Registration offers the driver to the devices already on the bus, so probe may run before
// driver_register returns. Unregistering detaches the bound devices first, which means that remove
// runs while the driver's data is still needed.
EXPORT_SYMBOL(driver_unregister);
EXPORT_SYMBOL(driver_find);
EXPORT_SYMBOL(driver_find_device);
EXPORT_SYMBOL(driver_for_each_device);
EXPORT_SYMBOL(driver_create_file);
EXPORT_SYMBOL(driver_remove_file);
EXPORT_SYMBOL(__bus_register);
EXPORT_SYMBOL(bus_unregister);
EXPORT_SYMBOL(bus_create_file);
EXPORT_SYMBOL(bus_remove_file);
// The device is returned with a reference taken, and the match function sees each device with the
// caller's data until it answers nonzero. Each find therefore needs one put_device, including on
// error paths.
EXPORT_SYMBOL(bus_find_device);
EXPORT_SYMBOL(bus_find_device_by_name);
EXPORT_SYMBOL(bus_for_each_dev);
EXPORT_SYMBOL(bus_for_each_drv);
EXPORT_SYMBOL(bus_register_notifier);
EXPORT_SYMBOL(bus_unregister_notifier);
// The rescan offers unbound devices to the drivers again and leaves bound ones as they are.
// device_reprobe first releases the driver it finds, so the device is out of use for that time.
EXPORT_SYMBOL(bus_rescan_devices);
EXPORT_SYMBOL(device_reprobe);
EXPORT_SYMBOL(subsys_dev_iter_init);
EXPORT_SYMBOL(subsys_dev_iter_next);
EXPORT_SYMBOL(subsys_dev_iter_exit);
EXPORT_SYMBOL(subsys_find_device_by_id);
EXPORT_SYMBOL(subsys_interface_register);
EXPORT_SYMBOL(subsys_interface_unregister);
EXPORT_SYMBOL(subsys_system_register);
EXPORT_SYMBOL(bus_get_kset);
EXPORT_SYMBOL(bus_get_device_klist);
EXPORT_SYMBOL(bus_sort_breadthfirst);
/* Attribute containers and transport classes, for the transport code of host drivers in modules. */
EXPORT_SYMBOL(attribute_container_register);
// Unregistering can fail while the container still has devices attached. Freeing the container in
// spite of the error would leave those devices pointing into released memory.
EXPORT_SYMBOL(attribute_container_unregister);
EXPORT_SYMBOL(attribute_container_add_device);
EXPORT_SYMBOL(attribute_container_remove_device);
EXPORT_SYMBOL(attribute_container_device_trigger);
EXPORT_SYMBOL(attribute_container_trigger);
EXPORT_SYMBOL(attribute_container_add_attrs);
EXPORT_SYMBOL(attribute_container_remove_attrs);
EXPORT_SYMBOL(attribute_container_add_class_device);
EXPORT_SYMBOL(attribute_container_add_class_device_adapter);
EXPORT_SYMBOL(attribute_container_class_device_del);
EXPORT_SYMBOL(attribute_container_find_class_device);
EXPORT_SYMBOL(attribute_container_classdev_to_container);
EXPORT_SYMBOL(transport_class_register);
EXPORT_SYMBOL(transport_class_unregister);
EXPORT_SYMBOL(anon_transport_class_register);
EXPORT_SYMBOL(anon_transport_class_unregister);
// The life of a transport device runs setup, add, configure, then remove and destroy. Each step
// triggers the matching callback of the registered transport classes, so one that is skipped
// leaves a class without its allocation or its release.
EXPORT_SYMBOL(transport_setup_device);
EXPORT_SYMBOL(transport_add_device);
EXPORT_SYMBOL(transport_configure_device);
EXPORT_SYMBOL(transport_remove_device);
EXPORT_SYMBOL(transport_destroy_device);
/* The processors' devices and their bus. */
EXPORT_SYMBOL(cpu_subsys);
EXPORT_SYMBOL(get_cpu_device);
EXPORT_SYMBOL(cpu_is_hotpluggable);
/* Binding, for bus code that binds and unbinds its own devices. */
EXPORT_SYMBOL(device_attach);
EXPORT_SYMBOL(driver_attach);
// These calls expect the device's lock, and the parent's lock where the bus needs it, to be held
// by the caller. driver_attach takes the locks itself while it walks the bus.
EXPORT_SYMBOL(driver_probe_device);
EXPORT_SYMBOL(device_bind_driver);
EXPORT_SYMBOL(device_release_driver);
EXPORT_SYMBOL(driver_detach);
// These operations run at the very end of suspend and the start of resume, on one processor with
// interrupts off, so they must not sleep. Suspend runs them in the reverse order of registration
// and resume in that order.
EXPORT_SYMBOL(register_syscore_ops);
EXPORT_SYMBOL(unregister_syscore_ops);
/* Firmware a driver loads. */
EXPORT_SYMBOL(request_firmware);
// The asynchronous request returns before the file is there and calls back later, with null for
// firmware that could not be found. The module is held until the callback has run.
// release_firmware accepts null, so the callback can release without a test.
EXPORT_SYMBOL(request_firmware_nowait);
EXPORT_SYMBOL(release_firmware);
EXPORT_SYMBOL(cache_firmware);
EXPORT_SYMBOL(uncache_firmware);
/* Character devices, their numbers and the misc devices. */
EXPORT_SYMBOL(__register_chrdev);
EXPORT_SYMBOL(__unregister_chrdev);
// Use the register call when the major number is fixed in advance and the alloc call to be given a
// free one. Either way the same first number and count must be given back at unregistration.
EXPORT_SYMBOL(register_chrdev_region);
EXPORT_SYMBOL(alloc_chrdev_region);
EXPORT_SYMBOL(unregister_chrdev_region);
EXPORT_SYMBOL(cdev_init);
EXPORT_SYMBOL(cdev_alloc);
// The device is live as soon as this succeeds: a process may open it before the call returns.
// Locks, buffers and private data must be set up beforehand. cdev_del stops new opens, while files
// already open keep calling the operations.
EXPORT_SYMBOL(cdev_add);
EXPORT_SYMBOL(cdev_del);
EXPORT_SYMBOL(misc_register);
// A misc device shares one major number. Asking for a dynamic minor makes registration write the
// chosen number into the record, so the record must stay in memory and unchanged until this call.
EXPORT_SYMBOL(misc_deregister);
/* Hardware random-number generators. */
EXPORT_SYMBOL(hwrng_register);
EXPORT_SYMBOL(hwrng_unregister);
/* Kernel threads, asynchronous notification and signals a driver sends. */
EXPORT_SYMBOL(kthread_create_on_node);
// The thread is created asleep and starts with its first wake-up, so kthread_bind belongs before
// that. kthread_stop sets the flag, wakes the thread, waits for its end and returns its result; a
// thread that may exit alone needs an extra reference, or the stop could touch a freed task.
EXPORT_SYMBOL(kthread_stop);
EXPORT_SYMBOL(kthread_should_stop);
EXPORT_SYMBOL(kthread_bind);
EXPORT_SYMBOL(kthread_data);
// The helper adds or removes one file on the driver's notification list. A driver's release
// function calls it with the mode off, otherwise kill_fasync would later signal through a file
// that is gone.
EXPORT_SYMBOL(fasync_helper);
EXPORT_SYMBOL(kill_fasync);
EXPORT_SYMBOL(send_sig);
EXPORT_SYMBOL(send_sig_info);
EXPORT_SYMBOL(kill_pid);
EXPORT_SYMBOL(force_sig);
/* Copies of memory and text, and time conversions. */
EXPORT_SYMBOL(krealloc);
// krealloc frees the old block once the contents are moved, and this form leaves it allocated, for
// readers that may still use it. When growing fails, both return null and the old block stays
// valid, so the result should not overwrite the sole pointer to it.
EXPORT_SYMBOL(__krealloc);
// Errors come back as encoded pointers: -ENOMEM for no memory and -EFAULT for an unreadable
// source. Testing for null would miss both. strndup_user also refuses a string longer than its
// limit instead of shortening it.
EXPORT_SYMBOL(memdup_user);
EXPORT_SYMBOL(strndup_user);
EXPORT_SYMBOL(page_mapping);
EXPORT_SYMBOL(kmemdup);
EXPORT_SYMBOL(kstrndup);
EXPORT_SYMBOL(kasprintf);
EXPORT_SYMBOL(kvasprintf);
// The conversion rounds up so that a wait is never cut short to nothing. At 250 ticks a second one
// tick is 4000 microseconds: 1 microsecond becomes 1 tick and 4001 become 2.
EXPORT_SYMBOL(usecs_to_jiffies);
EXPORT_SYMBOL(jiffies_to_timespec);
EXPORT_SYMBOL(timespec_to_jiffies);
/* Power-management quality-of-service limits a driver states. */
EXPORT_SYMBOL(pm_qos_request);
// Requests are combined into one target. For a latency limit the smallest wins: with 100 and 20
// microseconds requested the target is 20, and it goes back to 100 when the second request is
// removed. The request record is linked into a list and must stay in place until then.
EXPORT_SYMBOL(pm_qos_add_request);
EXPORT_SYMBOL(pm_qos_update_request);
EXPORT_SYMBOL(pm_qos_update_request_timeout);
EXPORT_SYMBOL(pm_qos_remove_request);
EXPORT_SYMBOL(pm_qos_add_notifier);
EXPORT_SYMBOL(pm_qos_remove_notifier);
EXPORT_SYMBOL(pm_qos_update_target);
EXPORT_SYMBOL(pm_qos_read_value);
EXPORT_SYMBOL(pm_qos_update_flags);
/* Notifier chains of every kind, and the panic chain. */
EXPORT_SYMBOL(atomic_notifier_chain_register);
// The kinds differ in their locking. Atomic chains may be called where sleeping is forbidden,
// blocking chains may sleep, raw chains leave the locking to the caller, and the SRCU kind needs
// its head initialised before the first registration.
EXPORT_SYMBOL(atomic_notifier_chain_unregister);
EXPORT_SYMBOL(blocking_notifier_chain_register);
EXPORT_SYMBOL(blocking_notifier_chain_cond_register);
EXPORT_SYMBOL(blocking_notifier_chain_unregister);
EXPORT_SYMBOL(raw_notifier_chain_register);
EXPORT_SYMBOL(raw_notifier_chain_unregister);
EXPORT_SYMBOL(srcu_init_notifier_head);
EXPORT_SYMBOL(srcu_notifier_chain_register);
EXPORT_SYMBOL(srcu_notifier_chain_unregister);
EXPORT_SYMBOL(atomic_notifier_call_chain);
// Callbacks run from the highest priority down, and one that returns a stop value ends the walk.
// The underscored forms also limit how many are called and report how many were, so that the
// caller can undo exactly those after a refusal.
EXPORT_SYMBOL(__atomic_notifier_call_chain);
EXPORT_SYMBOL(blocking_notifier_call_chain);
EXPORT_SYMBOL(__blocking_notifier_call_chain);
EXPORT_SYMBOL(raw_notifier_call_chain);
EXPORT_SYMBOL(__raw_notifier_call_chain);
EXPORT_SYMBOL(srcu_notifier_call_chain);
EXPORT_SYMBOL(__srcu_notifier_call_chain);
EXPORT_SYMBOL(notify_die);
EXPORT_SYMBOL(panic_notifier_list);
/* Memory pools with their element functions. */
EXPORT_SYMBOL(mempool_create);
// A pool keeps a minimum number of elements in reserve. Allocation tries the normal allocator
// first and draws on the reserve when that fails; a caller that may sleep waits for an element to
// come back. Holding several from one pool at once can therefore stall when others do the same.
EXPORT_SYMBOL(mempool_create_node);
EXPORT_SYMBOL(mempool_destroy);
EXPORT_SYMBOL(mempool_alloc);
EXPORT_SYMBOL(mempool_free);
EXPORT_SYMBOL(mempool_resize);
// The pool passes its private data to these: the slab pair takes it as the cache, the kmalloc pair
// as a size and the page pair as an order. Alloc and free must come from the same pair.
EXPORT_SYMBOL(mempool_alloc_slab);
EXPORT_SYMBOL(mempool_free_slab);
EXPORT_SYMBOL(mempool_kmalloc);
EXPORT_SYMBOL(mempool_kfree);
EXPORT_SYMBOL(mempool_alloc_pages);
EXPORT_SYMBOL(mempool_free_pages);
// A mutex is released by the task that took it and cannot be used in interrupt context, because
// taking it may sleep. The interruptible and killable forms can return without the lock, so their
// results have to be checked.
EXPORT_SYMBOL(mutex_lock);
EXPORT_SYMBOL(mutex_lock_interruptible);
EXPORT_SYMBOL(mutex_lock_killable);
EXPORT_SYMBOL(mutex_trylock);
EXPORT_SYMBOL(mutex_unlock);

/* The string and memory routines and the character classes. */
EXPORT_SYMBOL(memcpy);
// The compiler may call memcpy, memmove, memset and memcmp on its own, for a structure assignment
// or an initialiser. A module can need them without naming them in its source.
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(memcmp);
EXPORT_SYMBOL(strlen);
EXPORT_SYMBOL(strnlen);
EXPORT_SYMBOL(strcat);
EXPORT_SYMBOL(strncat);
EXPORT_SYMBOL(strlcpy);
// The l-functions return the length they tried to make. Copying "abcdef" with strlcpy into 4 bytes
// leaves "abc" and returns 6, and a result not below the buffer size shows that the text was cut.
EXPORT_SYMBOL(strlcat);
EXPORT_SYMBOL(strcmp);
EXPORT_SYMBOL(strncmp);
EXPORT_SYMBOL(strcasecmp);
EXPORT_SYMBOL(strncasecmp);
EXPORT_SYMBOL(strnicmp);
EXPORT_SYMBOL(strcpy);
// strncpy does not terminate the destination when the source fills it, and pads with zeros when
// the source is shorter. It suits fixed-width fields; text that will be read as a string needs its
// terminator set afterwards.
EXPORT_SYMBOL(strncpy);
EXPORT_SYMBOL(strchr);
EXPORT_SYMBOL(strrchr);
EXPORT_SYMBOL(strnchr);
EXPORT_SYMBOL(strspn);
EXPORT_SYMBOL(strcspn);
EXPORT_SYMBOL(strpbrk);
// strsep writes terminators into the text and returns empty fields too: "a::b" gives "a", an empty
// string and "b". It also moves the caller's pointer, so the start of an allocated string must be
// kept elsewhere for freeing.
EXPORT_SYMBOL(strsep);
EXPORT_SYMBOL(strstr);
EXPORT_SYMBOL(strnstr);
EXPORT_SYMBOL(memchr);
// When the byte is not found, memscan returns the address just past the area where memchr returns
// null. memchr_inv looks for the first byte that differs from the given one, and its null means
// the whole area matches.
EXPORT_SYMBOL(memscan);
EXPORT_SYMBOL(memchr_inv);
EXPORT_SYMBOL(skip_spaces);
// The trailing blanks are cut off in the buffer itself, and the result points past the leading
// ones. It may therefore differ from the address that has to be freed.
EXPORT_SYMBOL(strim);
// One trailing newline is ignored on either side, so "on" written with echo matches "on".
// strtobool looks at the start of the text for y or 1 and n or 0, in either case of letter, and
// rejects anything else with -EINVAL.
EXPORT_SYMBOL(sysfs_streq);
EXPORT_SYMBOL(strtobool);
EXPORT_SYMBOL(_ctype);

/* The user-space block and string copies (single values are inline) and the atomic bit operations. */
EXPORT_SYMBOL(__copy_user);
// The header's copy calls check the range and come here. The result is the number of bytes not
// copied: if a fault strikes after 60 of 100 bytes, it is 40. Callers turn any nonzero count into
// -EFAULT, not the count itself.
EXPORT_SYMBOL(__copy_user_inatomic);
EXPORT_SYMBOL(__bzero);
EXPORT_SYMBOL(__strncpy_from_user_asm);
EXPORT_SYMBOL(__strncpy_from_user_nocheck_asm);
// The length counted here includes the terminator, and 0 reports a fault. The string copy returns
// the length without the terminator and a negative error for a fault. The nocheck entries serve
// callers that work under the kernel address limit.
EXPORT_SYMBOL(__strnlen_user_asm);
EXPORT_SYMBOL(__strnlen_user_nocheck_asm);
EXPORT_SYMBOL(__strlen_user_asm);
EXPORT_SYMBOL(__strlen_user_nocheck_asm);
EXPORT_SYMBOL(__mips_set_bit);
EXPORT_SYMBOL(__mips_clear_bit);
EXPORT_SYMBOL(__mips_change_bit);
// The test-and forms return the bit's old value, so of several processors setting the same bit one
// sees 0 and owns it. The lock form orders later accesses after it, and plain set and clear
// promise no such order.
EXPORT_SYMBOL(__mips_test_and_set_bit);
EXPORT_SYMBOL(__mips_test_and_clear_bit);
EXPORT_SYMBOL(__mips_test_and_change_bit);
EXPORT_SYMBOL(__mips_test_and_set_bit_lock);
EXPORT_SYMBOL(cpu_data);
/* Modules may add blocks to the die chain and the coprocessor-2 chain. */
EXPORT_SYMBOL(register_die_notifier);
EXPORT_SYMBOL(unregister_die_notifier);
EXPORT_SYMBOL(register_cu2_notifier);
EXPORT_SYMBOL(cu2_notifier_call_chain);
EXPORT_SYMBOL(dump_stack);
// The text has the form name+0x10/0x80, offset and size of the function, followed by the module's
// name in brackets when there is one. The buffer must have the length the header defines for it.
EXPORT_SYMBOL(sprint_symbol);
// On a 32-bit processor the compiler turns a 64-bit left shift by a variable count into a call of
// this name. No header mentions it, which is why it is declared by hand above; without the export
// a module with such a shift would not load.
EXPORT_SYMBOL(__ashldi3);

// module_param builds the name of one of these from the type word it is given, so a parameter of
// type int refers to param_ops_int. A type without an export here would compile in a module and
// fail when it is loaded.
EXPORT_SYMBOL(param_ops_byte);
EXPORT_SYMBOL(param_ops_short);
EXPORT_SYMBOL(param_ops_ushort);
EXPORT_SYMBOL(param_ops_int);
EXPORT_SYMBOL(param_ops_uint);
EXPORT_SYMBOL(param_ops_long);
EXPORT_SYMBOL(param_ops_ulong);
EXPORT_SYMBOL(param_ops_charp);
EXPORT_SYMBOL(param_ops_bool);
// The inverted kind stores the opposite of what was written, for a parameter named after the thing
// it switches off: writing 1 leaves the variable false. The bint kind accepts boolean text and
// keeps it in an int.
EXPORT_SYMBOL(param_ops_invbool);
EXPORT_SYMBOL(param_ops_bint);
EXPORT_SYMBOL(param_ops_string);
// Array parameters split the text at commas and pass each piece to the element type's own set
// function. "1,2,3" sets three elements and the count; more pieces than the array holds are
// refused.
EXPORT_SYMBOL(param_array_ops);

// The attempt fails once the module has begun to unload, and the caller must then not enter its
// code. A null module stands for built-in code and succeeds. Take the reference before calling
// into the module and put it after the last return from it.
EXPORT_SYMBOL(try_module_get);
EXPORT_SYMBOL(module_put);
// For a thread that runs module code: it drops the reference and ends without returning, since
// after the put the instructions that follow might no longer be there.
EXPORT_SYMBOL(__module_put_and_exit);
// Looking a symbol up by name also holds the module that owns it, so that the address stays valid
// until the matching put. The put works by name or, with symbol_put_addr, by an address inside the
// module.
EXPORT_SYMBOL(__symbol_get);
EXPORT_SYMBOL(symbol_put_addr);
EXPORT_SYMBOL(module_refcount);
EXPORT_SYMBOL(__symbol_put);
/* Module requests and helper programs, for drivers that load their parts or run a program of their own. */
EXPORT_SYMBOL(__request_module);
// The init function runs in the new process just before the program starts and the cleanup
// function runs when the record is done with. How long the caller waits is an argument: not at
// all, until the program has started, or until it has ended.
EXPORT_SYMBOL(call_usermodehelper_fns);
EXPORT_SYMBOL(__usermodehelper_set_disable_depth);
EXPORT_SYMBOL(__usermodehelper_disable);
// Helper programs are held off across suspend, when user space is frozen. A reader that gets the
// lock keeps them enabled until it unlocks. The trylock form reports at once that they are
// disabled, and the wait form sleeps up to a given time.
EXPORT_SYMBOL(usermodehelper_read_trylock);
EXPORT_SYMBOL(usermodehelper_read_lock_wait);
EXPORT_SYMBOL(usermodehelper_read_unlock);
/* Execution domains, which modules register. */
EXPORT_SYMBOL(register_exec_domain);
EXPORT_SYMBOL(unregister_exec_domain);
EXPORT_SYMBOL(__set_personality);

// A GPL export resolves for modules that declare a compatible licence. For others the name counts
// as unknown, so moving an entry from one macro to the other can stop a module from loading
// although nothing else has changed.
EXPORT_SYMBOL_GPL(platform_driver_register);
EXPORT_SYMBOL_GPL(platform_driver_unregister);
// The probe function is used once, against devices already present, and can therefore live in
// memory freed after initialisation. If nothing binds, the driver is unregistered and an error is
// returned, so it does not suit devices that may appear later.
EXPORT_SYMBOL(platform_driver_probe);
EXPORT_SYMBOL_GPL(platform_device_register_full);
EXPORT_SYMBOL_GPL(platform_device_unregister);
EXPORT_SYMBOL_GPL(device_create_file);
EXPORT_SYMBOL_GPL(device_remove_file);
// Parsing stops at the first character that is no digit and reports the place: "12ab" gives 12
// with the end pointer at "a". Overflow is not reported, which the kstrto family further down
// does.
EXPORT_SYMBOL(simple_strtoul);

/* Fault-safe copies of kernel memory, for debuggers and tracers. */
EXPORT_SYMBOL(probe_kernel_read);
// Page faults are handled as errors during the copy, so a bad address gives -EFAULT instead of an
// oops. That makes the pair usable on pointers found in damaged structures.
EXPORT_SYMBOL(probe_kernel_write);

/* The input core: drivers, handlers, multi-touch slots and force feedback. */
EXPORT_SYMBOL(input_event);
// input_event is for the device's driver, and the injecting call is for handlers, whose events are
// dropped while another handle has grabbed the device. Readers act on a packet when its
// synchronisation event arrives, so a driver sends that after the last value.
EXPORT_SYMBOL(input_inject_event);
EXPORT_SYMBOL(input_grab_device);
EXPORT_SYMBOL(input_release_device);
// Opens are counted per device: the first one calls the driver's open function and the last close
// its close function. A driver can leave its interrupt or polling off while nobody listens.
EXPORT_SYMBOL(input_open_device);
EXPORT_SYMBOL(input_close_device);
EXPORT_SYMBOL(input_flush_device);
EXPORT_SYMBOL(input_register_handle);
EXPORT_SYMBOL(input_unregister_handle);
EXPORT_SYMBOL(input_handler_for_each_handle);
EXPORT_SYMBOL(input_get_keycode);
EXPORT_SYMBOL(input_set_keycode);
EXPORT_SYMBOL(input_scancode_to_scalar);
// Capabilities and axis ranges have to be stated before registration, since handlers decide then
// whether to attach, and events of undeclared types or codes are discarded.
EXPORT_SYMBOL(input_set_capability);
EXPORT_SYMBOL(input_alloc_absinfo);
EXPORT_SYMBOL(input_set_abs_params);
EXPORT_SYMBOL(input_reset_device);
EXPORT_SYMBOL(input_allocate_device);
EXPORT_SYMBOL(devm_input_allocate_device);
// Freeing is for a device that was never registered, or whose registration failed. After a
// successful registration input_unregister_device drops the last reference itself, and a free on
// top would release the device twice.
EXPORT_SYMBOL(input_free_device);
EXPORT_SYMBOL(input_register_device);
EXPORT_SYMBOL(input_unregister_device);
EXPORT_SYMBOL(input_register_handler);
EXPORT_SYMBOL(input_unregister_handler);
EXPORT_SYMBOL(input_get_new_minor);
EXPORT_SYMBOL(input_free_minor);
EXPORT_SYMBOL(input_class);
EXPORT_SYMBOL(input_mt_init_slots);
EXPORT_SYMBOL(input_mt_destroy_slots);
// Each contact keeps a slot. The driver selects the slot, reports whether a tool is there, then
// its position. Reporting it inactive ends the contact's tracking number, so the next touch in
// that slot counts as a new finger.
EXPORT_SYMBOL(input_mt_report_slot_state);
EXPORT_SYMBOL(input_mt_report_finger_count);
EXPORT_SYMBOL(input_mt_report_pointer_emulation);
EXPORT_SYMBOL(input_mt_sync_frame);
EXPORT_SYMBOL(input_mt_get_slot_by_key);
EXPORT_SYMBOL(input_mt_assign_slots);
EXPORT_SYMBOL(input_ff_create);
EXPORT_SYMBOL(input_ff_destroy);
EXPORT_SYMBOL(input_ff_upload);
EXPORT_SYMBOL(input_ff_erase);
EXPORT_SYMBOL(input_ff_event);
EXPORT_SYMBOL(input_event_from_user);
EXPORT_SYMBOL(input_event_to_user);
EXPORT_SYMBOL(input_ff_effect_from_user);

/* Remote control: receivers, keymaps and raw IR decoders in modules. */
EXPORT_SYMBOL(rc_map_register);
EXPORT_SYMBOL(rc_map_unregister);
// The map is looked up by name, and if it is not there a module of that name is requested and the
// look-up repeated. A receiver can thus name a keymap that is not loaded yet.
EXPORT_SYMBOL(rc_map_get);
EXPORT_SYMBOL(rc_allocate_device);
EXPORT_SYMBOL(rc_free_device);
// Unregistering also frees the device. rc_free_device belongs to the path where registration
// failed or was never tried.
EXPORT_SYMBOL(rc_register_device);
EXPORT_SYMBOL(rc_unregister_device);
// A key goes down when its code arrives, and a timer releases it if no repeat follows. rc_repeat
// pushes that moment back. The notimeout form starts no timer, so its caller must report the
// release with rc_keyup.
EXPORT_SYMBOL(rc_keydown);
EXPORT_SYMBOL(rc_keydown_notimeout);
EXPORT_SYMBOL(rc_keyup);
EXPORT_SYMBOL(rc_repeat);
EXPORT_SYMBOL(rc_g_keycode_from_table);
EXPORT_SYMBOL(ir_raw_event_store);
EXPORT_SYMBOL(ir_raw_event_store_edge);
EXPORT_SYMBOL(ir_raw_event_store_with_filter);
EXPORT_SYMBOL(ir_raw_event_set_idle);
// Storing an event puts it in a queue and decodes nothing. This call wakes the thread that feeds
// the decoders, so a driver stores the pulses and spaces it has and then calls it once.
EXPORT_SYMBOL(ir_raw_event_handle);
EXPORT_SYMBOL(ir_raw_handler_register);
EXPORT_SYMBOL(ir_raw_handler_unregister);
EXPORT_SYMBOL(ir_frame_add);
EXPORT_SYMBOL(ir_frame_reset);

/* HID: transports that add devices, drivers on the bus, and the consumers they connect. */
EXPORT_SYMBOL(hid_allocate_device);
EXPORT_SYMBOL(hid_add_device);
// Destroying is the counterpart of allocating, whether or not the device was ever added. It
// removes an added device first and then drops the reference.
EXPORT_SYMBOL(hid_destroy_device);
EXPORT_SYMBOL(__hid_register_driver);
EXPORT_SYMBOL(hid_unregister_driver);
EXPORT_SYMBOL(hid_connect);
EXPORT_SYMBOL(hid_disconnect);
EXPORT_SYMBOL(hid_ignore);
EXPORT_SYMBOL(hid_match_id);
EXPORT_SYMBOL(hid_parse_report);
// hid_parse_report keeps a copy of the descriptor, and hid_open_report analyses it later, in the
// driver's probe. In between the driver has its chance to repair the descriptor.
EXPORT_SYMBOL(hid_open_report);
EXPORT_SYMBOL(hid_close_report);
EXPORT_SYMBOL(hid_register_report);
// An n-bit two's-complement value is widened to 32 bits. For 8 bits 0x7f stays 127 and 0xff
// becomes -1; a field read without this step would show a small negative movement as a large
// positive one.
EXPORT_SYMBOL(hid_snto32);
EXPORT_SYMBOL(hid_input_report);
EXPORT_SYMBOL(hid_report_raw_event);
EXPORT_SYMBOL(hid_set_field);
// The report is packed bit by bit into the buffer, in the field order of the descriptor, and a
// report number goes in front when the device uses them. The buffer has to have room for that
// extra byte.
EXPORT_SYMBOL(hid_output_report);
EXPORT_SYMBOL(hid_check_keys_pressed);
EXPORT_SYMBOL(hidinput_connect);
EXPORT_SYMBOL(hidinput_disconnect);
EXPORT_SYMBOL(hidinput_hid_event);
EXPORT_SYMBOL(hidinput_report_event);
EXPORT_SYMBOL(hidinput_find_field);
EXPORT_SYMBOL(hidinput_get_led_field);
EXPORT_SYMBOL(hidinput_count_leds);
EXPORT_SYMBOL(hidinput_calc_abs_res);
EXPORT_SYMBOL(usbhid_submit_report);
// Reports are queued and sent later. Waiting here lets a driver be sure that its earlier
// submissions have gone out, or timed out, before it reads a result back; since it sleeps, it is
// not for interrupt context.
EXPORT_SYMBOL(usbhid_wait_io);
EXPORT_SYMBOL(usbhid_set_leds);
EXPORT_SYMBOL(usbhid_init_reports);
EXPORT_SYMBOL(usbhid_find_interface);
EXPORT_SYMBOL(usbhid_get_power);
EXPORT_SYMBOL(usbhid_put_power);
EXPORT_SYMBOL(usbhid_lookup_quirk);

/* Video capture: nodes, dispatch, devices and sub-devices, file handles, events and controls. */
EXPORT_SYMBOL(__video_register_device);
EXPORT_SYMBOL(video_unregister_device);
EXPORT_SYMBOL(video_device_alloc);
EXPORT_SYMBOL(video_device_release);
// The empty release is for a node embedded in a larger structure that is freed elsewhere.
// video_device_release frees the node itself and fits one obtained from video_device_alloc.
EXPORT_SYMBOL(video_device_release_empty);
EXPORT_SYMBOL(video_devdata);
EXPORT_SYMBOL(vidq2_prio_init);
EXPORT_SYMBOL(vidq2_prio_change);
EXPORT_SYMBOL(vidq2_prio_open);
EXPORT_SYMBOL(vidq2_prio_close);
EXPORT_SYMBOL(vidq2_prio_max);
EXPORT_SYMBOL(vidq2_prio_check);
EXPORT_SYMBOL(video_ioctl2);
EXPORT_SYMBOL(video_usercopy);
EXPORT_SYMBOL(vidq2_ioctl_mutex);
EXPORT_SYMBOL(vidq_printk_ioctl);
EXPORT_SYMBOL(vidq2_device_register);
EXPORT_SYMBOL(vidq2_device_set_name);
EXPORT_SYMBOL(vidq2_device_disconnect);
EXPORT_SYMBOL(vidq2_device_unregister);
EXPORT_SYMBOL(vidq2_device_put);
EXPORT_SYMBOL(vidq2_device_register_subdev);
EXPORT_SYMBOL(vidq2_device_unregister_subdev);
EXPORT_SYMBOL(vidq2_device_register_subdev_nodes);
EXPORT_SYMBOL(vidq2_subdev_init);
EXPORT_SYMBOL(vidq2_fh_init);
// The names form nested pairs: init and exit enclose add and del. The open and release forms serve
// drivers that have nothing of their own to do between the steps.
EXPORT_SYMBOL(vidq2_fh_add);
EXPORT_SYMBOL(vidq2_fh_open);
EXPORT_SYMBOL(vidq2_fh_del);
EXPORT_SYMBOL(vidq2_fh_exit);
EXPORT_SYMBOL(vidq2_fh_release);
EXPORT_SYMBOL(vidq2_fh_is_singular);
EXPORT_SYMBOL(vidq2_event_pending);
EXPORT_SYMBOL(vidq2_event_queue);
EXPORT_SYMBOL(vidq2_event_queue_fh);
EXPORT_SYMBOL(vidq2_event_dequeue);
EXPORT_SYMBOL(__vidq2_event_dequeue);
EXPORT_SYMBOL(vidq2_event_subscribe);
EXPORT_SYMBOL(vidq2_event_unsubscribe);
EXPORT_SYMBOL(vidq2_event_unsubscribe_all);
EXPORT_SYMBOL(vidq2_event_subdev_unsubscribe);
EXPORT_SYMBOL(vidq2_video_std_frame_period);
EXPORT_SYMBOL(vidq2_video_std_construct);
EXPORT_SYMBOL(vidq2_norm_to_name);
EXPORT_SYMBOL(vidq2_ctrl_handler_init);
// The one handler free follows all the controls created on that handler, so it belongs on the
// error path as well, after the first failed control too.
EXPORT_SYMBOL(vidq2_ctrl_handler_free);
EXPORT_SYMBOL(vidq2_ctrl_new_std);
EXPORT_SYMBOL(vidq2_ctrl_new_std_menu);
EXPORT_SYMBOL(vidq2_ctrl_new_std_menu_items);
EXPORT_SYMBOL(vidq2_ctrl_new_int_menu);
EXPORT_SYMBOL(vidq2_ctrl_new_custom);
EXPORT_SYMBOL(vidq2_ctrl_add_ctrl);
EXPORT_SYMBOL(vidq2_ctrl_add_handler);
EXPORT_SYMBOL(vidq2_ctrl_radio_filter);
EXPORT_SYMBOL(vidq2_ctrl_cluster);
EXPORT_SYMBOL(vidq2_ctrl_auto_cluster);
EXPORT_SYMBOL(vidq2_ctrl_find);
EXPORT_SYMBOL(vidq2_ctrl_activate);
EXPORT_SYMBOL(vidq2_ctrl_grab);
EXPORT_SYMBOL(vidq2_ctrl_modify_range);
EXPORT_SYMBOL(vidq2_ctrl_notify);
EXPORT_SYMBOL(vidq2_ctrl_handler_setup);
EXPORT_SYMBOL(vidq2_ctrl_g_ctrl);
EXPORT_SYMBOL(vidq2_ctrl_g_ctrl_int64);
EXPORT_SYMBOL(vidq2_ctrl_s_ctrl);
EXPORT_SYMBOL(vidq2_ctrl_s_ctrl_int64);
EXPORT_SYMBOL(vidq2_queryctrl);
EXPORT_SYMBOL(vidq2_querymenu);
EXPORT_SYMBOL(vidq2_g_ctrl);
EXPORT_SYMBOL(vidq2_s_ctrl);
EXPORT_SYMBOL(vidq2_g_ext_ctrls);
EXPORT_SYMBOL(vidq2_try_ext_ctrls);
EXPORT_SYMBOL(vidq2_s_ext_ctrls);
EXPORT_SYMBOL(vidq2_subdev_queryctrl);
EXPORT_SYMBOL(vidq2_subdev_querymenu);
EXPORT_SYMBOL(vidq2_subdev_g_ctrl);
EXPORT_SYMBOL(vidq2_subdev_s_ctrl);
EXPORT_SYMBOL(vidq2_subdev_g_ext_ctrls);
EXPORT_SYMBOL(vidq2_subdev_try_ext_ctrls);
EXPORT_SYMBOL(vidq2_subdev_s_ext_ctrls);
EXPORT_SYMBOL(vidq2_ctrl_subscribe_event);
EXPORT_SYMBOL(vidq2_ctrl_subdev_subscribe_event);
EXPORT_SYMBOL(vidq2_ctrl_poll);
EXPORT_SYMBOL(vidq2_ctrl_log_status);
EXPORT_SYMBOL(vidq2_ctrl_subdev_log_status);
EXPORT_SYMBOL(vidq2_ctrl_handler_log_status);
EXPORT_SYMBOL(vidq2_ctrl_get_name);
EXPORT_SYMBOL(vidq2_ctrl_get_menu);
EXPORT_SYMBOL(vidq2_ctrl_fill);

/* Digital TV: adapters and nodes, the ring buffer, the software demux and its devices, frontends, CA slots. */
EXPORT_SYMBOL(dvb_register_adapter);
// Devices are registered under an adapter, so the adapter comes first and goes last. The generic
// file operations expect the device record that registration placed in the file's private data.
EXPORT_SYMBOL(dvb_unregister_adapter);
EXPORT_SYMBOL(dvb_register_device);
EXPORT_SYMBOL(dvb_unregister_device);
EXPORT_SYMBOL(dvb_generic_open);
EXPORT_SYMBOL(dvb_generic_release);
EXPORT_SYMBOL(dvb_generic_ioctl);
EXPORT_SYMBOL(dvb_usercopy);
EXPORT_SYMBOL(dvb_ringbuffer_init);
// The buffer is empty when the read and write positions are equal, so one byte always stays unused
// to tell full from empty. A buffer of 8 bytes offers 7 free when empty. With one reader and one
// writer no lock is needed.
EXPORT_SYMBOL(dvb_ringbuffer_empty);
EXPORT_SYMBOL(dvb_ringbuffer_free);
EXPORT_SYMBOL(dvb_ringbuffer_avail);
EXPORT_SYMBOL(dvb_ringbuffer_flush);
EXPORT_SYMBOL(dvb_ringbuffer_reset);
EXPORT_SYMBOL(dvb_ringbuffer_flush_spinlock_wakeup);
EXPORT_SYMBOL(dvb_ringbuffer_read);
EXPORT_SYMBOL(dvb_ringbuffer_read_user);
EXPORT_SYMBOL(dvb_ringbuffer_write);
// The logarithms are fixed-point numbers scaled by 2 to the power 24. intlog2(8) is 3 times
// 16777216, or 50331648. They let signal strengths be computed without floating point, which the
// kernel does not use.
EXPORT_SYMBOL(intlog2);
EXPORT_SYMBOL(intlog10);
EXPORT_SYMBOL(dvb_dmx_init);
EXPORT_SYMBOL(dvb_dmx_release);
// This entry takes whole transport packets of 188 bytes. The plain filter takes a byte stream,
// looks for the start byte 0x47 and keeps a broken-off packet until the next call brings the rest.
EXPORT_SYMBOL(dvb_dmx_swfilter_packets);
EXPORT_SYMBOL(dvb_dmx_swfilter);

/* Sound PCM: the data path, sample formats and rates, buffers and DMA memory, the nodes' operations for front ends. */
EXPORT_SYMBOL(snd_pcm_period_elapsed);
// Lengths are in frames, not bytes: 100 frames of 16-bit stereo are 400 bytes. A stream that ran
// dry gives -EPIPE and must be prepared again before more is written. snd_pcm_period_elapsed is
// called by the driver's interrupt handler, without the stream lock held.
EXPORT_SYMBOL(snd_pcm_lib_write);
EXPORT_SYMBOL(snd_pcm_lib_read);
EXPORT_SYMBOL(snd_pcm_lib_writev);
EXPORT_SYMBOL(snd_pcm_lib_readv);
EXPORT_SYMBOL(snd_pcm_lib_ioctl);
EXPORT_SYMBOL(snd_pcm_set_ops);
EXPORT_SYMBOL(snd_pcm_set_sync);
EXPORT_SYMBOL(snd_pcm_format_signed);
EXPORT_SYMBOL(snd_pcm_format_unsigned);
EXPORT_SYMBOL(snd_pcm_format_linear);
EXPORT_SYMBOL(snd_pcm_format_little_endian);
EXPORT_SYMBOL(snd_pcm_format_big_endian);
// Width counts the significant bits and physical width the bits of storage: 24-bit samples kept in
// 32-bit words give 24 and 32. Buffer sizes have to come from the physical width.
EXPORT_SYMBOL(snd_pcm_format_width);
EXPORT_SYMBOL(snd_pcm_format_physical_width);
EXPORT_SYMBOL(snd_pcm_format_size);
EXPORT_SYMBOL(snd_pcm_format_silence_64);
// Silence is not zero for unsigned formats; for unsigned 8-bit samples it is the middle value
// 0x80. Clearing such a buffer with memset to zero would give a loud step.
EXPORT_SYMBOL(snd_pcm_format_set_silence);
EXPORT_SYMBOL(snd_pcm_limit_hw_rates);
EXPORT_SYMBOL(snd_pcm_rate_to_rate_bit);
EXPORT_SYMBOL(snd_pcm_rate_bit_to_rate);
EXPORT_SYMBOL(snd_pcm_known_rates);
EXPORT_SYMBOL(snd_malloc_pages);
EXPORT_SYMBOL(snd_free_pages);
EXPORT_SYMBOL(snd_dma_alloc_pages);
// The fallback form tries smaller sizes when the full one cannot be had. The caller reads the size
// obtained from the buffer record and must not assume the size it asked for.
EXPORT_SYMBOL(snd_dma_alloc_pages_fallback);
EXPORT_SYMBOL(snd_dma_free_pages);
EXPORT_SYMBOL(snd_dma_get_reserved_buf);
EXPORT_SYMBOL(snd_dma_reserve_buf);
EXPORT_SYMBOL(snd_pcm_lib_preallocate_pages);
EXPORT_SYMBOL(snd_pcm_lib_preallocate_pages_for_all);
EXPORT_SYMBOL(snd_pcm_lib_preallocate_free_for_all);
EXPORT_SYMBOL(snd_pcm_lib_preallocate_free);
// Called when hardware parameters are set. A buffer already large enough is kept and the result is
// 0; a new one gives 1, which tells the driver that the address has changed; a failure is
// negative.
EXPORT_SYMBOL(snd_pcm_lib_malloc_pages);
EXPORT_SYMBOL(snd_pcm_lib_free_pages);
EXPORT_SYMBOL(_snd_pcm_lib_alloc_vmalloc_buffer);
EXPORT_SYMBOL(snd_pcm_lib_free_vmalloc_buffer);
EXPORT_SYMBOL(snd_pcm_lib_get_vmalloc_page);
EXPORT_SYMBOL(snd_pcm_open_substream);
EXPORT_SYMBOL(snd_pcm_release_substream);
EXPORT_SYMBOL(snd_pcm_kernel_ioctl);
EXPORT_SYMBOL(snd_pcm_mmap_data);
/* Channel-map controls of a PCM stream, with the two common tables. */
EXPORT_SYMBOL(snd_pcm_add_chmap_ctls);
// These tables name the loudspeaker of each channel for each channel count. They are data that a
// driver hands to snd_pcm_add_chmap_ctls or copies from, and are not meant to be changed.
EXPORT_SYMBOL(snd_pcm_std_chmaps);
EXPORT_SYMBOL(snd_pcm_alt_chmaps);
EXPORT_SYMBOL(snd_pcm_lib_default_mmap);
/* Kernel timers, for drivers' own clocks. */
EXPORT_SYMBOL(jiffies);
EXPORT_SYMBOL(init_timer_key);
// The return value says whether the timer was already pending: 1 for moved, 0 for newly started.
// Changing the expiry this way is a single step, while a separate delete and add could race with
// another processor doing the same.
EXPORT_SYMBOL(mod_timer);
EXPORT_SYMBOL(del_timer);
// This waits until a running handler has finished. It must not be called from the handler itself
// or with a lock the handler takes, as each would wait for the other. A handler that rearms itself
// or is rearmed elsewhere must be stopped from doing so first.
EXPORT_SYMBOL(del_timer_sync);
/* A driver that wrote into user pages it pinned marks them dirty. */
EXPORT_SYMBOL(set_page_dirty);
// Pages that a process had mapped may lose their file while a transfer runs. The lock form takes
// the page lock and so keeps the mapping steady; plain set_page_dirty relies on the caller for
// that, and it does not sleep for the lock.
EXPORT_SYMBOL(set_page_dirty_lock);
/* A network filesystem serving a swap file finds the file and the slot of a swap-cache page. */
EXPORT_SYMBOL(__page_file_mapping);
EXPORT_SYMBOL(__page_file_index);
/* The rest of the wheel: slack, the other arming calls, rounding to whole seconds, the other sleeps. */
EXPORT_SYMBOL(set_timer_slack);
EXPORT_SYMBOL(mod_timer_pinned);
// The pending form moves a timer that is already queued and does nothing for an idle one, so it
// cannot revive a timer that another path has just deleted.
EXPORT_SYMBOL(mod_timer_pending);
EXPORT_SYMBOL(add_timer);
EXPORT_SYMBOL(add_timer_on);
EXPORT_SYMBOL(try_to_del_timer_sync);
// Timers that need no precise moment are gathered on full seconds. At 100 ticks a second, leaving
// out the small offset per processor, 1210 goes down to 1200 and 1230 up to 1300. If the rounded
// time has already passed, the original is returned.
EXPORT_SYMBOL(round_jiffies);
EXPORT_SYMBOL(round_jiffies_relative);
EXPORT_SYMBOL(round_jiffies_up);
EXPORT_SYMBOL(round_jiffies_up_relative);
EXPORT_SYMBOL(__round_jiffies);
EXPORT_SYMBOL(__round_jiffies_relative);
EXPORT_SYMBOL(__round_jiffies_up);
EXPORT_SYMBOL(__round_jiffies_up_relative);
EXPORT_SYMBOL(msleep_interruptible);
// Suited to waits from some microseconds to a few milliseconds: the span between the two limits
// lets the wake-up be merged with others. msleep works in timer ticks and can last noticeably
// longer than such a short request.
EXPORT_SYMBOL(usleep_range);
EXPORT_SYMBOL(ktime_get);
/* High-resolution timers and their time arithmetic. */
EXPORT_SYMBOL(hrtimer_init);
EXPORT_SYMBOL(hrtimer_start_range_ns);
EXPORT_SYMBOL(hrtimer_start);
EXPORT_SYMBOL(__hrtimer_start_range_ns);
EXPORT_SYMBOL(hrtimer_try_to_cancel);
EXPORT_SYMBOL(hrtimer_cancel);
// The expiry moves on in whole intervals until it lies after the given time, and the count of
// intervals is returned. With an expiry of 100, an interval of 10 and the time at 135, it becomes
// 140 and the result is 4. A periodic callback uses this before asking for a restart.
EXPORT_SYMBOL(hrtimer_forward);
EXPORT_SYMBOL(hrtimer_get_remaining);
EXPORT_SYMBOL(hrtimer_get_res);
EXPORT_SYMBOL(hrtimer_init_sleeper);
// A sum that would overflow becomes the largest time instead of wrapping to a negative one. With
// the plain addition, a practically endless timeout could expire at once.
EXPORT_SYMBOL(ktime_add_safe);
EXPORT_SYMBOL(ktime_add_ns);
EXPORT_SYMBOL(ktime_sub_ns);
EXPORT_SYMBOL(ktime_divns);
EXPORT_SYMBOL(schedule_hrtimeout_range_clock);
// The sleep returns 0 when the time ran out and -EINTR when something else woke the task. As with
// schedule_timeout the task state must be set first.
EXPORT_SYMBOL(schedule_hrtimeout_range);
EXPORT_SYMBOL(schedule_hrtimeout);
/* The other readings of the time, setting it, and the timekeeper's update chain. */
EXPORT_SYMBOL(current_kernel_time);
EXPORT_SYMBOL(get_monotonic_coarse);
EXPORT_SYMBOL(__getnstimeofday);
EXPORT_SYMBOL(getnstimeofday);
EXPORT_SYMBOL(do_gettimeofday);
EXPORT_SYMBOL(ktime_get_real);
EXPORT_SYMBOL(ktime_get_ts);
// The clocks differ in what moves them. Real time can be set and can jump, monotonic time runs
// steadily but stands still in suspend, boot time adds the time suspended, and raw monotonic time
// leaves out the frequency correction. Intervals should not be measured with the first.
EXPORT_SYMBOL(get_monotonic_boottime);
EXPORT_SYMBOL(ktime_get_boottime);
EXPORT_SYMBOL(getrawmonotonic);
EXPORT_SYMBOL(ktime_get_monotonic_offset);
EXPORT_SYMBOL(monotonic_to_bootbased);
EXPORT_SYMBOL(getboottime);
EXPORT_SYMBOL(do_settimeofday);
EXPORT_SYMBOL(pvclock_gtod_register_notifier);
EXPORT_SYMBOL(pvclock_gtod_unregister_notifier);
/* The wall clock in seconds and the entropy pool, for security mechanisms' lifetimes and confounders. */
EXPORT_SYMBOL(get_seconds);
EXPORT_SYMBOL(get_random_bytes);
/* The pool's other calls a driver makes: UUIDs, and its device's own bytes (a serial number, an address). */
EXPORT_SYMBOL(get_random_bytes_arch);
EXPORT_SYMBOL(generate_random_uuid);
// Bytes mixed in here make pools of like machines differ but are not counted as entropy. A fixed
// serial number is therefore welcome, although it is no secret.
EXPORT_SYMBOL(add_device_randomness);
/*
 * Work queues and sleeps, for drivers that answer from process context:
 * their own queues, the system ones, and what the header's inline
 * queueing calls reach.
 */
EXPORT_SYMBOL(system_wq);
// The shared queues differ in their use: work that runs long belongs on system_long_wq, so that it
// does not delay short work, and work that must hold still during suspend on the freezable one.
EXPORT_SYMBOL(system_highpri_wq);
EXPORT_SYMBOL(system_long_wq);
EXPORT_SYMBOL(system_unbound_wq);
EXPORT_SYMBOL(system_freezable_wq);
EXPORT_SYMBOL(__alloc_workqueue_key);
EXPORT_SYMBOL(destroy_workqueue);
EXPORT_SYMBOL(workqueue_set_max_active);
EXPORT_SYMBOL(workqueue_congested);
EXPORT_SYMBOL(keventd_up);
// The result is false when the work is already pending; it then runs once, not twice. Work that is
// already running can be queued again, since the pending mark is cleared before the function
// starts.
EXPORT_SYMBOL(queue_work_on);
EXPORT_SYMBOL(queue_delayed_work_on);
EXPORT_SYMBOL(mod_delayed_work_on);
// This handler is not called by drivers. The macro that initialises delayed work stores its
// address in the timer, and that macro expands in the module.
EXPORT_SYMBOL(delayed_work_timer_fn);
EXPORT_SYMBOL(execute_in_process_context);
EXPORT_SYMBOL(schedule_on_each_cpu);
EXPORT_SYMBOL(flush_workqueue);
EXPORT_SYMBOL(drain_workqueue);
EXPORT_SYMBOL(flush_work);
EXPORT_SYMBOL(flush_delayed_work);
// After this returns, the work is neither pending nor running. Called from the work function
// itself, or with a lock that function takes, it would wait for ever. The plain cancel for delayed
// work stops the timer but does not wait for a running function.
EXPORT_SYMBOL(cancel_work_sync);
EXPORT_SYMBOL(cancel_delayed_work);
EXPORT_SYMBOL(cancel_delayed_work_sync);
EXPORT_SYMBOL(work_busy);
// Milliseconds round up: at 100 ticks a second 15 ms is 2 ticks. msleep uses the same conversion,
// so it sleeps at least as long as asked.
EXPORT_SYMBOL(msecs_to_jiffies);
EXPORT_SYMBOL(msleep);

// Takes packets of 204 bytes, where 16 bytes of error protection follow the usual 188. The packet
// length differs from the plain filter's, so a driver has to choose the entry that suits what its
// hardware delivers.
EXPORT_SYMBOL(dvb_dmx_swfilter_204);
EXPORT_SYMBOL(dvb_dmx_swfilter_raw);
EXPORT_SYMBOL(dvb_dmxdev_init);
EXPORT_SYMBOL(dvb_dmxdev_release);
EXPORT_SYMBOL(dvb_register_frontend);
EXPORT_SYMBOL(dvb_unregister_frontend);
EXPORT_SYMBOL(dvb_frontend_detach);
EXPORT_SYMBOL(dvb_frontend_suspend);
EXPORT_SYMBOL(dvb_frontend_resume);
EXPORT_SYMBOL(dvb_frontend_reinitialise);
// The sleep runs to a point computed from the caller's time stamp, so the time used by earlier
// steps is not added to it. Very short remainders are waited out with a delay.
EXPORT_SYMBOL(dvb_frontend_sleep_until);
EXPORT_SYMBOL(timeval_usec_diff);
EXPORT_SYMBOL(dvb_ca_en50221_init);
EXPORT_SYMBOL(dvb_ca_en50221_release);
// The three interrupt entries note the event for a slot and wake the thread that drives the
// module, which does the slow work. They may therefore be called by a handler, while init and
// release may not.
EXPORT_SYMBOL(dvb_ca_en50221_camchange_irq);
EXPORT_SYMBOL(dvb_ca_en50221_camready_irq);
EXPORT_SYMBOL(dvb_ca_en50221_frda_irq);

/* Sound: cards and their component devices, device minors, info files, controls. */
EXPORT_SYMBOL(snd_card_create);
// Create the card, attach its devices and controls, then register: user space sees nothing until
// this call. On an error before it, one snd_card_free releases the card and the devices attached
// so far.
EXPORT_SYMBOL(snd_card_register);
EXPORT_SYMBOL(snd_card_set_id);
EXPORT_SYMBOL(snd_card_disconnect);
EXPORT_SYMBOL(snd_card_free);
// For hardware that can be unplugged: disconnect first, so that open files fail their operations,
// then this call, which returns at once and frees the card when the last file closes.
// snd_card_free waits for those files instead.
EXPORT_SYMBOL(snd_card_free_when_closed);
EXPORT_SYMBOL(snd_card_file_add);
EXPORT_SYMBOL(snd_card_file_remove);
EXPORT_SYMBOL(snd_card_unref);
EXPORT_SYMBOL(snd_component_add);
EXPORT_SYMBOL(snd_cards);
EXPORT_SYMBOL(snd_ecards_limit);
EXPORT_SYMBOL(snd_mixer_oss_notify_callback);
EXPORT_SYMBOL(snd_device_new);
EXPORT_SYMBOL(snd_device_register);
EXPORT_SYMBOL(snd_device_disconnect);
EXPORT_SYMBOL(snd_device_free);
EXPORT_SYMBOL(snd_pci_quirk_lookup_id);
EXPORT_SYMBOL(snd_pci_quirk_lookup);
// Null is accepted, so a driver's clean-up can call this for a resource it never obtained.
EXPORT_SYMBOL(release_and_free_resource);
// The source is device memory, which an ordinary copy to user space must not read directly on all
// machines, so the data passes through a small buffer. The result is 0 or -EFAULT.
EXPORT_SYMBOL(copy_to_user_fromio);
EXPORT_SYMBOL(copy_from_user_toio);
EXPORT_SYMBOL(snd_major);
EXPORT_SYMBOL(snd_register_device_for_dev);
EXPORT_SYMBOL(snd_register_device);
EXPORT_SYMBOL(snd_unregister_device);
EXPORT_SYMBOL(snd_lookup_minor_data);
EXPORT_SYMBOL(snd_add_device_sysfs_file);
EXPORT_SYMBOL(snd_request_card);
EXPORT_SYMBOL(snd_register_oss_device);
EXPORT_SYMBOL(snd_unregister_oss_device);
EXPORT_SYMBOL(snd_lookup_oss_minor_data);
EXPORT_SYMBOL(register_sound_special_device);
EXPORT_SYMBOL(register_sound_special);
EXPORT_SYMBOL(register_sound_mixer);
EXPORT_SYMBOL(register_sound_midi);
EXPORT_SYMBOL(register_sound_dsp);
EXPORT_SYMBOL(unregister_sound_special);
EXPORT_SYMBOL(unregister_sound_mixer);
EXPORT_SYMBOL(unregister_sound_midi);
EXPORT_SYMBOL(unregister_sound_dsp);
EXPORT_SYMBOL(snd_info_create_module_entry);
EXPORT_SYMBOL(snd_info_create_card_entry);
EXPORT_SYMBOL(snd_card_proc_new);
// An information entry becomes visible here. Its contents and text functions are filled in between
// creation and registration, so that no reader finds them missing.
EXPORT_SYMBOL(snd_info_register);
EXPORT_SYMBOL(snd_info_free_entry);
EXPORT_SYMBOL(snd_iprintf);
EXPORT_SYMBOL(snd_info_get_line);
EXPORT_SYMBOL(snd_info_get_str);
EXPORT_SYMBOL(snd_oss_info_register);
EXPORT_SYMBOL(snd_ctl_new1);
EXPORT_SYMBOL(snd_ctl_free_one);
// The control belongs to the card from here on, even when adding fails: it is then freed by the
// call. A null control is refused with an error, which lets the result of snd_ctl_new1 be passed
// straight in and tested once.
EXPORT_SYMBOL(snd_ctl_add);
EXPORT_SYMBOL(snd_ctl_replace);
EXPORT_SYMBOL(snd_ctl_remove);
EXPORT_SYMBOL(snd_ctl_remove_id);
EXPORT_SYMBOL(snd_ctl_rename_id);
EXPORT_SYMBOL(snd_ctl_activate_id);
EXPORT_SYMBOL(snd_ctl_find_numid);
EXPORT_SYMBOL(snd_ctl_find_id);
// A driver that changes a value on its own, say after a button on the device, reports it here so
// that open mixers read it again. The call is usable from interrupt context.
EXPORT_SYMBOL(snd_ctl_notify);
EXPORT_SYMBOL(snd_ctl_boolean_mono_info);
EXPORT_SYMBOL(snd_ctl_boolean_stereo_info);
EXPORT_SYMBOL(snd_ctl_enum_info);
EXPORT_SYMBOL(snd_ctl_register_ioctl);
EXPORT_SYMBOL(snd_ctl_unregister_ioctl);
/* The OSS mixer: its requests, for other kernel code. */
EXPORT_SYMBOL(snd_mixer_oss_ioctl_card);
/* Virtual master controls over a driver's own. */
EXPORT_SYMBOL(snd_ctl_make_virtual_master);
EXPORT_SYMBOL(_snd_ctl_add_slave);
// The hook runs when the master's value changes, for a driver that mirrors it in a lamp or an
// amplifier. The sync call runs the hook with the present value, to bring the hardware into line
// after start or resume.
EXPORT_SYMBOL(snd_ctl_add_vmaster_hook);
EXPORT_SYMBOL(snd_ctl_sync_vmaster_hook);
/* Sound timers. */
EXPORT_SYMBOL(snd_timer_new);
EXPORT_SYMBOL(snd_timer_global_new);
EXPORT_SYMBOL(snd_timer_global_free);
EXPORT_SYMBOL(snd_timer_global_register);
EXPORT_SYMBOL(snd_timer_open);
EXPORT_SYMBOL(snd_timer_close);
EXPORT_SYMBOL(snd_timer_start);
EXPORT_SYMBOL(snd_timer_stop);
EXPORT_SYMBOL(snd_timer_continue);
EXPORT_SYMBOL(snd_timer_pause);
EXPORT_SYMBOL(snd_timer_resolution);
// The hardware part of a timer calls this from its interrupt with the number of ticks passed. The
// instances whose count has run out are then called, or handed to a tasklet if they asked for
// that.
EXPORT_SYMBOL(snd_timer_interrupt);
EXPORT_SYMBOL(snd_timer_notify);

/* The library's ordered containers: radix trees, red-black trees, timer queues and priority lists. */
EXPORT_SYMBOL(radix_tree_preload);
// An index already in use gives -EEXIST. The preload call sets nodes aside while sleeping is still
// allowed and returns with preemption off, so the insert can follow under a spinlock, and the
// preload has to be ended afterwards.
EXPORT_SYMBOL(radix_tree_insert);
EXPORT_SYMBOL(radix_tree_lookup);
EXPORT_SYMBOL(radix_tree_lookup_slot);
EXPORT_SYMBOL(radix_tree_delete);
// A tag is also set in the nodes above the item, so a search for tagged items skips whole branches
// without any, and radix_tree_tagged looks no further than the root.
EXPORT_SYMBOL(radix_tree_tag_set);
EXPORT_SYMBOL(radix_tree_tag_clear);
EXPORT_SYMBOL(radix_tree_tag_get);
EXPORT_SYMBOL(radix_tree_tagged);
EXPORT_SYMBOL(radix_tree_next_chunk);
EXPORT_SYMBOL(radix_tree_gang_lookup);
EXPORT_SYMBOL(radix_tree_gang_lookup_slot);
// A gang look-up fills an array with items in index order and returns how many it found. The next
// call starts after the last index found, and holes in the range mean that this is not the start
// plus the count.
EXPORT_SYMBOL(radix_tree_gang_lookup_tag);
EXPORT_SYMBOL(radix_tree_gang_lookup_tag_slot);
EXPORT_SYMBOL(radix_tree_range_tag_if_tagged);
EXPORT_SYMBOL(radix_tree_next_hole);
EXPORT_SYMBOL(radix_tree_prev_hole);
EXPORT_SYMBOL(radix_tree_locate_item);
EXPORT_SYMBOL(rb_insert_color);
// Inserting has two halves: the caller walks down by its own order and links the node as a leaf,
// then rb_insert_color restores the balance. The tree does not compare keys, so an erase followed
// by an insert is needed when a key changes.
EXPORT_SYMBOL(rb_erase);
EXPORT_SYMBOL(rb_first);
EXPORT_SYMBOL(rb_last);
EXPORT_SYMBOL(rb_next);
EXPORT_SYMBOL(rb_prev);
// The new node takes the place of the old one with no comparing and no balancing. Its key must
// sort in the same position, or later searches go wrong.
EXPORT_SYMBOL(rb_replace_node);
EXPORT_SYMBOL(__rb_insert_augmented);
EXPORT_SYMBOL(__rb_erase_color);
EXPORT_SYMBOL(timerqueue_add);
EXPORT_SYMBOL(timerqueue_del);
EXPORT_SYMBOL(timerqueue_iterate_next);
// Entries of the same priority keep the order in which they were added, and the smallest number
// comes first. The node must not already be on a list.
EXPORT_SYMBOL(plist_add);
EXPORT_SYMBOL(plist_del);

/* The library's FIFOs, flexible arrays and lock-less lists, and the DMA pools. */
EXPORT_SYMBOL(__kfifo_alloc);
EXPORT_SYMBOL(__kfifo_init);
EXPORT_SYMBOL(__kfifo_free);
// The positions run on without wrapping, and the low bits pick the slot. With size 8, in at 10 and
// out at 4, six items are stored and the next goes to slot 10 & 7 = 2. The size is thus a power of
// two. One reader and one writer need no lock.
EXPORT_SYMBOL(__kfifo_in);
EXPORT_SYMBOL(__kfifo_out);
EXPORT_SYMBOL(__kfifo_out_peek);
EXPORT_SYMBOL(__kfifo_from_user);
EXPORT_SYMBOL(__kfifo_to_user);
EXPORT_SYMBOL(__kfifo_dma_in_prepare);
EXPORT_SYMBOL(__kfifo_dma_out_prepare);
// The _r calls store records, each preceded by its length in one or two bytes. One byte allows
// records up to 255 bytes, and the header's room has to be counted when the queue is sized.
EXPORT_SYMBOL(__kfifo_max_r);
EXPORT_SYMBOL(__kfifo_len_r);
EXPORT_SYMBOL(__kfifo_in_r);
EXPORT_SYMBOL(__kfifo_out_r);
EXPORT_SYMBOL(__kfifo_out_peek_r);
EXPORT_SYMBOL(__kfifo_skip_r);
EXPORT_SYMBOL(__kfifo_from_user_r);
EXPORT_SYMBOL(__kfifo_to_user_r);
EXPORT_SYMBOL(__kfifo_dma_in_prepare_r);
EXPORT_SYMBOL(__kfifo_dma_in_finish_r);
EXPORT_SYMBOL(__kfifo_dma_out_prepare_r);
EXPORT_SYMBOL(__kfifo_dma_out_finish_r);
EXPORT_SYMBOL(flex_array_alloc);
EXPORT_SYMBOL(flex_array_free_parts);
EXPORT_SYMBOL(flex_array_free);
// Elements lie in separately allocated pages, so a large array needs no contiguous memory. A put
// may allocate a part; to store under a spinlock, the range is preallocated first.
EXPORT_SYMBOL(flex_array_put);
EXPORT_SYMBOL(flex_array_clear);
EXPORT_SYMBOL(flex_array_get);
EXPORT_SYMBOL(flex_array_get_ptr);
EXPORT_SYMBOL(flex_array_prealloc);
EXPORT_SYMBOL(flex_array_shrink);
// The return value tells whether the list was empty before, which a producer uses to wake the
// consumer once per batch. Adding needs no lock, but several callers of llist_del_first need one
// between them.
EXPORT_SYMBOL(llist_add_batch);
EXPORT_SYMBOL(llist_del_first);
EXPORT_SYMBOL(dma_pool_create);
// A block comes with two addresses: the returned one for the processor and one for the device,
// stored through the last argument. Both are handed back to dma_pool_free, and a pool is destroyed
// once its blocks have been returned.
EXPORT_SYMBOL(dma_pool_alloc);
EXPORT_SYMBOL(dma_pool_free);
EXPORT_SYMBOL(dma_pool_destroy);
EXPORT_SYMBOL(dmam_pool_create);
EXPORT_SYMBOL(dmam_pool_destroy);

/* Kernel objects and sets, for the directories and groups drivers add to sysfs. */
EXPORT_SYMBOL(kobject_get);
EXPORT_SYMBOL(kobject_put);
EXPORT_SYMBOL(kobject_init);
EXPORT_SYMBOL(kobject_add);
// Even when this fails the object has been initialised and counted, so the caller drops it with
// kobject_put. A kfree would leak the name and bypass the release function.
EXPORT_SYMBOL(kobject_init_and_add);
EXPORT_SYMBOL(kobject_create);
EXPORT_SYMBOL(kobject_create_and_add);
EXPORT_SYMBOL(kobject_set_name);
EXPORT_SYMBOL(kobject_set_name_vargs);
// The object vanishes from sysfs, but its memory lives on until the last put. The release function
// of its type does the freeing and must not be skipped, since someone reading an attribute may
// still hold a reference.
EXPORT_SYMBOL(kobject_del);
EXPORT_SYMBOL(kobject_rename);
EXPORT_SYMBOL(kobject_move);
EXPORT_SYMBOL(kobject_get_path);
// Announce an object after its attributes are in place: the helper in user space may read them as
// soon as the event arrives.
EXPORT_SYMBOL(kobject_uevent);
EXPORT_SYMBOL(kobject_uevent_env);
EXPORT_SYMBOL(add_uevent_var);
EXPORT_SYMBOL(kobj_sysfs_ops);
EXPORT_SYMBOL(kset_init);
EXPORT_SYMBOL(kset_register);
EXPORT_SYMBOL(kset_unregister);
EXPORT_SYMBOL(kset_create_and_add);
EXPORT_SYMBOL(kset_find_obj);

/* The id allocators (idr_find is inline and reaches idr_find_slowpath). */
EXPORT_SYMBOL(idr_init);
EXPORT_SYMBOL(idr_preload);
// The number returned is at least the start and below the end, where an end of 0 or less means no
// limit. A range of 5 to 6 can hold just one user. Failures are -ENOSPC for a full range and
// -ENOMEM for no memory.
EXPORT_SYMBOL(idr_alloc);
EXPORT_SYMBOL(idr_find_slowpath);
EXPORT_SYMBOL(idr_remove);
EXPORT_SYMBOL(idr_replace);
EXPORT_SYMBOL(idr_for_each);
EXPORT_SYMBOL(idr_get_next);
// This releases the allocator's own nodes and not the objects stored in it. Walk with idr_for_each
// and free those first, while they can still be found.
EXPORT_SYMBOL(idr_destroy);
EXPORT_SYMBOL(__idr_pre_get);
EXPORT_SYMBOL(__idr_get_new_above);
EXPORT_SYMBOL(ida_init);
EXPORT_SYMBOL(ida_pre_get);
EXPORT_SYMBOL(ida_get_new_above);
EXPORT_SYMBOL(ida_remove);
EXPORT_SYMBOL(ida_destroy);
EXPORT_SYMBOL(ida_simple_get);
// The simple pair does its own locking and retries, and returns a number or a negative error. The
// older steps above split preallocation from taking the number, and a caller repeats both on
// -EAGAIN.
EXPORT_SYMBOL(ida_simple_remove);

/* USB drivers: devices, request blocks, messages; host controller drivers. */
EXPORT_SYMBOL(usb_alloc_coherent);
EXPORT_SYMBOL(usb_free_coherent);
EXPORT_SYMBOL(usb_get_dev);
EXPORT_SYMBOL(usb_put_dev);
EXPORT_SYMBOL(usb_get_intf);
EXPORT_SYMBOL(usb_put_intf);
// The number is the one in the interface descriptor, which need not equal the position in the
// array. A device may number its interfaces 0 and 2, and indexing with 2 would then miss.
EXPORT_SYMBOL(usb_ifnum_to_if);
EXPORT_SYMBOL(usb_altnum_to_altsetting);
EXPORT_SYMBOL(usb_find_alt_setting);
EXPORT_SYMBOL(__usb_get_extra_descriptor);
EXPORT_SYMBOL(usb_find_interface);
EXPORT_SYMBOL(usb_lock_device_for_reset);
EXPORT_SYMBOL(usb_get_current_frame_number);
EXPORT_SYMBOL(usb_disabled);
EXPORT_SYMBOL(usb_speed_string);
// Disabling is counted per device: each call needs its own enable before link power management
// returns. The unlocked forms take the bandwidth lock themselves; the others are for callers that
// already hold it.
EXPORT_SYMBOL(usb_disable_lpm);
EXPORT_SYMBOL(usb_enable_lpm);
EXPORT_SYMBOL(usb_unlocked_disable_lpm);
EXPORT_SYMBOL(usb_unlocked_enable_lpm);
EXPORT_SYMBOL(usb_disable_ltm);
EXPORT_SYMBOL(usb_enable_ltm);
EXPORT_SYMBOL(usb_init_urb);
EXPORT_SYMBOL(usb_alloc_urb);
EXPORT_SYMBOL(usb_free_urb);
EXPORT_SYMBOL(usb_get_urb);
// Zero means that the request was accepted, and its result arrives later in the completion
// function, often in interrupt context. Until then buffer and request belong to the controller. On
// an error the completion function is not called, so the caller undoes its own bookkeeping.
EXPORT_SYMBOL(usb_submit_urb);
// Unlinking asks for the end and returns at once, with the completion function still to come.
// usb_kill_urb waits for that and so cannot be used in interrupt context or within the completion
// function.
EXPORT_SYMBOL(usb_unlink_urb);
EXPORT_SYMBOL(usb_kill_urb);
// A poisoned request refuses later submissions until it is unpoisoned, which stops a completion
// function from submitting it again during a disconnect. usb_block_urb refuses them without
// waiting for the one in flight.
EXPORT_SYMBOL(usb_poison_urb);
EXPORT_SYMBOL(usb_unpoison_urb);
EXPORT_SYMBOL(usb_block_urb);
// An anchor collects requests so that a driver can stop them as a group. A request leaves its
// anchor when it completes, so it has to be anchored anew before each submission.
EXPORT_SYMBOL(usb_anchor_urb);
EXPORT_SYMBOL(usb_unanchor_urb);
EXPORT_SYMBOL(usb_get_from_anchor);
EXPORT_SYMBOL(usb_kill_anchored_urbs);
EXPORT_SYMBOL(usb_poison_anchored_urbs);
EXPORT_SYMBOL(usb_unpoison_anchored_urbs);
EXPORT_SYMBOL(usb_unlink_anchored_urbs);
EXPORT_SYMBOL(usb_scuttle_anchored_urbs);
EXPORT_SYMBOL(usb_anchor_empty);
EXPORT_SYMBOL(usb_wait_anchor_empty_timeout);
// This returns the number of bytes moved, and usb_bulk_msg returns 0 and stores the number through
// a pointer. All the waiting messages sleep. Their buffers go to the controller by DMA, so they
// come from kmalloc and not from the stack.
EXPORT_SYMBOL(usb_control_msg);
EXPORT_SYMBOL(usb_interrupt_msg);
EXPORT_SYMBOL(usb_bulk_msg);
EXPORT_SYMBOL(usb_get_descriptor);
EXPORT_SYMBOL(usb_get_status);
EXPORT_SYMBOL(usb_clear_halt);
EXPORT_SYMBOL(usb_reset_endpoint);
EXPORT_SYMBOL(usb_string);
EXPORT_SYMBOL(usb_get_device_descriptor);
EXPORT_SYMBOL(usb_cache_string);
EXPORT_SYMBOL(usb_sg_init);
EXPORT_SYMBOL(usb_sg_cancel);
EXPORT_SYMBOL(usb_sg_wait);
EXPORT_SYMBOL(usb_create_hcd);
EXPORT_SYMBOL(usb_create_shared_hcd);
EXPORT_SYMBOL(usb_get_hcd);
EXPORT_SYMBOL(usb_put_hcd);
EXPORT_SYMBOL(usb_hcd_is_primary_hcd);
// The order is create, fill in resources, add, and in the other direction remove, then put. Memory
// regions and clocks are released after the remove, since the controller's stop function still
// uses them.
EXPORT_SYMBOL(usb_add_hcd);
EXPORT_SYMBOL(usb_remove_hcd);
EXPORT_SYMBOL(usb_hcd_platform_shutdown);
EXPORT_SYMBOL(usb_hcd_irq);
EXPORT_SYMBOL(usb_hc_died);
EXPORT_SYMBOL(usb_hcd_link_urb_to_ep);
EXPORT_SYMBOL(usb_hcd_check_unlink_urb);
EXPORT_SYMBOL(usb_hcd_unlink_urb_from_ep);
// The driver gives a finished request back after unlinking it from its endpoint, and without its
// own lock held: the completion function may submit again, which comes straight back into the
// driver.
EXPORT_SYMBOL(usb_hcd_giveback_urb);
EXPORT_SYMBOL(usb_hcd_map_urb_for_dma);
EXPORT_SYMBOL(usb_hcd_unmap_urb_for_dma);
EXPORT_SYMBOL(usb_hcd_unmap_urb_setup_for_dma);
EXPORT_SYMBOL(usb_hcd_poll_rh_status);
EXPORT_SYMBOL(usb_hcd_start_port_resume);
EXPORT_SYMBOL(usb_hcd_end_port_resume);
EXPORT_SYMBOL(usb_alloc_streams);
EXPORT_SYMBOL(usb_free_streams);
EXPORT_SYMBOL(usb_calc_bus_time);
EXPORT_SYMBOL(usb_bus_list);
EXPORT_SYMBOL(usb_bus_list_lock);
EXPORT_SYMBOL(usb_match_id);
EXPORT_SYMBOL(usb_match_one_id);
// For a device whose function spans several interfaces: the driver bound to one claims the others.
// A busy interface gives an error. The driver's disconnect is then called for each claimed one, so
// it must cope with the second call.
EXPORT_SYMBOL(usb_driver_claim_interface);
EXPORT_SYMBOL(usb_driver_release_interface);
EXPORT_SYMBOL(usb_register_driver);
EXPORT_SYMBOL(usb_deregister);
EXPORT_SYMBOL(usb_register_device_driver);
EXPORT_SYMBOL(usb_deregister_device_driver);
EXPORT_SYMBOL(usb_register_dev);
EXPORT_SYMBOL(usb_deregister_dev);
EXPORT_SYMBOL(usb_set_configuration);
// Changing the configuration from a driver's probe would wait for the lock that probing already
// holds. This form queues the change and returns at once.
EXPORT_SYMBOL(usb_driver_set_configuration);
EXPORT_SYMBOL(usb_set_interface);
EXPORT_SYMBOL(usb_reset_configuration);
EXPORT_SYMBOL(usb_register_notify);
EXPORT_SYMBOL(usb_unregister_notify);
EXPORT_SYMBOL(usb_hcd_pci_probe);
EXPORT_SYMBOL(usb_hcd_pci_remove);
EXPORT_SYMBOL(usb_hcd_pci_shutdown);
/* The PCI host controllers' hand-off from the firmware and the chipsets' quirks. */
#include "../drivers/usb/host/pci-quirks.h"
EXPORT_SYMBOL(uhci_reset_hc);
EXPORT_SYMBOL(uhci_check_and_reset_hc);
EXPORT_SYMBOL(usb_amd_find_chipset_info);
EXPORT_SYMBOL(usb_amd_dev_put);
// Disable and enable calls are counted over all controllers on the chipset, and the hardware is
// touched for the first and the last. Each disable therefore needs its enable.
EXPORT_SYMBOL(usb_amd_quirk_pll_disable);
EXPORT_SYMBOL(usb_amd_quirk_pll_enable);
EXPORT_SYMBOL(usb_is_intel_switchable_xhci);
EXPORT_SYMBOL(usb_is_intel_ppt_switchable_xhci);
EXPORT_SYMBOL(usb_is_intel_lpt_switchable_xhci);
EXPORT_SYMBOL(usb_enable_xhci_ports);
EXPORT_SYMBOL(usb_disable_xhci_ports);
EXPORT_SYMBOL(usb_hcds_loaded);
// A port reset on a companion controller is kept apart from the moment when the high-speed
// controller takes or gives up its ports. Resets take the read side and may run together; the
// switch takes the write side.
EXPORT_SYMBOL(ehci_cf_port_reset_rwsem);
EXPORT_SYMBOL(ehci_setup);
EXPORT_SYMBOL(ehci_init_driver);
EXPORT_SYMBOL(ehci_hub_control);
EXPORT_SYMBOL(ehci_hub_status_data);
EXPORT_SYMBOL(ehci_relinquish_port);
EXPORT_SYMBOL(ehci_port_handed_over);
EXPORT_SYMBOL(ohci_brcm_hc_driver);
EXPORT_SYMBOL(brcm_usb_probe);
EXPORT_SYMBOL(brcm_usb_remove);
EXPORT_SYMBOL(brcm_usb_suspend);
EXPORT_SYMBOL(brcm_usb_resume);
EXPORT_SYMBOL(usb_hub_find_child);
// The caller holds the device lock. Drivers bound to its interfaces are told before and after, and
// one that offers no such callbacks is unbound and bound again. A device whose descriptors change
// is treated as newly plugged in.
EXPORT_SYMBOL(usb_reset_device);
EXPORT_SYMBOL(usb_queue_reset_device);
EXPORT_SYMBOL(usb_hub_clear_tt_buffer);
EXPORT_SYMBOL(usb_wakeup_notification);
EXPORT_SYMBOL_GPL(usb_stor_probe1);
// A subdriver calls probe1, sets its own transport or protocol in the record, then calls probe2,
// which starts the control thread and the scan. If probe2 fails it has already cleaned up.
EXPORT_SYMBOL_GPL(usb_stor_probe2);
EXPORT_SYMBOL_GPL(usb_stor_disconnect);
EXPORT_SYMBOL_GPL(usb_stor_pre_reset);
EXPORT_SYMBOL_GPL(usb_stor_post_reset);
EXPORT_SYMBOL_GPL(usb_stor_control_msg);
EXPORT_SYMBOL_GPL(usb_stor_clear_halt);
EXPORT_SYMBOL_GPL(usb_stor_ctrl_transfer);
EXPORT_SYMBOL_GPL(usb_stor_bulk_transfer_buf);
EXPORT_SYMBOL_GPL(usb_stor_bulk_transfer_sg);
EXPORT_SYMBOL_GPL(usb_stor_bulk_srb);
EXPORT_SYMBOL_GPL(usb_stor_Bulk_transport);
EXPORT_SYMBOL_GPL(usb_stor_CB_transport);
EXPORT_SYMBOL_GPL(usb_stor_Bulk_reset);
EXPORT_SYMBOL_GPL(usb_stor_CB_reset);
EXPORT_SYMBOL_GPL(usb_stor_invoke_transport);
EXPORT_SYMBOL_GPL(usb_stor_sense_invalidCDB);
EXPORT_SYMBOL_GPL(usb_stor_transparent_scsi_command);
// The transfer buffer may be a scatter list, so data is copied through a position that the caller
// keeps between calls. This also spares the subdriver from mapping pages.
EXPORT_SYMBOL_GPL(usb_stor_access_xfer_buf);
EXPORT_SYMBOL_GPL(usb_stor_set_xfer_buf);
EXPORT_SYMBOL_GPL(fill_inquiry_response);
EXPORT_SYMBOL_GPL(usb_usual_ignore_device);

/* Balloon drivers. */
EXPORT_SYMBOL(balloon_devinfo_alloc);
EXPORT_SYMBOL(balloon_page_enqueue);
// The page is isolated from its list before it is returned, so a page being moved for compaction
// cannot be handed out at the same time. Null means that none could be taken.
EXPORT_SYMBOL(balloon_page_dequeue);

/* Flash: the MTD device table, its checked operations and partitions, for chip drivers in modules. */
EXPORT_SYMBOL_GPL(add_mtd_device);
EXPORT_SYMBOL_GPL(del_mtd_device);
EXPORT_SYMBOL_GPL(register_mtd_user);
EXPORT_SYMBOL_GPL(unregister_mtd_user);
EXPORT_SYMBOL_GPL(__mtd_next_device);
EXPORT_SYMBOL_GPL(mtd_table_mutex);
// The look-up takes a reference on the device and on the module behind it, and gives an error
// pointer when there is none. The underscored get and put are for callers that already hold
// mtd_table_mutex.
EXPORT_SYMBOL_GPL(get_mtd_device);
EXPORT_SYMBOL_GPL(get_mtd_device_nm);
EXPORT_SYMBOL_GPL(__get_mtd_device);
EXPORT_SYMBOL_GPL(put_mtd_device);
EXPORT_SYMBOL_GPL(__put_mtd_device);
// The request must lie within the device. Completion comes through the callback in the record,
// possibly before this call returns, and the state in the record tells success from failure.
EXPORT_SYMBOL_GPL(mtd_erase);
EXPORT_SYMBOL_GPL(mtd_point);
EXPORT_SYMBOL_GPL(mtd_unpoint);
EXPORT_SYMBOL_GPL(mtd_get_unmapped_area);
// The count of bytes read is stored through a pointer beside the result. A corrected bit error is
// reported as -EUCLEAN with good data, so callers treat that value apart from a real failure.
EXPORT_SYMBOL_GPL(mtd_read);
EXPORT_SYMBOL_GPL(mtd_write);
// For writing a log while the system is dying: the driver must not sleep or wait for locks here. A
// device without such a function answers -EOPNOTSUPP.
EXPORT_SYMBOL_GPL(mtd_panic_write);
EXPORT_SYMBOL_GPL(mtd_read_oob);
EXPORT_SYMBOL_GPL(mtd_write_oob);
EXPORT_SYMBOL_GPL(mtd_get_fact_prot_info);
EXPORT_SYMBOL_GPL(mtd_read_fact_prot_reg);
EXPORT_SYMBOL_GPL(mtd_get_user_prot_info);
EXPORT_SYMBOL_GPL(mtd_read_user_prot_reg);
EXPORT_SYMBOL_GPL(mtd_write_user_prot_reg);
EXPORT_SYMBOL_GPL(mtd_lock_user_prot_reg);
EXPORT_SYMBOL_GPL(mtd_writev);
EXPORT_SYMBOL_GPL(mtd_lock);
EXPORT_SYMBOL_GPL(mtd_unlock);
EXPORT_SYMBOL_GPL(mtd_is_locked);
// Bad blocks are skipped and not used: with block 3 bad, the data meant for the fourth block goes
// into the fifth. Reader and writer have to skip alike, or offsets drift apart.
EXPORT_SYMBOL_GPL(mtd_block_isbad);
EXPORT_SYMBOL_GPL(mtd_block_markbad);
EXPORT_SYMBOL_GPL(mtd_sync);
EXPORT_SYMBOL_GPL(mtd_suspend);
EXPORT_SYMBOL_GPL(mtd_resume);
EXPORT_SYMBOL_GPL(mtd_erase_callback);
EXPORT_SYMBOL_GPL(mtd_kmalloc_up_to);
// Partitions come from the named parsers in turn, and if none finds any, from the table the caller
// passed as a fallback. With neither, the whole device is registered.
EXPORT_SYMBOL_GPL(mtd_device_parse_register);
EXPORT_SYMBOL_GPL(mtd_device_unregister);
EXPORT_SYMBOL_GPL(parse_mtd_partitions);
EXPORT_SYMBOL_GPL(register_mtd_parser);
EXPORT_SYMBOL_GPL(deregister_mtd_parser);
EXPORT_SYMBOL_GPL(get_partition_parser);
EXPORT_SYMBOL_GPL(add_mtd_partitions);
EXPORT_SYMBOL_GPL(del_mtd_partitions);
EXPORT_SYMBOL_GPL(mtd_add_partition);
EXPORT_SYMBOL_GPL(mtd_del_partition);
EXPORT_SYMBOL_GPL(mtd_is_partition);
EXPORT_SYMBOL_GPL(mtd_get_device_size);
/* Block translation layers: a layer in a module registers its disks with these. */
EXPORT_SYMBOL(register_mtd_blktrans);
EXPORT_SYMBOL(deregister_mtd_blktrans);
EXPORT_SYMBOL(add_mtd_blktrans_dev);
EXPORT_SYMBOL(del_mtd_blktrans_dev);
EXPORT_SYMBOL(mtd_blktrans_cease_background);
EXPORT_SYMBOL(mtd_concat_create);
EXPORT_SYMBOL(mtd_concat_destroy);
EXPORT_SYMBOL(__nand_calculate_ecc);
// The three code bytes for a 256- or 512-byte step can repair one wrong bit. The result is 0 for
// clean data, 1 for a repaired bit and negative when more is wrong. Data and codes must have been
// made with the same step size.
EXPORT_SYMBOL(__nand_correct_data);
EXPORT_SYMBOL(nand_calculate_ecc);
EXPORT_SYMBOL(nand_correct_data);
EXPORT_SYMBOL(nand_flash_ids);
EXPORT_SYMBOL(nand_manuf_ids);
EXPORT_SYMBOL(nand_scan);
// nand_scan is this call followed by nand_scan_tail. A driver that chooses its error-correction
// layout by page size calls the halves separately and fills in the layout between them, when the
// page size is known.
EXPORT_SYMBOL(nand_scan_ident);
EXPORT_SYMBOL(nand_scan_tail);
EXPORT_SYMBOL(nand_release);
EXPORT_SYMBOL(nand_wait_ready);
EXPORT_SYMBOL(nand_lock);
EXPORT_SYMBOL(nand_unlock);
EXPORT_SYMBOL(nand_default_bbt);
EXPORT_SYMBOL(nand_scan_bbt);
EXPORT_SYMBOL(nand_update_bbt);

/* UBI volumes for filesystems and drivers in modules. */
EXPORT_SYMBOL_GPL(ubi_open_volume);
// Volumes are opened for reading, for writing or exclusively, and a conflict with other users
// gives -EBUSY as an error pointer. Each handle needs one close.
EXPORT_SYMBOL_GPL(ubi_open_volume_nm);
EXPORT_SYMBOL_GPL(ubi_open_volume_path);
EXPORT_SYMBOL_GPL(ubi_close_volume);
EXPORT_SYMBOL_GPL(ubi_get_device_info);
#include "../drivers/mtd/ubi/ubi.h"
EXPORT_SYMBOL(ubi_do_get_device_info);
EXPORT_SYMBOL_GPL(ubi_get_volume_info);
EXPORT_SYMBOL_GPL(ubi_leb_read);
EXPORT_SYMBOL_GPL(ubi_leb_write);
// The change is atomic: after a power cut the block holds either all the old or all the new
// contents. The new data is written elsewhere before the mapping moves, so one spare block is
// needed.
EXPORT_SYMBOL_GPL(ubi_leb_change);
EXPORT_SYMBOL_GPL(ubi_leb_erase);
// Unmapping returns before the old block is erased, and after a sudden power cut the former
// contents may show again. ubi_leb_erase waits for the erasure, and ubi_sync writes out what the
// device buffers.
EXPORT_SYMBOL_GPL(ubi_leb_unmap);
EXPORT_SYMBOL_GPL(ubi_leb_map);
EXPORT_SYMBOL_GPL(ubi_is_mapped);
EXPORT_SYMBOL_GPL(ubi_sync);
EXPORT_SYMBOL_GPL(ubi_flush);
EXPORT_SYMBOL_GPL(ubi_register_volume_notifier);
EXPORT_SYMBOL_GPL(ubi_unregister_volume_notifier);

/* The formatted-input parsers. */
EXPORT_SYMBOL(simple_strtoull);
EXPORT_SYMBOL(simple_strtoll);
EXPORT_SYMBOL(simple_strtol);
// The strict parsers take the whole text, with one trailing newline allowed: "12" passes and
// "12ab" gives -EINVAL. A value too large gives -ERANGE. Base 0 reads a 0x prefix as hexadecimal
// and a leading 0 as octal.
EXPORT_SYMBOL(kstrtoull);
EXPORT_SYMBOL(_kstrtoul);
EXPORT_SYMBOL(kstrtouint);
EXPORT_SYMBOL(kstrtou16);
// The range is checked against the target type, so "255" is accepted here and "256" gives -ERANGE.
// On an error the result variable is left as it was.
EXPORT_SYMBOL(kstrtou8);
EXPORT_SYMBOL(kstrtoll);
EXPORT_SYMBOL(_kstrtol);
EXPORT_SYMBOL(kstrtoint);
EXPORT_SYMBOL(kstrtos16);
EXPORT_SYMBOL(kstrtos8);
EXPORT_SYMBOL(kstrtoull_from_user);
EXPORT_SYMBOL(kstrtoul_from_user);
EXPORT_SYMBOL(kstrtouint_from_user);
EXPORT_SYMBOL(kstrtou16_from_user);
EXPORT_SYMBOL(kstrtou8_from_user);
EXPORT_SYMBOL(kstrtoll_from_user);
EXPORT_SYMBOL(kstrtol_from_user);
EXPORT_SYMBOL(kstrtoint_from_user);
EXPORT_SYMBOL(kstrtos16_from_user);
EXPORT_SYMBOL(kstrtos8_from_user);

/* Bit maps: whole-map operations, searches and text. */
EXPORT_SYMBOL(__bitmap_empty);
// The header handles maps that fit one word in place and calls these for longer ones. Bits beyond
// the stated length in the last word carry no meaning and are masked where they would affect an
// answer.
EXPORT_SYMBOL(__bitmap_full);
EXPORT_SYMBOL(__bitmap_equal);
EXPORT_SYMBOL(__bitmap_complement);
EXPORT_SYMBOL(__bitmap_and);
EXPORT_SYMBOL(__bitmap_or);
EXPORT_SYMBOL(__bitmap_xor);
EXPORT_SYMBOL(__bitmap_andnot);
EXPORT_SYMBOL(__bitmap_intersects);
EXPORT_SYMBOL(__bitmap_subset);
EXPORT_SYMBOL(__bitmap_weight);
EXPORT_SYMBOL(bitmap_set);
EXPORT_SYMBOL(bitmap_clear);
EXPORT_SYMBOL(bitmap_copy_le);
EXPORT_SYMBOL(__bitmap_shift_right);
EXPORT_SYMBOL(__bitmap_shift_left);
EXPORT_SYMBOL(bitmap_find_next_zero_area);
// The order gives the size of the region, which is aligned to that size: order 2 finds four free
// bits starting at a multiple of four and sets them. The result is the position, or -ENOMEM when
// no such run is free.
EXPORT_SYMBOL(bitmap_find_free_region);
EXPORT_SYMBOL(bitmap_allocate_region);
EXPORT_SYMBOL(bitmap_release_region);
EXPORT_SYMBOL(bitmap_remap);
EXPORT_SYMBOL(bitmap_bitremap);
EXPORT_SYMBOL(bitmap_onto);
// Folding takes each position modulo the given size: with size 8, bit 10 lands on bit 2, where it
// merges with a bit 2 already set.
EXPORT_SYMBOL(bitmap_fold);
// The ordinal is the rank among the set bits. In a map with bits 4, 7 and 9, position 7 has
// ordinal 1, and the reverse call turns ordinal 1 back into 7.
EXPORT_SYMBOL(bitmap_pos_to_ord);
EXPORT_SYMBOL(bitmap_ord_to_pos);
EXPORT_SYMBOL(find_next_bit);
// When nothing is found the result is not below the size, so loops test against the size and not
// for a negative value.
EXPORT_SYMBOL(find_next_zero_bit);
EXPORT_SYMBOL(find_last_bit);
EXPORT_SYMBOL(bitmap_scnprintf);
// The list form writes ranges: bits 0 to 3 and 8 become "0-3,8". The other form writes hexadecimal
// words with commas between them, and each has its own parser.
EXPORT_SYMBOL(bitmap_scnlistprintf);
EXPORT_SYMBOL(__bitmap_parse);
EXPORT_SYMBOL(bitmap_parse_user);
EXPORT_SYMBOL(bitmap_parselist);
EXPORT_SYMBOL(bitmap_parselist_user);

/* Checksums and digests (not sha_init), with the 16-bit CRC tables. */
EXPORT_SYMBOL(crc16);
EXPORT_SYMBOL(crc16_table);
EXPORT_SYMBOL(crc_ccitt);
EXPORT_SYMBOL(crc_ccitt_table);
EXPORT_SYMBOL(crc_itu_t);
EXPORT_SYMBOL(crc_itu_t_table);
// The function neither presets nor inverts. For the usual Ethernet checksum the caller passes all
// ones as the seed and inverts the result. Leaving that out lets a long buffer be done in pieces,
// each starting from the last result.
EXPORT_SYMBOL(crc32_le);
EXPORT_SYMBOL(crc32_be);
EXPORT_SYMBOL(__crc32c_le);
EXPORT_SYMBOL(md5_transform);
EXPORT_SYMBOL(sha_transform);
EXPORT_SYMBOL(half_md4_transform);
// The sum is 32 bits wide and not yet folded. Folding 0x0001fffe adds the upper half to the lower,
// 1 + 0xfffe = 0xffff, and inverting gives 0. Pieces can be chained when each but the last has an
// even length.
EXPORT_SYMBOL(csum_partial);
EXPORT_SYMBOL(csum_partial_copy_nocheck);
EXPORT_SYMBOL(__csum_partial_copy_user);

/* Integer arithmetic and averages (the flexible proportions stay inside). */
EXPORT_SYMBOL(__div64_32);
// On a 32-bit machine a plain division of 64-bit values makes the compiler call a helper of its
// own, which modules cannot link to here. These named functions are used instead.
EXPORT_SYMBOL(div64_s64);
EXPORT_SYMBOL(div64_u64);
// The quotient is cut towards zero and the remainder takes the sign of the dividend: -7 by 2 gives
// -3 and -1.
EXPORT_SYMBOL(div_s64_rem);
EXPORT_SYMBOL(iter_div_u64_rem);
EXPORT_SYMBOL(gcd);
EXPORT_SYMBOL(lcm);
EXPORT_SYMBOL(int_sqrt);
// For dividing often by the same number: the value is 2 to the power 32 divided by it, rounded up,
// and a division becomes a multiplication and a shift by 32. For 4 it is 0x40000000, and 20 times
// that, shifted, is 5.
EXPORT_SYMBOL(reciprocal_value);
// Each half byte is a decimal digit: 0x59 is 59, and _bin2bcd turns 59 back into 0x59.
EXPORT_SYMBOL(_bcd2bin);
EXPORT_SYMBOL(_bin2bcd);
EXPORT_SYMBOL(ewma_init);
// The weight is a power of two. With weight 4 and no extra scaling, an average of 100 and a new
// value of 200 give (400 - 100 + 200) / 4 = 125. The first value is taken as it is, and callers
// serialise additions themselves.
EXPORT_SYMBOL(ewma_add);
EXPORT_SYMBOL(dql_completed);
EXPORT_SYMBOL(dql_init);
EXPORT_SYMBOL(dql_reset);
EXPORT_SYMBOL(atomic64_read);
EXPORT_SYMBOL(atomic64_set);
EXPORT_SYMBOL(atomic64_xchg);
EXPORT_SYMBOL(atomic64_cmpxchg);
// The new value is returned even when nothing was stored: from 3 the counter goes to 2 and 2 is
// returned, and from 0 it stays 0 while -1 is returned.
EXPORT_SYMBOL(atomic64_dec_if_positive);
EXPORT_SYMBOL(atomic64_add);
EXPORT_SYMBOL(atomic64_sub);
EXPORT_SYMBOL(atomic64_add_return);
EXPORT_SYMBOL(atomic64_sub_return);
EXPORT_SYMBOL(atomic64_add_unless);

/* I/O accessors and device-managed mappings. */
EXPORT_SYMBOL(ioread8);
EXPORT_SYMBOL(ioread16);
// The plain accessors read little-endian registers and the be ones big-endian. The bytes 12 34 in
// hexadecimal read as 0x3412 with the first and 0x1234 with the second, whatever the processor's
// own order.
EXPORT_SYMBOL(ioread16be);
EXPORT_SYMBOL(ioread32);
EXPORT_SYMBOL(ioread32be);
EXPORT_SYMBOL(iowrite8);
EXPORT_SYMBOL(iowrite16);
EXPORT_SYMBOL(iowrite16be);
EXPORT_SYMBOL(iowrite32);
EXPORT_SYMBOL(iowrite32be);
// The address stays the same while the buffer advances, as a device's FIFO needs. The count is in
// units of the access, so 8 with the 16-bit form moves 16 bytes. Data passes unswapped.
EXPORT_SYMBOL(ioread8_rep);
EXPORT_SYMBOL(ioread16_rep);
EXPORT_SYMBOL(ioread32_rep);
EXPORT_SYMBOL(iowrite8_rep);
EXPORT_SYMBOL(iowrite16_rep);
EXPORT_SYMBOL(iowrite32_rep);
EXPORT_SYMBOL(ioport_map);
EXPORT_SYMBOL(ioport_unmap);
// The length argument limits the mapping, and 0 maps the whole region. Port regions and memory
// regions give the same kind of handle, which the ioread and iowrite calls then tell apart.
EXPORT_SYMBOL(pci_iomap);
EXPORT_SYMBOL(pci_iounmap);
EXPORT_SYMBOL(__iowrite32_copy);
EXPORT_SYMBOL(__iowrite64_copy);
EXPORT_SYMBOL(devm_ioremap);
EXPORT_SYMBOL(devm_ioremap_nocache);
EXPORT_SYMBOL(devm_iounmap);
EXPORT_SYMBOL(devm_gpio_request);
EXPORT_SYMBOL(devm_gpio_request_one);
EXPORT_SYMBOL(devm_gpio_free);
// This one checks, reserves and maps, and reports failure as an error pointer; a missing resource
// is among the errors it reports. devm_request_and_ioremap returns null, so replacing one by the
// other means changing the test as well.
EXPORT_SYMBOL(devm_ioremap_resource);
EXPORT_SYMBOL(devm_request_and_ioremap);
EXPORT_SYMBOL(devm_ioport_map);
EXPORT_SYMBOL(devm_ioport_unmap);
EXPORT_SYMBOL(__devm_request_region);
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>
#include <qarno/console.h>
EXPORT_SYMBOL(console_lock);
// Releasing the lock also prints what was logged while it was held, so the release may take long
// on a slow line. Taking it can sleep; a context that must not uses console_trylock and leaves the
// printing to the holder.
EXPORT_SYMBOL(console_unlock);
EXPORT_SYMBOL(console_trylock);
EXPORT_SYMBOL(is_console_locked);
EXPORT_SYMBOL(register_console);
EXPORT_SYMBOL(unregister_console);
EXPORT_SYMBOL(console_conditional_schedule);
EXPORT_SYMBOL(console_start);
EXPORT_SYMBOL(console_stop);
// The file operations and the data are in place before the name is visible. Creating an entry
// first and filling it in later leaves a moment in which an open finds neither.
EXPORT_SYMBOL(proc_create_data);
EXPORT_SYMBOL(create_proc_entry);
EXPORT_SYMBOL(proc_mkdir_mode);
EXPORT_SYMBOL(proc_mkdir);
EXPORT_SYMBOL(proc_net_mkdir);
/* A network module's /proc/net files learn their namespace through these. */
EXPORT_SYMBOL(seq_open_net);
EXPORT_SYMBOL(single_open_net);
EXPORT_SYMBOL(seq_release_net);
EXPORT_SYMBOL(single_release_net);
EXPORT_SYMBOL(proc_symlink);
EXPORT_SYMBOL(remove_proc_entry);
EXPORT_SYMBOL(remove_proc_subtree);
EXPORT_SYMBOL(seq_open);
// If a record does not fit, the buffer is enlarged and the same show function runs again. Show
// functions must therefore be repeatable and leave counters and queues alone.
EXPORT_SYMBOL(seq_read);
EXPORT_SYMBOL(seq_lseek);
EXPORT_SYMBOL(seq_release);
// The listed characters are written as octal escapes, so a blank in a name becomes \040. Without
// it a reader that splits lines at blanks would see one field too many.
EXPORT_SYMBOL(seq_escape);
EXPORT_SYMBOL(seq_vprintf);
EXPORT_SYMBOL(seq_printf);
EXPORT_SYMBOL(mangle_path);
EXPORT_SYMBOL(seq_path);
EXPORT_SYMBOL(seq_bitmap);
EXPORT_SYMBOL(seq_bitmap_list);
EXPORT_SYMBOL(single_open);
// single_open allocates the operations it hands out, and this release frees them. A file that
// pairs it with plain seq_release leaks that memory at each open.
EXPORT_SYMBOL(single_release);
EXPORT_SYMBOL(__seq_open_private);
EXPORT_SYMBOL(seq_open_private);
EXPORT_SYMBOL(seq_release_private);
EXPORT_SYMBOL(seq_putc);
EXPORT_SYMBOL(seq_puts);
EXPORT_SYMBOL(seq_write);
EXPORT_SYMBOL(seq_put_decimal_ull);
EXPORT_SYMBOL(seq_put_decimal_ll);
EXPORT_SYMBOL(seq_list_start);
// The head form uses position 0 for the list head itself, which the show function prints as a
// title line; the first entry then has position 1. Either helper walks from the front, so the list
// must be locked from start to stop.
EXPORT_SYMBOL(seq_list_start_head);
EXPORT_SYMBOL(seq_list_next);
EXPORT_SYMBOL(seq_hlist_start);
EXPORT_SYMBOL(seq_hlist_start_head);
EXPORT_SYMBOL(seq_hlist_next);
EXPORT_SYMBOL(iomem_resource);
EXPORT_SYMBOL(ioport_resource);
EXPORT_SYMBOL(request_resource);
// request_resource answers -EBUSY and this form returns the range in the way, so that a driver can
// name it in its message. Null means success here.
EXPORT_SYMBOL(request_resource_conflict);
EXPORT_SYMBOL(release_resource);
EXPORT_SYMBOL(insert_resource);
EXPORT_SYMBOL(allocate_resource);
EXPORT_SYMBOL(adjust_resource);
// The region is marked busy so that a second driver is refused; nothing is mapped by it. The
// release must give the same start and length.
EXPORT_SYMBOL(__request_region);
EXPORT_SYMBOL(__check_region);
EXPORT_SYMBOL(__release_region);
EXPORT_SYMBOL(__devm_release_region);
EXPORT_SYMBOL(pcim_iomap_table);
EXPORT_SYMBOL(pcim_iomap);
EXPORT_SYMBOL(pcim_iounmap);
EXPORT_SYMBOL(pcim_iomap_regions);
EXPORT_SYMBOL(pcim_iomap_regions_request_all);
EXPORT_SYMBOL(pcim_iounmap_regions);
/* PCI drivers. */
EXPORT_SYMBOL(__pci_register_driver);
EXPORT_SYMBOL(pci_unregister_driver);
// Enables are counted, and the device is switched off by the disable that matches the first. Bus
// mastering is a separate step, so a device that does DMA also needs pci_set_master.
EXPORT_SYMBOL(pci_enable_device);
EXPORT_SYMBOL(pci_dev_get);
EXPORT_SYMBOL(pci_dev_put);
// The search continues after the device passed in and drops that device's reference. A loop run to
// its end balances itself, while one left early holds a reference that needs pci_dev_put.
EXPORT_SYMBOL(pci_get_device);
EXPORT_SYMBOL(pci_get_subsys);
EXPORT_SYMBOL(pci_get_class);
EXPORT_SYMBOL(pci_get_slot);
EXPORT_SYMBOL(pci_get_domain_bus_and_slot);
EXPORT_SYMBOL(pci_dev_present);
EXPORT_SYMBOL(pci_match_id);
EXPORT_SYMBOL(pci_dev_driver);
EXPORT_SYMBOL(pci_find_bus);
EXPORT_SYMBOL(pci_find_next_bus);
EXPORT_SYMBOL(pci_bus_type);
EXPORT_SYMBOL(pci_set_power_state);
EXPORT_SYMBOL(pci_choose_state);
EXPORT_SYMBOL(__pci_enable_wake);
EXPORT_SYMBOL(pci_wake_from_d3);
EXPORT_SYMBOL(pci_prepare_to_sleep);
EXPORT_SYMBOL(pci_back_from_sleep);
EXPORT_SYMBOL(pci_pme_capable);
EXPORT_SYMBOL(pci_pme_active);
EXPORT_SYMBOL(pci_bus_find_capability);
EXPORT_SYMBOL(pci_check_and_mask_intx);
EXPORT_SYMBOL(pci_check_and_unmask_intx);
EXPORT_SYMBOL(pci_clear_mwi);
EXPORT_SYMBOL(pci_enable_device_io);
EXPORT_SYMBOL(pci_enable_device_mem);
EXPORT_SYMBOL(pci_ext_cfg_avail);
// The result is the offset of the capability in configuration space, and 0 means that it is
// absent. Using it untested would address the header registers.
EXPORT_SYMBOL(pci_find_capability);
EXPORT_SYMBOL(pci_find_ext_capability);
EXPORT_SYMBOL(pci_find_ht_capability);
EXPORT_SYMBOL(pci_find_next_capability);
// The next search starts after the offset given, so a loop feeds each result back in until 0
// comes. This finds devices that carry the same vendor capability several times.
EXPORT_SYMBOL(pci_find_next_ext_capability);
EXPORT_SYMBOL(pci_find_next_ht_capability);
EXPORT_SYMBOL(pci_intx);
EXPORT_SYMBOL(pci_intx_mask_supported);
EXPORT_SYMBOL(pci_ioremap_bar);
EXPORT_SYMBOL(pci_load_and_free_saved_state);
EXPORT_SYMBOL(pci_load_saved_state);
EXPORT_SYMBOL(pci_msi_off);
EXPORT_SYMBOL(pci_reenable_device);
EXPORT_SYMBOL(pci_release_region);
EXPORT_SYMBOL(pci_release_selected_regions);
EXPORT_SYMBOL(pci_request_region);
EXPORT_SYMBOL(pci_request_region_exclusive);
EXPORT_SYMBOL(pci_request_regions_exclusive);
EXPORT_SYMBOL(pci_request_selected_regions);
EXPORT_SYMBOL(pci_request_selected_regions_exclusive);
// Restoring uses what pci_save_state stored and then marks it as used up, so a second restore
// without a new save does nothing. The saved copy covers the standard header and some
// capabilities, not the device's own registers.
EXPORT_SYMBOL(pci_restore_state);
EXPORT_SYMBOL(pci_save_state);
// The result is a bit mask with one bit per region: memory in regions 0 and 2 gives 5. It is meant
// for the selected-regions calls, and the same mask has to be given at release.
EXPORT_SYMBOL(pci_select_bars);
EXPORT_SYMBOL(pci_set_dma_max_seg_size);
EXPORT_SYMBOL(pci_set_dma_seg_boundary);
EXPORT_SYMBOL(pci_set_mwi);
EXPORT_SYMBOL(pci_set_vga_state);
EXPORT_SYMBOL(pci_store_saved_state);
EXPORT_SYMBOL(pci_try_set_mwi);
EXPORT_SYMBOL(pcim_enable_device);
EXPORT_SYMBOL(pcim_pin_device);
// The bus accessors return PCI status codes, positive numbers, and the user ones negative error
// numbers. On a read of a device that is gone the value is all ones, so the data itself often
// tells more than the result.
EXPORT_SYMBOL(pci_bus_read_config_byte);
EXPORT_SYMBOL(pci_bus_read_config_word);
EXPORT_SYMBOL(pci_bus_read_config_dword);
EXPORT_SYMBOL(pci_bus_write_config_byte);
EXPORT_SYMBOL(pci_bus_write_config_word);
EXPORT_SYMBOL(pci_bus_write_config_dword);
EXPORT_SYMBOL(pci_user_read_config_byte);
EXPORT_SYMBOL(pci_user_read_config_word);
EXPORT_SYMBOL(pci_user_read_config_dword);
EXPORT_SYMBOL(pci_user_write_config_byte);
EXPORT_SYMBOL(pci_user_write_config_word);
EXPORT_SYMBOL(pci_user_write_config_dword);
EXPORT_SYMBOL(pcie_capability_read_word);
EXPORT_SYMBOL(pcie_capability_read_dword);
EXPORT_SYMBOL(pcie_capability_write_word);
EXPORT_SYMBOL(pcie_capability_write_dword);
// Bits are cleared first and then set, so a field is changed by clearing its whole mask and
// setting the new value. Registers a device does not have read as 0 and are not written.
EXPORT_SYMBOL(pcie_capability_clear_and_set_word);
EXPORT_SYMBOL(pcie_capability_clear_and_set_dword);
EXPORT_SYMBOL(pci_disable_device);
EXPORT_SYMBOL(pci_set_master);
EXPORT_SYMBOL(pci_clear_master);
EXPORT_SYMBOL(pci_request_regions);
EXPORT_SYMBOL(pci_release_regions);
/* A card's expansion ROM, read by its driver. */
EXPORT_SYMBOL(pci_enable_rom);
EXPORT_SYMBOL(pci_disable_rom);
// Mapping enables the ROM's decoder and unmapping turns it off. Some devices share that decoder
// with their registers, so the ROM should be mapped for a short time and not while the registers
// are in use.
EXPORT_SYMBOL(pci_map_rom);
EXPORT_SYMBOL(pci_unmap_rom);
EXPORT_SYMBOL(pci_get_rom_size);
EXPORT_SYMBOL(pci_platform_rom);
/* Root buses of a host-bridge driver, and the address windows of a bus. */
EXPORT_SYMBOL(pci_add_resource_offset);
EXPORT_SYMBOL(pci_add_resource);
EXPORT_SYMBOL(pci_free_resource_list);
EXPORT_SYMBOL(pci_create_root_bus);
EXPORT_SYMBOL(pci_scan_root_bus);
EXPORT_SYMBOL(pci_scan_bus_parented);
EXPORT_SYMBOL(pci_scan_bus);
EXPORT_SYMBOL(pci_set_host_bridge_release);
// The processor may see a window at an address other than the one used on the bus. A window at
// processor address 0x10000000 with an offset of 0x10000000 starts at 0 on the bus, and that value
// belongs in the device's registers.
EXPORT_SYMBOL(pcibios_resource_to_bus);
EXPORT_SYMBOL(pcibios_bus_to_resource);
EXPORT_SYMBOL(pci_bus_add_resource);
EXPORT_SYMBOL(pci_bus_resource_n);
EXPORT_SYMBOL(pci_bus_remove_resources);
EXPORT_SYMBOL(pci_bus_alloc_resource);
EXPORT_SYMBOL(pci_find_parent_resource);
/* Offering, walking, removing and rescanning a bus tree (hot-plug drivers). */
EXPORT_SYMBOL(pci_bus_add_device);
EXPORT_SYMBOL(pci_bus_add_devices);
EXPORT_SYMBOL(pci_enable_bridges);
EXPORT_SYMBOL(pci_walk_bus);
// Devices below a bridge go first. The drivers are detached before the records are removed, so
// their remove functions still find the device in place.
EXPORT_SYMBOL(pci_stop_and_remove_bus_device);
EXPORT_SYMBOL(pci_stop_root_bus);
EXPORT_SYMBOL(pci_remove_root_bus);
EXPORT_SYMBOL(pci_remove_bus);
EXPORT_SYMBOL(pci_rescan_bus);
EXPORT_SYMBOL(pci_rescan_bus_bridge_resize);
/* Express and PCI-X features, and resetting one function. */
EXPORT_SYMBOL(pcie_get_mps);
// The payload size is a power of two from 128 to 4096, and other values are refused. A device may
// not be set above what the path to it supports, which is why pcie_bus_configure_settings treats
// the tree as a whole.
EXPORT_SYMBOL(pcie_set_mps);
EXPORT_SYMBOL(pcie_get_readrq);
EXPORT_SYMBOL(pcie_set_readrq);
EXPORT_SYMBOL(pcie_bus_configure_settings);
EXPORT_SYMBOL(pci_request_acs);
EXPORT_SYMBOL(pci_acs_enabled);
EXPORT_SYMBOL(pci_acs_path_enabled);
EXPORT_SYMBOL(pci_enable_obff);
EXPORT_SYMBOL(pci_disable_obff);
EXPORT_SYMBOL(pci_enable_ido);
EXPORT_SYMBOL(pci_disable_ido);
EXPORT_SYMBOL(pci_set_ltr);
EXPORT_SYMBOL(pci_enable_ltr);
EXPORT_SYMBOL(pci_disable_ltr);
EXPORT_SYMBOL(pcix_get_max_mmrbc);
EXPORT_SYMBOL(pcix_get_mmrbc);
EXPORT_SYMBOL(pcix_set_mmrbc);
// This form saves and restores the configuration around the reset. The underscored forms do not,
// so afterwards the device has no addresses until the caller restores them, and the locked one
// expects the device lock held.
EXPORT_SYMBOL(pci_reset_function);
EXPORT_SYMBOL(__pci_reset_function);
EXPORT_SYMBOL(__pci_reset_function_locked);
EXPORT_SYMBOL(pci_probe_reset_function);
/* Physical slots, the lost-interrupt report and a card's Vital Product Data, for drivers alone. */
EXPORT_SYMBOL(pci_create_slot);
EXPORT_SYMBOL(pci_destroy_slot);
EXPORT_SYMBOL(pci_renumber_slot);
EXPORT_SYMBOL(pci_slot_name);
EXPORT_SYMBOL(pci_lost_interrupt);
// A read takes an offset and a length and returns the number of bytes or an error. The two find
// calls then work on the buffer that was read and return an offset in it, or a negative error.
EXPORT_SYMBOL(pci_read_vpd);
EXPORT_SYMBOL(pci_write_vpd);
EXPORT_SYMBOL(pci_vpd_find_tag);
EXPORT_SYMBOL(pci_vpd_find_info_keyword);
// The pointer is the driver's own and the core does not free it. It is set in probe before an
// interrupt or an attribute can ask for it, because such a reader would find null.
EXPORT_SYMBOL(dev_get_drvdata);
EXPORT_SYMBOL(dev_set_drvdata);
/* What drivers use on their interrupt lines. */
EXPORT_SYMBOL(request_threaded_irq);
// A driver that leaves the choice of context open learns from the result whether its handler runs
// in interrupt context or in a thread. request_threaded_irq takes both a quick function and a
// thread function, and the quick one must silence a shared line before waking the thread.
EXPORT_SYMBOL(request_any_context_irq);
EXPORT_SYMBOL(request_percpu_irq);
EXPORT_SYMBOL(can_request_irq);
// The identity pointer picks the handler on a shared line and must be the one given at request.
// The call waits for running handlers, so it is not for interrupt context.
EXPORT_SYMBOL(free_irq);
EXPORT_SYMBOL(free_percpu_irq);
EXPORT_SYMBOL(disable_irq_nosync);
// Disabling waits for running handlers to end; called from the line's own handler it would wait
// for itself, and there the nosync form is used. Disables nest, so two need two enables.
EXPORT_SYMBOL(disable_irq);
EXPORT_SYMBOL(enable_irq);
EXPORT_SYMBOL(synchronize_irq);
EXPORT_SYMBOL(enable_percpu_irq);
EXPORT_SYMBOL(disable_percpu_irq);
EXPORT_SYMBOL(irq_set_irq_wake);
EXPORT_SYMBOL(devm_request_threaded_irq);
EXPORT_SYMBOL(devm_free_irq);
/* A driver that does not know its device's line finds it by probing. */
EXPORT_SYMBOL(probe_irq_on);
// The sequence is to call probe_irq_on, make the device raise its interrupt, wait briefly, then
// ask which line fired. Zero means none and a negative number more than one. The masks belong
// together, so nothing else may come between them.
EXPORT_SYMBOL(probe_irq_mask);
EXPORT_SYMBOL(probe_irq_off);
/* Work a driver's handler defers: tasklets, bottom halves, raised vectors (irq_stat for the inline raise). */
EXPORT_SYMBOL(tasklet_init);
// A tasklet scheduled several times before it runs does so once, and it does not run on two
// processors at the same time. It cannot sleep, so longer work goes to a work queue.
EXPORT_SYMBOL(__tasklet_schedule);
EXPORT_SYMBOL(__tasklet_hi_schedule);
EXPORT_SYMBOL(__tasklet_hi_schedule_first);
// The kill waits until the tasklet is idle, but a source that keeps scheduling it must be stopped
// first. For a disabled tasklet that is still scheduled the wait would not end.
EXPORT_SYMBOL(tasklet_kill);
EXPORT_SYMBOL(tasklet_disable_nosync);
EXPORT_SYMBOL(tasklet_enable);
EXPORT_SYMBOL(tasklet_hrtimer_init);
EXPORT_SYMBOL(local_bh_disable);
EXPORT_SYMBOL(local_bh_enable);
EXPORT_SYMBOL(local_bh_enable_ip);
EXPORT_SYMBOL(raise_softirq);
// For callers that already have interrupts off. The plain form saves and restores the interrupt
// state around the same steps.
EXPORT_SYMBOL(raise_softirq_irqoff);
EXPORT_SYMBOL(irq_stat);
/* Interrupt controller drivers: their chips told of a processor going on or off line. */
#include <qarno/irq.h>
EXPORT_SYMBOL(irq_cpu_online);
/* Their lines: descriptors, chips, trigger types and the flow handlers a controller driver installs. */
EXPORT_SYMBOL(irq_to_desc);
EXPORT_SYMBOL(irq_alloc_descs);
EXPORT_SYMBOL(irq_free_descs);
EXPORT_SYMBOL(irq_get_irq_data);
// The chip's functions are stored with the line's descriptor and the flow handler separately. A
// line needs both before it is requested, which irq_set_chip_and_handler_name does in one step.
EXPORT_SYMBOL(irq_set_chip);
EXPORT_SYMBOL(irq_set_irq_type);
EXPORT_SYMBOL(irq_set_handler_data);
EXPORT_SYMBOL(irq_set_chip_data);
EXPORT_SYMBOL(irq_set_chip_and_handler_name);
EXPORT_SYMBOL(__irq_set_handler);
EXPORT_SYMBOL(irq_modify_status);
EXPORT_SYMBOL(dummy_irq_chip);
EXPORT_SYMBOL(no_irq_chip);
EXPORT_SYMBOL(generic_handle_irq);
EXPORT_SYMBOL(handle_simple_irq);
// A level line is masked and acknowledged, handled, then unmasked, because it stays active until
// the device is served. An edge line is acknowledged first and left open, and an edge that arrives
// during handling is remembered and handled in another round.
EXPORT_SYMBOL(handle_level_irq);
EXPORT_SYMBOL(handle_fasteoi_irq);
EXPORT_SYMBOL(handle_edge_irq);
EXPORT_SYMBOL(handle_percpu_irq);
EXPORT_SYMBOL(handle_percpu_devid_irq);
EXPORT_SYMBOL(handle_nested_irq);
EXPORT_SYMBOL(handle_bad_irq);
EXPORT_SYMBOL(irq_cpu_offline);
/* Interrupt controller drivers: their domains and the mapping of their inputs to lines. */
#include <qarno/irqdomain.h>
EXPORT_SYMBOL(irq_domain_add_linear);
// A linear domain suits a small, dense range of inputs, a tree a large and sparse one, and a
// legacy domain keeps numbers fixed in advance. The choice affects how a mapping is stored, not
// how it is used.
EXPORT_SYMBOL(irq_domain_add_legacy);
EXPORT_SYMBOL(irq_domain_add_tree);
EXPORT_SYMBOL(irq_domain_add_nomap);
EXPORT_SYMBOL(irq_domain_add_simple);
EXPORT_SYMBOL(irq_domain_remove);
EXPORT_SYMBOL(irq_set_default_host);
EXPORT_SYMBOL(irq_find_host);
EXPORT_SYMBOL(irq_find_mapping);
EXPORT_SYMBOL(irq_linear_revmap);
EXPORT_SYMBOL(irq_create_mapping);
EXPORT_SYMBOL(irq_create_direct_mapping);
EXPORT_SYMBOL(irq_create_strict_mappings);
EXPORT_SYMBOL(irq_domain_associate_many);
EXPORT_SYMBOL(irq_domain_disassociate_many);
EXPORT_SYMBOL(irq_dispose_mapping);
EXPORT_SYMBOL(irq_create_of_mapping);
EXPORT_SYMBOL(irq_domain_xlate_onecell);
EXPORT_SYMBOL(irq_domain_xlate_twocell);
EXPORT_SYMBOL(irq_domain_xlate_onetwocell);
EXPORT_SYMBOL(irq_domain_simple_ops);
// The processor spins for the whole time, so this suits a few microseconds. Longer waits belong to
// the sleeping calls.
EXPORT_SYMBOL(__udelay);
// The inline port accessors add this base to the port number, so a module that uses inb or outb
// reads the variable directly. The platform code sets it before drivers run.
EXPORT_SYMBOL(mips_io_port_base);

/* Managed device resources (not devres_release_all). */
EXPORT_SYMBOL(devres_alloc);
EXPORT_SYMBOL(devres_free);
// A resource is allocated with its release function, filled in, then added; until it is added
// nothing frees it but devres_free. Those added are released in reverse order when the driver
// detaches, so a later one may rely on an earlier one.
EXPORT_SYMBOL(devres_add);
EXPORT_SYMBOL(devres_find);
EXPORT_SYMBOL(devres_get);
EXPORT_SYMBOL(devres_remove);
// Three ways out differ in what they do: remove takes the record off and hands it back, destroy
// also frees it without calling the release function, and release calls that function as well.
EXPORT_SYMBOL(devres_destroy);
EXPORT_SYMBOL(devres_release);
EXPORT_SYMBOL(devres_for_each_res);
EXPORT_SYMBOL(devres_open_group);
EXPORT_SYMBOL(devres_close_group);
EXPORT_SYMBOL(devres_remove_group);
// A group marks the resources added since it was opened, so that a failed sub-step can be undone
// without touching what came before. Removing the group drops the marks and keeps the resources.
EXPORT_SYMBOL(devres_release_group);
EXPORT_SYMBOL(devm_kzalloc);
EXPORT_SYMBOL(devm_kfree);
// The clock is returned when the driver detaches, but enabling and disabling stay the driver's
// task. A clock still enabled at that moment remains enabled.
EXPORT_SYMBOL(devm_clk_get);
EXPORT_SYMBOL(devm_clk_put);
EXPORT_SYMBOL(pm_clk_add_notifier);

/* Messages about a device. */
EXPORT_SYMBOL(dev_printk);
// The message is prefixed with the names of the driver and the device, so that two cards of a kind
// can be told apart. The level is fixed by the function and is not part of the text.
EXPORT_SYMBOL(dev_emerg);
EXPORT_SYMBOL(dev_alert);
EXPORT_SYMBOL(dev_crit);
EXPORT_SYMBOL(dev_err);
EXPORT_SYMBOL(dev_warn);
EXPORT_SYMBOL(dev_notice);
EXPORT_SYMBOL(_dev_info);
EXPORT_SYMBOL(dev_driver_string);
EXPORT_SYMBOL(dev_printk_emit);
EXPORT_SYMBOL(dev_vprintk_emit);
/* Device attributes that show and store one variable. */
EXPORT_SYMBOL(device_show_ulong);
// The attribute holds a pointer to the variable and one pair of functions serves many attributes.
// The stored type must match the function: an int variable shown through the unsigned long pair
// would be read beyond its end.
EXPORT_SYMBOL(device_store_ulong);
EXPORT_SYMBOL(device_show_int);
EXPORT_SYMBOL(device_store_int);
EXPORT_SYMBOL(device_show_bool);
EXPORT_SYMBOL(device_store_bool);

/* Managed DMA memory, per-device coherent pools and shared buffers. */
EXPORT_SYMBOL(dmam_alloc_coherent);
EXPORT_SYMBOL(dmam_free_coherent);
EXPORT_SYMBOL(dmam_alloc_noncoherent);
EXPORT_SYMBOL(dmam_free_noncoherent);
EXPORT_SYMBOL(dmam_declare_coherent_memory);
EXPORT_SYMBOL(dmam_release_declared_memory);
EXPORT_SYMBOL(dma_declare_coherent_memory);
EXPORT_SYMBOL(dma_release_declared_memory);
EXPORT_SYMBOL(dma_mark_declared_memory_occupied);
// Nonzero means that the device has a pool of its own and the request has been dealt with, even if
// the address returned is null because the pool is full. The general allocator is to be tried just
// when the result is zero.
EXPORT_SYMBOL(dma_alloc_from_coherent);
EXPORT_SYMBOL(dma_release_from_coherent);
EXPORT_SYMBOL(dma_mmap_from_coherent);
EXPORT_SYMBOL(dma_common_mmap);
EXPORT_SYMBOL(dma_common_get_sgtable);
EXPORT_SYMBOL(dma_buf_export);
// The descriptor takes over the reference to the buffer, so closing it drops the buffer. When the
// call fails, the caller still holds the reference and must put it.
EXPORT_SYMBOL(dma_buf_fd);
EXPORT_SYMBOL(dma_buf_get);
EXPORT_SYMBOL(dma_buf_put);
EXPORT_SYMBOL(dma_buf_attach);
EXPORT_SYMBOL(dma_buf_detach);
// The importer attaches once and maps for each use. The mapping comes as a scatter table of device
// addresses and has to be unmapped before the detach. The exporter may move the buffer between two
// mappings, so addresses are not kept.
EXPORT_SYMBOL(dma_buf_map_attachment);
EXPORT_SYMBOL(dma_buf_unmap_attachment);
// Access by the processor is bracketed with begin and end so that the exporter can bring caches
// and memory into line. Reading without the begin may show data from before the device's last
// transfer.
EXPORT_SYMBOL(dma_buf_begin_cpu_access);
EXPORT_SYMBOL(dma_buf_end_cpu_access);
EXPORT_SYMBOL(dma_buf_kmap_atomic);
EXPORT_SYMBOL(dma_buf_kunmap_atomic);
EXPORT_SYMBOL(dma_buf_kmap);
EXPORT_SYMBOL(dma_buf_kunmap);
EXPORT_SYMBOL(dma_buf_mmap);
EXPORT_SYMBOL(dma_buf_vmap);
EXPORT_SYMBOL(dma_buf_vunmap);
EXPORT_SYMBOL(mips_dma_map_ops);
EXPORT_SYMBOL(dma_map_single);
// Between map and unmap the buffer belongs to the device, and the processor should not touch it.
// Size and direction must be the same in both calls. On a machine whose caches do not follow DMA,
// an early read could bring stale lines back into the cache.
EXPORT_SYMBOL(dma_unmap_single);
EXPORT_SYMBOL(dma_map_page);
EXPORT_SYMBOL(dma_unmap_page);
// Neighbouring entries may be merged, so the result can be less than the number passed in: of 5
// entries 3 may remain. The device is programmed with 3, and unmapping takes the original 5. Zero
// means failure.
EXPORT_SYMBOL(dma_map_sg);
EXPORT_SYMBOL(dma_unmap_sg);
// For a buffer that stays mapped and is reused: sync for the processor before looking at it and
// for the device before handing it back. Skipping the first reads old data, and skipping the
// second lets the device miss what was written.
EXPORT_SYMBOL(dma_sync_single_for_cpu);
EXPORT_SYMBOL(dma_sync_single_for_device);
EXPORT_SYMBOL(dma_sync_sg_for_cpu);
EXPORT_SYMBOL(dma_sync_sg_for_device);
// A failed mapping cannot be recognised by comparing the address with 0, as 0 may be valid. This
// test comes before the address goes to the device.
EXPORT_SYMBOL(dma_mapping_error);
EXPORT_SYMBOL(dma_supported);
EXPORT_SYMBOL(dma_alloc_coherent);
EXPORT_SYMBOL(dma_free_coherent);
EXPORT_SYMBOL(dma_alloc_noncoherent);
EXPORT_SYMBOL(dma_free_noncoherent);
EXPORT_SYMBOL(dma_cache_sync);

/* The tty core: driver records and registration, line devices, and the services drivers and disciplines call. */
EXPORT_SYMBOL(__tty_alloc_driver);
// The older allocation returns null on failure, and __tty_alloc_driver returns an error pointer
// and takes the flags. Operations, names and initial settings are filled in before registration.
EXPORT_SYMBOL(alloc_tty_driver);
EXPORT_SYMBOL(tty_set_operations);
EXPORT_SYMBOL(tty_register_driver);
EXPORT_SYMBOL(tty_unregister_driver);
EXPORT_SYMBOL(tty_driver_kref_put);
EXPORT_SYMBOL(put_tty_driver);
EXPORT_SYMBOL(tty_register_device);
EXPORT_SYMBOL(tty_register_device_attr);
EXPORT_SYMBOL(tty_unregister_device);
EXPORT_SYMBOL(tty_line_name);
EXPORT_SYMBOL(tty_devnum);
EXPORT_SYMBOL(tty_standard_install);
EXPORT_SYMBOL(tty_lock);
EXPORT_SYMBOL(tty_unlock);
// The two ends of a pseudo-terminal are locked in an order fixed by the call and not by the
// caller. Two tasks that start from opposite ends would otherwise each hold one lock and wait for
// the other.
EXPORT_SYMBOL(tty_lock_pair);
EXPORT_SYMBOL(tty_unlock_pair);
EXPORT_SYMBOL(tty_put_char);
// A driver calls this when its transmit buffer has room again. It tells the line discipline and
// wakes sleeping writers; without it a writer that found the buffer full would go on sleeping.
EXPORT_SYMBOL(tty_wakeup);
EXPORT_SYMBOL(stop_tty);
EXPORT_SYMBOL(start_tty);
EXPORT_SYMBOL(tty_pair_get_tty);
EXPORT_SYMBOL(tty_pair_get_pty);
EXPORT_SYMBOL(tty_name);
EXPORT_SYMBOL(tty_paranoia_check);
// The terminal is released with the last reference, and a hang-up can take it away at any time.
// Code that runs from an interrupt therefore takes a reference, tests for null and puts it when
// done.
EXPORT_SYMBOL(tty_kref_get);
EXPORT_SYMBOL(tty_kref_put);
/* A driver's open and close ask whether the file was hung up; a driver with its own device file starts from the terminal operations. */
EXPORT_SYMBOL(tty_hung_up_p);
EXPORT_SYMBOL(tty_default_fops);
/* What a serial driver or a discipline module asks of the line: flow, flushing, settings, hang-up. */
EXPORT_SYMBOL(n_tty_inherit_ops);
EXPORT_SYMBOL(n_tty_ioctl_helper);
EXPORT_SYMBOL(tty_mode_ioctl);
EXPORT_SYMBOL(tty_perform_flush);
EXPORT_SYMBOL(tty_throttle);
EXPORT_SYMBOL(tty_unthrottle);
// The hang-up is queued and may be asked for in interrupt context. tty_vhangup does the work at
// once and sleeps, so it returns when the hang-up has happened.
EXPORT_SYMBOL(tty_hangup);
EXPORT_SYMBOL(tty_vhangup);
EXPORT_SYMBOL(tty_check_change);
EXPORT_SYMBOL(tty_chars_in_buffer);
EXPORT_SYMBOL(tty_write_room);
EXPORT_SYMBOL(tty_driver_flush_buffer);
EXPORT_SYMBOL(tty_set_termios);
EXPORT_SYMBOL(tty_wait_until_sent);
EXPORT_SYMBOL(tty_get_baud_rate);
EXPORT_SYMBOL(tty_encode_baud_rate);
EXPORT_SYMBOL(tty_std_termios);
EXPORT_SYMBOL(tty_do_resize);
EXPORT_SYMBOL(tty_init_termios);
EXPORT_SYMBOL(tty_get_pgrp);
/* Line disciplines: registering one, and the short references a driver takes to call into it. */
EXPORT_SYMBOL(tty_register_ldisc);
EXPORT_SYMBOL(tty_unregister_ldisc);
// The reference is null when the discipline is being changed or shut down, and the data is then
// dropped. The waiting form sleeps until there is one. A reference should be short, since a change
// of discipline waits for it.
EXPORT_SYMBOL(tty_ldisc_ref);
EXPORT_SYMBOL(tty_ldisc_ref_wait);
EXPORT_SYMBOL(tty_ldisc_deref);
EXPORT_SYMBOL(tty_ldisc_flush);
/* Flip buffers: what a driver's receive path fills and pushes, and a discipline's wait for it. */
EXPORT_SYMBOL(tty_buffer_request_room);
EXPORT_SYMBOL(tty_insert_flip_string_fixed_flag);
// One flag applies to all characters in the fixed form, and here each character has its own. The
// result is how many were stored, which can be less than asked when memory is short.
EXPORT_SYMBOL(tty_insert_flip_string_flags);
EXPORT_SYMBOL(tty_insert_flip_char);
EXPORT_SYMBOL(tty_prepare_flip_string);
EXPORT_SYMBOL(tty_prepare_flip_string_flags);
// Inserting leaves the data in the buffer, and the push makes it visible to the discipline. A
// receive handler inserts what the hardware has and pushes once at the end.
EXPORT_SYMBOL(tty_flip_buffer_push);
EXPORT_SYMBOL(tty_schedule_flip);
EXPORT_SYMBOL(tty_flush_to_ldisc);
/* Terminal ports: a driver's lines, with the usual open, close and hang-up sequences. */
EXPORT_SYMBOL(tty_port_init);
EXPORT_SYMBOL(tty_port_link_device);
EXPORT_SYMBOL(tty_port_register_device);
EXPORT_SYMBOL(tty_port_register_device_attr);
EXPORT_SYMBOL(tty_port_install);
// The port's terminal comes back with a reference, or null when nobody has it open. A driver's
// interrupt handler can run in either case and has to deal with null.
EXPORT_SYMBOL(tty_port_tty_get);
EXPORT_SYMBOL(tty_port_tty_set);
EXPORT_SYMBOL(tty_port_carrier_raised);
EXPORT_SYMBOL(tty_port_raise_dtr_rts);
EXPORT_SYMBOL(tty_port_lower_dtr_rts);
EXPORT_SYMBOL(tty_port_alloc_xmit_buf);
EXPORT_SYMBOL(tty_port_free_xmit_buf);
EXPORT_SYMBOL(tty_port_destroy);
EXPORT_SYMBOL(tty_port_put);
EXPORT_SYMBOL(tty_port_open);
EXPORT_SYMBOL(tty_port_block_til_ready);
// Zero from the start half means that other users remain and the driver does nothing more.
// Otherwise the driver shuts its hardware down and then calls the end half, which wakes openers
// that were waiting.
EXPORT_SYMBOL(tty_port_close_start);
EXPORT_SYMBOL(tty_port_close_end);
EXPORT_SYMBOL(tty_port_close);
EXPORT_SYMBOL(tty_port_hangup);

/* Serial: the UART core (not its console lookups), the 8250 routines for other front ends, PCI serial cards. */
EXPORT_SYMBOL(uart_register_driver);
EXPORT_SYMBOL(uart_unregister_driver);
// The driver is registered first, with the number of lines it may have, and the ports are added to
// it one at a time. Going out, the ports are removed before the driver.
EXPORT_SYMBOL(uart_add_one_port);
EXPORT_SYMBOL(uart_remove_one_port);
EXPORT_SYMBOL(uart_suspend_port);
EXPORT_SYMBOL(uart_resume_port);
EXPORT_SYMBOL(uart_match_port);
EXPORT_SYMBOL(uart_write_wakeup);
EXPORT_SYMBOL(uart_update_timeout);
EXPORT_SYMBOL(uart_get_baud_rate);
// The divisor is the clock over sixteen times the speed, rounded to the nearest: 1843200 Hz gives
// 12 for 9600 baud and 1 for 115200. uart_get_baud_rate comes before it, to bring the speed within
// what the clock allows.
EXPORT_SYMBOL(uart_get_divisor);
EXPORT_SYMBOL(uart_handle_dcd_change);
EXPORT_SYMBOL(uart_handle_cts_change);
EXPORT_SYMBOL(uart_insert_char);
// The text lists speed, parity, bits and flow control without separators: "115200n8r" means 115200
// baud, no parity, 8 bits and hardware flow control. Parts left out keep the values the caller
// stored beforehand.
EXPORT_SYMBOL(uart_parse_options);
EXPORT_SYMBOL(uart_set_options);
EXPORT_SYMBOL(uart_console_write);
EXPORT_SYMBOL(serial8250_handle_irq);
EXPORT_SYMBOL(serial8250_rx_chars);
EXPORT_SYMBOL(serial8250_tx_chars);
EXPORT_SYMBOL(serial8250_modem_status);
EXPORT_SYMBOL(serial8250_do_set_termios);
EXPORT_SYMBOL(serial8250_do_pm);
EXPORT_SYMBOL(serial8250_clear_and_reinit_fifos);
// The returned line number is what later calls take; a negative value means that no slot was free.
// The port passed in is copied, so it can be a local variable.
EXPORT_SYMBOL(serial8250_register_8250_port);
EXPORT_SYMBOL(serial8250_unregister_port);
EXPORT_SYMBOL(serial8250_suspend_port);
EXPORT_SYMBOL(serial8250_resume_port);
EXPORT_SYMBOL(serial8250_set_isa_configurator);
EXPORT_SYMBOL(serial8250_find_port);
EXPORT_SYMBOL(pciserial_init_ports);
EXPORT_SYMBOL(pciserial_remove_ports);
EXPORT_SYMBOL(pciserial_suspend_ports);
EXPORT_SYMBOL(pciserial_resume_ports);
/* The speed and hardware-bit helpers a port driver's set_termios uses on the settings it is handed. */
EXPORT_SYMBOL(tty_termios_baud_rate);
EXPORT_SYMBOL(tty_termios_input_baud_rate);
EXPORT_SYMBOL(tty_termios_encode_baud_rate);
// The hardware bits of the old settings are copied into the new ones, for a device that cannot
// change them. The user then reads back what is really in force and not what was asked for.
EXPORT_SYMBOL(tty_termios_copy_hw);
EXPORT_SYMBOL(tty_termios_hw_change);

/* The frame-buffer core, its colour maps and video modes. */
EXPORT_SYMBOL(registered_fb);
EXPORT_SYMBOL(num_registered_fb);
EXPORT_SYMBOL(fb_class);
EXPORT_SYMBOL(register_framebuffer);
EXPORT_SYMBOL(unregister_framebuffer);
EXPORT_SYMBOL(unlink_framebuffer);
EXPORT_SYMBOL(remove_conflicting_framebuffers);
// Driver data is allocated behind the record in one piece, and framebuffer_release frees both. The
// record must be unregistered before that, since open files may still use it.
EXPORT_SYMBOL(framebuffer_alloc);
EXPORT_SYMBOL(framebuffer_release);
// With the test flag the mode is checked and nothing changes; with the activate-now flag the
// checked values are also set. The driver's check function may round values, so the caller reads
// the structure again afterwards.
EXPORT_SYMBOL(fb_set_var);
EXPORT_SYMBOL(fb_new_modelist);
EXPORT_SYMBOL(fb_pan_display);
EXPORT_SYMBOL(fb_blank);
EXPORT_SYMBOL(fb_set_suspend);
EXPORT_SYMBOL(fb_register_client);
EXPORT_SYMBOL(fb_unregister_client);
EXPORT_SYMBOL(fb_notifier_call_chain);
EXPORT_SYMBOL(fb_get_color_depth);
EXPORT_SYMBOL(fb_get_buffer_offset);
EXPORT_SYMBOL(fb_pad_aligned_buffer);
EXPORT_SYMBOL(fb_pad_unaligned_buffer);
EXPORT_SYMBOL(fb_get_options);
EXPORT_SYMBOL(lock_fb_info);
EXPORT_SYMBOL(fb_alloc_cmap_gfp);
// Colour maps are four arrays: red, green, blue and an optional transparency. A map allocated once
// is reused when its length matches, and each entry is 16 bits wide whatever the hardware uses.
EXPORT_SYMBOL(fb_alloc_cmap);
EXPORT_SYMBOL(fb_dealloc_cmap);
EXPORT_SYMBOL(fb_copy_cmap);
EXPORT_SYMBOL(fb_set_cmap);
EXPORT_SYMBOL(fb_default_cmap);
EXPORT_SYMBOL(fb_invert_cmaps);
EXPORT_SYMBOL(fb_cmap_to_user);
EXPORT_SYMBOL(fb_set_user_cmap);
EXPORT_SYMBOL(fb_var_to_videomode);
EXPORT_SYMBOL(fb_videomode_to_var);
EXPORT_SYMBOL(fb_mode_is_equal);
EXPORT_SYMBOL(fb_find_best_mode);
EXPORT_SYMBOL(fb_find_nearest_mode);
EXPORT_SYMBOL(fb_find_best_display);
// The option text looks like "1024x768-16@60": size, depth and refresh rate. The result is 0 when
// no mode works, and other values tell whether the wish was met exactly or a different mode was
// taken.
EXPORT_SYMBOL(fb_find_mode);
EXPORT_SYMBOL(fb_match_mode);
EXPORT_SYMBOL(fb_add_videomode);
EXPORT_SYMBOL(fb_delete_videomode);
EXPORT_SYMBOL(fb_videomode_to_modelist);
EXPORT_SYMBOL(fb_destroy_modelist);
EXPORT_SYMBOL(fb_find_mode_cvt);
EXPORT_SYMBOL(fb_validate_mode);
EXPORT_SYMBOL(fb_mode_option);
EXPORT_SYMBOL(fb_parse_edid);
// The monitor's description block is decoded into a list of modes that fb_destroy_modedb frees
// later. A block with a wrong checksum or header is not used.
EXPORT_SYMBOL(fb_edid_to_monspecs);
EXPORT_SYMBOL(fb_edid_add_monspecs);
EXPORT_SYMBOL(fb_destroy_modedb);
EXPORT_SYMBOL(fb_get_mode);
EXPORT_SYMBOL(fb_firmware_edid);

/* Descriptors without a name for a driver's own objects. */
EXPORT_SYMBOL(anon_inode_getfile);
// The descriptor is in the table when this returns, so another thread can use it at once. A driver
// that still has steps that can fail takes the file first and installs its descriptor last.
EXPORT_SYMBOL(anon_inode_getfd);

/* Event descriptors: eventfd's kernel interface. */
EXPORT_SYMBOL(eventfd_signal);
// The counter adds up what is signalled, and a read takes it all: after 3 and 4 a read gives 7 and
// leaves 0. The context carries its own reference, apart from the file, so it outlives a close by
// user space.
EXPORT_SYMBOL(eventfd_ctx_get);
EXPORT_SYMBOL(eventfd_ctx_put);
EXPORT_SYMBOL(eventfd_fget);
EXPORT_SYMBOL(eventfd_ctx_fdget);
EXPORT_SYMBOL(eventfd_ctx_fileget);
EXPORT_SYMBOL(eventfd_ctx_remove_wait_queue);
EXPORT_SYMBOL(eventfd_ctx_read);
EXPORT_SYMBOL(eventfd_file_create);

/* Asynchronous I/O: a driver's queued requests end through the context, and its synchronous ones wait on the stack. */
EXPORT_SYMBOL(aio_complete);
EXPORT_SYMBOL(aio_put_req);
EXPORT_SYMBOL(init_sync_kiocb);
// A driver's operation may queue a request and report -EIOCBQUEUED. A synchronous caller then
// waits here until aio_complete fills in the result in the record on its stack, so it must not
// return earlier.
EXPORT_SYMBOL(wait_on_sync_kiocb);

/* Sysfs nodes, attribute files, groups, binary files and links. */
EXPORT_SYMBOL(sysfs_get);
EXPORT_SYMBOL(sysfs_put);
EXPORT_SYMBOL(sysfs_get_dirent);
EXPORT_SYMBOL(sysfs_create_file);
// If one file of the list cannot be made, those already made are removed again, so there is
// nothing to undo. sysfs_create_group treats its files the same way.
EXPORT_SYMBOL(sysfs_create_files);
EXPORT_SYMBOL(sysfs_remove_file);
EXPORT_SYMBOL(sysfs_remove_files);
EXPORT_SYMBOL(sysfs_chmod_file);
// Wakes readers that poll the attribute. They must have read it once and then read it again from
// the start, because the wake-up itself does not carry the value.
EXPORT_SYMBOL(sysfs_notify);
EXPORT_SYMBOL(sysfs_notify_dirent);
EXPORT_SYMBOL(sysfs_create_group);
EXPORT_SYMBOL(sysfs_update_group);
EXPORT_SYMBOL(sysfs_remove_group);
EXPORT_SYMBOL(sysfs_merge_group);
EXPORT_SYMBOL(sysfs_unmerge_group);
EXPORT_SYMBOL(sysfs_add_file_to_group);
EXPORT_SYMBOL(sysfs_remove_file_from_group);
EXPORT_SYMBOL(sysfs_add_link_to_group);
EXPORT_SYMBOL(sysfs_remove_link_from_group);
EXPORT_SYMBOL(sysfs_schedule_callback);
EXPORT_SYMBOL(sysfs_create_bin_file);
EXPORT_SYMBOL(sysfs_remove_bin_file);
EXPORT_SYMBOL(sysfs_create_link);
// The plain form prints a warning when the name is taken, and this form returns -EEXIST quietly,
// for callers that expect the clash.
EXPORT_SYMBOL(sysfs_create_link_nowarn);
EXPORT_SYMBOL(sysfs_create_link_sd);
EXPORT_SYMBOL(sysfs_remove_link);
EXPORT_SYMBOL(sysfs_rename_link);
EXPORT_SYMBOL(sysfs_delete_link);

/* The keyboard handler's offers to drivers. */
EXPORT_SYMBOL(kd_mksound);
EXPORT_SYMBOL(vt_get_leds);
// The chain sees a key before the keyboard handler does, and a callback that returns a stop value
// keeps it from having its normal effect. It is called in atomic context.
EXPORT_SYMBOL(register_keyboard_notifier);
EXPORT_SYMBOL(unregister_keyboard_notifier);

/* Display drivers leave the text mode alone when "nomodeset" asked for it. */
EXPORT_SYMBOL(vgacon_text_force);

/* Flags and hooks offered to drivers, and the parameter operations for parameter types of their own. */
EXPORT_SYMBOL(reset_devices);
EXPORT_SYMBOL(panic_blink);
EXPORT_SYMBOL(name_to_dev_t);
EXPORT_SYMBOL(cpu_possible_mask);
// The maps describe stages: processors that could ever exist, those present, those running and
// those the scheduler may use. Per-device arrays are sized from the possible ones, as a processor
// can come online later.
EXPORT_SYMBOL(cpu_present_mask);
EXPORT_SYMBOL(cpu_online_mask);
EXPORT_SYMBOL(cpu_active_mask);
/* cpumask_of, inline, reads it. */
EXPORT_SYMBOL(cpu_bit_bitmap);
EXPORT_SYMBOL(sys_tz);
EXPORT_SYMBOL(timekeeping_suspended);
EXPORT_SYMBOL(blk_iopoll_enabled);
EXPORT_SYMBOL(kick_iocb);
EXPORT_SYMBOL(loop_register_transfer);
EXPORT_SYMBOL(loop_unregister_transfer);
EXPORT_SYMBOL(param_set_byte);
// The set functions return 0 or an error, and the get functions write text and return its length.
// A module with a checked parameter calls the standard set function and then its own test.
EXPORT_SYMBOL(param_get_byte);
EXPORT_SYMBOL(param_set_short);
EXPORT_SYMBOL(param_get_short);
EXPORT_SYMBOL(param_set_ushort);
EXPORT_SYMBOL(param_get_ushort);
EXPORT_SYMBOL(param_set_int);
EXPORT_SYMBOL(param_get_int);
EXPORT_SYMBOL(param_set_uint);
EXPORT_SYMBOL(param_get_uint);
EXPORT_SYMBOL(param_set_long);
EXPORT_SYMBOL(param_get_long);
EXPORT_SYMBOL(param_set_ulong);
EXPORT_SYMBOL(param_get_ulong);
EXPORT_SYMBOL(param_set_charp);
EXPORT_SYMBOL(param_get_charp);
EXPORT_SYMBOL(param_set_bool);
EXPORT_SYMBOL(param_get_bool);
EXPORT_SYMBOL(param_set_invbool);
EXPORT_SYMBOL(param_get_invbool);
EXPORT_SYMBOL(param_set_bint);
// The text is copied into a fixed buffer, and one that does not fit with its terminator is refused
// with -ENOSPC. param_set_charp keeps a copy of its own instead.
EXPORT_SYMBOL(param_set_copystring);
EXPORT_SYMBOL(param_get_string);
/* The value handlers for tables of one's own: strings, integer vectors and their units, unsigned longs, bit maps. */
EXPORT_SYMBOL(proc_dostring);
EXPORT_SYMBOL(proc_dointvec);
// With minimum and maximum given, a value outside them is rejected with -EINVAL. The bounds are
// reached through pointers in the table entry, and a null pointer means no bound on that side.
EXPORT_SYMBOL(proc_dointvec_minmax);
// The file shows seconds while the variable holds ticks: at 100 ticks a second, writing 3 stores
// 300. The other two use user-space clock ticks and milliseconds, so the handler must fit the unit
// the file documents.
EXPORT_SYMBOL(proc_dointvec_jiffies);
EXPORT_SYMBOL(proc_dointvec_userhz_jiffies);
EXPORT_SYMBOL(proc_dointvec_ms_jiffies);
EXPORT_SYMBOL(proc_doulongvec_minmax);
EXPORT_SYMBOL(proc_doulongvec_ms_jiffies_minmax);
EXPORT_SYMBOL(proc_do_large_bitmap);

/* Request stacking and requests made from bio chains: no caller in the image, for drivers loaded as modules. */
EXPORT_SYMBOL(blk_make_request);
EXPORT_SYMBOL(blk_lld_busy);
// The clone has bios of its own that point to the same data pages, so the original must stay until
// the clone is finished. Unprepare frees the cloned bios and not the pages.
EXPORT_SYMBOL(blk_rq_prep_clone);
EXPORT_SYMBOL(blk_rq_unprep_clone);
EXPORT_SYMBOL(blk_insert_cloned_request);
/* Requests a driver or a pass-through user takes, frees and gives back. */
EXPORT_SYMBOL(blk_get_request);
// Putting a request back releases its slot and may wake a task that waits for one. The underscored
// form is for callers that hold the queue lock, and the plain one takes it.
EXPORT_SYMBOL(blk_put_request);
EXPORT_SYMBOL(blk_requeue_request);
EXPORT_SYMBOL(rq_flush_dcache_pages);
EXPORT_SYMBOL(blk_rq_init);
EXPORT_SYMBOL(__blk_put_request);
/* A block driver's queue: made, referenced and torn down, and the device record it carries. */
EXPORT_SYMBOL(blk_alloc_queue);
EXPORT_SYMBOL(blk_alloc_queue_node);
EXPORT_SYMBOL(blk_init_queue);
EXPORT_SYMBOL(blk_init_queue_node);
// The lock passed at initialisation is the one held when the driver's request function runs. If
// null is passed, the queue's built-in lock is used.
EXPORT_SYMBOL(blk_init_allocated_queue);
EXPORT_SYMBOL(blk_get_queue);
EXPORT_SYMBOL(blk_put_queue);
// After this no new requests enter and those under way have ended. It comes after the disk is
// deleted and before the driver frees what its request function uses.
EXPORT_SYMBOL(blk_cleanup_queue);
EXPORT_SYMBOL(blk_get_backing_dev_info);
/* The driver's side of its queue: requests pulled and started, the queue run, delayed, stopped and started. */
EXPORT_SYMBOL(blk_peek_request);
EXPORT_SYMBOL(blk_start_request);
// Fetch is peek followed by start. Peek leaves the request on the queue, so a driver that has no
// room can simply return and find it again; started requests are off the queue, and their timeout
// is running.
EXPORT_SYMBOL(blk_fetch_request);
EXPORT_SYMBOL(blk_run_queue);
EXPORT_SYMBOL(__blk_run_queue);
EXPORT_SYMBOL(blk_run_queue_async);
EXPORT_SYMBOL(blk_delay_queue);
// Stop and start are called with the queue lock held. A driver stops its queue when the hardware
// is full and starts it on a completion, which also runs the request function again.
EXPORT_SYMBOL(blk_stop_queue);
EXPORT_SYMBOL(blk_start_queue);
EXPORT_SYMBOL(blk_sync_queue);
EXPORT_SYMBOL(kblockd_schedule_work);
EXPORT_SYMBOL(kblockd_schedule_delayed_work);
/* A driver's queue settings: the limits it sets up, the page frames its bounce limit is given in, the stacking of a device built on others. */
EXPORT_SYMBOL(blk_queue_make_request);
EXPORT_SYMBOL(blk_set_default_limits);
EXPORT_SYMBOL(blk_set_stacking_limits);
EXPORT_SYMBOL(blk_queue_prep_rq);
EXPORT_SYMBOL(blk_queue_unprep_rq);
EXPORT_SYMBOL(blk_queue_merge_bvec);
EXPORT_SYMBOL(blk_queue_softirq_done);
EXPORT_SYMBOL(blk_queue_rq_timeout);
EXPORT_SYMBOL(blk_queue_rq_timed_out);
EXPORT_SYMBOL(blk_queue_lld_busy);
EXPORT_SYMBOL(blk_queue_bounce_limit);
EXPORT_SYMBOL(blk_max_low_pfn);
EXPORT_SYMBOL(blk_max_pfn);
EXPORT_SYMBOL(blk_limits_max_hw_sectors);
// The limit is in sectors of 512 bytes: 256 allows requests of 128 KiB. Values below one page are
// raised, since a single page must always fit.
EXPORT_SYMBOL(blk_queue_max_hw_sectors);
EXPORT_SYMBOL(blk_queue_max_segments);
EXPORT_SYMBOL(blk_queue_max_segment_size);
// The value is a mask: 0xffff means that a segment may not cross a 64 KiB line. A piece running
// from 0xf000 to 0x11000 is then split at 0x10000.
EXPORT_SYMBOL(blk_queue_segment_boundary);
EXPORT_SYMBOL(blk_queue_max_discard_sectors);
EXPORT_SYMBOL(blk_queue_max_write_same_sectors);
// The logical block is the smallest unit the device accepts, and the physical block the one it can
// write without reading first. A disk with 512 and 4096 accepts a 512-byte write but does it more
// slowly.
EXPORT_SYMBOL(blk_queue_logical_block_size);
EXPORT_SYMBOL(blk_queue_physical_block_size);
EXPORT_SYMBOL(blk_queue_alignment_offset);
EXPORT_SYMBOL(blk_limits_io_min);
EXPORT_SYMBOL(blk_queue_io_min);
EXPORT_SYMBOL(blk_limits_io_opt);
EXPORT_SYMBOL(blk_queue_io_opt);
EXPORT_SYMBOL(blk_queue_dma_pad);
EXPORT_SYMBOL(blk_queue_update_dma_pad);
EXPORT_SYMBOL(blk_queue_dma_alignment);
EXPORT_SYMBOL(blk_queue_update_dma_alignment);
EXPORT_SYMBOL(blk_queue_dma_drain);
EXPORT_SYMBOL(blk_queue_flush);
EXPORT_SYMBOL(blk_queue_flush_queueable);
// Limits combine to the stricter one: maximum sizes take the smaller value and block sizes the
// larger. A stack over a 512-byte and a 4096-byte disk has logical blocks of 4096.
EXPORT_SYMBOL(blk_stack_limits);
EXPORT_SYMBOL(bdev_stack_limits);
EXPORT_SYMBOL(disk_stack_limits);
EXPORT_SYMBOL(blk_queue_stack_limits);
/* The scatter list a driver's DMA takes from a request or a bio, and a bio's segment count. */
EXPORT_SYMBOL(blk_rq_map_sg);
EXPORT_SYMBOL(blk_bio_map_sg);
EXPORT_SYMBOL(blk_recount_segments);
/* Block drivers: majors, disks and the number map, a disk's partitions, read-only flags and names. */
EXPORT_SYMBOL(register_blkdev);
// Passing 0 asks for a free major and returns it. Passing a number returns 0 when it was granted,
// so the two cases read the positive result differently.
EXPORT_SYMBOL(unregister_blkdev);
EXPORT_SYMBOL(blk_register_region);
EXPORT_SYMBOL(blk_unregister_region);
EXPORT_SYMBOL(alloc_disk);
EXPORT_SYMBOL(alloc_disk_node);
// The disk is live at this point: partitions are read before the call returns, so the queue must
// already serve requests. Capacity, operations and queue are set beforehand.
EXPORT_SYMBOL(add_disk);
EXPORT_SYMBOL(del_gendisk);
EXPORT_SYMBOL(get_disk);
EXPORT_SYMBOL(put_disk);
EXPORT_SYMBOL(get_gendisk);
EXPORT_SYMBOL(bdget_disk);
EXPORT_SYMBOL(ioctl_by_bdev);
EXPORT_SYMBOL(disk_get_part);
// The iterator holds a reference on the partition it returned and drops it at the next step or at
// exit. Flags choose whether empty partitions and the whole disk are included.
EXPORT_SYMBOL(disk_part_iter_init);
EXPORT_SYMBOL(disk_part_iter_next);
EXPORT_SYMBOL(disk_part_iter_exit);
EXPORT_SYMBOL(disk_map_sector_rcu);
EXPORT_SYMBOL(set_device_ro);
EXPORT_SYMBOL(set_disk_ro);
EXPORT_SYMBOL(bdev_read_only);
EXPORT_SYMBOL(invalidate_partition);
/* A removable disk's open polls for a medium change; a driver changing its disk's settings reads them again. */
EXPORT_SYMBOL(check_disk_change);
EXPORT_SYMBOL(revalidate_disk);
/* A driver reading its disk's partition sector (a geometry guess from the table). */
EXPORT_SYMBOL(read_dev_sector);
// The sector lies within a page-cache page that stays referenced until this call. The pointer to
// the data must not be used afterwards.
EXPORT_SYMBOL(put_dev_sector);
EXPORT_SYMBOL(blk_lookup_devt);
EXPORT_SYMBOL(disk_name);
EXPORT_SYMBOL(bdevname);
EXPORT_SYMBOL(__bdevname);
/* A disk driver's ioctl: the generic requests, the driver's own, and SCSI commands through the node and their filter. */
EXPORT_SYMBOL(blkdev_ioctl);
EXPORT_SYMBOL(__blkdev_driver_ioctl);
EXPORT_SYMBOL(scsi_cmd_blk_ioctl);
EXPORT_SYMBOL(scsi_cmd_ioctl);
// Commands that reach the whole disk are refused on a partition for users without the needed
// right, because they would let a user with access to one partition touch its neighbours.
EXPORT_SYMBOL(scsi_verify_blk_ioctl);
EXPORT_SYMBOL(sg_scsi_ioctl);
EXPORT_SYMBOL(blk_verify_command);
/* A scheduler kind loaded as "<name>-iosched": its registration, the dispatch insertions and the sector tree. */
EXPORT_SYMBOL(elv_register);
EXPORT_SYMBOL(elv_unregister);
// The sorted insertion keeps the dispatch list in disk order from the current head position, and
// the tail form keeps the order of the calls. The request has to leave the scheduler's own
// structures first.
EXPORT_SYMBOL(elv_dispatch_sort);
EXPORT_SYMBOL(elv_dispatch_add_tail);
EXPORT_SYMBOL(elv_rb_add);
EXPORT_SYMBOL(elv_rb_del);
EXPORT_SYMBOL(elv_rb_find);
EXPORT_SYMBOL(elv_rb_former_request);
EXPORT_SYMBOL(elv_rb_latter_request);
/* A pass-through driver's buffers put into bios: user pages pinned or bounced, kernel buffers mapped or bounced. */
EXPORT_SYMBOL(bio_map_user);
EXPORT_SYMBOL(bio_map_user_iov);
// Unmapping marks pages dirty after a read and drops them, and must be done in the process that
// mapped them. The copy form is undone with bio_uncopy_user, which moves the data back to the user
// at that time.
EXPORT_SYMBOL(bio_unmap_user);
EXPORT_SYMBOL(bio_copy_user);
EXPORT_SYMBOL(bio_copy_user_iov);
EXPORT_SYMBOL(bio_uncopy_user);
EXPORT_SYMBOL(bio_map_kern);
EXPORT_SYMBOL(bio_copy_kern);
/* What a driver that takes bios itself, or sends its own, builds, submits and completes them with. */
EXPORT_SYMBOL(bio_alloc_bioset);
EXPORT_SYMBOL(bio_put);
EXPORT_SYMBOL(bio_init);
EXPORT_SYMBOL(bio_reset);
// A set has its own reserve, so that a driver below a file system does not wait for bios the file
// system holds. A driver that allocates several for one incoming bio submits each before it takes
// the next.
EXPORT_SYMBOL(bioset_create);
EXPORT_SYMBOL(bioset_free);
EXPORT_SYMBOL(fs_bio_set);
// The result is the length when the page was accepted and 0 when the bio is full or a limit of the
// queue is reached. The caller then submits this bio and goes on with a new one.
EXPORT_SYMBOL(bio_add_page);
EXPORT_SYMBOL(bio_add_pc_page);
EXPORT_SYMBOL(bio_get_nr_vecs);
EXPORT_SYMBOL(bio_phys_segments);
EXPORT_SYMBOL(bio_sector_offset);
EXPORT_SYMBOL(zero_fill_bio);
EXPORT_SYMBOL(bio_flush_dcache_pages);
EXPORT_SYMBOL(bio_set_pages_dirty);
EXPORT_SYMBOL(bio_check_pages_dirty);
EXPORT_SYMBOL(__bio_clone);
EXPORT_SYMBOL(bio_clone_bioset);
EXPORT_SYMBOL(bio_split);
EXPORT_SYMBOL(bio_pair_release);
// The completion function runs once, possibly in interrupt context. The bio may be freed by it, so
// nothing in it is read after this call.
EXPORT_SYMBOL(bio_endio);
EXPORT_SYMBOL(submit_bio);
EXPORT_SYMBOL(generic_make_request);
/* A driver's tag map, its completions from interrupt and from polling, forced timeouts, pass-through commands and cache flushes. */
EXPORT_SYMBOL(blk_init_tags);
EXPORT_SYMBOL(blk_free_tags);
EXPORT_SYMBOL(blk_queue_init_tags);
EXPORT_SYMBOL(blk_queue_resize_tags);
// Nonzero means that no tag was free; the request stays on the queue and the driver returns.
// Otherwise the request has its tag and is started, and blk_queue_end_tag gives the tag back
// before the request is completed.
EXPORT_SYMBOL(blk_queue_start_tag);
EXPORT_SYMBOL(blk_queue_end_tag);
EXPORT_SYMBOL(blk_queue_find_tag);
EXPORT_SYMBOL(blk_queue_invalidate_tags);
EXPORT_SYMBOL(blk_queue_free_tags);
EXPORT_SYMBOL(blk_complete_request);
EXPORT_SYMBOL(blk_abort_request);
EXPORT_SYMBOL(blk_iopoll_init);
// After this enable the poll function runs with a budget. One that uses less than its budget calls
// the complete function and turns interrupts on again, and one that uses all of it stays
// scheduled.
EXPORT_SYMBOL(blk_iopoll_enable);
EXPORT_SYMBOL(blk_iopoll_disable);
EXPORT_SYMBOL(blk_iopoll_sched);
EXPORT_SYMBOL(blk_iopoll_complete);
EXPORT_SYMBOL(__blk_iopoll_complete);
// This form returns at once and calls the given function at the end, and blk_execute_rq waits. The
// request is not freed by either, so its owner reads the status and then puts it.
EXPORT_SYMBOL(blk_execute_rq_nowait);
EXPORT_SYMBOL(blk_execute_rq);
EXPORT_SYMBOL(blkdev_issue_flush);
/* The same buffers put into a packet request and released from it after completion. */
EXPORT_SYMBOL(blk_rq_map_user);
EXPORT_SYMBOL(blk_rq_map_user_iov);
// Takes the first bio as it was when the request was mapped. Completion moves the request's own
// bio pointer on, so the caller saves it before executing.
EXPORT_SYMBOL(blk_rq_unmap_user);
EXPORT_SYMBOL(blk_rq_map_kern);
/* Range commands of a filesystem or a driver: discard, write-same and zeroing of sectors. */
EXPORT_SYMBOL(blkdev_issue_discard);
EXPORT_SYMBOL(blkdev_issue_write_same);
// Zeroing uses a write-same command where the device has one and otherwise writes pages of zeros.
// Discard gives no promise about what is read later, so it is no substitute.
EXPORT_SYMBOL(blkdev_issue_zeroout);
/* A driver ending its requests in parts or whole, with or without the queue lock, and its small services. */
EXPORT_SYMBOL(blk_update_request);
// Bytes completed are taken from the front, and true means that some are left: 4096 of 16384 leave
// 12288. When false comes back the request still has to be ended, which the blk_end_request calls
// do themselves.
EXPORT_SYMBOL(blk_end_request);
EXPORT_SYMBOL(blk_end_request_cur);
EXPORT_SYMBOL(blk_end_request_err);
EXPORT_SYMBOL(blk_end_request_all);
// The underscored forms expect the queue lock to be held and the others take it. Calling the wrong
// one either hangs or leaves the queue's lists unprotected.
EXPORT_SYMBOL(__blk_end_request);
EXPORT_SYMBOL(__blk_end_request_cur);
EXPORT_SYMBOL(__blk_end_request_err);
EXPORT_SYMBOL(__blk_end_request_all);
EXPORT_SYMBOL(blk_rq_err_bytes);
EXPORT_SYMBOL(blk_dump_rq_flags);
EXPORT_SYMBOL(blk_unprep_request);
EXPORT_SYMBOL(blk_rq_check_limits);
EXPORT_SYMBOL(blk_add_request_payload);
EXPORT_SYMBOL(part_round_stats);
/* A task's I/O context as a scheduler kind or a driver holds it, and a scheduler's per-task record in it. */
EXPORT_SYMBOL(get_io_context);
// Each get needs a put, and the last put may free the context together with the schedulers'
// records in it. ioc_lookup_icq looks up the record for one queue, with that queue's lock held.
EXPORT_SYMBOL(put_io_context);
EXPORT_SYMBOL(get_task_io_context);
EXPORT_SYMBOL(ioc_lookup_icq);

/*
 * Crypto: the scatter-list and block-cipher walks, the hash, AEAD and cipher
 * types and registration, the self-test entry, the generic ciphers' tables and
 * key functions.
 */
EXPORT_SYMBOL(scatterwalk_start);
EXPORT_SYMBOL(scatterwalk_map);
// Mapping is temporary and per page, so a piece ends at a page boundary or at the end of a list
// entry, whichever comes first. Data written through the mapping needs the cache flush that the
// done call performs.
EXPORT_SYMBOL(scatterwalk_done);
EXPORT_SYMBOL(scatterwalk_copychunks);
EXPORT_SYMBOL(scatterwalk_map_and_copy);
EXPORT_SYMBOL(blkcipher_walk_virt);
EXPORT_SYMBOL(blkcipher_walk_phys);
EXPORT_SYMBOL(blkcipher_walk_virt_block);
// The walk hands out pieces in turn. The caller reports how many bytes of the piece it left over,
// or an error, and the loop ends when no bytes remain. Leaving the loop without this call keeps
// pages mapped.
EXPORT_SYMBOL(blkcipher_walk_done);
EXPORT_SYMBOL(ablkcipher_walk_phys);
EXPORT_SYMBOL(ablkcipher_walk_done);
EXPORT_SYMBOL(__ablkcipher_walk_complete);
EXPORT_SYMBOL(crypto_aead_type);
EXPORT_SYMBOL(crypto_nivaead_type);
EXPORT_SYMBOL(aead_geniv_alloc);
EXPORT_SYMBOL(aead_geniv_free);
EXPORT_SYMBOL(aead_geniv_init);
EXPORT_SYMBOL(aead_geniv_exit);
EXPORT_SYMBOL(crypto_register_shash);
EXPORT_SYMBOL(crypto_unregister_shash);
// Algorithms in the array are registered in order, and if one fails those before it are
// unregistered again, so the caller sees all or nothing.
EXPORT_SYMBOL(crypto_register_shashes);
EXPORT_SYMBOL(crypto_unregister_shashes);
EXPORT_SYMBOL(crypto_register_ahash);
EXPORT_SYMBOL(crypto_unregister_ahash);
EXPORT_SYMBOL(shash_register_instance);
EXPORT_SYMBOL(shash_free_instance);
EXPORT_SYMBOL(crypto_init_shash_spawn);
EXPORT_SYMBOL(shash_attr_alg);
EXPORT_SYMBOL(ahash_register_instance);
EXPORT_SYMBOL(ahash_free_instance);
EXPORT_SYMBOL(crypto_init_ahash_spawn);
EXPORT_SYMBOL(ahash_attr_alg);
EXPORT_SYMBOL(crypto_shash_setkey);
EXPORT_SYMBOL(crypto_shash_update);
EXPORT_SYMBOL(crypto_shash_final);
// finup is update and final in one step, and digest is init, update and final. They need not be
// called in pieces, which lets hardware do the whole message at once.
EXPORT_SYMBOL(crypto_shash_finup);
EXPORT_SYMBOL(crypto_shash_digest);
EXPORT_SYMBOL(crypto_ahash_setkey);
EXPORT_SYMBOL(crypto_ahash_final);
EXPORT_SYMBOL(crypto_ahash_finup);
EXPORT_SYMBOL(crypto_ahash_digest);
EXPORT_SYMBOL(crypto_hash_walk_first);
// The walk's done call returns the size of the next piece, 0 at the end or a negative error. It
// also puts the crypto core's rule into effect that long hashing may give up the processor when
// the request allows sleeping.
EXPORT_SYMBOL(crypto_hash_walk_done);
EXPORT_SYMBOL(crypto_hash_walk_first_compat);
EXPORT_SYMBOL(shash_ahash_update);
EXPORT_SYMBOL(shash_ahash_finup);
EXPORT_SYMBOL(shash_ahash_digest);
EXPORT_SYMBOL(crypto_alloc_shash);
/* crypto_alloc_cipher's inline allocation. */
EXPORT_SYMBOL(crypto_alloc_base);
EXPORT_SYMBOL(crypto_alloc_ahash);
EXPORT_SYMBOL(crypto_alloc_aead);
// The length of the authentication tag is set per transform and checked against the algorithm's
// maximum. Encryption appends that many bytes, so the destination must have room for them.
EXPORT_SYMBOL(crypto_aead_setauthsize);
/* Every transform's inline free ends here. */
EXPORT_SYMBOL(crypto_destroy_tfm);
EXPORT_SYMBOL(crypto_shash_type);
EXPORT_SYMBOL(crypto_ahash_type);
EXPORT_SYMBOL(crypto_register_pcomp);
EXPORT_SYMBOL(crypto_unregister_pcomp);
EXPORT_SYMBOL(crypto_rng_type);
// The default generator is shared and created at first use. Each get counts a user, and it is
// freed when the last one puts it, so crypto_default_rng is valid between the two.
EXPORT_SYMBOL(crypto_get_default_rng);
EXPORT_SYMBOL(crypto_put_default_rng);
EXPORT_SYMBOL(crypto_default_rng);
EXPORT_SYMBOL(alg_test);
EXPORT_SYMBOL(crypto_blkcipher_type);
EXPORT_SYMBOL(crypto_ablkcipher_type);
EXPORT_SYMBOL(crypto_givcipher_type);
EXPORT_SYMBOL(crypto_ft_tab);
EXPORT_SYMBOL(crypto_fl_tab);
EXPORT_SYMBOL(crypto_it_tab);
EXPORT_SYMBOL(crypto_il_tab);
EXPORT_SYMBOL(rco_tab);
// Three key lengths are accepted, 16, 24 and 32 bytes, which give 10, 12 and 14 rounds. Another
// length is refused with -EINVAL. The set form also records that error in the transform's flags.
EXPORT_SYMBOL(crypto_aes_expand_key);
EXPORT_SYMBOL(crypto_aes_set_key);
EXPORT_SYMBOL(des_ekey);

/*
 * The crypto registry, transform allocation, templates, instances, spawns,
 * parameters and queues, and the AEAD and cipher lookups, for algorithms,
 * templates and users in modules.
 */
#include "../crypto/internal.h"
EXPORT_SYMBOL(crypto_register_alg);
EXPORT_SYMBOL(crypto_register_algs);
// An algorithm cannot be withdrawn while transforms use it. The module that owns it is held by
// each of them, so this normally runs from the module's exit function, when none is left.
EXPORT_SYMBOL(crypto_unregister_alg);
EXPORT_SYMBOL(crypto_unregister_algs);
EXPORT_SYMBOL(crypto_check_alg);
EXPORT_SYMBOL(crypto_alg_mod_lookup);
EXPORT_SYMBOL(crypto_larval_lookup);
EXPORT_SYMBOL(crypto_alg_lookup);
EXPORT_SYMBOL(crypto_larval_alloc);
EXPORT_SYMBOL(crypto_larval_kill);
EXPORT_SYMBOL(crypto_alg_tested);
EXPORT_SYMBOL(crypto_probing_notify);
EXPORT_SYMBOL(crypto_register_notifier);
EXPORT_SYMBOL(crypto_unregister_notifier);
// Getting an algorithm holds the module that implements it as well as the record. It fails when
// the module is going away, and the look-up then treats the algorithm as not found.
EXPORT_SYMBOL(crypto_mod_get);
EXPORT_SYMBOL(crypto_mod_put);
EXPORT_SYMBOL(crypto_shoot_alg);
EXPORT_SYMBOL(crypto_remove_spawns);
EXPORT_SYMBOL(crypto_remove_final);
EXPORT_SYMBOL(__crypto_alloc_tfm);
EXPORT_SYMBOL(crypto_alloc_tfm);
EXPORT_SYMBOL(crypto_create_tfm);
EXPORT_SYMBOL(crypto_find_alg);
EXPORT_SYMBOL(crypto_has_alg);
EXPORT_SYMBOL(crypto_register_template);
EXPORT_SYMBOL(crypto_unregister_template);
EXPORT_SYMBOL(crypto_lookup_template);
EXPORT_SYMBOL(crypto_alloc_instance2);
EXPORT_SYMBOL(crypto_alloc_instance);
EXPORT_SYMBOL(crypto_register_instance);
EXPORT_SYMBOL(crypto_unregister_instance);
EXPORT_SYMBOL(crypto_init_spawn);
EXPORT_SYMBOL(crypto_init_spawn2);
// A spawn ties an instance to the algorithm it is built on. If that algorithm is unregistered the
// instance goes too. Dropping the spawn removes the tie, which the instance's free function has to
// do.
EXPORT_SYMBOL(crypto_drop_spawn);
EXPORT_SYMBOL(crypto_spawn_tfm);
EXPORT_SYMBOL(crypto_spawn_tfm2);
EXPORT_SYMBOL(crypto_get_attr_type);
EXPORT_SYMBOL(crypto_check_attr_type);
EXPORT_SYMBOL(crypto_attr_alg_name);
EXPORT_SYMBOL(crypto_attr_alg2);
EXPORT_SYMBOL(crypto_attr_u32);
EXPORT_SYMBOL(crypto_init_queue);
// A full queue answers -EBUSY. If the request allows a backlog it is still kept and started later;
// otherwise it was not accepted. -EINPROGRESS is the normal answer.
EXPORT_SYMBOL(crypto_enqueue_request);
EXPORT_SYMBOL(__crypto_dequeue_request);
EXPORT_SYMBOL(crypto_dequeue_request);
EXPORT_SYMBOL(crypto_tfm_in_queue);
EXPORT_SYMBOL(crypto_xor);
// The block is treated as one big-endian number and increased by one, with the carry running from
// the last byte forward: 00 ff becomes 01 00. Counter modes build on this.
EXPORT_SYMBOL(crypto_inc);
EXPORT_SYMBOL(crypto_lookup_aead);
EXPORT_SYMBOL(crypto_grab_aead);
EXPORT_SYMBOL(crypto_alloc_pcomp);
EXPORT_SYMBOL(crypto_lookup_skcipher);
EXPORT_SYMBOL(crypto_grab_skcipher);
EXPORT_SYMBOL(crypto_alloc_ablkcipher);
EXPORT_SYMBOL(crypto_default_geniv);
EXPORT_SYMBOL(skcipher_geniv_alloc);
EXPORT_SYMBOL(skcipher_geniv_free);
EXPORT_SYMBOL(skcipher_geniv_init);
EXPORT_SYMBOL(skcipher_geniv_exit);

/* Credentials, user records, group lists and the capability tests, for drivers and for services acting as the kernel. */
#include <qarno/cred.h>
EXPORT_SYMBOL(current_cred);
// Credentials that are in force are not changed. Prepare makes a private copy, the caller edits
// it, then commit puts it in place or abort throws it away; commit uses up the caller's reference.
EXPORT_SYMBOL(prepare_creds);
EXPORT_SYMBOL(commit_creds);
EXPORT_SYMBOL(abort_creds);
// Overriding is temporary and returns the former credentials, which must go back through
// revert_creds on every path out. The task otherwise goes on acting with the borrowed identity.
EXPORT_SYMBOL(override_creds);
EXPORT_SYMBOL(revert_creds);
EXPORT_SYMBOL(__put_cred);
EXPORT_SYMBOL(get_task_cred);
EXPORT_SYMBOL(prepare_kernel_cred);
EXPORT_SYMBOL(cred_alloc_blank);
EXPORT_SYMBOL(set_security_override);
EXPORT_SYMBOL(set_security_override_from_ctx);
EXPORT_SYMBOL(set_create_files_as);
EXPORT_SYMBOL(alloc_uid);
EXPORT_SYMBOL(find_user);
EXPORT_SYMBOL(free_uid);
EXPORT_SYMBOL(groups_alloc);
// A group list is counted and shared once it is in use. It is filled between allocation and
// set_groups, and searching works by halving, so it has to be sorted by then.
EXPORT_SYMBOL(groups_free);
EXPORT_SYMBOL(groups_search);
EXPORT_SYMBOL(set_groups);
EXPORT_SYMBOL(set_current_groups);
EXPORT_SYMBOL(in_group_p);
EXPORT_SYMBOL(in_egroup_p);
EXPORT_SYMBOL(capable);
// capable asks about the initial user namespace, and this form about the one given. An object that
// belongs to a container is tested against the container's namespace, where its root may hold the
// capability.
EXPORT_SYMBOL(ns_capable);
EXPORT_SYMBOL(nsown_capable);
EXPORT_SYMBOL(inode_capable);
EXPORT_SYMBOL(file_ns_capable);
EXPORT_SYMBOL(has_capability);
EXPORT_SYMBOL(has_ns_capability);
// The has_ forms ask about another task and do not mark the capability as used. The noaudit ones
// also leave no audit record, for questions whose refusal is not an event.
EXPORT_SYMBOL(has_capability_noaudit);
EXPORT_SYMBOL(has_ns_capability_noaudit);
EXPORT_SYMBOL(init_user_ns);
EXPORT_SYMBOL(overflowuid);
EXPORT_SYMBOL(overflowgid);
EXPORT_SYMBOL(fs_overflowuid);
EXPORT_SYMBOL(fs_overflowgid);

/* The reboot chain and the ways down; the system's name record and its lock. */
#include <qarno/reboot.h>
#include <qarno/utsname.h>
EXPORT_SYMBOL(register_reboot_notifier);
EXPORT_SYMBOL(unregister_reboot_notifier);
EXPORT_SYMBOL(kernel_restart_prepare);
// The restart runs the reboot chain, shuts devices down and then resets. emergency_restart skips
// these steps, for when the system can no longer carry them out, and open file systems are then
// not written out.
EXPORT_SYMBOL(kernel_restart);
EXPORT_SYMBOL(kernel_halt);
EXPORT_SYMBOL(kernel_power_off);
EXPORT_SYMBOL(emergency_restart);
EXPORT_SYMBOL(orderly_poweroff);
EXPORT_SYMBOL(init_uts_ns);
// The name record is read under the read side of this lock and changed under the write side.
// Without it a reader could see half of the old and half of the new host name.
EXPORT_SYMBOL(uts_sem);
EXPORT_SYMBOL(utsname);

/* The key service: keys and their types, keyrings, permissions and construction by upcall. */
#include "../security/keys/internal.h"
EXPORT_SYMBOL(key_alloc);
EXPORT_SYMBOL(key_payload_reserve);
// Instantiation fills the payload once, wakes those waiting for the key and can link it into a
// keyring in the same step. The rejecting call does the same with an error, so that waiters fail
// and a repeated request is answered at once for a while.
EXPORT_SYMBOL(key_instantiate_and_link);
EXPORT_SYMBOL(key_reject_and_link);
EXPORT_SYMBOL(key_update);
EXPORT_SYMBOL(key_create_or_update);
EXPORT_SYMBOL(key_revoke);
EXPORT_SYMBOL(key_invalidate);
EXPORT_SYMBOL(key_set_timeout);
// Each look-up or creation that returns a key returns a reference, and the last put queues the key
// for collection. A revoked key still exists for those who hold it but can no longer be used.
EXPORT_SYMBOL(key_put);
EXPORT_SYMBOL(key_lookup);
EXPORT_SYMBOL(key_type_lookup);
EXPORT_SYMBOL(key_type_put);
EXPORT_SYMBOL(register_key_type);
EXPORT_SYMBOL(unregister_key_type);
EXPORT_SYMBOL(key_user_lookup);
EXPORT_SYMBOL(key_user_put);
EXPORT_SYMBOL(keyring_alloc);
// Linking is split so that memory is allocated first, while failing is still possible, and the
// link itself cannot fail. The end call is due in either case, because it releases the keyring's
// lock and unused memory.
EXPORT_SYMBOL(__key_link_begin);
EXPORT_SYMBOL(__key_link_check_live_key);
EXPORT_SYMBOL(__key_link);
EXPORT_SYMBOL(__key_link_end);
EXPORT_SYMBOL(key_link);
EXPORT_SYMBOL(key_unlink);
EXPORT_SYMBOL(keyring_clear);
EXPORT_SYMBOL(keyring_search);
EXPORT_SYMBOL(keyring_search_aux);
EXPORT_SYMBOL(__keyring_search_one);
EXPORT_SYMBOL(find_keyring_by_name);
EXPORT_SYMBOL(key_task_permission);
EXPORT_SYMBOL(key_validate);
EXPORT_SYMBOL(lookup_user_key);
EXPORT_SYMBOL(lookup_user_key_possessed);
EXPORT_SYMBOL(install_user_keyrings);
EXPORT_SYMBOL(install_thread_keyring_to_cred);
EXPORT_SYMBOL(install_process_keyring_to_cred);
EXPORT_SYMBOL(install_session_keyring_to_cred);
EXPORT_SYMBOL(join_session_keyring);
EXPORT_SYMBOL(search_my_process_keyrings);
EXPORT_SYMBOL(search_process_keyrings);
EXPORT_SYMBOL(request_key);
// The extra data is passed on to the helper that constructs the key. The plain form waits for
// construction, and the async one returns a key that may still be under construction, to be
// awaited with wait_for_key_construction.
EXPORT_SYMBOL(request_key_with_auxdata);
EXPORT_SYMBOL(request_key_async);
EXPORT_SYMBOL(request_key_async_with_auxdata);
EXPORT_SYMBOL(request_key_and_link);
EXPORT_SYMBOL(wait_for_key_construction);
EXPORT_SYMBOL(complete_request_key);
EXPORT_SYMBOL(request_key_auth_new);
EXPORT_SYMBOL(key_get_instantiation_authkey);

/* Keys: the user and logon key types and the operations other key types reuse. */
EXPORT_SYMBOL(key_type_user);
// The logon type differs from the user type in that user space can set its payload but not read it
// back. Kernel code reads both in the same way, under the RCU read lock or the key's semaphore.
EXPORT_SYMBOL(key_type_logon);
EXPORT_SYMBOL(user_instantiate);
EXPORT_SYMBOL(user_update);
EXPORT_SYMBOL(user_match);
EXPORT_SYMBOL(user_revoke);
EXPORT_SYMBOL(user_destroy);
EXPORT_SYMBOL(user_describe);
EXPORT_SYMBOL(user_read);

/* Host names through the key service. */
EXPORT_SYMBOL(dns_query);

#include <net/sunrpc/cache.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/svcauth_gss.h>

/* The RPC upcall caches and server authentication, for the lock manager and NFS services. */
EXPORT_SYMBOL(sunrpc_init_cache_detail);
EXPORT_SYMBOL(sunrpc_destroy_cache_detail);
EXPORT_SYMBOL(cache_create_net);
EXPORT_SYMBOL(cache_destroy_net);
EXPORT_SYMBOL(cache_register_net);
EXPORT_SYMBOL(cache_unregister_net);
EXPORT_SYMBOL(sunrpc_cache_lookup);
EXPORT_SYMBOL(sunrpc_cache_update);
// Zero means that the entry is valid and the reference stays with the caller. On any other result
// the reference has been dropped. -EAGAIN says that an answer was asked for and the request may be
// deferred until it comes.
EXPORT_SYMBOL(cache_check);
EXPORT_SYMBOL(sunrpc_cache_pipe_upcall);
EXPORT_SYMBOL(cache_purge);
EXPORT_SYMBOL(cache_flush);
EXPORT_SYMBOL(cache_put);
EXPORT_SYMBOL(cache_is_expired);
// Words in these messages are separated by blanks, and awkward bytes are escaped in octal.
// qword_addhex writes a \x prefix and two digits per byte, and qword_get understands both and
// reports a missing word by a negative result.
EXPORT_SYMBOL(qword_add);
EXPORT_SYMBOL(qword_addhex);
EXPORT_SYMBOL(qword_get);
EXPORT_SYMBOL(get_int);
EXPORT_SYMBOL(get_expiry);
EXPORT_SYMBOL(seconds_since_boot);
// Expiry times are kept as seconds since boot, so that setting the clock does not expire entries.
// Times exchanged with user space are wall-clock times and are converted at that border.
EXPORT_SYMBOL(convert_to_wallclock);
EXPORT_SYMBOL(svc_auth_register);
EXPORT_SYMBOL(svc_auth_unregister);
EXPORT_SYMBOL(svc_authenticate);
EXPORT_SYMBOL(svc_set_client);
EXPORT_SYMBOL(auth_domain_lookup);
EXPORT_SYMBOL(auth_domain_find);
// Domains are counted. The look-up takes a new domain and returns either that one or the one
// already registered under its name, so the caller goes on with the result and not with what it
// passed in.
EXPORT_SYMBOL(auth_domain_put);
EXPORT_SYMBOL(unix_domain_find);
EXPORT_SYMBOL(svcauth_unix_set_client);
EXPORT_SYMBOL(svcauth_unix_purge);
/* The RPCSEC_GSS server's pseudo-flavour domains, for services that map exports to them. */
EXPORT_SYMBOL(svcauth_gss_register_pseudoflavor);
EXPORT_SYMBOL(svcauth_gss_flavor);
EXPORT_SYMBOL(sunrpc_cache_register_pipefs);
EXPORT_SYMBOL(sunrpc_cache_unregister_pipefs);
/* rpc_pipefs, for the pipes of identity mapping and of the GSS daemon. */
EXPORT_SYMBOL(rpc_pipefs_notifier_register);
EXPORT_SYMBOL(rpc_pipefs_notifier_unregister);
// The superblock comes back locked and may be null when the file system is not mounted in that
// namespace. The put unlocks it, so it is called just after a successful get.
EXPORT_SYMBOL(rpc_get_sb_net);
EXPORT_SYMBOL(rpc_put_sb_net);
EXPORT_SYMBOL(rpc_d_lookup_sb);
EXPORT_SYMBOL(rpc_mkpipe_data);
EXPORT_SYMBOL(rpc_destroy_pipe_data);
EXPORT_SYMBOL(rpc_mkpipe_dentry);
EXPORT_SYMBOL(rpc_unlink);
// The message is queued for the daemon when the pipe is open. With no reader it either waits for a
// while or is refused with -EPIPE, depending on the pipe's flags; its destroy function reports the
// error later.
EXPORT_SYMBOL(rpc_queue_upcall);
EXPORT_SYMBOL(rpc_pipe_generic_upcall);
EXPORT_SYMBOL(rpc_pipe_private);
EXPORT_SYMBOL(rpc_inode_pipe);
EXPORT_SYMBOL(rpc_rmdir);
EXPORT_SYMBOL(rpc_create_cache_dir);
EXPORT_SYMBOL(rpc_remove_cache_dir);

/*
 * The boards' I/O-mapping hooks and clocks. The inline ioremap and iounmap
 * try the hooks, then map through the vmalloc area; ioremap_cachable reads
 * the cached attribute.
 */
EXPORT_SYMBOL(plat_ioremap);
EXPORT_SYMBOL(plat_iounmap);
EXPORT_SYMBOL(__ioremap);
// An address that a board hook mapped must also be unmapped through the board's hook. The inline
// wrapper tries that first and comes here for the addresses that the hook does not claim.
EXPORT_SYMBOL(__iounmap);
EXPORT_SYMBOL(_page_cachable_default);
EXPORT_SYMBOL(clk_get);
EXPORT_SYMBOL(clk_put);
// A clock is looked up, enabled and later disabled and put. Enabling is counted among the users of
// one clock, so each disable must answer an enable of the same user.
EXPORT_SYMBOL(clk_enable);
EXPORT_SYMBOL(clk_disable);

/* The CD-ROM layer's drive registration, block-device entries and command builders for drive drivers. */
EXPORT_SYMBOL(register_cdrom);
EXPORT_SYMBOL(unregister_cdrom);
EXPORT_SYMBOL(cdrom_open);
EXPORT_SYMBOL(cdrom_release);
EXPORT_SYMBOL(cdrom_ioctl);
// Events are polled for each drive and cleared by the reading, so the layer keeps them separately
// for its own use and for the block layer. A driver that reads them itself can hide a disc change
// from the other.
EXPORT_SYMBOL(cdrom_check_events);
EXPORT_SYMBOL(cdrom_number_of_slots);
// Clears the command and sets its buffer, length and direction. The buffer belongs to the caller
// and must stay until the command has been carried out.
EXPORT_SYMBOL(init_cdrom_command);
EXPORT_SYMBOL(cdrom_mode_sense);
EXPORT_SYMBOL(cdrom_mode_select);
EXPORT_SYMBOL(cdrom_get_media_event);
EXPORT_SYMBOL(cdrom_get_last_written);
EXPORT_SYMBOL(cdrom_media_changed);

/* Clocks of drivers reached through a character device. */
EXPORT_SYMBOL(posix_clock_register);
EXPORT_SYMBOL(posix_clock_unregister);
/* Time counters over a driver's free-running cycle counter. */
#include <qarno/clocksource.h>
EXPORT_SYMBOL(timecounter_init);
EXPORT_SYMBOL(timecounter_read);
EXPORT_SYMBOL(timecounter_cyc2time);

/* The DVB core's stream tools: the PES-to-TS packetiser and the AC-3 header reader. */
EXPORT_SYMBOL(dvb_filter_pes2ts_init);
// Data is collected until a packet's payload is full and the callback is called for each finished
// 188-byte packet. What remains waits for the next call, unless the caller asks for the rest to be
// padded out.
EXPORT_SYMBOL(dvb_filter_pes2ts);
EXPORT_SYMBOL(dvb_filter_get_ac3info);

/* The I2C core: adapters, clients, chip drivers and the bus lock, for adapter and chip drivers in modules. */
EXPORT_SYMBOL(i2c_bus_type);
EXPORT_SYMBOL(i2c_adapter_type);
EXPORT_SYMBOL(i2c_client_type);
EXPORT_SYMBOL(i2c_add_adapter);
// A numbered adapter keeps its bus number, which board tables refer to, and the plain call picks a
// free one. Devices from the board's table are created as soon as the bus is registered.
EXPORT_SYMBOL(i2c_add_numbered_adapter);
EXPORT_SYMBOL(i2c_del_adapter);
EXPORT_SYMBOL(i2c_verify_adapter);
EXPORT_SYMBOL(i2c_verify_client);
EXPORT_SYMBOL(i2c_get_adapter);
EXPORT_SYMBOL(i2c_put_adapter);
EXPORT_SYMBOL(i2c_for_each_dev);
EXPORT_SYMBOL(i2c_new_device);
EXPORT_SYMBOL(i2c_new_dummy);
// The addresses are tried in turn and the first that answers is used. Probing disturbs some chips,
// so the caller may supply its own probe function, such as the quick-read one exported next.
EXPORT_SYMBOL(i2c_new_probed_device);
EXPORT_SYMBOL(i2c_probe_func_quick_read);
EXPORT_SYMBOL(i2c_unregister_device);
EXPORT_SYMBOL(i2c_use_client);
EXPORT_SYMBOL(i2c_release_client);
// The command is passed to the driver of each client on the adapter until one returns an error
// other than -ENOIOCTLCMD. Clients without a driver are passed over.
EXPORT_SYMBOL(i2c_clients_command);
EXPORT_SYMBOL(i2c_register_driver);
EXPORT_SYMBOL(i2c_del_driver);
EXPORT_SYMBOL(i2c_lock_adapter);
EXPORT_SYMBOL(i2c_unlock_adapter);
/* I2C transfers and the SMBus calls, for chip drivers in modules. */
EXPORT_SYMBOL(i2c_transfer);
// The underscored transfer expects the adapter to be locked already, for several transfers that
// nobody may interrupt. The plain one locks for itself and can sleep.
EXPORT_SYMBOL(__i2c_transfer);
// The result is the number of bytes sent or a negative error, and i2c_transfer returns the number
// of messages instead. A read of a register with two messages therefore succeeds with 2.
EXPORT_SYMBOL(i2c_master_send);
EXPORT_SYMBOL(i2c_master_recv);
EXPORT_SYMBOL(i2c_smbus_xfer);
EXPORT_SYMBOL(i2c_smbus_read_byte);
EXPORT_SYMBOL(i2c_smbus_write_byte);
EXPORT_SYMBOL(i2c_smbus_read_byte_data);
EXPORT_SYMBOL(i2c_smbus_write_byte_data);
// The low byte comes first on the wire. A chip that sends the high byte first yields its value
// swapped: 0x1234 is read as 0x3412, and the driver swaps it back.
EXPORT_SYMBOL(i2c_smbus_read_word_data);
EXPORT_SYMBOL(i2c_smbus_write_word_data);
EXPORT_SYMBOL(i2c_smbus_read_block_data);
EXPORT_SYMBOL(i2c_smbus_write_block_data);
// Here the caller says how many bytes to read, up to 32, and the block-data call above learns the
// count from the chip's first byte. Using one for the other shifts the data by a byte.
EXPORT_SYMBOL(i2c_smbus_read_i2c_block_data);
EXPORT_SYMBOL(i2c_smbus_write_i2c_block_data);

/* The video drivers' support functions: I2C sub-devices, chip identification, control descriptions, timings, sizes. */
EXPORT_SYMBOL(vidq2_i2c_subdev_init);
EXPORT_SYMBOL(vidq2_i2c_new_subdev_board);
EXPORT_SYMBOL(vidq2_i2c_new_subdev);
EXPORT_SYMBOL(vidq2_i2c_subdev_addr);
EXPORT_SYMBOL(vidq2_i2c_tuner_addrs);
EXPORT_SYMBOL(vidq2_chip_match_host);
EXPORT_SYMBOL(vidq2_chip_match_i2c_client);
EXPORT_SYMBOL(vidq2_chip_ident_i2c_client);
EXPORT_SYMBOL(vidq2_ctrl_check);
// The range, step and default supplied by the caller are combined with what is known of the
// control itself, and an unsuitable control gives an error to be passed on.
EXPORT_SYMBOL(vidq2_ctrl_query_fill);
EXPORT_SYMBOL(vidq2_ctrl_query_menu);
EXPORT_SYMBOL(vidq2_ctrl_query_menu_valid_items);
EXPORT_SYMBOL(vidq2_ctrl_next);
EXPORT_SYMBOL(vidq2_detect_gtf);
EXPORT_SYMBOL(vidq2_detect_cvt);
EXPORT_SYMBOL(vidq2_calc_aspect_ratio);
EXPORT_SYMBOL(vidq_fill_dv_preset_info);
EXPORT_SYMBOL(vidq_match_dv_timings);
EXPORT_SYMBOL(vidq2_find_nearest_format);
EXPORT_SYMBOL(vidq_bound_align_image);
EXPORT_SYMBOL(vidq2_get_timestamp);

/* Calendar arithmetic for RTC drivers. */
#include <qarno/rtc.h>
// January is month 0 here, and the leap day depends on the year: month 1 has 29 days in 2000 and
// 2012 and 28 in 1900, since a century is a leap year when it can be divided by 400.
EXPORT_SYMBOL(rtc_month_days);
EXPORT_SYMBOL(rtc_year_days);
// The year is counted from 1900 and the month from 0, so 1 January 1970 is year 70, month 0, day
// 1, and gives 0 seconds. rtc_valid_tm should pass before a chip's reading is converted.
EXPORT_SYMBOL(rtc_time_to_tm);
EXPORT_SYMBOL(rtc_tm_to_time);
EXPORT_SYMBOL(rtc_tm_to_ktime);
EXPORT_SYMBOL(rtc_ktime_to_tm);
EXPORT_SYMBOL(rtc_valid_tm);

/* The compressed-object allocator. */
#include <qarno/zsmalloc.h>
EXPORT_SYMBOL(zs_create_pool);
EXPORT_SYMBOL(zs_destroy_pool);
// What is returned is a handle and not an address, and an object may lie across two pages. It has
// to be mapped for access and unmapped again soon, and the mapping does not allow sleeping.
EXPORT_SYMBOL(zs_malloc);
EXPORT_SYMBOL(zs_free);
EXPORT_SYMBOL(zs_map_object);
EXPORT_SYMBOL(zs_unmap_object);
EXPORT_SYMBOL(zs_get_total_size_bytes);

/* 93Cx6 serial EEPROM access for adapter drivers. */
#include <qarno/eeprom_93cx6.h>
EXPORT_SYMBOL(eeprom_93cx6_read);
EXPORT_SYMBOL(eeprom_93cx6_multiread);
// The chip ignores writes until they are enabled. The order is enable, write the words, disable;
// with writes left on, a disturbance on the lines could alter the contents.
EXPORT_SYMBOL(eeprom_93cx6_wren);
EXPORT_SYMBOL(eeprom_93cx6_write);

/* The LED class and its triggers, for LED drivers and trigger sources in modules. */
#include <qarno/leds.h>
EXPORT_SYMBOL(led_classdev_register);
EXPORT_SYMBOL(led_classdev_unregister);
EXPORT_SYMBOL(led_classdev_suspend);
EXPORT_SYMBOL(led_classdev_resume);
// Setting the brightness directly stops blinking first. The driver's function may be called in
// atomic context, so one that needs a slow bus hands the change to a work item.
EXPORT_SYMBOL(led_set_brightness);
// Delays of 0 and 0 ask for a default rate, and the values in force are written back. Lights
// without their own blinking are switched by a timer.
EXPORT_SYMBOL(led_blink_set);
EXPORT_SYMBOL(led_blink_set_oneshot);
EXPORT_SYMBOL(led_stop_software_blink);
EXPORT_SYMBOL(led_trigger_register);
EXPORT_SYMBOL(led_trigger_unregister);
EXPORT_SYMBOL(led_trigger_register_simple);
EXPORT_SYMBOL(led_trigger_unregister_simple);
EXPORT_SYMBOL(led_trigger_rename_static);
// The event goes to each light that has the trigger set, and does nothing for a null trigger. Code
// can thus send events without knowing whether the registration succeeded or any light listens.
EXPORT_SYMBOL(led_trigger_event);
EXPORT_SYMBOL(led_trigger_blink);
EXPORT_SYMBOL(led_trigger_blink_oneshot);
EXPORT_SYMBOL(led_trigger_set);
EXPORT_SYMBOL(led_trigger_remove);
EXPORT_SYMBOL(led_trigger_set_default);

/* The power-supply class for supply drivers. */
#include <qarno/power_supply.h>
EXPORT_SYMBOL(power_supply_register);
EXPORT_SYMBOL(power_supply_unregister);
// Called by the driver when anything about the supply has changed. The supplies it feeds are told
// and an event is sent, later and in process context, so it may be called from an interrupt
// handler.
EXPORT_SYMBOL(power_supply_changed);
EXPORT_SYMBOL(power_supply_am_i_supplied);
EXPORT_SYMBOL(power_supply_is_system_supplied);
EXPORT_SYMBOL(power_supply_set_battery_charged);
EXPORT_SYMBOL(power_supply_get_by_name);
// Tells whether the supply has a link to the device, as opposed to feeding it.
EXPORT_SYMBOL(power_supply_powers);

/* Relay channels: the channel interface and the buffer files' operations. */
EXPORT_SYMBOL(relay_open);
EXPORT_SYMBOL(relay_late_setup_files);
EXPORT_SYMBOL(relay_close);
// Flushing closes the current sub-buffers on each processor so that readers see partly filled
// ones. The unused tail is recorded as padding and must be skipped by the reader.
EXPORT_SYMBOL(relay_flush);
EXPORT_SYMBOL(relay_reset);
// A reader that maps the buffers reports here how many sub-buffers it has finished. In a channel
// that does not overwrite, a writer that finds all of them unread loses data until this is done.
EXPORT_SYMBOL(relay_subbufs_consumed);
EXPORT_SYMBOL(relay_buf_full);
EXPORT_SYMBOL(relay_switch_subbuf);
EXPORT_SYMBOL(relay_file_operations);

/* The parent of /sys/kernel, for the directories others add there. */
EXPORT_SYMBOL(kernel_kobj);

/* Character sets of names on disk and the Unicode conversions. */
EXPORT_SYMBOL(register_nls);
EXPORT_SYMBOL(unregister_nls);
EXPORT_SYMBOL(load_nls);
EXPORT_SYMBOL(unload_nls);
EXPORT_SYMBOL(load_nls_default);
EXPORT_SYMBOL(utf8_to_utf32);
EXPORT_SYMBOL(utf32_to_utf8);
// The lengths differ between the two encodings: a letter such as é takes two bytes in UTF-8 and
// one unit in UTF-16, while a character beyond the first 65536 takes four bytes and two units. The
// result counts units written.
EXPORT_SYMBOL(utf8s_to_utf16s);
EXPORT_SYMBOL(utf16s_to_utf8s);

/* The BIOS geometry of SCSI disks, for host drivers' own calculations. */
EXPORT_SYMBOL(scsicam_bios_param);
// Returns a copy of the disk's partition table, which the caller frees. From it scsi_partsize
// guesses heads and sectors, since the last cylinder in the table reveals what the BIOS assumed.
EXPORT_SYMBOL(scsi_bios_ptable);
EXPORT_SYMBOL(scsi_partsize);
/* Socket buffers: allocation, clones and copies, data operations, checksums, queues, flow hashing, text utilities. */
#include <qarno/flow_dissector.h>
#include <qarno/net_utils.h>
#include <qarno/skbuff.h>
EXPORT_SYMBOL(__alloc_skb);
EXPORT_SYMBOL(build_skb);
EXPORT_SYMBOL(netdev_alloc_frag);
// The driver's receive buffer comes with some headroom, so that a header can be pushed in front
// without copying. The device is recorded in the buffer. Null must be expected, as the memory is
// asked for in atomic context.
EXPORT_SYMBOL(__netdev_alloc_skb);
EXPORT_SYMBOL(kfree_skb);
// Both calls drop a reference, but this one means that the packet has been delivered, and
// kfree_skb that it was dropped. Tools that watch for losses count the latter.
EXPORT_SYMBOL(consume_skb);
EXPORT_SYMBOL(__kfree_skb);
EXPORT_SYMBOL(kfree_skb_partial);
EXPORT_SYMBOL(skb_tx_error);
// A clone shares the data with the original and has its own header record, so neither side may
// change the data. skb_copy duplicates the data as well, and __pskb_copy duplicates just the
// linear part.
EXPORT_SYMBOL(skb_clone);
EXPORT_SYMBOL(skb_morph);
EXPORT_SYMBOL(skb_copy);
EXPORT_SYMBOL(skb_copy_expand);
EXPORT_SYMBOL(__pskb_copy);
// After this the data may lie elsewhere, so header pointers taken before must be computed again. A
// buffer whose record itself is shared must not be given to it.
EXPORT_SYMBOL(pskb_expand_head);
EXPORT_SYMBOL(skb_realloc_headroom);
EXPORT_SYMBOL(skb_copy_ubufs);
EXPORT_SYMBOL(skb_put);
// put extends at the tail, push at the head and pull removes from the head. With 16 bytes of
// headroom, a push of 14 leaves 2, and a push beyond the room is a fatal error, not a failure that
// is returned.
EXPORT_SYMBOL(skb_push);
EXPORT_SYMBOL(skb_pull);
EXPORT_SYMBOL(skb_pull_rcsum);
EXPORT_SYMBOL(skb_trim);
EXPORT_SYMBOL(___pskb_trim);
// Part of a packet may lie in separate pages, and header fields must be in the linear part to be
// read through a pointer. This moves them there and returns null when the packet is too short or
// memory is lacking.
EXPORT_SYMBOL(__pskb_pull_tail);
EXPORT_SYMBOL(skb_pad);
EXPORT_SYMBOL(skb_cow_data);
EXPORT_SYMBOL(skb_append_datato_frags);
// Copies from linear data, pages and fragment lists alike, so the caller need not know the layout.
// A range that runs beyond the packet gives -EFAULT.
EXPORT_SYMBOL(skb_copy_bits);
EXPORT_SYMBOL(skb_store_bits);
EXPORT_SYMBOL(skb_checksum);
EXPORT_SYMBOL(skb_copy_and_csum_bits);
EXPORT_SYMBOL(skb_copy_and_csum_dev);
EXPORT_SYMBOL(skb_partial_csum_set);
EXPORT_SYMBOL(inet_proto_csum_replace4);
EXPORT_SYMBOL(inet_proto_csum_replace16);
EXPORT_SYMBOL(skb_split);
EXPORT_SYMBOL(skb_try_coalesce);
EXPORT_SYMBOL(skb_add_rx_frag);
EXPORT_SYMBOL(skb_to_sgvec);
EXPORT_SYMBOL(skb_queue_head);
// The queue calls take the queue's lock with interrupts off. The purge frees each buffer, and
// skb_append and skb_unlink need the queue that the neighbour is really on.
EXPORT_SYMBOL(skb_queue_tail);
EXPORT_SYMBOL(skb_dequeue);
EXPORT_SYMBOL(skb_dequeue_tail);
EXPORT_SYMBOL(skb_unlink);
EXPORT_SYMBOL(skb_append);
EXPORT_SYMBOL(skb_insert);
EXPORT_SYMBOL(skb_queue_purge);
EXPORT_SYMBOL(skb_prepare_seq_read);
EXPORT_SYMBOL(skb_seq_read);
EXPORT_SYMBOL(skb_abort_seq_read);
EXPORT_SYMBOL(skb_find_text);
EXPORT_SYMBOL(skb_flow_dissect);
EXPORT_SYMBOL(__skb_get_rxhash);
EXPORT_SYMBOL(__skb_tx_hash);
EXPORT_SYMBOL(net_ratelimit);
EXPORT_SYMBOL(in_aton);
EXPORT_SYMBOL(in4_pton);
EXPORT_SYMBOL(in6_pton);
EXPORT_SYMBOL(mac_pton);
/* The receive and transmit paths and device state changes, for network drivers. */
#include <qarno/netif.h>
EXPORT_SYMBOL(netif_rx);
// netif_rx is for interrupt context, and this form, for process context, also runs the pending
// receive work. netif_receive_skb processes the packet at once and is the one for a poll function.
EXPORT_SYMBOL(netif_rx_ni);
EXPORT_SYMBOL(netif_receive_skb);
EXPORT_SYMBOL(__napi_schedule);
EXPORT_SYMBOL(__napi_complete);
// The poll function calls this when it has handled fewer packets than its budget, and turns the
// device's interrupts on afterwards. With the order reversed an interrupt could come while the
// poll still counts as scheduled and be lost.
EXPORT_SYMBOL(napi_complete);
EXPORT_SYMBOL(napi_disable);
EXPORT_SYMBOL(netif_napi_add);
EXPORT_SYMBOL(netif_napi_del);
EXPORT_SYMBOL(dev_add_pack);
EXPORT_SYMBOL(__dev_remove_pack);
// Waits until no processor is still using the handler. The underscored form returns at once, and
// its caller has to wait with synchronize_net before it frees the record.
EXPORT_SYMBOL(dev_remove_pack);
EXPORT_SYMBOL(netdev_rx_handler_register);
// Expects the routing lock to be held. Afterwards a packet on another processor may still be in
// the handler for a short time, until a grace period has passed.
EXPORT_SYMBOL(netdev_rx_handler_unregister);
EXPORT_SYMBOL(netdev_rx_csum_fault);
EXPORT_SYMBOL(synchronize_net);
EXPORT_SYMBOL(net_enable_timestamp);
EXPORT_SYMBOL(net_disable_timestamp);
/* Protocol socks, socket memory, datagram and stream services, I/O vectors and control messages, for protocol modules. */
#include <net/scm.h>
#include <net/sock.h>
EXPORT_SYMBOL(sk_alloc);
// The memory goes when the last reference and the last packet in transit are gone. Freed with
// packets still queued for sending, the sock lives on until they have been sent.
EXPORT_SYMBOL(sk_free);
EXPORT_SYMBOL(sk_clone_lock);
EXPORT_SYMBOL(sk_release_kernel);
EXPORT_SYMBOL(sk_common_release);
EXPORT_SYMBOL(sock_edemux);
EXPORT_SYMBOL(sock_init_data);
EXPORT_SYMBOL(lock_sock_nested);
// While the sock is owned by a process, packets that arrive are put aside on its backlog, and
// releasing works through them. Forgetting this call leaves the sock deaf to its packets.
EXPORT_SYMBOL(release_sock);
EXPORT_SYMBOL(lock_sock_fast);
EXPORT_SYMBOL(unlock_sock_fast);
EXPORT_SYMBOL(sk_receive_skb);
// An error, for a full receive buffer or by decision of the filter, leaves the packet with the
// caller, who must free it. On success the sock owns it.
EXPORT_SYMBOL(sock_queue_rcv_skb);
EXPORT_SYMBOL(__sk_backlog_rcv);
EXPORT_SYMBOL(sk_wait_data);
EXPORT_SYMBOL(sk_reset_timer);
EXPORT_SYMBOL(sk_stop_timer);
EXPORT_SYMBOL(sk_send_sigurg);
EXPORT_SYMBOL(sk_setup_caps);
// The cached route is dropped when it has become invalid and null is returned, so the caller looks
// up a new one. The plain form is for a caller without the sock's lock and takes a reference.
EXPORT_SYMBOL(__sk_dst_check);
EXPORT_SYMBOL(sk_dst_check);
EXPORT_SYMBOL(sock_i_uid);
EXPORT_SYMBOL(sock_i_ino);
EXPORT_SYMBOL(sock_prot_inuse_add);
EXPORT_SYMBOL(sock_prot_inuse_get);
EXPORT_SYMBOL(proto_register);
EXPORT_SYMBOL(proto_unregister);
EXPORT_SYMBOL(sock_common_getsockopt);
EXPORT_SYMBOL(sock_common_setsockopt);
EXPORT_SYMBOL(sock_common_recvmsg);
EXPORT_SYMBOL(sk_prot_clear_portaddr_nulls);
EXPORT_SYMBOL(sock_net);
EXPORT_SYMBOL(sk_sleep);
EXPORT_SYMBOL(wq_has_sleeper);
EXPORT_SYMBOL(sock_error);
EXPORT_SYMBOL(sock_orphan);
EXPORT_SYMBOL(sock_graft);
EXPORT_SYMBOL(sk_add_backlog);
EXPORT_SYMBOL(sk_backlog_rcv);
EXPORT_SYMBOL(sk_dst_set);
EXPORT_SYMBOL(sk_dst_reset);
// These stand in for operations that a protocol does not have and return an error. Filling the
// table with them spares the socket layer a null test on each call.
EXPORT_SYMBOL(sock_no_bind);
EXPORT_SYMBOL(sock_no_connect);
EXPORT_SYMBOL(sock_no_socketpair);
EXPORT_SYMBOL(sock_no_accept);
EXPORT_SYMBOL(sock_no_getname);
EXPORT_SYMBOL(sock_no_poll);
EXPORT_SYMBOL(sock_no_ioctl);
EXPORT_SYMBOL(sock_no_listen);
EXPORT_SYMBOL(sock_no_shutdown);
EXPORT_SYMBOL(sock_no_setsockopt);
EXPORT_SYMBOL(sock_no_getsockopt);
EXPORT_SYMBOL(sock_no_sendmsg);
EXPORT_SYMBOL(sock_no_recvmsg);
EXPORT_SYMBOL(sock_no_mmap);
EXPORT_SYMBOL(sock_no_sendpage);
EXPORT_SYMBOL(memalloc_socks);
EXPORT_SYMBOL(__sk_mem_schedule);
EXPORT_SYMBOL(__sk_mem_reclaim);
EXPORT_SYMBOL(sock_wfree);
EXPORT_SYMBOL(sock_rfree);
EXPORT_SYMBOL(sock_wmalloc);
EXPORT_SYMBOL(sock_rmalloc);
// Waits for room in the send buffer as long as the socket's timeout allows, or gives -EAGAIN for a
// non-blocking socket. Errors are stored through the pointer argument, as the result itself is
// null.
EXPORT_SYMBOL(sock_alloc_send_pskb);
EXPORT_SYMBOL(sock_alloc_send_skb);
EXPORT_SYMBOL(sock_kmalloc);
// The size must be the one given at allocation, because it is taken off the sock's account. A
// different size would leave the account wrong for the life of the socket.
EXPORT_SYMBOL(sock_kfree_s);
EXPORT_SYMBOL(sk_page_frag_refill);
EXPORT_SYMBOL(sk_set_memalloc);
EXPORT_SYMBOL(sk_clear_memalloc);
EXPORT_SYMBOL(__skb_recv_datagram);
EXPORT_SYMBOL(skb_recv_datagram);
EXPORT_SYMBOL(skb_free_datagram);
EXPORT_SYMBOL(skb_free_datagram_locked);
// Used when a packet turns out to have a bad checksum after it was only looked at. It is removed
// from the queue, so that the next read does not meet it again, and the return value says whether
// another reader was quicker.
EXPORT_SYMBOL(skb_kill_datagram);
EXPORT_SYMBOL(skb_copy_datagram_iovec);
EXPORT_SYMBOL(skb_copy_datagram_const_iovec);
EXPORT_SYMBOL(skb_copy_datagram_from_iovec);
// Copies and verifies in one pass. The data has reached the user's buffer before the checksum is
// known, so on -EINVAL the caller must not report it as received.
EXPORT_SYMBOL(skb_copy_and_csum_datagram_iovec);
EXPORT_SYMBOL(__skb_checksum_complete_head);
EXPORT_SYMBOL(__skb_checksum_complete);
EXPORT_SYMBOL(datagram_poll);
EXPORT_SYMBOL(sk_stream_write_space);
EXPORT_SYMBOL(sk_stream_wait_connect);
EXPORT_SYMBOL(sk_stream_wait_memory);
EXPORT_SYMBOL(sk_stream_wait_close);
EXPORT_SYMBOL(sk_stream_kill_queues);
EXPORT_SYMBOL(sk_stream_error);
EXPORT_SYMBOL(memcpy_toiovec);
// Advances nothing in the vector: the offset says where to begin. memcpy_toiovec and
// memcpy_fromiovec, in contrast, move the vector's own pointers on, so a second call continues
// there.
EXPORT_SYMBOL(memcpy_toiovecend);
EXPORT_SYMBOL(memcpy_fromiovec);
EXPORT_SYMBOL(memcpy_fromiovecend);
EXPORT_SYMBOL(csum_partial_copy_fromiovecend);
EXPORT_SYMBOL(put_cmsg);
EXPORT_SYMBOL(__scm_send);
EXPORT_SYMBOL(__scm_destroy);
// The copy holds a reference on each of the files, for a message that is looked at and left on the
// queue. Both lists must be destroyed in the end.
EXPORT_SYMBOL(scm_fp_dup);
EXPORT_SYMBOL(scm_detach_fds);
/* SOL_SOCKET options and receive time stamps, for protocol modules. */
EXPORT_SYMBOL(sock_setsockopt);
EXPORT_SYMBOL(sock_getsockopt);
EXPORT_SYMBOL(sock_get_timestamp);
EXPORT_SYMBOL(sock_get_timestampns);
EXPORT_SYMBOL(sock_enable_timestamp);
EXPORT_SYMBOL(sock_tx_timestamp);
EXPORT_SYMBOL(__sock_recv_timestamp);
EXPORT_SYMBOL(__sock_recv_ts_and_drops);
EXPORT_SYMBOL(sock_recv_timestamp);
EXPORT_SYMBOL(__sock_recv_wifi_status);
EXPORT_SYMBOL(cred_to_ucred);
/* The socket filter interpreter. */
#include <qarno/filter.h>
// The check comes before the run: it refuses jumps outside the program, unknown instructions and a
// program that does not end in a return. The interpreter relies on this and does not test again.
EXPORT_SYMBOL(sk_chk_filter);
EXPORT_SYMBOL(sk_run_filter);
EXPORT_SYMBOL(sk_filter);
// A new filter replaces the old one, which is freed once no processor runs it any longer. The
// result of a filter is the number of bytes to keep, and 0 drops the packet.
EXPORT_SYMBOL(sk_attach_filter);
EXPORT_SYMBOL(sk_detach_filter);
EXPORT_SYMBOL(sk_unattached_filter_create);
EXPORT_SYMBOL(sk_unattached_filter_destroy);

/* Local sockets: the socket table, a socket's peer and its queue sizes. */
#include <net/af_unix.h>
EXPORT_SYMBOL(unix_socket_table);
// The peer is returned with a reference, to be dropped with sock_put. It may close at any moment
// afterwards, so its state is to be checked under its own lock.
EXPORT_SYMBOL(unix_peer_get);
EXPORT_SYMBOL(unix_inq_len);
EXPORT_SYMBOL(unix_outq_len);

/* Packet sockets: the lock over joining and leaving fanout groups. */
#include "../net/packet/internal.h"
EXPORT_SYMBOL(fanout_mutex);
/* Sockets and the network namespace: families, kernel sockets and per-namespace state. */
#include <qarno/net.h>
#include <net/net_namespace.h>
EXPORT_SYMBOL(sock_register);
EXPORT_SYMBOL(sock_unregister);
EXPORT_SYMBOL(__sock_create);
EXPORT_SYMBOL(sock_create);
// The kernel form creates the socket in the initial namespace and marks it as the kernel's own,
// which matters to security checks. sock_release is its counterpart, as there is no file whose
// close would do it.
EXPORT_SYMBOL(sock_create_kern);
EXPORT_SYMBOL(sock_create_lite);
EXPORT_SYMBOL(sock_release);
EXPORT_SYMBOL(sock_alloc_file);
// Takes a reference on the file, which keeps the socket alive even if the descriptor is closed
// meanwhile. It is returned by putting the file and not by releasing the socket.
EXPORT_SYMBOL(sockfd_lookup);
EXPORT_SYMBOL(sock_from_file);
EXPORT_SYMBOL(sock_sendmsg);
EXPORT_SYMBOL(sock_recvmsg);
EXPORT_SYMBOL(sock_wake_async);
// The kernel address limit is raised around the call so that kernel buffers pass as the data. The
// buffers are described with a vector, which the transfer may change.
EXPORT_SYMBOL(kernel_sendmsg);
EXPORT_SYMBOL(kernel_recvmsg);
EXPORT_SYMBOL(kernel_bind);
EXPORT_SYMBOL(kernel_listen);
EXPORT_SYMBOL(kernel_accept);
EXPORT_SYMBOL(kernel_connect);
EXPORT_SYMBOL(kernel_getsockname);
EXPORT_SYMBOL(kernel_getpeername);
EXPORT_SYMBOL(kernel_setsockopt);
EXPORT_SYMBOL(kernel_getsockopt);
EXPORT_SYMBOL(kernel_sendpage);
EXPORT_SYMBOL(kernel_sock_ioctl);
EXPORT_SYMBOL(kernel_sock_shutdown);
EXPORT_SYMBOL(brioctl_set);
EXPORT_SYMBOL(vlan_ioctl_set);
EXPORT_SYMBOL(dlci_ioctl_set);
EXPORT_SYMBOL(move_addr_to_kernel);
EXPORT_SYMBOL(init_net);
EXPORT_SYMBOL(net_namespace_list);
// The init function runs for each namespace that exists and later for each new one. If it fails
// for one, those done are undone and the registration fails. Exit functions run in reverse order
// of registration.
EXPORT_SYMBOL(register_pernet_subsys);
EXPORT_SYMBOL(unregister_pernet_subsys);
EXPORT_SYMBOL(register_pernet_device);
EXPORT_SYMBOL(unregister_pernet_device);
EXPORT_SYMBOL(get_net_ns_by_pid);
EXPORT_SYMBOL(get_net_ns_by_fd);
EXPORT_SYMBOL(register_sysctl);
EXPORT_SYMBOL(register_sysctl_paths);
EXPORT_SYMBOL(register_sysctl_table);
// The table stays in use until this call, which waits for readers. A table on the stack or freed
// earlier would be read after it is gone.
EXPORT_SYMBOL(unregister_sysctl_table);
EXPORT_SYMBOL(register_net_sysctl);
EXPORT_SYMBOL(unregister_net_sysctl_table);

/* Network devices for their drivers: records, registration, lookups, address lists, link state. */
#include <qarno/netdevice.h>
#include <qarno/ethtool.h>
#include <qarno/rtnetlink.h>
// Private data sits behind the record in one allocation. The name may hold a %d, which
// registration replaces by the lowest free number, so with eth0 and eth2 in use the next is eth1.
EXPORT_SYMBOL(alloc_netdev_mqs);
EXPORT_SYMBOL(free_netdev);
EXPORT_SYMBOL(init_dummy_netdev);
EXPORT_SYMBOL(dev_valid_name);
EXPORT_SYMBOL(dev_alloc_name);
EXPORT_SYMBOL(register_netdevice);
// register_netdev takes the routing lock and register_netdevice expects it held. The device can be
// opened as soon as it is registered, so everything its open function needs comes first.
EXPORT_SYMBOL(register_netdev);
// Adding several devices to a list and removing them together needs one grace period in place of
// one each. With a null list the device is unregistered on its own.
EXPORT_SYMBOL(unregister_netdevice_queue);
EXPORT_SYMBOL(unregister_netdevice_many);
EXPORT_SYMBOL(unregister_netdev);
// The new listener is first told of the devices that are already there, as if they had just been
// registered and brought up.
EXPORT_SYMBOL(register_netdevice_notifier);
EXPORT_SYMBOL(unregister_netdevice_notifier);
EXPORT_SYMBOL(call_netdevice_notifiers);
/* Destination cache entries, for modules that route packets: tunnels, filter targets, transforms. */
#include <net/dst.h>
EXPORT_SYMBOL(dst_default_metrics);
EXPORT_SYMBOL(dst_alloc);
EXPORT_SYMBOL(dst_destroy);
EXPORT_SYMBOL(__dst_free);
EXPORT_SYMBOL(dst_discard);
EXPORT_SYMBOL(dst_clone);
// Dropping the last reference frees an entry that was made without caching. An entry set on a
// packet without a reference must be turned into a counted one before the packet leaves the RCU
// section.
EXPORT_SYMBOL(dst_release);
EXPORT_SYMBOL(dst_cow_metrics_generic);
EXPORT_SYMBOL(__dst_destroy_metrics_generic);
// Metrics are shared and read-only until someone writes; this gives a private copy and then the
// pointer to it, or null when there is no memory for the copy.
EXPORT_SYMBOL(dst_metrics_write_ptr);
EXPORT_SYMBOL(skb_dst_set_noref);
/* The network event chain: nothing in the image registers on it. */
EXPORT_SYMBOL(register_netevent_notifier);
EXPORT_SYMBOL(unregister_netevent_notifier);
EXPORT_SYMBOL(call_netevent_notifiers);
EXPORT_SYMBOL(__dev_get_by_name);
EXPORT_SYMBOL(dev_get_by_name_rcu);
// This form takes a reference to be returned with dev_put. The rcu form needs the RCU read lock
// and no put, and the underscored one needs the routing lock.
EXPORT_SYMBOL(dev_get_by_name);
EXPORT_SYMBOL(__dev_get_by_index);
EXPORT_SYMBOL(dev_get_by_index_rcu);
EXPORT_SYMBOL(dev_get_by_index);
EXPORT_SYMBOL(dev_getbyhwaddr_rcu);
EXPORT_SYMBOL(__dev_getfirstbyhwtype);
EXPORT_SYMBOL(dev_getfirstbyhwtype);
EXPORT_SYMBOL(dev_get_by_flags_rcu);
EXPORT_SYMBOL(dev_hold);
// Unregistering waits for the references to go away, so one that is forgotten makes the removal
// hang with a repeated message about the device.
EXPORT_SYMBOL(dev_put);
EXPORT_SYMBOL(netdev_refcnt_read);
EXPORT_SYMBOL(netdev_printk);
EXPORT_SYMBOL(netdev_emerg);
EXPORT_SYMBOL(netdev_alert);
EXPORT_SYMBOL(netdev_crit);
EXPORT_SYMBOL(netdev_err);
EXPORT_SYMBOL(netdev_warn);
EXPORT_SYMBOL(netdev_notice);
EXPORT_SYMBOL(netdev_info);
EXPORT_SYMBOL(netdev_drivername);
EXPORT_SYMBOL(netif_get_num_default_rss_queues);
EXPORT_SYMBOL(netdev_increment_features);
// The name can be taken in the new namespace, and the pattern passed in is then used to find
// another. Notifiers see the device leave the old namespace and appear in the new one.
EXPORT_SYMBOL(dev_change_net_namespace);
EXPORT_SYMBOL(netif_stacked_transfer_operstate);
// Records which device lies above which, so that loops can be refused: a bridge cannot be placed
// under its own member. A device has at most one master.
EXPORT_SYMBOL(netdev_upper_dev_link);
EXPORT_SYMBOL(netdev_master_upper_dev_link);
EXPORT_SYMBOL(netdev_upper_dev_unlink);
EXPORT_SYMBOL(netdev_has_upper_dev);
EXPORT_SYMBOL(netdev_has_any_upper_dev);
EXPORT_SYMBOL(netdev_master_upper_dev_get);
EXPORT_SYMBOL(netdev_master_upper_dev_get_rcu);
EXPORT_SYMBOL(__hw_addr_init);
EXPORT_SYMBOL(__hw_addr_add_ex);
EXPORT_SYMBOL(__hw_addr_del_ex);
EXPORT_SYMBOL(__hw_addr_add_multiple);
EXPORT_SYMBOL(__hw_addr_del_multiple);
EXPORT_SYMBOL(__hw_addr_sync);
EXPORT_SYMBOL(__hw_addr_unsync);
EXPORT_SYMBOL(__hw_addr_flush);
EXPORT_SYMBOL(dev_addr_init);
EXPORT_SYMBOL(dev_addr_flush);
EXPORT_SYMBOL(dev_addr_add);
EXPORT_SYMBOL(dev_addr_del);
EXPORT_SYMBOL(dev_addr_add_multiple);
EXPORT_SYMBOL(dev_addr_del_multiple);
// Addresses are counted, so one added twice is removed by the second delete. The excl form refuses
// a duplicate with -EEXIST instead.
EXPORT_SYMBOL(dev_uc_add);
EXPORT_SYMBOL(dev_uc_add_excl);
EXPORT_SYMBOL(dev_uc_del);
// Copies the addresses of an upper device to a lower one and remembers which are there already.
// The unsync call takes away just those.
EXPORT_SYMBOL(dev_uc_sync);
EXPORT_SYMBOL(dev_uc_unsync);
EXPORT_SYMBOL(dev_uc_flush);
EXPORT_SYMBOL(dev_uc_init);
EXPORT_SYMBOL(dev_mc_add);
EXPORT_SYMBOL(dev_mc_add_global);
EXPORT_SYMBOL(dev_mc_add_excl);
EXPORT_SYMBOL(dev_mc_del);
EXPORT_SYMBOL(dev_mc_del_global);
EXPORT_SYMBOL(dev_mc_sync);
EXPORT_SYMBOL(dev_mc_unsync);
EXPORT_SYMBOL(dev_mc_flush);
EXPORT_SYMBOL(dev_mc_init);
EXPORT_SYMBOL(netdev_boot_setup_check);
EXPORT_SYMBOL(netdev_boot_base);
EXPORT_SYMBOL(linkwatch_fire_event);
EXPORT_SYMBOL(netif_dormant_on);
EXPORT_SYMBOL(netif_dormant_off);
EXPORT_SYMBOL(netdev_class_create_file);
EXPORT_SYMBOL(netdev_class_remove_file);
EXPORT_SYMBOL(default_ethtool_ops);
// This lock orders all changes to devices, addresses and routes. Notifiers run with it held, so
// they must not take it again, and code that waits for such a callback must not hold it either.
EXPORT_SYMBOL(rtnl_lock);
EXPORT_SYMBOL(rtnl_unlock);
EXPORT_SYMBOL(rtnl_trylock);
EXPORT_SYMBOL(rtnl_is_locked);
EXPORT_SYMBOL(rtnl_assert_failed);
EXPORT_SYMBOL(__ethtool_get_settings);
// Reports the carrier state that the driver keeps up to date with netif_carrier_on and
// netif_carrier_off, so it suits a driver that follows its link.
EXPORT_SYMBOL(ethtool_op_get_link);
EXPORT_SYMBOL(ethtool_op_get_ts_info);
EXPORT_SYMBOL(netdev_set_default_ethtool_ops);
/* Interface requests, and the interface listing a protocol family adds to. */
#include <qarno/if.h>
EXPORT_SYMBOL(dev_ioctl);
EXPORT_SYMBOL(register_gifconf);
/* Queueing disciplines and Ethernet framing for network drivers and disciplines loaded as modules. */
#include <net/sch_generic.h>
#include <qarno/etherdevice.h>
EXPORT_SYMBOL(noop_qdisc);
EXPORT_SYMBOL(pfifo_fast_ops);
EXPORT_SYMBOL(qdisc_create_dflt);
EXPORT_SYMBOL(qdisc_destroy);
EXPORT_SYMBOL(qdisc_reset);
EXPORT_SYMBOL(dev_graft_qdisc);
// The time of the last transmission, over all queues, which the watchdog compares with its limit.
// A device with no free-running transmit completion would otherwise look stuck.
EXPORT_SYMBOL(dev_trans_start);
EXPORT_SYMBOL(dev_activate);
EXPORT_SYMBOL(dev_deactivate);
// Carrier changes are passed on later by the link watch, which starts or stops the queues.
// Repeating the same state does nothing, so a driver may report it from each poll.
EXPORT_SYMBOL(netif_carrier_on);
EXPORT_SYMBOL(netif_carrier_off);
EXPORT_SYMBOL(__qdisc_run);
EXPORT_SYMBOL(psched_ratecfg_precompute);
EXPORT_SYMBOL(eth_header);
EXPORT_SYMBOL(eth_header_parse);
EXPORT_SYMBOL(eth_rebuild_header);
EXPORT_SYMBOL(eth_header_cache);
EXPORT_SYMBOL(eth_header_cache_update);
EXPORT_SYMBOL(eth_header_ops);
// Sets the protocol from the header, marks packets meant for others and pulls the 14 bytes of
// Ethernet header. It also records the device. The call comes before the packet is handed up, and
// just once.
EXPORT_SYMBOL(eth_type_trans);
EXPORT_SYMBOL(ether_setup);
EXPORT_SYMBOL(alloc_etherdev_mqs);
// Changing an address has two steps: the first checks that the address is valid and that the
// device may change it, the second stores it. A driver programs its hardware in between and can
// still fail there.
EXPORT_SYMBOL(eth_prepare_mac_addr_change);
EXPORT_SYMBOL(eth_commit_mac_addr_change);
EXPORT_SYMBOL(eth_mac_addr);
EXPORT_SYMBOL(eth_change_mtu);
EXPORT_SYMBOL(eth_validate_addr);
EXPORT_SYMBOL(sysfs_format_mac);

/* The transmit path and device state changes, for network drivers. */
#include <qarno/netif.h>
EXPORT_SYMBOL(dev_forward_skb);
// The packet is used up whatever the result, so the caller does not free it after an error.
// Interrupts must be enabled, as releasing the lower-half lock may run receive work.
EXPORT_SYMBOL(dev_queue_xmit);
EXPORT_SYMBOL(netif_skb_features);
// Completes in software a checksum that the device cannot do. The data may have to be made private
// first, so it can fail, and header pointers taken earlier are no longer valid.
EXPORT_SYMBOL(skb_checksum_help);
EXPORT_SYMBOL(skb_mac_gso_segment);
EXPORT_SYMBOL(__skb_gso_segment);
EXPORT_SYMBOL(__netif_schedule);
// A driver stops its queue when the ring is nearly full and wakes it when space returns. It checks
// for room again after stopping, as the completion that would have woken it may have come just
// before.
EXPORT_SYMBOL(netif_tx_wake_queue);
EXPORT_SYMBOL(netif_tx_start_all_queues);
EXPORT_SYMBOL(netif_tx_stop_all_queues);
EXPORT_SYMBOL(netif_tx_wake_all_queues);
EXPORT_SYMBOL(dev_kfree_skb_irq);
// Chooses by context: from interrupt context the buffer is put aside and freed later, because a
// destructor may need locks that are unsuitable there.
EXPORT_SYMBOL(dev_kfree_skb_any);
EXPORT_SYMBOL(dev_loopback_xmit);
EXPORT_SYMBOL(netif_set_real_num_tx_queues);
EXPORT_SYMBOL(netif_device_detach);
// Detaching marks the device absent and stops its queues, for the time of a suspend. Attaching
// starts them again if it is running, so the hardware must be ready by then.
EXPORT_SYMBOL(netif_device_attach);
EXPORT_SYMBOL(dev_open);
EXPORT_SYMBOL(dev_close);
EXPORT_SYMBOL(dev_change_flags);
EXPORT_SYMBOL(dev_get_flags);
// The setting is counted: two users that each add 1 keep the mode on until both have given -1.
// Setting the flag directly in the device would upset that count.
EXPORT_SYMBOL(dev_set_promiscuity);
EXPORT_SYMBOL(dev_set_allmulti);
EXPORT_SYMBOL(dev_set_mtu);
EXPORT_SYMBOL(dev_set_mac_address);
EXPORT_SYMBOL(dev_set_group);
EXPORT_SYMBOL(netdev_state_change);
EXPORT_SYMBOL(netdev_features_change);
EXPORT_SYMBOL(netdev_notify_peers);
EXPORT_SYMBOL(netdev_update_features);
EXPORT_SYMBOL(netdev_change_features);
EXPORT_SYMBOL(dev_disable_lro);
EXPORT_SYMBOL(dev_get_stats);
EXPORT_SYMBOL(netdev_stats_to_stats64);
/* The MII PHY library, for network drivers. */
#include <qarno/mii.h>
EXPORT_SYMBOL(mii_ethtool_gset);
EXPORT_SYMBOL(mii_ethtool_sset);
EXPORT_SYMBOL(mii_nway_restart);
// The status register latches a lost link until it is read, so it is read twice and the second
// value is the current state.
EXPORT_SYMBOL(mii_link_ok);
EXPORT_SYMBOL(mii_check_link);
EXPORT_SYMBOL(mii_check_gmii_support);
EXPORT_SYMBOL(mii_check_media);
EXPORT_SYMBOL(generic_mii_ioctl);
/* The chip's Ethernet MAC: its interface and raw sends on its ring. */
#include <qarno/bcmemac.h>
EXPORT_SYMBOL(bcmemac_get_device);
EXPORT_SYMBOL(bcmemac_get_free_txdesc);
// The three sending calls take descriptors from the ring that bcmemac_get_free_txdesc reports on,
// so the free count is read before frames are built.
EXPORT_SYMBOL(bcmemac_xmit_check);
EXPORT_SYMBOL(bcmemac_xmit_fragment);
EXPORT_SYMBOL(bcmemac_xmit_multibuf);

/* Neighbours, ARP, interface addresses and the peer store, for network drivers and protocols loaded as modules. */
#include <net/arp.h>
#include <net/inetdevice.h>
#include <net/neighbour.h>
#include <net/inetpeer.h>
EXPORT_SYMBOL(neigh_table_init);
EXPORT_SYMBOL(neigh_table_clear);
EXPORT_SYMBOL(neigh_lookup);
// Each entry found or created has a reference, released with neigh_release. A new entry has no
// hardware address yet; the first packet starts the resolution and waits in the entry's queue.
EXPORT_SYMBOL(neigh_lookup_nodev);
EXPORT_SYMBOL(__neigh_create);
EXPORT_SYMBOL(neigh_destroy);
// Flags say whether an existing address may be replaced and whether the change is made by the
// administrator. Without the override flag a differing address does not displace one that is still
// considered good.
EXPORT_SYMBOL(neigh_update);
EXPORT_SYMBOL(neigh_event_ns);
EXPORT_SYMBOL(__neigh_event_send);
EXPORT_SYMBOL(neigh_changeaddr);
EXPORT_SYMBOL(neigh_ifdown);
EXPORT_SYMBOL(neigh_for_each);
EXPORT_SYMBOL(__neigh_for_each_release);
// This output function resolves the address if necessary and fills in the header. The connected
// one leaves the check out and is used while the neighbour is known to be reachable.
EXPORT_SYMBOL(neigh_resolve_output);
EXPORT_SYMBOL(neigh_connected_output);
EXPORT_SYMBOL(neigh_compat_output);
EXPORT_SYMBOL(neigh_direct_output);
EXPORT_SYMBOL(neigh_hh_output);
EXPORT_SYMBOL(neigh_parms_alloc);
// The parameter set is counted and read without a lock, so its memory is freed after a grace
// period and after the last entry has let go of it.
EXPORT_SYMBOL(neigh_parms_release);
EXPORT_SYMBOL(neigh_parms_destroy);
EXPORT_SYMBOL(neigh_rand_reach_time);
EXPORT_SYMBOL(pneigh_lookup);
EXPORT_SYMBOL(__pneigh_lookup);
EXPORT_SYMBOL(pneigh_enqueue);
EXPORT_SYMBOL(pneigh_delete);
EXPORT_SYMBOL(neigh_seq_start);
EXPORT_SYMBOL(neigh_seq_next);
EXPORT_SYMBOL(neigh_seq_stop);
EXPORT_SYMBOL(neigh_sysctl_register);
EXPORT_SYMBOL(neigh_sysctl_unregister);
EXPORT_SYMBOL(arp_tbl);
EXPORT_SYMBOL(arp_create);
EXPORT_SYMBOL(arp_xmit);
// Builds and sends a request or a reply in one call. A null hardware target means a broadcast.
// arp_create and arp_xmit are its two halves, for a caller that changes the packet in between.
EXPORT_SYMBOL(arp_send);
EXPORT_SYMBOL(arp_find);
EXPORT_SYMBOL(in_dev_get);
EXPORT_SYMBOL(in_dev_finish_destroy);
EXPORT_SYMBOL(inetdev_by_index);
EXPORT_SYMBOL(__ip_dev_find);
// Chooses a source address on the device that fits the destination and scope. If the device has
// none, other interfaces are tried, and 0 means that nothing suitable was found.
EXPORT_SYMBOL(inet_select_addr);
EXPORT_SYMBOL(inet_confirm_addr);
EXPORT_SYMBOL(register_inetaddr_notifier);
EXPORT_SYMBOL(unregister_inetaddr_notifier);
EXPORT_SYMBOL(inetpeer_invalidate_family);

/* Segmentation, receive merging and error-queue reports, keyed numbers, statistics dumps and rate estimators. */
#include <net/gen_stats.h>
#include <net/request_sock.h>
#include <net/secure_seq.h>
// One large packet is cut into a list of frames. With 3000 bytes of payload and a segment size of
// 1448 there are three: 1448, 1448 and 104. Each has a copy of the headers, and the caller
// corrects lengths and checksums.
EXPORT_SYMBOL(skb_segment);
EXPORT_SYMBOL(skb_gro_receive);
EXPORT_SYMBOL(__skb_warn_lro_forwarding);
EXPORT_SYMBOL(sock_queue_err_skb);
EXPORT_SYMBOL(skb_tstamp_tx);
EXPORT_SYMBOL(skb_complete_wifi_ack);
EXPORT_SYMBOL(napi_gro_receive);
EXPORT_SYMBOL(napi_get_frags);
EXPORT_SYMBOL(napi_gro_frags);
// Merged packets are held back for a while in the hope of more. The poll's completion flushes
// them; a driver that ends a burst otherwise would leave them waiting.
EXPORT_SYMBOL(napi_gro_flush);
EXPORT_SYMBOL(dev_add_offload);
EXPORT_SYMBOL(__dev_remove_offload);
EXPORT_SYMBOL(dev_remove_offload);
EXPORT_SYMBOL(secure_ipv4_port_ephemeral);
EXPORT_SYMBOL(secure_ipv6_port_ephemeral);
EXPORT_SYMBOL(secure_tcpv6_sequence_number);
EXPORT_SYMBOL(sysctl_max_syn_backlog);
EXPORT_SYMBOL(gnet_stats_start_copy_compat);
EXPORT_SYMBOL(gnet_stats_start_copy);
EXPORT_SYMBOL(gnet_stats_copy_basic);
EXPORT_SYMBOL(gnet_stats_copy_rate_est);
EXPORT_SYMBOL(gnet_stats_copy_queue);
EXPORT_SYMBOL(gnet_stats_copy_app);
EXPORT_SYMBOL(gnet_stats_finish_copy);
EXPORT_SYMBOL(gen_new_estimator);
// Waits for no running timer in the caller, but the estimator is not used once a grace period has
// passed. Its statistics must therefore not be freed immediately.
EXPORT_SYMBOL(gen_kill_estimator);
EXPORT_SYMBOL(gen_replace_estimator);
EXPORT_SYMBOL(gen_estimator_active);

/* DVB network interfaces, for receiver drivers. */
#include <qarno/dvb_net.h>
EXPORT_SYMBOL(dvb_net_init);
EXPORT_SYMBOL(dvb_net_release);

/* What the PCM layer offers sound drivers: devices, the configuration space and its rules, stopping a stream. */
#include <qarno/sound/pcm.h>
EXPORT_SYMBOL(snd_pcm_new);
EXPORT_SYMBOL(snd_pcm_new_internal);
EXPORT_SYMBOL(snd_pcm_new_stream);
// The callback is told of each device that exists and later of each new one, so a module loaded
// late misses nothing. The same call with the other argument value removes it.
EXPORT_SYMBOL(snd_pcm_notify);
EXPORT_SYMBOL(snd_pcm_format_name);
// Called with the stream lock held, mostly from the period-elapsed path, to put a running stream
// in the given state, such as an underrun. In other states it does nothing.
EXPORT_SYMBOL(snd_pcm_stop);
EXPORT_SYMBOL(snd_pcm_hw_refine);
// An interval is narrowed by another: 8000 to 48000 with 44100 to 96000 leaves 44100 to 48000. The
// result is 1 when it changed, 0 when not, and -EINVAL when nothing is left.
EXPORT_SYMBOL(snd_interval_refine);
EXPORT_SYMBOL(snd_interval_ratnum);
EXPORT_SYMBOL(snd_interval_list);
// A rule computes the range of one parameter from others and lists those it depends on. Rules run
// again until nothing changes, so each may just narrow its parameter and never widen it.
EXPORT_SYMBOL(snd_pcm_hw_rule_add);
EXPORT_SYMBOL(snd_pcm_hw_constraint_integer);
EXPORT_SYMBOL(snd_pcm_hw_constraint_minmax);
EXPORT_SYMBOL(snd_pcm_hw_constraint_mask);
EXPORT_SYMBOL(snd_pcm_hw_constraint_mask64);
EXPORT_SYMBOL(snd_pcm_hw_constraint_list);
EXPORT_SYMBOL(snd_pcm_hw_constraint_ratnums);
EXPORT_SYMBOL(snd_pcm_hw_constraint_ratdens);
EXPORT_SYMBOL(snd_pcm_hw_constraint_msbits);
EXPORT_SYMBOL(snd_pcm_hw_constraint_step);
// Allows powers of two: for a period size between 100 and 1000 there remain 128, 256 and 512.
// Constraints are added in the open function, before the application chooses.
EXPORT_SYMBOL(snd_pcm_hw_constraint_pow2);
EXPORT_SYMBOL(snd_pcm_hw_rule_noresample);
EXPORT_SYMBOL(_snd_pcm_hw_params_any);
EXPORT_SYMBOL(_snd_pcm_hw_param_setempty);
EXPORT_SYMBOL(snd_pcm_hw_param_value);
EXPORT_SYMBOL(snd_pcm_hw_param_first);
EXPORT_SYMBOL(snd_pcm_hw_param_last);
EXPORT_SYMBOL(_snd_pcm_hw_param_last);
EXPORT_SYMBOL(snd_pcm_hw_params_choose);
/* The sequencer: kernel clients, their ports and events, and the sequencer devices of cards. */
EXPORT_SYMBOL(snd_seq_create_kernel_client);
EXPORT_SYMBOL(snd_seq_delete_kernel_client);
// Enqueueing places an event in the queue for its time, and dispatch delivers it at once and may
// be used in atomic context if the caller says so. The blocking form waits for room in the
// client's pool.
EXPORT_SYMBOL(snd_seq_kernel_client_enqueue);
EXPORT_SYMBOL(snd_seq_kernel_client_enqueue_blocking);
EXPORT_SYMBOL(snd_seq_kernel_client_dispatch);
EXPORT_SYMBOL(snd_seq_kernel_client_ctl);
EXPORT_SYMBOL(snd_seq_kernel_client_write_poll);
EXPORT_SYMBOL(snd_seq_set_queue_tempo);
EXPORT_SYMBOL(snd_seq_dump_var_event);
// An event can carry a longer message outside its fixed part, in kernel or user memory or in
// chained cells. This copies it into one buffer and pads to the given size.
EXPORT_SYMBOL(snd_seq_expand_var_event);
EXPORT_SYMBOL(snd_seq_event_port_attach);
EXPORT_SYMBOL(snd_seq_event_port_detach);
EXPORT_SYMBOL(snd_seq_device_new);
EXPORT_SYMBOL(snd_seq_device_register_driver);
EXPORT_SYMBOL(snd_seq_device_unregister_driver);
EXPORT_SYMBOL(snd_seq_device_load_drivers);
EXPORT_SYMBOL(snd_seq_autoload_lock);
EXPORT_SYMBOL(snd_seq_autoload_unlock);

/* Netlink for kernel services in modules: attributes, messages, delivery, dumps, generic families. */
#include <net/genetlink.h>
#include <net/netlink.h>
/* The link messages' policy; <net/rtnetlink.h> is not included, its rtattr being the crypto layer's too. */
extern const nla_policy ifla_policy[];
// The same tables serve whoever parses link messages, so a module checks its attributes as the
// core does. The type is an object, and its declaration stands above because no header in this
// list offers it.
EXPORT_SYMBOL(ifla_policy);
/* Link kinds from modules: the calls that set up their devices (the registries export beside them). */
struct ifinfomsg;
// These names are declared in advance because the prototypes below refer to them through pointers,
// which does not need their contents.
struct rtnl_link_ops;
// The namespace comes from an attribute of the message if one is present, and otherwise it is the
// source namespace. It is returned with a reference, or as an error pointer.
net *rtnl_link_get_net(net *src_net, nlattr *tb[]);
// Makes the device record for a link kind from the message's attributes and does not register it.
// The caller registers it, then calls rtnl_configure_link, which applies the flags and announces
// the device.
net_device *rtnl_create_link(net *net, const char *ifname, const rtnl_link_ops *ops, nlattr *tb[]);
int rtnl_configure_link(net_device *dev, const ifinfomsg *ifm);
EXPORT_SYMBOL(rtnl_link_get_net);
EXPORT_SYMBOL(rtnl_create_link);
EXPORT_SYMBOL(rtnl_configure_link);
EXPORT_SYMBOL(nla_validate);
// Attributes are put into an array by type, and a later one replaces an earlier one of the same
// type. The array needs one element more than the highest type. Types above it are skipped, so
// newer senders still work.
EXPORT_SYMBOL(nla_parse);
EXPORT_SYMBOL(nla_find);
EXPORT_SYMBOL(nla_policy_len);
// Copies text that need not be terminated in the message and terminates it in the buffer. The
// result is the length of the source, so cutting is found as with strlcpy.
EXPORT_SYMBOL(nla_strlcpy);
EXPORT_SYMBOL(nla_memcpy);
EXPORT_SYMBOL(nla_memcmp);
EXPORT_SYMBOL(nla_strcmp);
EXPORT_SYMBOL(__nla_reserve);
EXPORT_SYMBOL(nla_reserve);
EXPORT_SYMBOL(__nla_reserve_nohdr);
EXPORT_SYMBOL(nla_reserve_nohdr);
EXPORT_SYMBOL(__nla_put);
// A length of 5 occupies 12 bytes: 4 of header, 5 of data and 3 of padding. When the message has
// no room, -EMSGSIZE is returned and nothing is added, so the caller cancels the message.
EXPORT_SYMBOL(nla_put);
EXPORT_SYMBOL(__nla_put_nohdr);
EXPORT_SYMBOL(nla_put_nohdr);
EXPORT_SYMBOL(nla_append);
EXPORT_SYMBOL(__nlmsg_put);
EXPORT_SYMBOL(__netlink_kernel_create);
EXPORT_SYMBOL(netlink_kernel_release);
EXPORT_SYMBOL(netlink_change_ngroups);
EXPORT_SYMBOL(netlink_clear_multicast_users);
EXPORT_SYMBOL(netlink_has_listeners);
// The message is used up in any case. A listener whose buffer is full makes the sender wait,
// unless it asked not to, and a missing listener gives -ECONNREFUSED.
EXPORT_SYMBOL(netlink_unicast);
EXPORT_SYMBOL(netlink_broadcast_filtered);
// Reaches each member of the group, with one copy for each as needed. With no member the result is
// -ESRCH, which is usually no error for a notification.
EXPORT_SYMBOL(netlink_broadcast);
EXPORT_SYMBOL(nlmsg_notify);
EXPORT_SYMBOL(netlink_set_err);
EXPORT_SYMBOL(netlink_rcv_skb);
EXPORT_SYMBOL(netlink_ack);
// The dump function fills one message after another and is called again as the reader makes room.
// It keeps its place in the callback's arguments and ends by returning 0 with nothing added.
EXPORT_SYMBOL(__netlink_dump_start);
EXPORT_SYMBOL(netlink_register_notifier);
EXPORT_SYMBOL(netlink_unregister_notifier);
EXPORT_SYMBOL(netlink_getsockbyfilp);
EXPORT_SYMBOL(netlink_attachskb);
EXPORT_SYMBOL(netlink_sendskb);
EXPORT_SYMBOL(netlink_detachskb);
EXPORT_SYMBOL(genl_register_family);
// Registers the family and its operations together and removes the family again if one operation
// fails. An identifier may be assigned here, so it is read from the family afterwards.
EXPORT_SYMBOL(genl_register_family_with_ops);
EXPORT_SYMBOL(genl_unregister_family);
EXPORT_SYMBOL(genl_register_ops);
EXPORT_SYMBOL(genl_unregister_ops);
EXPORT_SYMBOL(genl_register_mc_group);
EXPORT_SYMBOL(genl_unregister_mc_group);
EXPORT_SYMBOL(genl_lock);
EXPORT_SYMBOL(genl_unlock);
EXPORT_SYMBOL(genlmsg_put);
EXPORT_SYMBOL(genlmsg_unicast);
// The message goes to the group in all namespaces, and a clone is sent to each but the last, which
// gets the original.
EXPORT_SYMBOL(genlmsg_multicast_allns);
EXPORT_SYMBOL(genl_notify);

/* Socket diagnostics: family and INET protocol handlers, for modules that answer for their sockets. */
#include <net/inet_diag.h>
#include <net/sock_diag.h>
EXPORT_SYMBOL(sock_diag_register);
EXPORT_SYMBOL(sock_diag_unregister);
EXPORT_SYMBOL(sock_diag_register_inet_compat);
EXPORT_SYMBOL(sock_diag_unregister_inet_compat);
// The cookie names one socket and not just its address, so that a request made from an older dump
// does not hit a new socket that has taken the same place. A cookie of all ones matches any.
EXPORT_SYMBOL(sock_diag_check_cookie);
EXPORT_SYMBOL(sock_diag_save_cookie);
EXPORT_SYMBOL(sock_diag_put_meminfo);
EXPORT_SYMBOL(inet_diag_register);
EXPORT_SYMBOL(inet_diag_unregister);
EXPORT_SYMBOL(inet_sk_diag_fill);
EXPORT_SYMBOL(inet_diag_dump_icsk);
EXPORT_SYMBOL(inet_diag_dump_one_icsk);
// A small program of comparisons chosen by the requester runs against each socket. It is audited
// when the request arrives, so that its jumps stay inside.
EXPORT_SYMBOL(inet_diag_bc_sk);
EXPORT_SYMBOL(ndo_dflt_fdb_dump);
EXPORT_SYMBOL(ndo_dflt_bridge_getlink);

/* The packet-filter hook core and IPv4's part in it, for filter, logger and queue modules. */
#include <net/icmp.h>
#include <net/ip.h>
#include <qarno/netfilter.h>
#include <qarno/nf_conntrack.h>
EXPORT_SYMBOL(nf_hooks);
EXPORT_SYMBOL(nf_register_hook);
// After unregistering the call waits until no processor is in the hook, so the module's code can
// go. Hooks at one point run in order of priority, smaller numbers first.
EXPORT_SYMBOL(nf_unregister_hook);
EXPORT_SYMBOL(nf_register_hooks);
EXPORT_SYMBOL(nf_unregister_hooks);
// The hooks run until one does not accept. A drop frees the packet, a stolen one belongs to the
// hook, and a queued one comes back later through nf_reinject, so the caller must not touch it in
// these cases.
EXPORT_SYMBOL(nf_hook_slow);
EXPORT_SYMBOL(nf_register_queue_handler);
EXPORT_SYMBOL(nf_unregister_queue_handler);
EXPORT_SYMBOL(nf_reinject);
EXPORT_SYMBOL(nf_afinfo_table);
EXPORT_SYMBOL(nf_register_afinfo);
EXPORT_SYMBOL(nf_unregister_afinfo);
EXPORT_SYMBOL(nf_log_register);
EXPORT_SYMBOL(nf_log_unregister);
EXPORT_SYMBOL(nf_log_bind_pf);
EXPORT_SYMBOL(nf_log_unbind_pf);
EXPORT_SYMBOL(nf_log_packet);
EXPORT_SYMBOL(nf_register_sockopt);
EXPORT_SYMBOL(nf_unregister_sockopt);
EXPORT_SYMBOL(nf_setsockopt);
EXPORT_SYMBOL(nf_getsockopt);
// Data may be shared with a clone, so a target that changes it asks first for the bytes it will
// write. Pointers into the packet are then taken anew.
EXPORT_SYMBOL(skb_make_writable);
EXPORT_SYMBOL(ip_ct_attach);
EXPORT_SYMBOL(nf_ct_destroy);
EXPORT_SYMBOL(nf_ct_attach);
EXPORT_SYMBOL(nf_conntrack_destroy);
EXPORT_SYMBOL(nf_nat_decode_session_hook);
// After a filter has changed addresses or marks, the old route no longer fits. A new one is looked
// up and attached to the packet, with headroom added if the new device needs more.
EXPORT_SYMBOL(ip_route_me_harder);
EXPORT_SYMBOL(nf_ip_checksum);
EXPORT_SYMBOL(nf_ip_checksum_partial);
// Fragments are kept until the packet is complete. Zero means that the packet given is now the
// whole one, and any other result means that it has been taken.
EXPORT_SYMBOL(ip_defrag);
EXPORT_SYMBOL(ip_check_defrag);
/* The reassembly queue manager, for another family's reassembly. */
#include <net/inet_frag.h>
EXPORT_SYMBOL(inet_frags_init);
EXPORT_SYMBOL(inet_frags_fini);
EXPORT_SYMBOL(inet_frags_init_net);
EXPORT_SYMBOL(inet_frags_exit_net);
// Returns the queue for the key, with a reference, or makes a new one. The caller holds the
// table's lock on entry and the function releases it.
EXPORT_SYMBOL(inet_frag_find);
EXPORT_SYMBOL(inet_frag_kill);
EXPORT_SYMBOL(inet_frag_destroy);
// When a namespace's fragments exceed the upper limit, the least recently used queues are dropped
// until the lower limit is reached.
EXPORT_SYMBOL(inet_frag_evictor);
EXPORT_SYMBOL(inet_frag_maybe_warn_overflow);
/* IPv4 output, for tunnel, filter-target and transport modules. */
EXPORT_SYMBOL(ip_send_check);
// The header's length and checksum are set and the packet passes the output hook. The version
// without underscores then also sends it, when the hook accepted.
EXPORT_SYMBOL(__ip_local_out);
EXPORT_SYMBOL(ip_local_out);
EXPORT_SYMBOL(ip_queue_xmit);
EXPORT_SYMBOL(ip_build_and_send_pkt);
// With a don't-fragment packet too large for the device, an ICMP message goes back and the result
// is an error. Otherwise pieces carry multiples of 8 bytes: with an MTU of 1500 and a 20-byte
// header each has up to 1480.
EXPORT_SYMBOL(ip_fragment);
EXPORT_SYMBOL(sysctl_ip_default_ttl);
EXPORT_SYMBOL(icmp_send);
/* IPv4's protocol and offload tables, which a transform-type or tunnel module joins for its protocol. */
EXPORT_SYMBOL(inet_add_protocol);
// The entry to be removed must be the one registered, or an error is returned. The removal waits
// for the receive path, so the handler may be unloaded afterwards.
EXPORT_SYMBOL(inet_del_protocol);
EXPORT_SYMBOL(inet_add_offload);
EXPORT_SYMBOL(inet_del_offload);
/* Behind rt_tos2priority, which a tunnel or queueing module inlines. */
EXPORT_SYMBOL(ip_tos2prio);
/* IPv4 routes: the lookups a tunnel, bonding or filter module makes for its packets, and their release. */
#include <net/route.h>
// The route is attached without a reference, which is valid within the RCU section of the receive
// path. A packet put on a queue needs the form that takes one.
EXPORT_SYMBOL(ip_route_input_noref);
EXPORT_SYMBOL(ip_route_input);
EXPORT_SYMBOL(__ip_route_output_key);
// A failed look-up gives an error pointer, not null. The route returned is counted and is released
// with ip_rt_put. If policies apply to the flow the result can be a transformed route.
EXPORT_SYMBOL(ip_route_output_flow);
EXPORT_SYMBOL(ip_rt_put);
EXPORT_SYMBOL(rt_cache_flush);

/* TCP's memory pressure, which congestion-control and protocol modules read. */
#include <net/tcp.h>
EXPORT_SYMBOL(tcp_memory_pressure);
/* TCP's segment building, MSS, timers and offloads, for a transport module over another family. */
EXPORT_SYMBOL(tcp_select_initial_window);
// The segment size follows from the path's MTU less the headers: 1500 - 20 - 20 = 1460, and 1448
// with the 12 bytes of time stamps.
EXPORT_SYMBOL(tcp_sync_mss);
EXPORT_SYMBOL(tcp_mtup_init);
EXPORT_SYMBOL(tcp_syn_ack_timeout);
EXPORT_SYMBOL(tcp_init_xmit_timers);
EXPORT_SYMBOL(tcp_tso_segment);
EXPORT_SYMBOL(tcp_gro_receive);
EXPORT_SYMBOL(tcp_gro_complete);
EXPORT_SYMBOL(tcp_parse_options);
/* Connection socks: their tables, ports, listening, TIME-WAIT, and the IPv6 side of the tables, for a transport module. */
#include <net/inet6_hashtables.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
EXPORT_SYMBOL(tcp_hashinfo);
EXPORT_SYMBOL(inet_hashinfo_init);
// Looks for a connection with all four of addresses and ports. The listener look-up scores
// candidates instead, so a socket bound to the exact address wins over one bound to any.
EXPORT_SYMBOL(__inet_lookup_established);
EXPORT_SYMBOL(__inet_lookup_listener);
EXPORT_SYMBOL(inet_lookup);
EXPORT_SYMBOL(inet_hash);
EXPORT_SYMBOL(inet_unhash);
EXPORT_SYMBOL(__inet_hash_nolisten);
EXPORT_SYMBOL(inet_put_port);
EXPORT_SYMBOL(__inet_inherit_port);
// Tries ports until the connection is unique, starting from an offset derived from the addresses,
// so that the choice is not the same for everyone. It gives -EADDRNOTAVAIL when the range is used
// up.
EXPORT_SYMBOL(__inet_hash_connect);
EXPORT_SYMBOL(inet_hash_connect);
EXPORT_SYMBOL(__inet_check_established);
EXPORT_SYMBOL(inet_bind_bucket_create);
EXPORT_SYMBOL(inet_bind_bucket_destroy);
EXPORT_SYMBOL(inet_bind_hash);
EXPORT_SYMBOL(inet_ehash_secret);
EXPORT_SYMBOL(inet_get_local_port_range);
EXPORT_SYMBOL(sysctl_local_reserved_ports);
// The entry may be a full socket or a TIME-WAIT one, which are freed in different ways. This looks
// at the state and does what fits.
EXPORT_SYMBOL(sock_gen_put);
EXPORT_SYMBOL(inet_csk_get_port);
EXPORT_SYMBOL(inet_csk_bind_conflict);
EXPORT_SYMBOL(inet_csk_listen_start);
EXPORT_SYMBOL(inet_csk_listen_stop);
// Takes a finished connection from the listener's queue, or waits for one unless the call must not
// block. It returns null and stores the error through its argument.
EXPORT_SYMBOL(inet_csk_accept);
EXPORT_SYMBOL(inet_csk_reqsk_queue_hash_add);
// Called from the listener's timer: unanswered requests are sent again or dropped, and the fuller
// the queue is, the sooner the older ones go.
EXPORT_SYMBOL(inet_csk_reqsk_queue_prune);
EXPORT_SYMBOL(inet_csk_reqsk_queue_drop);
EXPORT_SYMBOL(inet_csk_search_req);
EXPORT_SYMBOL(inet_csk_reqsk_queue_added);
EXPORT_SYMBOL(inet_csk_reqsk_queue_add);
EXPORT_SYMBOL(inet_csk_reqsk_queue_unlink);
EXPORT_SYMBOL(inet_csk_reqsk_queue_removed);
EXPORT_SYMBOL(inet_csk_reset_xmit_timer);
EXPORT_SYMBOL(inet_csk_clear_xmit_timer);
EXPORT_SYMBOL(inet_rtx_syn_ack);
EXPORT_SYMBOL(inet_csk_route_req);
EXPORT_SYMBOL(inet_csk_route_child_sock);
EXPORT_SYMBOL(inet_csk_clone_lock);
EXPORT_SYMBOL(inet_csk_destroy_sock);
// For a child socket that could not be completed: it is marked so that the following forced close
// accounts for it properly. It also releases the child's lock.
EXPORT_SYMBOL(inet_csk_prepare_forced_close);
EXPORT_SYMBOL(inet_csk_init_xmit_timers);
EXPORT_SYMBOL(inet_csk_clear_xmit_timers);
EXPORT_SYMBOL(inet_csk_reset_keepalive_timer);
EXPORT_SYMBOL(inet_csk_delete_keepalive_timer);
EXPORT_SYMBOL(inet_csk_update_pmtu);
EXPORT_SYMBOL(inet_csk_addr2sockaddr);
EXPORT_SYMBOL(tcp_death_row);
EXPORT_SYMBOL(inet_twsk_alloc);
// The new entry is hashed before the old socket leaves the table, so that a segment arriving in
// between finds one or the other.
EXPORT_SYMBOL(__inet_twsk_hashdance);
EXPORT_SYMBOL(inet_twsk_schedule);
EXPORT_SYMBOL(inet_twsk_deschedule);
EXPORT_SYMBOL(inet_twsk_put);
EXPORT_SYMBOL(inet_twsk_purge);
EXPORT_SYMBOL(tcp_timewait_state_process);
EXPORT_SYMBOL(tcp_twsk_unique);
EXPORT_SYMBOL(__inet6_hash);
EXPORT_SYMBOL(__inet6_lookup_established);
EXPORT_SYMBOL(inet6_lookup_listener);
EXPORT_SYMBOL(inet6_lookup);
EXPORT_SYMBOL(inet6_hash_connect);
EXPORT_SYMBOL(inet6_ehashfn);
/* UDP's tables, ports, sending and options, for a datagram transport module over another family, tunnels and filters. */
#include <net/udp.h>
EXPORT_SYMBOL(udp_table);
EXPORT_SYMBOL(udplite_table);
EXPORT_SYMBOL(udp_lib_get_port);
EXPORT_SYMBOL(udp_lib_rehash);
EXPORT_SYMBOL(udp_lib_unhash);
EXPORT_SYMBOL(udp_lib_hash);
EXPORT_SYMBOL(udp_lib_close);
EXPORT_SYMBOL(ipv4_rcv_saddr_equal);
// Sockets are scored by how closely they match, with an exact address, peer and device counting
// more. The one found has a reference, which the caller returns.
EXPORT_SYMBOL(__udp4_lib_lookup);
EXPORT_SYMBOL(udp4_lib_lookup);
EXPORT_SYMBOL(udp_prot);
EXPORT_SYMBOL(udplite_prot);
EXPORT_SYMBOL(udp_memory_allocated);
EXPORT_SYMBOL(sysctl_udp_mem);
EXPORT_SYMBOL(sysctl_udp_rmem_min);
EXPORT_SYMBOL(sysctl_udp_wmem_min);
EXPORT_SYMBOL(udp_sendmsg);
EXPORT_SYMBOL(udp_sendpage);
// Data corked in several calls goes out as one datagram here. The flush throws it away, which is
// due after an error in the middle.
EXPORT_SYMBOL(udp_push_pending_frames);
EXPORT_SYMBOL(udp_flush_pending_frames);
// The push function is passed in, because switching the cork option off sends what has been
// collected, and that step differs between address families.
EXPORT_SYMBOL(udp_lib_setsockopt);
EXPORT_SYMBOL(udp_lib_getsockopt);
EXPORT_SYMBOL(udp_disconnect);
EXPORT_SYMBOL(udp_destroy_sock);
// Encapsulation receive hooks are looked at once this has been called, which keeps the check out
// of the path of systems that use no tunnels.
EXPORT_SYMBOL(udp_encap_enable);
EXPORT_SYMBOL(ip4_datagram_connect);
EXPORT_SYMBOL(ip4_datagram_release_cb);

/* TCP's congestion control, for algorithms in modules (net/ipv4/tcp_cong.cpp, tcp_rtt.cpp). */
#include <net/tcp.h>
EXPORT_SYMBOL(tcp_register_congestion_control);
EXPORT_SYMBOL(tcp_unregister_congestion_control);
// Grows the window by the segments acknowledged until the threshold is reached, which doubles it
// in each round trip: 2, 4, 8.
EXPORT_SYMBOL(tcp_slow_start);
// Grows it by one segment for a whole window of acknowledgements: with the second argument at 10,
// ten calls add one. A larger argument makes the growth slower.
EXPORT_SYMBOL(tcp_cong_avoid_ai);
EXPORT_SYMBOL(tcp_is_cwnd_limited);
EXPORT_SYMBOL(tcp_reno_cong_avoid);
// Half of the present window, but not less than 2: a window of 10 gives 5 and one of 3 gives 2.
EXPORT_SYMBOL(tcp_reno_ssthresh);
EXPORT_SYMBOL(tcp_reno_min_cwnd);
EXPORT_SYMBOL(tcp_valid_rtt_meas);
EXPORT_SYMBOL(tcp_initialize_rcv_mss);

/* The IPv6 routines an IPv6 protocol module uses (net/ipv6/). */
#include <net/ipv6.h>
EXPORT_SYMBOL(register_inet6addr_notifier);
EXPORT_SYMBOL(unregister_inet6addr_notifier);
EXPORT_SYMBOL(inet6addr_notifier_call_chain);
// Steps over extension headers and returns the offset of the first that is none, or a negative
// number when the packet ends early. The type of that header and the fragment offset are stored
// through the arguments.
EXPORT_SYMBOL(ipv6_skip_exthdr);
EXPORT_SYMBOL(ipv6_find_hdr);
EXPORT_SYMBOL(ipv6_find_tlv);
// Returns the place where a fragment header would be inserted, after the headers that each router
// must see.
EXPORT_SYMBOL(ip6_find_1stfragopt);
EXPORT_SYMBOL(udp6_csum_init);
EXPORT_SYMBOL(csum_ipv6_nofold);
EXPORT_SYMBOL(ipv6_select_ident);
/* IPv6's protocol and offload tables, which a protocol module fills (net/ipv6/protocol.cpp). */
EXPORT_SYMBOL(inet6_protos);
// The table has one slot for each protocol number, and a slot already in use is refused. Removal
// waits for readers.
EXPORT_SYMBOL(inet6_add_protocol);
EXPORT_SYMBOL(inet6_del_protocol);
EXPORT_SYMBOL(inet6_offloads);
EXPORT_SYMBOL(inet6_add_offload);
EXPORT_SYMBOL(inet6_del_offload);
/* The IPsec policy database, its input check and the flow cache, for key managers (net/xfrm/, net/core/flow.cpp). */
#include <net/flow.h>
#include <net/xfrm.h>
EXPORT_SYMBOL(xfrm_cfg_mutex);
EXPORT_SYMBOL(xfrm_policy_alloc);
EXPORT_SYMBOL(xfrm_policy_destroy);
// A policy with the same selector is either replaced or refused, as the caller chooses. A replaced
// one is marked dead and freed when its users have gone.
EXPORT_SYMBOL(xfrm_policy_insert);
EXPORT_SYMBOL(xfrm_policy_bysel_ctx);
EXPORT_SYMBOL(xfrm_policy_byid);
EXPORT_SYMBOL(xfrm_policy_flush);
EXPORT_SYMBOL(xfrm_policy_walk_init);
// The walk can be interrupted and resumed: its record is linked into the list as a place mark. The
// done call must take it out again, or the list keeps a pointer to freed memory.
EXPORT_SYMBOL(xfrm_policy_walk);
EXPORT_SYMBOL(xfrm_policy_walk_done);
EXPORT_SYMBOL(xfrm_policy_delete);
EXPORT_SYMBOL(xfrm_spd_getinfo);
EXPORT_SYMBOL(xfrm_sk_policy_insert);
EXPORT_SYMBOL(__xfrm_sk_clone_policy);
EXPORT_SYMBOL(xfrm_user_policy);
EXPORT_SYMBOL(xfrm_sk_policy_lookup);
EXPORT_SYMBOL(xfrm_policy_lookup);
EXPORT_SYMBOL(xfrm_policy_lookup_bytype);
EXPORT_SYMBOL(xfrm_selector_match);
EXPORT_SYMBOL(__xfrm_decode_session);
// Compares the path the packet took through IPsec with what the policy demands. Without a policy a
// packet is accepted, unless it arrived by a transformation the policy does not know.
EXPORT_SYMBOL(__xfrm_policy_check);
EXPORT_SYMBOL(__xfrm_route_forward);
EXPORT_SYMBOL(flow_cache_genid);
// Cached results are valid for one generation of the policy database. Raising the generation
// number makes the old ones useless without searching for them.
EXPORT_SYMBOL(flow_cache_lookup);
EXPORT_SYMBOL(flow_cache_flush);
EXPORT_SYMBOL(flow_cache_flush_deferred);
/* The IPsec state database, key managers, registries and anti-replay, for key managers, transform types and modes (net/xfrm/). */
#include <net/xfrm.h>
EXPORT_SYMBOL(xfrm_state_alloc);
EXPORT_SYMBOL(xfrm_state_insert);
// Adding refuses a state that already exists, and updating needs one. A key manager makes a
// placeholder with an identifier first and then updates it with the real keys.
EXPORT_SYMBOL(xfrm_state_add);
EXPORT_SYMBOL(xfrm_state_update);
EXPORT_SYMBOL(xfrm_state_delete);
// The plain delete takes the state's lock and this one expects it held. Deleting takes the state
// out of the tables, and the memory lives until the last reference is put.
EXPORT_SYMBOL(__xfrm_state_delete);
EXPORT_SYMBOL(__xfrm_state_destroy);
EXPORT_SYMBOL(xfrm_state_flush);
EXPORT_SYMBOL(xfrm_state_lookup);
EXPORT_SYMBOL(xfrm_state_lookup_byaddr);
EXPORT_SYMBOL(xfrm_stateonly_find);
EXPORT_SYMBOL(xfrm_find_acq);
EXPORT_SYMBOL(xfrm_find_acq_byseq);
EXPORT_SYMBOL(xfrm_get_acqseq);
// Chooses an identifier within the range given that is not in use for the destination. When
// minimum and maximum are equal that one value is tried.
EXPORT_SYMBOL(xfrm_alloc_spi);
EXPORT_SYMBOL(xfrm_state_check_expire);
EXPORT_SYMBOL(xfrm_state_mtu);
EXPORT_SYMBOL(xfrm_state_delete_tunnel);
EXPORT_SYMBOL(xfrm_state_walk_init);
EXPORT_SYMBOL(xfrm_state_walk);
EXPORT_SYMBOL(xfrm_state_walk_done);
EXPORT_SYMBOL(xfrm_sad_getinfo);
EXPORT_SYMBOL(xfrm_register_km);
EXPORT_SYMBOL(xfrm_unregister_km);
EXPORT_SYMBOL(km_policy_notify);
EXPORT_SYMBOL(km_state_notify);
EXPORT_SYMBOL(km_state_expired);
EXPORT_SYMBOL(km_policy_expired);
EXPORT_SYMBOL(km_query);
EXPORT_SYMBOL(km_new_mapping);
EXPORT_SYMBOL(km_report);
EXPORT_SYMBOL(xfrm_state_register_afinfo);
EXPORT_SYMBOL(xfrm_state_unregister_afinfo);
EXPORT_SYMBOL(xfrm_state_get_afinfo);
EXPORT_SYMBOL(xfrm_state_put_afinfo);
EXPORT_SYMBOL(xfrm_register_type);
EXPORT_SYMBOL(xfrm_unregister_type);
EXPORT_SYMBOL(xfrm_register_mode);
EXPORT_SYMBOL(xfrm_unregister_mode);
// Finds the type and mode modules for the state, loading them if needed, and lets the type prepare
// its keys. The state is valid after this and is inserted next.
EXPORT_SYMBOL(xfrm_init_state);
EXPORT_SYMBOL(__xfrm_init_state);
EXPORT_SYMBOL(xfrm_init_replay);
EXPORT_SYMBOL(xfrm_replay_seqhi);

/* The IPsec input and output paths and bundle entries, for transform types, modes and address families (net/xfrm/, net/ipv4/xfrm4_*). */
#include <net/xfrm.h>
// Given a route, it returns the same one when no policy applies or a chain of transformations
// ending in it. The original reference is used up, even on an error.
EXPORT_SYMBOL(xfrm_lookup);
EXPORT_SYMBOL(xfrm_policy_register_afinfo);
EXPORT_SYMBOL(xfrm_policy_unregister_afinfo);
EXPORT_SYMBOL(xfrm_dst_ifdown);
EXPORT_SYMBOL(xfrm_input);
// A transform that works asynchronously returns -EINPROGRESS, and its completion function
// continues the packet here with the result. The packet belongs to the transform in between.
EXPORT_SYMBOL(xfrm_input_resume);
EXPORT_SYMBOL(xfrm_prepare_input);
EXPORT_SYMBOL(xfrm4_rcv);
EXPORT_SYMBOL(xfrm4_rcv_encap);
EXPORT_SYMBOL(xfrm_output);
EXPORT_SYMBOL(xfrm_output_resume);
EXPORT_SYMBOL(xfrm_inner_extract_output);
EXPORT_SYMBOL(xfrm4_prepare_output);
EXPORT_SYMBOL(secpath_dup);
EXPORT_SYMBOL(__secpath_destroy);

/* RF-kill switches, for radio drivers (net/rfkill/). */
#include <net/rfkill.h>
EXPORT_SYMBOL(rfkill_alloc);
// Between alloc and register the driver sets its first state. The set function is called from the
// registration on, and destroy follows unregister.
EXPORT_SYMBOL(rfkill_register);
EXPORT_SYMBOL(rfkill_unregister);
EXPORT_SYMBOL(rfkill_destroy);
EXPORT_SYMBOL(rfkill_pause_polling);
EXPORT_SYMBOL(rfkill_resume_polling);
// The hardware switch is only reported, since software cannot change it. The result says whether
// the radio is blocked by either switch, which is what the driver has to act on.
EXPORT_SYMBOL(rfkill_set_hw_state);
EXPORT_SYMBOL(rfkill_set_sw_state);
EXPORT_SYMBOL(rfkill_init_sw_state);
EXPORT_SYMBOL(rfkill_set_states);
EXPORT_SYMBOL(rfkill_blocked);
EXPORT_SYMBOL(rfkill_set_led_trigger_name);
EXPORT_SYMBOL(rfkill_get_led_trigger_name);

/* The mwifiex core, for its bus-driver modules (drivers/net/wireless/mwifiex/): adding and removing
 * a card, an interface of a role (the calls below that take an interface), the firmware function's
 * start and stop by command, the main process, and the receive, transmit-completion and power-save
 * hand-overs. */
#include <qarno/mwifiex/main.h>
EXPORT_SYMBOL(mwifiex_add_card);
// The bus driver stops its interrupts before it removes the card, as the removal waits for the
// main process and then frees what both work with.
EXPORT_SYMBOL(mwifiex_remove_card);
EXPORT_SYMBOL(mwifiex_get_priv);
EXPORT_SYMBOL(mwifiex_init_shutdown_fw);
// The bus driver calls this after it has noted an interrupt, to have received data, events and
// waiting commands dealt with in one place.
EXPORT_SYMBOL(mwifiex_main_process);
EXPORT_SYMBOL(mwifiex_handle_rx_packet);
EXPORT_SYMBOL(mwifiex_write_data_complete);
EXPORT_SYMBOL(mwifiex_process_sleep_confirm_resp);
EXPORT_SYMBOL(mwifiex_process_hs_config);
/* Wireless extensions, for drivers with handler tables of their own (net/wireless/wext-*.cpp). */
#include <net/iw_handler.h>
EXPORT_SYMBOL(wireless_send_event);
EXPORT_SYMBOL(iw_handler_set_spy);
EXPORT_SYMBOL(iw_handler_get_spy);
EXPORT_SYMBOL(iw_handler_set_thrspy);
EXPORT_SYMBOL(iw_handler_get_thrspy);
EXPORT_SYMBOL(wireless_spy_update);
/* The wireless configuration core, for wireless drivers (net/wireless/). */
#include <net/ieee80211_radiotap.h>
#include <net/wireless.h>
EXPORT_SYMBOL(wiphy_new);
// Bands, cipher suites and interface types are filled in between creating and registering, and are
// checked here. The operations can be called before it returns.
EXPORT_SYMBOL(wiphy_register);
EXPORT_SYMBOL(wiphy_unregister);
EXPORT_SYMBOL(wiphy_free);
EXPORT_SYMBOL(wiphy_rfkill_set_hw_state);
EXPORT_SYMBOL(wiphy_rfkill_start_polling);
EXPORT_SYMBOL(wiphy_rfkill_stop_polling);
EXPORT_SYMBOL(cfg80211_unregister_wdev);
EXPORT_SYMBOL(rfc1042_header);
EXPORT_SYMBOL(bridge_tunnel_header);
// On the 2.4 GHz band channel 1 is 2412 MHz and each further one adds 5, so channel 6 is 2437,
// with channel 14 apart at 2484. On 5 GHz channel 36 is 5180. The band is an argument, because
// channel numbers repeat.
EXPORT_SYMBOL(ieee80211_channel_to_frequency);
EXPORT_SYMBOL(ieee80211_frequency_to_channel);
EXPORT_SYMBOL(__ieee80211_get_channel);
// The length depends on the frame control field: 24 bytes for an ordinary data frame, 26 with the
// quality-of-service field and 30 or 32 when a fourth address is present.
EXPORT_SYMBOL(ieee80211_hdrlen);
EXPORT_SYMBOL(ieee80211_get_hdrlen_from_skb);
EXPORT_SYMBOL(ieee80211_get_mesh_hdrlen);
// Replaces the wireless header by an Ethernet one of 14 bytes and takes away the LLC header where
// it is a known one. Frames it cannot convert give an error and remain with the driver.
EXPORT_SYMBOL(ieee80211_data_to_8023);
EXPORT_SYMBOL(ieee80211_data_from_8023);
EXPORT_SYMBOL(ieee80211_amsdu_to_8023s);
EXPORT_SYMBOL(cfg80211_classify8021d);
EXPORT_SYMBOL(cfg80211_calculate_bitrate);
EXPORT_SYMBOL(ieee80211_get_response_rate);
EXPORT_SYMBOL(ieee80211_set_bitrate_flags);
EXPORT_SYMBOL(ieee80211_get_ratemask);
EXPORT_SYMBOL(cfg80211_get_p2p_attr);
EXPORT_SYMBOL(ieee80211_bss_get_ie);
EXPORT_SYMBOL(ieee80211_radiotap_iterator_init);
EXPORT_SYMBOL(ieee80211_radiotap_iterator_next);
EXPORT_SYMBOL(cfg80211_chandef_create);
EXPORT_SYMBOL(cfg80211_chandef_valid);
EXPORT_SYMBOL(cfg80211_chandef_compatible);
EXPORT_SYMBOL(cfg80211_chandef_usable);
EXPORT_SYMBOL(cfg80211_reg_can_beacon);
EXPORT_SYMBOL(cfg80211_chandef_dfs_required);
EXPORT_SYMBOL(regulatory_hint);
EXPORT_SYMBOL(wiphy_apply_custom_regulatory);
EXPORT_SYMBOL(freq_reg_info);
EXPORT_SYMBOL(cfg80211_supported_cipher_suite);
EXPORT_SYMBOL(cfg80211_find_ie);
EXPORT_SYMBOL(cfg80211_find_vendor_ie);
EXPORT_SYMBOL(cfg80211_inform_bss);
EXPORT_SYMBOL(cfg80211_inform_bss_frame);
// A network found is returned with a reference, which cfg80211_put_bss gives back. A station holds
// it while connected, so that the entry does not expire.
EXPORT_SYMBOL(cfg80211_get_bss);
EXPORT_SYMBOL(cfg80211_ref_bss);
EXPORT_SYMBOL(cfg80211_put_bss);
EXPORT_SYMBOL(cfg80211_unlink_bss);
// Each scan that was accepted needs this call once, with the second argument telling whether it
// was aborted. Without it the core believes the scan is still running and refuses the next.
EXPORT_SYMBOL(cfg80211_scan_done);
EXPORT_SYMBOL(cfg80211_sched_scan_results);
EXPORT_SYMBOL(cfg80211_sched_scan_stopped);
EXPORT_SYMBOL(cfg80211_send_rx_auth);
EXPORT_SYMBOL(cfg80211_send_auth_timeout);
EXPORT_SYMBOL(cfg80211_send_rx_assoc);
EXPORT_SYMBOL(cfg80211_send_assoc_timeout);
EXPORT_SYMBOL(cfg80211_send_deauth);
EXPORT_SYMBOL(__cfg80211_send_deauth);
EXPORT_SYMBOL(cfg80211_send_disassoc);
EXPORT_SYMBOL(__cfg80211_send_disassoc);
EXPORT_SYMBOL(cfg80211_send_unprot_deauth);
EXPORT_SYMBOL(cfg80211_send_unprot_disassoc);
EXPORT_SYMBOL(cfg80211_michael_mic_failure);
EXPORT_SYMBOL(cfg80211_ready_on_channel);
EXPORT_SYMBOL(cfg80211_remain_on_channel_expired);
EXPORT_SYMBOL(cfg80211_new_sta);
EXPORT_SYMBOL(cfg80211_del_sta);
EXPORT_SYMBOL(cfg80211_conn_failed);
EXPORT_SYMBOL(cfg80211_rx_mgmt);
EXPORT_SYMBOL(cfg80211_mgmt_tx_status);
EXPORT_SYMBOL(cfg80211_cqm_rssi_notify);
EXPORT_SYMBOL(cfg80211_cqm_pktloss_notify);
EXPORT_SYMBOL(cfg80211_cqm_txe_notify);
EXPORT_SYMBOL(cfg80211_gtk_rekey_notify);
EXPORT_SYMBOL(cfg80211_pmksa_candidate_notify);
EXPORT_SYMBOL(cfg80211_radar_event);
EXPORT_SYMBOL(cfg80211_cac_event);
// A driver that does its own association reports the outcome here, success as well as failure, and
// reports a later loss with cfg80211_disconnected. The elements passed are copied, so they may be
// temporary.
EXPORT_SYMBOL(cfg80211_connect_result);
EXPORT_SYMBOL(cfg80211_roamed);
EXPORT_SYMBOL(cfg80211_roamed_bss);
EXPORT_SYMBOL(cfg80211_disconnected);
EXPORT_SYMBOL(cfg80211_ibss_joined);
EXPORT_SYMBOL(cfg80211_notify_new_peer_candidate);
EXPORT_SYMBOL(cfg80211_ch_switch_notify);
EXPORT_SYMBOL(cfg80211_rx_spurious_frame);
EXPORT_SYMBOL(cfg80211_rx_unexpected_4addr_frame);
/* The mwifiex core's station requests that its bus-driver modules call (drivers/net/wireless/mwifiex/). */
#include <qarno/mwifiex/main.h>
EXPORT_SYMBOL(mwifiex_deauthenticate);
// Host sleep is asked for and the result awaited before the bus may be suspended. The cancel call
// belongs to resume.
EXPORT_SYMBOL(mwifiex_enable_hs);
EXPORT_SYMBOL(mwifiex_cancel_hs);
EXPORT_SYMBOL(mwifiex_disable_auto_ds);
/* The reports drivers send through vo80211 themselves (net/wireless/vo80211_events.cpp). */
EXPORT_SYMBOL(cfg80211_probe_status);
EXPORT_SYMBOL(cfg80211_tdls_oper_request);
EXPORT_SYMBOL(cfg80211_report_obss_beacon);
EXPORT_SYMBOL(cfg80211_external_auth_request);
/* RPC client transports: the class interface for a transport module, and address conversion (net/sunrpc/). */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xprt.h>
// A transport class is registered with its identifier, and a second with the same one is refused.
// The creating function of a class is chosen by that number.
EXPORT_SYMBOL(xprt_register_transport);
EXPORT_SYMBOL(xprt_unregister_transport);
EXPORT_SYMBOL(xprt_load_transport);
EXPORT_SYMBOL(xprt_alloc);
EXPORT_SYMBOL(xprt_free);
EXPORT_SYMBOL(xprt_get);
EXPORT_SYMBOL(xprt_put);
EXPORT_SYMBOL(xprt_reserve_xprt);
// The cong forms also count requests against the congestion window, as a datagram transport needs.
// Reserve and release have to come from the same family.
EXPORT_SYMBOL(xprt_reserve_xprt_cong);
EXPORT_SYMBOL(xprt_release_xprt);
EXPORT_SYMBOL(xprt_release_xprt_cong);
EXPORT_SYMBOL(xprt_alloc_slot);
EXPORT_SYMBOL(xprt_lock_and_alloc_slot);
EXPORT_SYMBOL(xprt_release_rqst_cong);
EXPORT_SYMBOL(xprt_adjust_cwnd);
EXPORT_SYMBOL(xprt_wait_for_buffer_space);
EXPORT_SYMBOL(xprt_write_space);
EXPORT_SYMBOL(xprt_set_retrans_timeout_def);
EXPORT_SYMBOL(xprt_set_retrans_timeout_rtt);
// The reply handling calls this when the connection has been lost, and waiting tasks are woken
// with -EAGAIN to connect again.
EXPORT_SYMBOL(xprt_disconnect_done);
EXPORT_SYMBOL(xprt_force_disconnect);
EXPORT_SYMBOL(xprt_conditional_disconnect);
// Looks for the request with the transaction number of the reply, under the transport's lock. The
// lock is kept until xprt_complete_rqst, so that the request does not time out and vanish in
// between.
EXPORT_SYMBOL(xprt_lookup_rqst);
EXPORT_SYMBOL(xprt_complete_rqst);
EXPORT_SYMBOL(xprt_wake_pending_tasks);
EXPORT_SYMBOL(rpc_init_rtt);
EXPORT_SYMBOL(rpc_update_rtt);
// The timeout is the smoothed round trip plus its variation, kept in steps scaled by 8 and 4 as in
// TCP. Samples from a repeated request are left out, since it is not known which copy was
// answered.
EXPORT_SYMBOL(rpc_calc_rto);
EXPORT_SYMBOL(xdr_skb_read_bits);
EXPORT_SYMBOL(xdr_partial_copy_from_skb);
EXPORT_SYMBOL(csum_partial_copy_to_xdr);
EXPORT_SYMBOL(xs_swapper);
EXPORT_SYMBOL(xprt_setup_backchannel);
EXPORT_SYMBOL(xprt_destroy_backchannel);
EXPORT_SYMBOL(rpcb_getport_async);
EXPORT_SYMBOL(rpcb_register);
EXPORT_SYMBOL(rpcb_v4_register);
EXPORT_SYMBOL(rpc_pton);
EXPORT_SYMBOL(rpc_ntop);
// The universal address has the port as two decimal numbers after the host: port 2049 is 8.1,
// because 8 * 256 + 1 = 2049.
EXPORT_SYMBOL(rpc_uaddr2sockaddr);
EXPORT_SYMBOL(rpc_sockaddr2uaddr);
/* RPC clients and authentication (net/sunrpc/clnt.cpp, auth*.cpp): for the lock manager and NFS. */
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
EXPORT_SYMBOL(rpc_create);
EXPORT_SYMBOL(rpc_clone_client);
EXPORT_SYMBOL(rpc_clone_client_set_auth);
EXPORT_SYMBOL(rpc_bind_new_program);
// The client's tasks are killed and waited for, then the reference is dropped. rpc_release_client
// just drops it.
EXPORT_SYMBOL(rpc_shutdown_client);
EXPORT_SYMBOL(rpc_release_client);
EXPORT_SYMBOL(rpc_killall_tasks);
EXPORT_SYMBOL(rpc_run_task);
// Sleeps until the answer is there. The async form returns once the task is started and needs
// callbacks, of which the release one is also called when the start fails.
EXPORT_SYMBOL(rpc_call_sync);
EXPORT_SYMBOL(rpc_call_async);
EXPORT_SYMBOL(rpc_call_null);
EXPORT_SYMBOL(rpc_call_start);
// Restarts a finished call from its done function, for instance after the server asked for a
// delay. The prepare form also runs the prepare callback again. False means that the task was
// killed.
EXPORT_SYMBOL(rpc_restart_call);
EXPORT_SYMBOL(rpc_restart_call_prepare);
EXPORT_SYMBOL(rpc_task_reset_client);
EXPORT_SYMBOL(rpc_peeraddr);
EXPORT_SYMBOL(rpc_peeraddr2str);
EXPORT_SYMBOL(rpc_setbufsize);
EXPORT_SYMBOL(rpc_protocol);
EXPORT_SYMBOL(rpc_net_ns);
EXPORT_SYMBOL(rpc_max_payload);
EXPORT_SYMBOL(rpc_get_timeout);
EXPORT_SYMBOL(rpc_force_rebind);
EXPORT_SYMBOL(rpc_localaddr);
EXPORT_SYMBOL(rpcauth_register);
EXPORT_SYMBOL(rpcauth_unregister);
EXPORT_SYMBOL(rpcauth_list_flavors);
EXPORT_SYMBOL(rpcauth_create);
EXPORT_SYMBOL(rpcauth_init_credcache);
EXPORT_SYMBOL(rpcauth_destroy_credcache);
EXPORT_SYMBOL(rpcauth_init_cred);
EXPORT_SYMBOL(rpcauth_lookup_credcache);
EXPORT_SYMBOL(rpcauth_lookupcred);
// A credential found in the cache is counted. With the last put it stays for a while in a list of
// unused ones, where a later look-up can take it up again.
EXPORT_SYMBOL(put_rpccred);
EXPORT_SYMBOL(rpcauth_generic_bind_cred);
EXPORT_SYMBOL(rpc_lookup_cred);
EXPORT_SYMBOL(rpc_lookup_machine_cred);

/* RPC services and their transports, for the lock manager and the NFS callback service (net/sunrpc/). */
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
EXPORT_SYMBOL(svc_create);
EXPORT_SYMBOL(svc_create_pooled);
EXPORT_SYMBOL(svc_destroy);
EXPORT_SYMBOL(svc_prepare_thread);
EXPORT_SYMBOL(svc_exit_thread);
// Threads are started or stopped until the number is right, and 0 stops them all. Calls are to be
// serialised by the service, since each works from the number it finds.
EXPORT_SYMBOL(svc_set_num_threads);
EXPORT_SYMBOL(svc_pool_for_cpu);
EXPORT_SYMBOL(svc_bind);
EXPORT_SYMBOL(svc_rpcb_cleanup);
EXPORT_SYMBOL(svc_shutdown_net);
EXPORT_SYMBOL(svc_process);
EXPORT_SYMBOL(bc_svc_process);
EXPORT_SYMBOL(svc_max_payload);
EXPORT_SYMBOL(svc_reg_xprt_class);
EXPORT_SYMBOL(svc_unreg_xprt_class);
EXPORT_SYMBOL(svc_print_xprts);
EXPORT_SYMBOL(svc_xprt_init);
EXPORT_SYMBOL(svc_create_xprt);
EXPORT_SYMBOL(svc_find_xprt);
EXPORT_SYMBOL(svc_xprt_names);
EXPORT_SYMBOL(svc_xprt_put);
// Puts a transport with work on it to a waiting thread, or on the pool's list when none waits. A
// mark prevents two threads from serving it at once, and svc_xprt_received clears it.
EXPORT_SYMBOL(svc_xprt_enqueue);
EXPORT_SYMBOL(svc_xprt_received);
EXPORT_SYMBOL(svc_wake_up);
EXPORT_SYMBOL(svc_recv);
EXPORT_SYMBOL(svc_send);
EXPORT_SYMBOL(svc_drop);
// The thread states how much room its reply needs, and what was set aside beyond that is given
// back, so that other requests on the connection can begin.
EXPORT_SYMBOL(svc_reserve);
EXPORT_SYMBOL(svc_close_xprt);
EXPORT_SYMBOL(svc_close_net);
EXPORT_SYMBOL(svc_print_addr);
EXPORT_SYMBOL(svc_xprt_copy_addrs);
EXPORT_SYMBOL(svc_pool_stats_open);
EXPORT_SYMBOL(svc_sock_update_bufs);
EXPORT_SYMBOL(svc_addsock);
/* A service thread lets the signal that stops it in. */
EXPORT_SYMBOL(allow_signal);
/* XDR buffers and streams, for the encoders and decoders of RPC programs (net/sunrpc/xdr.cpp). */
#include <net/sunrpc/xdr.h>
EXPORT_SYMBOL(xdr_encode_opaque_fixed);
// Data is preceded by its length and padded to a multiple of four: 5 bytes take 4 + 5 + 3 = 12.
// The fixed form leaves the length out.
EXPORT_SYMBOL(xdr_encode_opaque);
EXPORT_SYMBOL(xdr_encode_string);
EXPORT_SYMBOL(xdr_encode_netobj);
EXPORT_SYMBOL(xdr_decode_netobj);
EXPORT_SYMBOL(xdr_decode_string_inplace);
EXPORT_SYMBOL(xdr_buf_from_iov);
EXPORT_SYMBOL(xdr_inline_pages);
EXPORT_SYMBOL(xdr_write_pages);
EXPORT_SYMBOL(xdr_shift_buf);
// Describes a part of a buffer without copying, so it is valid as long as the original. A range
// beyond the end gives an error.
EXPORT_SYMBOL(xdr_buf_subsegment);
EXPORT_SYMBOL(xdr_buf_trim);
EXPORT_SYMBOL(xdr_terminate_string);
EXPORT_SYMBOL(read_bytes_from_xdr_buf);
EXPORT_SYMBOL(write_bytes_to_xdr_buf);
EXPORT_SYMBOL(xdr_decode_word);
EXPORT_SYMBOL(xdr_encode_word);
EXPORT_SYMBOL(xdr_buf_read_netobj);
EXPORT_SYMBOL(xdr_process_buf);
EXPORT_SYMBOL(_copy_from_pages);
EXPORT_SYMBOL(xdr_encode_array2);
EXPORT_SYMBOL(xdr_decode_array2);
EXPORT_SYMBOL(xdr_init_encode);
// Returns the place for the given number of bytes or null when the buffer is full. Encoders of
// calls have sized it in advance, while replies have to test.
EXPORT_SYMBOL(xdr_reserve_space);
EXPORT_SYMBOL(xdr_init_decode);
EXPORT_SYMBOL(xdr_init_decode_pages);
EXPORT_SYMBOL(xdr_set_scratch_buffer);
// Returns a pointer to the next bytes or null when the message ends before. Bytes that lie across
// two pages are gathered in the scratch buffer, so the next call may overwrite them.
EXPORT_SYMBOL(xdr_inline_decode);
EXPORT_SYMBOL(xdr_stream_pos);
EXPORT_SYMBOL(xdr_read_pages);
EXPORT_SYMBOL(xdr_enter_page);
/* RPC tasks and wait queues, for the lock manager, NFS and transport modules (net/sunrpc/sched.cpp). */
#include <net/sunrpc/sched.h>
EXPORT_SYMBOL(rpc_new_task);
EXPORT_SYMBOL(rpc_execute);
EXPORT_SYMBOL(rpc_exit);
EXPORT_SYMBOL(rpc_exit_task);
EXPORT_SYMBOL(rpc_prepare_task);
// The last put frees the task and calls its release function. The async form leaves that to a work
// queue, for callers that may not wait in the release.
EXPORT_SYMBOL(rpc_put_task);
EXPORT_SYMBOL(rpc_put_task_async);
EXPORT_SYMBOL(__rpc_wait_for_completion_task);
EXPORT_SYMBOL(rpc_release_calldata);
EXPORT_SYMBOL(rpc_init_wait_queue);
EXPORT_SYMBOL(rpc_init_priority_wait_queue);
EXPORT_SYMBOL(rpc_destroy_wait_queue);
// The task is put to sleep from its own action function, and the function named here runs when it
// wakes. With a timeout set, the status is -ETIMEDOUT if nobody woke it.
EXPORT_SYMBOL(rpc_sleep_on);
EXPORT_SYMBOL(rpc_sleep_on_priority);
EXPORT_SYMBOL(rpc_wake_up_queued_task);
EXPORT_SYMBOL(rpc_wake_up_first);
EXPORT_SYMBOL(rpc_wake_up_next);
EXPORT_SYMBOL(rpc_wake_up);
EXPORT_SYMBOL(rpc_wake_up_status);
EXPORT_SYMBOL(rpc_delay);
// Memory for a call and its reply is taken in one piece. For a task that helps to write out pages
// it may not wait for memory, so failure is answered by a delay and a second try.
EXPORT_SYMBOL(rpc_malloc);
EXPORT_SYMBOL(rpc_free);
EXPORT_SYMBOL(rpciod_up);
EXPORT_SYMBOL(rpciod_down);
/* RPC statistics and /proc/net/rpc (net/sunrpc/stats.cpp). */
#include <net/sunrpc/stats.h>
EXPORT_SYMBOL(rpc_alloc_iostats);
EXPORT_SYMBOL(rpc_free_iostats);
// Adds the finished task's times and sizes to the counters of its procedure. It is called before
// the task's request is released, as it reads from it.
EXPORT_SYMBOL(rpc_count_iostats);
EXPORT_SYMBOL(rpc_print_iostats);
EXPORT_SYMBOL(rpc_proc_register);
EXPORT_SYMBOL(rpc_proc_unregister);
EXPORT_SYMBOL(svc_proc_register);
EXPORT_SYMBOL(svc_proc_unregister);
EXPORT_SYMBOL(svc_seq_show);
/* GSS mechanisms: registration, look-up, context operations and token framing (net/sunrpc/gss_*.cpp). */
#include <net/sunrpc/gss_api.h>
EXPORT_SYMBOL(gss_mech_register);
EXPORT_SYMBOL(gss_mech_unregister);
// A mechanism that is found is held with its module, and gss_mech_put returns it. If it is not
// known, a module is requested by a name made from the number.
EXPORT_SYMBOL(gss_mech_get_by_name);
EXPORT_SYMBOL(gss_mech_get_by_pseudoflavor);
EXPORT_SYMBOL(gss_mech_get_by_OID);
EXPORT_SYMBOL(gss_mech_get);
EXPORT_SYMBOL(gss_mech_put);
EXPORT_SYMBOL(gss_mech_list_pseudoflavors);
EXPORT_SYMBOL(gss_svc_to_pseudoflavor);
EXPORT_SYMBOL(gss_pseudoflavor_to_service);
EXPORT_SYMBOL(gss_service_to_auth_domain_name);
EXPORT_SYMBOL(gss_import_sec_context);
EXPORT_SYMBOL(gss_get_mic);
// The results are GSS status codes and not error numbers, so 0 is complete and a bad signature or
// an expired context have codes of their own.
EXPORT_SYMBOL(gss_verify_mic);
EXPORT_SYMBOL(gss_wrap);
EXPORT_SYMBOL(gss_unwrap);
EXPORT_SYMBOL(gss_delete_sec_context);
// The size includes the framing: the tag, the length in one or more bytes and the object
// identifier of the mechanism. The header is then written into that space and the body follows.
EXPORT_SYMBOL(g_token_size);
EXPORT_SYMBOL(g_make_token_header);
EXPORT_SYMBOL(g_verify_token_header);

/* NFS version 4: the client of a pNFS data server, for layout drivers. */
#include "../fs/nfs/nfs4_fs.h"
EXPORT_SYMBOL(nfs4_set_ds_client);
/* NFS version 4: what a layout driver's I/O to a data server runs on. */
#include "../fs/nfs/internal.h"
#include <qarno/nfs_page.h>
EXPORT_SYMBOL(nfs4_init_ds_session);
// A client record is shared by mounts of the same server. With the last put it leaves the list and
// is freed together with its connection.
EXPORT_SYMBOL(nfs_put_client);
EXPORT_SYMBOL(nfs41_setup_sequence);
// Each call holds a slot of the session until its sequence reply has been judged here. False means
// that the call has been restarted and the done function should stop.
EXPORT_SYMBOL(nfs4_sequence_done);
EXPORT_SYMBOL(nfs_initiate_read);
EXPORT_SYMBOL(nfs_initiate_write);
EXPORT_SYMBOL(nfs_initiate_commit);
/* The commit lists and records a layout driver's data-server commits use, and the inode write-back version 4 calls. */
EXPORT_SYMBOL(nfs_init_commit);
// The commit record comes from a pool, so that memory can be freed by writing pages even when none
// is left. It is released through nfs_commitdata_release, which also drops the open context.
EXPORT_SYMBOL(nfs_commitdata_alloc);
EXPORT_SYMBOL(nfs_commit_free);
EXPORT_SYMBOL(nfs_commitdata_release);
EXPORT_SYMBOL(nfs_retry_commit);
EXPORT_SYMBOL(nfs_request_add_commit_list);
EXPORT_SYMBOL(nfs_request_remove_commit_list);
EXPORT_SYMBOL(nfs_init_cinfo);
EXPORT_SYMBOL(nfs_write_inode);
// A header counts the transfers that belong to it. The last one to finish runs the completion, so
// no transfer touches it after its own put.
EXPORT_SYMBOL(nfs_pgio_header_put);
EXPORT_SYMBOL(nfs_fattr_init);
/* NFS version 4: recovery after a callback path was found down, for callback transports. */
EXPORT_SYMBOL(nfs4_schedule_path_down_recovery);
/* The NFS client's versions, clients and servers, which the version-4 client builds its own on. */
#include <qarno/nfs_fs_sb.h>
EXPORT_SYMBOL(register_nfs_version);
EXPORT_SYMBOL(unregister_nfs_version);
EXPORT_SYMBOL(nfs_alloc_client);
EXPORT_SYMBOL(nfs_free_client);
// Others that wait for the same client record are woken here, with the state or an error. A
// version that fails to initialise must call it too, or the waiters sleep on.
EXPORT_SYMBOL(nfs_mark_client_ready);
EXPORT_SYMBOL(nfs_wait_client_init_complete);
EXPORT_SYMBOL(nfs_get_client);
EXPORT_SYMBOL(nfs_create_rpc_client);
EXPORT_SYMBOL(nfs_sockaddr_match_ipaddr);
EXPORT_SYMBOL(nfs_init_timeout_values);
EXPORT_SYMBOL(nfs_alloc_server);
EXPORT_SYMBOL(nfs_free_server);
EXPORT_SYMBOL(nfs_server_copy_userdata);
EXPORT_SYMBOL(nfs_init_server_rpcclient);
EXPORT_SYMBOL(nfs_probe_fsinfo);
// Sizes are brought to a power of two within the limits: 5000 becomes 4096. The second result,
// when asked for, is the number of bits, here 12.
EXPORT_SYMBOL(nfs_block_size);
EXPORT_SYMBOL(nfs_server_set_rwsize);
EXPORT_SYMBOL(nfs_server_insert_lists);
// The copy is for another file system on the same server and shares the client record. It has its
// own root, attributes and authentication flavour.
EXPORT_SYMBOL(nfs_clone_server);
/* Page requests, I/O descriptors and headers, which the version-4 client and its layout drivers batch their I/O with. */
EXPORT_SYMBOL(nfs_create_request);
EXPORT_SYMBOL(nfs_release_request);
EXPORT_SYMBOL(nfs_lock_request);
EXPORT_SYMBOL(nfs_unlock_request);
// The two steps are joined: the busy mark is cleared and waiters are woken, then the reference
// goes. After it the request may no longer exist.
EXPORT_SYMBOL(nfs_unlock_and_release_request);
EXPORT_SYMBOL(nfs_wait_on_request);
EXPORT_SYMBOL(nfs_pageio_init);
// Requests are gathered while they are contiguous and fit the transfer size. Zero means that the
// request was not accepted, with the reason kept in the descriptor, and the remaining ones are
// sent by the complete call.
EXPORT_SYMBOL(nfs_pageio_add_request);
EXPORT_SYMBOL(nfs_pageio_complete);
EXPORT_SYMBOL(nfs_pageio_cond_complete);
EXPORT_SYMBOL(nfs_generic_pg_test);
EXPORT_SYMBOL(nfs_pgheader_init);
EXPORT_SYMBOL(nfs_set_pgio_error);
EXPORT_SYMBOL(nfs_pgarray_set);
/* The directory operations and dentry binding that the version-4 client's directories are made of. */
EXPORT_SYMBOL(nfs4_dentry_operations);
// The dentry is tied to the inode made from the handle and attributes in the server's reply. When
// the reply lacks a handle, a look-up is sent first.
EXPORT_SYMBOL(nfs_instantiate);
EXPORT_SYMBOL(nfs_lookup);
EXPORT_SYMBOL(nfs_create);
EXPORT_SYMBOL(nfs_link);
EXPORT_SYMBOL(nfs_unlink);
EXPORT_SYMBOL(nfs_symlink);
EXPORT_SYMBOL(nfs_mkdir);
EXPORT_SYMBOL(nfs_rmdir);
EXPORT_SYMBOL(nfs_mknod);
EXPORT_SYMBOL(nfs_rename);
EXPORT_SYMBOL(nfs_atomic_open);

/* The lock manager: its service and grace periods, and an NFS server's file service. */
#include <qarno/lockd.h>
// Each user counts, and the service threads start with the first. A failed start is not counted,
// so lockd_down answers just a successful lockd_up.
EXPORT_SYMBOL(lockd_up);
EXPORT_SYMBOL(lockd_down);
EXPORT_SYMBOL(locks_in_grace);
// During the grace period after a restart clients may reclaim their former locks and new ones are
// refused. Each service has its own record, and the period lasts until the last has ended.
EXPORT_SYMBOL(locks_start_grace);
EXPORT_SYMBOL(locks_end_grace);
EXPORT_SYMBOL(nlmsvc_ops);
EXPORT_SYMBOL(nlmsvc_unlock_all_by_ip);
EXPORT_SYMBOL(nlmsvc_unlock_all_by_sb);
/* Files by path, for an NFS server's file service. */
#include <qarno/file.h>
#include <qarno/namei.h>
// An error is returned as a pointer, so the result is tested for that and not for null. The file
// is closed with filp_close or, when nothing needs flushing, with fput.
EXPORT_SYMBOL(filp_open);
EXPORT_SYMBOL(fput);
/* Open files on a module's own places, the file limit, and a stacked filesystem's attribute copies. */
#include <qarno/fs_stack.h>
EXPORT_SYMBOL(alloc_file);
EXPORT_SYMBOL(get_max_files);
// Copies size and block count together. On 32-bit machines a size has two halves, so writers must
// be kept apart or a reader could see a mixture.
EXPORT_SYMBOL(fsstack_copy_inode_size);
EXPORT_SYMBOL(fsstack_copy_attr_all);

/*
 * Open files for drivers and filesystems in modules: descriptors handed out
 * and looked up, transfers, and the seek and synchronous transfer operations
 * their file operations name.
 */
#include <qarno/fdtable.h>
#include <qarno/uio.h>
EXPORT_SYMBOL(fget);
EXPORT_SYMBOL(fget_raw);
// A task that does not share its table gets the file without touching the count, and a flag tells
// whether a put is needed. The file must be let go before the system call ends.
EXPORT_SYMBOL(fget_light);
EXPORT_SYMBOL(fget_raw_light);
EXPORT_SYMBOL(get_unused_fd_flags);
EXPORT_SYMBOL(put_unused_fd);
// From here the file is reachable by other threads, and it cannot be withdrawn. Reserve the
// number, do what may fail, and install last; put_unused_fd is for the paths that failed.
EXPORT_SYMBOL(fd_install);
EXPORT_SYMBOL(rw_verify_area);
// Checks the mode and the range and then calls the file's own function. The buffer counts as user
// memory, and kernel_write lifts the address limit around the transfer for data of the kernel.
EXPORT_SYMBOL(vfs_read);
EXPORT_SYMBOL(vfs_write);
EXPORT_SYMBOL(vfs_readv);
EXPORT_SYMBOL(vfs_writev);
EXPORT_SYMBOL(kernel_write);
// Gives a file that has just the asynchronous operation a synchronous one: it sets up a request on
// the stack and waits for it.
EXPORT_SYMBOL(do_sync_read);
EXPORT_SYMBOL(do_sync_write);
EXPORT_SYMBOL(iov_shorten);
EXPORT_SYMBOL(vfs_llseek);
// Refuses with -ESPIPE, for files without a position. noop_llseek accepts and leaves the position
// alone, for devices whose users seek although it has no meaning.
EXPORT_SYMBOL(no_llseek);
EXPORT_SYMBOL(noop_llseek);
EXPORT_SYMBOL(default_llseek);
EXPORT_SYMBOL(generic_file_llseek);
EXPORT_SYMBOL(generic_file_llseek_size);

/* The lock manager's client: a mount's locking through a server's lock manager. */
#include <qarno/lockd_bind.h>
// Starts the lock manager's service if necessary and returns a host record or an error pointer.
// Each success is answered by one nlmclnt_done at unmount.
EXPORT_SYMBOL(nlmclnt_init);
EXPORT_SYMBOL(nlmclnt_done);
EXPORT_SYMBOL(nlmclnt_proc);

/* The local caching layer: what a network file system and a cache back end call. */
#include <qarno/fscache-cache.h>
EXPORT_SYMBOL(__fscache_register_netfs);
EXPORT_SYMBOL(__fscache_unregister_netfs);
EXPORT_SYMBOL(__fscache_lookup_cache_tag);
EXPORT_SYMBOL(__fscache_release_cache_tag);
// Cookies form a tree from index to file, and a parent must outlive its children. Without a cache
// the cookie is null, and the other calls accept that and do nothing.
EXPORT_SYMBOL(__fscache_acquire_cookie);
EXPORT_SYMBOL(__fscache_relinquish_cookie);
EXPORT_SYMBOL(__fscache_cookie_put);
EXPORT_SYMBOL(__fscache_update_cookie);
EXPORT_SYMBOL(__fscache_invalidate);
EXPORT_SYMBOL(__fscache_wait_on_invalidate);
// Zero means that a read has been started, -ENODATA that a block was set aside and the page should
// be stored after it has come from the network, and -ENOBUFS that the cache will not take it.
EXPORT_SYMBOL(__fscache_read_or_alloc_page);
EXPORT_SYMBOL(__fscache_read_or_alloc_pages);
EXPORT_SYMBOL(__fscache_alloc_page);
EXPORT_SYMBOL(__fscache_write_page);
EXPORT_SYMBOL(__fscache_uncache_page);
EXPORT_SYMBOL(__fscache_check_page_write);
EXPORT_SYMBOL(__fscache_wait_on_page_write);
// Asked before a page is given back to memory. False means that the page is still being written to
// the cache, and the caller must keep it.
EXPORT_SYMBOL(__fscache_maybe_release_page);
EXPORT_SYMBOL(__fscache_uncache_all_inode_pages);
EXPORT_SYMBOL(__fscache_attr_changed);
EXPORT_SYMBOL(fscache_fsdef_index);
EXPORT_SYMBOL(fscache_wait_bit);
EXPORT_SYMBOL(fscache_wait_bit_interruptible);
EXPORT_SYMBOL(PageFsCache);
EXPORT_SYMBOL(SetPageFsCache);
EXPORT_SYMBOL(ClearPageFsCache);
EXPORT_SYMBOL(TestSetPageFsCache);
EXPORT_SYMBOL(TestClearPageFsCache);
EXPORT_SYMBOL(fscache_init_cache);
EXPORT_SYMBOL(fscache_add_cache);
// Withdrawing lets the objects in use finish and then waits until none is left. The cache's
// backing files can be closed after it.
EXPORT_SYMBOL(fscache_withdraw_cache);
EXPORT_SYMBOL(fscache_io_error);
EXPORT_SYMBOL(fscache_object_init);
EXPORT_SYMBOL(fscache_object_destroyed);
EXPORT_SYMBOL(fscache_object_is_active);
EXPORT_SYMBOL(fscache_object_is_dying);
EXPORT_SYMBOL(fscache_raise_event);
EXPORT_SYMBOL(fscache_object_states);
EXPORT_SYMBOL(fscache_object_states_short);
EXPORT_SYMBOL(fscache_object_work_func);
EXPORT_SYMBOL(fscache_enqueue_object);
EXPORT_SYMBOL(fscache_object_lookup_negative);
EXPORT_SYMBOL(fscache_obtained_object);
EXPORT_SYMBOL(fscache_check_aux);
EXPORT_SYMBOL(fscache_object_sleep_till_congested);
EXPORT_SYMBOL(fscache_abort_object);
EXPORT_SYMBOL(fscache_withdrawing_object);
EXPORT_SYMBOL(fscache_operation_init);
EXPORT_SYMBOL(fscache_op_debug_id);
// Operations on one object may run together, while an exclusive one waits for those before it and
// holds back those after. Reads, for example, do not pass an invalidation.
EXPORT_SYMBOL(fscache_submit_op);
EXPORT_SYMBOL(fscache_submit_exclusive_op);
EXPORT_SYMBOL(fscache_start_operations);
EXPORT_SYMBOL(fscache_run_op);
EXPORT_SYMBOL(fscache_op_work_func);
EXPORT_SYMBOL(fscache_cancel_op);
EXPORT_SYMBOL(fscache_cancel_all_ops);
EXPORT_SYMBOL(fscache_do_cancel_retrieval);
EXPORT_SYMBOL(fscache_operation_gc);
EXPORT_SYMBOL(fscache_enqueue_operation);
// Each operation is completed or cancelled before its last put. The object counts those in
// progress, and one that is forgotten keeps the object from being withdrawn.
EXPORT_SYMBOL(fscache_op_complete);
EXPORT_SYMBOL(fscache_put_operation);
EXPORT_SYMBOL(fscache_retrieval_complete);
EXPORT_SYMBOL(fscache_end_io);
EXPORT_SYMBOL(fscache_mark_page_cached);
EXPORT_SYMBOL(fscache_mark_pages_cached);

/* Executable formats: what a format module registers and the steps its loader calls. */
#include <qarno/binfmts.h>
EXPORT_SYMBOL(__register_binfmt);
// The format is taken off the list under its lock. The loader holds the format's module while it
// runs, so unloading does not meet a program in the middle of starting.
EXPORT_SYMBOL(unregister_binfmt);
EXPORT_SYMBOL(prepare_binprm);
// The formats are asked in turn, and -ENOEXEC passes the file to the next. A script handler
// changes the record and calls this again for the interpreter, with a limit to the depth.
EXPORT_SYMBOL(search_binary_handler);
EXPORT_SYMBOL(remove_arg_zero);
EXPORT_SYMBOL(copy_strings_kernel);
EXPORT_SYMBOL(bprm_change_interp);
// The point of no return: the old memory is gone after it, so a later failure ends the process
// instead of returning an error. Checks on the file belong before it.
EXPORT_SYMBOL(flush_old_exec);
EXPORT_SYMBOL(setup_new_exec);
EXPORT_SYMBOL(would_dump);
EXPORT_SYMBOL(setup_arg_pages);
// Puts the new credentials in force and ends the protection against being traced that began with
// their preparation.
EXPORT_SYMBOL(install_exec_creds);
EXPORT_SYMBOL(set_binfmt);
EXPORT_SYMBOL(open_exec);
EXPORT_SYMBOL(kernel_read);

/* Hex dumps, size texts, sorting and searching. */
EXPORT_SYMBOL(hex_to_bin);
// Converts two characters to one byte: "1aff" with a count of 2 gives 1a ff. The result is
// negative when a character is no hexadecimal digit, which hex_to_bin reports as -1.
EXPORT_SYMBOL(hex2bin);
EXPORT_SYMBOL(hex_dump_to_buffer);
EXPORT_SYMBOL(print_hex_dump);
EXPORT_SYMBOL(print_hex_dump_bytes);
EXPORT_SYMBOL(string_get_size);
// Sorts in place without extra memory and without a guarantee about the order of equal elements.
// list_sort keeps equal entries in their order, so the two are not interchangeable where that
// matters.
EXPORT_SYMBOL(sort);
EXPORT_SYMBOL(list_sort);
// The array must be sorted by the same comparison. Null means that nothing matched, and among
// equal elements any may be returned.
EXPORT_SYMBOL(bsearch);

/* Rate limiting, pseudo-random numbers, UUIDs, delays, lock debugging and oops mode. */
EXPORT_SYMBOL(___ratelimit);
EXPORT_SYMBOL(prandom_u32_state);
// The numbers are fast and well spread but predictable, so keys and other secrets come from
// get_random_bytes. The state forms give the same sequence for the same seed, which tests can use.
EXPORT_SYMBOL(prandom_u32);
EXPORT_SYMBOL(prandom_bytes_state);
EXPORT_SYMBOL(prandom_bytes);
EXPORT_SYMBOL(prandom_seed);
// The two differ in the byte order of the first fields, not in how random they are. Version and
// variant bits are set as the standard for random identifiers asks.
EXPORT_SYMBOL(uuid_le_gen);
EXPORT_SYMBOL(uuid_be_gen);
EXPORT_SYMBOL(__ndelay);
// After the first report of a locking fault the checks are switched off, since what follows would
// mostly be its consequences. The result says whether they were still on.
EXPORT_SYMBOL(debug_locks_off);
EXPORT_SYMBOL(bust_spinlocks);

/* Text-console back-ends in modules: registering, taking consoles over and giving them up, resizing them. */
#include <qarno/vt_kern.h>
EXPORT_SYMBOL(register_con_driver);
// The do_ forms expect the console lock to be held, and the plain ones take it. A frame-buffer
// path that already has the lock would hang with the latter.
EXPORT_SYMBOL(do_register_con_driver);
EXPORT_SYMBOL(unregister_con_driver);
EXPORT_SYMBOL(do_unregister_con_driver);
EXPORT_SYMBOL(give_up_console);
EXPORT_SYMBOL(take_over_console);
EXPORT_SYMBOL(do_take_over_console);
EXPORT_SYMBOL(con_is_bound);
// The new screen is allocated and the old contents copied, as much as fits, before the change.
// Failure leaves the old size in force. It is called with the console lock held.
EXPORT_SYMBOL(vc_resize);
/* A display driver that restores its own mode on resume lets the console stay where it is. */
EXPORT_SYMBOL(pm_set_vt_switch);
/* The maps a back-end gives its consoles, and the inverse a screen reader turns glyphs back with. */
#include <qarno/consolemap.h>
EXPORT_SYMBOL(con_set_default_unimap);
// The map is shared by reference and becomes private when it is changed. The target then lets go
// of the map it had before.
EXPORT_SYMBOL(con_copy_unimap);
EXPORT_SYMBOL(con_free_unimap);
// Looks up which character a glyph stands for, and the last argument chooses between Unicode and
// the 8-bit set. Several characters can share one glyph, so the answer need not be the one that
// was written.
EXPORT_SYMBOL(inverse_translate);
