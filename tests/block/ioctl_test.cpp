/*
 * The block ioctls through open device nodes of a registered RAM disk: the
 * values and widths each read request writes, the changes the set requests
 * make, partition changes, and the errors of a read-only descriptor, a
 * caller without the administration capability and bad arguments.
 */
#include <qarno/blkpg.h>
#include <qarno/capability.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/hdreg.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "tests/block/disk_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/test_cred.h"

using namespace diskt;

namespace {

constexpr int MAJ = 8;

/* Requests with their numbers as user space passes them. */
constexpr unsigned ROSET = 0x2000125d, ROGET = 0x2000125e, RRPART = 0x2000125f, GETSIZE = 0x20001260,
		   FLSBUF = 0x20001261, RASET = 0x20001262, RAGET = 0x20001263, FRASET = 0x20001264,
		   FRAGET = 0x20001265, SECTGET = 0x20001267, SSZGET = 0x20001268, PG = 0x20001269,
		   TRACESETUP = 0xc0481273, TRACESTART = 0x20001274, DISCARD = 0x20001277, IOMIN = 0x20001278,
		   IOOPT = 0x20001279, ALIGNOFF = 0x2000127a, PBSZGET = 0x2000127b, DISCARDZEROES = 0x2000127c,
		   SECDISCARD = 0x2000127d, ROTATIONAL = 0x2000127e, ZEROOUT = 0x2000127f, BSZGET = 0x40041270,
		   BSZSET = 0x80041271, GETSIZE64 = 0x40041272;

/* What the driver saw of the requests handed to it; its ioctl answers with answer. */
struct driver_seen {
	unsigned cmd;
	int calls;
	int answer;
};
driver_seen seen;

int drv_ioctl(block_device *, unsigned, unsigned cmd, unsigned long)
{
	seen.cmd = cmd;
	seen.calls++;
	return seen.answer;
}

int drv_getgeo(block_device *, hd_geometry *geo)
{
	geo->heads = 4;
	geo->sectors = 16;
	geo->cylinders = 300;
	return 0;
}

const block_device_operations drv_fops = {.ioctl = drv_ioctl, .getgeo = drv_getgeo};

/* A disk of sectors with the driver above, unscanned, and a node for it and its partitions 1 to 3. */
struct node_disk {
	mounts m;
	tdisk d;
	explicit node_disk(u64 sectors, const block_device_operations *fops = &drv_fops)
	{
		seen = {0, 0, -ENOTTY};
		d = make("sdi", MAJ, 16, nullptr, sectors, GENHD_FL_NO_PART_SCAN, fops);
		/* Partition changes need a disk that may have partitions: scanning stays off for the adding only. */
		add_disk(d.gd);
		d.gd->flags &= ~GENHD_FL_NO_PART_SCAN;
		sys_mknod("/sdi", int(S_IFBLK | 0600), new_encode_dev(MKDEV(MAJ, 0)));
		for (int p = 1; p <= 3; p++) {
			char name[8] = "/sdi0";
			name[4] = char('0' + p);
			sys_mknod(name, int(S_IFBLK | 0600), new_encode_dev(MKDEV(MAJ, p)));
		}
	}
	~node_disk()
	{
		sys_unlink("/sdi");
		sys_unlink("/sdi1");
		sys_unlink("/sdi2");
		sys_unlink("/sdi3");
		remove(d);
	}
};

unsigned open_node(const char *path, int flags = O_RDWR)
{
	long fd = sys_open(path, flags, 0);
	KT_EXPECT_GE(fd, 0l);
	return unsigned(fd);
}

void close_node(unsigned fd)
{
	sys_close(fd);
	task_work_run();
	flush_delayed_fput();
}

long ioctl(unsigned fd, unsigned cmd, const void *arg)
{
	return sys_ioctl(fd, cmd, reinterpret_cast<unsigned long>(arg));
}

/* The caller without CAP_SYS_ADMIN for a scope. */
struct unprivileged {
	kernel_cap_t caps = test_cred().cap_effective;
	unprivileged() { test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN); }
	~unprivileged() { test_cred().cap_effective = caps; }
};

