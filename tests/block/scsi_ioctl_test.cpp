/*
 * SCSI commands through the node of a registered disk whose driver answers
 * packet requests from a script, with headers and buffers in the user
 * memory of a process of the test's own: the command filter by operation code,
 * open mode and raw-I/O capability; SG_IO's header checks, data, status
 * and sense; the packet, send-command and tray requests; the queue's
 * timeout and reserved-size requests; what a partition may pass on.
 */
#include <qarno/capability.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/scsi_ioctl.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uio.h>
#include "tests/block/disk_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "tests/mm/user_process.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

using namespace diskt;

namespace {

constexpr int MAJ = 8;

/* What the device answers: data for reads, the request's error word, sense bytes, the residual count. */
struct script {
	u8 data[512];
	unsigned len;
	unsigned errors;
	u8 sense[32];
	unsigned sense_len;
	unsigned resid;
};
script answer;

/* What the driver was sent. */
struct packet_seen {
	int calls;
	int type;
	u8 cmd[16];
	unsigned cmd_len;
	unsigned timeout;
	int retries;
	int write;
	unsigned bytes;
	u8 written[512];
};
packet_seen seen;

void packet_request_fn(blk_queue *q)
{
	while (request *rq = blk_fetch_request(q)) {
		seen.calls++;
		seen.type = rq->cmd_type;
		memcpy(seen.cmd, rq->cmd, sizeof(seen.cmd));
		seen.cmd_len = rq->cmd_len;
		seen.timeout = rq->timeout;
		seen.retries = rq->retries;
		seen.write = rq_data_dir(rq);
		seen.bytes = blk_rq_bytes(rq);
		unsigned off = 0;
		for (bio *b = rq->bio; b; b = b->bi_next)
			for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++) {
				bio_vec *v = &b->bi_io_vec[i];
				u8 *mem = static_cast<u8 *>(page_address(v->bv_page)) + v->bv_offset;
				for (unsigned j = 0; j < v->bv_len; j++, off++)
					if (seen.write && off < sizeof(seen.written))
						seen.written[off] = mem[j];
					else if (!seen.write)
						mem[j] = off < answer.len ? answer.data[off] : 0;
			}
		rq->errors = int(answer.errors);
		if (rq->sense) {
			memcpy(rq->sense, answer.sense, answer.sense_len);
			rq->sense_len = answer.sense_len;
		}
		rq->resid_len = answer.resid;
		__blk_end_request_all(rq, rq->errors ? -EIO : 0);
	}
}

int drv_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	return scsi_cmd_blk_ioctl(bdev, mode, cmd, reinterpret_cast<void *>(arg));
}

const block_device_operations packet_fops = {.ioctl = drv_ioctl};

/*
 * The disk "sgd" with the packet driver, unscanned, its node /sgd and
 * partition 1 (sectors 1024-1535); the hardware takes 1024 sectors, the
 * queue's requests 256.
 */
struct packet_disk {
	mounts m;
	tdisk d;
	packet_disk()
	{
		answer = {};
		seen = {};
		d = make("sgd", MAJ, 16, nullptr, 2048, GENHD_FL_NO_PART_SCAN, &packet_fops);
		d.ram->q->request_fn = packet_request_fn;
		d.ram->q->limits.max_hw_sectors = 1024;
		d.ram->q->limits.max_sectors = 256;
		add_disk(d.gd);
		add_partition(d.gd, 1, 1024, 512, ADDPART_FLAG_NONE, nullptr);
		sys_mknod("/sgd", int(S_IFBLK | 0600), new_encode_dev(MKDEV(MAJ, 0)));
	}
	~packet_disk()
	{
		sys_unlink("/sgd");
		remove(d);
	}
	blk_queue *q() { return d.gd->queue; }
};

unsigned open_node(int flags)
{
	long fd = sys_open("/sgd", flags, 0);
	KT_EXPECT_GE(fd, 0l);
	return unsigned(fd);
}

void close_node(unsigned fd)
{
	sys_close(fd);
	task_work_run();
	flush_delayed_fput();
}

/* The request on fd, made in process context; the test goes on as it was. */
long ioctl(unsigned fd, unsigned cmd, const void *arg)
{
	kt_irqs_on irqs;
	return sys_ioctl(fd, cmd, reinterpret_cast<unsigned long>(arg));
}

