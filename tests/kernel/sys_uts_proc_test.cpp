/*
 * The name fields as files of /proc/sys/kernel: read as a line each, the
 * host and domain name writable, the others not.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/utsname.h>
#include "tests/fs/proc/proc_fixture.h"

// Mounts proc, reads five name files and compares each with its line, newline included. Writing
// "settop\n" takes all 7 bytes but stores the 6 letters without the newline, while ostype refuses
// even to open for writing. The write renames the running system, so the whole name record is
// saved first and put back last.
KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_uts_proc, name_files_read_and_write)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	new_utsname saved = init_uts_ns.name;
	char buf[80];
	const char *files[5][2] = {
		{ "/proc/sys/kernel/ostype", "Qarno\n" },
		{ "/proc/sys/kernel/osrelease", "3.9.6\n" },
		{ "/proc/sys/kernel/version", "#1 Thu Sep 4 14:20:49 UTC 2014\n" },
		{ "/proc/sys/kernel/hostname", "(none)\n" },
		{ "/proc/sys/kernel/domainname", "(none)\n" },
	};
	for (auto &f : files) {
		KT_EXPECT_EQ(proct::read_file(f[0], buf, sizeof(buf)), (long)strlen(f[1]));
		KT_EXPECT_STREQ(buf, f[1]);
	}
	file *w = filp_open("/proc/sys/kernel/hostname", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(w));
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(w, "settop\n", 7, &pos), 7);
	proct::close(w);
	KT_EXPECT_STREQ(init_uts_ns.name.nodename, "settop");
	file *ro = filp_open("/proc/sys/kernel/ostype", O_WRONLY, 0);
	KT_EXPECT_EQ(PTR_ERR(ro), -EACCES);
	// A refused open gives an error pointer, which must not be closed.
	if (!IS_ERR(ro))
		proct::close(ro);
	init_uts_ns.name = saved;
}
