/* A table of formatting cases: the expected text, the format (for the report) and the call. */
#pragma once

#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>

struct fmt_case {
	const char *want;
	const char *format;
	int (*print)(char *buf, size_t size);
};

#define CASE(want, format, ...)                                                    \
	{ want, format, [](char *buf, size_t size) {                               \
		  return snprintf(buf, size, format __VA_OPT__(, ) __VA_ARGS__);   \
	  } }

/* Each case must give exactly its text and return its length. */
template <size_t N> void check_cases(const fmt_case (&cases)[N])
{
	for (const fmt_case &c : cases) {
		char buf[256];
		memset(buf, '#', sizeof(buf));
		int ret = c.print(buf, sizeof(buf));
		KT_EXPECT_STREQ(buf, c.want);
		KT_EXPECT_EQ(ret, (int)strlen(c.want));
		if (strcmp(buf, c.want) != 0 || ret != (int)strlen(c.want))
			printk(KERN_ERR "  in format \"%s\"\n", c.format);
	}
}
