// The packet layer: headers, sequence numbers, splitting, compression and the
// bounds-checked field readers.
#include "mysql/MySqlNetUni.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "mysql/MySqlErrorsUni.h"
#include "rtl/SysUtils.h"

namespace mysql {
namespace {

// Assembles three bytes, lowest first, so bytes FF FF FF give 0xFFFFFF. Each byte goes through
// uint8_t before it is widened, so a negative char cannot spread sign bits into the higher bytes.
std::uint32_t Int24At(const char* p) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[2])) << 16;
}

// Only the low 24 bits of `value` are written; anything above 0xFFFFFF is lost, not reported.
void PutInt24(char* p, std::size_t value) {
  p[0] = static_cast<char>(value & 0xFF);
  p[1] = static_cast<char>((value >> 8) & 0xFF);
  p[2] = static_cast<char>((value >> 16) & 0xFF);
}

// The error an ERR packet carries: its number is an unsigned 16-bit value; the
// text runs to the first 0 byte or the end.
EMySqlException ServerError(const char* p, std::size_t size) {
  // The 0xFF marker is p[0] and the number is p[1..2], so fewer than 3 bytes cannot hold a number.
  // The text starts right after the number, so any state marker and state stay part of it.
  if (size < 3) return EMySqlException(CR_MALFORMED_PACKET);
  const int code = static_cast<std::uint8_t>(p[1]) | static_cast<std::uint8_t>(p[2]) << 8;
  const char* text = p + 3;
  const void* zero = std::memchr(text, 0, size - 3);
  const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : size - 3;
  // An error numbered 0 would read as success to every caller.
  return EMySqlException(code != 0 ? code : CR_UNKNOWN_ERROR, std::string(text, length));
}

// Ends the inflation of one body, however it ends.
struct TInflater {
  // Zero-initialised, so zlib's allocator fields are null and zlib uses its defaults.
  z_stream stream{};
  // Set only after inflateInit succeeds, so a failed init is never passed to inflateEnd.
  bool started = false;
  ~TInflater() {
    if (started) inflateEnd(&stream);
  }
};

}  // namespace

// ---------------------------------------------------------------- TPacketBuffer

TPacketBuffer::TPacketBuffer(std::size_t capacity) {
  // With capacity 0, data_ stays null until the first SetSize or Write grows it.
  if (capacity > 0) Grow(capacity);
}

