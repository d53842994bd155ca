/* One libnftables context: command buffers in, each run as one transaction. */
#ifndef PORTALD_NFT_SESSION_H
#define PORTALD_NFT_SESSION_H

#include <memory>
#include <string>

struct nft_ctx;

namespace portald {
namespace nft {

class Session {
public:
	Session();
	bool ok() const { return ctx_ != nullptr; }
	/* Runs every command of `commands` in one transaction; false with nft's error text. */
	bool run(const std::string &commands, std::string *error);
	/* Runs a list command; its JSON output in `json`. */
	bool list_json(const std::string &command, std::string *json, std::string *error);

private:
	std::unique_ptr<nft_ctx, void (*)(nft_ctx *)> ctx_;
};

} // namespace nft
} // namespace portald

#endif
