/*
 * The safe LZO1X decompressor with hostile streams: round trips into any
 * room, and streams with bytes changed, cut short or followed by junk;
 * checked against the decompressor's promises, a guard after the output.
 */
#include <qarno/ktest.h>
#include <qarno/lzo.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz_streams.h"

namespace {

constexpr size_t DATA = 4096;
u8 data[DATA], packed[lzo1x_worst_compress(DATA) + 16], out[DATA + FUZZ_GUARD_SIZE];
alignas(8) u8 wrkmem[LZO1X_1_MEM_COMPRESS];

bool known_code(int r)
{
	return r == LZO_E_OK || r == LZO_E_ERROR || r == LZO_E_INPUT_OVERRUN || r == LZO_E_OUTPUT_OVERRUN ||
	       r == LZO_E_LOOKBEHIND_OVERRUN || r == LZO_E_EOF_NOT_FOUND || r == LZO_E_INPUT_NOT_CONSUMED;
}

} // namespace

KTEST(lib_lzo_fuzz, streams_keep_the_promises)
{
	fuzz_rng r(0x6c7a6f31);
	for (int iter = 0; iter < 4000; iter++) {
		size_t n = r.one_in(8) ? r.below(16) : r.below(DATA + 1);
		fuzz_data(r, data, n);
		size_t plen;
		KT_ASSERT_EQ(lzo1x_1_compress(data, n, packed, &plen, wrkmem), LZO_E_OK);
		fuzz_damage how = (fuzz_damage)r.below(4);
		plen = fuzz_spoil(r, packed, plen, how);
		size_t room = r.one_in(3) ? r.below((u32)n + 2) : DATA;
		memset(out, 0xee, room);
		memset(out + room, FUZZ_GUARD, FUZZ_GUARD_SIZE);
		size_t got = room;
		int ret = lzo1x_decompress_safe(packed, plen, out, &got);

		FUZZ_EXPECT_TRUE(known_code(ret) && got <= room && fuzz_guard_intact(out + room),
				 "%u bytes, damage %d, room %u: %d with %u bytes\n", (unsigned)n, how, (unsigned)room, ret,
				 (unsigned)got);
		if (how == DAMAGE_NONE || how == DAMAGE_JUNK) {
			/* what was written is the data, as far as the room let it go */
			int want = room < n ? LZO_E_OUTPUT_OVERRUN : how == DAMAGE_JUNK ? LZO_E_INPUT_NOT_CONSUMED : LZO_E_OK;
			FUZZ_EXPECT_EQ(ret, want, "%u bytes, damage %d, room %u\n", (unsigned)n, how, (unsigned)room);
			FUZZ_EXPECT_TRUE(got == min(n, room) || (room < n && got < room),
					 "%u bytes, room %u: %u written\n", (unsigned)n, (unsigned)room, (unsigned)got);
			FUZZ_EXPECT_TRUE(!memcmp(out, data, got), "%u bytes, room %u: the data\n", (unsigned)n, (unsigned)room);
		} else if (how == DAMAGE_CUT) {
			/* a stream without its end marker never decodes */
			FUZZ_EXPECT_TRUE(ret != LZO_E_OK && ret != LZO_E_INPUT_NOT_CONSUMED, "cut to %u of %u bytes: %d\n",
					 (unsigned)plen, (unsigned)n, ret);
		}
	}
}
