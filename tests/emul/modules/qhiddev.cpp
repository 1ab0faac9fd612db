/*
 * A HID driver that connects its devices as the generic one does and
 * asks for a hiddev node as well, which a device whose applications are
 * all input ones does not get otherwise: the emulator's HID devices
 * (one vendor and product id) are such. Test infrastructure for
 * tests/emul/usb.test, bound through the driver's sysfs files.
 */
#include <qarno/hid.h>
#include <qarno/input.h>
#include <qarno/module.h>

namespace {

int qhiddev_probe(hid_device *hdev, const hid_device_id *)
{
	int ret = hid_open_report(hdev);
	if (ret)
		return ret;
	ret = hdev->ll_driver->start ? hdev->ll_driver->start(hdev) : 0;
	if (ret)
		return ret;
	ret = hid_connect(hdev, HID_CONNECT_DEFAULT | HID_CONNECT_HIDDEV_FORCE);
	if (ret && hdev->ll_driver->stop)
		hdev->ll_driver->stop(hdev);
	return ret;
}

const hid_device_id qhiddev_ids[] = { { BUS_USB, HID_GROUP_ANY, 0x0627, 0x0001, 0 }, {} };

hid_driver qhiddev_driver = {
	.name = "qhiddev",
	.id_table = qhiddev_ids,
	.probe = qhiddev_probe,
};

} // namespace

static int __init qhiddev_init() { return __hid_register_driver(&qhiddev_driver, THIS_MODULE, "qhiddev"); }
static void qhiddev_exit() { hid_unregister_driver(&qhiddev_driver); }

module_init(qhiddev_init);
module_exit(qhiddev_exit);
MODULE_INFO(intree, "Y");