void TPacketBuffer::Grow(std::size_t needed) {
  // Example: capacity 8192 and need 8193 give max(8193, 12288) = 12288. From capacity 0 the need
  // alone decides. Once 1.5 times the capacity would pass kGrowthLimit, the buffer grows only to
  // the need.
  std::size_t capacity = std::max(needed, std::min(capacity_ + capacity_ / 2, kGrowthLimit));
  auto data = std::unique_ptr<char[]>(new char[capacity]);
  // Only the first size_ bytes are carried over; bytes between size and capacity are not.
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void TPacketBuffer::Write(const void* bytes, std::size_t count) {
  if (count == 0) return;
  // Writes at the position, not at the size, so it can overwrite bytes already there; the size
  // only ever grows.
  std::size_t end = position_ + count;
  if (end > capacity_) Grow(end);
  std::memcpy(data_.get() + position_, bytes, count);
  position_ = end;
  if (end > size_) size_ = end;
}

// ---------------------------------------------------------------- TMySqlNet

TMySqlNet::TMySqlNet() : decompressed_(100) {
  // The ring starts with one 8 KiB slot, and the inflated-bytes buffer with 100 bytes.
  slots_.emplace_back(kFirstBufferCapacity);
}

TMySqlNet::~TMySqlNet() = default;

void TMySqlNet::SetTransport(std::unique_ptr<TCRVio> vio) {
  // The old socket is closed before its owner is replaced and freed.
  if (vio_) vio_->CloseSocket();
  vio_ = std::move(vio);
}

void TMySqlNet::CloseTransport() {
  // The slots keep their memory but hold nothing. The ring and both queues are reset, so a later
  // transport starts at slot 0 with no owed replies.
  for (auto& slot : slots_) {
    slot.SetSize(0);
    slot.SetPosition(0);
  }
  decompressed_.SetSize(0);
  decompressed_.SetPosition(0);
  slot_ = 0;
  received_ = 0;
  firstPacket_ = true;
  DropQueued();
  if (vio_) {
    vio_->CloseSocket();
    vio_.reset();
  }
}

TCRVio& TMySqlNet::Vio() {
  // A session that never connected, or one already closed, has no transport.
  if (!vio_) throw EMySqlException(CR_SERVER_GONE_ERROR);
  return *vio_;
}

void TMySqlNet::FailPastEnd() { throw EMySqlException(CR_MALFORMED_PACKET); }

// ---- writing

void TMySqlNet::NewCommand() {
  // Both the plain and the compressed numbering restart at 0 with each command.
  seq_ = 0;
  compressedSeq_ = 0;
  BeginPacket();
}

void TMySqlNet::BeginPacket() {
  // Shrinking back to one slot frees the extra buffers that SetPacketSlots added.
  if (slots_.size() > 1) slots_.resize(1);
  slot_ = 0;
  received_ = 0;
  firstPacket_ = true;
  TPacketBuffer& b = slots_[0];
  // Four bytes are reserved for the header, which PutHeader fills only once the payload length is
  // known.
  b.SetSize(kHeaderSize);
  b.SetPosition(kHeaderSize);
}

// Appends at the size, lowest byte first: value 0x0102 with 2 bytes gives 02 01.
void TMySqlNet::WriteLE(std::uint64_t value, int bytes) {
  TPacketBuffer& b = Current();
  std::size_t at = b.Size();
  b.SetSize(at + static_cast<std::size_t>(bytes));
  char* p = b.Data() + at;
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  b.SetPosition(b.Size());
}

void TMySqlNet::WriteLengthCoded(std::uint64_t value) {
  // Values from 251 to 254 are markers, so 250 is the largest value that fits in one byte.
  // Example: 300 is written as FC 2C 01.
  if (value <= 250) {
    WriteByte(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    WriteByte(252);
    WriteInt16(static_cast<std::uint16_t>(value));
  } else if (value <= 0xFFFFFF) {
    WriteByte(253);
    WriteInt24(static_cast<std::uint32_t>(value));
  } else {
    WriteByte(254);
    WriteInt64(value);
  }
}

void TMySqlNet::WriteNulString(std::string_view text) {
  WriteRaw(text.data(), 0, text.size());
  WriteByte(0);
}

// Moves the position to the end first, so Write appends instead of overwriting.
void TMySqlNet::WriteRaw(const char* bytes, std::size_t offset, std::size_t count) {
  TPacketBuffer& b = Current();
  b.SetPosition(b.Size());
  b.Write(bytes + offset, count);
}

void TMySqlNet::WriteFill(std::uint8_t value, std::size_t count) {
  TPacketBuffer& b = Current();
  std::size_t at = b.Size();
  b.SetSize(at + count);
  std::memset(b.Data() + at, value, count);
  b.SetPosition(b.Size());
}

// Fills the reserved room at the start of the current buffer. seq_ is a byte, so after 255 it
// wraps to 0.
void TMySqlNet::PutHeader(std::size_t length) {
  char* p = Current().Data();
  PutInt24(p, length);
  p[3] = static_cast<char>(seq_);
  ++seq_;
}

// `buffered` counts the payload bytes already in the buffer, such as a command byte. Example:
// buffered 1 and count 0xFFFFFE give 0xFFFFFF, which is not below the limit. `first` is then
// 0xFFFFFE, the packet announces 0xFFFFFF, nothing remains, and an empty packet follows.
void TMySqlNet::WritePayload(const char* bytes, std::size_t offset, std::size_t count) {
  const char* p = bytes + offset;
  std::size_t buffered = Current().Size() - kHeaderSize;
  if (buffered + count < kMaxPacketSize) {
    AppendPiece(p, count, buffered + count);
    return;
  }
  std::size_t first = kMaxPacketSize - buffered;
  AppendPiece(p, first, kMaxPacketSize);
  p += first;
  count -= first;
  while (count >= kMaxPacketSize) {
    AppendPiece(p, kMaxPacketSize, kMaxPacketSize);
    p += kMaxPacketSize;
    count -= kMaxPacketSize;
  }
  // A full packet always has a follower, an empty one when nothing remains.
  if (count == 0)
    SendEmptyPacket();
  else
    AppendPiece(p, count, count);
}

// What fits below 8 KiB is copied, and if that is all of it, it stays buffered for a later flush.
// Otherwise the header announces the whole piece, the buffered part is sent, and the rest goes out
// straight from the caller's bytes. With compression the plain number then takes up the compressed
// one.
void TMySqlNet::AppendPiece(const char* bytes, std::size_t count, std::size_t announced) {
  TPacketBuffer& b = Current();
  // When the buffer is already at or past 8 KiB there is no room, so nothing is copied.
  std::size_t room = b.Size() < kFirstBufferCapacity ? kFirstBufferCapacity - b.Size() : 0;
  std::size_t copied = std::min(room, count);
  WriteRaw(bytes, 0, copied);
  if (copied == count) return;
  PutHeader(announced);
  Send(b.Data(), b.Size());
  BeginPacket();
  Send(bytes + copied, count - copied);
  if (compress_) seq_ = compressedSeq_;
}

// A buffer holding only the header room sends nothing but still starts a new packet.
void TMySqlNet::FlushPacket() {
  TPacketBuffer& b = Current();
  if (b.Size() > kHeaderSize) {
    PutHeader(b.Size() - kHeaderSize);
    Send(b.Data(), b.Size());
    if (compress_) seq_ = compressedSeq_;
  }
  BeginPacket();
}

// The bare header goes out only when no payload is buffered; otherwise nothing is sent.
void TMySqlNet::SendEmptyPacket() {
  TPacketBuffer& b = Current();
  if (b.Size() == kHeaderSize) {
    PutHeader(0);
    Send(b.Data(), kHeaderSize);
    if (compress_) seq_ = compressedSeq_;
  }
  BeginPacket();
}

void TMySqlNet::Send(const char* bytes, std::size_t count) {
  if (compress_)
    SendCompressed(bytes, count);
  else
    Put(bytes, count);
}

void TMySqlNet::Put(const char* bytes, std::size_t count) {
  // Bytes behind queued ones must keep their order on the wire.
  if (queueing_ || UnwrittenBytes() > 0) {
    unwritten_.append(bytes, count);
    return;
  }
  TCRVio& vio = Vio();
  // The exception is built before CloseTransport, so the error text is still read from a live
  // transport.
  if (static_cast<std::size_t>(vio.WriteAll(bytes, 0, static_cast<int>(count))) != count) {
    // Part of a packet (or of a record) may have gone: the session is over.
    EMySqlException lost(CR_SERVER_LOST, vio.LastErrorText());
    CloseTransport();
    throw lost;
  }
}

// While queueing_ is set, every Put lands in unwritten_, so the command is framed without touching
// the wire. The flag is cleared on failure too. seq_ after the flush is the number the reply's
// first packet must carry: a one-packet command numbered 0 saves 1.
void TMySqlNet::QueueCommand(std::uint8_t command, const char* bytes, std::size_t count) {
  queueing_ = true;
  try {
    NewCommand();
    WriteByte(command);
    WritePayload(bytes, 0, count);
    FlushPacket();
  } catch (...) {
    queueing_ = false;
    throw;
  }
  queueing_ = false;
  replySequences_.push_back(seq_);
}

void TMySqlNet::BeginQueuedReply() {
  // Raises 2014 when no queued command is owed a reply; replies are taken oldest first.
  if (replySequences_.empty()) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  BeginPacket();
  seq_ = replySequences_.front();
  // Incoming compressed packets are numbered the same way, from the saved number.
  compressedSeq_ = seq_;
  replySequences_.pop_front();
}

void TMySqlNet::DropQueued() {
  unwritten_.clear();
  // Data written before this still reached the server; only the local record of it is forgotten.
  unwrittenStart_ = 0;
  replySequences_.clear();
}

void TMySqlNet::WriteAheadUntilReadable(bool begun) {
  TCRVio& vio = Vio();
  // A packet already under way waits only for the silence limit; a new one waits for the
  // transport's whole timeout.
  const int limitMs = begun ? vio.SilenceLimitMs() : static_cast<int>(ToMilliseconds(vio.GetTimeout()));
  // The peer usually takes the bytes at once: a wait comes only after a send
  // that left some.
  int ready = platform::net::kReadyToWrite;
  // The first pass sends without waiting. Input already buffered ends the loop, because the read
  // can go ahead.
  while (UnwrittenBytes() > 0 && !vio.HasBufferedInput()) {
    if ((ready & platform::net::kReadyToWrite) != 0) {
      const int n = vio.SendAvailable(unwritten_.data(), static_cast<int>(unwrittenStart_),
                                      static_cast<int>(std::min<std::size_t>(UnwrittenBytes(), 0x40000000)));
      // Zero bytes sent with no error only means the peer took nothing yet; with an error, the
      // session is lost.
      if (n == 0 && vio.LastError() != 0) {
        // The server has part of a command at most: nothing more can follow,
        // and no reply is owed for what did not arrive whole.
        EMySqlException lost(CR_SERVER_LOST, vio.LastErrorText());
        CloseTransport();
        throw lost;
      }
      unwrittenStart_ += static_cast<std::size_t>(n);
      if (unwrittenStart_ == unwritten_.size()) {
        unwritten_.clear();
        unwrittenStart_ = 0;
      } else if (unwrittenStart_ >= kSkipBufferSize && unwrittenStart_ * 2 >= unwritten_.size()) {
        unwritten_.erase(0, unwrittenStart_);
        unwrittenStart_ = 0;
      }
    }
    // Returns as soon as everything is written or the last wait reported readable input, so the
    // reply is read and not left to pile up.
    if (UnwrittenBytes() == 0 || (ready & platform::net::kReadyToRead) != 0) return;
    ready = vio.WaitReady(true, limitMs);
    if (ready == 0) {
      // Bytes of a command may be out and the rest cannot follow later.
      EMySqlException lost(CR_SERVER_LOST, vio.LastErrorText());
      CloseTransport();
      throw lost;
    }
  }
}

void TMySqlNet::SendCompressed(const char* bytes, std::size_t count) {
  do {
    // The data is cut into compressed packets of at most 0xFFFFFF uncompressed bytes each. The
    // do-while still sends one packet for a count of 0.
    std::size_t length = std::min(count, kMaxPacketSize);
    // Output room for compress2: for 1000 bytes, 1000 + 200 + 12 = 1212.
    std::size_t room = length + length / 5 + 12;
    if (compressBuffer_.size() < kCompressedHeaderSize + room) compressBuffer_.resize(kCompressedHeaderSize + room);
    char* header = compressBuffer_.data();
    char* body = header + kCompressedHeaderSize;
    std::size_t bodyLength = length;
    std::size_t original = 0;
    if (length > kMinCompressLength) {
      uLongf packed = static_cast<uLongf>(room);
      if (compress2(reinterpret_cast<Bytef*>(body), &packed, reinterpret_cast<const Bytef*>(bytes),
                    static_cast<uLong>(length), Z_DEFAULT_COMPRESSION) == Z_OK &&
          packed <= kMaxPacketSize) {
        bodyLength = packed;
        original = length;
      }
    }
    // An original length of 0 in the header tells the receiver that the body is raw. This covers
    // bodies of 50 bytes or less, failed compressions and outputs over 0xFFFFFF.
    if (original == 0) std::memcpy(body, bytes, length);
    PutInt24(header, bodyLength);
    header[3] = static_cast<char>(compressedSeq_);
    PutInt24(header + 4, original);
    ++compressedSeq_;
    Put(header, kCompressedHeaderSize + bodyLength);
    bytes += length;
    count -= length;
  } while (count > 0);
}

// ---- reading

void TMySqlNet::ReadFromTransport(char* dest, std::size_t count, bool begun) {
  TCRVio& vio = Vio();
  // Queued bytes are written first so the server can take the commands whose replies this read
  // waits for.
  if (UnwrittenBytes() > 0) WriteAheadUntilReadable(begun);
  // Replies to commands not written yet are not on their way; inside the
  // compressed stream several may share one short packet.
  if (!begun)
    vio.SetBytesDue(UnwrittenBytes() == 0 && !compress_
                        ? static_cast<int>(kShortestReply * std::min<std::size_t>(QueuedCommands() / 2, 0x10000))
                        : 0);
  const int n = static_cast<int>(count);
  const int got = begun ? vio.ReadRest(dest, 0, n) : vio.ReadBuffered(dest, 0, n);
  if (got == n) return;
  EMySqlException lost(CR_SERVER_LOST, vio.LastErrorText());
  // What is left of a packet cut short would be read as the next reply.
  if (begun || got > 0) CloseTransport();
  throw lost;
}

// With compression, bytes come from decompressed_, which is refilled one compressed unit at a
// time.
void TMySqlNet::ReadExact(char* dest, std::size_t count, bool begun) {
  if (!compress_) {
    ReadFromTransport(dest, count, begun);
    return;
  }
  while (count > 0) {
    if (decompressed_.Position() >= decompressed_.Size()) RefillDecompressed();
    std::size_t n = std::min(count, decompressed_.Size() - decompressed_.Position());
    std::memcpy(dest, decompressed_.Data() + decompressed_.Position(), n);
    decompressed_.SetPosition(decompressed_.Position() + n);
    dest += n;
    count -= n;
  }
}

// The buffer grows 32 KiB per step as bytes arrive, so a header announcing a huge length costs
// memory only for what actually comes. `fromTransport` reads raw bytes; otherwise it goes through
// ReadExact, which inflates them in compressed mode.
void TMySqlNet::ReadAppend(TPacketBuffer& b, std::size_t count, bool fromTransport) {
  while (count > 0) {
    const std::size_t at = b.Size();
    const std::size_t n = std::min(count, kReadChunk);
    b.SetSize(at + n);
    if (fromTransport)
      ReadFromTransport(b.Data() + at, n, true);
    else
      ReadExact(b.Data() + at, n, true);
    count -= n;
  }
}

void TMySqlNet::CheckSequence(std::uint8_t received, std::size_t length, std::size_t payloadAt, const char* where) {
  // The expected number advances even on a mismatch, and the compressed number follows it.
  std::uint8_t expected = seq_;
  ++seq_;
  compressedSeq_ = seq_;
  if (received == expected) return;
  EMySqlException error(ER_NET_PACKETS_OUT_OF_ORDER,
                        rtl::Format("%s: Net packets out of order: received[%d], expected[%d]", where,
                                    static_cast<int>(received), static_cast<int>(expected)));
  // A server that ends a session sends its reason first, as an ERR packet
  // numbered 0 (4031 for an idle session, for one). A longer packet is no
  // such reason, and its announced length may never come.
  if (payloadAt == kNotLooked || length > payloadAt + kLongestErrorPacket) {
    CloseTransport();
    throw error;
  }
  TPacketBuffer& b = Current();
  b.SetSize(0);
  b.SetPosition(0);
  try {
    ReadAppend(b, length, true);
    if (payloadAt != kNotLooked && b.Size() > payloadAt && static_cast<std::uint8_t>(b.Data()[payloadAt]) == 0xFF)
      error = ServerError(b.Data() + payloadAt, b.Size() - payloadAt);
  } catch (const EMySqlException&) {
    // Cut short: the mismatch is what there is to report.
  }
  // The transport is closed on every path; the read error is swallowed so that 1156 is still
  // reported.
  CloseTransport();
  throw error;
}

void TMySqlNet::FailUncompress() {
  CloseTransport();
  throw EMySqlException(ER_NET_UNCOMPRESS_ERROR, "Couldn't uncompress communication packet");
}

// Joins compressed packets until one is shorter than 0xFFFFFF, then rewinds to 0. The size limit
// is checked before a body is read.
void TMySqlNet::RefillDecompressed() {
  decompressed_.SetSize(0);
  decompressed_.SetPosition(0);
  std::size_t packed;
  do {
    char header[kCompressedHeaderSize];
    ReadFromTransport(header, kCompressedHeaderSize, false);
    packed = Int24At(header);
    std::size_t original = Int24At(header + 4);
    CheckSequence(static_cast<std::uint8_t>(header[3]), packed, original == 0 ? kHeaderSize : kNotLooked,
                  "ReceiveCompHeader");
    if (decompressed_.Size() + std::max(packed, original) > TPacketBuffer::kGrowthLimit) {
      CloseTransport();
      throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    }
    if (original == 0)
      ReadAppend(decompressed_, packed, true);
    else
      Inflate(packed, original);
  } while (packed == kMaxPacketSize);
  decompressed_.SetPosition(0);
}

void TMySqlNet::Inflate(std::size_t packed, std::size_t original) {
  TInflater z;
  if (inflateInit(&z.stream) != Z_OK) FailUncompress();
  z.started = true;
  if (compressBuffer_.size() < kReadChunk) compressBuffer_.resize(kReadChunk);
  const std::size_t start = decompressed_.Size();
  std::size_t filled = 0;
  std::size_t left = packed;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.stream.avail_in == 0 && left > 0) {
      const std::size_t n = std::min(left, kReadChunk);
      ReadFromTransport(compressBuffer_.data(), n, true);
      left -= n;
      z.stream.next_in = reinterpret_cast<Bytef*>(compressBuffer_.data());
      z.stream.avail_in = static_cast<uInt>(n);
    }
    // Room for one byte more than announced shows a body that inflates longer.
    const std::size_t room = std::min(original + 1 - filled, std::max(kReadChunk, filled));
    decompressed_.SetSize(start + filled + room);
    z.stream.next_out = reinterpret_cast<Bytef*>(decompressed_.Data() + start + filled);
    z.stream.avail_out = static_cast<uInt>(room);
    rc = inflate(&z.stream, Z_NO_FLUSH);
    filled += room - z.stream.avail_out;
    decompressed_.SetSize(start + filled);
    if (filled > original) FailUncompress();
    // Z_BUF_ERROR with no input left to read means the body ended before the stream did.
    const bool stuck = rc == Z_BUF_ERROR && z.stream.avail_in == 0 && left == 0;
    if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || stuck) FailUncompress();
  }
  // The body must give exactly `original` bytes and be used up completely.
  if (filled != original || z.stream.avail_in != 0 || left != 0) FailUncompress();
}

