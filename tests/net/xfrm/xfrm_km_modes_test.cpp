/*
 * Completing a state whose mode or type no module registered: one request
 * to the module loader, named for the family and the mode or protocol,
 * then refusal. Hosted
 * only, as the module-request tests are (the loader's helper is the
 * recording executable format).
 */
#include "tests/net/xfrm/state_fixture.h"

#include "sim/sim.h"
#include "tests/fs/exec_recorder.h"
#include "tests/kernel/sleep_fixture.h"

using namespace xst;

namespace {

long init_state_call(void *x) { return xfrm_init_state(static_cast<xfrm_state *>(x)); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, xfrm_km_modes, a_state_without_its_mode_or_type_asks_the_loader_once_and_is_refused)
{
	irqs_on on;
	KT_ASSERT_NOT_NULL(inet_family());
	exec_recorder_install();
	sleept::settle();
	exec_result = -ENOENT;
	exec_exit_code = -1;

	struct {
		u8 mode;
		u16 sel_family;
		const char *module;
	} cases[] = {
		{ 0, 0, "xfrm-mode-2-0" },	     /* transport: the family's own mode */
		{ 4, AF_INET, "xfrm-mode-2-4" },    /* any mode number below 5 */
		{ 2, AF_INET, "xfrm-type-2-50" },   /* a mode there, no ESP type */
	};
	static xfrm_encap_mode mode2 = { .encap = 2, .flags = 0 };
	KT_ASSERT_EQ(xfrm_register_mode(&mode2, AF_INET), 0);
	for (auto &c : cases) {
		xfrm_state *x = make(0x100, 1, XFRM_PROTO_ESP, DST, SRC, c.mode);
		x->sel.family = c.sel_family;
		int calls = exec_calls;
		sleept::thread *t = sleept::spawn(init_state_call, x);
		sleept::settle();
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(t->result, -EPROTONOSUPPORT);
		KT_EXPECT_EQ(exec_calls, calls + 1);
		KT_EXPECT_STREQ(exec_last.argv[3], c.module);
		KT_EXPECT_EQ(x->km.state, XFRM_STATE_VOID);
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	}
	xfrm_unregister_mode(&mode2, AF_INET);
	settle();
}
