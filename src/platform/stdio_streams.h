// The console writes of the systems whose standard streams are C streams.
#pragma once

#include <cstdio>
#include <string_view>

#include "platform/env.h"

namespace varnel::platform {

/// Writes `text` on `stream`, flushing it after when `flush` is true.
/// Standard output is buffered; whatever it holds goes out before the error
/// stream is written, so that lines keep their order when both streams
/// share one file. Failed console writes are of no consequence.
inline void writeStdioStream(Stream stream, std::string_view text, bool flush) {
  if (stream == Stream::kErr) std::fflush(stdout);
  std::FILE* out = stream == Stream::kOut ? stdout : stderr;
  // An empty view may hold no pointer at all, which fwrite must not get.
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out);
  if (flush) std::fflush(out);
}

}  // namespace varnel::platform
