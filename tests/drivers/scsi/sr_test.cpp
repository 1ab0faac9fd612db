/*
 * The CD-ROM driver on the host model's CD over a disc made by the
 * host's xorriso: binding and the capabilities page, READ TOC, the
 * capacity and byte-exact reads through srN and the CD-ROM layer; how
 * block requests become READ(10); packet commands and their sense; the
 * XA probe of a disc's raw sector; media events.
 */
#include <qarno/ktest.h>
#include <qarno/blkdev.h>
#include <qarno/cdrom.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/kdev_t.h>
#include <qarno/namei.h>
#include <qarno/pm.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/workqueue.h>
#include <qarno/file.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/bio.h>
#include "drivers/scsi/scsi_priv.h"
#include "drivers/scsi/sr.h"
#include "tests/ktest/log_text.h"
#include "tests/drivers/scsi/sim_scsi.h"
#include "tests/drivers/scsi/sr_iso.h"

using namespace simscsi;

namespace {

/* The xorriso disc as a host file. */
struct iso_file {
	int fd;
	char path[32];
	iso_file()
	{
		fd = int(host::memfd_create("srdisc"));
		snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
		u8 *image = static_cast<u8 *>(kmalloc(sr_disc.size, GFP_KERNEL));
		sr_iso_image(image);
		host::pwrite(fd, image, sr_disc.size, 0);
		kfree(image);
	}
	~iso_file() { host::close(fd); }
};

void set_xa(sim::scsi_host_config &cfg) { cfg.units[1].xa = true; }

/*
 * The rig's CD bound to the driver, with a node for its disk. Scanning
 * adds no device to the bus yet, so the binding is made here.
 */
struct sr_rig {
	iso_file iso;
	rig r;
	scsi_cd *cd = nullptr;
	char node[16] = "";
	u64 mark;
	sr_rig(bool xa = false, void (*before)(sr_rig &) = nullptr)
		: r(xa ? set_xa : nullptr)
	{
		sim::scsi_unit_change_medium(r.unit(1), iso.path);
		r.unit(1)->ua_pending = false;
		if (before)
			before(*this);
		mark = ring_mark();
		device_driver *drv = driver_find("sr", &scsi_bus_type);
		device *dev = &r.sdev(1)->sdev_gendev;
		if (!drv)
			return;
		dev->driver = drv;
		if (drv->probe(dev)) {
			dev->driver = nullptr;
			return;
		}
		cd = static_cast<scsi_cd *>(dev_get_drvdata(&r.sdev(1)->sdev_gendev));
		/* The media check the new disk queued is done before a test counts commands. */
		flush_workqueue(system_freezable_wq);
		snprintf(node, sizeof(node), "/%s", cd->cdi.name);
		sys_mknod(node, int(S_IFBLK | 0600), new_encode_dev(disk_devt(cd->disk)));
	}
	~sr_rig()
	{
		if (!cd)
			return;
		sys_unlink(node);
		device *dev = &r.sdev(1)->sdev_gendev;
		dev->driver->remove(dev);
		dev->driver = nullptr;
	}
	long open() { return sys_open(node, O_RDONLY, 0); }
};

void close_fd(long fd)
{
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
}

} // namespace

