/*
 * The sysfs files of USB devices and interfaces: the device descriptor,
 * the active configuration and the device's state as text, the strings
 * enumeration read, the controls (configuration, authorization, reset
 * avoidance, logical removal), the binary "descriptors" image, and the
 * current setting of each interface with its association.
 *
 * String reads, the stores, "descriptors" and "supports_autosuspend"
 * take the device's lock; the other reads take none.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include <qarno/usb/quirks.h>
#include "usb.h"

namespace {

usb_device *udev_of(device *dev) { return to_usb_device(dev); }

/*
 * Device group.
 */

/* The active configuration's field, or an empty file without one. */
#define usb_actconfig_show(field, format_string)                                                   \
	ssize_t field##_show(device *dev, device_attribute *, char *buf)                            \
	{                                                                                           \
		usb_configuration *actconfig = udev_of(dev)->actconfig;                             \
		if (!actconfig)                                                                     \
			return 0;                                                                   \
		return sprintf(buf, format_string, actconfig->desc.field);                          \
	}

usb_actconfig_show(bNumInterfaces, "%2d\n")
usb_actconfig_show(bmAttributes, "%2x\n")

ssize_t bMaxPower_show(device *dev, device_attribute *, char *buf)
{
	usb_device *udev = udev_of(dev);
	if (!udev->actconfig)
		return 0;
	return sprintf(buf, "%dmA\n", usb_get_max_power(udev, udev->actconfig));
}

ssize_t configuration_show(device *dev, device_attribute *, char *buf)
{
	usb_configuration *actconfig = udev_of(dev)->actconfig;
	if (!actconfig || !actconfig->string)
		return 0;
	return sprintf(buf, "%s\n", actconfig->string);
}

ssize_t bConfigurationValue_show(device *dev, device_attribute *, char *buf)
{
	usb_configuration *actconfig = udev_of(dev)->actconfig;
	if (!actconfig)
		return 0;
	return sprintf(buf, "%u\n", actconfig->desc.bConfigurationValue);
}

ssize_t bConfigurationValue_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	usb_device *udev = udev_of(dev);
	int config, value;
	if (sscanf(buf, "%d", &config) != 1 || config < -1 || config > 255)
		return -EINVAL;
	usb_lock_device(udev);
	value = usb_set_configuration(udev, config);
	usb_unlock_device(udev);
	return value < 0 ? value : ssize_t(count);
}

ssize_t urbnum_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", __atomic_load_n(&udev_of(dev)->urbnum, __ATOMIC_RELAXED));
}

#define usb_descriptor_show_u16(field)                                                              \
	ssize_t field##_show(device *dev, device_attribute *, char *buf)                            \
	{                                                                                           \
		return sprintf(buf, "%04x\n", udev_of(dev)->descriptor.field.get());                \
	}
#define usb_descriptor_show_u8(field, format_string)                                                \
	ssize_t field##_show(device *dev, device_attribute *, char *buf)                            \
	{                                                                                           \
		return sprintf(buf, format_string, udev_of(dev)->descriptor.field);                 \
	}

usb_descriptor_show_u16(idVendor)
usb_descriptor_show_u16(idProduct)
usb_descriptor_show_u16(bcdDevice)
usb_descriptor_show_u8(bDeviceClass, "%02x\n")
usb_descriptor_show_u8(bDeviceSubClass, "%02x\n")
usb_descriptor_show_u8(bDeviceProtocol, "%02x\n")
usb_descriptor_show_u8(bNumConfigurations, "%d\n")
usb_descriptor_show_u8(bMaxPacketSize0, "%d\n")

ssize_t speed_show(device *dev, device_attribute *, char *buf)
{
	const char *speed;
	switch (udev_of(dev)->speed) {
	case USB_SPEED_LOW:
		speed = "1.5";
		break;
	case USB_SPEED_UNKNOWN:
	case USB_SPEED_FULL:
		speed = "12";
		break;
	case USB_SPEED_HIGH:
	case USB_SPEED_WIRELESS:
		speed = "480";
		break;
	case USB_SPEED_SUPER:
		speed = "5000";
		break;
	default:
		speed = "unknown";
	}
	return sprintf(buf, "%s\n", speed);
}

ssize_t busnum_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%d\n", udev_of(dev)->bus->busnum); }
ssize_t devnum_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%d\n", udev_of(dev)->devnum); }
ssize_t devpath_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%s\n", udev_of(dev)->devpath); }

