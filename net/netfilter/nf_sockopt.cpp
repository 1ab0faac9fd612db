/* Ranges of socket options owned by packet-filter modules. */
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/netfilter.h>

// Keeps a list of option ranges, each with its family, handlers and owning module, and routes get
// and set calls to the range that holds the option. Registration refuses overlaps, so at most one
// range of a family can match. The mutex covers the list alone: handlers run after it is released,
// with the module reference taken by nf_sockopt_find.
static DEFINE_MUTEX(nf_sockopt_mutex);
static LIST_HEAD(nf_sockopts);

// The upper ends are exclusive: 64 to 70 and 70 to 80 do not overlap, as 70 > 70 is false. A range
// of 0 to 0 does not clash with another such range.
static bool overlap(int min1, int max1, int min2, int max2) { return max1 > min2 && min1 < max2; }

int nf_register_sockopt(nf_sockopt_ops *reg)
{
	int err = mutex_lock_interruptible(&nf_sockopt_mutex);
	if (err)
		return err;
	nf_sockopt_ops *ops;
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (ops->pf == reg->pf &&
		    (overlap(ops->set_optmin, ops->set_optmax, reg->set_optmin, reg->set_optmax) ||
		     overlap(ops->get_optmin, ops->get_optmax, reg->get_optmin, reg->get_optmax))) {
			err = -EBUSY;
			goto out;
		}
	}
	list_add(&reg->list, &nf_sockopts);
out:
	mutex_unlock(&nf_sockopt_mutex);
	return err;
}

void nf_unregister_sockopt(nf_sockopt_ops *reg)
{
	mutex_lock(&nf_sockopt_mutex);
	list_del(&reg->list);
	mutex_unlock(&nf_sockopt_mutex);
}

/* The range holding the option, with its module held; or an error pointer. */
static nf_sockopt_ops *nf_sockopt_find(sock *sk, u8 pf, int val, bool get)
{
	if (mutex_lock_interruptible(&nf_sockopt_mutex) != 0)
		return static_cast<nf_sockopt_ops *>(ERR_PTR(-EINTR));
	nf_sockopt_ops *ops;
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (ops->pf != pf)
			continue;
		bool in = get ? val >= ops->get_optmin && val < ops->get_optmax
			      : val >= ops->set_optmin && val < ops->set_optmax;
		if (in && try_module_get(ops->owner)) {
			mutex_unlock(&nf_sockopt_mutex);
			return ops;
		}
		// The range matches but its module is going away. No other range can hold the option, so
		// the search ends as if none were registered.
		if (in)
			break;
	}
	mutex_unlock(&nf_sockopt_mutex);
	(void)sk;
	return static_cast<nf_sockopt_ops *>(ERR_PTR(-ENOPROTOOPT));
}

int nf_setsockopt(sock *sk, u8 pf, int val, void *opt, unsigned len)
{
	nf_sockopt_ops *ops = nf_sockopt_find(sk, pf, val, false);
	if (IS_ERR(ops))
		return (int)PTR_ERR(ops);
	int ret = ops->set(sk, val, opt, len);
	module_put(ops->owner);
	return ret;
}

int nf_getsockopt(sock *sk, u8 pf, int val, void *opt, int *len)
{
	nf_sockopt_ops *ops = nf_sockopt_find(sk, pf, val, true);
	if (IS_ERR(ops))
		return (int)PTR_ERR(ops);
	int ret = ops->get(sk, val, opt, len);
	module_put(ops->owner);
	return ret;
}
