/*
 * Key managers and the registries: the fan-outs, the family, type and
 * mode tables, and completing a state.
 */
#include "tests/net/xfrm/state_fixture.h"

using namespace xst;

KTEST(xfrm_km, every_manager_hears_an_acquire_and_one_acceptance_is_enough)
{
	irqs_on on;
	xfrm_state *x = make(0);
	xfrm_policy_template t = tmpl();
	KT_EXPECT_EQ(km_query(x, &t, policy()), -EINVAL); /* nobody registered */

	recorder *refuses = manager<0>(-ENOMEM);
	recorder *accepts = manager<1>(0);
	KT_EXPECT_EQ(km_query(x, &t, policy()), 0);
	KT_EXPECT_EQ(refuses->acquires, 1);
	KT_EXPECT_EQ(accepts->acquires, 1);
	accepts->accept = -EINVAL;
	KT_EXPECT_EQ(km_query(x, &t, policy()), -EINVAL);

	/* Mappings stop at the first manager that takes them, and skip those without the operation. */
	recorder *no_mapping = manager<2>(0, false);
	refuses->mapping_answer = 0;
	accepts->mapping_answer = 0;
	KT_EXPECT_EQ(km_new_mapping(x, nullptr, 0), 0);
	KT_EXPECT_EQ(refuses->mappings, 1);
	KT_EXPECT_EQ(accepts->mappings, 0);
	refuses->mapping_answer = -EAGAIN;
	accepts->mapping_answer = -ENOSPC;
	KT_EXPECT_EQ(km_new_mapping(x, nullptr, 0), -ENOSPC); /* the last answer */

	/* Reports go to all; one taker is enough. */
	accepts->report_answer = 0;
	KT_EXPECT_EQ(km_report(&init_net, XFRM_PROTO_ESP, nullptr, nullptr), 0);
	KT_EXPECT_EQ(refuses->reports + accepts->reports + no_mapping->reports, 3);

	/* Expiry notices carry the hard flag; notices reach managers in registration order. */
	km_state_expired(x, 1, 0);
	km_state_expired(x, 0, 0);
	KT_EXPECT_EQ(refuses->expires_hard, 1);
	KT_EXPECT_EQ(no_mapping->expires_soft, 1);

	drop(refuses);
	drop(no_mapping);
	KT_EXPECT_EQ(km_query(x, &t, policy()), -EINVAL);
	KT_EXPECT_EQ(refuses->acquires, 2); /* no longer asked */
	KT_EXPECT_EQ(accepts->acquires, 3);
	drop(accepts);
	KT_EXPECT_EQ(km_new_mapping(x, nullptr, 0), -EINVAL);
	x->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(x);
}

