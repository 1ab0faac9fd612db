/*
 * JFFS2 on the emulated processor, over a RAM flash so that only the
 * filesystem's work and the compressors count: file data written and read
 * back (guest instructions per 4 KB page, KB per guest second), the same
 * through the VFS as the UBIFS figures are taken (fs_throughput.h), and the
 * mount of a host-made 4 MB image with and without erase-block summaries
 * (guest time per mount). Printed, never judged.
 */
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/zlib.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/emul/image/fs_throughput.h"
#include "tests/emul/image/jffs2_bench_images.h"
#include "tests/emul/image/unpack_image.h"
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/fs/jffs2/inode_fixture.h"
#include "tests/fs/jffs2/jffs2_fixture.h"

namespace {

constexpr u32 NS_PER_INSN = 8;
// 128 KB is 32 pages of 4 KB, the divisor behind every per-page figure of write_and_read.
constexpr u32 BYTES = 128 * 1024;

void print_throughput(const char *what, u32 count_delta)
{
	// The cast comes before the multiplication because ticks times 1,000,000,000 soon passes 32
	// bits; a full 32-bit delta still fits in 64.
	u64 ns = div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency);
	// For example, 25,600,000 ns over 8 ns times 32 pages gives 100,000 instructions per page, and
	// 128 KB in that time gives 5,000 KB per second.
	u64 insns_per_page = div_u64(ns, NS_PER_INSN * (BYTES / 4096));
	// A zero time prints as 0 KB per second instead of dividing by zero. The divisor is cut to 32
	// bits, so the timed interval has to stay under about 4.29 seconds.
	u64 kb_per_s = ns ? div_u64((u64)(BYTES / 1024) * 1000000000u, (u32)ns) : 0;
	printk(KERN_DEFAULT "bench: jffs2 %s: %u guest instructions per 4 KB page, %u KB per guest second\n", what,
	       (u32)insns_per_page, (u32)kb_per_s);
}

void write_and_read(const char *mode_name, bool stored)
{
	jffs2t::writable_fs t(2 * jffs2t::MiB);
	KT_ASSERT_TRUE(t.ok());
	jffs2t::compressors_up();
	// The mode set on the next line counts only while the override is on. With stored false, JFFS2
	// ignores it and compresses by its default mode.
	t.c.compr_override = stored;
	t.c.compr = JFFS2_COMPR_MODE_NONE;
	u8 *data = static_cast<u8 *>(vmalloc(BYTES)), *back = static_cast<u8 *>(vmalloc(BYTES));
	KT_ASSERT_TRUE(data && back);
	fsbench::fill_text(data, BYTES);
	{
		jffs2t::info f(&t.c);
		jffs2_raw_inode ri = {};
		KT_ASSERT_EQ(jffs2_do_new_inode(&t.c, f, S_IFREG | 0644, &ri), 0);
		// The inode number exists only once jffs2_do_new_inode has succeeded; the node header is
		// then filled anew with it for the data written below.
		ri = jffs2t::data_template(f->inocache->ino);
		u32 written = 0;
		char what[64];
		u32 start = read_c0_count();
		KT_EXPECT_EQ(jffs2_write_inode_range(&t.c, f, &ri, data, 0, BYTES, &written), 0);
		// Read before the text is formatted and printed, so that the console's work is not counted
		// as the filesystem's.
		u32 delta = read_c0_count() - start;
		snprintf(what, sizeof(what), "write (%s)", mode_name);
		print_throughput(what, delta);
		start = read_c0_count();
		KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 0, BYTES), 0);
		delta = read_c0_count() - start;
		snprintf(what, sizeof(what), "read (%s)", mode_name);
		print_throughput(what, delta);
		// Compared after both intervals are closed, so the check costs nothing in the figures.
		KT_EXPECT_MEMEQ(back, data, BYTES);
		// Flash use is rounded up to whole KB: 70,000 bytes print as 69. Set against the file's
		// 128 KB it shows what compression saved.
		printk(KERN_DEFAULT "bench: jffs2 %s: %u KB of flash for %u KB of file\n", mode_name,
		       (t.c.used_size + 1023) / 1024, BYTES / 1024);
	}
	vfree(data);
	vfree(back);
}

