/*
 * Reserved memory regions ("bmem"): large physically contiguous areas of
 * the lower 256 MB withheld from the page allocator at start-up. A region
 * becomes valid only when it was really withheld; after start-up the set
 * of valid regions never changes, so the queries take no lock.
 */
#pragma once

#include <qarno/types.h>

constexpr int MAX_BMEM_REGIONS = 4;

struct bmem_region {
	u32 addr; /* physical start */
	u32 size; /* bytes */
	int valid;
};

extern bmem_region bmem_regions[MAX_BMEM_REGIONS];
extern int n_bmem_regions;
extern int bmem_disabled;
extern int bmem_defaults_set;

/* The "bmem" option: size[@address]. */
int bmem_setup(char *str);

/* Index among the valid regions of the one wholly holding [addr, addr + size), or -2. */
int bmem_find_region(unsigned long addr, unsigned long size);
/* Start and size of the idx-th valid region; 0, or -2 when there is none. */
int bmem_region_info(int idx, unsigned long *addr, unsigned long *size);

/*
 * The pinning hook for mapped reserved regions: 0 (and, when pagep is not
 * NULL, the frame's page record with a reference taken), or -14 when addr
 * is not mapped in mm or its frame lies in no valid region.
 */
struct mm_struct;
struct vm_area_struct;
struct page;
int bmem_get_page(mm_struct *mm, vm_area_struct *vma, unsigned long addr, page **pagep);

/* Registers each valid region as an I/O-memory resource "bmem.N". */
int bmem_region_setup();

/*
 * The board's I/O-mapping hooks: a fixed direct-map address for a range
 * below 512 MB with the uncached or cacheable attribute, else NULL (the
 * generic code maps through the TLB). plat_iounmap is true when the address
 * was such a fixed one (nothing to undo).
 */
void *plat_ioremap(unsigned long phys, unsigned long size, unsigned long flags);
bool plat_iounmap(const volatile void *addr);

/*
 * Whether /dev/mem maps phys uncached for a file opened with f_flags: on
 * O_SYNC or O_DSYNC, for the register space and above the direct map.
 */
bool __uncached_access(unsigned int f_flags, unsigned long phys);
