/* The ethtool interface, until it exists: a driver's link settings can be read. */
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>

int __ethtool_get_settings(net_device *dev, ethtool_cmd *cmd)
{
	ASSERT_RTNL();
	if (!dev->ethtool_ops->get_settings)
		return -EOPNOTSUPP;
	memset(cmd, 0, sizeof(*cmd));
	cmd->cmd = ETHTOOL_GSET;
	return dev->ethtool_ops->get_settings(dev, cmd);
}