/*
 * The test's own process, whose user memory holds the arguments: placed
 * one after the other (a page-aligned buffer is mapped straight for the
 * device, another copied), written in and read back. Interrupts on for
 * the scope, as faulting the pages in needs. Open nodes before: paths
 * are kernel strings.
 */
struct user_side {
	upt::proc p;
	unsigned long next = upt::UBASE;
	user_side() { local_irq_enable(); }
	~user_side() { local_irq_disable(); }
	void *alloc(size_t n, unsigned long align = 16)
	{
		next = (next + align - 1) & ~(align - 1);
		void *u = reinterpret_cast<void *>(next);
		next += n;
		return u;
	}
	void *copy(const void *src, size_t n, unsigned long align = 16)
	{
		void *u = alloc(n, align);
		KT_EXPECT_EQ(user_write_block(u, src, n), 0u);
		return u;
	}
	/* n bytes of value byte. */
	u8 *filled(size_t n, u8 byte, unsigned long align = 16)
	{
		static u8 bytes[8192];
		memset(bytes, byte, n);
		return static_cast<u8 *>(copy(bytes, n, align));
	}
	template <typename T> T *put(const T &v) { return static_cast<T *>(copy(&v, sizeof(v))); }
	/* n bytes at u (a static buffer, until the next call). */
	const u8 *at(const void *u, size_t n)
	{
		static u8 bytes[8192];
		KT_EXPECT_EQ(user_read_block(bytes, u, n), 0u);
		return bytes;
	}
	/* An ioctl whose argument record is copied to user memory and back. */
	template <typename T> long call(unsigned fd, unsigned cmd, T &arg)
	{
		T *u = put(arg);
		long ret = sys_ioctl(fd, cmd, reinterpret_cast<unsigned long>(u));
		KT_EXPECT_EQ(user_read_block(&arg, u, sizeof(arg)), 0u);
		return ret;
	}
};

/* The caller without CAP_SYS_RAWIO for a scope. */
struct no_rawio {
	kernel_cap_t caps = test_cred().cap_effective;
	no_rawio() { test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO); }
	~no_rawio() { test_cred().cap_effective = caps; }
};

/* A header for cmd with a flat buffer. */
sgio_header header(const u8 *cmd, u8 cmd_len, int dir, void *buf, unsigned len)
{
	sgio_header h;
	memset(&h, 0, sizeof(h));
	h.interface_id = 'S';
	h.dxfer_direction = dir;
	h.cmd_len = cmd_len;
	h.dxfer_len = len;
	h.dxferp = buf;
	h.cmdp = const_cast<u8 *>(cmd);
	h.pack_id = 77;
	return h;
}

const u8 INQUIRY[6] = {0x12, 0, 0, 0, 36, 0};
const u8 WRITE10[10] = {0x2a, 0, 0, 0, 0, 8, 0, 0, 1, 0};
const u8 SENSE[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x24, 0x01, 0, 0, 0, 0};

