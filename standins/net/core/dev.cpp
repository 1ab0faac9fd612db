/* Network interfaces, until the network core exists: there are none. */
#include <qarno/netdevice.h>

net_device *dev_get_by_index(net *, int) { return nullptr; }
void dev_put(net_device *) {}
/* No device is ever unregistered. */
void netdev_run_todo() { __rtnl_unlock(); }
