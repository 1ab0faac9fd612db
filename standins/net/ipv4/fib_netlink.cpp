/* Route messages, until routing netlink exists: there is no listener to tell of a route's change. */
#include <net/ip_fib.h>

void rtmsg_fib(int, __be32, fib_alias *, int, u32, const nl_info *, unsigned) {}
