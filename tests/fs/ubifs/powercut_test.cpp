/*
 * Power cuts under a mounted UBIFS, on UBI over the NOR and the NAND chip
 * models: a script of creates, appends, writes inside a file, fsyncs, a
 * rename over a file, a truncation inside a block, a sync, a deletion and
 * a file left to the write-back is cut at one chip write or erase of it,
 * each in turn over the whole script (on NOR a random number of status
 * reads into the operation, so that a buffer program is left half done;
 * on NAND inside the page program, half of its bytes programmed). The
 * power then comes back, the chip is probed anew, UBI attaches and UBIFS
 * mounts (recovering), and every cycle must pass the index, LEB-property
 * and whole-filesystem self-checks, show each name holding a state its
 * file had (block by block: a data node is written whole or not at all,
 * the blocks of one write need not all land) at or after the last fsync
 * or sync acknowledged, and keep its free space over the cycles. The flash
 * is never formatted between cycles (each suite's cycles build on the flash
 * the ones before left).
 *
 * After each mount the background threads of UBI and UBIFS are stopped
 * (erasures wait for the writer that needs them, write-buffers for the
 * script's syncs), so that every chip operation of the script is made by
 * its own task, one at a time: an operation begun on another task before
 * the cut would wait for a dead chip's status for ever, which a real cut,
 * taking the processor with it, never shows.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/vmalloc.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/fs/ubifs/flash_rig.h"
#include "tests/fs/ubifs/ubifs_write_images.h"
#include "tests/lib/prng.h"

using ubifsw::at;
using ubifsw::close_fd;
using ubifsw::ctr;
using ubifsw::rig;

namespace {

constexpr u32 BLOCK = UBIFS_BLOCK_SIZE, MAX_SIZE = 6 * BLOCK;
constexpr int MAX_VERSIONS = 8;

/* ---- A file's versions: its bytes after each write or truncation, and the last one fsync or sync acknowledged ---- */

struct file_model {
	u8 ver[MAX_VERSIONS][MAX_SIZE]; /* zeros past the size */
	u32 size[MAX_VERSIONS];
	int n;	     /* versions after the empty file */
	int durable; /* the version acknowledged */

	void reset()
	{
		memset(ver[0], 0, MAX_SIZE);
		size[0] = 0;
		n = durable = 0;
	}
	/* The next version, issued before the call that makes it, so that a cut inside the call finds it possible. */
	u8 *next(u32 new_size)
	{
		memcpy(ver[n + 1], ver[n], MAX_SIZE);
		size[++n] = new_size;
		return ver[n];
	}
};

/*
 * Whether got (len bytes) is, block by block, some version at or after the
 * acknowledged one, with a size one of them had: its own, or a block
 * boundary a growing write passed (the size grows page by page, and
 * write-back may take the inode in between).
 */
bool had_state(const file_model &m, const u8 *got, u32 len)
{
	bool size_ok = false;
	for (int v = m.durable; v <= m.n; v++)
		size_ok |= m.size[v] == len ||
			   (v > m.durable && m.size[v - 1] < len && len < m.size[v] && len % BLOCK == 0);
	if (!size_ok)
		return false;
	for (u32 b = 0; b * BLOCK < len; b++) {
		u32 n = min(BLOCK, len - b * BLOCK);
		bool block_ok = false;
		for (int v = m.durable; v <= m.n && !block_ok; v++)
			block_ok = !memcmp(got + b * BLOCK, m.ver[v] + b * BLOCK, n);
		if (!block_ok)
			return false;
	}
	return true;
}

u8 actual[MAX_SIZE + 1];

