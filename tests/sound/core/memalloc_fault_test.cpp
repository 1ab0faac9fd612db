/* Sound DMA memory when memory is short: smaller sizes, down to what the callers accept; nothing lost. */
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/sound/memalloc.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include "tests/fs/proc/proc_fixture.h"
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

KTEST(snd_memalloc_fault, a_buffer_the_reserved_list_cannot_take_is_freed)
{
	long before = snd_allocated_pages;
	/* A substream with an id goes away while no list entry can be had. */
	static snd_pcm_substream sub;
	sub = {};
	KT_ASSERT_EQ(snd_dma_alloc_pages(SND_DMA_TYPE_CONTINUOUS, snd_dma_continuous_data(GFP_KERNEL), 16384,
					 &sub.dma_buffer),
		     0);
	sub.dma_buf_id = 0x12340077;
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	KT_EXPECT_EQ(snd_pcm_lib_preallocate_free(&sub), 0);
	allocfault::fail_at = 0;
	KT_EXPECT_NULL(sub.dma_buffer.area);
	KT_EXPECT_EQ(snd_allocated_pages, before);
	snd_dma_buffer taken = {};
	KT_EXPECT_EQ(snd_dma_get_reserved_buf(&taken, 0x12340077), size_t(0));

	/* The "add" command's buffer: its pages come, its list entry does not. */
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	file *f = filp_open("/proc/driver/snd-page-alloc", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	const char add[] = "add 0x1234 0x9996 0 64k 1";
	loff_t pos = 0;
	allocfault::allocations = 0;
	allocfault::fail_at = 2;
	long r = vfs_write(f, add, sizeof(add) - 1, &pos);
	int tries = allocfault::allocations;
	allocfault::fail_at = 0;
	proct::close(f);
	KT_EXPECT_EQ(r, long(sizeof(add) - 1));
	KT_EXPECT_EQ(tries, 2);
	KT_EXPECT_EQ(snd_allocated_pages, before);
	KT_EXPECT_EQ(snd_dma_get_reserved_buf(&taken, 0x12349996), size_t(0));
}
