/*
 * The wire between the board driver calls and the board stand-in: one
 * SOCK_SEQPACKET message per request and per answer, text words separated
 * by spaces. An answer begins with "0" (done) or "1" (refused), then text.
 */
#ifndef PLATFORM_BOARD_LINK_H
#define PLATFORM_BOARD_LINK_H

#include <string>

namespace board {

constexpr int REQUEST_TIMEOUT_MS = 2000;
constexpr size_t MAX_MESSAGE = 4096;

/* Host path of the stand-in's socket under the device root. */
std::string socket_path();

/* Sends one request and waits for the answer; false when none came in time. */
bool request(const std::string &text, std::string *answer, int timeout_ms = REQUEST_TIMEOUT_MS);

/* True when the answer says done; `rest` gets the text after the status word. */
bool answer_ok(const std::string &answer, std::string *rest = nullptr);

} // namespace board

#endif
