/*
 * The boot-time allocator: a bitmap per node, one bit per frame (1
 * reserved). setup_arch makes it with every page reserved, frees the usable
 * RAM and reserves what is in use; start-up allocates from it; mem_init
 * hands the free pages and the bitmap's own to the page allocator.
 *
 * Allocations continue where the previous one ended (the hint), and a
 * small one shares the partly used last page of the one before. Once the
 * slab allocator is up every allocation is served by __kmalloc instead.
 */
#include <qarno/bootmem.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/bitops.h>
#include <asm/page.h>

// Hands out physical memory during start-up, one bit per frame and one bootmem_data per node.
// Freeing and reserving turn byte ranges into frame ranges, rounding inwards to free and outwards
// to reserve, and change bits through __free and __reserve. The allocating entry points differ in
// node, limit and whether failure panics, but before the slab allocator is up they all end in
// alloc_bootmem_bdata, which searches one node and leaves hint_idx and last_end_off for the next
// call. The free_all functions finish the job by passing clear bits, and then the bitmap's own
// pages, to the page allocator.
constinit unsigned long min_low_pfn, max_low_pfn, max_pfn;

constinit bootmem_data bootmem_node_data[1] __initdata;
// Kept in ascending order of node_min_pfn by link_bootmem; mark_bootmem and alloc_bootmem_core
// rely on that order.
constinit list_head bdata_list __initdata = LIST_HEAD_INIT(bdata_list);
constinit int bootmem_debug __initdata;

