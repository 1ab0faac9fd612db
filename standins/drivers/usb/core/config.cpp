/*
 * Stands in for the configuration descriptor parser: no configuration is
 * read, so a device holds none and has no BOS set to free.
 */
#include <qarno/usb.h>

int usb_get_configuration(usb_device *) { return 0; }
void usb_destroy_configuration(usb_device *) {}
int usb_get_bos_descriptor(usb_device *) { return 0; }
void usb_release_bos_descriptor(usb_device *) {}
