/*
 * Wireless extensions: the socket ioctls 0x8B00-0x8BFF and the events.
 *
 * One descriptor per request number fixes how its data moves: a value in
 * the request's own 16 bytes, or a pointer request whose length (in tokens
 * of a fixed size) is checked against the descriptor's minimum and maximum
 * before a kernel buffer of the maximum is handed to the handler; a get
 * copies back no more than the caller's buffer holds. The same table
 * shapes the events, queued per namespace as routing-netlink link messages
 * and sent from a work item, since drivers announce from any context.
 */
#include "wext-internal.h"

#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/rtnetlink.h>
#include <net/wireless.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/workqueue.h>

// Carries a wireless ioctl from the caller to a driver's handler and back, and turns accepted
// settings and driver announcements into netlink messages. wext_handle_ioctl copies the request
// and takes the routing lock, wireless_process_ioctl picks the handler, and ioctl_standard_call
// moves the data either in place or through a kernel buffer. A handler that returns -EINPROGRESS
// has taken the setting but still wants the commit step, whose result then becomes the caller's.
// wireless_send_event only queues a message; the work item sends it later under the routing lock.
// The two structures must match in size because requests are copied and cast between them.
static_assert(sizeof(ifreq) == sizeof(wext_request));

namespace {

constexpr wext_ioctl_descr value(u8 type, u32 flags = 0) { return { type, 0, 0, 0, 0, flags }; }
// The buffer a handler gets is normally size times max bytes, so with a size of 1 the limits are
// plain byte counts.
constexpr wext_ioctl_descr point(u16 size, u16 min, u16 max, u32 flags = 0)
{
	return { IW_HEADER_TYPE_POINT, 0, size, min, max, flags };
}

// EVENT announces an accepted request to listeners, RESTRICT keeps its payload out of that
// announcement, and NOMAX lets a get ask for more than the maximum number of tokens.
constexpr u32 DUMP = IW_DESCR_FLAG_DUMP, EVENT = IW_DESCR_FLAG_EVENT, RESTRICT = IW_DESCR_FLAG_RESTRICT,
	      NOMAX = IW_DESCR_FLAG_NOMAX;

// Indexed by request number minus SIOCSIWCOMMIT, so position is everything: 0x8B1A is entry 26, an
// announced pointer request of up to IW_ESSID_MAX_SIZE bytes. The NULL entries keep later numbers
// in their places and must not be dropped.
constexpr wext_ioctl_descr standard_ioctl[] = {
	/* 0x8B00 */ value(IW_HEADER_TYPE_NULL),
	value(IW_HEADER_TYPE_CHAR, DUMP),
	value(IW_HEADER_TYPE_PARAM, EVENT),
	value(IW_HEADER_TYPE_PARAM, DUMP),
	value(IW_HEADER_TYPE_FREQ, EVENT),
	value(IW_HEADER_TYPE_FREQ, DUMP),
	value(IW_HEADER_TYPE_UINT, EVENT),
	value(IW_HEADER_TYPE_UINT, DUMP),
	/* 0x8B08 */ value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_NULL),
	point(1, 0, sizeof(wext_range), DUMP),
	value(IW_HEADER_TYPE_NULL),
	point(sizeof(wext_priv_arg), 0, IW_PRIV_SIZE_MAX, NOMAX),
	value(IW_HEADER_TYPE_NULL),
	point(1, 0, sizeof(wext_stats), DUMP),
	/* 0x8B10 */ point(sizeof(sockaddr), 0, IW_MAX_SPY),
	point(sizeof(sockaddr) + sizeof(wext_quality), 0, IW_MAX_SPY),
	point(sizeof(wext_spy_threshold), 1, 1),
	point(sizeof(wext_spy_threshold), 1, 1),
	value(IW_HEADER_TYPE_ADDR),
	value(IW_HEADER_TYPE_ADDR, DUMP),
	point(1, sizeof(wext_mlme), sizeof(wext_mlme)),
	point(sizeof(sockaddr) + sizeof(wext_quality), 0, 64, NOMAX),
	/* 0x8B18 */ point(1, 0, sizeof(wext_scan_req)),
	point(1, 0, IW_SCAN_MAX_DATA, NOMAX),
	point(1, 0, IW_ESSID_MAX_SIZE, EVENT),
	point(1, 0, IW_ESSID_MAX_SIZE, DUMP),
	point(1, 0, IW_ESSID_MAX_SIZE),
	point(1, 0, IW_ESSID_MAX_SIZE),
	value(IW_HEADER_TYPE_NULL),
	value(IW_HEADER_TYPE_NULL),
	/* 0x8B20 */ value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	/* 0x8B28 */ value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	point(1, 0, IW_ENCODING_TOKEN_MAX, EVENT | RESTRICT),
	point(1, 0, IW_ENCODING_TOKEN_MAX, DUMP | RESTRICT),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_NULL),
	value(IW_HEADER_TYPE_NULL),
	/* 0x8B30 */ point(1, 0, IW_GENERIC_IE_MAX),
	point(1, 0, IW_GENERIC_IE_MAX),
	value(IW_HEADER_TYPE_PARAM),
	value(IW_HEADER_TYPE_PARAM),
	point(1, sizeof(wext_encode_ext), sizeof(wext_encode_ext) + IW_ENCODING_TOKEN_MAX),
	point(1, sizeof(wext_encode_ext), sizeof(wext_encode_ext) + IW_ENCODING_TOKEN_MAX),
	point(1, sizeof(wext_pmksa), sizeof(wext_pmksa)),
};
// Catches a missing or surplus entry, on which the range checks before indexing rely. It cannot
// catch two entries in the wrong order.
static_assert(sizeof(standard_ioctl) / sizeof(standard_ioctl[0]) == SIOCIWLASTSTD - SIOCSIWCOMMIT + 1);

