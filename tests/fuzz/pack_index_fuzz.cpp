// The packed payload's index from arbitrary text: whatever it accepts names
// only plain relative paths, each once, and ranges inside the pack's data;
// files made with a dictionary only when there is one, of a sane size.
// Input: 8 bytes of data size (little-endian), then the index text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "launcher/installer/installer_payload.h"
#include "launcher/installer/payload_pack.h"
#include "runtime/fs/confined_folder.h"
#include "runtime/platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t dataSize = 0;
    if (size >= 8) {
        for (int i = 7; i >= 0; --i) dataSize = dataSize << 8 | data[i];
        data += 8;
        size -= 8;
    }
    const std::string_view text(size ? reinterpret_cast<const char*>(data) : "", size);
    Payload payload;
    payload_pack::DictionaryRecord dictionary;
    std::string error;
    if (!payload_pack::ParsePackIndex(text, dataSize, payload, dictionary, error)) {
        if (error.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    if (dictionary.present) {
        if (dictionary.offset > dataSize || dictionary.stored > dataSize - dictionary.offset) std::abort();
        if (dictionary.size == 0 || dictionary.size > payload_pack::MAX_DICTIONARY_SIZE) std::abort();
        if (dictionary.method == payload_pack::METHOD_RAW && dictionary.stored != dictionary.size) std::abort();
        if (dictionary.sha256.size() != 64) std::abort();
    }
    std::set<std::string> seen;
    for (const PayloadFile& file : payload.files) {
        std::string normal;
        if (!NormalizeRelative(plat::NarrowUtf8(file.path), normal)) std::abort();
        if (!seen.insert(normal).second) std::abort();
        if (file.link.empty()) {
            if (file.offset > dataSize || file.stored > dataSize - file.offset) std::abort();
            if (file.method == payload_pack::METHOD_RAW && file.stored != file.size) std::abort();
            if (file.sha256.size() != 64 || file.mode > 07777) std::abort();
            if (file.method == payload_pack::METHOD_ZSTD_DICTIONARY && !dictionary.present) std::abort();
        }
    }
    return 0;
}