long blkpg(unsigned fd, int op, int pno, s64 start, s64 length)
{
	blkpg_partition p;
	memset(&p, 0, sizeof(p));
	p.start = start;
	p.length = length;
	p.pno = pno;
	blkpg_ioctl_arg a = {op, 0, int(sizeof(p)), &p};
	return ioctl(fd, PG, &a);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, read_requests_write_the_queue_values_in_their_widths)
{
	node_disk nd(4096);
	blk_queue *q = nd.d.gd->queue;
	blk_queue_physical_block_size(q, 4096);
	blk_queue_io_min(q, 4096);
	blk_queue_io_opt(q, 65536);
	blk_queue_max_hw_sectors(q, 256);
	q->limits.alignment_offset = 3584;
	queue_flag_set(QUEUE_NONROT, q);
	unsigned fd = open_node("/sdi");
	static const struct {
		unsigned cmd;
		unsigned width;
		u64 value;
	} table[] = {
		{GETSIZE, 4, 4096},   {GETSIZE64, 8, 2097152}, {SSZGET, 4, 512},   {PBSZGET, 4, 4096},
		{IOMIN, 4, 4096},     {IOOPT, 4, 65536},       {ALIGNOFF, 4, 3584}, {DISCARDZEROES, 4, 0},
		{SECTGET, 2, 256},    {ROTATIONAL, 2, 0},      {ROGET, 4, 0},       {BSZGET, 4, 4096},
	};
	for (const auto &t : table) {
		u8 buf[16];
		memset(buf, 0xa5, sizeof(buf));
		KT_EXPECT_EQ(ioctl(fd, t.cmd, buf), 0l);
		u64 v = 0;
		memcpy(&v, buf, t.width);
		KT_EXPECT_EQ(v, t.value);
		/* Nothing past the request's own width. */
		KT_EXPECT_EQ(buf[t.width], u8(0xa5));
	}
	q->limits.misaligned = 1;
	int off = 0;
	KT_EXPECT_EQ(ioctl(fd, ALIGNOFF, &off), 0l);
	KT_EXPECT_EQ(off, -1);
	/* Zeroes after discard only count where the queue discards at all. */
	static const struct {
		bool discard, zeroes;
		unsigned result;
	} dz[] = {{false, true, 0}, {true, false, 0}, {true, true, 1}};
	for (const auto &t : dz) {
		unsigned got = 7;
		t.discard ? queue_flag_set(QUEUE_DISCARD, q) : queue_flag_clear(QUEUE_DISCARD, q);
		q->limits.discard_zeroes_data = t.zeroes;
		KT_EXPECT_EQ(ioctl(fd, DISCARDZEROES, &got), 0l);
		KT_EXPECT_EQ(got, t.result);
	}
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, a_two_tebibyte_disk_has_no_32_bit_sector_count)
{
	/* 2^32 sectors: one more than a 32-bit count holds. */
	node_disk nd(1ull << 32);
	unsigned fd = open_node("/sdi", O_RDONLY);
	unsigned long sectors = 7;
	KT_EXPECT_EQ(ioctl(fd, GETSIZE, &sectors), long(-EFBIG));
	KT_EXPECT_EQ(sectors, 7ul);
	u64 bytes = 0;
	KT_EXPECT_EQ(ioctl(fd, GETSIZE64, &bytes), 0l);
	KT_EXPECT_EQ(bytes, 1ull << 41);
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, errors_of_modes_capabilities_and_arguments)
{
	node_disk nd(4096);
	unsigned ro = open_node("/sdi", O_RDONLY), rw = open_node("/sdi");
	u64 aligned[2] = {4096, 4096}, odd[2] = {100, 4096}, past[2] = {2097152 - 512, 1024};
	int one = 1, size = 1024;
	KT_EXPECT_EQ(ioctl(ro, DISCARD, aligned), long(-EBADF));
	KT_EXPECT_EQ(ioctl(ro, SECDISCARD, aligned), long(-EBADF));
	KT_EXPECT_EQ(ioctl(ro, ZEROOUT, aligned), long(-EBADF));
	KT_EXPECT_EQ(ioctl(rw, DISCARD, odd), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(rw, ZEROOUT, past), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(rw, DISCARD, reinterpret_cast<void *>(16)), long(-EFAULT));
	KT_EXPECT_EQ(ioctl(rw, RAGET, nullptr), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(rw, BSZSET, nullptr), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(rw, BSZSET, &(size = 1000)), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(rw, TRACESETUP, &one), long(-ENOTTY));
	KT_EXPECT_EQ(ioctl(rw, TRACESTART, nullptr), long(-ENOTTY));
	{
		unprivileged u;
		KT_EXPECT_EQ(ioctl(rw, ROSET, &one), long(-EACCES));
		KT_EXPECT_EQ(ioctl(rw, FLSBUF, nullptr), long(-EACCES));
		KT_EXPECT_EQ(ioctl(rw, RASET, reinterpret_cast<void *>(256)), long(-EACCES));
		KT_EXPECT_EQ(ioctl(rw, BSZSET, &(size = 1024)), long(-EACCES));
		KT_EXPECT_EQ(ioctl(rw, RRPART, nullptr), long(-EACCES));
		KT_EXPECT_EQ(blkpg(rw, BLKPG_ADD_PARTITION, 1, 0, 512), long(-EACCES));
	}
	/* Only the read-only request is offered to the driver (which knows none) before the check. */
	KT_EXPECT_EQ(seen.calls, 1);
	KT_EXPECT_EQ(seen.cmd, ROSET);
	close_node(rw);
	close_node(ro);
}

KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, set_requests_change_what_the_get_requests_report)
{
	node_disk nd(4096);
	unsigned fd = open_node("/sdi");
	static const struct {
		unsigned set, get;
		unsigned long sectors, pages, back;
	} ra[] = {
		{RASET, RAGET, 256, 32, 256},
		/* Whole pages only: 7 sectors are less than one. */
		{FRASET, FRAGET, 7, 0, 0},
		{RASET, FRAGET, 12, 1, 8},
	};
	for (const auto &t : ra) {
		unsigned long got = 99;
		KT_EXPECT_EQ(sys_ioctl(fd, t.set, t.sectors), 0l);
		KT_EXPECT_EQ(nd.d.gd->queue->backing_dev_info.ra_pages, t.pages);
		KT_EXPECT_EQ(ioctl(fd, t.get, &got), 0l);
		KT_EXPECT_EQ(got, t.back);
	}
	int v = 1, got = 0;
	KT_EXPECT_EQ(ioctl(fd, ROSET, &v), 0l);
	KT_EXPECT_EQ(ioctl(fd, ROGET, &got), 0l);
	KT_EXPECT_EQ(got, 1);
	KT_EXPECT_EQ(ioctl(fd, ROSET, &(v = 0)), 0l);
	KT_EXPECT_EQ(ioctl(fd, BSZSET, &(v = 2048)), 0l);
	KT_EXPECT_EQ(ioctl(fd, BSZGET, &got), 0l);
	KT_EXPECT_EQ(got, 2048);
	KT_EXPECT_EQ(ioctl(fd, FLSBUF, nullptr), 0l);
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, the_driver_answers_what_it_handles)
{
	node_disk nd(4096);
	unsigned fd = open_node("/sdi");
	/* Requests without a meaning here reach the driver untouched. */
	seen.answer = 42;
	KT_EXPECT_EQ(sys_ioctl(fd, 0x20001266, 0), 42l);
	KT_EXPECT_EQ(seen.cmd, 0x20001266u);
	KT_EXPECT_EQ(sys_ioctl(fd, 0x2000126a, 0), 42l);
	KT_EXPECT_EQ(seen.cmd, 0x2000126au);
	/* A driver that handles read-only itself is not second-guessed, even for an unprivileged caller. */
	seen.answer = 0;
	int one = 1, got = 5;
	{
		unprivileged u;
		KT_EXPECT_EQ(ioctl(fd, ROSET, &one), 0l);
		seen.answer = -EIO;
		KT_EXPECT_EQ(ioctl(fd, ROSET, &one), long(-EIO));
		KT_EXPECT_EQ(ioctl(fd, FLSBUF, nullptr), long(-EACCES));
	}
	KT_EXPECT_EQ(ioctl(fd, ROGET, &got), 0l);
	KT_EXPECT_EQ(got, 0);
	KT_EXPECT_EQ(ioctl(fd, FLSBUF, nullptr), long(-EIO));
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, without_driver_operations_requests_are_unknown)
{
	static const block_device_operations bare = {};
	node_disk plain(64, &bare);
	hd_geometry geo;
	unsigned fd = open_node("/sdi");
	KT_EXPECT_EQ(sys_ioctl(fd, 0x20001266, 0), long(-ENOTTY));
	KT_EXPECT_EQ(ioctl(fd, HDIO_GETGEO, &geo), long(-ENOTTY));
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, partition_changes_test_overlaps_and_numbers)
{
	node_disk nd(4096);
	unsigned whole = open_node("/sdi");
	/* Partition 1 at sectors 2048-3071. */
	KT_ASSERT_EQ(blkpg(whole, BLKPG_ADD_PARTITION, 1, 2048 * 512, 1024 * 512), 0l);
	static const struct {
		int op, pno;
		s64 start, length;
		long result;
	} adds[] = {
		{BLKPG_ADD_PARTITION, 2, 3071 * 512, 512, -EBUSY},  /* its last sector */
		{BLKPG_ADD_PARTITION, 2, 0, 2049 * 512, -EBUSY},    /* into its first */
		{BLKPG_ADD_PARTITION, 0, 0, 512, -EINVAL},
		{BLKPG_ADD_PARTITION, -1, 0, 512, -EINVAL},
		{BLKPG_ADD_PARTITION, 2, 0, 2048 * 512, 0},         /* ends where 1 starts */
		{BLKPG_ADD_PARTITION, 3, 3072 * 512, 512, 0},       /* starts where 1 ends */
		{BLKPG_RESIZE_PARTITION, 2, 512, 512, -EINVAL},     /* a new start */
		{BLKPG_RESIZE_PARTITION, 2, 0, 2049 * 512, -EBUSY},
		{BLKPG_RESIZE_PARTITION, 2, 0, 1000 * 512, 0},      /* overlaps only itself */
		{BLKPG_RESIZE_PARTITION, 5, 0, 512, -ENXIO},
		{BLKPG_DEL_PARTITION, 5, 0, 0, -ENXIO},
		{4, 1, 0, 0, -EINVAL},
	};
	for (const auto &t : adds)
		KT_EXPECT_EQ(blkpg(whole, t.op, t.pno, t.start, t.length), t.result);
	unsigned p2 = open_node("/sdi2", O_RDONLY);
	u64 bytes = 0;
	KT_EXPECT_EQ(ioctl(p2, GETSIZE64, &bytes), 0l);
	KT_EXPECT_EQ(bytes, u64(1000 * 512));
	/* Changes and re-reads are for the whole disk only. */
	KT_EXPECT_EQ(blkpg(p2, BLKPG_ADD_PARTITION, 4, 3584 * 512, 512), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(p2, RRPART, nullptr), long(-EINVAL));
	KT_EXPECT_EQ(blkpg(whole, BLKPG_DEL_PARTITION, 2, 0, 0), long(-EBUSY));
	close_node(p2);
	KT_EXPECT_EQ(blkpg(whole, BLKPG_DEL_PARTITION, 2, 0, 0), 0l);
	KT_EXPECT_EQ(blkpg(whole, BLKPG_DEL_PARTITION, 2, 0, 0), long(-ENXIO));
	KT_EXPECT_NULL(disk_get_part(nd.d.gd, 2));
	hd_struct *p1 = disk_get_part(nd.d.gd, 1);
	KT_ASSERT_NOT_NULL(p1);
	KT_EXPECT_EQ(p1->start_sect, 2048ull);
	KT_EXPECT_EQ(p1->nr_sects, 1024ull);
	disk_put_part(p1);
	close_node(whole);
}

KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, geometry_starts_at_the_partition)
{
	node_disk nd(4096);
	unsigned whole = open_node("/sdi");
	KT_ASSERT_EQ(blkpg(whole, BLKPG_ADD_PARTITION, 1, 2048 * 512, 1024 * 512), 0l);
	unsigned p1 = open_node("/sdi1", O_RDONLY);
	hd_geometry geo;
	memset(&geo, 0xff, sizeof(geo));
	KT_EXPECT_EQ(ioctl(p1, HDIO_GETGEO, &geo), 0l);
	const u8 want[8] = {4, 16, 0x2c, 0x01, 0x00, 0x08, 0, 0};
	KT_EXPECT_MEMEQ(&geo, want, 8);
	KT_EXPECT_EQ(ioctl(p1, HDIO_GETGEO, nullptr), long(-EINVAL));
	close_node(p1);
	/* No table on the medium: the re-read drops the added partition. */
	KT_EXPECT_EQ(ioctl(whole, RRPART, nullptr), 0l);
	KT_EXPECT_NULL(disk_get_part(nd.d.gd, 1));
	close_node(whole);
}

/* Discard and zero-out of a byte range reach the device as its sectors; a secure discard it cannot do is refused. */
KTEST_AT(KT_STAGE_MOUNTS, block_ioctl, range_requests_reach_the_device)
{
	node_disk nd(4096);
	ramq::disk *ram = nd.d.ram;
	queue_flag_set(QUEUE_DISCARD, ram->q);
	blk_queue_max_discard_sectors(ram->q, 1024);
	for (u64 n = 0; n < 64; n++)
		memset(ramq::sector(ram, n, true), 0x33, 512);
	unsigned fd = open_node("/sdi");
	int seen_before = ram->seen;
	u64 discard[2] = {4096, 8192}, zero[2] = {512, 1024};
	KT_EXPECT_EQ(ioctl(fd, DISCARD, discard), 0l);
	KT_EXPECT_EQ(ioctl(fd, SECDISCARD, discard), long(-EOPNOTSUPP));
	KT_ASSERT_EQ(ram->seen, seen_before + 1);
	KT_EXPECT_EQ(ram->seen_sector[seen_before], 8ull);
	KT_EXPECT_EQ(ram->seen_sectors[seen_before], 16u);
	KT_EXPECT_EQ(ram->seen_flags[seen_before] & (RQ_DISCARD | RQ_WRITE), RQ_DISCARD | RQ_WRITE);
	KT_EXPECT_EQ(ioctl(fd, ZEROOUT, zero), 0l);
	static const char zeros[1024] = {};
	KT_EXPECT_MEMEQ(ramq::sector(ram, 1, false), zeros, 512);
	KT_EXPECT_MEMEQ(ramq::sector(ram, 2, false), zeros, 512);
	KT_EXPECT_EQ((unsigned char)ramq::sector(ram, 0, false)[511], 0x33);
	KT_EXPECT_EQ((unsigned char)ramq::sector(ram, 3, false)[0], 0x33);
	close_node(fd);
}

/* A driver that answers for another device (a stacked one, a wrapper) hands on what it does not know. */
KTEST(block_ioctl, what_a_driver_hands_on_is_exported)
{
	static const offered_symbol calls[] = {OFFERED(blkdev_ioctl), OFFERED(__blkdev_driver_ioctl)};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
