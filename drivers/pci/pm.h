/* Power management of PCI functions, within the PCI core. */
#pragma once

#include <qarno/pci.h>

/* The power-management capability's registers. */
#define PCI_PM_PMC 2
#define PCI_PM_CAP_VER_MASK 0x0007
#define PCI_PM_CAP_D1 0x0200
#define PCI_PM_CAP_D2 0x0400
#define PCI_PM_CAP_PME_SHIFT 11
#define PCI_PM_CAP_PME_MASK 0xf800
#define PCI_PM_CAP_PME_D0 0x0800
#define PCI_PM_CAP_PME_D1 0x1000
#define PCI_PM_CAP_PME_D2 0x2000
#define PCI_PM_CAP_PME_D3 0x4000
#define PCI_PM_CAP_PME_D3cold 0x8000
#define PCI_PM_CTRL 4
#define PCI_PM_CTRL_STATE_MASK 0x0003
#define PCI_PM_CTRL_NO_SOFT_RESET 0x0008
#define PCI_PM_CTRL_PME_ENABLE 0x0100
#define PCI_PM_CTRL_PME_STATUS 0x8000

#define PCI_PM_D2_DELAY 200 /* us */
#define PCI_PM_D3_WAIT 10 /* ms */
#define PCI_PM_D3COLD_WAIT 100 /* ms */
#define PME_TIMEOUT 1000 /* ms between polls */

#define PCI_POWER_ERROR (-1)

/* Suspend events of pci_choose_state. */
#define PM_EVENT_ON 0x0000
#define PM_EVENT_FREEZE 0x0001
#define PM_EVENT_SUSPEND 0x0002
#define PM_EVENT_HIBERNATE 0x0004
#define PM_EVENT_PRETHAW 0x0008

/* The platform's power interface; nothing on this board registers one. */
struct pci_platform_pm_ops {
	bool (*is_manageable)(pci_dev *dev);
	int (*set_state)(pci_dev *dev, pci_power_t state);
	pci_power_t (*choose_state)(pci_dev *dev);
	int (*sleep_wake)(pci_dev *dev, bool enable);
	int (*run_wake)(pci_dev *dev, bool enable);
};
int pci_set_platform_pm(const pci_platform_pm_ops *ops);

extern unsigned int pci_pm_d3_delay;

/* Whether the function may wake the system from sleep: the device model's flags, which its driver sets. */
inline bool pci_may_wakeup(const pci_dev *dev) { return device_may_wakeup(&dev->dev); }

void pci_pm_init(pci_dev *dev);
int pci_raw_set_power_state(pci_dev *dev, pci_power_t state);
void pci_update_current_state(pci_dev *dev, pci_power_t state);
int pci_platform_power_transition(pci_dev *dev, pci_power_t state);
int __pci_complete_power_transition(pci_dev *dev, pci_power_t state);
int pci_power_up(pci_dev *dev);
pci_power_t pci_target_state(pci_dev *dev);
int pci_finish_runtime_suspend(pci_dev *dev);
bool pci_check_pme_status(pci_dev *dev);
void pci_pme_wakeup_bus(pci_bus *bus);
void pci_wakeup_bus(pci_bus *bus);
bool pci_dev_run_wake(pci_dev *dev);
int pci_set_pcie_reset_state(pci_dev *dev, int state);
/* How many poll records the function has (arming adds one each time). */
unsigned int pci_pme_poll_entries(const pci_dev *dev);
