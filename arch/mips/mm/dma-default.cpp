/*
 * The DMA operations every device uses. Devices do not snoop the caches:
 * a buffer going to the device is written back, one coming from it is
 * invalidated, both ways both. Bus addresses come from the board's hooks;
 * coherent buffers are handed out through the uncached direct map.
 */
#include <qarno/bug.h>
#include <qarno/dma-mapping.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <qarno/string.h>
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/dma-coherence.h>
#include <asm/io.h>
#include <asm/page.h>

namespace {

// Distance from a cached KSEG0 address to the uncached KSEG1 alias of the same memory, 0x20000000
// on 32-bit MIPS: 0x80123000 becomes 0xa0123000. The coherent allocator adds it and the matching
// free subtracts it, so it holds only for addresses inside KSEG0.
constexpr unsigned long UNCACHED_OFFSET = KSEG1 - KSEG0;

/* Page allocations for DMA: from any zone, and no retrying (the caller can do without). */
gfp_t massage_gfp_flags(gfp_t gfp) { return (gfp & ~(0x1u | __GFP_HIGHMEM | __GFP_DMA32)) | __GFP_NORETRY; }

/* Only these processors speculate into memory a device is writing. */
bool cpu_needs_post_dma_flush()
{
	// Only processor 0 is looked at, so its answer stands for the whole system. Where it is false,
	// unmapping a page and both syncs for the CPU do no cache work.
	u32 t = cpu_data[0].cputype;
	return t == CPU_R10000 || t == CPU_R12000;
}

void __dma_sync_virtual(void *addr, size_t size, dma_data_direction direction)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	// The direction alone picks the cache operation, so it has to match what the device really
	// does with the buffer. DMA_NONE lands in the default case and stops the kernel.
	switch (direction) {
	case DMA_TO_DEVICE:
		_dma_cache_wback(a, size);
		break;
	case DMA_FROM_DEVICE:
		_dma_cache_inv(a, size);
		break;
	case DMA_BIDIRECTIONAL:
		_dma_cache_wback_inv(a, size);
		break;
	default:
		BUG();
	}
}

// Plain addition: an offset reaching past the page is right only while the pages after it follow
// on in the kernel's mapping.
void *page_kaddr(page *pg, unsigned long offset) { return static_cast<char *>(page_address(pg)) + offset; }

/* The kernel address of what a bus address maps. */
void *dma_addr_to_virt(device *dev, dma_addr_t dma_addr)
{
	// The board's hook supplies the page, but the offset comes from the bus address itself, so
	// both addresses must agree in their low PAGE_SHIFT bits. With 4 KB pages, a bus address
	// ending in 0x1a34 gives byte 0xa34 of its page.
	unsigned long phys = plat_dma_addr_to_phys(dev, dma_addr);
	return page_kaddr(pfn_to_page(phys >> PAGE_SHIFT), dma_addr & (PAGE_SIZE - 1));
}

void *mips_dma_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp, dma_attrs *)
{
	void *ret;
	// The device's own coherent memory is asked first. If it takes the request, its answer is
	// final and no uncached offset is added.
	if (dma_alloc_from_coherent(dev, (ssize_t)size, dma_handle, &ret))
		return ret;
	// Whole pages of a power-of-two order: with 4 KB pages, 5000 bytes take order 1, two pages.
	// The free recomputes the order from its size argument, so it must be given the same size.
	ret = reinterpret_cast<void *>(__get_free_pages(massage_gfp_flags(gfp), dma_get_order(size)));
	if (!ret)
		return nullptr;
	// Zeroing goes through the cached address and can leave dirty lines, so it has to come before
	// the write-back below. Lines evicted later would overwrite data stored through the uncached
	// alias.
	memset(ret, 0, size);
	*dma_handle = plat_map_dma_mem(dev, ret, size);
	/* Nothing of the buffer may linger in the cache behind the uncached alias. */
	_dma_cache_wback_inv(reinterpret_cast<unsigned long>(ret), size);
	// From here on the buffer is to be used through this uncached address, which is also the one
	// the free expects.
	return static_cast<char *>(ret) + UNCACHED_OFFSET;
}

void mips_dma_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle, dma_attrs *)
{
	unsigned order = (unsigned)dma_get_order(size);
	// Memory from the device's own pool goes back there and never reaches the page allocator.
	if (dma_release_from_coherent(dev, (int)order, vaddr))
		return;
	plat_unmap_dma_mem(dev, dma_handle, size, DMA_BIDIRECTIONAL);
	// Takes the offset off again to recover the address the page allocator handed out.
	free_pages(reinterpret_cast<unsigned long>(vaddr) - UNCACHED_OFFSET, order);
}

