/*
 * Sense data of both formats decoded into the header, descriptors found
 * only where they lie wholly inside the data, the information field, and
 * sense built again. Expected values are SPC-3's byte positions.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_eh.h>

namespace {

struct normalize_case {
	const char *what;
	u8 sense[24];
	int len;
	bool valid;
	u8 code, key, asc, ascq, addl;
};

const normalize_case normalize_cases[] = {
	{"fixed current", {0x70, 0, 0x03, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11, 0x04}, 18, true, 0x70, 3, 0x11, 4, 0},
	{"fixed deferred, valid bit", {0xf1, 0, 0x06, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x29, 0x00}, 18, true, 0x71, 6, 0x29, 0, 0},
	{"fixed, byte 7 ends before ASC", {0x70, 0, 0x05, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0x20, 0x01}, 18, true, 0x70, 5, 0, 0, 0},
	{"fixed, byte 7 covers ASC only", {0x70, 0, 0x05, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0x20, 0x01}, 18, true, 0x70, 5, 0x20, 0, 0},
	{"fixed, buffer of 13", {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0x01}, 13, true, 0x70, 5, 0x24, 0, 0},
	{"fixed, buffer of 3", {0x70, 0, 0x02}, 3, true, 0x70, 2, 0, 0, 0},
	{"descriptor current", {0x72, 0x0b, 0x47, 0x03, 0, 0, 0, 0x0c}, 20, true, 0x72, 0xb, 0x47, 3, 0x0c},
	{"descriptor deferred, buffer of 3", {0x73, 0x04, 0x44}, 3, true, 0x73, 4, 0x44, 0, 0},
	{"not sense", {0x60, 0, 0x05}, 18, false, 0x60, 0, 0, 0, 0},
	{"empty", {0x70, 0, 0x05}, 0, false, 0, 0, 0, 0, 0},
};

} // namespace

KTEST(scsi_sense, normalize_table)
{
	for (const normalize_case &c : normalize_cases) {
		scsi_sense_hdr h;
		memset(&h, 0xaa, sizeof(h));
		bool valid = scsi_normalize_sense(c.sense, c.len, &h);
		if (valid != c.valid)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(valid, c.valid);
		if (!c.len)
			continue;
		KT_EXPECT_EQ(h.response_code, c.code);
		KT_EXPECT_EQ(h.sense_key, c.key);
		KT_EXPECT_EQ(h.asc, c.asc);
		KT_EXPECT_EQ(h.ascq, c.ascq);
		KT_EXPECT_EQ(h.additional_length, c.addl);
	}
	KT_EXPECT_FALSE(scsi_normalize_sense(nullptr, 18, nullptr));
	scsi_sense_hdr h = {0x72, 0, 0, 0, 0, 0, 0, 0};
	KT_EXPECT_TRUE(scsi_sense_is_deferred(&(h.response_code = 0x73, h)));
	KT_EXPECT_FALSE(scsi_sense_is_deferred(&(h.response_code = 0x72, h)));
}

/* Descriptors: an information descriptor (type 0, 12 bytes) then a stream one (type 4, 4 bytes). */
KTEST(scsi_sense, descriptors_inside_the_data_only)
{
	u8 s[32] = {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 16,
		    0x00, 0x0a, 0x80, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
		    0x04, 0x02, 0, 0x20};
	KT_EXPECT_EQ(scsi_sense_desc_find(s, 32, 0), s + 8);
	KT_EXPECT_EQ(scsi_sense_desc_find(s, 32, 4), s + 20);
	KT_EXPECT_NULL(scsi_sense_desc_find(s, 32, 5));
	u64 info = 0;
	KT_EXPECT_EQ(scsi_get_sense_info_fld(s, 32, &info), 1);
	KT_EXPECT_EQ(info, 0x123456789abcdef0ull);

	/* The stream descriptor ends past what byte 7 declares (8 + 14): not returned, nothing read past. */
	s[7] = 14;
	KT_EXPECT_NULL(scsi_sense_desc_find(s, 32, 4));
	/* ... or past the buffer, whatever byte 7 says. */
	s[7] = 16;
	KT_EXPECT_NULL(scsi_sense_desc_find(s, 22, 4));
	KT_EXPECT_EQ(scsi_get_sense_info_fld(s, 19, &info), 0);
	/* A descriptor starting at the last byte is not one. */
	s[7] = 13;
	s[20] = 0x05;
	KT_EXPECT_NULL(scsi_sense_desc_find(s, 32, 5));
	/* Additional length 0: nothing, though descriptors follow. */
	s[7] = 0;
	KT_EXPECT_NULL(scsi_sense_desc_find(s, 32, 0));
	/* Fixed format has no descriptors. */
	s[0] = 0x70;
	s[7] = 16;
	KT_EXPECT_NULL(scsi_sense_desc_find(s, 32, 0));
}

KTEST(scsi_sense, fixed_information_field_is_unsigned)
{
	u8 s[18] = {0xf0, 0, 0x03, 0x80, 0x00, 0x00, 0x00, 0x0a};
	u64 info = 0;
	KT_EXPECT_EQ(scsi_get_sense_info_fld(s, 18, &info), 1);
	KT_EXPECT_EQ(info, 0x80000000ull);
	s[0] = 0x70; /* no valid bit */
	KT_EXPECT_EQ(scsi_get_sense_info_fld(s, 18, &info), 0);
	s[0] = 0xf0;
	KT_EXPECT_EQ(scsi_get_sense_info_fld(s, 6, &info), 0);
}

KTEST(scsi_sense, build_both_formats)
{
	u8 b[18];
	memset(b, 0xcc, sizeof(b));
	scsi_build_sense_buffer(0, b, ILLEGAL_REQUEST, 0x24, 0x00);
	const u8 fixed[18] = {0x70, 0xcc, 0x05, 0xcc, 0xcc, 0xcc, 0xcc, 0x0a, 0xcc, 0xcc, 0xcc, 0xcc, 0x24, 0x00, 0xcc, 0xcc, 0xcc, 0xcc};
	KT_EXPECT_MEMEQ(b, fixed, 18);
	memset(b, 0xcc, sizeof(b));
	scsi_build_sense_buffer(1, b, ABORTED_COMMAND, 0x47, 0x03);
	const u8 desc[8] = {0x72, 0x0b, 0x47, 0x03, 0xcc, 0xcc, 0xcc, 0x00};
	KT_EXPECT_MEMEQ(b, desc, 8);
	scsi_sense_hdr h;
	KT_EXPECT_TRUE(scsi_normalize_sense(b, 8, &h));
	KT_EXPECT_EQ(h.asc, 0x47);
}
