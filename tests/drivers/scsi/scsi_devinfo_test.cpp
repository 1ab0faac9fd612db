/*
 * The quirk list: lookups of INQUIRY fields against the built-in table
 * and text entries, keyed lists, and /proc/scsi/device_info.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_devinfo.h>
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"

// The flags given to a device that no entry matches. It is global, so a test that changes it has
// to set it back to 0 for the lookups that expect 0.
extern int scsi_default_dev_flags;

namespace {

/* Fields as INQUIRY gives them: padded with spaces to 8 and 16 bytes. */
unsigned flags_of(const char *vendor, const char *model)
{
	// The fields hold no NUL: strnlen cuts longer names at the field width, and the spaces set
	// first fill up shorter ones. Without a device there is no flag word of its own, so a miss
	// ends at the default word.
	unsigned char v[8], m[16];
	memset(v, ' ', sizeof(v));
	memset(m, ' ', sizeof(m));
	memcpy(v, vendor, strnlen(vendor, 8));
	memcpy(m, model, strnlen(model, 16));
	return scsi_get_device_flags(nullptr, v, m);
}

// Shared by the tests that read files, and static because 16 KiB is too much for a kernel stack.
char text[16384];

bool starts_with(const char *s, const char *prefix) { return !strncmp(s, prefix, strlen(prefix)); }

} // namespace

