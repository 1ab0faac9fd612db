/*
 * DMA buffers tied to a device: each one a managed-resource record with
 * the buffer's size and addresses, so that it is freed when the driver
 * detaches; and the common mapping of coherent buffers into user space.
 */
#include <qarno/bug.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pgtable-bits.h>

namespace {

struct dma_devres {
	size_t size;
	void *vaddr;
	dma_addr_t dma_handle;
};

void dmam_coherent_release(device *dev, void *res)
{
	dma_devres *this_ = static_cast<dma_devres *>(res);
	dma_free_coherent(dev, this_->size, this_->vaddr, this_->dma_handle);
}

void dmam_noncoherent_release(device *dev, void *res)
{
	dma_devres *this_ = static_cast<dma_devres *>(res);
	dma_free_noncoherent(dev, this_->size, this_->vaddr, this_->dma_handle);
}

/* Records match by address; a size or bus address that differs is the caller's mistake, but matches. */
int dmam_match(device *, void *res, void *match_data)
{
	dma_devres *this_ = static_cast<dma_devres *>(res), *match = static_cast<dma_devres *>(match_data);
	if (this_->vaddr != match->vaddr)
		return 0;
	WARN_ON(this_->size != match->size || this_->dma_handle != match->dma_handle);
	return 1;
}

void *dmam_alloc(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp, dr_release_t release,
		 void *(*alloc)(device *, size_t, dma_addr_t *, gfp_t))
{
	dma_devres *dr = static_cast<dma_devres *>(devres_alloc(release, sizeof(dma_devres), gfp));
	if (!dr)
		return nullptr;
	void *vaddr = alloc(dev, size, dma_handle, gfp);
	if (!vaddr) {
		devres_free(dr);
		return nullptr;
	}
	dr->vaddr = vaddr;
	dr->dma_handle = *dma_handle;
	dr->size = size;
	devres_add(dev, dr);
	return vaddr;
}

void dmam_free(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle, dr_release_t release)
{
	dma_devres match_data = { size, vaddr, dma_handle };
	WARN_ON(devres_destroy(dev, release, dmam_match, &match_data));
}

void dmam_coherent_decl_release(device *dev, void *) { dma_release_declared_memory(dev); }

/* The frame of a coherent buffer, handed out through either direct map (uncached, mostly). */
unsigned long coherent_pfn(const void *cpu_addr)
{
	return (reinterpret_cast<unsigned long>(cpu_addr) & (HIGHMEM_START - 1)) >> PAGE_SHIFT;
}

} // namespace

void *dmam_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	return dmam_alloc(dev, size, dma_handle, gfp, dmam_coherent_release, dma_alloc_coherent);
}

void dmam_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle)
{
	dma_free_coherent(dev, size, vaddr, dma_handle);
	dmam_free(dev, size, vaddr, dma_handle, dmam_coherent_release);
}

void *dmam_alloc_noncoherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp)
{
	return dmam_alloc(dev, size, dma_handle, gfp, dmam_noncoherent_release, dma_alloc_noncoherent);
}

void dmam_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle)
{
	dma_free_noncoherent(dev, size, vaddr, dma_handle);
	dmam_free(dev, size, vaddr, dma_handle, dmam_noncoherent_release);
}

int dmam_declare_coherent_memory(device *dev, unsigned long bus_addr, dma_addr_t device_addr, size_t size,
				 int flags)
{
	void *res = devres_alloc(dmam_coherent_decl_release, 0, GFP_KERNEL);
	if (!res)
		return -ENOMEM;
	int rc = dma_declare_coherent_memory(dev, bus_addr, device_addr, size, flags);
	if (rc)
		devres_add(dev, res);
	else
		devres_free(res);
	return rc;
}

void dmam_release_declared_memory(device *dev)
{
	WARN_ON(devres_destroy(dev, dmam_coherent_decl_release, nullptr, nullptr));
}

int dma_common_get_sgtable(device *, sg_table *sgt, void *cpu_addr, dma_addr_t, size_t size)
{
	int ret = sg_alloc_table(sgt, 1, GFP_KERNEL);
	if (ret)
		return ret;
	sg_set_page(sgt->sgl, pfn_to_page(coherent_pfn(cpu_addr)), (unsigned)(PFN_UP(size) << PAGE_SHIFT), 0);
	return 0;
}

int dma_common_mmap(device *dev, vm_area_struct *vma, void *cpu_addr, dma_addr_t, size_t size)
{
	unsigned shift = pte_bits().cache_shift;
	vma->vm_page_prot = (vma->vm_page_prot & ~(7u << shift)) | (_CACHE_UNCACHED << shift);
	int ret;
	if (dma_mmap_from_coherent(dev, vma, cpu_addr, size, &ret))
		return ret;
	unsigned long user_count = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
	unsigned long count = PFN_UP(size);
	unsigned long pfn = coherent_pfn(cpu_addr);
	unsigned long off = vma->vm_pgoff;
	if (off >= count || user_count > count - off)
		return -ENXIO;
	return remap_pfn_range(vma, vma->vm_start, pfn + off, user_count << PAGE_SHIFT, vma->vm_page_prot);
}
