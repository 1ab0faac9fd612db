/*
 * The devices of major 1 through their nodes: null, zero and full, the
 * open rules of the minor table and the raw-I/O capability, the range
 * and seek rules of /dev/mem, /dev/kmem's direct and vmalloc parts,
 * /dev/port at the end of the port space, and the nodes devtmpfs makes.
 */
#include <qarno/capability.h>
#include <qarno/mm.h>
#include <qarno/pipe.h>
#include <qarno/sched.h>
#include <qarno/vmalloc.h>
#include <asm/board.h>
#include <asm/io.h>
#include <asm/page.h>
#include "tests/drivers/char/chardev_fixture.h"

using namespace chardevt;

namespace {

constexpr unsigned MEM = 1;

// Three pages, so a 10000-byte read crosses two page boundaries and still leaves 2288 bytes behind
// it to show an overrun.
alignas(4096) u8 big[12288];
// Page alignment makes offsets in the array equal offsets in a page, so a transfer starting at
// 4090 or 4094 is sure to cross into the second page.
alignas(4096) u8 phys_probe[8192];

// True when the n bytes from p all equal v; an n of zero is true as well, so callers pass a real
// length.
bool all(const u8 *p, size_t n, u8 v)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != v)
			return false;
	return true;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, null_zero_and_full_read_write_and_seek_as_their_kinds_promise)
{
	nodes t;
	file *null = t.open(MEM, 3), *zero = t.open(MEM, 5), *full = t.open(MEM, 7);
	KT_ASSERT_FALSE(IS_ERR(null) || IS_ERR(zero) || IS_ERR(full));

	// The calls take this position rather than the file's own, so f_pos changes only where the
	// test or a seek sets it.
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(null, (char *)big, 16, &pos), 0);
	KT_EXPECT_EQ(vfs_write(null, (const char *)big, 100, &pos), 100);
	// A starting value other than 0 shows that the seek itself resets the position: an offset of 5
	// is ignored and 0 is both answered and stored.
	null->f_pos = 77;
	KT_EXPECT_EQ(vfs_llseek(null, 5, 0), 0);
	KT_EXPECT_EQ(null->f_pos, 0);

	// The fill is nonzero so that zeroes can only have come from the read, and the tail must still
	// hold 0xaa afterwards.
	memset(big, 0xaa, sizeof(big));
	KT_EXPECT_EQ(vfs_read(zero, (char *)big, 10000, &pos), 10000);
	KT_EXPECT_TRUE(all(big, 10000, 0));
	KT_EXPECT_TRUE(all(big + 10000, sizeof(big) - 10000, 0xaa));
	KT_EXPECT_EQ(vfs_write(zero, (const char *)big, 5, &pos), 5);
	KT_EXPECT_EQ(vfs_read(zero, (char *)big, 0, &pos), 0);

	// The read of the zero device cleared these bytes, so they are filled again before the full
	// device is asked for its zeroes.
	memset(big, 0xaa, 32);
	KT_EXPECT_EQ(vfs_write(full, (const char *)big, 1, &pos), (ssize_t)-ENOSPC);
	KT_EXPECT_EQ(vfs_read(full, (char *)big, 32, &pos), 32);
	KT_EXPECT_TRUE(all(big, 32, 0));
	close(null);
	close(zero);
	close(full);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, a_zero_read_stops_after_its_first_chunk_when_a_signal_is_pending)
{
	nodes t;
	file *zero = t.open(MEM, 5);
	KT_ASSERT_FALSE(IS_ERR(zero));
	memset(big, 0xaa, sizeof(big));
	// The flag is set by hand, with no signal queued, and cleared before the checks so that
	// nothing later sees a pending signal. The read still delivers one chunk of 4096 bytes out of
	// 10000 instead of an error, and byte 4096 keeps its fill.
	thread_info *ti = task_thread_info(get_current());
	ti->flags |= _TIF_SIGPENDING;
	loff_t pos = 0;
	ssize_t n = vfs_read(zero, (char *)big, 10000, &pos);
	ti->flags &= ~_TIF_SIGPENDING;
	KT_EXPECT_EQ(n, 4096);
	KT_EXPECT_TRUE(all(big, 4096, 0));
	KT_EXPECT_EQ(big[4096], 0xaa);
	close(zero);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, empty_minors_refuse_and_raw_devices_need_the_raw_io_capability)
{
	nodes t;
	// Three groups by expected answer: minors with no device, those that need the capability, and
	// those that open without it.
	static const unsigned empty[] = { 0, 6, 10, 12, 255 }, raw[] = { 1, 2, 4 }, plain_ok[] = { 3, 5, 7 };
	for (unsigned minor : empty)
		KT_EXPECT_EQ(open_error(t.open(MEM, minor)), (long)-ENXIO);
	for (unsigned minor : raw)
		KT_EXPECT_EQ(open_error(t.open(MEM, minor)), 0L);
	{
		// The mask clears the CAP_SYS_RAWIO bit and no other, so a refusal of minors 1, 2 and 4
		// comes down to that one capability. The loop above has shown that the same minors open
		// when it is held.
		treet::caller plain(0, ~(1u << CAP_SYS_RAWIO));
		for (unsigned minor : raw)
			KT_EXPECT_EQ(open_error(t.open(MEM, minor)), (long)-EPERM);
		for (unsigned minor : plain_ok)
			KT_EXPECT_EQ(open_error(t.open(MEM, minor)), 0L);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, physical_memory_reads_and_writes_stop_at_the_end_of_the_direct_map)
{
	nodes t;
	file *mem = t.open(MEM, 1);
	KT_ASSERT_FALSE(IS_ERR(mem));
	KT_EXPECT_TRUE(mem->f_mode & FMODE_UNSIGNED_OFFSET);
	// Multiplying by 7 makes neighbouring bytes differ and the pattern repeat only every 256
	// bytes, so a copy that is a few bytes off does not compare equal.
	for (unsigned i = 0; i < sizeof(phys_probe); i++)
		phys_probe[i] = (u8)(i * 7);

	/* Across a page boundary, the position advancing by what was read. */
	loff_t pos = __pa(phys_probe) + 4090;
	u8 got[12];
	// Six bytes come from the first page (4090 to 4095) and six from the second, which puts the
	// position at 4090 + 12 = 4102.
	KT_EXPECT_EQ(vfs_read(mem, (char *)got, 12, &pos), 12);
	KT_EXPECT_MEMEQ(got, phys_probe + 4090, 12);
	KT_EXPECT_EQ(pos, (loff_t)__pa(phys_probe) + 4102);

	// Two bytes land on each side of the boundary.
	pos = __pa(phys_probe) + 4094;
	KT_EXPECT_EQ(vfs_write(mem, "wxyz", 4, &pos), 4);
	KT_EXPECT_MEMEQ(phys_probe + 4094, "wxyz", 4);

	/* The last byte of the direct map is in reach; one past it is not, and the position stays. */
	loff_t end = __pa(high_memory);
	pos = end - 1;
	KT_EXPECT_EQ(vfs_read(mem, (char *)got, 1, &pos), 1);
	// Four of the eight bytes are within reach, yet the whole transfer is refused instead of being
	// cut short. The position is checked after both calls, so neither may have moved it.
	pos = end - 4;
	KT_EXPECT_EQ(vfs_read(mem, (char *)got, 8, &pos), (ssize_t)-EFAULT);
	KT_EXPECT_EQ(vfs_write(mem, (const char *)got, 8, &pos), (ssize_t)-EFAULT);
	KT_EXPECT_EQ(pos, end - 4);
	close(mem);
}

// A seek returns the new position in the same value that carries errors, so positions that read as
// error numbers must be refused. Each step starts from where the last successful one left f_pos,
// so the order of the calls matters.
KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, seeking_refuses_positions_that_would_read_as_errors)
{
	nodes t;
	file *mem = t.open(MEM, 1);
	KT_ASSERT_FALSE(IS_ERR(mem));
	KT_EXPECT_EQ(vfs_llseek(mem, 0x1000, 0), 0x1000);
	KT_EXPECT_EQ(vfs_llseek(mem, 0x10, 1), 0x1010);
	/* 2^64 - 4096 and above would look like an error number. */
	KT_EXPECT_EQ(vfs_llseek(mem, -4096, 0), (loff_t)-EOVERFLOW);
	KT_EXPECT_EQ(vfs_llseek(mem, -1, 0), (loff_t)-EOVERFLOW);
	// Relative seeks are checked on their result: 0x1010 - 0x1011 is -1, which falls in the
	// refused range. The position stays at 0x1010.
	KT_EXPECT_EQ(vfs_llseek(mem, -0x1011, 1), (loff_t)-EOVERFLOW);
	KT_EXPECT_EQ(mem->f_pos, 0x1010);
	// The highest position accepted, one below the refused range. It is negative as a loff_t but
	// is a position, not a failure.
	KT_EXPECT_EQ(vfs_llseek(mem, -4097, 0), (loff_t)-4097);
	// Seeking from the end is not offered, and the refusal leaves the position alone.
	KT_EXPECT_EQ(vfs_llseek(mem, 0, 2), (loff_t)-EINVAL);
	KT_EXPECT_EQ(mem->f_pos, (loff_t)-4097);
	/* Offsets are unsigned here: stepping past 2^63 - 1 is an ordinary position. */
	KT_EXPECT_EQ(vfs_llseek(mem, 0x7fffffffffffffffll, 0), 0x7fffffffffffffffll);
	KT_EXPECT_EQ(vfs_llseek(mem, 1, 1), (loff_t)0x8000000000000000ull);
	close(mem);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, kernel_memory_is_read_directly_below_high_memory_and_through_vmalloc_above)
{
	nodes t;
	file *kmem = t.open(MEM, 2);
	KT_ASSERT_FALSE(IS_ERR(kmem));
	memcpy(phys_probe, "direct-map", 10);
	// Positions in this device are kernel virtual addresses, so the array's address is used as it
	// is, without __pa.
	loff_t pos = (unsigned long)phys_probe;
	u8 got[16] = {};
	KT_EXPECT_EQ(vfs_read(kmem, (char *)got, 10, &pos), 10);
	KT_EXPECT_MEMEQ(got, "direct-map", 10);

	u8 *v = static_cast<u8 *>(vmalloc(2 * PAGE_SIZE));
	KT_ASSERT_NOT_NULL(v);
	memset(v, 0x5c, 2 * PAGE_SIZE);
	// Four bytes go into each of the two vmalloc pages, so the transfer has to be carried on
	// across the page boundary.
	pos = (unsigned long)v + PAGE_SIZE - 4;
	KT_EXPECT_EQ(vfs_write(kmem, "abcdefgh", 8, &pos), 8);
	KT_EXPECT_MEMEQ(v + PAGE_SIZE - 4, "abcdefgh", 8);
	KT_EXPECT_EQ(pos, (loff_t)(unsigned long)v + PAGE_SIZE + 4);
	// This starts two bytes into the "abcdefgh" just written, so the four bytes read are "cdef",
	// two from each page.
	pos = (unsigned long)v + PAGE_SIZE - 2;
	KT_EXPECT_EQ(vfs_read(kmem, (char *)got, 4, &pos), 4);
	KT_EXPECT_MEMEQ(got, "cdef", 4);
	vfree(v);

	/* Neither direct nor vmalloc nor module space. */
	pos = KSEG1;
	KT_EXPECT_EQ(vfs_read(kmem, (char *)got, 4, &pos), (ssize_t)-ENXIO);
	KT_EXPECT_EQ(vfs_write(kmem, (const char *)got, 4, &pos), (ssize_t)-ENXIO);
	close(kmem);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, port_transfers_stop_at_the_end_of_the_port_space)
{
	nodes t;
	file *port = t.open(MEM, 4);
	KT_ASSERT_FALSE(IS_ERR(port));
	/* The last four ports land on a buffer in RAM. */
	static u8 window[4];
	memcpy(window, "PQRS", 4);
	unsigned long saved = mips_io_port_base;
	// Port n is reached at the base plus n, so port 65532 falls on window[0] and port 65535 on
	// window[3]. The base is shared by all port access and has to be put back before the test
	// ends.
	mips_io_port_base = (unsigned long)window - 65532;

	u8 got[4] = {};
	loff_t pos = 65535;
	// Four bytes are asked for but one port is left, so the count is 1. The next read starts at
	// 65536 and gets 0, an end of file and not an error.
	KT_EXPECT_EQ(vfs_read(port, (char *)got, 4, &pos), 1);
	KT_EXPECT_EQ(got[0], 'S');
	KT_EXPECT_EQ(pos, 65536);
	KT_EXPECT_EQ(vfs_read(port, (char *)got, 4, &pos), 0);
	pos = 65534;
	// Ports 65534 and 65535 take 'x' and 'y'; the 'z' has no port and is not counted.
	KT_EXPECT_EQ(vfs_write(port, "xyz", 3, &pos), 2);
	KT_EXPECT_MEMEQ(window, "PQxy", 4);
	/* A position past the port space is past it in all 64 bits, not a port of its low word. */
	pos = (1ll << 32) + 65535;
	// The low 32 bits of this position are 65535, a real port. If the position were cut to 32
	// bits, the read would return 1 and the write would change window[3].
	KT_EXPECT_EQ(vfs_read(port, (char *)got, 4, &pos), 0);
	KT_EXPECT_EQ(vfs_write(port, "z", 1, &pos), 0);
	KT_EXPECT_EQ(pos, (1ll << 32) + 65535);
	KT_EXPECT_MEMEQ(window, "PQxy", 4);
	mips_io_port_base = saved;
	close(port);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, devtmpfs_has_every_node_of_the_major_with_its_mode)
{
	nodes t;
	KT_ASSERT_EQ(t.mount_dev(), 0);
	const struct {
		const char *name;
		unsigned minor;
		u16 mode;
	} want[] = {
		{ "/dev/mem", 1, 0600 }, { "/dev/kmem", 2, 0600 }, { "/dev/null", 3, 0666 }, { "/dev/port", 4, 0600 },
		{ "/dev/zero", 5, 0666 }, { "/dev/full", 7, 0666 }, { "/dev/random", 8, 0666 },
		{ "/dev/urandom", 9, 0666 }, { "/dev/kmsg", 11, 0644 },
	};
	for (const auto &w : want) {
		inode *i = t.at(w.name);
		// A missing node is recorded and skipped, not asserted, so the rest of the table is still
		// checked.
		KT_EXPECT_NOT_NULL(i);
		if (!i)
			continue;
		KT_EXPECT_EQ(i->i_mode, S_IFCHR | w.mode);
		KT_EXPECT_EQ(i->i_rdev, MKDEV(MEM, w.minor));
	}
	/* The terminals' own nodes come from the same start-up step. */
	inode *tty = t.at("/dev/tty"), *console = t.at("/dev/console");
	// The pointer is tested first, so a missing node fails the check instead of being
	// dereferenced.
	KT_EXPECT_TRUE(tty && tty->i_rdev == MKDEV(5, 0));
	KT_EXPECT_TRUE(console && console->i_rdev == MKDEV(5, 1));
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem, splicing_into_null_consumes_the_pipe)
{
	nodes t;
	sys_mknod("/null", S_IFCHR | 0666, user_dev(MEM, 3));
	int fds[2];
	KT_ASSERT_EQ(sys_pipe(fds), 0L);
	long null = sys_open("/null", O_WRONLY, 0);
	KT_ASSERT_GE(null, 0L);
	memset(big, 'p', 100);
	KT_EXPECT_EQ(sys_write(fds[1], (const char *)big, 100), 100L);
	// The request is for 4096 bytes but the pipe holds 100, and what was moved is the answer.
	KT_EXPECT_EQ(sys_splice(fds[0], nullptr, (int)null, nullptr, 4096, 0), 100L);
	/* Nothing is left to read. */
	KT_EXPECT_EQ(sys_splice(fds[0], nullptr, (int)null, nullptr, 4096, 2 /* SPLICE_F_NONBLOCK */), (long)-EAGAIN);
	sys_close((unsigned)null);
	sys_close((unsigned)fds[0]);
	sys_close((unsigned)fds[1]);
	// The final release of a closed file can be deferred to task work or to the delayed list. Both
	// are run here so that the files are gone before t is torn down.
	task_work_run();
	flush_delayed_fput();
}
