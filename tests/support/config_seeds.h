#pragma once

// The QUORVINT.CFG texts that stand outside the tests: the fuzz targets' seeds of the two
// targets that read a configuration, and the benchmark's two configurations. Each is described
// here by the configuration builder's fields, and make_config_files writes them into the build
// tree when the fuzz targets, the benchmark or the tests are built, so that a directive added
// to the builder reaches every one of them with its default line.
//
// A record-pass seed is a configuration, a Ctrl-Z, then a command line and records. Only the
// bytes after the Ctrl-Z are kept as they stand, in the source tree
// (fuzz/seed_parts/record_pass_fuzzer/<name>.after); they hold no configuration.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/config_text.h"

namespace qv::testing {

struct ConfigSeed {
  // Where the file goes, from the top of the build tree: "fuzz/corpus/config_fuzzer/daily.cfg",
  // "bench/full.cfg".
  std::string path;
  ConfigText config;
  // For a record-pass seed, the file of the source tree that holds what follows the Ctrl-Z,
  // from the top of the source tree; empty for a seed that is a configuration and nothing else.
  std::string after_ctrl_z{};
  // How quorvint --check reads the configuration on a board that holds the users file its first
  // line names: the message it stops with, or empty when it takes every line; and whether it
  // warns of a line that reads as other than it looks.
  std::string refused_with{};
  bool warns = false;
};

// Every seed and benchmark configuration, each path once.
const std::vector<ConfigSeed>& config_seeds();

// The seed described at `path`, or none.
const ConfigSeed* find_config_seed(const std::string& path);

// The file's bytes: the configuration, then for a record-pass seed a Ctrl-Z and the part read
// from the source tree at `source_dir`; none when that part cannot be read.
std::optional<std::string> seed_bytes(const ConfigSeed& seed,
                                      const std::filesystem::path& source_dir);

}  // namespace qv::testing
