/*
 * The memory-block list, until it exists: boot-time allocations do not use
 * it, so adding a block changes nothing.
 */
#include <qarno/bootmem.h>

int memblock_add_node(unsigned long, unsigned long, int) { return 0; }