KTEST(sr, disc_answers_toc_and_reads_byte_exact)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	char line[96];
	snprintf(line, sizeof(line), "%s: scsi3-mmc drive: 0x/8x cd/rw tray\n", s.cd->cdi.name);
	KT_EXPECT_TRUE(ring_logged_since(s.mark, line));
	/* The model's page: reads CD-R/RW, tray with lock and eject, no DVD, no writing. */
	KT_EXPECT_EQ(s.cd->cdi.mask, CDC_DVD | CDC_DVD_RAM | CDC_DVD_R | CDC_CD_RW | CDC_CD_R | CDC_SELECT_DISC);
	KT_EXPECT_EQ(s.cd->cdi.speed, 8);
	KT_EXPECT_EQ(s.cd->disk->major, 11);

	long fd = s.open();
	KT_ASSERT_GE(fd, 0l);
	unsigned blocks = sr_disc.size / 2048;
	KT_EXPECT_EQ(get_capacity(s.cd->disk), u64(blocks) * 4);
	KT_EXPECT_EQ(s.r.sdev(1)->sector_size, 2048u);

	cdrom_tochdr hdr = {};
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), CDROMREADTOCHDR, reinterpret_cast<unsigned long>(&hdr)), 0l);
	KT_EXPECT_EQ(hdr.cdth_trk0, 1);
	KT_EXPECT_EQ(hdr.cdth_trk1, 1);
	cdrom_tocentry e = {};
	e.cdte_track = 1;
	e.cdte_format = CDROM_LBA;
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), CDROMREADTOCENTRY, reinterpret_cast<unsigned long>(&e)), 0l);
	KT_EXPECT_EQ(e.cdte_addr.lba, 0);
	KT_EXPECT_EQ(e.cdte_ctrl, CDROM_DATA_TRACK);
	e.cdte_track = CDROM_LEADOUT;
	e.cdte_format = CDROM_MSF;
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), CDROMREADTOCENTRY, reinterpret_cast<unsigned long>(&e)), 0l);
	KT_EXPECT_EQ(msf_to_lba(e.cdte_addr.msf.minute, e.cdte_addr.msf.second, e.cdte_addr.msf.frame), int(blocks));
	cdrom_multisession ms = {};
	ms.addr_format = CDROM_LBA;
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), CDROMMULTISESSION, reinterpret_cast<unsigned long>(&ms)), 0l);
	KT_EXPECT_EQ(ms.addr.lba, 0);
	KT_EXPECT_EQ(ms.xa_flag, 0);

	/* The whole disc as xorriso wrote it, then each file where xorriso says it lies. */
	u8 *got = static_cast<u8 *>(kmalloc(sr_disc.size, GFP_KERNEL));
	u8 *want = static_cast<u8 *>(kmalloc(sr_disc.size, GFP_KERNEL));
	sr_iso_image(want);
	long total = 0, n;
	while (total < long(sr_disc.size) && (n = sys_read(unsigned(fd), reinterpret_cast<char *>(got) + total,
							   sr_disc.size - unsigned(total))) > 0)
		total += n;
	KT_EXPECT_EQ(total, long(sr_disc.size));
	KT_EXPECT_MEMEQ(got, want, sr_disc.size);
	for (int i = 0; i < sr_disc.nr_files; i++) {
		const sr_iso_file &f = sr_disc.files[i];
		KT_EXPECT_MEMEQ(got + u64(f.lba) * 2048, f.data, f.size);
	}
	kfree(want);
	kfree(got);
	close_fd(fd);
}

/* A drive that refuses the capabilities page is taken for an old one that can do little. */
KTEST(sr, drive_without_capabilities_page_is_scsi_1)
{
	sr_rig s(false, [](sr_rig &rs) {
		scsi_device *sdev = rs.r.sdev(1);
		sim::scsi_unit_fail(rs.r.unit(1), 1, sdev->use_10_for_ms ? MODE_SENSE_10 : MODE_SENSE, NOT_READY, 0x3a, 0);
	});
	KT_ASSERT_NOT_NULL(s.cd);
	char line[48];
	snprintf(line, sizeof(line), "%s: scsi-1 drive\n", s.cd->cdi.name);
	KT_EXPECT_TRUE(ring_logged_since(s.mark, line));
	KT_EXPECT_EQ(s.cd->cdi.speed, 1);
	KT_EXPECT_EQ(s.cd->cdi.mask, 0x3be018);
	KT_EXPECT_FALSE(s.cd->readcd_known);
}

namespace {

struct prep_case {
	const char *what;
	unsigned sector_size;
	u64 sector;
	unsigned bytes;
	bool ok;
	u8 cdb[10];
	const char *line; /* after the device and disk prefix; null: none */
};

const prep_case prep_cases[] = {
	{"two blocks from sector 4", 2048, 4, 4096, true, {0x28, 0, 0, 0, 0, 1, 0, 0, 2, 0}, nullptr},
	{"unaligned start", 2048, 3, 4096, false, {}, "unaligned transfer\n"},
	{"512-byte blocks", 512, 7, 1024, true, {0x28, 0, 0, 0, 0, 7, 0, 0, 2, 0}, nullptr},
	{"raw sectors left set", 2352, 4, 4096, false, {}, "bad sector size 2352\n"},
};

} // namespace

