/*
 * Remote-control receivers on TV cards: a small controller on the card's
 * I2C bus decodes the remote and holds the last key; this driver polls it
 * and reports what it reads as scancodes of a receiver of its own.
 */
#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/ir-kbd-i2c.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

int ir_kbd_i2c_debug;
kernel_param_named("ir_kbd_i2c.debug", ir_kbd_i2c_debug, param_ops_int, 0644);

#define dprintk(level, fmt, ...)                                            \
	do {                                                                \
		if (ir_kbd_i2c_debug >= (level))                            \
			printk(KERN_DEBUG "ir-kbd-i2c: " fmt, ##__VA_ARGS__); \
	} while (0)

namespace {

int get_key_haup_common(IR_i2c *ir, u32 *ir_key, u32 *ir_raw, int size, int offset)
{
	u8 buf[6];
	if (i2c_master_recv(ir->c, reinterpret_cast<char *>(buf), size) != size) {
		dprintk(1, "read error\n");
		return -EIO;
	}
	int start = buf[offset] >> 7 & 1, range = buf[offset] >> 6 & 1, toggle = buf[offset] >> 5 & 1;
	int dev = buf[offset] & 0x1f, code = buf[offset + 1] >> 2 & 0x3f;
	if (!start)
		return 0;
	*ir_raw = start << 12 | toggle << 11 | dev << 6 | code;
	if ((*ir_raw & 0x1fff) == 0x1fff)
		return 0;
	if (!range)
		code += 64;
	dprintk(1, "ir hauppauge (rc5): s%d r%d t%d dev=%d code=%d\n", start, range, toggle, dev, code);
	*ir_key = dev << 8 | code;
	return 1;
}

int get_key_haup(IR_i2c *ir, u32 *ir_key, u32 *ir_raw) { return get_key_haup_common(ir, ir_key, ir_raw, 3, 0); }

int get_key_haup_xvr(IR_i2c *ir, u32 *ir_key, u32 *ir_raw)
{
	u8 zero = 0;
	int ret = i2c_master_send(ir->c, reinterpret_cast<const char *>(&zero), 1);
	if (ret != 1)
		return ret < 0 ? ret : -EINVAL;
	return get_key_haup_common(ir, ir_key, ir_raw, 6, 3);
}

int read_byte(IR_i2c *ir, u8 *b)
{
	if (i2c_master_recv(ir->c, reinterpret_cast<char *>(b), 1) != 1) {
		dprintk(1, "read error\n");
		return -EIO;
	}
	return 0;
}

int get_key_pixelview(IR_i2c *ir, u32 *ir_key, u32 *ir_raw)
{
	u8 b;
	if (read_byte(ir, &b))
		return -EIO;
	*ir_key = *ir_raw = b;
	return 1;
}

int get_key_knc1(IR_i2c *ir, u32 *ir_key, u32 *ir_raw)
{
	u8 b;
	if (read_byte(ir, &b))
		return -EIO;
	dprintk(2, "key %02x\n", b);
	if (b == 0xff)
		return 0;
	if (b == 0xfe)
		return 1; /* held: the last key again */
	*ir_key = *ir_raw = b;
	return 1;
}

int get_key_fusionhdtv(IR_i2c *ir, u32 *ir_key, u32 *ir_raw)
{
	u8 buf[4];
	if (i2c_master_recv(ir->c, reinterpret_cast<char *>(buf), 4) != 4) {
		dprintk(1, "read error\n");
		return -EIO;
	}
	if (buf[0] || buf[1] || buf[2] || buf[3])
		dprintk(2, "%s: 0x%2x 0x%2x 0x%2x 0x%2x\n", "get_key_fusionhdtv", buf[0], buf[1], buf[2], buf[3]);
	if (buf[0] != 0x01 || buf[1] != 0xfe)
		return 0;
	*ir_key = buf[2];
	*ir_raw = buf[2] << 8 | buf[3];
	return 1;
}

/* One register of the AVerMedia chip: written, then read back. */
int avermedia_register(IR_i2c *ir, u8 reg, u8 *value)
{
	i2c_msg msg[2] = {
		{ ir->c->addr, 0, 1, &reg },
		{ ir->c->addr, I2C_M_RD, 1, value },
	};
	if (i2c_transfer(ir->c->adapter, msg, 2) != 2) {
		dprintk(1, "read error\n");
		return -EIO;
	}
	return 0;
}

int get_key_avermedia_cardbus(IR_i2c *ir, u32 *ir_key, u32 *ir_raw)
{
	u8 key, group;
	if (avermedia_register(ir, 0x0d, &key))
		return -EIO;
	if (key == 0xff)
		return 0;
	if (avermedia_register(ir, 0x0b, &group))
		return -EIO;
	if (group == 0xff)
		return 0;
	dprintk(1, "read key 0x%02x/0x%02x\n", key, group);
	if (group < 2 || group > 3)
		dprintk(1, "warning: invalid key group 0x%02x for key 0x%02x\n", group, key);
	key |= (group & 1) << 6;
	*ir_key = *ir_raw = key;
	return 1;
}

void ir_work(work_item *work)
{
	IR_i2c *ir = container_of(to_delayed_work(work), IR_i2c, work);
	dprintk(3, "%s\n", "ir_key_poll");
	int rc = ir->get_key(ir, &ir->ir_key, &ir->ir_raw);
	if (rc < 0) {
		dprintk(2, "error\n");
		if (rc == -ENODEV) {
			rc_unregister_device(ir->rc);
			ir->rc = nullptr;
			return;
		}
	} else if (rc) {
		dprintk(1, "%s: keycode = 0x%04x\n", "ir_key_poll", ir->ir_key);
		rc_keydown(ir->rc, ir->ir_key, 0);
	}
	schedule_delayed_work(&ir->work, msecs_to_jiffies(ir->polling_interval));
}

struct reader {
	const char *name;
	int (*get_key)(IR_i2c *, u32 *, u32 *);
	u64 type;
	const char *ir_codes;
};

constexpr reader readers[] = {
	[IR_KBD_GET_KEY_CUSTOM] = { nullptr, nullptr, 0, nullptr },
	[IR_KBD_GET_KEY_PIXELVIEW] = { "Pixelview", get_key_pixelview, rc_bit(RC_TYPE_OTHER), "rc-empty" },
	[IR_KBD_GET_KEY_HAUP] = { "Hauppauge", get_key_haup, rc_bit(RC_TYPE_RC5), "rc-hauppauge" },
	[IR_KBD_GET_KEY_KNC1] = { "KNC One", get_key_knc1, rc_bit(RC_TYPE_OTHER), "rc-empty" },
	[IR_KBD_GET_KEY_FUSIONHDTV] = { "FusionHDTV", get_key_fusionhdtv, rc_bit(RC_TYPE_RC5), "rc-fusionhdtv-mce" },
	[IR_KBD_GET_KEY_HAUP_XVR] = { "Hauppauge/Zilog Z8", get_key_haup_xvr, rc_bit(RC_TYPE_RC5), "rc-hauppauge" },
	[IR_KBD_GET_KEY_AVERMEDIA_CARDBUS] = { "AVerMedia Cardbus remote", get_key_avermedia_cardbus,
					       rc_bit(RC_TYPE_OTHER), "rc-avermedia-cardbus" },
};

const reader *reader_at(u16 addr)
{
	switch (addr) {
	case 0x64: return &readers[IR_KBD_GET_KEY_PIXELVIEW];
	case 0x18: case 0x1f: case 0x1a: return &readers[IR_KBD_GET_KEY_HAUP];
	case 0x30: return &readers[IR_KBD_GET_KEY_KNC1];
	case 0x6b: return &readers[IR_KBD_GET_KEY_FUSIONHDTV];
	case 0x40: return &readers[IR_KBD_GET_KEY_AVERMEDIA_CARDBUS];
	case 0x71: return &readers[IR_KBD_GET_KEY_HAUP_XVR];
	}
	return nullptr;
}

int ir_probe(i2c_client *client, const i2c_device_id *)
{
	auto *ir = static_cast<IR_i2c *>(kmalloc(sizeof(IR_i2c), GFP_KERNEL | __GFP_ZERO));
	if (!ir)
		return -ENOMEM;
	ir->c = client;
	ir->polling_interval = 100;
	i2c_set_clientdata(client, ir);

	const char *name = nullptr;
	u64 rc_type = rc_bit(RC_TYPE_UNKNOWN);
	const char *ir_codes = nullptr;
	if (const reader *r = reader_at(client->addr)) {
		name = r->name;
		ir->get_key = r->get_key;
		rc_type = r->type;
		ir_codes = r->ir_codes;
	}
	rc_dev *rc = nullptr;
	if (auto *init = static_cast<IR_i2c_init_data *>(client->dev.platform_data)) {
		ir_codes = init->ir_codes;
		rc = init->rc_dev;
		name = init->name;
		if (init->type)
			rc_type = init->type;
		if (init->polling_interval)
			ir->polling_interval = init->polling_interval;
		if (init->internal_get_key_func == IR_KBD_GET_KEY_CUSTOM)
			ir->get_key = init->get_key;
		else if (init->internal_get_key_func <= IR_KBD_GET_KEY_AVERMEDIA_CARDBUS)
			ir->get_key = readers[init->internal_get_key_func].get_key;
	}
	if (!rc) {
		rc = rc_allocate_device();
		if (!rc) {
			kfree(ir);
			return -ENOMEM;
		}
	}
	ir->rc = rc;
	if (!name || !ir->get_key || !ir_codes) {
		dprintk(1, ": Unsupported device at address 0x%02x\n", client->addr);
		rc_free_device(rc);
		kfree(ir);
		return -ENODEV;
	}
	ir->ir_codes = ir_codes;
	snprintf(ir->name, sizeof(ir->name), "i2c IR (%s)", name);
	snprintf(ir->phys, sizeof(ir->phys), "%s/%s/ir0", dev_name(&client->adapter->dev), dev_name(&client->dev));
	rc->input_id.bustype = BUS_I2C;
	rc->input_phys = ir->phys;
	rc->input_name = ir->name;
	rc->map_name = ir->ir_codes;
	rc->allowed_protos = rc_type;
	if (!rc->driver_name)
		rc->driver_name = "ir-kbd-i2c";
	int ret = rc_register_device(rc);
	if (ret) {
		rc_free_device(rc);
		kfree(ir);
		return ret;
	}
	printk("ir-kbd-i2c: %s detected at %s [%s]\n", ir->name, ir->phys, client->adapter->name);
	INIT_DELAYED_WORK(&ir->work, ir_work);
	schedule_delayed_work(&ir->work, 0);
	return 0;
}

int ir_remove(i2c_client *client)
{
	auto *ir = static_cast<IR_i2c *>(i2c_get_clientdata(client));
	cancel_delayed_work_sync(&ir->work);
	if (ir->rc)
		rc_unregister_device(ir->rc);
	kfree(ir);
	return 0;
}

const i2c_device_id ir_kbd_id[] = {
	{ "ir_video", 0 },
	{ "ir_rx_z8f0811_haup", 0 },
	{ "ir_rx_z8f0811_hdpvr", 0 },
	{},
};

i2c_driver ir_kbd_driver = {
	.probe = ir_probe,
	.remove = ir_remove,
	.driver = { .name = "ir-kbd-i2c" },
	.id_table = ir_kbd_id,
	.clients = LIST_HEAD_INIT(ir_kbd_driver.clients),
};

int __init ir_kbd_driver_init() { return i2c_register_driver(nullptr, &ir_kbd_driver); }
device_initcall(ir_kbd_driver_init, 600);

} // namespace
