/* IPsec, until the key managers' list is shared with the registry: none is seen. */
#include <net/xfrm.h>

LIST_HEAD(xfrm_km_list);
