/*
 * The .xz decoder, over streams the xz tool made at build time from a known
 * input (cmake/deps.cmake: 64 KiB dictionary, CRC32 or CRC64 check).
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/xz.h>

// Known .xz streams are decoded in one call and in pieces, then damaged, cut short or starved of
// room or memory, and each case must give one exact result. Every test builds a fixture, which
// sets up a counting arena and a decoder on it, and whose destructor ends the decoder and checks
// that no block is left. The fixtures share one arena memory and each starts at its beginning, so
// two must not live at once. Tests that damage data work on the copy in stream, as the built-in
// streams are const.
extern const u8 xz_test_input[], xz_test_crc32[], xz_test_crc64[];
extern const size_t xz_test_input_size, xz_test_crc32_size, xz_test_crc64_size;

namespace {

/* A bump arena that counts live blocks, so a leak shows. */
struct arena {
	// Kept apart from the size of arena_mem so that a test can make allocation fail early.
	size_t limit;
	size_t used;
	int live;
};

alignas(8) u8 arena_mem[256 * 1024];
u8 output[96 * 1024];
u8 stream[48 * 1024];

void *arena_alloc(void *opaque, size_t size)
{
	auto *a = static_cast<arena *>(opaque);
	// Rounding to a multiple of 8 (13 becomes 16) keeps each later block as aligned as arena_mem
	// itself.
	size = (size + 7) & ~size_t(7);
	// Comparing with the space left avoids a sum that could wrap; used never passes limit.
	if (size > a->limit - a->used)
		return nullptr;
	void *p = arena_mem + a->used;
	a->used += size;
	a->live++;
	return p;
}

// Just the count goes down. The space is used again when the next fixture starts with used at 0.
void arena_free(void *opaque, void *)
{
	static_cast<arena *>(opaque)->live--;
}

// The member order matters: a and alloc must be set before xz_dec_init uses them. alloc points at
// this object's own arena, so a fixture must stay where it was built.
struct fixture {
	arena a;
	xz_allocator alloc;
	xz_dec *dec;

	fixture(xz_mode mode, size_t limit = sizeof(arena_mem), u64 memlimit = XZ_NO_MEMLIMIT)
		: a{ limit, 0, 0 }, alloc{ arena_alloc, arena_free, &a },
		  dec(xz_dec_init(mode, memlimit, &alloc))
	{
	}
	~fixture()
	{
		// The decoder has to give its blocks back before the count is checked.
		xz_dec_end(dec);
		KT_EXPECT_EQ(a.live, 0);
	}
};

/* A writable copy of the CRC32 stream. */
size_t copy_stream()
{
	// 0 tells the caller that the stream does not fit.
	if (xz_test_crc32_size > sizeof(stream))
		return 0;
	memcpy(stream, xz_test_crc32, xz_test_crc32_size);
	return xz_test_crc32_size;
}

/* Offset of the block's CRC32 field: just before the index, whose size the
 * footer's backward size gives ((stored + 1) * 4). */
size_t check_offset(size_t n)
{
	// The footer is 12 bytes with the backward size at its offset 4, little-endian. For n = 1000
	// and a stored value of 1 the index takes 8 bytes from 980, so the check is at 976.
	const u8 *f = stream + n - 8;
	u32 backward = u32(f[0]) | u32(f[1]) << 8 | u32(f[2]) << 16 | u32(f[3]) << 24;
	return n - 12 - (backward + 1) * 4 - 4;
}

xz_ret decode_single(xz_dec *dec, const u8 *in, size_t in_size, size_t out_size, xz_buf *b)
{
	*b = xz_buf{ in, 0, in_size, output, 0, out_size };
	return xz_dec_run(dec, b);
}

} // namespace

