/*
 * /proc/scsi/scsi (the list and its add and remove commands), a
 * driver's per-host file of the old interface, and
 * /proc/sys/dev/scsi/logging_level.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "tests/drivers/scsi/sim_scsi.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

using simscsi::rig;

namespace {

// Shared by the whole file: each read into text overwrites the last, so a pointer from scsi_text()
// holds its list only until the next read.
char text[4096], want[1024], cmd[96];

const char *scsi_text()
{
	// A failed read yields an empty string instead of the text left by an earlier call.
	if (proct::read_file("/proc/scsi/scsi", text, sizeof(text), 64) < 0)
		text[0] = 0;
	return text;
}

// fmt must take three unsigned values in the order host, id, lun; the channel is written into the
// format itself. The result is the byte count written or a negative errno.
long command(const char *fmt, unsigned host, unsigned id, unsigned lun)
{
	snprintf(cmd, sizeof(cmd), fmt, host, id, lun);
	return sysfst::write_file("/proc/scsi/scsi", cmd);
}

int info_calls, info_inout;
long info_offset;
// A nonzero inout is a write, accepted whole by returning its length. A read gives the line at
// offset 0 and nothing at a later offset, which ends the file.
int sim_proc_info(Scsi_Host *shost, char *buffer, char **, long offset, int length, int inout)
{
	info_calls++;
	info_inout = inout;
	info_offset = offset;
	if (inout)
		return length;
	int n = snprintf(buffer, size_t(length), "host %u says hello\n", shost->host_no);
	return offset ? 0 : n;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, scsi_proc, list_of_attached_units)
{
	proct::mounted p;
	KT_ASSERT_EQ(p.err, 0l);
	/* Without a host the file is empty. */
	KT_EXPECT_STREQ(scsi_text(), "");
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	unsigned h = r.m->shost->host_no;
	snprintf(want, sizeof(want),
		 "Attached devices:\n"
		 "Host: scsi%u Channel: 00 Id: 00 Lun: 00\n"
		 "  Vendor: QARNO    Model: SIM DISK         Rev: 0001\n"
		 "  Type:   Direct-Access                    ANSI  SCSI revision: 05\n"
		 "Host: scsi%u Channel: 00 Id: 01 Lun: 00\n"
		 "  Vendor: QARNO    Model: SIM CD-ROM       Rev: 0001\n"
		 "  Type:   CD-ROM                           ANSI  SCSI revision: 05\n",
		 h, h);
	KT_EXPECT_STREQ(scsi_text(), want);

	/* Levels 3, 2 and 1; a vendor byte below 0x20 prints as a space. */
	scsi_device *disk = r.sdev(0);
	// The revision printed is the level minus one, except that level 1 also prints 01. The
	// trailing "\nHost" matches the CD's entry after the disk's, and keeps plain "01" from
	// matching "01 CCS".
	struct {
		char level;
		const char *line;
	} const levels[] = {
		{3, "ANSI  SCSI revision: 02\nHost"},
		{2, "ANSI  SCSI revision: 01 CCS\nHost"},
		{1, "ANSI  SCSI revision: 01\nHost"},
	};
	char saved_level = disk->scsi_level;
	for (const auto &l : levels) {
		disk->scsi_level = l.level;
		KT_EXPECT_NOT_NULL(strstr(scsi_text(), l.line));
	}
	disk->scsi_level = saved_level;
	// Byte 9 is the second vendor character, the A of QARNO, as the vendor field starts at byte 8
	// of the INQUIRY data.
	disk->inquiry[9] = 0x09;
	KT_EXPECT_NOT_NULL(strstr(scsi_text(), "  Vendor: Q RNO    Model: SIM DISK "));
	disk->inquiry[9] = 'A';
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_proc, add_and_remove_single_device)
{
	proct::mounted p;
	KT_ASSERT_EQ(p.err, 0l);
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	unsigned h = shost->host_no;
	// 33 is the whole command's length with a one-digit host number: 25 characters up to the end
	// of the command name, then 8 for four numbers with their spaces. The shorter add command
	// gives 30.
	KT_EXPECT_EQ(command("scsi remove-single-device %u 0 %u %u", h, 1, 0), 33l);
	KT_EXPECT_NULL(scsi_device_lookup(shost, 0, 1, 0));
	KT_EXPECT_NULL(strstr(scsi_text(), "Id: 01"));
	KT_EXPECT_EQ(command("scsi remove-single-device %u 0 %u %u", h, 1, 0), -ENXIO);
	KT_EXPECT_EQ(command("scsi remove-single-device %u 0 %u %u", h + 7, 0, 0), -ENXIO);
	KT_EXPECT_EQ(command("scsi add-single-device %u 0 %u %u", h + 7, 1, 0), -ENXIO);
	KT_EXPECT_EQ(command("scsi add-single-device %u 0 %u %u", h, 1, 0), 30l);
	scsi_device *cd = scsi_device_lookup(shost, 0, 1, 0);
	KT_ASSERT_NOT_NULL(cd);
	// The model's unit is pointed at the device added again; the reference taken by the lookup is
	// dropped right after.
	r.unit(1)->sdev = cd;
	scsi_device_put(cd);
	KT_EXPECT_NOT_NULL(strstr(scsi_text(), "Id: 01 Lun: 00\n  Vendor: QARNO    Model: SIM CD-ROM"));
	/* Nothing answers at LUN 1: no unit, but the command itself succeeds. */
	KT_EXPECT_EQ(command("scsi add-single-device %u 0 %u %u", h, 0, 1), 30l);
	KT_EXPECT_NULL(scsi_device_lookup(shost, 0, 0, 1));
	KT_EXPECT_EQ(sysfst::write_file("/proc/scsi/scsi", "scsi frobnicate 0 0 0 0"), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_proc, a_command_without_numbers_reads_nothing_past_its_end)
{
	proct::mounted p;
	KT_ASSERT_EQ(p.err, 0l);
	rig r;
	KT_ASSERT_NOT_NULL(r.m);
	Scsi_Host *shost = r.m->shost;
	unsigned h = shost->host_no;
	// With the CD gone, an add that read the hidden numbers would bring it back, which the last
	// lookup would show.
	KT_EXPECT_EQ(command("scsi remove-single-device %u 0 %u %u", h, 1, 0), 33l);
	KT_ASSERT_NULL(scsi_device_lookup(shost, 0, 1, 0));
	/* A whole page whose command ends at its terminator; the numbers of the CD lie behind it. */
	memset(text, 0, sizeof(text));
	strcpy(text, "scsi add-single-device");
	// The command fills bytes 0 to 21 and its terminator is byte 22, so the numbers start at 23,
	// where a parser stepping over the terminator would land.
	snprintf(text + 23, 32, "%u 0 1 0", h);
	file *f = filp_open("/proc/scsi/scsi", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	long n = vfs_write(f, text, sizeof(text), &pos);
	proct::close(f);
	/* The missing numbers are zero: host 0's unit 0:0:0, whatever host 0 is. */
	KT_EXPECT_TRUE(n == long(sizeof(text)) || n == -ENXIO);
	KT_EXPECT_NULL(scsi_device_lookup(shost, 0, 1, 0));
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_proc, per_host_file_of_the_old_interface)
{
	proct::mounted p;
	KT_ASSERT_EQ(p.err, 0l);
	rig first;
	KT_ASSERT_NOT_NULL(first.m);
	// The template is shared by the rigs' hosts. The hook is set after the first host was added,
	// so only the second gets a file, and the directory goes with it while the first still exists.
	scsi_host_template *sht = first.m->shost->hostt;
	sht->proc_info = sim_proc_info;
	{
		rig r;
		KT_ASSERT_NOT_NULL(r.m);
		unsigned h = r.m->shost->host_no;
		char path[48], hello[48];
		snprintf(path, sizeof(path), "/proc/scsi/scsi_sim/%u", h);
		snprintf(hello, sizeof(hello), "host %u says hello\n", h);
		KT_EXPECT_EQ(sysfst::mode_of(path), 0644);
		proct::read_file(path, text, sizeof(text));
		KT_EXPECT_STREQ(text, hello);
		KT_EXPECT_EQ(info_inout, 0);
		// Static storage starts zeroed, so byte 4000 stays the terminator of a 4000-character
		// string.
		static char big[4001];
		memset(big, 'x', 4000);
		KT_EXPECT_EQ(sysfst::write_file(path, big), -EOVERFLOW);
		KT_EXPECT_EQ(sysfst::write_file(path, "abc"), 3l);
		KT_EXPECT_EQ(info_inout, 1);
		KT_EXPECT_EQ(info_offset, 0l);
	}
	/* The last host of the template took its directory with it. */
	KT_EXPECT_EQ(sysfst::mode_of("/proc/scsi/scsi_sim"), -ENOENT);
	// The template outlives this test, so a hook left set would give later hosts a file too.
	sht->proc_info = nullptr;
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_proc, logging_level)
{
	proct::mounted p;
	KT_ASSERT_EQ(p.err, 0l);
	KT_EXPECT_EQ(sysfst::mode_of("/proc/sys/dev/scsi/logging_level"), 0644);
	proct::read_file("/proc/sys/dev/scsi/logging_level", text, sizeof(text));
	KT_EXPECT_STREQ(text, "0\n");
	// The count returned includes the newline: four digits and one more make 5.
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/dev/scsi/logging_level", "4131\n"), 5l);
	KT_EXPECT_EQ(scsi_logging_level, 4131);
	/* A signed value, the same through the sysctl and the module parameter. */
	sysfst::mounted sys;
	KT_ASSERT_EQ(sys.err, 0l);
	const char *param = "/sys/module/scsi_mod/parameters/scsi_logging_level";
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/dev/scsi/logging_level", "-1\n"), 3l);
	proct::read_file(param, text, sizeof(text));
	KT_EXPECT_STREQ(text, "-1\n");
	KT_EXPECT_EQ(sysfst::write_file(param, "-2"), 2l);
	proct::read_file("/proc/sys/dev/scsi/logging_level", text, sizeof(text));
	KT_EXPECT_STREQ(text, "-2\n");
	// The variable outlives both mounts, and this test expects to read 0 at its start.
	scsi_logging_level = 0;
}
