// The "screen" and "step" commands of velkor-settings: the options model of
// the game's settings screen put on a terminal.
#include "tools/velkor-settings/options_screen.h"

namespace settings_tool {

namespace opt = settings::options;

namespace {

// The tab ids, comma-separated ("game, audio, ...").
std::string TabIds() {
    // A separator goes before every id except the first, giving "game, audio, ...".
    std::string ids;
    for (size_t t = 0; t < opt::TAB_COUNT; ++t) ids += std::string(t ? ", " : "") + opt::Tabs()[t].id;
    return ids;
}

// tabGiven is separate from `tab` so that "--tab=" with an empty id counts as an unknown tab
// instead of silently showing every tab.
struct Flags {
    opt::Context context;
    bool languageChosen = false;  // --pt or --en given
    std::string tab;
    bool tabGiven = false;
};

// Reads the flags shared by both commands (and --tab where allowed); the other
// words are left in `words` in order. False with a message on a bad flag.
bool ReadFlags(const std::vector<std::string>& args, bool allowTab, Flags& flags, std::vector<std::string>& words,
               std::string& error) {
    // Flags may appear anywhere among the words; when --pt and --en are both given, the later one
    // wins.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--launcher") flags.context.launcher = true;
        else if (arg == "--restart") flags.context.canRestart = true;
        else if (arg == "--dlss") flags.context.dlss = true;
        else if (arg == "--fsr") flags.context.fsr = true;
        else if (arg == "--subtitle-text") flags.context.haveSubtitles = true;
        else if (arg == "--pt" || arg == "--en") {
            flags.context.pt = arg == "--pt";
            flags.languageChosen = true;
        } else if (allowTab && (arg == "--tab" || arg.compare(0, 6, "--tab=") == 0)) {
            if (arg == "--tab") {
                if (i + 1 >= args.size()) {
                    error = "--tab needs a tab id (" + TabIds() + ")";
                    return false;
                }
                flags.tab = args[++i];
            } else {
                flags.tab = arg.substr(6);
            }
            flags.tabGiven = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-1") {
            error = "unknown option " + arg;
            return false;
        } else {
            words.push_back(arg);
        }
    }
    return true;
}

// Header items print as "-- Label --". Other items print as "Label: value", followed by an
// unavailable marker when it applies, the bracketed key, and up to two indented help lines.
void AppendItem(std::string& text, opt::Item item, const settings::Values& values, const opt::Context& context) {
    if (opt::IsHeader(item)) {
        text += "  -- " + opt::Label(item, context.pt) + " --\n";
        return;
    }
    text += "  " + opt::Label(item, context.pt) + ": " + opt::Value(item, values, context);
    if (opt::Unavailable(item, values, context))
        text += context.pt ? "  <- INDISPONÍVEL NESTE PC" : "  <- NOT AVAILABLE ON THIS PC";
    const char* key = opt::Key(item);
    // The bracketed key is what step takes as ITEM.
    if (*key != '\0') text += std::string("  [") + key + "]";
    text += "\n";
    const auto help = opt::Help(item, values, context);
    if (!help.first.empty()) text += "      " + help.first + "\n";
    if (!help.second.empty()) text += "      " + help.second + "\n";
}

const char* FLAGS_HELP =
    "Flags of screen and step (what the game would know about this PC):\n"
    "  --launcher           as the launcher shows it, before the game starts\n"
    "  --restart            the game can restart itself to apply a change\n"
    "  --dlss, --fsr        DLSS / FSR 3.1 runs on this PC\n"
    "  --subtitle-text      subtitle text exists for the chosen language\n"
    "  --pt, --en           language of the texts (default: the settings' own language)\n"
    "  --tab ID             screen only: just that tab (game, audio, video, graphics,\n"
    "                       controls, lumenfall)\n";

} // namespace

