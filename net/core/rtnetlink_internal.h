/* What the routing-netlink core and its link messages share. */
#pragma once

#include <net/rtnetlink.h>

/* Link message handlers (rtnl_link.cpp). */
int rtnl_getlink(skbuff *skb, nlmsg_header *nlh, nlattr **attrs);
int rtnl_setlink(skbuff *skb, nlmsg_header *nlh, nlattr **attrs);
int rtnl_newlink(skbuff *skb, nlmsg_header *nlh, nlattr **attrs);
int rtnl_dellink(skbuff *skb, nlmsg_header *nlh, nlattr **attrs);
int rtnl_dump_ifinfo(skbuff *skb, netlink_callback *cb);
u16 rtnl_calcit(skbuff *skb, nlmsg_header *nlh);

/* The bridge family's handlers (rtnl_bridge.cpp). */
void rtnl_bridge_init();

/* One request, with rtnl_mutex held: 0, -EINTR for a started dump, or the error to acknowledge. */
int rtnetlink_rcv_msg(skbuff *skb, nlmsg_header *nlh);

/* The registries ([R]). */
const rtnl_link_ops *rtnl_link_ops_get(const char *kind);
const rtnl_af_ops *rtnl_af_lookup(int family);
list_head *rtnl_af_ops_head();
