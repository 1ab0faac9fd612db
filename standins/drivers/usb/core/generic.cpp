/*
 * Stands in for the generic device driver: nothing chooses a
 * configuration.
 */
#include <qarno/usb.h>

usb_device_driver usb_generic_driver = { .name = "usb" };
