/*
 * Loop devices through their nodes: binding a file of the root, the
 * ioctls' answers and errors (who may bind, unbind and change the file,
 * on what files), the size an offset and a size limit give, reads and
 * writes landing at the file's offsets, a read past the end of a file that
 * shrank, the XOR transfer's bytes, the partitions of a bound image, the
 * sysfs "loop" directory and the control device.
 */
#include <qarno/bio.h>
#include <qarno/blk_ioctl.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/capability.h>
#include <qarno/completion.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/loop.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "tests/block/disk_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/test_cred.h"
#include "tests/mm/user_process.h"

namespace {

/* The byte at offset off of the backing files: no run of 512 repeats, so a misplaced sector shows. */
u8 pattern(u64 off) { return u8((off * 7) ^ (off >> 9)); }

long ioctl(unsigned fd, unsigned cmd, unsigned long arg) { return sys_ioctl(fd, cmd, arg); }
long ioctl(unsigned fd, unsigned cmd, const void *arg) { return ioctl(fd, cmd, reinterpret_cast<unsigned long>(arg)); }

unsigned open_path(const char *path, int flags)
{
	long fd = sys_open(path, flags, 0600);
	KT_EXPECT_GE(fd, 0l);
	return unsigned(fd);
}

void close_fd(unsigned fd)
{
	sys_close(fd);
	task_work_run();
	flush_delayed_fput();
}

/* A file of size bytes of the pattern at path. */
void make_file(const char *path, u64 size)
{
	static char buf[4096];
	unsigned fd = open_path(path, O_RDWR | O_CREAT | O_TRUNC);
	for (u64 off = 0; off < size; off += sizeof(buf)) {
		size_t n = size - off < sizeof(buf) ? size_t(size - off) : sizeof(buf);
		for (size_t i = 0; i < n; i++)
			buf[i] = char(pattern(off + i));
		KT_EXPECT_EQ(sys_pwrite64(fd, buf, n, loff_t(off)), long(n));
	}
	close_fd(fd);
}

/* Nodes of loop0, loop1 and the control device in the root, a backing file "/img" of 64 kB. */
struct loop_nodes {
	loop_nodes(u64 size = 65536)
	{
		sys_mknod("/loop0", int(S_IFBLK | 0600), new_encode_dev(MKDEV(LOOP_MAJOR, 0)));
		sys_mknod("/loop1", int(S_IFBLK | 0600), new_encode_dev(MKDEV(LOOP_MAJOR, 1)));
		sys_mknod("/loop9", int(S_IFBLK | 0600), new_encode_dev(MKDEV(LOOP_MAJOR, 9)));
		sys_mknod("/loop-control", int(S_IFCHR | 0600), new_encode_dev(MKDEV(10, LOOP_CTRL_MINOR)));
		make_file("/img", size);
	}
	~loop_nodes()
	{
		static const char *const paths[] = {"/loop0", "/loop1", "/loop9", "/loop-control", "/img", "/img2"};
		for (const char *p : paths)
			sys_unlink(p);
	}
};

/* The device at node bound to the file at path, both held open until unbound. */
struct bound {
	unsigned dev, backing;
	bound(const char *node, const char *path, int dev_flags = O_RDWR, int file_flags = O_RDWR)
	{
		dev = open_path(node, dev_flags);
		backing = open_path(path, file_flags);
		KT_EXPECT_EQ(ioctl(dev, LOOP_SET_FD, backing), 0l);
	}
	~bound()
	{
		ioctl(dev, LOOP_CLR_FD, 0ul);
		close_fd(dev);
		close_fd(backing);
	}
};

loop_status64 status_with(u64 offset, u64 sizelimit, u32 flags = 0)
{
	loop_status64 info;
	memset(&info, 0, sizeof(info));
	info.lo_offset = offset;
	info.lo_sizelimit = sizelimit;
	info.lo_flags = flags;
	return info;
}

u64 size_of(unsigned fd)
{
	u64 size = ~0ull;
	KT_EXPECT_EQ(ioctl(fd, BLKGETSIZE64, &size), 0l);
	return size;
}

/* The caller without CAP_SYS_ADMIN for a scope. */
struct unprivileged {
	kernel_cap_t caps = test_cred().cap_effective;
	unprivileged() { test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN); }
	~unprivileged() { test_cred().cap_effective = caps; }
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, loop, the_ioctls_refuse_wrong_states_files_and_records)
{
	loop_nodes n;
	sys_mkdir("/dir", 0700);
	unsigned dev = open_path("/loop0", O_RDWR), other = open_path("/loop1", O_RDWR);
	unsigned dir = open_path("/dir", O_RDONLY), img = open_path("/img", O_RDWR);
	loop_status64 info;
	loop_status_old old;
	/* Unbound. */
	KT_EXPECT_EQ(ioctl(dev, LOOP_CLR_FD, 0ul), long(-ENXIO));
	KT_EXPECT_EQ(ioctl(dev, LOOP_GET_STATUS64, &info), long(-ENXIO));
	KT_EXPECT_EQ(ioctl(dev, LOOP_GET_STATUS64, nullptr), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_CAPACITY, 0ul), long(-ENXIO));
	KT_EXPECT_EQ(ioctl(dev, LOOP_CHANGE_FD, img), long(-ENXIO));
	/* Files that cannot back a device: none, a directory, the device itself, an unbound loop device. */
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_FD, 99ul), long(-EBADF));
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_FD, dir), long(-EINVAL));
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_FD, dev), long(-EBUSY));
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_FD, other), long(-EINVAL));
	KT_ASSERT_EQ(ioctl(dev, LOOP_SET_FD, img), 0l);
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_FD, img), long(-EBUSY));
	KT_EXPECT_EQ(ioctl(dev, LOOP_CHANGE_FD, img), long(-EINVAL)); /* writable */
	/* loop1 on loop0 is fine; then loop0 on loop1 would close a circle. */
	KT_ASSERT_EQ(ioctl(other, LOOP_SET_FD, dev), 0l);
	/* Through the chain: the file's bytes, in blocks of the device below. */
	static char buf[1024];
	KT_EXPECT_EQ(sys_pread64(other, buf, sizeof(buf), 60 * 1024), long(sizeof(buf)));
	bool same = true;
	for (size_t i = 0; i < sizeof(buf); i++)
		same = same && u8(buf[i]) == pattern(60 * 1024 + i);
	KT_EXPECT_TRUE(same);
	KT_EXPECT_EQ(ioctl(dev, LOOP_CLR_FD, 0ul), 0l); /* opened once: at once */
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_FD, other), long(-EBUSY));
	KT_EXPECT_EQ(ioctl(other, LOOP_CLR_FD, 0ul), 0l);
	/* Records. */
	KT_ASSERT_EQ(ioctl(dev, LOOP_SET_FD, img), 0l);
	static const struct {
		u32 type, key_size;
		long result;
	} records[] = {{LO_TRANSFER_XOR, 0, -EINVAL}, {0, 33, -EINVAL}, {7, 0, -EINVAL}, {20, 0, -EINVAL}, {LO_TRANSFER_XOR, 4, 0}};
	for (const auto &r : records) {
		info = status_with(0, 0);
		info.lo_transfer_type = r.type;
		info.lo_key_size = r.key_size;
		KT_EXPECT_EQ(ioctl(dev, LOOP_SET_STATUS64, &info), r.result);
	}
	/* An offset beyond the old record's field: only the 64-bit one gives it. */
	info = status_with(1ull << 31, 0);
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_STATUS64, &info), 0l);
	KT_EXPECT_EQ(ioctl(dev, LOOP_GET_STATUS, &old), long(-EOVERFLOW));
	memset(&info, 0, sizeof(info));
	KT_EXPECT_EQ(ioctl(dev, LOOP_GET_STATUS64, &info), 0l);
	KT_EXPECT_EQ(info.lo_offset, 1ull << 31);
	KT_EXPECT_EQ(ioctl(dev, LOOP_GET_STATUS, reinterpret_cast<void *>(0)), long(-EINVAL));
	/* The old record's name is the file's, its offset 32 bits, its size limit none. */
	memset(&old, 0, sizeof(old));
	old.lo_offset = 1024;
	memcpy(old.lo_name, "old name", 9);
	KT_EXPECT_EQ(ioctl(dev, LOOP_SET_STATUS, &old), 0l);
	KT_EXPECT_EQ(ioctl(dev, LOOP_GET_STATUS64, &info), 0l);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(info.lo_file_name), "old name");
	KT_EXPECT_EQ(info.lo_offset, 1024ull);
	KT_EXPECT_EQ(info.lo_sizelimit, 0ull);
	KT_EXPECT_EQ(info.lo_number, 0u);
	memset(&old, 0x5a, sizeof(old));
	KT_EXPECT_EQ(ioctl(dev, LOOP_GET_STATUS, &old), 0l);
	KT_EXPECT_EQ(old.lo_offset, 1024);
	KT_EXPECT_EQ(u32(old.lo_inode), u32(info.lo_inode));
	KT_EXPECT_EQ(old.lo_rdevice, 0u); /* a regular file stands for no device */
	KT_EXPECT_STREQ(old.lo_name, "old name");
	ioctl(dev, LOOP_CLR_FD, 0ul);
	close_fd(other);
	close_fd(dir);
	close_fd(img);
	close_fd(dev);
	sys_rmdir("/dir");
}