ssize_t version_show(device *dev, device_attribute *, char *buf)
{
	u16 bcdUSB = udev_of(dev)->descriptor.bcdUSB.get();
	return sprintf(buf, "%2x.%02x\n", bcdUSB >> 8, bcdUSB & 0xff);
}

ssize_t maxchild_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%d\n", udev_of(dev)->maxchild); }
ssize_t quirks_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "0x%x\n", udev_of(dev)->quirks); }

ssize_t avoid_reset_quirk_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", !!(udev_of(dev)->quirks & USB_QUIRK_RESET_MORPHS));
}

ssize_t avoid_reset_quirk_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	usb_device *udev = udev_of(dev);
	int val;
	if (sscanf(buf, "%d", &val) != 1 || val < 0 || val > 1)
		return -EINVAL;
	guard<mutex_held> g(&udev->dev.mutex);
	if (val)
		udev->quirks |= USB_QUIRK_RESET_MORPHS;
	else
		udev->quirks &= ~USB_QUIRK_RESET_MORPHS;
	return ssize_t(count);
}

ssize_t authorized_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%u\n", udev_of(dev)->authorized); }

ssize_t authorized_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	usb_device *udev = udev_of(dev);
	unsigned val;
	if (sscanf(buf, "%u", &val) != 1)
		return -EINVAL;
	int result = val ? usb_authorize_device(udev) : usb_deauthorize_device(udev);
	return result < 0 ? result : ssize_t(count);
}

ssize_t remove_store(device *dev, device_attribute *, const char *, size_t count)
{
	usb_device *udev = udev_of(dev);
	int rc = 0;
	usb_lock_device(udev);
	if (udev->state != USB_STATE_NOTATTACHED) {
		usb_set_configuration(udev, -1);
		rc = usb_remove_device(udev);
	}
	usb_unlock_device(udev);
	return rc ? rc : ssize_t(count);
}

ssize_t removable_show(device *dev, device_attribute *, char *buf)
{
	const char *state;
	switch (udev_of(dev)->removable) {
	case USB_DEVICE_REMOVABLE:
		state = "removable";
		break;
	case USB_DEVICE_FIXED:
		state = "fixed";
		break;
	default:
		state = "unknown";
	}
	return sprintf(buf, "%s\n", state);
}

ssize_t ltm_capable_show(device *dev, device_attribute *, char *buf)
{
	usb_device *udev = udev_of(dev);
	bool capable = udev->speed == USB_SPEED_SUPER && udev->bos && udev->bos->ss_cap &&
		       (udev->bos->ss_cap->bmAttributes & USB_LTM_SUPPORT);
	return sprintf(buf, "%s\n", capable ? "yes" : "no");
}

#define RO(name) device_attribute dev_attr_##name = __ATTR(name, 0444, name##_show, nullptr)
#define RW(name) device_attribute dev_attr_##name = __ATTR(name, 0644, name##_show, name##_store)

RO(configuration);
RO(bNumInterfaces);
RW(bConfigurationValue);
RO(bmAttributes);
RO(bMaxPower);
RO(urbnum);
RO(idVendor);
RO(idProduct);
RO(bcdDevice);
RO(bDeviceClass);
RO(bDeviceSubClass);
RO(bDeviceProtocol);
RO(bNumConfigurations);
RO(bMaxPacketSize0);
RO(speed);
RO(busnum);
RO(devnum);
RO(devpath);
RO(version);
RO(maxchild);
RO(quirks);
RW(avoid_reset_quirk);
RW(authorized);
device_attribute dev_attr_remove = __ATTR(remove, 0200, nullptr, remove_store);
RO(removable);
RO(ltm_capable);

attribute *dev_attrs[] = {
	&dev_attr_configuration.attr,
	&dev_attr_bNumInterfaces.attr,
	&dev_attr_bConfigurationValue.attr,
	&dev_attr_bmAttributes.attr,
	&dev_attr_bMaxPower.attr,
	&dev_attr_urbnum.attr,
	&dev_attr_idVendor.attr,
	&dev_attr_idProduct.attr,
	&dev_attr_bcdDevice.attr,
	&dev_attr_bDeviceClass.attr,
	&dev_attr_bDeviceSubClass.attr,
	&dev_attr_bDeviceProtocol.attr,
	&dev_attr_bNumConfigurations.attr,
	&dev_attr_bMaxPacketSize0.attr,
	&dev_attr_speed.attr,
	&dev_attr_busnum.attr,
	&dev_attr_devnum.attr,
	&dev_attr_devpath.attr,
	&dev_attr_version.attr,
	&dev_attr_maxchild.attr,
	&dev_attr_quirks.attr,
	&dev_attr_avoid_reset_quirk.attr,
	&dev_attr_authorized.attr,
	&dev_attr_remove.attr,
	&dev_attr_removable.attr,
	&dev_attr_ltm_capable.attr,
	nullptr,
};
const attribute_group dev_attr_grp = { .attrs = dev_attrs };

