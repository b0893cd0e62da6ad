// UTF-8 <-> UCS-2 for host code. UCS-2 holds U+0000-U+FFFF without the surrogates
// (U+D800-U+DFFF), since the firmware's CHAR16 strings carry no surrogate pairs.
//
// One rule for what is invalid, two ways to meet it:
// - Checked (Utf8ToUcs2, Ucs2ToUtf8): fail with a reason on the first invalid sequence or code
//   unit. For input that must be right, such as the compilers' sources.
// - Lossy (Ucs2FromUtf8Lossy, Utf8FromUcs2Lossy): never fail; each invalid sequence or code
//   unit becomes U+FFFD. For display, logs and command-line arguments.
// Invalid UTF-8: a byte that cannot start a sequence, a truncated sequence, a missing
// continuation byte, an overlong form, a surrogate, or a character above U+FFFF. Invalid UCS-2:
// a surrogate code unit.
#pragma once
#include <cstddef>
#include <string>

namespace TextConversion {

// Fails with Error naming the byte offset (or the character) of the first invalid sequence.
bool Utf8ToUcs2(const std::string &Text, std::u16string &Out, std::string &Error);

// Fails with Error naming the index of the first surrogate code unit.
bool Ucs2ToUtf8(const std::u16string &Text, std::string &Out, std::string &Error);

std::u16string Ucs2FromUtf8Lossy(const std::string &Text);
std::string Utf8FromUcs2Lossy(const std::u16string &Text);

// Appends one UCS-2 code unit as UTF-8, U+FFFD for a surrogate.
void AppendUtf8(std::string &Out, char16_t Code);

inline bool IsSurrogate(char32_t Code) { return Code >= 0xD800 && Code <= 0xDFFF; }

// The compilers' sources (formsets, declarations, string files, the language table) are UTF-8
// without a byte-order mark. Returns the length of the mark Text starts with (0 if none), and
// sets Error when there is one; the compilers report it at line 1.
size_t ByteOrderMarkLength(const std::string &Text, std::string &Error);

}  // namespace TextConversion