KTEST_AT(KT_STAGE_MOUNTS, loop, a_reader_binds_unbinds_and_changes_but_only_a_writer_sets_the_status)
{
	loop_nodes n;
	make_file("/img2", 65536);
	make_file("/img3", 65536 + 4096);
	unsigned ro = open_path("/loop0", O_RDONLY), img = open_path("/img", O_RDONLY), img2 = open_path("/img2", O_RDONLY),
		 img3 = open_path("/img3", O_RDONLY);
	loop_status64 info = status_with(0, 0);
	{
		unprivileged u;
		/* A read-only open binds a read-only device. */
		KT_ASSERT_EQ(ioctl(ro, LOOP_SET_FD, img), 0l);
		int rdonly = 0;
		KT_EXPECT_EQ(ioctl(ro, BLKROGET, &rdonly), 0l);
		KT_EXPECT_EQ(rdonly, 1);
		KT_EXPECT_EQ(ioctl(ro, LOOP_SET_STATUS64, &info), long(-EPERM));
		KT_EXPECT_EQ(ioctl(ro, LOOP_SET_CAPACITY, 0ul), long(-EPERM));
		/* Reading the status needs nothing, the key size shows only to the administrator. */
		KT_EXPECT_EQ(ioctl(ro, LOOP_GET_STATUS64, &info), 0l);
		/* Only to a file of the same size; then the status names the new one. */
		KT_EXPECT_EQ(ioctl(ro, LOOP_CHANGE_FD, img3), long(-EINVAL));
		u64 ino = info.lo_inode;
		KT_EXPECT_EQ(ioctl(ro, LOOP_CHANGE_FD, img2), 0l);
		KT_EXPECT_EQ(ioctl(ro, LOOP_GET_STATUS64, &info), 0l);
		KT_EXPECT_NE(info.lo_inode, ino);
		KT_EXPECT_EQ(ioctl(ro, LOOP_CLR_FD, 0ul), 0l);
		KT_EXPECT_EQ(ioctl(ro, LOOP_GET_STATUS64, &info), long(-ENXIO));
	}
	/* The administrator may set the status on a read-only open. */
	KT_ASSERT_EQ(ioctl(ro, LOOP_SET_FD, img), 0l);
	KT_EXPECT_EQ(ioctl(ro, LOOP_SET_STATUS64, &info), 0l);
	KT_EXPECT_EQ(ioctl(ro, LOOP_CLR_FD, 0ul), 0l);
	close_fd(img);
	close_fd(img2);
	close_fd(img3);
	sys_unlink("/img3");
	close_fd(ro);
}

