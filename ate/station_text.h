/*
 * A text as a test station puts it on the wire: zero-padded to whole blocks
 * and encrypted with the station cipher; and back.
 */
#ifndef ATE_STATION_TEXT_H
#define ATE_STATION_TEXT_H

#include <string>

std::string station_encrypt(const std::string &text);
/* Every byte of the decrypted blocks; the text ends at the first NUL. */
std::string station_decrypt(const std::string &cipher);

#endif
