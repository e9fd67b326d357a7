// Paths of files to read and write (see paths.h).
#include "zelk/io/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <arrow/util/io_util.h>

#include "zelk/errors.h"

namespace zelk {

// Works on the text alone, so the result need not exist. Only a "~" in the first place counts, and
// whatever follows the first slash is carried over untouched.
std::string ExpandUser(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const size_t slash = path.find('/');
  // In "~user/x" the slash is at 5, so 4 characters, "user", are taken; "~" and "~/x" give an
  // empty name, meaning the calling user.
  const std::string user =
      path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string home;
  if (user.empty()) {
    const char* env = std::getenv("HOME");
    if (env != nullptr) home = env;
  }
  // Reached for a named user, and also when HOME is unset or set to the empty string.
  if (home.empty()) {
    // The entry's strings live in this buffer, so pw_dir must be copied into `home` before the
    // block ends.
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    const int rc = user.empty()
                       ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                       : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return path;
    home = found->pw_dir;
  }
  // "~/" under a home of "/" gives "/", not "//".
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (slash == std::string::npos) return home;
  return (home == "/" ? std::string() : home) + path.substr(slash);
}

arrow::Result<std::shared_ptr<arrow::io::FileOutputStream>> OpenFileToWrite(
    const std::string& given) {
  const std::string path = ExpandUser(given);
  // The folder the file goes into must be there.
  const size_t slash = path.rfind('/');
  // Without a slash the file goes into the working directory, and with its only slash in front
  // ("/x") into the root, so neither has a folder to test.
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = path.substr(0, slash);
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return arrow::Status::IOError("Cannot save file into a non-existent directory: '", folder,
                                    "'");
    }
  }
  if (path.empty()) return FileNotFoundError(path);
  struct stat info;
  // Tested before the open so that a directory gets its own error; "dir/" passes the folder test
  // above as "dir" and is caught here.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return IsADirectoryError(path);
  auto file = arrow::io::FileOutputStream::Open(path, /*append=*/false);
  if (!file.ok()) {
    // Errors not matched below leave `file` as it is, with Arrow's own status.
    const int error = arrow::internal::ErrnoFromStatus(file.status());
    if (error == EISDIR) return IsADirectoryError(path);
    if (error == ENOENT || error == ENOTDIR) return FileNotFoundError(path);
  }
  return file;
}

}  // namespace zelk
