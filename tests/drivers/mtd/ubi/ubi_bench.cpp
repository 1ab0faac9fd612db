/*
 * UBI's costs in host processor time: attaching the 4 MiB host ubinize
 * image with three volumes (a fresh copy each time, so every attach scans
 * the same flash), and whole-LEB writes through the kernel interface to
 * the board's simulated NOR chip ("kernel" partition), the erasure
 * between them not counted.
 */
#include <qarno/ktest.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/ktest/bench_rate.h"

namespace {

alignas(ubiimg::flash) u8 flash_store[sizeof(ubiimg::flash)];
u8 leb[131072];

} // namespace

KTEST(bench_ubi, attach_of_a_4mb_image_with_3_volumes)
{
	constexpr int ROUNDS = 20;
	u64 spent = 0;
	for (int i = 0; i < ROUNDS; i++) {
		auto *f = new (flash_store) ubiimg::flash(ubi_img_nor64);
		KT_ASSERT_TRUE(f->registered);
		u64 start = host::cpu_ns(host::RUSAGE_SELF);
		int ret = f->attach_it();
		spent += host::cpu_ns(host::RUSAGE_SELF) - start;
		KT_EXPECT_EQ(ret, 0);
		KT_EXPECT_EQ(ubi_devices[0] ? ubi_devices[0]->vol_count : 0, 4);
		f->~flash();
	}
	bench_print_rate("attaches of a 4 MiB ubinize image with 3 volumes", ROUNDS, spent);
}

KTEST(bench_ubi, leb_writes_to_the_simulated_nor_chip)
{
	mtd_info *mtd = get_mtd_device_nm("kernel");
	KT_ASSERT_FALSE(IS_ERR(mtd));
	put_mtd_device(mtd);
	KT_ASSERT_EQ(ubiimg::attach(mtd), 0);
	ubi_device *ubi = ubi_devices[0];
	ubi_mkvol_req req = {};
	req.vol_id = UBI_VOL_NUM_AUTO;
	req.alignment = 1;
	req.bytes = s64(4) * ubi->leb_size;
	req.vol_type = UBI_DYNAMIC_VOLUME;
	req.name_len = 5;
	strcpy(req.name, "bench");
	local_irq_enable();
	mutex_lock(&ubi->device_mutex);
	int err = ubi_create_volume(ubi, &req);
	mutex_unlock(&ubi->device_mutex);
	KT_ASSERT_EQ(err, 0);
	ubi_volume_desc *d = ubi_open_volume(0, req.vol_id, UBI_READWRITE);
	KT_ASSERT_FALSE(IS_ERR(d));
	for (int i = 0; i < ubi->leb_size; i++)
		leb[i] = u8(i * 7 + 1);

	/* The chip model holds about three LEBs of programmed pages: each LEB is erased again, unmeasured. */
	constexpr int ROUNDS = 8;
	u64 spent = 0;
	for (int i = 0; i < ROUNDS; i++) {
		u64 start = host::cpu_ns(host::RUSAGE_SELF);
		KT_EXPECT_EQ(ubi_leb_write(d, 0, leb, 0, ubi->leb_size), 0);
		spent += host::cpu_ns(host::RUSAGE_SELF) - start;
		KT_EXPECT_EQ(ubi_leb_erase(d, 0), 0);
	}
	local_irq_disable();
	bench_print_rate("bytes of whole-LEB writes to the simulated NOR chip", u64(ROUNDS) * u64(ubi->leb_size), spent);
	ubi_close_volume(d);
	KT_EXPECT_EQ(ubiimg::detach(0), 0);
}
