// The keys of settings.toml: how each value is read (Apply) and written
// (Serialize, ValueText), and the comparison of two sets of values.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "runtime/settings/settings.h"
#include "runtime/platform/text.h"

namespace settings {
namespace {


// ---- Reading ----------------------------------------------------------------

// The whole value is a decimal integer (optional sign, nothing after it),
// clamped to lo-hi.
bool Clamped(const std::string& text, int lo, int hi, int& out) {
    // Parses with strtol in base 10, which skips leading white space, and requires the whole rest
    // to be consumed. For 0-100, "150" gives 100, "-5" gives 0, and "12abc" or "" return false. On
    // false, out is left as it was. The clamp happens in long before the cast, so the result
    // always fits in int.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return false;
    out = static_cast<int>(n < lo ? lo : n > hi ? hi : n);
    return true;
}

// Volume keys take any integer and clamp it to 0-100 instead of rejecting it.
bool Volume(const std::string& text, int& out) { return Clamped(text, 0, 100, out); }

// Percent(max), and the result must be at least min.
bool PercentAtLeast(const std::string& text, int max, int min, int& out) {
    int value = 0;
    if (!Clamped(text, 0, max, value) || value < min) return false;
    out = value;
    return true;
}

// Expects text already lower-cased by the caller, so "TRUE" is accepted only through that.
// Anything other than the two exact words, including "1" or "yes", is rejected and out is
// untouched.
bool Bool(const std::string& lower, bool& out) {
    if (lower == "true") out = true;
    else if (lower == "false") out = false;
    else return false;
    return true;
}

// Matches the lower-cased text against a fixed name table. The index of the match becomes the enum
// value, so each table must list its names in the enum's order.
template <typename E, size_t N>
bool OneOf(const std::string& lower, const char* const (&names)[N], E& out) {
    // Linear scan that stops at the first match, so a duplicate name could never select a later
    // index.
    for (size_t i = 0; i < N; ++i) {
        if (lower == names[i]) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

// One "%d" as sscanf reads it (leading white space, a sign, digits); the
// number saturates instead of overflowing.
bool ScanInt(const char*& p, long long& out) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // A sign is consumed only if a digit follows it. "-x" returns false, with p already past the
    // sign.
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // At least one digit is required. On success, p is left on the first character after the
    // digits, which the caller then checks.
    if (*p < '0' || *p > '9') return false;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once n reaches LLONG_MAX/100, further digits are skipped but still consumed. A very long
        // number stays large and finite instead of overflowing, so range checks still reject it.
        if (n < LLONG_MAX / 100) n = n * 10 + (*p - '0');
    }
    out = negative ? -n : n;
    return true;
}

// "%dx%d": both numbers read (anything may follow), the height in 480-4320.
bool ResolutionHeight(const std::string& text, int& height) {
    // Only the height is stored, because the width is derived from the aspect setting when the
    // value is written back.
    const char* p = text.c_str();
    long long w = 0, h = 0;
    // The 'x' must follow the width directly, with no space before it. For "1920x1080", w=1920 and
    // h=1080. For "1920 x 1080", the check fails at the space. Text after the height, such as
    // "1920x1080@60", is ignored.
    if (!ScanInt(p, w) || *p++ != 'x' || !ScanInt(p, h)) return false;
    // The height is range-checked after parsing, so a saturated huge height such as
    // "1x99999999999999999999" is rejected here. The width is never checked.
    if (h < 480 || h > 4320) return false;
    height = static_cast<int>(h);
    return true;
}

// Array positions are the enum values that OneOf assigns, so reordering these changes the meaning
// of stored settings.
const char* const WINDOW_NAMES[] = {"windowed", "borderless", "fullscreen"};
const char* const ASPECT_NAMES[] = {"auto", "16:9", "16:10", "21:9", "32:9"};
const char* const AA_NAMES[] = {"off", "fxaa", "smaa"};
// Position 0 is native. The upscaler_quality reader also maps the dlaa and native_aa aliases to it
// before this table is searched.
const char* const QUALITY_NAMES[] = {"native", "quality", "balanced", "performance", "ultra_performance"};

// One key of the file. raw is the value as ParseValue gave it, lower the same
// lower-cased. Returns whether the value was accepted.
struct Reader {
    const char* name;  // section.key
    // Most readers use only lower, so matching ignores case. paths.game uses raw so that the path
    // keeps its case. A reader returns false without touching its field whenever the value is
    // rejected.
    bool (*apply)(Values& v, const std::string& raw, const std::string& lower);
};

// Searched linearly by Apply using the lower-cased "section.key". Writing uses the separate
// WRITERS table, so a new key needs an entry in both tables. Several readers accept aliases, such
// as "off" for fps_limit or "fsr3.1" for upscaler, that are never written back.
const Reader READERS[] = {
    {"audio.master", [](Values& v, const std::string&, const std::string& l) { return Volume(l, v.masterVolume); }},
    {"audio.music", [](Values& v, const std::string&, const std::string& l) { return Volume(l, v.musicVolume); }},
    {"audio.effects", [](Values& v, const std::string&, const std::string& l) { return Volume(l, v.effectsVolume); }},
    {"audio.voice", [](Values& v, const std::string&, const std::string& l) { return Volume(l, v.voiceVolume); }},
    {"video.window", [](Values& v, const std::string&, const std::string& l) { return OneOf(l, WINDOW_NAMES, v.window); }},
    {"video.vsync", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.vsync); }},
    {"video.fps_limit",
     [](Values& v, const std::string&, const std::string& l) {
         // atoi is applied only to the four literal strings already matched, so the result is
         // always 30, 60, 120 or 0.
         if (l == "30" || l == "60" || l == "120" || l == "0") v.fpsLimit = std::atoi(l.c_str());
         else if (l == "off" || l == "unlimited") v.fpsLimit = 0;
         else return false;
         return true;
     }},
    {"video.resolution",
     [](Values& v, const std::string&, const std::string& l) { return ResolutionHeight(l, v.renderHeight); }},
    {"video.aspect", [](Values& v, const std::string&, const std::string& l) { return OneOf(l, ASPECT_NAMES, v.aspect); }},
    {"video.hud_16_9", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.hud16x9); }},
    {"video.overlay", [](Values& v, const std::string&, const std::string& l) { return ParseOverlayMode(l, v.overlay); }},
    {"video.show_fps",
     [](Values& v, const std::string&, const std::string& l) {
         bool on = false;
         if (!Bool(l, on)) return false;
         // show_fps writes the same field as video.overlay. If both lines are applied, whichever
         // is applied later decides the overlay mode.
         v.overlay = on ? OverlayMode::Full : OverlayMode::Off;
         return true;
     }},
    {"video.antialiasing",
     [](Values& v, const std::string&, const std::string& l) { return OneOf(l, AA_NAMES, v.antiAliasing); }},
    {"video.gpu_safe_mode",
     [](Values& v, const std::string&, const std::string& l) {
         // Any text is accepted here and stored lower-cased without checks. Its writer falls back
         // to the default when the text cannot be written in the file.
         v.gpuSafeMode = l;
         return true;
     }},
    {"video.gpu_diagnostics", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.gpuDiagnostics); }},
    {"video.renderer", [](Values&, const std::string&, const std::string&) { return true; }},
    {"graphics.upscaler",
     [](Values& v, const std::string&, const std::string& l) {
         // Several spellings map to each upscaler. For example, "dlaa" selects Dlss here, and the
         // quality key chooses native separately.
         if (l == "off") v.upscaler = Upscaler::Off;
         else if (l == "dlss" || l == "dlaa") v.upscaler = Upscaler::Dlss;
         else if (l == "fsr" || l == "fsr3" || l == "fsr3.1") v.upscaler = Upscaler::Fsr;
         else return false;
         return true;
     }},
    {"graphics.upscaler_quality",
     [](Values& v, const std::string&, const std::string& l) {
         // The aliases are checked before OneOf because they are not in QUALITY_NAMES.
         if (l == "dlaa" || l == "native_aa") {
             v.upscalerQuality = UpscalerQuality::Native;
             return true;
         }
         return OneOf(l, QUALITY_NAMES, v.upscalerQuality);
     }},
    {"graphics.sharpness", [](Values& v, const std::string&, const std::string& l) { return Clamped(l, 0, 100, v.sharpness); }},
    {"graphics.motion_blur", [](Values& v, const std::string&, const std::string& l) { return Clamped(l, 0, 100, v.motionBlur); }},
    {"graphics.depth_of_field",
     [](Values& v, const std::string&, const std::string& l) { return Clamped(l, 0, 100, v.depthOfField); }},
    {"graphics.shadow_softness",
     [](Values& v, const std::string&, const std::string& l) { return Clamped(l, 0, 200, v.shadowSoftness); }},
    {"graphics.shader_compilation",
     [](Values& v, const std::string&, const std::string& l) {
         // "auto" and "off" are accepted as aliases for async and sync.
         if (l == "async" || l == "auto") v.shaderCompilation = ShaderCompilation::Async;
         else if (l == "sync" || l == "off") v.shaderCompilation = ShaderCompilation::Sync;
         else if (l == "aggressive") v.shaderCompilation = ShaderCompilation::Aggressive;
         else return false;
         return true;
     }},
    {"graphics.anisotropic_filtering",
     [](Values& v, const std::string&, const std::string& l) {
         // "off" is stored as 1, the same value the writer's comment labels as disabled. Only
         // powers of two up to 16 are accepted; "3" is rejected.
         if (l == "off") v.anisotropy = 1;
         else if (l == "1" || l == "2" || l == "4" || l == "8" || l == "16") v.anisotropy = std::atoi(l.c_str());
         else return false;
         return true;
     }},
    {"graphics.hd_textures", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.hdTextures); }},
    {"graphics.texture_dump", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.textureDump); }},
    {"graphics.hd_remaster", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.hdRemaster); }},
    {"game.language",
     [](Values& v, const std::string&, const std::string& l) {
         // Only ids found in LANGUAGES are accepted. The stored value is the lower-cased text,
         // which equals the matched id.
         for (const Language& language : LANGUAGES) {
             if (l == language.id) {
                 v.language = l;
                 return true;
             }
         }
         return false;
     }},
    {"game.mojo_colors",
     [](Values& v, const std::string&, const std::string& l) {
         // Three spellings select the non-ps2 colors, but the writer always writes "xbox360".
         if (l == "ps2") v.ps2MojoColors = true;
         else if (l == "xbox360" || l == "x360" || l == "360") v.ps2MojoColors = false;
         else return false;
         return true;
     }},
    {"game.subtitles", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.subtitles); }},
    {"game.subtitle_size",
     [](Values& v, const std::string&, const std::string& l) { return PercentAtLeast(l, 200, 50, v.subtitleSize); }},
    {"game.subtitle_background",
     [](Values& v, const std::string&, const std::string& l) { return Clamped(l, 0, 100, v.subtitleBackground); }},
    {"game.coop_mode",
     [](Values& v, const std::string&, const std::string& l) {
         if (l == "leapfrog") v.coopLeapfrog = true;
         else if (l == "piggyback") v.coopLeapfrog = false;
         else return false;
         return true;
     }},
    {"game.invert_axis", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.invertAxis); }},
    {"game.autosave", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.autosave); }},
    {"game.skip_cutscenes", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.skipCutscenes); }},
    {"paths.game",
     [](Values& v, const std::string& raw, const std::string&) {
         // The raw value is kept so the path is not lower-cased. Any text, including an empty one,
         // is accepted.
         v.gamePath = raw;
         return true;
     }},
    {"lighting.ssao",
     [](Values& v, const std::string&, const std::string& l) {
         // Boolean and numeric spellings are accepted: "true" and "1" mean low, "2" means high.
         if (l == "off" || l == "false" || l == "0") v.ssao = AoQuality::Off;
         else if (l == "low" || l == "true" || l == "1") v.ssao = AoQuality::Low;
         else if (l == "high" || l == "2") v.ssao = AoQuality::High;
         else return false;
         return true;
     }},
    {"lighting.gi", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.gi); }},
    {"lighting.gi_intensity",
     [](Values& v, const std::string&, const std::string& l) { return Clamped(l, 0, 200, v.giIntensity); }},
    {"lighting.contact_shadows",
     [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.contactShadows); }},
    {"lighting.soft_shadows", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.softShadows); }},
    {"camera.free_camera", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.freeCamera); }},
    {"camera.sensitivity",
     [](Values& v, const std::string&, const std::string& l) { return PercentAtLeast(l, 300, 25, v.cameraSensitivity); }},
    {"camera.invert_y", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.cameraInvertY); }},
    {"camera.distance",
     [](Values& v, const std::string&, const std::string& l) { return PercentAtLeast(l, 200, 50, v.cameraDistance); }},
    {"dev.console", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.devConsole); }},
    {"dev.hulk_skin", [](Values& v, const std::string&, const std::string& l) { return Bool(l, v.hulkSkin); }},
    {"launcher.view",
     [](Values& v, const std::string&, const std::string& l) {
         // Stored as a bool. Only these two words are accepted.
         if (l == "simple") v.launcherAdvanced = false;
         else if (l == "advanced") v.launcherAdvanced = true;
         else return false;
         return true;
     }},
};

