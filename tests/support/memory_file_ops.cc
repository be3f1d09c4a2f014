/*
 * Keeps a file system in memory: names lead to inodes, handles lead to inodes, and both names and
 * contents exist twice, as the program sees them now and as they would survive a crash. Writes
 * change only the current contents until sync(), and name changes wait in pending_ under their
 * directory until sync_directory(). crashed() builds a second file system from the durable half
 * plus whatever part of the rest the kind of crash lets through. File calls pass through check(),
 * which counts them and lets a test make them fail before they change anything; close() alone
 * still takes effect.
 */
#include "tests/support/memory_file_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace qv::testing {

namespace {

// The unit in which crashed() chooses between old and new contents: a file of 10000 bytes has
// three pages, each decided separately.
constexpr std::size_t kPageSize = 4096;

// Strips leading "./" only, so "././a" and "a" are one key; ".." and links are left as they are. A
// bare "./" becomes the empty string, which is_directory() takes as the current directory.
std::string normalized(const std::string& path) {
  std::string p = path;
  while (p.starts_with("./"))
    p.erase(0, 2);
  return p;
}

std::string parent_of(const std::string& path) {
  return directory_of(normalized(path));
}

// These modes insist on a new name and make the file; with the others, open() reports ENOENT when
// the file is absent.
bool creates(OpenMode mode) {
  return mode == OpenMode::create_new || mode == OpenMode::create_private;
}

}  // namespace

// ---- The names tests use ----------------------------------------------------------------

std::string& FileMap::operator[](const std::string& path) {
  // Links are not followed here: the path is the key itself.
  const std::string p = normalized(path);
  auto it = fs_.names_.find(p);
  if (it == fs_.names_.end()) {
    // Set up by the test: there before the run, as if it had always been.
    const std::uint64_t inode = fs_.new_inode();
    fs_.names_[p] = inode;
    // Entered as durable directly, without a pending change, so a crash cannot lose the name. The
    // contents are another matter: the caller assigns them to data, and they become durable only
    // by a sync or make_everything_durable().
    fs_.durable_names_[p] = inode;
    it = fs_.names_.find(p);
  }
  return fs_.inodes_[it->second].data;
}

const std::string& FileMap::at(const std::string& path) const {
  // Gives the current contents, synced or not.
  const auto it = fs_.names_.find(normalized(path));
  if (it == fs_.names_.end()) throw std::out_of_range("no file " + path);
  return fs_.inodes_.at(it->second).data;
}

std::size_t FileMap::count(const std::string& path) const {
  return fs_.names_.count(normalized(path));
}

void FileMap::erase(const std::string& path) {
  // Only the name goes, at once and from both maps. The inode stays, so an open handle or another
  // hard link still reads its contents.
  fs_.names_.erase(normalized(path));
  fs_.durable_names_.erase(normalized(path));
}

std::optional<std::string> FileMap::get(const std::string& path) const {
  if (count(path) == 0) return std::nullopt;
  return at(path);
}

// ---- Links and crashes ------------------------------------------------------------------

void MemoryFileOps::link(const std::string& existing, const std::string& new_path) {
  // Both names share one inode, so a write through either shows in both. A missing existing name
  // throws std::out_of_range.
  const std::uint64_t inode = names_.at(normalized(existing));
  names_[normalized(new_path)] = inode;
  durable_names_[normalized(new_path)] = inode;
}

void MemoryFileOps::set_owner_and_mode(const std::string& path, std::uint32_t owner,
                                       std::uint32_t mode) {
  const std::string p = normalized(path);
  const auto it = names_.find(p);
  // A file's owner and mode belong to its inode and so show under each of its hard links. Links
  // and directories have no inode here; theirs are kept by path in owners_, where info_of() looks
  // them up.
  if (links.count(p) == 0 && it != names_.end()) {
    inodes_[it->second].owner = owner;
    inodes_[it->second].mode = mode;
    return;
  }
  owners_[p] = Ownership{owner, mode};
}

void MemoryFileOps::make_everything_durable() {
  for (auto& [id, inode] : inodes_)
    inode.durable = inode.data;
  durable_names_ = names_;
  // Left in place, old changes would be replayed by crashed() over the newer names: after a rename
  // of a to b and a removal of b, keeping just the first change would bring b back.
  pending_.clear();
}

