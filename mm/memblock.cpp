/*
 * The start-up record of physical memory (memblock): the memory list that
 * setup_arch fills and zone sizing reads, and the reserved list that the
 * top-down allocations before the boot-time allocator add to. Each list
 * lives in a static array of 128 regions until memblock_allow_resize lets
 * it double.
 */
#include <qarno/memblock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/page.h>

namespace {

constinit memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS] __initdata;
constinit memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_REGIONS] __initdata;

} // namespace

constinit memblock_record memblock __initdata = {
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_memory_init_regions },
	.reserved = { 1, INIT_MEMBLOCK_REGIONS, 0, memblock_reserved_init_regions },
};

constinit int memblock_debug __initdata;
constinit int memblock_can_resize __initdata;
constinit int memblock_memory_in_slab __initdata;
constinit int memblock_reserved_in_slab __initdata;

namespace {

constexpr phys_addr_t PHYS_MAX = ~(phys_addr_t)0;

#define memblock_dbg(fmt, ...)                                  \
	do {                                                    \
		if (memblock_debug)                             \
			pr_info(fmt, ##__VA_ARGS__);            \
	} while (0)

/* The size cut so that base + size does not pass the top of the address space. */
phys_addr_t cap_size(phys_addr_t base, phys_addr_t *size)
{
	return *size = min(*size, PHYS_MAX - base);
}

phys_addr_t region_end(const memblock_region *r) { return r->base + r->size; }

/* Rounding that reports a wrap instead of making one. */
bool round_up_to(phys_addr_t x, phys_addr_t align, phys_addr_t *out)
{
	phys_addr_t r = (x + align - 1) & ~(align - 1);
	if (r < x)
		return false;
	*out = r;
	return true;
}
phys_addr_t round_down_to(phys_addr_t x, phys_addr_t align) { return x & ~(align - 1); }

unsigned long pfn_up(phys_addr_t x) { return (x >> PAGE_SHIFT) + ((x & (PAGE_SIZE - 1)) != 0); }
unsigned long pfn_down(phys_addr_t x) { return x >> PAGE_SHIFT; }

const char *type_name(const memblock_type *type)
{
	if (type == &memblock.memory)
		return "memory";
	if (type == &memblock.reserved)
		return "reserved";
	return "unknown";
}

bool addrs_overlap(phys_addr_t base1, phys_addr_t size1, phys_addr_t base2, phys_addr_t size2)
{
	return base1 < base2 + size2 && base2 < base1 + size1;
}

long overlaps_region(const memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	for (unsigned long i = 0; i < type->cnt; i++)
		if (addrs_overlap(base, size, type->regions[i].base, type->regions[i].size))
			return (long)i;
	return -1;
}

void remove_region(memblock_type *type, unsigned long r)
{
	type->total_size -= type->regions[r].size;
	memmove(&type->regions[r], &type->regions[r + 1], (type->cnt - (r + 1)) * sizeof(type->regions[r]));
	type->cnt--;
	if (type->cnt == 0) {
		if (type->total_size != 0)
			warn_slowpath_null(WARN_SITE("mm/memblock"), 156);
		type->cnt = 1;
		type->regions[0] = { 0, 0, NUMA_NO_NODE };
	}
}

void insert_region(memblock_type *type, unsigned long idx, phys_addr_t base, phys_addr_t size, int nid)
{
	BUG_ON(type->cnt >= type->max);
	memblock_region *rgn = &type->regions[idx];
	memmove(rgn + 1, rgn, (type->cnt - idx) * sizeof(*rgn));
	*rgn = { base, size, nid };
	type->cnt++;
	type->total_size += size;
}

void merge_regions(memblock_type *type)
{
	unsigned long i = 0;
	while (i + 1 < type->cnt) {
		memblock_region *r = &type->regions[i], *next = r + 1;
		if (region_end(r) != next->base || r->nid != next->nid) {
			BUG_ON(region_end(r) > next->base);
			i++;
			continue;
		}
		r->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
	}
}

/*
 * Doubles the list's array; the range being added is kept clear of the new
 * array's place in the reserved list. 0, or -1 when resizing is not
 * allowed or no space was found.
 */
int __init double_array(memblock_type *type, phys_addr_t new_area_start, phys_addr_t new_area_size)
{
	if (!memblock_can_resize)
		return -1;

	phys_addr_t old_size = type->max * sizeof(memblock_region), new_size = old_size * 2;
	phys_addr_t old_alloc_size = (old_size + PAGE_SIZE - 1) & PAGE_MASK;
	phys_addr_t new_alloc_size = (new_size + PAGE_SIZE - 1) & PAGE_MASK;
	int *in_slab = type == &memblock.memory ? &memblock_memory_in_slab : &memblock_reserved_in_slab;
	bool use_slab = slab_is_available();

	memblock_region *new_array;
	phys_addr_t addr;
	if (use_slab) {
		new_array = static_cast<memblock_region *>(__kmalloc(new_size, GFP_KERNEL));
		addr = new_array ? __pa(new_array) : 0;
	} else {
		if (type != &memblock.reserved)
			new_area_start = new_area_size = 0;
		addr = memblock_find_in_range(new_area_start + new_area_size, memblock.current_limit, new_alloc_size,
					      PAGE_SIZE);
		if (!addr && new_area_size)
			addr = memblock_find_in_range(0, min(new_area_start, memblock.current_limit), new_alloc_size,
						      PAGE_SIZE);
		new_array = addr ? static_cast<memblock_region *>(__va(addr)) : nullptr;
	}
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n", type_name(type),
		       (long)type->max, (long)type->max * 2);
		return -1;
	}
	memblock_dbg("memblock: %s is doubled to %ld at [%#010llx-%#010llx]", type_name(type), (long)type->max * 2,
		     (u64)addr, (u64)addr + new_size - 1);