/* The file under name now: its bytes in actual, the length, -1 when the name is absent, -2 on a read error. */
long read_name(const char *name)
{
	long fd = sys_open(at(name), O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long total = 0, n;
	while ((n = sys_read(unsigned(fd), reinterpret_cast<char *>(actual) + total, sizeof(actual) - total)) > 0)
		total += n;
	close_fd(fd);
	return n < 0 ? -2 : total;
}

/* A name reaches one of the files listed (or none, when absent is allowed) in a state it had. */
bool name_ok(const char *name, const file_model *const *files, int nfiles, bool absent_ok)
{
	long len = read_name(name);
	if (len == -1) {
		if (!absent_ok)
			printk("powercut: %s is missing\n", name);
		return absent_ok;
	}
	if (len >= 0 && len <= long(MAX_SIZE))
		for (int i = 0; i < nfiles; i++)
			if (had_state(*files[i], actual, u32(len)))
				return true;
	printk("powercut: %s holds %ld bytes, no state of its file\n", name, len);
	return false;
}

/* ---- The script ---- */

struct script {
	file_model a, b, c, d;
	int step;	  /* the step under way (or 11: all done) */
	bool renamed;	  /* the rename over a was acknowledged by a sync */
	bool c_durable;	  /* c's creation was synced */
	bool c_gone;	  /* and its deletion too */
};

/* One write of the file's model; 0 or the error. */
long do_write(long fd, file_model &m, u32 off, u32 len, u32 seed)
{
	static u8 buf[MAX_SIZE];
	u8 *v = m.next(max(m.size[m.n], off + len));
	for (u32 i = 0; i < len; i++)
		buf[i] = v[off + i] = ubifs_write_pattern(seed, i);
	long ret = sys_pwrite64(unsigned(fd), reinterpret_cast<char *>(buf), len, off);
	return ret == long(len) ? 0 : ret < 0 ? ret : -EIO;
}

long do_fsync(long fd, file_model &m)
{
	long ret = sys_fsync(unsigned(fd));
	if (!ret)
		m.durable = m.n;
	return ret;
}

bool power_on() { return !ubifsw::power_off(); }

/* A sync acknowledges every file; it cannot report a failure, so the chip's power says whether it held. */
bool do_sync(script &s)
{
	sys_sync();
	if (!power_on())
		return false;
	file_model *all[] = { &s.a, &s.b, &s.c, &s.d };
	for (file_model *m : all)
		m->durable = m->n;
	return true;
}

void run(script &s, u32 seed)
{
	s.a.reset();
	s.b.reset();
	s.c.reset();
	s.d.reset();
	s.renamed = s.c_durable = s.c_gone = false;
	s.step = 1;
	long fd = sys_open(at("a"), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return;
	if (do_write(fd, s.a, 0, 3000, seed) || do_fsync(fd, s.a))
		goto out;
	s.step = 2;
	if (do_write(fd, s.a, 3000, 5000, seed + 1) || do_write(fd, s.a, 1000, 2000, seed + 2))
		goto out;
	close_fd(fd);
	s.step = 3;
	fd = sys_open(at("b"), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return;
	if (do_write(fd, s.b, 0, 9000, seed + 3) || do_fsync(fd, s.b))
		goto out;
	close_fd(fd);
	s.step = 4;
	{
		char from[32];
		strlcpy(from, at("b"), sizeof(from));
		if (sys_rename(from, at("a")) || !do_sync(s))
			return;
	}
	s.renamed = true;
	s.step = 5;
	fd = sys_open(at("a"), O_WRONLY, 0);
	if (fd < 0)
		return;
	s.b.next(6500);
	memset(s.b.ver[s.b.n] + 6500, 0, MAX_SIZE - 6500);
	if (sys_ftruncate64(unsigned(fd), 6500) || do_fsync(fd, s.b))
		goto out;
	s.step = 6;
	if (do_write(fd, s.b, 2000, 3000, seed + 4))
		goto out;
	close_fd(fd);
	s.step = 7;
	fd = sys_open(at("c"), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return;
	if (do_write(fd, s.c, 0, 13000, seed + 5))
		goto out;
	close_fd(fd);
	fd = -1;
	if (!do_sync(s))
		return;
	s.c_durable = true;
	s.step = 8;
	if (sys_unlink(at("c")) || !do_sync(s))
		return;
	s.c_gone = true;
	s.step = 9;
	fd = sys_open(at("d"), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return;
	/* Left to the unmount's write-back. */
	if (do_write(fd, s.d, 0, 20000, seed + 6))
		goto out;
	s.step = 10;
	if (power_on())
		s.step = 11;
out:
	if (fd >= 0)
		close_fd(fd);
}

/* What the names may hold after the cut, given how far the script got. */
bool check(const script &s)
{
	const file_model *a[] = { &s.a }, *ab[] = { &s.a, &s.b }, *b[] = { &s.b }, *c[] = { &s.c }, *d[] = { &s.d };
	bool ok = true;
	/* a: its own file until the rename (absent only before its first fsync), after it b's. */
	if (s.renamed)
		ok &= name_ok("a", b, 1, false);
	else if (s.step >= 4)
		ok &= name_ok("a", ab, 2, false);
	else
		ok &= name_ok("a", a, 1, s.a.durable == 0);
	/* b: there from its fsync until the rename is acknowledged. */
	if (s.renamed)
		ok &= read_name("b") == -1;
	else
		ok &= name_ok("b", b, 1, s.step < 3 || s.b.durable == 0 || s.step >= 4);
	if (s.c_gone)
		ok &= read_name("c") == -1;
	else
		ok &= name_ok("c", c, 1, !s.c_durable || s.step >= 8);
	ok &= name_ok("d", d, 1, true);
	return ok;
}

void remove_all()
{
	const char *names[] = { "a", "b", "c", "d" };
	for (const char *n : names)
		sys_unlink(at(n));
	sys_sync();
}

long bavail()
{
	kstatfs st = {};
	path p;
	if (kern_path(ubifsw::MNT, WALK_FOLLOW, &p))
		return -1;
	long ret = vfs_statfs(&p, &st);
	path_put(&p);
	return ret ? ret : long(st.f_bavail);
}

/* Attached and mounted, the background threads done with what the attach and the mount left them and stopped. */
long bring_up(rig &r)
{
	int num = r.attach();
	if (num < 0)
		return num;
	ubi_device *ubi = ubi_devices[num];
	int err = ubi_wl_flush(ubi, -1, -1);
	ubi->thread_enabled = 0;
	if (err)
		return err;
	long ret = r.mount();
	if (ret)
		return ret;
	ubifs_fs_info *c = r.info();
	if (c->bgt) {
		kthread_stop(c->bgt);
		c->bgt = nullptr;
	}
	return 0;
}

/* The cuts at operations k + 1 with k % shares == share. */
void every_cut(bool nand, unsigned share, unsigned shares)
{
	static script s;
	local_irq_enable();
	{
		rig r(nand);
		KT_ASSERT_TRUE(r.ok());
		KT_ASSERT_TRUE(r.load(nand ? ubifs_write_nand_image : ubifs_write_nor_image));
		KT_ASSERT_EQ(bring_up(r), 0L);
		/* The script once without a cut: how many chip operations it makes. */
		ctr.ops = 0;
		ctr.cut_at = ~0u;
		long space0 = bavail();
		run(s, 1);
		KT_ASSERT_EQ(s.step, 11);
		KT_ASSERT_EQ(r.unmount(), 0L);
		unsigned total = ctr.ops;
		KT_ASSERT_GT(total, 20u);
		KT_ASSERT_EQ(r.mount(), 0L);
		KT_EXPECT_TRUE(check(s));
		remove_all();
		KT_EXPECT_GE(bavail(), space0 - 8);

		prng rng = { 0x5eed };
		int bad = 0, cuts = 0;
		unsigned tried = 0;
		for (unsigned cycle = share; cycle < total && bad < 3; cycle += shares) {
			tried++;
			unsigned cut = cycle + 1;
			ctr.ops = 0;
			ctr.cut_at = cut;
			/* Half the cuts fall deep into an operation: a 2 KiB write is 64 buffer programs of the NOR chip. */
			ctr.cut_polls = rng.below(2) ? rng.below(4) : rng.below(80);
			run(s, cycle + 2);
			/* Whatever the script left, the unmount writes back. */
			r.unmount();
			cuts += ubifsw::power_off();
			/* A cut the script did not reach must not fall on the checks. */
			ctr.cut_at = ~0u;
			KT_ASSERT_TRUE(r.reboot());
			long ret = bring_up(r);
			KT_EXPECT_EQ(ret, 0L);
			if (ret) {
				printk("powercut: cycle %u (cut at op %u of %u, step %d): attach or mount %ld\n", cycle, cut,
				       total, s.step, ret);
				bad++;
				continue;
			}
			int checked = r.self_check();
			KT_EXPECT_EQ(checked, 0);
			bool consistent = checked == 0 && check(s);
			KT_EXPECT_TRUE(consistent);
			remove_all();
			long space = bavail();
			/* A leak would show as space that never comes back. */
			KT_EXPECT_GE(space, space0 - 8);
			if (!consistent || space < space0 - 8) {
				printk("powercut: cycle %u (cut at op %u of %u, step %d): space %ld of %ld\n", cycle, cut,
				       total, s.step, space, space0);
				bad++;
			}
		}
		KT_EXPECT_EQ(tried, (total - share + shares - 1) / shares);
		KT_EXPECT_GT(cuts, int(tried * 9 / 10));
	}
	local_irq_disable();
}

} // namespace

/* The NOR cycles are the longest: two suites share them, side by side. */
KTEST_LONG(ubifs_powercut_nor_0, every_cut_of_a_script_remounts_consistent)
{
	every_cut(false, 0, 2);
}
KTEST_LONG(ubifs_powercut_nor_1, every_cut_of_a_script_remounts_consistent)
{
	every_cut(false, 1, 2);
}
KTEST_LONG(ubifs_powercut_nand, every_cut_of_a_script_remounts_consistent)
{
	every_cut(true, 0, 1);
}
