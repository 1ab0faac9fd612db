/*
 * Stands in for usbfs: no device files, and its driver binds nothing.
 */
#include <qarno/usb.h>

usb_driver usbfs_driver = { .name = "usbfs" };
int usb_devio_init() { return 0; }
void usb_devio_cleanup() {}
