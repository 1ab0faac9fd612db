/*
 * Sound DMA memory. Buffers are plain compound pages or a device's
 * coherent memory; every page handed out is counted in
 * snd_allocated_pages. Reserved buffers sit on one list, by id, until a
 * driver takes them over again (or "erase" frees them): that lets a
 * buffer that was hard to find outlive the driver that had it.
 * /proc/driver/snd-page-alloc lists the counter and the list, and takes
 * "add" and "erase" commands.
 */
#include <qarno/bug.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/pci.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/sound/memalloc.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {


// Allocates and frees sound DMA memory, counts its pages, and parks buffers on a list for later
// reuse. The allocators add 1 << order pages to the count and the free functions derive the order
// from the size again, so the size given at free must yield the same order. snd_dma_alloc_pages
// and snd_dma_free_pages pick the allocator by type. Reserving copies a buffer's description onto
// the list and taking it back unlinks it, both under list_mutex. The proc file prints the count
// and the list, and its commands fill or empty the list.
struct snd_mem_list {
	snd_dma_buffer buffer;
	unsigned int id;
	list_head list;
};

constinit LIST_HEAD(mem_list_head);
constinit DEFINE_MUTEX(list_mutex);

void inc_snd_pages(int order) { snd_allocated_pages += 1L << order; }
void dec_snd_pages(int order) { snd_allocated_pages -= 1L << order; }

void *snd_malloc_dev_pages(device *dev, size_t size, dma_addr_t *dma)
{
	int order = dma_get_order(size);
	// __GFP_NORETRY and __GFP_NOWARN let a large request fail early and quietly, so that
	// snd_dma_alloc_pages_fallback can go on to a smaller size.
	gfp_t gfp = GFP_KERNEL | __GFP_COMP | __GFP_NORETRY | __GFP_NOWARN;
	void *res = dma_alloc_coherent(dev, PAGE_SIZE << order, dma, gfp);
	if (res)
		inc_snd_pages(order);
	return res;
}

void snd_free_dev_pages(device *dev, size_t size, void *ptr, dma_addr_t dma)
{
	if (!ptr)
		return;
	int order = dma_get_order(size);
	dec_snd_pages(order);
	dma_free_coherent(dev, PAGE_SIZE << order, ptr, dma);
}

} // namespace

constinit long snd_allocated_pages;

void *snd_malloc_pages(size_t size, gfp_t gfp_flags)
{
	if (WARN_ON_AT(!size, "sound/core/memalloc", __LINE__))
		return nullptr;
	if (WARN_ON_AT(!gfp_flags, "sound/core/memalloc", __LINE__))
		return nullptr;
	int order = dma_get_order(size);
	void *res = reinterpret_cast<void *>(__get_free_pages(gfp_flags | __GFP_COMP, order));
	if (res)
		inc_snd_pages(order);
	return res;
}

void snd_free_pages(void *ptr, size_t size)
{
	if (!ptr)
		return;
	int order = dma_get_order(size);
	dec_snd_pages(order);
	free_pages(reinterpret_cast<unsigned long>(ptr), order);
}

int snd_dma_alloc_pages(int type, device *dev, size_t size, snd_dma_buffer *dmab)
{
	if (WARN_ON_AT(!size, "sound/core/memalloc", __LINE__))
		return -ENXIO;
	if (WARN_ON_AT(!dmab, "sound/core/memalloc", __LINE__))
		return -ENXIO;
	dmab->dev.type = type;
	dmab->dev.dev = dev;
	// Stays 0 until memory is obtained, so after -ENOMEM dmab has a null area and no bytes.
	dmab->bytes = 0;
	switch (type) {
	case SND_DMA_TYPE_CONTINUOUS:
		// For this type dev is not a device: the pointer's value carries the allocation flags. A
		// null dev is refused by snd_malloc_pages and ends as -ENOMEM.
		dmab->area = static_cast<unsigned char *>(
			snd_malloc_pages(size, static_cast<gfp_t>(reinterpret_cast<unsigned long>(dev))));
		dmab->addr = 0;
		break;
	case SND_DMA_TYPE_DEV:
		dmab->area = static_cast<unsigned char *>(snd_malloc_dev_pages(dev, size, &dmab->addr));
		break;
	default:
		pr_err("snd-malloc: invalid device type %d\n", type);
		dmab->area = nullptr;
		dmab->addr = 0;
		return -ENXIO;
	}
	if (!dmab->area)
		return -ENOMEM;
	dmab->bytes = size;
	return 0;
}

