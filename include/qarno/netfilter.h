/*
 * The packet-filter hook core. It is not built yet
 * (standins/net/netfilter/core.cpp): no hook exists.
 */
#pragma once

/* Start-up, from sock_init. */
void netfilter_init();