// ---- Writing ----------------------------------------------------------------

// How a text reads back: ParseValue takes a quoted value up to the next
// double quote, and an unquoted one up to a '#', trimmed. A text is written
// quoted when it holds no double quote and no line break, else bare when that
// reads back the same; false when neither does.
bool EncodeText(std::string_view text, std::string& out) {
    // An empty text has no quote, so it always takes this branch and becomes "\"\"". This is why
    // the front() call below is reached only for non-empty text.
    if (text.find_first_of("\"\n") == std::string_view::npos) {
        out = "\"" + std::string(text) + "\"";
        return true;
    }
    // Bare form is used for a text that contains a double quote. It must have no '#', which would
    // start a comment, must not begin with a quote, and must have no surrounding white space,
    // which reading would trim. For example, a"b is written bare, but a "b" text with a trailing
    // space returns false.
    if (text.find_first_of("#\n") == std::string_view::npos && text.front() != '"' && Trim(text) == text) {
        out = std::string(text);
        return true;
    }
    return false;
}

// Adds quotes without escaping, so it is used only for fixed names and for texts EncodeText has
// already checked.
std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }
std::string Number(int n) { return std::to_string(n); }
std::string Flag(bool b) { return b ? "true" : "false"; }

// One line of the written file, in the order the entries appear in WRITERS.
struct Writer {
    const char* section;
    const char* key;
    // Returns the value exactly as it appears after "key = ", quoted where the reader expects a
    // name.
    std::string (*value)(const Values& v);
    const char* comment;  // null: the language list
    // Adds an empty line after the entry to separate groups. Serialize adds separators before some
    // sections on its own.
    bool blankAfter;
};

