#pragma once
// Runs build/velkor-settings as a user does, from a copy in a folder of its
// own (so that its own layout, user data and log are there), and collects its
// exit status and output.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/files.h"

namespace testsupport {

struct ToolResult {
    int status = -1;
    std::string out, err;
};

// The text in single quotes for the shell.
inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The tool, hard-linked (else copied) into folder/bin.
class SettingsTool {
public:
    explicit SettingsTool(const std::filesystem::path& folder) : m_folder(folder) {
        namespace fs = std::filesystem;
        fs::create_directories(folder / "bin");
        m_program = folder / "bin" / "velkor-settings";
        std::error_code ec;
        fs::create_hard_link(fs::path(VELKOR_BUILD_DIR) / "velkor-settings", m_program, ec);
        if (ec) fs::copy_file(fs::path(VELKOR_BUILD_DIR) / "velkor-settings", m_program, ec);
    }

    // env: assignments put before the command ("NAME=value ...").
    ToolResult Run(const std::vector<std::string>& args, const std::string& env = "") const {
        std::string command = env + " " + ShellQuote(m_program.string());
        for (const std::string& arg : args) command += " " + ShellQuote(arg);
        command += " > " + ShellQuote((m_folder / "out").string()) + " 2> " + ShellQuote((m_folder / "err").string());
        ToolResult result;
        const int raw = std::system(command.c_str());
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = ReadFile(m_folder / "out");
        result.err = ReadFile(m_folder / "err");
        return result;
    }

    // The user-data folder the tool uses without --userdata.
    std::filesystem::path UserData() const { return m_folder / "bin" / "userdata"; }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_program;
};

} // namespace testsupport
