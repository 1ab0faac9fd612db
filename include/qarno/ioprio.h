/*
 * I/O priorities (fs/ioprio.cpp): a 16-bit value, the class in bits 13 to
 * 15 and the level in bits 0 to 12. Real-time and best-effort have levels
 * 0 (highest) to 7; a task without an I/O context reports best-effort's
 * default, class none level 4.
 */
#pragma once

struct task_struct;

constexpr int IOPRIO_CLASS_SHIFT = 13;
constexpr int IOPRIO_PRIO_MASK = (1 << IOPRIO_CLASS_SHIFT) - 1;
constexpr int IOPRIO_BE_NR = 8;
enum { IOPRIO_CLASS_NONE, IOPRIO_CLASS_RT, IOPRIO_CLASS_BE, IOPRIO_CLASS_IDLE };
/* Targets of ioprio_set and ioprio_get. */
enum { IOPRIO_WHO_PROCESS = 1, IOPRIO_WHO_PGRP, IOPRIO_WHO_USER };

constexpr int IOPRIO_PRIO_CLASS(int prio) { return prio >> IOPRIO_CLASS_SHIFT; }
constexpr int IOPRIO_PRIO_DATA(int prio) { return prio & IOPRIO_PRIO_MASK; }
constexpr int IOPRIO_PRIO_VALUE(int cls, int data) { return (cls << IOPRIO_CLASS_SHIFT) | data; }

constexpr int IOPRIO_NORM = 4;

/* Sets the task's priority: 0, -EPERM, the security hook's error or -ENOMEM without an I/O context. */
int set_task_ioprio(task_struct *task, int ioprio);
/* The stronger of two priorities (class none counts as best-effort). */
int ioprio_best(unsigned short aprio, unsigned short bprio);
