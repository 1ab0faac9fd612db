/*
 * Sound DMA memory: buffers of plain contiguous pages or of a device's
 * coherent memory, and a list of reserved buffers that outlive the driver
 * that had them (handed back by id when it loads again). A global page
 * counter follows every page these allocators hand out.
 *
 * Locks: list_mutex (memalloc.cpp) guards the reserved list; callers are
 * in process context.
 */
#pragma once

#include <qarno/dma-mapping.h>
#include <qarno/types.h>

struct device;

/* Buffer types. */
constexpr int SND_DMA_TYPE_UNKNOWN = 0;
constexpr int SND_DMA_TYPE_CONTINUOUS = 1; /* plain pages; dev holds the allocation flags */
constexpr int SND_DMA_TYPE_DEV = 2;	     /* coherent memory of dev */
constexpr int SND_DMA_TYPE_DEV_SG = 3;     /* named in listings only: no allocator */

struct snd_dma_device {
	int type;    /* SND_DMA_TYPE_* */
	device *dev; /* for CONTINUOUS: the gfp flags, cast */
};
static_assert(sizeof(snd_dma_device) == 8);

struct snd_dma_buffer {
	snd_dma_device dev;
	unsigned char *area; /* kernel address */
	dma_addr_t addr;     /* bus address (0 for plain pages) */
	size_t bytes;	     /* size of the allocation */
	void *private_data;
};

/* The device-record form a CONTINUOUS buffer carries for its flags. */
inline device *snd_dma_continuous_data(gfp_t flags) { return reinterpret_cast<device *>(static_cast<unsigned long>(flags)); }

void *snd_malloc_pages(size_t size, gfp_t gfp_flags);
void snd_free_pages(void *ptr, size_t size);

/* 0, -ENXIO (size 0, no buffer or an invalid type), -ENOMEM. */
int snd_dma_alloc_pages(int type, device *dev, size_t size, snd_dma_buffer *dmab);
/* Smaller sizes on -ENOMEM down to a page; dmab->bytes says what was obtained. */
int snd_dma_alloc_pages_fallback(int type, device *dev, size_t size, snd_dma_buffer *dmab);
void snd_dma_free_pages(snd_dma_buffer *dmab);

/* Bytes of the reserved buffer with this id taken over into dmab, or 0. */
size_t snd_dma_get_reserved_buf(snd_dma_buffer *dmab, unsigned int id);
/* 0, -EINVAL (no buffer), -ENOMEM. */
int snd_dma_reserve_buf(snd_dma_buffer *dmab, unsigned int id);

/* Pages the allocators above hold. */
extern long snd_allocated_pages;

/* Start-up and exit: /proc/driver/snd-page-alloc and the reserved list; exit names pages still held. */
int snd_mem_init();
void snd_mem_exit();
