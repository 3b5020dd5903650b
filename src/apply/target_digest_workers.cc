#include "apply/target_digest_workers.h"

#include <algorithm>
#include <cstring>

namespace varnel {
namespace {

/// Buffers taken in turn: while the workers digest one, the next is read.
constexpr size_t kBatches = 3;

}  // namespace

TargetDigestWorkers::TargetDigestWorkers(std::vector<std::unique_ptr<platform::Worker>> workers)
    : batches_(kBatches), workers_(std::move(workers)) {
  for (size_t i = 0; i < workers_.size(); ++i) {
    streams_.push_back(std::make_unique<DigestStream>());
  }
  for (Batch& batch : batches_) batch.lanes.resize(workers_.size());
  batches_[0].shared = std::make_unique<uint8_t[]>(kBufferBytes);
}

TargetDigestWorkers::~TargetDigestWorkers() {
  for (Batch& batch : batches_) reclaim(batch);
}

uint8_t* TargetDigestWorkers::sharedRoom(size_t want, size_t& room) {
  if (batches_[current_].sharedUsed == kBufferBytes) handOver();
  Batch& batch = batches_[current_];
  room = std::min(want, kBufferBytes - batch.sharedUsed);
  return batch.shared.get() + batch.sharedUsed;
}

void TargetDigestWorkers::addShared(size_t count) {
  Batch& batch = batches_[current_];
  const uint8_t* bytes = batch.shared.get() + batch.sharedUsed;
  for (Lane& lane : batch.lanes) append(lane, bytes, count);
  batch.sharedUsed += count;
}

void TargetDigestWorkers::addOwn(size_t stream, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    Lane* lane = &batches_[current_].lanes[stream];
    if (lane->arenaUsed == kArenaBytes) {
      handOver();
      lane = &batches_[current_].lanes[stream];
    }
    if (!lane->arena) lane->arena = std::make_unique<uint8_t[]>(kArenaBytes);
    const size_t take = std::min(count, kArenaBytes - lane->arenaUsed);
    uint8_t* to = lane->arena.get() + lane->arenaUsed;
    std::memcpy(to, bytes, take);
    append(*lane, to, take);
    lane->arenaUsed += take;
    bytes += take;
    count -= take;
  }
}

std::vector<Digest128> TargetDigestWorkers::finish() {
  handOver();
  for (Batch& batch : batches_) reclaim(batch);
  std::vector<Digest128> digests;
  for (const auto& stream : streams_) digests.push_back(stream->finish());
  return digests;
}

void TargetDigestWorkers::append(Lane& lane, const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  if (!lane.pieces.empty()) {
    Piece& last = lane.pieces.back();
    if (last.bytes + last.count == bytes) {
      last.count += count;
      return;
    }
  }
  lane.pieces.push_back({bytes, count});
}

void TargetDigestWorkers::handOver() {
  Batch& batch = batches_[current_];
  for (size_t i = 0; i < batch.lanes.size(); ++i) {
    Lane& lane = batch.lanes[i];
    if (lane.pieces.empty()) continue;
    DigestStream* stream = streams_[i].get();
    const std::vector<Piece>* pieces = &lane.pieces;
    lane.ticket = workers_[i]->post([stream, pieces] {
      for (const Piece& piece : *pieces) stream->update(piece.bytes, piece.count);
    });
  }
  current_ = (current_ + 1) % batches_.size();
  Batch& next = batches_[current_];
  reclaim(next);
  if (!next.shared) next.shared = std::make_unique<uint8_t[]>(kBufferBytes);
}

void TargetDigestWorkers::reclaim(Batch& batch) {
  for (size_t i = 0; i < batch.lanes.size(); ++i) {
    Lane& lane = batch.lanes[i];
    if (lane.ticket != 0) workers_[i]->runOrWaitFor(lane.ticket);
    lane.ticket = 0;
    lane.pieces.clear();
    lane.arenaUsed = 0;
  }
  batch.sharedUsed = 0;
}

}  // namespace varnel