// Appended after the list of language ids by LanguageComment.
const char* const LANGUAGE_COMMENT_END = R"x( (reinicia o jogo; os da pasta languages\ usam as vozes do idioma base))x";

// The order of this table is the order of the file and of SettingNames. Entries of one section
// must stay adjacent, because Serialize writes a new "[section]" header whenever the section
// differs from the previous entry's. Each comment starts with its own spacing, so the spacing
// after the value varies by key.
const Writer WRITERS[] = {
    {"audio", "master", [](const Values& v) { return Number(v.masterVolume); }, "     # 0-100, vale na hora", false},
    {"audio", "music", [](const Values& v) { return Number(v.musicVolume); }, "      # 0-100, musica (vale na hora)", false},
    {"audio", "effects", [](const Values& v) { return Number(v.effectsVolume); },
     "    # 0-100, efeitos e ambiente (vale na hora)", false},
    {"audio", "voice", [](const Values& v) { return Number(v.voiceVolume); }, "      # 0-100, dialogos (vale na hora)",
     true},
    {"video", "window", [](const Values& v) { return Quoted(WindowModeName(v.window)); },
     "   # windowed | borderless | fullscreen", false},
    {"video", "vsync", [](const Values& v) { return Flag(v.vsync); }, "", false},
    {"video", "fps_limit", [](const Values& v) { return Number(v.fpsLimit); },
     "   # 30 (original) | 60 | 120 | 0 = sem limite", false},
    {"video", "resolution", [](const Values& v) { return Quoted(ResolutionOf(v.aspect, v.renderHeight).name); },
     "   # resolucao interna: 1280x720 (original) | 1600x900 | 1920x1080 | 2560x1440 | 3840x2160; 21:9 2560x1080 | "
     "3440x1440...; 32:9 5120x1440...; 16:10 1280x800... (a largura segue aspect; vale ao sair da tela SETTINGS)",
     false},
    {"video", "aspect", [](const Values& v) { return Quoted(AspectName(v.aspect)); },
     "   # auto (o do monitor) | 16:9 (original) | 16:10 | 21:9 | 32:9: telas mais largas veem mais dos lados (vale "
     "ao sair da tela SETTINGS)",
     false},
    {"video", "hud_16_9", [](const Values& v) { return Flag(v.hud16x9); },
     "   # HUD e menus na area 16:9 do meio; false = cantos do HUD nas bordas da tela (vale na hora)", false},
    {"video", "overlay", [](const Values& v) { return Quoted(OverlayModeName(v.overlay)); },
     "   # off | fps | frametime | full (F1 alterna)", false},
    {"video", "antialiasing", [](const Values& v) { return Quoted(AntiAliasingName(v.antiAliasing)); },
     "   # off | fxaa | smaa (pos-processamento da imagem final)", false},
    {"video", "gpu_safe_mode",
     [](const Values& v) {
         std::string text;
         // A safe-mode text that EncodeText cannot write is replaced by the default from a fresh
         // Values, so the file stays readable. ApplyChanges copies this field directly for that
         // reason.
         return EncodeText(v.gpuSafeMode, text) ? text : Quoted(Values().gpuSafeMode.c_str());
     },
     "   # off | on | lista: barriers, instances, serial, memory, depth, present, cache (telas pretas em alguns "
     "drivers; ao reiniciar)",
     false},
    {"video", "gpu_diagnostics", [](const Values& v) { return Flag(v.gpuDiagnostics); },
     "   # detalhes da GPU e do driver no log (ao reiniciar)", true},
    {"graphics", "upscaler", [](const Values& v) { return Quoted(UpscalerName(v.upscaler)); },
     "   # off | dlss (DLSS/DLAA, so NVIDIA RTX) | fsr (FSR 3.1, qualquer GPU) (vale ao sair da tela SETTINGS)",
     false},
    {"graphics", "upscaler_quality", [](const Values& v) { return Quoted(UpscalerQualityName(v.upscalerQuality)); },
     "   # native (DLAA / FSR Native AA) | quality | balanced | performance | ultra_performance (vale ao sair da "
     "tela SETTINGS)",
     false},
    {"graphics", "sharpness", [](const Values& v) { return Number(v.sharpness); },
     "   # 0-100, nitidez do FSR (RCAS); o DLSS 4 nao tem", false},
    {"graphics", "motion_blur", [](const Values& v) { return Number(v.motionBlur); },
     "   # 0-100 %, 0 = sem motion blur", false},
    {"graphics", "depth_of_field", [](const Values& v) { return Number(v.depthOfField); },
     "   # 0-100 %, 0 = sem profundidade de campo", false},
    {"graphics", "anisotropic_filtering", [](const Values& v) { return Number(v.anisotropy); },
     "   # 1 (desligado) | 2 | 4 | 8 | 16", false},
    {"graphics", "shadow_softness", [](const Values& v) { return Number(v.shadowSoftness); },
     "   # 0-200 %, raio do filtro das sombras (sombras por stencil: nao ha resolucao de sombra)", false},
    {"graphics", "shader_compilation", [](const Values& v) { return Quoted(ShaderCompilationName(v.shaderCompilation)); },
     "   # async (em segundo plano, sem engasgos) | sync (na hora do primeiro uso, como antes) | aggressive (async e "
     "pula por alguns quadros o que pode esperar) (vale na hora)",
     false},
    {"graphics", "hd_textures", [](const Values& v) { return Flag(v.hdTextures); },
     R"x(   # texturas HD das pastas hd_textures dos mods (tools\hd_textures.py) (ao reiniciar))x", false},
    {"graphics", "texture_dump", [](const Values& v) { return Flag(v.textureDump); },
     R"x(   # grava as texturas do jogo em userdata\texture_dump para o tools\hd_textures.py (ao reiniciar))x", false},
    {"graphics", "hd_remaster", [](const Values& v) { return Flag(v.hdRemaster); },
     R"x(   # HD AI Remaster: texturas e modelos remasterizados por IA (data\remaster_full ao lado do exe, ou so a fase 1 em data\remaster_l1; README "HD AI Remaster") (reinicia o jogo))x",
     true},
    {"game", "language",
     [](const Values& v) {
         std::string text;
         // Same fallback as gpu_safe_mode. Its comment field is null, so Serialize writes the
         // generated language list instead.
         return EncodeText(v.language, text) ? text : Quoted(Values().language.c_str());
     },
     nullptr, false},
    {"game", "mojo_colors", [](const Values& v) { return Quoted(v.ps2MojoColors ? "ps2" : "xbox360"); },
     "   # ps2 (mojo grande azul bem claro, extra grande roxo lilas) | xbox360 (todos azuis, como no original) "
     "(reinicia o jogo)",
     false},
    {"game", "subtitles", [](const Values& v) { return Flag(v.subtitles); },
     R"x(   # legendas nas cenas e falas (tools\subtitles.py; README "Legendas"))x", false},
    {"game", "subtitle_size", [](const Values& v) { return Number(v.subtitleSize); },
     "   # 50-200 %, tamanho da letra das legendas", false},
    {"game", "subtitle_background", [](const Values& v) { return Number(v.subtitleBackground); },
     "   # 0-100 %, opacidade da caixa atras das legendas (0 = so contorno)", false},
    {"game", "coop_mode", [](const Values& v) { return Quoted(v.coopLeapfrog ? "leapfrog" : "piggyback"); },
     "   # leapfrog (pula-sela) | piggyback (cavalinho), vale na hora", false},
    {"game", "invert_axis", [](const Values& v) { return Flag(v.invertAxis); },
     "   # inverter eixo (a opcao do jogo), vale na hora", false},
    {"game", "autosave", [](const Values& v) { return Flag(v.autosave); },
     "   # salvamento automatico no slot escolhido; false = nunca", false},
    {"game", "skip_cutscenes", [](const Values& v) { return Flag(v.skipCutscenes); },
     "   # segurar B (ou ESC) pula cenas e videos, com aviso no canto; vale na hora", true},
    // The [controls] block comes here.
    {"camera", "free_camera", [](const Values& v) { return Flag(v.freeCamera); },
     R"x(   # camera livre em terceira pessoa (experimental; README "Camera livre"), vale na hora)x", false},
    {"camera", "sensitivity", [](const Values& v) { return Number(v.cameraSensitivity); },
     "   # 25-300 %, velocidade do analogico direito / mouse", false},
    {"camera", "invert_y", [](const Values& v) { return Flag(v.cameraInvertY); },
     "   # inverte o eixo vertical da camera", false},
    {"camera", "distance", [](const Values& v) { return Number(v.cameraDistance); },
     "   # 50-200 %, distancia da camera ao personagem", false},
    {"lighting", "ssao", [](const Values& v) { return Quoted(AoQualityName(v.ssao)); },
     R"x(   # off | low (meia resolucao) | high (resolucao cheia): oclusao de ambiente em espaco de tela (README "Iluminacao (remaster)"), vale na hora)x",
     false},
    {"lighting", "gi", [](const Values& v) { return Flag(v.gi); },
     "   # luz indireta de um rebote em espaco de tela (a cor das superficies proximas), vale na hora", false},
    {"lighting", "gi_intensity", [](const Values& v) { return Number(v.giIntensity); },
     "   # 0-200 %, intensidade da luz indireta", false},
    {"lighting", "contact_shadows", [](const Values& v) { return Flag(v.contactShadows); },
     "   # sombras de contato sob personagens, objetos e beiradas, vale na hora", false},
    {"lighting", "soft_shadows", [](const Values& v) { return Flag(v.softShadows); },
     "   # sombras do jogo com filtro mais largo e suave (disco girado), vale na hora", false},
    {"dev", "console", [](const Values& v) { return Flag(v.devConsole); },
     R"x(   # console de desenvolvedor (tecla antes do 1 ou F10; guia, "Console de desenvolvedor"), vale na hora)x", false},
    {"dev", "hulk_skin", [](const Values& v) { return Flag(v.hulkSkin); },
     R"x(   # a skin Velkor_Hulk (nao usada no jogo original) no menu de skins; o console liga com "unlock skin hulk")x",
     false},
    {"launcher", "view", [](const Values& v) { return Quoted(v.launcherAdvanced ? "advanced" : "simple"); },
     "   # simple (as opcoes principais) | advanced (todas as abas): a ultima vista do VelkorLauncher", false},
};

