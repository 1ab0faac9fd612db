/*
 * Turning swap areas on and off: swapon reads and checks the area's
 * header (slot 0: version 1, last usable slot and bad pages in either
 * byte order, "SWAPSPACE2" at its end), builds the swap map and extents
 * and puts the area into the priority list; swapoff takes it out and
 * brings every page stored in it back into the address spaces that
 * swapped it out; /proc/swaps lists the areas.
 *
 * A block device is claimed exclusively and set to page-sized blocks;
 * a file on a filesystem with a disk has its slots placed by its block
 * map. A swap file whose filesystem has no disk under it has no blocks
 * to map and is refused, unless a test program gave disks for such files
 * (swap_file_disks): its slots are then on one sized from the header, and
 * the header itself stays in the file. Asked to, swapon
 * discards the area but its header; a device that takes it all makes the
 * area discardable.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/oom.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/random.h>
#include <qarno/rmap.h>
#include <qarno/security.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/seq_file.h>
#include <qarno/shmem_fs.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/swapops.h>
#include <qarno/syscalls.h>
#include <qarno/vmalloc.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include <asm/pgtable.h>
#include "internal.h"
#include "swap_internal.h"

static DEFINE_MUTEX(swapon_mutex);
static constinit int least_priority;
static constinit int proc_poll_event;
static DECLARE_WAIT_QUEUE_HEAD(proc_poll_wait);

/* The header of slot 0, as its 4096 bytes lie. */
namespace {
constexpr unsigned HDR_VERSION = 1024, HDR_LAST_PAGE = 1028, HDR_NR_BADPAGES = 1032, HDR_BADPAGES = 1536,
		   HDR_MAGIC = 4086, MAX_SWAP_BADPAGES = 637;

u32 *header_word(void *hdr, unsigned at) { return reinterpret_cast<u32 *>(static_cast<u8 *>(hdr) + at); }
}

static void enable_swap_info(swap_area *p, int prio, unsigned char *swap_map)
{
	p->prio = (short)(prio >= 0 ? prio : --least_priority);
	p->swap_map = swap_map;
	p->flags |= SWAP_AREA_WRITEOK;
	nr_swap_pages += p->pages;
	total_swap_pages += p->pages;
	/* Ahead of older areas of the same priority. */
	int prev = -1, i;
	for (i = swap_list.head; i >= 0; i = swap_info[i]->next) {
		if (p->prio >= swap_info[i]->prio)
			break;
		prev = i;
	}
	p->next = (signed char)i;
	if (prev < 0)
		swap_list.head = swap_list.next = p->type;
	else
		swap_info[prev]->next = p->type;
}

/* A record not in use: a free one of the table (keeping its index), or a new one. */
static swap_area *alloc_swap_info()
{
	swap_area *p = static_cast<swap_area *>(kmalloc(sizeof(*p), GFP_KERNEL | __GFP_ZERO));
	if (!p)
		return ERR_PTR<swap_area>(-ENOMEM);
	int type;
	for (type = 0; type < nr_swapfiles; type++)
		if (!(swap_info[type]->flags & SWAP_AREA_USED))
			break;
	if (type >= MAX_SWAPFILES) {
		kfree(p);
		return ERR_PTR<swap_area>(-EPERM);
	}
	if (type >= nr_swapfiles) {
		p->type = (signed char)type;
		swap_info[type] = p;
		nr_swapfiles++;
	} else {
		kfree(p);
		p = swap_info[type];
	}
	INIT_LIST_HEAD(&p->first_swap_extent.list);
	p->flags = SWAP_AREA_USED;
	p->next = -1;
	return p;
}

