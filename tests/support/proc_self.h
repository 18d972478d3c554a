#pragma once
// What the kernel reports about the test process itself: its memory mappings
// (/proc/self/maps), its resident memory (/proc/self/status) and per-thread
// nice values and names (/proc/self/task/<tid>/).
#include "tests/support/files.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct Mapping {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    std::string permissions; // "rw-p", "---p", ...
    std::string name;        // file, "[stack]", "/memfd:... (deleted)" or empty
};

inline std::vector<Mapping> ReadMappings() {
    std::vector<Mapping> mappings;
    std::istringstream lines(ReadFile("/proc/self/maps"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string range, offset, device, inode;
        Mapping mapping;
        fields >> range >> mapping.permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, mapping.name);
        const size_t dash = range.find('-');
        mapping.begin = std::strtoull(range.substr(0, dash).c_str(), nullptr, 16);
        mapping.end = std::strtoull(range.substr(dash + 1).c_str(), nullptr, 16);
        mappings.push_back(mapping);
    }
    return mappings;
}

// The mapping holding `address`; begin == end == 0 when none does.
inline Mapping MappingAt(const void* address) {
    const uintptr_t where = reinterpret_cast<uintptr_t>(address);
    for (const Mapping& mapping : ReadMappings())
        if (where >= mapping.begin && where < mapping.end) return mapping;
    return {};
}

// True when some mapping overlaps [begin, end).
inline bool AnyMappingIn(uintptr_t begin, uintptr_t end) {
    for (const Mapping& mapping : ReadMappings())
        if (mapping.begin < end && begin < mapping.end) return true;
    return false;
}

// The value of a "Name:   value kB" line of /proc/self/status, in KiB.
inline long StatusKiB(const char* field) {
    std::istringstream lines(ReadFile("/proc/self/status"));
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// The nice value of thread `tid` (field 19 of its stat line).
inline int ThreadNice(uint32_t tid) {
    const std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 99;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int number = 3; fields >> field; ++number)
        if (number == 19) return std::atoi(field.c_str());
    return 99;
}

// The name of thread `tid`.
inline std::string ThreadName(uint32_t tid) {
    std::string name = ReadFile("/proc/self/task/" + std::to_string(tid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

} // namespace testsupport
