/*
 * The RPCSEC_GSS server's start and stop, until it is built: weak, so
 * that the server's own definitions take their place.
 */
#include <net/sunrpc/auth_gss.h>

__attribute__((weak)) int gss_svc_init() { return 0; }
__attribute__((weak)) void gss_svc_shutdown() {}
__attribute__((weak)) int gss_svc_init_net(net *) { return 0; }
__attribute__((weak)) void gss_svc_shutdown_net(net *) {}
