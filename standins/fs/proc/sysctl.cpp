/*
 * The /proc/sys tree, until it exists: registering a sysctl table only
 * records it, so its entries exist as data with working handlers but no
 * files.
 */
#include <qarno/sysctl.h>

struct ctl_table_header {
	ctl_table *ctl_table_arg;
};

ctl_table_header *register_sysctl_table(ctl_table *table)
{
	static constinit ctl_table_header headers[16];
	for (ctl_table_header &h : headers)
		if (!h.ctl_table_arg) {
			h.ctl_table_arg = table;
			return &h;
		}
	return nullptr;
}
