/*
 * A user of the uevent group for the tests: a netlink socket of the
 * kernel-object-event protocol subscribed to group 1 while listening.
 * received() drains what arrived and counts every message since boot;
 * last() is the latest one (its first 512 bytes), with its sender's port
 * and destination group as netlink delivered them.
 */
#pragma once

#include <qarno/types.h>

struct sock;

namespace uevents {

struct message {
	unsigned char data[512];
	unsigned int len;
	u32 portid;
	u32 group;
};

void listen(bool on);
int received();
const message &last();
/* The listening socket's sock, or null. */
sock *listener();

} // namespace uevents