/* A block request's READ(10); a raw sector size is refused as a bad size without a command (none may be sent from here). */
KTEST(sr, block_requests_become_read_10)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	long fd = s.open();
	KT_ASSERT_GE(fd, 0l);
	scsi_device *sdev = s.r.sdev(1);
	for (const prep_case &c : prep_cases) {
		printk(KERN_DEBUG "case %s\n", c.what);
		sdev->sector_size = c.sector_size;
		u8 buf[4096];
		request *rq = blk_get_request(sdev->request_queue, READ, GFP_KERNEL);
		KT_ASSERT_EQ(blk_rq_map_kern(sdev->request_queue, rq, buf, c.bytes, GFP_KERNEL), 0);
		rq->cmd_type = RQ_TYPE_FS;
		rq->sector = c.sector;
		u64 mark = ring_mark();
		int seen0 = s.r.m->seen;
		int err = blk_execute_rq(sdev->request_queue, s.cd->disk, rq, 0);
		blk_put_request(rq);
		/* A refused request reaches no drive. */
		KT_EXPECT_EQ(s.r.m->seen - seen0, c.ok ? 1 : 0);
		if (c.ok)
			KT_EXPECT_EQ(err, 0);
		if (c.ok)
			KT_EXPECT_MEMEQ(s.r.m->log[seen0].cdb, c.cdb, 10);
		if (c.line) {
			char want[64];
			snprintf(want, sizeof(want), "sr %u:0:1:0: [%s] %s", sdev->host->host_no, s.cd->cdi.name, c.line);
			KT_EXPECT_TRUE(ring_logged_since(mark, want));
		}
		if (c.sector_size > 2048)
			KT_EXPECT_TRUE(ring_logged_since(mark, "sr: can't switch blocksize: in interrupt\n"));
	}
	sdev->sector_size = 2048;
	close_fd(fd);
}

/* The caller's sense record is 64 bytes: a 96-byte sense fills it and no further. */
KTEST(sr, packet_sense_stays_in_the_callers_record)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	u8 sense[96] = {0x70, 0, HARDWARE_ERROR, 0, 0, 0, 0, 88};
	for (int i = 8; i < 96; i++)
		sense[i] = u8(i);
	sim::scsi_unit_fail_raw(s.r.unit(1), 1, 0, sense, sizeof(sense));
	u8 *space = static_cast<u8 *>(kmalloc(128, GFP_KERNEL));
	memset(space, 0xee, 128);
	packet_command cgc = {};
	cgc.cmd[0] = GPCMD_TEST_UNIT_READY;
	cgc.sense = reinterpret_cast<request_sense *>(space);
	cgc.data_direction = CGC_DATA_NONE;
	KT_EXPECT_EQ(s.cd->cdi.ops->generic_packet(&s.cd->cdi, &cgc), -EIO);
	KT_EXPECT_EQ(cgc.stat, -EIO);
	KT_EXPECT_MEMEQ(space, sense, 64);
	for (int i = 64; i < 128; i++)
		KT_EXPECT_EQ(space[i], 0xee);
	kfree(space);

	/* A drive that keeps reporting a disc change: eleven tries, each told, then no medium. */
	sim::scsi_unit_fail(s.r.unit(1), 100, 0, UNIT_ATTENTION, 0x28, 0x00);
	u64 mark = ring_mark();
	int seen0 = s.r.m->seen;
	packet_command tur = {};
	tur.data_direction = CGC_DATA_NONE;
	KT_EXPECT_EQ(s.cd->cdi.ops->generic_packet(&s.cd->cdi, &tur), -ENOMEDIUM);
	KT_EXPECT_EQ(s.r.m->seen - seen0, 11);
	char want[48];
	snprintf(want, sizeof(want), "%s: disc change detected.\n", s.cd->cdi.name);
	KT_EXPECT_EQ(logged_times(mark, want), 11);
	sim::scsi_unit_fail(s.r.unit(1), 0, 0, 0, 0, 0);
}

