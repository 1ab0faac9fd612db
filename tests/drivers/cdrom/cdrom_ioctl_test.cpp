/*
 * The CD-ROM requests through an open node, against the simulated drive's
 * disc: the table of contents in both address forms, sessions, the
 * sub-channel, disc and drive status, volume through the audio page, the
 * play requests' command bytes and the packet command.
 */
#include <qarno/cdrom.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/cdrom/cd_fixture.h"
#include "drivers/cdrom/cdrom_internal.h"
#include "tests/ktest/log_text.h"

using namespace cdt;

namespace {

void data_cd(mmcsim::disc *c) { mmcsim::mixed_cd(c); }

/* A two-session disc: the last session's first track 2 at LBA 2000. */
void two_sessions(mmcsim::disc *c)
{
	mmcsim::mixed_cd(c);
	c->tracks[1] = {CDROM_DATA_TRACK, 2000};
	c->sessions = 2;
	c->last_session_track = 2;
	c->last_session_lba = 2000;
}

struct opened {
	proct::mounted m;
	unit *u;
	long fd;
	explicit opened(void (*fill)(mmcsim::disc *), int flags = O_RDONLY) : u(add(0, fill)), fd(open(u, flags)) {}
	~opened()
	{
		if (fd >= 0)
			close(fd);
		remove(u);
	}
};

cdrom_tocentry entry(long fd, u8 track, u8 format, long *ret)
{
	cdrom_tocentry e;
	memset(&e, 0xee, sizeof(e));
	e.cdte_track = track;
	e.cdte_format = format;
	*ret = ioctl(fd, CDROMREADTOCENTRY, &e);
	return e;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, cdrom_ioctl, the_table_of_contents_in_lba_and_msf)
{
	opened o(data_cd);
	KT_ASSERT_GE(o.fd, 0l);
	cdrom_tochdr h = {9, 9};
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADTOCHDR, &h), 0l);
	KT_EXPECT_EQ(int(h.cdth_trk0), 1);
	KT_EXPECT_EQ(int(h.cdth_trk1), 2);
	static const struct {
		u8 track, format;
		int lba;          /* for CDROM_LBA */
		u8 m, s, f;       /* for CDROM_MSF */
		u8 ctrl;
	} cases[] = {
		{1, CDROM_LBA, 0, 0, 0, 0, CDROM_DATA_TRACK},
		{1, CDROM_MSF, 0, 0, 2, 0, CDROM_DATA_TRACK},
		{2, CDROM_LBA, 1000, 0, 0, 0, 0},
		{2, CDROM_MSF, 0, 0, 15, 25, 0},
		{CDROM_LEADOUT, CDROM_LBA, 3000, 0, 0, 0, 0},
		{CDROM_LEADOUT, CDROM_MSF, 0, 0, 42, 0, 0},
	};
	for (const auto &c : cases) {
		long ret;
		cdrom_tocentry e = entry(o.fd, c.track, c.format, &ret);
		KT_EXPECT_EQ(ret, 0l);
		KT_EXPECT_EQ(int(e.cdte_track), int(c.track));
		KT_EXPECT_EQ(int(e.cdte_format), int(c.format));
		KT_EXPECT_EQ(int(e.cdte_ctrl), int(c.ctrl));
		KT_EXPECT_EQ(int(e.cdte_adr), 1);
		if (c.format == CDROM_LBA) {
			KT_EXPECT_EQ(e.cdte_addr.lba, c.lba);
		} else {
			KT_EXPECT_EQ(int(e.cdte_addr.msf.minute), int(c.m));
			KT_EXPECT_EQ(int(e.cdte_addr.msf.second), int(c.s));
			KT_EXPECT_EQ(int(e.cdte_addr.msf.frame), int(c.f));
		}
	}
	long ret;
	entry(o.fd, 1, 3, &ret);
	KT_EXPECT_EQ(ret, long(-EINVAL));
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADTOCENTRY, reinterpret_cast<void *>(16)), long(-EFAULT));
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_ioctl, the_last_session_in_both_forms)
{
	opened o(two_sessions);
	KT_ASSERT_GE(o.fd, 0l);
	cdrom_multisession ms;
	memset(&ms, 0, sizeof(ms));
	ms.addr_format = CDROM_LBA;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMMULTISESSION, &ms), 0l);
	KT_EXPECT_EQ(ms.addr.lba, 2000);
	KT_EXPECT_EQ(int(ms.xa_flag), 1);
	ms.addr_format = CDROM_MSF;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMMULTISESSION, &ms), 0l);
	KT_EXPECT_EQ(int(ms.addr_format), int(CDROM_MSF));
	/* 2000 + 150 frames: 0:28:50 */
	KT_EXPECT_EQ(int(ms.addr.msf.minute), 0);
	KT_EXPECT_EQ(int(ms.addr.msf.second), 28);
	KT_EXPECT_EQ(int(ms.addr.msf.frame), 50);
	ms.addr_format = 0;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMMULTISESSION, &ms), long(-EINVAL));
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_ioctl, the_sub_channel_from_read_sub_channel)
{
	opened o(data_cd);
	KT_ASSERT_GE(o.fd, 0l);
	o.u->dr.audio_status = CDROM_AUDIO_PLAY;
	cdrom_subchnl q;
	memset(&q, 0, sizeof(q));
	q.cdsc_format = CDROM_MSF;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMSUBCHNL, &q), 0l);
	int i = mmcsim::find(&o.u->dr, 0x42);
	KT_ASSERT_GE(i, 0);
	static const u8 cmd[12] = {0x42, 2, 0x40, 1, 0, 0, 0, 0, 16};
	KT_EXPECT_MEMEQ(o.u->dr.log[i], cmd, 12);
	KT_EXPECT_EQ(int(q.cdsc_audiostatus), int(CDROM_AUDIO_PLAY));
	KT_EXPECT_EQ(int(q.cdsc_trk), 2);
	KT_EXPECT_EQ(int(q.cdsc_ind), 1);
	KT_EXPECT_EQ(int(q.cdsc_adr), 1);
	/* One second into track 2 (LBA 1075, 0:16:25). */
	KT_EXPECT_EQ(int(q.cdsc_absaddr.msf.second), 16);
	KT_EXPECT_EQ(int(q.cdsc_absaddr.msf.frame), 25);
	KT_EXPECT_EQ(int(q.cdsc_reladdr.msf.second), 1);
	q.cdsc_format = CDROM_LBA;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMSUBCHNL, &q), 0l);
	KT_EXPECT_EQ(int(q.cdsc_format), int(CDROM_LBA));
	KT_EXPECT_EQ(q.cdsc_absaddr.lba, 1075);
	/* Relative addresses convert as absolute ones do: 0:01:00 is -75. */
	KT_EXPECT_EQ(q.cdsc_reladdr.lba, -75);
	q.cdsc_format = 7;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMSUBCHNL, &q), long(-EINVAL));
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_ioctl, disc_and_drive_status_follow_the_drive)
{
	static const struct {
		void (*fill)(mmcsim::disc *);
		bool tray_open;
		long disc, drive;
	} cases[] = {
		{mmcsim::mixed_cd, false, CDS_MIXED, CDS_DISC_OK},
		{mmcsim::audio_cd, false, CDS_AUDIO, CDS_DISC_OK},
		{mmcsim::dvd_rom, false, CDS_DATA_1, CDS_DISC_OK},
		{nullptr, false, CDS_NO_DISC, CDS_NO_DISC},
		{mmcsim::mixed_cd, true, CDS_NO_DISC, CDS_TRAY_OPEN},
	};
	for (const auto &c : cases) {
		opened o(c.fill, O_RDONLY | O_NONBLOCK);
		KT_ASSERT_GE(o.fd, 0l);
		o.u->dr.tray_open = c.tray_open;
		KT_EXPECT_EQ(ioctl(o.fd, CDROM_DISC_STATUS, 0ul), c.disc);
		KT_EXPECT_EQ(ioctl(o.fd, CDROM_DRIVE_STATUS, long(CDSL_CURRENT)), c.drive);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_ioctl, volume_goes_through_the_audio_page)
{
	opened o(data_cd);
	KT_ASSERT_GE(o.fd, 0l);
	cdrom_volctrl v = {};
	KT_EXPECT_EQ(ioctl(o.fd, CDROMVOLREAD, &v), 0l);
	KT_EXPECT_EQ(int(v.channel0), 255);
	KT_EXPECT_EQ(int(v.channel2), 0);
	/* Only what the page lets change changes: channels 0 and 1 here. */
	o.u->dr.vol_mask[1] = 0x0f;
	cdrom_volctrl set = {10, 0x34, 30, 40};
	KT_EXPECT_EQ(ioctl(o.fd, CDROMVOLCTRL, &set), 0l);
	static const u8 want[4] = {10, 0x04, 0, 0};
	KT_EXPECT_MEMEQ(o.u->dr.volume, want, 4);
	/* With 8 bytes of block descriptors the page still fits, asked for again at its length. */
	o.u->dr.audio_bd_len = 8;
	o.u->dr.nlog = 0;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMVOLREAD, &v), 0l);
	KT_EXPECT_EQ(int(v.channel1), 4);
	KT_EXPECT_EQ(mmcsim::count(&o.u->dr, 0x5a), 2);
	KT_EXPECT_EQ(o.u->dr.log_len[1], 32u);
	o.u->dr.audio_bd_len = 16;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMVOLREAD, &v), long(-E2BIG));
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_ioctl, play_requests_become_their_commands)
{
	opened o(data_cd);
	KT_ASSERT_GE(o.fd, 0l);
	cdrom_msf msf = {0, 2, 0, 1, 30, 74};
	cdrom_blk blk = {0x12345, 0x678};
	static const struct {
		unsigned req;
		const void *arg;
		u8 cmd[10];
	} cases[] = {
		{CDROMPLAYMSF, &msf, {0x47, 0, 0, 0, 2, 0, 1, 30, 74}},
		{CDROMPLAYBLK, &blk, {0x45, 0, 0, 1, 0x23, 0x45, 0, 6, 0x78}},
		{CDROMPAUSE, nullptr, {0x4b, 0, 0, 0, 0, 0, 0, 0, 0}},
		{CDROMRESUME, nullptr, {0x4b, 0, 0, 0, 0, 0, 0, 0, 1}},
		{CDROMSTART, nullptr, {0x1b, 1, 0, 0, 1}},
		{CDROMSTOP, nullptr, {0x1b, 1, 0, 0, 0}},
	};
	for (const auto &c : cases) {
		o.u->dr.nlog = 0;
		KT_EXPECT_EQ(ioctl(o.fd, c.req, c.arg), 0l);
		KT_EXPECT_EQ(o.u->dr.nlog, 1);
		KT_EXPECT_MEMEQ(o.u->dr.log[0], c.cmd, 10);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_ioctl, the_packet_command_returns_data_status_and_sense)
{
	opened o(data_cd);
	KT_ASSERT_GE(o.fd, 0l);
	u8 toc[12];
	memset(toc, 0, sizeof(toc));
	cdrom_packet cgc;
	memset(&cgc, 0, sizeof(cgc));
	cgc.cmd[0] = 0x43;
	cgc.cmd[8] = sizeof(toc);
	cgc.buffer = toc;
	cgc.buflen = sizeof(toc);
	cgc.data_direction = CGC_DATA_READ;
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_SEND_PACKET, &cgc), 0l);
	KT_EXPECT_EQ(cgc.stat, 0);
	static const u8 want[12] = {0, 26, 1, 2, 0, 0x14, 1, 0, 0, 0, 0, 0};
	KT_EXPECT_MEMEQ(toc, want, 12);
	/* A command the drive does not know: CHECK CONDITION, its sense handed back. */
	request_sense sense;
	memset(&sense, 0, sizeof(sense));
	memset(&cgc, 0, sizeof(cgc));
	cgc.cmd[0] = 0xd8;
	cgc.sense = &sense;
	cgc.data_direction = CGC_DATA_NONE;
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_SEND_PACKET, &cgc), long(-EIO));
	KT_EXPECT_EQ(cgc.stat, -EIO);
	KT_EXPECT_EQ(int(sense.sense_key), 5);
	KT_EXPECT_EQ(int(sense.asc), 0x20);
	cgc.data_direction = 9;
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_SEND_PACKET, &cgc), long(-EINVAL));
}

