/*
 * Builds ZIP archives in memory, byte by byte, so that tests can set header fields that disagree
 * with the data. make_zip writes each entry's local header and payload, remembers the values in a
 * Central record, then writes the central directory and end records from those. Payloads come
 * ready-made, stored as they are, or from deflate_raw, which can pad a stream to an exact size
 * with empty blocks. Impossible requests abort the process.
 */
#include "support/zip_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace orvane::test {

namespace {

constexpr std::uint32_t kMax32 = 0xffffffffu;

void abort_with(const char* what) {
  std::fprintf(stderr, "zip_writer: %s\n", what);
  std::abort();
}

// Low byte first, as ZIP requires. The wider writers build on this one, so put32 of 0x04034b50
// gives the bytes 50 4b 03 04.
void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & kMax32);
  put32(out, v >> 32);
}

// Deflate blocks that carry no data, written least significant bit first.
class BitWriter {
 public:
  void bits(unsigned value, int count) {
    for (int i = 0; i < count; ++i) {
      // used_ counts the bits taken in the last byte; 0 means that the next bit opens a new byte.
      if (used_ == 0) out_.push_back(0);
      if ((value >> i) & 1u) out_.back() = static_cast<char>(out_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  // Three header bits, padding to the byte boundary, then length 0 and its complement: 5 bytes
  // when started on a boundary.
  void empty_stored(bool final) {
    bits(final ? 1 : 0, 1);
    bits(0, 2);
    align();
    // The explicit count is needed because the literal starts with zero bytes.
    out_.append("\x00\x00\xff\xff", 4);
  }
  // Ten bits without alignment, so runs take 2, 3, 4 and 5 bytes for one to four blocks.
  void empty_fixed(bool final) {
    bits(final ? 1 : 0, 1);
    bits(1, 2);
    bits(0, 7);  // end-of-block, code 256 of the fixed table
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  int used_ = 0;
};

// Exactly one block may be marked final, and it must be the last: the stored one if asked for,
// otherwise the last fixed one.
std::string tail(std::size_t stored, int fixed, bool final_stored) {
  BitWriter w;
  for (std::size_t i = 0; i < stored; ++i) w.empty_stored(false);
  for (int i = 0; i < fixed; ++i) w.empty_fixed(!final_stored && i + 1 == fixed);
  if (final_stored) w.empty_stored(true);
  return w.take();
}

std::string compress(const std::string& data, bool finish) {
  z_stream z{};
  // Negative window bits give raw deflate, without the zlib header and checksum that ZIP does not
  // use.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort_with("deflateInit2");
  // The extra 64 bytes leave room for the sync flush marker, as one deflate call must take
  // everything.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
  if (finish ? rc != Z_STREAM_END : rc != Z_OK) abort_with("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct Central {
  std::uint16_t made_by;
  std::uint16_t flags;
  std::uint16_t method;
  std::uint32_t crc;
  std::uint64_t csize;
  std::uint64_t usize;
  std::uint32_t external;
  std::uint64_t offset;
  std::string name;
};

}  // namespace

// With 7 bytes to fill, one fixed block takes 2 and one stored block 5. With 6, a fixed block and
// a final stored block share the bytes. A gap of 0 or 1 cannot be filled and aborts, since a final
// block is still needed.
std::string deflate_raw(const std::string& data, std::optional<std::size_t> exact_size) {
  if (!exact_size) return compress(data, true);
  std::string body = compress(data, false);  // ends byte-aligned, not final
  if (*exact_size < body.size()) abort_with("deflate_size below the data's deflate size");
  const std::size_t room = *exact_size - body.size();
  // Empty stored blocks add 5 bytes each; a short run of fixed blocks covers the remainder.
  for (bool final_stored : {false, true}) {
    for (int fixed = final_stored ? 0 : 1; fixed <= 8; ++fixed) {
      const std::size_t end = tail(0, fixed, final_stored).size();
      if (end <= room && (room - end) % 5 == 0) return body + tail((room - end) / 5, fixed, final_stored);
    }
  }
  abort_with("deflate_size cannot be reached");
  return {};
}

std::vector<std::uint8_t> make_zip(std::span<const ZipEntry> entries, const ZipOptions& options) {
  constexpr std::uint16_t kDosTime = 0;                             // 00:00:00
  constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;  // 2024-01-01
  const std::uint16_t needed = options.zip64 ? 45 : 20;
  std::string out = options.prefix;
  std::vector<Central> central;

  for (const ZipEntry& e : entries) {
    std::string payload;
    if (e.compressed) {
      payload = *e.compressed;
    } else if (e.method == kZipDeflate) {
      payload = deflate_raw(e.data, e.deflate_size);
    } else {
      payload = e.data;
    }
    const std::uint32_t crc = e.crc.value_or(crc_of(e.data));
    const std::uint64_t usize = e.size.value_or(e.data.size());
    const std::uint64_t csize = payload.size();
    // Bit 3 announces that checksum and sizes follow the payload.
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.data_descriptor ? 0x0008 : 0));
    const bool dir = !e.name.empty() && e.name.back() == '/';

    std::uint8_t host = e.host.value_or(kZipHostUnix);
    // The Unix mode sits in the upper 16 bits; 0x10 is the DOS directory attribute. Explicit
    // external_attributes override both this and unix_mode.
    std::uint32_t external = dir ? (kModeDirectory << 16) | 0x10 : kModeRegular << 16;
    if (e.unix_mode) {
      host = kZipHostUnix;
      external = *e.unix_mode << 16;
    }
    if (e.external_attributes) external = *e.external_attributes;

    // Counted from the start of the output, so a prefix is included.
    const std::uint64_t offset = out.size();
    // local_name and local_size change the local side only; the central directory keeps name and
    // size, so the two can disagree.
    const std::string& local_name = e.local_name.value_or(e.name);
    const std::uint64_t local_usize = e.local_size.value_or(usize);
    put32(out, 0x04034b50);
    put16(out, needed);
    put16(out, flags);
    put16(out, e.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    if (e.data_descriptor) {
      put32(out, 0);
      // In ZIP64, all ones sends the reader to the extra field for the real value.
      put32(out, options.zip64 ? kMax32 : 0);
      put32(out, options.zip64 ? kMax32 : 0);
    } else {
      put32(out, crc);
      put32(out, options.zip64 ? kMax32 : csize);
      put32(out, options.zip64 ? kMax32 : local_usize);
    }
    put16(out, local_name.size());
    // 20 is a 4-byte extra header plus two 8-byte sizes; the central directory's 28 adds an 8-byte
    // offset.
    put16(out, options.zip64 ? 20 : 0);
    out += local_name;
    if (options.zip64) {
      put16(out, 0x0001);
      put16(out, 16);
      put64(out, e.data_descriptor ? 0 : local_usize);
      put64(out, e.data_descriptor ? 0 : csize);
    }
    out += payload;
    if (e.data_descriptor) {
      put32(out, 0x08074b50);
      put32(out, crc);
      if (options.zip64) {
        put64(out, csize);
        put64(out, local_usize);
      } else {
        put32(out, csize);
        put32(out, local_usize);
      }
    }
    central.push_back({static_cast<std::uint16_t>((host << 8) | 20), flags, e.method, crc, csize, usize, external,
                       offset, e.name});
  }

  const std::uint64_t cd_offset = out.size();
  for (const Central& c : central) {
    put32(out, 0x02014b50);
    put16(out, c.made_by);
    put16(out, needed);
    put16(out, c.flags);
    put16(out, c.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, c.crc);
    put32(out, options.zip64 ? kMax32 : c.csize);
    put32(out, options.zip64 ? kMax32 : c.usize);
    put16(out, c.name.size());
    put16(out, options.zip64 ? 28 : 0);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, c.external);
    put32(out, options.zip64 ? kMax32 : c.offset);
    out += c.name;
    if (options.zip64) {
      put16(out, 0x0001);
      put16(out, 24);
      put64(out, c.usize);
      put64(out, c.csize);
      put64(out, c.offset);
    }
  }
  const std::uint64_t cd_size = out.size() - cd_offset;

  if (options.zip64) {
    const std::uint64_t record = out.size();
    put32(out, 0x06064b50);
    // The record is 56 bytes long; its signature (4) and this field (8) are not counted.
    put64(out, 44);  // size of the rest of this record
    put16(out, (3 << 8) | 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, central.size());
    put64(out, central.size());
    put64(out, cd_size);
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // The locator points back to where the ZIP64 end record starts.
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // In ZIP64 the classic end record holds only all-ones markers; the real counts, size and offset
  // are in the record above.
  put16(out, options.zip64 ? 0xffff : central.size());
  put16(out, options.zip64 ? 0xffff : central.size());
  put32(out, options.zip64 ? kMax32 : cd_size);
  put32(out, options.zip64 ? kMax32 : cd_offset);
  put16(out, 0);
  out += options.suffix;
  return {out.begin(), out.end()};
}

}  // namespace orvane::test
