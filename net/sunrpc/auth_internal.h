/* What the credential cache shows its tests (auth.cpp). */
#pragma once

#include <qarno/shrinker.h>

/* The memory-pressure callback of the unused credentials. */
int rpcauth_cache_shrinker(shrinker *s, shrink_control *sc);
/* How many unreferenced credentials wait on the unused list. */
unsigned long rpcauth_unused_count();
