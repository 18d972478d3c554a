/*
 * Builds P3D chunks as in-memory trees and writes them out depth-first. Each builder fills a
 * P3dChunk's own data with little-endian words and padded names, then attaches child chunks.
 * SerializeChunk turns each chunk into its 12-byte head, its own data and its already-serialised
 * children, and BuildPackage puts a list of chunks under one root. TextureChunk and SpriteChunk
 * both call ImageChunk, so image chunks have one layout everywhere. ReadBibleLanguage reads back
 * the layout that BibleLanguageChunk writes, checking sizes before each read, so round trips can
 * be compared.
 */
#include "tests/support/p3d_writer.h"

#include <cstring>
#include <map>

namespace testsupport {

void AppendLE32(std::vector<uint8_t>& out, uint32_t value) {
    // Writes the lowest byte first, so 0x11223344 appends 44 33 22 11.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void AppendLEF(std::vector<uint8_t>& out, float value) {
    uint32_t bits;
    // memcpy takes the float's bit pattern without an aliasing cast, so 1.0f goes out as
    // 0x3F800000, that is 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    AppendLE32(out, bits);
}

void AppendPascal(std::vector<uint8_t>& out, const std::string& name) {
    // Integer division plus one always leaves room for at least one NUL: "abc" (3) pads to 4,
    // while "abcd" (4) pads to 8.
    const size_t padded = (name.size() / 4 + 1) * 4;
    out.push_back(uint8_t(padded));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), padded - name.size(), 0);
}

std::vector<uint8_t> SerializeChunk(const P3dChunk& chunk) {
    std::vector<uint8_t> kids;
    for (const P3dChunk& c : chunk.children) {
        // Children are serialised first because the parent's head needs their total byte count
        // before any of its bytes are written.
        const std::vector<uint8_t> k = SerializeChunk(c);
        kids.insert(kids.end(), k.begin(), k.end());
    }
    std::vector<uint8_t> out;
    out.reserve(12 + chunk.data.size() + kids.size());
    AppendLE32(out, chunk.id);
    // The second word counts the head and own data, and the third also counts the children. With 5
    // own bytes and one childless child of 4 bytes, the child is 16 bytes, so the words are 17 and
    // 33.
    AppendLE32(out, uint32_t(12 + chunk.data.size()));
    AppendLE32(out, uint32_t(12 + chunk.data.size() + kids.size()));
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    out.insert(out.end(), kids.begin(), kids.end());
    return out;
}

std::vector<uint8_t> BuildPackage(const std::vector<P3dChunk>& chunks) {
    P3dChunk root;
    // The root has no own data, so both of its size words count only the head and the children.
    root.id = P3D_ROOT;
    root.children = chunks;
    return SerializeChunk(root);
}

P3dChunk ImageChunk(const std::string& name, const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
    P3dChunk image;
    image.id = 0x19001;
    AppendPascal(image.data, name);
    AppendLE32(image.data, 14000);  // version
    AppendLE32(image.data, width);
    AppendLE32(image.data, height);
    AppendLE32(image.data, 32);     // bits per pixel
    AppendLE32(image.data, 0);      // palettised
    AppendLE32(image.data, 1);      // has alpha
    AppendLE32(image.data, 1);      // format: PNG
    P3dChunk pixels;
    pixels.id = 0x19002;
    // The length prefix gives the PNG's byte count inside the chunk's own data.
    AppendLE32(pixels.data, uint32_t(png.size()));
    pixels.data.insert(pixels.data.end(), png.begin(), png.end());
    image.children.push_back(std::move(pixels));
    return image;
}

P3dChunk TextureChunk(const std::string& name, const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
    P3dChunk texture;
    texture.id = 0x19000;
    AppendPascal(texture.data, name);
    AppendLE32(texture.data, 14000);  // version
    AppendLE32(texture.data, width);
    AppendLE32(texture.data, height);
    AppendLE32(texture.data, 32);     // bits per pixel
    AppendLE32(texture.data, 8);      // alpha depth
    AppendLE32(texture.data, 1);      // mip levels
    AppendLE32(texture.data, 0);      // texture type
    AppendLE32(texture.data, 0);      // usage
    AppendLE32(texture.data, 0);      // priority
    // The single image child repeats the texture's name and size.
    texture.children.push_back(ImageChunk(name, png, width, height));
    return texture;
}

P3dChunk SpriteChunk(const std::string& name, uint32_t width, uint32_t height, const std::vector<SpriteTile>& tiles) {
    P3dChunk sprite;
    sprite.id = 0x19005;
    AppendPascal(sprite.data, name);
    // Nine bytes the menu code does not read: a shader name length of zero
    // and two words of flags.
    sprite.data.push_back(0);
    AppendLE32(sprite.data, 0);
    AppendLE32(sprite.data, 0x00010000);
    AppendLE32(sprite.data, width);
    AppendLE32(sprite.data, height);
    // The tile count written here equals the number of image children added below.
    AppendLE32(sprite.data, uint32_t(tiles.size()));
    // Each tile becomes an image child named after the sprite plus its index, e.g. "menu_0" and
    // "menu_1", with the tile's own width and height rather than the sprite's.
    for (size_t i = 0; i < tiles.size(); ++i)
        sprite.children.push_back(ImageChunk(name + "_" + std::to_string(i), tiles[i].png, tiles[i].width, tiles[i].height));
    return sprite;
}