// Indexed by event number minus IWEVFIRST and reached only through wext_descr, since these numbers
// are announced and not called.
constexpr wext_ioctl_descr standard_event[] = {
	value(IW_HEADER_TYPE_ADDR),
	value(IW_HEADER_TYPE_QUAL),
	point(1, 0, IW_CUSTOM_MAX),
	value(IW_HEADER_TYPE_ADDR),
	value(IW_HEADER_TYPE_ADDR),
	point(1, 0, IW_GENERIC_IE_MAX),
	point(1, 0, 28 /* the MIC failure record */),
	point(1, 0, IW_GENERIC_IE_MAX),
	point(1, 0, IW_GENERIC_IE_MAX),
	point(1, 0, 24 /* the PMKID candidate record */),
};
static_assert(sizeof(standard_event) / sizeof(standard_event[0]) == IWEVLAST - IWEVFIRST + 1);

/* An event's head in bytes, by header type: the length and number, then the value. */
constexpr u8 event_type_size[] = {
	IW_EV_LCP_LEN, 0, IW_EV_LCP_LEN + 16, 0, IW_EV_LCP_LEN + 4, IW_EV_LCP_LEN + sizeof(wext_freq), IW_EV_LCP_LEN + 16,
	0, IW_EV_POINT_LEN, IW_EV_LCP_LEN + sizeof(wext_param), IW_EV_LCP_LEN + sizeof(wext_quality),
};

// The lowest bit gives the direction: 0x8B1A is a set, 0x8B1B the matching get.
bool is_set(unsigned int cmd) { return !(cmd & 1); }
bool is_get(unsigned int cmd) { return cmd & 1; }

/* ---- The calls ---- */

