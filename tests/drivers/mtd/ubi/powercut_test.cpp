/*
 * Power cuts on the board's simulated NOR chip under UBI: a scripted
 * workload (volume creation, an update, a scrubbing move, an atomic LEB
 * change) runs again and again from the same formatted flash, the chip's
 * power going in the k-th program or erase for every k and coming back with
 * the board's flash probed again, as at a reboot. After each cut the flash must
 * attach again, every volume must hold what it held before the step that
 * was cut or what it holds after it, and no PEB may lose its erase counter.
 * Hosted only: it drives the chip model.
 */
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include <asm/nor_flash.h>
#include "sim/cfi_flash.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/drivers/mtd/ubi/wl_fixture.h"

namespace {

constexpr int STEPS = 4;
constexpr int D1 = 5000, D2 = 3000, CHECKED = 6000;

/*
 * The partition's write and erase, counted. In the one numbered cut_at the
 * chip's own power switch goes: a write has its first half programmed and
 * the chip cut in the first program of the rest, an erase is cut at its
 * first status read. From then on nothing reaches the chip until the power
 * is back.
 */
struct cutter {
	int (*write)(mtd_info *, u64, size_t, size_t *, const u8 *) = nullptr;
	int (*erase)(mtd_info *, erase_info *) = nullptr;
	int (*read)(mtd_info *, u64, size_t, size_t *, u8 *) = nullptr;
	int ops = 0, cut_at = 0;
	bool off = false;
} cut;

int cut_write(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	if (cut.off)
		return -EIO;
	if (++cut.ops != cut.cut_at)
		return cut.write(m, to, len, retlen, buf);
	size_t half = len / 4 * 2, n;
	if (half && cut.write(m, to, half, &n, buf))
		return -EIO;
	sim::cfi_flash_power_cut(0);
	cut.write(m, to + half, len - half, &n, buf + half);
	cut.off = sim::cfi_flash_off();
	*retlen = 0;
	return -EIO;
}

int cut_erase(mtd_info *m, erase_info *instr)
{
	if (cut.off)
		return -EIO;
	if (++cut.ops != cut.cut_at)
		return cut.erase(m, instr);
	sim::cfi_flash_power_cut(0);
	cut.erase(m, instr);
	cut.off = sim::cfi_flash_off();
	return -EIO;
}

int cut_read(mtd_info *m, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	return cut.off ? -EIO : cut.read(m, from, len, retlen, buf);
}

/* The programmed 4 KiB pieces of the formatted partition, to start every run from. */
constexpr int MAX_PIECES = 96, PIECE = 4096;
struct snapshot {
	u32 ofs[MAX_PIECES];
	u8 data[MAX_PIECES][PIECE];
	int n;
} base;

bool erased(const u8 *p)
{
	for (int i = 0; i < PIECE; i++)
		if (p[i] != 0xff)
			return false;
	return true;
}

bool take_snapshot(mtd_info *mtd)
{
	base.n = 0;
	static u8 piece[PIECE];
	for (u64 ofs = 0; ofs < mtd->size; ofs += PIECE) {
		size_t n;
		if (mtd_read(mtd, ofs, PIECE, &n, piece) || n != PIECE)
			return false;
		if (erased(piece))
			continue;
		if (base.n == MAX_PIECES)
			return false;
		base.ofs[base.n] = u32(ofs);
		memcpy(base.data[base.n++], piece, PIECE);
	}
	return true;
}

bool restore_snapshot(mtd_info *mtd)
{
	sim::cfi_flash_setup(nullptr);
	for (int i = 0; i < base.n; i++) {
		size_t n;
		if (mtd_write(mtd, base.ofs[i], PIECE, &n, base.data[i]) || n != PIECE)
			return false;
	}
	return true;
}

u8 d1[D1], d2[D2];

ubi_device *dev(int num) { return ubi_devices[num]; }

int mkvol(ubi_device *ubi)
{
	ubi_mkvol_req req = {};
	req.vol_id = 0;
	req.alignment = 1;
	req.bytes = s64(4) * ubi->leb_size;
	req.vol_type = UBI_DYNAMIC_VOLUME;
	req.name_len = 2;
	strcpy(req.name, "v1");
	mutex_lock(&ubi->device_mutex);
	int err = ubi_create_volume(ubi, &req);
	mutex_unlock(&ubi->device_mutex);
	return err;
}

int update(ubi_device *ubi)
{
	ubi_volume *vol = ubi->volumes[0];
	int err = ubi_start_update(ubi, vol, D1);
	if (err)
		return err;
	err = ubi_more_update_data(ubi, vol, d1, D1);
	return err < 0 ? err : vol->updating ? -EIO : 0;
}

int change(ubi_device *ubi) { return ubi_eba_atomic_leb_change(ubi, ubi->volumes[0], 0, d2, D2); }

int scrub(ubi_device *ubi)
{
	int err = ubi_wl_scrub_peb(ubi, ubi->volumes[0]->eba_table[0]);
	return err ? err : ubi_wl_flush(ubi, -1, -1);
}

int (*const steps[STEPS])(ubi_device *) = { mkvol, update, scrub, change };

/* What volume 0 holds: -1 none, 0 erased, 1 the update's data, 2 the change's data, 3 marked unfinished; 9 a mix. */
int contents(ubi_device *ubi)
{
	ubi_volume *vol = ubi->volumes[0];
	if (!vol)
		return -1;
	if (vol->upd_marker)
		return 3;
	static u8 got[CHECKED];
	if (ubi_eba_read_leb(ubi, vol, 0, got, 0, CHECKED, 0))
		return 9;
	static u8 want[CHECKED];
	const u8 *datas[] = { nullptr, d1, d2 };
	const int lens[] = { 0, D1, D2 };
	for (int v = 0; v < 3; v++) {
		memset(want, 0xff, sizeof(want));
		memcpy(want, datas[v], size_t(lens[v]));
		if (!memcmp(got, want, sizeof(want)))
			return v;
	}
	return 9;
}

/* The contents before and after each step. */
const int before[STEPS] = { -1, 0, 1, 1 }, after[STEPS] = { 0, 1, 1, 2 };

/* Every PEB is known to wear levelling, in one place, with an erase counter at least start_ec. */
bool counters_kept(ubi_device *ubi, int start_ec)
{
	if (wlfx::misplaced(ubi) != -1 || ubi->good_peb_count != ubi->peb_count || ubi->corr_peb_count)
		return false;
	for (int p = 0; p < ubi->peb_count; p++)
		if (!ubi->lookup_table[p] || ubi->lookup_table[p]->ec < start_ec)
			return false;
	return true;
}

/* The power back, and the board's flash found again as a reboot finds it: the partition anew. */
mtd_info *reboot()
{
	sim::cfi_flash_power_on();
	if (board_flash_reprobe())
		return nullptr;
	mtd_info *mtd = get_mtd_device_nm("kernel");
	if (IS_ERR(mtd))
		return nullptr;
	put_mtd_device(mtd);
	return mtd;
}

/*
 * Each run starts from the same flash, so the cuts are shared out over
 * SHARES suites, which run side by side: share s takes every cut k with
 * k % SHARES == s, after the run without a cut that counts them.
 */
constexpr int SHARES = 4;

void every_cut_of_the_workload(int share)
{
	for (int i = 0; i < D1; i++)
		d1[i] = u8(i * 5 + 1);
	for (int i = 0; i < D2; i++)
		d2[i] = u8(i * 11 + 3);
	mtd_info *mtd = get_mtd_device_nm("kernel");
	KT_ASSERT_FALSE(IS_ERR(mtd));
	put_mtd_device(mtd);
	local_irq_enable();

	/* The formatted flash every run starts from: attached once when erased, its erasures done. */
	sim::cfi_flash_setup(nullptr);
	int num = ubiimg::attach(mtd);
	KT_ASSERT_GE(num, 0);
	local_irq_enable();
	KT_ASSERT_EQ(ubi_wl_flush(dev(num), -1, -1), 0);
	int start_ec = 1;
	KT_ASSERT_TRUE(counters_kept(dev(num), start_ec));
	KT_ASSERT_EQ(ubiimg::detach(num), 0);
	local_irq_enable();
	KT_ASSERT_TRUE(take_snapshot(mtd));

	int total = -1, runs = 0, tried = 0;
	for (int k = 0; total < 0 || k <= total; k = k ? k + SHARES : share ? share : SHARES) {
		tried++;
		KT_ASSERT_TRUE(restore_snapshot(mtd));
		num = ubiimg::attach(mtd);
		local_irq_enable();
		KT_ASSERT_GE(num, 0);
		/* Works run in the workload's own calls, one chip operation at a time, so the cuts fall the same way each run. */
		dev(num)->thread_enabled = 0;
		cut.ops = 0;
		cut.cut_at = k;
		cut.off = false;
		cut.write = mtd->write;
		cut.erase = mtd->erase;
		cut.read = mtd->read;
		mtd->write = cut_write;
		mtd->erase = cut_erase;
		mtd->read = cut_read;
		int step = 0;
		while (step < STEPS && steps[step](dev(num)) == 0)
			step++;
		/* The erasures still queued count too. */
		int err = ubi_wl_flush(dev(num), -1, -1);
		bool was_cut = cut.off;
		mtd->write = cut.write;
		mtd->erase = cut.erase;
		mtd->read = cut.read;
		if (k == 0) {
			/* The run without a cut: every step done, and the count of operations to cut in. */
			KT_ASSERT_EQ(step, STEPS);
			KT_ASSERT_EQ(err, 0);
			KT_EXPECT_EQ(contents(dev(num)), after[STEPS - 1]);
			total = cut.ops;
		} else {
			KT_EXPECT_TRUE(was_cut);
		}
		KT_ASSERT_EQ(ubiimg::detach(num, 1), 0);
		local_irq_enable();
		mtd = reboot();
		KT_ASSERT_NOT_NULL(mtd);

		num = ubiimg::attach(mtd);
		local_irq_enable();
		if (num < 0) {
			printk("cut at operation %d of %d, in step %d: attach error %d\n", k, total, step, num);
			KT_EXPECT_GE(num, 0);
			continue;
		}
		ubi_device *ubi = dev(num);
		int c = contents(ubi);
		int s = min(step, STEPS - 1);
		bool fine = k == 0 ? c == after[STEPS - 1] : c == before[s] || c == after[s] || (s == 1 && c == 3);
		if (!fine)
			printk("cut at operation %d of %d, in step %d: volume holds %d\n", k, total, step, c);
		KT_EXPECT_TRUE(fine);
		KT_EXPECT_EQ(ubi_wl_flush(ubi, -1, -1), 0);
		if (!counters_kept(ubi, start_ec))
			printk("cut at operation %d of %d: an erase counter or PEB is lost\n", k, total);
		KT_EXPECT_TRUE(counters_kept(ubi, start_ec));
		KT_EXPECT_FALSE(ubi->ro_mode);
		KT_ASSERT_EQ(ubiimg::detach(num), 0);
		local_irq_enable();
		runs++;
	}
	KT_EXPECT_GT(total, 20);
	KT_EXPECT_EQ(runs, tried);
	KT_EXPECT_EQ(tried, 1 + (total - share) / SHARES + (share == 0 ? 0 : 1));
	local_irq_disable();
}

} // namespace

KTEST_LONG(ubi_powercut_0, every_cut_of_the_workload_leaves_old_or_new_contents_and_all_erase_counters)
{
	every_cut_of_the_workload(0);
}
KTEST_LONG(ubi_powercut_1, every_cut_of_the_workload_leaves_old_or_new_contents_and_all_erase_counters)
{
	every_cut_of_the_workload(1);
}
KTEST_LONG(ubi_powercut_2, every_cut_of_the_workload_leaves_old_or_new_contents_and_all_erase_counters)
{
	every_cut_of_the_workload(2);
}
KTEST_LONG(ubi_powercut_3, every_cut_of_the_workload_leaves_old_or_new_contents_and_all_erase_counters)
{
	every_cut_of_the_workload(3);
}