std::size_t TMySqlNet::ReadHeader() {
  char header[kHeaderSize];
  if (compress_) {
    // Inside the compressed stream only the outer packets are numbered.
    ReadExact(header, kHeaderSize, false);
  } else {
    ReadFromTransport(header, kHeaderSize, false);
    // A plain header passes payloadAt 0, so a short packet numbered out of step is read in case it
    // is an ERR packet.
    CheckSequence(static_cast<std::uint8_t>(header[3]), Int24At(header), 0, "ReceiveHeader");
  }
  return Int24At(header);
}

// The first packet after BeginPacket stays in slot 0; each later one takes the next slot. With 3
// slots, packets go to 0, 1, 2, then 0 again, and received_ restarts at the wrap.
void TMySqlNet::AdvanceRing() {
  if (firstPacket_) {
    firstPacket_ = false;
    return;
  }
  if (++slot_ >= static_cast<int>(slots_.size())) {
    slot_ = 0;
    received_ = 0;
  }
}

void TMySqlNet::ReadPacket() {
  AdvanceRing();
  TPacketBuffer& b = Current();
  b.SetPosition(0);
  std::size_t gathered = 0;
  std::size_t length;
  b.SetSize(0);
  do {
    length = ReadHeader();
    // The limit is checked before any bytes of the piece are stored.
    if (gathered + length > kMaxAllowedPacket) {
      // Its bytes stay unread: the session cannot go on.
      CloseTransport();
      throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    }
    ReadAppend(b, length, false);
    gathered += length;
  } while (length == kMaxPacketSize);
  b.SetPosition(0);
  // An empty packet has no first byte to test.
  if (gathered > 0 && static_cast<std::uint8_t>(b.Data()[0]) == 0xFF) RaiseIfError();
  // Not counted when an ERR packet raised the server's error.
  ++received_;
}

