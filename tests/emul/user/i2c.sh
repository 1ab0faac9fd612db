#!/bin/sh
# The I2C test's program, which /init runs in place of the others when
# there is an I2C node (the test image booted with the EEPROM model):
# tests/emul/user/i2c.c, then busybox's I2C tools against the model.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
/test/i2c || echo "not ok i2c: exit status $?"
echo "=== i2cdetect"
i2cdetect -y 0 2>&1
echo "=== i2cset"
i2cset -y 0 0x50 0x70 0xa5 2>&1
echo "=== i2cget"
i2cget -y 0 0x50 0x70 2>&1
echo "=== i2cdump"
i2cdump -y 0 0x50 b 2>&1
echo "=== end"
echo "i2c done"
exec sleep 1000
