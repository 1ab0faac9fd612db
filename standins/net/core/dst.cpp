/* The destination cache, until routing exists: no buffer ever holds a destination. */
#include <net/dst.h>

dst_cache_entry *dst_clone(dst_cache_entry *dst) { return dst; }
void dst_release(dst_cache_entry *) {}
/* No destination to drop when a device goes. */
void dst_init() {}
