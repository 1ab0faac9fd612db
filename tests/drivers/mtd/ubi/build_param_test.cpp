/*
 * The "ubi.mtd=" values: the entries they leave for start-up, and the
 * exact refusals.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/ktest/log_text.h"

namespace {

// Hands strings straight to ubi_mtd_param_parse and checks three results: the return code, the
// entry left in mtd_dev_param_tbl, and the exact log text written since a ring mark. The count
// mtd_devs and the table are globals that start-up reads too, so each test zeroes the count before
// its first call and again at its end; entries left behind would be attached by a later ubi_init.
char long_value[80];

} // namespace

KTEST(ubi_param, values_and_their_entries)
{
	// Sizes may be decimal, hex or octal: 04000 is 4 * 512 = 2048, the same as 0x800. 0x100000800
	// cut to 32 bits would also be 2048, so its refusal shows the range is checked before the
	// value is narrowed. 2G is 2^31, one more than an int can hold.
	const struct {
		const char *value;
		int ret;
		const char *name; /* of the entry added, or null for none */
		int vid_hdr_offs, max_beb;
		const char *message; /* logged, or null */
	} cases[] = {
		{ "rootfs", 0, "rootfs", 0, 0, nullptr },
		{ "3", 0, "3", 0, 0, nullptr },
		{ "/dev/mtd3", 0, "/dev/mtd3", 0, 0, nullptr },
		{ "0,2048", 0, "0", 2048, 0, nullptr },
		{ "0,2K", 0, "0", 2048, 0, nullptr },
		{ "0,2KiB", 0, "0", 2048, 0, nullptr },
		{ "0,0x800", 0, "0", 2048, 0, nullptr },
		{ "0,04000", 0, "0", 2048, 0, nullptr },
		{ "0,1M", 0, "0", 1048576, 0, nullptr },
		{ "0,1G", 0, "0", 1073741824, 0, nullptr },
		{ "0,2048,20", 0, "0", 2048, 20, nullptr },
		{ "0,,20", -EINVAL, nullptr, 0, 0, "UBI error: bytes_str_to_int: UBI error: incorrect bytes count: \"\"\n\n" },
		{ "mtd1,512\n", 0, "mtd1", 512, 0, nullptr },
		{ "0,2048,-1", 0, "0", 2048, -1, nullptr }, /* refused at attach */
		{ "", 0, nullptr, 0, 0, "UBI warning: empty 'mtd=' parameter - ignored\n" },
		{ "0,1,2,3", -EINVAL, nullptr, 0, 0,
		  "UBI error: ubi_mtd_param_parse: UBI error: too many arguments at \"0,1,2,3\"\n\n" },
		{ "0,2X", -EINVAL, nullptr, 0, 0,
		  "UBI error: bytes_str_to_int: UBI error: incorrect bytes count: \"2X\"\n\n" },
		{ "0,K", -EINVAL, nullptr, 0, 0, "UBI error: bytes_str_to_int: UBI error: incorrect bytes count: \"K\"\n\n" },
		{ "0,2G", -EINVAL, nullptr, 0, 0,
		  "UBI error: bytes_str_to_int: UBI error: incorrect bytes count: \"2G\"\n\n" },
		{ "0,0x7fffffff", -EINVAL, nullptr, 0, 0,
		  "UBI error: bytes_str_to_int: UBI error: incorrect bytes count: \"0x7fffffff\"\n\n" },
		{ "0,0x100000800", -EINVAL, nullptr, 0, 0,
		  "UBI error: bytes_str_to_int: UBI error: incorrect bytes count: \"0x100000800\"\n\n" },
		{ "0,2048,2x", -EINVAL, nullptr, 0, 0,
		  "UBI error: ubi_mtd_param_parse: UBI error: bad value for max_beb_per1024 parameter: 2x\n" },
	};
	for (const auto &c : cases) {
		// Starting from zero puts the entry of every case in slot 0, where the checks below look
		// for it.
		mtd_devs = 0;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ubi_mtd_param_parse(c.value, nullptr), c.ret);
		KT_EXPECT_EQ(mtd_devs, c.name ? 1 : 0);
		// Without an entry of its own, slot 0 may still hold the one of an earlier case.
		if (c.name && mtd_devs == 1) {
			KT_EXPECT_STREQ(mtd_dev_param_tbl[0].name, c.name);
			KT_EXPECT_EQ(mtd_dev_param_tbl[0].vid_hdr_offs, c.vid_hdr_offs);
			KT_EXPECT_EQ(mtd_dev_param_tbl[0].max_beb_per1024, c.max_beb);
		}
		size_t n;
		const char *log = ring_text_since(mark, &n);
		KT_EXPECT_STREQ(log, c.message ? c.message : "");
	}
	mtd_devs = 0;
	KT_EXPECT_EQ(ubi_mtd_param_parse(nullptr, nullptr), -EINVAL);
	KT_EXPECT_EQ(mtd_devs, 0);
}

KTEST(ubi_param, length_and_count_limits)
{
	mtd_devs = 0;
	memset(long_value, 'n', 63);
	long_value[63] = '\0';
	KT_EXPECT_EQ(ubi_mtd_param_parse(long_value, nullptr), 0);
	KT_EXPECT_EQ(strlen(mtd_dev_param_tbl[0].name), 63u);
	// The array is static and zeroed, so byte 64 still ends the string: it is now 64 characters
	// long, one past the longest name accepted.
	long_value[63] = 'n';
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubi_mtd_param_parse(long_value, nullptr), -EINVAL);
	char want[200];
	snprintf(want, sizeof(want),
		 "UBI error: ubi_mtd_param_parse: UBI error: parameter \"%s\" is too long, max. is 64\n\n", long_value);
	size_t n;
	KT_EXPECT_STREQ(ring_text_since(mark, &n), want);
	KT_EXPECT_EQ(mtd_devs, 1);

	// Slot 0 holds the 63 character name, so 31 more entries fill the table; repeated names are
	// accepted.
	for (int i = 1; i < UBI_MAX_DEVICES; i++)
		KT_ASSERT_EQ(ubi_mtd_param_parse("rootfs", nullptr), 0);
	mark = ring_mark();
	KT_EXPECT_EQ(ubi_mtd_param_parse("rootfs", nullptr), -EINVAL);
	KT_EXPECT_EQ(mtd_devs, UBI_MAX_DEVICES);
	KT_EXPECT_STREQ(ring_text_since(mark, &n),
			"UBI error: ubi_mtd_param_parse: UBI error: too many parameters, max. is 32\n\n");
	mtd_devs = 0;
}
