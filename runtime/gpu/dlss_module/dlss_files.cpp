#include "runtime/gpu/dlss_module/dlss_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velkor_dlss {

namespace {

const char* const FEATURE_PREFIX = "libnvidia-ngx-";
constexpr size_t COPY_BLOCK = 65536;

bool Ascii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The cache folders tried for a non-ASCII feature folder, in order.
std::vector<std::string> CacheCandidates() {
    std::vector<std::string> out;
    auto add = [&](const char* variable, const char* suffix) {
        const char* value = std::getenv(variable);
        if (value && *value) out.push_back(std::string(value) + suffix);
    };
    add("XDG_CACHE_HOME", "/velkorrecomp-ngx");
    add("HOME", "/.cache/velkorrecomp-ngx");
    add("XDG_RUNTIME_DIR", "/velkorrecomp-ngx");
    out.push_back("/tmp/velkorrecomp-ngx-" + std::to_string(static_cast<unsigned long>(getuid())));
    return out;
}

// Copies every "libnvidia-ngx-" file of `folder` into `target`; true when at
// least one matched and all copies succeeded (the first failure stops).
bool CopyFeatureLibraries(const std::string& folder, const std::string& target) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool matched = false;
    bool ok = true;
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, FEATURE_PREFIX, std::strlen(FEATURE_PREFIX)) != 0) continue;
        matched = true;
        if (!ok) continue;
        ok = CopyFile(folder + "/" + entry->d_name, target + "/" + entry->d_name);
    }
    closedir(dir);
    return matched && ok;
}

} // namespace

std::string Utf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        if (c <= 0x7F) {
            out += static_cast<char>(c);
        } else if (c <= 0x7FF) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0xFFFF) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.c_str()); }

std::wstring Wide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t code = extra == 3 ? (c & 0x07u) : extra == 2 ? (c & 0x0Fu) : extra == 1 ? (c & 0x1Fu) : c;
        bool valid = c < 0x80 || extra > 0;
        for (size_t k = 1; valid && k <= extra; ++k) {
            const unsigned char next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!valid) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += extra + 1;
    }
    return out;
}

void CreateDirectoryW(const std::wstring& path) {
    const std::string text = Utf8(path);
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') mkdir(text.substr(0, i).c_str(), 0755);
    }
}

bool CopyFile(const std::string& source, const std::string& destination) {
    struct stat from {};
    if (stat(source.c_str(), &from) != 0) return false;
    struct stat to {};
    if (stat(destination.c_str(), &to) == 0 && to.st_size == from.st_size) return true;

    FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) return false;
    const std::string partial = destination + ".part";
    FILE* out = std::fopen(partial.c_str(), "wb");
    bool complete = false;
    if (out) {
        std::vector<char> block(COPY_BLOCK);
        for (;;) {
            const size_t n = std::fread(block.data(), 1, block.size(), in);
            if (n == 0) {
                complete = !std::ferror(in);
                break;
            }
            if (std::fwrite(block.data(), 1, n, out) != n) break;
        }
    }
    std::fclose(in);
    const bool closed = out && std::fclose(out) == 0;
    if (!(out && complete && closed)) return false;
    return std::rename(partial.c_str(), destination.c_str()) == 0;
}

std::wstring AsciiFeatureDir(const std::wstring& folder) {
    const std::string u = Utf8(folder);
    if (Ascii(u)) return folder;
    for (const std::string& candidate : CacheCandidates()) {
        if (!Ascii(candidate)) continue;
        CreateDirectoryW(Wide(candidate));
        if (CopyFeatureLibraries(u, candidate)) return Wide(candidate);
    }
    return folder;
}

} // namespace velkor_dlss
