// The I/O handler's reading and writing logic, independent of sockets.
#include "ftp/IdIOHandler.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "ftp/IdException.h"
#include "platform/Clock.h"
#include "rtl/SysUtils.h"

namespace ftp {

TIdIOHandler::TIdIOHandler(rtl::TComponent* owner) : TIdComponent(owner) {}

TIdIOHandler::~TIdIOHandler() { BeginDestroy(); }

void TIdIOHandler::SetPort(int port) {
  // A port outside 0..65535 raises before port_ changes, so the old value stays.
  if (port < 0 || port > 65535) throw rtl::ERangeError(std::string(rtl::kRangeErrorMessage));
  port_ = port;
}

std::string TIdIOHandler::Destination() const { return host_ + ":" + rtl::IntToStr(port_); }

void TIdIOHandler::SetDestination(std::string_view destination) {
  // The split is at the last colon: "host:2121" gives host "host" and port 2121, and "host" alone
  // gives DefaultPort.
  const std::size_t colon = destination.rfind(':');
  if (colon == std::string_view::npos) {
    SetHost(std::string(destination));
    SetPort(DefaultPort);
    return;
  }
  SetHost(std::string(destination.substr(0, colon)));
  std::int32_t port = 0;
  // A port that does not parse, such as "host:abc", falls back to DefaultPort; one that parses but
  // is out of range, such as 70000, reaches SetPort and raises ERangeError.
  SetPort(rtl::TryStrToInt(rtl::Trim(destination.substr(colon + 1)), port) ? port : DefaultPort);
}

int TIdIOHandler::ResolveTimeout(int timeout) const {
  // With ReadTimeout 0 or negative, -1 becomes kIdTimeoutInfinite; any other negative also means
  // no limit, while 0 stays a poll.
  if (timeout == kIdTimeoutDefault) return ReadTimeout > 0 ? ReadTimeout : kIdTimeoutInfinite;
  return timeout < 0 ? kIdTimeoutInfinite : timeout;
}

void TIdIOHandler::Open() {
  auto buffer = std::make_unique<TIdBuffer>();
  // Each byte taken out of the queue is reported as read work here, so reads count once however
  // they leave the queue; a new buffer drops bytes left from an earlier connection.
  buffer->OnBytesRemoved = [this](int count) { ReportWork(TWorkMode::wmRead, count); };
  inputBuffer_ = std::move(buffer);
  closedGracefully_ = false;
  opened_ = true;
}

void TIdIOHandler::Close() { opened_ = false; }

bool TIdIOHandler::IsConnected() {
  const bool queued = inputBuffer_ != nullptr && !inputBuffer_->Empty();
  // Queued bytes keep the handler connected even after Close or a peer close; otherwise it must be
  // open and not closed by the peer.
  return (opened_ && !(closedGracefully_ && !queued)) || queued;
}

bool TIdIOHandler::IsReadable(int) { return false; }

std::unique_ptr<TIdIOHandler> TIdIOHandler::NewDataHandler(rtl::TComponent*) { return nullptr; }

std::string TIdIOHandler::PeerAddress() const { return std::string(); }

void TIdIOHandler::RequireInputBuffer() const {
  if (inputBuffer_ == nullptr) throw EIdException(std::string("Not Connected"));
}

// ---- writing ---------------------------------------------------------------------

void TIdIOHandler::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  WriteBytes(line);
}

void TIdIOHandler::WriteBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  SendDirect(bytes);
}

void TIdIOHandler::WriteStream(rtl::TStream& stream, std::int64_t size, bool writeByteCount) {
  // -1 means the rest of the stream, clamped at 0 when the position is past the end.
  if (size < 0) size = std::max<std::int64_t>(0, stream.Size() - stream.Position());
  if (writeByteCount) {
    const int width = LargeStream ? 8 : 4;
    if (!LargeStream && size > std::numeric_limits<std::int32_t>::max())
      throw rtl::ERangeError(std::string(rtl::kRangeErrorMessage));
    std::string prefix(static_cast<std::size_t>(width), '\0');
    // The count is big-endian: size 300 with width 4 gives bytes 00 00 01 2C.
    for (int i = 0; i < width; ++i)
      prefix[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * (width - 1 - i))) & 0xFF);
    WriteBytes(prefix);
  }
  StartWork(TWorkMode::wmWrite, size);
  try {
    // The block holds min(size, SendBufferSize) bytes and at least 1, so a size of 0 still
    // allocates one byte but sends nothing.
    std::vector<char> block(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, std::max(1, SendBufferSize))));
    while (size > 0) {
      const std::int64_t want = std::min<std::int64_t>(size, static_cast<std::int64_t>(block.size()));
      const std::int64_t got = stream.Read(block.data(), want);
      if (got <= 0) throw EIdNoDataToRead();
      WriteBytes(std::string_view(block.data(), static_cast<std::size_t>(got)));
      size -= got;
    }
  } catch (...) {
    // Work is finished before rethrowing, so every started write work is paired with a finish.
    FinishWork(TWorkMode::wmWrite);
    throw;
  }
  FinishWork(TWorkMode::wmWrite);
}

// ---- reading ---------------------------------------------------------------------

