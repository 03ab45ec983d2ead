#include "core/capture_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace core {
namespace {

constexpr std::size_t kMinRead = 64 * 1024;
constexpr std::size_t kAhead = 4 << 20;
constexpr std::size_t kMoveStep = 1 << 20;
// From this size on the allocator maps each buffer on its own.
constexpr std::size_t kMoveMin = 32 << 20;

std::uintptr_t Page() {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
}
std::uintptr_t Up(const char* p) { return (reinterpret_cast<std::uintptr_t>(p) + Page() - 1) / Page() * Page(); }
std::uintptr_t Down(const char* p) { return reinterpret_cast<std::uintptr_t>(p) / Page() * Page(); }

// Faults in the whole pages of [from, to) at once; a kernel without it only costs speed.
void Prefault(const char* from, const char* to) {
  if (Down(to) > Up(from)) {
    madvise(reinterpret_cast<void*>(Up(from)), Down(to) - Up(from), MADV_POPULATE_WRITE);
  }
}

// Copies in steps and gives back the source pages behind the copy.
void CopyReleasing(char* to, char* from, std::size_t n) {
  std::uintptr_t released = Up(from);
  for (std::size_t at = 0; at < n; at += kMoveStep) {
    std::size_t step = std::min(kMoveStep, n - at);
    Prefault(to + at, to + at + step);
    std::memcpy(to + at, from + at, step);
    std::uintptr_t done = Down(from + at + step);
    if (done > released) {
      madvise(reinterpret_cast<void*>(released), done - released, MADV_DONTNEED);
      released = done;
    }
  }
}

}  // namespace

ssize_t CaptureBuffer::ReadFrom(int fd) {
  const std::size_t used = buf_.size();
  if (buf_.capacity() - used < kMinRead) {
    // Nearly full: read into a side buffer first, so an end of input does not grow the buffer.
    char side[kMinRead];
    ssize_t got = ::read(fd, side, sizeof side);
    if (got > 0) {
      Grow(used + static_cast<std::size_t>(got));
      buf_.append(side, static_cast<std::size_t>(got));
    }
    return got;
  }
  ssize_t got = 0;
  buf_.resize_and_overwrite(buf_.capacity(), [&](char* p, std::size_t n) {
    if (ready_ < used + kAhead / 2 && n >= kAhead) {
      std::size_t upto = std::min(n, used + kAhead);
      Prefault(p + std::max(ready_, used), p + upto);
      ready_ = upto;
    }
    std::size_t room = (n >= kAhead ? std::max(ready_, used + kMinRead) : n) - used;
    got = ::read(fd, p + used, std::min(room, n - used));
    return used + (got > 0 ? static_cast<std::size_t>(got) : 0);
  });
  return got;
}

std::string CaptureBuffer::Take() {
  ready_ = 0;
  seams_.clear();
  return std::move(buf_);
}

void CaptureBuffer::Grow(std::size_t need) {
  std::size_t cap = std::max({need, 2 * buf_.capacity(), kMinRead});
  std::string bigger;
  bigger.reserve(cap);
  const std::size_t n = buf_.size();
  char* from = buf_.data();
  bigger.resize_and_overwrite(n, [&](char* to, std::size_t) {
    if (n >= kMoveMin &&
        reinterpret_cast<std::uintptr_t>(from) % Page() == reinterpret_cast<std::uintptr_t>(to) % Page()) {
      MovePages(from, to, n);
    } else {
      CopyReleasing(to, from, n);
      seams_.clear();
    }
    return n;
  });
  buf_ = std::move(bigger);
  ready_ = buf_.size();
}

// Large buffers sit in mappings of their own at the same offset within a page, so the whole pages
// of the content are moved into the new buffer instead of copied; the old range stays mapped,
// empty, until the old buffer is freed. A move works within one mapping, and each earlier move
// left a mapping boundary behind (seams_), so the content moves piece by piece; a piece the
// kernel will not move is copied.
void CaptureBuffer::MovePages(char* from, char* to, std::size_t n) {
  const std::size_t head = Up(from) - reinterpret_cast<std::uintptr_t>(from);
  const std::size_t end = Down(from + n) - reinterpret_cast<std::uintptr_t>(from);
  std::memcpy(to, from, head);
  std::vector<std::size_t> cuts;
  for (std::size_t seam : seams_) {
    if (seam > head && seam < end) cuts.push_back(seam);
  }
  cuts.push_back(end);
  std::size_t at = head;
  for (std::size_t cut : cuts) {
    std::size_t len = cut - at;
    if (mremap(from + at, len, len, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to + at) == MAP_FAILED) {
      CopyReleasing(to + at, from + at, len);
    }
    at = cut;
  }
  std::memcpy(to + end, from + end, n - end);
  seams_ = std::move(cuts);
}

}  // namespace core
