/*
 * Input devices and handlers coming and going: allocation, registration
 * with the matching of every device against every handler's id table,
 * the shared minors of major 13, the class "input" with its attributes
 * and uevents, and /proc/bus/input.
 */
#include <asm/page.h>
#include <qarno/bitmap.h>
#include <qarno/bug.h>
#include <qarno/cdev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include "input_core.h"

namespace {

// Brings input devices and handlers together and shows them to user space. Devices and handlers
// each go on a list under input_mutex, and whichever arrives later is matched against all on the
// other list, with the handler's connect called for a match. Unregistering either one calls
// disconnect for its handles under the same mutex. Each such change also bumps a counter that
// wakes pollers of the devices file in /proc. Capability bitmaps drive the matching and are
// printed by shared helpers for sysfs, uevents and /proc.
const char INPUT_FILE[] = WARN_SITE("drivers/input/input");

// Guards both lists below and is held across connect and disconnect, so a handler's callbacks must
// not register or unregister devices or handlers themselves.
DEFINE_MUTEX(input_mutex);
list_head input_dev_list = { &input_dev_list, &input_dev_list };
list_head input_handler_list = { &input_handler_list, &input_handler_list };
DECLARE_WAIT_QUEUE_HEAD(input_devices_poll_wait);
// Counts changes to either list; input_proc_devices_poll compares it with the value each open file
// saw last.
unsigned input_devices_state;
unsigned long input_no;

// One bit per minor, set while taken and shared by all handlers; changed with interrupts masked.
unsigned long input_minors[BITS_TO_LONGS(INPUT_MAX_CHAR_DEVICES)];

void input_wakeup_procfs_readers()
{
	input_devices_state++;
	wake_up(&input_devices_poll_wait);
}

/* ---- Bitmaps as text: 32-bit words from the highest non-zero one down, "%lx" each ---- */

int input_bits_to_string(char *buf, int size, const unsigned long *bits, int words)
{
	// Leading zero words are dropped but the lowest word is printed even when zero: { 0x1f, 0x3 }
	// gives "3 1f" and { 0, 0 } gives "0". scnprintf returns what it stored, so a short buffer
	// cuts the text without the offset running past its end.
	int top = words - 1;
	while (top > 0 && !bits[top])
		top--;
	int len = 0;
	for (int i = top; i >= 0; i--)
		len += scnprintf(buf + len, size - len, "%s%lx", i == top ? "" : " ", bits[i]);
	return len;
}

int input_print_bitmap(char *buf, int size, const unsigned long *bits, int words, bool newline)
{
	int len = input_bits_to_string(buf, size, bits, words);
	if (newline)
		len += scnprintf(buf + len, size - len, "\n");
	return len;
}

/* ---- Matching ---- */

bool input_match_bits(const unsigned long *want, const unsigned long *have, int bits)
{
	return bitmap_subset(want, have, bits);
}

// Returns the first table entry that fits, or null. The flags choose which id numbers are
// compared, while the bitmaps are tested in any case: an empty map is a subset of every device's
// and so asks for nothing. An entry with neither flags nor driver_info ends the table.
const input_device_id *input_match_device(input_handler *handler, input_dev *dev)
{
	for (const input_device_id *id = handler->id_table; id->flags || id->driver_info; id++) {
		if ((id->flags & INPUT_DEVICE_ID_MATCH_BUS) && id->bustype != dev->id.bustype)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_VENDOR) && id->vendor != dev->id.vendor)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_PRODUCT) && id->product != dev->id.product)
			continue;
		if ((id->flags & INPUT_DEVICE_ID_MATCH_VERSION) && id->version != dev->id.version)
			continue;
		if (!input_match_bits(id->evbit, dev->evbit, EV_MAX) ||
		    !input_match_bits(id->keybit, dev->keybit, KEY_MAX) ||
		    !input_match_bits(id->relbit, dev->relbit, REL_MAX) ||
		    !input_match_bits(id->absbit, dev->absbit, ABS_MAX) ||
		    !input_match_bits(id->mscbit, dev->mscbit, MSC_MAX) ||
		    !input_match_bits(id->ledbit, dev->ledbit, LED_MAX) ||
		    !input_match_bits(id->sndbit, dev->sndbit, SND_MAX) ||
		    !input_match_bits(id->ffbit, dev->ffbit, FF_MAX) ||
		    !input_match_bits(id->swbit, dev->swbit, SW_MAX))
			continue;
		// The handler's own test has the last word; a refusal moves on to the next entry rather
		// than ending the search.
		if (!handler->match || handler->match(handler, dev))
			return id;
	}
	return nullptr;
}

