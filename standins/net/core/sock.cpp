/* The socket layer, until it exists: no socket may use the emergency reserves, and every socket is the initial namespace's. */
#include <net/net_namespace.h>
#include <net/sock.h>

constinit int memalloc_socks;

net *sock_net(const sock *) { return &init_net; }
