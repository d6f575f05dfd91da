// Objects, components, string lists and streams of the run-time library.
//
// TComponent gives the ownership rule every layer relies on: an owner destroys
// the components it owns, and a component that asked to be told when another is
// destroyed (FreeNotification) gets a Notification and drops its reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Asks to be told (Notification with opRemove) when `other` is destroyed.
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);

  // True while the destructor runs.
  bool Destroying() const { return destroying_; }

 protected:
  // Called when a component this one is linked to (owned, or by FreeNotification)
  // is about to be destroyed. Overrides drop their references and call the base.
  virtual void Notification(TComponent* component, TOperation operation);
  // Starts the destruction protocol early: derived destructors call it first so
  // that linked components are told while this object is still whole.
  void BeginDestroy();

 private:
  void InsertComponent(TComponent* child);
  void RemoveComponent(TComponent* child);
  void LinkNotification(TComponent* other);
  void UnlinkNotification(TComponent* other);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  bool destroying_ = false;
};

// A list of 8-bit strings, one per line. Text joins the lines, each followed by
// CR LF; setting Text splits at CR LF, LF or CR (a final break adds no line).
// Name=value lines are reached through Values / IndexOfName.
class TStringList {
 public:
  TStringList() = default;

  std::size_t Count() const { return lines_.size(); }
  bool Empty() const { return lines_.empty(); }
  const std::string& operator[](std::size_t i) const { return lines_.at(i); }
  std::string& operator[](std::size_t i) { return lines_.at(i); }
  const std::vector<std::string>& Lines() const { return lines_; }
  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }

  void Add(std::string line) { lines_.push_back(std::move(line)); }
  void Clear() { lines_.clear(); }
  void Delete(std::size_t i);
  void Assign(const TStringList& other) { lines_ = other.lines_; }

  std::string Text() const;
  void SetText(std::string_view text);

  // The part before the first "=" of line i, or "" when it has none.
  std::string Name(std::size_t i) const;
  std::string ValueFromIndex(std::size_t i) const;
  // Index of the first line whose name equals `name` without regard to case; -1 if none.
  int IndexOfName(std::string_view name) const;
  std::string Value(std::string_view name) const;
  // Replaces the value of `name` (or appends a line); an empty value deletes the line.
  void SetValue(std::string_view name, std::string_view value);

 private:
  std::vector<std::string> lines_;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a position and a size.
class TStream : public TObject {
 public:
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t p) { Seek(p, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();

  // Writes all of buffer or raises EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Reads exactly count bytes or raises EReadError "Stream read error".
  void ReadBuffer(void* buffer, std::int64_t count);
};

// A stream held in memory.
class TMemoryStream : public TStream {
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

  const std::string& Data() const { return data_; }
  void Clear() {
    data_.clear();
    position_ = 0;
  }

 private:
  std::string data_;
  std::int64_t position_ = 0;
};

}  // namespace rtl