namespace {

#define bdebug(fmt, ...)                                                        \
	do {                                                                    \
		if (unlikely(bootmem_debug))                                    \
			printk(KERN_INFO "bootmem::%s " fmt, __func__, ##__VA_ARGS__); \
	} while (0)

/* Once per call site, the warning of an allocation made after the slab allocator came up. */
#define WARN_LATE(line)                                                         \
	({                                                                      \
		static bool warned __warn_once_flag;                            \
		bool late = slab_is_available();                                \
		if (unlikely(late) && !warned) {                                \
			warned = true;                                          \
			warn_slowpath_null(WARN_SITE("mm/bootmem"), line);      \
		}                                                               \
		late;                                                           \
	})

// The node number is the record's position in bootmem_node_data, so bdata must point into that
// array.
ptrdiff_t node_of(const bootmem_data *bdata) { return bdata - bootmem_node_data; }
unsigned long *map_of(bootmem_data *bdata) { return static_cast<unsigned long *>(bdata->node_bootmem_map); }

// align must be a power of two: 0x1234 aligned to 0x1000 gives 0x2000, and a value already aligned
// is unchanged.
unsigned long align_up(unsigned long x, unsigned long align) { return (x + align - 1) & ~(align - 1); }

/* Indices and offsets are aligned on absolute frame numbers and addresses. */
unsigned long align_idx(const bootmem_data *bdata, unsigned long idx, unsigned long step)
{
	unsigned long base = bdata->node_min_pfn;
	// With a node starting at frame 0x101, index 1 is frame 0x102; a step of 16 moves it to frame
	// 0x110, which is index 0xf.
	return align_up(base + idx, step) - base;
}

unsigned long align_off(const bootmem_data *bdata, unsigned long off, unsigned long align)
{
	unsigned long base = PFN_PHYS(bdata->node_min_pfn);
	return align_up(base + off, align) - base;
}

void link_bootmem(bootmem_data *bdata)
{
	/* A node set up again is taken out of the list first. */
	if (bdata->list.next)
		list_del(&bdata->list);
	bootmem_data *ent;
	list_for_each_entry(ent, &bdata_list, list) {
		if (bdata->node_min_pfn < ent->node_min_pfn) {
			// Adding at the tail of ent's links puts the node just before ent, which keeps the
			// list sorted.
			list_add_tail(&bdata->list, &ent->list);
			return;
		}
	}
	list_add_tail(&bdata->list, &bdata_list);
}

// All three positions are frame numbers: mapstart says where the bitmap itself lives, and the node
// covers start up to but not including end.
unsigned long __init init_bootmem_core(bootmem_data *bdata, unsigned long mapstart, unsigned long start,
				       unsigned long end)
{
	bdata->node_bootmem_map = __va(PFN_PHYS(mapstart));
	bdata->node_min_pfn = start;
	bdata->node_low_pfn = end;
	link_bootmem(bdata);

	unsigned long mapsize = bootmem_bootmap_bytes(end - start);
	// All ones means all reserved, so nothing can be allocated until usable memory has been freed
	// explicitly.
	memset(bdata->node_bootmem_map, 0xff, mapsize);
	bdebug("nid=%td start=%lx map=%lx end=%lx mapsize=%lx\n", node_of(bdata), start, mapstart, end, mapsize);
	return mapsize;
}

void __init __free(bootmem_data *bdata, unsigned long sidx, unsigned long eidx)
{
	bdebug("nid=%td start=%lx end=%lx\n", node_of(bdata), sidx + bdata->node_min_pfn,
	       eidx + bdata->node_min_pfn);
	// Searches begin at the hint, so it is pulled down to let the next one see the frames freed
	// here.
	if (bdata->hint_idx > sidx)
		bdata->hint_idx = sidx;
	// Freeing a frame that is already free is fatal, since it means two owners believed they held
	// it.
	for (unsigned long idx = sidx; idx < eidx; idx++)
		if (!test_and_clear_bit(idx, map_of(bdata)))
			BUG();
}

// Without BOOTMEM_EXCLUSIVE overlapping reservations are accepted. With it, the call takes either
// the whole range or nothing.
int __init __reserve(bootmem_data *bdata, unsigned long sidx, unsigned long eidx, int flags)
{
	bool exclusive = flags & BOOTMEM_EXCLUSIVE;
	bdebug("nid=%td start=%lx end=%lx flags=%x\n", node_of(bdata), sidx + bdata->node_min_pfn,
	       eidx + bdata->node_min_pfn, flags);
	for (unsigned long idx = sidx; idx < eidx; idx++) {
		if (!test_and_set_bit(idx, map_of(bdata)))
			continue;
		if (exclusive) {
			// Only the bits set by this call are undone: reserving 10 to 15 with 13 already taken
			// frees 10 to 12 and leaves 13 alone.
			__free(bdata, sidx, idx);
			return -EBUSY;
		}
		bdebug("silent double reserve of PFN %lx\n", idx + bdata->node_min_pfn);
	}
	return 0;
}

int __init mark_bootmem_node(bootmem_data *bdata, unsigned long start, unsigned long end, int reserve, int flags)
{
	bdebug("nid=%td start=%lx end=%lx reserve=%d flags=%x\n", node_of(bdata), start, end, reserve, flags);
	// The range has to lie wholly within this node; mark_bootmem cuts longer ranges up before
	// calling.
	BUG_ON(start < bdata->node_min_pfn);
	BUG_ON(end > bdata->node_low_pfn);
	unsigned long sidx = start - bdata->node_min_pfn, eidx = end - bdata->node_min_pfn;
	if (reserve)
		return __reserve(bdata, sidx, eidx, flags);
	__free(bdata, sidx, eidx);
	return 0;
}

/* Frames [start, end) across the nodes; a hole between nodes or a frame of none is fatal. */
int __init mark_bootmem(unsigned long start, unsigned long end, int reserve, int flags)
{
	// An empty range is normal here: freeing less than a whole page rounds to start >= end.
	if (start >= end)
		return 0;
	unsigned long pos = start;
	bootmem_data *bdata;
	list_for_each_entry(bdata, &bdata_list, list) {
		if (pos < bdata->node_min_pfn || pos >= bdata->node_low_pfn) {
			// Nodes that end before the range are passed over while pos is still at start. Once
			// part of the range is done, the next node must continue exactly at pos.
			BUG_ON(pos != start);
			continue;
		}
		unsigned long max = min(bdata->node_low_pfn, end);
		int err = mark_bootmem_node(bdata, pos, max, reserve, flags);
		if (reserve && err) {
			// The failing node has already undone its own part, so only the frames taken in
			// earlier nodes are given back. In the first node pos equals start and this does
			// nothing.
			mark_bootmem(start, pos, 0, 0);
			return err;
		}
		if (max == end)
			return 0;
		pos = bdata->node_low_pfn;
	}
	// Reached when the nodes run out before end does.
	BUG();
}

/* The frame after a byte range's end, without wrapping (a range past the top meets no node). */
unsigned long end_pfn_down(unsigned long physaddr, unsigned long size)
{
	return (unsigned long)min((u64)physaddr + size, (u64)0xffffffffull) >> PAGE_SHIFT;
}

unsigned long end_pfn_up(unsigned long physaddr, unsigned long size)
{
	// The sum needs 64 bits to pass 4 GiB without wrapping. Anything beyond that is capped at
	// frame 0x100000, the first one past the 32-bit space.
	u64 end = (u64)physaddr + size;
	return end > 0xffffffffull ? 0x100000ul : PFN_UP((unsigned long)end);
}

// First-fit search of one node for a run of free frames, returning zeroed memory or null. goal and
// limit are physical byte addresses; goal is only a preference, limit is binding.
void *__init alloc_bootmem_bdata(bootmem_data *bdata, unsigned long size, unsigned long align, unsigned long goal,
				 unsigned long limit)
{
	bdebug("nid=%td size=%lx [%lu pages] align=%lx goal=%lx limit=%lx\n", node_of(bdata), size, PFN_UP(size),
	       align, goal, limit);

	BUG_ON(!size);
	BUG_ON(align & (align - 1));
	// Added in 64 bits, because goal + size could wrap and slip under the limit.
	BUG_ON(limit && (u64)goal + size > limit);

	if (!bdata->node_bootmem_map)
		return nullptr;

	unsigned long min = bdata->node_min_pfn, max = bdata->node_low_pfn;
	goal >>= PAGE_SHIFT;
	limit >>= PAGE_SHIFT;
	// limit was rounded down to a frame, so a page only partly below it is not used.
	if (limit && max > limit)
		max = limit;
	if (max <= min)
		return nullptr;
	/* More pages than the node has never fit (and PFN_UP of such a size must not wrap the end). */
	unsigned long pages = PFN_UP(size);
	if (pages > max - min)
		return nullptr;

	// Alignment in whole frames: 16 KiB gives 4, while 64 bytes gives 0 and is raised to 1.
	// Alignment finer than a page is dealt with when start_off is computed.
	unsigned long step = max(align >> PAGE_SHIFT, 1ul);
	// A goal outside this node is ignored and the search starts at the node's first suitable
	// frame.
	unsigned long start = (goal && min < goal && goal < max) ? align_up(goal, step) : align_up(min, step);
	unsigned long sidx = start - bdata->node_min_pfn, midx = max - bdata->node_min_pfn;
	unsigned long fallback = 0;

	/* Space freed below the hint is found by one more pass from the first start. */
	if (bdata->hint_idx > sidx) {
		// Stored plus one, so that 0 can mean that no second pass is left even when the first
		// start is index 0.
		fallback = sidx + 1;
		sidx = align_idx(bdata, bdata->hint_idx, step);
	}

	for (;;) {
		sidx = find_next_zero_bit(map_of(bdata), midx, sidx);
		sidx = align_idx(bdata, sidx, step);
		unsigned long eidx = sidx + pages;

		// The run does not fit below the end. If the search began at the hint it starts over once
		// from the original index; clearing fallback makes that pass the last.
		if (sidx >= midx || eidx > midx) {
			if (!fallback)
				return nullptr;
			sidx = align_idx(bdata, fallback - 1, step);
			fallback = 0;
			continue;
		}

		// A reserved frame inside the run rules out the starts up to and including it, so the
		// search jumps past it. With a step of 4, busy at 6 continues at 8, and busy at 8
		// continues at 12.
		unsigned long busy = find_next_bit(map_of(bdata), eidx, sidx);
		if (busy < eidx) {
			sidx = align_idx(bdata, busy, step);
			if (sidx == busy)
				sidx += step;
			continue;
		}

		unsigned long start_off;
		// The previous allocation ended inside the page just before this run, so its tail can be
		// used. With last_end_off 0x5200, sidx 6 and align 0x40 on an aligned node, start_off is
		// 0x5200; with align 0x1000 it moves to 0x6000 and nothing is shared.
		if ((bdata->last_end_off & (PAGE_SIZE - 1)) && PFN_DOWN(bdata->last_end_off) + 1 == sidx)
			start_off = align_off(bdata, bdata->last_end_off, align);
		else
			start_off = PFN_PHYS(sidx);

		/* The first page is already reserved when it is the one shared with the last allocation. */
		unsigned long merge = PFN_DOWN(start_off) < sidx;
		unsigned long end_off = start_off + size;
		bdata->last_end_off = end_off;
		// Both values are relative to the node. The hint is the first page this allocation does
		// not touch, while last_end_off remembers the exact byte for later sharing.
		bdata->hint_idx = PFN_UP(end_off);

		// merge is 0 or 1 and skips the shared page. Starting at 0x5200, 0x100 bytes end at 0x5300
		// and reserve nothing new, while 0x1000 bytes end at 0x6200 and reserve page 6. The search
		// found these bits clear, so a failure means the bitmap is inconsistent.
		if (__reserve(bdata, PFN_DOWN(start_off) + merge, PFN_UP(end_off), BOOTMEM_EXCLUSIVE))
			BUG();

		void *region = __va(PFN_PHYS(bdata->node_min_pfn) + start_off);
		memset(region, 0, size);
		return region;
	}
}

void *__init alloc_bootmem_core(unsigned long size, unsigned long align, unsigned long goal, unsigned long limit)
{
	// WARN_LATE yields whether the slab allocator is up, not whether it warned, so later calls
	// from the same site are also sent to __kmalloc.
	if (WARN_LATE(613))
		return __kmalloc(size, __GFP_ZERO);

	bootmem_data *bdata;
	list_for_each_entry(bdata, &bdata_list, list) {
		// Nodes ending at or below the goal cannot satisfy it. The list is sorted, so the first
		// node starting at or above the limit ends the search.
		if (goal && bdata->node_low_pfn <= PFN_DOWN(goal))
			continue;
		if (limit && bdata->node_min_pfn >= PFN_DOWN(limit))
			break;
		if (void *region = alloc_bootmem_bdata(bdata, size, align, goal, limit))
			return region;
	}
	return nullptr;
}

// Tries with the goal first and then once more without it. The limit stays in force, and null is
// returned only when the second search fails too.
void *__init ___alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal,
				      unsigned long limit)
{
	for (;;) {
		if (void *ptr = alloc_bootmem_core(size, align, goal, limit))
			return ptr;
		if (!goal)
			return nullptr;
		goal = 0;
	}
}

// Does not return, which is why the callers need no return statement after it.
__noreturn void __init out_of_memory(unsigned long size)
{
	printk(KERN_ALERT "bootmem alloc of %lu bytes failed!\n", size);
	panic("Out of memory");
}

void *__init ___alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal, unsigned long limit)
{
	if (void *mem = ___alloc_bootmem_nopanic(size, align, goal, limit))
		return mem;
	out_of_memory(size);
}

