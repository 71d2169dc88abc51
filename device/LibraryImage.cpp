#include "device/LibraryImage.h"

namespace device {
namespace {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint16_t kFileIsDll = 0x2000;

std::uint32_t Read16(const std::uint8_t* at) { return at[0] | (at[1] << 8); }

std::uint32_t Read32(const std::uint8_t* at) {
  return Read16(at) | (static_cast<std::uint32_t>(Read16(at + 2)) << 16);
}

std::string Quoted(const std::string& path) { return "\n\n" + path + "\n\n"; }

const char* BitsOf(Bitness bitness) { return bitness == Bitness::k64 ? "64-bit (x64)" : "32-bit (x86)"; }

const char* PackageFor(Bitness library) { return library == Bitness::k64 ? "x64" : "x86"; }

}  // namespace

ImageKind InspectImage(const std::uint8_t* data, std::size_t size) noexcept {
  constexpr std::size_t kDosHeader = 0x40;
  if (data == nullptr || size < kDosHeader || data[0] != 'M' || data[1] != 'Z') return ImageKind::kNotAnImage;
  const std::uint32_t pe = Read32(data + 0x3C);
  // Signature, file header (20 bytes) and the optional header's magic.
  if (pe < kDosHeader || pe > size || size - pe < 4 + 20 + 2) return ImageKind::kNotAnImage;
  const std::uint8_t* header = data + pe;
  if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return ImageKind::kNotAnImage;
  const std::uint32_t machine = Read16(header + 4);
  const std::uint32_t characteristics = Read16(header + 22);
  const std::uint32_t magic = Read16(header + 24);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return ImageKind::kNotAnImage;
  if ((characteristics & kFileIsDll) == 0) return ImageKind::kProgram;
  if (machine == kMachineI386) return magic == kMagicPe32 ? ImageKind::kLibrary32 : ImageKind::kNotAnImage;
  if (machine == kMachineAmd64) return magic == kMagicPe32Plus ? ImageKind::kLibrary64 : ImageKind::kNotAnImage;
  return ImageKind::kOtherMachine;
}

std::string NoProgramFolderText(const std::string& reason) {
  return "The folder of Orvane.exe cannot be found, so the tablet maker's library Quandel.dll cannot be "
         "loaded from it: " +
         reason;
}

std::string MissingLibraryText(const std::string& path) {
  return "The tablet maker's library Quandel.dll was not found. Orvane Tool loads it only from its own "
         "folder, here:" +
         Quoted(path) +
         "Copy the maker's Quandel.dll into that folder, beside Orvane.exe, and start the tool again.";
}

std::string UnreadableLibraryText(const std::string& path, const std::string& reason) {
  return "The tablet maker's library could not be read:" + Quoted(path) + reason;
}

std::string WrongImageText(const std::string& path, ImageKind found, Bitness tool) {
  const std::string head = "The file" + Quoted(path);
  switch (found) {
    case ImageKind::kLibrary32:
    case ImageKind::kLibrary64: {
      const Bitness library = found == ImageKind::kLibrary64 ? Bitness::k64 : Bitness::k32;
      return head + "is a " + BitsOf(library) + " library, but this Orvane.exe is the " + BitsOf(tool) +
             " build. Install the " + PackageFor(library) +
             " package of Orvane Tool, which matches this Quandel.dll.";
    }
    case ImageKind::kOtherMachine:
      return head +
             "is a library for another kind of processor. Orvane Tool needs the maker's Quandel.dll for "
             "Windows on x86 or x64 processors.";
    case ImageKind::kProgram:
      return head + "is a program, not a library. Put the tablet maker's Quandel.dll there in its place.";
    case ImageKind::kNotAnImage:
      break;
  }
  return head +
         "is not a Windows library: it is damaged, cut short or another kind of file. Copy the tablet "
         "maker's Quandel.dll there again.";
}

std::string LoadFailedText(const std::string& path, std::uint32_t error, const std::string& system_reason) {
  std::string text = "The tablet maker's library could not be loaded:" + Quoted(path);
  if (error == kErrorBadExeFormat || error == kErrorMachineTypeMismatch) {
    return text +
           "Its headers are those of a Windows library, but Windows cannot load it: the file is damaged or "
           "cut short, or a library it needs is of the other bitness. Copy the tablet maker's Quandel.dll "
           "there again.";
  }
  text += system_reason;
  if (error == kErrorModuleNotFound) {
    text +=
        "\n\nA library that Quandel.dll needs is missing. Orvane Tool lets it come only from the folder of "
        "Quandel.dll or from the Windows system folder.";
  }
  return text;
}

std::string MissingFunctionText(const std::string& path, const FunctionNames& function, Bitness tool) {
  std::string name = function.plain;
  if (tool == Bitness::k32) name += " (nor as " + std::string(function.decorated) + ")";
  return "The tablet maker's library" + Quoted(path) + "does not provide the function " + name +
         ", which Orvane Tool calls. It may be another library of the same name: use the Quandel.dll that came "
         "with the tablet.";
}

std::string FileVersionIn(const std::uint8_t* resource, std::size_t size) {
  // VS_FIXEDFILEINFO: signature 0xFEEF04BD, struct version, then the file version as
  // two DWORDs, most significant first, each holding two 16-bit parts.
  const auto dword = [resource](std::size_t at) {
    return static_cast<std::uint32_t>(resource[at]) | static_cast<std::uint32_t>(resource[at + 1]) << 8 |
           static_cast<std::uint32_t>(resource[at + 2]) << 16 |
           static_cast<std::uint32_t>(resource[at + 3]) << 24;
  };
  if (resource == nullptr) return {};
  for (std::size_t at = 0; at + 16 <= size; at += 4) {
    if (dword(at) != 0xFEEF04BDu) continue;
    const std::uint32_t high = dword(at + 8);
    const std::uint32_t low = dword(at + 12);
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
           "." + std::to_string(low & 0xFFFF);
  }
  return {};
}

}  // namespace device
