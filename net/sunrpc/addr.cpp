/*
 * Presentation and universal-address forms of RPC peers' addresses. The
 * texts come from the wire (rpcbind replies) and from mount options, so
 * every length is checked before the text is copied or parsed.
 */
#include <net/ipv6.h>
#include <net/net_namespace.h>
#include <net/sunrpc/addr.h>
#include <qarno/kernel.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* The longest IPv6 text we parse: the address with its "%scope". */
constexpr size_t RPC_MAX_IPV6_TEXT = 60;
constexpr size_t RPC_MAX_IPV4_TEXT = 16;
/* "%" and a 32-bit scope id, the NUL included. */
constexpr size_t IPV6_SCOPE_ID_LEN = sizeof("%nnnnnnnnnn");

static size_t rpc_ntop4(const sockaddr *sap, char *buf, size_t buflen)
{
	const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(sap);
	int n = snprintf(buf, buflen, "%pI4", &sin->sin_addr);
	return n > 0 && (size_t)n < buflen ? (size_t)n : 0;
}

static size_t rpc_ntop6_noscopeid(const sockaddr *sap, char *buf, size_t buflen)
{
	const in6_addr *a = &reinterpret_cast<const sockaddr_in6 *>(sap)->sin6_addr;
	int n;
	if (ipv6_addr_any(a))
		n = snprintf(buf, buflen, "::");
	else if (!(a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2]) && a->s6_addr32[3] == htonl(1))
		n = snprintf(buf, buflen, "::1");
	else if (!(a->s6_addr32[0] | a->s6_addr32[1]) && a->s6_addr32[2] == htonl(0x0000ffff))
		n = snprintf(buf, buflen, "::ffff:%pI4", &a->s6_addr32[3]);
	else
		n = snprintf(buf, buflen, "%pI6c", a);
	return n > 0 && (size_t)n < buflen ? (size_t)n : 0;
}

static size_t rpc_ntop6(const sockaddr *sap, char *buf, size_t buflen)
{
	const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(sap);
	size_t len = rpc_ntop6_noscopeid(sap, buf, buflen);
	if (!len)
		return 0;
	if (!(__ipv6_addr_type(&sin6->sin6_addr) & IPV6_ADDR_LINKLOCAL) || !sin6->sin6_scope_id)
		return len;
	char scope[IPV6_SCOPE_ID_LEN];
	int n = snprintf(scope, sizeof(scope), "%%%u", sin6->sin6_scope_id);
	if (n <= 0 || (size_t)n >= sizeof(scope) || len + (size_t)n >= buflen)
		return 0;
	memcpy(buf + len, scope, (size_t)n + 1);
	return len + (size_t)n;
}

size_t rpc_ntop(const sockaddr *sap, char *buf, size_t buflen)
{
	switch (sap->sa_family) {
	case AF_INET:
		return rpc_ntop4(sap, buf, buflen);
	case AF_INET6:
		return rpc_ntop6(sap, buf, buflen);
	}
	return 0;
}

static size_t rpc_pton4(const char *buf, size_t buflen, sockaddr *sap, size_t salen)
{
	if (buflen > RPC_MAX_IPV4_TEXT || salen < sizeof(sockaddr_in))
		return 0;
	u8 addr[4];
	if (in4_pton(buf, (int)buflen, addr, '\0', nullptr) == 0)
		return 0;
	sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(sap);
	memset(sin, 0, sizeof(*sin));
	sin->sin_family = AF_INET;
	memcpy(&sin->sin_addr, addr, 4);
	return sizeof(sockaddr_in);
}

