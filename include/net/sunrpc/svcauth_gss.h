/*
 * The RPCSEC_GSS server's pseudo-flavour domains (net/sunrpc/svcauth_gss.cpp):
 * one client domain per pseudo-flavour a mechanism registers ("gss/<name>"),
 * which a service's exports may name.
 */
#pragma once

#include <net/sunrpc/gss_api.h>
#include <net/sunrpc/svcauth.h>

u32 svcauth_gss_flavor(svc_auth_domain *dom);
void svcauth_gss_domain_release(svc_auth_domain *dom);
