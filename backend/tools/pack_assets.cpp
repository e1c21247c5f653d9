// Build-time tool: packs a folder of page files into a generated C++ asset table.
//   pack_assets OUT.cpp FUNCTION DIR       every file under DIR, keyed "/relative/path"
//   pack_assets --blob OUT.cpp FUNCTION FILE   one file as a byte span
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/asset_pack.h"

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return static_cast<bool>(in) || in.eof();
}

// Written through a temporary sibling so an interrupted build leaves no half file.
bool write_file(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--blob") {
    std::string bytes;
    if (!read_file(args[3], bytes)) {
      std::cerr << "pack_assets: cannot read " << args[3] << "\n";
      return 1;
    }
    return write_file(args[1], orvane::shell::emit_blob_cpp(bytes, args[2])) ? 0 : 1;
  }
  if (args.size() != 3) {
    std::cerr << "usage: pack_assets OUT.cpp FUNCTION DIR | --blob OUT.cpp FUNCTION FILE\n";
    return 2;
  }
  const fs::path root = args[2];
  std::vector<orvane::shell::SourceFile> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).generic_string();
    orvane::shell::SourceFile file{"/" + rel, {}};
    if (!read_file(it->path(), file.bytes)) {
      std::cerr << "pack_assets: cannot read " << it->path() << "\n";
      return 1;
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    std::cerr << "pack_assets: cannot list " << root << ": " << ec.message() << "\n";
    return 1;
  }
  auto table = orvane::shell::pack_assets(std::move(files));
  if (!table) {
    std::cerr << "pack_assets: " << table.error() << "\n";
    return 1;
  }
  if (table->assets.empty() || table->global_hashes.empty()) {
    std::cerr << "pack_assets: " << root << " holds no page that loads a script\n";
    return 1;
  }
  return write_file(args[0], orvane::shell::emit_cpp(*table, args[1])) ? 0 : 1;
}
