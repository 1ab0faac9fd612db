/*
 * Exercises the compressed-object allocator from three sides: the class table it builds, the pages
 * each class holds, and the bytes that pass through a mapping. Each test opens a pool in a scope,
 * allocates handles, and compares per-class page counts or raw page contents with worked-out
 * values. A handle carries a page frame number above OBJ_INDEX_BITS and an object index below it,
 * which lets the tests look at the pages behind a mapping. Each mapping is undone before the next
 * is made, and bytes written to a straddling object are looked for in its pages only after the
 * unmap.
 */
#include <qarno/ktest.h>
#include <qarno/mm_types.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/zsmalloc.h>

namespace {

struct pool_scope {
	zs_pool *pool = zs_create_pool(GFP_KERNEL);
	~pool_scope() { zs_destroy_pool(pool); }
	// Takes the class's own size, not a request's: 48 gives index 1, but 33 would give index 0
	// although zs_malloc serves it from the 48-byte class.
	u64 pages(int size) { return pool->classes[(size - ZS_MIN_ALLOC_SIZE) / ZS_SIZE_CLASS_DELTA].pages_allocated; }
};

char *handle_page(unsigned long h)
{
	return static_cast<char *>(page_address(pfn_to_page(h >> OBJ_INDEX_BITS)));
}

/* The second page of the zspage of h, whose first object starts in the first page. */
char *second_page(unsigned long h)
{
	// Reads pages[1] unchecked, so h must belong to a zspage of two pages or more; the 48-byte
	// class has three.
	auto *zs = reinterpret_cast<zspage *>(pfn_to_page(h >> OBJ_INDEX_BITS)->private_);
	return static_cast<char *>(page_address(zs->pages[1]));
}

// A state of 0 would stay 0, so seeds must be nonzero. The same seed replays the same bytes, so no
// copy of the contents is kept.
u32 next_rand(u32 *s)
{
	*s ^= *s << 13;
	*s ^= *s >> 17;
	*s ^= *s << 5;
	return *s;
}

} // namespace

KTEST(zsmalloc, classes_take_the_smallest_zspage_with_the_best_use)
{
	pool_scope ps;
	KT_ASSERT_NOT_NULL(ps.pool);
	// For 112 bytes, one page wastes 64, two waste 16 of 8192 and four waste 32 of 16384. Two and
	// four tie, and the smaller wins.
	struct {
		int size, pages;
	} cases[] = { { 32, 1 }, { 48, 3 }, { 112, 2 }, { 176, 4 }, { 4096, 1 } };
	for (auto &c : cases)
		KT_EXPECT_EQ(ps.pool->classes[(c.size - 32) / 16].pages_per_zspage, c.pages);
	int count[5] = {};
	for (int i = 0; i < ZS_SIZE_CLASSES; i++) {
		KT_EXPECT_EQ(ps.pool->classes[i].size, 32 + 16 * i);
		count[ps.pool->classes[i].pages_per_zspage]++;
	}
	KT_EXPECT_EQ(count[1], 97);
	KT_EXPECT_EQ(count[2], 37);
	KT_EXPECT_EQ(count[3], 59);
	KT_EXPECT_EQ(count[4], 62);
}

KTEST(zsmalloc, sizes_go_to_their_class_and_out_of_range_sizes_get_no_handle)
{
	pool_scope ps;
	// Page counts build up from row to row: 1 and 32 share one page, while 4081 needs a second
	// page in the class 4096 has just used.
	struct {
		size_t size;
		int cls;
		u64 pages;
	} cases[] = { { 1, 32, 1 }, { 32, 32, 1 }, { 33, 48, 3 }, { 4096, 4096, 1 }, { 4081, 4096, 2 } };
	for (auto &c : cases) {
		unsigned long h = zs_malloc(ps.pool, c.size);
		KT_EXPECT_NE(h, 0ul);
		KT_EXPECT_EQ(ps.pages(c.cls), c.pages);
	}
	KT_EXPECT_EQ(zs_malloc(ps.pool, 0), 0ul);
	KT_EXPECT_EQ(zs_malloc(ps.pool, 4097), 0ul);
	KT_EXPECT_EQ(zs_get_total_size_bytes(ps.pool), (u64)(1 + 3 + 2) * 4096);
}

