#pragma once
// Builds ZIP archives in memory for tests: well-formed packages and hostile ones.
//
//   std::vector<ZipEntry> entries{{.name = "Brivel.vst3/a.txt", .data = "hello"}};
//   std::vector<std::uint8_t> zip = make_zip(entries);
//
// Every field past `name`, `data` and `method` is a knob that breaks one thing on purpose.
// Offsets are counted from the first byte of the result, so a `prefix` gives a valid
// self-extractor-style archive rather than a broken one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::test {

inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflate = 8;

// Host numbers of the version-made-by field.
inline constexpr std::uint8_t kZipHostDos = 0;
inline constexpr std::uint8_t kZipHostUnix = 3;

// Unix file types for `unix_mode` (the host is then Unix).
inline constexpr std::uint32_t kModeRegular = 0100644;
inline constexpr std::uint32_t kModeDirectory = 040755;
inline constexpr std::uint32_t kModeSymlink = 0120777;
inline constexpr std::uint32_t kModeFifo = 010644;
inline constexpr std::uint32_t kModeCharDevice = 020644;
inline constexpr std::uint32_t kModeSocket = 0140644;

struct ZipEntry {
  std::string name;  // raw name bytes, any bytes at all; a trailing '/' makes a directory entry
  std::string data;  // the uncompressed content
  // kZipStored or kZipDeflate; any other number is written as the method while the data is stored.
  std::uint16_t method = kZipDeflate;

  std::uint16_t flags = 0;                   // extra general-purpose bits: 0x0001 encrypted, 0x0800 UTF-8 name
  bool data_descriptor = false;              // bit 3: CRC and sizes zero in the local header, after the data
  std::optional<std::uint32_t> crc;          // CRC-32 written in place of the true one
  std::optional<std::uint64_t> size;         // uncompressed size written in place of data.size()
  std::optional<std::string> local_name;     // local header name, when it should differ from `name`
  std::optional<std::uint64_t> local_size;   // local header uncompressed size, when it should differ
  std::optional<std::string> compressed;     // bytes written as the entry's data, verbatim
  std::optional<std::size_t> deflate_size;   // deflate padded with empty blocks to exactly this many bytes
  // Attributes: unix_mode sets host Unix and mode << 16; otherwise host/external as given,
  // defaulting to Unix with a regular-file or directory mode by the name.
  std::optional<std::uint32_t> unix_mode;
  std::optional<std::uint8_t> host;
  std::optional<std::uint32_t> external_attributes;
};

struct ZipOptions {
  bool zip64 = false;   // ZIP64 extra fields on every entry and the ZIP64 end records
  std::string prefix;   // bytes before the first local header
  std::string suffix;   // bytes after the end record
};

std::vector<std::uint8_t> make_zip(std::span<const ZipEntry> entries, const ZipOptions& options = {});

// Raw deflate of `data`; with `exact_size`, padded with empty blocks to that many bytes
// (aborts the test program when the padding cannot reach it).
std::string deflate_raw(const std::string& data, std::optional<std::size_t> exact_size = std::nullopt);

}  // namespace orvane::test
