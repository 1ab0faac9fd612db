/* What the resolver's files share. */
#pragma once

#include <qarno/printk.h>
#include <qarno/sched.h>

/* Gives the resolver's sources its shared credentials and their tracing macros. */
struct cred;

extern const cred *dns_resolver_cache;

/* While dns_resolver_debug is zero the arguments aren't evaluated, so they must not have side
   effects the caller needs. */
#define dns_kdebug(FMT, ...)                                                                   \
	do {                                                                                   \
		if (dns_resolver_debug)                                                        \
			printk(KERN_DEBUG "[%-6.6s] " FMT "\n", get_current()->comm, ##__VA_ARGS__); \
	} while (0)
#define dns_kenter(FMT, ...) dns_kdebug("==> %s(" FMT ")", __func__, ##__VA_ARGS__)
#define dns_kleave(FMT, ...) dns_kdebug("<== %s()" FMT, __func__, ##__VA_ARGS__)
