/* System-core operations: callbacks of core code run after every device is shut down. */
#pragma once

#include <qarno/list.h>

struct syscore_ops {
	list_head node;
	int (*suspend)();
	void (*resume)();
	void (*shutdown)();
};

void register_syscore_ops(syscore_ops *ops);
void unregister_syscore_ops(syscore_ops *ops);
/* Runs every registered shutdown operation, last registered first. */
void syscore_shutdown();