/* The scope text after "%": an interface of the namespace, else a decimal id. */
static bool rpc_parse_scope_id(net *ns, const char *text, size_t len, u32 *scope_id)
{
	char name[RPC_MAX_IPV6_TEXT + 1];
	if (!len || len >= sizeof(name))
		return false;
	memcpy(name, text, len);
	name[len] = 0;
	if (ns) {
		net_device *dev = dev_get_by_name(ns, name);
		if (dev) {
			*scope_id = (u32)dev->ifindex;
			dev_put(dev);
			return true;
		}
	}
	unsigned int id;
	if (kstrtouint(name, 10, &id) != 0)
		return false;
	*scope_id = id;
	return true;
}

static size_t rpc_pton6(net *ns, const char *buf, size_t buflen, sockaddr *sap, size_t salen)
{
	if (buflen > RPC_MAX_IPV6_TEXT || salen < sizeof(sockaddr_in6))
		return 0;
	in6_addr addr;
	const char *delim;
	if (in6_pton(buf, (int)buflen, addr.s6_addr, '%', &delim) == 0)
		return 0;
	u32 scope_id = 0;
	if (delim != buf + buflen && *delim == '%') {
		if (!(__ipv6_addr_type(&addr) & IPV6_ADDR_LINKLOCAL))
			return 0;
		const char *scope = delim + 1;
		if (!rpc_parse_scope_id(ns, scope, (size_t)(buf + buflen - scope), &scope_id))
			return 0;
	} else if (delim != buf + buflen) {
		return 0;
	}
	sockaddr_in6 *sin6 = reinterpret_cast<sockaddr_in6 *>(sap);
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_family = AF_INET6;
	sin6->sin6_addr = addr;
	sin6->sin6_scope_id = scope_id;
	return sizeof(sockaddr_in6);
}

size_t rpc_pton(net *ns, const char *buf, size_t buflen, sockaddr *sap, size_t salen)
{
	if (memchr(buf, ':', buflen))
		return rpc_pton6(ns, buf, buflen, sap, salen);
	return rpc_pton4(buf, buflen, sap, salen);
}

char *rpc_sockaddr2uaddr(const sockaddr *sap, gfp_t gfp)
{
	char addrbuf[RPCBIND_MAXUADDRLEN + 1];
	size_t len;
	switch (sap->sa_family) {
	case AF_INET:
		len = rpc_ntop4(sap, addrbuf, sizeof(addrbuf));
		break;
	case AF_INET6:
		len = rpc_ntop6_noscopeid(sap, addrbuf, sizeof(addrbuf));
		break;
	default:
		return nullptr;
	}
	if (!len)
		return nullptr;
	unsigned short port = rpc_get_port(sap);
	char portbuf[10];
	int n = snprintf(portbuf, sizeof(portbuf), ".%u.%u", port >> 8, port & 0xff);
	if (n <= 0 || (size_t)n >= sizeof(portbuf) || len + (size_t)n >= sizeof(addrbuf))
		return nullptr;
	memcpy(addrbuf + len, portbuf, (size_t)n + 1);
	return kstrdup(addrbuf, gfp);
}

/* Cuts the last ".N" off text and gives N (0-255): false when there is none. */
static bool rpc_cut_port_byte(char *text, u8 *byte)
{
	char *dot = strrchr(text, '.');
	if (!dot || kstrtou8(dot + 1, 10, byte) != 0)
		return false;
	*dot = 0;
	return true;
}

size_t rpc_uaddr2sockaddr(net *ns, const char *uaddr, size_t uaddr_len, sockaddr *sap, size_t salen)
{
	char buf[RPCBIND_MAXUADDRLEN + 1];
	if (uaddr_len > RPCBIND_MAXUADDRLEN)
		return 0;
	memcpy(buf, uaddr, uaddr_len);
	buf[uaddr_len] = 0;
	u8 portlo, porthi;
	if (!rpc_cut_port_byte(buf, &portlo) || !rpc_cut_port_byte(buf, &porthi))
		return 0;
	size_t len = rpc_pton(ns, buf, strlen(buf), sap, salen);
	if (!len)
		return 0;
	rpc_set_port(sap, (unsigned short)(porthi << 8 | portlo));
	return len;
}