KTEST(lib_xz, single_call_decodes_stream)
{
	KT_ASSERT_LE(xz_test_input_size, sizeof(output));
	fixture f(XZ_SINGLE);
	KT_ASSERT_NOT_NULL(f.dec);
	xz_buf b;
	KT_EXPECT_EQ(decode_single(f.dec, xz_test_crc32, xz_test_crc32_size, sizeof(output), &b),
		     XZ_STREAM_END);
	KT_EXPECT_EQ(b.in_pos, xz_test_crc32_size);
	KT_ASSERT_EQ(b.out_pos, xz_test_input_size);
	KT_EXPECT_MEMEQ(output, xz_test_input, xz_test_input_size);

	/* The decoder starts over on the next call. */
	memset(output, 0, sizeof(output));
	KT_EXPECT_EQ(decode_single(f.dec, xz_test_crc32, xz_test_crc32_size, sizeof(output), &b),
		     XZ_STREAM_END);
	KT_EXPECT_MEMEQ(output, xz_test_input, xz_test_input_size);
}

/* As the boot-time unpacker drives it: 4096-byte output buffers, input
 * handed over in pieces. */
KTEST(lib_xz, multi_call_decodes_through_small_buffers)
{
	fixture f(XZ_DYNALLOC);
	KT_ASSERT_NOT_NULL(f.dec);
	static u8 chunk[4096];
	size_t in_done = 0, out_done = 0;
	bool same = true;
	// An input size of 0 makes the first pass of the loop fetch the first piece.
	xz_buf b = { xz_test_crc32, 0, 0, chunk, 0, sizeof(chunk) };
	xz_ret ret = XZ_OK;
	while (ret == XZ_OK) {
		if (b.in_pos == b.in_size) {
			// The finished piece is counted before the next is cut, so 2500 bytes would go in as
			// 1000, 1000 and 500.
			in_done += b.in_size;
			size_t piece = min(xz_test_crc32_size - in_done, size_t(1000));
			b.in = xz_test_crc32 + in_done;
			b.in_pos = 0;
			b.in_size = piece;
		}
		ret = xz_dec_run(f.dec, &b);
		// Output is compared when the chunk is full, or at the end, when it may be partly filled.
		if (b.out_pos == b.out_size || ret == XZ_STREAM_END) {
			// The bound is tested first, so that too much output fails without reading past the
			// expected data.
			if (out_done + b.out_pos > xz_test_input_size ||
			    memcmp(chunk, xz_test_input + out_done, b.out_pos) != 0)
				same = false;
			out_done += b.out_pos;
			b.out_pos = 0;
		}
	}
	KT_EXPECT_EQ(ret, XZ_STREAM_END);
	// in_done holds finished pieces only; in_pos adds what was taken of the last one.
	KT_EXPECT_EQ(in_done + b.in_pos, xz_test_crc32_size);
	KT_EXPECT_EQ(out_done, xz_test_input_size);
	KT_EXPECT_TRUE(same);
}

KTEST(lib_xz, damaged_stream_gives_exact_error)
{
	size_t n = copy_stream();
	KT_ASSERT_NE(n, 0u);
	// The header starts with six magic bytes, then two flag bytes covered by a CRC32, so byte 7
	// fails as data and not as format. The footer ends in two magic bytes.
	const struct {
		const char *name;
		size_t offset;
		xz_ret ret;
	} rows[] = {
		{ "magic bytes", 0, XZ_FORMAT_ERROR },
		{ "stream flags (header CRC)", 7, XZ_DATA_ERROR },
		{ "compressed data", n / 2, XZ_DATA_ERROR },
		{ "block CRC32", check_offset(n), XZ_DATA_ERROR },
		{ "footer magic", n - 1, XZ_DATA_ERROR },
	};
	fixture f(XZ_SINGLE);
	KT_ASSERT_NOT_NULL(f.dec);
	for (const auto &row : rows) {
		// The row's name is printed only if this row turned the test from passing to failing.
		bool was_failed = ktest_current.failed;
		stream[row.offset] ^= 0x01;
		xz_buf b;
		KT_EXPECT_EQ(decode_single(f.dec, stream, n, sizeof(output), &b), row.ret);
		/* A failed single call leaves the positions as they were. */
		KT_EXPECT_EQ(b.in_pos, 0u);
		KT_EXPECT_EQ(b.out_pos, 0u);
		// The same XOR restores the byte, so that each row has a single flipped bit.
		stream[row.offset] ^= 0x01;
		if (ktest_current.failed && !was_failed)
			printk("  in case: %s\n", row.name);
	}
	/* The flips were what failed: the restored copy decodes. */
	xz_buf b;
	KT_EXPECT_EQ(decode_single(f.dec, stream, n, sizeof(output), &b), XZ_STREAM_END);
}

