// Paths of files the readers and writers open, taken as the data-frame
// library takes them: a leading "~" is the home directory, and a file that
// cannot be written raises the error that library's writers raise.
#pragma once

#include <memory>
#include <string>

#include <arrow/io/file.h>
#include <arrow/result.h>

namespace zelk {

// `path` with a leading "~" or "~user" replaced by that home directory (the
// environment's HOME for "~", else the password database); unchanged when
// it does not begin so or the user is unknown.
std::string ExpandUser(const std::string& path);

// The file at `path` (after ExpandUser) opened for writing, replacing what
// is there. Refused as the library's writers refuse it: a folder that is not
// there ("Cannot save file into a non-existent directory: '<folder>'", an
// OSError), a directory (IsADirectoryError), the empty path or a file that
// cannot be made (FileNotFoundError); other failures keep the system's text.
arrow::Result<std::shared_ptr<arrow::io::FileOutputStream>> OpenFileToWrite(
    const std::string& path);

}  // namespace zelk
