/*
 * Builds an archive and its matching manifest from one map of files, and reads a folder back into
 * the same kind of map so that the two can be compared. The manifest and the archive are made
 * first and sealed last, because the size and hash cover the finished archive bytes.
 */
#include "support/bundle_package.h"

#include "support/test_roots.h"

namespace orvane::test {

namespace {
constexpr const char* kRoot = "Brivel.vst3";
}

installer::Manifest bundle_manifest(const BundleFiles& files, const std::string& version) {
  installer::Manifest m;
  m.v = 1;
  m.typ = "orvane-package";
  m.product = "brivel";
  m.version = version;
  m.platform = "windows";
  m.format = "vst3";
  m.install.root = kRoot;
  m.issued_at = 1'700'000'000;
  m.files.reserve(files.size());
  for (const auto& [rel, content] : files) {
    // Size and hash describe the unpacked content: "Contents/a.bin" holding "abc" is listed as
    // "Brivel.vst3/Contents/a.bin" with size 3.
    m.files.push_back({std::string(kRoot) + "/" + rel, content.size(), sha256_hex(content)});
  }
  return m;
}

// Call it again after changing the bytes, or the manifest still describes the earlier archive.
void seal_package(BundlePackage& package) {
  package.manifest.package.size = package.bytes.size();
  package.manifest.package.sha256 =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(package.bytes.data()), package.bytes.size()));
}

BundlePackage make_bundle_package(const BundleFiles& files, const std::string& version, std::uint16_t method,
                                  const std::vector<ZipEntry>& extra) {
  std::vector<ZipEntry> entries;
  entries.reserve(files.size() + extra.size());
  for (const auto& [rel, content] : files) {
    ZipEntry entry;
    entry.name = std::string(kRoot) + "/" + rel;
    entry.data = content;
    entry.method = method;
    entries.push_back(std::move(entry));
  }
  // Extra entries keep their own names and methods; the root folder is not put in front of them.
  entries.insert(entries.end(), extra.begin(), extra.end());
  BundlePackage package{bundle_manifest(files, version), make_zip(entries)};
  seal_package(package);
  return package;
}

BundleFiles read_bundle(const std::filesystem::path& folder) {
  BundleFiles files;
  std::error_code ec;
  // An error ends the walk without a report, so a folder that does not exist gives an empty map.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_regular_file follows links, hence the separate check for a link.
    if (it->is_regular_file() && !it->is_symlink()) {
      files[std::filesystem::relative(it->path(), folder).generic_string()] = read_file(it->path());
    }
  }
  return files;
}

}  // namespace orvane::test
