/*
 * IGMP over the MAC model's TAP wire with the host as the querier, in
 * the test's private network namespace: a group joined here is
 * announced in an IGMPv3 report the host's stack receives, and the
 * host's general query is answered with the group's current state; both
 * pass through the chip's multicast filter the joins programmed.
 */
#include "tests/net/ipv4/igmp_fixture.h"
#include "tests/net/ipv4/tap_fixture.h"

using namespace tapt;

namespace {

/* The group records of a report in hex ("igmp SRC HEX"): whether one of type for group is there. */
bool has_record(const char *hex, u8 type, __be32 group)
{
	u8 msg[1500];
	unsigned len = unhex(hex, msg, sizeof(msg));
	if (len < 8 || msg[0] != 0x22)
		return false;
	unsigned at = 8;
	for (int n = (msg[6] << 8) | msg[7]; n > 0 && at + 8 <= len; n--) {
		__be32 mca;
		memcpy(&mca, msg + at + 4, 4);
		if (msg[at] == type && mca == group)
			return true;
		at += 8 + 4 * ((msg[at + 2] << 8) | msg[at + 3]);
	}
	return false;
}

} // namespace

KTEST(igmp_tap, the_hosts_querier_hears_the_join_and_the_answer_to_its_query)
{
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	bool own_protocol = inet_add_protocol(&igmpt::igmp_test_protocol, 2) == 0;
	const char *args[] = {"querier", sim::EMAC_TAP_NAME, "10.9.0.1", "20", "10", "239.7.8.9", nullptr};
	long pid = start_ready(args);
	KT_ASSERT_GT(pid, 0);

	local_irq_enable();
	igmpt::join(dev, "239.7.8.9");
	local_irq_disable();
	KT_EXPECT_EQ(finish(pid), 0);

	/* The first report is the join's change to exclude nothing; then the query and its answer. */
	char *first = strstr(out, "igmp 10.9.0.2 ");
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_TRUE(has_record(first + 14, IGMPV3_CHANGE_TO_EXCLUDE, neight::ip("239.7.8.9")));
	char *query = strstr(out, "query\n");
	KT_ASSERT_NOT_NULL(query);
	bool answered = false;
	for (char *l = strstr(query, "igmp 10.9.0.2 "); l; l = strstr(l + 1, "igmp 10.9.0.2 "))
		answered |= has_record(l + 14, IGMPV3_MODE_IS_EXCLUDE, neight::ip("239.7.8.9"));
	KT_EXPECT_TRUE(answered);

	local_irq_enable();
	igmpt::leave(dev, "239.7.8.9");
	local_irq_disable();
	if (own_protocol)
		inet_del_protocol(&igmpt::igmp_test_protocol, 2);
	wire_down(dev);
}
