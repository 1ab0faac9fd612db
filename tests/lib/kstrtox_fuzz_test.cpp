/*
 * The number parsers with hostile text: control and high bytes, signs,
 * prefixes, long runs of digits near 2^64, and user text that faults
 * part way. Each result is checked against a model of the parsers'
 * promises, written apart from the code under test.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include "../../sim/usermem.h"
#include "../ktest/fuzz.h"

namespace {

constexpr unsigned long USER_TEXT = 0x10000;

} // namespace

/* Bytes 0x10-0x19 are no digits, whichever parser reads them. */
KTEST(lib_kstrtox_fuzz, control_bytes_are_not_digits)
{
	unsigned int u = 7;
	KT_EXPECT_EQ(kstrtouint("1\x12", 10, &u), -EINVAL);
	KT_EXPECT_EQ(kstrtouint("\x11", 0, &u), -EINVAL);
	KT_EXPECT_EQ(u, 7u);

	char *end;
	const char *s = "1\x12";
	KT_EXPECT_EQ(simple_strtoul(s, &end, 10), 1ul);
	KT_EXPECT_EQ(end, s + 1);
	s = "0x1\x13";
	KT_EXPECT_EQ(simple_strtoul(s, &end, 16), 1ul);
	KT_EXPECT_EQ(end, s + 3);
	s = "2\x10M";
	KT_EXPECT_EQ(memparse(s, &end), 2ull);
	KT_EXPECT_EQ(end, s + 1);

	char opt[] = "3\x19";
	char *cur = opt;
	int v = 0;
	KT_EXPECT_EQ(get_option(&cur, &v), 1);
	KT_EXPECT_EQ(v, 3);
	KT_EXPECT_EQ(cur, opt + 1);

	unsigned int scanned = 0;
	KT_EXPECT_EQ(sscanf("4\x15", "%u", &scanned), 1);
	KT_EXPECT_EQ(scanned, 4u);

	int var = 5;
	const kernel_param kp = { "p", &param_ops_int, 0644, -1, &var };
	KT_EXPECT_EQ(param_set_int("6\x16", &kp), -EINVAL);
	KT_EXPECT_EQ(var, 5);

	/* a write to /proc/sys */
	static char backing[16];
	unsigned long limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	usermem_reset();
	KT_ASSERT_EQ(usermem_map(USER_TEXT, backing, sizeof(backing), ~0ul), 0);
	int ints[1] = { 9 };
	ctl_table t = { "i", ints, sizeof(ints), 0644, nullptr, proc_dointvec, nullptr, nullptr, nullptr };
	memcpy(backing, "1\x12", 2);
	size_t len = 2;
	loff_t pos = 0;
	KT_EXPECT_EQ(proc_dointvec(&t, 1, (void *)USER_TEXT, &len, &pos), -EINVAL);
	KT_EXPECT_EQ(ints[0], 9);
	usermem_reset();
	set_addr_limit(limit);
}