void input_attach_handler(input_dev *dev, input_handler *handler)
{
	const input_device_id *id = input_match_device(handler, dev);
	if (!id)
		return;
	int error = handler->connect(handler, dev, id);
	// -ENODEV is a handler's quiet way to decline a device. Other errors are logged, but do not
	// fail the registration under way.
	if (error && error != -ENODEV)
		pr_err("input: failed to attach handler %s to device %s, error: %d\n", handler->name,
		       dev_name(&dev->dev), error);
}

/* ---- Events per packet ---- */

unsigned input_estimate_events_per_packet(input_dev *dev)
{
	unsigned mt_slots;
	if (dev->mt) {
		mt_slots = (unsigned)dev->mt->num_slots;
	} else if (test_bit(ABS_MT_TRACKING_ID, dev->absbit)) {
		/* An axis set without parameters has the range 0..0. */
		input_absinfo *a = dev->absinfo ? &dev->absinfo[ABS_MT_TRACKING_ID] : nullptr;
		// Computed in 64 bits since the span of two ints can overflow one. A range of 0..9 gives
		// 10 slots; the result is held between 2 and 32.
		long long n = a ? (long long)a->maximum - a->minimum + 1 : 1;
		mt_slots = (unsigned)(n < 2 ? 2 : n > 32 ? 32 : n);
	} else if (test_bit(ABS_MT_POSITION_X, dev->absbit)) {
		mt_slots = 2;
	} else {
		mt_slots = 0;
	}
	unsigned events = mt_slots + 1;
	if (test_bit(EV_ABS, dev->evbit))
		for (unsigned i = 0; i < ABS_CNT; i++)
			if (test_bit(i, dev->absbit))
				events += input_is_mt_axis(i) ? mt_slots : 1;
	if (test_bit(EV_REL, dev->evbit))
		for (unsigned i = 0; i < REL_CNT; i++)
			if (test_bit(i, dev->relbit))
				events++;
	// A mouse with REL_X, REL_Y and REL_WHEEL and no touch slots comes to 1 + 3 + 7 = 11. Each
	// multitouch axis counts once per slot, other axes once.
	return events + 7;
}

void input_cleanse_bitmasks(input_dev *dev)
{
	struct {
		unsigned type;
		unsigned long *bits;
		unsigned words;
	} const maps[] = {
		{ EV_KEY, dev->keybit, BITS_TO_LONGS(KEY_CNT) }, { EV_REL, dev->relbit, BITS_TO_LONGS(REL_CNT) },
		{ EV_ABS, dev->absbit, BITS_TO_LONGS(ABS_CNT) }, { EV_MSC, dev->mscbit, BITS_TO_LONGS(MSC_CNT) },
		{ EV_LED, dev->ledbit, BITS_TO_LONGS(LED_CNT) }, { EV_SND, dev->sndbit, BITS_TO_LONGS(SND_CNT) },
		{ EV_FF, dev->ffbit, BITS_TO_LONGS(FF_CNT) },	 { EV_SW, dev->swbit, BITS_TO_LONGS(SW_CNT) },
	};
	// Bits of an event type the device does not announce are wiped, so that matching, uevents and
	// sysfs do not show capabilities left there by mistake.
	for (const auto &m : maps)
		if (!test_bit(m.type, dev->evbit))
			memset(m.bits, 0, m.words * sizeof(unsigned long));
}

/* ---- Managed devices ---- */

struct input_devres {
	// The device a devres record stands for. A managed device has two such records, one from
	// allocation that drops the reference and one from registration that unregisters it, told
	// apart by their release functions.
	input_dev *input;
};

int devm_input_device_match(device *, void *res, void *data)
{
	return static_cast<input_devres *>(res)->input == data;
}

void devm_input_device_release(device *, void *res)
{
	input_dev *dev = static_cast<input_devres *>(res)->input;
	input_put_device_ref(dev);
}

void devm_input_device_unregister(device *, void *res)
{
	__input_unregister_device(static_cast<input_devres *>(res)->input);
}

} // namespace

void input_put_device_ref(input_dev *dev) { put_device(&dev->dev); }

/* ---- Allocation ---- */

