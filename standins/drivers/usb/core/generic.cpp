/*
 * Stands in for the generic device driver: it binds every device and
 * chooses no configuration.
 */
#include <qarno/usb.h>

namespace {

int generic_probe(usb_device *) { return 0; }
void generic_disconnect(usb_device *) {}

} // namespace

usb_device_driver usb_generic_driver = {
	.name = "usb",
	.probe = generic_probe,
	.disconnect = generic_disconnect,
};
