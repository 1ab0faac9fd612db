/*
 * RPC statistics: the per-procedure accounting of a client, the RPC block
 * of the NFS mount statistics, and /proc/net/rpc with one file per
 * registered program. Counters are plain increments; readers take no lock
 * and may see values mid-update.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktime.h>
#include <qarno/math64.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>

// The directory is kept per network namespace, so registering or removing an entry touches only
// the namespace passed in.
static proc_dir_entry *rpc_dir(net *net) { return sunrpc_net_of(net)->proc_net_rpc; }

// The statistics pointer comes from the proc entry by way of rpc_proc_open, and the procedure
// counts are reached through its program record. One line per version follows the two summary
// lines.
static int rpc_proc_show(seq_file *seq, void *)
{
	const rpc_program_stats *statp = static_cast<const rpc_program_stats *>(seq->private_data);
	const rpc_program_record *prog = statp->program;
	seq_printf(seq, "net %u %u %u %u\n", statp->netcnt, statp->netudpcnt, statp->nettcpcnt, statp->nettcpconn);
	seq_printf(seq, "rpc %u %u %u\n", statp->rpccnt, statp->rpcretrans, statp->rpcauthrefresh);
	for (unsigned int i = 0; i < prog->nrvers; i++) {
		const rpc_version_record *vers = prog->version[i];
		// The version table may have holes, and a missing version prints no line at all.
		if (!vers)
			continue;
		seq_printf(seq, "proc%u %u", vers->number, vers->nrprocs);
		for (unsigned int j = 0; j < vers->nrprocs; j++)
			seq_printf(seq, " %u", vers->procs[j].p_count);
		seq_putc(seq, '\n');
	}
	return 0;
}

static int rpc_proc_open(inode *inode, file *f) { return single_open(f, rpc_proc_show, PDE(inode)->data); }
static constexpr file_operations rpc_proc_fops = single_file_operations(rpc_proc_open);

// Differs from rpc_proc_show in that the version printed is the index into pg_vers, not a number
// stored in the record. A version must therefore sit at the index equal to its number.
void svc_seq_show(seq_file *seq, const svc_program_stats *statp)
{
	const svc_program_record *prog = statp->program;
	seq_printf(seq, "net %u %u %u %u\n", statp->netcnt, statp->netudpcnt, statp->nettcpcnt, statp->nettcpconn);
	// The second figure is the sum of the three that follow it: 2 bad formats, 1 bad
	// authentication and 0 bad clients print as "3 2 1 0" after the call count.
	seq_printf(seq, "rpc %u %u %u %u %u\n", statp->rpccnt, statp->rpcbadfmt + statp->rpcbadauth + statp->rpcbadclnt,
		   statp->rpcbadfmt, statp->rpcbadauth, statp->rpcbadclnt);
	for (unsigned int i = 0; i < prog->pg_nvers; i++) {
		const svc_version_record *vers = prog->pg_vers[i];
		if (!vers || !vers->vs_proc)
			continue;
		seq_printf(seq, "proc%d %u", i, vers->vs_nproc);
		for (unsigned int j = 0; j < vers->vs_nproc; j++)
			seq_printf(seq, " %u", vers->vs_proc[j].pc_count);
		seq_putc(seq, '\n');
	}
}

// The entry keeps statp itself, and rpc_proc_show reads through it, so the statistics and their
// program must stay valid until rpc_proc_unregister. rpc_proc_init must already have made the
// directory for this namespace.
proc_dir_entry *rpc_proc_register(net *net, rpc_program_stats *statp)
{
	return proc_create_data(statp->program->name, 0, rpc_dir(net), &rpc_proc_fops, statp);
}

void rpc_proc_unregister(net *net, const char *name) { remove_proc_entry(name, rpc_dir(net)); }

// The caller brings its own file operations here; statp is attached to the entry as its data and
// has to outlive it.
proc_dir_entry *svc_proc_register(net *net, svc_program_stats *statp, const file_operations *fops)
{
	return proc_create_data(statp->program->pg_name, 0, rpc_dir(net), fops, statp);
}

void svc_proc_unregister(net *net, const char *name) { remove_proc_entry(name, rpc_dir(net)); }

// Runs first in sunrpc_init_net, and its counterpart rpc_proc_exit runs last on the way out.
// Returns -ENOMEM if the directory cannot be made.
int rpc_proc_init(net *net)
{
	sunrpc_net *sn = sunrpc_net_of(net);
	sn->proc_net_rpc = proc_mkdir("rpc", net->proc_net);
	return sn->proc_net_rpc ? 0 : -ENOMEM;
}

void rpc_proc_exit(net *net)
{
	remove_proc_entry("rpc", net->proc_net);
	sunrpc_net_of(net)->proc_net_rpc = nullptr;
}

/* ---- per-procedure statistics ---- */

