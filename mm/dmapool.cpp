/*
 * DMA pools: pages of coherent DMA memory carved into blocks of one size
 * and alignment, none crossing the pool's boundary, each handed out with
 * its kernel and its bus address. The free blocks of a page are chained
 * through their first words. Allocation and free mask interrupts and take
 * no sleeping lock, so they serve interrupt handlers too; pages are kept
 * until the pool goes. A device with pools lists them in its "pools" file.
 */
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/dma-mapping.h>
#include <qarno/dmapool.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/page.h>

struct dma_pool {
	list_head page_list; /* newest first */
	size_t size;         /* bytes a block */
	device *dev;
	size_t allocation;   /* bytes a page of the pool */
	size_t boundary;     /* no block crosses a multiple of it */
	char name[32];
	list_head pools;     /* in the device's list, newest first */
};

namespace {

struct dma_page {
	list_head page_list;
	void *vaddr;
	dma_addr_t dma;
	unsigned in_use;
	unsigned offset; /* the first free block; allocation or more: full */
};

/* Each device's pool list and its "pools" file. */
DEFINE_MUTEX(pools_lock);

bool power_of_2(size_t n) { return n && !(n & (n - 1)); }

ssize_t show_pools(device *dev, device_attribute *, char *buf)
{
	size_t size = PAGE_SIZE;
	char *next = buf;
	int temp = scnprintf(next, size, "poolinfo - 0.1\n");
	size -= temp;
	next += temp;
	mutex_lock(&pools_lock);
	dma_pool *pool;
	list_for_each_entry(pool, &dev->dma_pools, pools) {
		unsigned pages = 0, blocks = 0;
		{
			guard<irqsave> g;
			dma_page *page;
			list_for_each_entry(page, &pool->page_list, page_list) {
				pages++;
				blocks += page->in_use;
			}
		}
		temp = scnprintf(next, size, "%-16s %4u %4zu %4zu %2u\n", pool->name, blocks,
				 pages * (pool->allocation / pool->size), pool->size, pages);
		size -= temp;
		next += temp;
	}
	mutex_unlock(&pools_lock);
	return (ssize_t)(PAGE_SIZE - size);
}

device_attribute dev_attr_pools = __ATTR(pools, 0444, show_pools, nullptr);

void pool_initialise_page(dma_pool *pool, dma_page *page)
{
	unsigned offset = 0;
	size_t next_boundary = pool->boundary;
	do {
		unsigned next = offset + (unsigned)pool->size;
		/* A block reaching the boundary would cross it (or end on it): start the next one there. */
		if (next + pool->size >= next_boundary) {
			next = (unsigned)next_boundary;
			next_boundary += pool->boundary;
		}
		*reinterpret_cast<u32 *>(static_cast<char *>(page->vaddr) + offset) = next;
		offset = next;
	} while (offset < pool->allocation);
}

dma_page *pool_alloc_page(dma_pool *pool, gfp_t mem_flags)
{
	dma_page *page = static_cast<dma_page *>(kmalloc(sizeof(dma_page), mem_flags));
	if (!page)
		return nullptr;
	page->vaddr = dma_alloc_coherent(pool->dev, pool->allocation, &page->dma, mem_flags);
	if (!page->vaddr) {
		kfree(page);
		return nullptr;
	}
	pool_initialise_page(pool, page);
	page->in_use = 0;
	page->offset = 0;
	return page;
}

void report(dma_pool *pool, const char *fmt, ...) __printf(2, 3);
void report(dma_pool *pool, const char *fmt, ...)
{
	char text[128];
	va_list args;
	va_start(args, fmt);
	vscnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	if (pool->dev)
		dev_err(pool->dev, "%s", text);
	else
		printk(KERN_ERR "%s", text);
}

void dmam_pool_release(device *, void *res) { dma_pool_destroy(*static_cast<dma_pool **>(res)); }

int dmam_pool_match(device *, void *res, void *match_data) { return *static_cast<dma_pool **>(res) == match_data; }

} // namespace

