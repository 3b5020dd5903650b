#include "create/progress.h"

#include <string>

#include "platform/env.h"

namespace varnel {
namespace {

using platform::Stream;

/// Every display is this wide (" 100%"), so backspacing over it is exact.
constexpr size_t kWidth = 5;

std::string backspaces() {
  return std::string(kWidth, '\b');
}

std::string percentText(int percent) {
  std::string digits = std::to_string(percent);
  return std::string(kWidth - 1 - digits.size(), ' ') + digits + "%";
}

}  // namespace

ProgressMeter::ProgressMeter(platform::Env& env, uint64_t total)
    : env_(env),
      enabled_(env.isTerminal(Stream::kOut) && env.isTerminal(Stream::kErr)),
      total_(total),
      start_(enabled_ ? env.monotonicSeconds() : 0.0) {}

void ProgressMeter::update(uint64_t done) {
  if (!enabled_ || total_ == 0) return;
  if (shown_ < 0 && env_.monotonicSeconds() - start_ < kProgressDelay) return;
  int percent = static_cast<int>((done < total_ ? done : total_) * 100 / total_);
  if (percent == shown_) return;
  std::string text;
  if (shown_ < 0) {
    // The line so far waits in the output buffer; it must reach the
    // terminal before the percentage is put after it.
    env_.writeConsole(Stream::kOut, "", true);
  } else {
    text = backspaces();
  }
  text += percentText(percent);
  env_.writeConsole(Stream::kErr, text, true);
  shown_ = percent;
}

void ProgressMeter::erase() {
  if (shown_ < 0) return;
  env_.writeConsole(Stream::kErr, backspaces() + std::string(kWidth, ' ') + backspaces(), true);
  shown_ = -1;
}

}  // namespace varnel