bool MemoryFileOps::everything_durable() const {
  // Equal maps are not enough: a file created and then removed leaves them equal, yet a crash
  // could keep the creation without the removal.
  if (!pending_.empty() || durable_names_ != names_) return false;
  for (const auto& [path, id] : names_) {
    const Inode& inode = inodes_.at(id);
    if (inode.data != inode.durable) return false;
  }
  return true;
}

MemoryFileOps MemoryFileOps::crashed(CrashKind kind, std::uint32_t seed) const {
  // The draws depend on the seed alone, so a failing case can be repeated from its seed. Open
  // handles, locks, call counts and faults are not carried over, as after a restart.
  std::mt19937 random(seed);
  // True for keep_everything, the draw's result for at_random, and false for any other kind, which
  // leaves only what was synced.
  const auto keeps = [&](bool if_random) {
    return kind == CrashKind::keep_everything || (kind == CrashKind::at_random && if_random);
  };

  MemoryFileOps after;
  after.directories = directories;
  after.links = links;
  after.read_only = read_only;
  after.working_directory = working_directory;
  after.hard_links_supported = hard_links_supported;
  after.user = user;
  after.owners_ = owners_;
  // Surviving files keep their inode numbers, so numbering must go on from here or a new file
  // could take over the inode of an old one.
  after.next_inode_ = next_inode_;
  // The names: what was durable, and of each directory's later changes the first few.
  std::map<std::string, std::uint64_t> names = durable_names_;
  // Within a directory, a later change never survives without the earlier ones: of three changes,
  // random() % 4 keeps the first 0, 1, 2 or 3. Directories are drawn independently, and each
  // change is applied whole.
  for (const auto& [directory, changes] : pending_) {
    std::size_t kept = 0;
    if (kind == CrashKind::keep_everything) kept = changes.size();
    if (kind == CrashKind::at_random) kept = random() % (changes.size() + 1);
    for (std::size_t i = 0; i < kept; ++i)
      apply(changes[i], names);
  }
  // The contents: each page as last synced or as last written, and one of the two lengths.
  for (const auto& [path, id] : names) {
    // An inode with two hard links is decided once; a second draw would replace the contents
    // already chosen.
    if (after.inodes_.count(id) != 0) continue;
    const Inode& before = inodes_.at(id);
    Inode inode;
    inode.mode = before.mode;
    inode.owner = before.owner;
    inode.group = before.group;
    // The length is drawn apart from the pages, so a file can have its new length and still hold
    // old data.
    const std::size_t size = keeps(random() % 2 == 0) ? before.data.size() : before.durable.size();
    inode.data.assign(size, '\0');
    for (std::size_t page = 0; page < size; page += kPageSize) {
      const std::string& source = keeps(random() % 2 == 0) ? before.data : before.durable;
      for (std::size_t i = page; i < std::min(size, page + kPageSize); ++i) {
        // Bytes the chosen source lacks read as zero. With 3000 bytes synced and 5000 written, the
        // new length and old pages give 3000 old bytes followed by 2000 zeros.
        inode.data[i] = i < source.size() ? source[i] : '\0';
      }
    }
    // What survived is what the disk now holds, so a second crash without further changes loses
    // nothing.
    inode.durable = inode.data;
    after.inodes_[id] = inode;
  }
  after.names_ = names;
  after.durable_names_ = names;
  return after;
}

// ---- Bookkeeping ------------------------------------------------------------------------

