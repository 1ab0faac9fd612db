/*
 * DMA mapping: bus addresses for drivers' buffers, and the cache work the
 * direction of a transfer needs (devices on this chip do not snoop the
 * processor's caches). One table of operations serves every device;
 * coherent buffers come back as uncached addresses. A device may also
 * declare a window of its own from which its coherent buffers are served,
 * and managed (dmam_) buffers go when the driver detaches.
 */
#pragma once

#include <qarno/bootmem.h>
#include <qarno/device.h>
#include <qarno/gfp.h>
#include <qarno/types.h>

struct page;
struct scatterlist;
struct sg_table;
struct vm_area_struct;

typedef u32 dma_addr_t;

/* The smallest order of pages that holds size bytes. */
inline int dma_get_order(size_t size)
{
	int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

enum dma_data_direction {
	DMA_BIDIRECTIONAL = 0,
	DMA_TO_DEVICE = 1,
	DMA_FROM_DEVICE = 2,
	DMA_NONE = 3,
};

struct dma_attrs;

/* The operations, in this slot order. */
struct dma_map_ops {
	void *(*alloc)(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp, dma_attrs *attrs);
	void (*free)(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle, dma_attrs *attrs);
	int (*mmap)(device *dev, vm_area_struct *vma, void *cpu_addr, dma_addr_t dma_addr, size_t size,
		    dma_attrs *attrs);
	int (*get_sgtable)(device *dev, sg_table *sgt, void *cpu_addr, dma_addr_t dma_addr, size_t size,
			   dma_attrs *attrs);
	dma_addr_t (*map_page)(device *dev, page *pg, unsigned long offset, size_t size, dma_data_direction dir,
			       dma_attrs *attrs);
	void (*unmap_page)(device *dev, dma_addr_t dma_handle, size_t size, dma_data_direction dir,
			   dma_attrs *attrs);
	int (*map_sg)(device *dev, scatterlist *sg, int nents, dma_data_direction dir, dma_attrs *attrs);
	void (*unmap_sg)(device *dev, scatterlist *sg, int nents, dma_data_direction dir, dma_attrs *attrs);
	void (*sync_single_for_cpu)(device *dev, dma_addr_t dma_handle, size_t size, dma_data_direction dir);
	void (*sync_single_for_device)(device *dev, dma_addr_t dma_handle, size_t size, dma_data_direction dir);
	void (*sync_sg_for_cpu)(device *dev, scatterlist *sg, int nents, dma_data_direction dir);
	void (*sync_sg_for_device)(device *dev, scatterlist *sg, int nents, dma_data_direction dir);
	int (*mapping_error)(device *dev, dma_addr_t dma_addr);
	int (*dma_supported)(device *dev, u64 mask);
	int (*set_dma_mask)(device *dev, u64 mask);
};

/* The table every device uses; its sync-for-CPU slots are the board's once start-up ran. */
extern dma_map_ops *mips_dma_map_ops;
inline dma_map_ops *get_dma_ops(device *) { return mips_dma_map_ops; }

inline bool valid_dma_direction(int dir) { return dir == DMA_BIDIRECTIONAL || dir == DMA_TO_DEVICE || dir == DMA_FROM_DEVICE; }

/* The common entry points: each goes through the device's operations. */
dma_addr_t dma_map_single(device *dev, void *ptr, size_t size, dma_data_direction dir);
void dma_unmap_single(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir);
dma_addr_t dma_map_page(device *dev, page *pg, size_t offset, size_t size, dma_data_direction dir);
void dma_unmap_page(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir);
int dma_map_sg(device *dev, scatterlist *sg, int nents, dma_data_direction dir);
void dma_unmap_sg(device *dev, scatterlist *sg, int nents, dma_data_direction dir);
void dma_sync_single_for_cpu(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir);
void dma_sync_single_for_device(device *dev, dma_addr_t addr, size_t size, dma_data_direction dir);
void dma_sync_sg_for_cpu(device *dev, scatterlist *sg, int nelems, dma_data_direction dir);
void dma_sync_sg_for_device(device *dev, scatterlist *sg, int nelems, dma_data_direction dir);
int dma_mapping_error(device *dev, dma_addr_t dma_addr);
int dma_supported(device *dev, u64 mask);
/* Uncached (KSEG1) memory, zeroed, or NULL. */
void *dma_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp);
void dma_free_coherent(device *dev, size_t size, void *cpu_addr, dma_addr_t dma_handle);

/* Cached memory whose cache work the caller does with dma_cache_sync. */
void *dma_alloc_noncoherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp);
void dma_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle);
void dma_cache_sync(device *dev, void *vaddr, size_t size, dma_data_direction dir);

/* Flags of a declared window; the result is DMA_MEMORY_MAP or DMA_MEMORY_IO, 0 on failure. */
constexpr int DMA_MEMORY_MAP = 0x01;       /* ordinary memory to the processor */
constexpr int DMA_MEMORY_IO = 0x02;        /* I/O memory */
constexpr int DMA_MEMORY_INCLUDES_CHILDREN = 0x04;
constexpr int DMA_MEMORY_EXCLUSIVE = 0x08; /* what the window cannot serve fails */

int dma_declare_coherent_memory(device *dev, unsigned long bus_addr, dma_addr_t device_addr, size_t size,
				int flags);
void dma_release_declared_memory(device *dev);
/* The processor's address of the block marked, or an error pointer (-EINVAL, -EBUSY). */
void *dma_mark_declared_memory_occupied(device *dev, dma_addr_t device_addr, size_t size);
/* Nonzero when the device's window answered: *ret is its buffer, or NULL when an exclusive window is full. */
int dma_alloc_from_coherent(device *dev, ssize_t size, dma_addr_t *dma_handle, void **ret);
/* 1 when the block at vaddr was the window's and is given back. */
int dma_release_from_coherent(device *dev, int order, void *vaddr);
/* 1 when the buffer lies in the device's window, with the mapping's result in *ret. */
int dma_mmap_from_coherent(device *dev, vm_area_struct *vma, void *vaddr, size_t size, int *ret);
int dma_common_mmap(device *dev, vm_area_struct *vma, void *cpu_addr, dma_addr_t dma_addr, size_t size);
int dma_common_get_sgtable(device *dev, sg_table *sgt, void *cpu_addr, dma_addr_t dma_addr, size_t size);

/* Managed: freed when the device's managed resources are released. */
void *dmam_alloc_coherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp);
void dmam_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle);
void *dmam_alloc_noncoherent(device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp);
void dmam_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t dma_handle);
int dmam_declare_coherent_memory(device *dev, unsigned long bus_addr, dma_addr_t device_addr, size_t size,
				 int flags);
void dmam_release_declared_memory(device *dev);
