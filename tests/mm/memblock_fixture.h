/*
 * Empty memory-block lists for a test's scope, over the boot's own
 * arrays; the boot's lists and settings come back at the end.
 */
#pragma once

#include <qarno/memblock.h>
#include <qarno/slab.h>
#include <qarno/string.h>

struct fresh_memblock {
	memblock_record saved;
	memblock_region memory[INIT_MEMBLOCK_REGIONS], reserved[INIT_MEMBLOCK_REGIONS];
	int can_resize, debug, memory_in_slab, reserved_in_slab;

	fresh_memblock()
	{
		saved = memblock;
		memcpy(memory, saved.memory.regions, sizeof(memory));
		memcpy(reserved, saved.reserved.regions, sizeof(reserved));
		can_resize = memblock_can_resize;
		debug = memblock_debug;
		memory_in_slab = memblock_memory_in_slab;
		reserved_in_slab = memblock_reserved_in_slab;
		memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
		memblock_type *lists[] = { &memblock.memory, &memblock.reserved };
		for (memblock_type *t : lists) {
			memset(t->regions, 0, INIT_MEMBLOCK_REGIONS * sizeof(memblock_region));
			t->cnt = 1;
			t->total_size = 0;
		}
		memblock_can_resize = memblock_debug = 0;
	}
	~fresh_memblock()
	{
		if (memblock_memory_in_slab)
			kfree(memblock.memory.regions);
		if (memblock_reserved_in_slab)
			kfree(memblock.reserved.regions);
		memblock = saved;
		memcpy(saved.memory.regions, memory, sizeof(memory));
		memcpy(saved.reserved.regions, reserved, sizeof(reserved));
		memblock_can_resize = can_resize;
		memblock_debug = debug;
		memblock_memory_in_slab = memory_in_slab;
		memblock_reserved_in_slab = reserved_in_slab;
	}
};
