/*
 * A file for the page-cache tests: an inode with its page cache on a
 * backing device of its own, and address-space operations that read and
 * write in memory and record what they were asked.
 *
 * Reads fill page n with the byte n & 0xff; writes start writeback, unlock
 * the page and (unless asked to keep it) end writeback at once. Results
 * and call logs are the file's fields; the ops find the file through the
 * page's mapping.
 */
#pragma once

#include <qarno/backing-dev.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include <qarno/uaccess.h>
#include "fs/mount.h"
#include "sim/sim.h"
#include "tests/ktest/usermem_window.h"

namespace pct {

struct test_file;
inline test_file *file_of(address_space *m);

constexpr int MAX_LOG = 512;

struct test_file {
	inode ino;
	backing_dev_info bdi;
	address_space_operations ops;

	/* What the ops were asked, in order, and what they answer. */
	pgoff_t reads[MAX_LOG], writes[MAX_LOG];
	int nr_reads, nr_writes;
	int read_result;          /* readpage's result; an error leaves the page not up to date */
	bool read_leaves_stale;   /* readpage unlocks without setting the page up to date */
	long fail_write_at;       /* index whose writepage fails with write_error, -1 none */
	int write_error;
	bool keep_writeback;      /* writepage leaves the page under writeback */
	void (*on_write)(test_file *f, page *pg); /* called by writepage before it starts writeback */

	static int readpage(file *, page *pg)
	{
		test_file *f = file_of(pg->mapping);
		if (f->nr_reads < MAX_LOG)
			f->reads[f->nr_reads++] = pg->index;
		if (f->read_result) {
			unlock_page(pg);
			return f->read_result;
		}
		memset(page_address(pg), int(pg->index & 0xff), PAGE_SIZE);
		if (!f->read_leaves_stale)
			set_page_bit(pg, PG_uptodate);
		unlock_page(pg);
		return 0;
	}

	static int writepage(page *pg, writeback_control *)
	{
		test_file *f = file_of(pg->mapping);
		if (f->nr_writes < MAX_LOG)
			f->writes[f->nr_writes++] = pg->index;
		if (long(pg->index) == f->fail_write_at) {
			unlock_page(pg);
			return f->write_error;
		}
		if (f->on_write)
			f->on_write(f, pg);
		set_page_writeback(pg);
		unlock_page(pg);
		if (!f->keep_writeback)
			end_page_writeback(pg);
		return 0;
	}

	explicit test_file(unsigned capabilities = 0)
	{
		memset(this, 0, sizeof(*this));
		fail_write_at = -1;
		bdi.name = "test";
		bdi.capabilities = capabilities;
		bdi_init(&bdi);
		ops.readpage = readpage;
		ops.writepage = writepage;
		ops.set_page_dirty = __set_page_dirty_nobuffers;
		ino.i_mode = S_IFREG | 0644;
		ino.i_count = 1; /* the test's reference, as an open file holds one */
		ino.i_mapping = &ino.i_data;
		mutex_init(&ino.i_mutex);
		address_space *m = &ino.i_data;
		m->host = &ino;
		INIT_RADIX_TREE(&m->page_tree, GFP_ATOMIC);
		INIT_LIST_HEAD(&m->i_mmap_nonlinear);
		INIT_LIST_HEAD(&m->private_list);
		mutex_init(&m->i_mmap_mutex);
		m->a_ops = &ops;
		m->flags = 0x200da;
		m->backing_dev_info = &bdi;
	}

	/* Every page leaves the cache and the LRU vectors, and is freed unless a test holds it. */
	~test_file()
	{
		page *pages[PAGEVEC_SIZE];
		unsigned n;
		while ((n = find_get_pages(mapping(), 0, PAGEVEC_SIZE, pages))) {
			for (unsigned i = 0; i < n; i++) {
				lock_page(pages[i]);
				if (PageWriteback(pages[i]))
					end_page_writeback(pages[i]);
				if (PageDirty(pages[i]))
					clear_page_dirty_for_io(pages[i]);
				delete_from_page_cache(pages[i]);
				unlock_page(pages[i]);
				page_cache_release(pages[i]);
			}
		}
		lru_add_drain();
	}

	address_space *mapping() { return &ino.i_data; }

