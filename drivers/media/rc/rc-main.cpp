/*
 * The remote-control core: the keymap registry, each receiver's sorted
 * and editable copy of its keymap, key presses with their release 250 ms
 * after the last sign of the button, and the class "rc" with the
 * "protocols" attribute that lists and selects protocols.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/rc-core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "rc-core-priv.h"

int rc_core_debug;
kernel_param_named("rc_core.debug", rc_core_debug, param_ops_int, 0644);

namespace {

constexpr unsigned IR_TAB_MIN_SIZE = 256;
constexpr unsigned IR_TAB_MAX_SIZE = 8192;

list_head rc_map_list_head = LIST_HEAD_INIT(rc_map_list_head);
unsigned long ir_core_dev_number;
bool raw_init_done;

struct proto_name {
	u64 type;
	const char *name;
};

constexpr proto_name proto_names[] = {
	{ 0, "none" },
	{ rc_bit(RC_TYPE_OTHER), "other" },
	{ rc_bit(RC_TYPE_UNKNOWN), "unknown" },
	{ RC_BIT_RC5_ALL, "rc-5" },
	{ rc_bit(RC_TYPE_NEC), "nec" },
	{ RC_BIT_RC6_ALL, "rc-6" },
	{ rc_bit(RC_TYPE_JVC), "jvc" },
	{ RC_BIT_SONY_ALL, "sony" },
	{ rc_bit(RC_TYPE_RC5_SZ), "rc-5-sz" },
	{ rc_bit(RC_TYPE_SANYO), "sanyo" },
	{ rc_bit(RC_TYPE_MCE_KBD), "mce_kbd" },
	{ rc_bit(RC_TYPE_LIRC), "pirx" },
};

/* Keymap copies. */

int ir_create_table(rc_map *map, const char *name, rc_type type, unsigned size)
{
	map->name = name;
	map->rc_type = type;
	map->alloc = 1u << fls(size * sizeof(rc_map_table) - 1);
	map->size = map->alloc / sizeof(rc_map_table);
	map->len = 0;
	map->scan = static_cast<rc_map_table *>(kmalloc(map->alloc, GFP_KERNEL));
	return map->scan ? 0 : -ENOMEM;
}

void ir_free_table(rc_map *map)
{
	map->size = 0;
	map->len = 0;
	kfree(map->scan);
	map->scan = nullptr;
}

/* Grows a full copy, shrinks a mostly empty one. [K] */
int ir_resize_table(rc_map *map, gfp_t gfp)
{
	unsigned newalloc = map->alloc;
	if (map->size == map->len) {
		if (map->alloc >= IR_TAB_MAX_SIZE)
			return -ENOMEM;
		newalloc *= 2;
	} else if (map->len * 3 < map->size && map->alloc > IR_TAB_MIN_SIZE) {
		newalloc /= 2;
	} else {
		return 0;
	}
	auto *scan = static_cast<rc_map_table *>(kmalloc(newalloc, gfp));
	if (!scan)
		return -ENOMEM;
	memcpy(scan, map->scan, map->len * sizeof(rc_map_table));
	kfree(map->scan);
	map->scan = scan;
	map->alloc = newalloc;
	map->size = newalloc / sizeof(rc_map_table);
	return 0;
}

bool is_delete(u32 keycode) { return keycode == KEY_RESERVED || keycode == KEY_UNKNOWN; }

/* Stores keycode at index (0 or 240 deletes the entry); the old key code. [K] */
u32 ir_update_mapping(rc_dev *dev, rc_map *map, unsigned index, u32 new_keycode)
{
	u32 old_keycode = map->scan[index].keycode;
	if (is_delete(new_keycode)) {
		map->len--;
		memmove(&map->scan[index], &map->scan[index + 1], (map->len - index) * sizeof(rc_map_table));
	} else {
		map->scan[index].keycode = new_keycode;
		__set_bit(new_keycode, dev->input_dev->keybit);
	}
	if (old_keycode != KEY_RESERVED) {
		__clear_bit(old_keycode, dev->input_dev->keybit);
		for (unsigned i = 0; i < map->len; i++) {
			if (map->scan[i].keycode == old_keycode) {
				__set_bit(old_keycode, dev->input_dev->keybit);
				break;
			}
		}
		ir_resize_table(map, GFP_ATOMIC);
	}
	return old_keycode;
}

constexpr unsigned NO_INDEX = ~0u;

