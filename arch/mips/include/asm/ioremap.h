/*
 * Mappings of device (or reserved) memory into the kernel's address space.
 * Every entry point offers the request to the board's hooks first
 * (plat_ioremap / plat_iounmap, asm/bmem.h), which answer with a fixed
 * direct-map address where one serves; only what they decline is mapped
 * through the vmalloc area (arch/mips/mm/ioremap.cpp). Process context.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/types.h>
#include <asm/bmem.h>
#include <asm/pgtable-bits.h>

/*
 * Maps size bytes at phys with a page-table cache field value (the
 * attribute shifted to the layout's cache field: uncached is 0x200, or
 * 0x400 with the read/execute-inhibit layout). NULL for a zero or wrapping
 * size, RAM in use that is not reserved, or no room.
 */
void *__ioremap(unsigned long phys, unsigned long size, unsigned long flags);
/* Undoes __ioremap; uncached direct-map addresses need nothing. */
void __iounmap(const volatile void *addr);

__always_inline unsigned long ioremap_uncached_flags() { return _CACHE_UNCACHED << pte_bits().cache_shift; }

__always_inline void *__ioremap_mode(unsigned long phys, unsigned long size, unsigned long flags)
{
	void *addr = plat_ioremap(phys, size, flags);
	return addr ? addr : __ioremap(phys, size, flags);
}

__always_inline void *ioremap(unsigned long phys, unsigned long size)
{
	return __ioremap_mode(phys, size, ioremap_uncached_flags());
}
__always_inline void *ioremap_nocache(unsigned long phys, unsigned long size) { return ioremap(phys, size); }
__always_inline void *ioremap_uncached(unsigned long phys, unsigned long size) { return ioremap(phys, size); }
__always_inline void *ioremap_cachable(unsigned long phys, unsigned long size)
{
	return __ioremap_mode(phys, size, _page_cachable_default);
}

__always_inline void iounmap(const volatile void *addr)
{
	if (!plat_iounmap(addr))
		__iounmap(addr);
}
