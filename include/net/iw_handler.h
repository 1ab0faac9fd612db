/*
 * Wireless extensions inside the kernel: the handler tables drivers and
 * the configuration core give, the events they announce, address spying.
 *
 * A handler runs under the routing lock with the request's value area and,
 * for pointer requests, a kernel buffer holding the request's data; it
 * returns 0, a negative errno, or -EINPROGRESS: taken, the driver's commit
 * step (standard handler 0) is to run.
 */
#pragma once

#include <qarno/string.h>
#include <qarno/wireless.h>

struct net_device;

/* Given to every handler. */
struct wext_request_info {
	u16 cmd;
	u16 flags; /* always 0 */
};

using iw_handler = int (*)(net_device *dev, wext_request_info *info, wext_req_data *wrqu, char *extra);

/*
 * A device's handlers: standard ones indexed by command - 0x8B00 (a null
 * entry or one past num_standard falls through to the driver's ioctl),
 * private ones by command - 0x8BE0. get_wireless_stats may be null.
 */
struct iw_handler_def {
	const iw_handler *standard;
	u16 num_standard;
	u16 num_private;
	u16 num_private_args;
	const iw_handler *private_;
	const wext_priv_arg *private_args;
	wext_stats *(*get_wireless_stats)(net_device *dev);
};

/* Spied addresses and their last qualities, owned by the driver. */
struct wext_spy_data {
	int spy_number; /* 0 .. IW_MAX_SPY; 0 while the addresses are rewritten */
	u8 spy_address[IW_MAX_SPY][6];
	wext_quality spy_stat[IW_MAX_SPY];
	wext_quality spy_thr_low;
	wext_quality spy_thr_high;
	u8 spy_thr_under[IW_MAX_SPY];
};

/* net_device::wireless_data; its first word points to the spy data. */
struct iw_public_data {
	wext_spy_data *spy_data;
};

/* Any context; problems are logged, never returned. extra: the point's data, or null. */
void wireless_send_event(net_device *dev, unsigned int cmd, wext_req_data *wrqu, const char *extra);

/* Built-in handlers a driver's table may hold. */
int iw_handler_set_spy(net_device *dev, wext_request_info *info, wext_req_data *wrqu, char *extra);
int iw_handler_get_spy(net_device *dev, wext_request_info *info, wext_req_data *wrqu, char *extra);
int iw_handler_set_thrspy(net_device *dev, wext_request_info *info, wext_req_data *wrqu, char *extra);
int iw_handler_get_thrspy(net_device *dev, wext_request_info *info, wext_req_data *wrqu, char *extra);
/* A driver calls this for each received frame from address with its quality. */
void wireless_spy_update(net_device *dev, const u8 *address, const wext_quality *wstats);

/*
 * A scan report being written: events of the wireless-extensions record
 * format, one after another in [pos, end). An event that does not fit in
 * what remains is left out.
 */
struct iwe_stream {
	char *pos;
	char *end;

	void add(u16 cmd, const void *data, unsigned data_len)
	{
		unsigned len = IW_EV_LCP_LEN + data_len;
		if (len > unsigned(end - pos))
			return;
		wext_event ev;
		ev.len = u16(len);
		ev.cmd = cmd;
		memcpy(pos, &ev, IW_EV_LCP_LEN);
		memcpy(pos + IW_EV_LCP_LEN, data, data_len);
		pos += len;
	}

	/* A point event: its length and flags, then extra_len bytes, without the pointer. */
	void add_point(u16 cmd, u16 flags, const void *extra, unsigned extra_len)
	{
		unsigned len = IW_EV_POINT_LEN + extra_len;
		if (len > unsigned(end - pos))
			return;
		u16 head[4] = { u16(len), cmd, u16(extra_len), flags };
		memcpy(pos, head, IW_EV_POINT_LEN);
		memcpy(pos + IW_EV_POINT_LEN, extra, extra_len);
		pos += len;
	}

	void add_text(const char *text) { add_point(IWEVCUSTOM, 0, text, unsigned(strlen(text))); }
};
