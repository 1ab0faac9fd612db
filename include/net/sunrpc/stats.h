/*
 * RPC statistics (net/sunrpc/stats.cpp): per program, per client and
 * procedure, and the /proc/net/rpc files that show them.
 *
 * Counters are plain increments from task steps; readers take no lock.
 */
#pragma once

#include <qarno/types.h>

struct file_operations;
struct net;
struct proc_dir_entry;
struct rpc_clnt;
struct rpc_program_record;
struct rpc_task;
struct seq_file;
struct svc_program_record;

struct rpc_program_stats {
	const rpc_program_record *program;
	unsigned int netcnt, netudpcnt, nettcpcnt, nettcpconn; /* not advanced by the client */
	unsigned int netreconn;
	unsigned int rpccnt, rpcretrans, rpcauthrefresh, rpcgarbage;
};

struct rpc_iostats {
	unsigned long om_ops, om_ntrans, om_timeouts;
	u64 om_bytes_sent, om_bytes_recv;
	u64 om_queue, om_rtt, om_execute; /* ns */
};

struct svc_program_stats {
	svc_program_record *program;
	unsigned int netcnt, netudpcnt, nettcpcnt, nettcpconn;
	unsigned int rpccnt, rpcbadfmt, rpcbadauth, rpcbadclnt;
};

rpc_iostats *rpc_alloc_iostats(rpc_clnt *clnt); /* zeroed, one per procedure; or null */
void rpc_free_iostats(rpc_iostats *stats);
void rpc_count_iostats(const rpc_task *task, rpc_iostats *stats);
void rpc_print_iostats(seq_file *seq, rpc_clnt *clnt);

proc_dir_entry *rpc_proc_register(net *net, rpc_program_stats *statp);
void rpc_proc_unregister(net *net, const char *name);
proc_dir_entry *svc_proc_register(net *net, svc_program_stats *statp, const file_operations *fops);
void svc_proc_unregister(net *net, const char *name);
void svc_seq_show(seq_file *seq, const svc_program_stats *statp);
int rpc_proc_init(net *net);
void rpc_proc_exit(net *net);
