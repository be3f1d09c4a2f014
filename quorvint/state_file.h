#pragma once

// QUORVINT.BBS for the length of a run: opened once, locked against every other run from the
// start to the end of the commit, read, and written again only when the commit saves the day
// of a draw.

#include <optional>

#include "common/failure.h"
#include "common/file_ops.h"
#include "common/screen.h"
#include "quorvint/board_access.h"
#include "quorvint/lottery.h"

namespace qv {

class StateFile {
 public:
  explicit StateFile(FileOps& ops) : ops_(ops) {}
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;
  ~StateFile();

  // To change the board: opens the file for reading and writing and locks it exclusively,
  // creating it (with the notice on the screen) when it is missing. Only to read it: opens it
  // read-only with a shared lock, and a missing file is only announced. Either way another
  // run's lock stops this one at once, and a file the run could not write is refused.
  std::optional<Failure> open(Screen& screen, const BoardAccess& access);

  // The image as the file holds it, or a new file's when there is none; a file shorter than
  // 1024 bytes leaves the rest zero.
  std::optional<Failure> read(LotteryState& state);

  // The image the file holds now, as read() reads it, without making anything of an empty file.
  std::optional<Failure> current_image(LotteryImage* image);

  // Writes the image over the start of the file and makes it durable.
  std::optional<Failure> save(const LotteryImage& image);

  // 0 with *info, or an errno value; EBADF when there is no file.
  int identify(FileInfo* info) const;

  // Whether a file is open: only a dry run goes on without one, where a run would create it.
  bool exists() const { return file_ != kNoFile; }

 private:
  std::optional<Failure> create();
  std::optional<Failure> opened(int error);
  std::optional<Failure> lock();
  std::optional<Failure> read_image(LotteryImage* image, std::size_t* bytes);

  FileOps& ops_;
  FileHandle file_ = kNoFile;
  BoardAccess access_;
};

// The image of a newly created state file.
LotteryState new_lottery_state();

// Whether a run could open QUORVINT.BBS, as StateFile::open would, or create it where it is
// missing; it neither creates nor locks it.
std::optional<Failure> check_state_file(FileOps& ops);

}  // namespace qv
