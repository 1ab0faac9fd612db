/* LZO1X-1 compression and the safe LZO1X decompressor. */
#include <qarno/ktest.h>
#include <qarno/lzo.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

constexpr size_t data_size = 64 * 1024;
constexpr size_t guard_size = 64;
constexpr u8 guard_byte = 0x5a;

u8 input[data_size];
u8 packed[lzo1x_worst_compress(data_size)];
u8 output[data_size + guard_size];
// The guard behind the work memory shows whether the compressor writes past the size it asks for.
alignas(8) u8 wrkmem[LZO1X_1_MEM_COMPRESS + guard_size];

enum class kind { text, noise };

/* Text: words from a small vocabulary (repeats at many distances). */
void fill_input(kind k)
{
	// Sixteen words, so the top four bits of x are a valid index.
	static const char *const words[] = { "the ", "set-top ", "box ", "decodes ", "a ", "stream ",
					     "of ", "packets ", "and ", "shows ", "pictures ", "on ",
					     "screen ", "while ", "it ", "records\n" };
	// The same start value on every call gives the same input each time. The multiplication wraps
	// modulo 2^32, and the results are taken from the high bits.
	u32 x = 0x9e3779b9;
	size_t i = 0;
	while (i < data_size) {
		x = x * 1664525 + 1013904223;
		if (k == kind::noise) {
			input[i++] = u8(x >> 24);
			continue;
		}
		for (const char *w = words[x >> 28]; *w && i < data_size; w++)
			input[i++] = u8(*w);
	}
}

bool guard_intact(const u8 *p)
{
	for (size_t i = 0; i < guard_size; i++)
		if (p[i] != guard_byte)
			return false;
	return true;
}

/* Compresses n input bytes with garbage in the work memory; the packed size. */
size_t compress(size_t n)
{
	// The garbage shows that the compressor does not rely on cleared work memory.
	memset(wrkmem, 0xa5, LZO1X_1_MEM_COMPRESS);
	memset(wrkmem + LZO1X_1_MEM_COMPRESS, guard_byte, guard_size);
	size_t packed_len = 0;
	KT_EXPECT_EQ(lzo1x_1_compress(input, n, packed, &packed_len, wrkmem), LZO_E_OK);
	/* The compressor uses exactly the advertised work memory. */
	KT_EXPECT_TRUE(guard_intact(wrkmem + LZO1X_1_MEM_COMPRESS));
	KT_EXPECT_LE(packed_len, lzo1x_worst_compress(n));
	return packed_len;
}

/* Safe decompression into `room` bytes of output followed by a guard. */
int decompress(const u8 *src, size_t src_len, size_t room, size_t *out_len)
{
	// Clearing the room keeps the output of an earlier case from passing as the result of this
	// one.
	memset(output, 0, room);
	memset(output + room, guard_byte, guard_size);
	*out_len = room;
	int ret = lzo1x_decompress_safe(src, src_len, output, out_len);
	KT_EXPECT_TRUE(guard_intact(output + room));
	KT_EXPECT_LE(*out_len, room);
	return ret;
}

} // namespace

KTEST(lib_lzo, round_trip_restores_input)
{
	const struct {
		const char *name;
		kind k;
		size_t n;
	} rows[] = {
		{ "64 KiB of text", kind::text, data_size },
		{ "64 KiB of noise (worst case)", kind::noise, data_size },
		{ "one byte", kind::noise, 1 },
		{ "empty", kind::text, 0 },
	};
	for (const auto &row : rows) {
		// failed stays set for the rest of the test, so only the first row to fail prints its
		// name.
		bool was_failed = ktest_current.failed;
		fill_input(row.k);
		size_t packed_len = compress(row.n);
		// Noise may grow and tiny inputs cannot shrink, so only the long text has to halve.
		if (row.k == kind::text && row.n == data_size)
			KT_EXPECT_LT(packed_len, row.n / 2);
		size_t out_len;
		KT_EXPECT_EQ(decompress(packed, packed_len, row.n, &out_len), LZO_E_OK);
		KT_EXPECT_EQ(out_len, row.n);
		KT_EXPECT_MEMEQ(output, input, row.n);
		if (ktest_current.failed && !was_failed)
			printk("  in case: %s\n", row.name);
	}
}

KTEST(lib_lzo, safe_decompressor_refuses_damaged_streams)
{
	fill_input(kind::text);
	size_t n = compress(data_size);
	/* Four literals, then a match 2049 bytes back: before the output start. */
	static const u8 far_match[] = { 17 + 4, 'a', 'b', 'c', 'd', 0x00, 0x00, 0x11, 0x00, 0x00 };

	// The rows point into packed, which decompress only reads, so one compressed stream serves
	// them all.
	const struct {
		const char *name;
		const u8 *src;
		size_t src_len;
		size_t room;
		int ret;
		size_t out_len; /* expected, or ~0 for "any up to room" */
	} rows[] = {
		{ "truncated by one byte", packed, n - 1, data_size, LZO_E_INPUT_OVERRUN, ~size_t(0) },
		{ "truncated to half", packed, n / 2, data_size, LZO_E_INPUT_OVERRUN, ~size_t(0) },
		{ "output room one byte short", packed, n, data_size - 1, LZO_E_OUTPUT_OVERRUN, ~size_t(0) },
		{ "a byte after the end marker", packed, n + 1, data_size, LZO_E_INPUT_NOT_CONSUMED, data_size },
		{ "match before the output start", far_match, sizeof(far_match), data_size,
		  LZO_E_LOOKBEHIND_OVERRUN, 4 },
	};
	// The row with n + 1 bytes reads this one. Text packs to far less than the buffer holds, so
	// index n lies inside it.
	packed[n] = 0;
	for (const auto &row : rows) {
		bool was_failed = ktest_current.failed;
		size_t out_len;
		KT_EXPECT_EQ(decompress(row.src, row.src_len, row.room, &out_len), row.ret);
		// The amount written before an overrun is left open. The far match is exact: its four
		// literals are out and counted before the match is refused.
		if (row.out_len != ~size_t(0))
			KT_EXPECT_EQ(out_len, row.out_len);
		if (ktest_current.failed && !was_failed)
			printk("  in case: %s\n", row.name);
	}
}
