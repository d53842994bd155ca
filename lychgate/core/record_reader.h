/*
 * The one reader of "~" records on the bus: fields in turn, each of them
 * non-empty, text limited in UTF-8 characters, ids in decimal digits.
 */
#ifndef LYCHGATE_RECORD_READER_H
#define LYCHGATE_RECORD_READER_H

#include <stddef.h>

class RecordReader {
public:
	explicit RecordReader(const char *record) : next_(record) {}

	/*
	 * The next field into `field` of `size` bytes: 1 to `max_chars`
	 * characters (see read_text_field()). False when it is empty, longer,
	 * or not followed by "~" or the record's end; `field` then holds what
	 * fitted and the reader is stuck.
	 */
	bool read_text(char *field, size_t size, size_t max_chars);
	/*
	 * As read_text(), but a field over `max_chars` is still read, cut to
	 * them, with *cut set: a record may carry a value that is then refused
	 * on its own, not as an unreadable record.
	 */
	bool read_text_cut(char *field, size_t size, size_t max_chars, bool *cut);
	/* Steps over the next field, of any length but not empty. */
	bool skip_text();
	/*
	 * The next field as an id: decimal digits only, no sign or blank, that
	 * fit an int, followed by "~", a line end or the record's end. *id is
	 * set whenever the digits fit, even when something else follows them.
	 */
	bool read_id(int *id);
	/*
	 * True when only a line end is left. `closing_separator`: the record's
	 * last field may be followed by a "~" of its own.
	 */
	bool at_end(bool closing_separator = false) const;

private:
	// Steps over the "~" before the next field, but the first.
	bool start_field();
	// Ends an id: "~", a line end or the record's end must follow it.
	bool field_ends() const;

	const char *next_;
	bool started_ = false;
	bool stuck_ = false;
};

#endif