	memcpy(new_array, type->regions, old_size);
	memset(new_array + type->max, 0, old_size);
	memblock_region *old_array = type->regions;
	type->regions = new_array;
	type->max <<= 1;

	if (*in_slab)
		kfree(old_array);
	else if (old_array != memblock_memory_init_regions && old_array != memblock_reserved_init_regions)
		memblock_free(__pa(old_array), old_alloc_size);

	if (!use_slab)
		BUG_ON(memblock_reserve(addr, new_alloc_size));
	*in_slab = use_slab;
	return 0;
}

/*
 * Two passes: the first counts the pieces of [base, base + size) that no
 * region covers, the second inserts them once the array has room. Covered
 * parts keep their regions and node ids.
 */
int __init add_region(memblock_type *type, phys_addr_t base, phys_addr_t size, int nid)
{
	phys_addr_t end = base + cap_size(base, &size);
	if (!size)
		return 0;

	if (type->regions[0].size == 0) {
		if (type->cnt != 1 || type->total_size)
			warn_slowpath_null(WARN_SITE("mm/memblock"), 376);
		type->regions[0] = { base, size, nid };
		type->total_size = size;
		return 0;
	}

	bool insert = false;
	for (;;) {
		phys_addr_t cursor = base;
		unsigned long nr_new = 0, i;
		for (i = 0; i < type->cnt; i++) {
			memblock_region *rgn = &type->regions[i];
			phys_addr_t rbase = rgn->base, rend = region_end(rgn);
			if (rbase >= end)
				break;
			if (rend <= cursor)
				continue;
			if (rbase > cursor) {
				nr_new++;
				if (insert)
					insert_region(type, i++, cursor, rbase - cursor, nid);
			}
			cursor = min(rend, end);
		}
		if (cursor < end) {
			nr_new++;
			if (insert)
				insert_region(type, i, cursor, end - cursor, nid);
		}
		if (insert) {
			merge_regions(type);
			return 0;
		}
		while (type->cnt + nr_new > type->max)
			if (double_array(type, base, size) < 0)
				return -ENOMEM;
		insert = true;
	}
}

/*
 * Splits the regions at the range's ends so that whole regions cover it:
 * [*start_rgn, *end_rgn) are those inside. 0 or -ENOMEM.
 */
