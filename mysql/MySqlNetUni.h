// The packet layer of the MySQL client: frames protocol packets over one
// transport (TCRVio), numbers them, splits and joins payloads of 16 MiB and
// more, optionally compresses them with zlib, and offers the little-endian
// field readers and writers the handshake and the command layer use.
//
// Outgoing packets are built in the current packet buffer after 4 bytes kept
// for the header; incoming packets land in a ring of buffers (one slot unless
// the result reader widens it), where every field reader checks its bounds: a
// read past the end of a packet raises EMySqlException 2027, never reads on.
// Buffers grow as the bytes arrive, never by what a header announces. A packet
// out of step (a sequence number not the expected one, or a compressed body
// that does not inflate to its announced length) ends the session: one short
// enough to be an ERR packet is read and the server's error raised when it is
// one, any other is left unread; the transport is closed, so that no later
// command reads what it left. So is a packet that stops arriving: after the
// transport's silence limit the session is lost (2013).
//
// No read sleeps. With written commands' replies owed, the wait for the next
// packet asks the transport to wake once the shortest replies of half of them
// could have arrived, and one receive takes all that has arrived into the
// transport's read-ahead buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/CRVioTcp.h"

namespace mysql {

// A growable byte array with a size and a position: capacity grows to the
// larger of the need and 1.5 times the old capacity (the latter never beyond
// kGrowthLimit); bytes are not cleared.
class TPacketBuffer {
 public:
  // No packet this client takes is longer: growing past it only wastes memory.
  static constexpr std::size_t kGrowthLimit = 0x40000000 + 64;

  explicit TPacketBuffer(std::size_t capacity = 0);

  char* Data() { return data_.get(); }
  const char* Data() const { return data_.get(); }
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t Position() const { return position_; }
  void SetPosition(std::size_t position) { position_ = position; }
  // Keeps the first min(size, old size) bytes.
  void SetSize(std::size_t size) {
    if (size > capacity_) Grow(size);
    size_ = size;
  }
  // Appends at the position, growing the size as needed.
  void Write(const void* bytes, std::size_t count);

 private:
  void Grow(std::size_t needed);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

class TMySqlNet {
 public:
  static constexpr std::size_t kHeaderSize = 4;
  static constexpr std::size_t kCompressedHeaderSize = 7;
  static constexpr std::size_t kFirstBufferCapacity = 8192;
  static constexpr std::size_t kMaxPacketSize = 0xFFFFFF;
  // Announced to the server as the largest packet this client takes; a longer
  // incoming packet fails with 2020 before it is stored.
  static constexpr std::size_t kMaxAllowedPacket = 0x40000000;
  static constexpr std::size_t kSkipBufferSize = 65536;
  // Incoming payloads are read, and buffers grown, this much at a time.
  static constexpr std::size_t kReadChunk = 32768;
  // Bodies up to this size are sent uncompressed.
  static constexpr std::size_t kMinCompressLength = 50;
  // The longest ERR packet: marker, number, state marker and state, and a
  // message, which servers cut at 512 bytes.
  static constexpr std::size_t kLongestErrorPacket = 1 + 2 + 6 + 512;
  // The shortest reply on the wire: a header and one byte.
  static constexpr std::size_t kShortestReply = kHeaderSize + 1;

  TMySqlNet();
  ~TMySqlNet();
  TMySqlNet(const TMySqlNet&) = delete;
  TMySqlNet& operator=(const TMySqlNet&) = delete;

  // Takes ownership; the old transport is closed and freed.
  void SetTransport(std::unique_ptr<TCRVio> vio);
  TCRVio* Transport() const { return vio_.get(); }
  // Empties the buffers, closes and frees the transport.
  void CloseTransport();

  bool Compress() const { return compress_; }
  void SetCompress(bool on) { compress_ = on; }