KTEST_AT(KT_STAGE_MOUNTS, loop, a_read_only_file_makes_a_read_only_device)
{
	loop_nodes n;
	unsigned dev = open_path("/loop0", O_RDWR), img = open_path("/img", O_RDONLY);
	KT_ASSERT_EQ(ioctl(dev, LOOP_SET_FD, img), 0l);
	int ro = 7;
	KT_EXPECT_EQ(ioctl(dev, BLKROGET, &ro), 0l);
	KT_EXPECT_EQ(ro, 1);
	loop_status64 info;
	KT_EXPECT_EQ(ioctl(dev, LOOP_GET_STATUS64, &info), 0l);
	KT_EXPECT_EQ(info.lo_flags, LO_READ_ONLY);
	/* A write bio fails without touching the file. */
	block_device *bdev = blkdev_get_by_dev(MKDEV(LOOP_MAJOR, 0), FMODE_READ, nullptr);
	KT_ASSERT_FALSE(IS_ERR(bdev));
	struct end {
		completion done;
		int error;
	} e;
	init_completion(&e.done);
	page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
	bio *b = bio_alloc(GFP_KERNEL, 1);
	b->bi_bdev = bdev;
	b->bi_sector = 0;
	bio_add_page(b, pg, 4096, 0);
	b->bi_private = &e;
	b->bi_end_io = [](bio *done, int error) {
		end *r = static_cast<end *>(done->bi_private);
		r->error = error;
		complete(&r->done);
	};
	submit_bio(WRITE, b);
	wait_for_completion(&e.done);
	KT_EXPECT_EQ(e.error, -EIO);
	bio_put(b);
	__free_page(pg);
	blkdev_put(bdev, FMODE_READ);
	char c = 0;
	KT_EXPECT_EQ(sys_pread64(img, &c, 1, 0), 1l);
	KT_EXPECT_EQ(u8(c), pattern(0));
	ioctl(dev, LOOP_CLR_FD, 0ul);
	close_fd(img);
	close_fd(dev);
}

