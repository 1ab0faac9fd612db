/* Routing netlink, until it exists: its lock, and link messages that go nowhere. */
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>
#include <asm/traps.h>

DEFINE_MUTEX(rtnl_mutex);

void rtnl_lock() { mutex_lock(&rtnl_mutex); }
void __rtnl_unlock() { mutex_unlock(&rtnl_mutex); }
/* Devices unregistered under the lock reach their end only here. */
void rtnl_unlock() { netdev_run_todo(); }
int rtnl_trylock() { return mutex_trylock(&rtnl_mutex); }
bool rtnl_is_locked() { return mutex_is_locked(&rtnl_mutex); }

void rtnl_assert_failed(const char *file, int line)
{
	pr_err("RTNL: assertion failed at %s (%d)\n", file, line);
	dump_stack();
}

void rtmsg_ifinfo(int, net_device *, unsigned int) {}
void rtnetlink_init() {}