/* The node-first search without the late check of the callers. */
void *__init alloc_node_nopanic(pglist_data *pgdat, unsigned long size, unsigned long align, unsigned long goal,
				unsigned long limit)
{
	for (;;) {
		/* A limit that the goal leaves no room below is dropped rather than trapped on. */
		if (limit && (u64)goal + size > limit)
			limit = 0;
		// The given node is tried first, then all nodes, and only then is the goal given up and
		// both tried again.
		if (void *ptr = alloc_bootmem_bdata(pgdat->bdata, size, align, goal, limit))
			return ptr;
		if (void *ptr = alloc_bootmem_core(size, align, goal, limit))
			return ptr;
		if (!goal)
			return nullptr;
		goal = 0;
	}
}

// Returns the number of pages released, the bitmap's own included; a node without a bitmap gives
// 0.
unsigned long __init free_all_bootmem_core(bootmem_data *bdata)
{
	if (!bdata->node_bootmem_map)
		return 0;
	unsigned long start = bdata->node_min_pfn, end = bdata->node_low_pfn, count = 0;
	bdebug("nid=%td start=%lx end=%lx\n", node_of(bdata), start, end);

	const unsigned long *map = map_of(bdata);
	const unsigned long words = bootmem_bootmap_bytes(end - start) / sizeof(*map);
	while (start < end) {
		/* The next 32 frames' bits, inverted: 1 = free. */
		unsigned long idx = start - bdata->node_min_pfn;
		// Nonzero when the node does not start on a multiple of 32 frames. For a node at frame
		// 0x110, start 0x120 is index 16, so vec joins the upper half of word 0 with the lower
		// half of word 1.
		unsigned shift = idx & (BITS_PER_LONG - 1);
		unsigned long vec = ~map[idx / BITS_PER_LONG];
		/*
		 * The next word too whenever the bitmap has one: near the end
		 * its frames would be skipped otherwise. Its bits past the end
		 * stay set (reserved) from the set-up.
		 */
		if (shift) {
			vec >>= shift;
			if (idx / BITS_PER_LONG + 1 < words)
				vec |= ~map[idx / BITS_PER_LONG + 1] << (BITS_PER_LONG - shift);
		}
		// Thirty-two free frames go as one order-5 block, but only from an aligned frame, since
		// the page allocator's blocks are aligned to their size.
		if ((start & (BITS_PER_LONG - 1)) == 0 && vec == ~0ul) {
			__free_pages_bootmem(pfn_to_page(start), 5);
			count += BITS_PER_LONG;
			start += BITS_PER_LONG;
			continue;
		}
		unsigned long cur = start;
		// Otherwise single frames are released up to the next multiple of 32, for example from
		// 0x110 up to 0x120, after which whole blocks become possible.
		start = align_up(start + 1, BITS_PER_LONG);
		for (; vec && cur != start; vec >>= 1, cur++) {
			if (vec & 1) {
				__free_pages_bootmem(pfn_to_page(cur), 0);
				count++;
			}
		}
	}

	// The bitmap's pages are released last because the loop above is still reading them.
	page *pg = virt_to_page(bdata->node_bootmem_map);
	unsigned long pages = bootmem_bootmap_pages(bdata->node_low_pfn - bdata->node_min_pfn);
	count += pages;
	while (pages--)
		__free_pages_bootmem(pg++, 0);

	bdebug("nid=%td released=%lx\n", node_of(bdata), count);
	return count;
}

} // namespace

