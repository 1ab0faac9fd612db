/* zlib's deflate and inflate over caller-supplied work areas. */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/zlib.h>
#include "tests/lib/zlib_workspace.h"

namespace {

// Fixed data is deflated and inflated again through small buffers, inside work areas of exactly
// the size the library asks for, with guard bytes behind them. fill_input makes the data,
// prepare_area dirties a work area and sets its guard, and deflate_input and inflate_packed run a
// stream that the caller has already initialised. The tests share the static buffers: packed
// carries the result of one direction to the other, so a later deflate overwrites it. Besides
// round trips, they cover reset and reuse, damaged streams and refused parameters.
constexpr size_t data_size = 64 * 1024;
constexpr size_t guard_size = 64;
constexpr u8 guard_byte = 0x5a;

u8 input[data_size];
u8 packed[data_size + 1024];
u8 output[data_size];
// A reference to the array, not a pointer, so sizeof still gives the full size for the checks
// below.
u8 (&deflate_ws)[sizeof(zlib_test_deflate_ws)] = zlib_test_deflate_ws;
// The shared area reserves its own guard constant, while prepare_area writes guard_size bytes; the
// two must agree.
static_assert(ZLIB_TEST_GUARD == guard_size);
alignas(8) u8 inflate_ws[48 * 1024 + guard_size];

/* Words from a small vocabulary (matches at many distances), then an
 * incompressible last quarter (stored blocks). */
void fill_input()
{
	static const char *const words[] = { "the ", "set-top ", "box ", "decodes ", "a ", "stream ",
					     "of ", "packets ", "and ", "shows ", "pictures ", "on ",
					     "screen ", "while ", "it ", "records\n" };
	// The fixed seed gives the same bytes on each call, so every test can fill the input anew.
	u32 x = 0x2545f491;
	size_t i = 0;
	while (i < data_size * 3 / 4) {
		x = x * 1103515245 + 12345;
		// The top four bits give 0 to 15, one for each of the 16 words. The last word may run a
		// few bytes past the three-quarter mark.
		for (const char *w = words[x >> 28]; *w && i < data_size; w++)
			input[i++] = u8(*w);
	}
	while (i < data_size) {
		x = x * 1103515245 + 12345;
		// The top byte is used because the low bits of such a generator repeat after short
		// periods.
		input[i++] = u8(x >> 24);
	}
}

/* Fills an area with garbage (a work area need not be zeroed) and puts a
 * guard after its first `used` bytes. */
void prepare_area(u8 *area, size_t used)
{
	// The area must have guard_size bytes of space beyond used.
	memset(area, 0xa5, used);
	memset(area + used, guard_byte, guard_size);
}

bool guard_intact(const u8 *area, size_t used)
{
	for (size_t i = 0; i < guard_size; i++)
		if (area[used + i] != guard_byte)
			return false;
	return true;
}

/* Deflates input into packed, fed in 3000-byte pieces; the compressed size. */
size_t deflate_input(zlib_stream *s)
{
	// total_out is returned as the size, so the stream must be fresh from Init or Reset.
	s->next_out = packed;
	s->avail_out = sizeof(packed);
	size_t fed = 0;
	int ret = Z_OK;
	while (ret == Z_OK) {
		size_t piece = min(data_size - fed, size_t(3000));
		s->next_in = input + fed;
		s->avail_in = unsigned(piece);
		fed += piece;
		// 21 pieces make 63000 bytes; the last one, of 2536, carries Z_FINISH, and Z_STREAM_END
		// then ends the loop.
		ret = zlib_deflate(s, fed == data_size ? Z_FINISH : Z_NO_FLUSH);
		// next_in is set anew for each piece, so input left over here would be lost from the
		// stream.
		KT_EXPECT_EQ(s->avail_in, 0u);
	}
	KT_EXPECT_EQ(ret, Z_STREAM_END);
	return s->total_out;
}

/* Inflates packed into output, 1000 bytes of room at a time (the engine
 * then keeps its own window); the last result. */
int inflate_packed(zlib_stream *s, size_t packed_size)
{
	s->next_in = packed;
	s->avail_in = unsigned(packed_size);
	s->next_out = output;
	int ret = Z_OK;
	while (ret == Z_OK) {
		// After 65 steps of 1000 bytes the room shrinks to the last 536. Once it is 0, a stream
		// that still has data to give makes no progress, and zlib's Z_BUF_ERROR ends the loop.
		s->avail_out = unsigned(min(size_t(output + data_size - s->next_out), size_t(1000)));
		ret = zlib_inflate(s, Z_NO_FLUSH);
	}
	return ret;
}

struct params {
	const char *name;
	// A negative value means raw deflate with no header or check; its size is the base-2 logarithm
	// of the window, so -11 is 2 KiB.
	int windowBits;
	int memLevel;
	int level;
	// Separate from windowBits because the stream may declare a larger window than was asked for,
	// as in the 8-bit row.
	int inflateBits;
};

constexpr params param_rows[] = {
	{ "zlib-wrapped, default level", 15, 8, Z_DEFAULT_COMPRESSION, 15 },
	{ "raw, 2 KiB window", -11, 8, Z_DEFAULT_COMPRESSION, -11 },
	{ "zlib-wrapped, level 3", 15, 8, 3, 15 },
	/* The engine widens an 8-bit window to 9 bits and says so in the header. */
	{ "zlib-wrapped, windowBits 8", 8, 1, Z_BEST_SPEED, 9 },
	{ "raw, smallest window and memLevel", -9, 1, Z_BEST_COMPRESSION, -9 },
	{ "raw, largest window and memLevel", -15, 9, Z_BEST_COMPRESSION, -15 },
};

void round_trip(const params &p)
{
	// The guard goes right behind the size reported for these parameters, so even one byte beyond
	// it is caught.
	size_t dsize = size_t(zlib_deflate_workspacesize(p.windowBits, p.memLevel));
	size_t isize = size_t(zlib_inflate_workspacesize());
	KT_ASSERT_LE(dsize + guard_size, sizeof(deflate_ws));
	KT_ASSERT_LE(isize + guard_size, sizeof(inflate_ws));
	prepare_area(deflate_ws, dsize);
	prepare_area(inflate_ws, isize);

	zlib_stream d = {};
	d.workspace = deflate_ws;
	KT_ASSERT_EQ(zlib_deflateInit2(&d, p.level, Z_DEFLATED, p.windowBits, p.memLevel,
				       Z_DEFAULT_STRATEGY), Z_OK);
	size_t packed_size = deflate_input(&d);
	// The repeated words must save more than the incompressible last quarter costs.
	KT_EXPECT_LT(packed_size, data_size);
	KT_EXPECT_EQ(zlib_deflateEnd(&d), Z_OK);

	zlib_stream i = {};
	i.workspace = inflate_ws;
	KT_ASSERT_EQ(zlib_inflateInit2(&i, p.inflateBits), Z_OK);
	// The same data was left here by the row before and would hide an inflate that writes nothing.
	memset(output, 0, sizeof(output));
	KT_EXPECT_EQ(inflate_packed(&i, packed_size), Z_STREAM_END);
	KT_EXPECT_EQ(i.total_in, packed_size);
	KT_EXPECT_EQ(i.total_out, data_size);
	KT_EXPECT_MEMEQ(output, input, data_size);
	// Only the zlib wrapper carries an Adler-32, so raw streams have no value to compare.
	if (p.windowBits > 0)
		KT_EXPECT_EQ(i.adler, d.adler);
	KT_EXPECT_EQ(zlib_inflateEnd(&i), Z_OK);

	// Checked after both End calls, so the whole life of each stream is covered.
	KT_EXPECT_TRUE(guard_intact(deflate_ws, dsize));
	KT_EXPECT_TRUE(guard_intact(inflate_ws, isize));
}

} // namespace

