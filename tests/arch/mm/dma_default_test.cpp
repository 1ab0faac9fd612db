/*
 * DMA mapping measured by the cache operations it issues (counted by the
 * simulated processor): the data-cache work per direction when a buffer
 * goes to the device, none but the read-ahead invalidation when it comes
 * back to the processor, coherent and non-coherent buffers with their
 * sizes and aliases, and the addressing test.
 */
#include <qarno/dma-mapping.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <asm/cacheflush.h>
#include <asm/cacheops.h>
#include <asm/cpu-info.h>
#include <asm/dma-coherence.h>
#include <asm/io.h>
#include <asm/page.h>
#include "tests/ktest/exported.h"
#include "sim/cache.h"

namespace {

constexpr unsigned SLINE = 64; /* the secondary cache's line, set for the read-ahead invalidation */

/* A secondary cache for the scope, to see the read-ahead work on. */
struct read_ahead {
	unsigned saved_linesz = cpu_data[0].scache.linesz;
	read_ahead() { cpu_data[0].scache.linesz = SLINE; }
	~read_ahead() { cpu_data[0].scache.linesz = saved_linesz; }
};

/* A buffer of two pages, line aligned. */
struct dma_buffer : read_ahead {
	char *buf = reinterpret_cast<char *>(__get_free_pages(GFP_KERNEL, 1));
	~dma_buffer() { free_pages(reinterpret_cast<unsigned long>(buf), 1); }
	u32 lo() const { return (u32) reinterpret_cast<unsigned long>(buf); }
};

unsigned ops(u32 op, u32 lo, u32 hi) { return sim::cache_ops_in(op, lo, hi); }
/* The step of the DMA cache hooks over a range (the product's data line). */
constexpr unsigned DMA_LINE = 32;
unsigned dline() { return DMA_LINE; }

/* The primary data-cache operation each direction asks for. */
constexpr u32 PRIMARY[] = { Hit_Writeback_Inv_D, Hit_Writeback_Inv_D, Hit_Invalidate_D };

device dev;

} // namespace

KTEST(arch_dma, mapping_does_the_cache_work_of_its_direction_and_unmapping_only_the_read_ahead)
{
	dma_buffer b;
	KT_ASSERT_NOT_NULL(b.buf);
	const u32 lo = b.lo(), hi = lo + 256;
	for (int dir = DMA_BIDIRECTIONAL; dir <= DMA_FROM_DEVICE; dir++) {
		auto d = (dma_data_direction)dir;
		sim::cache_reset();
		dma_addr_t bus = dma_map_single(&dev, b.buf, 256, d);
		KT_EXPECT_EQ(bus, (dma_addr_t)__pa(b.buf));
		KT_EXPECT_EQ(ops(PRIMARY[dir], lo, hi), 256 / dline());
		KT_EXPECT_EQ(sim::cache_stats().by_op[Hit_Invalidate_D] + sim::cache_stats().by_op[Hit_Writeback_Inv_D],
			     256 / dline());

		/* Back to the processor: the read-ahead lines at both ends, unless it went to the device. */
		sim::cache_reset();
		dma_unmap_single(&dev, bus, 256, d);
		KT_EXPECT_EQ(ops(Hit_Writeback_Inv_SD, lo, hi), d == DMA_TO_DEVICE ? 0u : 4u);
		KT_EXPECT_EQ(ops(Hit_Invalidate_D, lo, hi) + ops(Hit_Writeback_Inv_D, lo, hi), 0u);

		sim::cache_reset();
		dma_sync_single_for_cpu(&dev, bus + 64, 64, d);
		KT_EXPECT_EQ(ops(Hit_Writeback_Inv_SD, lo, hi), d == DMA_TO_DEVICE ? 0u : 1u);
		KT_EXPECT_EQ(ops(Hit_Invalidate_D, lo, hi) + ops(Hit_Writeback_Inv_D, lo, hi), 0u);

		sim::cache_reset();
		dma_sync_single_for_device(&dev, bus + 64, 64, d);
		KT_EXPECT_EQ(ops(PRIMARY[dir], lo + 64, lo + 128), 64 / dline());
		KT_EXPECT_EQ(sim::cache_stats().by_op[Hit_Writeback_Inv_SD], 0u);
	}
}

