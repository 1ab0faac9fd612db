/*
 * DMA pools: where the blocks of a page lie for a size, alignment and
 * boundary, the arguments refused, a free with a bus address the pool
 * does not hold, the device's "pools" file from the first pool to the
 * last, and a managed pool that goes with its device.
 */
#include <qarno/dmapool.h>
#include <qarno/ktest.h>
#include <asm/page.h>
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* A device in sysfs, for its "pools" file. */
struct pool_dev {
	qdev q;
	pool_dev()
	{
		qdev_init(&q, nullptr, 0, 0, "qdmapool");
		device_add(&q.dev);
	}
	~pool_dev()
	{
		devres_release_all(&q.dev);
		device_del(&q.dev);
		put_device(&q.dev);
	}
};

/* The device's "pools" text, or "" when it has no such file. */
const char *pools_text(device *dev) { return sysfs_tree::attr_text("devices/qdmapool/pools", dev); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mm_dmapool, blocks_of_a_page_keep_their_alignment_and_never_cross_the_boundary)
{
	struct {
		size_t size, align, boundary;
		unsigned per_page;
		unsigned block_size; /* the step between blocks inside a boundary */
		unsigned per_boundary;
	} cases[] = {
		{ 96, 32, 4096, 42, 96, 42 },
		{ 64, 0, 1024, 60, 64, 15 },
		{ 64, 0, 0, 63, 64, 63 }, /* the default boundary is the page: its last block is not made */
		{ 1, 0, 0, 1023, 4, 1023 },
		{ 100, 16, 0, 36, 112, 36 },
	};
	for (auto &c : cases) {
		dma_pool *pool = dma_pool_create("qp", nullptr, c.size, c.align, c.boundary);
		KT_ASSERT_NOT_NULL(pool);
		static void *blocks[1100];
		static dma_addr_t bus[1100];
		unsigned n = 0;
		for (; n <= c.per_page; n++) {
			blocks[n] = dma_pool_alloc(pool, GFP_KERNEL, &bus[n]);
			KT_ASSERT_NOT_NULL(blocks[n]);
			/* Until the page is full every block is of the first page. */
			if (bus[n] - bus[0] >= PAGE_SIZE)
				break;
		}
		KT_EXPECT_EQ(n, c.per_page);
		size_t boundary = c.boundary ? c.boundary : PAGE_SIZE;
		bool placed = true;
		for (unsigned i = 0; i < c.per_page; i++) {
			u32 off = bus[i] - bus[0];
			u32 want = (u32)((i / c.per_boundary) * boundary + (i % c.per_boundary) * c.block_size);
			placed = placed && off == want &&
				 (u32)(static_cast<char *>(blocks[i]) - static_cast<char *>(blocks[0])) == off;
		}
		KT_EXPECT_TRUE(placed);
		for (unsigned i = 0; i <= n; i++)
			dma_pool_free(pool, blocks[i], bus[i]);
		dma_pool_destroy(pool);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, mm_dmapool, bad_arguments_are_refused_and_a_bad_free_only_reported)
{
	struct {
		size_t size, align, boundary;
	} refused[] = { { 0, 0, 0 }, { 16, 3, 0 }, { 64, 0, 32 }, { 64, 0, 1000 } };
	for (auto &r : refused)
		KT_EXPECT_NULL(dma_pool_create("qbad", nullptr, r.size, r.align, r.boundary));

	pool_dev d;
	dma_pool *pool = dma_pool_create("qp", &d.q.dev, 64, 0, 0);
	KT_ASSERT_NOT_NULL(pool);
	dma_addr_t bus, bus2, again;
	void *b = dma_pool_alloc(pool, GFP_KERNEL, &bus);
	void *b2 = dma_pool_alloc(pool, GFP_KERNEL, &bus2);
	KT_ASSERT_FALSE(!b || !b2);
	/* Blocks freed are handed out again, the last freed first. */
	dma_pool_free(pool, b, bus);
	dma_pool_free(pool, b2, bus2);
	KT_EXPECT_EQ(dma_pool_alloc(pool, GFP_KERNEL, &again), b2);
	KT_EXPECT_EQ(again, bus2);
	KT_EXPECT_EQ(dma_pool_alloc(pool, GFP_KERNEL, &again), b);
	dma_pool_free(pool, b2, bus2);
	u64 mark = ring_mark();
	dma_pool_free(pool, b, bus + PAGE_SIZE);
	char want[96];
	snprintf(want, sizeof(want), "dma_pool_free qp, %p/%lx (bad dma)\n", b, (unsigned long)(bus + PAGE_SIZE));
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_STREQ(pools_text(&d.q.dev), "poolinfo - 0.1\nqp                  1   64   64  1\n");

	/* Destroyed with a block in use: reported, and the page left to the device. */
	mark = ring_mark();
	dma_pool_destroy(pool);
	snprintf(want, sizeof(want), "dma_pool_destroy qp, %p busy\n", b);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
}

KTEST_AT(KT_STAGE_MOUNTS, mm_dmapool, the_pools_file_lives_from_the_first_pool_to_the_last)
{
	pool_dev d;
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/qdmapool/pools"));
	dma_pool *a = dma_pool_create("qa", &d.q.dev, 32, 0, 0);
	dma_pool *b = dma_pool_create("a-rather-long-pool-name-cut-at-31-characters", &d.q.dev, 1024, 0, 0);
	KT_ASSERT_FALSE(!a || !b);
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/qdmapool/pools"));
	dma_addr_t bus;
	void *x = dma_pool_alloc(b, GFP_KERNEL, &bus);
	KT_EXPECT_STREQ(pools_text(&d.q.dev), "poolinfo - 0.1\n"
					      "a-rather-long-pool-name-cut-at-    1    4 1024  1\n"
					      "qa                  0    0   32  0\n");
	dma_pool_free(b, x, bus);
	dma_pool_destroy(a);
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/qdmapool/pools"));
	dma_pool_destroy(b);
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/qdmapool/pools"));

	/* A managed pool goes with the device's resources. */
	dma_pool *m = dmam_pool_create("qm", &d.q.dev, 16, 0, 0);
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(devres_release_all(&d.q.dev), 1);
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/qdmapool/pools"));
	m = dmam_pool_create("qm", &d.q.dev, 16, 0, 0);
	dmam_pool_destroy(m);
	KT_EXPECT_EQ(devres_release_all(&d.q.dev), 0);

	/* An unmanaged pool passed to the managed destroy: warned about, and destroyed all the same. */
	kt_expect_warning("mm/dmapool");
	m = dma_pool_create("qu", &d.q.dev, 16, 0, 0);
	KT_ASSERT_NOT_NULL(m);
	u64 mark = ring_mark();
	dmam_pool_destroy(m);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/mm/dmapool:511 "));
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/qdmapool/pools"));
}
