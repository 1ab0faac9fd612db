/*
 * The .xz decoder with hostile streams: the build's test stream with
 * bytes changed, cut short or followed by junk, into any room, in one
 * call or in pieces; checked against the decoder's promises, a guard after
 * the output.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/xz.h>
#include "tests/ktest/fuzz_streams.h"

extern const u8 xz_test_input[], xz_test_crc32[];
extern const size_t xz_test_input_size, xz_test_crc32_size;

namespace {

u8 stream[32 * 1024], out[96 * 1024 + FUZZ_GUARD_SIZE];

/* A bump arena for one decoder at a time (its dictionary is more than kmalloc gives), counting live blocks. */
alignas(8) u8 arena[256 * 1024];
size_t arena_used;
int live_blocks;

void *arena_alloc(void *, size_t size)
{
	size = (size + 7) & ~size_t(7);
	if (size > sizeof(arena) - arena_used)
		return nullptr;
	void *p = arena + arena_used;
	arena_used += size;
	live_blocks++;
	return p;
}

void arena_free(void *, void *) { live_blocks--; }

const xz_allocator allocator = { arena_alloc, arena_free, nullptr };

} // namespace

KTEST(lib_xz_fuzz, streams_keep_the_promises)
{
	KT_ASSERT_LE(xz_test_crc32_size + 16, sizeof(stream));
	KT_ASSERT_LE(xz_test_input_size + FUZZ_GUARD_SIZE, sizeof(out));
	fuzz_rng r(0x787a6675);
	for (int iter = 0; iter < 100; iter++) {
		memcpy(stream, xz_test_crc32, xz_test_crc32_size);
		fuzz_damage how = (fuzz_damage)r.below(4);
		size_t n = fuzz_spoil(r, stream, xz_test_crc32_size, how);
		size_t room = r.one_in(4) ? r.below((u32)xz_test_input_size + 1) : xz_test_input_size;
		memset(out + room, FUZZ_GUARD, FUZZ_GUARD_SIZE);
		bool single = r.one_in(2);
		arena_used = 0;
		xz_dec *dec = xz_dec_init(single ? XZ_SINGLE : XZ_DYNALLOC, XZ_NO_MEMLIMIT, &allocator);
		KT_ASSERT_NOT_NULL(dec);

		xz_ret ret;
		xz_buf b = { stream, 0, 0, out, 0, room };
		if (single) {
			b.in_size = n;
			ret = xz_dec_run(dec, &b);
			/* an error leaves both positions where they were */
			if (ret != XZ_STREAM_END)
				FUZZ_EXPECT_TRUE(b.in_pos == 0 && b.out_pos == 0, "damage %d: %d at %u/%u\n", how, ret,
						 (unsigned)b.in_pos, (unsigned)b.out_pos);
		} else {
			/* input in pieces, the output room grown in steps */
			b.out_size = 0;
			do {
				b.in_size = min(n, b.in_size + 1 + r.below(3000));
				b.out_size = min(room, b.out_size + 1 + r.below(9000));
				ret = xz_dec_run(dec, &b);
			} while (ret == XZ_OK);
		}
		xz_dec_end(dec);
		FUZZ_EXPECT_EQ(live_blocks, 0, "damage %d\n", how);
		FUZZ_EXPECT_TRUE(b.out_pos <= room && b.in_pos <= n && fuzz_guard_intact(out + room),
				 "damage %d, room %u: %d at %u/%u\n", how, (unsigned)room, ret, (unsigned)b.in_pos,
				 (unsigned)b.out_pos);
		FUZZ_EXPECT_TRUE(ret == XZ_STREAM_END || ret == XZ_DATA_ERROR || ret == XZ_BUF_ERROR ||
					 ret == XZ_FORMAT_ERROR || ret == XZ_OPTIONS_ERROR || ret == XZ_MEMLIMIT_ERROR,
				 "damage %d: %d, %s, cut to %u, room %u, iteration %d\n", how, ret, single ? "single" : "pieces", (unsigned)n, (unsigned)room, iter);
		/* the check holds the data: a stream that ends gives exactly the input */
		if (ret == XZ_STREAM_END)
			FUZZ_EXPECT_TRUE(b.out_pos == xz_test_input_size && !memcmp(out, xz_test_input, b.out_pos),
					 "damage %d: ended with other data\n", how);
		if (how == DAMAGE_NONE)
			FUZZ_EXPECT_EQ(ret, room < xz_test_input_size ? XZ_BUF_ERROR : XZ_STREAM_END, "room %u\n",
				       (unsigned)room);
		if (how == DAMAGE_CUT)
			FUZZ_EXPECT_TRUE(ret != XZ_STREAM_END, "cut to %u bytes\n", (unsigned)n);
	}
}
