#include "tests/support/memory_file_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::testing {

int MemoryFileOps::count(FileCall call) const {
  const auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

int MemoryFileOps::check(FileCall call, const std::string& path) {
  ++calls_[call];
  return fault ? fault(call, path) : 0;
}

MemoryFileOps::Handle* MemoryFileOps::find(FileHandle file) {
  const auto it = handles_.find(file);
  return it == handles_.end() ? nullptr : &it->second;
}

std::size_t MemoryFileOps::cap(std::size_t size) const {
  return max_transfer == 0 ? size : std::min(size, max_transfer);
}

int MemoryFileOps::limit_transfer(FileCall call, const std::string& path, std::uint64_t offset,
                                  std::size_t* size) {
  for (TransferFault& f : transfer_faults) {
    if (f.call != call || f.path != path || f.spent) continue;
    if (f.error != 0 && offset >= f.offset) return f.error;
    if (offset < f.offset && f.offset < offset + *size) {
      *size = static_cast<std::size_t>(f.offset - offset);
      if (f.error == 0) f.spent = true;
    }
  }
  return 0;
}

FileHandle MemoryFileOps::open(const std::string& path, OpenMode mode, int* error) {
  if (const int e = check(FileCall::open, path)) {
    *error = e;
    return kNoFile;
  }
  const bool is_directory = directories.count(path) != 0;
  const bool exists = is_directory || files.count(path) != 0;
  Handle handle{path, 0, mode == OpenMode::read_only || mode == OpenMode::read_write,
                mode != OpenMode::read_only};
  if (is_directory && handle.writable) {
    *error = EISDIR;
    return kNoFile;
  }
  const bool creates = mode == OpenMode::create_keep || mode == OpenMode::create_truncate;
  if (!exists && !creates) {
    *error = ENOENT;
    return kNoFile;
  }
  if (!is_directory && (mode == OpenMode::create_truncate || !exists)) files[path].clear();
  const FileHandle file = next_handle_++;
  handles_[file] = handle;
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
  const bool is_directory = directories.count(handle->path) != 0;
  info->is_regular = !is_directory;
  info->size = is_directory ? 4096 : files[handle->path].size();
  info->device = 1;
  info->inode = std::hash<std::string>{}(handle->path);  // one path, one file
  return true;
}

IoResult MemoryFileOps::read(FileHandle file, void* buffer, std::size_t size) {
  Handle* handle = find(file);
  if (handle == nullptr || !handle->readable) return {0, EBADF};
  const IoResult result = read_at(file, buffer, size, handle->offset);
  handle->offset += result.bytes;
  --calls_[FileCall::read_at];
  ++calls_[FileCall::read];
  return result;
}

IoResult MemoryFileOps::read_at(FileHandle file, void* buffer, std::size_t size,
                                std::uint64_t offset) {
  Handle* handle = find(file);
  if (handle == nullptr || !handle->readable) return {0, EBADF};
  if (const int e = check(FileCall::read_at, handle->path)) return {0, e};
  if (directories.count(handle->path) != 0) return {0, EISDIR};
  const std::string& data = files[handle->path];
  if (offset >= data.size()) return {0, 0};
  std::size_t n = cap(std::min<std::size_t>(size, data.size() - offset));
  if (const int e = limit_transfer(FileCall::read_at, handle->path, offset, &n)) return {0, e};
  std::memcpy(buffer, data.data() + offset, n);
  return {n, 0};
}

IoResult MemoryFileOps::write(FileHandle file, const void* data, std::size_t size) {
  Handle* handle = find(file);
  if (handle == nullptr || !handle->writable) return {0, EBADF};
  const IoResult result = write_at(file, data, size, handle->offset);
  handle->offset += result.bytes;
  --calls_[FileCall::write_at];
  ++calls_[FileCall::write];
  return result;
}

IoResult MemoryFileOps::write_at(FileHandle file, const void* data, std::size_t size,
                                 std::uint64_t offset) {
  Handle* handle = find(file);
  if (handle == nullptr || !handle->writable) return {0, EBADF};
  if (const int e = check(FileCall::write_at, handle->path)) return {0, e};
  std::string& contents = files[handle->path];
  std::size_t n = cap(size);
  if (const int e = limit_transfer(FileCall::write_at, handle->path, offset, &n)) return {0, e};
  if (contents.size() < offset + n) contents.resize(offset + n, '\0');
  std::memcpy(contents.data() + offset, data, n);
  return {n, 0};
}

int MemoryFileOps::sync(FileHandle file) {
  Handle* handle = find(file);
  if (handle == nullptr) return EBADF;
  return check(FileCall::sync, handle->path);
}

int MemoryFileOps::close(FileHandle file) {
  Handle* handle = find(file);
  if (handle == nullptr) return EBADF;
  const int e = check(FileCall::close, handle->path);
  handles_.erase(file);
  return e;
}

}  // namespace qv::testing
