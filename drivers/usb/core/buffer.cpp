/*
 * DMA buffers of a controller: four pools of small blocks, each aligned
 * to its size, and coherent memory above the largest. A controller that
 * does no DMA gets plain memory.
 */
#include <qarno/dma-mapping.h>
#include <qarno/dmapool.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include "usb.h"

namespace {

// Ascending order matters: allocation and release both take the first entry that holds the size,
// so 100 bytes use the 128 pool and 2049 bytes fall through to coherent memory.
constexpr size_t pool_max[HCD_BUFFER_POOLS] = { 32, 128, 512, 2048 };

bool uses_pools(const usb_hcd *hcd) { return hcd->self.controller->dma_mask || (hcd->driver->flags & HCD_LOCAL_MEM); }

} // namespace

int hcd_buffer_create(usb_hcd *hcd)
{
	if (!uses_pools(hcd))
		return 0;
	for (unsigned i = 0; i < HCD_BUFFER_POOLS; i++) {
		size_t size = pool_max[i];
		char name[16];
		snprintf(name, sizeof(name), "buffer-%d", int(size));
		hcd->pool[i] = dma_pool_create(name, hcd->self.controller, size, size, 0);
		if (!hcd->pool[i]) {
			// Gives back the pools made so far. The destroy skips null slots, so the entries not
			// yet reached must be null.
			hcd_buffer_destroy(hcd);
			return -ENOMEM;
		}
	}
	return 0;
}

void hcd_buffer_destroy(usb_hcd *hcd)
{
	for (unsigned i = 0; i < HCD_BUFFER_POOLS; i++) {
		if (hcd->pool[i]) {
			dma_pool_destroy(hcd->pool[i]);
			// A cleared slot lets a second destroy pass over it.
			hcd->pool[i] = nullptr;
		}
	}
}

void *hcd_buffer_alloc(usb_bus *bus, size_t size, gfp_t mem_flags, dma_addr_t *dma)
{
	usb_hcd *hcd = bus_to_hcd(bus);
	// Without DMA there is no bus address to hand out, so the caller gets all ones in its place.
	if (!uses_pools(hcd)) {
		*dma = ~dma_addr_t(0);
		return kmalloc(size, mem_flags);
	}
	for (unsigned i = 0; i < HCD_BUFFER_POOLS; i++)
		if (size <= pool_max[i])
			return dma_pool_alloc(hcd->pool[i], mem_flags, dma);
	return dma_alloc_coherent(hcd->self.controller, size, dma, mem_flags);
}

// The size must be the one given to hcd_buffer_alloc: it alone picks the pool or the coherent path
// that takes the block back.
void hcd_buffer_free(usb_bus *bus, size_t size, void *addr, dma_addr_t dma)
{
	if (!addr)
		return;
	usb_hcd *hcd = bus_to_hcd(bus);
	if (!uses_pools(hcd)) {
		kfree(addr);
		return;
	}
	for (unsigned i = 0; i < HCD_BUFFER_POOLS; i++) {
		if (size <= pool_max[i]) {
			dma_pool_free(hcd->pool[i], addr, dma);
			return;
		}
	}
	dma_free_coherent(hcd->self.controller, size, addr, dma);
}
