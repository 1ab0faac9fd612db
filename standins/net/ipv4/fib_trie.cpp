/* The FIB trie, until it exists: no table is ever made, so nothing is looked up in one. */
#include <net/ip_fib.h>
#include <qarno/errno.h>

int fib_table_lookup(fib_table *, const ipv4_flow_key *, fib_result *, int) { return -EAGAIN; }