/*
 * String group: a file only for a string the device has.
 */
#define usb_string_show(name)                                                                       \
	ssize_t name##_show(device *dev, device_attribute *, char *buf)                             \
	{                                                                                           \
		usb_device *udev = udev_of(dev);                                                    \
		guard<mutex_held> g(&udev->dev.mutex);                                              \
		return sprintf(buf, "%s\n", udev->name);                                            \
	}

usb_string_show(product)
usb_string_show(manufacturer)
usb_string_show(serial)

RO(product);
RO(manufacturer);
RO(serial);

attribute *dev_string_attrs[] = { &dev_attr_manufacturer.attr, &dev_attr_product.attr, &dev_attr_serial.attr,
				  nullptr };

u16 dev_string_attrs_are_visible(kobject *kobj, attribute *a, int)
{
	usb_device *udev = to_usb_device(kobj_to_dev(kobj));
	if (a == &dev_attr_manufacturer.attr)
		return udev->manufacturer ? a->mode : 0;
	if (a == &dev_attr_product.attr)
		return udev->product ? a->mode : 0;
	if (a == &dev_attr_serial.attr)
		return udev->serial ? a->mode : 0;
	return a->mode;
}

const attribute_group dev_string_attr_grp = { .is_visible = dev_string_attrs_are_visible, .attrs = dev_string_attrs };

/*
 * "descriptors": the device descriptor, then each configuration as read.
 * Under the device lock, as a reset or a de-authorization changes the
 * count and the buffers.
 */
constexpr u32 DESCRIPTORS_SIZE = 18 + 65535;

ssize_t read_descriptors(file *, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
	usb_device *udev = to_usb_device(kobj_to_dev(kobj));
	size_t nleft = count;
	guard<mutex_held> g(&udev->dev.mutex);
	for (int cfgno = -1; cfgno < udev->descriptor.bNumConfigurations && nleft > 0; ++cfgno) {
		const char *src;
		size_t srclen;
		if (cfgno < 0) {
			src = reinterpret_cast<const char *>(&udev->descriptor);
			srclen = sizeof(usb_device_descriptor);
		} else {
			if (!udev->rawdescriptors || !udev->rawdescriptors[cfgno])
				break;
			src = udev->rawdescriptors[cfgno];
			srclen = udev->config[cfgno].desc.wTotalLength.get();
		}
		if (off < loff_t(srclen)) {
			size_t n = min(nleft, srclen - size_t(off));
			memcpy(buf, src + off, n);
			nleft -= n;
			buf += n;
			off = 0;
		} else {
			off -= loff_t(srclen);
		}
	}
	return ssize_t(count - nleft);
}

bin_attr dev_bin_attr_descriptors = {
	.attr = { "descriptors", 0444 },
	.size = DESCRIPTORS_SIZE,
	.read = read_descriptors,
};

/*
 * Interface group, of the current setting.
 */
usb_interface_descriptor &cur_desc(device *dev) { return to_usb_interface(dev)->cur_altsetting->desc; }

#define usb_intf_attr(field, format_string)                                                         \
	ssize_t field##_show(device *dev, device_attribute *, char *buf)                            \
	{                                                                                           \
		return sprintf(buf, format_string, cur_desc(dev).field);                            \
	}                                                                                           \
	RO(field);

usb_intf_attr(bInterfaceNumber, "%02x\n")
usb_intf_attr(bAlternateSetting, "%2d\n")
usb_intf_attr(bNumEndpoints, "%02x\n")
usb_intf_attr(bInterfaceClass, "%02x\n")
usb_intf_attr(bInterfaceSubClass, "%02x\n")
usb_intf_attr(bInterfaceProtocol, "%02x\n")

ssize_t interface_show(device *dev, device_attribute *, char *buf)
{
	const char *string = __atomic_load_n(&to_usb_interface(dev)->cur_altsetting->string, __ATOMIC_RELAXED);
	if (!string)
		return 0;
	return sprintf(buf, "%s\n", string);
}
RO(interface);

