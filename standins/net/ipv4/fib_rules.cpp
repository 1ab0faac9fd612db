/*
 * Policy rules, until they exist: only the default rules, which ask the
 * local, main and default tables in turn; the namespace starts with
 * those three tables.
 */
#include <net/ip_fib.h>
#include <qarno/errno.h>

int fib4_rules_init(::net *net)
{
	if (!fib_new_table(net, RT_TABLE_LOCAL) || !fib_new_table(net, RT_TABLE_MAIN) ||
	    !fib_new_table(net, RT_TABLE_DEFAULT))
		return -ENOMEM;
	return 0;
}

int __fib_lookup(::net *net, const ipv4_flow_key *flp, fib_result *res)
{
	static constexpr u32 ids[] = {RT_TABLE_LOCAL, RT_TABLE_MAIN, RT_TABLE_DEFAULT};
	for (u32 id : ids) {
		fib_table *tb = fib_get_table(net, id);
		if (tb && fib_table_lookup(tb, flp, res, FIB_LOOKUP_NOREF) == 0)
			return 0;
	}
	return -ENETUNREACH;
}
