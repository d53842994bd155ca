#include "gateway/portald/nft/session.h"

#include <nftables/libnftables.h>

namespace portald {
namespace nft {

Session::Session() : ctx_(nft_ctx_new(NFT_CTX_DEFAULT), nft_ctx_free)
{
	if (!ctx_)
		return;
	/* output and errors into buffers of the context, never onto our stdout */
	if (nft_ctx_buffer_output(ctx_.get()) || nft_ctx_buffer_error(ctx_.get()))
		ctx_.reset();
}

bool Session::run(const std::string &commands, std::string *error)
{
	if (!ctx_) {
		*error = "no nftables context";
		return false;
	}
	int rc = nft_run_cmd_from_buffer(ctx_.get(), commands.c_str());
	const char *err = nft_ctx_get_error_buffer(ctx_.get());	/* also empties it */
	nft_ctx_get_output_buffer(ctx_.get());
	if (rc == 0)
		return true;
	*error = err && *err ? err : "nftables transaction failed";
	while (!error->empty() && error->back() == '\n')
		error->pop_back();
	return false;
}

bool Session::list_json(const std::string &command, std::string *json, std::string *error)
{
	if (!ctx_) {
		*error = "no nftables context";
		return false;
	}
	unsigned int flags = nft_ctx_output_get_flags(ctx_.get());
	nft_ctx_output_set_flags(ctx_.get(), flags | NFT_CTX_OUTPUT_JSON);
	int rc = nft_run_cmd_from_buffer(ctx_.get(), command.c_str());
	nft_ctx_output_set_flags(ctx_.get(), flags);
	const char *out = nft_ctx_get_output_buffer(ctx_.get());
	const char *err = nft_ctx_get_error_buffer(ctx_.get());
	if (rc != 0) {
		*error = err && *err ? err : "nftables list failed";
		return false;
	}
	*json = out ? out : "";
	return true;
}

} // namespace nft
} // namespace portald