ssize_t modalias_show(device *dev, device_attribute *, char *buf)
{
	usb_interface *intf = to_usb_interface(dev);
	const usb_device_descriptor &d = interface_to_usbdev(intf)->descriptor;
	const usb_interface_descriptor &alt = intf->cur_altsetting->desc;
	return sprintf(buf, "usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02Xin%02X\n", d.idVendor.get(),
		       d.idProduct.get(), d.bcdDevice.get(), d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol,
		       alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol, alt.bInterfaceNumber);
}
RO(modalias);

ssize_t supports_autosuspend_show(device *dev, device_attribute *, char *buf)
{
	guard<mutex_held> g(&dev->mutex);
	bool s = !dev->driver || to_usb_driver(dev->driver)->supports_autosuspend;
	return sprintf(buf, "%u\n", s);
}
RO(supports_autosuspend);

attribute *intf_attrs[] = {
	&dev_attr_bInterfaceNumber.attr,
	&dev_attr_bAlternateSetting.attr,
	&dev_attr_bNumEndpoints.attr,
	&dev_attr_bInterfaceClass.attr,
	&dev_attr_bInterfaceSubClass.attr,
	&dev_attr_bInterfaceProtocol.attr,
	&dev_attr_modalias.attr,
	&dev_attr_supports_autosuspend.attr,
	nullptr,
};
const attribute_group intf_attr_grp = { .attrs = intf_attrs };

/*
 * Association group: only for an interface that has an association descriptor.
 */
#define usb_intf_assoc_attr(field, format_string)                                                   \
	ssize_t iad_##field##_show(device *dev, device_attribute *, char *buf)                      \
	{                                                                                           \
		return sprintf(buf, format_string, to_usb_interface(dev)->intf_assoc->field);       \
	}                                                                                           \
	RO(iad_##field);

usb_intf_assoc_attr(bFirstInterface, "%02x\n")
usb_intf_assoc_attr(bInterfaceCount, "%02d\n")
usb_intf_assoc_attr(bFunctionClass, "%02x\n")
usb_intf_assoc_attr(bFunctionSubClass, "%02x\n")
usb_intf_assoc_attr(bFunctionProtocol, "%02x\n")

attribute *intf_assoc_attrs[] = {
	&dev_attr_iad_bFirstInterface.attr,
	&dev_attr_iad_bInterfaceCount.attr,
	&dev_attr_iad_bFunctionClass.attr,
	&dev_attr_iad_bFunctionSubClass.attr,
	&dev_attr_iad_bFunctionProtocol.attr,
	nullptr,
};

u16 intf_assoc_attrs_are_visible(kobject *kobj, attribute *a, int)
{
	return to_usb_interface(kobj_to_dev(kobj))->intf_assoc ? a->mode : 0;
}

const attribute_group intf_assoc_attr_grp = { .is_visible = intf_assoc_attrs_are_visible, .attrs = intf_assoc_attrs };

} // namespace

const attribute_group *usb_device_groups[] = { &dev_attr_grp, &dev_string_attr_grp, nullptr };
const attribute_group *usb_interface_groups[] = { &intf_attr_grp, &intf_assoc_attr_grp, nullptr };

int usb_create_sysfs_dev_files(usb_device *udev)
{
	int retval = device_create_bin_file(&udev->dev, &dev_bin_attr_descriptors);
	if (retval)
		usb_remove_sysfs_dev_files(udev);
	return retval;
}

void usb_remove_sysfs_dev_files(usb_device *udev) { device_remove_bin_file(&udev->dev, &dev_bin_attr_descriptors); }

void usb_create_sysfs_intf_files(usb_interface *intf)
{
	usb_device *udev = interface_to_usbdev(intf);
	usb_altsetting *alt = intf->cur_altsetting;
	if (intf->sysfs_files_created || intf->unregistering)
		return;
	if (!alt->string && !(udev->quirks & USB_QUIRK_CONFIG_INTF_STRINGS))
		alt->string = usb_cache_string(udev, alt->desc.iInterface);
	/* The interface works without its string's file. */
	if (alt->string)
		(void)device_create_file(&intf->dev, &dev_attr_interface);
	intf->sysfs_files_created = 1;
}

void usb_remove_sysfs_intf_files(usb_interface *intf)
{
	if (!intf->sysfs_files_created)
		return;
	device_remove_file(&intf->dev, &dev_attr_interface);
	intf->sysfs_files_created = 0;
}
