// Any bytes as QUORVINT.CFG. The reader either accepts a configuration that is complete and
// valid, or names the first fault with one of its messages; a whole run on the same bytes ends
// with status 0 or 1, closes every file, and never changes more of the users file than levels
// and flags.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "quorvint/config.h"
#include "quorvint/lottery.h"

namespace qv::fuzz {
namespace {

constexpr std::string_view kMessages[] = {
    "QUORVINT.CFG missing",
    "Unable to read QUORVINT.CFG",
    "USERS.BBS must be specified in QUORVINT.CFG",
    "Unable to open USERS.BBS file specified in QUORVINT.CFG",
    "either AUTOLOG or NOAUTO must be specified in QUORVINT.CFG",
    "LOTTERY line missing from QUORVINT.CFG",
    "Error in LOTTERY line of QUORVINT.CFG",
    "TOP line missing from QUORVINT.CFG",
    "Error in TOP line of QUORVINT.CFG",
    "Default security level not specified in QUORVINT.CFG",
    "Unable to parse default security level from QUORVINT.CFG",
    "Security levels to auto-adjust not specified in QUORVINT.CFG",
    "Unable to parse security levels from QUORVINT.CFG",
    "UL:DL ratios not specified in QUORVINT.CFG",
    "Unable to parse UL:DL ratios from QUORVINT.CFG",
    "Ratio type not specified in QUORVINT.CFG",
    "Invalid ratio type specified in QUORVINT.CFG",
};

bool is_known_message(std::string_view message) {
  for (std::string_view known : kMessages) {
    if (message == known) return true;
  }
  return false;
}

bool is_word(const std::string& path) {
  if (path.empty()) return false;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\0') return false;
  }
  return true;
}

testing::MemoryFileOps board(const std::uint8_t* data, std::size_t size) {
  testing::MemoryFileOps files;
  files.files["QUORVINT.CFG"].assign(reinterpret_cast<const char*>(data), size);
  files.files["USERS.BBS"] = seed_users();
  return files;
}

void check_settings(const Settings& settings, const ConfigFiles& config_files) {
  FUZZ_CHECK(!settings.users_path.empty() && settings.users_path.size() <= kMaxConfigLine);
  FUZZ_CHECK(settings.users_path.find('\n') == std::string::npos);
  FUZZ_CHECK(settings.users_path.find('\0') == std::string::npos);
  FUZZ_CHECK(config_files.users_file.is_open());
  if (!settings.auto_adjust) {
    FUZZ_CHECK(!settings.log_enabled && !settings.lottery_enabled && !settings.top_enabled);
    return;
  }
  FUZZ_CHECK(settings.level_count >= 1 && settings.level_count <= kMaxLevels);
  for (int i = 0; i < settings.level_count; ++i) {
    FUZZ_CHECK(!std::isnan(settings.ladder[static_cast<std::size_t>(i)].ratio_limit));
  }
  FUZZ_CHECK(settings.msgcall_rule_count >= 0 && settings.msgcall_rule_count <= kMaxMsgCallRules);
  for (int i = 0; i < settings.msgcall_rule_count; ++i) {
    const MsgCallRule& rule = settings.msgcall_rules[static_cast<std::size_t>(i)];
    FUZZ_CHECK(rule.bonus != 0 && !std::isnan(rule.ratio_bound));
  }
  FUZZ_CHECK(settings.default_level != 0);
  if (settings.lottery_enabled) {
    FUZZ_CHECK(settings.lottery_winners >= 1 && settings.lottery_winners <= kMaxLotteryWinners);
    FUZZ_CHECK(settings.lottery_level >= 1 && settings.lottery_level <= 32000);
  }
  if (settings.top_enabled) {
    for (std::size_t format = 0; format < kBulletinFormats; ++format) {
      FUZZ_CHECK(config_files.bulletin_files[format].is_open());
      FUZZ_CHECK(is_word(settings.bulletin_paths[format]));
    }
  }
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using namespace qv::fuzz;

  // The users path as the reader will take it from the first significant line, when it has
  // one; only a users file at USERS.BBS is there to be opened.
  const std::string users_path =
      users_path_of(std::string(reinterpret_cast<const char*>(data), size));
  {
    testing::MemoryFileOps files = board(data, size);
    Settings settings;
    ConfigFiles config_files;
    if (const auto fault = read_config(files, settings, config_files)) {
      FUZZ_CHECK(is_known_message(*fault));
    } else {
      check_settings(settings, config_files);
      FUZZ_CHECK(settings.users_path == users_path);
    }
  }

  testing::MemoryFileOps files = board(data, size);
  const RunOutcome outcome = run_level_manager(files, {});
  FUZZ_CHECK(outcome.status == 0 || outcome.status == 1);
  FUZZ_CHECK(files.open_handles() == 0);
  FUZZ_CHECK((outcome.status == 0) ==
             (outcome.screen.size() >= kFinished.size() &&
              outcome.screen.compare(outcome.screen.size() - kFinished.size(), kFinished.size(),
                                     kFinished) == 0));
  // The users file keeps everything but levels and flags, and is not touched at all by a run
  // that ends before its walk. (When the configuration names another file, USERS.BBS is just
  // a file that a TOP line may name as a bulletin.)
  if (users_path == "USERS.BBS") {
    FUZZ_CHECK(only_levels_and_flags_changed(seed_users(), files.files["USERS.BBS"]));
    if (outcome.screen.find(" \xFE Processing user file") == std::string::npos) {
      FUZZ_CHECK(files.files["USERS.BBS"] == seed_users());
    }
  }
  return 0;
}
