/*
 * Mounting the host-made image of tests/fs/jffs2/ (a 1 MiB flash of 64
 * KiB blocks) read-only, again and again, with and without the erase-block
 * summaries sumtool wrote: mounts per second, and the flash reads one
 * mount reads.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "tests/fs/jffs2/flash_mount.h"

namespace {

constexpr int MOUNTS = 300;

void mounts_of(const jffs2_host_image &img)
{
	jfm::flash f(1 << 20, img.erase_size);
	f.load(img);
	u64 reads = 0;
	for (int n = 0; n < MOUNTS; n++) {
		f.dev.seen = {};
		KT_ASSERT_EQ(f.mount(MS_RDONLY), 0L);
		KT_ASSERT_EQ(f.unmount(), 0L);
		if (!n)
			reads = f.dev.seen.reads;
	}
	printk(KERN_INFO "bench: jffs2 %s: %llu flash reads per mount\n", img.name, (unsigned long long)reads);
	kt_bench(MOUNTS, "mounts");
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, bench_jffs2_mount, without_summaries)
{
	mounts_of(jffs2_img_plain64k);
}

KTEST_AT(KT_STAGE_MOUNTS, bench_jffs2_mount, with_summaries)
{
	mounts_of(jffs2_img_sum64k);
}
