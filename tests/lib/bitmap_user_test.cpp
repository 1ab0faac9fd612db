/* The bit-map parsers reading user memory, through the hosted build's user windows. */
#include <qarno/bitmap.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "sim/usermem.h"

KTEST(lib_bitmap, parsers_from_user_space)
{
	constexpr unsigned long UBUF = 0x10000;
	static char backing[64];
	const char *u = reinterpret_cast<const char *>(UBUF);
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	KT_ASSERT_EQ(usermem_map(UBUF, backing, sizeof(backing), ~0ul), 0);
	unsigned long m[2];

	memcpy(backing, "08,00000001\n", 12);
	KT_EXPECT_EQ(bitmap_parse_user(u, 12, m, 40), 0);
	KT_EXPECT_EQ(m[0], 1ul);
	KT_EXPECT_EQ(m[1], 8ul);
	memcpy(backing, "0-3,8\n", 6);
	KT_EXPECT_EQ(bitmap_parselist_user(u, 6, m, 64), 0);
	KT_EXPECT_EQ(m[0], 0x10ful);
	KT_EXPECT_EQ(m[1], 0ul);
	KT_EXPECT_EQ(bitmap_parselist_user(u, 6, m, 8), -ERANGE);

	/* A fault inside the length fails; the bytes before it parse. */
	KT_ASSERT_EQ(usermem_set_fault(UBUF, UBUF + 4), 0);
	memcpy(backing, "ffffffff", 8);
	KT_EXPECT_EQ(bitmap_parse_user(u, 8, m, 64), -EFAULT);
	KT_EXPECT_EQ(bitmap_parse_user(u, 4, m, 64), 0);
	KT_EXPECT_EQ(m[0], 0xfffful);
	memcpy(backing, "1,2,3,4", 7);
	KT_EXPECT_EQ(bitmap_parselist_user(u, 7, m, 64), -EFAULT);
	KT_EXPECT_EQ(bitmap_parselist_user(u, 4, m, 64), 0);
	KT_EXPECT_EQ(m[0], 0x6ul);

	/* A range that fails the limit test is refused before the map is touched. */
	m[0] = m[1] = 0x5a5a5a5a;
	KT_EXPECT_EQ(bitmap_parse_user(reinterpret_cast<const char *>(0x7ffffffc), 8, m, 64), -EFAULT);
	KT_EXPECT_EQ(bitmap_parselist_user(reinterpret_cast<const char *>(0x80000000), 1, m, 64), -EFAULT);
	KT_EXPECT_EQ(m[0], 0x5a5a5a5aul);
	KT_EXPECT_EQ(m[1], 0x5a5a5a5aul);

	usermem_reset();
	set_addr_limit(old_limit);
}