static_assert(BITS_PER_LONG == 32 && (1ul << 5) == BITS_PER_LONG, "order 5 is one bitmap word");

unsigned long __init bootmem_bootmap_pages(unsigned long pages) { return PFN_UP(bootmem_bootmap_bytes(pages)); }

unsigned long __init init_bootmem_node(pglist_data *pgdat, unsigned long mapstart, unsigned long startpfn,
				       unsigned long endpfn)
{
	return init_bootmem_core(pgdat->bdata, mapstart, startpfn, endpfn);
}

// Sets up node 0 from frame 0, so pages is also its end frame, and start is where the bitmap goes.
unsigned long __init init_bootmem(unsigned long start, unsigned long pages)
{
	max_low_pfn = pages;
	min_low_pfn = start;
	return init_bootmem_core(NODE_DATA(0)->bdata, start, 0, pages);
}

void __init free_bootmem_node(pglist_data *pgdat, unsigned long physaddr, unsigned long size)
{
	// Only pages wholly inside the range are freed: 0x2000 bytes at 0x1800 end at 0x3800, which
	// leaves just frame 2.
	unsigned long start = PFN_UP(physaddr), end = end_pfn_down(physaddr, size);
	if (start < end)
		mark_bootmem_node(pgdat->bdata, start, end, 0, 0);
}