int __init isolate_range(memblock_type *type, phys_addr_t base, phys_addr_t size, unsigned long *start_rgn,
			 unsigned long *end_rgn)
{
	phys_addr_t end = base + cap_size(base, &size);
	*start_rgn = *end_rgn = 0;
	if (!size)
		return 0;

	while (type->cnt + 2 > type->max)
		if (double_array(type, base, size) < 0)
			return -ENOMEM;

	for (unsigned long i = 0; i < type->cnt; i++) {
		memblock_region *rgn = &type->regions[i];
		phys_addr_t rbase = rgn->base, rend = region_end(rgn);
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase < base) {
			/* The lower part becomes its own region; the rest is looked at next. */
			rgn->base = base;
			rgn->size -= base - rbase;
			type->total_size -= base - rbase;
			insert_region(type, i, rbase, base - rbase, rgn->nid);
		} else if (rend > end) {
			/* The upper part stays; the lower is inserted and looked at again. */
			rgn->base = end;
			rgn->size -= end - rbase;
			type->total_size -= end - rbase;
			insert_region(type, i--, rbase, end - rbase, rgn->nid);
		} else {
			if (!*end_rgn)
				*start_rgn = i;
			*end_rgn = i + 1;
		}
	}
	return 0;
}

int __init remove_range(memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	unsigned long start_rgn, end_rgn;
	int ret = isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (unsigned long i = end_rgn; i > start_rgn; i--)
		remove_region(type, i - 1);
	return 0;
}

long search(const memblock_type *type, phys_addr_t addr)
{
	unsigned long left = 0, right = type->cnt;
	do {
		unsigned long mid = (right + left) / 2;
		const memblock_region *r = &type->regions[mid];
		if (addr < r->base)
			right = mid;
		else if (addr >= region_end(r))
			left = mid + 1;
		else
			return (long)mid;
	} while (left < right);
	return -1;
}

void __init dump(const memblock_type *type, const char *name)
{
	pr_info(" %s.cnt  = 0x%lx\n", name, type->cnt);
	for (unsigned long i = 0; i < type->cnt; i++) {
		const memblock_region *rgn = &type->regions[i];
		char nid_buf[32] = "";
		if (rgn->nid != MAX_NUMNODES)
			snprintf(nid_buf, sizeof(nid_buf), " on node %d", rgn->nid);
		pr_info(" %s[%#x]\t[%#016llx-%#016llx], %#llx bytes%s\n", name, (unsigned)i, (u64)rgn->base,
			(u64)rgn->base + rgn->size - 1, (u64)rgn->size, nid_buf);
	}
}

} // namespace

int __init memblock_add_node(phys_addr_t base, phys_addr_t size, int nid)
{
	return add_region(&memblock.memory, base, size, nid);
}

int __init memblock_add(phys_addr_t base, phys_addr_t size)
{
	return add_region(&memblock.memory, base, size, MAX_NUMNODES);
}

int __init memblock_remove(phys_addr_t base, phys_addr_t size) { return remove_range(&memblock.memory, base, size); }

int __init memblock_free(phys_addr_t base, phys_addr_t size)
{
	memblock_dbg("   memblock_free: [%#016llx-%#016llx] %pF\n", (u64)base, (u64)base + size,
		     __builtin_return_address(0));
	return remove_range(&memblock.reserved, base, size);
}

int __init memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	memblock_dbg("memblock_reserve: [%#016llx-%#016llx] %pF\n", (u64)base, (u64)base + size,
		     __builtin_return_address(0));
	return add_region(&memblock.reserved, base, size, MAX_NUMNODES);
}

int __init memblock_set_node(phys_addr_t base, phys_addr_t size, int nid)
{
	memblock_type *type = &memblock.memory;
	unsigned long start_rgn, end_rgn;
	int ret = isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (unsigned long i = start_rgn; i < end_rgn; i++)
		type->regions[i].nid = nid;
	merge_regions(type);
	return 0;
}

/*
 * A free range is a memory region (of the node, or any for NUMA_NO_NODE)
 * met with a gap between reserved regions; the first gap starts at 0, the
 * last ends at the top. The index holds the memory region in its low word
 * and the gap in its high word.
 */
