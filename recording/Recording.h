#pragma once

// A recording of the maker's library at work: one JSON object per line, a header first,
// then one line per call in the order the calls were made. Plain C++, so that the
// recorder that writes it, the simulated tablet that replays it and the tests that read
// it all agree on one definition, tested on the build machine.
//
//   {"format":"QuandelSession","version":1,"recorder":"1.0.1.507","bitness":64,
//    "windows":"10.0.19045","tool_file":"Orvane.exe","tool_version":"1.0.1.507",
//    "library_file":"Quandel.maker.dll","library_version":"2.3.0.0","library_error":null}
//   {"n":1,"call":"DetectDevice","window":"a window","result":"0x00000001",
//    "since_us":1003411,"took_us":85,"thread":36}
//   {"n":2,"call":"ReadBuffer","block":8191,"buffer":"a buffer","count":64,"reserved":0,
//    "result":"0x00000001","bytes":"06 0E 1D 01 ... 39 F8","since_us":..,"took_us":..,"thread":36}
//   {"n":3,"call":"EraseBlock","first":0,"last":31,"result":"0x00000100",...}
//
// Nothing in it names a person or a folder: the window handle is only "null" or
// "a window", a buffer only "null" or "a buffer", and files are named without a path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

// The version this build writes and the newest it reads.
inline constexpr int kFormatVersion = 1;
inline constexpr std::string_view kFormatName = "QuandelSession";
// A transfer records at most this many bytes of its buffer.
inline constexpr std::int32_t kRecordedBytes = 64;

enum class Function { DetectDevice, ReadBuffer, WriteBuffer, EraseBlock };

const char* NameOf(Function function);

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

// One line each, ended by "\n". `number` counts the calls from 1.
std::string HeaderLine(const Header& header);
std::string CallLine(std::uint64_t number, const Call& call);

struct Recording {
  Header header;
  std::vector<Call> calls;
};

struct ParsedRecording {
  std::optional<Recording> recording;
  std::string error;  // why it was refused, naming the line, when recording is empty
};

// Refuses anything but a whole recording of a version this build reads: a last line
// cut off, a line that is not one of ours, calls out of sequence, a later version.
ParsedRecording ParseRecording(std::string_view text);

}  // namespace recording
