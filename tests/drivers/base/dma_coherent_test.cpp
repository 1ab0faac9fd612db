/*
 * A device's own coherent window and managed DMA buffers: aligned blocks
 * served from the window, what an exclusive window refuses and an open one
 * leaves to the page allocator, blocks marked by hand, a second window
 * refused, and buffers and windows that go with the device's managed
 * resources. The window is pages of RAM the test owns, mapped uncached
 * by the board (hosted only: the emulator's board maps no RAM so).
 */
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "fixture.h"
#include "tests/mm/user_process.h"
#include "sim/sim.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr dma_addr_t DEV_BASE = 0x40000000; /* where the device sees the window */
constexpr unsigned WINDOW_PAGES = 16;

/* A device with a window of 16 pages of its own RAM; the window's and the pages' fate is the test's. */
struct windowed {
	qdev q;
	unsigned long pages = __get_free_pages(GFP_KERNEL, 4);
	unsigned long phys = pages ? __pa(reinterpret_cast<void *>(pages)) : 0;
	windowed() { qdev_init(&q, nullptr, 0, 0, "qdma"); }
	~windowed()
	{
		dma_release_declared_memory(&q.dev);
		devres_release_all(&q.dev);
		put_device(&q.dev);
		free_pages(pages, 4);
	}
	int declare(int flags) { return dma_declare_coherent_memory(&q.dev, phys, DEV_BASE, WINDOW_PAGES * PAGE_SIZE, flags); }
	/* The window page of a buffer, or -1 outside it. */
	long page_of(void *p) const
	{
		long off = (long)(reinterpret_cast<unsigned long>(p) - (phys + KSEG1));
		return off >= 0 && off < (long)(WINDOW_PAGES * PAGE_SIZE) ? off / (long)PAGE_SIZE : -1;
	}
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_base_dma, a_window_serves_aligned_blocks_and_an_exclusive_one_refuses_the_rest)
{
	for (int exclusive = 0; exclusive < 2; exclusive++) {
		windowed w;
		KT_ASSERT_NE(w.pages, 0ul);
		KT_ASSERT_EQ(w.declare(DMA_MEMORY_MAP | (exclusive ? DMA_MEMORY_EXCLUSIVE : 0)), DMA_MEMORY_MAP);
		/* A second window on the same device is refused and leaves the first. */
		KT_EXPECT_EQ(dma_declare_coherent_memory(&w.q.dev, w.phys, 0, PAGE_SIZE, DMA_MEMORY_MAP), 0);

		memset(reinterpret_cast<void *>(w.pages), 0xaa, WINDOW_PAGES * PAGE_SIZE);
		dma_addr_t one_bus = 0, five_bus = 0, nine_bus = 0;
		char *one = static_cast<char *>(dma_alloc_coherent(&w.q.dev, 100, &one_bus, GFP_KERNEL));
		char *five = static_cast<char *>(dma_alloc_coherent(&w.q.dev, 5 * PAGE_SIZE, &five_bus, GFP_KERNEL));
		KT_EXPECT_EQ(w.page_of(one), 0L);
		KT_EXPECT_EQ(one_bus, DEV_BASE);
		/* Five pages take a block of eight at a multiple of eight. */
		KT_EXPECT_EQ(w.page_of(five), 8L);
		KT_EXPECT_EQ(five_bus, DEV_BASE + 8 * PAGE_SIZE);
		KT_EXPECT_EQ(one[0] | one[99], 0);
		KT_EXPECT_EQ((u8)one[100], 0xaau); /* zeroed over the size asked for only */

		/* Nine pages need the whole window: refused, or served by the page allocator. */
		char *nine = static_cast<char *>(dma_alloc_coherent(&w.q.dev, 9 * PAGE_SIZE, &nine_bus, GFP_KERNEL));
		if (exclusive) {
			KT_EXPECT_NULL(nine);
		} else {
			KT_ASSERT_NOT_NULL(nine);
			KT_EXPECT_EQ(w.page_of(nine), -1L);
			dma_free_coherent(&w.q.dev, 9 * PAGE_SIZE, nine, nine_bus);
		}
		/* Freed blocks are handed out again. */
		dma_free_coherent(&w.q.dev, 5 * PAGE_SIZE, five, five_bus);
		five = static_cast<char *>(dma_alloc_coherent(&w.q.dev, 3 * PAGE_SIZE, &five_bus, GFP_KERNEL));
		KT_EXPECT_EQ(w.page_of(five), 4L);
		dma_free_coherent(&w.q.dev, 3 * PAGE_SIZE, five, five_bus);
		dma_free_coherent(&w.q.dev, 100, one, one_bus);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_base_dma, declarations_and_marks_check_their_arguments)
{
	windowed w;
	KT_ASSERT_NE(w.pages, 0ul);
	KT_EXPECT_EQ(PTR_ERR(dma_mark_declared_memory_occupied(&w.q.dev, DEV_BASE, PAGE_SIZE)), (long)-EINVAL);
	KT_EXPECT_EQ(w.declare(0), 0);
	KT_EXPECT_EQ(dma_declare_coherent_memory(&w.q.dev, w.phys, DEV_BASE, 0, DMA_MEMORY_MAP), 0);
	KT_EXPECT_NULL(w.q.dev.dma_mem);
	KT_EXPECT_EQ(w.declare(DMA_MEMORY_IO), DMA_MEMORY_IO);

	/* Two pages from a page's middle on: a block of four from the page holding the address. */
	void *marked = dma_mark_declared_memory_occupied(&w.q.dev, DEV_BASE + 4 * PAGE_SIZE + 0x800, 2 * PAGE_SIZE);
	KT_EXPECT_EQ(w.page_of(marked), 4L);
	KT_EXPECT_EQ(PTR_ERR(dma_mark_declared_memory_occupied(&w.q.dev, DEV_BASE + 5 * PAGE_SIZE, 1)), (long)-EBUSY);
	dma_addr_t bus;
	void *p = dma_alloc_coherent(&w.q.dev, 4 * PAGE_SIZE, &bus, GFP_KERNEL);
	KT_EXPECT_EQ(w.page_of(p), 0L);
	void *q = dma_alloc_coherent(&w.q.dev, 4 * PAGE_SIZE, &bus, GFP_KERNEL);
	KT_EXPECT_EQ(w.page_of(q), 8L);
	dma_release_declared_memory(&w.q.dev);
	KT_EXPECT_NULL(w.q.dev.dma_mem);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_base_dma, managed_buffers_and_windows_go_with_the_devices_resources)
{
	kt_expect_warning("dmam_free_coherent");
	kt_expect_warning("dmam_release_declared_memory");
	kt_expect_warning("dmam_match");
	windowed w;
	KT_ASSERT_NE(w.pages, 0ul);
	dma_addr_t bus_a, bus_b, bus_n;
	void *a = dmam_alloc_coherent(&w.q.dev, 4097, &bus_a, GFP_KERNEL);
	void *b = dmam_alloc_coherent(&w.q.dev, 100, &bus_b, GFP_KERNEL);
	void *n = dmam_alloc_noncoherent(&w.q.dev, 100, &bus_n, GFP_KERNEL);
	KT_ASSERT_FALSE(!a || !b || !n);
	page *pa = virt_to_page(reinterpret_cast<void *>(reinterpret_cast<unsigned long>(a) - (KSEG1 - KSEG0)));
	page *pn = virt_to_page(n);
	KT_EXPECT_EQ(pa->_count, 1);

	/* Freed by hand: its record goes; a buffer without one is freed with a warning. */
	dmam_free_coherent(&w.q.dev, 100, b, bus_b);
	u64 mark = ring_mark();
	void *plain = dma_alloc_coherent(&w.q.dev, 100, &bus_b, GFP_KERNEL);
	dmam_free_coherent(&w.q.dev, 100, plain, bus_b);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at "));
	/* A record is found by its address: a size given wrong warns, and the record still goes. */
	void *c = dmam_alloc_coherent(&w.q.dev, 100, &bus_b, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(c);
	mark = ring_mark();
	dmam_free_coherent(&w.q.dev, 200, c, bus_b);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at "));

	KT_EXPECT_EQ(dmam_declare_coherent_memory(&w.q.dev, w.phys, DEV_BASE, WINDOW_PAGES * PAGE_SIZE, DMA_MEMORY_MAP),
		     DMA_MEMORY_MAP);
	KT_EXPECT_NOT_NULL(w.q.dev.dma_mem);
	/* The two buffers and the window: released when the driver goes. */
	KT_EXPECT_EQ(devres_release_all(&w.q.dev), 3);
	KT_EXPECT_EQ(pa->_count, 0);
	KT_EXPECT_EQ(pn->_count, 0);
	KT_EXPECT_NULL(w.q.dev.dma_mem);

	/* A window whose record was dropped stays when the resources go. */
	KT_EXPECT_EQ(dmam_declare_coherent_memory(&w.q.dev, w.phys, DEV_BASE, WINDOW_PAGES * PAGE_SIZE, DMA_MEMORY_MAP),
		     DMA_MEMORY_MAP);
	dmam_release_declared_memory(&w.q.dev);
	KT_EXPECT_EQ(devres_release_all(&w.q.dev), 0);
	KT_EXPECT_NOT_NULL(w.q.dev.dma_mem);
	mark = ring_mark();
	dmam_release_declared_memory(&w.q.dev);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at "));
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_base_dma, coherent_buffers_map_into_user_space_uncached_within_their_pages)
{
	windowed w;
	KT_ASSERT_NE(w.pages, 0ul);
	KT_ASSERT_EQ(w.declare(DMA_MEMORY_MAP), DMA_MEMORY_MAP);
	dma_addr_t small_bus, three_bus, plain_bus;
	void *small = dma_alloc_coherent(&w.q.dev, 100, &small_bus, GFP_KERNEL);
	void *three = dma_alloc_coherent(&w.q.dev, 3 * PAGE_SIZE, &three_bus, GFP_KERNEL);
	void *plain = dma_alloc_coherent(nullptr, 5000, &plain_bus, GFP_KERNEL);
	KT_ASSERT_FALSE(!small || !three || !plain);
	unsigned long plain_pfn = (reinterpret_cast<unsigned long>(plain) - KSEG1) >> PAGE_SHIFT;
	struct {
		device *dev;
		void *buf;
		size_t size;
		unsigned long pgoff, pages;
		int ret;
		unsigned long first_pfn; /* of the mapping's first page */
	} cases[] = {
		/* Less than a page still maps its page. */
		{ &w.q.dev, small, 100, 0, 1, 0, (w.phys >> PAGE_SHIFT) + (unsigned long)w.page_of(small) },
		{ &w.q.dev, three, 3 * PAGE_SIZE, 1, 2, 0, (w.phys >> PAGE_SHIFT) + (unsigned long)w.page_of(three) + 1 },
		{ &w.q.dev, three, 3 * PAGE_SIZE, 1, 3, -ENXIO, 0 },
		{ &w.q.dev, three, 3 * PAGE_SIZE, 3, 1, -ENXIO, 0 },
		/* Outside any window: the buffer's own pages, rounded up too. */
		{ nullptr, plain, 5000, 1, 1, 0, plain_pfn + 1 },
		{ nullptr, plain, 5000, 0, 3, -ENXIO, 0 },
	};
	for (auto &c : cases) {
		upt::proc p;
		vm_area_struct *vma = &p.vmas[0];
		vma->vm_flags |= VM_SHARED;
		vma->vm_end = upt::UBASE + c.pages * PAGE_SIZE;
		vma->vm_pgoff = c.pgoff;
		vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
		KT_EXPECT_EQ(dma_common_mmap(c.dev, vma, c.buf, 0, c.size), c.ret);
		u32 cache = (vma->vm_page_prot >> pte_bits().cache_shift) & 7;
		KT_EXPECT_EQ(cache, _CACHE_UNCACHED);
		if (!c.ret)
			KT_EXPECT_EQ(pte_pfn(p.entry(upt::UBASE)), c.first_pfn);
	}
	/* A table of the buffer: its first page, the size in whole pages. */
	sg_table sgt;
	KT_ASSERT_EQ(dma_common_get_sgtable(nullptr, &sgt, plain, plain_bus, 5000), 0);
	KT_EXPECT_EQ(sgt.nents, 1u);
	KT_EXPECT_EQ(sg_page(sgt.sgl), pfn_to_page(plain_pfn));
	KT_EXPECT_EQ(sgt.sgl->length, 2 * PAGE_SIZE);
	KT_EXPECT_EQ(sgt.sgl->offset, 0u);
	sg_free_table(&sgt);
	dma_free_coherent(nullptr, 5000, plain, plain_bus);
}