P3dChunk BibleLanguageChunk(const std::string& name, char letter, const std::vector<BibleString>& strings,
                            uint32_t modulo) {
    std::vector<uint8_t> buffer;
    std::vector<uint32_t> offsets;
    std::map<std::u16string, uint32_t> written;
    for (const BibleString& s : strings) {
        // try_emplace inserts only text not seen before and stores the buffer size before writing,
        // so for "A", "B", "A" the offsets are 0, 4, 0 and the buffer holds 8 bytes.
        const auto [it, added] = written.try_emplace(s.text, uint32_t(buffer.size()));
        offsets.push_back(it->second);
        // A repeated string reuses its earlier offset, and nothing more is written to the buffer
        // for it.
        if (!added) continue;
        for (char16_t unit : s.text) {
            // Low byte first, so the buffer is UTF-16LE.
            buffer.push_back(uint8_t(unit & 0xFF));
            buffer.push_back(uint8_t(unit >> 8));
        }
        // Two zero bytes form the terminating zero unit that the reader stops at.
        buffer.push_back(0);
        buffer.push_back(0);
    }
    P3dChunk chunk;
    chunk.id = 0x1800E;
    AppendPascal(chunk.data, name);
    chunk.data.push_back(uint8_t(letter));
    // The count covers every entry, duplicates included, so each string has one hash and one
    // offset even when its text is shared.
    AppendLE32(chunk.data, uint32_t(strings.size()));
    AppendLE32(chunk.data, modulo);
    AppendLE32(chunk.data, uint32_t(buffer.size()));
    for (const BibleString& s : strings) AppendLE32(chunk.data, s.hash);
    for (uint32_t offset : offsets) AppendLE32(chunk.data, offset);
    chunk.data.insert(chunk.data.end(), buffer.begin(), buffer.end());
    return chunk;
}

P3dChunk TextBibleChunk(const std::string& name, const std::vector<P3dChunk>& languages) {
    P3dChunk chunk;
    chunk.id = 0x1800D;
    AppendPascal(chunk.data, name);
    // The bible's own data is only its name; the languages are its children.
    chunk.children = languages;
    return chunk;
}

bool ReadBibleLanguage(const uint8_t* chunk, size_t size, BibleLanguage& language) {
    const auto le32 = [](const uint8_t* p) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    // 26 is the 12-byte head plus the length byte, the letter and three words (count, modulo,
    // buffer size). Both size words must equal `size`, so a chunk with children is refused.
    if (size < 26 || le32(chunk) != 0x1800E || le32(chunk + 4) != size || le32(chunk + 8) != size) return false;
    const size_t L = chunk[12];
    // Checks that the fixed fields after the name still fit before reading them.
    if (26 + L > size) return false;
    BibleLanguage out;
    const char* name = reinterpret_cast<const char*>(chunk + 13);
    // strnlen stops at the first NUL within the padded length, so the padding is dropped.
    out.name.assign(name, strnlen(name, L));
    out.letter = char(chunk[13 + L]);
    const uint32_t count = le32(chunk + 14 + L);
    out.modulo = le32(chunk + 18 + L);
    out.bufferSize = le32(chunk + 22 + L);
    // The product is taken in 64 bits. The sizes must add up exactly: a 4-byte name, 2 strings and
    // an 8-byte buffer need 26 + 4 + 16 + 8 = 54.
    if (26 + L + 8 * uint64_t(count) + out.bufferSize != size) return false;
    const uint8_t* buffer = chunk + 26 + L + 8 * size_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        out.hashes.push_back(le32(chunk + 26 + L + 4 * size_t(i)));
        out.offsets.push_back(le32(chunk + 26 + L + 4 * (size_t(count) + i)));
        std::u16string text;
        size_t at = out.offsets.back();
        // Reads whole units only while they lie inside the buffer, stopping at the first zero
        // unit.
        for (; at + 2 <= out.bufferSize; at += 2) {
            const char16_t unit = char16_t(buffer[at] | buffer[at + 1] << 8);
            if (unit == 0) break;
            text.push_back(unit);
        }
        // This also catches an offset at or past the end of the buffer, because then the loop
        // never runs.
        if (at + 2 > out.bufferSize) return false;  // no terminating zero
        out.strings.push_back(std::move(text));
    }
    // `language` changes only on success; every false return leaves it untouched.
    language = std::move(out);
    return true;
}

} // namespace testsupport
