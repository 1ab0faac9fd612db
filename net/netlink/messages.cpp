/*
 * Netlink requests and replies on the kernel side: the request loop of
 * every service with its acknowledgements, and multi-part replies
 * (dumps) that continue as the reader drains its socket.
 */
#include "internal.h"
#include <net/netlink.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/module.h>
#include <qarno/slab.h>
#include <qarno/string.h>

nlmsg_header *__nlmsg_put(skbuff *skb, u32 portid, u32 seq, int type, int len, int flags)
{
	int size = nlmsg_msg_size(len);
	auto *nlh = reinterpret_cast<nlmsg_header *>(skb_put(skb, (unsigned int)NLMSG_ALIGN(size)));
	nlh->nlmsg_type = (u16)type;
	nlh->nlmsg_len = (u32)size;
	nlh->nlmsg_flags = (u16)flags;
	nlh->nlmsg_pid = portid;
	nlh->nlmsg_seq = seq;
	if (NLMSG_ALIGN(size) - size)
		memset((unsigned char *)nlmsg_data(nlh) + len, 0, NLMSG_ALIGN(size) - size);
	return nlh;
}

void netlink_ack(skbuff *in_skb, nlmsg_header *nlh, int err)
{
	size_t payload = sizeof(nlmsg_error);
	if (err)
		payload += nlmsg_len(nlh);
	skbuff *skb = nlmsg_new(payload, GFP_KERNEL);
	/* The kernel socket the request was charged to. */
	sock *ksk = in_skb->sk;
	if (!skb) {
		sock *sk = netlink_lookup(sock_net(ksk), ksk->protocol, NETLINK_CB(in_skb)->portid);
		if (sk) {
			sk->err = ENOBUFS;
			sk->error_report(sk);
			sock_put(sk);
		}
		return;
	}
	nlmsg_header *rep = __nlmsg_put(skb, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, NLMSG_ERROR,
					 (int)payload, 0);
	auto *errmsg = static_cast<nlmsg_error *>(nlmsg_data(rep));
	errmsg->error = err;
	memcpy(&errmsg->msg, nlh, err ? nlh->nlmsg_len : sizeof(*nlh));
	netlink_unicast(ksk, skb, NETLINK_CB(in_skb)->portid, 1);
}

int netlink_rcv_skb(skbuff *skb, int (*cb)(skbuff *, nlmsg_header *))
{
	while (skb->len >= (unsigned int)nlmsg_total_size(0)) {
		nlmsg_header *nlh = nlmsg_hdr(skb);
		int err = 0;
		if (nlh->nlmsg_len < (u32)NLMSG_HDRLEN || skb->len < nlh->nlmsg_len)
			return 0;
		if (!(nlh->nlmsg_flags & NLM_F_REQUEST) || nlh->nlmsg_type < NLMSG_MIN_TYPE) {
			/* Control messages are only acknowledged. */
		} else {
			err = cb(skb, nlh);
			if (err == -EINTR)
				goto skip;
		}
		if (nlh->nlmsg_flags & NLM_F_ACK || err)
			netlink_ack(skb, nlh, err);
	skip:
		unsigned int msglen = (unsigned int)NLMSG_ALIGN((int)nlh->nlmsg_len);
		if (msglen > skb->len)
			msglen = skb->len;
		skb_pull(skb, msglen);
	}
	return 0;
}

void netlink_destroy_callback(netlink_callback *cb)
{
	module_put(cb->module);
	kfree_skb(cb->skb);
	kfree(cb);
}

int netlink_dump(sock *sk)
{
	nl_sock *nlk = nlk_sk(sk);
	mutex_lock(nlk->cb_mutex);
	netlink_callback *cb = nlk->cb;
	if (!cb) {
		mutex_unlock(nlk->cb_mutex);
		return -EINVAL;
	}
	int alloc_size = cb->min_dump_alloc > NLMSG_GOODSIZE ? cb->min_dump_alloc : NLMSG_GOODSIZE;
	skbuff *skb = __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) < sk->rcvbuf
			      ? sock_rmalloc(sk, (unsigned long)alloc_size, 0, GFP_KERNEL)
			      : nullptr;
	if (!skb) {
		mutex_unlock(nlk->cb_mutex);
		return -ENOBUFS;
	}
	int len = cb->dump(skb, cb);
	if (len > 0) {
		mutex_unlock(nlk->cb_mutex);
		if (sk_filter(sk, skb)) {
			kfree_skb(skb);
		} else {
			skb_queue_tail(&sk->receive_queue, skb);
			sk->data_ready(sk, (int)skb->len);
		}
		return 0;
	}
	nlmsg_header *nlh = skb_tailroom(skb) >= nlmsg_total_size(sizeof(len))
				    ? nlmsg_put_answer(skb, cb, NLMSG_DONE, sizeof(len), NLM_F_MULTI)
				    : nullptr;
	if (!nlh) {
		mutex_unlock(nlk->cb_mutex);
		kfree_skb(skb);
		return -ENOBUFS;
	}
	nl_dump_check_consistent(cb, nlh);
	memcpy(nlmsg_data(nlh), &len, sizeof(len));
	if (sk_filter(sk, skb)) {
		kfree_skb(skb);
	} else {
		skb_queue_tail(&sk->receive_queue, skb);
		sk->data_ready(sk, (int)skb->len);
	}
	if (cb->done)
		cb->done(cb);
	nlk->cb = nullptr;
	mutex_unlock(nlk->cb_mutex);
	netlink_destroy_callback(cb);
	return 0;
}

int __netlink_dump_start(sock *ssk, skbuff *skb, const nlmsg_header *nlh, netlink_dump_control *control)
{
	auto *cb = static_cast<netlink_callback *>(kmalloc(sizeof(netlink_callback), GFP_KERNEL | __GFP_ZERO));
	if (!cb)
		return -ENOBUFS;
	cb->dump = control->dump;
	cb->done = control->done;
	cb->nlh = nlh;
	cb->data = control->data;
	cb->module = control->module;
	cb->min_dump_alloc = control->min_dump_alloc;
	cb->skb = skb_get(skb);
	sock *sk = netlink_lookup(sock_net(ssk), ssk->protocol, NETLINK_CB(skb)->portid);
	if (!sk) {
		kfree_skb(cb->skb);
		kfree(cb);
		return -ECONNREFUSED;
	}
	nl_sock *nlk = nlk_sk(sk);
	mutex_lock(nlk->cb_mutex);
	int ret = 0;
	if (nlk->cb)
		ret = -EBUSY;
	else if (!try_module_get(cb->module))
		ret = -EPROTONOSUPPORT;
	if (ret) {
		mutex_unlock(nlk->cb_mutex);
		kfree_skb(cb->skb);
		kfree(cb);
		sock_put(sk);
		return ret;
	}
	nlk->cb = cb;
	mutex_unlock(nlk->cb_mutex);
	ret = netlink_dump(sk);
	sock_put(sk);
	if (ret)
		return ret;
	/* The reply is under way: no acknowledgement follows. */
	return -EINTR;
}