void __init __next_free_mem_range(u64 *idx, int nid, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	const memblock_type *mem = &memblock.memory, *rsv = &memblock.reserved;
	long mi = (long)(u32)*idx, ri = (long)(u32)(*idx >> 32);

	for (; mi < (long)mem->cnt; mi++) {
		const memblock_region *m = &mem->regions[mi];
		phys_addr_t m_start = m->base, m_end = region_end(m);
		if (nid != MAX_NUMNODES && nid != m->nid)
			continue;
		for (; ri < (long)rsv->cnt + 1; ri++) {
			const memblock_region *r = &rsv->regions[ri];
			phys_addr_t r_start = ri ? region_end(r - 1) : 0;
			phys_addr_t r_end = ri < (long)rsv->cnt ? r->base : PHYS_MAX;
			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = m->nid;
				if (m_end <= r_end)
					mi++;
				else
					ri++;
				*idx = (u32)mi | (u64)(u32)ri << 32;
				return;
			}
		}
	}
	*idx = ~0ull;
}

void __init __next_free_mem_range_rev(u64 *idx, int nid, phys_addr_t *out_start, phys_addr_t *out_end,
				      int *out_nid)
{
	const memblock_type *mem = &memblock.memory, *rsv = &memblock.reserved;
	long mi = (long)(s32)(u32)*idx, ri = (long)(s32)(u32)(*idx >> 32);
	if (*idx == ~0ull) {
		mi = (long)mem->cnt - 1;
		ri = (long)rsv->cnt;
	}

	for (; mi >= 0; mi--) {
		const memblock_region *m = &mem->regions[mi];
		phys_addr_t m_start = m->base, m_end = region_end(m);
		if (nid != MAX_NUMNODES && nid != m->nid)
			continue;
		for (; ri >= 0; ri--) {
			const memblock_region *r = &rsv->regions[ri];
			phys_addr_t r_start = ri ? region_end(r - 1) : 0;
			phys_addr_t r_end = ri < (long)rsv->cnt ? r->base : PHYS_MAX;
			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = m->nid;
				if (m_start >= r_start)
					mi--;
				else
					ri--;
				*idx = (u32)mi | (u64)(u32)ri << 32;
				return;
			}
		}
	}
	*idx = ~0ull;
}

void __init __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
				 int *out_nid)
{
	const memblock_type *type = &memblock.memory;
	const memblock_region *r = nullptr;
	while (++*idx < (int)type->cnt) {
		r = &type->regions[*idx];
		if (pfn_up(r->base) >= pfn_down(region_end(r)))
			continue;
		if (nid == MAX_NUMNODES || nid == r->nid)
			break;
	}
	if (*idx >= (int)type->cnt) {
		*idx = -1;
		return;
	}
	if (out_start_pfn)
		*out_start_pfn = pfn_up(r->base);
	if (out_end_pfn)
		*out_end_pfn = pfn_down(region_end(r));
	if (out_nid)
		*out_nid = r->nid;
}

phys_addr_t __init memblock_find_in_range_node(phys_addr_t start, phys_addr_t end, phys_addr_t size,
					       phys_addr_t align, int nid)
{
	if (end == MEMBLOCK_ALLOC_ACCESSIBLE)
		end = memblock.current_limit;
	/* The first page is never handed out. */
	start = max(start, (phys_addr_t)PAGE_SIZE);
	end = max(start, end);

	u64 i = ~0ull;
	for (;;) {
		phys_addr_t this_start, this_end;
		__next_free_mem_range_rev(&i, nid, &this_start, &this_end, nullptr);
		if (i == ~0ull)
			break;
		this_start = min(max(this_start, start), end);
		this_end = min(max(this_end, start), end);
		if (this_end < size)
			continue;
		phys_addr_t cand = round_down_to(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

phys_addr_t __init memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size, phys_addr_t align)
{
	return memblock_find_in_range_node(start, end, size, align, MAX_NUMNODES);
}

phys_addr_t __init memblock_alloc_base_nid(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr, int nid)
{
	/* A size that rounds past the top of the address space fits nowhere. */
	if (!round_up_to(size, align, &size))
		return 0;
	phys_addr_t found = memblock_find_in_range_node(0, max_addr, size, align, nid);
	if (found && !memblock_reserve(found, size))
		return found;
	return 0;
}

phys_addr_t __init memblock_alloc_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_base_nid(size, align, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
}

phys_addr_t __init __memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr)
{
	return memblock_alloc_base_nid(size, align, max_addr, MAX_NUMNODES);
}

phys_addr_t __init memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr)
{
	phys_addr_t alloc = __memblock_alloc_base(size, align, max_addr);
	if (alloc == 0)
		panic("ERROR: Failed to allocate 0x%llx bytes below 0x%llx.\n", (unsigned long long)size,
		      (unsigned long long)max_addr);
	return alloc;
}