/* A command that failed without sense data is a failure too: the drive gone, no target, a bare status. */
KTEST(sr, packet_failing_without_sense_is_an_error)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	const struct {
		u8 host_byte, status;
	} cases[] = {{DID_NO_CONNECT, 0}, {DID_BAD_TARGET, 0}, {0, SAM_STAT_RESERVATION_CONFLICT}};
	for (const auto &c : cases) {
		if (c.host_byte)
			sim::scsi_unit_fail_host(s.r.unit(1), 1, GPCMD_TEST_UNIT_READY, c.host_byte);
		else
			sim::scsi_unit_fail_status(s.r.unit(1), 1, GPCMD_TEST_UNIT_READY, c.status);
		packet_command cgc = {};
		cgc.cmd[0] = GPCMD_TEST_UNIT_READY;
		cgc.data_direction = CGC_DATA_NONE;
		KT_EXPECT_EQ(s.cd->cdi.ops->generic_packet(&s.cd->cdi, &cgc), -EIO);
		KT_EXPECT_EQ(cgc.stat, -EIO);
	}
	/* The fault is spent: the drive answers again. */
	packet_command cgc = {};
	cgc.cmd[0] = GPCMD_TEST_UNIT_READY;
	cgc.data_direction = CGC_DATA_NONE;
	KT_EXPECT_EQ(s.cd->cdi.ops->generic_packet(&s.cd->cdi, &cgc), 0);
}

/* The XA probe reads one whole 2340-byte raw sector, block 16 of the last session. */
KTEST(sr, xa_probe_reads_a_raw_sector)
{
	for (int xa = 0; xa < 2; xa++) {
		sr_rig s(xa);
		KT_ASSERT_NOT_NULL(s.cd);
		for (int probe = 0; probe < 2; probe++) {
			xa_test = probe;
			int seen0 = s.r.m->seen;
			long fd = s.open();
			KT_ASSERT_GE(fd, 0l);
			int raw = -1;
			for (int i = seen0; i < s.r.m->seen; i++)
				if (s.r.m->log[i].cdb[0] == GPCMD_READ_CD)
					raw = i;
			KT_EXPECT_EQ(raw >= 0, bool(probe));
			if (raw >= 0) {
				KT_EXPECT_EQ(s.r.m->log[raw].len, 2340u);
				KT_EXPECT_GE(s.r.m->log[raw].room, 2340u);
				KT_EXPECT_EQ(scsi_get_be32(s.r.m->log[raw].cdb + 2), 16u);
			}
			KT_EXPECT_EQ(bool(s.cd->xa_flag), probe && xa);
			close_fd(fd);
			sim::scsi_unit_change_medium(s.r.unit(1), nullptr);
			s.r.unit(1)->ua_pending = false;
			s.r.sdev(1)->changed = 1;
		}
		xa_test = 0;
	}
}

namespace {

/* A drive without READ CD: the block lengths MODE SELECT asked, in order. */
struct no_read_cd_drive {
	unsigned lengths[4];
	int selects;
};

int answer_without_read_cd(sim::scsi_unit *u, scsi_cmnd *c)
{
	auto *d = static_cast<no_read_cd_drive *>(u->answer_data);
	if (c->cmnd[0] == GPCMD_READ_CD)
		return sim::scsi_unit_check(u, c, ILLEGAL_REQUEST, 0x20, 0x00);
	if (c->cmnd[0] != GPCMD_MODE_SELECT_6)
		return -1;
	u8 list[12] = {};
	sim::scsi_unit_data_out(c, list, sizeof(list));
	if (d->selects < 4 && list[3] == 8)
		d->lengths[d->selects] = unsigned(list[9]) << 16 | unsigned(list[10]) << 8 | list[11];
	d->selects++;
	return 0;
}

} // namespace

