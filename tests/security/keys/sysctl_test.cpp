/* The quota and collector settings below /proc/sys/kernel/keys: their bounds. */
#include <qarno/key.h>
#include "tests/kernel/sysctl_fixture.h"

// Feeds text to the key quota and collector entries and checks both the write's result and the
// variable behind it. The rows run in order on live variables, so a refused write must leave the
// value from the row before, or the starting 200 or 20000. The originals are put back at the end.
KTEST(security_keys_sysctl, quotas_take_1_to_int_max_and_gc_delay_0_to_int_max)
{
	sysctlt::sysctl_user u;
	struct {
		int index;
		const char *text;
		int result;
		unsigned value;
	} cases[] = {
		{ 0, "0", -EINVAL, 200 },
		{ 0, "1", 0, 1 },
		{ 0, "2147483647", 0, 2147483647 },
		{ 0, "2147483648", -EINVAL, 2147483647 },
		{ 1, "-5", -EINVAL, 20000 },
		{ 3, "30000", 0, 30000 },
		{ 4, "0", 0, 0 },
		{ 4, "-1", -EINVAL, 0 },
	};
	// Same order as key_sysctls, since one index picks both entry and variable.
	unsigned *values[] = { &key_quota_maxkeys, &key_quota_maxbytes, &key_quota_root_maxkeys,
			       &key_quota_root_maxbytes, &key_gc_delay };
	unsigned saved[5];
	for (int i = 0; i < 5; i++)
		saved[i] = *values[i];
	const char *names[] = { "maxkeys", "maxbytes", "root_maxkeys", "root_maxbytes", "gc_delay" };
	for (int i = 0; i < 5; i++) {
		KT_EXPECT_STREQ(key_sysctls[i].procname, names[i]);
		KT_EXPECT_EQ(key_sysctls[i].mode, 0644);
	}
	for (auto &c : cases) {
		KT_EXPECT_EQ(sysctlt::write_at(&key_sysctls[c.index], c.text), c.result);
		KT_EXPECT_EQ(*values[c.index], c.value);
	}
	for (int i = 0; i < 5; i++)
		*values[i] = saved[i];
}