KTEST(lib_zlib, round_trip_64k_in_the_promised_work_areas)
{
	fill_input();
	for (const params &p : param_rows) {
		// Lets the loop name just the row that made the test fail first.
		bool was_failed = ktest_current.failed;
		round_trip(p);
		if (ktest_current.failed && !was_failed)
			printk("  in case: %s\n", p.name);
	}
}

/* Reset keeps the engine's blocks; a new Init after End starts the arena over. */
KTEST(lib_zlib, streams_serve_again_after_reset_and_reinit)
{
	fill_input();
	size_t dsize = size_t(zlib_deflate_workspacesize(-11, 8));
	prepare_area(deflate_ws, dsize);
	zlib_stream d = {};
	d.workspace = deflate_ws;
	KT_ASSERT_EQ(zlib_deflateInit2(&d, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -11, 8,
				       Z_DEFAULT_STRATEGY), Z_OK);
	size_t first = deflate_input(&d);
	// Static, as more than 64 KiB does not belong on a kernel stack. The copy is needed because
	// the second run overwrites packed.
	static u8 first_packed[sizeof(packed)];
	memcpy(first_packed, packed, first);
	KT_ASSERT_EQ(zlib_deflateReset(&d), Z_OK);
	KT_EXPECT_EQ(d.total_out, 0ul);
	// Equal input and settings must give equal bytes; state left from the first run would change
	// them. The size comes from total_out, which Reset has put back to 0.
	KT_ASSERT_EQ(deflate_input(&d), first);
	KT_EXPECT_MEMEQ(packed, first_packed, first);
	KT_EXPECT_EQ(zlib_deflateEnd(&d), Z_OK);

	size_t isize = size_t(zlib_inflate_workspacesize());
	prepare_area(inflate_ws, isize);
	zlib_stream i = {};
	i.workspace = inflate_ws;
	// The work area is prepared once, before the loop, so each later Init has to cope with what
	// the last round left in it.
	for (int round = 0; round < 3; round++) {
		KT_ASSERT_EQ(zlib_inflateInit2(&i, -11), Z_OK);
		KT_EXPECT_EQ(inflate_packed(&i, first), Z_STREAM_END);
		KT_EXPECT_MEMEQ(output, input, data_size);
		KT_ASSERT_EQ(zlib_inflateReset(&i), Z_OK);
		KT_EXPECT_EQ(inflate_packed(&i, first), Z_STREAM_END);
		// Shows that Reset cleared the total; without that it would count both passes.
		KT_EXPECT_EQ(i.total_out, data_size);
		KT_EXPECT_EQ(zlib_inflateEnd(&i), Z_OK);
	}
	KT_EXPECT_TRUE(guard_intact(inflate_ws, isize));
}

