/*
 * The CD-ROM layer's MMC side against the simulated drive: single sectors
 * in their three sizes with the fall-back to plain reads, audio frames in
 * queue-sized chunks with the fall-back to single frames, the DVD
 * structures, which media a write open accepts, the DVD+RW finalising on
 * the last close, and the last written and next writable addresses.
 */
#include <qarno/cdrom.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/cdrom/cd_fixture.h"
#include "tests/ktest/log_text.h"

using namespace cdt;

namespace {

struct opened {
	proct::mounted m;
	unit *u;
	long fd;
	explicit opened(void (*fill)(mmcsim::disc *), int flags = O_RDONLY, u16 caps = 0x0b03)
		: u(add(0, fill, base_ops, caps)), fd(open(u, flags))
	{
	}
	~opened()
	{
		if (fd >= 0)
			close(fd);
		remove(u);
	}
};

/* Whether n bytes at p are sectors of the pattern from lba, each size bytes. */
bool sectors_match(const u8 *p, u32 lba, unsigned size, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		if (p[i] != mmcsim::pattern(lba + i / size, i % size))
			return false;
	return true;
}

const char *log_since(u64 mark)
{
	size_t len;
	return ring_text_since(mark, &len);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, single_sectors_in_their_sizes)
{
	opened o(mmcsim::mixed_cd);
	KT_ASSERT_GE(o.fd, 0l);
	static u8 buf[2400];
	static const struct {
		unsigned req;
		unsigned size;
		u8 type, flags; /* READ CD's bytes 1 and 9 */
	} cases[] = {
		{CDROMREADMODE1, 2048, 2 << 2, 0x10},
		{CDROMREADMODE2, 2336, 0, 0x58},
		{CDROMREADRAW, 2352, 0, 0xf8},
	};
	for (const auto &c : cases) {
		memset(buf, 0xcc, sizeof(buf));
		cdrom_msf msf = {0, 2, 10}; /* LBA 10 */
		memcpy(buf, &msf, sizeof(msf));
		o.u->dr.nlog = 0;
		KT_EXPECT_EQ(ioctl(o.fd, c.req, buf), 0l);
		KT_EXPECT_TRUE(sectors_match(buf, 10, c.size, c.size));
		KT_EXPECT_EQ(int(buf[c.size]), 0xcc);
		const u8 *cmd = o.u->dr.log[0];
		KT_EXPECT_EQ(int(cmd[0]), 0xbe);
		KT_EXPECT_EQ(int(cmd[1]), int(c.type));
		KT_EXPECT_EQ(mmcsim::get32(cmd + 2), 10u);
		KT_EXPECT_EQ(int(cmd[8]), 1);
		KT_EXPECT_EQ(int(cmd[9]), int(c.flags));
	}
	/* 00:02:00 is LBA 0; 00:01:74 is before it. */
	cdrom_msf first = {0, 2, 0};
	memcpy(buf, &first, sizeof(first));
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADMODE1, buf), 0l);
	KT_EXPECT_TRUE(sectors_match(buf, 0, 2048, 2048));
	cdrom_msf before = {0, 1, 74};
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADMODE1, &before), long(-EINVAL));
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, without_read_cd_a_sector_comes_by_read_10)
{
	opened o(mmcsim::mixed_cd);
	KT_ASSERT_GE(o.fd, 0l);
	o.u->dr.no_read_cd = true;
	static u8 buf[2352];
	cdrom_msf msf = {0, 2, 20};
	memcpy(buf, &msf, sizeof(msf));
	o.u->dr.nlog = 0;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADMODE2, buf), 0l);
	KT_EXPECT_TRUE(sectors_match(buf, 20, 2336, 2336));
	/* READ CD refused, block size set, READ(10) of one block, block size set again. */
	static const u8 ops[4] = {0xbe, 0x15, 0x28, 0x15};
	KT_ASSERT_EQ(o.u->dr.nlog, 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(int(o.u->dr.log[i][0]), int(ops[i]));
	KT_EXPECT_EQ(o.u->dr.blocksize, 2336);
	KT_EXPECT_EQ(mmcsim::get16(o.u->dr.log[2] + 7), 1u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, audio_frames_go_in_queue_sized_chunks)
{
	opened o(mmcsim::audio_cd);
	KT_ASSERT_GE(o.fd, 0l);
	blk_queue_max_hw_sectors(o.u->gd->queue, 128); /* 64 KiB a request: 27 frames */
	static u8 buf[75 * 2352];
	cdrom_read_audio ra;
	memset(&ra, 0, sizeof(ra));
	ra.addr.lba = 100;
	ra.addr_format = CDROM_LBA;
	ra.nframes = 75;
	ra.buf = buf;
	o.u->dr.nlog = 0;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADAUDIO, &ra), 0l);
	KT_EXPECT_TRUE(sectors_match(buf, 100, 2352, 75 * 2352));
	static const unsigned chunks[3] = {27, 27, 21};
	KT_ASSERT_EQ(o.u->dr.nlog, 3);
	for (int i = 0; i < 3; i++) {
		const u8 *cmd = o.u->dr.log[i];
		KT_EXPECT_EQ(int(cmd[0]), 0xbe);
		KT_EXPECT_EQ(int(cmd[1]), 1 << 2);
		KT_EXPECT_EQ(int(cmd[9]), 0xf8);
		KT_EXPECT_EQ(unsigned(cmd[6]) << 16 | mmcsim::get16(cmd + 7), chunks[i]);
	}
	KT_EXPECT_EQ(mmcsim::get32(o.u->dr.log[2] + 2), 154u);
	static const struct {
		u8 format;
		int nframes;
		int lba;
	} bad[] = {{CDROM_LBA, 76, 0}, {CDROM_LBA, 0, 0}, {CDROM_LBA, 1, -1}, {3, 1, 0}};
	for (const auto &b : bad) {
		ra.addr.lba = b.lba;
		ra.addr_format = b.format;
		ra.nframes = b.nframes;
		KT_EXPECT_EQ(ioctl(o.fd, CDROMREADAUDIO, &ra), long(-EINVAL));
	}
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, audio_read_failures_drop_to_smaller_reads)
{
	opened o(mmcsim::audio_cd);
	KT_ASSERT_GE(o.fd, 0l);
	static u8 buf[4 * 2352];
	cdrom_read_audio ra = {};
	ra.addr.msf = {0, 2, 5}; /* LBA 5 */
	ra.addr_format = CDROM_MSF;
	ra.nframes = 4;
	ra.buf = buf;
	/* A drive that fails many-frame reads with a hardware error: single frames work. */
	o.u->dr.read_cd_hw_error = true;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADAUDIO, &ra), 0l);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "cdrom: dropping to single frame dma\n"));
	KT_EXPECT_EQ(o.u->cdi.cdda_method, CDDA_BPC_SINGLE);
	KT_EXPECT_TRUE(sectors_match(buf, 5, 2352, sizeof(buf)));
	/* A hardware error on single frames too: the old way, one packet for all, which fails as well. */
	o.u->dr.no_read_cd = true;
	mark = ring_mark();
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADAUDIO, &ra), long(-EIO));
	/* Illegal request is no reason to drop further. */
	KT_EXPECT_EQ(o.u->cdi.cdda_method, CDDA_BPC_SINGLE);
	KT_EXPECT_NULL(strstr(log_since(mark), "old style"));
	/* The old way: packets through the driver's hook, as many frames as one buffer holds. */
	o.u->dr.no_read_cd = false;
	o.u->dr.read_cd_hw_error = false;
	o.u->cdi.cdda_method = CDDA_OLD;
	memset(buf, 0, sizeof(buf));
	o.u->dr.nlog = 0;
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADAUDIO, &ra), 0l);
	KT_EXPECT_TRUE(sectors_match(buf, 5, 2352, sizeof(buf)));
	KT_ASSERT_EQ(o.u->dr.nlog, 1);
	static const u8 cmd[10] = {0xbe, 1 << 2, 0, 0, 0, 5, 0, 0, 4, 0xf8};
	KT_EXPECT_MEMEQ(o.u->dr.log[0], cmd, 10);
	/* One frame failing in the drive on full-size requests is its error, not a reason to drop. */
	o.u->cdi.cdda_method = CDDA_BPC_FULL;
	o.u->dr.read_cd_hw_broken = true;
	ra.nframes = 1;
	mark = ring_mark();
	KT_EXPECT_EQ(ioctl(o.fd, CDROMREADAUDIO, &ra), long(-EIO));
	KT_EXPECT_EQ(o.u->cdi.cdda_method, CDDA_BPC_FULL);
	KT_EXPECT_NULL(strstr(log_since(mark), "cdrom: dropping"));
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, dvd_structures_decode_into_the_record)
{
	opened o(mmcsim::dvd_rom, O_RDONLY, 0x0b03);
	KT_ASSERT_GE(o.fd, 0l);
	static dvd_struct s;
	memset(&s, 0, sizeof(s));
	s.type = DVD_STRUCT_PHYSICAL;
	s.physical.layer_num = 1;
	KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), 0l);
	const dvd_layer &l = s.physical.layer[1];
	KT_EXPECT_EQ(int(l.book_type), 0);
	KT_EXPECT_EQ(int(l.book_version), 1);
	KT_EXPECT_EQ(int(l.disc_size), 0);
	KT_EXPECT_EQ(int(l.min_rate), 2);
	KT_EXPECT_EQ(int(l.nlayers), 1);
	KT_EXPECT_EQ(int(l.track_path), 1);
	KT_EXPECT_EQ(int(l.layer_type), 1);
	KT_EXPECT_EQ(int(l.linear_density), 1);
	KT_EXPECT_EQ(int(l.track_density), 0);
	KT_EXPECT_EQ(l.start_sector, 0x030000u);
	KT_EXPECT_EQ(l.end_sector, 0xfcffffu);
	KT_EXPECT_EQ(l.end_sector_l0, 0x004140u);
	KT_EXPECT_EQ(int(l.bca), 0);
	/* Only the asked layer is filled. */
	KT_EXPECT_EQ(s.physical.layer[0].start_sector, 0u);
	int i = mmcsim::find(&o.u->dr, 0xad);
	static const u8 cmd[12] = {0xad, 0, 0, 0, 0, 0, 1, 0, 0, 21};
	KT_EXPECT_MEMEQ(o.u->dr.log[i], cmd, 12);
	s.physical.layer_num = 0;
	KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), 0l);
	KT_EXPECT_EQ(int(s.physical.layer[0].bca), 1);
	KT_EXPECT_EQ(s.physical.layer[0].end_sector_l0, 0x00413fu);
	s.physical.layer_num = 4;
	KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), long(-EINVAL));

	memset(&s, 0, sizeof(s));
	s.type = DVD_STRUCT_COPYRIGHT;
	KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), 0l);
	KT_EXPECT_EQ(int(s.copyright.cpst), 1);
	KT_EXPECT_EQ(int(s.copyright.rmi), 0xfe);

	memset(&s, 0, sizeof(s));
	s.type = DVD_STRUCT_DISCKEY;
	s.disckey.agid = 2;
	KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), 0l);
	KT_EXPECT_MEMEQ(s.disckey.value, o.u->disc.disckey, 2048);
	i = mmcsim::find(&o.u->dr, 0xad, i + 1);
	while (i >= 0 && o.u->dr.log[i][7] != DVD_STRUCT_DISCKEY)
		i = mmcsim::find(&o.u->dr, 0xad, i + 1);
	KT_ASSERT_GE(i, 0);
	KT_EXPECT_EQ(int(o.u->dr.log[i][10]), 2 << 6);
	KT_EXPECT_EQ(mmcsim::get16(o.u->dr.log[i] + 8), 2052u);

	memset(&s, 0, sizeof(s));
	s.type = DVD_STRUCT_BCA;
	KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), 0l);
	KT_EXPECT_EQ(s.bca.len, 64);
	KT_EXPECT_MEMEQ(s.bca.value, o.u->disc.bca, 64);
	KT_EXPECT_EQ(int(s.bca.value[64]), 0);

	memset(&s, 0, sizeof(s));
	s.type = DVD_STRUCT_MANUFACT;
	KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), 0l);
	KT_EXPECT_EQ(s.manufact.len, 100);
	KT_EXPECT_MEMEQ(s.manufact.value, o.u->disc.manufact, 100);
	KT_EXPECT_EQ(int(s.manufact.value[100]), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, dvd_structure_answers_out_of_bounds)
{
	opened o(mmcsim::dvd_rom);
	KT_ASSERT_GE(o.fd, 0l);
	static dvd_struct s;
	static const struct {
		u8 type;
		u16 bca_len, manufact_len;
		long result;
		int len;
		const char *message;
	} cases[] = {
		{DVD_STRUCT_BCA, 10, 0, -EIO, 0, "cdrom: Received invalid BCA length (10)\n"},
		{DVD_STRUCT_BCA, 189, 0, -EIO, 0, "cdrom: Received invalid BCA length (189)\n"},
		{DVD_STRUCT_BCA, 188, 0, 0, 188, nullptr},
		{DVD_STRUCT_MANUFACT, 0, 3000, 0, 2048,
		 "cdrom: Received invalid manufacture info length (3000): truncating to 2048\n"},
		{5, 0, 0, -EINVAL, 0, "cdrom: : Invalid DVD structure read requested (5)\n"},
	};
	for (const auto &c : cases) {
		o.u->disc.bca_len = c.bca_len;
		o.u->disc.manufact_len = c.manufact_len;
		memset(&s, 0, sizeof(s));
		s.type = c.type;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), c.result);
		if (c.message)
			KT_EXPECT_NOT_NULL(strstr(log_since(mark), c.message));
		if (!c.result)
			KT_EXPECT_EQ(c.type == DVD_STRUCT_BCA ? s.bca.len : s.manufact.len, c.len);
	}
	/* A drive that reads no DVDs has no structures. */
	o.u->cdi.mask |= CDC_DVD;
	s.type = DVD_STRUCT_COPYRIGHT;
	KT_EXPECT_EQ(ioctl(o.fd, DVD_READ_STRUCT, &s), long(-ENOSYS));
}