/* The usable slots of the header with its counts in this machine's order, or 0 when it is refused. */
static unsigned long read_swap_header(swap_area *p, void *hdr, inode *i)
{
	if (memcmp(static_cast<u8 *>(hdr) + HDR_MAGIC, "SWAPSPACE2", 10)) {
		printk(KERN_ERR "Unable to find swap-space signature\n");
		return 0;
	}
	u32 *version = header_word(hdr, HDR_VERSION), *last_page = header_word(hdr, HDR_LAST_PAGE),
	    *nr_badpages = header_word(hdr, HDR_NR_BADPAGES);
	if (__builtin_bswap32(*version) == 1) {
		*version = 1;
		*last_page = __builtin_bswap32(*last_page);
		*nr_badpages = __builtin_bswap32(*nr_badpages);
		/* The count is the header's word: beyond 637 the list would run past the page, and the count refuses it below. */
		u32 *bad = header_word(hdr, HDR_BADPAGES);
		for (u32 n = 0; *nr_badpages <= MAX_SWAP_BADPAGES && n < *nr_badpages; n++)
			bad[n] = __builtin_bswap32(bad[n]);
	}
	if (*version != 1) {
		printk(KERN_WARNING "Unable to handle swap header version %d\n", (int)*version);
		return 0;
	}
	p->lowest_bit = 1;
	p->cluster_next = 1;
	p->cluster_nr = 0;
	unsigned long maxpages = (unsigned long)min_t<u64>(SWP_PTE_MAX_SLOTS, (u64)*last_page + 1);
	p->highest_bit = (unsigned)maxpages - 1;
	unsigned long filepages = (unsigned long)(i_size_read(i) >> PAGE_SHIFT);
	if (filepages && maxpages > filepages) {
		printk(KERN_WARNING "Swap area shorter than signature indicates\n");
		return 0;
	}
	if (*nr_badpages && S_ISREG(i->i_mode))
		return 0;
	if (*nr_badpages > MAX_SWAP_BADPAGES)
		return 0;
	return maxpages;
}

constinit const swap_file_disk_ops *swap_file_disks;

static bool on_ram_disk(const swap_area *p)
{
	return swap_file_disks && !S_ISBLK(p->swap_file->f_mapping->host->i_mode) && !file_inode(p->swap_file)->i_sb->s_bdev &&
	       !p->swap_file->f_mapping->a_ops->bmap;
}

static constexpr unsigned SWAP_BDEV_MODE = FMODE_READ | FMODE_WRITE | FMODE_EXCL;

/* Gives a claimed block device its block size back and lets it go. */
static void release_swap_bdev(swap_area *p)
{
	set_blocksize(p->bdev, p->old_block_size);
	blkdev_put(p->bdev, SWAP_BDEV_MODE);
}

/* The extents of every slot: their number, or a negative error. */
static int setup_swap_extents(swap_area *sis, u64 *span)
{
	file *swap_file = sis->swap_file;
	address_space *mapping = swap_file->f_mapping;
	if ((sis->flags & SWAP_AREA_BLKDEV) || mapping->a_ops->swap_activate || on_ram_disk(sis)) {
		if (mapping->a_ops->swap_activate && !(sis->flags & SWAP_AREA_BLKDEV)) {
			sector_t s = 0;
			if (int ret = mapping->a_ops->swap_activate(sis, swap_file, &s))
				return ret;
			sis->flags |= SWAP_AREA_FILE;
		} else if (on_ram_disk(sis) && !(sis->bdev = swap_file_disks->create(sis->max))) {
			return -ENOMEM;
		}
		*span = sis->pages;
		return add_swap_extent(sis, 0, sis->max, 0);
	}
	return generic_swapfile_activate(sis, swap_file, span);
}

/* Bad pages marked, slot 0 the header, extents built: their number, or a negative error. */
static int setup_swap_map_and_extents(swap_area *p, void *hdr, unsigned char *swap_map, unsigned long maxpages,
				      u64 *span)
{
	u32 last_page = *header_word(hdr, HDR_LAST_PAGE), nr_badpages = *header_word(hdr, HDR_NR_BADPAGES);
	const u32 *bad = header_word(hdr, HDR_BADPAGES);
	unsigned long good = maxpages - 1;
	for (u32 n = 0; n < nr_badpages; n++) {
		if (bad[n] == 0 || bad[n] > last_page)
			return -EINVAL;
		/* Listed again, a bad page is not taken off twice: the count would go below 0. */
		if (bad[n] < maxpages && swap_map[bad[n]] != SWAP_MAP_BAD_SLOT) {
			swap_map[bad[n]] = SWAP_MAP_BAD_SLOT;
			good--;
		}
	}
	int nr_extents = 0;
	if (good) {
		swap_map[0] = SWAP_MAP_BAD_SLOT;
		p->max = (unsigned)maxpages;
		p->pages = (unsigned)good;
		nr_extents = setup_swap_extents(p, span);
		if (nr_extents < 0)
			return nr_extents;
		good = p->pages;
	}
	if (!good) {
		printk(KERN_WARNING "Empty swap-file\n");
		return -EINVAL;
	}
	return nr_extents;
}