int ioctl_standard_iw_point(wext_point *iwp, unsigned int cmd, const wext_ioctl_descr *descr, iw_handler handler,
			    net_device *dev, wext_request_info *info)
{
	// Sized from the descriptor and not from the caller's length, so a handler may fill in the
	// full maximum even when the caller asked for less.
	size_t extra_size = (size_t)descr->max_tokens * descr->token_size;
	int essid_compat = 0;

	/* Old callers count the ESSID's NUL, new ones do not: both are served. */
	if (cmd >= SIOCSIWESSID && cmd <= SIOCGIWNICKN) {
		// One above the maximum is taken as a counted NUL: with a maximum of 32, a length of 33
		// becomes 32 and passes the limit check below. For a get this is the only adjustment, as
		// there is no input to look at.
		if (iwp->length == descr->max_tokens + 1) {
			essid_compat = 1;
		} else if (is_set(cmd) && iwp->length != 0) {
			char essid[IW_ESSID_MAX_SIZE + 1];
			size_t len = (size_t)iwp->length * descr->token_size;
			// The length has not been checked against the descriptor yet, so it must be bounded
			// here before the copy onto the stack.
			if (len > IW_ESSID_MAX_SIZE)
				return -EFAULT;
			if (user_read_block(essid, iwp->pointer, len))
				return -EFAULT;
			// A shorter name is recognised by its last byte: four letters sent with a length of 5
			// end in NUL and go on as 4.
			if (essid[iwp->length - 1] == '\0')
				essid_compat = 1;
		}
	}
	// From here to the end of the announcement the length leaves the NUL out; it is added back
	// afterwards to keep the caller's own way of counting.
	iwp->length -= essid_compat;

	unsigned user_length = 0;
	if (is_set(cmd)) {
		// A null pointer is accepted with a length of 0, a set without data; the handler then sees
		// a zeroed buffer.
		if (!iwp->pointer && iwp->length != 0)
			return -EFAULT;
		if (iwp->length > descr->max_tokens)
			return -E2BIG;
		if (iwp->length < descr->min_tokens)
			return -EINVAL;
	} else {
		if (!iwp->pointer)
			return -EFAULT;
		// Kept aside because the length field is about to be overwritten, first with the buffer's
		// capacity and then by the handler.
		user_length = iwp->length;
		/* A caller may ask for more than the usual maximum of these. */
		if ((descr->flags & NOMAX) && user_length > descr->max_tokens)
			extra_size = (size_t)user_length * descr->token_size;
	}

	// Zeroed, so that a handler that fills in less than it reports does not hand old kernel memory
	// to the caller.
	char *extra = static_cast<char *>(kmalloc(extra_size, GFP_KERNEL | __GFP_ZERO));
	if (!extra)
		return -ENOMEM;

	int err = 0;
	if (is_set(cmd) && iwp->length != 0) {
		if (user_read_block(extra, iwp->pointer, (size_t)iwp->length * descr->token_size)) {
			err = -EFAULT;
			goto out;
		}
		// The key length inside the data is the caller's word, so the key must lie within what was
		// really copied: a 13-byte key needs at least the header plus 13 bytes. The minimum check
		// above already ensures that the header itself is there.
		if (cmd == SIOCSIWENCODEEXT) {
			auto *ee = reinterpret_cast<wext_encode_ext *>(extra);
			if (iwp->length < sizeof(*ee) + ee->key_len) {
				err = -EFAULT;
				goto out;
			}
		}
	}
	if (is_get(cmd) && !(descr->flags & NOMAX))
		iwp->length = descr->max_tokens;

	err = handler(dev, info, reinterpret_cast<wext_req_data *>(iwp), extra);
	/* Announced as taken: with the NUL counted, a full ESSID would be too big to announce. */
	if ((descr->flags & EVENT) && (!err || err == -EINPROGRESS))
		wireless_send_event(dev, cmd, reinterpret_cast<wext_req_data *>(iwp),
				    (descr->flags & RESTRICT) ? nullptr : extra);
	iwp->length += essid_compat;

	if (!err && is_get(cmd)) {
		// The handler has set the length to what it produced. If that is 20 tokens and the caller
		// offered 10, nothing is copied and the call fails, rather than returning a cut-off
		// answer.
		size_t bytes = (size_t)iwp->length * descr->token_size;
		/* Never more than the caller's buffer, nor than this one. */
		if (user_length < iwp->length || bytes > extra_size) {
			err = -E2BIG;
			goto out;
		}
		if (user_write_block(iwp->pointer, extra, bytes)) {
			err = -EFAULT;
			goto out;
		}
	}

out:
	kfree(extra);
	return err;
}