KTEST(scsi_devinfo, built_in_lookups)
{
	// An entry has to be a prefix of the field, not the other way round: 'ZIP' matches "ZIP 100",
	// but the vendor "IOMEG" is shorter than 'IOMEGA' and finds nothing.
	struct {
		const char *vendor, *model;
		unsigned flags;
	} const cases[] = {
		{"  IOMEGA", "ZIP 100", 0x21},           /* leading spaces skipped, prefix match */
		{"ACME", "Scanner 3000", 0x1},           /* empty vendor matches any */
		{"Promise", "anything at all", 0x40},    /* empty model matches any */
		{"TEXEL", "CD-ROM", 0x1},                /* the earlier record wins */
		{"HITACHI", "OPEN-V", 0x20000},
		{"Generic", "USB SD Reader", 0x402},
		{"iomega", "jaz 1GB", 0x21},
		{"IOMEGA", "Io20S         *F", 0x8},
		{"TOSHIBA", "CD-ROM XM-6201", 0x100},
		{"COMPAQ", "MSA1000 VOLUME", 0x1040},
		{"QARNO", "SIM DISK", 0},
		{"IOMEG", "ZIP 100", 0},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(flags_of(c.vendor, c.model), c.flags);
	/* Nothing matches: the device's own word when it has one, else the default word. */
	scsi_default_dev_flags = 0x4000;
	KT_EXPECT_EQ(flags_of("QARNO", "SIM DISK"), 0x4000u);
	static scsi_device sdev = {};
	// Three sources in order: a matching entry wins over the device's word, as the 0x21 for IOMEGA
	// shows, and a device word of 0 counts as none and falls through to the default.
	sdev.sdev_bflags = BLIST_NO_TAGS;
	const unsigned char v[] = "QARNO   ", m[] = "SIM DISK        ", zip[] = "ZIP 100         ";
	KT_EXPECT_EQ(scsi_get_device_flags(&sdev, v, m), BLIST_NO_TAGS);
	KT_EXPECT_EQ(scsi_get_device_flags(&sdev, reinterpret_cast<const unsigned char *>("IOMEGA  "), zip), 0x21u);
	sdev.sdev_bflags = 0;
	KT_EXPECT_EQ(scsi_get_device_flags(&sdev, v, m), 0x4000u);
	scsi_default_dev_flags = 0;
}

KTEST(scsi_devinfo, text_entries_compare_exactly_and_shadow)
{
	char entry[] = "ACME:Disk9:0x400";
	KT_ASSERT_EQ(scsi_dev_info_list_add_str(entry), 0);
	KT_EXPECT_EQ(flags_of("ACME", "Disk9"), 0x400u);
	// Entries added as text compare the whole padded field. "Disk9X" would match as a prefix but
	// does not here, and a leading space is not skipped either.
	KT_EXPECT_EQ(flags_of("ACME", "Disk9X"), 0u);
	KT_EXPECT_EQ(flags_of(" ACME", "Disk9"), 0u);
	// The quotes are stripped and reading ends at the closing one, so the part after the comma
	// adds nothing. The flags 010 are octal, 8. The new entry goes in front of the older one with
	// the same names and hides it.
	char second[] = "\"ACME:Disk9:010\",ignored:after:1";
	KT_ASSERT_EQ(scsi_dev_info_list_add_str(second), 0);
	KT_EXPECT_EQ(flags_of("ACME", "Disk9"), 010u);
	KT_EXPECT_EQ(flags_of("ignored", "after"), 0u);
	// Deleting takes away the first match, so the first call uncovers 0x400 again, the second
	// removes that too, and the third finds nothing. The names are given padded, as the entries
	// store them. An unknown key, 77, is a different error from a missing entry.
	KT_EXPECT_EQ(scsi_dev_info_list_del_keyed("ACME    ", "Disk9           ", SCSI_DEVINFO_GLOBAL), 0);
	KT_EXPECT_EQ(flags_of("ACME", "Disk9"), 0x400u);
	KT_EXPECT_EQ(scsi_dev_info_list_del_keyed("ACME    ", "Disk9           ", SCSI_DEVINFO_GLOBAL), 0);
	KT_EXPECT_EQ(scsi_dev_info_list_del_keyed("ACME    ", "Disk9           ", SCSI_DEVINFO_GLOBAL), -ENOENT);
	KT_EXPECT_EQ(scsi_dev_info_list_del_keyed("ACME    ", "Disk9           ", 77), -EINVAL);
}

KTEST(scsi_devinfo, keyed_lists)
{
	KT_ASSERT_EQ(scsi_dev_info_add_list(42, "test"), 0);
	KT_EXPECT_EQ(scsi_dev_info_add_list(42, "again"), -EEXIST);
	// The first argument asks for prefix matching, so "SIM" matches "SIM DISK". With 0 the names
	// are padded and compared in full.
	KT_EXPECT_EQ(scsi_dev_info_list_add_keyed(1, "QARNO", "SIM", nullptr, 0x10, 42), 0);
	const unsigned char v[] = "QARNO   ", m[] = "SIM DISK        ";
	KT_EXPECT_EQ(scsi_get_device_flags_keyed(nullptr, v, m, 42), 0x10);
	/* Not in the keyed list: 0, not the default word. */
	const unsigned char other[] = "OTHER   ";
	KT_EXPECT_EQ(scsi_get_device_flags_keyed(nullptr, other, m, 42), 0);
	KT_EXPECT_EQ(scsi_get_device_flags_keyed(nullptr, v, m, 43), -EINVAL);
	KT_EXPECT_EQ(scsi_dev_info_list_add_keyed(0, "A", "B", nullptr, 1, 43), -EINVAL);
	/* Strings longer than the field keep their first bytes and are reported. */
	u64 mark = ring_mark();
	// Too long is not an error: the call returns 0 and the entry works with "LONGVEND" and the
	// model without its final S.
	KT_EXPECT_EQ(scsi_dev_info_list_add_keyed(0, "LONGVENDOR", "A MODEL OF 17 CHS", nullptr, 0x20, 42), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "scsi_strcpy_devinfo: vendor string 'LONGVENDOR' is too long\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "scsi_strcpy_devinfo: model string 'A MODEL OF 17 CHS' is too long\n"));
	const unsigned char lv[] = "LONGVEND", lm[] = "A MODEL OF 17 CH";
	KT_EXPECT_EQ(scsi_get_device_flags_keyed(nullptr, lv, lm, 42), 0x20);
	// Removes the list along with its entries. Another test adds key 42 as well and would get
	// -EEXIST if it stayed.
	KT_EXPECT_EQ(scsi_dev_info_remove_list(42), 0);
	KT_EXPECT_EQ(scsi_dev_info_remove_list(42), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, scsi_devinfo, proc_file_lists_and_takes_entries)
{
	proct::mounted p;
	KT_ASSERT_EQ(p.err, 0l);
	long n = proct::read_file("/proc/scsi/device_info", text, sizeof(text), 100);
	KT_ASSERT_GT(n, 0l);
	KT_EXPECT_TRUE(starts_with(text, "'Aashima' 'IMAGERY 2400SP' 0x1\n'CHINON' 'CD-ROM CDS-431' 0x1\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\n'IOMEGA' 'ZIP' 0x21\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\n'' 'Scanner' 0x1\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\n'COMPAQ' 'ARRAY CONTROLLER' 0x820240\n"));
	// One line for each built-in entry, so the count changes with the table, and also if another
	// test leaves a global entry behind.
	int lines = 0;
	for (const char *c = text; *c; c++)
		lines += *c == '\n';
	KT_EXPECT_EQ(lines, 174);

	/* A text entry goes to the front, padded; a bad one is only reported. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sysfst::write_file("/proc/scsi/device_info", "A:B"), 3l);
	KT_EXPECT_TRUE(ring_logged_since(mark, "scsi_dev_info_list_add_str: bad dev info string 'A' 'B' ''\n"));
	// All 17 bytes are reported as taken, including the newline, which does not disturb the flags.
	KT_EXPECT_EQ(sysfst::write_file("/proc/scsi/device_info", "ACME:Disk9:0x400\n"), 17l);
	KT_EXPECT_EQ(flags_of("ACME", "Disk9"), 0x400u);
	KT_ASSERT_EQ(scsi_dev_info_add_list(42, "test"), 0);
	// Flags given as a string are parsed and used in place of the number after them, so the entry
	// has 0x7 and not 0.
	KT_EXPECT_EQ(scsi_dev_info_list_add_keyed(0, "K", "L", "0x7", 0, 42), 0);
	n = proct::read_file("/proc/scsi/device_info", text, sizeof(text));
	KT_EXPECT_TRUE(starts_with(text, "'ACME    ' 'Disk9           ' 0x400\n'Aashima' "));
	KT_EXPECT_NOT_NULL(strstr(text, "'Traxdata' 'CDR4120' 0x1\n"));
	// Keyed lists come after the global one, with an empty line and the name in brackets before
	// them. The comparison is anchored at the end of the text, so nothing may follow.
	const char *tail = "\n[test]:\n'K       ' 'L               ' 0x7\n";
	KT_EXPECT_STREQ(text + n - strlen(tail), tail);
	scsi_dev_info_remove_list(42);
	scsi_dev_info_list_del_keyed("ACME    ", "Disk9           ", SCSI_DEVINFO_GLOBAL);
}

/* A write is one page of text at most, NUL-terminated within it. */
KTEST_AT(KT_STAGE_MOUNTS, scsi_devinfo, proc_write_limits)
{
	proct::mounted p;
	KT_ASSERT_EQ(p.err, 0l);
	// The write operation is called directly below, to choose the exact length, buffer and
	// position.
	file *f = filp_open("/proc/scsi/device_info", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	static char page[4097];
	memset(page, 0, sizeof(page));
	strcpy(page, "EDGE:PAGE:0x9");
	// 4097 bytes are more than a page. At 4096 there is no room to add a NUL, so the last byte
	// must already be one. At 4095 the NUL still fits, and the space after it is never part of the
	// write.
	struct {
		size_t length;
		char last; /* the page's last byte */
		long want;
	} const cases[] = {
		{4097, 0, -EINVAL},
		{4096, ' ', -EINVAL},
		{4096, 0, 4096},
		{4095, ' ', 4095},
	};
	for (const auto &c : cases) {
		page[4095] = c.last;
		loff_t pos = 0;
		KT_EXPECT_EQ(long(f->f_op->write(f, page, c.length, &pos)), c.want);
	}
	KT_EXPECT_EQ(flags_of("EDGE", "PAGE"), 0x9u);
	loff_t pos = 0;
	KT_EXPECT_EQ(long(f->f_op->write(f, nullptr, 3, &pos)), long(-EINVAL));
	// The old limit is put back before the file is closed, so that just this one write sees the
	// changed one.
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(~0ul); /* no address passes */
	KT_EXPECT_EQ(long(f->f_op->write(f, page, 3, &pos)), long(-EFAULT));
	set_addr_limit(old_limit);
	proct::close(f);
	// Two of the writes above were accepted and each added an entry, so deletion repeats until it
	// reports that none is left.
	while (!scsi_dev_info_list_del_keyed("EDGE    ", "PAGE            ", SCSI_DEVINFO_GLOBAL))
		;
}

/* The default word is a signed parameter: every flag can be given as -1. */
KTEST_AT(KT_STAGE_MOUNTS, scsi_devinfo, default_flags_parameter)
{
	sysfst::mounted sys;
	KT_ASSERT_EQ(sys.err, 0l);
	const char *param = "/sys/module/scsi_mod/parameters/default_dev_flags";
	KT_EXPECT_EQ(sysfst::mode_of(param), 0644);
	// The file shows the word as signed, but a device without an entry gets it as unsigned flags:
	// -1 becomes 0xffffffff, all 32 bits.
	KT_EXPECT_EQ(sysfst::write_file(param, "-1"), 2l);
	proct::read_file(param, text, sizeof(text));
	KT_EXPECT_STREQ(text, "-1\n");
	KT_EXPECT_EQ(flags_of("QARNO", "SIM DISK"), 0xffffffffu);
	// Back to 0, which lookups in the other tests expect for an unknown device.
	KT_EXPECT_EQ(sysfst::write_file(param, "0"), 1l);
	KT_EXPECT_EQ(flags_of("QARNO", "SIM DISK"), 0u);
}
