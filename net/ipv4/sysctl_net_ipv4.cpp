/*
 * /proc/sys/net/ipv4: the global table and the namespace's own, with the
 * handlers that keep a pair (the local port range, the ping group range)
 * consistent for readers.
 */
#include <net/tcp.h>
#include <net/igmp.h>
#include <net/inet_timewait_sock.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/net_namespace.h>
#include <net/request_sock.h>
#include <net/udp.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/seqlock.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

// Registers the IPv4 control files and handles writes to them. Rows backed by one variable go
// straight to a generic handler; numbers that belong together pass through a handler here, which
// lets the generic code print or parse a scratch copy on the stack and stores back only a write
// that succeeded. The two ranges share one sequence count, so their readers must go through
// read_pair. At boot sysctl_ipv4_init registers the global table and then the per-namespace hooks,
// which aim a table at each namespace's own fields.
int sysctl_ip_no_pmtu_disc;
int sysctl_ip_nonlocal_bind;
int sysctl_ip_dynaddr;

/* Both ranges change under this count, so that readers never see half of a pair. */
static seqcount range_seq;
// Low end first. After boot it changes only through set_pair, once the handler has checked that
// the ends are in order.
static int local_port_range[2] = {32768, 61000};

// The guard keeps the write section open until the function returns, so both stores fall inside
// it. Nothing is checked here; callers settle the order of the pair first.
static void set_pair(int *pair, int low, int high)
{
	guard<seqcount_write> g(&range_seq);
	pair[0] = low;
	pair[1] = high;
}

// Copies first and checks afterwards, repeating until no write overlapped the copy. If a writer
// turns 32768..61000 into 20000..30000 midway, the copy may hold 20000 and 61000, but the changed
// count forces another round. Until the loop ends out may hold such a mix, so it must be private
// to the caller.
static void read_pair(const int *pair, int *out)
{
	unsigned seq;
	do {
		seq = read_seqcount_begin(&range_seq);
		out[0] = pair[0];
		out[1] = pair[1];
	} while (read_seqcount_retry(&range_seq, seq));
}

/* Shows or parses two integers within [min, max] through a scratch entry over pair. */
static int pair_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos, int *pair,
			int *min, int *max)
{
	// The registered entry is shared by concurrent callers, so data and limits are replaced in a
	// copy on the stack.
	ctl_table tmp = *table;
	tmp.data = pair;
	tmp.maxlen = 2 * sizeof(int);
	tmp.extra1 = min;
	tmp.extra2 = max;
	return proc_dointvec_minmax(&tmp, write, buffer, lenp, ppos);
}

void inet_get_local_port_range(int *low, int *high)
{
	int range[2];
	read_pair(local_port_range, range);
	*low = range[0];
	*high = range[1];
}

// The pair belongs to the namespace but shares its count with the port range, so a write to either
// makes readers of both retry. Accepted values stop at 0x7fffffff, so the trip through int leaves
// them unchanged.
void inet_get_ping_group_range_net(net *ns, u32 *low, u32 *high)
{
	int range[2];
	read_pair(reinterpret_cast<int *>(ns->ipv4.sysctl_ping_group_range), range);
	*low = (u32)range[0];
	*high = (u32)range[1];
}

// Port 0 is excluded because binding to it asks for a free port; 65535 is the most a 16-bit port
// field holds.
static int ip_local_port_range_min[] = {1, 1};
static int ip_local_port_range_max[] = {65535, 65535};

static int ipv4_local_port_range(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int range[2];
	// Starting from the current pair lets a number the parser leaves alone keep its value, and a
	// read shows both ends of the same update.
	read_pair(local_port_range, range);
	int ret = pair_handler(table, write, buffer, lenp, ppos, range, ip_local_port_range_min,
			       ip_local_port_range_max);
	if (!write || ret)
		return ret;
	// The limits look at each number by itself, so order needs its own test: 50000 40000 passes
	// them and is refused here, with the old range still in force. Equal ends are accepted.
	if (range[1] < range[0])
		return -EINVAL;
	set_pair(local_port_range, range[0], range[1]);
	return 0;
}

