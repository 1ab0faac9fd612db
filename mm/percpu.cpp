/*
 * Per-processor areas packed into 32 KB chunks. Each chunk's map is a
 * run-length list of blocks; chunks sit in slots by free space so a search
 * starts where a fit is possible. Maps and slots change with interrupts off
 * because free_percpu may run anywhere; allocation and reclaim sleep under
 * the mutex.
 */
#include "percpu.h"
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/percpu.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <asm/page.h>
#include <asm/traps.h>

namespace {

constexpr int UNIT_PAGES = PCPU_UNIT_SIZE / PAGE_SIZE;
constexpr unsigned CHUNK_ORDER = 3;
// The buddy order must cover exactly one unit (8 pages here), because chunks are both allocated
// and freed by CHUNK_ORDER while the maps describe PCPU_UNIT_SIZE bytes.
static_assert(UNIT_PAGES == 1 << CHUNK_ORDER);
constexpr int BOOT_MAP_ENTRIES = 128;
constexpr int NEW_MAP_ENTRIES = 16;
constexpr int MIN_BLOCK = sizeof(int);
/* What a first chunk must offer at least: a whole unit, and room for start-up's dynamic areas. */
constexpr size_t PCPU_MIN_UNIT_SIZE = 32768, PERCPU_DYNAMIC_EARLY_SIZE = 12288;
constexpr unsigned nr_cpu_ids = 1;
constexpr unsigned UINT_MAX = ~0u;

int boot_map[BOOT_MAP_ENTRIES];
DEFINE_MUTEX(pcpu_alloc_mutex);

void pcpu_reclaim(work_item *);

int abs(int v) { return v < 0 ? -v : v; }
// Rounds v up to a multiple of align, which must be a power of two for the mask to work: 10 with
// align 8 gives 17 & -8 = 16.
int round_up_to(int v, int align) { return (v + align - 1) & -align; }

// Slots grow by powers of two: sizes below 16 share slot 1, 16 to 31 go to slot 2, and 100 (fls 7)
// goes to slot 4. A completely free unit has the last slot to itself, which is where reclaim looks
// for chunks to release.
int size_to_slot(int size)
{
	if (size == PCPU_UNIT_SIZE)
		return PCPU_NR_SLOTS - 1;
	return max(fls(size) - 3, 1);
}

void *pcpu_mem_zalloc(size_t size)
{
	if (WARN_ON_ONCE_AT(!slab_is_available(), "mm/percpu", 292))
		return nullptr;
	if (size <= PAGE_SIZE)
		return kmalloc(size, GFP_KERNEL | __GFP_ZERO);
	return vzalloc(size);
}

// The size must be the one given to pcpu_mem_zalloc, since it alone decides between kfree and
// vfree.
void pcpu_mem_free(void *p, size_t size)
{
	if (size <= PAGE_SIZE)
		kfree(p);
	else
		vfree(p);
}

// Refiles a chunk after its free space changed; call it with interrupts off. A chunk that gained
// space goes to the front of its new slot and one that lost space goes to the back, so searches
// meet the roomier arrivals first. An oslot of -1 means the chunk is in no slot yet and forces the
// move.
void pcpu_chunk_relocate(pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);
	if (oslot == nslot)
		return;
	if (oslot < nslot)
		list_move(&chunk->list, &pcpu_slot[nslot]);
	else
		list_move_tail(&chunk->list, &pcpu_slot[nslot]);
}

/* Entries the map must grow to for one more split, or 0 when it has room. */
int pcpu_need_to_extend(const pcpu_chunk *chunk)
{
	// One allocation can turn a free block into three (head, allocated part, tail), adding two
	// entries. With 15 of 16 entries used, 17 are needed, so the doubling below returns 32.
	if (chunk->map_alloc >= chunk->map_used + 2)
		return 0;
	int n = NEW_MAP_ENTRIES;
	while (n < chunk->map_used + 2)
		n *= 2;
	return n;
}