dma_pool *dma_pool_create(const char *name, device *dev, size_t size, size_t align, size_t boundary)
{
	if (align == 0)
		align = 1;
	else if (!power_of_2(align))
		return nullptr;
	if (size == 0)
		return nullptr;
	if (size < 4)
		size = 4;
	size = (size + align - 1) & ~(align - 1);
	size_t allocation = size > PAGE_SIZE ? size : PAGE_SIZE;
	if (!boundary)
		boundary = allocation;
	else if (boundary < size || !power_of_2(boundary))
		return nullptr;

	dma_pool *retval = static_cast<dma_pool *>(kmalloc(sizeof(dma_pool), GFP_KERNEL));
	if (!retval)
		return nullptr;
	strlcpy(retval->name, name, sizeof(retval->name));
	retval->dev = dev;
	INIT_LIST_HEAD(&retval->page_list);
	retval->size = size;
	retval->boundary = boundary;
	retval->allocation = allocation;
	INIT_LIST_HEAD(&retval->pools);
	if (dev) {
		mutex_lock(&pools_lock);
		if (list_empty(&dev->dma_pools) && device_create_file(dev, &dev_attr_pools)) {
			mutex_unlock(&pools_lock);
			kfree(retval);
			return nullptr;
		}
		list_add(&retval->pools, &dev->dma_pools);
		mutex_unlock(&pools_lock);
	}
	return retval;
}

void dma_pool_destroy(dma_pool *pool)
{
	mutex_lock(&pools_lock);
	list_del(&pool->pools);
	if (pool->dev && list_empty(&pool->dev->dma_pools))
		device_remove_file(pool->dev, &dev_attr_pools);
	mutex_unlock(&pools_lock);

	while (!list_empty(&pool->page_list)) {
		dma_page *page = list_first_entry(&pool->page_list, dma_page, page_list);
		if (page->in_use)
			/* The device may still write there: leave the memory to it. */
			report(pool, "dma_pool_destroy %s, %p busy\n", pool->name, page->vaddr);
		else
			dma_free_coherent(pool->dev, pool->allocation, page->vaddr, page->dma);
		list_del(&page->page_list);
		kfree(page);
	}
	kfree(pool);
}

void *dma_pool_alloc(dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle)
{
	unsigned long flags = local_irq_save();
	dma_page *page = nullptr, *p;
	list_for_each_entry(p, &pool->page_list, page_list) {
		if (p->offset < pool->allocation) {
			page = p;
			break;
		}
	}
	if (!page) {
		local_irq_restore(flags);
		page = pool_alloc_page(pool, mem_flags);
		if (!page)
			return nullptr;
		flags = local_irq_save();
		list_add(&page->page_list, &pool->page_list);
	}
	page->in_use++;
	unsigned offset = page->offset;
	page->offset = *reinterpret_cast<u32 *>(static_cast<char *>(page->vaddr) + offset);
	*handle = offset + page->dma;
	local_irq_restore(flags);
	return static_cast<char *>(page->vaddr) + offset;
}

void dma_pool_free(dma_pool *pool, void *vaddr, dma_addr_t dma)
{
	unsigned long flags = local_irq_save();
	dma_page *page = nullptr, *p;
	list_for_each_entry(p, &pool->page_list, page_list) {
		if (dma >= p->dma && dma < p->dma + pool->allocation) {
			page = p;
			break;
		}
	}
	if (!page) {
		local_irq_restore(flags);
		report(pool, "dma_pool_free %s, %p/%lx (bad dma)\n", pool->name, vaddr, (unsigned long)dma);
		return;
	}
	unsigned offset = (unsigned)(static_cast<char *>(vaddr) - static_cast<char *>(page->vaddr));
	page->in_use--;
	*reinterpret_cast<u32 *>(vaddr) = page->offset;
	page->offset = offset;
	local_irq_restore(flags);
}

dma_pool *dmam_pool_create(const char *name, device *dev, size_t size, size_t align, size_t allocation)
{
	dma_pool **ptr = static_cast<dma_pool **>(devres_alloc(dmam_pool_release, sizeof(*ptr), GFP_KERNEL));
	if (!ptr)
		return nullptr;
	dma_pool *pool = *ptr = dma_pool_create(name, dev, size, align, allocation);
	if (pool)
		devres_add(dev, ptr);
	else
		devres_free(ptr);
	return pool;
}

void dmam_pool_destroy(dma_pool *pool)
{
	device *dev = pool->dev;
	WARN_ON_AT(devres_destroy(dev, dmam_pool_release, dmam_pool_match, pool), "mm/dmapool", 511);
	dma_pool_destroy(pool);
}
