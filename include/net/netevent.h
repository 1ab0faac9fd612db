/*
 * Network events: changes of neighbours, path MTUs and redirects told to
 * whoever keeps state derived from them. The chain is atomic: callers
 * may be in software-interrupt context.
 */
#pragma once

struct notifier_block;

int register_netevent_notifier(notifier_block *nb);
int unregister_netevent_notifier(notifier_block *nb);
int call_netevent_notifiers(unsigned long val, void *v);
