/* The boot-time allocator's map, recording: what setup_arch hands over and reserves is kept. */
#include <qarno/bootmem.h>
#include "bootmem_map.h"

// Writes the boot-time map calls into bootmem_records and manages no memory. init_bootmem_node
// overwrites its earlier arguments, while freed and reserved ranges are appended in call order.
constinit bootmem_record bootmem_records;

unsigned long init_bootmem_node(int nid, unsigned long mapstart, unsigned long startpfn, unsigned long endpfn)
{
	bootmem_records.node = nid;
	bootmem_records.mapstart = mapstart;
	bootmem_records.startpfn = startpfn;
	bootmem_records.endpfn = endpfn;
	// endpfn is exclusive: frames 0x100 to 0x180 ask for the map size of 0x80 pages.
	return bootmem_bootmap_bytes(endpfn - startpfn);
}

void free_bootmem(unsigned long physaddr, unsigned long size)
{
	standin_record_range(bootmem_records.freed, &bootmem_records.nr_freed, physaddr, size);
}

int reserve_bootmem(unsigned long physaddr, unsigned long size, int)
{
	standin_record_range(bootmem_records.reserved, &bootmem_records.nr_reserved, physaddr, size);
	return 0;
}