KTEST_AT(KT_STAGE_MOUNTS, loop, offset_and_size_limit_give_the_size_and_place_the_bytes)
{
	loop_nodes n(65536 + 1000);
	bound l("/loop0", "/img");
	/* Sizes in whole sectors of what lies past the offset, cut to the limit. */
	static const struct {
		u64 offset, limit, size;
	} table[] = {
		{0, 0, 66048},      {512, 0, 65536},    {1000, 0, 65536}, {4096, 8192, 8192},
		{4096, 1000, 512},  {66536, 0, 0},      {70000, 0, 0},    {0, 1ull << 40, 66048},
	};
	for (const auto &t : table) {
		loop_status64 info = status_with(t.offset, t.limit);
		KT_EXPECT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
		KT_EXPECT_EQ(size_of(l.dev), t.size);
	}
	/* Device byte 0 is file byte 4096 + 512 on reads and writes. */
	loop_status64 info = status_with(4608, 16384);
	KT_ASSERT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
	static char buf[8192];
	KT_EXPECT_EQ(sys_pread64(l.dev, buf, sizeof(buf), 0), long(sizeof(buf)));
	bool same = true;
	for (size_t i = 0; i < sizeof(buf); i++)
		same = same && u8(buf[i]) == pattern(4608 + i);
	KT_EXPECT_TRUE(same);
	memset(buf, 0x5a, 1024);
	KT_EXPECT_EQ(sys_pwrite64(l.dev, buf, 1024, 2048), 1024l);
	KT_EXPECT_EQ(sys_fsync(l.dev), 0l);
	static char file[4096];
	KT_EXPECT_EQ(sys_pread64(l.backing, file, sizeof(file), 4608 + 1024), long(sizeof(file)));
	for (size_t i = 0; i < 1024; i++)
		same = same && u8(file[i]) == pattern(4608 + 1024 + i);
	for (size_t i = 1024; i < 2048; i++)
		same = same && u8(file[i]) == 0x5a;
	for (size_t i = 2048; i < 4096; i++)
		same = same && u8(file[i]) == pattern(4608 + 1024 + i);
	KT_EXPECT_TRUE(same);
	/* No write past the limit: the device ends there. */
	KT_EXPECT_EQ(sys_pwrite64(l.dev, buf, 512, 16384), long(-ENOSPC));
	/* A grown file shows after the capacity is read again. */
	info = status_with(0, 0);
	KT_EXPECT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
	KT_EXPECT_EQ(sys_ftruncate64(l.backing, 131072), 0l);
	KT_EXPECT_EQ(size_of(l.dev), 66048ull);
	KT_EXPECT_EQ(ioctl(l.dev, LOOP_SET_CAPACITY, 0ul), 0l);
	KT_EXPECT_EQ(size_of(l.dev), 131072ull);
}

KTEST_AT(KT_STAGE_MOUNTS, loop, a_read_past_the_end_of_the_file_keeps_what_it_read)
{
	loop_nodes n(16384);
	bound l("/loop0", "/img");
	/* The file shrinks under the bound device: the device's second page is 1000 bytes of data, then nothing. */
	KT_ASSERT_EQ(sys_ftruncate64(l.backing, 4096 + 1000), 0l);
	static char buf[16384];
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(sys_pread64(l.dev, buf, sizeof(buf), 0), long(sizeof(buf)));
	size_t first_wrong = sizeof(buf);
	for (size_t i = 0; i < sizeof(buf) && first_wrong == sizeof(buf); i++)
		if (u8(buf[i]) != (i < 5096 ? pattern(i) : 0))
			first_wrong = i;
	KT_EXPECT_EQ(first_wrong, sizeof(buf));
}

/*
 * A direct write of six pieces, each in a page of its own and of 512 to
 * 1536 bytes, reaches the device as one bio of six segments: each lands at
 * its own offset of the file, and a direct read of the same shape brings
 * each back into its own piece.
 */
