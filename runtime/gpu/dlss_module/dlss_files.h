// File helpers of the DLSS module: wide-to-UTF-8 text, folder creation, the
// confined copy of feature libraries and the plain-ASCII feature folder NGX
// is given.
// Internal to libVelkorDlss (hidden); callable from any thread.
#pragma once

#include <string>

namespace velkor_dlss {

// Each 32-bit code point as UTF-8 (1 to 4 bytes), without validation.
std::string Utf8(const std::wstring& text);
std::string Utf8(const wchar_t* text); // null: empty

// Widens UTF-8 text (invalid bytes pass through as their own code points).
std::wstring Wide(const std::string& text);

// Creates the folder with all its parents (mode 0755); errors are ignored.
void CreateDirectoryW(const std::wstring& path);

// Copies the regular file `source` to `destination` unless `destination` is
// this user's own regular file with the same bytes already. The copy is
// written beside `destination` (a new file, no link followed) and renamed into
// place only when complete, so no half-written file and nothing written
// through a planted link is ever seen under the name.
bool CopyFile(const std::string& source, const std::string& destination);

// The feature folder handed to NGX, always with a plain-ASCII path: `folder`
// itself when it is ASCII, else the first cache folder into which all of its
// "libnvidia-ngx-" files could be copied (and from which the feature
// libraries `folder` no longer has were removed, so that NGX never finds an
// earlier version beside the current one), else `folder` unchanged. A cache
// folder is used only when it belongs to this user and nobody else can write
// to it; for the shared one in /tmp a new private folder is made when the
// name is taken by anything else (MakePrivateFolder); that folder is named in
// `madeForThisRun` (else it is empty) and is to be removed (RemoveFolder) once
// NGX is stopped.
std::wstring AsciiFeatureDir(const std::wstring& folder, std::string& madeForThisRun);

// Removes `folder` and everything in it without following any link.
void RemoveFolder(const std::string& folder);

} // namespace velkor_dlss
