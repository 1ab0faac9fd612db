/*
 * NFS reads through a real cache: the tests' in-memory back end
 * (tests/emul/modules/fscache_mem.cpp, compiled in: the hosted kernel
 * cannot run its MIPS build) under the caching layer, the server model
 * behind the mount. The first read fills the cache, a read after the page
 * cache let go is served from it without a READ, an invalidated copy is
 * fetched again, and an open for writing retires the copy. Hosted only.
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/swap.h>
#include "sim/sim.h" /* hosted only: the back end's source is compiled in here */
#include "fs/fscache/internal.h"
#include "tests/emul/modules/fscache_mem.cpp"
#include "tests/fs/nfs/fscache_fixture.h"

namespace {

using namespace nfsmt;

/* The objects' and operations' work done. */
void settle()
{
	for (int k = 0; k < 4; k++) {
		flush_workqueue(fscache_object_wq);
		flush_workqueue(fscache_op_wq);
	}
}

struct backend {
	bool loaded = fscache_mem_init() == 0;
	~backend()
	{
		settle();
		if (loaded)
			fscache_mem_exit();
	}
};

/* The back end loaded under an "fsc" mount of the model, /f open for reading; unloaded last. */
struct cached {
	backend b;
	cached_mount c;
	mounted &t = c.t;
	explicit cached(u64 size = 10000) : c(O_RDONLY, size) { t.reopen(O_RDONLY); }
	bool ok() { return b.loaded && t.ok() && NFS_I(t.fi)->fscache; }
	void settle() { ::settle(); }
	/* the page cache lets the file's pages go, as memory pressure would */
	bool drop()
	{
		lru_add_drain();
		invalidate_mapping_pages(t.fi->i_mapping, 0, ~0ul);
		return t.fi->i_mapping->nrpages == 0;
	}
	unsigned reads()
	{
		call c[8];
		return calls_of(P_READ, c, 8);
	}
};

alignas(4096) u8 data[16384];

} // namespace

KTEST(nfs_fscache_cache, first_read_fills_second_comes_from_the_cache)
{
	cached c;
	KT_ASSERT_TRUE(c.ok());
	m->ncalls = 0;
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	KT_EXPECT_TRUE(matches_pattern(data, 0, 10000));
	KT_EXPECT_EQ(c.reads(), 1u);
	c.settle();
	KT_EXPECT_EQ(misses, 3);
	KT_EXPECT_EQ(stores, 3);
	KT_EXPECT_EQ(pages, 3);
	KT_EXPECT_EQ(stats.fscache[NFSIOS_FSCACHE_PAGES_WRITTEN_OK], 3ull);

	KT_ASSERT_TRUE(c.drop());
	m->ncalls = 0;
	memset(data, 0, sizeof(data));
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	KT_EXPECT_TRUE(matches_pattern(data, 0, 10000));
	KT_EXPECT_EQ(c.reads(), 0u);
	KT_EXPECT_EQ(hits, 3);
	KT_EXPECT_EQ(stats.fscache[NFSIOS_FSCACHE_PAGES_READ_OK], 3ull);
}

/* An invalidation empties the copy: the next read goes to the server and fills it again. */
KTEST(nfs_fscache_cache, invalidated_copy_is_fetched_again)
{
	cached c;
	KT_ASSERT_TRUE(c.ok());
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	c.settle();
	/* the server's file changed behind the client */
	for (u64 k = 0; k < 10000; k++)
		m->data[k] = (u8)(pattern(k) ^ 0x5a);
	m->change++;
	nfs_zap_caches(c.t.fi);
	c.settle();
	KT_EXPECT_EQ(invalidations, 1);
	m->ncalls = 0;
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	KT_EXPECT_EQ(data[0], (u8)(pattern(0) ^ 0x5a));
	KT_EXPECT_EQ(data[9999], (u8)(pattern(9999) ^ 0x5a));
	KT_EXPECT_EQ(c.reads(), 1u);
	c.settle();
	KT_ASSERT_TRUE(c.drop());
	m->ncalls = 0;
	memset(data, 0, sizeof(data));
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	KT_EXPECT_EQ(c.reads(), 0u);
	KT_EXPECT_EQ(data[4096], (u8)(pattern(4096) ^ 0x5a));
}

