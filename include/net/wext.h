/*
 * The wireless-extensions layer, as the network core's /proc/net files
 * reach it. Wireless configuration is not built yet
 * (standins/net/wireless/wext-proc.cpp): it adds no file.
 */
#pragma once

struct net;

/* Adds /proc/net/wireless to the namespace; 0 or -ENOMEM. */
int wext_proc_init(net *ns);
void wext_proc_exit(net *ns);