/*
 * A block device is opened exclusively and works in page-sized blocks
 * while on; a regular file is held with its inode mutex until swapon ends.
 */
static int claim_swapfile(swap_area *p, inode *i)
{
	if (S_ISBLK(i->i_mode)) {
		block_device *bdev = bdgrab(I_BDEV(i));
		if (blkdev_get(bdev, SWAP_BDEV_MODE, reinterpret_cast<void *>(&sys_swapon)) < 0)
			return -EINVAL;
		p->bdev = bdev;
		p->old_block_size = block_size(bdev);
		int error = set_blocksize(bdev, PAGE_SIZE);
		if (error < 0)
			return error;
		p->flags |= SWAP_AREA_BLKDEV;
		return 0;
	}
	if (!S_ISREG(i->i_mode))
		return -EINVAL;
	p->bdev = i->i_sb->s_bdev;
	mutex_lock(&i->i_mutex);
	if (i->i_flags & S_SWAPFILE)
		return -EBUSY;
	return 0;
}

/* Without rotation, allocation starts at a random slot, spreading the wear. */
static void mark_solid_state(swap_area *p)
{
	blk_queue *q = p->bdev ? bdev_get_queue(p->bdev) : nullptr;
	if (!q || !blk_queue_flag(q, QUEUE_NONROT))
		return;
	p->flags |= SWAP_AREA_SOLIDSTATE;
	p->cluster_next = 1 + (get_random_int() % p->highest_bit);
}

/* The whole area but its header, extent by extent: 0 or the first error. */
static int discard_swap(swap_area *si)
{
	swap_extent *se = &si->first_swap_extent;
	int err = 0;
	sector_t nr_blocks = sector_t(se->nr_pages - 1) << (PAGE_SHIFT - 9);
	if (nr_blocks) {
		err = blkdev_issue_discard(si->bdev, (se->start_block + 1) << (PAGE_SHIFT - 9), nr_blocks, GFP_KERNEL, 0);
		if (err)
			return err;
		_cond_resched();
	}
	list_for_each_entry(se, &si->first_swap_extent.list, list) {
		err = blkdev_issue_discard(si->bdev, se->start_block << (PAGE_SHIFT - 9),
					   sector_t(se->nr_pages) << (PAGE_SHIFT - 9), GFP_KERNEL, 0);
		if (err)
			break;
		_cond_resched();
	}
	return err;
}

static void swaps_changed()
{
	proc_poll_event++;
	wake_up_interruptible(&proc_poll_wait);
}

