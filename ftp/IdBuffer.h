// The input queue of an I/O handler: a growable byte queue read from the front.
//
// The held bytes lie in one array from Head() on. An append moves them to the
// front and, when the room behind them is short, grows the array to what it
// needs plus a slack of 2048 bytes. A removal only advances the head until more
// than 2048 consumed bytes lie in front; then the bytes move to the front and
// the array shrinks to what it holds plus the slack, when more would be free.
// A receive writes straight into the room PrepareAppend reserves, so data from
// the network is copied once on its way in and once on its way out.
//
// Every removal of n > 0 bytes calls OnBytesRemoved(n); the I/O handler turns
// that into read work. Sizes are signed 32-bit, as the queue's limits are.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ftp {

class TIdBuffer {
 public:
  static constexpr int kSlack = 2048;

  TIdBuffer();
  ~TIdBuffer();
  TIdBuffer(const TIdBuffer&) = delete;
  TIdBuffer& operator=(const TIdBuffer&) = delete;

  std::function<void(int count)> OnBytesRemoved;

  int Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // The length of the array and the offset of the first held byte.
  int Capacity() const { return capacity_; }
  int Head() const { return head_; }
  // The held bytes (valid until the next change).
  std::string_view View() const { return {data_.get() + head_, static_cast<std::size_t>(size_)}; }

  // Appends bytes. EIdTooMuchDataInBuffer when the queue cannot hold them.
  void Write(std::string_view bytes);
  // Room for `count` more bytes at the end, by the append rules; the caller
  // fills up to `count` bytes there and then commits what it filled.
  char* PrepareAppend(int count);
  void CommitAppend(int count);

  // Removes `count` bytes from the front: returned by Extract, dropped by
  // Remove. EIdNotEnoughDataInBuffer when fewer are held.
  std::string Extract(int count);
  void Remove(int count);
  // Drops everything held; not a read, so OnBytesRemoved is not called.
  void Clear();

  // Position of `terminator` counted from the front, searching from
  // `startPos`, or -1. EIdException for an empty terminator or a start
  // outside 0..Size()-1.
  int IndexOf(std::string_view terminator, int startPos = 0) const;

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  void Resize(int capacity);
  void CheckRoom(int count) const;

  std::unique_ptr<char, Free> data_;
  int capacity_ = 0;
  int head_ = 0;
  int size_ = 0;
};

}  // namespace ftp
