// The input queue: append, remove and search with the slack rules.
#include "ftp/IdBuffer.h"

#include <cstring>
#include <limits>
#include <new>

#include "ftp/IdException.h"
#include "ftp/IdStack.h"

namespace ftp {

TIdBuffer::TIdBuffer() { TIdStack::IncUsage(); }

TIdBuffer::~TIdBuffer() { TIdStack::DecUsage(); }

// Zero capacity frees the array. Otherwise realloc keeps the old bytes up to the new size. On
// failure it throws bad_alloc, and data_ and capacity_ stay as they were. release() comes before
// reset() because realloc may already have freed the old block.
void TIdBuffer::Resize(int capacity) {
  if (capacity == 0) {
    data_.reset();
  } else {
    void* p = std::realloc(data_.get(), static_cast<std::size_t>(capacity));
    if (p == nullptr) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(static_cast<char*>(p));
  }
  capacity_ = capacity;
}

void TIdBuffer::CheckRoom(int count) const {
  // The sum is taken in 64 bits so it cannot overflow. Example: with head_ 10 and size_ 100, any
  // count above INT32_MAX minus 110 is rejected.
  if (count < 0 || static_cast<std::int64_t>(head_) + size_ > std::numeric_limits<std::int32_t>::max() - count)
    throw EIdTooMuchDataInBuffer();
}

char* TIdBuffer::PrepareAppend(int count) {
  CheckRoom(count);
  if (size_ == 0) {
    // An empty queue starts at the front again; the array is reused when it fits.
    head_ = 0;
    if (capacity_ < count) Resize(count);
    return data_.get();
  }
  if (head_ > 0) {
    std::memmove(data_.get(), data_.get() + head_, static_cast<std::size_t>(size_));
    head_ = 0;
  }
  // Growth adds kSlack so later small appends avoid realloc. Example: size_ 100, capacity_ 120,
  // count 50 resizes to 150 plus kSlack.
  if (capacity_ - size_ < count) Resize(size_ + count + kSlack);
  return data_.get() + size_;
}

// Call only after writing at most the count passed to PrepareAppend into its pointer.
void TIdBuffer::CommitAppend(int count) { size_ += count; }

void TIdBuffer::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EIdTooMuchDataInBuffer();
  const int count = static_cast<int>(bytes.size());
  std::memcpy(PrepareAppend(count), bytes.data(), bytes.size());
  CommitAppend(count);
}

void TIdBuffer::Remove(int count) {
  if (count < 0 || count > size_) throw EIdNotEnoughDataInBuffer(count, size_);
  if (count == 0) return;
  if (count < size_) {
    head_ += count;
    size_ -= count;
    // Bytes are moved down only once head_ passes kSlack. The array then shrinks if more than
    // kSlack is spare.
    if (head_ > kSlack) {
      std::memmove(data_.get(), data_.get() + head_, static_cast<std::size_t>(size_));
      head_ = 0;
      if (capacity_ - size_ > kSlack) Resize(size_ + kSlack);
    }
  } else {
    head_ = 0;
    size_ = 0;
  }
  if (OnBytesRemoved) OnBytesRemoved(count);
}

void TIdBuffer::Clear() {
  head_ = 0;
  size_ = 0;
}

std::string TIdBuffer::Extract(int count) {
  if (count < 0 || count > size_) throw EIdNotEnoughDataInBuffer(count, size_);
  // The bytes are copied before Remove, which may move or shrink the array.
  std::string bytes(data_.get() + head_, static_cast<std::size_t>(count));
  Remove(count);
  return bytes;
}

int TIdBuffer::IndexOf(std::string_view terminator, int startPos) const {
  if (terminator.empty()) throw EIdException(std::string("Buffer terminator must be specified."));
  if (startPos < 0 || startPos >= size_) throw EIdException(std::string("Buffer start position is invalid."));
  const std::string_view held = View();
  const std::size_t found = held.find(terminator, static_cast<std::size_t>(startPos));
  // Returns -1 when the terminator does not occur at or after startPos.
  return found == std::string_view::npos ? -1 : static_cast<int>(found);
}

}  // namespace ftp
