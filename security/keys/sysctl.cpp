/* /proc/sys/kernel/keys: the quotas and the collector's grace period. */
#include <qarno/sysctl.h>
#include "internal.h"

namespace {

// Exposes the key quotas and the collector's delay as tunable integers. The limits are static
// objects because the table stores pointers to them.
constinit int zero = 0;
constinit int one = 1;
constinit int int_max = 0x7fffffff;

constexpr ctl_table entry(const char *name, unsigned *data, int *min)
{
	// The variables are unsigned but handled as int, so the maximum is int_max.
	return { name, data, sizeof(unsigned), 0644, nullptr, proc_dointvec_minmax, nullptr, min, &int_max };
}

} // namespace

constinit ctl_table key_sysctls[] = {
	entry("maxkeys", &key_quota_maxkeys, &one),
	entry("maxbytes", &key_quota_maxbytes, &one),
	entry("root_maxkeys", &key_quota_root_maxkeys, &one),
	entry("root_maxbytes", &key_quota_root_maxbytes, &one),
	entry("gc_delay", &key_gc_delay, &zero),
	{},
};
