/*
 * The user-memory model and the fault path of kernel accesses to user
 * memory (see usermem.h).
 *
 * Start-up does not yet sort the kernel's exception table (that step and
 * the module tables belong to later work), so the fault path sorts it once
 * before its first search, as start-up will; it then searches with the
 * kernel's own search_extable.
 */
#include "sim.h"
#include "usermem.h"
#include <qarno/uaccess.h>

namespace {

struct window {
	unsigned long base;
	size_t len;
	unsigned long fault;
	u8 *backing;
};

constexpr unsigned MAX_WINDOWS = 4;
constexpr unsigned long KERNEL_HALF = 0x80000000ul;
constexpr unsigned long SIM_AREA = 0xff200000ul;

constinit window windows[MAX_WINDOWS];
constinit unsigned long fault_count;
constinit bool table_sorted;

bool word_multiple(unsigned long v) { return (v & 3) == 0; }

/*
 * The kernel half: both direct maps of RAM, and the simulation layer's own
 * area above 0xFF200000 (where the tests' stacks live). Nothing else is
 * mapped yet; the mirrored vmalloc and I/O mappings join here when they
 * exist.
 */
bool kernel_present(unsigned long addr, size_t n)
{
	unsigned long last = addr + n - 1;
	if (last < addr)
		return false;
	static constexpr unsigned long direct_maps[] = { sim::RAM_CACHED, sim::RAM_UNCACHED };
	for (unsigned long base : direct_maps)
		if (addr >= base && last < base + sim::RAM_SIZE)
			return true;
	return addr >= SIM_AREA;
}

} // namespace

int usermem_map(unsigned long base, void *backing, size_t len, unsigned long fault)
{
	if (!len || !word_multiple(base) || !word_multiple(len) || base >= KERNEL_HALF ||
	    len > KERNEL_HALF - base || (fault != ~0ul && !word_multiple(fault)))
		return -1;
	for (window &w : windows)
		if (!w.len) {
			w = { base, len, fault, static_cast<u8 *>(backing) };
			return 0;
		}
	return -1;
}

int usermem_set_fault(unsigned long base, unsigned long fault)
{
	if (fault != ~0ul && !word_multiple(fault))
		return -1;
	for (window &w : windows)
		if (w.len && w.base == base) {
			w.fault = fault;
			return 0;
		}
	return -1;
}

void usermem_reset()
{
	for (window &w : windows)
		w = {};
	fault_count = 0;
}

unsigned long usermem_faults() { return fault_count; }

void *usermem_translate(unsigned long addr, size_t n)
{
	if (addr >= KERNEL_HALF)
		return kernel_present(addr, n) ? reinterpret_cast<void *>(addr) : nullptr;
	for (const window &w : windows) {
		if (!w.len || addr < w.base)
			continue;
		unsigned long end = w.base + w.len;
		if (w.fault < end)
			end = w.fault;
		if (addr < end && n <= end - addr)
			return w.backing + (addr - w.base);
	}
	return nullptr;
}

const void *usermem_fault(const void *site, unsigned long bad)
{
	if (!table_sorted) {
		sort_extable(__start___ex_table, __stop___ex_table);
		table_sorted = true;
	}
	long n = __stop___ex_table - __start___ex_table;
	const extable_entry *e = search_extable(__start___ex_table, __start___ex_table + n - 1,
						(unsigned long)site);
	if (!e)
		sim::fatal("kernel access fault without a fix-up at", bad);
	current_bad_uaddr() = bad;
	fault_count++;
	return reinterpret_cast<const void *>((uintptr_t)e->fixup);
}