// Written at the top of every file produced by Serialize, before any section.
const char* const FILE_HEADER =
    "# VelkorRecomp: configuracoes do runtime (tela SETTINGS no menu principal).\n"
    "# Editavel a mao com o jogo fechado; valores invalidos voltam ao padrao.\n"
    "\n";

// Appended after the quoted or bare game path on the [paths] line.
const char* const PATHS_COMMENT =
    R"x(   # pasta do jogo (default.xex, default.rcf); sem esta linha: a pasta game\ ao lado do exe)x";

// Builds the comment from LANGUAGES at run time. For ids "en" and "pt" it gives "   # en | pt"
// followed by LANGUAGE_COMMENT_END.
std::string LanguageComment() {
    std::string text = "   # ";
    for (size_t i = 0; i < LANGUAGES.size(); ++i) {
        if (i) text += " | ";
        text += LANGUAGES[i].id;
    }
    return text + LANGUAGE_COMMENT_END;
}

} // namespace

// Section and key are matched case-insensitively. The value is passed both raw and lower-cased.
// The result is Unknown for a name no reader handles, Invalid when a known key rejects its value,
// and Applied otherwise.
ApplyResult Apply(Values& values, const std::string& section, const std::string& key, const std::string& value) {
    // A line break or a NUL byte cannot stand in a line of the file: no value
    // holds one.
    const bool unwritable = value.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos;
    // Lower-casing the section and key lets "Audio.Master" find the "audio.master" reader.
    const std::string lowerSection = plat::AsciiLower(section);
    const std::string lowerKey = plat::AsciiLower(key);
    const std::string lower = plat::AsciiLower(value);
    // Control keys are handled by ApplyControl and not by READERS. Its return value reports
    // whether the key exists, and valid reports whether the value was accepted.
    if (lowerSection == "controls") {
        bool valid = false;
        // Works on a copy and commits it only after both checks pass, so a rejected control value
        // leaves values.controls untouched.
        Controls controls = values.controls;
        if (!ApplyControl(controls, lowerKey, value, valid)) return ApplyResult::Unknown;
        // The unwritable check comes after ApplyControl, so an unknown control key is reported as
        // Unknown even when its value holds a line break.
        if (!valid || unwritable) return ApplyResult::Invalid;
        values.controls = controls;
        return ApplyResult::Applied;
    }
    // For example, section "Video" and key "VSync" become "video.vsync".
    const std::string fullName = lowerSection + "." + lowerKey;
    for (const Reader& reader : READERS) {
        if (fullName == reader.name) {
            // A value containing a line break or NUL is rejected only for known keys. Unknown
            // names still report Unknown.
            if (unwritable) return ApplyResult::Invalid;
            // Every reader leaves its field unchanged when it returns false, so an Invalid result
            // leaves values as they were.
            return reader.apply(values, value, lower) ? ApplyResult::Applied : ApplyResult::Invalid;
        }
    }
    return ApplyResult::Unknown;
}

