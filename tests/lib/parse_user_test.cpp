/* The strict number parsers reading user memory, through the hosted build's user windows. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "sim/usermem.h"

namespace {

constexpr unsigned long USER_TEXT = 0x10000;
/* What a refused parse leaves in its result. */
constexpr long long UNTOUCHED = 0x5a;

struct from_user_case {
	size_t limit; /* bytes the parser may read */
	int (*parse)(const char *s, size_t count, unsigned base, long long *out);
};

#define FROM_USER(fn, type)                                                       \
	{ sizeof(type) * 8 + 2, [](const char *s, size_t count, unsigned base, long long *out) { \
		  type v = (type)0x5a;                                            \
		  int r = fn(s, count, base, &v);                                 \
		  *out = (long long)v;                                            \
		  return r;                                                       \
	  } }

} // namespace

/* Each reads no more than its type's room: the byte after it would be refused. */
KTEST(lib_parse, strict_parsers_from_user)
{
	static constexpr from_user_case cases[] = {
		FROM_USER(kstrtoull_from_user, unsigned long long), FROM_USER(kstrtoll_from_user, long long),
		FROM_USER(kstrtoul_from_user, unsigned long), FROM_USER(kstrtol_from_user, long),
		FROM_USER(kstrtouint_from_user, unsigned int), FROM_USER(kstrtoint_from_user, int),
		FROM_USER(kstrtou16_from_user, u16), FROM_USER(kstrtos16_from_user, s16),
		FROM_USER(kstrtou8_from_user, u8), FROM_USER(kstrtos8_from_user, s8),
	};
	static char backing[128];
	const char *user = (const char *)USER_TEXT;
	KT_ASSERT_EQ(usermem_map(USER_TEXT, backing, sizeof(backing), ~0ul), 0);

	for (const from_user_case &c : cases) {
		long long v;
		/* zeros then a 5 fill the room exactly; the x behind it is never read */
		memset(backing, 'x', sizeof(backing));
		memset(backing, '0', c.limit - 1);
		backing[c.limit - 1] = '5';
		KT_EXPECT_EQ(c.parse(user, 100, 10, &v), 0);
		KT_EXPECT_EQ(v, 5);
		if (v != 5)
			printk(KERN_ERR "  room %u\n", (unsigned)c.limit);
	}

	/* a short count: only those bytes */
	long long v;
	memcpy(backing, "1234\n", 5);
	KT_EXPECT_EQ(cases[4].parse(user, 3, 10, &v), 0);
	KT_EXPECT_EQ(v, 123);
	KT_EXPECT_EQ(cases[4].parse(user, 5, 0, &v), 0);
	KT_EXPECT_EQ(v, 1234);

	/* a fault inside the count: nothing parsed, the result untouched */
	KT_ASSERT_EQ(usermem_set_fault(USER_TEXT, USER_TEXT + 4), 0);
	KT_EXPECT_EQ(cases[4].parse(user, 5, 10, &v), -EFAULT);
	KT_EXPECT_EQ(v, UNTOUCHED);
	KT_EXPECT_EQ(cases[4].parse(user, 4, 10, &v), 0);
	KT_EXPECT_EQ(v, 1234);
	usermem_reset();
}
