/* The elements of the backend's sets, read from nft's JSON listing. */
#ifndef PORTALD_NFT_SET_LISTING_H
#define PORTALD_NFT_SET_LISTING_H

#include <string>
#include <vector>

namespace portald {
namespace nft {

/* "ip mac", the key of an authorised pair */
using Pair = std::string;
inline Pair pair_of(const std::string &ip, const std::string &mac) { return ip + " " + mac; }

struct Element {
	std::string ip, mac;
	Pair pair;
	long expires_s = -1;	/* seconds left; -1 without a timeout */
	std::string comment;
};

/* False when `json` is no listing. */
bool parse_elements(const std::string &json, std::vector<Element> *elems);

/* The elements of a set of single values (ether_addr), as text; false when `json` is no listing. */
bool parse_keys(const std::string &json, std::vector<std::string> *keys);

/* Whether the listing of "list tables" holds table `family` `name`. */
bool has_table(const std::string &json, const std::string &family, const std::string &name);

} // namespace nft
} // namespace portald

#endif
