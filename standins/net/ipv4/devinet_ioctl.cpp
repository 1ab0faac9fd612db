/* No interface address ioctl yet: the socket layer hands the command on to the device ioctls. */
#include <net/inetdevice.h>
#include <qarno/errno.h>

int devinet_ioctl(net *, unsigned int, void *) { return -ENOIOCTLCMD; }
