/*
 * The guest's language: picked from the browser's Accept-Language header,
 * and the page texts in it. Pure: no socket, store or clock.
 */
#ifndef WEBSRV_LANG_H
#define WEBSRV_LANG_H

#include <initializer_list>
#include <string>

namespace websrv {

enum class Lang { en, zh };

/*
 * The language of the highest quality ("q") that the pages speak, an
 * earlier one first among equals; English when none is asked for, or the
 * header is missing or cannot be read. "*" stands for English.
 */
Lang pick_lang(const char *accept_language);

/* The value of <html lang>. */
const char *lang_tag(Lang l);

/*
 * `english` in language `l`, its "{}" filled with `args` in order; plain
 * text, which the caller escapes for HTML. A text without a translation
 * stays English.
 */
std::string say(Lang l, const char *english, std::initializer_list<std::string> args = {});

} // namespace websrv

#endif
