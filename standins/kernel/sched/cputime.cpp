/* CPU-time accounting, until it exists: run time and ticks are charged to nobody. */
#include <qarno/sched.h>

void account_group_exec_runtime(task_struct *, u64) {}
void account_process_tick(task_struct *, int) {}