namespace {

// Runs when the last reference goes, so nothing else may free the device or these parts. vals can
// be null here after a failed registration.
void input_dev_release(device *d)
{
	input_dev *dev = to_input_dev(d);
	input_ff_destroy(dev);
	input_mt_destroy_slots(dev);
	kfree(dev->absinfo);
	kfree(dev->vals);
	kfree(dev);
}

/* The capability maps shown beside PROP and EV, each only when its event type is set. */
struct cap_map {
	unsigned type;
	const char *name;
	const unsigned long *bits;
	int words;
};

// Calls fn for each announced capability map and stops at the first false, which it returns. The
// uevent code uses that to give up when the buffer is full.
template <typename F> bool for_each_cap_map(const input_dev *dev, F fn)
{
	const cap_map maps[] = {
		{ EV_KEY, "KEY", dev->keybit, BITS_TO_LONGS(KEY_CNT) }, { EV_REL, "REL", dev->relbit, 1 },
		{ EV_ABS, "ABS", dev->absbit, 2 },			 { EV_MSC, "MSC", dev->mscbit, 1 },
		{ EV_LED, "LED", dev->ledbit, 1 },			 { EV_SND, "SND", dev->sndbit, 1 },
		{ EV_FF, "FF", dev->ffbit, 4 },				 { EV_SW, "SW", dev->swbit, 1 },
	};
	for (const cap_map &m : maps)
		if (test_bit(m.type, dev->evbit) && !fn(m))
			return false;
	return true;
}

int input_add_uevent_bm_var(kobj_uevent_env *env, const char *name, const unsigned long *bits, int words)
{
	if (add_uevent_var(env, "%s=", name))
		return -ENOMEM;
	env->buflen--; /* the variable goes on in place of its terminator */
	int room = (int)sizeof(env->buf) - env->buflen;
	int len = input_bits_to_string(&env->buf[env->buflen], room, bits, words);
	// scnprintf returns at most room - 1, so that length may mean cut text and counts as failure.
	// For "EV=" add_uevent_var took 4 bytes, one was given back, and a value of "3" adds 1 + 1,
	// making 5 with the terminator.
	if (len >= room - 1)
		return -ENOMEM;
	env->buflen += len + 1;
	return 0;
}

int input_print_modalias(char *buf, int size, input_dev *id, bool add_newline);

// Writes the alias straight into the event buffer, as it can be long, with the same step back over
// the terminator as in input_add_uevent_bm_var.
int input_add_uevent_modalias_var(kobj_uevent_env *env, input_dev *dev)
{
	if (add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	env->buflen--;
	int room = (int)sizeof(env->buf) - env->buflen;
	int len = input_print_modalias(&env->buf[env->buflen], room, dev, false);
	if (len >= room - 1)
		return -ENOMEM;
	env->buflen += len + 1;
	return 0;
}

// Any variable that does not fit fails the whole event with -ENOMEM. Name, phys and uniq may be
// null and are then left out.
int input_dev_uevent(device *d, kobj_uevent_env *env)
{
	input_dev *dev = to_input_dev(d);
	if (add_uevent_var(env, "PRODUCT=%x/%x/%x/%x", dev->id.bustype, dev->id.vendor, dev->id.product,
			   dev->id.version))
		return -ENOMEM;
	if (dev->name && add_uevent_var(env, "NAME=\"%s\"", dev->name))
		return -ENOMEM;
	if (dev->phys && add_uevent_var(env, "PHYS=\"%s\"", dev->phys))
		return -ENOMEM;
	if (dev->uniq && add_uevent_var(env, "UNIQ=\"%s\"", dev->uniq))
		return -ENOMEM;
	if (input_add_uevent_bm_var(env, "PROP", dev->propbit, 1) ||
	    input_add_uevent_bm_var(env, "EV", dev->evbit, 1))
		return -ENOMEM;
	if (!for_each_cap_map(dev, [env](const cap_map &m) {
		    return !input_add_uevent_bm_var(env, m.name, m.bits, m.words);
	    }))
		return -ENOMEM;
	return input_add_uevent_modalias_var(env, dev);
}

/* ---- sysfs ---- */

ssize_t input_dev_show_text(const char *text, char *buf) { return scnprintf(buf, PAGE_SIZE, "%s\n", text ? text : ""); }
ssize_t input_dev_show_name(device *d, device_attribute *, char *buf) { return input_dev_show_text(to_input_dev(d)->name, buf); }
ssize_t input_dev_show_phys(device *d, device_attribute *, char *buf) { return input_dev_show_text(to_input_dev(d)->phys, buf); }
ssize_t input_dev_show_uniq(device *d, device_attribute *, char *buf) { return input_dev_show_text(to_input_dev(d)->uniq, buf); }
ssize_t input_dev_show_modalias(device *d, device_attribute *, char *buf)
{
	return input_print_modalias(buf, PAGE_SIZE, to_input_dev(d), true);
}
ssize_t input_dev_show_properties(device *d, device_attribute *, char *buf)
{
	return input_print_bitmap(buf, PAGE_SIZE, to_input_dev(d)->propbit, 1, true);
}

device_attribute dev_attr_name = __ATTR(name, 0444, input_dev_show_name, nullptr);
device_attribute dev_attr_phys = __ATTR(phys, 0444, input_dev_show_phys, nullptr);
device_attribute dev_attr_uniq = __ATTR(uniq, 0444, input_dev_show_uniq, nullptr);
device_attribute dev_attr_modalias = __ATTR(modalias, 0444, input_dev_show_modalias, nullptr);
device_attribute dev_attr_properties = __ATTR(properties, 0444, input_dev_show_properties, nullptr);

attribute *input_dev_attrs[] = { &dev_attr_name.attr, &dev_attr_phys.attr, &dev_attr_uniq.attr,
				  &dev_attr_modalias.attr, &dev_attr_properties.attr, nullptr };
attribute_group input_dev_attr_group = { .name = nullptr, .is_visible = nullptr, .attrs = input_dev_attrs };

// Makes a show function and its read-only attribute for one field of the device's id, printed as
// at least four hex digits.
#define INPUT_DEV_ID_ATTR(field)                                                              \
	ssize_t input_dev_show_id_##field(device *d, device_attribute *, char *buf)           \
	{                                                                                     \
		return scnprintf(buf, PAGE_SIZE, "%04x\n", to_input_dev(d)->id.field);        \
	}                                                                                     \
	device_attribute dev_attr_id_##field = __ATTR(field, 0444, input_dev_show_id_##field, nullptr)

INPUT_DEV_ID_ATTR(bustype);
INPUT_DEV_ID_ATTR(vendor);
INPUT_DEV_ID_ATTR(product);
INPUT_DEV_ID_ATTR(version);

attribute *input_dev_id_attrs[] = { &dev_attr_id_bustype.attr, &dev_attr_id_vendor.attr,
				     &dev_attr_id_product.attr, &dev_attr_id_version.attr, nullptr };
// The name makes a subdirectory of the device in sysfs; the group without a name puts its files in
// the device's own directory.
attribute_group input_dev_id_attr_group = { .name = "id", .is_visible = nullptr, .attrs = input_dev_id_attrs };

// Makes the attribute for one capability map. Unlike the uevent and /proc it shows the map even
// when its event type is not set, and the word counts below have to agree with those in
// for_each_cap_map.
#define INPUT_DEV_CAP_ATTR(ev, bm, words)                                                      \
	ssize_t input_dev_show_cap_##bm(device *d, device_attribute *, char *buf)              \
	{                                                                                      \
		return input_print_bitmap(buf, PAGE_SIZE, to_input_dev(d)->bm##bit, words, true); \
	}                                                                                      \
	device_attribute dev_attr_cap_##bm = __ATTR(bm, 0444, input_dev_show_cap_##bm, nullptr)

INPUT_DEV_CAP_ATTR(EV, ev, 1);
INPUT_DEV_CAP_ATTR(KEY, key, BITS_TO_LONGS(KEY_CNT));
INPUT_DEV_CAP_ATTR(REL, rel, 1);
INPUT_DEV_CAP_ATTR(ABS, abs, 2);
INPUT_DEV_CAP_ATTR(MSC, msc, 1);
INPUT_DEV_CAP_ATTR(LED, led, 1);
INPUT_DEV_CAP_ATTR(SND, snd, 1);
INPUT_DEV_CAP_ATTR(FF, ff, 4);
INPUT_DEV_CAP_ATTR(SW, sw, 1);

attribute *input_dev_caps_attrs[] = { &dev_attr_cap_ev.attr,  &dev_attr_cap_key.attr, &dev_attr_cap_rel.attr,
				       &dev_attr_cap_abs.attr, &dev_attr_cap_msc.attr, &dev_attr_cap_led.attr,
				       &dev_attr_cap_snd.attr, &dev_attr_cap_ff.attr,  &dev_attr_cap_sw.attr,
				       nullptr };
attribute_group input_dev_caps_attr_group = { .name = "capabilities", .is_visible = nullptr,
					      .attrs = input_dev_caps_attrs };

const attribute_group *input_dev_attr_groups[] = { &input_dev_attr_group, &input_dev_id_attr_group,
						    &input_dev_caps_attr_group, nullptr };

const device_type input_dev_type = {
	.name = nullptr,
	.groups = input_dev_attr_groups,
	.uevent = input_dev_uevent,
	.devnode = nullptr,
	.release = input_dev_release,
};

char *input_devnode(device *dev, umode_t *)
{
	// The 7 extra bytes hold "input/" and the terminator: "mouse0" needs 6 + 7 = 13. The string
	// passes to the caller, and null means the allocation failed.
	char *name = static_cast<char *>(kmalloc(strlen(dev_name(dev)) + 7, GFP_KERNEL));
	if (name)
		snprintf(name, strlen(dev_name(dev)) + 7, "input/%s", dev_name(dev));
	return name;
}

// Writes the letter and then each set bit from min up to but not including max in hex with a
// comma: bits 0, 1 and 2 of evbit give "e0,1,2,". The letter is there even when no bit is set.
int input_print_modalias_bits(char *buf, int size, char name, const unsigned long *bm, unsigned min, unsigned max)
{
	int len = scnprintf(buf, size, "%c", name);
	for (unsigned i = min; i < max; i++)
		if (test_bit(i, bm))
			len += scnprintf(buf + len, size - len, "%X,", i);
	return len;
}

int input_print_modalias(char *buf, int size, input_dev *id, bool add_newline)
{
	int len = scnprintf(buf, size, "input:b%04Xv%04Xp%04Xe%04X-", id->id.bustype, id->id.vendor, id->id.product,
			    id->id.version);
	len += input_print_modalias_bits(buf + len, size - len, 'e', id->evbit, 0, EV_MAX);
	// Keys below KEY_MIN_INTERESTING are left out, which keeps the alias of a full keyboard short.
	len += input_print_modalias_bits(buf + len, size - len, 'k', id->keybit, KEY_MIN_INTERESTING, KEY_MAX);
	len += input_print_modalias_bits(buf + len, size - len, 'r', id->relbit, 0, REL_MAX);
	len += input_print_modalias_bits(buf + len, size - len, 'a', id->absbit, 0, ABS_MAX);
	len += input_print_modalias_bits(buf + len, size - len, 'm', id->mscbit, 0, MSC_MAX);
	len += input_print_modalias_bits(buf + len, size - len, 'l', id->ledbit, 0, LED_MAX);
	len += input_print_modalias_bits(buf + len, size - len, 's', id->sndbit, 0, SND_MAX);
	len += input_print_modalias_bits(buf + len, size - len, 'f', id->ffbit, 0, FF_MAX);
	len += input_print_modalias_bits(buf + len, size - len, 'w', id->swbit, 0, SW_MAX);
	if (add_newline)
		len += scnprintf(buf + len, size - len, "\n");
	return len;
}

} // namespace

device_class input_class = {
	.name = "input",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = nullptr,
	.dev_bin_attrs = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = input_devnode,
	.class_release = nullptr,
	.dev_release = nullptr,
	.ns_type = nullptr,
	.ns = nullptr,
	.p = nullptr,
};

// Returns a device with one reference, or null. From device_initialize on it has to be let go
// through its reference count, with input_free_device or after registration
// input_unregister_device, and not with kfree.
input_dev *input_allocate_device()
{
	auto *dev = static_cast<input_dev *>(kmalloc(sizeof(input_dev), GFP_KERNEL | __GFP_ZERO));
	if (!dev)
		return nullptr;
	dev->dev.type = &input_dev_type;
	dev->dev.cls = &input_class;
	device_initialize(&dev->dev);
	__mutex_init(&dev->mutex, "&dev->mutex", nullptr);
	INIT_LIST_HEAD(&dev->h_list);
	INIT_LIST_HEAD(&dev->node);
	init_timer(&dev->timer);
	return dev;
}

// The record is allocated before the device, so that a failure of either leaves little to undo.
// Once added, it owns the device's reference and drops it when the parent goes away.
input_dev *devm_input_allocate_device(device *parent)
{
	auto *devres = static_cast<input_devres *>(devres_alloc(devm_input_device_release, sizeof(input_devres), GFP_KERNEL));
	if (!devres)
		return nullptr;
	input_dev *input = input_allocate_device();
	if (!input) {
		devres_free(devres);
		return nullptr;
	}
	input->dev.parent = parent;
	input->devres_managed = true;
	devres->input = input;
	devres_add(parent, devres);
	return input;
}

void input_free_device(input_dev *dev)
{
	if (!dev)
		return;
	// Removes the allocation record without running its release, so that the put below is the one
	// that drops the reference. The warning tells that no record was found.
	if (dev->devres_managed &&
	    devres_destroy(dev->dev.parent, devm_input_device_release, devm_input_device_match, dev))
		warn_slowpath_null(INPUT_FILE, 1839);
	input_put_device_ref(dev);
}

// Makes the device visible and connects it to the matching handlers. The driver must have set its
// capability bits before. On failure the caller still owns the device and has to free it.
int input_register_device(input_dev *dev)
{
	input_devres *devres = nullptr;
	if (dev->devres_managed) {
		devres = static_cast<input_devres *>(
			devres_alloc(devm_input_device_unregister, sizeof(input_devres), GFP_KERNEL));
		if (!devres)
			return -ENOMEM;
		devres->input = dev;
	}

	__set_bit(EV_SYN, dev->evbit);
	__clear_bit(KEY_RESERVED, dev->keybit);
	// Cleansed before the estimate, which looks at absbit for touch slots without asking for
	// EV_ABS first.
	input_cleanse_bitmasks(dev);

	unsigned packet_size = input_estimate_events_per_packet(dev);
	// A larger hint from the driver is kept; the estimate is only a lower bound.
	if (dev->hint_events_per_packet < packet_size)
		dev->hint_events_per_packet = packet_size;
	dev->max_vals = dev->hint_events_per_packet + 2;
	dev->vals = static_cast<input_value *>(kmalloc(dev->max_vals * sizeof(input_value), GFP_KERNEL | __GFP_ZERO));
	int error = -ENOMEM;
	if (!dev->vals)
		goto err_devres_free;

	init_timer(&dev->timer);
	if (!dev->rep[REP_DELAY] && !dev->rep[REP_PERIOD])
		input_enable_core_autorepeat(dev);
	if (!dev->getkeycode)
		dev->getkeycode = input_default_getkeycode;
	if (!dev->setkeycode)
		dev->setkeycode = input_default_setkeycode;

	dev_set_name(&dev->dev, "input%ld", (long)input_no++);
	error = device_add(&dev->dev);
	if (error)
		goto err_free_vals;

	{
		char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);
		pr_info("input: %s as %s\n", dev->name ? dev->name : "Unspecified device", path ? path : "N/A");
		kfree(path);
	}

	// A signal while waiting fails the registration, and the device already added is taken back
	// out at err_device_del.
	error = mutex_lock_interruptible(&input_mutex);
	if (error)
		goto err_device_del;
	// Listing and matching happen under one hold of the mutex. input_register_handler does the
	// same from its side, so a device and a handler that arrive together are matched once, by the
	// later of the two.
	list_add_tail(&dev->node, &input_dev_list);
	{
		input_handler *handler;
		list_for_each_entry(handler, &input_handler_list, node)
			input_attach_handler(dev, handler);
	}
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);