/* Without READ CD the probe sets 2340-byte blocks, reads with READ(10), and the check sets 2048 again. */
KTEST(sr, xa_probe_without_read_cd_uses_read_10)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	KT_ASSERT_TRUE(s.cd->readcd_known);
	no_read_cd_drive d = {};
	sim::scsi_unit *u = s.r.unit(1);
	u->answer = answer_without_read_cd;
	u->answer_data = &d;
	xa_test = 1;
	u64 mark = ring_mark();
	int seen0 = s.r.m->seen;
	long fd = s.open();
	KT_ASSERT_GE(fd, 0l);
	xa_test = 0;
	u->answer = nullptr;
	int read_cd = -1, read10 = -1;
	for (int i = seen0; i < s.r.m->seen && i < sim::SCSI_LOG; i++) {
		if (s.r.m->log[i].cdb[0] == GPCMD_READ_CD)
			read_cd = i;
		if (s.r.m->log[i].cdb[0] == GPCMD_READ_10 && scsi_get_be32(s.r.m->log[i].cdb + 2) == 16)
			read10 = i;
	}
	KT_EXPECT_GE(read_cd, 0);
	KT_EXPECT_GT(read10, read_cd);
	if (read10 >= 0) {
		KT_EXPECT_EQ(s.r.m->log[read10].cdb[8], 1);
		KT_EXPECT_EQ(s.r.m->log[read10].len, 2340u);
	}
	KT_EXPECT_EQ(logged_times(mark, "CDROM does'nt support READ CD (0xbe) command\n"), 1);
	KT_EXPECT_FALSE(s.cd->readcd_known);
	KT_EXPECT_EQ(d.selects, 2);
	KT_EXPECT_EQ(d.lengths[0], 2340u);
	KT_EXPECT_EQ(d.lengths[1], 2048u);
	KT_EXPECT_EQ(s.cd->device->sector_size, 2048u);
	KT_EXPECT_FALSE(s.cd->xa_flag);
	close_fd(fd);
}

namespace {

struct done_case {
	const char *what;
	int result;
	u8 response, key;
	u32 info;          /* sense bytes 3-6 */
	u64 start;         /* 512-byte sectors */
	unsigned bytes, bio_bytes;
	int good;
};

constexpr int CHECK = DRIVER_SENSE << 24 | SAM_STAT_CHECK_CONDITION;

const done_case done_cases[] = {
	{"no error", 0, 0, 0, 0, 384, 32768, 4096, 32768},
	{"medium error in the fourth block", CHECK, 0x70, MEDIUM_ERROR, 100, 384, 32768, 4096, 8192},
	{"medium error before the start", CHECK, 0x70, MEDIUM_ERROR, 90, 384, 32768, 4096, 0},
	{"medium error past the end", CHECK, 0x70, MEDIUM_ERROR, 200, 384, 32768, 4096, 0},
	{"error sector rounded to the bio", CHECK, 0x70, ILLEGAL_REQUEST, 101, 384, 32768, 16384, 0},
	{"rounded to a bio of three blocks", CHECK, 0x70, MEDIUM_ERROR, 100, 384, 32768, 6144, 6144},
	{"recovered", CHECK, 0x70, RECOVERED_ERROR, 0, 384, 32768, 4096, 32768},
	{"deferred sense", CHECK, 0x71, MEDIUM_ERROR, 100, 384, 32768, 4096, 0},
	{"no driver byte", SAM_STAT_CHECK_CONDITION, 0x70, MEDIUM_ERROR, 100, 384, 32768, 4096, 0},
	{"other key", CHECK, 0x70, HARDWARE_ERROR, 100, 384, 32768, 4096, 0},
};

} // namespace

/* The bytes a failed read completed, from the sense's information field. */
KTEST(sr, done_counts_the_good_bytes)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	scsi_driver *drv = to_scsi_driver(s.r.sdev(1)->sdev_gendev.driver);
	u64 capacity = get_capacity(s.cd->disk);
	for (const done_case &c : done_cases) {
		printk(KERN_DEBUG "case %s\n", c.what);
		bio b = {};
		b.bi_size = c.bio_bytes;
		request rq;
		memset(&rq, 0, sizeof(rq));
		blk_rq_init(s.r.sdev(1)->request_queue, &rq);
		rq.bio = &b;
		rq.sector = c.start;
		rq.rq_disk = s.cd->disk;
		u8 sense[SCSI_SENSE_BUFFERSIZE] = {c.response, 0, c.key};
		scsi_put_be32(sense + 3, c.info);
		scsi_cmnd cmd = {};
		cmd.device = s.r.sdev(1);
		cmd.request = &rq;
		cmd.sense_buffer = sense;
		cmd.result = c.result;
		cmd.sdb.length = c.bytes;
		KT_EXPECT_EQ(drv->done(&cmd), c.good);
	}
	/* None of these errors lay near the end of the disc. */
	KT_EXPECT_EQ(get_capacity(s.cd->disk), capacity);
}

