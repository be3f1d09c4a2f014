#include "quorvint/state_file.h"

#include <cerrno>
#include <utility>

namespace qv {

namespace {

constexpr const char* kInUse = "QUORVINT.BBS is in use by another run of quorvint";

std::optional<Failure> refusal(const char* what, int error) {
  if (error == 0) return std::nullopt;
  return Failure{what, error, kLotteryStateFileName};
}

// Why QUORVINT.BBS could not be opened, given the error of opening it.
std::optional<Failure> open_refusal(int error) {
  // A state file that is there but cannot be read would make the run draw a second time.
  if (error == EISDIR || error == EINVAL) {
    return Failure{"QUORVINT.BBS is not a regular file", 0, kLotteryStateFileName};
  }
  return refusal("Unable to open QUORVINT.BBS", error);
}

// Why a missing QUORVINT.BBS could not be created: the name is a link that leads nowhere, or
// the directory cannot be written.
std::optional<Failure> creation_refusal(FileOps& ops) {
  FileInfo link;
  if (ops.stat_path(kLotteryStateFileName, &link, /*follow_links=*/false) == 0) {
    return refusal("Unable to create QUORVINT.BBS", ENOENT);
  }
  return refusal("Unable to create QUORVINT.BBS", ops.check_writable("."));
}

}  // namespace

std::optional<Failure> check_state_file(FileOps& ops) {
  int error = 0;
  const FileHandle file =
      open_regular_file(ops, kLotteryStateFileName, OpenMode::read_only, &error);
  if (file == kNoFile) return error == ENOENT ? creation_refusal(ops) : open_refusal(error);
  ops.close(file);
  return refusal("Unable to open QUORVINT.BBS", ops.check_writable(kLotteryStateFileName));
}

LotteryState new_lottery_state() {
  LotteryState state;
  store_little_endian(state.image.data(), kLotteryCreationMark, 2);
  state.set_last_draw_day(0);
  return state;
}

StateFile::~StateFile() {
  if (file_ != kNoFile) ops_.close(file_);
}

std::optional<Failure> StateFile::open(Screen& screen, const BoardAccess& access) {
  access_ = access;
  int error = 0;
  file_ = open_regular_file(ops_, kLotteryStateFileName, access.open, &error);
  if (file_ == kNoFile && error == ENOENT) {
    screen.put_line(" \xFE QUORVINT.BBS not found, creating...");
    if (access.changes_the_board()) return create();
    // Only reading, the run creates nothing, but stops where the run would.
    return creation_refusal(ops_);
  }
  if (auto failure = opened(error)) return failure;
  if (access.changes_the_board()) return std::nullopt;
  return refusal("Unable to open QUORVINT.BBS", ops_.check_writable(kLotteryStateFileName));
}

std::optional<Failure> StateFile::opened(int error) {
  if (file_ == kNoFile) return open_refusal(error);
  return lock();
}

std::optional<Failure> StateFile::create() {
  int error = 0;
  file_ = ops_.open(kLotteryStateFileName, OpenMode::create_new, &error);
  if (file_ == kNoFile && error == EEXIST) {
    // Another run created it a moment ago, or the name is a link to nothing: open what is there.
    file_ = open_regular_file(ops_, kLotteryStateFileName, OpenMode::read_write, &error);
    if (file_ == kNoFile && error == ENOENT) return refusal("Unable to create QUORVINT.BBS", error);
    return opened(error);
  }
  if (file_ == kNoFile) return refusal("Unable to create QUORVINT.BBS", error);
  if (auto failure = lock()) return failure;
  if (auto failure = save(new_lottery_state().image)) {
    // A file this run made and could not fill is not left for the next run to puzzle over.
    ops_.close(std::exchange(file_, kNoFile));
    ops_.remove(kLotteryStateFileName);
    return refusal("Unable to create QUORVINT.BBS", failure->error);
  }
  return std::nullopt;
}

std::optional<Failure> StateFile::lock() {
  const int error = ops_.lock(file_, access_.lock, /*wait=*/false);
  if (error == EWOULDBLOCK) return Failure{kInUse, 0, kLotteryStateFileName};
  return refusal("Unable to lock QUORVINT.BBS", error);
}

std::optional<Failure> StateFile::read_image(LotteryImage* image, std::size_t* bytes) {
  image->fill(0);
  *bytes = 0;
  if (file_ == kNoFile) return refusal("Unable to read QUORVINT.BBS", EBADF);
  const IoResult got = read_fully_at(ops_, file_, image->data(), image->size(), 0);
  *bytes = got.bytes;
  return refusal("Unable to read QUORVINT.BBS", got.error);
}

std::optional<Failure> StateFile::current_image(LotteryImage* image) {
  std::size_t bytes = 0;
  return read_image(image, &bytes);
}

std::optional<Failure> StateFile::read(LotteryState& state) {
  if (file_ == kNoFile) {
    state = new_lottery_state();
    return std::nullopt;
  }
  std::size_t bytes = 0;
  if (auto failure = read_image(&state.image, &bytes)) return failure;
  // An empty file is one whose creation was broken off, or that another run created a moment
  // before this one took the lock: it becomes the new file it was meant to be.
  if (bytes == 0 && access_.changes_the_board()) {
    state = new_lottery_state();
    if (auto failure = save(state.image)) {
      return refusal("Unable to create QUORVINT.BBS", failure->error);
    }
  }
  return std::nullopt;
}

std::optional<Failure> StateFile::save(const LotteryImage& image) {
  if (file_ == kNoFile) return refusal("Unable to write QUORVINT.BBS", EBADF);
  int error = write_fully_at(ops_, file_, image.data(), image.size(), 0).error;
  if (error == 0) error = ops_.sync(file_);
  return refusal("Unable to write QUORVINT.BBS", error);
}

int StateFile::identify(FileInfo* info) const {
  if (file_ == kNoFile) return EBADF;
  int error = 0;
  return ops_.stat(file_, info, &error) ? 0 : error;
}

}  // namespace qv
