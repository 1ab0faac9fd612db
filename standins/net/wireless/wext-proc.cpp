/* Wireless statistics in /proc/net, until wireless configuration exists: there is no wireless device, so no file. */
#include <net/wext.h>

int wext_proc_init(net *) { return 0; }
void wext_proc_exit(net *) {}