namespace {

void dvd_plus_rw(mmcsim::disc *c)
{
	mmcsim::dvd_rom(c);
	c->profile = 0x1a;
	c->features = mmcsim::FEAT_RWRT | mmcsim::FEAT_RWRT_CURRENT;
}

void dvd_plus_rw_no_rwrt(mmcsim::disc *c)
{
	mmcsim::dvd_rom(c);
	c->profile = 0x1a;
}

void dvd_ram(mmcsim::disc *c)
{
	mmcsim::dvd_rom(c);
	c->profile = 0x12;
	c->features = mmcsim::FEAT_RWRT | mmcsim::FEAT_RWRT_CURRENT;
	c->disc_info[1] = 32;
	c->disc_info[2] = 0x10; /* erasable */
}

/* A random-writable medium in a drive of no CD or DVD kind: its defect management decides. */
void ram_hwdm(mmcsim::disc *c)
{
	mmcsim::dvd_rom(c);
	c->features = mmcsim::FEAT_RWRT | mmcsim::FEAT_RWRT_CURRENT | mmcsim::FEAT_HWDM;
}

void ram_no_hwdm(mmcsim::disc *c)
{
	mmcsim::dvd_rom(c);
	c->features = mmcsim::FEAT_RWRT | mmcsim::FEAT_RWRT_CURRENT;
}

void ram_not_current(mmcsim::disc *c)
{
	mmcsim::dvd_rom(c);
	c->features = mmcsim::FEAT_RWRT | mmcsim::FEAT_HWDM;
}

void cd_rw(mmcsim::disc *c)
{
	mmcsim::mixed_cd(c);
	c->profile = 0x0a;
	c->disc_info[1] = 32;
	c->disc_info[2] = 0x10;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, write_opens_need_random_writable_media)
{
	static const struct {
		const char *what;
		void (*fill)(mmcsim::disc *);
		u16 caps; /* the capabilities page's read and write bytes */
		int rwrt_answers;
		long result;
		bool ram;
	} cases[] = {
		{"CD-RW in a CD writer", cd_rw, 0x0b03, 0, -EROFS, false},
		{"DVD+RW", dvd_plus_rw, 0x0b03, 0, 0, true},
		{"DVD+RW without the random-writable feature", dvd_plus_rw_no_rwrt, 0x0b03, 0, -EROFS, false},
		{"DVD-RAM in a DVD-RAM drive", dvd_ram, 0x2b23, 0, 0, true},
		{"DVD-ROM", mmcsim::dvd_rom, 0x0b03, 0, -EROFS, false},
		{"random-writable with defect management", ram_hwdm, 0, 0, 0, true},
		{"random-writable without defect management", ram_no_hwdm, 0, 0, -EROFS, true},
		{"random-writable feature not current", ram_not_current, 0, 0, -EROFS, true},
		{"random-writable feature gone when asked again", ram_hwdm, 0, 1, -EROFS, true},
	};
	proct::mounted m;
	for (const auto &c : cases) {
		unit *u = add(0, c.fill, base_ops, c.caps);
		u->dr.rwrt_answers = c.rwrt_answers;
		long fd = open(u, O_RDWR);
		KT_EXPECT_EQ(fd < 0 ? fd : 0l, c.result);
		KT_EXPECT_EQ(u->cdi.use_count, fd < 0 ? 0 : 1);
		KT_EXPECT_EQ(u->dr.locked, fd >= 0);
		KT_EXPECT_EQ((u->ops.capability & ~u->cdi.mask & CDC_RAM) != 0, c.ram);
		if (fd >= 0)
			close(fd);
		/* Read opens stay allowed. */
		fd = open(u);
		KT_EXPECT_GE(fd, 0l);
		close(fd);
		remove(u);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, a_written_dvd_plus_rw_is_finalised_once_on_the_last_close)
{
	opened o(dvd_plus_rw, O_RDWR);
	KT_ASSERT_GE(o.fd, 0l);
	long second = open(o.u);
	o.u->cdi.media_written = 1;
	o.u->dr.nlog = 0;
	close(second);
	KT_EXPECT_EQ(o.u->dr.nlog, 0);
	u64 mark = ring_mark();
	close(o.fd);
	o.fd = -1;
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "cdrom: sr0: dirty DVD+RW media, \"finalizing\"\n"));
	static const u8 ops[4][3] = {{0x35, 0, 0}, {0x5b, 0, 0}, {0x5b, 0, 2}, {0x1e, 0, 0}};
	KT_ASSERT_EQ(o.u->dr.nlog, 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_MEMEQ(o.u->dr.log[i], ops[i], 3);
	KT_EXPECT_EQ(int(o.u->cdi.media_written), 0);
	/* Not written since: nothing to finalise. */
	long fd = open(o.u);
	o.u->dr.nlog = 0;
	close(fd);
	KT_EXPECT_EQ(mmcsim::count(&o.u->dr, 0x5b), 0);
}

namespace {

/* A CD-R with track 1 closed and track 2 open, its answers as a drive gives them. */
void cd_r(mmcsim::disc *c)
{
	mmcsim::mixed_cd(c);
	c->profile = 0x09;
	c->disc_info[1] = 32;
	c->disc_info[6] = 2; /* last track 2 */
	u8 *t1 = c->track_info[0], *t2 = c->track_info[1];
	t1[1] = 34;
	mmcsim::put32(t1 + 8, 0);
	mmcsim::put32(t1 + 24, 1000);
	t2[1] = 34;
	t2[7] = 1;                     /* next writable valid */
	mmcsim::put32(t2 + 8, 1150);   /* track start */
	mmcsim::put32(t2 + 12, 1300);  /* next writable */
	mmcsim::put32(t2 + 16, 5000);  /* free blocks */
	mmcsim::put32(t2 + 24, 10000); /* size */
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, last_written_and_next_writable_from_the_track_information)
{
	opened o(cd_r);
	KT_ASSERT_GE(o.fd, 0l);
	long addr = 0;
	u8 *t2 = o.u->disc.track_info[1];
	/* Start + size - (free + 7). */
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_LAST_WRITTEN, &addr), 0l);
	KT_EXPECT_EQ(addr, 1150l + 10000 - 5007);
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_NEXT_WRITABLE, &addr), 0l);
	KT_EXPECT_EQ(addr, 1300l);
	/* A valid last recorded address is the answer when the drive gave all 32 bytes. */
	t2[7] |= 2;
	mmcsim::put32(t2 + 28, 4321);
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_LAST_WRITTEN, &addr), 0l);
	KT_EXPECT_EQ(addr, 4321l);
	/* Track information shorter than 16 bytes: next writable is last written + 7. */
	t2[1] = 12;
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_NEXT_WRITABLE, &addr), 0l);
	KT_EXPECT_EQ(addr, 3000l + 7);
	/* A blank last track: the one before. */
	t2[1] = 34;
	t2[6] = 0x40;
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_LAST_WRITTEN, &addr), 0l);
	KT_EXPECT_EQ(addr, 1000l);
	/* Shorter than 28 bytes: the lead-out of the table of contents. */
	o.u->disc.track_info[0][1] = 20;
	KT_EXPECT_EQ(ioctl(o.fd, CDROM_LAST_WRITTEN, &addr), 0l);
	KT_EXPECT_EQ(addr, 3000l);
}