KTEST(arch_dma, scatter_lists_map_each_entry_and_unmap_to_the_device_without_cache_work)
{
	dma_buffer b;
	KT_ASSERT_NOT_NULL(b.buf);
	scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], virt_to_page(b.buf), 128, 64);
	sg_set_page(&sg[1], virt_to_page(b.buf + PAGE_SIZE), 64, 0);
	const u32 lo = b.lo();
	for (int dir = DMA_BIDIRECTIONAL; dir <= DMA_FROM_DEVICE; dir++) {
		auto d = (dma_data_direction)dir;
		sim::cache_reset();
		KT_EXPECT_EQ(dma_map_sg(&dev, sg, 2, d), 2);
		KT_EXPECT_EQ(sg[0].dma_address, (dma_addr_t)__pa(b.buf) + 64);
		KT_EXPECT_EQ(sg[1].dma_address, (dma_addr_t)__pa(b.buf) + PAGE_SIZE);
		KT_EXPECT_EQ(ops(PRIMARY[dir], lo + 64, lo + 192), 128 / dline());
		KT_EXPECT_EQ(ops(PRIMARY[dir], lo + PAGE_SIZE, lo + PAGE_SIZE + 64), 64 / dline());

		sim::cache_reset();
		dma_unmap_sg(&dev, sg, 2, d);
		if (d == DMA_TO_DEVICE) {
			KT_EXPECT_EQ(sim::cache_stats().ops, 0u);
		} else {
			KT_EXPECT_EQ(ops(PRIMARY[dir], lo + 64, lo + 192), 128 / dline());
			KT_EXPECT_EQ(ops(Hit_Writeback_Inv_SD, lo, lo + 2 * PAGE_SIZE), 2u + 1u);
		}

		sim::cache_reset();
		dma_sync_sg_for_cpu(&dev, sg, 2, d);
		KT_EXPECT_EQ(ops(Hit_Writeback_Inv_SD, lo, lo + 2 * PAGE_SIZE), d == DMA_TO_DEVICE ? 0u : 3u);
		KT_EXPECT_EQ(sim::cache_stats().by_op[PRIMARY[dir]], 0u);
	}
}

