/*
 * RPC subsystem start and stop (net/sunrpc/sunrpc_init.cpp): init_sunrpc
 * runs at the fs level, after FS-Cache, before the NFS client.
 */
#pragma once

int init_sunrpc();
void cleanup_sunrpc();