static int ip_ping_group_range_min[] = {0, 0};
static int ip_ping_group_range_max[] = {0x7fffffff, 0x7fffffff};

static int ipv4_ping_group_range(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// The entry's data pointer already leads to the field of the namespace that owns the table, so
	// no lookup is needed.
	int *groups = static_cast<int *>(table->data);
	int range[2];
	read_pair(groups, range);
	int ret = pair_handler(table, write, buffer, lenp, ppos, range, ip_ping_group_range_min,
			       ip_ping_group_range_max);
	if (!write || ret)
		return ret;
	/* Every number in the bounds is a group of the initial user namespace; a reversed pair admits nobody. */
	if (range[1] < range[0]) {
		// Writing 100 50 thus succeeds and stores 1 0, the pair a new namespace starts with; no
		// number is both at least 1 and at most 0. The port range returns an error in the same
		// case.
		range[0] = 1;
		range[1] = 0;
	}
	set_pair(groups, range[0], range[1]);
	return 0;
}

static int ipv4_tcp_mem(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	auto *mem = static_cast<long *>(table->data);
	// The limits are long but the generic handler works on unsigned long, hence the scratch
	// vector. It is preloaded, so an element the parser does not touch is written back unchanged.
	unsigned long vec[3] = {(unsigned long)mem[0], (unsigned long)mem[1], (unsigned long)mem[2]};
	ctl_table tmp = *table;
	tmp.data = vec;
	tmp.maxlen = sizeof(vec);
	tmp.extra1 = tmp.extra2 = nullptr;
	int ret = proc_doulongvec_minmax(&tmp, write, buffer, lenp, ppos);
	// Copying back only after a full success keeps a partly parsed line out of the limits.
	if (write && ret == 0)
		for (int i = 0; i < 3; i++)
			mem[i] = (long)vec[i];
	return ret;
}

/* The Fast Open key as four hexadecimal words; writing one installs it. */
static int proc_tcp_fastopen_key(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// Four groups of eight digits, three dashes and the terminator take 36 bytes, which fit with
	// some room to spare.
	char text[TCP_FASTOPEN_KEY_LENGTH * 2 + 10];
	u32 key[TCP_FASTOPEN_KEY_LENGTH / 4] = {};
	ctl_table tmp = *table;
	tmp.data = text;
	tmp.maxlen = sizeof(text);
	// The context can be replaced at any time, so the pointer is used only inside the read-side
	// section and the key is copied out there. The steps after the unlock work on the copy alone.
	rcu_read_lock();
	tcp_fastopen_context *ctx = rcu_dereference(tcp_fastopen_ctx);
	if (ctx)
		memcpy(key, ctx->key, sizeof(key));
	rcu_read_unlock();
	snprintf(text, sizeof(text), "%08x-%08x-%08x-%08x", key[0], key[1], key[2], key[3]);
	int ret = proc_dostring(&tmp, write, buffer, lenp, ppos);
	if (write && ret == 0) {
		// All four words must be present, though each may be short: 1-2-3-4 is accepted. A line
		// with fewer words may have changed part of the local key, but the installed one stays.
		if (sscanf(text, "%x-%x-%x-%x", &key[0], &key[1], &key[2], &key[3]) != 4)
			ret = -EINVAL;
		else
			tcp_fastopen_reset_cipher(key, sizeof(key));
	}
	/* Leave no copy of the key on the stack. */
	memset(text, 0, sizeof(text));
	memset(key, 0, sizeof(key));
	// Neither array is read again, so the compiler could drop the clears as dead stores. Handing
	// both addresses to an empty asm that clobbers memory makes it keep them.
	asm volatile("" : : "r"(text), "r"(key) : "memory");
	return ret;
}

// Table rows hold limits by address, so these need static storage. A TTL of 0 is refused, and 255
// is the most the one-byte header field holds.
static int ip_ttl_min = 1, ip_ttl_max = 255;
static int tcp_buf_min = 1;

/* tcp_retries1 has no lower bound. */
static int tcp_retr1_max = 255;
static int zero, one = 1, two = 2;
static int tcp_adv_win_scale_min = -31, tcp_adv_win_scale_max = 31;