// Makes a value printable in a one-line message. "a\tb" becomes a\x09b, a newline becomes \n, and
// DEL becomes \x7f. Bytes 0x80 and above are copied unchanged, so UTF-8 text survives.
std::string ShownValue(std::string_view value) {
    std::string shown;
    shown.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') shown += "\\n";
        else if (c == '\r') shown += "\\r";
        else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            // The buffer holds the four characters of "\xNN" plus the terminator.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else shown += c;
    }
    return shown;
}

// Gives the message for a failed Apply. The Applied result falls to the default case and gives an
// empty string.
std::string ApplyProblem(ApplyResult result, const std::string& fullName, const std::string& value) {
    switch (result) {
    case ApplyResult::Invalid: return "invalid value \"" + ShownValue(value) + "\" for " + fullName;
    case ApplyResult::Unknown: return "unknown setting " + fullName;
    default: return {};
    }
}

// Builds the whole file from values and does not read the old file, so hand edits and unknown keys
// are not kept.
std::string Serialize(const Values& values) {
    std::string out = FILE_HEADER;
    std::string game;
    // The [paths] section is written only for a non-empty path that EncodeText can represent.
    // Otherwise the line is left out entirely.
    if (!values.gamePath.empty() && EncodeText(values.gamePath, game)) {
        out += "[paths]\ngame = " + game + PATHS_COMMENT + "\n\n";
    }
    // Starts as "", which matches no section, so the first writer always opens a header.
    const char* section = "";
    for (const Writer& w : WRITERS) {
        if (std::strcmp(section, w.section) != 0) {
            // The [controls] block from SerializeControls goes just before [camera], followed by a
            // blank line. SettingNames places the control names at the same point.
            if (std::strcmp(w.section, "camera") == 0) {
                out += SerializeControls(values.controls);
                out += '\n';
            } else if (std::strcmp(w.section, "lighting") == 0 || std::strcmp(w.section, "dev") == 0 ||
                       std::strcmp(w.section, "launcher") == 0) {
                out += '\n';
            }
            section = w.section;
            out += '[';
            out += section;
            out += "]\n";
        }
        out += w.key;
        out += " = ";
        out += w.value(values);
        // A null comment means the language entry, whose comment is generated from LANGUAGES. An
        // empty comment such as vsync's gives a bare "vsync = true" line.
        out += w.comment ? std::string(w.comment) : LanguageComment();
        out += '\n';
        if (w.blankAfter) out += '\n';
    }
    return out;
}