/* SET CD SPEED in kB/s, and track play emulated with MSF play on a drive without it. */
KTEST(sr, drive_commands_on_the_wire)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	cdrom_device_info *cdi = &s.cd->cdi;
	const struct {
		int speed;
		u8 hi, lo;
	} speeds[] = {{4, 0x02, 0xc4}, {0, 0xff, 0xff}, {1, 0x00, 0xb1}};
	for (const auto &sp : speeds) {
		int seen0 = s.r.m->seen;
		KT_EXPECT_EQ(cdi->ops->select_speed(cdi, sp.speed), -EIO); /* the model has no SET CD SPEED */
		KT_ASSERT_EQ(s.r.m->seen - seen0, 1);
		const u8 want[4] = {GPCMD_SET_SPEED, 0, sp.hi, sp.lo};
		KT_EXPECT_MEMEQ(s.r.m->log[seen0].cdb, want, 4);
	}

	/* One track: playing 1..1 goes from track 1 to the lead-out. */
	int seen0 = s.r.m->seen;
	cdrom_ti ti = {1, 1, 1, 1};
	KT_EXPECT_EQ(cdi->ops->audio_ioctl(cdi, CDROMPLAYTRKIND, &ti), -EOPNOTSUPP);
	const u8 ops[] = {GPCMD_PLAY_AUDIO_TI, GPCMD_READ_TOC_PMA_ATIP, GPCMD_READ_TOC_PMA_ATIP,
			  GPCMD_READ_TOC_PMA_ATIP, GPCMD_PLAY_AUDIO_MSF};
	KT_ASSERT_EQ(s.r.m->seen - seen0, 5);
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(s.r.m->log[seen0 + i].cdb[0], ops[i]);
	KT_EXPECT_EQ(s.r.m->log[seen0 + 3].cdb[6], CDROM_LEADOUT);
	unsigned f = sr_disc.size / 2048 + 150;
	const u8 play[9] = {GPCMD_PLAY_AUDIO_MSF, 0, 0, 0, 2, 0, u8(f / 4500), u8(f / 75 % 60), u8(f % 75)};
	KT_EXPECT_MEMEQ(s.r.m->log[seen0 + 4].cdb, play, 9);
	KT_EXPECT_EQ(cdi->ops->audio_ioctl(cdi, 0x5301, nullptr), -EINVAL);
}

namespace {

/* What the drive answers GET EVENT STATUS NOTIFICATION, and TEST UNIT READY when status or key is set. */
struct event_drive {
	u8 event[8];
	u8 status, key, asc, ascq;
};

int answer_events(sim::scsi_unit *u, scsi_cmnd *c)
{
	auto *d = static_cast<event_drive *>(u->answer_data);
	if (c->cmnd[0] == GPCMD_GET_EVENT_STATUS_NOTIFICATION)
		return sim::scsi_unit_reply(c, d->event, 8, c->cmnd[8]);
	if (c->cmnd[0] == GPCMD_TEST_UNIT_READY && d->key)
		return sim::scsi_unit_check(u, c, d->key, d->asc, d->ascq);
	if (c->cmnd[0] == GPCMD_TEST_UNIT_READY && d->status)
		return d->status;
	return -1;
}

} // namespace

/*
 * Media events: a media-class event decoded, the medium's presence from
 * TEST UNIT READY (a good status of any kind, or sense other than "no
 * medium"), and GET EVENT changes that TUR never confirms, ignored from
 * the tenth on.
 */
