/*
 * Stands in for usbfs: no device files, and its driver binds nothing;
 * its mutex exists for the notifications that take it.
 */
#include <qarno/mutex.h>
#include <qarno/usb.h>

usb_driver usbfs_driver = { .name = "usbfs" };
DEFINE_MUTEX(usbfs_mutex);
int usb_devio_init() { return 0; }
void usb_devio_cleanup() {}
