/*
 * A 32 MB file on the host-made FAT32 image through the simulated disk,
 * in 64 KB writes and reads: megabytes written (then the volume unmounted,
 * so everything reached the disk) and read per second of host processor
 * time. The host's mcopy puts the file to be read, and fsck.fat and mdir
 * check what the kernel wrote; their time is their own.
 */
#include <qarno/ktest.h>
#include "tests/fs/fat/fat_mount.h"

namespace {

constexpr unsigned MB = 32, CHUNK = 64 << 10, CHUNKS = MB << 4;

u8 tag(unsigned k) { return u8(k * 7 + 1); }

u8 buf[CHUNK];

} // namespace

KTEST(bench_fat, megabytes_written_in_64k_writes_to_a_fat32_file)
{
	fatm::volume v(fat_img_fat32);
	KT_ASSERT_EQ(v.mount(0), 0L);
	file *f = filp_open(fatm::at("bench.bin"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	KT_ASSERT_FALSE(IS_ERR(f));
	unsigned right = 0;
	for (unsigned k = 0; k < CHUNKS; k++) {
		memset(buf, tag(k), CHUNK);
		right += kernel_write(f, reinterpret_cast<const char *>(buf), CHUNK, loff_t(k) * CHUNK) == CHUNK;
	}
	fatm::close(f);
	KT_EXPECT_EQ(right, CHUNKS);
	KT_EXPECT_EQ(v.unmount(), 0L);
	KT_EXPECT_NOT_NULL(fatm::fsck(v));
	const char *root = fatm::mdir(v, "");
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_NOT_NULL(strstr(root, "BENCH    BIN  33554432 "));
	kt_bench(MB, "MB");
}

KTEST(bench_fat, megabytes_read_in_64k_reads_of_a_fat32_file)
{
	fatm::volume v(fat_img_fat32);
	/* The file, written by mcopy from a host file. */
	int src = int(host::memfd_create("fatbench"));
	for (unsigned k = 0; k < CHUNKS; k++) {
		memset(buf, tag(k), CHUNK);
		host::pwrite(src, buf, CHUNK, u64(k) * CHUNK);
	}
	bool copied = fatm::mcopy_to(v, src, "bench.bin");
	host::close(src);
	KT_ASSERT_TRUE(copied);
	KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);
	file *f = filp_open(fatm::at("bench.bin"), O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	unsigned right = 0;
	for (unsigned k = 0; k < CHUNKS; k++) {
		ssize_t n = kernel_read(f, loff_t(k) * CHUNK, reinterpret_cast<char *>(buf), CHUNK);
		right += n == CHUNK && buf[0] == tag(k) && buf[CHUNK / 2] == tag(k) && buf[CHUNK - 1] == tag(k);
	}
	fatm::close(f);
	KT_EXPECT_EQ(right, CHUNKS);
	KT_EXPECT_EQ(v.unmount(), 0L);
	kt_bench(MB, "MB");
}
