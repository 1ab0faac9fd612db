/*
 * The tests' mwifiex chip as a bus-driver module: one card of the firmware
 * model (tests/drivers/net/wireless/mwifiex_sim) added at load, removed at
 * unload. Its firmware file is /lib/firmware/mwifiex_sim/fw.bin of the
 * image (mwsim::FW_MAGIC first); "mac" is the last byte of the card's
 * address.
 */
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include "tests/drivers/net/wireless/mwifiex_sim/model.cpp"
#include "tests/drivers/net/wireless/mwifiex_sim/bus.cpp"

static int mac = 1;
module_param(mac, int, 0444);

static mwsim::model *card;

static int __init mwifiex_sim_init()
{
	mwsim::config cfg;
	cfg.mac[5] = u8(mac);
	card = mwsim::create(cfg);
	if (!card)
		return -ENOMEM;
	if (mwsim::add(card)) {
		mwsim::destroy(card);
		card = nullptr;
		return -ENODEV;
	}
	return 0;
}

static void mwifiex_sim_exit()
{
	mwsim::destroy(card);
	card = nullptr;
}

module_init(mwifiex_sim_init);
module_exit(mwifiex_sim_exit);
MODULE_INFO(intree, "Y");