// Allocates the larger map with interrupts on, as that may sleep, and swaps it in with interrupts
// off so that free_percpu never sees a half-copied map. Whichever map ends up unused is freed
// afterwards: the old one, or the new one if it turned out no larger.
int pcpu_extend_area_map(pcpu_chunk *chunk, int new_alloc)
{
	int *map = (int *)pcpu_mem_zalloc(new_alloc * sizeof(int));
	if (!map)
		return -ENOMEM;
	int *old = map;
	size_t old_size = new_alloc * sizeof(int);
	unsigned long flags = local_irq_save();
	if (new_alloc > chunk->map_alloc) {
		memcpy(map, chunk->map, chunk->map_used * sizeof(int));
		old = chunk->map;
		old_size = chunk->map_alloc * sizeof(int);
		chunk->map = map;
		chunk->map_alloc = new_alloc;
	}
	local_irq_restore(flags);
	pcpu_mem_free(old, old_size);
	return 0;
}

size_t chunk_struct_size() { return sizeof(pcpu_chunk); }

// The chunk must already be off every list. map_alloc has to match the map's real allocation,
// because it selects how the map is freed.
void pcpu_destroy_chunk(pcpu_chunk *chunk)
{
	__free_pages((page *)chunk->data, CHUNK_ORDER);
	pcpu_mem_free(chunk->map, chunk->map_alloc * sizeof(int));
	pcpu_mem_free(chunk, chunk_struct_size());
}

pcpu_chunk *pcpu_create_chunk()
{
	pcpu_chunk *chunk = (pcpu_chunk *)pcpu_mem_zalloc(chunk_struct_size());
	if (!chunk)
		return nullptr;
	chunk->map = (int *)pcpu_mem_zalloc(NEW_MAP_ENTRIES * sizeof(int));
	page *pages = chunk->map ? alloc_pages(GFP_KERNEL, CHUNK_ORDER) : nullptr;
	if (!pages) {
		if (chunk->map)
			pcpu_mem_free(chunk->map, NEW_MAP_ENTRIES * sizeof(int));
		pcpu_mem_free(chunk, chunk_struct_size());
		return nullptr;
	}
	// pcpu_chunk_relocate moves the chunk with list_move, which unlinks it first, so the list node
	// must be valid before the chunk has ever been in a slot.
	INIT_LIST_HEAD(&chunk->list);
	chunk->map_alloc = NEW_MAP_ENTRIES;
	chunk->map[0] = PCPU_UNIT_SIZE;
	chunk->map_used = 1;
	chunk->free_size = chunk->contig_hint = PCPU_UNIT_SIZE;
	// Each page records its owner, which is how pcpu_chunk_addr_search gets from an address back
	// to the chunk.
	for (int i = 0; i < UNIT_PAGES; i++)
		pages[i].index = (unsigned long)chunk;
	chunk->data = pages;
	chunk->base_addr = page_address(pages);
	chunk->populated[0] = (1ul << UNIT_PAGES) - 1;
	return chunk;
}

pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	// The first chunk lies in boot memory whose pages were not given an owner in index, so it has
	// to be recognised by address range before the page lookup is tried.
	char *base = (char *)pcpu_first_chunk->base_addr;
	if ((char *)addr >= base && (char *)addr < base + PCPU_UNIT_SIZE)
		return pcpu_first_chunk;
	return (pcpu_chunk *)virt_to_page(addr)->index;
}