void __init free_bootmem(unsigned long physaddr, unsigned long size)
{
	mark_bootmem(PFN_UP(physaddr), end_pfn_down(physaddr, size), 0, 0);
}

int __init reserve_bootmem_node(pglist_data *pgdat, unsigned long physaddr, unsigned long size, int flags)
{
	// Pages the range merely touches are reserved as well: 0x2000 bytes at 0x1800 take frames 1 to
	// 3.
	unsigned long start = PFN_DOWN(physaddr), end = end_pfn_up(physaddr, size);
	return mark_bootmem_node(pgdat->bdata, start, end, 1, flags);
}

int __init reserve_bootmem(unsigned long physaddr, unsigned long size, int flags)
{
	return mark_bootmem(PFN_DOWN(physaddr), end_pfn_up(physaddr, size), 1, flags);
}

void *__init __alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem_nopanic(size, align, goal, 0);
}

void *__init __alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem(size, align, goal, 0);
}

void *__init __alloc_bootmem_low(unsigned long size, unsigned long align, unsigned long goal)
{
	// The low variants differ from the plain ones in the limit, which keeps the memory below
	// ARCH_LOW_ADDRESS_LIMIT.
	return ___alloc_bootmem(size, align, goal, ARCH_LOW_ADDRESS_LIMIT);
}

void *__init __alloc_bootmem_low_nopanic(unsigned long size, unsigned long align, unsigned long goal)
{
	return ___alloc_bootmem_nopanic(size, align, goal, ARCH_LOW_ADDRESS_LIMIT);
}

