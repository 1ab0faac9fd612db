/*
 * Quirk bits of a USB device (usb_device.quirks), set from the quirk table
 * at enumeration.
 */
#pragma once

/* Strings are read by their 2-byte header first, never at 255 bytes. */
constexpr unsigned USB_QUIRK_STRING_FETCH_255 = 0x00000001;
/* Reset on resume (no effect here: nothing suspends). */
constexpr unsigned USB_QUIRK_RESET_RESUME = 0x00000002;
/* SET_INTERFACE is never sent; it counts as stalled. */
constexpr unsigned USB_QUIRK_NO_SET_INTF = 0x00000004;
/* Configuration and interface strings are not read. */
constexpr unsigned USB_QUIRK_CONFIG_INTF_STRINGS = 0x00000008;
/* The device changes on reset: no persist. */
constexpr unsigned USB_QUIRK_RESET_MORPHS = 0x00000010;
/* Interface descriptors beyond bNumInterfaces are ignored. */
constexpr unsigned USB_QUIRK_HONOR_BNUMINTERFACES = 0x00000020;
/* A second's pause after addressing, before the configurations are read. */
constexpr unsigned USB_QUIRK_DELAY_INIT = 0x00000040;