// Returns a setting's value as Serialize would write it. Returns false for a name without a dot or
// for an unknown key. The name is lower-cased first.
bool ValueText(const Values& values, const std::string& fullName, std::string& text) {
    const std::string name = plat::AsciiLower(fullName);
    // Splits at the first dot, so in "controls.a.b" the key is "a.b".
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return false;
    const std::string section = name.substr(0, dot);
    const std::string key = name.substr(dot + 1);
    if (section == "controls") return ControlValueText(values.controls, key, text);
    if (name == "paths.game") {
        // Always succeeds for paths.game. An empty path encodes as "\"\"", and a path that cannot
        // be encoded also becomes "\"\"".
        if (!EncodeText(values.gamePath, text)) text = "\"\"";
        return true;
    }
    for (const Writer& w : WRITERS) {
        if (section == w.section && key == w.key) {
            // For video.resolution, the text comes from ResolutionOf(aspect, height), so it
            // changes when either field changes.
            text = w.value(values);
            return true;
        }
    }
    return false;
}

// Lists every setting name in file order. paths.game comes first, then the WRITERS entries, with
// all control names inserted just before camera.free_camera, mirroring where Serialize writes the
// controls block.
std::vector<std::string> SettingNames() {
    std::vector<std::string> names{"paths.game"};
    for (const Writer& w : WRITERS) {
        if (std::strcmp(w.section, "camera") == 0 && std::strcmp(w.key, "free_camera") == 0) {
            // One name per entry in ACTIONS, followed by a fixed list of other control keys.
            for (const ActionInfo& action : ACTIONS) names.push_back(std::string("controls.") + action.id);
            for (const char* key : {"mouse_camera", "mouse_sensitivity", "invert_y", "walk_speed", "mouse_menus",
                                    "prompts", "player1", "player2"}) {
                names.push_back(std::string("controls.") + key);
            }
        }
        names.push_back(std::string(w.section) + "." + w.key);
    }
    return names;
}

