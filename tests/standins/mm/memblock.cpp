/* The memory-block list, recording: the blocks setup_arch adds are kept with the boot-time records. */
#include <qarno/bootmem.h>
#include "bootmem_map.h"

int memblock_add_node(unsigned long base, unsigned long size, int)
{
	standin_record_range(bootmem_records.memblock, &bootmem_records.nr_memblock, base, size);
	return 0;
}