long sys_swapon(const char *specialfile, int swap_flags)
{
	if (swap_flags & ~(SWAP_FLAG_PRIO_MASK | SWAP_FLAG_PREFER | SWAP_FLAG_DISCARD))
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	swap_area *p = alloc_swap_info();
	if (IS_ERR(p))
		return PTR_ERR(p);

	filename *name = nullptr;
	file *swap_file = nullptr;
	inode *i = nullptr;
	page *hdr_page = nullptr;
	unsigned char *swap_map = nullptr;
	u64 span = 0;
	long error;
	int nr_extents;
	unsigned long maxpages;

	name = getname(specialfile);
	if (IS_ERR(name)) {
		error = PTR_ERR(name);
		name = nullptr;
		goto bad_swap;
	}
	swap_file = file_open_name(name, O_RDWR | O_LARGEFILE, 0);
	if (IS_ERR(swap_file)) {
		error = PTR_ERR(swap_file);
		swap_file = nullptr;
		goto bad_swap;
	}
	p->swap_file = swap_file;
	for (int type = 0; type < nr_swapfiles; type++) {
		swap_area *q = swap_info[type];
		if (q != p && q->swap_file && q->swap_file->f_mapping == swap_file->f_mapping) {
			error = -EBUSY;
			goto bad_swap;
		}
	}
	error = claim_swapfile(p, swap_file->f_mapping->host);
	if (S_ISREG(swap_file->f_mapping->host->i_mode))
		i = swap_file->f_mapping->host; /* its mutex is held */
	if (error)
		goto bad_swap;
	if (!swap_file->f_mapping->a_ops->readpage) {
		error = -EINVAL;
		goto bad_swap;
	}
	hdr_page = read_cache_page(swap_file->f_mapping, 0, (filler_t *)swap_file->f_mapping->a_ops->readpage,
				   swap_file);
	if (IS_ERR(hdr_page)) {
		error = PTR_ERR(hdr_page);
		hdr_page = nullptr;
		goto bad_swap;
	}
	maxpages = read_swap_header(p, page_address(hdr_page), swap_file->f_mapping->host);
	if (!maxpages) {
		error = -EINVAL;
		goto bad_swap;
	}
	swap_map = static_cast<unsigned char *>(vzalloc(maxpages));
	if (!swap_map) {
		error = -ENOMEM;
		goto bad_swap;
	}
	nr_extents = setup_swap_map_and_extents(p, page_address(hdr_page), swap_map, maxpages, &span);
	if (nr_extents < 0) {
		error = nr_extents;
		goto bad_swap;
	}
	mark_solid_state(p);
	if (p->bdev && (swap_flags & SWAP_FLAG_DISCARD) && !discard_swap(p))
		p->flags |= SWAP_AREA_DISCARDABLE;

	mutex_lock(&swapon_mutex);
	enable_swap_info(p, swap_flags & SWAP_FLAG_PREFER ? swap_flags & SWAP_FLAG_PRIO_MASK : -1, swap_map);
	printk(KERN_INFO "Adding %uk swap on %s.  Priority:%d extents:%d across:%lluk %s%s%s\n",
	       p->pages << (PAGE_SHIFT - 10), name->name, p->prio, nr_extents,
	       (unsigned long long)span << (PAGE_SHIFT - 10), p->flags & SWAP_AREA_SOLIDSTATE ? "SS" : "",
	       p->flags & SWAP_AREA_DISCARDABLE ? "D" : "", "");
	mutex_unlock(&swapon_mutex);
	swaps_changed();
	if (i)
		i->i_flags |= S_SWAPFILE;
	error = 0;
	goto out;

bad_swap:
	if (swap_file && S_ISBLK(swap_file->f_mapping->host->i_mode) && p->bdev)
		release_swap_bdev(p);
	else if (swap_file && on_ram_disk(p) && p->bdev)
		swap_file_disks->destroy(p->bdev);
	p->bdev = nullptr;
	destroy_swap_extents(p);
	p->swap_file = nullptr;
	p->flags = 0;
	vfree(swap_map);
	if (i)
		mutex_unlock(&i->i_mutex);
	i = nullptr;
	if (swap_file)
		filp_close(swap_file, nullptr);
out:
	if (hdr_page)
		page_cache_release(hdr_page);
	if (name)
		final_putname(name);
	if (i)
		mutex_unlock(&i->i_mutex);
	return error;
}

/* The next slot in use after prev, wrapping once to the bottom: 0 when none is left. */
static unsigned find_next_to_unuse(swap_area *si, unsigned prev)
{
	unsigned max = si->max, i = prev;
	for (;;) {
		if (++i >= max) {
			if (!prev)
				return 0;
			/* Once more from the bottom up to where this started. */
			max = prev + 1;
			prev = 0;
			i = 1;
		}
		unsigned char count = si->swap_map[i];
		if (count && (count & ~SWAP_MAP_HAS_CACHE) != SWAP_MAP_BAD_SLOT)
			return i;
	}
}