void answer_data(unsigned len)
{
	for (unsigned i = 0; i < len; i++)
		answer.data[i] = u8(i * 7 + 1);
	answer.len = len;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, the_filter_by_opcode_open_mode_and_capability)
{
	static const struct {
		u8 op;
		int ro, rw; /* without the capability; with it every code passes */
	} table[] = {
		{0x00, 0, 0},     {0x12, 0, 0},         {0x28, 0, 0},         {0xbe, 0, 0},
		{0x2a, -EPERM, 0}, {0x04, -EPERM, 0},   {0xea, -EPERM, 0},    {0xa3, 0, 0},
		{0xa2, -EPERM, 0}, {0x1d, -EPERM, -EPERM}, {0xc0, -EPERM, -EPERM}, {0xff, -EPERM, -EPERM},
	};
	for (const auto &t : table) {
		u8 cmd[16] = {t.op};
		KT_EXPECT_EQ(blk_verify_command(cmd, 0), 0);
		KT_EXPECT_EQ(blk_verify_command(cmd, 1), 0);
		no_rawio u;
		KT_EXPECT_EQ(blk_verify_command(cmd, 0), t.ro);
		KT_EXPECT_EQ(blk_verify_command(cmd, FMODE_WRITE), t.rw);
	}
	/* 43 codes only read; 28 change the medium, one of them (0xa3) among the 43. */
	no_rawio u;
	int ro = 0, rw = 0;
	for (unsigned op = 0; op < 256; op++) {
		u8 cmd[16] = {u8(op)};
		ro += blk_verify_command(cmd, 0) == 0;
		rw += blk_verify_command(cmd, 1) == 0;
	}
	KT_EXPECT_EQ(ro, 43);
	KT_EXPECT_EQ(rw, 70);
	/* The length of a command follows its group. */
	static const u8 sizes[][2] = {{0x12, 6}, {0x28, 10}, {0x5a, 10}, {0x7f, 12}, {0x88, 16},
				      {0xa8, 12}, {0xc0, 10}, {0xff, 10}};
	for (const auto &s : sizes)
		KT_EXPECT_EQ(scsi_command_size(s[0]), unsigned(s[1]));
}

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, sg_io_header_checks_and_the_transfer_limit)
{
	packet_disk pd;
	unsigned ro = open_node(O_RDONLY);
	no_rawio u;
	user_side us;
	static const u8 unknown[6] = {0xc0};
	u8 *cmds[] = {static_cast<u8 *>(us.copy(INQUIRY, 6)), static_cast<u8 *>(us.copy(WRITE10, 10)),
		      static_cast<u8 *>(us.copy(unknown, 6)), reinterpret_cast<u8 *>(16)};
	enum { INQ, W10, UNKNOWN, BAD };
	u8 *buf = us.filled(512, 0);
	iovec wrapping[2] = {{buf, 0xffffff00u}, {buf, 0x200}};
	iovec *uwrapping = static_cast<iovec *>(us.copy(wrapping, sizeof(wrapping)));
	static const struct {
		int id;
		u8 cmd_len;
		int dir;
		unsigned len;
		int cmd;
		u16 iovec_count;
		long result;
	} table[] = {
		{'T', 6, SG_DXFER_FROM_DEV, 36, INQ, 0, -EINVAL},
		{'S', 17, SG_DXFER_FROM_DEV, 36, INQ, 0, -EINVAL},
		/* The hardware takes 1024 sectors at most. */
		{'S', 6, SG_DXFER_FROM_DEV, 1024 * 512 + 1, INQ, 0, -EIO},
		{'S', 6, SG_DXFER_NONE, 36, INQ, 0, -EINVAL},
		{'S', 6, SG_DXFER_UNKNOWN, 36, INQ, 0, -EINVAL},
		{'S', 6, SG_DXFER_FROM_DEV, 36, BAD, 0, -EFAULT},
		/* A command the filter refuses looks like a bad address. */
		{'S', 10, SG_DXFER_TO_DEV, 512, W10, 0, -EFAULT},
		{'S', 6, SG_DXFER_FROM_DEV, 36, UNKNOWN, 0, -EFAULT},
		/* Scatter lengths whose sum wraps. */
		{'S', 6, SG_DXFER_FROM_DEV, 36, INQ, 2, -EINVAL},
	};
	for (const auto &t : table) {
		sgio_header h = header(cmds[t.cmd], t.cmd_len, t.dir, t.iovec_count ? static_cast<void *>(uwrapping) : buf,
				       t.len);
		h.interface_id = t.id;
		h.iovec_count = t.iovec_count;
		KT_EXPECT_EQ(us.call(ro, SG_IO, h), t.result);
	}
	KT_EXPECT_EQ(sys_ioctl(ro, SG_IO, 16), long(-EFAULT));
	KT_EXPECT_EQ(seen.calls, 0);
	/* The hardware's limit, not the queue's, bounds a transfer. */
	void *big = us.alloc(257 * 512, 4096);
	sgio_header h = header(cmds[INQ], 6, SG_DXFER_FROM_DEV, big, 257 * 512);
	KT_EXPECT_EQ(us.call(ro, SG_IO, h), 0l);
	KT_EXPECT_EQ(seen.bytes, 257u * 512);
	close_node(ro);
}

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, sg_io_reads_and_writes_through_the_driver)
{
	packet_disk pd;
	unsigned ro = open_node(O_RDONLY), rw = open_node(O_RDWR);
	no_rawio u;
	user_side us;
	u8 *inquiry = static_cast<u8 *>(us.copy(INQUIRY, 6)), *write10 = static_cast<u8 *>(us.copy(WRITE10, 10));
	static const unsigned long aligns[] = {16, 4096};
	/* INQUIRY needs no write access; the buffer is copied (not page-aligned) or mapped. */
	for (unsigned long align : aligns) {
		u8 *buf = us.filled(64, 0xa5, align);
		answer_data(36);
		answer.resid = 4;
		sgio_header h = header(inquiry, 6, SG_DXFER_FROM_DEV, buf, 36);
		KT_ASSERT_EQ(us.call(ro, SG_IO, h), 0l);
		KT_EXPECT_MEMEQ(us.at(buf, 36), answer.data, 36);
		KT_EXPECT_EQ(us.at(buf + 36, 1)[0], u8(0xa5));
		KT_EXPECT_EQ(seen.type, RQ_TYPE_PACKET);
		KT_EXPECT_MEMEQ(seen.cmd, INQUIRY, 6);
		KT_EXPECT_EQ(seen.cmd_len, 6u);
		KT_EXPECT_EQ(seen.write, 0);
		KT_EXPECT_EQ(seen.bytes, 36u);
		KT_EXPECT_EQ(seen.retries, 0);
		KT_EXPECT_EQ(unsigned(h.status | h.masked_status | h.msg_status | h.host_status | h.driver_status), 0u);
		KT_EXPECT_EQ(h.info, 0u);
		KT_EXPECT_EQ(h.resid, 4);
		KT_EXPECT_EQ(h.sb_len_wr, 0);
		KT_EXPECT_EQ(h.pack_id, 77);
	}

	/* WRITE(10) only on a node opened for writing. */
	static u8 out[512];
	for (unsigned i = 0; i < sizeof(out); i++)
		out[i] = u8(i ^ 0x5c);
	for (unsigned long align : aligns) {
		sgio_header h = header(write10, 10, SG_DXFER_TO_DEV, us.copy(out, sizeof(out), align), 512);
		int calls = seen.calls;
		KT_EXPECT_EQ(us.call(ro, SG_IO, h), long(-EFAULT));
		KT_EXPECT_EQ(seen.calls, calls);
		KT_ASSERT_EQ(us.call(rw, SG_IO, h), 0l);
		KT_EXPECT_EQ(seen.write, 1);
		KT_EXPECT_EQ(seen.bytes, 512u);
		KT_EXPECT_MEMEQ(seen.written, out, 512);
	}

	/* Scatter entries longer than the transfer are cut to it. */
	u8 *a = us.filled(10, 0xa5), *b = us.filled(100, 0xa5);
	iovec iov[2] = {{a, 10}, {b, 100}};
	answer_data(50);
	answer.resid = 0;
	sgio_header h = header(inquiry, 6, SG_DXFER_FROM_DEV, us.copy(iov, sizeof(iov)), 50);
	h.iovec_count = 2;
	KT_ASSERT_EQ(us.call(ro, SG_IO, h), 0l);
	KT_EXPECT_EQ(seen.bytes, 50u);
	KT_EXPECT_MEMEQ(us.at(a, 10), answer.data, 10);
	KT_EXPECT_MEMEQ(us.at(b, 41), answer.data + 10, 40);
	KT_EXPECT_EQ(us.at(b + 40, 1)[0], u8(0xa5));

	/* No data at all: a read of nothing, whatever the direction says. */
	static const u8 tur[6] = {0x00};
	h = header(static_cast<u8 *>(us.copy(tur, 6)), 6, 12345, nullptr, 0);
	KT_EXPECT_EQ(us.call(ro, SG_IO, h), 0l);
	KT_EXPECT_EQ(seen.bytes, 0u);
	KT_EXPECT_EQ(seen.write, 0);
	close_node(rw);
	close_node(ro);
}

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, sg_io_returns_status_and_sense_in_the_header)
{
	packet_disk pd;
	unsigned fd = open_node(O_RDONLY);
	user_side us;
	u8 *inquiry = static_cast<u8 *>(us.copy(INQUIRY, 6)), *buf = us.filled(36, 0);
	/* CHECK CONDITION with the driver's sense flag. */
	answer.errors = 0x08000002;
	memcpy(answer.sense, SENSE, sizeof(SENSE));
	answer.sense_len = sizeof(SENSE);
	static const struct {
		u8 mx_sb_len;
		bool with_buffer;
		u8 written;
	} table[] = {{8, true, 8}, {32, true, 18}, {0, true, 0}, {32, false, 0}};
	for (const auto &t : table) {
		u8 *sense = us.filled(32, 0xa5);
		sgio_header h = header(inquiry, 6, SG_DXFER_FROM_DEV, buf, 36);
		h.mx_sb_len = t.mx_sb_len;
		h.sbp = t.with_buffer ? sense : nullptr;
		/* The device's refusal is no error of the call. */
		KT_ASSERT_EQ(us.call(fd, SG_IO, h), 0l);
		KT_EXPECT_EQ(h.status, 2);
		KT_EXPECT_EQ(h.masked_status, 1);
		KT_EXPECT_EQ(h.msg_status, 0);
		KT_EXPECT_EQ(h.host_status, 0);
		KT_EXPECT_EQ(h.driver_status, 8);
		KT_EXPECT_EQ(h.info, SG_INFO_CHECK);
		KT_EXPECT_EQ(h.sb_len_wr, t.written);
		const u8 *got = us.at(sense, 32);
		KT_EXPECT_MEMEQ(got, SENSE, t.written);
		KT_EXPECT_EQ(got[t.written], u8(0xa5));
	}
	/* A sense buffer that cannot be written fails the call, and the header is not copied back. */
	sgio_header h = header(inquiry, 6, SG_DXFER_FROM_DEV, buf, 36);
	h.mx_sb_len = 32;
	h.sbp = reinterpret_cast<u8 *>(16);
	KT_EXPECT_EQ(us.call(fd, SG_IO, h), long(-EFAULT));
	KT_EXPECT_EQ(h.status, 0);
	/* Only the masked status, host and driver bytes count for info. */
	answer.errors = 0x00000001;
	h = header(inquiry, 6, SG_DXFER_FROM_DEV, buf, 36);
	KT_EXPECT_EQ(us.call(fd, SG_IO, h), 0l);
	KT_EXPECT_EQ(h.status, 1);
	KT_EXPECT_EQ(h.info, 0u);
	answer.errors = 0x00070000;
	KT_EXPECT_EQ(us.call(fd, SG_IO, h), 0l);
	KT_EXPECT_EQ(h.host_status, 7);
	KT_EXPECT_EQ(h.info, SG_INFO_CHECK);
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, timeouts_of_sg_io_and_the_queue)
{
	packet_disk pd;
	unsigned fd = open_node(O_RDONLY);
	user_side us;
	u8 *inquiry = static_cast<u8 *>(us.copy(INQUIRY, 6)), *buf = us.filled(36, 0);
	/* The header's milliseconds, else the queue's 1/100 s, else 60 s; never below 7 s. */
	static const struct {
		unsigned header_ms;
		int queue_cs;
		unsigned jiffies;
	} table[] = {
		{0, 0, 60 * HZ}, {500, 0, 7 * HZ}, {20000, 0, 20 * HZ}, {0, 1000, 10 * HZ}, {0, 100, 7 * HZ},
		{30000, 1000, 30 * HZ},
	};
	for (const auto &t : table) {
		int v = t.queue_cs;
		KT_EXPECT_EQ(us.call(fd, SG_SET_TIMEOUT, v), 0l);
		KT_EXPECT_EQ(sys_ioctl(fd, SG_GET_TIMEOUT, 0), long(t.queue_cs));
		sgio_header h = header(inquiry, 6, SG_DXFER_FROM_DEV, buf, 36);
		h.timeout = t.header_ms;
		KT_EXPECT_EQ(us.call(fd, SG_IO, h), 0l);
		KT_EXPECT_EQ(seen.timeout, unsigned(t.jiffies));
	}
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, version_host_and_reserved_size_requests)
{
	packet_disk pd;
	unsigned fd = open_node(O_RDONLY);
	static const struct {
		unsigned cmd;
		int value;
	} gets[] = {
		{SG_GET_VERSION_NUM, 30527}, {SCSI_IOCTL_GET_IDLUN, 0}, {SCSI_IOCTL_GET_BUS_NUMBER, 0},
		{SG_EMULATED_HOST, 1},
		/* The queue's own 2^31 - 1 is held to its 256 sectors. */
		{SG_GET_RESERVED_SIZE, 256 * 512},
	};
	for (const auto &g : gets) {
		int got = 7;
		KT_EXPECT_EQ(ioctl(fd, g.cmd, &got), 0l);
		KT_EXPECT_EQ(got, g.value);
	}
	static const struct {
		int set;
		long result;
		int got;
	} sizes[] = {{4096, 0, 4096}, {0, 0, 0}, {-1, -EINVAL, 0}, {1 << 30, 0, 256 * 512}};
	for (const auto &s : sizes) {
		int v = s.set, got = 7;
		KT_EXPECT_EQ(ioctl(fd, SG_SET_RESERVED_SIZE, &v), s.result);
		KT_EXPECT_EQ(ioctl(fd, SG_GET_RESERVED_SIZE, &got), 0l);
		KT_EXPECT_EQ(got, s.got);
	}
	/* The timeout is the result itself: the argument is left alone. */
	int cs = 250, got = 7;
	KT_EXPECT_EQ(ioctl(fd, SG_SET_TIMEOUT, &cs), 0l);
	KT_EXPECT_EQ(ioctl(fd, SG_GET_TIMEOUT, &got), 250l);
	KT_EXPECT_EQ(got, 7);
	KT_EXPECT_EQ(pd.q()->sg_timeout, 2500u);
	KT_EXPECT_EQ(ioctl(fd, SG_GET_VERSION_NUM, reinterpret_cast<void *>(16)), long(-EFAULT));
	KT_EXPECT_EQ(ioctl(fd, SG_SET_TIMEOUT, reinterpret_cast<void *>(16)), long(-EFAULT));
	KT_EXPECT_EQ(scsi_cmd_ioctl(pd.q(), pd.d.gd, FMODE_READ, 0x5401, nullptr), -ENOTTY);
	KT_EXPECT_EQ(scsi_cmd_ioctl(nullptr, pd.d.gd, FMODE_READ, SG_GET_VERSION_NUM, &got), -ENXIO);
	KT_EXPECT_EQ(seen.calls, 0);
	close_node(fd);
}

