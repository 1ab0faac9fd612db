/* What the recording task-exit stand-in keeps, and the hook tests give it. */
#pragma once

/* do_exit calls: how many, and the last code. */
extern int nr_task_exits;
extern long last_exit_code;
/*
 * Called by do_exit, when set, after recording and before the processor
 * waits: a test on the emulated board that must survive an exit resumes
 * its own context from here (it must not return).
 */
extern void (*standin_exit_hook)(long code);
