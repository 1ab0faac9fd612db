/*
 * What the wireless-extensions files share: the descriptor of each request,
 * the private call, the built-in handlers and the statistics lookup.
 */
#pragma once

#include <net/iw_handler.h>

struct net_device;

enum : u8 {
	IW_HEADER_TYPE_NULL = 0,
	IW_HEADER_TYPE_CHAR = 2,
	IW_HEADER_TYPE_UINT = 4,
	IW_HEADER_TYPE_FREQ = 5,
	IW_HEADER_TYPE_ADDR = 6,
	IW_HEADER_TYPE_POINT = 8,
	IW_HEADER_TYPE_PARAM = 9,
	IW_HEADER_TYPE_QUAL = 10,
};

constexpr u32 IW_DESCR_FLAG_DUMP = 0x0001, IW_DESCR_FLAG_EVENT = 0x0002, IW_DESCR_FLAG_RESTRICT = 0x0004,
	      IW_DESCR_FLAG_NOMAX = 0x0008;

struct wext_ioctl_descr {
	u8 header_type;
	u8 token_type; /* not used */
	u16 token_size; /* bytes */
	u16 min_tokens;
	u16 max_tokens;
	u32 flags;
};

/* The descriptor of a request or event number, or null. */
const wext_ioctl_descr *wext_descr(unsigned int cmd);

/* The handler table the device answers with: its driver's, else its wireless description's, else null. */
const iw_handler_def *wext_handlers_of(net_device *dev);
/* The device's statistics record, or null. */
wext_stats *get_wireless_stats(net_device *dev);

int iw_handler_get_private(net_device *dev, wext_request_info *info, wext_req_data *wrqu, char *extra);
int ioctl_private_call(net_device *dev, wext_request *req, unsigned int cmd, wext_request_info *info,
		       iw_handler handler);
/* -EINPROGRESS's answer: the driver's commit step when it is running and has one, else 0. */
int call_commit_handler(net_device *dev);