KTEST_AT(KT_STAGE_MOUNTS, loop, each_segment_of_a_direct_request_goes_to_its_own_offset)
{
	loop_nodes n;
	bound l("/loop0", "/img");
	unsigned dfd = open_path("/loop0", O_RDWR | O_DIRECT);
	file *f = fget(dfd);
	KT_ASSERT_NOT_NULL(f);
	constexpr unsigned SEGS = 6;
	constexpr loff_t AT = 4096;
	static char buf[1536];
	size_t total = 0;
	{
		upt::proc p;
		const unsigned long iov_at = upt::UBASE + 2 * SEGS * PAGE_SIZE;
		iovec iov[SEGS];
		for (unsigned k = 0; k < SEGS; k++) {
			iov[k] = { reinterpret_cast<void *>(upt::UBASE + k * PAGE_SIZE), 512 * (k % 3 + 1) };
			memset(buf, 0xa0 + k, iov[k].iov_len);
			user_write_block(iov[k].iov_base, buf, iov[k].iov_len);
			total += iov[k].iov_len;
		}
		user_write_block(reinterpret_cast<void *>(iov_at), iov, sizeof(iov));
		loff_t pos = AT;
		KT_EXPECT_EQ(vfs_writev(f, reinterpret_cast<const iovec *>(iov_at), SEGS, &pos), ssize_t(total));

		for (unsigned k = 0; k < SEGS; k++)
			iov[k].iov_base = static_cast<char *>(iov[k].iov_base) + SEGS * PAGE_SIZE;
		user_write_block(reinterpret_cast<void *>(iov_at), iov, sizeof(iov));
		pos = AT;
		KT_EXPECT_EQ(vfs_readv(f, reinterpret_cast<const iovec *>(iov_at), SEGS, &pos), ssize_t(total));
		for (unsigned k = 0; k < SEGS; k++) {
			user_read_block(buf, iov[k].iov_base, iov[k].iov_len);
			size_t wrong = 0;
			for (size_t i = 0; i < iov[k].iov_len; i++)
				wrong += u8(buf[i]) != u8(0xa0 + k);
			KT_EXPECT_EQ(wrong, 0u);
		}
	}
	fput(f);
	close_fd(dfd);
	static char file_bytes[4096 + 8192];
	KT_ASSERT_EQ(sys_pread64(l.backing, file_bytes, sizeof(file_bytes), 0), long(sizeof(file_bytes)));
	/* Each piece at its place, the file's own bytes around them. */
	size_t wrong = 0, seg_start = AT;
	for (unsigned k = 0; k < SEGS; k++) {
		size_t len = 512 * (k % 3 + 1);
		for (size_t i = 0; i < len; i++)
			wrong += u8(file_bytes[seg_start + i]) != u8(0xa0 + k);
		seg_start += len;
	}
	for (size_t off = 0; off < sizeof(file_bytes); off++)
		if (off < size_t(AT) || off >= seg_start)
			wrong += u8(file_bytes[off]) != pattern(off);
	KT_EXPECT_EQ(wrong, 0u);
}

