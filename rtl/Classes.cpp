// Components, string lists and memory streams.
#include "rtl/Classes.h"

#include <algorithm>
#include <cstring>

#include "rtl/SysUtils.h"

namespace rtl {

// ---- TComponent -----------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // A derived destructor may already have called BeginDestroy; its destroying_ guard makes this
  // second call do nothing.
  BeginDestroy();
  // Owned components go first, newest first, as each removes itself from us.
  while (!components_.empty()) delete components_.back();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::BeginDestroy() {
  if (destroying_) return;
  destroying_ = true;
  // Everyone linked to us drops their reference before we go.
  while (!freeNotifies_.empty()) {
    // The entry is popped before calling out, and the other side unlinks us from its own list, so
    // it never calls back into this object once it is gone.
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    other->UnlinkNotification(this);
    other->Notification(this, TOperation::opRemove);
  }
  // The owner hears of the removal only when it is not itself being destroyed, since in that case
  // it is the one deleting us.
  if (owner_ != nullptr && !owner_->destroying_) owner_->Notification(this, TOperation::opRemove);
}

void TComponent::InsertComponent(TComponent* child) {
  components_.push_back(child);
  child->owner_ = this;
  Notification(child, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* child) {
  auto it = std::find(components_.begin(), components_.end(), child);
  if (it != components_.end()) components_.erase(it);
  child->owner_ = nullptr;
}

// Links are kept in both lists, so whichever of the two is destroyed first notifies the other. A
// null pointer or a link to oneself is ignored.
void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  LinkNotification(other);
  other->LinkNotification(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) return;
  UnlinkNotification(other);
  other->UnlinkNotification(this);
}

void TComponent::LinkNotification(TComponent* other) {
  // Duplicates are skipped, so a pair linked twice still gets one notification and one unlink.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end())
    freeNotifies_.push_back(other);
}

void TComponent::UnlinkNotification(TComponent* other) {
  auto it = std::find(freeNotifies_.begin(), freeNotifies_.end(), other);
  if (it != freeNotifies_.end()) freeNotifies_.erase(it);
}

void TComponent::Notification(TComponent*, TOperation) {}

// ---- TStringList ----------------------------------------------------------

void TStringList::Delete(std::size_t i) {
  if (i >= lines_.size()) throw EStringListError("List index out of bounds (%d)", i);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::string TStringList::Text() const {
  std::size_t size = 0;
  // Two bytes per line for the CR LF, so the reserve is exact.
  for (const auto& line : lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(std::string_view text) {
  lines_.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines_.emplace_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    start = end;
  }
}

std::string TStringList::Name(std::size_t i) const {
  const std::string& line = lines_.at(i);
  // Only the first "=" splits, so "a=b=c" has name "a" and value "b=c". at() throws
  // std::out_of_range for a bad index.
  std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(std::size_t i) const {
  const std::string& line = lines_.at(i);
  std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::size_t eq = lines_[i].find('=');
    // Lines without "=" never match, not even for an empty name.
    if (eq != std::string::npos && SameText(std::string_view(lines_[i]).substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Value(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(static_cast<std::size_t>(i));
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  // An empty value means delete; an absent name with an empty value leaves the list untouched.
  if (value.empty()) {
    if (i >= 0) Delete(static_cast<std::size_t>(i));
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  // The whole line is replaced, so the name takes the spelling passed in, even if the old line
  // differed in case.
  if (i >= 0)
    lines_[static_cast<std::size_t>(i)] = std::move(line);
  else
    lines_.push_back(std::move(line));
}

// ---- TStream --------------------------------------------------------------

std::int64_t TStream::Size() {
  // The generic size seeks to the end and back, so a stream must support soCurrent and soEnd
  // seeks; the position is restored afterwards.
  std::int64_t here = Seek(0, TSeekOrigin::soCurrent);
  std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return size;
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(std::string("Stream write error"));
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(std::string("Stream read error"));
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(data_.size());
  // A read at or past the end returns 0 rather than raising; ReadBuffer turns a short count into
  // EReadError.
  if (count <= 0 || position_ >= size) return 0;
  std::int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto end = static_cast<std::size_t>(position_ + count);
  // The position may lie past the end after a Seek; resize zero-fills the gap. With 2 bytes held,
  // position 5 and a 3-byte write, the data grows to 8 and bytes 2 to 4 are zero.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? position_
                                                         : static_cast<std::int64_t>(data_.size());
  // The position is clamped at 0 but not at the size, so seeking past the end is allowed.
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
  // Shrinking pulls the position back to the new end.
  if (position_ > size) position_ = size;
}

}  // namespace rtl