/* The 48-byte class: 256 objects over 3 pages, object 85 straddling pages 0 and 1. */
KTEST(zsmalloc, a_zspage_fills_straddles_pages_and_gives_its_pages_back)
{
	pool_scope ps;
	unsigned long h[257];
	for (int i = 0; i < 256; i++) {
		h[i] = zs_malloc(ps.pool, 48);
		KT_ASSERT_NE(h[i], 0ul);
		u8 head[4];
		void *obj = zs_map_object(ps.pool, h[i], ZS_MM_RO);
		memcpy(head, obj, 4);
		zs_unmap_object(ps.pool, h[i]);
		const u8 poison[4] = { 0x5a, 0x5a, 0x5a, 0x5a };
		KT_EXPECT_MEMEQ(head, poison, 4);
	}
	KT_EXPECT_EQ(ps.pages(48), 3u);
	/* Objects 0..85 start in the first page, and 85 at 4080. */
	KT_EXPECT_EQ(h[85] >> OBJ_INDEX_BITS, h[0] >> OBJ_INDEX_BITS);
	KT_EXPECT_EQ(h[85] & 0xfff, 85ul);
	char *page0 = handle_page(h[0]), *page1 = second_page(h[0]);
	KT_EXPECT_EQ(handle_page(h[86]), page1);
	KT_EXPECT_EQ(h[86] & 0xfff, 0ul);
	// Object 85 has 16 bytes in page 0 and 32 in page 1, so object 86 starts at offset 32.
	KT_EXPECT_EQ((char *)zs_map_object(ps.pool, h[86], ZS_MM_RO), page1 + 32);
	zs_unmap_object(ps.pool, h[86]);

	char *m = static_cast<char *>(zs_map_object(ps.pool, h[85], ZS_MM_RW));
	KT_EXPECT_TRUE(m < page0 || m >= page0 + 4096);
	for (int i = 0; i < 48; i++)
		m[i] = (char)i;
	zs_unmap_object(ps.pool, h[85]);
	KT_EXPECT_EQ(page0[4080], 0);
	KT_EXPECT_EQ(page0[4095], 15);
	KT_EXPECT_EQ(page1[0], 16);
	KT_EXPECT_EQ(page1[31], 47);

	/* Full: the next object needs a second zspage; freeing one refills from the first. */
	h[256] = zs_malloc(ps.pool, 48);
	KT_EXPECT_EQ(ps.pages(48), 6u);
	zs_free(ps.pool, h[256]);
	KT_EXPECT_EQ(ps.pages(48), 3u);
	zs_free(ps.pool, h[7]);
	// 40 rounds up to the 48-byte class, whose only free slot is the one just given up, so the
	// same handle returns.
	KT_EXPECT_EQ(zs_malloc(ps.pool, 40), h[7]);
	KT_EXPECT_EQ(ps.pages(48), 3u);
	for (int i = 0; i < 256; i++)
		zs_free(ps.pool, h[i]);
	KT_EXPECT_EQ(ps.pages(48), 0u);
	KT_EXPECT_EQ(zs_get_total_size_bytes(ps.pool), 0u);
	zs_free(ps.pool, 0);
}