void *__init ___alloc_bootmem_node_nopanic(pglist_data *pgdat, unsigned long size, unsigned long align,
					   unsigned long goal, unsigned long limit)
{
	// The check has to be made here because alloc_node_nopanic goes straight to the node's bitmap,
	// which must not be used once the slab allocator is up.
	if (WARN_LATE(712))
		return __kmalloc(size, __GFP_ZERO);
	return alloc_node_nopanic(pgdat, size, align, goal, limit);
}

void *__init __alloc_bootmem_node_nopanic(pglist_data *pgdat, unsigned long size, unsigned long align,
					  unsigned long goal)
{
	if (WARN_LATE(739))
		return __kmalloc(size, __GFP_ZERO);
	return alloc_node_nopanic(pgdat, size, align, goal, 0);
}

void *__init ___alloc_bootmem_node(pglist_data *pgdat, unsigned long size, unsigned long align,
				   unsigned long goal, unsigned long limit)
{
	if (void *ptr = ___alloc_bootmem_node_nopanic(pgdat, size, align, goal, limit))
		return ptr;
	// Reached only after the goal has been dropped and the other nodes have been tried.
	out_of_memory(size);
}

void *__init __alloc_bootmem_node(pglist_data *pgdat, unsigned long size, unsigned long align, unsigned long goal)
{
	if (WARN_LATE(778))
		return __kmalloc(size, __GFP_ZERO);
	return ___alloc_bootmem_node(pgdat, size, align, goal, 0);
}

/* No node ends above frame 0x100000 with 32-bit physical addresses: the plain node search. */
void *__init __alloc_bootmem_node_high(pglist_data *pgdat, unsigned long size, unsigned long align,
				       unsigned long goal)
{
	if (WARN_LATE(790))
		return __kmalloc(size, __GFP_ZERO);
	return ___alloc_bootmem_node(pgdat, size, align, goal, 0);
}

void *__init __alloc_bootmem_low_node(pglist_data *pgdat, unsigned long size, unsigned long align,
				      unsigned long goal)
{
	if (WARN_LATE(862))
		return __kmalloc(size, __GFP_ZERO);
	return ___alloc_bootmem_node(pgdat, size, align, goal, 0);
}

/* Resident: free_bootmem_late uses it after start-up. */
void __free_pages_bootmem(page *pg, unsigned order)
{
	// Makes a block of 2^order pages look allocated and then frees it: reserved marks off, counts
	// at 0, and a count of 1 on the first page for __free_pages to drop.
	unsigned long nr_pages = 1ul << order;
	for (unsigned long i = 0; i < nr_pages; i++) {
		page *p = &pg[i];
		__clear_bit(PG_reserved, &p->flags);
		p->_count = 0;
	}
	// The zone's total grows here, which is why the free_all functions set it to 0 before they
	// begin.
	page_zone(pg)->managed_pages += nr_pages;
	pg->_count = 1;
	__free_pages(pg, order);
}

unsigned long __init free_all_bootmem_node(pglist_data *pgdat)
{
	for (int i = 0; i < MAX_NR_ZONES; i++)
		pgdat->node_zones[i].managed_pages = 0;
	return free_all_bootmem_core(pgdat->bdata);
}

unsigned long __init free_all_bootmem()
{
	// All zones are cleared before the first node is released; clearing them between nodes could
	// wipe out pages already counted.
	zone *z;
	for_each_zone(z)
		z->managed_pages = 0;
	unsigned long total_pages = 0;
	bootmem_data *bdata;
	list_for_each_entry(bdata, &bdata_list, list)
		total_pages += free_all_bootmem_core(bdata);
	return total_pages;
}

// Gives pages straight to the page allocator without touching the bitmap, so it also raises
// totalram_pages itself. Partial pages at either end are kept.
void free_bootmem_late(unsigned long physaddr, unsigned long size)
{
	for (unsigned long cursor = PFN_UP(physaddr), end = end_pfn_down(physaddr, size); cursor < end; cursor++) {
		__free_pages_bootmem(pfn_to_page(cursor), 0);
		totalram_pages++;
	}
}

// Naming the option on the command line is enough to turn on the bdebug messages; its value is not
// looked at.
static int __init bootmem_debug_setup(char *)
{
	bootmem_debug = 1;
	return 0;
}
early_param("bootmem_debug", bootmem_debug_setup, 057);
