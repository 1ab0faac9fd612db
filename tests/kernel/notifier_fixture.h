/* The notifier suites' chains: one of each kind behind one set of operations. */
#pragma once

#include <qarno/notifier.h>

namespace notifiert {

// Gives the tests one global chain of each notifier kind and a table of captureless lambdas that
// bind each chain to the same four operations. A test loops over the table, calling reset first
// because the chains are shared and keep whatever blocks an earlier test left linked.
inline constinit raw_notifier_head raw_chain;
inline constinit atomic_notifier_head atomic_chain;
inline constinit blocking_notifier_head blocking_chain = BLOCKING_NOTIFIER_INIT(blocking_chain);
inline srcu_notifier_head srcu_chain;

struct kind {
	const char *name;
	int (*reg)(notifier_block *nb);
	int (*unreg)(notifier_block *nb);
	// A negative nr_to_call sets no limit. nr_calls may be null; otherwise the calls made are
	// added to it, so 10 becomes 13 after three blocks.
	int (*call)(unsigned long val, void *v, int nr_to_call, int *nr_calls);
	void (*reset)();
};

// Order matters: tests pick kinds[2] for blocking and kinds[3] for srcu by index.
inline const kind kinds[] = {
	{ "raw", [](notifier_block *nb) { return raw_notifier_chain_register(&raw_chain, nb); },
	  [](notifier_block *nb) { return raw_notifier_chain_unregister(&raw_chain, nb); },
	  [](unsigned long val, void *v, int n, int *calls) {
		  return __raw_notifier_call_chain(&raw_chain, val, v, n, calls);
	  },
	  [] { RAW_INIT_NOTIFIER_HEAD(&raw_chain); } },
	{ "atomic", [](notifier_block *nb) { return atomic_notifier_chain_register(&atomic_chain, nb); },
	  [](notifier_block *nb) { return atomic_notifier_chain_unregister(&atomic_chain, nb); },
	  [](unsigned long val, void *v, int n, int *calls) {
		  return __atomic_notifier_call_chain(&atomic_chain, val, v, n, calls);
	  },
	  [] { ATOMIC_INIT_NOTIFIER_HEAD(&atomic_chain); } },
	{ "blocking", [](notifier_block *nb) { return blocking_notifier_chain_register(&blocking_chain, nb); },
	  [](notifier_block *nb) { return blocking_notifier_chain_unregister(&blocking_chain, nb); },
	  [](unsigned long val, void *v, int n, int *calls) {
		  return __blocking_notifier_call_chain(&blocking_chain, val, v, n, calls);
	  },
	  [] { BLOCKING_INIT_NOTIFIER_HEAD(&blocking_chain); } },
	{ "srcu", [](notifier_block *nb) { return srcu_notifier_chain_register(&srcu_chain, nb); },
	  [](notifier_block *nb) { return srcu_notifier_chain_unregister(&srcu_chain, nb); },
	  [](unsigned long val, void *v, int n, int *calls) {
		  return __srcu_notifier_call_chain(&srcu_chain, val, v, n, calls);
	  },
	  [] {
		  // Only the first reset initialises the head; repeating it would drop the per-CPU
		  // counters already allocated.
		  if (!srcu_chain.srcu.per_cpu_ref)
			  srcu_init_notifier_head(&srcu_chain);
		  // Unlinks leftover blocks without touching them, as they may have been locals of a
		  // finished test.
		  srcu_chain.head = nullptr;
	  } },
};

} // namespace notifiert