// Three-way merge: a setting is copied from changed into target only when its text differs between
// base and changed. If master is 50 in base, 70 in changed and 30 in target, target becomes 70. If
// changed also has 50, target keeps 30.
void ApplyChanges(const Values& base, const Values& changed, Values& target) {
    for (const std::string& name : SettingNames()) {
        if (name == "video.resolution") {
            // Only the height is kept; its text depends on the monitor.
            if (base.renderHeight != changed.renderHeight) target.renderHeight = changed.renderHeight;
            continue;
        }
        if (name == "paths.game") {
            // The path is compared directly, because ValueText writes "\"\"" for a path it cannot
            // encode, which would hide a change.
            if (base.gamePath != changed.gamePath) target.gamePath = changed.gamePath;
            continue;
        }
        std::string before, after;
        // Names that either Values cannot turn into text are skipped, as are names whose text did
        // not change.
        if (!ValueText(base, name, before) || !ValueText(changed, name, after) || before == after) continue;
        const size_t dot = name.find('.');
        bool isString = false;
        // ParseValue turns the written form back into a raw value, removing the quotes, so Apply
        // reads it the way it would read a line of the file. The result of Apply is not checked.
        Apply(target, name.substr(0, dot), name.substr(dot + 1), ParseValue(after, isString));
    }
    // Settings with more to them than their text (free texts written as their
    // default when the file cannot hold them) are copied as they are.
    if (base.gpuSafeMode != changed.gpuSafeMode) target.gpuSafeMode = changed.gpuSafeMode;
    // A language is copied even when its written text falls back to the default, so a value the
    // file cannot hold still reaches target.
    if (base.language != changed.language) target.language = changed.language;
}

