#include "ate/ate.h"
#include "sysutil.h"

int ate_device_ms(int ms)
{
	/* tests run the device clock faster; never less than a millisecond */
	int real = static_cast<int>(ms / get_clock_scale());
	return real > 0 ? real : 1;
}