phys_addr_t __init memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_base(size, align, MEMBLOCK_ALLOC_ACCESSIBLE);
}

phys_addr_t __init memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	phys_addr_t res = memblock_alloc_nid(size, align, nid);
	if (res)
		return res;
	return memblock_alloc_base(size, align, MEMBLOCK_ALLOC_ACCESSIBLE);
}

phys_addr_t __init memblock_phys_mem_size() { return memblock.memory.total_size; }

phys_addr_t __init memblock_mem_size(unsigned long limit_pfn)
{
	unsigned long total_pages = 0;
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const memblock_region *r = &memblock.memory.regions[i];
		unsigned long start_pfn = min(pfn_up(r->base), limit_pfn);
		unsigned long end_pfn = min(pfn_down(region_end(r)), limit_pfn);
		/* A region that holds no whole page adds nothing. */
		if (end_pfn > start_pfn)
			total_pages += end_pfn - start_pfn;
	}
	return (phys_addr_t)total_pages << PAGE_SHIFT;
}

phys_addr_t __init memblock_start_of_DRAM() { return memblock.memory.regions[0].base; }

phys_addr_t __init memblock_end_of_DRAM()
{
	return region_end(&memblock.memory.regions[memblock.memory.cnt - 1]);
}

void __init memblock_enforce_memory_limit(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = PHYS_MAX;
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const memblock_region *r = &memblock.memory.regions[i];
		if (limit <= r->size) {
			max_addr = r->base + limit;
			break;
		}
		limit -= r->size;
	}
	remove_range(&memblock.memory, max_addr, PHYS_MAX);
	remove_range(&memblock.reserved, max_addr, PHYS_MAX);
}

int __init memblock_is_memory(phys_addr_t addr) { return search(&memblock.memory, addr) != -1; }

int __init memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	long idx = search(&memblock.memory, base);
	phys_addr_t end = base + cap_size(base, &size);
	if (idx == -1)
		return 0;
	const memblock_region *r = &memblock.memory.regions[idx];
	return r->base <= base && region_end(r) >= end;
}

int __init memblock_is_reserved(phys_addr_t addr) { return search(&memblock.reserved, addr) != -1; }

int __init memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	cap_size(base, &size);
	return overlaps_region(&memblock.reserved, base, size) >= 0;
}

void __init memblock_trim_memory(phys_addr_t align)
{
	memblock_type *mem = &memblock.memory;
	for (unsigned long i = 0; i < mem->cnt; i++) {
		memblock_region *r = &mem->regions[i];
		phys_addr_t orig_start = r->base, orig_end = region_end(r), start;
		phys_addr_t end = round_down_to(orig_end, align);
		bool fits = round_up_to(orig_start, align, &start);
		if (fits && start == orig_start && end == orig_end)
			continue;
		if (fits && start < end) {
			mem->total_size -= r->size - (end - start);
			r->base = start;
			r->size = end - start;
		} else {
			remove_region(mem, i);
			i--;
		}
	}
}

void __init memblock_set_current_limit(phys_addr_t limit) { memblock.current_limit = limit; }

void __init memblock_allow_resize() { memblock_can_resize = 1; }

phys_addr_t __init get_allocated_memblock_reserved_regions_info(phys_addr_t *addr)
{
	if (memblock.reserved.regions == memblock_reserved_init_regions)
		return 0;
	*addr = __pa(memblock.reserved.regions);
	return ((phys_addr_t)(sizeof(memblock_region) * memblock.reserved.max) + PAGE_SIZE - 1) & PAGE_MASK;
}

void __init __memblock_dump_all()
{
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = %#llx reserved size = %#llx\n", (u64)memblock.memory.total_size,
		(u64)memblock.reserved.total_size);
	dump(&memblock.memory, "memory");
	dump(&memblock.reserved, "reserved");
}

static int __init early_memblock(char *p)
{
	if (p && strstr(p, "debug"))
		memblock_debug = 1;
	return 0;
}
early_param("memblock", early_memblock, 058);