KTEST(zsmalloc, write_only_maps_copy_nothing_in_and_read_only_maps_nothing_back)
{
	pool_scope ps;
	unsigned long h[86];
	for (auto &x : h)
		x = zs_malloc(ps.pool, 48);
	char *m = static_cast<char *>(zs_map_object(ps.pool, h[85], ZS_MM_WO));
	memset(m, 'A', 48);
	zs_unmap_object(ps.pool, h[85]);
	m = static_cast<char *>(zs_map_object(ps.pool, h[85], ZS_MM_RO));
	KT_EXPECT_EQ(m[0], 'A');
	KT_EXPECT_EQ(m[47], 'A');
	// Scribbling on a read-only map must not reach the pages, which are checked below for the A's.
	memset(m, 'X', 48);
	zs_unmap_object(ps.pool, h[85]);
	KT_EXPECT_EQ(handle_page(h[85])[4080], 'A');
	KT_EXPECT_EQ(second_page(h[0])[31], 'A');
	/* The area still holds the X's: a write-only map must not have replaced them. */
	m = static_cast<char *>(zs_map_object(ps.pool, h[85], ZS_MM_WO));
	KT_EXPECT_EQ(m[0], 'X');
	KT_EXPECT_EQ(m[47], 'X');
	memset(m, 'W', 48);
	zs_unmap_object(ps.pool, h[85]);
	m = static_cast<char *>(zs_map_object(ps.pool, h[85], ZS_MM_RW));
	KT_EXPECT_EQ(m[0], 'W');
	KT_EXPECT_EQ(m[47], 'W');
	zs_unmap_object(ps.pool, h[85]);
}

/*
 * Random sizes over every class, each object filled with bytes of its own;
 * half freed and allocated again in between, then all read back.
 */
KTEST(zsmalloc, objects_of_random_sizes_in_every_class_keep_their_bytes)
{
	pool_scope ps;
	constexpr int N = 1500;
	struct obj {
		unsigned long h;
		u32 size, seed;
	};
	auto *objs = static_cast<obj *>(kmalloc(N * sizeof(obj), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(objs);
	u32 rng = 20261228;
	auto fill = [&](obj &o, bool check) -> unsigned {
		if (!o.h)
			return 0;
		u8 *m = static_cast<u8 *>(zs_map_object(ps.pool, o.h, check ? ZS_MM_RO : ZS_MM_WO));
		u32 s = o.seed;
		unsigned bad = 0;
		for (u32 i = 0; i < o.size; i++) {
			u8 b = (u8)(next_rand(&s) >> 24);
			if (!check)
				m[i] = b;
			else if (m[i] != b)
				bad++;
		}
		zs_unmap_object(ps.pool, o.h);
		return bad;
	};
	// i = 1 gives 33 to 48 and i = 254 gives 4081 to 4096. The second round passes N + i, so its
	// sizes are random.
	auto make = [&](obj &o, int i) {
		/* The first 255 take one size in each class, the rest any size. */
		o.size = i < ZS_SIZE_CLASSES ? (i ? 32 + 16 * (i - 1) + 1 + next_rand(&rng) % 16 : 1 + next_rand(&rng) % 32)
					     : 1 + next_rand(&rng) % 4096;
		// The low bit keeps the seed nonzero for next_rand.
		o.seed = next_rand(&rng) | 1;
		o.h = zs_malloc(ps.pool, o.size);
		return o.h != 0;
	};
	unsigned failed = 0, bad = 0;
	for (int i = 0; i < N; i++) {
		if (!make(objs[i], i))
			failed++;
		else
			fill(objs[i], false);
	}
	for (int i = 0; i < ZS_SIZE_CLASSES; i++)
		KT_EXPECT_GT(ps.pool->classes[i].pages_allocated, 0u);
	// Only even entries are replaced; the odd ones stay put and show any damage from their
	// neighbours' coming and going.
	for (int i = 0; i < N; i += 2) {
		bad += fill(objs[i], true);
		zs_free(ps.pool, objs[i].h);
	}
	for (int i = 0; i < N; i += 2)
		if (!make(objs[i], N + i))
			failed++;
		else
			fill(objs[i], false);
	for (int i = 0; i < N; i++)
		bad += fill(objs[i], true);
	KT_EXPECT_EQ(failed, 0u);
	KT_EXPECT_EQ(bad, 0u);
	for (int i = N - 1; i >= 0; i--)
		zs_free(ps.pool, objs[i].h);
	KT_EXPECT_EQ(zs_get_total_size_bytes(ps.pool), 0u);
	kfree(objs);
}
