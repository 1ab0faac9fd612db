/*
 * The wireless-extensions layer, as the network core's /proc/net files
 * reach it (net/wireless/wext-proc.cpp).
 */
#pragma once

struct net;

/* Adds /proc/net/wireless to the namespace; 0 or -ENOMEM. */
int wext_proc_init(net *ns);
void wext_proc_exit(net *ns);
