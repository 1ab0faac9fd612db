/* Sockets, as far as memory management reads them. */
#pragma once

/* Sockets allowed to use the emergency memory reserves; while non-zero the slab tags reserve objects. */
extern int memalloc_socks;

struct net;
struct sock;
/* The namespace a socket belongs to. */
net *sock_net(const sock *sk);
