/* The emulator's board: bus addresses are physical ones, and no cache reads ahead. */
#include <qarno/mm.h>
#include <asm/dma-coherence.h>
#include <asm/page.h>

dma_addr_t plat_map_dma_mem(device *, void *addr, size_t) { return (dma_addr_t)__pa(addr); }
dma_addr_t plat_map_dma_mem_page(device *, page *pg) { return (dma_addr_t)(page_to_pfn(pg) << PAGE_SHIFT); }
unsigned long plat_dma_addr_to_phys(device *, dma_addr_t dma_addr) { return dma_addr; }
void plat_unmap_dma_mem(device *, dma_addr_t, size_t, dma_data_direction) {}