  // ---- writing ----
  // Sequence numbers to 0, then BeginPacket.
  void NewCommand();
  // One ring slot, counters reset, the current buffer holds only the header room.
  void BeginPacket();
  void WriteByte(std::uint8_t value) {
    TPacketBuffer& b = Current();
    b.SetSize(b.Size() + 1);
    b.Data()[b.Size() - 1] = static_cast<char>(value);
    b.SetPosition(b.Size());
  }
  void WriteInt16(std::uint16_t value) { WriteLE(value, 2); }
  void WriteInt24(std::uint32_t value) { WriteLE(value, 3); }
  void WriteInt32(std::uint32_t value) { WriteLE(value, 4); }
  void WriteInt64(std::uint64_t value) { WriteLE(value, 8); }
  void WriteLengthCoded(std::uint64_t value);
  // The bytes and one 0 byte.
  void WriteNulString(std::string_view text);
  void WriteRaw(const char* bytes, std::size_t offset, std::size_t count);
  void WriteFill(std::uint8_t value, std::size_t count);
  // Appends long data, splitting it into packets of 0xFFFFFF payload bytes; past
  // the first 8 KiB the bytes go to the transport straight from `bytes`.
  void WritePayload(const char* bytes, std::size_t offset, std::size_t count);
  // Sends the current packet when it holds a payload, then BeginPacket.
  void FlushPacket();
  // Sends a packet with an empty payload.
  void SendEmptyPacket();

  // ---- writing ahead
  // Frames a command whose reply is read later, behind the replies to the
  // commands queued before it. Its bytes are kept and written whenever a read
  // would otherwise wait, as far as the peer takes them without blocking, so a
  // peer that stops reading while it writes a long reply never stalls both
  // sides. A write that fails or waits past the limit loses the session
  // (2013, the transport closed): bytes are never dropped and the rest sent.
  void QueueCommand(std::uint8_t command, const char* bytes, std::size_t count);
  // Numbers the reads for the reply to the oldest queued command.
  void BeginQueuedReply();
  std::size_t QueuedCommands() const { return replySequences_.size(); }
  std::size_t UnwrittenBytes() const { return unwritten_.size() - unwrittenStart_; }
  // Forgets the queued commands and the bytes not yet written.
  void DropQueued();

  // ---- reading ----
  // Reads one logical packet into the next ring slot, position 0. An ERR packet
  // raises the server's error.
  void ReadPacket();
  // Reads one logical packet without keeping it; its first payload byte goes to
  // `firstByte` (0 for an empty packet). Returns the whole payload's length. An
  // ERR packet raises the server's error.
  std::size_t SkipPacket(std::uint8_t& firstByte);
  std::uint8_t ReadByte() {
    TPacketBuffer& b = Current();
    if (b.Position() >= b.Size()) FailPastEnd();
    std::uint8_t v = static_cast<std::uint8_t>(b.Data()[b.Position()]);
    b.SetPosition(b.Position() + 1);
    return v;
  }
  std::uint16_t ReadInt16() { return static_cast<std::uint16_t>(ReadLE(2)); }
  std::uint32_t ReadInt24() { return static_cast<std::uint32_t>(ReadLE(3)); }
  std::uint32_t ReadInt32() { return static_cast<std::uint32_t>(ReadLE(4)); }
  // Fewer than 8 bytes left: ArgumentException.
  std::uint64_t ReadInt64();
  // 0-250 the value; 251 gives -1 (NULL); 252, 253, 254 a 2-, 3- or 8-byte
  // value follows; 255 raises ArgumentException.
  std::int64_t ReadLengthCoded();
  // Up to the next 0 byte (skipped), or the rest of the packet.
  std::string ReadNulString();
  void ReadRaw(char* dest, std::size_t offset, std::size_t count);
  // Moves the position on by `count` bytes, at most to the end of the packet.
  void Skip(std::size_t count);
  // Raises the server's error when the current packet is an ERR packet.
  void RaiseIfError();
  // An EOF packet: at most 8 bytes, starting with 0xFE.
  bool IsEofPacket() const {
    const TPacketBuffer& b = slots_[slot_];
    return b.Size() >= 1 && b.Size() <= 8 && static_cast<std::uint8_t>(b.Data()[0]) == 0xFE;
  }

