/* What the HID files share among themselves. */
#pragma once

#include <qarno/device.h>
#include <qarno/hid.h>
#include <qarno/printk.h>

#define hid_err(hdev, fmt, ...) dev_err(&(hdev)->dev, fmt, ##__VA_ARGS__)
#define hid_warn(hdev, fmt, ...) dev_warn(&(hdev)->dev, fmt, ##__VA_ARGS__)
#define hid_info(hdev, fmt, ...) dev_info(&(hdev)->dev, fmt, ##__VA_ARGS__)
#define dbg_hid(fmt, ...)                                                       \
	do {                                                                    \
		if (hid_debug)                                                  \
			printk(KERN_DEBUG "drivers/hid/hid-core: " fmt, ##__VA_ARGS__); \
	} while (0)

int hidraw_report_event(hid_device *hdev, u8 *data, int len);
