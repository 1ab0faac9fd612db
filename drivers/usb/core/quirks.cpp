/*
 * Quirks of USB devices: the bits of every table entry that matches a
 * device are or-ed into its quirks word, the device table's once the
 * device is addressed, the interface table's once its configurations
 * are read (an interface entry needs the first setting of some interface
 * in some configuration to match).
 */
#include <qarno/usb/quirks.h>
#include "usb.h"

namespace {

constexpr u16 MATCH_DEVICE = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT;
// Any of these bits in an entry makes __usb_detect_quirks search the interfaces as well as the
// device.
constexpr u16 MATCH_INT_INFO =
	USB_DEVICE_ID_MATCH_INT_CLASS | USB_DEVICE_ID_MATCH_INT_SUBCLASS | USB_DEVICE_ID_MATCH_INT_PROTOCOL;

// Builds an entry that compares vendor and product alone, so it applies to every release of the
// device. The quirk bits travel in driver_info.
constexpr usb_device_id quirk_device(u16 vendor, u16 product, u32 quirks)
{
	usb_device_id id = {};
	id.match_flags = MATCH_DEVICE;
	id.idVendor = vendor;
	id.idProduct = product;
	id.driver_info = quirks;
	return id;
}

// The empty last entry ends the search through its zero match_flags, so new entries must go above
// it. Order does not matter, because the search does not stop at a match.
constexpr usb_device_id usb_quirk_list[] = {
	quirk_device(0x0204, 0x6025, USB_QUIRK_RESET_RESUME),
	quirk_device(0x03f0, 0x0701, USB_QUIRK_STRING_FETCH_255),
	quirk_device(0x041e, 0x3020, USB_QUIRK_RESET_RESUME),
	quirk_device(0x045e, 0x0770, USB_QUIRK_RESET_RESUME),
	quirk_device(0x046d, 0x08c1, USB_QUIRK_RESET_RESUME),
	quirk_device(0x046d, 0x08c2, USB_QUIRK_RESET_RESUME),
	quirk_device(0x046d, 0x08c3, USB_QUIRK_RESET_RESUME),
	quirk_device(0x046d, 0x08c5, USB_QUIRK_RESET_RESUME),
	quirk_device(0x046d, 0x08c6, USB_QUIRK_RESET_RESUME),
	quirk_device(0x046d, 0x08c7, USB_QUIRK_RESET_RESUME),
	quirk_device(0x046d, 0xc122, USB_QUIRK_DELAY_INIT),
	quirk_device(0x0471, 0x0155, USB_QUIRK_RESET_RESUME),
	quirk_device(0x04b4, 0x0526, USB_QUIRK_CONFIG_INTF_STRINGS),
	quirk_device(0x04d8, 0x000c, USB_QUIRK_CONFIG_INTF_STRINGS),
	quirk_device(0x04e8, 0x6601, USB_QUIRK_CONFIG_INTF_STRINGS),
	quirk_device(0x0582, 0x0007, USB_QUIRK_RESET_RESUME),
	quirk_device(0x0582, 0x0027, USB_QUIRK_RESET_RESUME),
	quirk_device(0x058f, 0x9254, USB_QUIRK_RESET_RESUME),
	quirk_device(0x05ac, 0x021a, USB_QUIRK_RESET_RESUME),
	quirk_device(0x0638, 0x0a13, USB_QUIRK_STRING_FETCH_255),
	quirk_device(0x06a3, 0x0006, USB_QUIRK_CONFIG_INTF_STRINGS),
	quirk_device(0x06f8, 0x0804, USB_QUIRK_RESET_RESUME),
	quirk_device(0x06f8, 0x3005, USB_QUIRK_RESET_RESUME),
	quirk_device(0x0763, 0x0192, USB_QUIRK_RESET_RESUME),
	quirk_device(0x08ec, 0x1000, USB_QUIRK_RESET_RESUME),
	quirk_device(0x0926, 0x3333, USB_QUIRK_CONFIG_INTF_STRINGS),
	quirk_device(0x0971, 0x2000, USB_QUIRK_NO_SET_INTF),
	quirk_device(0x0a5c, 0x2021, USB_QUIRK_RESET_RESUME),
	quirk_device(0x10d6, 0x2200, USB_QUIRK_STRING_FETCH_255),
	quirk_device(0x1516, 0x8628, USB_QUIRK_RESET_RESUME),
	quirk_device(0x1908, 0x1315, USB_QUIRK_HONOR_BNUMINTERFACES),
	quirk_device(0x8086, 0xf1a5, USB_QUIRK_RESET_RESUME),
	{},
};

/* Video-class interfaces of one vendor's cameras. */
constexpr usb_device_id usb_interface_quirk_list[] = {
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | MATCH_INT_INFO,
	  .idVendor = 0x046d,
	  .bInterfaceClass = 0x0e,
	  .bInterfaceSubClass = 1,
	  .bInterfaceProtocol = 0,
	  .driver_info = USB_QUIRK_RESET_RESUME },
	{},
};

// Looks through all configurations, not just the active one, and reads their interface caches, so
// it must not run before those have been filled in.
bool usb_match_any_interface(usb_device *udev, const usb_device_id *id)
{
	for (unsigned i = 0; i < udev->descriptor.bNumConfigurations; ++i) {
		usb_configuration *cfg = &udev->config[i];
		for (unsigned j = 0; j < cfg->desc.bNumInterfaces; ++j) {
			usb_intf_cache *cache = cfg->intf_cache[j];
			// An interface without settings has no first setting to compare and is passed over.
			if (cache->num_altsetting == 0)
				continue;
			if (usb_match_one_id_intf(udev, &cache->altsetting[0], id))
				return true;
		}
	}
	return false;
}

u32 __usb_detect_quirks(usb_device *udev, const usb_device_id *id)
{
	u32 quirks = 0;
	for (; id->match_flags; id++) {
		if (!usb_match_device(udev, id))
			continue;
		// The device part has matched by now. An entry that also names interface fields needs a
		// matching interface too, so the camera entry gives nothing for a device of that vendor
		// without a video interface.
		if ((id->match_flags & MATCH_INT_INFO) && !usb_match_any_interface(udev, id))
			continue;
		quirks |= u32(id->driver_info);
	}
	return quirks;
}

} // namespace

void usb_detect_quirks(usb_device *udev)
{
	// This assigns the word, whereas usb_detect_interface_quirks adds to it. Run after the
	// interface search, it would wipe out the bits found there.
	udev->quirks = __usb_detect_quirks(udev, usb_quirk_list);
	// No entry in the device table carries USB_QUIRK_RESET_MORPHS at present, so persist_enabled
	// gets set for each device that comes through here. Adding the bit to an entry leaves the
	// field as it was.
	if (!(udev->quirks & USB_QUIRK_RESET_MORPHS))
		udev->persist_enabled = 1;
}

// Must follow usb_detect_quirks, whose bits it keeps. persist_enabled is not looked at again, so a
// USB_QUIRK_RESET_MORPHS in the interface table would not affect it.
void usb_detect_interface_quirks(usb_device *udev) { udev->quirks |= __usb_detect_quirks(udev, usb_interface_quirk_list); }