// Reads through a 64 KiB scratch buffer and keeps nothing. Only the first chunk's first byte is
// tested. For an ERR packet that chunk is copied into the current slot, so RaiseIfError can read
// it.
std::size_t TMySqlNet::SkipPacket(std::uint8_t& firstByte) {
  if (!skipBuffer_) skipBuffer_ = std::make_unique<char[]>(kSkipBufferSize);
  firstByte = 0;
  bool first = true;
  std::size_t total = 0;
  std::size_t length;
  do {
    length = ReadHeader();
    for (std::size_t left = length; left > 0;) {
      std::size_t chunk = std::min(left, kSkipBufferSize);
      ReadExact(skipBuffer_.get(), chunk, true);
      if (first) {
        first = false;
        firstByte = static_cast<std::uint8_t>(skipBuffer_[0]);
        if (firstByte == 0xFF) {
          TPacketBuffer& b = Current();
          b.SetSize(0);
          b.SetPosition(0);
          b.Write(skipBuffer_.get(), chunk);
          b.SetPosition(0);
          RaiseIfError();
        }
      }
      left -= chunk;
    }
    total += length;
  } while (length == kMaxPacketSize);
  return total;
}

std::uint64_t TMySqlNet::ReadLE(int bytes) {
  TPacketBuffer& b = Current();
  // The check uses the bytes left, so reading from an empty or exhausted packet raises 2027.
  if (b.Size() - b.Position() < static_cast<std::size_t>(bytes)) FailPastEnd();
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.Data() + b.Position());
  std::uint64_t value = 0;
  // Built from the highest byte down: bytes 34 12 give 0x1234.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  b.SetPosition(b.Position() + static_cast<std::size_t>(bytes));
  return value;
}

