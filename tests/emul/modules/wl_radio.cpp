/*
 * The tests' radios as a driver module: "radios" simulated radios (wlan0,
 * wlan1, ...) on one medium with "bsses" networks of their own on channels
 * 1, 6 and 11 in turn ("qarno-test-N", open). "mlme" makes the radios take
 * authentication and association requests instead of connecting by
 * themselves; "country" is a regulatory hint each radio gives; "dwell" is
 * the milliseconds a scan stays on each channel (0: all in one step).
 */
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include "tests/net/wireless/radio/radio.cpp"

static int radios = 2;
static int bsses = 3;
static bool mlme = false;
static char *country;
static int dwell;
module_param(radios, int, 0444);
module_param(bsses, int, 0444);
module_param(mlme, bool, 0444);
module_param(country, charp, 0444);
module_param(dwell, int, 0444);

static wlradio::medium *air;

static int __init wl_radio_init()
{
	air = wlradio::medium_create();
	if (!air)
		return -ENOMEM;
	static const u16 freqs[3] = { 2412, 2437, 2462 };
	for (int i = 0; i < bsses && i < wlradio::MAX_SOURCES; i++) {
		u8 bssid[ETH_ALEN] = { 0x02, 0x51, 0x00, 0x00, 0x00, u8(i + 1) };
		char ssid[16];
		snprintf(ssid, sizeof(ssid), "qarno-test-%d", i + 1);
		wlradio::add_source(air, bssid, freqs[i % 3], ssid, -4000 - 500 * (i % 8));
	}
	wlradio::radio_config cfg;
	cfg.sme = mlme ? wlradio::sme_kind::mlme : wlradio::sme_kind::connect;
	cfg.country = country;
	cfg.scan_dwell_ms = dwell;
	for (int i = 0; i < radios && i < wlradio::MAX_RADIOS; i++) {
		int err = 0;
		if (!wlradio::add_radio(air, cfg, &err)) {
			wlradio::medium_destroy(air);
			return err;
		}
	}
	return 0;
}

static void wl_radio_exit() { wlradio::medium_destroy(air); }

module_init(wl_radio_init);
module_exit(wl_radio_exit);
MODULE_INFO(intree, "Y");
