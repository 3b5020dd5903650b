/*
 * Feeds a target's bytes to several digest streams on a worker while the caller goes on reading.
 * Bytes gather in the current batch as pieces in feeding order; a full buffer or arena turns the
 * batch into one posted task and moves on to the next batch, which is waited for before reuse.
 * While a task is outstanding the streams belong to the worker, so the caller's thread touches
 * them only after `settle`. The digests come out right only if tasks run one after another in the
 * order posted.
 */
#include "apply/target_digest_workers.h"

#include <algorithm>
#include <cstring>

namespace varnel {
namespace {

/// Buffers taken in turn: while the worker digests one, the next is read.
constexpr size_t kBatches = 3;

/// The bytes that every stream takes in turn: small enough that the second
/// and third stream find them in the cache.
constexpr size_t kCacheStep = 64 * 1024;

/// `count` bytes left as they come: only the pages written to are given
/// memory, so that an arena little used costs little.
std::unique_ptr<uint8_t[]> unfilled(size_t count) {
  return std::unique_ptr<uint8_t[]>(new uint8_t[count]);
}

}  // namespace

TargetDigestWorkers::TargetDigestWorkers(std::unique_ptr<platform::Worker> worker, size_t streams)
    : batches_(kBatches), streams_(streams), worker_(std::move(worker)) {
  // The other batches get their buffer in `handOver`, when their turn first comes, so a small
  // target pays for one.
  batches_[0].shared = unfilled(kBufferBytes);
}

TargetDigestWorkers::~TargetDigestWorkers() {
  // Tasks hold raw pointers into the batches and streams, so they must end before the members go.
  // Pieces not yet handed over are dropped.
  for (Batch& batch : batches_) reclaim(batch);
}

uint8_t* TargetDigestWorkers::sharedRoom(size_t want, size_t& room) {
  // With 100 bytes left and 4096 wanted, `room` is 100; the call after that finds the buffer full
  // and hands it over.
  if (batches_[current_].sharedUsed == kBufferBytes) handOver();
  Batch& batch = batches_[current_];
  room = std::min(want, kBufferBytes - batch.sharedUsed);
  return batch.shared.get() + batch.sharedUsed;
}

void TargetDigestWorkers::addShared(size_t count) {
  Batch& batch = batches_[current_];
  append(batch, batch.shared.get() + batch.sharedUsed, count, kEveryStream);
  batch.sharedUsed += count;
}

void TargetDigestWorkers::addOwn(size_t stream, const uint8_t* bytes, size_t count) {
  if (count >= kCopiedBelow) {
    // Waiting keeps the stream's earlier bytes ahead of these, and keeps two threads from updating
    // it at once.
    settle();
    streams_[stream].update(bytes, count);
    return;
  }
  while (count > 0) {
    // A run may be split: with 600 bytes left, 1000 become 600 here and 400 in the next batch's
    // arena.
    if (batches_[current_].arenaUsed == kArenaBytes) handOver();
    Batch& batch = batches_[current_];
    if (!batch.arena) batch.arena = unfilled(kArenaBytes);
    const size_t take = std::min(count, kArenaBytes - batch.arenaUsed);
    uint8_t* to = batch.arena.get() + batch.arenaUsed;
    std::memcpy(to, bytes, take);
    append(batch, to, take, stream);
    batch.arenaUsed += take;
    bytes += take;
    count -= take;
  }
}

std::vector<Digest128> TargetDigestWorkers::finish() {
  settle();
  std::vector<Digest128> digests;
  for (const DigestStream& stream : streams_) digests.push_back(stream.finish());
  return digests;
}

void TargetDigestWorkers::append(Batch& batch, const uint8_t* bytes, size_t count, size_t stream) {
  if (count == 0) return;
  if (!batch.pieces.empty()) {
    Piece& last = batch.pieces.back();
    // Only the last piece is looked at: joining to an earlier one would move bytes ahead of those
    // fed in between.
    if (last.stream == stream && last.bytes + last.count == bytes) {
      last.count += count;
      return;
    }
  }
  batch.pieces.push_back({bytes, count, stream});
}

void TargetDigestWorkers::takeIn(const std::vector<Piece>& pieces,
                                 std::vector<DigestStream>& streams) {
  for (const Piece& piece : pieces) {
    if (piece.stream != kEveryStream) {
      streams[piece.stream].update(piece.bytes, piece.count);
      continue;
    }
    // A piece of 150000 bytes goes in steps of 65536, 65536 and 18928.
    for (size_t at = 0; at < piece.count; at += kCacheStep) {
      const size_t step = std::min(kCacheStep, piece.count - at);
      for (DigestStream& stream : streams) stream.update(piece.bytes + at, step);
    }
  }
}

void TargetDigestWorkers::handOver() {
  Batch& batch = batches_[current_];
  if (!batch.pieces.empty()) {
    const std::vector<Piece>* pieces = &batch.pieces;
    std::vector<DigestStream>* streams = &streams_;
    // `batches_` is never resized after construction, so these pointers hold; the pieces must stay
    // untouched until `reclaim`.
    batch.ticket = worker_->post([pieces, streams] { takeIn(*pieces, *streams); });
  }
  current_ = (current_ + 1) % batches_.size();
  Batch& next = batches_[current_];
  reclaim(next);
  if (!next.shared) next.shared = unfilled(kBufferBytes);
}

void TargetDigestWorkers::settle() {
  if (!batches_[current_].pieces.empty()) handOver();
  for (Batch& batch : batches_) reclaim(batch);
}

void TargetDigestWorkers::reclaim(Batch& batch) {
  // The wait comes first, as the task still reads the pieces and buffers emptied below.
  if (batch.ticket != 0) worker_->runOrWaitFor(batch.ticket);
  batch.ticket = 0;
  batch.pieces.clear();
  batch.sharedUsed = 0;
  batch.arenaUsed = 0;
}

}  // namespace varnel