int ioctl_standard_call(net_device *dev, wext_request *req, unsigned int cmd, wext_request_info *info,
			iw_handler handler)
{
	// Numbers past the last standard request have no descriptor, and without one there is no
	// telling how their data moves, so the handler is not called.
	const wext_ioctl_descr *descr = cmd <= SIOCIWLASTSTD ? &standard_ioctl[cmd - SIOCSIWCOMMIT] : nullptr;
	if (!descr)
		return -EOPNOTSUPP;
	int ret;
	if (descr->header_type != IW_HEADER_TYPE_POINT) {
		// A value request is read and answered in place in the request itself, so there is no
		// buffer to pass.
		ret = handler(dev, info, &req->u, nullptr);
		if ((descr->flags & EVENT) && (!ret || ret == -EINPROGRESS))
			wireless_send_event(dev, cmd, &req->u, nullptr);
	} else {
		ret = ioctl_standard_iw_point(&req->u.data, cmd, descr, handler, dev, info);
	}
	if (ret == -EINPROGRESS)
		ret = call_commit_handler(dev);
	return ret;
}

int iw_handler_get_iwstats(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	wext_stats *stats = get_wireless_stats(dev);
	if (!stats)
		return -EOPNOTSUPP;
	// Copied before the updated bits are cleared below, so this reader still sees them. The
	// descriptor's maximum for this request is exactly one such record.
	memcpy(extra, stats, sizeof(*stats));
	wrqu->data.length = sizeof(*stats);
	/* A reader that asks for it takes the news. */
	if (wrqu->data.flags != 0)
		stats->qual.updated &= ~IW_QUAL_ALL_UPDATED;
	return 0;
}

/* Under the routing lock. */
int wireless_process_ioctl(net *ns, wext_request *req, unsigned int cmd)
{
	// No reference is taken: the device stays valid only because the routing lock is held until
	// the call is over.
	net_device *dev = __dev_get_by_name(ns, req->ifr_name);
	if (!dev)
		return -ENODEV;
	wext_request_info info = { (u16)cmd, 0 };

	// Statistics and the list of private requests are answered before the presence check, so they
	// can still be read while the device is detached. Neither needs a slot in the handler table.
	if (cmd == SIOCGIWSTATS)
		return ioctl_standard_call(dev, req, cmd, &info, iw_handler_get_iwstats);
	if (cmd == SIOCGIWPRIV && dev->wireless_handlers)
		return ioctl_standard_call(dev, req, cmd, &info, iw_handler_get_private);
	if (!netif_device_present(dev))
		return -ENODEV;

	// Stays null when there is no table, when the number is outside it or when its slot is empty;
	// the driver's own ioctl is then tried before giving up with -EOPNOTSUPP.
	iw_handler handler = nullptr;
	if (const iw_handler_def *handlers = wext_handlers_of(dev)) {
		unsigned idx = cmd - SIOCSIWCOMMIT;
		if (idx < handlers->num_standard)
			handler = handlers->standard[idx];
		else if (cmd >= SIOCIWFIRSTPRIV && cmd - SIOCIWFIRSTPRIV < handlers->num_private)
			handler = handlers->private_[cmd - SIOCIWFIRSTPRIV];
	}
	if (handler)
		return cmd < SIOCIWFIRSTPRIV ? ioctl_standard_call(dev, req, cmd, &info, handler)
					     : ioctl_private_call(dev, req, cmd, &info, handler);
	if (dev->netdev_ops && dev->netdev_ops->ndo_do_ioctl)
		return dev->netdev_ops->ndo_do_ioctl(dev, reinterpret_cast<ifreq *>(req), (int)cmd);
	return -EOPNOTSUPP;
}

/* ---- Events ---- */

int wext_net_id;

struct wext_pernet {
	// Filled by wireless_send_event, and emptied by the work item or when the namespace goes away.
	skbuff_queue nlevents;
};

wext_pernet *pernet_of(net *ns) { return static_cast<wext_pernet *>(net_generic(ns, wext_net_id)); }

