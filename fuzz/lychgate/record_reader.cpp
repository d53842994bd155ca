// The reader of every "~" record on the bus, driven field by field.
// Input: a count byte, then that many field kinds (low 2 bits: text, text
// cut or id; the rest: the limit in characters less one), then the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lychgate/core/payload.h"
#include "lychgate/core/record_reader.h"

constexpr size_t kMaxChars = 64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	size_t fields = data[0] % 8 + 1;
	if (size < 1 + fields)
		return 0;
	const uint8_t *kinds = data + 1;
	std::string record(reinterpret_cast<const char *>(data + 1 + fields), size - 1 - fields);

	RecordReader r(record.c_str());
	bool failed = false;
	for (size_t i = 0; i < fields; i++) {
		size_t max_chars = (kinds[i] >> 2) % kMaxChars + 1;
		unsigned kind = kinds[i] & 3;	// 0: text, 1: text cut, 2 and 3: id
		char field[text_field_size(kMaxChars) + 1];
		field[text_field_size(max_chars)] = '\x55';	// a guard past the field
		bool read;
		switch (kind) {
		case 0:
			read = r.read_text(field, text_field_size(max_chars), max_chars);
			break;
		case 1: {
			bool cut;
			read = r.read_text_cut(field, text_field_size(max_chars), max_chars, &cut);
			if (cut && !read)
				abort();
			break;
		}
		default: {
			int id = -1;
			read = r.read_id(&id);
			if (read && id < 0)
				abort();
			field[0] = '\0';
			break;
		}
		}
		if (field[text_field_size(max_chars)] != '\x55' || strchr(field, '~'))
			abort();
		// Every field holds something, and nothing is read past a failure.
		if ((read && kind < 2 && field[0] == '\0') || (read && failed))
			abort();
		failed = failed || !read;
	}
	if (failed && r.at_end())
		abort();
	return 0;
}