// An empty tabId prints every tab, separated by blank lines. The id is checked by ScreenCommand,
// and an unknown id here simply yields empty text.
std::string ScreenText(const settings::Values& values, const opt::Context& context, const std::string& tabId) {
    std::string text;
    for (size_t t = 0; t < opt::TAB_COUNT; ++t) {
        const opt::Tab& tab = opt::Tabs()[t];
        if (!tabId.empty() && tabId != tab.id) continue;
        if (!text.empty()) text += "\n";
        text += std::string("== ") + (context.pt ? tab.name.pt : tab.name.en) + " (" + tab.id + ") ==\n";
        for (opt::Item item : tab.items) {
            // The screen places the items of no tab itself: the lighting preset
            // opens the lighting section, the keys header the bindings.
            if (item == opt::BindingItem(settings::Action::MoveForward)) AppendItem(text, opt::Item::HeaderKeys, values, context);
            AppendItem(text, item, values, context);
            if (item == opt::Item::HeaderLighting) AppendItem(text, opt::Item::Lighting, values, context);
        }
    }
    return text;
}

const char* ScreenFlagsHelp() {
    return FLAGS_HELP;
}

int ScreenCommand(const std::vector<std::string>& args, const ReadValuesFn& read, std::ostream& out,
                  std::ostream& err) {
    Flags flags;
    std::vector<std::string> words;
    std::string error;
    // words[0] is read only when no flag error was reported, which means a leftover word caused
    // the failure. Exit status 2 marks a usage error.
    if (!ReadFlags(args, true, flags, words, error) || !words.empty()) {
        err << "velkor-settings: screen: " << (error.empty() ? "unexpected argument " + words[0] : error) << "\n";
        return 2;
    }
    bool known = !flags.tabGiven;
    // The loop runs only when --tab was given; otherwise `known` starts out true.
    for (size_t t = 0; t < opt::TAB_COUNT && !known; ++t) known = flags.tab == opt::Tabs()[t].id;
    if (!known) {
        err << "velkor-settings: screen: unknown tab \"" << flags.tab << "\" (tabs: " << TabIds() << ")\n";
        return 2;
    }
    settings::Values values;
    // `read` has already reported why it failed; 1 marks a problem, not a usage error.
    if (!read(values)) return 1;
    // Without --pt or --en, the language follows the settings file.
    if (!flags.languageChosen) flags.context.pt = opt::Portuguese(values);
    out << ScreenText(values, flags.context, flags.tab);
    return 0;
}

int StepCommand(const std::vector<std::string>& args, const ReadValuesFn& read, const WriteValuesFn& write,
                std::ostream& out, std::ostream& err) {
    Flags flags;
    std::vector<std::string> words;
    std::string error;
    if (!ReadFlags(args, false, flags, words, error)) {
        err << "velkor-settings: step: " << error << "\n";
        return 2;
    }
    // "1" is accepted as well as "+1", and every direction other than "-1" steps forward.
    if (words.size() != 2 || (words[1] != "+1" && words[1] != "1" && words[1] != "-1")) {
        err << "velkor-settings: step: expected ITEM and +1 or -1 (for example: step video.window +1)\n";
        return 2;
    }
    opt::Item item = opt::Item::Master;
    if (!opt::ItemByKey(words[0], item)) {
        err << "velkor-settings: step: unknown option \"" << words[0]
            << "\" (the keys are shown by velkor-settings screen)\n";
        return 2;
    }
    settings::Values values;
    if (!read(values)) return 1;
    if (!flags.languageChosen) flags.context.pt = opt::Portuguese(values);
    const settings::Values before = values;
    // `item` is used here only after ItemByKey succeeded; a failed lookup has already returned.
    if (!opt::Change(item, values, words[1] == "-1" ? -1 : +1, flags.context)) {
        err << "velkor-settings: step: " << words[0]
            << " is not stepped on the settings screen (bindings: velkor-settings set KEY=VALUE)\n";
        return 1;
    }
    // Writing is skipped when the step left the values unchanged. The resulting value is printed
    // either way.
    if (values != before && !write(values)) return 1;
    out << opt::Label(item, flags.context.pt) << ": " << opt::Value(item, values, flags.context) << "\n";
    return 0;
}

} // namespace settings_tool