	/* A new up-to-date page at index, unlocked, held only by the cache (and the LRU vector). */
	page *add(pgoff_t index)
	{
		page *pg = __page_cache_alloc(mapping_gfp_mask(mapping()));
		if (!pg || add_to_page_cache_lru(pg, mapping(), index, GFP_KERNEL)) {
			if (pg)
				page_cache_release(pg);
			return nullptr;
		}
		set_page_bit(pg, PG_uptodate);
		unlock_page(pg);
		page_cache_release(pg);
		return pg;
	}

	/* Pages first .. first + n - 1, dirtied; false if one could not be had. */
	bool add_dirty(pgoff_t first, pgoff_t n)
	{
		for (pgoff_t i = first; i < first + n; i++) {
			page *pg = add(i);
			if (!pg)
				return false;
			set_page_dirty(pg);
		}
		return true;
	}

	bool tagged(pgoff_t index, unsigned tag) { return radix_tree_tag_get(&mapping()->page_tree, index, tag); }
};

inline test_file *file_of(address_space *m) { return container_of(m, test_file, ino.i_data); }

/*
 * The file open for reading, size bytes long, on a device reading ahead
 * 32 pages, with enough free memory counted that readahead is not cut.
 */
/* The time updates of the open test files, counted by their inodes' update_time; its result the tests'. */
struct time_record {
	int atime_touches;
	int mtime_updates;
	int update_time_error;
};
inline time_record inode_times;

/* Leaves the times as they were, so that every later touch reaches it again. */
inline int record_time(inode *, timespec *, int flags)
{
	if (flags & S_ATIME)
		inode_times.atime_touches++;
	if (flags & S_MTIME)
		inode_times.mtime_updates++;
	return inode_times.update_time_error;
}

inline const inode_operations recording_iops = { .update_time = record_time };

/* What a mounted instance always has, for the writeback of the file's inode. */
inline const super_operations times_sops = {};
inline fs_type times_type = { .name = "pages" };

struct open_test_file : test_file {
	file filp = {};
	super_block times_sb = {}; /* the inode's until a test gives it another */
	dentry dent = {};
	mount_record mnt = {};
	explicit open_test_file(loff_t size)
	{
		init_waitqueue_head(&times_sb.s_writers.wait);
		init_waitqueue_head(&times_sb.s_writers.wait_unfrozen);
		times_sb.s_op = &times_sops;
		times_sb.s_type = &times_type;
		times_sb.s_bdi = &bdi;
		ino.i_sb = &times_sb;
		ino.i_op = &recording_iops;
		ino.i_atime.tv_sec = ino.i_mtime.tv_sec = ino.i_ctime.tv_sec = -1;
		dent.d_inode = &ino;
		mnt.mnt_count = 1;
		mnt.mnt.mnt_sb = &times_sb;
		filp.f_path.mnt = &mnt.mnt;
		filp.f_path.dentry = &dent;
		ino.i_size = size;
		ino.i_blkbits = PAGE_SHIFT;
		bdi.ra_pages = 32;
		filp.f_inode = &ino;
		filp.f_mapping = mapping();
		filp.f_mode = FMODE_READ;
		file_ra_state_init(&filp.f_ra, mapping());
		mod_zone_page_state(&contig_page_data.node_zones[0], NR_FREE_PAGES, 10000);
	}
	~open_test_file() { mod_zone_page_state(&contig_page_data.node_zones[0], NR_FREE_PAGES, -10000); }
};

/* A counter's zone and global values together, to compare before and after. */
struct counter {
	zone_stat_item item;
	int zone_value, global_value;
	explicit counter(zone_stat_item i)
		: item(i), zone_value(contig_page_data.node_zones[0].vm_stat[i]), global_value(vm_stat[i])
	{
	}
	/* The change since construction, when zone and global agree; else a value no test expects. */
	int delta() const
	{
		int z = contig_page_data.node_zones[0].vm_stat[item] - zone_value;
		int g = vm_stat[item] - global_value;
		return z == g ? z : 0x7fffffff;
	}
};

/*
 * Three pages of user memory at USER_BASE (the hosted model's window over
 * user_mem) and the user address limit, for reads and writes of files.
 */
constexpr unsigned long USER_BASE = 0x00400000;
constexpr size_t USER_SIZE = 3 * 4096;
alignas(8) inline u8 user_mem[USER_SIZE];
inline void *ubuf(size_t off = 0) { return reinterpret_cast<void *>(USER_BASE + off); }

struct user_window : usermem_window {
	user_window() : usermem_window(USER_BASE, user_mem, USER_SIZE) {}
};

inline unsigned long events(vm_event_item item) { return vm_event_states[item]; }

} // namespace pct
