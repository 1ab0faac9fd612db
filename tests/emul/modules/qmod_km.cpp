/*
 * An IPsec key manager in a module, as a third party's would be: it asks
 * for ESP in transport mode on UDP to 127.0.0.2 port 5555 and counts the
 * key requests ("acquires") the framework hands it for want of a state.
 * Unloading takes its policy and the states it was asked for with it.
 */
#include <net/net_namespace.h>
#include <net/xfrm.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/module.h>

static int acquires;
module_param(acquires, int, 0444);

/* Takes up every request: the larval state then stands until it expires. */
static int qkm_acquire(xfrm_state *, xfrm_policy_template *, xfrm_policy *)
{
	acquires++;
	return 0;
}

static xfrm_key_manager qkm = {{}, "qkm", nullptr, qkm_acquire, nullptr, nullptr, nullptr, nullptr};
static u32 policy_index;

static int __init qmod_km_init()
{
	int err = xfrm_register_km(&qkm);
	if (err)
		return err;
	xfrm_policy *pol = xfrm_policy_alloc(&init_net, GFP_KERNEL);
	if (!pol) {
		xfrm_unregister_km(&qkm);
		return -ENOMEM;
	}
	pol->selector.daddr.a4 = htonl(0x7f000002);
	pol->selector.prefixlen_d = 32;
	pol->selector.proto = IPPROTO_UDP;
	pol->selector.dport = htons(5555);
	pol->selector.dport_mask = 0xffff;
	pol->selector.family = AF_INET;
	pol->family = AF_INET;
	pol->lft = {~0ull, ~0ull, ~0ull, ~0ull, 0, 0, 0, 0};
	pol->xfrm_nr = 1;
	xfrm_policy_template *t = &pol->xfrm_vec[0];
	t->id.proto = XFRM_PROTO_ESP;
	t->mode = XFRM_MODE_TRANSPORT;
	t->encap_family = AF_INET;
	t->aalgos = t->ealgos = t->calgos = ~0u;
	err = xfrm_policy_insert(XFRM_POLICY_OUT, pol, 1);
	if (err) {
		pol->walk.dead = 1;
		xfrm_pol_put(pol);
		xfrm_unregister_km(&qkm);
		return err;
	}
	policy_index = pol->index;
	return 0;
}

static void qmod_km_exit()
{
	int err;
	if (xfrm_policy *pol = xfrm_policy_byid(&init_net, 0, XFRM_POLICY_TYPE_MAIN, XFRM_POLICY_OUT, policy_index, 1, &err))
		xfrm_pol_put(pol);
	xfrm_state_flush(&init_net, XFRM_PROTO_ESP, nullptr);
	xfrm_unregister_km(&qkm);
}

module_init(qmod_km_init);
module_exit(qmod_km_exit);
MODULE_INFO(intree, "Y");
