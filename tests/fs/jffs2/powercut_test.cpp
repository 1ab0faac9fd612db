/*
 * Power cuts under a mounted filesystem, on the board's NOR chip model
 * (256 KiB of 8 KiB blocks, so that the reserve for writes stays two
 * blocks above the one deletions may use: a block queued for erasure
 * before a reboot is only a dirty block after it, and a full filesystem
 * must still delete): a scripted workload of creates, appends,
 * overwrites, a rename over a file, a deletion and two fills to full (the
 * second needs the collector) is cut at one flash write or erase of it,
 * each in turn over the whole script; after the power comes back the
 * filesystem must mount, every name must hold a state its file had at
 * some moment (a node write either landed or not), nothing fsync
 * acknowledged may be lost, and over the cycles the free space must not
 * shrink. The flash is never formatted between cycles.
 *
 * The cycles are dealt round the suites jffs2_powercut_0 to _2, so that the
 * hosted run, as long as its longest suite, is not as long as all of them:
 * each suite takes every third cut, with the cut it always had, on a flash
 * that its own cycles age.
 *
 * After each mount the collector's thread does the work the mount left it
 * and is then stopped (the writer collects for itself when space runs
 * short), so that every flash operation of the script is made by its own
 * task, one at a time: a call begun on another task before the cut would
 * wait for a dead chip's status for ever, which a real cut, taking the
 * processor with it, never shows.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/path.h>
#include <qarno/namei.h>
#include <qarno/delay.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/vmalloc.h>
#include "fs/jffs2/nodelist.h"
#include "sim/cfi_flash.h"
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/lib/prng.h"

namespace {

constexpr u32 CHIP = 0x40000, SECTOR = 0x2000;
constexpr const char *MNT = "/pc";

sim::cfi_flash_config chip()
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = CHIP;
	c.region_info[0] = (SECTOR / 256) << 16 | (CHIP / SECTOR - 1);
	/* Buffer programs of 16 us: a few dozen status reads each. */
	c.buf_typ = 4;
	return c;
}

/* Closes fd and runs its release now, so that nothing holds the mount afterwards. */
void close_fd(long fd)
{
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
}

/* The collector's thread left to finish what it has to do, then stopped. */
void settle(jffs2_fs_info *c)
{
	for (int i = 0; i < 500 && c->gc_task && jffs2_thread_should_wake(c); i++)
		msleep(20);
	jffs2_stop_garbage_collect_thread(c);
}

/* ---- The flash, its operations counted so that one of them loses the power ---- */

struct counter {
	int (*read)(mtd_info *, u64, size_t, size_t *, u8 *);
	int (*write)(mtd_info *, u64, size_t, size_t *, const u8 *);
	int (*writev)(mtd_info *, const kvec *, unsigned long, u64, size_t *);
	int (*erase)(mtd_info *, erase_info *);
	unsigned ops, cut_at, cut_reads;
} ctr;

void count_op()
{
	if (++ctr.ops == ctr.cut_at)
		sim::cfi_flash_power_cut(ctr.cut_reads);
}
/* Once the power is gone nothing reaches the chip: the calls fail at once instead of timing out. */
int counted_write(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	count_op();
	return sim::cfi_flash_off() ? (*retlen = 0, -EIO) : ctr.write(m, to, len, retlen, buf);
}
int counted_writev(mtd_info *m, const kvec *v, unsigned long n, u64 to, size_t *retlen)
{
	count_op();
	return sim::cfi_flash_off() ? (*retlen = 0, -EIO) : ctr.writev(m, v, n, to, retlen);
}
/* Reads are not counted, and a dead chip answers none (the driver would wait for its status for ever). */
int guarded_read(mtd_info *m, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	return sim::cfi_flash_off() ? (*retlen = 0, -EIO) : ctr.read(m, from, len, retlen, buf);
}
int counted_erase(mtd_info *m, erase_info *e)
{
	count_op();
	return sim::cfi_flash_off() ? -EIO : ctr.erase(m, e);
}

struct board {
	cfit::window w{chip(), CHIP};
	bool registered = false, mounted = false;

