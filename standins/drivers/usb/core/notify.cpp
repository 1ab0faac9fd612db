/*
 * Stands in for USB notifications: nobody listens for buses coming and
 * going.
 */
#include <qarno/usb/hcd.h>

void usb_notify_add_bus(usb_bus *) {}
void usb_notify_remove_bus(usb_bus *) {}
