// File helpers of the DLSS module: wide-to-UTF-8 text, folder creation, the
// copy through a ".part" file and the plain-ASCII feature folder NGX is given.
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

// Copies `source` to `destination` through `destination`.part, renamed into
// place only when the whole copy succeeded; a destination of the same size is
// taken as already copied.
bool CopyFile(const std::string& source, const std::string& destination);

// The feature folder handed to NGX, always with a plain-ASCII path: `folder`
// itself when it is ASCII, else the first cache folder into which all of its
// "libnvidia-ngx-" files could be copied, else `folder` unchanged.
std::wstring AsciiFeatureDir(const std::wstring& folder);

} // namespace velkor_dlss