// Searches the slots from the smallest that could fit, growing maps or adding a chunk as needed
// and starting over after each. The mutex is held throughout, so reclaim cannot destroy a chunk
// while interrupts are on. The last argument is ignored.
void *pcpu_alloc(size_t size, size_t align, bool)
{
	// Offsets are aligned only relative to the chunk's base, and the base is only relied on to be
	// page-aligned, so no larger alignment can be promised.
	if (!size || size > (size_t)PCPU_UNIT_SIZE || align > PAGE_SIZE) {
		WARN_AT(true, "mm/percpu", 717, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	const char *err;
	pcpu_chunk *chunk, *next;
	int off = -1;

	mutex_lock(&pcpu_alloc_mutex);
	unsigned long flags = local_irq_save();
restart:
	for (int slot = size_to_slot((int)size); slot < PCPU_NR_SLOTS; slot++) {
		/* A failed fit can move the chunk to a lower slot: keep hold of the next one. */
		list_for_each_entry_safe(chunk, next, &pcpu_slot[slot], list) {
			if ((int)size > chunk->contig_hint)
				continue;
			int new_alloc = pcpu_need_to_extend(chunk);
			if (new_alloc) {
				local_irq_restore(flags);
				if (pcpu_extend_area_map(chunk, new_alloc) < 0) {
					err = "failed to extend area map";
					goto fail;
				}
				flags = local_irq_save();
				// Interrupts were on while the map grew, so free_percpu may have moved chunks
				// between slots; the list position, including next, can no longer be used.
				goto restart;
			}
			off = pcpu_alloc_area(chunk, (int)size, (int)align);
			if (off >= 0)
				goto found;
		}
	}
	local_irq_restore(flags);
	chunk = pcpu_create_chunk();
	if (!chunk) {
		err = "failed to allocate new chunk";
		goto fail;
	}
	flags = local_irq_save();
	// The new chunk enters the last slot, which every search reaches. Its single free block starts
	// at offset 0, aligned for any request, so the restarted search cannot fail for lack of room.
	pcpu_chunk_relocate(chunk, -1);
	goto restart;

found: {
	local_irq_restore(flags);
	void *ptr = (char *)chunk->base_addr + off;
	// Areas are reused after being freed, so each one is cleared here; interrupts are already back
	// on for what may be a long memset.
	memset(ptr, 0, size);
	mutex_unlock(&pcpu_alloc_mutex);
	return ptr;
}
fail:
	mutex_unlock(&pcpu_alloc_mutex);
	if (pcpu_warn_limit) {
		pr_warning("PERCPU: allocation failed, size=%zu align=%zu, %s\n", size, align, err);
		dump_stack();
		if (!--pcpu_warn_limit)
			pr_info("PERCPU: limit reached, disable warning\n");
	}
	return nullptr;
}

/* Releases every completely free chunk but the first of its slot; the boot chunk stays. */
void pcpu_reclaim(work_item *)
{
	// Chunks are moved to a private list with interrupts off, out of sight of free_percpu's walk
	// of the last slot, and then destroyed with interrupts on. The mutex keeps allocators from
	// picking them meanwhile.
	LIST_HEAD(todo);
	list_head *head = &pcpu_slot[PCPU_NR_SLOTS - 1];
	pcpu_chunk *chunk, *next;

	mutex_lock(&pcpu_alloc_mutex);
	unsigned long flags = local_irq_save();
	list_for_each_entry_safe(chunk, next, head, list) {
		if (chunk == list_first_entry(head, pcpu_chunk, list) || WARN_ON_AT(chunk->immutable, "mm/percpu", 885))
			continue;
		list_move(&chunk->list, &todo);
	}
	local_irq_restore(flags);
	list_for_each_entry_safe(chunk, next, &todo, list) {
		list_del(&chunk->list);
		pcpu_destroy_chunk(chunk);
	}
	mutex_unlock(&pcpu_alloc_mutex);
}

} // namespace

pcpu_chunk *pcpu_first_chunk;
list_head pcpu_slot[PCPU_NR_SLOTS];
DECLARE_WORK(pcpu_reclaim_work, pcpu_reclaim);
int pcpu_warn_limit = 10;

int pcpu_chunk_slot(const pcpu_chunk *chunk)
{
	// Slot 0 holds chunks with nothing usable left. size_to_slot returns at least 1, so allocation
	// never searches it.
	if (chunk->free_size < MIN_BLOCK || chunk->contig_hint < MIN_BLOCK)
		return 0;
	return size_to_slot(chunk->free_size);
}

// Takes the first block that fits and returns its offset, or -1. Map entries are lengths, positive
// when free and negative when allocated; an offset is the sum of the lengths before it. Take {-10,
// 32758} and size 8. With align 4 the head is 2, too small for a block, so the result is {-12, -8,
// 32748} and offset 12. With align 16 the head of 6 stays a free block: {-10, 6, -8, 32744} and
// offset 16.
int pcpu_alloc_area(pcpu_chunk *chunk, int size, int align)
{
	int oslot = pcpu_chunk_slot(chunk);
	int max_contig = 0;
	int *map = chunk->map;

	for (int i = 0, off = 0; i < chunk->map_used; off += abs(map[i++])) {
		bool is_last = i + 1 == chunk->map_used;
		int head = round_up_to(off, align) - off;
		// Offset 0 suits every alignment, so a non-zero head implies i > 0 and map[i - 1] below is
		// valid.
		BUG_ON(i == 0 && head != 0);
		if (map[i] < 0)
			continue;
		if (map[i] < head + size) {
			max_contig = max(map[i], max_contig);
			continue;
		}
		/* A head too small to be a block, or next to a free one, joins the block before. */
		if (head && (head < MIN_BLOCK || map[i - 1] > 0)) {
			if (map[i - 1] > 0) {
				map[i - 1] += head;
			} else {
				map[i - 1] -= head;
				// The bytes joined to an allocated block stop being free, and come back only when
				// that block is freed.
				chunk->free_size -= head;
			}
			map[i] -= head;
			off += head;
			head = 0;
		}
		int tail = map[i] - head - size;
		// A remainder under 4 bytes stays with the allocation: size 10 from a block of 12 takes
		// all 12.
		if (tail < MIN_BLOCK)
			tail = 0;
		int len = map[i] - head - tail;
		int extra = !!head + !!tail;
		if (extra) {
			// The caller must have made room through pcpu_need_to_extend; the map cannot grow here
			// with interrupts off.
			BUG_ON(chunk->map_used + extra > chunk->map_alloc);
			memmove(&map[i + extra], &map[i], (chunk->map_used - i) * sizeof(int));
			chunk->map_used += extra;
			if (head) {
				map[i++] = head;
				off += head;
				max_contig = max(head, max_contig);
			}
			if (tail) {
				map[i + 1] = tail;
				max_contig = max(tail, max_contig);
			}
		}
		map[i] = -len;
		// Blocks after this one were not scanned, so unless it was the last, the old hint is kept
		// and may be too high. A later failed scan, which visits the whole map, corrects it.
		chunk->contig_hint = is_last ? max_contig : max(chunk->contig_hint, max_contig);
		chunk->free_size -= len;
		pcpu_chunk_relocate(chunk, oslot);
		return off;
	}
	chunk->contig_hint = max_contig;
	pcpu_chunk_relocate(chunk, oslot);
	return -1;
}

// Frees the block starting at offset freeme and merges it with free neighbours. Freeing 12 in
// {-12, -8, 32748} flips the entry to 8 and joins the tail, giving {-12, 32756}. The length comes
// from the map, so padding taken at allocation returns too. Needs interrupts off.
void pcpu_free_area(pcpu_chunk *chunk, int freeme)
{
	int oslot = pcpu_chunk_slot(chunk);
	int *map = chunk->map;
	int i = 0, off = 0;
	while (i < chunk->map_used && off != freeme)
		off += abs(map[i++]);
	BUG_ON(i == chunk->map_used || off != freeme);
	BUG_ON(map[i] >= 0);

	map[i] = -map[i];
	chunk->free_size += map[i];
	if (i > 0 && map[i - 1] > 0) {
		map[i - 1] += map[i];
		chunk->map_used--;
		memmove(&map[i], &map[i + 1], (chunk->map_used - i) * sizeof(int));
		i--;
	}
	if (i + 1 < chunk->map_used && map[i + 1] > 0) {
		map[i] += map[i + 1];
		chunk->map_used--;
		memmove(&map[i + 1], &map[i + 2], (chunk->map_used - (i + 1)) * sizeof(int));
	}
	chunk->contig_hint = max(map[i], chunk->contig_hint);
	pcpu_chunk_relocate(chunk, oslot);
}

void *__alloc_percpu(size_t size, size_t align) { return pcpu_alloc(size, align, false); }

/* There is no reserved chunk: reserved requests are ordinary ones. */
void *__alloc_reserved_percpu(size_t size, size_t align) { return pcpu_alloc(size, align, true); }

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	unsigned long flags = local_irq_save();
	pcpu_chunk *chunk = pcpu_chunk_addr_search(ptr);
	pcpu_free_area(chunk, (int)((char *)ptr - (char *)chunk->base_addr));
	// Reclaim is queued only if another completely free chunk exists, so one stays as a spare. It
	// runs as work because it takes a mutex and may sleep, which this caller may not be allowed to
	// do.
	if (chunk->free_size == PCPU_UNIT_SIZE) {
		pcpu_chunk *pos;
		list_for_each_entry(pos, &pcpu_slot[PCPU_NR_SLOTS - 1], list) {
			if (pos != chunk) {
				schedule_work(&pcpu_reclaim_work);
				break;
			}
		}
	}
	local_irq_restore(flags);
}

