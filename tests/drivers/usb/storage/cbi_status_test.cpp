/*
 * The interrupt status of Control/Bulk/Interrupt from an endpoint of
 * 1-byte packets: it can never bring both bytes, so the command fails and
 * the stick is reset. Hosted only: the reset that follows outlasts the
 * emulated board's silence limit.
 */
#include <qarno/blkdev.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include "sim/sim.h"
#include "bot_model.h"

using namespace bot;

KTEST(usb_storage_cbi, a_status_endpoint_of_one_byte_packets_fails_the_command)
{
	model m;
	m.identity(0x1234, 0x5678, 0x0100, us_cmdset::SCSI, us_proto::CBI);
	stick s(m);
	us_data *us = s.plugged();
	KT_ASSERT_TRUE(us != nullptr);
	scsi_device *sdev = s.sdev();
	KT_ASSERT_TRUE(sdev != nullptr);
	usb_host_endpoint *ep = usb_pipe_endpoint(us->udev, us->intr_in);
	KT_ASSERT_TRUE(ep != nullptr);
	ep->desc.wMaxPacketSize.set(1);
	int resets = m.resets;
	const u8 tur[6] = { TEST_UNIT_READY };
	command c = run(sdev, tur, DMA_NONE, nullptr, 0);
	KT_EXPECT_EQ(c.result, DID_ERROR << 16);
	KT_EXPECT_TRUE(m.resets > resets);
	ep->desc.wMaxPacketSize.set(2);
	scsi_device_put(sdev);
}
