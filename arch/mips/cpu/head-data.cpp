/* Words the low-level entry code shares with the rest of the kernel. */

/* The kernel stack pointer the exception entry switches to from user mode. */
unsigned long kernelsp;