namespace {

/* An MRW disc with its background format inactive, in a drive that writes MRW. */
void mrw_disc(mmcsim::disc *c)
{
	mmcsim::mixed_cd(c);
	c->profile = 0x28;
	c->features = mmcsim::FEAT_MRW | mmcsim::FEAT_MRW_WRITE | mmcsim::FEAT_RWRT | mmcsim::FEAT_RWRT_CURRENT;
	c->disc_info[1] = 32;
	c->disc_info[2] = 0x10;
	c->disc_info[7] = 1;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, an_mrw_write_open_selects_dma_space_and_restarts_the_format)
{
	static const struct {
		u8 status;
		u16 bd_len;
		long result;
		bool formats;
		const char *message;
	} cases[] = {
		{1, 0, 0, true, "cdrom: open: mrw_status 'bgformat inactive'\ncdrom: Restarting format\n"},
		{3, 0, 0, false, "cdrom: open: mrw_status 'mrw complete'\n"},
		{0, 0, -EROFS, false, "cdrom: open: mrw_status 'not mrw'\n"},
		/* Block descriptors push the page out of the answer: no selection, no open. */
		{1, 8, -EROFS, false, "cdrom: failed setting lba address space\n"},
	};
	proct::mounted m;
	for (const auto &c : cases) {
		unit *u = add(0, mrw_disc, base_ops, 0x0b03, CDC_MRW | CDC_MRW_W);
		u->dr.mrw_page = true;
		u->dr.mrw_bd_len = c.bd_len;
		u->disc.disc_info[7] = c.status;
		u64 mark = ring_mark();
		long fd = open(u, O_RDWR);
		KT_EXPECT_EQ(fd < 0 ? fd : 0l, c.result);
		KT_EXPECT_NOT_NULL(strstr(log_since(mark), c.message));
		KT_EXPECT_EQ(mmcsim::find(&u->dr, 0x55) >= 0, !c.bd_len);
		if (!c.bd_len) {
			KT_EXPECT_NOT_NULL(strstr(log_since(mark), "cdrom: sr0: mrw address space DMA selected\n"));
			KT_EXPECT_EQ(int(u->dr.mrw_space), 0);
		}
		int f = mmcsim::find(&u->dr, 0x04);
		KT_EXPECT_EQ(f >= 0, c.formats);
		if (f >= 0) {
			KT_EXPECT_EQ(int(u->dr.log[f][1]), 0x11);
			KT_EXPECT_EQ(u->dr.log_len[f], 12u);
		}
		if (fd >= 0)
			close(fd);
		remove(u);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, an_mrw_writer_suspends_an_active_format_when_it_goes)
{
	proct::mounted m;
	unit *u = add(0, mrw_disc, base_ops, 0x0b03, CDC_MRW | CDC_MRW_W);
	KT_ASSERT_NOT_NULL(reinterpret_cast<void *>(u->cdi.exit));
	u->disc.disc_info[7] = 2;
	u->cdi.media_written = 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(u->cdi.exit(&u->cdi), 0);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "cdrom: issuing MRW background format suspend\n"));
	int i = mmcsim::find(&u->dr, 0x5b);
	KT_ASSERT_GE(i, 0);
	KT_EXPECT_EQ(int(u->dr.log[i][2]), 2);
	KT_EXPECT_GT(mmcsim::find(&u->dr, 0x35), i);
	remove(u);
}

KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, a_changer_selects_and_reports_its_slots)
{
	proct::mounted m;
	cdrom_device_ops ops = base_ops;
	ops.capability |= CDC_SELECT_DISC;
	unit *u = add(0, mmcsim::mixed_cd, ops);
	u->dr.slots = 4;
	u->dr.cur_slot = 1;
	u->dr.slot_disc[0] = u->dr.slot_disc[1] = true;
	u->dr.slot_changed[2] = true;
	KT_EXPECT_EQ(cdrom_number_of_slots(&u->cdi), 4);
	u->cdi.capacity = 4;
	long a = open(u), b = open(u);
	KT_ASSERT_GE(b, 0l);
	KT_EXPECT_EQ(ioctl(a, CDROM_SELECT_DISC, 5ul), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(a, CDROM_SELECT_DISC, 4ul), long(-EINVAL));
	/* A slot is a number from 0: below no count when negative. */
	KT_EXPECT_EQ(ioctl(a, CDROM_SELECT_DISC, ~0ul - 2), long(-EINVAL));
	/* Open twice: the current slot is answered, nothing loaded; another one is refused. */
	u->dr.nlog = 0;
	KT_EXPECT_EQ(ioctl(a, CDROM_SELECT_DISC, long(CDSL_CURRENT)), 1l);
	KT_EXPECT_EQ(ioctl(a, CDROM_SELECT_DISC, 2ul), long(-EBUSY));
	KT_EXPECT_EQ(mmcsim::count(&u->dr, 0xa6), 0);
	close(b);
	KT_EXPECT_EQ(ioctl(a, CDROM_SELECT_DISC, 0ul), 0l);
	int i = mmcsim::find(&u->dr, 0xa6);
	KT_ASSERT_GE(i, 0);
	KT_EXPECT_EQ(int(u->dr.log[i][4]), 3);
	KT_EXPECT_EQ(int(u->dr.log[i][8]), 0);
	KT_EXPECT_EQ(u->dr.cur_slot, 0);
	KT_EXPECT_EQ(ioctl(a, CDROM_MEDIA_CHANGED, long(CDSL_CURRENT)), 1l);
	static const struct {
		unsigned long slot;
		long status, changed;
	} slots[] = {{0, CDS_DISC_OK, 0},        {2, CDS_NO_DISC, 1}, {3, CDS_NO_DISC, 0}, {4, -EINVAL, -EINVAL},
		     {~0ul - 999, -EINVAL, -EINVAL}};
	for (const auto &s : slots) {
		KT_EXPECT_EQ(ioctl(a, CDROM_DRIVE_STATUS, s.slot), s.status);
		KT_EXPECT_EQ(ioctl(a, CDROM_MEDIA_CHANGED, s.slot), s.changed);
	}
	close(a);
	remove(u);
}

/* A changer is asked for a header and one entry per slot it has, no more. */
KTEST_AT(KT_STAGE_MOUNTS, cdrom_mmc, the_mechanism_status_asks_for_the_changers_slots)
{
	proct::mounted m;
	cdrom_device_ops ops = base_ops;
	ops.capability |= CDC_SELECT_DISC;
	unit *u = add(0, mmcsim::mixed_cd, ops);
	u->dr.slots = 2;
	u->dr.slot_disc[1] = true;
	u->cdi.capacity = 2;
	long fd = open(u);
	KT_ASSERT_GE(fd, 0l);
	u->dr.nlog = 0;
	KT_EXPECT_EQ(ioctl(fd, CDROM_DRIVE_STATUS, 1ul), long(CDS_DISC_OK));
	int i = mmcsim::find(&u->dr, 0xbd);
	KT_ASSERT_GE(i, 0);
	KT_EXPECT_EQ(mmcsim::get16(u->dr.log[i] + 8), 16u);
	KT_EXPECT_EQ(u->dr.log_len[i], 16u);
	close(fd);
	remove(u);
}
