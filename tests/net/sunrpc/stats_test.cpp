/*
 * RPC statistics texts, byte for byte: a client program's and a served
 * program's /proc/net/rpc file, and a client's block of the mount
 * statistics after one accounted request.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/xprt.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/ktime.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"

namespace {

// Indexed by procedure number. Being static, the counters start at 0, so only those the test sets
// are non-zero in the file.
rpc_procedure v2procs[4], v3procs[4], v4procs[4];
const rpc_version_record v2 = { 2, 4, v2procs }, v3 = { 3, 4, v3procs }, v4 = { 4, 4, v4procs };
// Indexed by version number. The null slots 0 and 1 give no line, which is why the text starts at
// proc2.
const rpc_version_record *versions[] = { nullptr, nullptr, &v2, &v3, &v4 };
rpc_program_stats prog_stats;
const rpc_program_record prog = { "rpcbindt", 100000, 5, versions, &prog_stats, nullptr };

char text[2048];

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, sunrpc_stats, a_client_program_file)
{
	// 99 and 98 sit in fields the file does not show, so a value printed from the wrong field
	// would stand out.
	prog_stats = { &prog, 1, 2, 3, 4, 99, 5, 6, 7, 98 };
	// After the procedure count, the columns follow the procedure number: index 3 is the last of
	// the four, as in "proc3 4 0 0 0 9".
	v3procs[3].p_count = 9;
	v4procs[1].p_count = 11;
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	KT_ASSERT_NOT_NULL(sunrpc_net_of(&init_net)->proc_net_rpc);
	KT_ASSERT_NOT_NULL(rpc_proc_register(&init_net, &prog_stats));
	long n = proct::read_file("/proc/net/rpc/rpcbindt", text, sizeof(text));
	KT_EXPECT_STREQ(text, "net 1 2 3 4\n"
			      "rpc 5 6 7\n"
			      "proc2 4 0 0 0 0\n"
			      "proc3 4 0 0 0 9\n"
			      "proc4 4 0 11 0 0\n");
	// The length must match too, which rules out bytes after the text's end.
	KT_EXPECT_EQ(n, (long)strlen(text));
	rpc_proc_unregister(&init_net, "rpcbindt");
	KT_EXPECT_LT(proct::read_file("/proc/net/rpc/rpcbindt", text, sizeof(text)), 0l);
}

namespace {

svc_procedure_record sprocs[2];
// sv3_no_table claims 4 procedures but has no table. It must be passed over, so the expected text
// has no proc3 line.
svc_version_record sv1 = { 1, 2, sprocs, 0, 0, nullptr }, sv3_no_table = { 3, 4, nullptr, 0, 0, nullptr };
svc_version_record *svers[] = { nullptr, &sv1, nullptr, &sv3_no_table };
svc_program_stats sstats;
svc_program_record sprog = { nullptr, 100099, 1, 3, 4, svers, "svct", "svct", &sstats, nullptr };

int svc_show(seq_file *seq, void *)
{
	svc_seq_show(seq, static_cast<svc_program_stats *>(seq->private_data));
	return 0;
}
// PDE(inode)->data is the sstats pointer given to svc_proc_register. single_open passes it on, and
// svc_show finds it in private_data.
int svc_open(inode *inode, file *f) { return single_open(f, svc_show, PDE(inode)->data); }
constexpr file_operations svc_fops = single_file_operations(svc_open);

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, sunrpc_stats, a_served_program_file)
{
	// The second number of the rpc line is no field of its own but the sum of the last three: 1 +
	// 2 + 3 = 6.
	sstats = { &sprog, 1, 2, 3, 4, 10, 1, 2, 3 };
	sprocs[1].pc_count = 7;
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	KT_ASSERT_NOT_NULL(svc_proc_register(&init_net, &sstats, &svc_fops));
	proct::read_file("/proc/net/rpc/svct", text, sizeof(text));
	KT_EXPECT_STREQ(text, "net 1 2 3 4\n"
			      "rpc 10 6 1 2 3\n"
			      "proc1 2 0 7\n");
	svc_proc_unregister(&init_net, "svct");
}

namespace {

// A recognisable line, to show that the transport's own statistics come between the header and the
// per-op rows.
void fake_stats(rpc_xprt *, seq_file *seq) { seq_puts(seq, "\txprt:\tfake\n"); }
const rpc_xprt_ops fake_ops = { .print_stats = fake_stats };

rpc_procedure nfs_like[22];
// Both ends are null on purpose: row 0 is then printed as NULL, and row 21 by its number.
const char *const names[22] = { nullptr, "GETATTR", "SETATTR", "LOOKUP", "ACCESS", "READLINK", "READ", "WRITE",
				"CREATE", "MKDIR", "SYMLINK", "MKNOD", "REMOVE", "RMDIR", "RENAME", "LINK",
				"READDIR", "READDIRPLUS", "FSSTAT", "FSINFO", "PATHCONF", nullptr };

} // namespace

KTEST(sunrpc_stats, a_client_block_of_22_procedures)
{
	static rpc_xprt xprt;
	static rpc_clnt clnt;
	static rpc_rqst req;
	static rpc_task task;
	static char buf[4096];
	xprt.ops = &fake_ops;
	for (int i = 0; i < 22; i++)
		nfs_like[i] = { (u32)i, nullptr, nullptr, 1, 1, 0, 0, (u32)i, names[i] };
	clnt.cl_xprt = &xprt;
	clnt.cl_procinfo = nfs_like;
	clnt.cl_maxproc = 22;
	clnt.cl_prog = 100003;
	clnt.cl_vers = 3;
	clnt.cl_protname = "nfs";
	// Comes after cl_maxproc is set, since the array needs a row for each procedure.
	clnt.cl_metrics = rpc_alloc_iostats(&clnt);
	KT_ASSERT_NOT_NULL(clnt.cl_metrics);

	/* Sent three times, one major timeout, queued 2 ms, 3 ms round trip, 7 ms in all. */
	u64 now = ktime_to_ns(ktime_get());
	task.tk_rqstp = &req;
	task.tk_msg.rpc_proc = &nfs_like[6];
	task.tk_timeouts = 1;
	// Half a millisecond above 7 ms. Times are printed in whole milliseconds, so the total stays 7
	// if the accounting reads the clock a little later.
	task.tk_start = now - 7500000;
	req.rq_ntrans = 3;
	req.rq_xmit_bytes_sent = 140;
	req.rq_reply_bytes_recvd = 4200;
	// Queue time runs from tk_start to the send: 2000000 ns, printed as 2.
	req.rq_xtime = task.tk_start + 2000000;
	req.rq_rtt = 3000000;
	rpc_count_iostats(&task, clnt.cl_metrics);
	// Neither this call, without an array, nor the next one, without a request, may count. The
	// READ row still shows one operation.
	rpc_count_iostats(&task, nullptr);
	task.tk_rqstp = nullptr;
	rpc_count_iostats(&task, clnt.cl_metrics);

	seq_file seq = {};
	seq.buf = buf;
	seq.size = sizeof(buf);
	rpc_print_iostats(&seq, &clnt);
	// The seq_file is set up by hand and its buffer has no terminating zero, which the string
	// checks below need.
	buf[seq.count] = 0;
	const char *want = "\tRPC iostats version: 1.0  p/v: 100003/3 (nfs)\n"
			   "\txprt:\tfake\n"
			   "\tper-op statistics\n"
			   "\t        NULL: 0 0 0 0 0 0 0 0\n"
			   "\t     GETATTR: 0 0 0 0 0 0 0 0\n";
	KT_EXPECT_MEMEQ(buf, want, strlen(want));
	// In order: operations, transmissions, major timeouts, bytes sent, bytes received, then queue,
	// round-trip and total milliseconds. Names are right-aligned to 12 columns.
	KT_EXPECT_NOT_NULL(strstr(buf, "\t        READ: 1 3 1 140 4200 2 3 7\n"));
	KT_EXPECT_NOT_NULL(strstr(buf, "\t READDIRPLUS: 0 0 0 0 0 0 0 0\n\t      FSSTAT: "));
	const char *last = "\t    PATHCONF: 0 0 0 0 0 0 0 0\n\t          21: 0 0 0 0 0 0 0 0\n";
	KT_EXPECT_STREQ(buf + seq.count - strlen(last), last);
	int lines = 0;
	for (const char *p = buf; *p; p++)
		lines += *p == '\n';
	// Three heading lines (version, transport, per-op title) and one row for each procedure.
	KT_EXPECT_EQ(lines, 3 + 22);
	rpc_free_iostats(clnt.cl_metrics);

	/* No statistics array: nothing. */
	clnt.cl_metrics = nullptr;
	// Reset, so that anything printed without a statistics array would show in count.
	seq.count = 0;
	rpc_print_iostats(&seq, &clnt);
	KT_EXPECT_EQ(seq.count, 0u);
	// An array with this many rows cannot be had, and the answer must be null instead of a smaller
	// array.
	clnt.cl_maxproc = 0x7fffffff;
	KT_EXPECT_NULL(rpc_alloc_iostats(&clnt));
}

KTEST_AT(KT_STAGE_MOUNTS, sunrpc_stats, the_statistics_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(rpc_alloc_iostats), OFFERED(rpc_free_iostats), OFFERED(rpc_count_iostats),
		OFFERED(rpc_print_iostats), OFFERED(rpc_proc_register), OFFERED(rpc_proc_unregister),
		OFFERED(svc_proc_register), OFFERED(svc_proc_unregister), OFFERED(svc_seq_show),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