	// Added only after success, and after the record made at allocation. devres releases in
	// reverse order, so the device is unregistered before its last reference is dropped.
	if (dev->devres_managed)
		devres_add(dev->dev.parent, devres);
	return 0;

err_device_del:
	device_del(&dev->dev);
err_free_vals:
	kfree(dev->vals);
	// The device lives on with the caller, and input_dev_release frees vals again; null makes that
	// harmless.
	dev->vals = nullptr;
err_devres_free:
	// This record was not added to the parent yet, so it is freed directly.
	if (devres)
		devres_free(devres);
	return error;
}

// Cuts the device off from its handlers and from user space but leaves the reference to the
// caller. The order is to mark it going, stop events, disconnect the handlers, and only then
// remove it from sysfs.
void __input_unregister_device(input_dev *dev)
{
	mutex_lock(&dev->mutex);
	dev->going_away = true;
	mutex_unlock(&dev->mutex);

	{
		// Interrupts stay masked over both steps, so no event comes in between the release of the
		// keys and the closing of the handles.
		guard<irqsave> g;
		input_dev_release_keys(dev);
		input_handle *handle;
		list_for_each_entry(handle, &dev->h_list, d_node)
			handle->open = 0;
	}

	mutex_lock(&input_mutex);
	input_handle *handle, *next;
	// The safe form is needed because disconnect unlinks the handle and may free it, as
	// mousedev_disconnect does with the mousedev around it.
	list_for_each_entry_safe(handle, next, &dev->h_list, d_node)
		handle->handler->disconnect(handle);
	if (!list_empty(&dev->h_list))
		warn_slowpath_null(INPUT_FILE, 1975);
	// Waits for a timer function still running, which might otherwise use the device after it is
	// gone.
	del_timer_sync(&dev->timer);
	list_del_init(&dev->node);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);

	device_del(&dev->dev);
}

