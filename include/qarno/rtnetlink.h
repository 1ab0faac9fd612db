/*
 * The configuration lock of the network core (a sleeping mutex) and the
 * link messages of routing netlink (net/core/rtnetlink.cpp).
 */
#pragma once

#include <qarno/bug.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/types.h>

struct net_device;

extern mutex rtnl_mutex;

void rtnl_lock();
/* Drops the lock, then finishes the devices whose unregistration is pending (netdev_run_todo). */
void rtnl_unlock();
/* Drops the lock and nothing more: the end of netdev_run_todo. */
void __rtnl_unlock();
/* 1 when taken, 0 when busy. */
int rtnl_trylock();
bool rtnl_is_locked();

void rtnl_assert_failed(const char *file, int line);
/* Routing netlink's start, from netlink's. */
void rtnetlink_init();
/* A message and a stack trace when the caller does not hold the lock; the caller goes on. */
#define ASSERT_RTNL()                                        \
	do {                                                 \
		if (!rtnl_is_locked())                       \
			rtnl_assert_failed(__FILE__, __LINE__); \
	} while (0)
/* The same, naming a fixed report place (a path as WARN_SITE takes it) and line. */
#define ASSERT_RTNL_AT(path, line)                                   \
	do {                                                         \
		if (!rtnl_is_locked())                               \
			rtnl_assert_failed(WARN_SITE(path), line);   \
	} while (0)

/* Link message types. */
constexpr int RTM_NEWLINK = 16;
constexpr int RTM_NEWADDR = 20;
constexpr int RTM_DELADDR = 21;
constexpr int RTM_NEWNEIGH = 28;
constexpr int RTM_DELNEIGH = 29;
constexpr int RTM_DELLINK = 17;

/* Tells listeners of a link's change (change: the flags that changed, ~0 for all). */
void rtmsg_ifinfo(int type, net_device *dev, unsigned int change);
