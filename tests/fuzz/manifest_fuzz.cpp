// The installation's manifest from arbitrary text: whatever it accepts names
// only plain relative paths, each once, with a 64-digit digest for each file,
// and writes back to the same manifest.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "launcher/installer/installed_manifest.h"
#include "runtime/fs/confined_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);
    Manifest manifest;
    std::string error;
    if (!ParseManifest(text, manifest, error)) {
        if (error.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    std::set<std::string> seen;
    for (const ManifestEntry& entry : manifest.entries) {
        std::string normal;
        if (!NormalizeRelative(entry.path, normal) || normal != entry.path) std::abort();
        if (!seen.insert(entry.path).second) std::abort();
        if (entry.link.empty() && entry.sha256.size() != 64) std::abort();
    }
    Manifest again;
    if (!ParseManifest(ManifestText(manifest), again, error) || ManifestText(again) != ManifestText(manifest)) {
        std::abort();
    }
    return 0;
}