void input_unregister_device(input_dev *dev)
{
	if (dev->devres_managed) {
		if (devres_destroy(dev->dev.parent, devm_input_device_unregister, devm_input_device_match, dev))
			warn_slowpath_null(INPUT_FILE, 2130);
		__input_unregister_device(dev);
		/* The allocation record holds the last reference. */
	} else {
		__input_unregister_device(dev);
		input_put_device_ref(dev);
	}
}

// Devices already registered are offered to the new handler before this returns, so whatever its
// connect needs must be ready by the call. A failed connect does not undo the registration.
int input_register_handler(input_handler *handler)
{
	if (int error = mutex_lock_interruptible(&input_mutex))
		return error;
	INIT_LIST_HEAD(&handler->h_list);
	list_add_tail(&handler->node, &input_handler_list);
	input_dev *dev;
	list_for_each_entry(dev, &input_dev_list, node)
		input_attach_handler(dev, handler);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
	return 0;
}

// Disconnects the handler from each device it holds; the devices stay registered with their other
// handlers.
void input_unregister_handler(input_handler *handler)
{
	mutex_lock(&input_mutex);
	input_handle *handle, *next;
	list_for_each_entry_safe(handle, next, &handler->h_list, h_node)
		handler->disconnect(handle);
	if (!list_empty(&handler->h_list))
		warn_slowpath_null(INPUT_FILE, 2192);
	list_del_init(&handler->node);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
}

