/*
 * Address configuration interfaces, until routing netlink and the
 * interface ioctls exist: address messages go nowhere, devices get no
 * "conf" directory, and nothing registers at start-up.
 */
#include <net/inetdevice.h>

void rtmsg_ifa(int, in_ifaddr *, nlmsg_header *, u32) {}
void devinet_sysctl_register(in_device *) {}
void devinet_sysctl_unregister(in_device *) {}
void devinet_config_init() {}
