/* Lifetime arithmetic of the address code. */
#pragma once

#include <net/inetdevice.h>
#include <qarno/workqueue.h>

/* The address-lifetime check: first run at start-up, then at least every two minutes. */
extern delayed_work check_lifetime_work;

/* Seconds of a lifetime, cut so that their jiffies fit a signed word; ~0UL for infinite. */
inline unsigned long addrconf_timeout_fixup(u32 timeout, unsigned unit)
{
	if (timeout == 0xFFFFFFFF)
		return ~0UL;
	if (0xfffffffe > 0x7FFFFFFF / unit && timeout > 0x7FFFFFFF / unit)
		return 0x7FFFFFFF / unit;
	return timeout;
}
inline bool addrconf_finite_timeout(unsigned long timeout) { return ~timeout != 0; }
