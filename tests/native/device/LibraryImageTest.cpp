#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/LibraryImage.h"

namespace {

using device::Bitness;
using device::ImageKind;

// The start of a PE file as a linker writes it: "MZ", the offset of the PE header at
// 0x3C, then "PE\0\0", the file header and the optional header's magic.
struct Header {
  std::uint16_t machine;
  std::uint16_t characteristics;
  std::uint16_t magic;
};

std::vector<std::uint8_t> ImageStart(const Header& header, std::uint32_t pe_offset = 0x80) {
  std::vector<std::uint8_t> bytes(pe_offset + 0x100, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<std::uint8_t>(pe_offset >> (8 * i));
  std::uint8_t* pe = bytes.data() + pe_offset;
  pe[0] = 'P';
  pe[1] = 'E';
  pe[4] = header.machine & 0xFF;
  pe[5] = header.machine >> 8;
  pe[22] = header.characteristics & 0xFF;
  pe[23] = header.characteristics >> 8;
  pe[24] = header.magic & 0xFF;
  pe[25] = header.magic >> 8;
  return bytes;
}

constexpr std::uint16_t kI386 = 0x014C, kAmd64 = 0x8664, kArm64 = 0xAA64;
constexpr std::uint16_t kPe32 = 0x010B, kPe32Plus = 0x020B;
constexpr std::uint16_t kDll = 0x2102, kExe = 0x0102;  // with the usual executable flags

TEST(InspectImage, TellsTheKindOfLibraryFromItsHeaders) {
  const struct {
    const char* name;
    Header header;
    ImageKind expected;
  } cases[] = {
      {"x86 DLL", {kI386, kDll, kPe32}, ImageKind::kLibrary32},
      {"x64 DLL", {kAmd64, kDll, kPe32Plus}, ImageKind::kLibrary64},
      {"ARM64 DLL", {kArm64, kDll, kPe32Plus}, ImageKind::kOtherMachine},
      {"x64 program", {kAmd64, kExe, kPe32Plus}, ImageKind::kProgram},
      {"x86 machine with a 64-bit optional header", {kI386, kDll, kPe32Plus}, ImageKind::kNotAnImage},
      {"x64 machine with a 32-bit optional header", {kAmd64, kDll, kPe32}, ImageKind::kNotAnImage},
      {"unknown optional header", {kAmd64, kDll, 0x0107}, ImageKind::kNotAnImage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = ImageStart(c.header);
    EXPECT_EQ(device::InspectImage(bytes.data(), bytes.size()), c.expected);
  }
}

TEST(InspectImage, DamagedOrForeignFilesAreNotImages) {
  const std::vector<std::uint8_t> good = ImageStart({kAmd64, kDll, kPe32Plus});
  const std::string text = "This is a text file, saved under the wrong name.\r\n";

  std::vector<std::uint8_t> no_mz = good;
  no_mz[1] = 'X';
  std::vector<std::uint8_t> no_signature = good;
  no_signature[0x81] = 'X';
  std::vector<std::uint8_t> header_past_the_end = good;
  header_past_the_end[0x3D] = 0x40;  // 0x4080, beyond the bytes there are
  std::vector<std::uint8_t> header_inside_dos_header = good;
  header_inside_dos_header[0x3C] = 0x10;
  const std::vector<std::uint8_t> cut_in_the_file_header(good.begin(), good.begin() + 0x80 + 20);

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", std::vector<std::uint8_t>(text.begin(), text.end())},
      {"no MZ", no_mz},
      {"no PE signature", no_signature},
      {"PE header offset past the end", header_past_the_end},
      {"PE header offset inside the DOS header", header_inside_dos_header},
      {"cut short in the file header", cut_in_the_file_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(device::InspectImage(c.bytes.data(), c.bytes.size()), ImageKind::kNotAnImage);
  }
}

// The operator reads these instead of the loader's codes: each names the path and what
// to do about it.
TEST(LibraryTexts, NameThePathAndTheRemedy) {
  const std::string path = "C:\\Program Files\\Orvane Tool\\Quandel.dll";
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"missing", device::MissingLibraryText(path),
       "The tablet maker's library Quandel.dll was not found. Orvane Tool loads it only from its own folder, "
       "here:\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\nCopy the maker's Quandel.dll into that folder, "
       "beside Orvane.exe, and start the tool again."},
      {"32-bit library, 64-bit tool", device::WrongImageText(path, ImageKind::kLibrary32, Bitness::k64),
       "The file\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\nis a 32-bit (x86) library, but this "
       "Orvane.exe "
       "is the 64-bit (x64) build. Install the x86 package of Orvane Tool, which matches this Quandel.dll."},
      {"64-bit library, 32-bit tool", device::WrongImageText(path, ImageKind::kLibrary64, Bitness::k32),
       "The file\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\nis a 64-bit (x64) library, but this "
       "Orvane.exe "
       "is the 32-bit (x86) build. Install the x64 package of Orvane Tool, which matches this Quandel.dll."},
      {"damaged", device::WrongImageText(path, ImageKind::kNotAnImage, Bitness::k64),
       "The file\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\nis not a Windows library: it is damaged, "
       "cut "
       "short or another kind of file. Copy the tablet maker's Quandel.dll there again."},
      {"missing function, 64-bit", device::MissingFunctionText(path, device::kWriteBuffer, Bitness::k64),
       "The tablet maker's library\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\ndoes not provide the "
       "function "
       "WriteBuffer, which Orvane Tool calls. It may be another library of the same name: use the Quandel.dll "
       "that came with the tablet."},
      {"missing function, 32-bit", device::MissingFunctionText(path, device::kEraseBlock, Bitness::k32),
       "The tablet maker's library\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\ndoes not provide the "
       "function "
       "EraseBlock (nor as _EraseBlock@8), which Orvane Tool calls. It may be another library of the same "
       "name: "
       "use the Quandel.dll that came with the tablet."},
      {"missing dependency", device::LoadFailedText(path, 126, "The specified module could not be found."),
       "The tablet maker's library could not be loaded:\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\nThe "
       "specified module could not be found.\n\nA library that Quandel.dll needs is missing. Orvane Tool lets "
       "it "
       "come only from the folder of Quandel.dll or from the Windows system folder."},
      {"another load failure",
       device::LoadFailedText(path, 1114,
                              "A dynamic link library (DLL) initialization "
                              "routine failed."),
       "The tablet maker's library could not be loaded:\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\nA "
       "dynamic link library (DLL) initialization routine failed."},
      // The system's sentences for these hold an insert, %1, that would reach the box unfilled.
      {"bad format", device::LoadFailedText(path, 193, "%1 is not a valid Win32 application."),
       "The tablet maker's library could not be loaded:\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\nIts "
       "headers are those of a Windows library, but Windows cannot load it: the file is damaged or cut short, "
       "or a "
       "library it needs is of the other bitness. Copy the tablet maker's Quandel.dll there again."},
      {"machine type mismatch", device::LoadFailedText(path, 216, "This version of %1 is not compatible."),
       "The tablet maker's library could not be loaded:\n\nC:\\Program Files\\Orvane Tool\\Quandel.dll\n\nIts "
       "headers are those of a Windows library, but Windows cannot load it: the file is damaged or cut short, "
       "or a "
       "library it needs is of the other bitness. Copy the tablet maker's Quandel.dll there again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(LibraryImageTest, FileVersionIsReadFromTheFixedPartOfAVersionResource) {
  // A version resource's start: lengths and the key "VS_VERSION_INFO" in UTF-16, then
  // the fixed part, 4-byte aligned.
  std::vector<std::uint8_t> resource(40, 0x20);
  const std::uint32_t fixed[] = {0xFEEF04BDu, 0x00010000u, 0x00020003u, 0x000401FBu};
  for (const std::uint32_t word : fixed) {
    for (int i = 0; i < 4; ++i) resource.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  EXPECT_EQ(device::FileVersionIn(resource.data(), resource.size()), "2.3.4.507");
  EXPECT_EQ(device::FileVersionIn(resource.data(), resource.size() - 1), "") << "the fixed part cut short";
  EXPECT_EQ(device::FileVersionIn(resource.data(), 40), "");
  EXPECT_EQ(device::FileVersionIn(nullptr, 0), "");
}

}  // namespace