namespace {

/* CDROM_SEND_PACKET's argument. */
struct packet_cmd {
	u8 cmd[12];
	u8 *buffer;
	unsigned buflen;
	int stat;
	void *sense;
	u8 data_direction;
	int quiet;
	int timeout;
	void *reserved;
};
static_assert(sizeof(packet_cmd) == 44);

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, packet_requests_become_sg_io)
{
	packet_disk pd;
	unsigned fd = open_node(O_RDONLY);
	user_side us;
	u8 *buf = us.filled(32, 0);
	packet_cmd pc;
	memset(&pc, 0, sizeof(pc));
	pc.cmd[0] = 0x43; /* READ TOC */
	pc.cmd[8] = 12;
	pc.buffer = buf;
	pc.buflen = 12;
	pc.data_direction = 2;
	pc.timeout = 1500;
	answer_data(12);
	answer.resid = 2;
	KT_ASSERT_EQ(us.call(fd, CDROM_SEND_PACKET, pc), 0l);
	KT_EXPECT_MEMEQ(us.at(buf, 12), answer.data, 12);
	KT_EXPECT_EQ(seen.cmd_len, 12u);
	KT_EXPECT_MEMEQ(seen.cmd, pc.cmd, 12);
	KT_EXPECT_EQ(seen.timeout, 15u * HZ);
	KT_EXPECT_EQ(seen.write, 0);
	KT_EXPECT_EQ(pc.stat, 0);
	KT_EXPECT_EQ(pc.buflen, 2u);

	/* The drive's CHECK CONDITION: -EIO in the result and the status, up to 64 sense bytes. */
	answer.errors = 2;
	memcpy(answer.sense, SENSE, sizeof(SENSE));
	answer.sense_len = 32;
	u8 *sense = us.filled(80, 0xa5);
	pc.buflen = 12;
	pc.sense = sense;
	KT_EXPECT_EQ(us.call(fd, CDROM_SEND_PACKET, pc), long(-EIO));
	KT_EXPECT_EQ(pc.stat, -EIO);
	const u8 *got = us.at(sense, 80);
	KT_EXPECT_MEMEQ(got, SENSE, sizeof(SENSE));
	KT_EXPECT_EQ(got[32], u8(0xa5));

	/* Directions: an unknown one, none, to the device. */
	answer.errors = 0;
	int calls = seen.calls;
	pc.data_direction = 7;
	KT_EXPECT_EQ(us.call(fd, CDROM_SEND_PACKET, pc), long(-EINVAL));
	KT_EXPECT_EQ(seen.calls, calls);
	pc.data_direction = 3;
	pc.buflen = 0;
	KT_EXPECT_EQ(us.call(fd, CDROM_SEND_PACKET, pc), 0l);
	KT_EXPECT_EQ(seen.bytes, 0u);
	pc.data_direction = 1;
	pc.cmd[0] = 0x2a;
	pc.buflen = 12;
	KT_EXPECT_EQ(us.call(fd, CDROM_SEND_PACKET, pc), 0l);
	KT_EXPECT_EQ(seen.write, 1);
	KT_EXPECT_MEMEQ(seen.written, answer.data, 12);
	KT_EXPECT_EQ(sys_ioctl(fd, CDROM_SEND_PACKET, 16), long(-EFAULT));
	close_node(fd);
}

