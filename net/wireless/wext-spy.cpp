/*
 * Address spying for drivers' handler tables: the qualities of frames from
 * chosen addresses, and an event when one crosses a threshold (with
 * hysteresis: below the low one, then above the high one again).
 */
#include <net/iw_handler.h>
#include <qarno/errno.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>

namespace {

wext_spy_data *get_spydata(net_device *dev)
{
	return dev->wireless_data ? dev->wireless_data->spy_data : nullptr;
}

void iw_send_thrspy_event(net_device *dev, wext_spy_data *spydata, const u8 *address, const wext_quality *wstats)
{
	wext_req_data wrqu;
	memset(&wrqu, 0, sizeof(wrqu));
	wrqu.data.length = 1;
	wrqu.data.flags = 0;
	wext_spy_threshold threshold;
	memset(&threshold, 0, sizeof(threshold));
	threshold.addr.sa_family = 1; /* ARPHRD_ETHER */
	memcpy(threshold.addr.sa_data, address, 6);
	threshold.qual = *wstats;
	threshold.low = spydata->spy_thr_low;
	threshold.high = spydata->spy_thr_high;
	wireless_send_event(dev, SIOCGIWTHRSPY, &wrqu, reinterpret_cast<const char *>(&threshold));
}

} // namespace

int iw_handler_set_spy(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	wext_spy_data *spydata = get_spydata(dev);
	if (!spydata)
		return -EOPNOTSUPP;
	/* The receive path stops matching while the list is rewritten. */
	__atomic_store_n(&spydata->spy_number, 0, __ATOMIC_RELEASE);
	auto *address = reinterpret_cast<const sockaddr *>(extra);
	unsigned n = wrqu->data.length;
	if (n > IW_MAX_SPY)
		n = IW_MAX_SPY;
	for (unsigned i = 0; i < n; i++)
		memcpy(spydata->spy_address[i], address[i].sa_data, 6);
	memset(spydata->spy_stat, 0, sizeof(spydata->spy_stat));
	__atomic_store_n(&spydata->spy_number, (int)n, __ATOMIC_RELEASE);
	return 0;
}

int iw_handler_get_spy(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	wext_spy_data *spydata = get_spydata(dev);
	if (!spydata)
		return -EOPNOTSUPP;
	auto *address = reinterpret_cast<sockaddr *>(extra);
	int n = spydata->spy_number;
	wrqu->data.length = (u16)n;
	for (int i = 0; i < n; i++) {
		memcpy(address[i].sa_data, spydata->spy_address[i], 6);
		address[i].sa_family = 1;
	}
	memcpy(extra + sizeof(sockaddr) * n, spydata->spy_stat, sizeof(wext_quality) * n);
	for (int i = 0; i < n; i++)
		spydata->spy_stat[i].updated &= ~IW_QUAL_ALL_UPDATED;
	return 0;
}

int iw_handler_set_thrspy(net_device *dev, wext_request_info *, wext_req_data *, char *extra)
{
	wext_spy_data *spydata = get_spydata(dev);
	if (!spydata)
		return -EOPNOTSUPP;
	auto *threshold = reinterpret_cast<const wext_spy_threshold *>(extra);
	spydata->spy_thr_low = threshold->low;
	spydata->spy_thr_high = threshold->high;
	memset(spydata->spy_thr_under, 0, sizeof(spydata->spy_thr_under));
	return 0;
}

int iw_handler_get_thrspy(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	wext_spy_data *spydata = get_spydata(dev);
	if (!spydata)
		return -EOPNOTSUPP;
	auto *threshold = reinterpret_cast<wext_spy_threshold *>(extra);
	threshold->low = spydata->spy_thr_low;
	threshold->high = spydata->spy_thr_high;
	wrqu->data.length = 1;
	return 0;
}

void wireless_spy_update(net_device *dev, const u8 *address, const wext_quality *wstats)
{
	wext_spy_data *spydata = get_spydata(dev);
	if (!spydata)
		return;
	int match = -1;
	int n = __atomic_load_n(&spydata->spy_number, __ATOMIC_ACQUIRE);
	for (int i = 0; i < n; i++) {
		if (!memcmp(address, spydata->spy_address[i], 6)) {
			spydata->spy_stat[i] = *wstats;
			match = i;
		}
	}
	if (match < 0)
		return;
	if (spydata->spy_thr_under[match]) {
		if (wstats->level > spydata->spy_thr_high.level) {
			spydata->spy_thr_under[match] = 0;
			iw_send_thrspy_event(dev, spydata, address, wstats);
		}
	} else if (wstats->level < spydata->spy_thr_low.level) {
		spydata->spy_thr_under[match] = 1;
		iw_send_thrspy_event(dev, spydata, address, wstats);
	}
}