	/* The device as the probe made it, with its writes and erases counted, registered. */
	bool attach()
	{
		if (!w.mtd)
			return false;
		ctr.read = w.mtd->read;
		ctr.write = w.mtd->write;
		ctr.writev = w.mtd->writev;
		ctr.erase = w.mtd->erase;
		w.mtd->read = guarded_read;
		w.mtd->write = counted_write;
		if (w.mtd->writev)
			w.mtd->writev = counted_writev;
		w.mtd->erase = counted_erase;
		/* The model's window answers bus cycles only: no direct reads of it. */
		w.mtd->point = nullptr;
		w.mtd->unpoint = nullptr;
		registered = add_mtd_device(w.mtd) == 0;
		return registered;
	}
	long mount()
	{
		long ret = sys_mount("mtd:qtest-flash", MNT, "jffs2", 0, nullptr);
		mounted = !ret;
		if (mounted)
			settle(jfm::mounted_at(MNT));
		return ret;
	}
	void unmount()
	{
		if (mounted)
			sys_umount(MNT, 0);
		mounted = false;
	}
	/* Everything in memory goes; the power comes back and the chip is probed anew, its cells kept. */
	bool power_back()
	{
		/* A dead chip never answers a sync (the driver waits for its status for ever): none is asked for. */
		w.mtd->sync = nullptr;
		unmount();
		if (registered)
			del_mtd_device(w.mtd);
		registered = false;
		sim::cfi_flash_power_on();
		map_destroy(w.mtd);
		w.mtd = do_map_probe("cfi_probe", &w.map);
		return attach();
	}
	~board()
	{
		unmount();
		if (registered)
			del_mtd_device(w.mtd);
	}
};

/* ---- The model: each file's writes in order, the last one fsync covered, and which names reach it ---- */

constexpr int MAX_WRITES = 160;
constexpr u32 MAX_FILE_BYTES = CHIP + 8192;

struct write_op {
	u32 off, len, seed;
};

struct file_model {
	write_op ops[MAX_WRITES];
	int n;       /* writes issued */
	int durable; /* writes fsync acknowledged */
};

/* Bytes no compressor shrinks, so that the fills reach the end of the flash. */
u8 pattern(u32 seed, u32 i)
{
	u32 x = seed * 0x9e3779b1u ^ i * 0x85ebca6bu;
	x ^= x >> 15;
	x *= 0x2c1b3c6du;
	x ^= x >> 12;
	return u8(x >> 24);
}

u8 *shadow, *actual;

/* Applies x bytes of op to the shadow copy of a file of size bytes; the new size. */
u32 apply(const write_op &op, u32 x, u32 size)
{
	for (u32 i = 0; i < x; i++)
		shadow[op.off + i] = pattern(op.seed, i);
	return x ? max(size, op.off + x) : size;
}

/* Whether got is the shadow (size bytes) with op applied to some first x > 0 of its bytes. */
bool partly_applied(const write_op &op, const u8 *got, u32 len, u32 size)
{
	u32 x;
	if (len > size) {
		if (len <= op.off || len - op.off > op.len)
			return false;
		x = len - op.off;
	} else {
		if (len != size || op.off >= len)
			return false;
		for (x = 0; x < op.len && op.off + x < len && got[op.off + x] == pattern(op.seed, x); x++)
			;
	}
	if (!x || memcmp(got, shadow, min(op.off, size)))
		return false;
	for (u32 i = min(op.off, size); i < op.off; i++)
		if (got[i])
			return false;
	for (u32 i = 0; i < x; i++)
		if (got[op.off + i] != pattern(op.seed, i))
			return false;
	u32 rest = op.off + x;
	return rest >= len || !memcmp(got + rest, shadow + rest, len - rest);
}

/* Whether got (len bytes) is a state the file had at or after its last acknowledged write. */
bool had_state(const file_model &m, const u8 *got, u32 len)
{
	memset(shadow, 0, MAX_FILE_BYTES);
	u32 size = 0;
	for (int k = 0; k < m.durable; k++)
		size = apply(m.ops[k], m.ops[k].len, size);
	for (int n = m.durable;; n++) {
		if (size == len && !memcmp(shadow, got, len))
			return true;
		if (n == m.n)
			return false;
		if (partly_applied(m.ops[n], got, len, size))
			return true;
		size = apply(m.ops[n], m.ops[n].len, size);
	}
}

/* The file under name now: its bytes in actual, the length, or -1 when the name is absent. */
long read_name(const char *name)
{
	char path[32];
	snprintf(path, sizeof(path), "%s/%s", MNT, name);
	long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long total = 0, n;
	while ((n = sys_read(unsigned(fd), reinterpret_cast<char *>(actual) + total, MAX_FILE_BYTES - total)) > 0)
		total += n;
	close_fd(fd);
	return n < 0 ? -2 : total;
}