void mount_time(const jffs2_bench_image &img)
{
	constexpr int MOUNTS = 4;
	jffs2t::boxed<jfm::flash> f(u64(img.flash_size), img.erase_size);
	KT_ASSERT_TRUE(unpack_image(img.data, img.packed, img.size, img.flash_size, (*f).dev));
	u64 counts = 0;
	for (int n = 0; n < MOUNTS; n++) {
		u32 start = read_c0_count();
		KT_ASSERT_EQ((*f).mount(MS_RDONLY), 0L);
		// Unsigned subtraction gives the right ticks even if the Count register wraps once during
		// the mount. The sum is 64 bits wide, and the stat and unmount below stay outside it.
		counts += read_c0_count() - start;
		/* The tree is there: its first file, one page long. */
		kstat st = {};
		KT_ASSERT_EQ(vfs_stat("/jf/d0/f0.conf", &st), 0);
		KT_EXPECT_EQ(st.size, 4096);
		// Each round has to unmount, or the next one would have no fresh mount to time.
		KT_ASSERT_EQ((*f).unmount(), 0L);
	}
	// Multiplying the divisor by MOUNTS takes the mean in the same division: 2 seconds over 4
	// mounts is 500,000,000 ns, printed as 500,000 microseconds and 62,500,000 instructions.
	u64 ns = div_u64(counts * 1000000000u, mips_hpt_frequency * MOUNTS);
	printk(KERN_DEFAULT "bench: jffs2 mount of a 4 MB image %s (%u nodes): %u guest microseconds, "
			    "%u guest instructions\n",
	       img.name, img.nodes, (u32)div_u64(ns, 1000), (u32)div_u64(ns, NS_PER_INSN));
}

} // namespace

KTEST(bench_guest, jffs2_mount_of_a_4mb_image_without_summaries)
{
	mount_time(jffs2_bench_plain);
}

KTEST(bench_guest, jffs2_mount_of_a_4mb_image_with_summaries)
{
	mount_time(jffs2_bench_sum);
}

KTEST(bench_guest, jffs2_file_data_compressed_by_the_default_mode)
{
	// The name is only a label for the output; it is false that leaves the default mode in force.
	write_and_read("favour-lzo", false);
}

KTEST(bench_guest, jffs2_file_data_stored_as_is)
{
	write_and_read("compr=none", true);
}

namespace {

// Fits the remount to the callback fsbench::write_and_read takes; the pointer must be the
// jfm::flash passed along with it.
long remount_jffs2(void *f) { return static_cast<jfm::flash *>(f)->remount(); }

} // namespace

KTEST(bench_guest, jffs2_sequential_write_and_read_through_the_vfs)
{
	constexpr u32 VFS_BYTES = 512 * 1024;
	// 2 MiB in erase blocks of 64 KiB, so 32 blocks for a 512 KB file.
	jffs2t::boxed<jfm::flash> f(u64(2 * jffs2t::MiB), 0x10000);
	(*f).format();
	// Interrupts stay on from before the mount until after the unmount, and go off again as the
	// last step.
	local_irq_enable();
	KT_ASSERT_EQ((*f).mount(), 0L);
	u8 *data = static_cast<u8 *>(vmalloc(VFS_BYTES)), *back = static_cast<u8 *>(vmalloc(VFS_BYTES));
	KT_ASSERT_TRUE(data && back);
	fsbench::fill_text(data, VFS_BYTES);
	fsbench::rates r = fsbench::write_and_read(jfm::at("/file"), data, back, VFS_BYTES, remount_jffs2, &*f);
	KT_EXPECT_TRUE(r.same);
	printk(KERN_DEFAULT "bench: jffs2 sequential write of 512 KB of text in 4 KB calls, with fsync: %u KB per guest second\n",
	       r.write_kb_s);
	printk(KERN_DEFAULT "bench: jffs2 sequential read of it after a remount, in 4 KB calls: %u KB per guest second\n",
	       r.read_kb_s);
	vfree(data);
	vfree(back);
	KT_EXPECT_EQ((*f).unmount(), 0L);
	local_irq_disable();
}