dma_addr_t mips_dma_map_page(device *dev, page *pg, unsigned long offset, size_t size, dma_data_direction dir,
			     dma_attrs *)
{
	// The cache work is done before the bus address is returned, as the device may start once it
	// has that address.
	__dma_sync_virtual(page_kaddr(pg, offset), size, dir);
	return plat_map_dma_mem_page(dev, pg) + offset;
}

void mips_dma_unmap_page(device *dev, dma_addr_t dma_addr, size_t size, dma_data_direction dir, dma_attrs *)
{
	// The sync must precede the platform unmap, because it finds the buffer by translating the bus
	// address back.
	if (cpu_needs_post_dma_flush())
		__dma_sync_virtual(dma_addr_to_virt(dev, dma_addr), size, dir);
	plat_unmap_dma_mem(dev, dma_addr, size, dir);
}

int mips_dma_map_sg(device *dev, scatterlist *sg, int nents, dma_data_direction dir, dma_attrs *)
{
	// Entries are reached by stepping the pointer, so they must lie one after another in memory.
	// Each gets its own bus address and none are merged, which is why the count returned is nents.
	for (int i = 0; i < nents; i++, sg++) {
		__dma_sync_virtual(page_kaddr(sg_page(sg), sg->offset), sg->length, dir);
		sg->dma_address = plat_map_dma_mem_page(dev, sg_page(sg)) + sg->offset;
	}
	return nents;
}

void mips_dma_unmap_sg(device *dev, scatterlist *sg, int nents, dma_data_direction dir, dma_attrs *)
{
	for (int i = 0; i < nents; i++, sg++) {
		// Unlike the single-page unmap, this does not ask for the processor type: anything but
		// DMA_TO_DEVICE is synced again on every processor.
		if (dir != DMA_TO_DEVICE)
			__dma_sync_virtual(page_kaddr(sg_page(sg), sg->offset), sg->length, dir);
		plat_unmap_dma_mem(dev, sg->dma_address, sg->length, dir);
	}
}

void mips_dma_sync_single_for_cpu(device *dev, dma_addr_t dma_handle, size_t size, dma_data_direction dir)
{
	if (cpu_needs_post_dma_flush())
		__dma_sync_virtual(dma_addr_to_virt(dev, dma_handle), size, dir);
}

void mips_dma_sync_single_for_device(device *dev, dma_addr_t dma_handle, size_t size, dma_data_direction dir)
{
	// Done on every processor, since the CPU may have written to the buffer since the last
	// transfer.
	__dma_sync_virtual(dma_addr_to_virt(dev, dma_handle), size, dir);
}

void mips_dma_sync_sg_for_cpu(device *, scatterlist *sg, int nelems, dma_data_direction dir)
{
	if (!cpu_needs_post_dma_flush())
		return;
	for (int i = 0; i < nelems; i++, sg++)
		__dma_sync_virtual(page_kaddr(sg_page(sg), sg->offset), sg->length, dir);
}

void mips_dma_sync_sg_for_device(device *, scatterlist *sg, int nelems, dma_data_direction dir)
{
	for (int i = 0; i < nelems; i++, sg++)
		__dma_sync_virtual(page_kaddr(sg_page(sg), sg->offset), sg->length, dir);
}

// The mapping routines above have no failure value, so no address is ever reported as bad.
int mips_dma_mapping_error(device *, dma_addr_t) { return 0; }

/* Devices that address at least 24 bits. */
int mips_dma_supported(device *, u64 mask) { return (mask >> 32) || (u32)mask >= 0xffffff; }

dma_map_ops mips_default_dma_map_ops = {
	.alloc = mips_dma_alloc_coherent,
	.free = mips_dma_free_coherent,
	.mmap = nullptr,
	.get_sgtable = nullptr,
	.map_page = mips_dma_map_page,
	.unmap_page = mips_dma_unmap_page,
	.map_sg = mips_dma_map_sg,
	.unmap_sg = mips_dma_unmap_sg,
	.sync_single_for_cpu = mips_dma_sync_single_for_cpu,
	.sync_single_for_device = mips_dma_sync_single_for_device,
	.sync_sg_for_cpu = mips_dma_sync_sg_for_cpu,
	.sync_sg_for_device = mips_dma_sync_sg_for_device,
	.mapping_error = mips_dma_mapping_error,
	.dma_supported = mips_dma_supported,
	.set_dma_mask = nullptr,
};

} // namespace

