/* Interface addresses, until they exist: no device carries IPv4 state, and every setting is 0. */
#include <net/inetdevice.h>

ipv4_devconf ipv4_devconf_all;
