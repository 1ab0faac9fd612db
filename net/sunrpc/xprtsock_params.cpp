/*
 * The socket transports' "sunrpc." parameters: slot-table sizes and the
 * reserved source-port range. Every set runs under the parameter lock, so
 * the two ends of the port range are judged against each other without a
 * race; a range is never empty (min_resvport <= max_resvport).
 */
#include "xprtsock_internal.h"

#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/random.h>

unsigned int xprt_udp_slot_table_entries = RPC_DEF_SLOT_TABLE;
unsigned int xprt_tcp_slot_table_entries = RPC_MIN_SLOT_TABLE;
unsigned int xprt_max_tcp_slot_table_entries = RPC_MAX_SLOT_TABLE;
unsigned int xprt_min_resvport = RPC_DEF_MIN_RESVPORT;
unsigned int xprt_max_resvport = RPC_DEF_MAX_RESVPORT;

/* A decimal or prefixed number in [min, max], else -EINVAL. */
static int param_set_uint_minmax(const char *val, unsigned int *var, unsigned int min, unsigned int max)
{
	unsigned int num;
	if (!val || kstrtouint(val, 0, &num) != 0 || num < min || num > max)
		return -EINVAL;
	*var = num;
	return 0;
}

static int param_set_slot_table_size(const char *val, const kernel_param *kp)
{
	return param_set_uint_minmax(val, static_cast<unsigned int *>(kp->arg), RPC_MIN_SLOT_TABLE,
				     RPC_MAX_SLOT_TABLE);
}

static int param_set_min_resvport(const char *val, const kernel_param *kp)
{
	return param_set_uint_minmax(val, static_cast<unsigned int *>(kp->arg), RPC_MIN_RESVPORT,
				     xprt_max_resvport);
}

static int param_set_max_resvport(const char *val, const kernel_param *kp)
{
	return param_set_uint_minmax(val, static_cast<unsigned int *>(kp->arg), xprt_min_resvport,
				     RPC_MAX_RESVPORT);
}

static constinit const param_ops param_ops_slot_table_size = {
	.set = param_set_slot_table_size,
	.get = param_get_uint,
	.free = nullptr,
};
static constinit const param_ops param_ops_min_resvport = {
	.set = param_set_min_resvport,
	.get = param_get_uint,
	.free = nullptr,
};
static constinit const param_ops param_ops_max_resvport = {
	.set = param_set_max_resvport,
	.get = param_get_uint,
	.free = nullptr,
};

kernel_param_named("sunrpc.udp_slot_table_entries", xprt_udp_slot_table_entries, param_ops_slot_table_size, 0644);
kernel_param_named("sunrpc.tcp_slot_table_entries", xprt_tcp_slot_table_entries, param_ops_slot_table_size, 0644);
kernel_param_named("sunrpc.tcp_max_slot_table_entries", xprt_max_tcp_slot_table_entries,
		   param_ops_slot_table_size, 0644);
kernel_param_named("sunrpc.min_resvport", xprt_min_resvport, param_ops_min_resvport, 0644);
kernel_param_named("sunrpc.max_resvport", xprt_max_resvport, param_ops_max_resvport, 0644);

unsigned short xs_get_random_port()
{
	unsigned int min = __atomic_load_n(&xprt_min_resvport, __ATOMIC_RELAXED);
	unsigned int max = __atomic_load_n(&xprt_max_resvport, __ATOMIC_RELAXED);
	/* below max: the downward search reaches max by wrapping; a one-port range starts at it */
	if (max <= min)
		return (unsigned short)min;
	unsigned int rand = (get_random_int() & 0xffff) % (max - min);
	return (unsigned short)(min + rand);
}

unsigned short xs_next_srcport(bool resvport, unsigned short port)
{
	if (!resvport)
		return 0;
	unsigned int min = __atomic_load_n(&xprt_min_resvport, __ATOMIC_RELAXED);
	unsigned int max = __atomic_load_n(&xprt_max_resvport, __ATOMIC_RELAXED);
	if (port <= min || port > max)
		return (unsigned short)max;
	return (unsigned short)(port - 1);
}

int xs_bind_port(socket *sock, sockaddr *src, int srclen, bool resvport, unsigned short *srcport)
{
	unsigned short port = *srcport;
	if (!port && resvport)
		port = xs_get_random_port();
	int wraps = 0;
	int err;
	for (;;) {
		rpc_set_port(src, port);
		err = kernel_bind(sock, src, srclen);
		if (err == 0) {
			*srcport = port;
			return 0;
		}
		*srcport = 0;
		if (err != -EADDRINUSE || !resvport)
			return err;
		unsigned short last = port;
		port = xs_next_srcport(resvport, port);
		if (port > last && ++wraps == 2)
			return err;
	}
}
