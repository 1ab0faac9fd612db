/* The clock-source choice as user space sees it: /sys/devices/system/clocksource/clocksource0. */
#include <qarno/clocksource.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "tests/fs/sysfs/sysfs_fixture.h"

namespace {

constexpr const char *DIR = "/sys/devices/system/clocksource/clocksource0/";

const char *text_of(const char *name)
{
	static char path[96], buf[256];
	snprintf(path, sizeof(path), "%s%s", DIR, name);
	long n = sysfst::read_file(path, buf, sizeof(buf));
	if (n < 0)
		buf[0] = '\0';
	return buf;
}

/* The file's mode bits, or the lookup's error. */
int mode_of(const char *name)
{
	static char path[96];
	snprintf(path, sizeof(path), "%s%s", DIR, name);
	return sysfst::mode_of(path);
}

long write_to(const char *name, const char *text)
{
	static char path[96];
	snprintf(path, sizeof(path), "%s%s", DIR, name);
	return sysfst::write_file(path, text);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_clocksource_sysfs, the_two_files_show_and_change_the_choice)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	KT_EXPECT_EQ(mode_of("current_clocksource"), 0644);
	KT_EXPECT_EQ(mode_of("available_clocksource"), 0444);

	static char want[256];
	sysfs_show_current_clocksources(want);
	KT_EXPECT_STREQ(text_of("current_clocksource"), want);
	sysfs_show_available_clocksources(want);
	KT_EXPECT_STREQ(text_of("available_clocksource"), want);

	/* A name of 32 bytes is refused; an empty line clears the override and keeps the best source. */
	sysfs_show_current_clocksources(want);
	KT_EXPECT_EQ(write_to("current_clocksource", "0123456789abcdef0123456789abcdef"), -EINVAL);
	KT_EXPECT_EQ(write_to("current_clocksource", "\n"), 1);
	KT_EXPECT_STREQ(text_of("current_clocksource"), want);
	KT_EXPECT_EQ(write_to("available_clocksource", "jiffies\n"), -EACCES);
}