/* Where an anonymous page lies in vma, or -EFAULT when not there. */
static unsigned long anon_address_in_vma(page *pg, vm_area_struct *vma)
{
	auto *av = reinterpret_cast<anon_vma *>((unsigned long)pg->mapping & ~1ul);
	if (!vma->anon_vma || vma->anon_vma->root != av->root)
		return -EFAULT;
	unsigned long addr = vma->vm_start + ((pg->index - vma->vm_pgoff) << PAGE_SHIFT);
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	return addr;
}

/* Maps the page at its first entry of entry in vma: whether one was found. */
static bool unuse_vma(vm_area_struct *vma, unsigned long entry, page *pg)
{
	unsigned long addr = vma->vm_start, end = vma->vm_end;
	if (page_anon(pg)) {
		addr = anon_address_in_vma(pg, vma);
		if (addr == (unsigned long)-EFAULT)
			return false;
		end = addr + PAGE_SIZE;
	}
	const pte_t swp_pte = swp_entry_to_pte(entry);
	mm_struct *mm = vma->vm_mm;
	return walk_table_slots(pgd_offset(mm, addr), addr, end, [&](pgd_t *slot, unsigned long a, unsigned long next) {
		pte_t *pte = pte_offset(slot, a);
		for (; a != next; a += PAGE_SIZE, pte++) {
			if (*pte != swp_pte)
				continue;
			add_mm_counter(mm, MM_SWAPENTS, -1);
			add_mm_counter(mm, MM_ANONPAGES, 1);
			get_page(pg);
			set_pte_at(mm, a, pte, pte_mkold(mk_pte(pg, vma_page_prot(vma))));
			page_add_anon_rmap(pg, vma, a);
			swap_free(entry);
			activate_page(pg);
			update_mmu_cache(vma, a, pte);
			return 1;
		}
		return 0;
	});
}

static int unuse_mm(mm_struct *mm, unsigned long entry, page *pg)
{
	if (!down_read_trylock(&mm->mmap_sem)) {
		/* The page lock is not held across a sleep on mmap_sem. */
		activate_page(pg);
		unlock_page(pg);
		down_read(&mm->mmap_sem);
		lock_page(pg);
	}
	for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
		if (vma->anon_vma && unuse_vma(vma, entry, pg))
			break;
	up_read(&mm->mmap_sem);
	return 0;
}

static inline unsigned char swap_count(unsigned char ent) { return ent & ~SWAP_MAP_HAS_CACHE; }

static void mm_hold(mm_struct *mm) { (void)atomic_add_return(1, &mm->mm_users); }

/*
 * Walks the address spaces that may hold the entry, from start on, until
 * no reference is left. The first one whose walk lowered the count
 * becomes where the next slot's walk starts.
 */
static int unuse_mmlist(mm_struct **start_mm, unsigned long entry, page *pg, volatile unsigned char *swap_map,
			unsigned char swcount)
{
	int retval = 0;
	bool set_start_mm = *swap_map >= swcount;
	mm_struct *new_start = *start_mm, *prev = *start_mm;
	mm_hold(new_start);
	mm_hold(prev);
	for (list_head *p = &(*start_mm)->mmlist; swap_count(*swap_map) && !retval && (p = p->next) != &(*start_mm)->mmlist;) {
		mm_struct *mm = list_entry(p, mm_struct, mmlist);
		if (!mm->mm_users)
			continue;
		mm_hold(mm);
		mmput(prev);
		prev = mm;
		_cond_resched();
		swcount = *swap_map;
		if (!swap_count(swcount))
			;
		else if (mm == &init_mm)
			set_start_mm = true;
		else
			retval = unuse_mm(mm, entry, pg);
		if (set_start_mm && *swap_map < swcount) {
			mmput(new_start);
			mm_hold(mm);
			new_start = mm;
			set_start_mm = false;
		}
	}
	mmput(prev);
	mmput(*start_mm);
	*start_mm = new_start;
	return retval;
}

