/*
 * Wireless-extensions events the core sends, until the wireless-extensions
 * records are in the tree: they send nothing yet.
 */
#pragma once

#include <qarno/types.h>

struct net_device;

inline void WEXT_PENDING_scan_event(net_device *) {}
inline void WEXT_PENDING_ap_event(net_device *, const u8 *) {}
inline void WEXT_PENDING_ie_event(net_device *, unsigned int, const u8 *, size_t) {}
constexpr unsigned int IWEVASSOCREQIE = 0x8c07, IWEVASSOCRESPIE = 0x8c08;
inline void WEXT_PENDING_custom_event(net_device *, const char *) {}
