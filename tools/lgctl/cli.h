/* What every lgctl command shares: exit statuses, its options, the checks of typed values. */
#ifndef LGCTL_CLI_H
#define LGCTL_CLI_H

#include <map>
#include <string>
#include <vector>

namespace lgctl {

/* How long a change waits for the broker to take its announcements. */
constexpr int kBusTimeoutSec = 5;

/* "lgctl: WHY" on standard error; exit status 1 (the device failed, or no such thing). */
int fail(const std::string &why);
/* Names the bad argument and points to --help; exit status 2. */
int bad_argument(const std::string &arg, const std::string &why = "");

/* A command's words after its name: options first-class, the rest in order. */
class Options {
public:
	/* `valued`: options that take a value ("--hours"); `flags`: those that do not. */
	Options(std::vector<std::string> valued, std::vector<std::string> flags = {})
		: valued_(std::move(valued)), flags_(std::move(flags))
	{
	}
	/* False with the offending word in *bad: an unknown option, or one without its value. */
	bool parse(const std::vector<std::string> &words, std::string *bad);
	bool has(const std::string &name) const { return given_.count(name) != 0; }
	std::string get(const std::string &name, const std::string &dflt = "") const;
	const std::vector<std::string> &positional() const { return positional_; }

private:
	std::vector<std::string> valued_, flags_;
	std::map<std::string, std::string> given_;
	std::vector<std::string> positional_;
};

/* A decimal integer from `lo` to `hi`, nothing else around it. */
bool read_int(const std::string &text, long lo, long hi, int *value);
/* Characters of UTF-8 text; -1 when it is no valid UTF-8. */
long utf8_chars(const std::string &text);
/*
 * Text a bus record can carry as a field: valid UTF-8 of 1 to `max_chars`
 * characters, no control character and no "~". "" when fine, else why
 * not ("is empty", "holds ...").
 */
std::string field_refusal(const std::string &text, long max_chars);
/* A secret given as "-" is read from the first line of standard input. */
std::string secret_value(const std::string &given);

} // namespace lgctl

#endif
