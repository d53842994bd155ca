// The settings file reader: any file text gives keys that are not empty, and
// what the writer makes of the values reads back as the same values.
#include <cstdint>
#include <string>

#include "platform/cfm/cfm_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	cfm::Values values = cfm::parse(std::string(reinterpret_cast<const char *>(data), size));
	for (const auto &kv : values)
		if (kv.first.empty())
			__builtin_trap();
	if (cfm::parse(cfm::format(values)) != values)
		__builtin_trap();
	return 0;
}