int try_to_unuse(unsigned type)
{
	swap_area *si = swap_info[type];
	mm_struct *start_mm = &init_mm;
	mm_hold(start_mm);
	int retval = 0;
	for (unsigned i = 0; (i = find_next_to_unuse(si, i)) != 0;) {
		if (signal_pending(current)) {
			retval = -EINTR;
			break;
		}
		volatile unsigned char *swap_map = &si->swap_map[i];
		unsigned long entry = swp_entry(type, i);
		page *pg = read_swap_cache_async(entry, GFP_HIGHUSER_MOVABLE, nullptr, 0);
		if (!pg) {
			unsigned char swcount = *swap_map;
			if (!swcount || swcount == SWAP_MAP_BAD_SLOT)
				continue;
			retval = -ENOMEM;
			break;
		}
		if (start_mm->mm_users == 1) {
			/* Its last user is gone: start from the beginning of the list. */
			mmput(start_mm);
			start_mm = &init_mm;
			mm_hold(start_mm);
		}
		wait_on_page_locked(pg);
		wait_on_page_writeback(pg);
		lock_page(pg);
		wait_on_page_writeback(pg);

		unsigned char swcount = *swap_map;
		if (swap_count(swcount) == SWAP_MAP_SHMEM_USE) {
			retval = shmem_unuse(entry, pg);
			if (retval < 0)
				break;
			continue;
		}
		if (swap_count(swcount) && start_mm != &init_mm)
			retval = unuse_mm(start_mm, entry, pg);
		if (swap_count(*swap_map) && !retval)
			retval = unuse_mmlist(&start_mm, entry, pg, swap_map, swcount);
		if (retval) {
			unlock_page(pg);
			page_cache_release(pg);
			break;
		}
		/* Still referenced (by a task that got away): keep the data in the slot. */
		if (swap_count(*swap_map) && PageDirty(pg) && PageSwapCache(pg)) {
			writeback_control wbc = { .sync_mode = WB_SYNC_NONE };
			swap_writepage(pg, &wbc);
			lock_page(pg);
			wait_on_page_writeback(pg);
		}
		if (PageSwapCache(pg) && pg->private_ == entry)
			delete_from_swap_cache(pg);
		set_page_bit(pg, PG_dirty);
		unlock_page(pg);
		page_cache_release(pg);
		_cond_resched();
	}
	mmput(start_mm);
	return retval;
}

/* With no slot in use anywhere, no address space holds a swap entry. */
static void drain_mmlist()
{
	for (int type = 0; type < nr_swapfiles; type++)
		if (swap_info[type]->inuse_pages)
			return;
	list_head *p, *next;
	list_for_each_safe(p, next, &init_mm.mmlist)
		list_del_init(p);
}

long sys_swapoff(const char *specialfile)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	BUG_ON(!current->mm);
	filename *name = getname(specialfile);
	if (IS_ERR(name))
		return PTR_ERR(name);
	file *victim = file_open_name(name, O_RDWR | O_LARGEFILE, 0);
	long err = PTR_ERR(victim);
	if (IS_ERR(victim))
		goto out;
	{
		address_space *mapping = victim->f_mapping;
		int prev = -1, type;
		swap_area *p = nullptr;
		for (type = swap_list.head; type >= 0; type = swap_info[type]->next) {
			p = swap_info[type];
			if ((p->flags & SWAP_AREA_WRITEOK) && p->swap_file->f_mapping == mapping)
				break;
			prev = type;
		}
		if (type < 0) {
			err = -EINVAL;
			goto out_close;
		}
		/* Its pages must fit in memory: asked of the commitment, given straight back. */
		if (cap_vm_enough_memory(current->mm, p->pages)) {
			err = -ENOMEM;
			goto out_close;
		}
		vm_unacct_memory(p->pages);

		if (prev < 0)
			swap_list.head = p->next;
		else
			swap_info[prev]->next = p->next;
		if (type == swap_list.next)
			swap_list.next = swap_list.head;
		if (p->prio < 0) {
			/* The automatic priorities below close the gap. */
			for (int i = p->next; i >= 0; i = swap_info[i]->next)
				swap_info[i]->prio = p->prio--;
			least_priority++;
		}
		nr_swap_pages -= p->pages;
		total_swap_pages -= p->pages;
		p->flags &= ~SWAP_AREA_WRITEOK;

		set_current_oom_origin();
		err = try_to_unuse(type);
		clear_current_oom_origin();
		if (err) {
			enable_swap_info(p, p->prio, p->swap_map);
			goto out_close;
		}

		destroy_swap_extents(p);
		if (p->flags & SWAP_AREA_CONTINUED)
			free_swap_count_continuations(p);

		mutex_lock(&swapon_mutex);
		drain_mmlist();
		/* Cuts running allocation scans short; they are waited for before the map goes. */
		p->highest_bit = 0;
		while (p->flags >= SWAP_AREA_SCANNING)
			schedule_timeout_uninterruptible(1);
		file *swap_file = p->swap_file;
		if (S_ISBLK(mapping->host->i_mode))
			release_swap_bdev(p);
		else if (on_ram_disk(p))
			swap_file_disks->destroy(p->bdev);
		p->bdev = nullptr;
		unsigned char *swap_map = p->swap_map;
		p->swap_file = nullptr;
		p->max = 0;
		p->swap_map = nullptr;
		p->flags = 0;
		mutex_unlock(&swapon_mutex);
		vfree(swap_map);

		inode *i = mapping->host;
		if (S_ISREG(i->i_mode)) {
			mutex_lock(&i->i_mutex);
			i->i_flags &= ~S_SWAPFILE;
			mutex_unlock(&i->i_mutex);
		}
		filp_close(swap_file, nullptr);
		swaps_changed();
		err = 0;
	}