// Drains the queues of all namespaces, not just of the one that scheduled it: scheduling work that
// is already pending adds no second run, so one run may have to serve several events.
void wireless_nlevent_process(work_item *)
{
	rtnl_lock();
	net *ns;
	for_each_net(ns) {
		while (skbuff *skb = skb_dequeue(&pernet_of(ns)->nlevents))
			rtnl_notify(skb, ns, 0, RTNLGRP_LINK, nullptr, GFP_KERNEL);
	}
	rtnl_unlock();
}

DECLARE_WORK(wireless_nlevent_work, wireless_nlevent_process);

int wext_pernet_init(net *ns)
{
	skb_queue_head_init(&pernet_of(ns)->nlevents);
	return 0;
}

// Messages not yet sent when the namespace goes are freed unsent.
void wext_pernet_exit(net *ns) { skb_queue_purge(&pernet_of(ns)->nlevents); }

// Registration stores the namespace slot's number through id and allocates size bytes for each
// namespace, which is what pernet_of looks up.
pernet_operations wext_pernet_ops = {
	.list = {},
	.init = wext_pernet_init,
	.exit = wext_pernet_exit,
	.exit_batch = nullptr,
	.id = &wext_net_id,
	.size = sizeof(wext_pernet),
};

} // namespace

const wext_ioctl_descr *wext_descr(unsigned int cmd)
{
	if (cmd >= SIOCSIWCOMMIT && cmd <= SIOCIWLASTSTD)
		return &standard_ioctl[cmd - SIOCSIWCOMMIT];
	if (cmd >= IWEVFIRST && cmd <= IWEVLAST)
		return &standard_event[cmd - IWEVFIRST];
	return nullptr;
}

const iw_handler_def *wext_handlers_of(net_device *dev)
{
	if (dev->wireless_handlers)
		return dev->wireless_handlers;
	if (dev->ieee80211_ptr && dev->ieee80211_ptr->wiphy)
		return dev->ieee80211_ptr->wiphy->wext;
	return nullptr;
}

// A driver table without a statistics hook does not end the search: the wireless description's
// table is tried next. wext_handlers_of differs here, as it stops at the driver's table.
wext_stats *get_wireless_stats(net_device *dev)
{
	if (dev->wireless_handlers && dev->wireless_handlers->get_wireless_stats)
		return dev->wireless_handlers->get_wireless_stats(dev);
	if (dev->ieee80211_ptr && dev->ieee80211_ptr->wiphy && dev->ieee80211_ptr->wiphy->wext &&
	    dev->ieee80211_ptr->wiphy->wext->get_wireless_stats)
		return dev->ieee80211_ptr->wiphy->wext->get_wireless_stats(dev);
	return nullptr;
}

// The commit step is the first standard slot, request 0x8B00. It gets null for everything but the
// device, so it must not touch the request. Only the driver's own table is looked at, and an
// interface that is down answers 0 without committing.
int call_commit_handler(net_device *dev)
{
	if (netif_running(dev) && dev->wireless_handlers && dev->wireless_handlers->num_standard &&
	    dev->wireless_handlers->standard[0])
		return dev->wireless_handlers->standard[0](dev, nullptr, nullptr, nullptr);
	return 0;
}

