/*
 * The RPC layer's data per network namespace (net/sunrpc/sunrpc_init.cpp
 * registers it; each field's owner fills its own).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>

struct cache_detail;
struct net;
struct proc_dir_entry;
struct rpc_clnt;
struct super_block;

struct sunrpc_net {
	proc_dir_entry *proc_net_rpc;   /* /proc/net/rpc */
	cache_detail *ip_map_cache;     /* "auth.unix.ip" */
	cache_detail *unix_gid_cache;   /* "auth.unix.gid" */
	cache_detail *rsc_cache, *rsi_cache; /* RPCSEC_GSS server caches */
	super_block *pipefs_sb;         /* [pipefs_sb_lock] rpc_pipefs, or null */
	mutex pipefs_sb_lock;
	list_head all_clients;          /* [B] bottom halves off */
	rpc_clnt *rpcb_local_clnt;      /* [rpcb_create_local_mutex] version 2 */
	rpc_clnt *rpcb_local_clnt4;     /* version 4, or null */
	unsigned int rpcb_users;
	mutex rpcb_create_local_mutex;
};

extern int sunrpc_net_id;
sunrpc_net *sunrpc_net_of(const net *net);