namespace {

struct send_area {
	unsigned inlen, outlen;
	u8 data[64];
};

long send_command(unsigned fd, send_area *a, u8 op, unsigned inlen, unsigned outlen)
{
	memset(a, 0, sizeof(*a));
	a->inlen = inlen;
	a->outlen = outlen;
	a->data[0] = op;
	return ioctl(fd, SCSI_IOCTL_SEND_COMMAND, a);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, the_old_send_command_request)
{
	kt_irqs_on irqs;
	packet_disk pd;
	unsigned ro = open_node(O_RDONLY), rw = open_node(O_RDWR);
	static send_area a;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(send_command(ro, &a, 0x12, 4097, 0), long(-EINVAL));
	KT_EXPECT_EQ(send_command(ro, &a, 0x12, 0, 4097), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(ro, SCSI_IOCTL_SEND_COMMAND, nullptr), long(-EINVAL));
	char msg[96];
	snprintf(msg, sizeof(msg), "program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n",
		 current->comm);
	KT_EXPECT_EQ(logged_times(mark, msg), 3);
	KT_EXPECT_EQ(seen.calls, 0);

	/* Timeouts and retries by operation code; group 6 commands are 10 bytes long. */
	static const struct {
		u8 op;
		unsigned timeout;
		int retries;
		unsigned cmd_len;
	} table[] = {
		{0x12, 60 * HZ, 5, 6},         {0x1d, 2 * 60 * 60 * HZ, 1, 6}, {0x04, 2 * 60 * 60 * HZ, 1, 6},
		{0x1b, 60 * HZ, 5, 6},         {0xa5, 5 * 60 * HZ, 5, 12},     {0xb8, 5 * 60 * HZ, 5, 12},
		{0x37, 60 * HZ, 1, 10},        {0xc0, 60 * HZ, 5, 10},         {0x88, 60 * HZ, 5, 16},
	};
	for (const auto &t : table) {
		KT_EXPECT_EQ(send_command(ro, &a, t.op, 0, 0), 0l);
		KT_EXPECT_EQ(seen.cmd[0], t.op);
		KT_EXPECT_EQ(seen.timeout, t.timeout);
		KT_EXPECT_EQ(seen.retries, t.retries);
		KT_EXPECT_EQ(seen.cmd_len, t.cmd_len);
	}

	/* Output lands at the start of the data area. */
	answer_data(8);
	KT_ASSERT_EQ(send_command(ro, &a, 0x12, 0, 8), 0l);
	KT_EXPECT_EQ(seen.write, 0);
	KT_EXPECT_MEMEQ(a.data, answer.data, 8);
	KT_EXPECT_EQ(a.data[8], 0);
	/* Input follows the command; the request then writes. */
	memset(&a, 0, sizeof(a));
	a.inlen = 4;
	a.data[0] = 0x0a;
	memcpy(a.data + 6, "\x11\x22\x33\x44", 4);
	KT_EXPECT_EQ(ioctl(rw, SCSI_IOCTL_SEND_COMMAND, &a), 0l);
	KT_EXPECT_EQ(seen.write, 1);
	KT_EXPECT_EQ(seen.bytes, 4u);
	KT_EXPECT_MEMEQ(seen.written, "\x11\x22\x33\x44", 4);
	/* A refused status: the status byte, and 16 sense bytes in the data area. */
	answer.errors = 0x08000002;
	memcpy(answer.sense, SENSE, sizeof(SENSE));
	answer.sense_len = sizeof(SENSE);
	KT_EXPECT_EQ(send_command(ro, &a, 0x12, 0, 8), 2l);
	KT_EXPECT_MEMEQ(a.data, SENSE, 16);
	KT_EXPECT_EQ(a.data[16], 0);
	answer.errors = 0;

	/* The filter's refusal is its own -EPERM. */
	{
		no_rawio u;
		int calls = seen.calls;
		KT_EXPECT_EQ(send_command(ro, &a, 0x2a, 0, 0), long(-EPERM));
		KT_EXPECT_EQ(send_command(rw, &a, 0x1d, 0, 0), long(-EPERM));
		KT_EXPECT_EQ(seen.calls, calls);
		KT_EXPECT_EQ(send_command(rw, &a, 0x2a, 0, 0), 0l);
	}
	close_node(rw);
	close_node(ro);
}

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, tray_requests_send_start_stop_unit)
{
	kt_irqs_on irqs;
	packet_disk pd;
	unsigned fd = open_node(O_RDONLY);
	static const struct {
		unsigned cmd;
		u8 byte4;
	} table[] = {{CDROMEJECT, 2}, {CDROMCLOSETRAY, 3}};
	for (const auto &t : table) {
		const u8 want[16] = {0x1b, 0, 0, 0, t.byte4, 0};
		no_rawio u;
		KT_EXPECT_EQ(ioctl(fd, t.cmd, nullptr), 0l);
		KT_EXPECT_MEMEQ(seen.cmd, want, 16);
		KT_EXPECT_EQ(seen.cmd_len, 6u);
		KT_EXPECT_EQ(seen.write, 1);
		KT_EXPECT_EQ(seen.timeout, 60u * HZ);
	}
	answer.errors = 2;
	KT_EXPECT_EQ(ioctl(fd, CDROMEJECT, nullptr), long(-EIO));
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, block_scsi_ioctl, what_a_partition_passes_on)
{
	packet_disk pd;
	block_device *whole = open_part(pd.d, 0), *part = open_part(pd.d, 1);
	KT_ASSERT_NOT_NULL(whole);
	KT_ASSERT_NOT_NULL(part);
	char msg[64];
	snprintf(msg, sizeof(msg), "%s: sending ioctl 2285 to a partition!\n", current->comm);
	static const struct {
		unsigned cmd;
		bool rawio;
		int result;
		bool warned;
	} table[] = {
		{SG_GET_VERSION_NUM, false, 0, false},   {SG_SET_TIMEOUT, false, 0, false},
		{SG_EMULATED_HOST, false, 0, false},      {SCSI_IOCTL_GET_PCI, false, 0, false},
		{CDROM_GET_CAPABILITY, false, -ENOIOCTLCMD, false}, {CDROM_GET_CAPABILITY, true, -ENOIOCTLCMD, false},
		{SG_IO, false, -ENOIOCTLCMD, true},       {SG_IO, true, 0, false},
	};
	for (const auto &t : table) {
		u64 mark = ring_mark();
		kernel_cap_t caps = test_cred().cap_effective;
		if (!t.rawio)
			test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO);
		KT_EXPECT_EQ(scsi_verify_blk_ioctl(part, t.cmd), t.result);
		KT_EXPECT_EQ(scsi_verify_blk_ioctl(whole, t.cmd), 0);
		test_cred().cap_effective = caps;
		KT_EXPECT_EQ(logged_times(mark, msg), t.warned ? 1 : 0);
		KT_EXPECT_EQ(logged_times(mark, "to a partition!"), t.warned ? 1 : 0);
	}
	/* Refused before the queue is asked. */
	int v = 0;
	{
		no_rawio u;
		KT_EXPECT_EQ(scsi_cmd_blk_ioctl(part, FMODE_READ, SG_IO, &v), -ENOIOCTLCMD);
	}
	KT_EXPECT_EQ(scsi_cmd_blk_ioctl(part, FMODE_READ, SG_GET_VERSION_NUM, &v), 0);
	KT_EXPECT_EQ(v, 30527);
	close_part(part);
	close_part(whole);
}

KTEST(block_scsi_ioctl, what_disk_and_cd_drivers_call_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(scsi_cmd_blk_ioctl), OFFERED(scsi_cmd_ioctl),    OFFERED(scsi_verify_blk_ioctl),
		OFFERED(sg_scsi_ioctl),      OFFERED(blk_verify_command), OFFERED(ioctl_by_bdev),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
