/* The socket layer, until it exists: no socket may use the emergency reserves. */
#include <net/sock.h>

constinit int memalloc_socks;
