/*
 * Setting up a common-interface controller with each allocation failing
 * in turn: refused with the error, nothing held, and the record's private
 * pointer cleared whatever it held before. Hosted only.
 */
#include <qarno/dvb_ca_en50221.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/kernel/alloc_fault_steps.h"

namespace {

int no_byte(dvb_ca_en50221 *, int, int) { return 0xff; }
int no_write(dvb_ca_en50221 *, int, int, u8) { return 0; }
int no_ctrl(dvb_ca_en50221 *, int, u8) { return 0; }
int no_ctrl_write(dvb_ca_en50221 *, int, u8, u8) { return 0; }
int noop(dvb_ca_en50221 *, int) { return 0; }
int absent(dvb_ca_en50221 *, int, int) { return 0; }

} // namespace

KTEST(dvb_ca_fault, a_controller_that_cannot_be_set_up_is_refused_and_its_private_pointer_cleared)
{
	/* A class device that cannot be named or added warns in the object layer. */
	kt_expect_warning("kobject_add_internal");
	rxt::receiver rx;
	int stale;
	dvb_ca_en50221 pub;
	each_allocation_failing(
		100,
		[&] {
			pub = {};
			pub.read_attribute_mem = no_byte;
			pub.write_attribute_mem = no_write;
			pub.read_cam_control = no_ctrl;
			pub.write_cam_control = no_ctrl_write;
			pub.slot_reset = noop;
			pub.slot_shutdown = noop;
			pub.slot_ts_enable = noop;
			pub.poll_slot_status = absent;
			pub.priv = &stale; /* what a record not zeroed by its driver may hold */
			return dvb_ca_en50221_init(&rx.adap, &pub, 0, 1);
		},
		[&](int ret) {
			if (ret) {
				KT_EXPECT_EQ(ret, -ENOMEM);
				KT_EXPECT_NULL(pub.priv);
			} else {
				dvb_ca_en50221_release(&pub);
			}
		});
}