std::uint64_t TMySqlNet::ReadInt64() {
  // Checked here first, so a short 8-byte field raises ArgumentException rather than ReadLE's
  // 2027.
  if (Remaining() < 8) throw rtl::ArgumentException("Not enough data for a 64-bit integer in the packet");
  return ReadLE(8);
}

std::int64_t TMySqlNet::ReadLengthCoded() {
  std::uint8_t first = ReadByte();
  switch (first) {
    case 251: return -1;
    case 252: return ReadInt16();
    case 253: return ReadInt24();
    // Values of 2^63 and above turn negative in the cast.
    case 254: return static_cast<std::int64_t>(ReadInt64());
    case 255: throw rtl::ArgumentException("Invalid length-coded integer");
    default: return first;
  }
}

std::string TMySqlNet::ReadNulString() {
  TPacketBuffer& b = Current();
  const char* start = b.Data() + b.Position();
  std::size_t left = b.Size() - b.Position();
  const void* zero = left > 0 ? std::memchr(start, 0, left) : nullptr;
  std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - start) : left;
  std::string text(start, length);
  // Past the 0 byte when there is one; otherwise at the end of the packet.
  b.SetPosition(b.Position() + length + (zero ? 1 : 0));
  return text;
}

void TMySqlNet::ReadRaw(char* dest, std::size_t offset, std::size_t count) {
  TPacketBuffer& b = Current();
  if (b.Size() - b.Position() < count) FailPastEnd();
  if (count > 0) std::memcpy(dest + offset, b.Data() + b.Position(), count);
  b.SetPosition(b.Position() + count);
}

void TMySqlNet::Skip(std::size_t count) {
  TPacketBuffer& b = Current();
  // Clamps at the end of the packet instead of failing.
  b.SetPosition(b.Position() + std::min(count, b.Size() - b.Position()));
}

void TMySqlNet::RaiseIfError() {
  TPacketBuffer& b = Current();
  if (b.Size() == 0 || static_cast<std::uint8_t>(b.Data()[0]) != 0xFF) return;
  // Only the current slot is looked at, from its byte 0, whatever the position.
  throw ServerError(b.Data(), b.Size());
}

void TMySqlNet::SetPacketSlots(int n) {
  if (n <= 0) throw rtl::ArgumentException(rtl::Format("Invalid packet slot count: %d", n));
  // Slots that already exist keep their buffers; new slots start empty, with no capacity.
  slots_.resize(static_cast<std::size_t>(n));
  slot_ = 0;
  received_ = 0;
  firstPacket_ = true;
}

}  // namespace mysql
