// Checks on folders and file names before anything is written: a short message
// for the user when a target is refused, and a free name so that saving data
// never overwrites a file. Plain functions without state; used by the profile
// prompt and by data saving.
#pragma once

#include <QString>

#include <utility>

// The code with which Windows refuses a file or folder name of invalid syntax.
// Guarded so that a translation unit that has seen <windows.h> keeps its macro.
#ifndef ERROR_INVALID_NAME
inline constexpr int ERROR_INVALID_NAME = 123;
#endif

namespace FilePathCheck {

// Folder and file name, checked in this order (the first problem decides):
// "No save directory entered", "Save directory does not exist",
// "No file name entered", the forbidden-character message,
// "Save directory or file name not valid". {true, ""} when acceptable.
std::pair<bool, QString> validSaveCheck(const QString &file_path, const QString &file_name);

// validSaveCheck of the folder part ("." when there is none) and the last component.
std::pair<bool, QString> validFullPathCheck(const QString &full_path);

// The path itself when nothing is there, otherwise the first free
// "stem (k)suffix" for k = 2, 3, ... in the same folder. A folder, or a
// dangling link, counts as taken.
QString checkExisting(const QString &file_path);

// True when the current user may create files in the folder part of pathname
// (the working folder when there is none); false when that folder is missing.
bool pathCreatable(const QString &pathname);

// True for a non-empty path whose every component is of valid syntax for the
// platform; whether the folders exist does not matter.
bool pathnameValid(const QString &pathname);

// pathnameValid, and the path exists or pathCreatable holds.
bool pathExistsOrCreatable(const QString &pathname);

}  // namespace FilePathCheck
