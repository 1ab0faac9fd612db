/*
 * The tests' mwifiex chip with networks around it, as a module for the
 * mwifiex test's image (tests/emul/mwifiex.test): one card of the firmware
 * model, "bsses" open networks qarno-mw-1.. (BSSID 02:4d:57:00:01:0N, on
 * channels 1, 6 and 11 in turn, signal -40 dBm and 5 dB less for each
 * next), and with "psk" one WPA2-PSK network qarno-mw-psk (02:4d:57:00:02:01,
 * channel 6) whose four-way handshake the tests' authenticator runs with
 * the PMK 32 bytes of 0x4d. With "air" the chip's micro-AP stands on a
 * medium of the tests' radios, where one radio (wlan0, a station) can
 * find and join it and exchange data through it. The firmware file is
 * the image's /lib/firmware/mwifiex_sim/fw.bin.
 */
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include "tests/drivers/net/wireless/mwifiex_sim/model.cpp"
#include "tests/drivers/net/wireless/mwifiex_sim/bus.cpp"
#include "tests/drivers/net/wireless/mwifiex/psk_ap.cpp"
#include "tests/drivers/net/wireless/mwifiex/uap_air.cpp"
#include "tests/net/wireless/radio/radio.cpp"

static int bsses = 3;
static bool psk, air;
module_param(bsses, int, 0444);
module_param(psk, bool, 0444);
module_param(air, bool, 0444);

static mwsim::model *card;
static mwpsk::ap *authenticator;
static wlradio::medium *medium;
static mwair::link *air_link;

static void mwifiex_net_cleanup()
{
	if (authenticator)
		mwpsk::detach(authenticator);
	if (air_link)
		mwair::detach(air_link);
	mwsim::destroy(card);
	if (medium)
		wlradio::medium_destroy(medium);
	authenticator = nullptr;
	air_link = nullptr;
	card = nullptr;
	medium = nullptr;
}

static int __init mwifiex_net_init()
{
	if (air) {
		medium = wlradio::medium_create();
		if (!medium)
			return -ENOMEM;
		int err = 0;
		if (!wlradio::add_radio(medium, wlradio::radio_config(), &err)) {
			mwifiex_net_cleanup();
			return err ? err : -ENOMEM;
		}
	}
	card = mwsim::create(mwsim::config());
	if (!card) {
		mwifiex_net_cleanup();
		return -ENOMEM;
	}
	if (medium)
		air_link = mwair::attach(card, medium);
	static const u8 chans[3] = { 1, 6, 11 };
	for (int n = 1; n <= bsses && n < mwsim::MAX_BSS; n++) {
		const u8 bssid[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0x00, 0x01, u8(n) };
		char ssid[16];
		snprintf(ssid, sizeof(ssid), "qarno-mw-%d", n);
		mwsim::add_bss(card, bssid, ssid, chans[(n - 1) % 3], s8(-40 - 5 * (n - 1)));
	}
	if (psk) {
		const u8 bssid[ETH_ALEN] = { 0x02, 0x4d, 0x57, 0x00, 0x02, 0x01 };
		mwsim::bss *b = mwsim::add_bss(card, bssid, "qarno-mw-psk", 6, -45);
		b->capability = WLAN_CAPABILITY_ESS | WLAN_CAPABILITY_PRIVACY;
		memcpy(b->ies, mwpsk::rsn_ie, sizeof(mwpsk::rsn_ie));
		b->ies_len = sizeof(mwpsk::rsn_ie);
		u8 pmk[32];
		memset(pmk, 0x4d, sizeof(pmk));
		authenticator = mwpsk::attach(card, int(b - card->bsses), pmk);
	}
	if (mwsim::add(card)) {
		mwifiex_net_cleanup();
		return -ENODEV;
	}
	return 0;
}

static void mwifiex_net_exit() { mwifiex_net_cleanup(); }

module_init(mwifiex_net_init);
module_exit(mwifiex_net_exit);
MODULE_INFO(intree, "Y");
