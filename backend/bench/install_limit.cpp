// The least an install needs on this machine: hash the package file with OpenSSL while it is
// read into memory, then write every file of the archive durably from memory, checking nothing.
// No rules, no per-file hash, no staging folder, no swap: the floor that bench_install's
// limit_ratio compares the real install with.
//
//   bench_install_limit PACKAGE OUTPUT_FOLDER [THREADS]
//
// Prints "limit_s SECONDS" (and the two phases). OUTPUT_FOLDER must not exist yet.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Puts `what` before the system's text for the current errno and ends the whole process with
// status 1, whichever thread calls it. Callers need no error path, and output already written
// stays on disk.
[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Builds the number from the highest byte down, so `p` needs no alignment: bytes 34 12 at width 2
// give 0x12, then 0x1234. The caller must have `width` readable bytes, at most 8.
std::uint64_t le(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// directory() fills the fields read from the archive; main() sets `folder` and `leaf` before the
// writer threads start, which then only read entries.
struct Entry {
  std::string name;
  std::uint16_t method = 0;
  std::uint64_t csize = 0;
  std::uint64_t usize = 0;
  // Offset of the entry's local header in the package, not of its data.
  std::uint64_t local = 0;
  int folder = -1;  // index into the folders made
  std::string leaf;
};

// The central directory as written by the test packages (no ZIP64 beyond what they use).
std::vector<Entry> directory(const std::uint8_t* data, std::size_t size) {
  // The end record is 22 bytes plus an optional trailing comment, so the search steps back from
  // the last possible place. A 10-byte comment puts the record at size - 32.
  std::size_t end = size - 22;
  while (le(data + end, 4) != 0x06054b50) {
    if (end == 0) die("no end record");
    --end;
  }
  std::uint64_t count = le(data + end + 10, 2);
  std::uint64_t offset = le(data + end + 16, 4);
  // A ZIP64 locator, when there is one, takes the 20 bytes just before the end record. It leads to
  // a record whose 64-bit count and offset replace the narrower ones above.
  if (end >= 20 && le(data + end - 20, 4) == 0x07064b50) {
    const std::uint64_t record = le(data + end - 20 + 8, 8);
    count = le(data + record + 32, 8);
    offset = le(data + record + 48, 8);
  }
  std::vector<Entry> entries;
  std::uint64_t pos = offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* r = data + pos;
    Entry e;
    e.method = static_cast<std::uint16_t>(le(r + 10, 2));
    e.csize = le(r + 20, 4);
    e.usize = le(r + 24, 4);
    const auto name_len = le(r + 28, 2);
    const auto extra_len = le(r + 30, 2);
    const auto comment_len = le(r + 32, 2);
    e.local = le(r + 42, 4);
    e.name.assign(reinterpret_cast<const char*>(r + 46), name_len);
    // All ones in a 32-bit field means that the real value is in the ZIP64 extra field, whose id
    // is 1.
    if (e.usize == 0xffffffffu || e.csize == 0xffffffffu || e.local == 0xffffffffu) {
      const std::uint8_t* x = r + 46 + name_len;
      const std::uint8_t* x_end = x + extra_len;
      while (x + 4 <= x_end && le(x, 2) != 1) x += 4 + le(x + 2, 2);
      std::size_t at = 4;
      // The extra field holds only the saturated values, in this order, so `at` moves only past
      // those. With `usize` and `local` saturated, they are read at 4 and 12.
      for (std::uint64_t* f : {&e.usize, &e.csize, &e.local}) {
        if (*f != 0xffffffffu) continue;
        *f = le(x + at, 8);
        at += 8;
      }
    }
    pos += 46 + name_len + extra_len + comment_len;
    // Folder entries end in a slash and are dropped; main() makes folders from the parents of file
    // names, so an empty folder is not created.
    if (!e.name.empty() && e.name.back() != '/') entries.push_back(std::move(e));
  }
  return entries;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_install_limit PACKAGE OUTPUT_FOLDER [THREADS]\n");
    return 2;
  }
  // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of one.
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : std::max(1u, std::thread::hardware_concurrency());
  // Every file stays open until it is flushed.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    // A process may raise its soft limit as far as the hard one without privileges. If this fails,
    // the run goes on and may stop later at "create file".
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }

  const auto start = Clock::now();
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) die("open package");
  struct stat st {};
  if (::fstat(in, &st) != 0) die("stat package");
  const auto size = static_cast<std::size_t>(st.st_size);
  // Left uninitialised, because zeroing memory that the reader overwrites would add time to the
  // floor.
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  // One thread reads pieces in order, this one hashes each as it lands.
  constexpr std::size_t kPiece = 4 << 20;
  // Bytes before this count are complete. The release store and the acquire load make them visible
  // to the hashing thread before it sees the new count.
  std::atomic<std::size_t> landed{0};
  std::thread reader([&] {
    std::size_t at = 0;
    while (at < size) {
      // A short read just advances `at` by less; 0 before `size` means that the file ended early
      // and counts as a failure.
      const auto n = ::pread(in, data.get() + at, std::min(kPiece, size - at), static_cast<off_t>(at));
      if (n <= 0) die("read package");
      at += static_cast<std::size_t>(n);
      landed.store(at, std::memory_order_release);
    }
  });
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
  std::size_t hashed = 0;
  while (hashed < size) {
    const std::size_t ready = landed.load(std::memory_order_acquire);
    if (ready == hashed) {
      std::this_thread::yield();
      continue;
    }
    // Takes everything landed since the last turn, which may be several pieces: with 4 MiB hashed
    // and 12 MiB landed, one call covers 8 MiB.
    EVP_DigestUpdate(sha, data.get() + hashed, ready - hashed);
    hashed = ready;
  }
  reader.join();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(sha, md, &md_len);
  EVP_MD_CTX_free(sha);
  ::close(in);
  const double hash_s = since(start);

  // Each folder made once, and held.
  std::vector<Entry> entries = directory(data.get(), size);
  if (::mkdir(argv[2], 0755) != 0) die("make output folder");
  std::vector<int> folders{::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // The empty path is the output folder itself, so a file without a slash gets index 0.
  std::map<std::string, int> folder_index{{"", 0}};
  for (Entry& e : entries) {
    const auto slash = e.name.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : e.name.substr(0, slash);
    e.leaf = slash == std::string::npos ? e.name : e.name.substr(slash + 1);
    std::size_t from = 0;
    int at = 0;
    // Walks the parent one component at a time: "a/b" looks up "a", then "a/b", making each
    // missing one relative to the descriptor of the folder above. Later files in "a/b" find both
    // in the map.
    while (from < parent.size()) {
      auto next = parent.find('/', from);
      if (next == std::string::npos) next = parent.size();
      const std::string prefix = parent.substr(0, next);
      auto found = folder_index.find(prefix);
      if (found == folder_index.end()) {
        const std::string leaf = parent.substr(from, next - from);
        if (::mkdirat(folders[at], leaf.c_str(), 0755) != 0) die("make folder");
        folders.push_back(::openat(folders[at], leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        found = folder_index.emplace(prefix, static_cast<int>(folders.size() - 1)).first;
      }
      at = found->second;
      from = next + 1;
    }
    e.folder = at;
  }

  // Write everything, starting each file's write-back as it is done; flush all at the end.
  std::vector<int> fds(entries.size(), -1);
  std::atomic<std::size_t> next{0};
  const auto write_files = [&] {
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
      // Each index goes to exactly one thread, so `fds[i]` needs no lock.
      const std::size_t i = next.fetch_add(1);
      if (i >= entries.size()) return;
      const Entry& e = entries[i];
      const std::uint8_t* local = data.get() + e.local;
      // The local header has its own name and extra lengths, which can differ from the central
      // directory's, so they are read here. A 40-byte name without extra puts the body at local +
      // 70.
      const std::uint8_t* body = local + 30 + le(local + 26, 2) + le(local + 28, 2);
      // O_EXCL makes a second entry with the same path stop the run instead of overwriting the
      // first.
      const int fd = ::openat(folders[e.folder], e.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) die("create file");
      if (e.method == 0) {
        std::size_t done = 0;
        while (done < e.usize) {
          const auto n = ::write(fd, body + done, e.usize - done);
          if (n <= 0) die("write");
          done += static_cast<std::size_t>(n);
        }
      } else {
        z_stream z{};
        // Negative window bits select raw deflate, since ZIP data has no zlib header or trailer.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) die("inflate");
        z.next_in = const_cast<std::uint8_t*>(body);
        z.avail_in = static_cast<uInt>(e.csize);
        int rc = Z_OK;
        // The buffer is reused each turn, so a 2.5 MiB file is written as 1, 1 and 0.5 MiB.
        while (rc != Z_STREAM_END) {
          z.next_out = buffer.data();
          z.avail_out = static_cast<uInt>(buffer.size());
          rc = inflate(&z, Z_NO_FLUSH);
          if (rc != Z_OK && rc != Z_STREAM_END) die("inflate data");
          const std::size_t n = buffer.size() - z.avail_out;
          if (n > 0 && ::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) die("write");
        }
        inflateEnd(&z);
      }
      (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      fds[i] = fd;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(write_files);
  // All writers must finish first, because the flush below needs every slot of `fds` filled.
  for (auto& t : pool) t.join();
  pool.clear();
  std::atomic<std::size_t> next_flush{0};
  const auto flush = [&] {
    for (;;) {
      const std::size_t i = next_flush.fetch_add(1);
      if (i >= fds.size() + folders.size()) return;
      // Indexes past the files select folders, whose fsync makes the new names durable: with 2,000
      // files, index 2000 is the output folder.
      const int fd = i < fds.size() ? fds[i] : folders[i - fds.size()];
      if (::fsync(fd) != 0) die("fsync");
      ::close(fd);
    }
  };
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(flush);
  for (auto& t : pool) t.join();
  std::printf("limit_hash_s %.3f\n", hash_s);
  // Everything after the hash, so parsing the directory and making folders count as writing.
  std::printf("limit_write_s %.3f\n", since(start) - hash_s);
  std::printf("limit_s %.3f\n", since(start));
  return md_len == 32 ? 0 : 1;
}
