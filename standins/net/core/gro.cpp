/* Receive merging, until it is built: no protocol offers a handler and no buffer is ever held. */
#include <qarno/netif.h>

constinit list_head offload_base = LIST_HEAD_INIT(offload_base);

void napi_gro_flush(napi_context *, bool) {}
