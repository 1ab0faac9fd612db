/* IPsec, until it exists: no buffer ever carries a security path. */
#include <net/xfrm.h>

void __secpath_destroy(sec_path *) {}