bool is_kernel_percpu_address(unsigned long) { return false; }

unsigned long per_cpu_ptr_to_phys(void *addr)
{
	// Addresses in the vmalloc range have no fixed offset to physical memory, so the page is
	// looked up and the offset within it added back.
	if (is_vmalloc_or_module_addr(addr))
		return page_to_pfn(vmalloc_to_page(addr)) * PAGE_SIZE + ((unsigned long)addr & ~PAGE_MASK);
	return __pa(addr);
}

void *pcpu_base_addr;
unsigned long pcpu_unit_offsets[1], pcpu_group_offsets[1], pcpu_group_sizes[1];

// One page-rounded allocation holds the header, the groups and then the unit-to-processor map, so
// a single free_bootmem of __ai_size releases it all. Only group 0 gets the map pointer; each
// group's nr_units stays 0 for the caller to fill in.
__init pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = sizeof(pcpu_alloc_info) + nr_groups * sizeof(pcpu_group_info);
	base_size = (base_size + alignof(unsigned) - 1) & ~(alignof(unsigned) - 1);
	size_t ai_size = (base_size + nr_units * sizeof(unsigned) + PAGE_SIZE - 1) & PAGE_MASK;
	pcpu_alloc_info *ai = (pcpu_alloc_info *)__alloc_bootmem_nopanic(ai_size, SMP_CACHE_BYTES, 0x1000000);
	if (!ai)
		return nullptr;
	memset(ai, 0, ai_size);
	unsigned *map = (unsigned *)((char *)ai + base_size);
	ai->groups[0].cpu_map = map;
	for (int unit = 0; unit < nr_units; unit++)
		map[unit] = PCPU_NO_CPU;
	ai->nr_groups = nr_groups;
	ai->__ai_size = ai_size;
	return ai;
}