KTEST_AT(KT_STAGE_MOUNTS, loop, xor_stores_the_bytes_xored_with_the_key_and_reads_them_back)
{
	loop_nodes n(8192);
	bound l("/loop0", "/img");
	loop_status64 info = status_with(0, 0);
	info.lo_transfer_type = LO_TRANSFER_XOR;
	info.lo_key_size = 3;
	memcpy(info.lo_key, "\x01\x80\xff", 3);
	KT_ASSERT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
	/* The key restarts at every 512 bytes: 512 is not a multiple of 3. */
	static char buf[4096], file[4096];
	KT_EXPECT_EQ(sys_pread64(l.dev, buf, sizeof(buf), 0), long(sizeof(buf)));
	const u8 key[3] = {0x01, 0x80, 0xff};
	bool same = true;
	for (size_t i = 0; i < sizeof(buf); i++)
		same = same && u8(buf[i]) == u8(pattern(i) ^ key[(i % 512) % 3]);
	KT_EXPECT_TRUE(same);
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = char(i);
	KT_EXPECT_EQ(sys_pwrite64(l.dev, buf, sizeof(buf), 4096), long(sizeof(buf)));
	KT_EXPECT_EQ(sys_fsync(l.dev), 0l);
	KT_EXPECT_EQ(sys_pread64(l.backing, file, sizeof(file), 4096), long(sizeof(file)));
	for (size_t i = 0; i < sizeof(file); i++)
		same = same && u8(file[i]) == u8(u8(i) ^ key[(i % 512) % 3]);
	KT_EXPECT_TRUE(same);
	memset(&info, 0, sizeof(info));
	KT_EXPECT_EQ(ioctl(l.dev, LOOP_GET_STATUS64, &info), 0l);
	KT_EXPECT_EQ(info.lo_transfer_type, u32(LO_TRANSFER_XOR));
	KT_EXPECT_EQ(info.lo_key_size, 3u);
	KT_EXPECT_EQ(info.lo_key[0], u8(0)); /* the key never comes back */
	{
		unprivileged u;
		KT_EXPECT_EQ(ioctl(l.dev, LOOP_GET_STATUS64, &info), 0l);
		KT_EXPECT_EQ(info.lo_key_size, 0u);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, loop, a_bound_image_shows_its_partitions_when_scanning_is_asked_for)
{
	const part_image &img = part_img_mbr;
	loop_nodes n(0);
	unsigned fd = open_path("/img", O_RDWR);
	for (u32 i = 0; i < img.stored; i++)
		sys_pwrite64(fd, reinterpret_cast<const char *>(img.data) + size_t(i) * 512, 512, loff_t(img.index[i]) * 512);
	sys_ftruncate64(fd, loff_t(img.sectors) * 512);
	close_fd(fd);
	diskt::mounts m;
	bound l("/loop0", "/img");
	int partno;
	gendisk *disk = get_gendisk(MKDEV(LOOP_MAJOR, 0), &partno);
	KT_ASSERT_NOT_NULL(disk);
	/* Without a partition shift nothing is scanned at binding. */
	KT_EXPECT_NULL(disk_get_part(disk, 1));
	loop_status64 info = status_with(0, 0, LO_PARTSCAN);
	KT_ASSERT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
	for (u32 e = 0; e < img.entries; e++) {
		hd_struct *p = disk_get_part(disk, img.entry[e].slot);
		KT_ASSERT_NOT_NULL(p);
		KT_EXPECT_EQ(p->start_sect, img.entry[e].start);
		if (img.entry[e].slot != 4) /* the extended partition's own size is 1 or 2 sectors */
			KT_EXPECT_EQ(p->nr_sects, img.entry[e].size);
		disk_put_part(p);
	}
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop0/loop/partscan"), "1\n");
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop0/loop/backing_file"), "/img\n");
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop0/loop/offset"), "0\n");
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop0/loop/sizelimit"), "0\n");
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop0/loop/autoclear"), "0\n");
	/* Unbinding takes the partitions and the directory away. */
	KT_EXPECT_EQ(ioctl(l.dev, LOOP_CLR_FD, 0ul), 0l);
	KT_EXPECT_NULL(disk_get_part(disk, 1));
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop0/loop/offset"), "");
	/* The same at the last close of a device set to clear itself. */
	KT_ASSERT_EQ(ioctl(l.dev, LOOP_SET_FD, l.backing), 0l);
	info.lo_flags = LO_PARTSCAN | LO_AUTOCLEAR;
	KT_ASSERT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
	hd_struct *logical = disk_get_part(disk, 5);
	KT_EXPECT_NOT_NULL(logical);
	disk_put_part(logical);
	close_fd(l.dev);
	KT_EXPECT_NULL(disk_get_part(disk, 1));
	l.dev = open_path("/loop0", O_RDONLY);
	KT_EXPECT_EQ(ioctl(l.dev, LOOP_GET_STATUS64, &info), long(-ENXIO));
	put_disk(disk);
}

KTEST_AT(KT_STAGE_MOUNTS, loop, clearing_a_device_open_twice_waits_for_its_last_close)
{
	loop_nodes n;
	diskt::mounts m;
	unsigned second = open_path("/loop0", O_RDONLY);
	{
		bound l("/loop0", "/img");
		KT_EXPECT_EQ(ioctl(l.dev, LOOP_CLR_FD, 0ul), 0l);
		KT_EXPECT_STREQ(diskt::text("/sys/block/loop0/loop/autoclear"), "1\n");
		KT_EXPECT_EQ(size_of(second), 65536ull);
	}
	loop_status64 info;
	KT_EXPECT_EQ(ioctl(second, LOOP_GET_STATUS64, &info), 0l);
	close_fd(second);
	second = open_path("/loop0", O_RDONLY);
	KT_EXPECT_EQ(ioctl(second, LOOP_GET_STATUS64, &info), long(-ENXIO));
	KT_EXPECT_EQ(size_of(second), 0ull);
	close_fd(second);
}

KTEST_AT(KT_STAGE_MOUNTS, loop, the_control_device_adds_removes_and_finds_free_devices)
{
	loop_nodes n;
	diskt::mounts m;
	/* loop0-7 exist after start-up; opening loop9's number makes it. */
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop7/size"), "0\n");
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop9/size"), "");
	unsigned nine = open_path("/loop9", O_RDONLY);
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop9/size"), "0\n");
	unsigned ctl = open_path("/loop-control", O_RDWR);
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_GET_FREE, 0ul), 0l);
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_ADD, 3ul), long(-EEXIST));
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_REMOVE, 9ul), long(-EBUSY)); /* open */
	close_fd(nine);
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_REMOVE, 9ul), 9l);
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_REMOVE, 9ul), long(-ENODEV));
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop9/size"), "");
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_ADD, 12ul), 12l);
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop12/size"), "0\n");
	KT_EXPECT_EQ(ioctl(ctl, 0x4C83, 0ul), long(-ENOSYS));
	{
		bound l("/loop0", "/img");
		/* Bound devices are not free, and not removed. */
		KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_GET_FREE, 0ul), 1l);
		KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_REMOVE, 0ul), long(-EBUSY));
	}
	/* With loop0 to loop7 bound and 12 there, the first free number is made: 8. */
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_REMOVE, 12ul), 12l);
	unsigned img = open_path("/img", O_RDONLY), devs[8];
	for (unsigned i = 0; i < 8; i++) {
		char node[] = "/loopX";
		node[5] = char('0' + i);
		sys_mknod(node, int(S_IFBLK | 0600), new_encode_dev(MKDEV(LOOP_MAJOR, i)));
		devs[i] = open_path(node, O_RDONLY);
		KT_EXPECT_EQ(ioctl(devs[i], LOOP_SET_FD, img), 0l);
	}
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_GET_FREE, 0ul), 8l);
	KT_EXPECT_STREQ(diskt::text("/sys/block/loop8/size"), "0\n");
	KT_EXPECT_EQ(ioctl(ctl, LOOP_CTL_GET_FREE, 0ul), 8l);
	for (unsigned i = 0; i < 8; i++) {
		char node[] = "/loopX";
		node[5] = char('0' + i);
		ioctl(devs[i], LOOP_CLR_FD, 0ul);
		close_fd(devs[i]);
		if (i > 1)
			sys_unlink(node);
	}
	close_fd(img);
	close_fd(ctl);
}