/* ---- Minors ---- */

namespace {

int input_take_minor(unsigned from, unsigned to)
{
	// Finding a clear bit and setting it must be one step, or two callers could get the same
	// minor. The range includes from but not to.
	guard<irqsave> g;
	for (unsigned m = from; m < to; m++)
		if (!__test_and_set_bit(m, input_minors))
			return (int)m;
	return -ENOSPC;
}

} // namespace

// Tries the legacy range first, then the dynamic one if allowed. mousedev asks with (32, 31,
// true): 32 to 62, then dynamic minors. Its mixer asks with (63, 1, false) and gets 63 or -ENOSPC.
// A negative legacy_base goes straight to the dynamic range.
int input_get_new_minor(int legacy_base, unsigned legacy_num, bool allow_dynamic)
{
	if (legacy_base >= 0) {
		unsigned end = (unsigned)legacy_base + legacy_num;
		int minor = input_take_minor((unsigned)legacy_base, end < INPUT_MAX_CHAR_DEVICES ? end : INPUT_MAX_CHAR_DEVICES);
		if (minor >= 0 || !allow_dynamic)
			return minor;
	}
	return input_take_minor(INPUT_FIRST_DYNAMIC_DEV, INPUT_MAX_CHAR_DEVICES);
}

void input_free_minor(unsigned minor)
{
	guard<irqsave> g;
	if (minor < INPUT_MAX_CHAR_DEVICES)
		__clear_bit(minor, input_minors);
}

