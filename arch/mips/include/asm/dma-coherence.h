/*
 * The board's DMA hooks: bus addresses of kernel memory and pages, back
 * from a bus address to a physical one, and what the board does when a
 * mapping ends (the read-ahead lines of the product's secondary cache).
 */
#pragma once

#include <qarno/dma-mapping.h>

dma_addr_t plat_map_dma_mem(device *dev, void *addr, size_t size);
dma_addr_t plat_map_dma_mem_page(device *dev, page *pg);
unsigned long plat_dma_addr_to_phys(device *dev, dma_addr_t dma_addr);
void plat_unmap_dma_mem(device *dev, dma_addr_t dma_addr, size_t size, dma_data_direction dir);

/* The filesystem-level initialisation call of the DMA layer: nothing to set up; 0. */
int mips_dma_init();
