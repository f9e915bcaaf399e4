// Checks on folders and file names before anything is written: a short message
// for the user when a target is refused, and a free name so that saving data
// never overwrites a file. Plain functions without state; used by the profile
// prompt and by data saving.
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

// The code with which Windows refuses a file or folder name of invalid syntax.
// Guarded so that a translation unit that has seen <windows.h> keeps its macro.
#ifndef ERROR_INVALID_NAME
inline constexpr int ERROR_INVALID_NAME = 123;
#endif

namespace FilePathCheck {

// "File name not valid, cannot contain \ / : * ? " < > |"
QString forbiddenCharMessage();

// True when text, converted to the file system's form of a name and back,
// is the same text: nothing was lost or replaced on the way.
bool keepsItsName(const QString &text);

// Why a name or folder that is not typed into a field (a profile's value, a
// command-line option, a stored folder) cannot be used as it is: the
// forbidden-character message for a control character, "Save directory or
// file name not valid" when it does not keep its name; empty when neither.
QString nameTextProblem(const QString &text);

// Folder and file name, checked in this order (the first problem decides):
// "No save directory entered", the folder's nameTextProblem, "Save directory
// does not exist", "No file name entered", the forbidden-character message
// (the nine characters and the control characters), "Save directory or file
// name not valid" (a name that does not keep itself, or a folder the user
// cannot create files in). {true, ""} when acceptable.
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

// Why one of `names` (relative to `folder`, "/" between sub-folders) would
// be too long for the file system `folder` is on (or will be made on): a
// name longer than a name there may be, or a whole path longer than a path
// may be. Empty when all fit. For a check before anything is written, so
// that a run does not fail at its first file, or at its thousandth.
QString nameLengthProblem(const QString &folder, const QStringList &names);

}  // namespace FilePathCheck