/* The index of scancode's entry, inserted (key code 0) where it sorts when absent. [K] */
unsigned ir_establish_scancode(rc_dev *dev, rc_map *map, u32 scancode, bool resize)
{
	if (dev->scanmask)
		scancode &= dev->scanmask;
	unsigned i;
	for (i = 0; i < map->len; i++) {
		if (map->scan[i].scancode == scancode)
			return i;
		if (map->scan[i].scancode > scancode)
			break;
	}
	if (map->size == map->len) {
		if (!resize || ir_resize_table(map, GFP_ATOMIC))
			return NO_INDEX;
	}
	memmove(&map->scan[i + 1], &map->scan[i], (map->len - i) * sizeof(rc_map_table));
	map->scan[i] = { scancode, KEY_RESERVED };
	map->len++;
	return i;
}

int ir_setkeycode(input_dev *idev, const input_keymap_entry *ke, unsigned *old_keycode)
{
	auto *rdev = static_cast<rc_dev *>(input_get_drvdata(idev));
	rc_map *map = &rdev->rc_map;
	guard<irqsave> g;
	unsigned index;
	if (ke->flags & INPUT_KEYMAP_BY_INDEX) {
		index = ke->index;
		if (index >= map->len)
			return -EINVAL;
	} else {
		unsigned scancode;
		int r = input_scancode_to_scalar(ke, &scancode);
		if (r)
			return r;
		index = ir_establish_scancode(rdev, map, scancode, true);
		if (index == NO_INDEX)
			return -ENOMEM;
	}
	*old_keycode = ir_update_mapping(rdev, map, index, ke->keycode);
	return 0;
}

int ir_setkeytable(rc_dev *dev, const rc_map *from)
{
	rc_map *map = &dev->rc_map;
	int r = ir_create_table(map, from->name, from->rc_type, from->size);
	if (r)
		return r;
	for (unsigned i = 0; i < from->size; i++) {
		unsigned index = ir_establish_scancode(dev, map, from->scan[i].scancode, false);
		if (index == NO_INDEX) {
			ir_free_table(map);
			return -ENOMEM;
		}
		ir_update_mapping(dev, map, index, from->scan[i].keycode);
	}
	return 0;
}

/* Binary search of the used entries; the index or NO_INDEX. [K] */
unsigned ir_lookup_by_scancode(const rc_map *map, u32 scancode)
{
	int start = 0, end = (int)map->len - 1;
	while (start <= end) {
		int mid = (start + end) / 2;
		if (map->scan[mid].scancode < scancode)
			start = mid + 1;
		else if (map->scan[mid].scancode > scancode)
			end = mid - 1;
		else
			return mid;
	}
	return NO_INDEX;
}

int ir_getkeycode(input_dev *idev, input_keymap_entry *ke)
{
	auto *rdev = static_cast<rc_dev *>(input_get_drvdata(idev));
	rc_map *map = &rdev->rc_map;
	guard<irqsave> g;
	unsigned index;
	if (ke->flags & INPUT_KEYMAP_BY_INDEX) {
		index = ke->index;
	} else {
		unsigned scancode;
		int r = input_scancode_to_scalar(ke, &scancode);
		if (r)
			return r;
		index = ir_lookup_by_scancode(map, scancode);
	}
	if (index < map->len) {
		const rc_map_table *entry = &map->scan[index];
		ke->index = index;
		ke->keycode = entry->keycode;
		ke->len = sizeof(entry->scancode);
		memcpy(ke->scancode, &entry->scancode, sizeof(entry->scancode));
		return 0;
	}
	if (!(ke->flags & INPUT_KEYMAP_BY_INDEX)) {
		/* An absent scancode is no error: it maps to no key. */
		ke->index = 0xffff;
		ke->keycode = KEY_RESERVED;
		return 0;
	}
	return -EINVAL;
}

/* Key presses. */

void ir_do_keyup(rc_dev *dev, bool sync)
{
	if (!dev->keypressed)
		return;
	input_event(dev->input_dev, EV_KEY, dev->last_keycode, 0);
	if (sync)
		input_sync(dev->input_dev);
	dev->keypressed = false;
}

