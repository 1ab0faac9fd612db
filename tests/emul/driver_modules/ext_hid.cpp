/*
 * A HID transport as a third party writes one, built against the module
 * kit alone: under a platform device "ext-hid", one HID device (a boot
 * keyboard: modifiers, five LEDs, six key slots) that the HID core binds
 * to its generic driver. The platform device's file "report" stands for
 * the interrupt pipe: the hexadecimal bytes written to it arrive as an
 * input report.
 */
#include <qarno/ctype.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/hid.h>
#include <qarno/input.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/platform_device.h>
#include <qarno/string.h>

namespace {

const u8 boot_keyboard[] = {
	0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
	0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
	0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
	0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0,
};

platform_device *pdev;
hid_device *hdev;

int ext_start(hid_device *) { return 0; }
void ext_stop(hid_device *) {}
int ext_open(hid_device *) { return 0; }
void ext_close(hid_device *) {}
int ext_power(hid_device *, int) { return 0; }
/* The LEDs: the keyboard has none to light. */
int ext_input_event(input_dev *, unsigned, unsigned, int) { return 0; }
int ext_parse(hid_device *h) { return hid_parse_report(h, boot_keyboard, sizeof(boot_keyboard)); }

const hid_ll_driver ext_ll_driver = {
	.start = ext_start,
	.stop = ext_stop,
	.open = ext_open,
	.close = ext_close,
	.power = ext_power,
	.hidinput_input_event = ext_input_event,
	.parse = ext_parse,
};

int hex(char c) { return isdigit(c) ? c - '0' : isxdigit(c) ? tolower(c) - 'a' + 10 : -1; }

/* "00 00 04 00 00 00 00 00": one report of up to 16 bytes. */
ssize_t report_store(device *, device_attribute *, const char *buf, size_t count)
{
	u8 report[16];
	int n = 0;
	for (size_t i = 0; i < count; i++) {
		if (isspace(buf[i]))
			continue;
		if (i + 1 >= count || hex(buf[i]) < 0 || hex(buf[i + 1]) < 0 || n == (int)sizeof(report))
			return -EINVAL;
		report[n++] = hex(buf[i]) << 4 | hex(buf[i + 1]);
		i++;
	}
	if (!n)
		return -EINVAL;
	int err = hid_input_report(hdev, HID_INPUT_REPORT, report, n, 1);
	return err ? err : count;
}

device_attribute dev_attr_report = __ATTR(report, 0200, nullptr, report_store);

int __init ext_hid_init()
{
	pdev = platform_device_register_simple("ext-hid", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return PTR_ERR(pdev);
	hdev = hid_allocate_device();
	int err = PTR_ERR(hdev);
	if (IS_ERR(hdev))
		goto out_pdev;
	hdev->ll_driver = &ext_ll_driver;
	hdev->dev.parent = &pdev->dev;
	hdev->bus = BUS_VIRTUAL;
	hdev->vendor = 0x1234;
	hdev->product = 0x4321;
	hdev->version = 0x0111;
	strlcpy(hdev->name, "External HID keyboard", sizeof(hdev->name));
	strlcpy(hdev->phys, "ext-hid/input0", sizeof(hdev->phys));
	err = hid_add_device(hdev);
	if (err)
		goto out_hid;
	err = device_create_file(&pdev->dev, &dev_attr_report);
	if (!err)
		return 0;
out_hid:
	hid_destroy_device(hdev);
out_pdev:
	platform_device_unregister(pdev);
	return err;
}

void ext_hid_exit()
{
	device_remove_file(&pdev->dev, &dev_attr_report);
	hid_destroy_device(hdev);
	platform_device_unregister(pdev);
}

} // namespace

module_init(ext_hid_init);
module_exit(ext_hid_exit);
MODULE_LICENSE("Proprietary");
