/*
 * The chip's micro-AP on the tests' radio medium: once the firmware model
 * runs a BSS, a beacon source with its SSID, channel and address stands
 * for it on the medium, so the radios' stations scan, authenticate and
 * associate with it (the station-associated event goes to the core as the
 * firmware sends it), and data frames pass both ways: a station's frames
 * to the source reach the core's micro-AP receive path, the frames the
 * core sends on the micro-AP interface reach the stations.
 */
#pragma once

#include <qarno/workqueue.h>
#include "tests/drivers/net/wireless/mwifiex_sim/model.h"
#include "tests/net/wireless/radio/radio.h"

namespace mwair {

struct link {
	mwsim::model *m;
	wlradio::medium *air;
	wlradio::source *src;          /* while the BSS runs */
	const mwsim::air_ops *chained; /* the chip's air operations before */
	delayed_work work;
	bool stopping;
	u32 to_core, to_air;           /* data frames carried each way */
};

link *attach(mwsim::model *m, wlradio::medium *air);
void detach(link *l);

} // namespace mwair