KTEST(lib_xz, short_buffers_and_limits_give_exact_error)
{
	// The decoder itself must still be created under each limit, as the loop asserts; the error
	// has to come from the run. Both lowered limits, 32 KiB and 48 KiB, are below the 64 KiB
	// dictionary.
	const struct {
		const char *name;
		const u8 *in;
		size_t in_size;
		size_t out_size;
		size_t arena_limit;
		u64 memlimit;
		xz_ret ret;
	} rows[] = {
		{ "input cut short", xz_test_crc32, xz_test_crc32_size - 1, sizeof(output),
		  sizeof(arena_mem), XZ_NO_MEMLIMIT, XZ_DATA_ERROR },
		{ "output room one byte short", xz_test_crc32, xz_test_crc32_size,
		  xz_test_input_size - 1, sizeof(arena_mem), XZ_NO_MEMLIMIT, XZ_BUF_ERROR },
		{ "CRC64 check is not built in", xz_test_crc64, xz_test_crc64_size, sizeof(output),
		  sizeof(arena_mem), XZ_NO_MEMLIMIT, XZ_OPTIONS_ERROR },
		{ "memory limit below the dictionary", xz_test_crc32, xz_test_crc32_size,
		  sizeof(output), sizeof(arena_mem), 32 * 1024, XZ_MEMLIMIT_ERROR },
		{ "allocator runs out at the dictionary", xz_test_crc32, xz_test_crc32_size,
		  sizeof(output), 48 * 1024, XZ_NO_MEMLIMIT, XZ_MEM_ERROR },
	};
	for (const auto &row : rows) {
		// The inner block ends the fixture before the flag is read again, so a leaked block is
		// also reported under this row's name.
		bool was_failed = ktest_current.failed;
		{
			fixture f(XZ_SINGLE, row.arena_limit, row.memlimit);
			KT_ASSERT_NOT_NULL(f.dec);
			xz_buf b;
			KT_EXPECT_EQ(decode_single(f.dec, row.in, row.in_size, row.out_size, &b), row.ret);
		}
		if (ktest_current.failed && !was_failed)
			printk("  in case: %s\n", row.name);
	}
}

/* In multi-call mode an error is final: the same error again, not another. */
KTEST(lib_xz, multi_call_error_is_final)
{
	const struct {
		const char *name;
		// A function, because the stream size is known only once the loop has made its copy.
		size_t (*offset)(size_t n);
		xz_ret ret;
	} rows[] = {
		{ "magic bytes", [](size_t) { return size_t(0); }, XZ_FORMAT_ERROR },
		{ "compressed data", [](size_t n) { return n / 2; }, XZ_DATA_ERROR },
	};
	for (const auto &row : rows) {
		bool was_failed = ktest_current.failed;
		// A fresh copy for each row also undoes the flip of the row before.
		size_t n = copy_stream();
		KT_ASSERT_NE(n, 0u);
		stream[row.offset(n)] ^= 0x01;
		fixture f(XZ_DYNALLOC);
		KT_ASSERT_NOT_NULL(f.dec);
		xz_buf b = { stream, 0, n, output, 0, sizeof(output) };
		xz_ret ret = XZ_OK;
		// The cap ends the loop if the decoder keeps returning XZ_OK.
		for (int calls = 0; ret == XZ_OK && calls < 100; calls++)
			ret = xz_dec_run(f.dec, &b);
		KT_EXPECT_EQ(ret, row.ret);
		// Input is on offer again, so the repeated error must not turn into a complaint about
		// missing input.
		b.in_pos = 0;
		KT_EXPECT_EQ(xz_dec_run(f.dec, &b), row.ret);
		if (ktest_current.failed && !was_failed)
			printk("  in case: %s\n", row.name);
	}
}