/* A name reaches one of the files listed (or none, when absent is allowed) in a state it had. */
bool name_ok(const char *name, const file_model *const *files, int nfiles, bool absent_ok)
{
	long len = read_name(name);
	if (len == -1)
		return absent_ok;
	if (len < 0)
		return false;
	for (int i = 0; i < nfiles; i++)
		if (had_state(*files[i], actual, u32(len)))
			return true;
	printk("powercut: %s holds %ld bytes, no state of its file\n", name, len);
	return false;
}

/* ---- The script ---- */

struct script {
	file_model a, b, fill1, fill2;
	int step;      /* steps done */
	bool renamed;  /* the rename over a was acknowledged */
	bool fill1_gone;
	u32 filled[2]; /* bytes each fill got in */
};

char path_buf[32];
const char *at(const char *name)
{
	snprintf(path_buf, sizeof(path_buf), "%s/%s", MNT, name);
	return path_buf;
}

/* One write of the file's model: issued first, so that a cut inside it counts it as possible. */
long do_write(long fd, file_model &m, u32 off, u32 len, u32 seed)
{
	static u8 buf[8192];
	if (m.n == MAX_WRITES)
		return -ENOSPC;
	m.ops[m.n++] = {off, len, seed};
	for (u32 i = 0; i < len; i++)
		buf[i] = pattern(seed, i);
	long ret = sys_pwrite64(unsigned(fd), reinterpret_cast<char *>(buf), len, off);
	if (ret != long(len))
		return ret < 0 ? ret : -EIO;
	return 0;
}

bool power_on() { return !sim::cfi_flash_off(); }

