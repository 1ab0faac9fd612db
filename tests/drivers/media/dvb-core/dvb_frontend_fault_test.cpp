/*
 * Registering a frontend with each allocation failing in turn: refused
 * with the error, nothing left registered or held, and an unregistration
 * of the refused frontend does nothing.
 */
#include <qarno/dvb_frontend.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/media/dvb-core/frontend_model.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/kernel/alloc_fault_steps.h"

namespace {

const u8 terrestrial[] = { SYS_DVBT, 0 };
fet::model m;

} // namespace

KTEST(dvb_frontend_fault, registration_without_its_node_fails_and_unregisters_nothing)
{
	kt_expect_warning("kobject_add_internal");
	rxt::receiver rx;
	each_allocation_failing(
		200,
		[&] {
			fet::init(&m, terrestrial);
			return dvb_register_frontend(&rx.adap, &m.fe);
		},
		[&](int ret) {
			if (ret) {
				KT_EXPECT_EQ(ret, -ENOMEM);
				KT_EXPECT_NULL(m.fe.frontend_priv);
			}
			KT_EXPECT_EQ(dvb_unregister_frontend(&m.fe), 0);
		});
}
