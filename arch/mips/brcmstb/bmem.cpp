/*
 * Reserved memory regions. The "bmem" option records regions during the
 * early pass (after prom_init has sized memory); brcm_free_bootmem withholds
 * every recorded region that lies wholly inside a usable range and marks it
 * valid; the others stay invalid and their memory goes to the allocator.
 * The arch-level initialisation call then registers the valid ones.
 */
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <asm/bmem.h>
#include <asm/board.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>

bmem_region bmem_regions[MAX_BMEM_REGIONS];
int n_bmem_regions;
int bmem_disabled;
int bmem_defaults_set __initdata;

namespace {

constexpr unsigned long LOWER_MEMORY = 256ul << 20;
constexpr unsigned long DEFAULT_REGION_START = 64ul << 20;
constexpr unsigned long long MAX_REGION_SIZE = 0x40000000ull;
constexpr unsigned long long MAX_REGION_ADDR = 0x80000000ull;

/* Capped before the shift: 4096 MB and more do not fit 32 bits. */
unsigned long lower_memory_bytes() { return min(brcm_dram0_size_mb, LOWER_MEMORY >> 20) << 20; }

} // namespace

int __init bmem_setup(char *str)
{
	if (!str)
		return -EINVAL;

	unsigned long limit = lower_memory_bytes();
	char *end;
	unsigned long long size = memparse(str, &end), addr = 0;
	bool has_addr = *end == '@';
	if (has_addr)
		addr = memparse(end + 1, &end);

	if (size > MAX_REGION_SIZE || addr > MAX_REGION_ADDR) {
		pr_warn("bmem: argument '%s' is out of range, ignoring\n", str);
		return 0;
	}
	if (size == 0) {
		pr_info("bmem: disabling reserved memory\n");
		bmem_disabled = 1;
		return 0;
	}
	if ((size & (PAGE_SIZE - 1)) || (addr & (PAGE_SIZE - 1))) {
		pr_warn("bmem: ignoring invalid range '%s' (is it missing an 'M' suffix?)\n", str);
		return 0;
	}
	if (!has_addr) {
		if (size >= limit) {
			pr_warn("bmem: '%s' is larger than lower memory (%lu MB), ignoring\n", str, limit >> 20);
			return 0;
		}
		addr = limit - size;
	}
	if (n_bmem_regions == MAX_BMEM_REGIONS) {
		pr_warn("bmem: too many regions, ignoring extras\n");
		return 0;
	}
	bmem_regions[n_bmem_regions++] = { (u32)addr, (u32)size, 0 };
	return 0;
}
early_param("bmem", bmem_setup, 017);

/* Applied at the first usable range, once "bmem" has had its say. */
static void __init bmem_apply_defaults()
{
	if (bmem_disabled) {
		n_bmem_regions = 0;
		return;
	}
	unsigned long top = lower_memory_bytes();
	if (n_bmem_regions == 0 && top > DEFAULT_REGION_START) {
		bmem_regions[n_bmem_regions++] = { (u32)DEFAULT_REGION_START, (u32)(top - DEFAULT_REGION_START), 0 };
	}
}

/* The defaults settle the regions once, at the first range or the first question about them. */
static void __init bmem_settle()
{
	if (!bmem_defaults_set) {
		bmem_apply_defaults();
		bmem_defaults_set = 1;
	}
}

/* Every recorded region counts: one that ends up not withheld only costs the bitmap a better place. */
unsigned long __init brcm_withheld_end(unsigned long start, unsigned long size)
{
	bmem_settle();
	unsigned long end = 0;
	for (int i = 0; i < n_bmem_regions; i++) {
		const bmem_region *r = &bmem_regions[i];
		unsigned long r_end = (unsigned long)r->addr + r->size;
		if (r->addr < start + size && start < r_end)
			end = max(end, r_end);
	}
	return end;
}

void __init brcm_free_bootmem(unsigned long start, unsigned long size)
{
	bmem_settle();

	while (size) {
		/* The lowest recorded region wholly inside [start, start + size); the first on a tie. */
		bmem_region *next = nullptr;
		for (int i = 0; i < n_bmem_regions; i++) {
			bmem_region *r = &bmem_regions[i];
			if (r->addr < start || r->addr + r->size > start + size)
				continue;
			if (!next || r->addr < next->addr)
				next = r;
		}

		if (next && next->addr == start) {
			pr_info("bmem: adding %lu MB RESERVED region at %lu MB (0x%08lx@0x%08lx)\n",
				(unsigned long)next->size >> 20, start >> 20, (unsigned long)next->size, start);
			next->valid = 1;
			start += next->size;
			size -= next->size;
			continue;
		}

		unsigned long chunk = next ? next->addr - start : size;
		pr_debug("bmem: adding %lu MB QARNO region at %lu MB (0x%08lx@0x%08lx)\n", chunk >> 20, start >> 20,
			 chunk, start);
		free_bootmem(start, chunk);
		start += chunk;
		size -= chunk;
	}
}

int bmem_find_region(unsigned long addr, unsigned long size)
{
	/* A range that wraps is held by no region. */
	if (addr + size < addr)
		return -ENOENT;
	int idx = 0;
	for (int i = 0; i < n_bmem_regions; i++) {
		const bmem_region *r = &bmem_regions[i];
		if (!r->valid)
			continue;
		if (addr >= r->addr && addr + size <= (unsigned long)r->addr + r->size)
			return idx;
		idx++;
	}
	return -ENOENT;
}

int bmem_region_info(int idx, unsigned long *addr, unsigned long *size)
{
	for (int i = 0; i < n_bmem_regions; i++) {
		const bmem_region *r = &bmem_regions[i];
		if (!r->valid)
			continue;
		if (idx-- == 0) {
			*addr = r->addr;
			*size = r->size;
			return 0;
		}
	}
	return -ENOENT;
}

int __init bmem_region_setup()
{
	constexpr size_t NAME_SIZE = 16;
	int registered = 0;
	for (int i = 0; i < n_bmem_regions; i++) {
		const bmem_region *r = &bmem_regions[i];
		if (!r->valid)
			continue;
		resource *res = static_cast<resource *>(kmalloc(sizeof(resource), GFP_KERNEL | __GFP_ZERO));
		char *name = static_cast<char *>(kmalloc(NAME_SIZE, GFP_KERNEL | __GFP_ZERO));
		if (!res || !name) {
			kfree(res);
			kfree(name);
			break;
		}
		snprintf(name, NAME_SIZE, "bmem.%d", registered++);
		res->name = name;
		res->start = r->addr;
		res->end = r->addr + r->size - 1;
		res->flags = IORESOURCE_MEM;
		insert_resource(&iomem_resource, res);
	}
	return 0;
}
arch_initcall(bmem_region_setup, 002);
