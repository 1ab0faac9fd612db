/*
 * /proc/scsi/sg: the settings files and their writes, the version, and
 * the per-index rows of devices, names and open files.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <qarno/scsi/sg.h>
#include "tests/drivers/scsi/sg_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/test_cred.h"

using sysfst::write_file;

namespace {

const char *text(const char *path)
{
	static char t[2048];
	long n = proct::read_file(path, t, sizeof(t));
	return n < 0 ? "(error)" : t;
}

/* Saves and puts back the driver's settings. */
struct settings {
	int dio = sg_allow_dio, big = sg_big_buff;
	~settings()
	{
		sg_allow_dio = dio;
		sg_big_buff = big;
	}
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg_proc, settings_and_version)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	settings keep;
	KT_EXPECT_STREQ(text("/proc/scsi/sg/version"), "30534\t3.5.34 [20061027]\n");
	KT_EXPECT_STREQ(text("/proc/scsi/sg/device_hdr"), "host\tchan\tid\tlun\ttype\topens\tqdepth\tbusy\tonline\n");
	KT_EXPECT_STREQ(text("/proc/scsi/sg/allow_dio"), "0\n");
	KT_EXPECT_STREQ(text("/proc/scsi/sg/def_reserved_size"), "32768\n");

	KT_EXPECT_EQ(write_file("/proc/scsi/sg/allow_dio", "0x10\n"), 5l);
	KT_EXPECT_STREQ(text("/proc/scsi/sg/allow_dio"), "1\n");
	KT_EXPECT_EQ(write_file("/proc/scsi/sg/def_reserved_size", "2000000"), -ERANGE);
	KT_EXPECT_EQ(write_file("/proc/scsi/sg/def_reserved_size", "0200000"), 7l); /* octal 65536 */
	KT_EXPECT_STREQ(text("/proc/scsi/sg/def_reserved_size"), "65536\n");
	KT_EXPECT_EQ(write_file("/proc/scsi/sg/def_reserved_size", "12x"), -EINVAL);

	cred &c = test_cred();
	kernel_cap_t saved = c.cap_effective;
	c.cap_effective.cap[CAP_SYS_RAWIO / 32] &= ~(1u << (CAP_SYS_RAWIO % 32));
	KT_EXPECT_EQ(write_file("/proc/scsi/sg/allow_dio", "0"), -EACCES);
	c.cap_effective = saved;

	/* The next open of any generic device puts the parameter's size back. */
	simscsi::rig r;
	sgt::unit u(r);
	KT_ASSERT_EQ(u.err, 0);
	file *f = u.open(O_RDWR);
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_STREQ(text("/proc/scsi/sg/def_reserved_size"), "32768\n");
	sgt::close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_sg_proc, rows_per_index)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	/* Files closed before go in the work queue, and their devices with them. */
	flush_scheduled_work();
	KT_EXPECT_STREQ(text("/proc/scsi/sg/devices"), "");
	simscsi::rig r([](sim::scsi_host_config &cfg) {
		cfg.nr_units = 3;
		cfg.units[2] = {sim::SCSI_UNIT_DISK, 2, 0, cfg.units[0].path, 512, 5, false, false};
	});
	sgt::unit a(r, 0), b(r, 1), c(r, 2);
	KT_ASSERT_EQ(a.err | b.err | c.err, 0);
	KT_EXPECT_EQ(c.index, 2);
	b.detach(); /* index 1 detached and gone */

	static char want[512];
	unsigned h = r.m->shost->host_no;
	snprintf(want, sizeof(want), "%u\t0\t0\t0\t0\t1\t2\t0\t1\n-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n%u\t0\t2\t0\t0\t1\t2\t0\t1\n", h, h);
	KT_EXPECT_STREQ(text("/proc/scsi/sg/devices"), want);
	KT_EXPECT_STREQ(text("/proc/scsi/sg/device_strs"),
			"QARNO   \tSIM DISK        \t0001\n<no active device>\nQARNO   \tSIM DISK        \t0001\n");

	/* Index 2 detached while open: its row is of -1 too, and "debug" shows the open file. */
	file *f = c.open(O_RDWR);
	KT_ASSERT_NOT_NULL(f);
	c.detach();
	snprintf(want, sizeof(want), "%u\t0\t0\t0\t0\t1\t2\t0\t1\n-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n", h);
	KT_EXPECT_STREQ(text("/proc/scsi/sg/devices"), want);
	KT_EXPECT_STREQ(text("/proc/scsi/sg/debug"), "max_active_device=3(origin 1)\n def_reserved_size=32768\n"
						    " >>> device=sg2 detached pending close  sg_tablesize=128 excl=0\n"
						    "   FD(1): timeout=60000ms bufflen=32768 (res)sgat=1 low_dma=0\n"
						    "   cmd_q=0 f_packid=0 k_orphan=0 closed=0\n"
						    "     No requests active\n");
	sgt::close(f);
}
