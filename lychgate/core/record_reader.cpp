#include "lychgate/core/record_reader.h"

#include <climits>
#include <cstring>

#include "lychgate/core/payload.h"

bool RecordReader::start_field()
{
	if (stuck_)
		return false;
	if (started_ && !take_separator(&next_)) {
		stuck_ = true;
		return false;
	}
	started_ = true;
	return true;
}

bool RecordReader::field_ends() const
{
	return *next_ == '\0' || strchr("~\r\n", *next_) != nullptr;
}

bool RecordReader::read_text(char *field, size_t size, size_t max_chars)
{
	field[0] = '\0';
	if (!start_field())
		return false;
	if (!read_text_field(&next_, field, size, max_chars)) {
		stuck_ = true;
		return false;
	}
	return true;
}

bool RecordReader::read_text_cut(char *field, size_t size, size_t max_chars, bool *cut)
{
	*cut = false;
	field[0] = '\0';
	if (!start_field())
		return false;
	if (read_text_field(&next_, field, size, max_chars))
		return true;
	if (field[0] == '\0') {
		stuck_ = true;
		return false;
	}
	*cut = true;
	next_ += strcspn(next_, "~");
	return true;
}

bool RecordReader::skip_text()
{
	if (!start_field())
		return false;
	size_t length = strcspn(next_, "~");
	if (length == 0) {
		stuck_ = true;
		return false;
	}
	next_ += length;
	return true;
}

bool RecordReader::read_id(int *id)
{
	if (!start_field())
		return false;
	/* checked before each step: long is no wider than int on 32-bit targets */
	int value = 0;
	const char *p = next_;
	for (; *p >= '0' && *p <= '9'; p++) {
		int digit = *p - '0';
		if (value > (INT_MAX - digit) / 10) {
			stuck_ = true;
			return false;
		}
		value = value * 10 + digit;
	}
	if (p == next_) {
		stuck_ = true;
		return false;
	}
	*id = value;
	next_ = p;
	if (!field_ends()) {
		stuck_ = true;
		return false;
	}
	return true;
}

bool RecordReader::at_end(bool closing_separator) const
{
	if (stuck_)
		return false;
	const char *rest = next_;
	if (closing_separator && *rest == '~')
		rest++;
	return rest[strspn(rest, "\r\n")] == '\0';
}