/* ---- /proc/bus/input ---- */

namespace {

proc_dir_entry *proc_bus_input_dir;

unsigned input_proc_devices_poll(file *f, poll_table *wait)
{
	poll_wait(f, &input_devices_poll_wait, wait);
	// Each open file remembers the count it last saw, so every reader is told of a change, once.
	// Several changes between two polls show as one.
	if (f->f_version != input_devices_state) {
		f->f_version = input_devices_state;
		return POLLIN | POLLRDNORM;
	}
	return 0;
}

// Takes the mutex that input_seq_stop gives back, so the list stands still while entries are
// shown. An interrupted wait returns an error pointer instead of an entry.
void *input_seq_start(seq_file *, loff_t *pos, list_head *list)
{
	if (mutex_lock_interruptible(&input_mutex))
		return ERR_PTR(-ERESTARTSYS);
	return seq_list_start(list, *pos);
}

void input_seq_stop(seq_file *, void *v)
{
	// An error pointer means input_seq_start never got the mutex. Null, the end of the list, still
	// means it is held.
	if (!IS_ERR(v))
		mutex_unlock(&input_mutex);
}

void *input_devices_seq_start(seq_file *m, loff_t *pos) { return input_seq_start(m, pos, &input_dev_list); }
void *input_devices_seq_next(seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &input_dev_list, pos); }

void input_seq_print_bitmap(seq_file *m, const char *name, const unsigned long *bits, int words)
{
	// Room for 24 words of up to eight hex digits and a separator each, and the terminator. A
	// longer map would be cut.
	char buf[24 * 9 + 1];
	input_bits_to_string(buf, sizeof(buf), bits, words);
	seq_printf(m, "B: %s=%s\n", name, buf);
}

