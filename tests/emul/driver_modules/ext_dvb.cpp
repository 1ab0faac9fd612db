/*
 * A receiver driver as a third party writes one, built against the module
 * kit alone: a platform device "ext-dvb-receiver" with adapter 0 under it,
 * a software demux of 32 feeds and filters fed through the DVR node's
 * write (the memory input) with its demux and DVR nodes, and a DVB-T/T2/C/S/S2
 * frontend that locks three status polls after its first tune and reports
 * the fixed signal figures of frontend_figures.h.
 */
#include <qarno/dvb_dmxdev.h>
#include <qarno/dvb_frontend.h>
#include <qarno/dvbdev.h>
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/platform_device.h>
#include <qarno/string.h>
#include "frontend_figures.h"

namespace {

struct receiver {
	platform_device *pdev;
	dvb_adapter adap;
	dvb_demux demux;
	dmxdev dmx;
	dmx_frontend hw_fe, mem_fe;
	dvb_frontend fe;
	int polls, tunes;
} rx;

int start_feed(dvb_demux_feed *) { return 0; }
int stop_feed(dvb_demux_feed *) { return 0; }

int fe_init(dvb_frontend *) { return 0; }
int fe_sleep(dvb_frontend *) { return 0; }
int fe_set_frontend(dvb_frontend *)
{
	rx.tunes++;
	rx.polls = 0;
	return 0;
}
int fe_get_frontend(dvb_frontend *) { return 0; }
int fe_algo(dvb_frontend *) { return DVBFE_ALGO_SW; }
int fe_read_status(dvb_frontend *, u32 *status)
{
	rx.polls++;
	*status = !rx.tunes ? 0 : rx.polls >= 3 ? 0x1f : 0x03;
	return 0;
}
int fe_set_voltage(dvb_frontend *, u32) { return 0; }
int fe_set_tone(dvb_frontend *, u32) { return 0; }

void frontend_setup(dvb_frontend *fe)
{
	dvb_frontend_ops &o = fe->ops;
	static const u8 delsys[] = { SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A, SYS_DVBS, SYS_DVBS2, 0 };
	fefig::describe(o, "External DVB-T/C/S demodulator", delsys);
	o.init = fe_init;
	o.sleep = fe_sleep;
	o.set_frontend = fe_set_frontend;
	o.get_frontend = fe_get_frontend;
	o.get_frontend_algo = fe_algo;
	o.read_status = fe_read_status;
	o.set_voltage = fe_set_voltage;
	o.set_tone = fe_set_tone;
}

int __init ext_dvb_init()
{
	rx.pdev = platform_device_register_simple("ext-dvb-receiver", -1, nullptr, 0);
	if (IS_ERR(rx.pdev))
		return PTR_ERR(rx.pdev);
	static const s16 nums[8] = { 0, -1, -1, -1, -1, -1, -1, -1 };
	int err = dvb_register_adapter(&rx.adap, "external receiver", THIS_MODULE, &rx.pdev->dev, nums);
	if (err < 0)
		goto out_pdev;
	rx.demux.filternum = 32;
	rx.demux.feednum = 32;
	rx.demux.start_feed = start_feed;
	rx.demux.stop_feed = stop_feed;
	err = dvb_dmx_init(&rx.demux);
	if (err)
		goto out_adapter;
	rx.dmx.filternum = 32;
	rx.dmx.demux = &rx.demux.dmx;
	err = dvb_dmxdev_init(&rx.dmx, &rx.adap);
	if (err)
		goto out_demux;
	rx.hw_fe.source = 1;
	rx.mem_fe.source = DMX_MEMORY_FE;
	rx.demux.dmx.add_frontend(&rx.demux.dmx, &rx.hw_fe);
	rx.demux.dmx.add_frontend(&rx.demux.dmx, &rx.mem_fe);
	rx.demux.dmx.connect_frontend(&rx.demux.dmx, &rx.hw_fe);
	frontend_setup(&rx.fe);
	err = dvb_register_frontend(&rx.adap, &rx.fe);
	if (!err)
		return 0;
	rx.demux.dmx.remove_frontend(&rx.demux.dmx, &rx.mem_fe);
	rx.demux.dmx.remove_frontend(&rx.demux.dmx, &rx.hw_fe);
	dvb_dmxdev_release(&rx.dmx);
out_demux:
	dvb_dmx_release(&rx.demux);
out_adapter:
	dvb_unregister_adapter(&rx.adap);
out_pdev:
	platform_device_unregister(rx.pdev);
	return err;
}

void ext_dvb_exit()
{
	dvb_unregister_frontend(&rx.fe);
	dvb_frontend_detach(&rx.fe);
	rx.demux.dmx.remove_frontend(&rx.demux.dmx, &rx.mem_fe);
	rx.demux.dmx.remove_frontend(&rx.demux.dmx, &rx.hw_fe);
	dvb_dmxdev_release(&rx.dmx);
	dvb_dmx_release(&rx.demux);
	dvb_unregister_adapter(&rx.adap);
	platform_device_unregister(rx.pdev);
}

} // namespace

module_init(ext_dvb_init);
module_exit(ext_dvb_exit);
MODULE_LICENSE("Proprietary");
