/* Wireless-extension requests, until wireless configuration exists: no device answers them. */
#include <qarno/errno.h>
#include <qarno/if.h>

int wext_handle_ioctl(net *, ifreq *, unsigned int, void *) { return -ENOTTY; }
