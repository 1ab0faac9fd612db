/*
 * The running test's credentials: process 1's own copy, which no other
 * task shares, so tests may edit it in place (and put back what they
 * changed) as they may the boot task's init_cred.
 */
#pragma once

#include <qarno/cred.h>
#include <qarno/sched.h>

inline cred &test_cred() { return *const_cast<cred *>(get_current()->cred); }
