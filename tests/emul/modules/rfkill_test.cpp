/*
 * A test module: three RF-kill switches with no radio behind them, "qwlan"
 * (wlan), "qbt" (bluetooth) and "qgps" (gps, hard blocked), that log each
 * block request, so that programs on the emulated board have switches to
 * list, block and unblock.
 */
#include <net/rfkill.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>

namespace {

struct sw {
	const char *name;
	rfkill_type type;
	rfkill *r;
};

sw switches[] = {
	{ "qwlan", RFKILL_TYPE_WLAN, nullptr },
	{ "qbt", RFKILL_TYPE_BLUETOOTH, nullptr },
	{ "qgps", RFKILL_TYPE_GPS, nullptr },
};

int set_block(void *data, bool blocked)
{
	printk(KERN_INFO "rfkill_test: %s blocked=%d\n", static_cast<sw *>(data)->name, blocked);
	return 0;
}

const rfkill_ops ops = { .poll = nullptr, .query = nullptr, .set_block = set_block };

void remove_all()
{
	for (auto &s : switches) {
		if (!s.r)
			continue;
		rfkill_unregister(s.r);
		rfkill_destroy(s.r);
		s.r = nullptr;
	}
}

} // namespace

static int __init rfkill_test_init()
{
	for (auto &s : switches) {
		rfkill *r = rfkill_alloc(s.name, nullptr, s.type, &ops, &s);
		if (!r) {
			remove_all();
			return -ENOMEM;
		}
		if (int err = rfkill_register(r)) {
			rfkill_destroy(r);
			remove_all();
			return err;
		}
		s.r = r;
	}
	rfkill_set_hw_state(switches[2].r, true);
	return 0;
}

static void rfkill_test_exit() { remove_all(); }

module_init(rfkill_test_init);
module_exit(rfkill_test_exit);
MODULE_INFO(intree, "Y");
