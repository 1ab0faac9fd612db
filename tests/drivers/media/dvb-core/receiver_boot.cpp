/*
 * The test receiver at start-up, for programs on the emulated board: with
 * "qarno_test.dvb_receiver" among the firmware's arguments to the test image, adapter
 * 0 gets the demux and DVR nodes of the test receiver (memory input) and a
 * frontend of the model, which locks three status polls after a tune.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "tests/drivers/media/dvb-core/frontend_model.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"

namespace {

rxt::receiver_state boot_receiver;
fet::model boot_frontend;
const u8 boot_delsys[] = { SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A, SYS_DVBS, SYS_DVBS2, 0 };

int __init dvb_test_receiver_up()
{
	if (!strstr(arcs_cmdline, "qarno_test.dvb_receiver"))
		return 0;
	/* Programs that look devices up by their bus want the nodes under a device, as a real receiver's are. */
	platform_device *pdev = platform_device_register_simple("qarno-dvb-receiver", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return PTR_ERR(pdev);
	int num = rxt::receiver_up(&boot_receiver, 0, "qarno test receiver", &pdev->dev);
	if (num < 0)
		return num;
	fet::init(&boot_frontend, boot_delsys);
	return dvb_register_frontend(&boot_receiver.adap, &boot_frontend.fe);
}

} // namespace

late_initcall(dvb_test_receiver_up, 990);
