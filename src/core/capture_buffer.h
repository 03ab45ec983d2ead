// The buffer a command runner captures a child's output in: one string that reads go straight
// into, grown so that capturing gigabytes neither stalls the writer nor needs twice the memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace core {

// Pages are faulted in a little ahead of the reads: a read that faults while it copies out of a
// pipe holds the pipe's lock and stalls the writer. The buffer doubles when full; while the old
// content moves over, its pages are given back behind the copy (or, for large buffers, moved
// rather than copied), so the peak memory stays close to the captured size rather than twice it.
class CaptureBuffer {
 public:
  // One read(2) from `fd` appended to the content; gives what read(2) gave (-1 with errno set on
  // an error, 0 at the end of input).
  ssize_t ReadFrom(int fd);

  // The content captured so far; the buffer is empty afterwards.
  std::string Take();

 private:
  void Grow(std::size_t need);
  void MovePages(char* from, char* to, std::size_t n);

  std::string buf_;
  std::size_t ready_ = 0;           // bytes of the buffer known to be faulted in
  std::vector<std::size_t> seams_;  // offsets in buf_ where its mapping may be split
};

}  // namespace core
