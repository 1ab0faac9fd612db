/* The RPCSEC_GSS server is not built: its pseudo-flavours need no registration. */
#include <net/sunrpc/gss_api.h>

int svcauth_gss_register_pseudoflavor(u32, char *) { return 0; }
