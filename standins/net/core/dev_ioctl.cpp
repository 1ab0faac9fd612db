/* Interface ioctls, until they exist: no request is known. */
#include <qarno/errno.h>
#include <qarno/netdevice.h>

int dev_ioctl(net *, unsigned int, void *) { return -ENOTTY; }