  TPacketBuffer& Current() { return slots_[slot_]; }
  const char* Buffer() const { return slots_[slot_].Data(); }
  std::size_t Size() const { return slots_[slot_].Size(); }
  std::size_t Position() const { return slots_[slot_].Position(); }
  void SetPosition(std::size_t position) { slots_[slot_].SetPosition(position); }
  std::size_t Remaining() const { return Size() - Position(); }

  // ---- the ring of packet buffers ----
  // n >= 1 slots (ArgumentException otherwise); counters reset.
  void SetPacketSlots(int n);
  int PacketSlots() const { return static_cast<int>(slots_.size()); }
  int CurrentSlot() const { return slot_; }
  int ReceivedCount() const { return received_; }
  TPacketBuffer& Slot(int index) { return slots_[static_cast<std::size_t>(index)]; }

  // Raises 2027 "Malformed packet".
  [[noreturn]] static void FailPastEnd();

 private:
  void WriteLE(std::uint64_t value, int bytes);
  std::uint64_t ReadLE(int bytes);
  void AppendPiece(const char* bytes, std::size_t count, std::size_t announced);
  void PutHeader(std::size_t length);
  // Writes bytes to the transport, or keeps them behind bytes still unwritten.
  void Put(const char* bytes, std::size_t count);
  // `begun`: a packet has begun to arrive, so a wait ends after the silence limit.
  void WriteAheadUntilReadable(bool begun);
  // Sends bytes as they stand, or as compressed packets.
  void Send(const char* bytes, std::size_t count);
  void SendCompressed(const char* bytes, std::size_t count);
  // `begun`: the bytes continue a packet (every wait is limited, and a
  // packet cut short closes the transport); otherwise they start one.
  void ReadExact(char* dest, std::size_t count, bool begun);
  void ReadFromTransport(char* dest, std::size_t count, bool begun);
  // Appends `count` bytes of a packet that has begun to `b`, growing it as
  // they arrive.
  void ReadAppend(TPacketBuffer& b, std::size_t count, bool fromTransport);
  void RefillDecompressed();
  // Inflates a compressed body of `packed` bytes, read as it arrives, onto
  // the decompressed bytes; 1157 unless it gives exactly `original` bytes.
  void Inflate(std::size_t packed, std::size_t original);
  [[noreturn]] void FailUncompress();
  std::size_t ReadHeader();
  // On a mismatch the transport is closed and 1156 raised, or the server's
  // error when the payload starting at `payloadAt` is an ERR packet: the
  // packet's `length` bytes are read into the current slot first when they
  // can hold one (kNotLooked: a compressed body, not looked into).
  static constexpr std::size_t kNotLooked = static_cast<std::size_t>(-1);
  void CheckSequence(std::uint8_t received, std::size_t length, std::size_t payloadAt, const char* where);
  void AdvanceRing();
  TCRVio& Vio();

  std::unique_ptr<TCRVio> vio_;
  std::vector<TPacketBuffer> slots_;
  int slot_ = 0;
  int received_ = 0;
  bool firstPacket_ = true;
  std::uint8_t seq_ = 0;
  std::uint8_t compressedSeq_ = 0;
  bool compress_ = false;
  TPacketBuffer decompressed_;
  std::vector<char> compressBuffer_;  // outgoing compressed packets, and incoming bodies
  std::unique_ptr<char[]> skipBuffer_;
  bool queueing_ = false;
  std::string unwritten_;  // queued command bytes; those before unwrittenStart_ are written
  std::size_t unwrittenStart_ = 0;
  std::deque<std::uint8_t> replySequences_;  // per queued command: its reply's first number
};

}  // namespace mysql
