/*
 * A scan on the emulated processor, in guest instructions: one of the
 * tests' radios scans a medium holding 32 networks on the 13 channels,
 * from SIOCSIWSCAN's request to the scan-done event, each round into an
 * empty BSS table (32 entries made, their beacons and probe answers
 * merged, the events sent).
 */
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/net/wireless/radio_rig.h"

KTEST(bench_guest, a_wireless_scan_of_32_bsses)
{
	constexpr u32 ROUNDS = 20, NS_PER_INSN = 8, BSSES = 32;
	wlmt::air a;
	KT_ASSERT_NOT_NULL(a.m);
	for (u32 i = 0; i < BSSES; i++) {
		u8 bssid[ETH_ALEN] = { 0x02, 0x62, 0, 0, 0, u8(i) };
		char ssid[16];
		snprintf(ssid, sizeof(ssid), "bench-%u", i);
		KT_ASSERT_NOT_NULL(wlradio::add_source(a.m, bssid, u16(2412 + 5 * (i % 13)), ssid, -4000 - 100 * s32(i)));
	}
	wlradio::radio *r = a.radio();
	KT_ASSERT_NOT_NULL(r);
	cfg80211_rdev *rdev = wlmt::rdev_of(r);
	u64 total = 0;
	for (u32 round = 0; round < ROUNDS; round++) {
		{
			guard<bh_disabled> g;
			__cfg80211_bss_expire(rdev, jiffies + 1);
		}
		u32 start = read_c0_count();
		KT_ASSERT_EQ(wlmt::wext_scan(r), 0);
		/* The radio's scan step, then the scan-done work that sends the event. */
		flush_workqueue(system_wq);
		flush_workqueue(cfg80211_wq);
		u32 delta = read_c0_count() - start;
		KT_ASSERT_NULL(rdev->scan_req);
		total += delta;
	}
	int listed = 0;
	cfg80211_internal_bss *bss;
	list_for_each_entry(bss, &rdev->bss_list, list)
		listed++;
	KT_EXPECT_EQ(listed, int(BSSES));
	u64 ns = div_u64(total * 1000000000u, mips_hpt_frequency);
	printk(KERN_DEFAULT "bench: wireless scan of a medium with 32 BSSes, request to scan-done event: %u guest instructions\n",
	       (u32)div_u64(ns, NS_PER_INSN * ROUNDS));
}
