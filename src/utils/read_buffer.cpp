/*
 * Gives each calling thread one anonymous memory mapping, replaced by a larger one on demand and
 * unmapped when the thread ends.
 */
#include "utils/read_buffer.h"

#include <sys/mman.h>

#include <new>

namespace quorvel {

namespace {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;
  ~MappedBuffer() { release(); }

  unsigned char* at_least(size_t size) {
    // After a call for 1048576 bytes, one for 4096 gets the same pointer.
    if (size <= size_) return data_;
    // Old contents are not carried over; if mmap then fails, the buffer is left empty and a later
    // call can try again.
    release();
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(mapped);
    size_ = size;
    return data_;
  }

 private:
  void release() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

unsigned char* thread_read_buffer(size_t size) {
  thread_local MappedBuffer buffer;
  return buffer.at_least(size);
}

}  // namespace quorvel