int wext_handle_ioctl(net *ns, ifreq *ifr, unsigned int cmd, void *arg)
{
	wext_request req;
	memcpy(&req, ifr, sizeof(req));
	// The name comes from the caller and may fill the whole field, so it is terminated before it
	// is used as a string.
	req.ifr_name[IFNAMSIZ - 1] = '\0';

	/* Sets, and the gets that show keys, are for administrators. */
	if ((is_set(cmd) || cmd == SIOCGIWENCODE || cmd == SIOCGIWENCODEEXT) && !ns_capable(ns->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	// Must come before the lock: this may load a driver module, and registering its devices takes
	// the routing lock too.
	dev_load(ns, req.ifr_name);
	rtnl_lock();
	int ret = wireless_process_ioctl(ns, &req, cmd);
	rtnl_unlock();
	// The whole request goes back, since value gets answer inside it and pointer gets report their
	// length there. After a failure the caller's copy is left untouched.
	if (ret >= 0 && is_get(cmd) && user_write_block(arg, &req, sizeof(req)))
		return -EFAULT;
	return ret;
}

void wireless_send_event(net_device *dev, unsigned int cmd, wext_req_data *wrqu, const char *extra)
{
	if (WARN_ON(cmd == SIOCGIWSCAN && extra))
		extra = nullptr;
	const wext_ioctl_descr *descr = wext_descr(cmd);
	if (!descr) {
		netdev_err(dev, "(WE) : Invalid/Unknown Wireless Event (0x%04X)\n", cmd);
		return;
	}
	size_t extra_len = 0;
	if (descr->header_type == IW_HEADER_TYPE_POINT) {
		// The length is checked even when no payload follows, because it still goes out in the
		// event's head.
		if (wrqu->data.length > descr->max_tokens) {
			netdev_err(dev, "(WE) : Wireless Event (cmd=0x%04X) too big (%d)\n", cmd, wrqu->data.length);
			return;
		}
		if (wrqu->data.length < descr->min_tokens) {
			netdev_err(dev, "(WE) : Wireless Event (cmd=0x%04X) too small (%d)\n", cmd, wrqu->data.length);
			return;
		}
		if (extra)
			extra_len = (size_t)wrqu->data.length * descr->token_size;
	}
	size_t hdr_len = event_type_size[descr->header_type];
	size_t event_len = hdr_len + extra_len;
	// The number is 0 until the namespace operations are registered; before that there is no queue
	// to put the event on.
	if (!wext_net_id)
		return;

	// Must not sleep, as the caller may be in atomic context. When memory is short the event is
	// dropped and the caller is not told.
	skbuff *skb = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_ATOMIC);
	if (!skb)
		return;
	nlmsg_header *nlh = nlmsg_put(skb, 0, 0, RTM_NEWLINK, sizeof(ifinfomsg), 0);
	if (WARN_ON(!nlh)) {
		kfree_skb(skb);
		return;
	}
	auto *r = static_cast<ifinfomsg *>(nlmsg_data(nlh));
	r->ifi_family = AF_UNSPEC;
	r->__ifi_pad = 0;
	r->ifi_type = dev->type;
	r->ifi_index = dev->ifindex;
	r->ifi_flags = dev_get_flags(dev);
	r->ifi_change = 0;
	nlattr *nla = nullptr;
	if (WARN_ON(nla_put_string(skb, IFLA_IFNAME, dev->name)) ||
	    WARN_ON(!(nla = nla_reserve(skb, IFLA_WIRELESS, (int)event_len)))) {
		kfree_skb(skb);
		return;
	}
	u8 *event = static_cast<u8 *>(nla_data(nla));
	// The value may start beyond the four bytes of length and number, and the gap between them
	// must not carry old buffer contents to listeners.
	memset(event, 0, hdr_len);
	u16 len16 = (u16)event_len, cmd16 = (u16)cmd;
	memcpy(event, &len16, 2);
	memcpy(event + 2, &cmd16, 2);
	// The copy for a pointer event starts past the pointer, so listeners get its length and flags
	// but no address.
	if (descr->header_type == IW_HEADER_TYPE_POINT)
		memcpy(event + IW_EV_LCP_LEN, reinterpret_cast<const u8 *>(wrqu) + IW_EV_POINT_OFF,
		       hdr_len - IW_EV_LCP_LEN);
	else
		memcpy(event + IW_EV_LCP_LEN, wrqu, hdr_len - IW_EV_LCP_LEN);
	if (extra_len)
		memcpy(event + hdr_len, extra, extra_len);
	nlmsg_end(skb, nlh);

	// Queued before the work is scheduled, so that the run this starts is sure to find the
	// message.
	skb_queue_tail(&pernet_of(dev_net(dev))->nlevents, skb);
	schedule_work(&wireless_nlevent_work);
}

int wireless_nlevent_init() { return register_pernet_subsys(&wext_pernet_ops); }
subsys_initcall(wireless_nlevent_init, 075);