KTEST(sr, media_events_from_get_event_and_tur)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	cdrom_device_info *cdi = &s.cd->cdi;
	sim::scsi_unit *u = s.r.unit(1);
	event_drive d = {{0, 6, 4, 0x10, 0, 0, 0, 0}, 0, 0, 0, 0};
	u->answer = answer_events;
	u->answer_data = &d;

	int seen0 = s.r.m->seen;
	KT_EXPECT_EQ(cdi->ops->check_events(cdi, DISK_EVENT_MEDIA_CHANGE, 1), 0u);
	KT_EXPECT_EQ(s.r.m->seen, seen0);
	const struct {
		u8 byte2, code;
		unsigned events;
	} notes[] = {{4, 1, DISK_EVENT_EJECT_REQUEST}, {4, 2, DISK_EVENT_MEDIA_CHANGE}, {0x84, 2, 0}, {3, 2, 0}};
	for (const auto &n : notes) {
		d.event[2] = n.byte2;
		d.event[4] = n.code;
		KT_EXPECT_EQ(cdi->ops->check_events(cdi, 0, CDSL_CURRENT), n.events);
	}
	/* Each TUR answer and what it makes of the medium; GET EVENT tells nothing meanwhile. */
	d.event[4] = 0;
	const struct {
		const char *what;
		u8 status, key, asc, ascq;
		unsigned present, events;
	} turs[] = {
		{"intermediate", SAM_STAT_INTERMEDIATE, 0, 0, 0, 1, 0},
		{"no medium", 0, NOT_READY, 0x3a, 0, 0, DISK_EVENT_MEDIA_CHANGE},
		{"good", 0, 0, 0, 0, 1, DISK_EVENT_MEDIA_CHANGE},
		{"not ready otherwise", 0, NOT_READY, 0x04, 0x02, 1, 0},
	};
	for (const auto &t : turs) {
		printk(KERN_DEBUG "case %s\n", t.what);
		d.status = t.status;
		d.key = t.key;
		d.asc = t.asc;
		d.ascq = t.ascq;
		KT_EXPECT_EQ(cdi->ops->check_events(cdi, DISK_EVENT_MEDIA_CHANGE, CDSL_CURRENT), t.events);
		KT_EXPECT_EQ(s.cd->media_present, t.present);
	}
	d.status = d.key = 0;

	const char *warning = "GET_EVENT and TUR disagree continuously, suppress GET_EVENT events\n";
	d.event[2] = 4;
	d.event[4] = 2;
	u64 mark = ring_mark();
	for (int i = 1; i <= 10; i++) {
		KT_EXPECT_EQ(cdi->ops->check_events(cdi, DISK_EVENT_MEDIA_CHANGE, CDSL_CURRENT), DISK_EVENT_MEDIA_CHANGE);
		KT_EXPECT_EQ(logged_times(mark, warning), i < 10 ? 0 : 1);
	}
	KT_EXPECT_EQ(cdi->ops->check_events(cdi, DISK_EVENT_MEDIA_CHANGE, CDSL_CURRENT), 0u);
	KT_EXPECT_EQ(logged_times(mark, warning), 1);
	/* Ignored, GET EVENT no longer counts; TUR still does. */
	d.key = NOT_READY;
	d.asc = 0x3a;
	KT_EXPECT_EQ(cdi->ops->check_events(cdi, DISK_EVENT_MEDIA_CHANGE, CDSL_CURRENT), DISK_EVENT_MEDIA_CHANGE);
	KT_EXPECT_EQ(s.cd->media_present, 0u);
	u->answer = nullptr;
}

/* The drive's one power-management operation: it idles only without a disc; the rest has nothing to do. */
KTEST(sr, runtime_suspend_is_refused_while_a_disc_is_in)
{
	sr_rig s;
	KT_ASSERT_NOT_NULL(s.cd);
	device *dev = &s.r.sdev(1)->sdev_gendev;
	int seen = s.r.m->seen;
	KT_EXPECT_EQ(s.cd->media_present, 1u);
	KT_EXPECT_EQ(device_pm_runtime_suspend(dev), -EBUSY);
	s.cd->media_present = 0;
	KT_EXPECT_EQ(device_pm_runtime_suspend(dev), 0);
	KT_EXPECT_EQ(device_pm_runtime_resume(dev), 0);
	KT_EXPECT_EQ(device_pm_suspend(dev, {PM_EVENT_SUSPEND}), 0);
	KT_EXPECT_EQ(device_pm_resume(dev, {PM_EVENT_SUSPEND}), 0);
	s.cd->media_present = 1;
	KT_EXPECT_EQ(s.r.m->seen, seen);
}

/* The driver's exit gives back major 11 and unbinds its drives; registering again binds them anew. */
KTEST(sr, exit_unregisters_the_driver_and_its_major)
{
	simscsi::rig r;
	KT_ASSERT_NOT_NULL(r.m);
	exit_sr();
	KT_EXPECT_NULL(driver_find("sr", &scsi_bus_type));
	KT_EXPECT_EQ(register_blkdev(11, "srtest"), 0);
	unregister_blkdev(11, "srtest");
	KT_EXPECT_EQ(init_sr(), 0);
	KT_EXPECT_NOT_NULL(driver_find("sr", &scsi_bus_type));
}
