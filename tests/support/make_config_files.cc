// Writes the fuzz seeds and the benchmark configurations that tests/support/config_seeds.cc
// describes into the build tree, each at its path under the output directory:
//
//   make_config_files <source tree> <output directory> <path>...
//
// e.g. make_config_files . build/test fuzz/corpus/config_fuzzer/daily.cfg bench/full.cfg
// writes build/test/fuzz/corpus/config_fuzzer/daily.cfg and build/test/bench/full.cfg. A file
// is written under a temporary name and renamed into place, so that a failed run never leaves
// one half written that the build would take as made.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "tests/support/config_seeds.h"

namespace {

namespace fs = std::filesystem;

bool write_file(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return false;
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return false;
  }
  fs::rename(temporary, path, error);
  return !error;
}

// Writes the one file; says why on standard error when it cannot.
bool make(const fs::path& source_dir, const fs::path& output_dir, const std::string& path) {
  const qv::testing::ConfigSeed* seed = qv::testing::find_config_seed(path);
  if (seed == nullptr) {
    std::fprintf(stderr, "make_config_files: tests/support/config_seeds.cc describes no %s\n",
                 path.c_str());
    return false;
  }
  const std::optional<std::string> bytes = qv::testing::seed_bytes(*seed, source_dir);
  if (!bytes) {
    std::fprintf(stderr, "make_config_files: cannot read %s\n",
                 (source_dir / seed->after_ctrl_z).c_str());
    return false;
  }
  if (!write_file(output_dir / path, *bytes)) {
    std::fprintf(stderr, "make_config_files: cannot write %s\n", (output_dir / path).c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_config_files <source tree> <output directory> <path>...\n");
    return 2;
  }
  const fs::path source_dir = argv[1];
  const fs::path output_dir = argv[2];
  bool made_all = true;
  for (int i = 3; i < argc; ++i)
    made_all = make(source_dir, output_dir, argv[i]) && made_all;
  return made_all ? 0 : 1;
}
