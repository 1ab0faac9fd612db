/*
 * A congestion-control algorithm in a module, as a third party's would
 * be: Reno's rules under the name "qcong", counting the connections it
 * starts ("socks") and the acknowledgements it grows the window on
 * ("acks").
 */
#include <net/tcp.h>
#include <qarno/module.h>

static int socks, acks;
module_param(socks, int, 0444);
module_param(acks, int, 0444);

static void qcong_init(sock *) { socks++; }

static void qcong_cong_avoid(sock *sk, u32 ack, u32 in_flight)
{
	acks++;
	tcp_reno_cong_avoid(sk, ack, in_flight);
}

static tcp_congestion_ops qcong = {
	.list = {},
	.flags = 0,
	.init = qcong_init,
	.release = nullptr,
	.ssthresh = tcp_reno_ssthresh,
	.min_cwnd = tcp_reno_min_cwnd,
	.cong_avoid = qcong_cong_avoid,
	.set_state = nullptr,
	.cwnd_event = nullptr,
	.undo_cwnd = nullptr,
	.pkts_acked = nullptr,
	.get_info = nullptr,
	.name = "qcong",
	.owner = THIS_MODULE,
};

static int __init qmod_cong_init() { return tcp_register_congestion_control(&qcong); }
static void qmod_cong_exit() { tcp_unregister_congestion_control(&qcong); }

module_init(qmod_cong_init);
module_exit(qmod_cong_exit);
MODULE_INFO(intree, "Y");