rpc_iostats *rpc_alloc_iostats(rpc_clnt *clnt)
{
	// Keeps the product below within 0x7fffffff bytes, so that a huge cl_maxproc can neither wrap
	// the size nor ask for an absurd block. The caller sees the same null as for a failed
	// allocation.
	if (clnt->cl_maxproc > 0x7fffffffu / sizeof(rpc_iostats))
		return nullptr;
	// One slot per procedure, zeroed because the counters are only ever added to.
	return static_cast<rpc_iostats *>(kmalloc(clnt->cl_maxproc * sizeof(rpc_iostats), GFP_KERNEL | __GFP_ZERO));
}

void rpc_free_iostats(rpc_iostats *stats) { kfree(stats); }

// Adds one finished task to the slot of its procedure. A client without statistics, or a task that
// has no request, is skipped.
void rpc_count_iostats(const rpc_task *task, rpc_iostats *stats)
{
	const rpc_rqst *req = task->tk_rqstp;
	if (!stats || !req)
		return;
	// p_statidx is not checked here: it must be below the cl_maxproc with which the array was
	// allocated.
	rpc_iostats *op = &stats[task->tk_msg.rpc_proc->p_statidx];
	u64 now = ktime_to_ns(ktime_get());
	op->om_ops++;
	op->om_ntrans += req->rq_ntrans;
	op->om_timeouts += task->tk_timeouts;
	op->om_bytes_sent += req->rq_xmit_bytes_sent;
	op->om_bytes_recv += req->rq_reply_bytes_recvd;
	/* a request that never reached the wire has no transmit time: it queued for none */
	if (req->rq_xtime)
		op->om_queue += req->rq_xtime - task->tk_start;
	op->om_rtt += req->rq_rtt;
	// Execution time spans from the task's start to this call, so the call belongs at the task's
	// end. Times are summed in nanoseconds and converted only when printed.
	op->om_execute += now - task->tk_start;
}

// Rounds down: 2999999 ns gives 2 ms. Because whole sums are converted, the fraction is lost once
// per total and not once per operation.
static u64 ns_to_ms(u64 ns) { return div_u64(ns, 1000000); }

void rpc_print_iostats(seq_file *seq, rpc_clnt *clnt)
{
	const rpc_iostats *stats = clnt->cl_metrics;
	if (!stats)
		return;
	seq_printf(seq, "\tRPC iostats version: %s  ", "1.0");
	seq_printf(seq, "p/v: %u/%u (%s)\n", clnt->cl_prog, clnt->cl_vers, clnt->cl_protname);
	rpc_xprt *xprt = clnt->cl_xprt;
	if (xprt && xprt->ops->print_stats)
		xprt->ops->print_stats(xprt, seq);
	seq_printf(seq, "\tper-op statistics\n");
	for (u32 op = 0; op < clnt->cl_maxproc; op++) {
		const rpc_iostats *m = &stats[op];
		// A slot without a name still gets its line, so the output has cl_maxproc lines: slot 0 is
		// labelled NULL, and a nameless slot 3 is labelled 3.
		const char *name = clnt->cl_procinfo[op].p_name;
		if (name)
			seq_printf(seq, "\t%12s: ", name);
		else if (op == 0)
			seq_printf(seq, "\t        NULL: ");
		else
			seq_printf(seq, "\t%12u: ", op);
		seq_printf(seq, "%lu %lu %lu %llu %llu %llu %llu %llu\n", m->om_ops, m->om_ntrans, m->om_timeouts,
			   m->om_bytes_sent, m->om_bytes_recv, ns_to_ms(m->om_queue), ns_to_ms(m->om_rtt),
			   ns_to_ms(m->om_execute));
	}
}
