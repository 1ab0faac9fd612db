/*
 * inflate with hostile streams: round trips into any room through small
 * output steps, and streams with bytes changed, cut short or followed by
 * junk; checked against inflate's promises, a guard after the output
 * and after the work area.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/zlib.h>
#include "tests/ktest/fuzz_streams.h"
#include "tests/lib/zlib_workspace.h"

namespace {

constexpr size_t DATA = 4096;
u8 data[DATA], packed[DATA + 1024], out[DATA + FUZZ_GUARD_SIZE];
u8 (&deflate_ws)[sizeof(zlib_test_deflate_ws)] = zlib_test_deflate_ws;
alignas(8) u8 inflate_ws[48 * 1024 + FUZZ_GUARD_SIZE];

size_t deflate_data(size_t n, int level, int bits)
{
	zlib_stream d = {};
	d.workspace = deflate_ws;
	if (zlib_deflateInit2(&d, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		return 0;
	d.next_in = data;
	d.avail_in = (unsigned)n;
	d.next_out = packed;
	d.avail_out = sizeof(packed) - 16;
	int ret = zlib_deflate(&d, Z_FINISH);
	zlib_deflateEnd(&d);
	return ret == Z_STREAM_END ? d.total_out : 0;
}

} // namespace

KTEST(lib_zlib_fuzz, streams_keep_the_promises)
{
	fuzz_rng r(0x7a6c6962);
	size_t isize = (size_t)zlib_inflate_workspacesize();
	KT_ASSERT_LE(isize + FUZZ_GUARD_SIZE, sizeof(inflate_ws));
	for (int iter = 0; iter < 1500; iter++) {
		size_t n = r.below(DATA + 1);
		fuzz_data(r, data, n);
		bool wrapped = r.one_in(2);
		size_t plen = deflate_data(n, r.below(10), wrapped ? 15 : -15);
		KT_ASSERT_GT(plen, 0u);
		fuzz_damage how = (fuzz_damage)r.below(4);
		plen = fuzz_spoil(r, packed, plen, how);
		size_t room = r.one_in(3) ? r.below((u32)n + 2) : DATA;
		memset(out + room, FUZZ_GUARD, FUZZ_GUARD_SIZE);
		memset(inflate_ws + isize, FUZZ_GUARD, FUZZ_GUARD_SIZE);

		zlib_stream s = {};
		s.workspace = inflate_ws;
		KT_ASSERT_EQ(zlib_inflateInit2(&s, wrapped ? 15 : -15), Z_OK);
		s.next_in = packed;
		s.avail_in = (unsigned)plen;
		s.next_out = out;
		int ret = Z_OK;
		/* the room handed over in small steps, as a caller with a small buffer does */
		while (ret == Z_OK) {
			size_t left = room - (size_t)(s.next_out - out);
			s.avail_out = (unsigned)min(left, (size_t)(1 + r.below(700)));
			ret = zlib_inflate(&s, Z_NO_FLUSH);
			if (ret == Z_OK && s.avail_out && !s.avail_in)
				ret = Z_BUF_ERROR; /* wants input there is none of */
		}
		zlib_inflateEnd(&s);
		size_t got = (size_t)(s.next_out - out);
		FUZZ_EXPECT_TRUE(got <= room && got == s.total_out && fuzz_guard_intact(out + room) &&
					 fuzz_guard_intact(inflate_ws + isize) && (size_t)(s.next_in - packed) <= plen,
				 "%u bytes, damage %d, room %u: %d\n", (unsigned)n, how, (unsigned)room, ret);
		FUZZ_EXPECT_TRUE(ret == Z_STREAM_END || ret == Z_BUF_ERROR || ret == Z_DATA_ERROR,
				 "%u bytes, damage %d: %d\n", (unsigned)n, how, ret);
		FUZZ_EXPECT_TRUE(!memcmp(out, data, min(got, n)) || how == DAMAGE_BYTES,
				 "%u bytes, damage %d, room %u: the data\n", (unsigned)n, how, (unsigned)room);
		if (how == DAMAGE_NONE || how == DAMAGE_JUNK)
			FUZZ_EXPECT_EQ(ret, room < n ? Z_BUF_ERROR : Z_STREAM_END, "%u bytes, room %u\n", (unsigned)n,
				       (unsigned)room);
		if (how == DAMAGE_CUT)
			FUZZ_EXPECT_TRUE(ret != Z_STREAM_END, "cut to %u bytes of %u\n", (unsigned)plen, (unsigned)n);
		/* the wrapper's check: a damaged stream that ends must still give the data */
		if (ret == Z_STREAM_END && wrapped)
			FUZZ_EXPECT_TRUE(got == n && !memcmp(out, data, n), "%u bytes, damage %d: ended with other data\n",
					 (unsigned)n, how);
	}
}
