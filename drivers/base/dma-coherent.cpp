/*
 * A device's own coherent window: bus memory (on-chip or reserved) from
 * which its coherent buffers are served in naturally aligned blocks of
 * pages before the normal allocator is asked. Atomic allocations may come
 * from interrupt handlers: the bitmap is searched and changed with
 * interrupts masked, so that two allocations never share a block.
 */
#include <qarno/bitmap.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/ioremap.h>
#include <asm/page.h>
#include <asm/pgtable-bits.h>

struct dma_coherent_mem {
	void *virt_base;        /* the window, mapped uncached */
	dma_addr_t device_base; /* its start as the device sees it */
	unsigned long pfn_base; /* its physical start */
	int size;               /* in pages */
	int flags;
	unsigned long *bitmap;  /* one bit a page: taken */
};

namespace {

bool in_window(const dma_coherent_mem *mem, const void *vaddr, size_t size)
{
	const char *base = static_cast<const char *>(mem->virt_base);
	const char *p = static_cast<const char *>(vaddr);
	return p >= base && size <= (size_t)mem->size << PAGE_SHIFT && p - base <= (long)((mem->size << PAGE_SHIFT) - size);
}

} // namespace

int dma_declare_coherent_memory(device *dev, unsigned long bus_addr, dma_addr_t device_addr, size_t size,
				int flags)
{
	int pages = (int)(size >> PAGE_SHIFT);
	if (!(flags & (DMA_MEMORY_MAP | DMA_MEMORY_IO)) || !size || dev->dma_mem)
		return 0;
	void *mem_base = ioremap(bus_addr, size);
	if (!mem_base)
		return 0;
	dev->dma_mem = static_cast<dma_coherent_mem *>(kmalloc(sizeof(dma_coherent_mem), GFP_KERNEL | __GFP_ZERO));
	if (!dev->dma_mem)
		goto out;
	dev->dma_mem->bitmap = static_cast<unsigned long *>(
		kmalloc(BITS_TO_LONGS(pages ? pages : 1) * sizeof(unsigned long), GFP_KERNEL | __GFP_ZERO));
	if (!dev->dma_mem->bitmap)
		goto free_mem;
	dev->dma_mem->virt_base = mem_base;
	dev->dma_mem->device_base = device_addr;
	dev->dma_mem->pfn_base = bus_addr >> PAGE_SHIFT;
	dev->dma_mem->size = pages;
	dev->dma_mem->flags = flags;
	return flags & DMA_MEMORY_MAP ? DMA_MEMORY_MAP : DMA_MEMORY_IO;

free_mem:
	kfree(dev->dma_mem);
	dev->dma_mem = nullptr;
out:
	iounmap(mem_base);
	return 0;
}

void dma_release_declared_memory(device *dev)
{
	dma_coherent_mem *mem = dev->dma_mem;
	if (!mem)
		return;
	dev->dma_mem = nullptr;
	iounmap(mem->virt_base);
	kfree(mem->bitmap);
	kfree(mem);
}

void *dma_mark_declared_memory_occupied(device *dev, dma_addr_t device_addr, size_t size)
{
	dma_coherent_mem *mem = dev->dma_mem;
	if (!mem)
		return ERR_PTR(-EINVAL);
	size += device_addr & ~PAGE_MASK;
	int pos = (int)((device_addr - mem->device_base) >> PAGE_SHIFT);
	int err;
	{
		guard<irqsave> g;
		err = bitmap_allocate_region(mem->bitmap, pos, dma_get_order(size));
	}
	if (err)
		return ERR_PTR(err);
	return static_cast<char *>(mem->virt_base) + ((unsigned long)pos << PAGE_SHIFT);
}

int dma_alloc_from_coherent(device *dev, ssize_t size, dma_addr_t *dma_handle, void **ret)
{
	if (!dev)
		return 0;
	dma_coherent_mem *mem = dev->dma_mem;
	if (!mem)
		return 0;
	*ret = nullptr;
	int order = dma_get_order((size_t)size);
	if (size >= 0 && (size_t)size <= (size_t)mem->size << PAGE_SHIFT) {
		int pageno;
		{
			guard<irqsave> g;
			pageno = bitmap_find_free_region(mem->bitmap, mem->size, order);
		}
		if (pageno >= 0) {
			*dma_handle = mem->device_base + ((dma_addr_t)pageno << PAGE_SHIFT);
			*ret = static_cast<char *>(mem->virt_base) + ((unsigned long)pageno << PAGE_SHIFT);
			memset(*ret, 0, (size_t)size);
			return 1;
		}
	}
	/* Only an exclusive window makes the allocation fail rather than fall back. */
	return mem->flags & DMA_MEMORY_EXCLUSIVE;
}

int dma_release_from_coherent(device *dev, int order, void *vaddr)
{
	dma_coherent_mem *mem = dev ? dev->dma_mem : nullptr;
	if (!mem || !in_window(mem, vaddr, 1))
		return 0;
	int page = (int)((static_cast<char *>(vaddr) - static_cast<char *>(mem->virt_base)) >> PAGE_SHIFT);
	guard<irqsave> g;
	bitmap_release_region(mem->bitmap, page, order);
	return 1;
}

int dma_mmap_from_coherent(device *dev, vm_area_struct *vma, void *vaddr, size_t size, int *ret)
{
	dma_coherent_mem *mem = dev ? dev->dma_mem : nullptr;
	if (!mem || !in_window(mem, vaddr, size))
		return 0;
	unsigned long start = (unsigned long)(static_cast<char *>(vaddr) - static_cast<char *>(mem->virt_base)) >> PAGE_SHIFT;
	unsigned long user_count = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	/* Whole pages, as the common mapping counts them: a buffer smaller than a page maps its page. */
	unsigned long count = PFN_UP(size);
	*ret = -ENXIO;
	if (vma->vm_pgoff < count && user_count <= count - vma->vm_pgoff) {
		unsigned long pfn = mem->pfn_base + start + vma->vm_pgoff;
		*ret = remap_pfn_range(vma, vma->vm_start, pfn, user_count << PAGE_SHIFT, vma->vm_page_prot);
	}
	return 1;
}
