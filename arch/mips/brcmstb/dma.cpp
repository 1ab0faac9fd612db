/*
 * The board's DMA hooks. Bus addresses are physical ones. After a device
 * wrote memory, the processor's read-ahead may already hold stale lines of
 * it in the secondary cache: the sync-for-CPU operations, and the end of a
 * mapping, invalidate them (the data cache work is the DMA operations').
 */
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <asm/cacheflush.h>
#include <asm/dma-coherence.h>
#include <asm/page.h>

dma_addr_t plat_map_dma_mem(device *, void *addr, size_t) { return (dma_addr_t)__pa(addr); }

dma_addr_t plat_map_dma_mem_page(device *, page *pg) { return (dma_addr_t)(page_to_pfn(pg) << PAGE_SHIFT); }

unsigned long plat_dma_addr_to_phys(device *, dma_addr_t dma_addr) { return dma_addr; }

void plat_unmap_dma_mem(device *dev, dma_addr_t dma_addr, size_t size, dma_data_direction dir)
{
	if (dir != DMA_TO_DEVICE)
		brcm_inv_prefetch((unsigned long)__va(plat_dma_addr_to_phys(dev, dma_addr)), size);
}

namespace {

void brcm_dma_sync_single_for_cpu(device *dev, dma_addr_t dma_handle, size_t size, dma_data_direction dir)
{
	plat_unmap_dma_mem(dev, dma_handle, size, dir);
}

void brcm_dma_sync_sg_for_cpu(device *, scatterlist *sg, int nelems, dma_data_direction dir)
{
	if (dir == DMA_TO_DEVICE)
		return;
	for (int i = 0; i < nelems; i++, sg++)
		brcm_inv_prefetch((unsigned long)page_address(sg_page(sg)) + sg->offset, sg->length);
}

int __init brcm_setup_dma_ops()
{
	mips_dma_map_ops->sync_single_for_cpu = brcm_dma_sync_single_for_cpu;
	mips_dma_map_ops->sync_sg_for_cpu = brcm_dma_sync_sg_for_cpu;
	return 0;
}
core_initcall(brcm_setup_dma_ops, 000);

} // namespace
