/* The destination cache, until routing exists: no buffer ever holds a destination. */
#include <net/dst.h>

dst_cache_entry *dst_clone(dst_cache_entry *dst) { return dst; }
void dst_release(dst_cache_entry *) {}
