/*
 * Wireless-extensions tests' fixture: a registered test device "qw%d"
 * whose driver has a handler table of its own (every standard number but
 * a few answered by one recording handler, a commit step, private
 * requests with their argument descriptions, statistics and spy data),
 * requests made through the socket ioctl path with kernel buffers as user
 * memory, and the link events a routing-netlink listener reads.
 */
#pragma once

#include <net/iw_handler.h>
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/if.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "tests/net/core/caller_scope.h"
#include "tests/net/core/netdev_fixture.h"

namespace wextt {

/* What the recording handler saw and is to do. */
struct driver {
	int calls;
	unsigned cmd;
	wext_req_data seen;	 /* the value area as the handler got it */
	u8 extra[600];		 /* the first bytes of the extra buffer it got */
	bool had_extra;
	int result;		 /* its answer */
	int fill_len;		 /* >= 0: a get fills this many tokens of fill into extra */
	u8 fill[600];
	int commits, commit_result;
	int driver_ioctls;
	wext_stats stats;
	bool has_stats;
	wext_spy_data spy;
};
inline driver drv;

inline int t_handler(net_device *, wext_request_info *info, wext_req_data *wrqu, char *extra)
{
	drv.calls++;
	drv.cmd = info->cmd;
	drv.seen = *wrqu;
	drv.had_extra = extra;
	if (extra && extra != reinterpret_cast<char *>(wrqu))
		memcpy(drv.extra, extra, sizeof(drv.extra) < 600 ? sizeof(drv.extra) : 600);
	if (drv.fill_len >= 0 && extra && (info->cmd & 1)) {
		memcpy(extra, drv.fill, (size_t)drv.fill_len);
		wrqu->data.length = (u16)drv.fill_len;
	}
	return drv.result;
}

inline int t_commit(net_device *, wext_request_info *, wext_req_data *, char *)
{
	drv.commits++;
	return drv.commit_result;
}

inline wext_stats *t_stats(net_device *) { return drv.has_stats ? &drv.stats : nullptr; }

/* Standard numbers left to the driver's own ioctl. */
constexpr unsigned UNHANDLED = SIOCSIWNICKN;

struct standard_handlers {
	iw_handler t[SIOCIWLASTSTD - SIOCSIWCOMMIT + 1];
};
constexpr standard_handlers make_standard()
{
	standard_handlers s = {};
	for (auto &h : s.t)
		h = t_handler;
	s.t[0] = t_commit;
	s.t[UNHANDLED - SIOCSIWCOMMIT] = nullptr;
	s.t[SIOCSIWSPY - SIOCSIWCOMMIT] = iw_handler_set_spy;
	s.t[SIOCGIWSPY - SIOCSIWCOMMIT] = iw_handler_get_spy;
	s.t[SIOCSIWTHRSPY - SIOCSIWCOMMIT] = iw_handler_set_thrspy;
	s.t[SIOCGIWTHRSPY - SIOCSIWCOMMIT] = iw_handler_get_thrspy;
	return s;
}
inline constexpr standard_handlers standard = make_standard();

/* Private numbers: 0x8BE0 set of 2 ints (fixed, fits), 0x8BE1 get of 20 bytes (fixed, does not fit),
 * 0x8BE2 set of up to 8 chars, 0x8BE3 get of up to 40 chars, 0x8BE4 without a description. */
inline constexpr wext_priv_arg priv_args[] = {
	{ 0x8BE0, IW_PRIV_TYPE_INT | IW_PRIV_SIZE_FIXED | 2, 0, "setints" },
	{ 0x8BE1, 0, IW_PRIV_TYPE_BYTE | IW_PRIV_SIZE_FIXED | 20, "get20" },
	{ 0x8BE2, IW_PRIV_TYPE_CHAR | 8, 0, "setchars" },
	{ 0x8BE3, 0, IW_PRIV_TYPE_CHAR | 40, "getchars" },
};
inline constexpr iw_handler private_table[] = { t_handler, t_handler, t_handler, t_handler, t_handler };

inline constexpr iw_handler_def handler_def = {
	.standard = standard.t,
	.num_standard = SIOCIWLASTSTD - SIOCSIWCOMMIT + 1,
	.num_private = 5,
	.num_private_args = 4,
	.private_ = private_table,
	.private_args = priv_args,
	.get_wireless_stats = t_stats,
};

inline int t_do_ioctl(net_device *, ifreq *, int)
{
	drv.driver_ioctls++;
	return 77;
}

inline const net_device_ops wext_ops = [] {
	net_device_ops o = ndt::test_ops;
	o.ndo_do_ioctl = t_do_ioctl;
	return o;
}();

inline iw_public_data public_data = { &drv.spy };

/* A registered wireless test device; the driver's record starts fresh. */
struct wdev {
	ndt::irqs_on irqs;
	callert::kernel_ds ds;
	net_device *dev;
	explicit wdev(bool handlers = true)
	{
		memset(&drv, 0, sizeof(drv));
		drv.fill_len = -1;
		dev = ndt::make("qw%d");
		if (handlers) {
			dev->wireless_handlers = &handler_def;
			dev->wireless_data = &public_data;
			dev->netdev_ops = &wext_ops;
		}
		if (register_netdev(dev)) {
			free_netdev(dev);
			dev = nullptr;
		}
	}
	~wdev()
	{
		if (dev)
			ndt::destroy(dev);
	}
	wdev(const wdev &) = delete;
	/* A request naming this device, the value area filled with 0x5a. */
	wext_request named() const
	{
		wext_request r;
		memset(&r, 0x5a, sizeof(r));
		memset(r.ifr_name, 0, sizeof(r.ifr_name));
		strlcpy(r.ifr_name, dev->name, sizeof(r.ifr_name));
		return r;
	}
	/* A pointer request over buf. */
	wext_request point(void *buf, u16 length, u16 flags = 0) const
	{
		wext_request r = named();
		r.u.data.pointer = buf;
		r.u.data.length = length;
		r.u.data.flags = flags;
		return r;
	}
};

inline int req(unsigned cmd, wext_request *r) { return dev_ioctl(&init_net, cmd, r); }

/* Lets the event work run. */
inline void deliver() { flush_scheduled_work(); }

} // namespace wextt