void ir_do_keydown(rc_dev *dev, u32 scancode, u32 keycode, u8 toggle)
{
	bool new_event = !dev->keypressed || dev->last_scancode != scancode || dev->last_toggle != toggle;
	if (new_event && dev->keypressed)
		ir_do_keyup(dev, false);
	input_event(dev->input_dev, EV_MSC, MSC_SCAN, scancode);
	if (new_event && keycode != KEY_RESERVED) {
		dev->keypressed = true;
		dev->last_scancode = scancode;
		dev->last_toggle = toggle;
		dev->last_keycode = keycode;
		input_report_key(dev->input_dev, keycode, 1);
	}
	input_sync(dev->input_dev);
}

void ir_timer_keyup(unsigned long data)
{
	auto *dev = reinterpret_cast<rc_dev *>(data);
	guard<irqsave> g;
	if (time_is_after_jiffies(dev->keyup_jiffies))
		return;
	ir_do_keyup(dev, true);
}

void rearm_keyup(rc_dev *dev)
{
	dev->keyup_jiffies = jiffies + msecs_to_jiffies(IR_KEYPRESS_TIMEOUT_MS);
	mod_timer(&dev->timer_keyup, dev->keyup_jiffies);
}

/* The class. */

void rc_dev_release(device *) {}

int rc_dev_uevent(device *device, kobj_uevent_env *env)
{
	rc_dev *dev = container_of(device, rc_dev, dev);
	if (!dev || !dev->input_dev)
		return -ENODEV;
	if (dev->rc_map.name && add_uevent_var(env, "NAME=%s", dev->rc_map.name))
		return -ENOMEM;
	if (dev->driver_name && add_uevent_var(env, "DRV_NAME=%s", dev->driver_name))
		return -ENOMEM;
	return 0;
}

ssize_t protocols_text(rc_dev *dev, char *buf)
{
	u64 allowed, enabled;
	if (dev->driver_type == RC_DRIVER_SCANCODE) {
		enabled = dev->enabled_protocols;
		allowed = dev->allowed_protos;
	} else if (dev->raw) {
		enabled = dev->raw->enabled_protocols;
		allowed = ir_raw_get_allowed_protocols();
	} else {
		return -ENODEV;
	}
	char *tmp = buf;
	for (const proto_name &p : proto_names) {
		if ((allowed & enabled & p.type) != 0)
			tmp += sprintf(tmp, "[%s] ", p.name);
		else if (allowed & p.type)
			tmp += sprintf(tmp, "%s ", p.name);
		else
			continue;
		allowed &= ~p.type;
	}
	if (tmp != buf)
		tmp--;
	*tmp = '\n';
	return tmp + 1 - buf;
}

ssize_t show_protocols(device *device, device_attribute *, char *buf)
{
	rc_dev *dev = container_of(device, rc_dev, dev);
	if (!dev)
		return -EINVAL;
	mutex_lock(&dev->lock);
	ssize_t r = protocols_text(dev, buf);
	mutex_unlock(&dev->lock);
	return r;
}

/* The mask a name stands for; false for a name outside the table. */
bool proto_by_name(const char *name, size_t len, u64 *mask)
{
	for (const proto_name &p : proto_names) {
		if (strlen(p.name) == len && !strncasecmp(p.name, name, len)) {
			*mask = p.type;
			return true;
		}
	}
	return false;
}

ssize_t set_protocols(rc_dev *dev, const char *data, size_t len)
{
	u64 type;
	if (dev->driver_type == RC_DRIVER_SCANCODE)
		type = dev->enabled_protocols;
	else if (dev->raw)
		type = dev->raw->enabled_protocols;
	else
		return -EINVAL;

	unsigned count = 0;
	const char *p = data, *end = data + len;
	/* Every space or newline ends a token; an empty token (two in a row, or a leading one) ends the list. */
	for (; p <= end; p++) {
		const char *tok = p;
		while (p < end && *p != ' ' && *p != '\n')
			p++;
		if (tok == p)
			break;
		bool enable = false, disable = false;
		if (*tok == '+') {
			enable = true;
			tok++;
		} else if (*tok == '-') {
			disable = true;
			tok++;
		}
		u64 mask;
		if (!proto_by_name(tok, p - tok, &mask))
			return -EINVAL;
		if (enable)
			type |= mask;
		else if (disable)
			type &= ~mask;
		else
			type = mask;
		count++;
	}
	if (!count)
		return -EINVAL;
	if (dev->change_protocol && dev->change_protocol(dev, &type) < 0)
		return -EINVAL;
	if (dev->driver_type == RC_DRIVER_SCANCODE) {
		guard<irqsave> k;
		dev->enabled_protocols = type;
	} else {
		dev->raw->enabled_protocols = type;
	}
	return len;
}

