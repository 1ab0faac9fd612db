/* Sound DMA memory when pages are short: smaller sizes, down to what the callers accept. */
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/sound/memalloc.h>
#include "tests/kernel/alloc_fault.h"

KTEST(snd_memalloc_fault, fallback_rounds_up_then_halves)
{
	/* 100,000 bytes, then 131,072 and 65,536 fail: 32,768 is what the caller gets. */
	snd_dma_buffer dmab = {};
	allocfault::allocations = 0;
	allocfault::fail_run = 3;
	allocfault::fail_at = 1;
	int err = snd_dma_alloc_pages_fallback(SND_DMA_TYPE_CONTINUOUS, snd_dma_continuous_data(GFP_KERNEL), 100000,
					       &dmab);
	int tries = allocfault::allocations;
	allocfault::fail_at = 0;
	allocfault::fail_run = 0;
	KT_ASSERT_EQ(err, 0);
	KT_EXPECT_EQ(tries, 4);
	KT_EXPECT_EQ(dmab.bytes, size_t(32768));
	snd_dma_free_pages(&dmab);

	/* Nothing at all: -ENOMEM once a page was tried. */
	allocfault::allocations = 0;
	allocfault::fail_run = 100;
	allocfault::fail_at = 1;
	err = snd_dma_alloc_pages_fallback(SND_DMA_TYPE_CONTINUOUS, snd_dma_continuous_data(GFP_KERNEL), 20000, &dmab);
	tries = allocfault::allocations;
	allocfault::fail_at = 0;
	allocfault::fail_run = 0;
	KT_EXPECT_EQ(err, -ENOMEM);
	KT_EXPECT_EQ(tries, 5); /* 20000, 32768, 16384, 8192, 4096 */
	KT_EXPECT_NULL(dmab.area);
}
