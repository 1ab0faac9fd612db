/*
 * What the test programs record of do_exit calls from other files (the
 * link wraps do_exit with exit_recorder.cpp's recorder), and the hook
 * tests give it.
 */
#pragma once

/* do_exit calls: how many, and the last code. */
extern int nr_task_exits;
extern long last_exit_code;
/*
 * Called, when set, after recording and before the exit goes on: a test on
 * the emulated board that must survive an exit resumes its own context
 * from here (it must not return).
 */
extern void (*exit_hook)(long code);
