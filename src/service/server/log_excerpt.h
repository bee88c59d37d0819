#pragma once
// What a log line may show of a text that a client sent: at most its first
// `limit` characters, with control characters escaped (so a client cannot
// start a line of its own or move a terminal's cursor), followed by the full
// length when the text was cut.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::size_t clientTextLogLimit = 1000;

// `text` (UTF-8) for a log line: "\n", "\r", "\t", other C0 and C1 controls
// and DEL as "\xNN" / "\u0085"; a text longer than `limit` characters ends
// with "... (<N> bytes in all)".
std::string logExcerpt(std::string_view text, std::size_t limit = clientTextLogLimit);

// Bytes in their list form, "[1, 2, 3]", cut like `logExcerpt`.
std::string logExcerptOfBytes(const unsigned char *data, std::size_t size,
                              std::size_t limit = clientTextLogLimit);

} // namespace qv
