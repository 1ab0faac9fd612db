/*
 * The boot-time allocator's map, until the allocator exists: allocations
 * do not use it (standins/mm/bootmem.cpp), so setting it up and freeing or
 * reserving ranges in it change nothing.
 */
#include <qarno/bootmem.h>

unsigned long init_bootmem_node(int, unsigned long, unsigned long startpfn, unsigned long endpfn)
{
	return bootmem_bootmap_bytes(endpfn - startpfn);
}

void free_bootmem(unsigned long, unsigned long) {}
int reserve_bootmem(unsigned long, unsigned long, int) { return 0; }
