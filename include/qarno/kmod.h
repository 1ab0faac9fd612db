/* User-mode helper programs: what the restart path asks of them. */
#pragma once

/* The depth at which helpers are disabled for good. */
constexpr int UMH_DISABLED = 2;

/* Stops new helpers at depth and waits for the running ones; 0 or a negative error. */
int __usermodehelper_disable(int depth);