KTEST(cdrom_ioctl, addresses_convert_with_truncating_division)
{
	static const struct {
		u8 from;
		int lba;
		u8 m, s, f;
	} cases[] = {
		{CDROM_LBA, 0, 0, 2, 0},      {CDROM_LBA, -1, 0, 2, 255},     {CDROM_LBA, 1000, 0, 15, 25},
		{CDROM_LBA, 4499, 1, 1, 74},  {CDROM_MSF, -150, 0, 0, 0},     {CDROM_MSF, 4350, 1, 0, 0},
	};
	for (const auto &c : cases) {
		cdrom_addr a;
		u8 format = c.from;
		if (c.from == CDROM_LBA) {
			a.lba = c.lba;
			sanitize_format(&a, &format, CDROM_MSF);
			KT_EXPECT_EQ(int(a.msf.minute), int(c.m));
			KT_EXPECT_EQ(int(a.msf.second), int(c.s));
			KT_EXPECT_EQ(int(a.msf.frame), int(c.f));
		} else {
			a.msf = {c.m, c.s, c.f};
			sanitize_format(&a, &format, CDROM_LBA);
			KT_EXPECT_EQ(a.lba, c.lba);
		}
		KT_EXPECT_EQ(int(format), int(c.from == CDROM_LBA ? CDROM_MSF : CDROM_LBA));
	}
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_ioctl, audio_requests_of_a_type_checking_drive_check_the_disc)
{
	static const struct {
		void (*fill)(mmcsim::disc *);
		bool tray_open, auto_close;
		long result; /* the audio check's, or the driver's -EINVAL past it */
		bool tray_after;
	} cases[] = {
		{mmcsim::audio_cd, false, true, -EINVAL, false},
		{mmcsim::dvd_rom, false, true, -EMEDIUMTYPE, false},
		{mmcsim::audio_cd, true, true, -EINVAL, false},
		{mmcsim::audio_cd, true, false, -ENOMEDIUM, true},
		{nullptr, true, true, -ENOMEDIUM, false},
	};
	for (const auto &c : cases) {
		opened o(c.fill, O_RDONLY | O_NONBLOCK);
		KT_ASSERT_GE(o.fd, 0l);
		/* Without packet commands the audio requests go to the driver. */
		o.u->cdi.mask |= CDC_GENERIC_PACKET;
		o.u->cdi.options |= CDO_CHECK_TYPE;
		if (!c.auto_close)
			o.u->cdi.options &= ~CDO_AUTO_CLOSE;
		o.u->dr.tray_open = c.tray_open;
		cdrom_ti ti = {1, 1, 2, 1};
		KT_EXPECT_EQ(ioctl(o.fd, CDROMPLAYTRKIND, &ti), c.result);
		KT_EXPECT_EQ(o.u->dr.tray_open, c.tray_after);
		o.u->dr.tray_open = c.tray_open;
		KT_EXPECT_EQ(ioctl(o.fd, CDROMSTART, 0ul), c.result);
		/* Without the play capability there is no such request. */
		o.u->cdi.mask |= CDC_PLAY_AUDIO;
		KT_EXPECT_EQ(ioctl(o.fd, CDROMSTART, 0ul), long(-ENOSYS));
	}
}