/* A zlib-wrapped stream is checked end to end: header, data and Adler-32. */
KTEST(lib_zlib, damaged_zlib_stream_is_data_error)
{
	fill_input();
	prepare_area(deflate_ws, size_t(zlib_deflate_workspacesize(15, 8)));
	zlib_stream d = {};
	d.workspace = deflate_ws;
	KT_ASSERT_EQ(zlib_deflateInit2(&d, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8,
				       Z_DEFAULT_STRATEGY), Z_OK);
	size_t n = deflate_input(&d);
	zlib_deflateEnd(&d);

	// Byte 1 holds the check bits that make the two header bytes, read as one big-endian number, a
	// multiple of 31. Flipping 0x10 moves that number by 16, so the check must fail. The last four
	// bytes are the Adler-32.
	const struct {
		const char *name;
		size_t offset;
	} rows[] = {
		{ "header", 1 },
		{ "compressed data", n / 3 },
		{ "Adler-32 trailer", n - 1 },
	};
	for (const auto &row : rows) {
		packed[row.offset] ^= 0x10;
		zlib_stream i = {};
		// The area keeps the bytes of earlier streams, as Init does not need it cleared.
		i.workspace = inflate_ws;
		KT_ASSERT_EQ(zlib_inflateInit2(&i, 15), Z_OK);
		int ret = inflate_packed(&i, n);
		KT_EXPECT_EQ(ret, Z_DATA_ERROR);
		KT_EXPECT_NOT_NULL(i.msg);
		if (ret != Z_DATA_ERROR)
			printk("  in case: %s\n", row.name);
		zlib_inflateEnd(&i);
		// Undoes the flip, so that the next row is tested with its own damage alone.
		packed[row.offset] ^= 0x10;
	}
}

KTEST(lib_zlib, init_refuses_what_is_not_built_or_not_given)
{
	zlib_stream s = {};
	/* No gzip wrapper: callers parse gzip headers themselves. */
	s.workspace = deflate_ws;
	// 31 is 15 + 16, zlib's way to ask for a gzip wrapper around a 32 KiB window.
	KT_EXPECT_EQ(zlib_deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY),
		     Z_STREAM_ERROR);
	KT_EXPECT_EQ(zlib_inflateInit2(&s, 31), Z_STREAM_ERROR);
	/* Raw deflate has no 256-byte window. */
	KT_EXPECT_EQ(zlib_deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -8, 8, Z_DEFAULT_STRATEGY),
		     Z_STREAM_ERROR);
	// The remaining parameters are ones that other tests use with success, so the missing work
	// area alone must cause the refusal.
	s.workspace = nullptr;
	KT_EXPECT_EQ(zlib_deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY),
		     Z_STREAM_ERROR);
	KT_EXPECT_EQ(zlib_inflateInit2(&s, 15), Z_STREAM_ERROR);
}