// The table itself is local to this file; this pointer is how it is reached from outside.
dma_map_ops *mips_dma_map_ops = &mips_default_dma_map_ops;

void *dma_alloc_noncoherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	// The address returned is the cached one and the zeroes are not written back, so the owner has
	// to call dma_cache_sync around transfers. On failure the result is null and dma_handle is
	// left untouched.
	void *ret = reinterpret_cast<void *>(__get_free_pages(massage_gfp_flags(gfp), dma_get_order(size)));
	if (ret) {
		memset(ret, 0, size);
		*dma_handle = plat_map_dma_mem(dev, ret, size);
	}
	return ret;
}

void dma_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle)
{
	plat_unmap_dma_mem(dev, dma_handle, size, DMA_BIDIRECTIONAL);
	// No uncached offset to remove here, as the allocation added none.
	free_pages(reinterpret_cast<unsigned long>(vaddr), dma_get_order(size));
}

void dma_cache_sync(device *, void *vaddr, size_t size, dma_data_direction dir)
{
	BUG_ON(dir == DMA_NONE);
	__dma_sync_virtual(vaddr, size, dir);
}

/* The common entry points over the device's table. */
dma_addr_t dma_map_single(device *dev, void *ptr, size_t size, dma_data_direction dir)
{
	// Splits the pointer into page and offset, which map_page joins again: with 4 KB pages,
	// 0x80123456 becomes the page at 0x80123000 and offset 0x456. The pointer must therefore be
	// one that virt_to_page accepts.
	return get_dma_ops(dev)->map_page(dev, virt_to_page(ptr), reinterpret_cast<unsigned long>(ptr) & (PAGE_SIZE - 1),
					  size, dir, nullptr);
}

void dma_unmap_single(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir)
{
	// The same table entry as dma_unmap_page, matching dma_map_single, which maps through
	// map_page.
	get_dma_ops(dev)->unmap_page(dev, addr, size, dir, nullptr);
}

dma_addr_t dma_map_page(device *dev, page *pg, size_t offset, size_t size, dma_data_direction dir)
{
	return get_dma_ops(dev)->map_page(dev, pg, offset, size, dir, nullptr);
}

void dma_unmap_page(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir)
{
	get_dma_ops(dev)->unmap_page(dev, addr, size, dir, nullptr);
}

int dma_map_sg(device *dev, scatterlist *sg, int nents, dma_data_direction dir)
{
	return get_dma_ops(dev)->map_sg(dev, sg, nents, dir, nullptr);
}

void dma_unmap_sg(device *dev, scatterlist *sg, int nents, dma_data_direction dir)
{
	get_dma_ops(dev)->unmap_sg(dev, sg, nents, dir, nullptr);
}

void dma_sync_single_for_cpu(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir)
{
	get_dma_ops(dev)->sync_single_for_cpu(dev, addr, size, dir);
}

void dma_sync_single_for_device(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir)
{
	get_dma_ops(dev)->sync_single_for_device(dev, addr, size, dir);
}

void dma_sync_sg_for_cpu(device *dev, scatterlist *sg, int nelems, dma_data_direction dir)
{
	get_dma_ops(dev)->sync_sg_for_cpu(dev, sg, nelems, dir);
}

void dma_sync_sg_for_device(device *dev, scatterlist *sg, int nelems, dma_data_direction dir)
{
	get_dma_ops(dev)->sync_sg_for_device(dev, sg, nelems, dir);
}

int dma_mapping_error(device *dev, dma_addr_t dma_addr) { return get_dma_ops(dev)->mapping_error(dev, dma_addr); }

int dma_supported(device *dev, u64 mask) { return get_dma_ops(dev)->dma_supported(dev, mask); }

void *dma_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	return get_dma_ops(dev)->alloc(dev, size, dma_handle, gfp, nullptr);
}

void dma_free_coherent(device *dev, size_t size, void *cpu_addr, dma_addr_t dma_handle)
{
	get_dma_ops(dev)->free(dev, size, cpu_addr, dma_handle, nullptr);
}

/* The filesystem level's first call: the table above needs no set-up. */
int __init mips_dma_init() { return 0; }
fs_initcall(mips_dma_init, 000);
