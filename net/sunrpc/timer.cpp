/*
 * The round-trip estimator of datagram transports, one slot per timer
 * class of a program's procedures: a smoothed RTT (scaled by 8) and a
 * smoothed mean deviation (scaled by 4), as TCP keeps them. Times are
 * jiffies.
 */
#include <net/sunrpc/xprt.h>
#include <qarno/jiffies.h>

constexpr long RPC_RTO_MAX = 60 * HZ;
constexpr long RPC_RTO_INIT = HZ / 5;
constexpr long RPC_RTO_MIN = HZ / 10;

void rpc_init_rtt(rpc_rtt *rt, unsigned long timeo)
{
	unsigned long init = 0;
	rt->timeo = timeo;
	if (timeo > (unsigned long)RPC_RTO_INIT)
		init = (timeo - RPC_RTO_INIT) << 3;
	for (int i = 0; i < 5; i++) {
		rt->srtt[i] = init;
		rt->sdrtt[i] = RPC_RTO_INIT;
		rt->ntimeouts[i] = 0;
	}
}

void rpc_update_rtt(rpc_rtt *rt, unsigned timer, long m)
{
	if (timer-- == 0 || timer >= 5)
		return;
	if (m < 0)
		return;
	if (m == 0)
		m = 1;
	long *srtt = reinterpret_cast<long *>(&rt->srtt[timer]);
	m -= *srtt >> 3;
	*srtt += m;
	if (m < 0)
		m = -m;
	long *sdrtt = reinterpret_cast<long *>(&rt->sdrtt[timer]);
	m -= *sdrtt >> 2;
	*sdrtt += m;
	if (*sdrtt < RPC_RTO_MIN)
		*sdrtt = RPC_RTO_MIN;
}

unsigned long rpc_calc_rto(rpc_rtt *rt, unsigned timer)
{
	if (timer-- == 0 || timer >= 5)
		return rt->timeo;
	unsigned long res = ((rt->srtt[timer] + 7) >> 3) + rt->sdrtt[timer];
	if (res > (unsigned long)RPC_RTO_MAX)
		res = RPC_RTO_MAX;
	return res;
}