out_close:
	filp_close(victim, nullptr);
out:
	final_putname(name);
	return err;
}

/* /proc/swaps: a header, then each area in use in table order. */
static void *swap_start(seq_file *, loff_t *pos)
{
	mutex_lock(&swapon_mutex);
	if (!*pos)
		return SEQ_START_TOKEN;
	loff_t l = *pos;
	for (int type = 0; type < nr_swapfiles; type++) {
		swap_area *si = swap_info[type];
		if ((si->flags & SWAP_AREA_USED) && si->swap_map && !--l)
			return si;
	}
	return nullptr;
}

static void *swap_next(seq_file *, void *v, loff_t *pos)
{
	int type = v == SEQ_START_TOKEN ? 0 : static_cast<swap_area *>(v)->type + 1;
	++*pos;
	for (; type < nr_swapfiles; type++) {
		swap_area *si = swap_info[type];
		if ((si->flags & SWAP_AREA_USED) && si->swap_map)
			return si;
	}
	return nullptr;
}

static void swap_stop(seq_file *, void *) { mutex_unlock(&swapon_mutex); }

static int swap_show(seq_file *swap, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(swap, "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n");
		return 0;
	}
	swap_area *si = static_cast<swap_area *>(v);
	file *f = si->swap_file;
	int len = seq_path(swap, &f->f_path, " \t\n\\");
	seq_printf(swap, "%*s%s\t%u\t%u\t%d\n", len < 40 ? 40 - len : 1, " ",
		   S_ISBLK(file_inode(f)->i_mode) ? "partition" : "file\t", si->pages << (PAGE_SHIFT - 10),
		   si->inuse_pages << (PAGE_SHIFT - 10), si->prio);
	return 0;
}

static const seq_operations swaps_op = {
	.start = swap_start,
	.stop = swap_stop,
	.next = swap_next,
	.show = swap_show,
};

static int swaps_open(inode *, file *f)
{
	int ret = seq_open(f, &swaps_op);
	if (!ret)
		static_cast<seq_file *>(f->private_data)->poll_event = proc_poll_event;
	return ret;
}

static unsigned swaps_poll(file *f, poll_table *wait)
{
	seq_file *seq = static_cast<seq_file *>(f->private_data);
	poll_wait(f, &proc_poll_wait, wait);
	if (seq->poll_event != proc_poll_event) {
		seq->poll_event = proc_poll_event;
		return POLLIN | POLLRDNORM | POLLERR | POLLPRI;
	}
	return POLLIN | POLLRDNORM;
}

static const file_operations proc_swaps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = swaps_poll,
	.open = swaps_open,
	.release = seq_release,
};

static int __init procswaps_init()
{
	proc_create("swaps", 0, nullptr, &proc_swaps_operations);
	return 0;
}
device_initcall(procswaps_init, 105);