int snd_dma_alloc_pages_fallback(int type, device *dev, size_t size, snd_dma_buffer *dmab)
{
	int err;
	while ((err = snd_dma_alloc_pages(type, dev, size, dmab)) < 0) {
		if (err != -ENOMEM)
			return err;
		if (size <= PAGE_SIZE)
			return -ENOMEM;
		// The size is first rounded up to a power-of-two block and from there halved. With 4 KB
		// pages, 100 KB is tried as 100, 128, 64, 32 and so on down to 4 KB, so the caller must
		// read the size obtained from dmab->bytes.
		size_t aligned = PAGE_SIZE << dma_get_order(size);
		if (size != aligned)
			size = aligned;
		else
			size >>= 1;
	}
	return dmab->area ? 0 : -ENOMEM;
}

void snd_dma_free_pages(snd_dma_buffer *dmab)
{
	switch (dmab->dev.type) {
	case SND_DMA_TYPE_CONTINUOUS:
		snd_free_pages(dmab->area, dmab->bytes);
		break;
	case SND_DMA_TYPE_DEV:
		snd_free_dev_pages(dmab->dev.dev, dmab->bytes, dmab->area, dmab->addr);
		break;
	default:
		pr_err("snd-malloc: invalid device type %d\n", dmab->dev.type);
	}
}

// Hands the first matching buffer to the caller. Only the list node is freed: the memory stays
// allocated and counted, and the caller must now free it or reserve it again. Returns 0 when
// nothing matches.
size_t snd_dma_get_reserved_buf(snd_dma_buffer *dmab, unsigned int id)
{
	if (WARN_ON_AT(!dmab, "sound/core/memalloc", __LINE__))
		return 0;
	guard<mutex_held> g(&list_mutex);
	snd_mem_list *mem;
	list_for_each_entry(mem, &mem_list_head, list) {
		if (mem->id != id)
			continue;
		// Type and device are compared only when both sides name a device; otherwise the id alone
		// decides.
		if (mem->buffer.dev.dev && dmab->dev.dev &&
		    memcmp(&mem->buffer.dev, &dmab->dev, sizeof(dmab->dev)) != 0)
			continue;
		list_del(&mem->list);
		// The copy below overwrites dmab->dev, so the caller's device is saved and put back when
		// the reserved buffer has none.
		device *dev = dmab->dev.dev;
		*dmab = mem->buffer;
		if (!dmab->dev.dev)
			dmab->dev.dev = dev;
		kfree(mem);
		return dmab->bytes;
	}
	return 0;
}

// On success the list owns the memory, although dmab itself is unchanged; on failure it is still
// the caller's to free. Several buffers may share an id, and the oldest is taken back first.
int snd_dma_reserve_buf(snd_dma_buffer *dmab, unsigned int id)
{
	if (WARN_ON_AT(!dmab, "sound/core/memalloc", __LINE__))
		return -EINVAL;
	auto *mem = static_cast<snd_mem_list *>(kmalloc(sizeof(snd_mem_list), GFP_KERNEL));
	if (!mem)
		return -ENOMEM;
	guard<mutex_held> g(&list_mutex);
	mem->buffer = *dmab;
	mem->id = id;
	list_add_tail(&mem->list, &mem_list_head);
	return 0;
}