ssize_t store_protocols(device *device, device_attribute *, const char *data, size_t len)
{
	rc_dev *dev = container_of(device, rc_dev, dev);
	if (!dev)
		return -EINVAL;
	mutex_lock(&dev->lock);
	ssize_t r = set_protocols(dev, data, len);
	mutex_unlock(&dev->lock);
	return r;
}

device_attribute dev_attr_protocols = __ATTR(protocols, 0644, show_protocols, store_protocols);
attribute *rc_dev_attrs[] = { &dev_attr_protocols.attr, nullptr };
attribute_group rc_dev_attr_grp = { .name = nullptr, .is_visible = nullptr, .attrs = rc_dev_attrs };
const attribute_group *rc_dev_attr_groups[] = { &rc_dev_attr_grp, nullptr };

const device_type rc_dev_type = {
	.name = nullptr,
	.groups = rc_dev_attr_groups,
	.uevent = rc_dev_uevent,
	.devnode = nullptr,
	.release = rc_dev_release,
};

char *rc_devnode(device *dev, umode_t *) { return kasprintf(GFP_KERNEL, "rc/%s", dev_name(dev)); }

device_class rc_class = {
	.name = "rc",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = nullptr,
	.dev_bin_attrs = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = rc_devnode,
	.class_release = nullptr,
	.dev_release = nullptr,
	.ns_type = nullptr,
	.ns = nullptr,
	.p = nullptr,
};

int ir_open(input_dev *idev)
{
	auto *rdev = static_cast<rc_dev *>(input_get_drvdata(idev));
	return rdev->open(rdev);
}

void ir_close(input_dev *idev)
{
	auto *rdev = static_cast<rc_dev *>(input_get_drvdata(idev));
	if (rdev)
		rdev->close(rdev);
}

rc_map_table empty_table[] = { { 0x2a, 152 } };
rc_map_list empty_map = {
	.list = LIST_HEAD_INIT(empty_map.list),
	.map = { .scan = empty_table, .size = 1, .len = 0, .alloc = 0, .rc_type = RC_TYPE_UNKNOWN,
		 .name = "rc-empty" },
};

} // namespace

int rc_map_register(rc_map_list *map)
{
	list_add_tail(&map->list, &rc_map_list_head);
	return 0;
}

void rc_map_unregister(rc_map_list *map) { list_del(&map->list); }

rc_map *rc_map_get(const char *name)
{
	rc_map_list *map;
	list_for_each_entry(map, &rc_map_list_head, list) {
		if (!strcmp(name, map->map.name)) {
			printk(KERN_INFO "Registered IR keymap %s\n", map->map.name);
			return &map->map;
		}
	}
	printk(KERN_ERR "IR keymap %s not found\n", name);
	return nullptr;
}

u32 rc_g_keycode_from_table(rc_dev *dev, u32 scancode)
{
	rc_map *map = &dev->rc_map;
	guard<irqsave> g;
	unsigned index = ir_lookup_by_scancode(map, scancode);
	return index < map->len ? map->scan[index].keycode : KEY_RESERVED;
}

void rc_keyup(rc_dev *dev)
{
	guard<irqsave> g;
	ir_do_keyup(dev, true);
}

void rc_repeat(rc_dev *dev)
{
	guard<irqsave> g;
	input_event(dev->input_dev, EV_MSC, MSC_SCAN, dev->last_scancode);
	input_sync(dev->input_dev);
	if (dev->keypressed)
		rearm_keyup(dev);
}

static void keydown(rc_dev *dev, u32 scancode, u8 toggle, bool timeout)
{
	u32 keycode = rc_g_keycode_from_table(dev, scancode);
	guard<irqsave> g;
	ir_do_keydown(dev, scancode, keycode, toggle);
	if (timeout && dev->keypressed)
		rearm_keyup(dev);
}

void rc_keydown(rc_dev *dev, u32 scancode, u8 toggle) { keydown(dev, scancode, toggle, true); }

void rc_keydown_notimeout(rc_dev *dev, u32 scancode, u8 toggle) { keydown(dev, scancode, toggle, false); }