// For a plain int without limits: the length is fixed at sizeof(int), so var must be an int.
#define INT_ENTRY(name, var) \
	{.procname = name, .data = &var, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec}

// These rows point at global variables and are registered once, for init_net. Rows with
// proc_dointvec_jiffies are read and written in seconds but stored in jiffies: at 1000 ticks per
// second, writing 60 stores 60000. The table is not const because sysctl_ipv4_init fills in one
// data pointer. The empty last row ends every walk, so new rows go before it.
static ctl_table ipv4_table[] = {
	{.procname = "tcp_timestamps", .data = &sysctl_tcp_timestamps, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_window_scaling", .data = &sysctl_tcp_window_scaling, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_sack", .data = &sysctl_tcp_sack, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_retrans_collapse", .data = &sysctl_tcp_retrans_collapse, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "ip_default_ttl", .data = &sysctl_ip_default_ttl, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &ip_ttl_min, .extra2 = &ip_ttl_max},
	{.procname = "ip_no_pmtu_disc", .data = &sysctl_ip_no_pmtu_disc, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "ip_nonlocal_bind", .data = &sysctl_ip_nonlocal_bind, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_syn_retries", .data = &sysctl_tcp_syn_retries, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_synack_retries", .data = &sysctl_tcp_synack_retries, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_max_orphans", .data = &sysctl_tcp_max_orphans, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_max_tw_buckets", .data = &tcp_death_row.sysctl_max_tw_buckets, .maxlen = sizeof(int),
	 .mode = 0644, .proc_handler = proc_dointvec},
	{.procname = "ip_early_demux", .data = &sysctl_ip_early_demux, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "ip_dynaddr", .data = &sysctl_ip_dynaddr, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_keepalive_time", .data = &sysctl_tcp_keepalive_time, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "tcp_keepalive_probes", .data = &sysctl_tcp_keepalive_probes, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_keepalive_intvl", .data = &sysctl_tcp_keepalive_intvl, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "tcp_retries1", .data = &sysctl_tcp_retries1, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra2 = &tcp_retr1_max},
	{.procname = "tcp_retries2", .data = &sysctl_tcp_retries2, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_fin_timeout", .data = &sysctl_tcp_fin_timeout, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	INT_ENTRY("tcp_syncookies", sysctl_tcp_syncookies),
	INT_ENTRY("tcp_fastopen", sysctl_tcp_fastopen),
	{.procname = "tcp_fastopen_key", .mode = 0600, .proc_handler = proc_tcp_fastopen_key},
	{.procname = "tcp_tw_recycle", .data = &tcp_death_row.sysctl_tw_recycle, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	INT_ENTRY("tcp_abort_on_overflow", sysctl_tcp_abort_on_overflow),
	{.procname = "tcp_stdurg", .data = &sysctl_tcp_stdurg, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_rfc1337", .data = &sysctl_tcp_rfc1337, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_max_syn_backlog", .data = &sysctl_max_syn_backlog, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "ip_local_port_range", .data = local_port_range, .maxlen = sizeof(local_port_range),
	 .mode = 0644, .proc_handler = ipv4_local_port_range},
	/* data: pointed at the bitmap by sysctl_ipv4_init. */
	{.procname = "ip_local_reserved_ports", .maxlen = 65536, .mode = 0644, .proc_handler = proc_do_large_bitmap},
	{.procname = "igmp_max_memberships", .data = &sysctl_igmp_max_memberships, .maxlen = sizeof(int),
	 .mode = 0644, .proc_handler = proc_dointvec},
	{.procname = "igmp_max_msf", .data = &sysctl_igmp_max_msf, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "inet_peer_threshold", .data = &inet_peer_threshold, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "inet_peer_minttl", .data = &inet_peer_minttl, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "inet_peer_maxttl", .data = &inet_peer_maxttl, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_jiffies},
	{.procname = "tcp_orphan_retries", .data = &sysctl_tcp_orphan_retries, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_fack", .data = &sysctl_tcp_fack, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_reordering", .data = &sysctl_tcp_reordering, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_dsack", .data = &sysctl_tcp_dsack, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_wmem", .data = &sysctl_tcp_wmem, .maxlen = sizeof(sysctl_tcp_wmem), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &tcp_buf_min},
	{.procname = "tcp_rmem", .data = &sysctl_tcp_rmem, .maxlen = sizeof(sysctl_tcp_rmem), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &tcp_buf_min},
	INT_ENTRY("tcp_app_win", sysctl_tcp_app_win),
	{.procname = "tcp_adv_win_scale", .data = &sysctl_tcp_adv_win_scale, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &tcp_adv_win_scale_min, .extra2 = &tcp_adv_win_scale_max},
	{.procname = "tcp_tw_reuse", .data = &sysctl_tcp_tw_reuse, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	INT_ENTRY("tcp_frto", sysctl_tcp_frto),
	INT_ENTRY("tcp_frto_response", sysctl_tcp_frto_response),
	{.procname = "tcp_low_latency", .data = &sysctl_tcp_low_latency, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	INT_ENTRY("tcp_no_metrics_save", sysctl_tcp_no_metrics_save),
	INT_ENTRY("tcp_moderate_rcvbuf", sysctl_tcp_moderate_rcvbuf),
	INT_ENTRY("tcp_tso_win_divisor", sysctl_tcp_tso_win_divisor),
	{.procname = "tcp_congestion_control", .maxlen = TCP_CA_NAME_MAX, .mode = 0644,
	 .proc_handler = proc_tcp_congestion_control},
	{.procname = "tcp_mtu_probing", .data = &sysctl_tcp_mtu_probing, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_base_mss", .data = &sysctl_tcp_base_mss, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_workaround_signed_windows", .data = &sysctl_tcp_workaround_signed_windows, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_limit_output_bytes", .data = &sysctl_tcp_limit_output_bytes, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_challenge_ack_limit", .data = &sysctl_tcp_challenge_ack_limit, .maxlen = sizeof(int),
	 .mode = 0644, .proc_handler = proc_dointvec},
	{.procname = "tcp_slow_start_after_idle", .data = &sysctl_tcp_slow_start_after_idle, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_available_congestion_control", .maxlen = TCP_CA_BUF_MAX, .mode = 0444,
	 .proc_handler = proc_tcp_available_congestion_control},
	{.procname = "tcp_allowed_congestion_control", .maxlen = TCP_CA_BUF_MAX, .mode = 0644,
	 .proc_handler = proc_allowed_congestion_control},
	INT_ENTRY("tcp_max_ssthresh", sysctl_tcp_max_ssthresh),
	{.procname = "tcp_cookie_size", .data = &sysctl_tcp_cookie_size, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	{.procname = "tcp_thin_linear_timeouts", .data = &sysctl_tcp_thin_linear_timeouts, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec},
	INT_ENTRY("tcp_thin_dupack", sysctl_tcp_thin_dupack),
	{.procname = "tcp_early_retrans", .data = &sysctl_tcp_early_retrans, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &zero, .extra2 = &two},
	{.procname = "udp_mem", .data = &sysctl_udp_mem, .maxlen = sizeof(sysctl_udp_mem), .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax},
	{.procname = "udp_rmem_min", .data = &sysctl_udp_rmem_min, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &one},
	{.procname = "udp_wmem_min", .data = &sysctl_udp_wmem_min, .maxlen = sizeof(int), .mode = 0644,
	 .proc_handler = proc_dointvec_minmax, .extra1 = &one},
	{},
};

// Address and size come from init_net's copy of the field. ipv4_sysctl_init_net later shifts the
// address by the distance between two namespaces, so only members of net may be named here; a
// pointer to some other global would be shifted to a meaningless place.
#define NET_ENTRY(name, field, handler)                                                                    \
	{.procname = name, .data = &init_net.ipv4.field, .maxlen = sizeof(init_net.ipv4.field), .mode = 0644, \
	 .proc_handler = handler}

static const ctl_table ipv4_net_table[] = {
	NET_ENTRY("icmp_echo_ignore_all", sysctl_icmp_echo_ignore_all, proc_dointvec),
	NET_ENTRY("icmp_echo_ignore_broadcasts", sysctl_icmp_echo_ignore_broadcasts, proc_dointvec),
	NET_ENTRY("icmp_ignore_bogus_error_responses", sysctl_icmp_ignore_bogus_error_responses, proc_dointvec),
	NET_ENTRY("icmp_errors_use_inbound_ifaddr", sysctl_icmp_errors_use_inbound_ifaddr, proc_dointvec),
	NET_ENTRY("icmp_ratelimit", sysctl_icmp_ratelimit, proc_dointvec_ms_jiffies),
	NET_ENTRY("icmp_ratemask", sysctl_icmp_ratemask, proc_dointvec),
	NET_ENTRY("ping_group_range", sysctl_ping_group_range, ipv4_ping_group_range),
	NET_ENTRY("tcp_ecn", sysctl_tcp_ecn, proc_dointvec),
	NET_ENTRY("tcp_mem", sysctl_tcp_mem, ipv4_tcp_mem),
	{},
};
// The empty last row is counted too: nine named rows make ten, and the loop that moves the data
// pointers ends at index 8.
constexpr int NET_ENTRIES = sizeof(ipv4_net_table) / sizeof(ipv4_net_table[0]);

static int ipv4_sysctl_init_net(net *ns)
{
	ctl_table *table = const_cast<ctl_table *>(ipv4_net_table);
	// init_net uses the static table as it stands, since the pointers already lead to its fields.
	// Another namespace needs private rows.
	if (ns != &init_net) {
		table = static_cast<ctl_table *>(kmalloc(sizeof(ipv4_net_table), GFP_KERNEL));
		if (!table)
			return -ENOMEM;
		// Each pointer keeps its offset: a field 0x200 bytes into init_net becomes the one 0x200
		// bytes into ns. The last row's null pointer must stay null, so the loop leaves it out.
		memcpy(table, ipv4_net_table, sizeof(ipv4_net_table));
		/* The same fields, in this namespace. */
		for (int i = 0; i < NET_ENTRIES - 1; i++)
			table[i].data = (char *)table[i].data - (char *)&init_net + (char *)ns;
	}
	// An empty range, so no group may open ping sockets until a real one is written. It is set
	// before registration makes the file reachable.
	ns->ipv4.sysctl_ping_group_range[0] = 1;
	ns->ipv4.sysctl_ping_group_range[1] = 0;
	ns->ipv4.ipv4_hdr = register_net_sysctl(ns, "net/ipv4", table);
	if (!ns->ipv4.ipv4_hdr) {
		if (ns != &init_net)
			kfree(table);
		return -ENOMEM;
	}
	return 0;
}

static void ipv4_sysctl_exit_net(net *ns)
{
	// The table pointer has to be read before unregistering, which gives up the header. The table
	// is freed only afterwards, when its rows can no longer be reached through the files.
	ctl_table *table = ns->ipv4.ipv4_hdr->ctl_table_arg;
	unregister_net_sysctl_table(ns->ipv4.ipv4_hdr);
	if (ns != &init_net)
		kfree(table);
}

static pernet_operations ipv4_sysctl_ops = {
	.init = ipv4_sysctl_init_net,
	.exit = ipv4_sysctl_exit_net,
};

static ctl_table_header *ipv4_hdr;

static int sysctl_ipv4_init()
{
	// Finding the row by name lets rows be added or moved freely. The walk stops at the null
	// procname of the last row, and a missing name fails the init call instead of filling in the
	// terminator. The pointer must be in place before the table is registered.
	ctl_table *reserved = ipv4_table;
	while (reserved->procname && strcmp(reserved->procname, "ip_local_reserved_ports"))
		reserved++;
	if (!reserved->procname)
		return -EINVAL;
	reserved->data = &sysctl_local_reserved_ports;
	ipv4_hdr = register_net_sysctl(&init_net, "net/ipv4", ipv4_table);
	if (!ipv4_hdr)
		return -ENOMEM;
	// The global table is withdrawn when the per-namespace half fails, so a failed init leaves
	// none of its files behind.
	if (register_pernet_subsys(&ipv4_sysctl_ops)) {
		unregister_net_sysctl_table(ipv4_hdr);
		return -ENOMEM;
	}
	return 0;
}
device_initcall(sysctl_ipv4_init, 685);
