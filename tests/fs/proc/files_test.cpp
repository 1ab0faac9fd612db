/*
 * The reports other subsystems publish in /proc, read through a mount
 * from process 1: their modes, their text byte for byte where nothing
 * changes it between two reads, and the slab tuning write.
 */
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/vmalloc.h>
#include "proc_fixture.h"

using namespace proct;

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_files, the_reports_are_files_of_their_modes)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const struct {
		const char *name;
		unsigned mode;
		const char *starts; /* the text's first bytes */
	} files[] = {
		{ "/proc/buddyinfo", S_IFREG | 0444, "Node 0, zone " },
		{ "/proc/pagetypeinfo", S_IFREG | 0444, "Page block order: " },
		{ "/proc/vmstat", S_IFREG | 0444, "nr_free_pages " },
		{ "/proc/zoneinfo", S_IFREG | 0444, "Node 0, zone " },
		{ "/proc/slabinfo", S_IFREG | 0400, "slabinfo - version: 2.1\n# name " },
		{ "/proc/vmallocinfo", S_IFREG | 0400, "" },
		{ "/proc/filesystems", S_IFREG | 0444, "nodev\tsysfs\nnodev\trootfs\n" },
	};
	static char text[16384];
	for (const auto &f : files) {
		kstat st;
		KT_EXPECT_EQ(vfs_stat(f.name, &st), 0);
		KT_EXPECT_EQ(st.mode, f.mode);
		long n = read_file(f.name, text, sizeof(text), 1000);
		KT_EXPECT_GE(n, long(strlen(f.starts)));
		KT_EXPECT_MEMEQ(text, f.starts, strlen(f.starts));
	}
	/* Texts no read changes, byte for byte, also when read in small pieces. */
	KT_EXPECT_EQ(read_file("/proc/filesystems", text, sizeof(text), 5), 230l);
	KT_EXPECT_STREQ(text, "nodev\tsysfs\nnodev\trootfs\nnodev\tbdev\nnodev\tproc\nnodev\ttmpfs\nnodev\tdevtmpfs\nnodev\tsockfs\nnodev\tpipefs\nnodev\tanon_inodefs\nnodev\trpc_pipefs\nnodev\tdevpts\nnodev\tramfs\n\tvfat\nnodev\tnfs\nnodev\tnfs4\nnodev\tjffs2\nnodev\tmtd_inodefs\nnodev\tubifs\n");
	void *area = vmalloc(3 * 4096);
	KT_ASSERT_NOT_NULL(area);
	static char want[8192];
	size_t len = vmallocinfo_text(want, sizeof(want) - 1);
	want[len] = 0;
	KT_EXPECT_EQ(read_file("/proc/vmallocinfo", text, sizeof(text), 100), long(len));
	KT_EXPECT_STREQ(text, want);
	KT_EXPECT_NOT_NULL(strstr(text, " 16384 ")); /* the area and its guard page */
	vfree(area);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_files, writing_slabinfo_tunes_the_named_cache)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	file *f = filp_open("/proc/slabinfo", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	static const struct {
		const char *text;
		ssize_t result;
	} writes[] = {
		{ "proc_inode_cache 24 6 0", 23 },
		{ "no_such_cache 24 6 0", -EINVAL },
		{ "proc_inode_cache 24", -EINVAL },
	};
	for (const auto &w : writes) {
		loff_t pos = 0;
		KT_EXPECT_EQ(vfs_write(f, w.text, strlen(w.text), &pos), w.result);
	}
	close(f);
	static char text[16384];
	KT_ASSERT_GT(read_file("/proc/slabinfo", text, sizeof(text)), 0l);
	const char *line = strstr(text, "\nproc_inode_cache ");
	KT_ASSERT_NOT_NULL(line);
	KT_EXPECT_NOT_NULL(strstr(line, " : tunables   24    6    0 : slabdata "));
}
