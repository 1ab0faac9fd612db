/*
 * Input drivers as a third party writes them, built against the module
 * kit alone: under a platform device "ext-input", a keypad (keys Q, Enter
 * and A) and a remote-control receiver whose hardware decodes NEC and
 * RC-5 (keymap "rc-tivo"). Its attribute files stand for the hardware:
 * writing a key code to "key" presses and releases that key of the keypad,
 * writing a scancode to "scancode" reports it as received.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/platform_device.h>
#include <qarno/rc-core.h>

namespace {

platform_device *pdev;
input_dev *keypad;
rc_dev *receiver;

ssize_t key_store(device *, device_attribute *, const char *buf, size_t count)
{
	char *end;
	unsigned long code = simple_strtoul(buf, &end, 0);
	if (end == buf || (code != KEY_Q && code != KEY_ENTER && code != KEY_A))
		return -EINVAL;
	input_report_key(keypad, code, 1);
	input_sync(keypad);
	input_report_key(keypad, code, 0);
	input_sync(keypad);
	return count;
}

ssize_t scancode_store(device *, device_attribute *, const char *buf, size_t count)
{
	char *end;
	unsigned long scancode = simple_strtoul(buf, &end, 0);
	if (end == buf)
		return -EINVAL;
	rc_keydown(receiver, scancode, 0);
	return count;
}

device_attribute dev_attr_key = __ATTR(key, 0200, nullptr, key_store);
device_attribute dev_attr_scancode = __ATTR(scancode, 0200, nullptr, scancode_store);

int keypad_up()
{
	keypad = input_allocate_device();
	if (!keypad)
		return -ENOMEM;
	keypad->name = "External keypad";
	keypad->phys = "ext-input/input0";
	keypad->id = { BUS_HOST, 0x1234, 0x5678, 0x0001 };
	keypad->dev.parent = &pdev->dev;
	input_set_capability(keypad, EV_KEY, KEY_Q);
	input_set_capability(keypad, EV_KEY, KEY_ENTER);
	input_set_capability(keypad, EV_KEY, KEY_A);
	int err = input_register_device(keypad);
	if (err)
		input_free_device(keypad);
	return err;
}

int receiver_up()
{
	receiver = rc_allocate_device();
	if (!receiver)
		return -ENOMEM;
	receiver->driver_type = RC_DRIVER_SCANCODE;
	receiver->allowed_protos = rc_bit(RC_TYPE_NEC) | rc_bit(RC_TYPE_RC5);
	receiver->input_name = "External IR receiver";
	receiver->input_phys = "ext-input/ir0";
	receiver->input_id = { BUS_HOST, 0x1234, 0x5679, 0x0001 };
	receiver->driver_name = "ext-input";
	receiver->map_name = "rc-tivo";
	receiver->dev.parent = &pdev->dev;
	int err = rc_register_device(receiver);
	if (err)
		rc_free_device(receiver);
	return err;
}

int __init ext_input_init()
{
	pdev = platform_device_register_simple("ext-input", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return PTR_ERR(pdev);
	int err = keypad_up();
	if (err)
		goto out_pdev;
	err = receiver_up();
	if (err)
		goto out_keypad;
	err = device_create_file(&pdev->dev, &dev_attr_key);
	if (err)
		goto out_receiver;
	err = device_create_file(&pdev->dev, &dev_attr_scancode);
	if (!err)
		return 0;
	device_remove_file(&pdev->dev, &dev_attr_key);
out_receiver:
	rc_unregister_device(receiver);
out_keypad:
	input_unregister_device(keypad);
out_pdev:
	platform_device_unregister(pdev);
	return err;
}

void ext_input_exit()
{
	device_remove_file(&pdev->dev, &dev_attr_scancode);
	device_remove_file(&pdev->dev, &dev_attr_key);
	rc_unregister_device(receiver);
	input_unregister_device(keypad);
	platform_device_unregister(pdev);
}

} // namespace

module_init(ext_input_init);
module_exit(ext_input_exit);
MODULE_LICENSE("Proprietary");