// Compares the listed fields one by one, including controls and gamePath. A field of Values not
// named here takes no part in equality.
bool operator==(const Values& a, const Values& b) {
    return a.masterVolume == b.masterVolume && a.musicVolume == b.musicVolume && a.effectsVolume == b.effectsVolume &&
           a.voiceVolume == b.voiceVolume && a.window == b.window && a.vsync == b.vsync && a.fpsLimit == b.fpsLimit &&
           a.renderHeight == b.renderHeight && a.aspect == b.aspect && a.hud16x9 == b.hud16x9 &&
           a.overlay == b.overlay && a.antiAliasing == b.antiAliasing && a.gpuSafeMode == b.gpuSafeMode &&
           a.gpuDiagnostics == b.gpuDiagnostics && a.upscaler == b.upscaler && a.upscalerQuality == b.upscalerQuality &&
           a.sharpness == b.sharpness && a.motionBlur == b.motionBlur && a.depthOfField == b.depthOfField &&
           a.anisotropy == b.anisotropy && a.shadowSoftness == b.shadowSoftness &&
           a.shaderCompilation == b.shaderCompilation && a.hdTextures == b.hdTextures &&
           a.textureDump == b.textureDump && a.hdRemaster == b.hdRemaster && a.language == b.language &&
           a.ps2MojoColors == b.ps2MojoColors && a.subtitles == b.subtitles && a.subtitleSize == b.subtitleSize &&
           a.subtitleBackground == b.subtitleBackground && a.coopLeapfrog == b.coopLeapfrog &&
           a.invertAxis == b.invertAxis && a.autosave == b.autosave && a.skipCutscenes == b.skipCutscenes &&
           a.controls == b.controls && a.freeCamera == b.freeCamera && a.cameraSensitivity == b.cameraSensitivity &&
           a.cameraInvertY == b.cameraInvertY && a.cameraDistance == b.cameraDistance && a.ssao == b.ssao &&
           a.gi == b.gi && a.giIntensity == b.giIntensity && a.contactShadows == b.contactShadows &&
           a.softShadows == b.softShadows && a.devConsole == b.devConsole && a.hulkSkin == b.hulkSkin &&
           a.gamePath == b.gamePath && a.launcherAdvanced == b.launcherAdvanced;
}

} // namespace settings
