/*
 * Start-up as the boot-time allocator sees it, for a test's scope: the
 * slab allocator not up yet and one node of the test's own, 19 free frames
 * from an odd frame on (its bitmap in the page before), in place of the
 * boot's nodes, which come back at the end.
 */
#pragma once

#include <qarno/bootmem.h>
#include <qarno/list.h>
#include <qarno/mmzone.h>
#include <asm/page.h>
#include "mm/slab.h"

struct scratch_bootmem {
	static constexpr unsigned long PAGES = 20;
	alignas(2 * PAGE_SIZE) static inline u8 memory[PAGES * PAGE_SIZE];
	static inline bootmem_data bdata;
	static inline pglist_data pgdat;

	list_head saved_nodes;
	slab_state_t saved_slab_state;

	static unsigned long map_pfn() { return virt_to_pfn(memory); }
	static unsigned long first_pfn() { return map_pfn() + 1; }
	static unsigned long end_pfn() { return map_pfn() + PAGES; }
	static unsigned long phys(unsigned long frame_in_node) { return PFN_PHYS(first_pfn() + frame_in_node); }
	/* Whether the node's frame (counted from its first) is reserved. */
	static bool reserved(unsigned long frame_in_node)
	{
		return (static_cast<const unsigned long *>(bdata.node_bootmem_map)[frame_in_node / 32] >> (frame_in_node % 32)) & 1;
	}

	scratch_bootmem()
	{
		INIT_LIST_HEAD(&saved_nodes);
		while (!list_empty(&bdata_list))
			list_move_tail(bdata_list.next, &saved_nodes);
		saved_slab_state = slab_state;
		slab_state = DOWN;
		bdata = {};
		pgdat.bdata = &bdata;
		init_bootmem_node(&pgdat, map_pfn(), first_pfn(), end_pfn());
		free_bootmem(phys(0), (PAGES - 1) * PAGE_SIZE);
	}
	~scratch_bootmem()
	{
		list_del_init(&bdata.list);
		while (!list_empty(&saved_nodes))
			list_move_tail(saved_nodes.next, &bdata_list);
		slab_state = saved_slab_state;
	}
	scratch_bootmem(const scratch_bootmem &) = delete;
	scratch_bootmem &operator=(const scratch_bootmem &) = delete;
};
