/*
 * The USB HID transport's calls for hiddev and drivers: queued report
 * transfers, the wait for them, initial report values and quirks.
 */
#pragma once

#include <qarno/types.h>

struct hid_device;
struct hid_report;
struct usb_interface;

/* dir: USB_DIR_IN (a Get_Report) or USB_DIR_OUT (the report's current values). */
void usbhid_submit_report(hid_device *hid, hid_report *report, unsigned char dir);
int usbhid_wait_io(hid_device *hid);
void usbhid_set_leds(hid_device *hid);
void usbhid_init_reports(hid_device *hid);
usb_interface *usbhid_find_interface(int minor);
int usbhid_get_power(hid_device *hid);
void usbhid_put_power(hid_device *hid);
int usbhid_open(hid_device *hid);
void usbhid_close(hid_device *hid);
u32 usbhid_lookup_quirk(u16 idVendor, u16 idProduct);
int usbhid_quirks_init(char **quirks_param);
void usbhid_quirks_exit();

/* The USB interface of a HID device made by this transport. */
usb_interface *hid_to_usb_intf(hid_device *hid);
