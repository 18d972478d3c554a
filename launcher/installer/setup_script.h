#pragma once
// The setup script runner: folder layout, process start, the output reader
// and the "@@" line protocol.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "launcher/installer/installer_state.h"

// Longest output line kept whole; the rest of a longer line is counted and
// dropped (a folder path of the protocol fits many times over).
inline constexpr size_t MAX_OUTPUT_LINE = 16384;
// A cancelled script still running this long after SIGTERM gets SIGKILL,
// with everything in its process group.
inline constexpr std::chrono::milliseconds SETUP_KILL_AFTER{3000};
// Output is read this long after the script has ended; a process it started
// that keeps the output open is not waited for beyond that.
inline constexpr std::chrono::milliseconds SETUP_DRAIN_AFTER_EXIT{500};

// Starts the setup script with `args` (spaces separate items, double quotes
// group them); `check` marks a prerequisite check. True when the process was
// created.
bool StartSetup(const std::wstring& args, bool check);
// The same; when the script cannot be started, `reason` says why (the
// interpreter and the system's error text), and the reason is written to
// VelkorSetup.log and, for an installation, to setup.log.
bool StartSetup(const std::wstring& args, bool check, std::string& reason);

// Cuts the script's output into lines, in time linear in its length and with
// at most MAX_OUTPUT_LINE bytes held per line: a longer line keeps its first
// part (cut back to the start of a UTF-8 character) and counts what it lost.
// A line feed ends a line; one carriage return before it is dropped.
class OutputLines {
public:
    struct Line {
        std::string text;
        size_t dropped = 0; // bytes of the line that were not kept
    };
    explicit OutputLines(size_t cap = MAX_OUTPUT_LINE) : m_cap(cap) {}
    // Adds `size` bytes and appends every line they complete to `out`.
    void Feed(const char* data, size_t size, std::vector<Line>& out);
    // The last line when the output ended without a line feed; false when
    // there is none.
    bool Finish(Line& last);

private:
    void Take(Line& line);
    size_t m_cap;
    std::string m_text;       // the kept start of the unfinished line
    size_t m_dropped = 0;     // its bytes beyond the cap
    bool m_any = false;       // the unfinished line has at least one byte
    bool m_lastReturn = false; // its last byte was a carriage return
};

// " --toolchain <toolchain>" when the user chose one, else empty.
std::wstring ToolchainArg();
// First executable python3 on PATH (or /usr/bin:/bin), empty when none.
std::wstring FindPython();
std::vector<std::string> SplitArgs(const std::string& line);

// Handles one output line of the script; the caller holds g_inst.mutex.
void HandleLine(const std::string& line);
