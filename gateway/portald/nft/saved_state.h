/*
 * What the kernel's sets cannot hold (the switches, the times, the
 * interfaces with their URLs, the white lists as given), kept in a file
 * under the device root so a restarted backend can adopt its tables.
 * Written whole and renamed into place: a crash leaves the old or the new.
 */
#ifndef PORTALD_NFT_SAVED_STATE_H
#define PORTALD_NFT_SAVED_STATE_H

#include <string>

#include "gateway/portald/module.h"

namespace portald {
namespace nft {

constexpr const char *kSavedStatePath = "/var/run/portald-nft.json";

/* `body`: Module::dump_settings(); false when it could not be written. */
bool save_state(const std::string &body);
/* Fills all but the users from the file; false when there is no readable one. */
bool load_state(State *s);
void remove_saved_state();

} // namespace nft
} // namespace portald

#endif
