/* The routing-netlink stand-in, recording: see rtnetlink.h. */
#include <qarno/rtnetlink.h>
#include "rtnetlink.h"

/* The lock is the product's; only the link messages are kept. */
#define rtmsg_ifinfo rtmsg_ifinfo_product
#include "../../../../standins/net/core/rtnetlink.cpp"
#undef rtmsg_ifinfo

constinit rtmsg_record rtmsg_seen;

void rtmsg_ifinfo(int type, net_device *dev, unsigned int change)
{
	if (type == RTM_NEWLINK)
		rtmsg_seen.newlink++;
	else if (type == RTM_DELLINK)
		rtmsg_seen.dellink++;
	rtmsg_seen.last_dev = dev;
	rtmsg_seen.last_change = change;
}