namespace {

/* A transfer kind of type 7: the device's bytes are the file's plus one. */
int transfer_plus_one(loop_dev *, int cmd, page *raw_page, unsigned raw_off, page *loop_page, unsigned loop_off,
		      int size, u64)
{
	u8 *raw = static_cast<u8 *>(page_address(raw_page)) + raw_off;
	u8 *loop = static_cast<u8 *>(page_address(loop_page)) + loop_off;
	for (int i = 0; i < size; i++) {
		if (cmd == READ)
			loop[i] = u8(raw[i] + 1);
		else
			raw[i] = u8(loop[i] - 1);
	}
	return 0;
}

int plus_one_releases;
int release_plus_one(loop_dev *)
{
	plus_one_releases++;
	return 0;
}

/* Answers every command a loop device does not know itself. */
int ioctl_plus_one(loop_dev *, int, unsigned long) { return 42; }

loop_transfer_ops plus_one = {
	.number = 7, .transfer = transfer_plus_one, .release = release_plus_one, .ioctl = ioctl_plus_one};

/* The first byte of the device at off whose value is not the file's plus add, or -1. */
long first_unlike(unsigned dev, size_t off, int add)
{
	static char buf[4096];
	if (sys_pread64(dev, buf, sizeof(buf), loff_t(off)) != long(sizeof(buf)))
		return 0;
	for (size_t i = 0; i < sizeof(buf); i++)
		if (u8(buf[i]) != u8(pattern(off + i) + add))
			return long(i);
	return -1;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, loop, a_registered_transfer_kind_serves_until_it_is_unregistered)
{
	/* Kinds come in modules. */
	static const offered_symbol calls[] = { OFFERED(loop_register_transfer), OFFERED(loop_unregister_transfer) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
	KT_EXPECT_EQ(loop_register_transfer(&plus_one), 0);
	KT_EXPECT_EQ(loop_register_transfer(&plus_one), -EINVAL);
	loop_nodes n;
	bound l("/loop0", "/img");
	loop_status64 info = status_with(0, 0);
	info.lo_transfer_type = 7;
	KT_ASSERT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
	KT_EXPECT_EQ(first_unlike(l.dev, 0, 1), -1l);
	KT_EXPECT_EQ(ioctl(l.dev, 0x4C42, 0ul), 42l);
	/* A refused status releases the kind, and its hook with it. */
	info.lo_transfer_type = 20;
	KT_EXPECT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), long(-EINVAL));
	KT_EXPECT_EQ(plus_one_releases, 1);
	KT_EXPECT_EQ(ioctl(l.dev, 0x4C42, 0ul), long(-EINVAL));
	info.lo_transfer_type = 7;
	KT_ASSERT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
	/* Unregistering releases the kind on the device, which then moves the bytes as they are. */
	KT_EXPECT_EQ(loop_unregister_transfer(7), 0);
	KT_EXPECT_EQ(plus_one_releases, 2);
	KT_EXPECT_EQ(ioctl(l.dev, 0x4C42, 0ul), long(-EINVAL));
	KT_EXPECT_EQ(loop_unregister_transfer(7), -EINVAL);
	KT_EXPECT_EQ(loop_unregister_transfer(0), -EINVAL);
	/* Read-ahead of the first read may hold later pages as the old kind made them. */
	KT_EXPECT_EQ(ioctl(l.dev, BLKFLSBUF, 0ul), 0l);
	KT_EXPECT_EQ(first_unlike(l.dev, 8192, 0), -1l);
	static char buf[4096], file[4096];
	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = char(i * 3);
	KT_EXPECT_EQ(sys_pwrite64(l.dev, buf, sizeof(buf), 16384), long(sizeof(buf)));
	KT_EXPECT_EQ(sys_fsync(l.dev), 0l);
	KT_EXPECT_EQ(sys_pread64(l.backing, file, sizeof(file), 16384), long(sizeof(file)));
	KT_EXPECT_MEMEQ(file, buf, sizeof(buf));
}