int MemoryFileOps::count(FileCall call) const {
  const auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

int MemoryFileOps::check(FileCall call, const std::string& path) {
  // Counted before the fault is asked, so a call made to fail counts too. A nonzero result is the
  // errno value that the caller reports.
  ++calls_[call];
  ++total_calls_;
  return fault ? fault(call, path) : 0;
}

MemoryFileOps::Handle* MemoryFileOps::find(FileHandle file) {
  const auto it = handles_.find(file);
  return it == handles_.end() ? nullptr : &it->second;
}

std::size_t MemoryFileOps::cap(std::size_t size) const {
  // A limit forces short reads and writes, which callers must continue by themselves; 0 means no
  // limit.
  return max_transfer == 0 ? size : std::min(size, max_transfer);
}

int MemoryFileOps::limit_transfer(FileCall call, const std::string& path, std::uint64_t offset,
                                  std::size_t* size) {
  // Cuts a transfer that would cross a fault's offset so that it ends exactly there. With the
  // fault at 100, a write of 80 bytes at 60 is cut to 40, and the next one, at 100, gets the
  // error. The path must already be normalized.
  for (TransferFault& f : transfer_faults) {
    if (f.call != call || normalized(f.path) != path || f.spent) continue;
    // A fault with an error stays armed: every matching transfer from its offset on fails.
    if (f.error != 0 && offset >= f.offset) return f.error;
    if (offset < f.offset && f.offset < offset + *size) {
      *size = static_cast<std::size_t>(f.offset - offset);
      // A fault without an error is a single short transfer; once spent, it lets the continuation
      // through.
      if (f.error == 0) f.spent = true;
    }
  }
  return 0;
}

std::string MemoryFileOps::follow(const std::string& path) const {
  std::string p = normalized(path);
  // The limit ends a ring of links. Only a link at the whole path is followed, not one among its
  // directories, and a target is taken as written, not relative to the link's own directory.
  for (int hops = 0; hops < 40; ++hops) {
    const auto it = links.find(p);
    if (it == links.end()) break;
    p = normalized(it->second);
  }
  return p;
}

bool MemoryFileOps::is_directory(const std::string& path) const {
  const std::string p = normalized(path);
  if (p == "." || p == "/" || p.empty() || directories.count(p) != 0) return true;
  // A file "sub/a" is enough to make "sub" a directory. The slash keeps "subway" from doing the
  // same.
  const std::string prefix = p + "/";
  for (const auto& [name, inode] : names_) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::uint64_t MemoryFileOps::new_inode() {
  // An id must never be 0, which marks a directory in a Handle.
  const std::uint64_t id = next_inode_++;
  Inode inode;
  inode.owner = user;
  inodes_[id] = inode;
  return id;
}

FileInfo MemoryFileOps::info_of(std::uint64_t id) const {
  const Inode& inode = inodes_.at(id);
  FileInfo info;
  info.is_regular = true;
  info.size = inode.data.size();
  info.device = 1;
  info.inode = id;
  info.mode = inode.mode;
  info.owner = inode.owner;
  info.group = inode.group;
  return info;
}

FileInfo MemoryFileOps::info_of(const std::string& path) const {
  FileInfo info;
  info.device = 1;
  // Without an entry in owners_ the defaults of FileInfo stand; the caller fills in the inode and
  // the kind.
  if (const auto it = owners_.find(path); it != owners_.end()) {
    info.owner = it->second.owner;
    info.mode = it->second.mode;
  }
  return info;
}

void MemoryFileOps::change_names(const NameChange& change) {
  apply(change, names_);
  // The program sees the change at once, but it becomes durable with the directory of its last
  // name. For a rename that is the destination's directory, whose sync settles both names.
  pending_[parent_of(change.back().first)].push_back(change);
}

void MemoryFileOps::apply(const NameChange& change, std::map<std::string, std::uint64_t>& names) {
  // The order matters when a file is renamed to itself: the name is erased first and then entered
  // again.
  for (const auto& [path, inode] : change) {
    if (inode) {
      names[path] = *inode;
    } else {
      names.erase(path);
    }
  }
}

void MemoryFileOps::release_locks(FileHandle file) {
  const Handle* handle = find(file);
  if (handle == nullptr) return;
  Inode& inode = inodes_[handle->inode];
  // Only this handle's locks go; those of other handles on the same inode stay.
  if (inode.exclusive_holder == file) inode.exclusive_holder = kNoFile;
  inode.shared_holders.erase(file);
}

// ---- Files ------------------------------------------------------------------------------

FileHandle MemoryFileOps::open(const std::string& given_path, OpenMode mode, int* error) {
  const std::string path = normalized(given_path);
  if (const int e = check(FileCall::open, path)) {
    *error = e;
    return kNoFile;
  }
  // Tests the name itself, not what it leads to, so a dangling link also counts as existing.
  if (creates(mode) && (names_.count(path) != 0 || links.count(path) != 0 || is_directory(path))) {
    *error = EEXIST;
    return kNoFile;
  }
  const std::string target = follow(path);
  const bool writable = mode != OpenMode::read_only;
  if (writable && read_only.count(target) != 0) {
    *error = EACCES;
    return kNoFile;
  }
  if (names_.count(target) == 0 && is_directory(target)) {
    if (writable) {
      *error = EISDIR;
      return kNoFile;
    }
    // A directory opens for reading, and stat() says what it is.
    const FileHandle file = next_handle_++;
    // Inode 0 and no write access mark a directory: read_at() answers EISDIR, write_at() EBADF.
    handles_[file] = Handle{0, target, 0, false};
    return file;
  }
  if (names_.count(target) == 0) {
    if (!creates(mode)) {
      *error = ENOENT;
      return kNoFile;
    }
    if (!is_directory(parent_of(target))) {
      *error = ENOENT;
      return kNoFile;
    }
    if (read_only.count(parent_of(target)) != 0) {
      *error = EACCES;
      return kNoFile;
    }
    const std::uint64_t created = new_inode();
    if (mode == OpenMode::create_private) inodes_[created].mode = 0600;
    // The new name is pending until its directory is synced, however often the file itself is.
    change_names({{target, created}});
  }
  const std::uint64_t inode = names_.at(target);
  const FileHandle file = next_handle_++;
  // An existing file keeps its contents: no mode truncates.
  handles_[file] = Handle{inode, target, 0, writable};
  return file;
}

bool MemoryFileOps::stat(FileHandle file, FileInfo* info, int* error) {
  Handle* handle = find(file);
  if (handle == nullptr) {
    *error = EBADF;
    return false;
  }
  if (const int e = check(FileCall::stat, handle->path)) {
    *error = e;
    return false;
  }
  if (handle->inode == 0) {
    *info = info_of(handle->path);
    info->is_directory = true;
    info->size = 4096;
    info->inode = std::hash<std::string>{}(handle->path);
    return true;
  }
  *info = info_of(handle->inode);
  return true;
}

IoResult MemoryFileOps::read(FileHandle file, void* buffer, std::size_t size) {
  Handle* handle = find(file);
  if (handle == nullptr) return {0, EBADF};
  // The fault hook and the transfer faults see this as read_at; only the count is moved to read
  // afterwards.
  const IoResult result = read_at(file, buffer, size, handle->offset);
  handle->offset += result.bytes;
  --calls_[FileCall::read_at];
  ++calls_[FileCall::read];
  return result;
}

IoResult MemoryFileOps::read_at(FileHandle file, void* buffer, std::size_t size,
                                std::uint64_t offset) {
  Handle* handle = find(file);
  if (handle == nullptr) return {0, EBADF};
  if (const int e = check(FileCall::read_at, handle->path)) return {0, e};
  if (handle->inode == 0) return {0, EISDIR};
  const std::string& data = inodes_[handle->inode].data;
  // Zero bytes without an error is the end of the file. Returning here also keeps the subtraction
  // below from wrapping round.
  if (offset >= data.size()) return {0, 0};
  std::size_t n = cap(std::min<std::size_t>(size, data.size() - offset));
  if (const int e = limit_transfer(FileCall::read_at, handle->path, offset, &n)) return {0, e};
  std::memcpy(buffer, data.data() + offset, n);
  return {n, 0};
}

IoResult MemoryFileOps::write_at(FileHandle file, const void* data, std::size_t size,
                                 std::uint64_t offset) {
  Handle* handle = find(file);
  if (handle == nullptr || !handle->writable) return {0, EBADF};
  if (const int e = check(FileCall::write_at, handle->path)) return {0, e};
  std::string& contents = inodes_[handle->inode].data;
  std::size_t n = cap(size);
  if (const int e = limit_transfer(FileCall::write_at, handle->path, offset, &n)) return {0, e};
  // A write past the end fills the gap with zeros: 10 bytes at 100 in a file of 40 make it 110
  // long. It comes after the faults, so a failed write does not grow the file.
  if (contents.size() < offset + n) contents.resize(offset + n, '\0');
  std::memcpy(contents.data() + offset, data, n);
  return {n, 0};
}

int MemoryFileOps::sync(FileHandle file) {
  Handle* handle = find(file);
  if (handle == nullptr) return EBADF;
  if (const int e = check(FileCall::sync, handle->path)) return e;
  // Settles the contents but not the name: a new file whose directory was not synced can still
  // vanish in a crash.
  if (handle->inode != 0) inodes_[handle->inode].durable = inodes_[handle->inode].data;
  return 0;
}

int MemoryFileOps::close(FileHandle file) {
  Handle* handle = find(file);
  if (handle == nullptr) return EBADF;
  const int e = check(FileCall::close, handle->path);
  // The handle and its locks go even when the fault reports an error, so a second close of it gets
  // EBADF.
  release_locks(file);
  handles_.erase(file);
  return e;
}

int MemoryFileOps::lock(FileHandle file, LockMode mode, bool wait) {
  Handle* handle = find(file);
  if (handle == nullptr) return EBADF;
  if (const int e = check(FileCall::lock, handle->path)) return e;
  Inode& inode = inodes_[handle->inode];
  // Locks belong to handles, as with flock(): two handles on one file conflict even within one
  // program, while a handle's own shared lock does not stop it from taking the exclusive one.
  const bool others_share = std::any_of(inode.shared_holders.begin(), inode.shared_holders.end(),
                                        [file](FileHandle holder) { return holder != file; });
  const bool other_exclusive = inode.exclusive_holder != kNoFile && inode.exclusive_holder != file;
  const bool conflicts = other_exclusive || (mode == LockMode::exclusive && others_share);
  // Nothing else runs while a test's program waits: waiting would never end.
  if (conflicts) return wait ? EDEADLK : EWOULDBLOCK;
  // Reached only when the new lock is granted, so a refused request leaves the handle's earlier
  // lock in place.
  release_locks(file);
  if (mode == LockMode::exclusive) {
    inode.exclusive_holder = file;
  } else {
    inode.shared_holders.insert(file);
  }
  return 0;
}

int MemoryFileOps::set_mode(FileHandle file, std::uint32_t mode) {
  Handle* handle = find(file);
  if (handle == nullptr) return EBADF;
  if (const int e = check(FileCall::set_mode, handle->path)) return e;
  // Takes effect on the inode without a sync: crashed() copies mode and owner as they stand.
  inodes_[handle->inode].mode = mode;
  return 0;
}

int MemoryFileOps::set_owner(FileHandle file, std::uint32_t owner, std::uint32_t group) {
  Handle* handle = find(file);
  if (handle == nullptr) return EBADF;
  if (const int e = check(FileCall::set_owner, handle->path)) return e;
  inodes_[handle->inode].owner = owner;
  inodes_[handle->inode].group = group;
  return 0;
}

FileHandle MemoryFileOps::open_anonymous(int* error) {
  if (const int e = check(FileCall::open_anonymous, "")) {
    *error = e;
    return kNoFile;
  }
  const FileHandle file = next_handle_++;
  // With no name leading to it, the inode survives no crash. Faults see its path as the empty
  // string.
  handles_[file] = Handle{new_inode(), "", 0, true};
  return file;
}

// ---- Names ------------------------------------------------------------------------------

int MemoryFileOps::stat_path(const std::string& given_path, FileInfo* info, bool follow_links) {
  const std::string path = normalized(given_path);
  if (const int e = check(FileCall::stat_path, path)) return e;
  *info = info_of(path);
  if (!follow_links && links.count(path) != 0) {
    info->is_link = true;
    // The prefix gives the link an identity of its own, apart from the file or directory it leads
    // to.
    info->inode = std::hash<std::string>{}("link:" + path);
    return 0;
  }
  const std::string target = follow(path);
  const auto it = names_.find(target);
  if (it != names_.end()) {
    *info = info_of(it->second);
    return 0;
  }
  if (is_directory(target)) {
    *info = info_of(target);
    info->is_directory = true;
    // The current directory is the one working_directory names, so that two boards in memory
    // are two directories.
    const bool here = target.empty() || target == ".";
    info->inode = std::hash<std::string>{}(here ? "cwd:" + working_directory : target);
    return 0;
  }
  return ENOENT;
}

int MemoryFileOps::read_link(const std::string& given_path, std::string* target) {
  const std::string path = normalized(given_path);
  if (const int e = check(FileCall::read_link, path)) return e;
  const auto it = links.find(path);
  if (it == links.end()) return EINVAL;
  *target = it->second;
  return 0;
}

int MemoryFileOps::check_writable(const std::string& given_path) {
  const std::string path = normalized(given_path);
  if (const int e = check(FileCall::check_writable, path)) return e;
  const std::string target = follow(path);
  if (names_.count(target) == 0 && !is_directory(target)) return ENOENT;
  return read_only.count(target) != 0 ? EACCES : 0;
}

int MemoryFileOps::rename(const std::string& given_from, const std::string& given_to) {
  const std::string from = normalized(given_from);
  const std::string to = normalized(given_to);
  // Faults are matched against the destination, not the source.
  if (const int e = check(FileCall::rename, to)) return e;
  const auto it = names_.find(from);
  if (it == names_.end()) return ENOENT;
  if (is_directory(to) && names_.count(to) == 0) return EISDIR;
  // One change with both halves, so a crash keeps the whole rename or none of it. A file already
  // at the destination loses this name, but handles open on it go on working.
  change_names({{from, std::nullopt}, {to, it->second}});
  return 0;
}

int MemoryFileOps::hard_link(const std::string& given_existing, const std::string& given_new_path) {
  const std::string existing = normalized(given_existing);
  const std::string new_path = normalized(given_new_path);
  if (const int e = check(FileCall::hard_link, new_path)) return e;
  const auto it = names_.find(existing);
  if (it == names_.end()) return ENOENT;
  // Unlike rename(), this never replaces anything, so a caller can use it to claim a name. The
  // test precedes the EPERM one: a taken name is reported even where hard links are unsupported.
  if (names_.count(new_path) != 0 || is_directory(new_path) || links.count(new_path) != 0) {
    return EEXIST;
  }
  if (read_only.count(parent_of(new_path)) != 0) return EACCES;
  if (!hard_links_supported) return EPERM;
  change_names({{new_path, it->second}});
  return 0;
}

int MemoryFileOps::remove(const std::string& given_path) {
  const std::string path = normalized(given_path);
  if (const int e = check(FileCall::remove, path)) return e;
  if (names_.count(path) == 0) return is_directory(path) ? EISDIR : ENOENT;
  // Handles open on the file can still read and write it, and until the directory is synced a
  // crash may bring the name back.
  change_names({{path, std::nullopt}});
  return 0;
}

int MemoryFileOps::sync_directory(const std::string& given_path) {
  std::string path = normalized(given_path);
  // Pending changes of the current directory are looked up under ".".
  if (path.empty()) path = ".";
  if (const int e = check(FileCall::sync_directory, path)) return e;
  if (!is_directory(path)) return ENOENT;
  const auto it = pending_.find(path);
  if (it == pending_.end()) return 0;
  // Replays the directory's changes in the order they were made; those of other directories stay
  // pending.
  for (const NameChange& change : it->second)
    apply(change, durable_names_);
  pending_.erase(it);
  return 0;
}

int MemoryFileOps::list_directory(const std::string& given_path, std::vector<std::string>* names) {
  const std::string path = normalized(given_path);
  if (const int e = check(FileCall::list_directory, path)) return e;
  if (!is_directory(path)) return ENOENT;
  names->clear();
  const auto add = [&](const std::string& name) {
    // Lists direct children only, without their directory: for "sub", "sub/a" gives "a" and
    // "sub/x/b" gives nothing.
    if (parent_of(name) == (path.empty() ? "." : path)) {
      const std::size_t slash = name.find_last_of('/');
      names->push_back(slash == std::string::npos ? name : name.substr(slash + 1));
    }
  };
  for (const auto& [name, inode] : names_)
    add(name);
  for (const auto& [name, target] : links)
    add(name);
  for (const std::string& directory : directories)
    add(directory);
  return 0;
}

// Does not pass through check(), so it is not counted and cannot be made to fail.
int MemoryFileOps::current_directory(std::string* path) {
  *path = working_directory;
  return 0;
}

}  // namespace qv::testing
