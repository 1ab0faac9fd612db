/* The address-configuration stand-in of the tests: address messages are counted (devinet_config.h). */
#include "devinet_config.h"

#include <net/inetdevice.h>
#include <qarno/rtnetlink.h>

// Counts address messages by type and keeps the latest address of each; other events leave the
// record untouched. Flags are kept for additions alone, and the sysctl and init functions do
// nothing.
rtmsg_ifa_record rtmsg_ifa_seen;

void rtmsg_ifa(int event, in_ifaddr *ifa, nlmsg_header *, u32)
{
	if (event == RTM_NEWADDR) {
		rtmsg_ifa_seen.newaddr++;
		rtmsg_ifa_seen.last_new = ifa->ifa_local;
		rtmsg_ifa_seen.last_new_flags = ifa->ifa_flags;
	} else if (event == RTM_DELADDR) {
		rtmsg_ifa_seen.deladdr++;
		rtmsg_ifa_seen.last_del = ifa->ifa_local;
	}
}
void devinet_sysctl_register(in_device *) {}
void devinet_sysctl_unregister(in_device *) {}
void devinet_config_init() {}
