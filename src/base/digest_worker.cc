#include "base/digest_worker.h"

namespace varnel {
namespace {

/// At most this many pieces wait at a time: a caller that never reuses its
/// memory still has a bounded queue.
constexpr size_t kMostPending = 8;

/// A piece smaller than this is digested on the caller's thread, once the
/// pieces before it are: handing it over would cost more than digesting it
/// (about 1 microsecond for 32 KiB).
constexpr size_t kSmallestHandedOver = 32 * 1024;

}  // namespace

DigestWorker::DigestWorker(std::unique_ptr<platform::Worker> worker)
    : worker_(std::move(worker)), stream_(std::make_unique<DigestStream>()) {}

DigestWorker::~DigestWorker() {
  settle();
}

void DigestWorker::add(const void* data, size_t count) {
  if (count == 0) return;
  if (count < kSmallestHandedOver || !worker_->threaded()) {
    settle();
    stream_->update(data, count);
    return;
  }
  if (pending_.size() >= kMostPending) waitFor(pending_.front().ticket);
  DigestStream* stream = stream_.get();
  const uint64_t ticket = worker_->post([stream, data, count] { stream->update(data, count); });
  const auto* begin = static_cast<const uint8_t*>(data);
  pending_.push_back({begin, begin + count, ticket});
}

void DigestWorker::reclaim(const void* data, size_t count) {
  const auto* begin = static_cast<const uint8_t*>(data);
  const uint8_t* end = begin + count;
  uint64_t last = 0;
  for (const Piece& piece : pending_) {
    if (piece.begin < end && begin < piece.end) last = piece.ticket;
  }
  if (last != 0) waitFor(last);
}

void DigestWorker::settle() {
  if (!pending_.empty()) waitFor(pending_.back().ticket);
}

Digest128 DigestWorker::finish() {
  settle();
  return stream_->finish();
}

void DigestWorker::waitFor(uint64_t ticket) {
  worker_->runOrWaitFor(ticket);
  while (!pending_.empty() && pending_.front().ticket <= ticket) pending_.pop_front();
}

}  // namespace varnel