KTEST(xfrm_km, registrations_refuse_bad_numbers_taken_slots_and_strangers)
{
	irqs_on on;
	xfrm_state_family *inet = inet_family();
	KT_ASSERT_NOT_NULL(inet);
	xfrm_state_family big = { .family = 41 };
	struct {
		int got, want;
	} cases[] = {
		{ xfrm_state_register_afinfo(nullptr), -EINVAL },
		{ xfrm_state_register_afinfo(&big), -EAFNOSUPPORT },
		{ xfrm_state_register_afinfo(inet), -ENOBUFS },
		{ xfrm_state_unregister_afinfo(&big), -EAFNOSUPPORT },
		{ xfrm_state_unregister_afinfo(&test_inet6), 0 }, /* an empty slot */
		{ xfrm_register_type(&esp_type, 41), -EAFNOSUPPORT },
		{ xfrm_register_type(&esp_type, AF_INET6), -EAFNOSUPPORT }, /* no record */
		{ xfrm_register_type(&esp_type, AF_INET), 0 },
		{ xfrm_register_type(&esp_type, AF_INET), -EEXIST },
		{ xfrm_unregister_type(&esp_type, AF_INET), 0 },
		{ xfrm_unregister_type(&esp_type, AF_INET), -ENOENT },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(c.got, c.want);

	xfrm_encap_mode five = { .encap = 5 };
	KT_EXPECT_EQ(xfrm_register_mode(&five, AF_INET), -EINVAL);
	KT_EXPECT_EQ(xfrm_unregister_mode(&five, AF_INET), -EINVAL);
	KT_EXPECT_EQ(xfrm_register_mode(&transport_mode, AF_INET), 0);
	KT_EXPECT_TRUE(transport_mode.afinfo == inet);
	xfrm_encap_mode other = { .encap = 0 };
	KT_EXPECT_EQ(xfrm_register_mode(&other, AF_INET), -EEXIST);
	KT_EXPECT_EQ(xfrm_unregister_mode(&other, AF_INET), -ENOENT);
	xfrm_encap_mode *m = xfrm_get_mode(0, AF_INET);
	KT_EXPECT_TRUE(m == &transport_mode);
	xfrm_put_mode(m);
	KT_EXPECT_EQ(xfrm_unregister_mode(&transport_mode, AF_INET), 0);

	/* A record is taken out only by itself. */
	xfrm_state_family impostor = { .family = AF_INET };
	KT_EXPECT_EQ(xfrm_state_unregister_afinfo(&impostor), -EINVAL);
	KT_EXPECT_TRUE(xfrm_state_get_afinfo(AF_INET) == inet);
	xfrm_state_put_afinfo(inet);
}

KTEST(xfrm_km, completing_a_state_binds_its_modes_and_type_and_chooses_its_replay_window)
{
	irqs_on on;
	KT_ASSERT_NOT_NULL(inet_family());
	KT_ASSERT_EQ(xfrm_register_mode(&transport_mode, AF_INET), 0);
	KT_ASSERT_EQ(xfrm_register_mode(&tunnel_mode, AF_INET), 0);
	KT_ASSERT_EQ(xfrm_register_type(&esp_type, AF_INET), 0);

	/* Transport, IPv4 inside: the inner and outer modes are the transport mode. */
	xfrm_state *x = make(0x100);
	x->sel.family = AF_INET;
	int inits = type_inits;
	KT_EXPECT_EQ(xfrm_init_state(x), 0);
	KT_EXPECT_EQ(x->km.state, XFRM_STATE_VALID);
	KT_EXPECT_TRUE(x->inner_mode == &transport_mode);
	KT_EXPECT_TRUE(x->outer_mode == &transport_mode);
	KT_EXPECT_TRUE(x->type == &esp_type);
	KT_EXPECT_EQ(type_inits, inits + 1);
	KT_EXPECT_TRUE(x->repl == &xfrm_replay_legacy);
	x->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(x);

	/* Transport cannot carry IPv6 packets in an IPv4 state; tunnel can, and so can a selector of no family. */
	xfrm_state *six = make(0x101);
	six->sel.family = AF_INET6;
	KT_ASSERT_EQ(xfrm_state_register_afinfo(&test_inet6), 0);
	KT_ASSERT_EQ(xfrm_register_mode(&tunnel_mode6, AF_INET6), 0);
	static xfrm_encap_mode transport6 = { .encap = 0, .flags = 0 };
	KT_ASSERT_EQ(xfrm_register_mode(&transport6, AF_INET6), 0);
	KT_EXPECT_EQ(xfrm_init_state(six), -EPROTONOSUPPORT);
	six->props.mode = 1;
	KT_EXPECT_EQ(xfrm_init_state(six), 0);
	KT_EXPECT_TRUE(six->inner_mode == &tunnel_mode6);
	KT_EXPECT_TRUE(six->outer_mode == &tunnel_mode);
	six->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(six);

	xfrm_state *wild = make(0x102, 1, XFRM_PROTO_ESP, DST, SRC, 1);
	KT_EXPECT_EQ(xfrm_init_state(wild), 0);
	KT_EXPECT_TRUE(wild->inner_mode == &tunnel_mode);
	KT_EXPECT_TRUE(wild->inner_mode_iaf == &tunnel_mode6);
	wild->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(wild);

	/* A selector of no family needs a tunnel mode. */
	xfrm_state *bare = make(0x103);
	KT_EXPECT_EQ(xfrm_init_state(bare), -EPROTONOSUPPORT);
	bare->km.state = XFRM_STATE_DEAD;
	xfrm_state_put(bare);

	/* An extended window must fit its bitmap; with extended numbers it must not be empty. */
	struct {
		u32 bmp_len, window;
		u8 flags;
		int result;
		const xfrm_replay *table;
	} cases[] = {
		{ 4, 128, 0, 0, &xfrm_replay_bmp },
		{ 4, 129, 0, -EINVAL, nullptr },
		{ 1, 32, XFRM_STATE_ESN, 0, &xfrm_replay_esn },
		{ 1, 0, XFRM_STATE_ESN, -EINVAL, nullptr },
		{ 1, 0, 0, 0, &xfrm_replay_bmp },
	};
	for (auto &c : cases) {
		xfrm_state *e = make(0x200);
		e->sel.family = AF_INET;
		e->props.flags = c.flags;
		e->replay_esn = (xfrm_replay_state_esn *)kmalloc(24 + 4 * c.bmp_len, GFP_KERNEL | __GFP_ZERO);
		e->replay_esn->bmp_len = c.bmp_len;
		e->replay_esn->replay_window = c.window;
		KT_EXPECT_EQ(xfrm_init_state(e), c.result);
		KT_EXPECT_TRUE(e->repl == c.table);
		e->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(e);
	}
	settle();
}
