/* What the HID files share among themselves. */
#pragma once

#include <qarno/device.h>
#include <qarno/hid.h>
#include <qarno/printk.h>

/* These take a pointer to the HID device and log against its embedded device. The ## lets them be
   called without arguments after the format. */
#define hid_err(hdev, fmt, ...) dev_err(&(hdev)->dev, fmt, ##__VA_ARGS__)
#define hid_warn(hdev, fmt, ...) dev_warn(&(hdev)->dev, fmt, ##__VA_ARGS__)
#define hid_info(hdev, fmt, ...) dev_info(&(hdev)->dev, fmt, ##__VA_ARGS__)
/* Arguments are evaluated only while hid_debug is set, so they must have no side effects. The
   format has to be a string literal, because the prefix is joined to it. */
#define dbg_hid(fmt, ...)                                                       \
	do {                                                                    \
		if (hid_debug)                                                  \
			printk(KERN_DEBUG "drivers/hid/hid-core: " fmt, ##__VA_ARGS__); \
	} while (0)

/* Raw report readers (hidraw.cpp). */
int hidraw_init();
int hidraw_connect(hid_device *hdev);
void hidraw_disconnect(hid_device *hdev);
int hidraw_report_event(hid_device *hdev, u8 *data, int len);
/* Returns -1 for a device without a raw node. */
int hidraw_minor(const hid_device *hdev);

/* Devices treated by id (hid-ids.cpp). */
extern const hid_device_id hid_hiddev_list[];
extern const hid_device_id hid_mouse_ignore_list[];
extern const hid_device_id hid_ignore_list[];
extern const hid_device_id hid_have_special_driver[];
