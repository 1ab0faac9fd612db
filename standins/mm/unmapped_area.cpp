/* The free-area search, until the mapping tree exists: no free range is found. */
#include <qarno/errno.h>
#include <qarno/mm.h>

unsigned long unmapped_area(const vm_unmapped_area_info *) { return (unsigned long)-ENOMEM; }
unsigned long unmapped_area_topdown(const vm_unmapped_area_info *) { return (unsigned long)-ENOMEM; }