void __init pcpu_free_alloc_info(pcpu_alloc_info *ai) { free_bootmem(__pa(ai), ai->__ai_size); }

namespace {

int digits(int v)
{
	int n = 1;
	while (v /= 10)
		n++;
	return n;
}

} // namespace

void pcpu_dump_alloc_info(const char *lvl, const pcpu_alloc_info *ai)
{
	int group_width = digits(ai->nr_groups), cpu_width = digits(PCPU_NO_CPU);
	char empty[8];
	memset(empty, '-', cpu_width);
	empty[cpu_width] = '\0';
	/* A layout that failed its checks is dumped too: no size may divide by zero or stall the walk. */
	int upa = ai->unit_size ? max((int)(ai->alloc_size / ai->unit_size), 1) : 1;
	int width = upa * (cpu_width + 1) + group_width + 3;
	// Allocations per line, rounded down to a power of two to fit about 60 columns: a width of 10
	// gives 60 / 10 = 6, hence 4. A width above 60 still gives 1.
	int apl = 1 << __fls(max(60 / width, 1));

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size, ai->reserved_size,
	       ai->dyn_size, ai->unit_size, ai->atom_size ? ai->alloc_size / ai->atom_size : 0, ai->atom_size);
	for (int group = 0, alloc = 0; group < ai->nr_groups; group++) {
		const pcpu_group_info *gi = &ai->groups[group];
		for (int unit = 0; unit < gi->nr_units; alloc++) {
			if (!(alloc % apl)) {
				printk(KERN_CONT "\n");
				printk("%spcpu-alloc: ", lvl);
			}
			printk(KERN_CONT "[%0*d] ", group_width, group);
			for (int end = unit + upa; unit < end && unit < gi->nr_units; unit++) {
				if (gi->cpu_map[unit] != PCPU_NO_CPU)
					printk(KERN_CONT "%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					printk(KERN_CONT "%s ", empty);
			}
		}
	}
	printk(KERN_CONT "\n");
}