KTEST(arch_dma, coherent_buffers_are_uncached_zeroed_pages_of_the_order_their_size_needs)
{
	struct {
		size_t size;
		unsigned pages;
	} cases[] = { { 1, 1 }, { 4096, 1 }, { 4097, 2 }, { 3 * 4096, 4 } };
	read_ahead r;
	for (auto &c : cases) {
		unsigned long before = nr_free_pages();
		dma_addr_t bus = 0;
		sim::cache_reset();
		char *p = static_cast<char *>(dma_alloc_coherent(&dev, c.size, &bus, GFP_KERNEL));
		KT_ASSERT_NOT_NULL(p);
		unsigned long addr = reinterpret_cast<unsigned long>(p);
		KT_EXPECT_GE(addr, KSEG1);
		KT_EXPECT_LT(addr, KSEG2);
		KT_EXPECT_EQ(addr & (PAGE_SIZE * c.pages - 1), 0ul); /* a block of its order */
		/* Single pages come from the processor's lists, which the free count does not follow. */
		if (c.pages > 1)
			KT_EXPECT_EQ(before - nr_free_pages(), (unsigned long)c.pages);
		/* The cached alias is 512 MB lower, written back and invalidated over the size. */
		unsigned long cached = addr - (KSEG1 - KSEG0);
		KT_EXPECT_EQ(bus, (dma_addr_t)__pa(reinterpret_cast<void *>(cached)));
		if (c.size < dcache_size)
			KT_EXPECT_EQ(ops(Hit_Writeback_Inv_D, (u32)cached, (u32)(cached + c.pages * PAGE_SIZE)),
				     (unsigned)((c.size + dline() - 1) / dline()));
		else /* as large as the cache: the whole cache */
			KT_EXPECT_GT(sim::cache_stats().by_op[Index_Writeback_Inv_D], 0u);
		bool zero = true;
		for (size_t i = 0; i < c.size; i++)
			zero = zero && !p[i];
		KT_EXPECT_TRUE(zero);
		page *pg = virt_to_page(reinterpret_cast<void *>(cached));
		KT_EXPECT_EQ(pg->_count, 1);
		/* Freeing ends the mapping both ways: the read-ahead lines go too. */
		sim::cache_reset();
		dma_free_coherent(&dev, c.size, p, bus);
		KT_EXPECT_GT(ops(Hit_Writeback_Inv_SD, (u32)cached, (u32)(cached + c.pages * PAGE_SIZE)), 0u);
		KT_EXPECT_EQ(pg->_count, 0);
	}

	/* Non-coherent buffers are handed out through the cached map. */
	dma_addr_t bus = 0;
	unsigned long before = nr_free_pages();
	char *p = static_cast<char *>(dma_alloc_noncoherent(&dev, 5000, &bus, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_LT(reinterpret_cast<unsigned long>(p), KSEG1);
	KT_EXPECT_EQ(bus, (dma_addr_t)__pa(p));
	KT_EXPECT_EQ(before - nr_free_pages(), 2ul);
	sim::cache_reset();
	dma_cache_sync(&dev, p, 64, DMA_FROM_DEVICE);
	KT_EXPECT_EQ(ops(Hit_Invalidate_D, (u32) reinterpret_cast<unsigned long>(p),
			 (u32) reinterpret_cast<unsigned long>(p) + 64), 64 / dline());
	dma_free_noncoherent(&dev, 5000, p, bus);
	KT_EXPECT_EQ(virt_to_page(p)->_count, 0);
}

KTEST(arch_dma, devices_need_24_address_bits)
{
	struct {
		u64 mask;
		int supported;
	} cases[] = {
		{ 0x00ffffff, 1 }, { 0x007fffff, 0 }, { 0xffffffff, 1 }, { 0x100000000ull, 1 }, { 0, 0 },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(dma_supported(&dev, c.mask), c.supported);
	KT_EXPECT_EQ(dma_mapping_error(&dev, 0), 0);
}

/* The filesystem level opens with the DMA layer's call. */
KTEST(arch_dma, the_filesystem_level_starts_with_mips_dma_init)
{
	KT_ASSERT_LT(__initcall5_start, __initcall6_start);
	/* Compared, not called: start-up code may be gone when the test runs. */
	KT_EXPECT_TRUE(__initcall5_start[0] == mips_dma_init);
}

/* Drivers come as modules: the table and every entry point over it must link. */
KTEST(arch_dma, drivers_can_link_against_the_dma_operations)
{
	static const offered_symbol offered[] = {
		OFFERED(mips_dma_map_ops),	    OFFERED(dma_map_single),	     OFFERED(dma_unmap_single),
		OFFERED(dma_map_page),		    OFFERED(dma_unmap_page),	     OFFERED(dma_map_sg),
		OFFERED(dma_unmap_sg),		    OFFERED(dma_sync_single_for_cpu), OFFERED(dma_sync_single_for_device),
		OFFERED(dma_sync_sg_for_cpu),	    OFFERED(dma_sync_sg_for_device), OFFERED(dma_mapping_error),
		OFFERED(dma_supported),		    OFFERED(dma_alloc_coherent),     OFFERED(dma_free_coherent),
		OFFERED(dma_alloc_noncoherent),	    OFFERED(dma_free_noncoherent),   OFFERED(dma_cache_sync),
	};
	KT_EXPECT_STREQ(not_exported(offered, ARRAY_SIZE(offered)), "");
}