/* Opening for writing retires the object: its pages leave the cache. */
KTEST(nfs_fscache_cache, write_open_retires_the_copy)
{
	cached c;
	KT_ASSERT_TRUE(c.ok());
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	c.settle();
	KT_ASSERT_EQ(pages, 3);
	c.t.reopen(O_RDWR);
	c.settle();
	KT_EXPECT_NULL(NFS_I(c.t.fi)->fscache);
	KT_EXPECT_EQ(retired, 1);
	KT_EXPECT_EQ(pages, 0);
}

/*
 * A cookie given up keeps the copy: the file's next cookie finds it again,
 * unless the file's attributes changed meanwhile (its data is obsolete).
 */
KTEST(nfs_fscache_cache, kept_copy_is_found_again_unless_the_file_changed)
{
	cached c;
	KT_ASSERT_TRUE(c.ok());
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	c.settle();
	struct {
		long mtime_step;
		unsigned reads, hits;
	} cases[] = { { 0, 0, 3 }, { 1, 1, 0 } };
	for (auto &k : cases) {
		nfs_fscache_release_inode_cookie(c.t.fi);
		c.settle();
		KT_ASSERT_TRUE(c.drop());
		c.t.fi->i_mtime.tv_sec += k.mtime_step;
		int hits0 = hits;
		c.t.reopen(O_RDONLY);
		KT_ASSERT_NOT_NULL(NFS_I(c.t.fi)->fscache);
		m->ncalls = 0;
		KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
		KT_EXPECT_TRUE(matches_pattern(data, 0, 10000));
		KT_EXPECT_EQ(c.reads(), k.reads);
		KT_EXPECT_EQ(hits - hits0, (int)k.hits);
		c.settle();
	}
	KT_EXPECT_EQ(obsolete, 1);
}

/* A page the cache fails to read is read from the server instead, and is right. */
KTEST(nfs_fscache_cache, failed_cache_read_falls_back_to_the_server)
{
	cached c;
	KT_ASSERT_TRUE(c.ok());
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	c.settle();
	KT_ASSERT_TRUE(c.drop());
	fail_reads = 2;
	int hits0 = hits;
	m->ncalls = 0;
	memset(data, 0, sizeof(data));
	KT_ASSERT_EQ(c.t.read(0, data, sizeof(data)), 10000);
	c.settle();
	KT_EXPECT_TRUE(matches_pattern(data, 0, 10000));
	KT_EXPECT_EQ(fail_reads, 0);
	KT_EXPECT_EQ(hits - hits0, 1);
	/* one READ for each page the cache failed */
	KT_EXPECT_EQ(c.reads(), 2u);
}

/* A cache withdrawn under an open file: every page of it loses its mark, and reads go to the server. */
KTEST(nfs_fscache_cache, withdrawn_cache_leaves_no_page_marked)
{
	static u8 big[20 * 4096];
	cached c(sizeof(big));
	KT_ASSERT_TRUE(c.ok());
	KT_ASSERT_EQ(c.t.read(0, big, sizeof(big)), (ssize_t)sizeof(big));
	c.settle();
	KT_ASSERT_EQ(pages, 20);
	auto marked = [&] {
		unsigned n = 0;
		for (pgoff_t k = 0; k < 20; k++) {
			page *pg = find_get_page(c.t.fi->i_mapping, k);
			if (pg && PageFsCache(pg))
				n++;
			if (pg)
				put_page(pg);
		}
		return n;
	};
	KT_EXPECT_EQ(marked(), 20u);
	fscache_mem_exit();
	c.b.loaded = false;
	KT_EXPECT_EQ(marked(), 0u);
	KT_ASSERT_TRUE(c.drop());
	m->ncalls = 0;
	memset(big, 0, sizeof(big));
	KT_ASSERT_EQ(c.t.read(0, big, sizeof(big)), (ssize_t)sizeof(big));
	KT_EXPECT_TRUE(matches_pattern(big, 0, sizeof(big)));
	KT_EXPECT_GE(c.reads(), 1u);
}
