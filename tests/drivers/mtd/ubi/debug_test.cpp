/*
 * Checks the text that the UBI dump functions print for hand-filled structures. Each check marks
 * the log, calls one dump and compares what was logged since. Whole-text comparison proves that a
 * line is absent, while a search for a piece is used where a value such as a header CRC is not
 * fixed by the test.
 */
#include <qarno/ktest.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/string.h>
#include "tests/drivers/mtd/ubi/ubi_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* The log since mark, for comparing whole dumps. */
const char *since(u64 mark)
{
	// The length is required by the call but not needed, because the callers compare the text as a
	// string.
	size_t n;
	return ring_text_since(mark, &n);
}

} // namespace

KTEST(ubi_debug, dumps_leave_out_what_is_not_there)
{
	/* A record whose name starts with a zero byte: no name, no CRC line. */
	ubi_vtbl_record r = ubifx::record("abc", 3);
	// name_len stays 3, so the dump must decide from the name itself that there is nothing to
	// print.
	r.name[0] = '\0';
	u64 mark = ring_mark();
	ubi_dump_vtbl_record(&r, 7);
	KT_EXPECT_STREQ(since(mark), "Volume table record 7 dump:\n"
				     "\treserved_pebs   3\n"
				     "\talignment       1\n"
				     "\tdata_pad        0\n"
				     "\tvol_type        1\n"
				     "\tupd_marker      0\n"
				     "\tname_len        3\n"
				     "\tname            NULL\n");

	/* A name longer than name_len says: only its first 5 characters. */
	ubi_volume vol = {};
	vol.vol_id = 2;
	vol.name_len = 3;
	strlcpy(vol.name, "abcdefgh", sizeof(vol.name));
	// This is 2 to the power of 32; cut to 32 bits it would print as 0.
	vol.used_bytes = 0x100000000ll;
	mark = ring_mark();
	ubi_dump_vol_info(&vol);
	KT_EXPECT_TRUE(ring_logged_since(mark, "\tused_bytes      4294967296\n"));
	// The two lines are searched for as one piece, which shows that no full name line comes
	// between them.
	KT_EXPECT_TRUE(ring_logged_since(mark, "\tupd_marker      0\n\t1st 5 characters of name: abcde\n"));
	// Now the length agrees with the string, so the name is printed whole.
	vol.name_len = 8;
	mark = ring_mark();
	ubi_dump_vol_info(&vol);
	KT_EXPECT_TRUE(ring_logged_since(mark, "\tname            abcdefgh\n"));

	/* A PEB of a list: its counter and number only. */
	ubi_aeb aeb = {};
	aeb.ec = 12;
	aeb.pnum = 34;
	aeb.lnum = 56;
	mark = ring_mark();
	// The second argument selects the short form. With 0, as below, the LEB number, scrub flag and
	// sequence number follow.
	ubi_dump_aeb(&aeb, 1);
	KT_EXPECT_STREQ(since(mark), "eraseblock attaching information dump:\n\tec       12\n\tpnum     34\n");
	mark = ring_mark();
	ubi_dump_aeb(&aeb, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "\tpnum     34\n\tlnum     56\n\tscrub    0\n\tsqnum    0\n"));

	ubi_mkvol_req req = {};
	req.vol_id = -1;
	req.alignment = 2048;
	req.bytes = 5000000000ll;
	req.vol_type = 4;
	req.name_len = 20;
	// Exactly 20 bytes without a terminator, which the zeroed request supplies. The dump shows the
	// first 16 of them.
	memcpy(req.name, "a-volume-name-longer", 20);
	mark = ring_mark();
	ubi_dump_mkvol_req(&req);
	KT_EXPECT_STREQ(since(mark), "Volume creation request dump:\n"
				     "\tvol_id    -1\n"
				     "\talignment 2048\n"
				     "\tbytes     5000000000\n"
				     "\tvol_type  4\n"
				     "\tname_len  20\n"
				     "\t1st 16 characters of name: a-volume-name-lo\n");
}

KTEST(ubi_debug, header_dumps_field_by_field)
{
	ubifx::layout l = {};
	l.vid_hdr_offset = 64;
	l.leb_start = 128;
	ubi_ec_hdr ec;
	// The erase counter needs more than 32 bits: 0x123456789 is the 4886718345 expected in the
	// dump.
	ubifx::fill_ec(&ec, l, 0x123456789ull, 9);
	u64 mark = ring_mark();
	ubi_dump_ec_hdr(&ec);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Erase counter header dump:\n"
					       "\tmagic          0x55424923\n"
					       "\tversion        1\n"
					       "\tec             4886718345\n"
					       "\tvid_hdr_offset 64\n"
					       "\tdata_offset    128\n"
					       "\timage_seq      9\n"
					       "\thdr_crc        0x"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "erase counter header hexdump:\n"));
	// The raw header is big-endian: four magic bytes, the version, three zero bytes, then the
	// 64-bit counter with its high byte first.
	KT_EXPECT_TRUE(ring_logged_since(mark, "00000000: 55 42 49 23 01 00 00 00 00 00 00 01 23 45 67 89"));

	ubifx::vid v = ubifx::leb(3, 4, 0x1122334455ull);
	// A nonzero value, so that its absence from the dump is not just a skipped zero.
	v.data_crc = 0xabcdef;
	ubi_vid_hdr vid;
	ubifx::fill_vid(&vid, v);
	mark = ring_mark();
	ubi_dump_vid_hdr(&vid);
	// 0x1122334455 is 73588229205 in decimal. The expected text stops before the header CRC, whose
	// value is computed by the fixture.
	KT_EXPECT_TRUE(ring_logged_since(mark, "Volume identifier header dump:\n"
					       "\tmagic     55424921\n"
					       "\tversion   1\n"
					       "\tvol_type  1\n"
					       "\tcopy_flag 0\n"
					       "\tcompat    0\n"
					       "\tvol_id    3\n"
					       "\tlnum      4\n"
					       "\tdata_size 0\n"
					       "\tused_ebs  0\n"
					       "\tdata_pad  0\n"
					       "\tsqnum     73588229205\n"
					       "\thdr_crc   "));
	KT_EXPECT_FALSE(ring_logged_since(mark, "data_crc"));
}
