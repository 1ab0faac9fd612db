/*
 * 93C46/56/66 serial EEPROMs over the three-wire Microwire bus, bit-banged
 * through two functions of the adapter driver that move the signal fields
 * between this record and the adapter's register.
 */
#pragma once

#include <qarno/types.h>

constexpr int PCI_EEPROM_WIDTH_93C46 = 6;
constexpr int PCI_EEPROM_WIDTH_93C56 = 8;
constexpr int PCI_EEPROM_WIDTH_93C66 = 8;

struct eeprom_93cx6 {
	void *data;
	void (*register_read)(eeprom_93cx6 *eeprom);  /* register to the signal fields */
	void (*register_write)(eeprom_93cx6 *eeprom); /* signal fields and drive flag to the register */
	int width;                                    /* address bits */
	char drive_data;                              /* nonzero while the host drives the data line */
	char reg_data_in;
	char reg_data_out;
	char reg_data_clock;
	char reg_chip_select;
};

void eeprom_93cx6_read(eeprom_93cx6 *eeprom, u8 word, u16 *data);
/* Words at consecutive addresses (wrapping within 8 bits), each stored little-endian. */
void eeprom_93cx6_multiread(eeprom_93cx6 *eeprom, u8 word, u16 *data, int words);
void eeprom_93cx6_wren(eeprom_93cx6 *eeprom, bool enable);
/* Writes must have been enabled with eeprom_93cx6_wren. */
void eeprom_93cx6_write(eeprom_93cx6 *eeprom, u8 addr, u16 data);
