#pragma once

// A recording of the maker's library at work: one JSON object per line (FlatJson.h),
// each ended by CR LF, a header first. Each call is written down twice: its arguments
// before the library is called, and its answer once it returns, so that a call that
// crashes or hangs the tool is still named. The recorder that writes it, the simulated
// tablet that replays it and the tests that read it all share this one definition.
//
//   {"format":"QuandelSession","version":2,"recorder":"1.0.1.507","bitness":64,
//    "windows":"10.0.19045","tool_file":"Orvane.exe","tool_version":"1.0.1.507",
//    "library_file":"Quandel.maker.dll","library_version":"2.3.0.0","library_error":null}
//   {"n":1,"call":"DetectDevice","window":"a window","since_us":1003411,"thread":36}
//   {"n":1,"result":"0x00000001","took_us":85}
//   {"n":2,"call":"ReadBuffer","block":8191,"buffer":"a buffer","count":64,"reserved":0,
//    "since_us":..,"thread":36}
//   {"n":2,"result":"0x00000001","bytes":"06 0E 1D 01 ... 39 F8","took_us":..}
//   {"n":3,"call":"WriteBuffer",...,"bytes":"06 0E ...","since_us":..,"thread":36}
//   ...
//   {"closed":"the tool unloaded the library","calls":3}
//
// The last line is "closed" when the tool let the library go, or "stopped" with the
// reason when the recorder could write no further. A recording with neither ends where
// the tool or the disk stopped it. Version 1 wrote each call as one line after it
// returned, with no last line; it is still read.
//
// Nothing in it names a person or a folder: the window handle is only "null" or
// "a window", a buffer only "null" or "a buffer", and files are named without a path.
// The bytes of the tablet's record are written as they were given or read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

// The version this build writes and the newest it reads.
inline constexpr int kFormatVersion = 2;
inline constexpr std::string_view kFormatName = "QuandelSession";
// A transfer records at most this many bytes of its buffer.
inline constexpr std::int32_t kRecordedBytes = 64;
// Times are written up to this, the most a line can hold; a longer one is this.
inline constexpr std::uint64_t kMaxMicroseconds = 999'999'999'999'999'999;

enum class Function { DetectDevice, ReadBuffer, WriteBuffer, EraseBlock };

const char* NameOf(Function function);

// "1 call", "14 calls": a count of calls as the messages about a recording give it.
std::string CallCount(std::uint64_t count);

struct Call {
  Function function = Function::DetectDevice;
  // DetectDevice
  bool window = false;  // a window, or null
  // ReadBuffer, WriteBuffer
  std::int32_t block = 0;
  bool buffer = false;  // a buffer, or null
  std::int32_t count = 0;
  std::int32_t reserved = 0;
  // EraseBlock
  std::int32_t first = 0;
  std::int32_t last = 0;

  // False when the recording ends before the call came back: it crashed or hung there,
  // or its answer could not be written. Its result, read bytes and took_us are then 0.
  bool returned = true;
  // The whole result register, as the library left it.
  std::uint32_t result = 0;
  // ReadBuffer: the buffer after the call; WriteBuffer: the bytes given. Up to
  // kRecordedBytes of a non-null buffer with a positive count; empty otherwise.
  std::vector<std::uint8_t> bytes;

  std::uint64_t since_us = 0;  // from the end of the previous call (or the load) to this one
  std::uint64_t took_us = 0;   // inside the library
  std::uint32_t thread = 0;
};

// How many bytes of a transfer's buffer are recorded.
std::size_t RecordedByteCount(bool buffer, std::int32_t count);

// A ReadBuffer or WriteBuffer call as the recorder and the stand-in both note it: its
// arguments, and the buffer's bytes as far as the count says it holds them, unless
// `arguments_only` (a read before it is made). Never throws: bytes that cannot be kept
// are left out.
Call TransferCall(Function function, std::int32_t block, const std::uint8_t* buffer, std::int32_t count,
                  std::int32_t reserved, bool arguments_only = false) noexcept;

// From `from` to `to`, in microseconds: 0 when a clock stepped back, and never more than
// a line can hold.
std::uint64_t Elapsed(std::uint64_t from_us, std::uint64_t to_us);

// The same function with the same arguments, the bytes written included: the calls a
// strict replay holds equal. Results, read bytes and times are not compared.
bool SameCall(const Call& a, const Call& b);

// "ReadBuffer(8191, a buffer, 64, 0)", "EraseBlock(0, 31)", "DetectDevice(a window)";
// a write names the bytes it gives when `with_bytes`.
std::string Describe(const Call& call, bool with_bytes = false);

struct Header {
  int version = kFormatVersion;
  std::string recorder;  // the recorder's file version
  int bitness = 64;
  std::string windows;  // major.minor.build
  std::string tool_file;
  std::string tool_version;  // empty when it has none
  std::string library_file;
  std::string library_version;  // empty when it has none or was not loaded
  std::string library_error;    // why the maker's library is not in use; empty when it is
};

// The lines of the version this build writes, each ended by CR LF. `number` counts the
// calls from 1.
std::string HeaderLine(const Header& header);
// Before the call: its arguments, a write's bytes, since_us and the thread.
std::string CallLine(std::uint64_t number, const Call& call);
// After it: the result, a read's bytes and took_us.
std::string AnswerLine(std::uint64_t number, const Call& call);
// The last line of a session the tool ended by letting the library go.
std::string ClosedLine(std::uint64_t calls);
// The last line of one the recorder could not go on with, and why.
std::string StoppedLine(std::string_view why);

struct Recording {
  Header header;
  std::vector<Call> calls;
  // Why the recording ends before the session did, for the person reading it: a call
  // that never returned, a last line cut off, the recorder's own reason to stop, or no
  // last line at all. Empty when the whole session is there.
  std::string cut;
};

// The recording as this build writes it, each answer right after its call: a whole one
// ends with its closed line, a cut one after its last call, with no last line.
std::string RecordingText(const Recording& recording);

struct ParsedRecording {
  std::optional<Recording> recording;
  std::string error;  // why it was refused, naming the line, when recording is empty
};

// Takes LF or CR LF line ends and a leading byte-order mark. A recording cut short is
// still read, its whole lines kept and the cut named in `cut`. Refuses a damaged line
// anywhere else, a line that is not one of ours, calls out of sequence and a later
// version.
ParsedRecording ParseRecording(std::string_view text);

}  // namespace recording