namespace {

/* The backing file's space-freeing operation, answering what a case asks and recording its call. */
struct punch_call {
	long answer;
	int mode;
	loff_t offset, len;
} punch;

long scripted_fallocate(file *, int mode, loff_t offset, loff_t len)
{
	punch.mode = mode;
	punch.offset = offset;
	punch.len = len;
	return punch.answer;
}

struct bio_wait {
	completion done;
	int err;
};

void discard_end_io(bio *b, int err)
{
	bio_wait *w = static_cast<bio_wait *>(b->bi_private);
	w->err = err;
	complete(&w->done);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, loop, a_discard_punches_the_file_and_ends_with_what_the_file_refused_it)
{
	loop_nodes n;
	bound l("/loop0", "/img");
	file *backing = fget(l.backing), *dev = fget(l.dev);
	KT_ASSERT_NOT_NULL(backing);
	KT_ASSERT_NOT_NULL(dev);
	static file_operations fops;
	const file_operations *saved = backing->f_op;
	fops = *saved;
	fops.fallocate = scripted_fallocate;
	backing->f_op = &fops;
	/* The queue takes discards once the status sees a file that can free space. */
	loop_status64 info = status_with(1024, 0);
	KT_ASSERT_EQ(ioctl(l.dev, LOOP_SET_STATUS64, &info), 0l);
	block_device *bdev = I_BDEV(dev->f_mapping->host);
	static const struct {
		long answer;
		int status;
	} cases[] = {{0, 0}, {-EINVAL, -EINVAL}, {-EOPNOTSUPP, -EOPNOTSUPP}, {-ENOSPC, -EIO}, {-EIO, -EIO}};
	for (const auto &c : cases) {
		punch = {c.answer, 0, 0, 0};
		bio_wait w;
		init_completion(&w.done);
		w.err = 1;
		bio *b = bio_alloc(GFP_KERNEL, 1);
		KT_ASSERT_NOT_NULL(b);
		b->bi_bdev = bdev;
		b->bi_sector = 16;
		b->bi_size = 4096;
		b->bi_end_io = discard_end_io;
		b->bi_private = &w;
		submit_bio(RQ_WRITE | RQ_DISCARD, b);
		wait_for_completion(&w.done);
		bio_put(b);
		KT_EXPECT_EQ(w.err, c.status);
		KT_EXPECT_EQ(punch.mode, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE);
		KT_EXPECT_EQ(punch.offset, loff_t(16 * 512 + 1024));
		KT_EXPECT_EQ(punch.len, loff_t(4096));
	}
	backing->f_op = saved;
	fput(dev);
	fput(backing);
}