rc_dev *rc_allocate_device()
{
	auto *dev = static_cast<rc_dev *>(kmalloc(sizeof(rc_dev), GFP_KERNEL | __GFP_ZERO));
	if (!dev)
		return nullptr;
	dev->input_dev = input_allocate_device();
	/* The keymap hooks find the receiver through the driver data, which needs a record of its own. */
	if (!dev->input_dev || input_set_drvdata(dev->input_dev, dev)) {
		input_free_device(dev->input_dev);
		kfree(dev);
		return nullptr;
	}
	dev->input_dev->getkeycode = ir_getkeycode;
	dev->input_dev->setkeycode = ir_setkeycode;
	mutex_init(&dev->lock);
	setup_timer(&dev->timer_keyup, ir_timer_keyup, (unsigned long)dev);
	dev->dev.type = &rc_dev_type;
	dev->dev.cls = &rc_class;
	device_initialize(&dev->dev);
	return dev;
}

void rc_free_device(rc_dev *dev)
{
	if (!dev)
		return;
	if (dev->input_dev)
		input_free_device(dev->input_dev);
	put_device(&dev->dev);
	kfree(dev);
}

int rc_register_device(rc_dev *dev)
{
	if (!dev || !dev->map_name)
		return -EINVAL;
	rc_map *rc_map = rc_map_get(dev->map_name);
	if (!rc_map)
		rc_map = rc_map_get("rc-empty");
	if (!rc_map || !rc_map->scan || !rc_map->size)
		return -EINVAL;

	input_dev *idev = dev->input_dev;
	__set_bit(EV_KEY, idev->evbit);
	__set_bit(EV_REP, idev->evbit);
	__set_bit(EV_MSC, idev->evbit);
	__set_bit(MSC_SCAN, idev->mscbit);
	if (dev->open)
		idev->open = ir_open;
	if (dev->close)
		idev->close = ir_close;

	mutex_lock(&dev->lock);
	dev->devno = ir_core_dev_number++;
	dev_set_name(&dev->dev, "rc%lu", dev->devno);
	int rc = device_add(&dev->dev);
	if (rc) {
		mutex_unlock(&dev->lock);
		return rc;
	}
	rc = ir_setkeytable(dev, rc_map);
	if (rc)
		goto out_dev;

	idev->dev.parent = &dev->dev;
	idev->id = dev->input_id;
	idev->phys = dev->input_phys;
	idev->name = dev->input_name;
	rc = input_register_device(idev);
	if (rc)
		goto out_table;
	/* Buttons repeat in the air every 110 ms or so: outlast that before repeating. */
	idev->rep[REP_DELAY] = 500;
	idev->rep[REP_PERIOD] = 125;
	{
		char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);
		printk(KERN_INFO "%s: %s as %s\n", dev_name(&dev->dev),
		       dev->input_name ? dev->input_name : "Unspecified device", path ? path : "N/A");
		kfree(path);
	}
	if (dev->driver_type == RC_DRIVER_IR_RAW) {
		if (!raw_init_done) {
			ir_raw_init();
			raw_init_done = true;
		}
		rc = ir_raw_event_register(dev);
		if (rc < 0)
			goto out_input;
	}
	if (dev->change_protocol) {
		u64 mask = (u64)(s64)(s32)(1u << rc_map->rc_type);
		rc = dev->change_protocol(dev, &mask);
		if (rc < 0)
			goto out_raw;
	}
	if (dev->driver_type == RC_DRIVER_SCANCODE)
		dev->enabled_protocols = (u64)(s64)(s32)(1u << rc_map->rc_type);
	mutex_unlock(&dev->lock);
	return 0;

out_raw:
	if (dev->driver_type == RC_DRIVER_IR_RAW)
		ir_raw_event_unregister(dev);
out_input:
	input_unregister_device(idev);
	dev->input_dev = nullptr;
out_table:
	ir_free_table(&dev->rc_map);
out_dev:
	device_del(&dev->dev);
	mutex_unlock(&dev->lock);
	return rc;
}

void rc_unregister_device(rc_dev *dev)
{
	if (!dev)
		return;
	del_timer_sync(&dev->timer_keyup);
	if (dev->driver_type == RC_DRIVER_IR_RAW)
		ir_raw_event_unregister(dev);
	ir_free_table(&dev->rc_map);
	input_unregister_device(dev->input_dev);
	dev->input_dev = nullptr;
	device_del(&dev->dev);
	rc_free_device(dev);
}

namespace {

int __init rc_core_init()
{
	int rc = class_register(&rc_class);
	if (rc) {
		printk(KERN_ERR "rc_core: unable to register rc class\n");
		return rc;
	}
	rc_map_register(&empty_map);
	return 0;
}
device_initcall(rc_core_init, 610);

} // namespace
