/*
 * Registering a frontend with each allocation failing in turn: refused
 * with the error, nothing left registered or held, and an unregistration
 * of the refused frontend does nothing.
 */
#include <qarno/dvb_frontend.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/ktest.h>
#include "tests/drivers/media/dvb-core/frontend_model.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/kernel/alloc_fault.h"

namespace {

const u8 terrestrial[] = { SYS_DVBT, 0 };
fet::model m;

} // namespace

KTEST(dvb_frontend_fault, registration_without_its_node_fails_and_unregisters_nothing)
{
	kt_expect_warning("kobject_add_internal");
	rxt::receiver rx;
	int at = 1;
	for (; at < 200; at++) {
		fet::init(&m, terrestrial);
		int held = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = at;
		int ret = dvb_register_frontend(&rx.adap, &m.fe);
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= at;
		if (ret) {
			KT_EXPECT_EQ(ret, -ENOMEM);
			KT_EXPECT_NULL(m.fe.frontend_priv);
		}
		KT_EXPECT_EQ(dvb_unregister_frontend(&m.fe), 0);
		int left = allocfault::settled_objects() - held;
		if (left)
			printk(KERN_ERR "allocation %d: result %d, %d objects left\n", at, ret, left);
		KT_EXPECT_EQ(left, 0);
		if (left || !failed_one)
			break;
	}
	KT_EXPECT_GT(at, 2);
	KT_EXPECT_LT(at, 200);
}
