/*
 * Opening and closing CD drives through their nodes: the tray, disc and
 * option cases with the open's result and the tray and door left behind,
 * the door-lock and eject requests against other openers, media-change
 * counting for the block layer and the ioctls, registration's capability
 * pruning, and the /proc/sys/dev/cdrom files.
 */
#include <qarno/capability.h>
#include <qarno/cdrom.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/cdrom/cd_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"

using namespace cdt;

namespace {

/* The caller without CAP_SYS_ADMIN for a scope. */
struct unprivileged {
	// The whole set is saved before the constructor body runs, so the destructor puts back exactly
	// what was there. A scope that starts without the capability also ends without it.
	kernel_cap_t caps = test_cred().cap_effective;
	// Clears one bit in the first 32-bit word, which holds capabilities 0 to 31, and leaves the
	// others alone. A refusal inside the scope therefore comes from this one capability.
	unprivileged() { test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN); }
	~unprivileged() { test_cred().cap_effective = caps; }
};

void data_cd(mmcsim::disc *c) { mmcsim::mixed_cd(c); }
void audio_only(mmcsim::disc *c) { mmcsim::audio_cd(c); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, tray_disc_and_options_decide_the_open)
{
	proct::mounted m;
	enum disc_kind { DATA, AUDIO, NONE };
	static const struct {
		const char *what;
		disc_kind disc;
		bool tray_open;
		// Clear is applied before set, so a bit named in both would end up set.
		unsigned clear, set; /* options changed before the open */
		int flags;
		long result;
		bool tray_after, locked_while_open;
		// Stays 0 where the layer refuses before it reaches the driver's open. The write row
		// expects 1, because that refusal comes after the driver has opened and has to be paired
		// with a release.
		int driver_opens;
	} cases[] = {
		{"closed tray, data", DATA, false, 0, 0, O_RDONLY, 0, false, true, 1},
		{"open tray closes", DATA, true, 0, 0, O_RDONLY, 0, false, true, 1},
		{"open tray, no auto-close", DATA, true, CDO_AUTO_CLOSE, 0, O_RDONLY, -ENOMEDIUM, true, false, 0},
		{"no disc", NONE, false, 0, 0, O_RDONLY, -ENOMEDIUM, false, false, 0},
		{"open tray, empty", NONE, true, 0, 0, O_RDONLY, -ENOMEDIUM, false, false, 0},
		{"audio disc", AUDIO, false, 0, 0, O_RDONLY, 0, false, true, 1},
		{"audio disc, type checked", AUDIO, false, 0, CDO_CHECK_TYPE, O_RDONLY, -EMEDIUMTYPE, false, false, 0},
		{"audio disc, non-blocking", AUDIO, false, 0, CDO_CHECK_TYPE, O_RDONLY | O_NONBLOCK, 0, false, false, 1},
		{"open tray, non-blocking", DATA, true, CDO_AUTO_CLOSE, 0, O_RDONLY | O_NONBLOCK, 0, true, false, 1},
		{"no door lock", DATA, false, CDO_LOCK, 0, O_RDONLY, 0, false, false, 1},
		{"write on a CD-ROM", DATA, false, 0, 0, O_RDWR, -EROFS, false, false, 1},
	};
	for (const auto &c : cases) {
		// Each row gets a fresh drive, so counters, options and tray state start over. A null fill
		// leaves the drive without a disc.
		unit *u = add(0, c.disc == DATA ? data_cd : c.disc == AUDIO ? audio_only : nullptr);
		u->dr.tray_open = c.tray_open;
		u->cdi.options &= ~c.clear;
		u->cdi.options |= c.set;
		// Taken just before the open, so that messages from earlier rows cannot satisfy or spoil
		// the log check below.
		u64 mark = ring_mark();
		long fd = open(u, c.flags);
		size_t len;
		const char *log = ring_text_since(mark, &len);
		// A successful open returns some non-negative descriptor, so all of those are folded to 0
		// before the comparison with the table.
		KT_EXPECT_EQ(fd < 0 ? fd : 0l, c.result);
		KT_EXPECT_EQ(u->dr.tray_open, c.tray_after);
		KT_EXPECT_EQ(u->dr.locked, c.locked_while_open);
		KT_EXPECT_EQ(u->opens, c.driver_opens);
		KT_EXPECT_EQ(u->cdi.use_count, fd < 0 ? 0 : 1);
		/* A refused write open gives the drive back. */
		KT_EXPECT_EQ(u->releases, c.result == -EROFS ? 1 : 0);
		// Checks both directions: the message has to appear for the type refusal and be absent in
		// every other row, including the non-blocking open that has the same option set.
		KT_EXPECT_EQ(strstr(log, "must open device O_NONBLOCK!") != nullptr, c.result == -EMEDIUMTYPE);
		if (fd >= 0) {
			close(fd);
			KT_EXPECT_EQ(u->cdi.use_count, 0);
			KT_EXPECT_FALSE(u->dr.locked);
			KT_EXPECT_EQ(u->releases, 1);
		}
		// Looked at again after the close, since no row sets CDO_AUTO_EJECT and a close must then
		// leave the tray as the open left it.
		KT_EXPECT_EQ(u->dr.tray_open, c.tray_after);
		remove(u);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, the_type_check_message_names_the_process)
{
	proct::mounted m;
	unit *u = add(0, audio_only);
	u->cdi.options |= CDO_CHECK_TYPE;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(open(u), long(-EMEDIUMTYPE));
	size_t len;
	char want[64];
	// The test task does the opening itself, so its own pid is the one expected. With a ten-digit
	// pid the line is 51 characters, which fits in want.
	snprintf(want, sizeof(want), "cdrom: pid %d must open device O_NONBLOCK!\n", task_pid_nr(current));
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), want));
	remove(u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, the_last_close_ejects_with_auto_eject)
{
	proct::mounted m;
	unit *u = add(0, data_cd);
	u->cdi.options |= CDO_AUTO_EJECT;
	long a = open(u), b = open(u);
	KT_ASSERT_GE(b, 0l);
	// Takes the openers from two to one. Unlocking and ejecting belong to the last close, so
	// nothing may move yet.
	close(a);
	KT_EXPECT_FALSE(u->dr.tray_open);
	KT_EXPECT_TRUE(u->dr.locked);
	close(b);
	// The simulated drive refuses to eject behind a locked door, so an open tray here also shows
	// that the unlock came before the eject.
	KT_EXPECT_TRUE(u->dr.tray_open);
	KT_EXPECT_FALSE(u->dr.locked);
	/* A non-blocking open was no data open: its close leaves the tray. */
	u->dr.tray_open = false;
	long nb = open(u, O_RDONLY | O_NONBLOCK);
	close(nb);
	KT_EXPECT_FALSE(u->dr.tray_open);
	remove(u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, a_drive_without_status_opens_without_tray_handling)
{
	proct::mounted m;
	// A copy, so that removing hooks does not change base_ops for the other tests.
	cdrom_device_ops ops = base_ops;
	ops.drive_status = nullptr;
	ops.tray_move = nullptr;
	unit *u = add(0, data_cd, ops);
	// Registration drops the capability bits whose hook is null: the status bit goes with
	// drive_status, and both tray bits go with tray_move.
	KT_EXPECT_EQ(u->ops.capability & (CDC_DRIVE_STATUS | CDC_OPEN_TRAY | CDC_CLOSE_TRAY), 0);
	KT_EXPECT_EQ(u->cdi.options & CDO_AUTO_CLOSE, 0u);
	u->dr.tray_open = true;
	// Forgets the commands sent while the drive was being added, so the counts below cover the
	// open alone.
	u->dr.nlog = 0;
	/* No status asked, no tray moved: the table of contents is what fails. */
	KT_EXPECT_EQ(open(u), long(-ENOMEDIUM));
	// 0x00 is TEST UNIT READY and 0x1b is START STOP UNIT, the commands a status query and a tray
	// move would have sent.
	KT_EXPECT_EQ(mmcsim::count(&u->dr, 0x00), 0);
	KT_EXPECT_EQ(mmcsim::count(&u->dr, 0x1b), 0);
	remove(u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, an_unprivileged_unlock_under_other_openers_changes_nothing)
{
	proct::mounted m;
	unit *u = add(0, data_cd);
	// Two openers are needed, because the refusal below protects the other one from losing its
	// lock.
	long a = open(u), b = open(u);
	KT_ASSERT_GE(b, 0l);
	KT_EXPECT_EQ(ioctl(a, CDROM_LOCKDOOR, 1ul), 0l);
	KT_EXPECT_EQ(u->cdi.keeplocked, 1);
	{
		unprivileged nocap;
		KT_EXPECT_EQ(ioctl(a, CDROM_LOCKDOOR, 0ul), long(-EBUSY));
		/* Refused: still kept locked, so the eject switch stays refused too. */
		KT_EXPECT_EQ(u->cdi.keeplocked, 1);
		KT_EXPECT_TRUE(u->dr.locked);
		// Checks the consequence of the refused unlock: had keeplocked been dropped in spite of
		// the error, this request would no longer be held back.
		KT_EXPECT_EQ(ioctl(a, CDROMEJECT_SW, 1ul), long(-EBUSY));
	}
	/* The drive refuses to eject a locked tray. */
	KT_EXPECT_EQ(ioctl(a, CDROMEJECT, 0ul), long(-EIO));
	KT_EXPECT_FALSE(u->dr.tray_open);
	close(b);
	close(a);
	/* Kept locked through the last close. */
	KT_EXPECT_TRUE(u->dr.locked);
	// A non-blocking open does not lock the door, so the lock found here is still the one kept
	// from before. With no other opener left, the unlock can go through.
	long nb = open(u, O_RDONLY | O_NONBLOCK);
	KT_EXPECT_EQ(ioctl(nb, CDROM_LOCKDOOR, 0ul), 0l);
	KT_EXPECT_FALSE(u->dr.locked);
	// The same request that failed with -EIO above; only the door lock has changed in between.
	KT_EXPECT_EQ(ioctl(nb, CDROMEJECT, 0ul), 0l);
	KT_EXPECT_TRUE(u->dr.tray_open);
	KT_EXPECT_EQ(ioctl(nb, CDROMCLOSETRAY, 0ul), 0l);
	KT_EXPECT_FALSE(u->dr.tray_open);
	close(nb);
	remove(u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, media_changes_reach_each_consumer_once)
{
	proct::mounted m;
	unit *u = add(0, data_cd);
	long fd = open(u);
	KT_ASSERT_GE(fd, 0l);
	// The baseline has to be 0, or the 1 after the insertion would prove nothing.
	KT_EXPECT_EQ(ioctl(fd, CDROM_MEDIA_CHANGED, long(CDSL_CURRENT)), 0l);
	// The very same disc goes back in: the insertion counts as a change, whatever the contents.
	mmcsim::insert(&u->dr, &u->disc);
	KT_EXPECT_EQ(ioctl(fd, CDROM_MEDIA_CHANGED, long(CDSL_CURRENT)), 1l);
	KT_EXPECT_EQ(ioctl(fd, CDROM_MEDIA_CHANGED, long(CDSL_CURRENT)), 0l);
	/* The block layer's poll finds the next change first; the ioctls still see it. */
	mmcsim::remove(&u->dr);
	// The poll and the ioctls each have a pending change of their own. One removal gives the poll
	// its event and then 0, and after that gives the ioctl 1 and then 0; neither uses up the
	// other's.
	KT_EXPECT_EQ(cdrom_check_events(&u->cdi, DISK_EVENT_MEDIA_CHANGE), DISK_EVENT_MEDIA_CHANGE);
	KT_EXPECT_EQ(cdrom_check_events(&u->cdi, DISK_EVENT_MEDIA_CHANGE), 0u);
	KT_EXPECT_EQ(ioctl(fd, CDROM_MEDIA_CHANGED, long(CDSL_CURRENT)), 1l);
	KT_EXPECT_EQ(ioctl(fd, CDROM_MEDIA_CHANGED, long(CDSL_CURRENT)), 0l);
	close(fd);
	remove(u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, registration_prunes_capabilities_and_sets_options)
{
	proct::mounted m;
	// Claims every capability but supplies only the two hooks that registration insists on, so the
	// bits that need another hook have to go.
	cdrom_device_ops none = {.open = drv_open, .release = drv_release, .capability = ALL_CAPS};
	unit *u = add(1, data_cd, none);
	// An exact comparison, so it catches a bit wrongly kept as well as one wrongly dropped. Tray,
	// lock and drive-status bits are gone along with their hooks.
	KT_EXPECT_EQ(u->ops.capability, CDC_PLAY_AUDIO | CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DVD_RAM |
						CDC_MRW | CDC_MRW_W | CDC_RAM);
	/* No tray to move: the lock option is set regardless of the lock capability. */
	KT_EXPECT_EQ(u->cdi.options, unsigned(CDO_USE_FFLAGS | CDO_LOCK));
	KT_EXPECT_EQ(u->cdi.cdda_method, CDDA_BPC_FULL);
	/* The failing packet hook stands in. */
	request_sense sense;
	packet_command cgc;
	init_cdrom_command(&cgc, nullptr, 0, CGC_DATA_NONE);
	cgc.sense = &sense;
	// The driver left this hook null; registration fills it in, so the layer can call it without a
	// check.
	KT_EXPECT_EQ(u->ops.generic_packet(&u->cdi, &cgc), -EIO);
	KT_EXPECT_EQ(cgc.stat, -EIO);
	// Sense key 5 with code 0x20 is what a SCSI device answers to a command it does not know, so
	// callers can treat a drive without packets like one that rejects the command.
	KT_EXPECT_EQ(int(sense.sense_key), 5);
	KT_EXPECT_EQ(int(sense.asc), 0x20);
	remove(u);
	// Has no release hook, which is enough for registration to refuse it.
	cdrom_device_ops broken = {.open = drv_open};
	cdrom_device_info cdi;
	memset(&cdi, 0, sizeof(cdi));
	cdi.ops = &broken;
	KT_EXPECT_EQ(register_cdrom(&cdi), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, option_requests_need_their_capabilities)
{
	proct::mounted m;
	cdrom_device_ops ops = base_ops;
	ops.tray_move = nullptr;
	unit *u = add(0, data_cd, ops);
	long fd = open(u);
	KT_ASSERT_GE(fd, 0l);
	// Setting no bits changes nothing and returns the current options, which makes it the way to
	// read them.
	long opts = ioctl(fd, CDROM_SET_OPTIONS, 0ul);
	KT_EXPECT_EQ(opts, long(CDO_USE_FFLAGS | CDO_LOCK));
	KT_EXPECT_EQ(ioctl(fd, CDROM_SET_OPTIONS, (unsigned long)(CDO_AUTO_CLOSE)), long(-ENOSYS));
	// Reads the options back to show that the refused request left no bit behind.
	KT_EXPECT_EQ(ioctl(fd, CDROM_SET_OPTIONS, 0ul), opts);
	KT_EXPECT_EQ(ioctl(fd, CDROM_SET_OPTIONS, (unsigned long)(CDO_CHECK_TYPE)), opts | CDO_CHECK_TYPE);
	// Clearing returns what remains: of the three options set by now, only CDO_USE_FFLAGS is left.
	KT_EXPECT_EQ(ioctl(fd, CDROM_CLEAR_OPTIONS, (unsigned long)(CDO_LOCK | CDO_CHECK_TYPE)), long(CDO_USE_FFLAGS));
	KT_EXPECT_EQ(ioctl(fd, CDROMEJECT_SW, 1ul), long(-ENOSYS));
	KT_EXPECT_EQ(ioctl(fd, CDROM_SELECT_SPEED, 8ul), 0l);
	// The request counts in multiples of single speed, and the drive is told 177 for each: 8 gives
	// 1416.
	KT_EXPECT_EQ(u->dr.set_speed, 8 * 177);
	// What is reported is the driver's claim less the bits masked for this particular drive.
	KT_EXPECT_EQ(ioctl(fd, CDROM_GET_CAPABILITY, 0ul), long(u->ops.capability & ~u->cdi.mask));
	// A drive that is no changer counts as having one slot, yet selecting even slot 0 is refused,
	// since the capability is missing.
	KT_EXPECT_EQ(ioctl(fd, CDROM_CHANGER_NSLOTS, 0ul), 1l);
	KT_EXPECT_EQ(ioctl(fd, CDROM_SELECT_DISC, 0ul), long(-ENOSYS));
	KT_EXPECT_EQ(ioctl(fd, CDROM_RESET, 0ul), long(-ENOSYS));
	KT_EXPECT_EQ(ioctl(fd, CDROMREADALL, 0ul), long(-ENOSYS));
	{
		unprivileged nocap;
		KT_EXPECT_EQ(ioctl(fd, CDROM_DEBUG, 1ul), long(-EACCES));
	}
	close(fd);
	remove(u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, the_info_file_has_a_column_per_drive)
{
	proct::mounted m;
	unit *a = add(0, data_cd);
	cdrom_device_ops ops = base_ops;
	ops.lock_door = nullptr;
	// Without packets the drive cannot be asked what it supports, so sr1 keeps all that base_ops
	// claims, while the columns of sr0 are cut down by its answers.
	ops.generic_packet = nullptr;
	unit *b = add(1, nullptr, ops);
	// Set by hand so that the two speed columns differ and a swapped order would show.
	b->cdi.speed = 4;
	static char buf[1200];
	long n = proct::read_file("/proc/sys/dev/cdrom/info", buf, sizeof(buf));
	KT_ASSERT_GT(n, 0l);
	// The info text is cut at 1000 bytes, so the terminator falls inside the 1200-byte buffer.
	buf[n] = '\0';
	/* The newest drive first; sr0 reads 24x CD-R/RW and DVD and writes CD-R/RW, sr1 has no packets. */
	KT_EXPECT_STREQ(buf, "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n"
			     "\ndrive name:\t\tsr1\tsr0"
			     "\ndrive speed:\t\t4\t24"
			     "\ndrive # of slots:\t1\t1"
			     "\nCan close tray:\t\t1\t1"
			     "\nCan open tray:\t\t1\t1"
			     "\nCan lock tray:\t\t0\t1"
			     "\nCan change speed:\t1\t1"
			     "\nCan select disk:\t0\t0"
			     "\nCan read multisession:\t1\t1"
			     "\nCan read MCN:\t\t0\t0"
			     "\nReports media changed:\t1\t1"
			     "\nCan play audio:\t\t1\t1"
			     "\nCan write CD-R:\t\t1\t1"
			     "\nCan write CD-RW:\t1\t1"
			     "\nCan read DVD:\t\t1\t1"
			     "\nCan write DVD-R:\t1\t0"
			     "\nCan write DVD-RAM:\t1\t0"
			     "\nCan read MRW:\t\t1\t0"
			     "\nCan write MRW:\t\t1\t0"
			     "\nCan write RAM:\t\t1\t0"
			     "\n\n\n");
	remove(b);
	remove(a);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, option_files_set_every_drive)
{
	proct::mounted m;
	unit *u = add(0, data_cd);
	char buf[16];
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/dev/cdrom/autoclose", "0\n"), 2l);
	KT_EXPECT_EQ(u->cdi.options & CDO_AUTO_CLOSE, 0u);
	// A value other than 1 also switches the option on, and the file then reads back the 5 as
	// written, not reduced to 1.
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/dev/cdrom/autoclose", "5\n"), 2l);
	KT_EXPECT_EQ(u->cdi.options & CDO_AUTO_CLOSE, unsigned(CDO_AUTO_CLOSE));
	long n = proct::read_file("/proc/sys/dev/cdrom/autoclose", buf, sizeof(buf));
	KT_ASSERT_GT(n, 0l);
	buf[n] = '\0';
	KT_EXPECT_STREQ(buf, "5\n");
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/dev/cdrom/check_media", "1\n"), 2l);
	KT_EXPECT_EQ(u->cdi.options & CDO_CHECK_TYPE, unsigned(CDO_CHECK_TYPE));
	/* New drives take the options too. */
	unit *v = add(1, data_cd);
	// This drive was registered after the write, so the option can only come from the remembered
	// setting, not from the update of existing drives.
	KT_EXPECT_EQ(v->cdi.options & CDO_CHECK_TYPE, unsigned(CDO_CHECK_TYPE));
	KT_EXPECT_EQ(sysfst::write_file("/proc/sys/dev/cdrom/check_media", "0\n"), 2l);
	// The two option words are combined, so the result is 0 only if both drives lost the bit.
	KT_EXPECT_EQ((u->cdi.options | v->cdi.options) & CDO_CHECK_TYPE, 0u);
	remove(v);
	remove(u);
}

namespace {

// Keeps its value until a test changes it, unlike a drive event that is used up when read. The
// test has to lower it again itself.
int changed_answer;
int old_media_changed(cdrom_device_info *, int) { return changed_answer; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, a_drive_without_events_keeps_a_change_for_each_consumer)
{
	proct::mounted m;
	cdrom_device_ops ops = base_ops;
	ops.check_events = nullptr;
	ops.media_changed = old_media_changed;
	// Reset here because the variable outlives a single run of the test.
	changed_answer = 0;
	unit *u = add(0, data_cd, ops);
	long fd = open(u, O_RDONLY | O_NONBLOCK);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(cdrom_media_changed(&u->cdi), 0);
	changed_answer = 1;
	// Marks the old disc as written: the change has to clear the mark, or the last close could try
	// to finalise a disc nobody wrote to.
	u->cdi.media_written = 1;
	KT_EXPECT_EQ(cdrom_media_changed(&u->cdi), 1);
	KT_EXPECT_EQ(int(u->cdi.media_written), 0);
	// With the hook back at 0, the 1 that the ioctl still reports below can only come from the
	// flag remembered earlier.
	changed_answer = 0;
	KT_EXPECT_EQ(cdrom_media_changed(&u->cdi), 0);
	/* The ioctls' flag was set by the same change and is theirs to clear. */
	KT_EXPECT_EQ(ioctl(fd, CDROM_MEDIA_CHANGED, long(CDSL_CURRENT)), 1l);
	KT_EXPECT_EQ(ioctl(fd, CDROM_MEDIA_CHANGED, long(CDSL_CURRENT)), 0l);
	close(fd);
	remove(u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_open, an_info_text_that_does_not_fit_is_cut)
{
	proct::mounted m;
	// Static, because forty drive records are too much for a kernel stack. They keep their
	// contents between runs, so ops is assigned and each record cleared anew.
	static cdrom_device_ops ops;
	static cdrom_device_info drives[40];
	ops = {.open = drv_open, .release = drv_release};
	// Forty drives are plenty to overflow: each name takes 8 bytes with its tab, so heading and
	// name row use 381 of the 1000, and each of the 19 rows after that needs over 80.
	for (int i = 0; i < 40; i++) {
		memset(&drives[i], 0, sizeof(drives[i]));
		drives[i].ops = &ops;
		snprintf(drives[i].name, sizeof(drives[i].name), "drive%02d", i);
		KT_ASSERT_EQ(register_cdrom(&drives[i]), 0);
	}
	static char buf[1200];
	u64 mark = ring_mark();
	long n = proct::read_file("/proc/sys/dev/cdrom/info", buf, sizeof(buf));
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "cdrom: info buffer too small\n"));
	/* What fits of the 1000 bytes, and the string handler's newline. */
	KT_EXPECT_EQ(n, 1000l);
	// Cuts after two names: 48 bytes of heading line, 13 of row label, then two times 8 for a tab
	// and a name make 77.
	buf[77] = '\0';
	KT_EXPECT_STREQ(buf, "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\tdrive39\tdrive38");
	// The records are static and cleared on the next run, so none may stay registered past this
	// test.
	for (int i = 0; i < 40; i++)
		unregister_cdrom(&drives[i]);
}

// Needs neither a drive nor /proc, so unlike the others it is not tied to the mounts stage.
KTEST(cdrom_open, a_drive_driver_links_against_the_layer)
{
	// Only symbols listed here are checked, so a call newly offered to drivers needs an entry of
	// its own.
	static const offered_symbol calls[] = {
		OFFERED(register_cdrom), OFFERED(unregister_cdrom), OFFERED(cdrom_open), OFFERED(cdrom_release),
		OFFERED(cdrom_ioctl), OFFERED(cdrom_check_events), OFFERED(cdrom_media_changed),
		OFFERED(cdrom_number_of_slots), OFFERED(init_cdrom_command), OFFERED(cdrom_mode_sense),
		OFFERED(cdrom_mode_select), OFFERED(cdrom_get_media_event), OFFERED(cdrom_get_last_written),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
