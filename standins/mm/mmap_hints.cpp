/* The unmap hints, until the free-area search that uses them exists. */
#include <qarno/mm.h>

void arch_unmap_area(mm_struct *, unsigned long) {}
void arch_unmap_area_topdown(mm_struct *, unsigned long) {}