namespace {

/* One group only; units that are not a power of two of pages only waste the rest of the chunk. */
int pcpu_verify_alloc_info(const pcpu_alloc_info *ai)
{
	if (ai->nr_groups != 1) {
		printk(KERN_CRIT "percpu: can't handle more than one groups\n");
		return -EINVAL;
	}
	size_t nr_pages = ai->groups[0].nr_units * ai->unit_size >> PAGE_SHIFT;
	// Rounds up to a power of two: 6 pages give 1 << fls(5) = 8, reported as 2 wasted. This only
	// warns.
	size_t alloc_pages = nr_pages ? (size_t)1 << fls((unsigned)nr_pages - 1) : 0;
	if (alloc_pages > nr_pages)
		printk(KERN_WARNING "percpu: wasting %zu pages per chunk\n", alloc_pages - nr_pages);
	return 0;
}

} // namespace

// Returns the text of the first condition that holds, each describing a bad layout, or null when
// none does. The group count is tested before anything reads groups[0].
const char *pcpu_first_chunk_check(const pcpu_alloc_info *ai, void *base_addr)
{
#define PCPU_CHECK(cond) \
	if (cond)        \
		return #cond;
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	PCPU_CHECK(ai->nr_groups <= 0);
	PCPU_CHECK(!base_addr);
	PCPU_CHECK((unsigned long)base_addr & ~PAGE_MASK);
	PCPU_CHECK(ai->unit_size < size_sum);
	PCPU_CHECK(ai->unit_size & ~PAGE_MASK);
	PCPU_CHECK(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_CHECK(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_CHECK(pcpu_verify_alloc_info(ai) < 0);
	unsigned unit_map[PCPU_NO_CPU] = { UINT_MAX };
	for (int group = 0, unit = 0; group < ai->nr_groups; unit += ai->groups[group++].nr_units) {
		const pcpu_group_info *gi = &ai->groups[group];
		for (int i = 0; i < gi->nr_units; i++) {
			unsigned cpu = gi->cpu_map[i];
			if (cpu == PCPU_NO_CPU)
				continue;
			PCPU_CHECK(cpu > nr_cpu_ids);
			PCPU_CHECK(unit_map[cpu] != UINT_MAX);
			unit_map[cpu] = unit + i;
		}
	}
	for (unsigned cpu = 0; cpu < PCPU_NO_CPU; cpu++)
		PCPU_CHECK(unit_map[cpu] == UINT_MAX);
	return nullptr;
#undef PCPU_CHECK
}

int __init pcpu_setup_first_chunk(const pcpu_alloc_info *ai, void *base_addr)
{
	const char *failed = pcpu_first_chunk_check(ai, base_addr);
	if (failed) {
		printk(KERN_EMERG "PERCPU: failed to initialize, %s", failed);
		printk(KERN_EMERG "PERCPU: cpu_possible_mask=%s\n", "1");
		pcpu_dump_alloc_info(KERN_EMERG, ai);
		BUG();
	}
	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	const pcpu_group_info *gi = &ai->groups[0];
	pcpu_group_offsets[0] = gi->base_offset;
	pcpu_group_sizes[0] = gi->nr_units * ai->unit_size;
	pcpu_unit_offsets[0] = gi->base_offset;

	pcpu_chunk *chunk = (pcpu_chunk *)__alloc_bootmem_nopanic(chunk_struct_size(), SMP_CACHE_BYTES, 0x1000000);
	if (!chunk)
		panic("Failed to allocate memory for percpu areas.");
	for (list_head &l : pcpu_slot)
		INIT_LIST_HEAD(&l);
	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = base_addr;
	// A static map is used because pcpu_mem_zalloc refuses to work before the slab allocator is
	// up; percpu_init_late replaces it.
	chunk->map = boot_map;
	chunk->map_alloc = BOOT_MAP_ENTRIES;
	// Makes pcpu_reclaim pass over this chunk: its memory is from bootmem and its data field is
	// not set here, so pcpu_destroy_chunk must not get it.
	chunk->immutable = true;
	chunk->populated[0] = (1ul << UNIT_PAGES) - 1;
	/* The static part (empty here: a zero-length entry, which the scans pass over), then the free rest. */
	chunk->map[0] = -(int)ai->static_size;
	chunk->map[1] = (int)(ai->reserved_size + ai->dyn_size);
	chunk->map_used = 2;
	chunk->free_size = chunk->contig_hint = chunk->map[1];
	pcpu_first_chunk = chunk;
	pcpu_chunk_relocate(chunk, -1);
	pcpu_base_addr = base_addr;
	return 0;
}

void __init setup_per_cpu_areas()
{
	pcpu_alloc_info *ai = pcpu_alloc_alloc_info(1, 1);
	void *base = __alloc_bootmem_nopanic(PCPU_UNIT_SIZE, PAGE_SIZE, 0x1000000);
	if (!ai || !base)
		panic("Failed to allocate memory for percpu areas.");
	// The whole unit is dynamic space; static_size and reserved_size remain 0 from the memset in
	// pcpu_alloc_alloc_info.
	ai->dyn_size = ai->unit_size = ai->atom_size = ai->alloc_size = PCPU_UNIT_SIZE;
	ai->groups[0].nr_units = 1;
	ai->groups[0].cpu_map[0] = 0;
	pcpu_setup_first_chunk(ai, base);
	pcpu_free_alloc_info(ai);
}

// Must run once slab is available and before the first chunk's map is extended, since that would
// pass the static boot_map to kfree. map_alloc stays 128, matching the new 512-byte map, so a
// later free picks the right allocator.
void percpu_init_late()
{
	pcpu_chunk *chunk = pcpu_first_chunk;
	int *map = (int *)pcpu_mem_zalloc(BOOT_MAP_ENTRIES * sizeof(int));
	BUG_ON(!map);
	unsigned long flags = local_irq_save();
	// Copied with interrupts off so that no free_percpu can change the old map between the copy
	// and the switch.
	memcpy(map, chunk->map, BOOT_MAP_ENTRIES * sizeof(int));
	chunk->map = map;
	local_irq_restore(flags);
}