/* Fills name in 4 KiB writes until the filesystem is full; the bytes that went in. */
u32 fill(const char *name, file_model &m, u32 seed)
{
	long fd = sys_open(at(name), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return 0;
	u32 off = 0;
	while (power_on() && !do_write(fd, m, off, 4096, seed + off))
		off += 4096;
	close_fd(fd);
	return off;
}

void run(script &s, u32 seed)
{
	s = {};
	long fd = sys_open(at("a"), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return;
	s.step = 1;
	if (do_write(fd, s.a, 0, 3000, seed) || sys_fsync(unsigned(fd)))
		goto out;
	s.a.durable = s.a.n;
	s.step = 2;
	if (do_write(fd, s.a, 3000, 5000, seed + 1) || do_write(fd, s.a, 1000, 2000, seed + 2))
		goto out;
	close_fd(fd);
	fd = sys_open(at("b"), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return;
	s.step = 3;
	if (do_write(fd, s.b, 0, 6000, seed + 3) || sys_fsync(unsigned(fd)))
		goto out;
	s.b.durable = s.b.n;
	close_fd(fd);
	fd = -1;
	s.step = 4;
	{
		char from[32];
		strlcpy(from, at("b"), sizeof(from));
		if (sys_rename(from, at("a")))
			return;
	}
	s.renamed = true;
	s.step = 5;
	s.filled[0] = fill("f1", s.fill1, seed + 100);
	if (!power_on())
		return;
	s.step = 6;
	if (sys_unlink(at("f1")))
		return;
	s.fill1_gone = true;
	s.step = 7;
	s.filled[1] = fill("f2", s.fill2, seed + 200);
	if (power_on())
		s.step = 8;
out:
	if (fd >= 0)
		close_fd(fd);
}

/* What the names may hold after the cut, given how far the script got. */
bool check(const script &s)
{
	const file_model *a[] = {&s.a, &s.b}, *b[] = {&s.b}, *f1[] = {&s.fill1}, *f2[] = {&s.fill2};
	bool ok = true;
	/* Before the rename a holds its own file (absent only before its creation was synced); after it, b's. */
	if (s.renamed)
		ok &= name_ok("a", b, 1, false);
	else
		ok &= name_ok("a", a, s.step >= 4 ? 2 : 1, s.step <= 1);
	ok &= name_ok("b", b, 1, s.step <= 3 || s.step >= 4);
	ok &= name_ok("f1", f1, 1, true);
	ok &= name_ok("f2", f2, 1, true);
	if (s.renamed)
		ok &= read_name("b") == -1;
	if (s.fill1_gone)
		ok &= read_name("f1") == -1;
	return ok;
}

void remove_all()
{
	const char *names[] = {"a", "b", "f1", "f2"};
	for (const char *n : names)
		sys_unlink(at(n));
	sys_sync();
}

long bavail()
{
	kstatfs st = {};
	path p;
	if (kern_path(MNT, WALK_FOLLOW, &p))
		return -1;
	long ret = vfs_statfs(&p, &st);
	path_put(&p);
	return ret ? ret : long(st.f_bavail);
}

constexpr unsigned SHARES = 3;

/* The cycles of one share: they build on the flash its earlier ones left. */
void every_cut_of_a_script(unsigned share)
{
	static script s;
	shadow = static_cast<u8 *>(vmalloc(MAX_FILE_BYTES));
	actual = static_cast<u8 *>(vmalloc(MAX_FILE_BYTES));
	KT_ASSERT_TRUE(shadow && actual);
	local_irq_enable();
	sys_mkdir(MNT, 0755);
	{
		board bd;
		KT_ASSERT_TRUE(bd.attach());
		KT_ASSERT_EQ(cfit::erase(bd.w.mtd, 0, CHIP), 0);
		local_irq_enable(); /* the erase helper leaves them off */
		/* The script once without a cut: how many flash operations it makes. */
		ctr.ops = 0;
		ctr.cut_at = ~0u;
		KT_ASSERT_EQ(bd.mount(), 0);
		long space0 = bavail();
		run(s, 1);
		KT_ASSERT_EQ(s.step, 8);
		KT_EXPECT_GT(s.filled[1], 0u);
		unsigned total = ctr.ops;
		KT_ASSERT_GT(total, 100u);
		KT_EXPECT_TRUE(check(s));
		remove_all();

		prng rng = {0x5eed};
		int bad = 0, cuts = 0;
		/* A cycle for every operation of the uncut script, each armed at its operation. */
		unsigned cycle = 0, mine = 0;
		for (; cycle < total && bad < 3; cycle++) {
			unsigned cut = cycle + 1;
			/* Half the cuts fall deep into a node: a 4 KiB one takes about 128 buffer programs. */
			unsigned reads = rng.below(2) ? rng.below(40) : rng.below(2500);
			if (cycle % SHARES != share)
				continue;
			mine++;
			ctr.ops = 0;
			ctr.cut_at = cut;
			ctr.cut_reads = reads;
			run(s, cycle + 2);
			cuts += sim::cfi_flash_off();
			/* A cut the script did not reach must not fall on the checks. */
			ctr.cut_at = ~0u;
			KT_ASSERT_TRUE(bd.power_back());
			long ret = bd.mount();
			KT_EXPECT_EQ(ret, 0);
			if (ret) {
				printk("powercut: cycle %u (cut at op %u of %u, step %d): mount %ld\n", cycle, cut, total,
				       s.step, ret);
				bad++;
				continue;
			}
			jffs2_fs_info *c = jfm::mounted_at(MNT);
			bool consistent = c && jffs2_check_accounting(c, nullptr) == 0 && check(s);
			KT_EXPECT_TRUE(consistent);
			remove_all();
			long space = bavail();
			/* A leak would show as space that never comes back. */
			KT_EXPECT_GE(space, space0 - long(2 * SECTOR / 4096));
			if (!consistent || space < space0 - long(2 * SECTOR / 4096)) {
				printk("powercut: cycle %u (cut at op %u of %u, step %d): space %ld of %ld\n", cycle,
				       cut, total, s.step, space, space0);
				bad++;
			}
		}
		KT_EXPECT_EQ(cycle, total);
		KT_EXPECT_EQ(mine, (total - share + SHARES - 1) / SHARES);
		KT_EXPECT_GT(cuts, int(mine * 9 / 10));
	}
	sys_rmdir(MNT);
	local_irq_disable();
	vfree(shadow);
	vfree(actual);
}

} // namespace

KTEST_LONG(jffs2_powercut_0, every_cut_of_a_script_remounts_consistent)
{
	every_cut_of_a_script(0);
}
KTEST_LONG(jffs2_powercut_1, every_cut_of_a_script_remounts_consistent)
{
	every_cut_of_a_script(1);
}
KTEST_LONG(jffs2_powercut_2, every_cut_of_a_script_remounts_consistent)
{
	every_cut_of_a_script(2);
}
