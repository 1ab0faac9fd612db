/*
 * The NAND layer's costs in host processor time: whole-page programs and
 * reads through the device operations with software Hamming ECC on the
 * simulated large-page chip, one page a call. The erasures between the
 * program rounds are not counted.
 */
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/string.h>
#include "nand_sim_ctrl.h"
#include "tests/ktest/bench_rate.h"

namespace {

constexpr u32 PAGE = 2048, BLOCK = 128 << 10, FIRST = 16 * BLOCK, BLOCKS = 4, PAGES = BLOCKS * BLOCK / PAGE;
constexpr int ROUNDS = 8;

u8 src[PAGE], back[PAGE];

int erase_range(mtd_info *mtd)
{
	erase_info ei = {};
	ei.mtd = mtd;
	ei.addr = FIRST;
	ei.len = BLOCKS * BLOCK;
	return mtd_erase(mtd, &ei);
}

int program_all(mtd_info *mtd)
{
	for (u32 p = 0; p < PAGES; p++) {
		size_t retlen;
		src[0] = u8(p);
		int ret = mtd_write(mtd, FIRST + u64(p) * PAGE, PAGE, &retlen, src);
		if (ret)
			return ret;
	}
	return 0;
}

} // namespace

KTEST(bench_nand, page_programs_and_reads_with_software_ecc)
{
	nandt::boxed d;
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	for (u32 i = 0; i < PAGE; i++)
		src[i] = u8(i * 7 + (i >> 8) + 1);

	u64 spent = 0;
	for (int r = 0; r < ROUNDS; r++) {
		KT_ASSERT_EQ(erase_range(mtd), 0);
		u64 start = host::cpu_ns(host::RUSAGE_SELF);
		int ret = program_all(mtd);
		spent += host::cpu_ns(host::RUSAGE_SELF) - start;
		KT_ASSERT_EQ(ret, 0);
	}
	bench_print_rate("NAND page programs (2048 + 64 bytes, software ECC)", u64(ROUNDS) * PAGES, spent);

	spent = 0;
	for (int r = 0; r < ROUNDS; r++) {
		u64 start = host::cpu_ns(host::RUSAGE_SELF);
		int ret = 0;
		for (u32 p = 0; p < PAGES && !ret; p++) {
			size_t retlen;
			ret = mtd_read(mtd, FIRST + u64(p) * PAGE, PAGE, &retlen, back);
			src[0] = u8(p);
			if (!ret && memcmp(back, src, PAGE))
				ret = -1;
		}
		spent += host::cpu_ns(host::RUSAGE_SELF) - start;
		KT_ASSERT_EQ(ret, 0);
	}
	bench_print_rate("NAND page reads (2048 + 64 bytes, software ECC)", u64(ROUNDS) * PAGES, spent);
}