int input_devices_seq_show(seq_file *m, void *v)
{
	input_dev *dev = container_of(static_cast<list_head *>(v), input_dev, node);
	// May be null when memory is short; the line is then printed with an empty path.
	char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);
	seq_printf(m, "I: Bus=%04x Vendor=%04x Product=%04x Version=%04x\n", dev->id.bustype, dev->id.vendor,
		   dev->id.product, dev->id.version);
	seq_printf(m, "N: Name=\"%s\"\n", dev->name ? dev->name : "");
	seq_printf(m, "P: Phys=%s\n", dev->phys ? dev->phys : "");
	seq_printf(m, "S: Sysfs=%s\n", path ? path : "");
	seq_printf(m, "U: Uniq=%s\n", dev->uniq ? dev->uniq : "");
	seq_printf(m, "H: Handlers=");
	input_handle *handle;
	// h_list can be walked here because input_mutex, held since the start of the sequence, keeps
	// handlers from connecting or leaving.
	list_for_each_entry(handle, &dev->h_list, d_node)
		seq_printf(m, "%s ", handle->name);
	seq_putc(m, '\n');
	input_seq_print_bitmap(m, "PROP", dev->propbit, 1);
	input_seq_print_bitmap(m, "EV", dev->evbit, 1);
	for_each_cap_map(dev, [m](const cap_map &bm) {
		input_seq_print_bitmap(m, bm.name, bm.bits, bm.words);
		return true;
	});
	seq_putc(m, '\n');
	kfree(path);
	return 0;
}

const seq_operations input_devices_seq_ops = {
	.start = input_devices_seq_start,
	.stop = input_seq_stop,
	.next = input_devices_seq_next,
	.show = input_devices_seq_show,
};

int input_proc_devices_open(inode *, file *f) { return seq_open(f, &input_devices_seq_ops); }

void *input_handlers_seq_start(seq_file *m, loff_t *pos) { return input_seq_start(m, pos, &input_handler_list); }
void *input_handlers_seq_next(seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &input_handler_list, pos); }

int input_handlers_seq_show(seq_file *m, void *v)
{
	input_handler *handler = container_of(static_cast<list_head *>(v), input_handler, node);
	unsigned number = 0;
	// The number is the handler's present place in the list, counted from 0, so it can change when
	// an earlier handler leaves.
	for (list_head *p = input_handler_list.next; p != v; p = p->next)
		number++;
	seq_printf(m, "N: Number=%u Name=%s", number, handler->name);
	if (handler->filter)
		seq_puts(m, " (filter)");
	if (handler->legacy_minors)
		seq_printf(m, " Minor=%d", handler->minor);
	seq_putc(m, '\n');
	return 0;
}

const seq_operations input_handlers_seq_ops = {
	.start = input_handlers_seq_start,
	.stop = input_seq_stop,
	.next = input_handlers_seq_next,
	.show = input_handlers_seq_show,
};

int input_proc_handlers_open(inode *, file *f) { return seq_open(f, &input_handlers_seq_ops); }

// Adds poll to the usual sequence-file operations; the handlers file does without it.
constexpr file_operations input_devices_fileops = [] {
	file_operations fops = seq_file_operations(input_proc_devices_open);
	fops.poll = input_proc_devices_poll;
	return fops;
}();
constexpr file_operations input_handlers_fileops = seq_file_operations(input_proc_handlers_open);

int input_proc_init()
{
	proc_bus_input_dir = proc_mkdir("bus/input", nullptr);
	if (!proc_bus_input_dir)
		return -ENOMEM;
	if (!proc_create("devices", 0, proc_bus_input_dir, &input_devices_fileops))
		goto fail1;
	if (!proc_create("handlers", 0, proc_bus_input_dir, &input_handlers_fileops))
		goto fail2;
	return 0;
// The labels fall through and undo the steps in reverse, so that a failure leaves no entry behind.
fail2:
	remove_proc_entry("devices", proc_bus_input_dir);
fail1:
	remove_proc_entry("bus/input", nullptr);
	return -ENOMEM;
}

int __init input_init()
{
	int err = class_register(&input_class);
	if (err) {
		pr_err("input: unable to register input_dev class\n");
		return err;
	}
	err = input_proc_init();
	if (err)
		goto fail1;
	// Reserves every minor below INPUT_MAX_CHAR_DEVICES at once; handlers later add their own
	// cdevs for the minors they get from input_get_new_minor.
	err = register_chrdev_region(MKDEV(INPUT_MAJOR, 0), INPUT_MAX_CHAR_DEVICES, "input");
	if (err) {
		pr_err("input: unable to register char major %d", INPUT_MAJOR);
		goto fail2;
	}
	return 0;
fail2:
	remove_proc_entry("handlers", proc_bus_input_dir);
	remove_proc_entry("devices", proc_bus_input_dir);
	remove_proc_entry("bus/input", nullptr);
fail1:
	class_unregister(&input_class);
	return err;
}

} // namespace

// Subsystem initcalls run before device ones, so the class and the number range are there when
// handlers such as mousedev start.
subsys_initcall(input_init, 019);
