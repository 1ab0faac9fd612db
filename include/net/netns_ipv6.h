/*
 * What a namespace holds of IPv6 in the image: the peer tree fragment
 * numbering uses (net/ipv6/frag_ident.cpp). The namespace record embeds
 * one (net->ipv6).
 */
#pragma once

struct inet_peer_base;

struct netns_ipv6 {
	inet_peer_base *peers;
};