std::string TIdIOHandler::ReadLine(std::string_view terminator, int timeout, int maxLength) {
  if (terminator.empty()) terminator = "\n";
  if (maxLength < 0) maxLength = MaxLineLength;
  readLnSplit_ = false;
  readLnTimedOut_ = false;
  timeout = ResolveTimeout(timeout);
  // The time is taken once, so the time-out covers all fills together rather than each one.
  const std::uint64_t start = platform::TickCount();
  const int termLength = static_cast<int>(terminator.size());
  int searchFrom = 0;
  for (;;) {
    int found = -1;
    const int held = inputBuffer_ != nullptr ? inputBuffer_->Size() : 0;
    // Each search looks only at what arrived since the last one, plus a
    // terminator's overlap; a fill that brought nothing (the peer closed)
    // leaves nothing to search, and the close ends the line.
    if (held > searchFrom) {
      found = inputBuffer_->IndexOf(terminator, searchFrom);
      // The next search starts termLength-1 bytes back: with 10 bytes held and "\r\n", at 9,
      // catching a terminator split across two fills.
      if (found < 0) searchFrom = std::max(0, held - termLength + 1);
    }
    // A terminator exactly at maxLength still passes; without one, more than maxLength held bytes
    // end the line.
    if (maxLength > 0 && ((found >= 0 && found > maxLength) || (found < 0 && held > maxLength))) {
      if (MaxLineAction == TIdMaxLineAction::maException) throw EIdReadLnMaxLineLengthExceeded();
      readLnSplit_ = true;
      // Only maxLength bytes are taken; the rest stays queued for the next read.
      return inputBuffer_->Extract(maxLength);
    }
    if (found < 0) {
      // With ignoreBuffer true, a lost connection raises EIdConnClosedGracefully here, even with a
      // partial line queued.
      CheckPeerClosed(true, true);
      const int added = FillInputBuffer(true, timeout, false);
      // A negative (unlimited) timeout never sets timeUp.
      const bool timeUp = timeout >= 0 && platform::TickCount() - start >= static_cast<std::uint64_t>(timeout);
      if (added == -1 || timeUp) {
        readLnTimedOut_ = true;
        return std::string();
      }
      continue;
    }
    std::string line(inputBuffer_->View().substr(0, static_cast<std::size_t>(found)));
    inputBuffer_->Remove(found + termLength);
    // The CR is dropped only for the default LF terminator, so "\r\n" lines read with LF lose it
    // too.
    if (terminator == "\n" && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
}

void TIdIOHandler::FillAtLeast(int count) {
  RequireInputBuffer();
  while (inputBuffer_->Size() < count) {
    // FillInputBuffer raises on a time-out here, so the loop ends only with enough bytes or an
    // exception.
    FillInputBuffer(false, kIdTimeoutDefault, true);
    CheckPeerClosed(true, true);
  }
}

std::string TIdIOHandler::ReadBytes(int count) {
  if (count == 0) return std::string();
  if (count < 0) {
    RequireInputBuffer();
    FillInputBuffer(false, ReadTimeout, false);
    CheckPeerClosed(true, true);
    // The whole queue is returned, including bytes that were already there before the fill.
    return inputBuffer_->Extract(inputBuffer_->Size());
  }
  FillAtLeast(count);
  return inputBuffer_->Extract(count);
}

int TIdIOHandler::DrainTo(rtl::TStream& stream, int count) {
  const int n = std::min(count, inputBuffer_->Size());
  if (n <= 0) return 0;
  stream.WriteBuffer(inputBuffer_->View().data(), n);
  inputBuffer_->Remove(n);
  return n;
}

void TIdIOHandler::ReadToStream(rtl::TStream& stream, std::int64_t byteCount, bool readUntilDisconnect) {
  RequireInputBuffer();
  if (byteCount == -1 && !readUntilDisconnect) {
    const std::string prefix = ReadBytes(LargeStream ? 8 : 4);
    std::uint64_t size = 0;
    // The count is big-endian. A 4-byte count is sign-extended, so FF FF FF FF gives -1 and raises
    // ERangeError.
    for (char c : prefix) size = (size << 8) | static_cast<unsigned char>(c);
    byteCount = LargeStream ? static_cast<std::int64_t>(size)
                            : static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(size)));
    if (byteCount < 0) throw rtl::ERangeError(std::string(rtl::kRangeErrorMessage));
  }
  if (byteCount >= 0) {
    const std::int64_t position = stream.Position();
    // The stream is grown to its final size in one step; it is trimmed at the end if fewer bytes
    // arrive.
    stream.SetSize(position + byteCount);
    stream.SetPosition(position);
  }
  std::int64_t remaining = readUntilDisconnect ? std::numeric_limits<std::int64_t>::max() : byteCount;
  // A failing OnWorkBegin leaves at once, without a finish.
  StartWork(TWorkMode::wmRead, readUntilDisconnect ? 0 : byteCount);
  try {
    // Bytes already queued, for example after a reply line, go to the stream first.
    remaining -= DrainTo(stream, static_cast<int>(std::min<std::int64_t>(remaining, inputBuffer_->Size())));
    const int blockSize = std::max(1, RecvBufferSize);
    while (remaining > 0 && IsConnected()) {
      const int block = static_cast<int>(std::min<std::int64_t>(blockSize, remaining));
      try {
        // FillAtLeast waits for a full block, so the last short block of a read-until-close
        // arrives through the close exception.
        FillAtLeast(block);
      } catch (const EIdConnClosedGracefully&) {
        // What arrived before the close still belongs to the stream.
        remaining -= DrainTo(stream, block);
        // For a read until close, the close is the normal end; with a known count it is an error.
        if (readUntilDisconnect) break;
        throw;
      } catch (...) {
        remaining -= DrainTo(stream, block);
        throw;
      }
      remaining -= DrainTo(stream, block);
    }
  } catch (...) {
    FinishWork(TWorkMode::wmRead);
    throw;
  }
  FinishWork(TWorkMode::wmRead);
  const std::int64_t position = stream.Position();
  // Anything past the written position is cut off: writing 40 bytes from 0 into a 100-byte stream
  // leaves it 40 bytes long.
  if (stream.Size() > position) stream.SetSize(position);
}

}  // namespace ftp