namespace {

void free_all_reserved_pages()
{
	guard<mutex_held> g(&list_mutex);
	while (!list_empty(&mem_list_head)) {
		snd_mem_list *mem = list_first_entry(&mem_list_head, snd_mem_list, list);
		list_del(&mem->list);
		snd_dma_free_pages(&mem->buffer);
		kfree(mem);
	}
}

// Indexed by dev.type; snd_mem_proc_read has the bound 3 written out, so a name added here needs
// that test raised too.
const char *const snd_dma_type_names[] = {"UNKNOWN", "CONT", "DEV", "DEV-SG"};

int snd_mem_proc_read(seq_file *seq, void *)
{
	guard<mutex_held> g(&list_mutex);
	long pages = snd_allocated_pages;
	seq_printf(seq, "pages  : %li bytes (%li pages per %likB)\n", pages * long(PAGE_SIZE), pages,
		   long(PAGE_SIZE / 1024));
	int devno = 0;
	snd_mem_list *mem;
	list_for_each_entry(mem, &mem_list_head, list) {
		devno++;
		int type = mem->buffer.dev.type;
		seq_printf(seq, "buffer %d : ID %08x : type %s\n", devno, mem->id,
			   type >= 0 && type <= 3 ? snd_dma_type_names[type] : "UNKNOWN");
		seq_printf(seq, "  addr = 0x%lx, size = %d bytes\n", static_cast<unsigned long>(mem->buffer.addr),
			   static_cast<int>(mem->buffer.bytes));
	}
	return 0;
}

int snd_mem_proc_open(inode *, file *f) { return single_open(f, snd_mem_proc_read, nullptr); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

char *next_word(char **cursor)
{
	// Works in place: the blank after the word becomes its terminator and the cursor moves past
	// it. At the end of the text the cursor stays on the final terminator, so further calls return
	// null again.
	char *p = *cursor;
	while (*p && is_blank(*p))
		p++;
	if (!*p) {
		*cursor = p;
		return nullptr;
	}
	char *word = p;
	while (*p && !is_blank(*p))
		p++;
	if (*p)
		*p++ = '\0';
	*cursor = p;
	return word;
}

/* A whole word as a number in C notation (decimal, 0x hex, 0 octal). */
bool parse_number(const char *word, long *out)
{
	if (!word)
		return false;
	char *end;
	long val = static_cast<long>(simple_strtoul(word, &end, 0));
	// A word without digits, or with anything after them such as "12x", is refused.
	if (end == word || *end)
		return false;
	*out = val;
	return true;
}

/* A mask set for both streaming and coherent buffers; false when the device refuses it. */
bool set_dma_masks(pci_dev *pci, u64 mask)
{
	if (!dma_supported(&pci->dev, mask))
		return false;
	pci->dma_mask = mask;
	if (pci->dev.dma_mask)
		*pci->dev.dma_mask = mask;
	pci->dev.coherent_dma_mask = mask;
	return true;
}

/* A whole word as an unsigned number in C notation: a mask of 32 bits does not turn negative. */
bool parse_mask(const char *word, u64 *out)
{
	if (!word)
		return false;
	char *end;
	unsigned long long val = simple_strtoull(word, &end, 0);
	if (end == word || *end)
		return false;
	*out = val;
	return true;
}

void snd_mem_proc_add(char *cursor)
{
	// The words are vendor, device, mask, size and buffer count, in that order. Parsing stops at
	// the first bad or missing one, and nothing is allocated before all five are valid.
	long vendor, dev, buffers;
	u64 mask;
	char *word = next_word(&cursor);
	bool ok = parse_number(word, &vendor) && vendor > 0;
	ok = ok && parse_number(next_word(&cursor), &dev) && dev > 0;
	ok = ok && parse_mask(next_word(&cursor), &mask);
	long size = 0;
	if (ok) {
		word = next_word(&cursor);
		if (!word) {
			ok = false;
		} else {
			char *end;
			size = static_cast<long>(memparse(word, &end));
			// memparse takes size suffixes, so 128K reads as 131072, inside the limits of 64 KB
			// and 16 MB.
			ok = end != word && !*end && size >= 64 * 1024 && size <= 16 * 1024 * 1024;
		}
	}
	ok = ok && parse_number(next_word(&cursor), &buffers) && buffers > 0 && buffers <= 4;
	if (!ok) {
		pr_err("snd-page-alloc: invalid proc write format\n");
		return;
	}
	vendor &= 0xffff;
	dev &= 0xffff;
	pci_dev *pci = nullptr;
	bool matched = false;
	// pci_get_device drops the reference on the device passed in and returns the next one held, so
	// only the early returns need pci_dev_put.
	while ((pci = pci_get_device(vendor, dev, pci)) != nullptr) {
		matched = true;
		if (mask > 0 && !set_dma_masks(pci, mask)) {
			pr_err("snd-page-alloc: cannot set DMA mask %llx for pci %04x:%04x\n",
			       static_cast<unsigned long long>(mask), static_cast<unsigned>(vendor),
			       static_cast<unsigned>(dev));
			pci_dev_put(pci);
			return;
		}
		for (long i = 0; i < buffers; i++) {
			snd_dma_buffer dmab = {};
			if (snd_dma_alloc_pages(SND_DMA_TYPE_DEV, &pci->dev, size, &dmab) < 0) {
				pr_err("snd-page-alloc: cannot allocate buffer pages (size = %d)\n", static_cast<int>(size));
				pci_dev_put(pci);
				return;
			}
			// The id has the vendor in its upper half: 0x1234 and 0x5678 give 0x12345678.
			if (snd_dma_reserve_buf(&dmab, (unsigned(pci->vendor) << 16) | pci->device) < 0)
				snd_dma_free_pages(&dmab); /* not listed: nobody could take it over */
		}
	}
	if (matched)
		return;
	// No such device was found, so the buffers are reserved under the ids from the command and
	// without a device; snd_dma_get_reserved_buf then matches them by id alone.
	for (long i = 0; i < buffers; i++) {
		snd_dma_buffer dmab = {};
		/* Coherent memory of no device: the default operations. */
		if (snd_dma_alloc_pages(SND_DMA_TYPE_DEV, nullptr, size, &dmab) < 0) {
			pr_err("snd-page-alloc: cannot allocate buffer pages (size = %d)\n", static_cast<int>(size));
			break;
		}
		if (snd_dma_reserve_buf(&dmab, (unsigned(vendor) << 16) | unsigned(dev)) < 0)
			snd_dma_free_pages(&dmab);
	}
}

ssize_t snd_mem_proc_write(file *, const char *buffer, size_t count, loff_t *)
{
	char buf[128];
	// One byte is kept for the terminator, so a write holds at most 127 bytes. Each write is one
	// command.
	if (count > sizeof(buf) - 1)
		return -EINVAL;
	if (user_read_block(buf, buffer, count))
		return -EFAULT;
	buf[count] = '\0';
	char *cursor = buf;
	char *token = next_word(&cursor);
	if (!token || *token == '#')
		return count;
	if (strcmp(token, "add") == 0)
		snd_mem_proc_add(cursor);
	else if (strcmp(token, "erase") == 0)
		free_all_reserved_pages();
	else
		pr_err("snd-page-alloc: invalid proc cmd\n");
	// A command that fails is reported in the kernel log, not in the return value.
	return count;
}

constinit const file_operations snd_mem_proc_fops = [] {
	file_operations fops = single_file_operations(snd_mem_proc_open);
	fops.write = snd_mem_proc_write;
	return fops;
}();

} // namespace

int snd_mem_init()
{
	proc_create("driver/snd-page-alloc", 0644, nullptr, &snd_mem_proc_fops);
	return 0;
}
device_initcall(snd_mem_init, 650);

void snd_mem_exit()
{
	remove_proc_entry("driver/snd-page-alloc", nullptr);
	free_all_reserved_pages();
	// The list is empty by now, so pages still counted belong to buffers that were never given
	// back.
	if (snd_allocated_pages > 0)
		pr_err("snd-malloc: Memory leak?  pages not freed = %li\n", snd_allocated_pages);
}
