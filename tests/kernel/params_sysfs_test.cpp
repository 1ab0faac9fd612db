/* /sys/module: the built-in parameters' files, named without their module, read and written through their types. */
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include "tests/fs/sysfs/sysfs_fixture.h"

using namespace sysfst;

extern int panic_timeout;

KTEST_AT(KT_STAGE_MOUNTS, kernel_params_sysfs, built_in_parameters_are_files_of_their_module)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	KT_ASSERT_NOT_NULL(module_kset);
	char text[64];
	listing l;
	KT_EXPECT_STREQ(list("/sys/module/kernel/parameters", l), ".@0:4 ..@1:4 nousb@313248078:8 panic@315113469:8 pause_on_oops@542291969:8 initcall_debug@1287914347:8 consoleblank@1881303339:8");
	int old = panic_timeout;
	panic_timeout = 7;
	KT_EXPECT_EQ(read_file("/sys/module/kernel/parameters/panic", text, sizeof(text)), 2l);
	KT_EXPECT_STREQ(text, "7\n");
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/sys/module/kernel/parameters/panic", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0644));
	KT_EXPECT_EQ(vfs_stat("/sys/module/kernel/parameters/initcall_debug", &st), 0);
	KT_ASSERT_EQ(vfs_stat("/sys/module/kernel/uevent", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0200));

	file *f = filp_open("/sys/module/kernel/parameters/panic", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(f, "12\n", 3, &pos), 3l);
	KT_EXPECT_EQ(panic_timeout, 12);
	pos = 0;
	KT_EXPECT_EQ(vfs_write(f, "x", 1, &pos), long(-EINVAL));
	close(f);
	panic_timeout = old;

	/* "printk.time": the module is the part before the dot. */
	KT_EXPECT_EQ(read_file("/sys/module/printk/parameters/time", text, sizeof(text)), 2l);
	KT_EXPECT_TRUE(!strcmp(text, "Y\n") || !strcmp(text, "N\n"));
	KT_EXPECT_EQ(vfs_stat("/sys/module/printk/parameters/console_suspend", &st), 0);
	KT_EXPECT_EQ(vfs_stat("/sys/module/printk/parameters/ignore_loglevel", &st), 0);
	/* A parameter without a file mode has none, nor does its module get a directory for it. */
	KT_EXPECT_EQ(vfs_stat("/sys/module/rcupdate", &st), -ENOENT);
}

/* The versions built-in modules declare: a read-only "version" in each one's directory; no other module has one. */
KTEST_AT(KT_STAGE_MOUNTS, kernel_params_sysfs, built_in_versions_are_files_of_their_module)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const struct {
		const char *path, *text;
	} cases[] = {
		{ "/sys/module/ubifs/version", "1\n" },    { "/sys/module/xz_dec/version", "1.0\n" },
		{ "/sys/module/sg/version", "3.5.34\n" },  { "/sys/module/libata/version", "3.00\n" },
		{ "/sys/module/zd1201/version", "0.15\n" }, { "/sys/module/uinput/version", "0.3\n" },
		{ "/sys/module/tcp_cubic/version", "2.3\n" },
	};
	char text[16];
	kstat st;
	for (const auto &c : cases) {
		KT_EXPECT_EQ(read_file(c.path, text, sizeof(text)), long(strlen(c.text)));
		KT_EXPECT_STREQ(text, c.text);
		KT_EXPECT_EQ(vfs_stat(c.path, &st), 0);
		KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0444));
	}
	listing l;
	KT_EXPECT_STREQ(list("/sys/module/eeprom_93cx6", l), ".@0:4 ..@1:4 version@1471360745:8 uevent@1472641949:8");
	KT_EXPECT_EQ(vfs_stat("/sys/module/kernel/version", &st), -ENOENT);
	KT_EXPECT_EQ(vfs_stat("/sys/module/printk/version", &st), -ENOENT);
}
