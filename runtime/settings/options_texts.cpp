// The texts of the options model: labels, value texts and help lines, each in
// English and Brazilian Portuguese.
#include <cstdint>

#include "runtime/settings/hd_remaster.h"
#include "runtime/settings/options.h"

namespace settings::options {

namespace {

// Returns the Portuguese text when pt is set and the English one otherwise. The pointer is handed
// back as stored, so a Text holding null pointers yields null, which a std::string cannot be built
// from.
const char* Pick(const Text& text, bool pt) {
    return pt ? text.pt : text.en;
}

// The enum's underlying number. Label uses it to index LABELS and to test whether an item lies
// below Item::Bind0.
int Index(Item item) {
    return static_cast<int>(item);
}

// Labels of items 0-58, in item order.
const Text LABELS[] = {
    {"MASTER VOLUME", "VOLUME GERAL"},
    {"MUSIC", "MÚSICA"},
    {"EFFECTS", "EFEITOS"},
    {"VOICES", "VOZES"},
    {"DISPLAY MODE", "MODO DE TELA"},
    {"RESOLUTION", "RESOLUÇÃO"},
    {"FPS LIMIT", "LIMITE DE FPS"},
    {"V-SYNC", "V-SYNC"},
    {"ANTI-ALIASING", "ANTI-ALIASING"},
    {"OVERLAY (F1)", "OVERLAY (F1)"},
    {"ASPECT RATIO", "PROPORÇÃO"},
    {"HUD AT 16:9", "HUD EM 16:9"},
    {"DLSS / FSR", "DLSS / FSR"},
    {"UPSCALER MODE", "MODO DO UPSCALER"},
    {"SHARPNESS (FSR)", "NITIDEZ (FSR)"},
    {"MOTION BLUR", "MOTION BLUR"},
    {"DEPTH OF FIELD", "PROFUNDIDADE DE CAMPO"},
    {"ANISOTROPIC FILTERING", "FILTRO ANISOTRÓPICO"},
    {"SHADOW SOFTNESS", "SUAVIDADE DAS SOMBRAS"},
    {"SHADER COMPILATION", "COMPILAÇÃO DE SHADERS"},
    {"HD AI REMASTER", "HD AI REMASTER"},
    {"LANGUAGE", "IDIOMA"},
    {"MOJO COLORS", "CORES DO MOJO"},
    {"CO-OP", "COOPERATIVO"},
    {"INVERT AXIS", "INVERTER EIXO"},
    {"AUTOSAVE", "SALVAMENTO AUTOMÁTICO"},
    {"SKIP CUTSCENES", "PULAR CENAS"},
    {"STORAGE", "ARMAZENAMENTO"},
    {"SUBTITLES", "LEGENDAS"},
    {"SUBTITLE SIZE", "TAMANHO DA LEGENDA"},
    {"SUBTITLE BACKGROUND", "FUNDO DA LEGENDA"},
    {"FREE CAMERA (EXPERIMENTAL)", "CÂMERA LIVRE (EXPERIMENTAL)"},
    {"CAMERA SENSITIVITY", "SENSIBILIDADE DA CÂMERA"},
    {"INVERT CAMERA Y", "INVERTER EIXO Y"},
    {"CAMERA DISTANCE", "DISTÂNCIA DA CÂMERA"},
    {"AMBIENT OCCLUSION (SSAO)", "OCLUSÃO DE AMBIENTE (SSAO)"},
    {"INDIRECT LIGHT (SSGI)", "LUZ INDIRETA (SSGI)"},
    {"INDIRECT LIGHT INTENSITY", "INTENSIDADE DA LUZ INDIRETA"},
    {"CONTACT SHADOWS", "SOMBRAS DE CONTATO"},
    {"SOFT SHADOWS", "SOMBRAS SUAVES"},
    {"LIGHTING", "ILUMINAÇÃO"},
    {"BUTTON ICONS", "ÍCONES DOS BOTÕES"},
    {"MOUSE CAMERA", "CÂMERA PELO MOUSE"},
    {"MOUSE SENSITIVITY", "SENSIBILIDADE DO MOUSE"},
    {"INVERT MOUSE Y", "INVERTER Y DO MOUSE"},
    {"WALK SPEED", "VELOCIDADE AO ANDAR"},
    {"MOUSE IN MENUS", "MOUSE NOS MENUS"},
    {"PLAYER 1", "JOGADOR 1"},
    {"PLAYER 2", "JOGADOR 2"},
    {"DEVELOPER CONSOLE", "CONSOLE DE DESENVOLVEDOR"},
    {"GAME FOLDER", "PASTA DO JOGO"},
    {"MODS", "MODS"},
    {"SAVES AND OPTIONS", "SAVES E OPÇÕES"},
    {"EXTRA DATA", "DADOS EXTRAS"},
    {"SUBTITLES", "LEGENDAS"},
    {"THIRD-PERSON CAMERA", "CÂMERA EM TERCEIRA PESSOA"},
    {"LIGHTING (REMASTER)", "ILUMINAÇÃO (REMASTER)"},
    {"DEVELOPER", "DESENVOLVEDOR"},
    {"KEYBOARD AND MOUSE", "TECLADO E MOUSE"},
};
// LABELS is indexed directly by item number, so its order must match the Item enum up to Bind0.
// Adding, removing or moving an item before Bind0 without the matching label stops the build here
// rather than shifting every later label by one.
static_assert(sizeof(LABELS) / sizeof(LABELS[0]) == static_cast<size_t>(Item::Bind0), "one label per item 0-58");

const Text ON = {"ON", "LIGADO"};
const Text OFF = {"OFF", "DESLIGADO"};

// Timing notes: the second line of one-line descriptions.
const Text NOW = {"Applies when the game starts.", "Vale ao abrir o jogo."};
// Used by Live for changes the running game takes at once.
const Text LIVE = {"Applies right away.", "Vale na hora."};
// Used by Restart inside the game when it can restart itself after asking.
const Text RESTART_ASKS = {"The game restarts to apply it (it asks first).",
                           "O jogo reinicia para aplicar (pergunta antes)."};
// Used by Restart inside the game when it cannot restart itself, so the change waits for the next
// start.
const Text RESTART_LATER = {"Applies when the game restarts.", "Vale ao reiniciar o jogo."};

const char* Live(const Context& context) {
    // In the launcher nothing is running yet, so even a live setting only takes effect once the
    // game starts.
    return Pick(context.launcher ? NOW : LIVE, context.pt);
}

const char* Restart(const Context& context) {
    // The launcher case comes first: a restart note makes no sense before the game has started.
    if (context.launcher) return Pick(NOW, context.pt);
    // canRestart only matters inside the game. For example, launcher=false and canRestart=true
    // gives "The game restarts to apply it (it asks first).".
    return Pick(context.canRestart ? RESTART_ASKS : RESTART_LATER, context.pt);
}

// Help of the items whose two lines never change (line 1 may be empty or, for
// LIVE_SECOND, the live timing note).
struct FixedHelp {
    Item item;
    Text first;
    // When second.en is null, Help writes Live(context) in its place. Any other text, even an
    // empty one, is shown as written.
    Text second;
};

// Only the en pointer is tested, in Help. This entry must never reach Pick, which would return
// null.
const Text LIVE_SECOND = {nullptr, nullptr};
// A shared second line for the percent items whose neutral value is 100%.
const Text DEFAULT_100 = {"100% = default.", "100% = padrão."};
// The shared second line of the two blur strengths.
const Text BLUR_SECOND = {"0% turns it off, 100% = original.", "0% desliga, 100% = original."};

// Help searches this table in order, and only for items its own switch has not already answered.
// The first entry with a matching item wins. An item with no entry gets an empty pair of lines.
const FixedHelp FIXED_HELP[] = {
    {Item::Master, {"Volume of everything the game plays.", "Volume de tudo o que o jogo toca."}, LIVE_SECOND},
    {Item::Music, {"Volume of the music.", "Volume da música."}, LIVE_SECOND},
    {Item::Effects, {"Volume of the sound effects and ambience.", "Volume dos efeitos e do som ambiente."}, LIVE_SECOND},
    {Item::Voice, {"Volume of the dialogue.", "Volume das vozes."}, LIVE_SECOND},
    {Item::Window,
     {"Window, borderless (a window the size of the monitor)", "Janela, sem bordas (uma janela do tamanho do monitor)"},
     {"or exclusive fullscreen. Alt+Enter also switches.", "ou tela cheia exclusiva. Alt+Enter também alterna."}},
    {Item::Resolution,
     {"Internal resolution. With DLSS/FSR on, it is", "Resolução interna. Com DLSS/FSR ligado, é a"},
     {"the upscaler's output resolution.", "resolução de saída do upscaler."}},
    {Item::FpsLimit,
     {"30 is the original. The game speed does not change.", "30 é o original. A velocidade do jogo não muda."},
     {"With V-Sync on, also limited by the monitor.", "Com V-Sync ligado, também limitado pelo monitor."}},
    {Item::VSync,
     {"Waits for the monitor's refresh: no tearing.", "Espera a atualização do monitor: sem tearing."},
     {"Off by default.", "Desligado por padrão."}},
    {Item::AntiAliasing,
     {"FXAA/SMAA smooth the edges of the final image.", "FXAA/SMAA suavizam as bordas na imagem final."},
     {"With DLSS/FSR on it can stay off.", "Com DLSS/FSR ligado pode ficar desligado."}},
    {Item::Aspect,
     {"Wider screens see more to the sides (21:9, 32:9);", "Telas mais largas veem mais dos lados (21:9, 32:9);"},
     {"AUTO uses the monitor's; 16:10 sees more above.", "AUTO usa a do monitor; 16:10 vê mais em cima."}},
    {Item::Hud16x9,
     {"On: HUD and menus in the middle 16:9 area.", "Ligado: HUD e menus na área 16:9 do meio."},
     {"Off: the HUD corners go to the screen's edges.", "Desligado: os cantos do HUD vão às bordas da tela."}},
    {Item::Overlay,
     {"Performance overlay: FPS, frame time and graph.", "Overlay de desempenho: FPS, frame time e gráfico."},
     {"F1 switches it at any time.", "O F1 alterna a qualquer momento."}},
    {Item::UpscalerQuality,
     {"Native = DLAA / FSR Native AA. The others", "Nativo = DLAA / FSR Native AA. Os outros"},
     {"draw the scene smaller and upscale it.", "desenham a cena menor e reescalam."}},
    {Item::Sharpness,
     {"FSR 3.1 sharpening (RCAS) after upscaling.", "Nitidez do FSR 3.1 (RCAS) após o upscaling."},
     {"DLSS 4 does not use it.", "O DLSS 4 não usa este ajuste."}},
    {Item::MotionBlur, {"Strength of the game's motion blur.", "Intensidade do motion blur do jogo."}, BLUR_SECOND},
    {Item::DepthOfField,
     {"Distance blur of the game's scenes.", "Desfoque de distância das cenas do jogo."}, BLUR_SECOND},
    {Item::Anisotropy,
     {"Sharpness of textures seen at an angle", "Nitidez das texturas vistas de lado"},
     {"(ground, walls, paths in the distance).", "(chão, paredes, caminhos ao longe)."}},
    {Item::ShadowSoftness,
     {"Radius of the filter on the shadows' edges.", "Raio do filtro da borda das sombras."},
     {"0% = hard edge, 100% = original.", "0% = borda dura, 100% = original."}},
    {Item::MojoColors,
     {"PS2: large one light blue, extra large purple.", "PS2: grande azul bem claro, extra grande roxo."},
     {"Xbox 360: all blue (the original).", "Xbox 360: todos azuis (o original)."}},
    {Item::CoopMode,
     {"LEAPFROG: take turns jumping through the challenges.", "PULA-SELA: vocês se revezam pulando pelos desafios."},
     {"PIGGYBACK: ride in your partner's backpack.", "CAVALINHO: fique na mochila do seu parceiro."}},
    {Item::InvertAxis,
     {"Inverts the camera's axis (the game's own option).", "Inverte o eixo da câmera (a opção do próprio jogo)."},
     LIVE_SECOND},
    {Item::Autosave,
     {"Saves the game in the slot chosen for it.", "Salva o jogo no slot escolhido para ele."},
     {"Off: the game does not save by itself.", "Desligado: o jogo não salva sozinho."}},
    {Item::SkipCutscenes,
     {"Hold B (ESC, SPACE, ENTER) during a cutscene or video", "Segure B (ESC, ESPAÇO, ENTER) numa cena ou vídeo"},
     {"to skip it; a prompt shows in the corner.", "para pulá-la; um aviso aparece no canto."}},
    {Item::Storage,
     {"Saves are kept on the PC, in the userdata folder.", "Os saves ficam no PC, na pasta userdata."},
     {"The Y button of the main menu picks it.", "O botão Y do menu principal o escolhe."}},
    {Item::SubtitleSize, {"Size of the subtitle letters.", "Tamanho das letras da legenda."}, DEFAULT_100},
    {Item::SubtitleBackground,
     {"Opacity of the box behind the text.", "Opacidade da caixa atrás do texto."},
     {"0% = outline only.", "0% = só o contorno."}},
    {Item::FreeCamera,
     {"Third-person orbit camera: right stick / mouse,", "Câmera orbital em terceira pessoa: analógico"},
     {"R3 recenters. Cutscenes keep the game's camera.", "direito / mouse, R3 recentra. Cenas: a do jogo."}},
    {Item::CameraSensitivity, {"Turn speed of the free camera.", "Velocidade de giro da câmera livre."}, DEFAULT_100},
    {Item::CameraInvertY,
     {"Up on the stick / mouse looks down.", "Para cima no analógico / mouse olha para baixo."},
     {"Free camera only.", "Só na câmera livre."}},
    {Item::CameraDistance,
     {"Distance from the camera to the character.", "Distância da câmera ao personagem."},
     {"Walls bring it closer by themselves.", "Paredes a aproximam sozinhas."}},
    {Item::DevConsole,
     {"The key left of 1 (or F10) opens a console:", "A tecla antes do 1 (ou F10) abre um console:"},
     {"unlock all, mojo, god, skin, level, lua... (help).", "unlock all, mojo, god, skin, level, lua... (help)."}},
    {Item::LightSsao,
     {"Darkens corners, contacts and creases of the scene.", "Escurece cantos, contatos e dobras da cena."},
     {"LOW: half resolution, HIGH: full. F8 toggles it all.", "BAIXA: meia resolução, ALTA: cheia. F8 liga/desliga."}},
    {Item::LightGi,
     {"Light bounced by nearby surfaces tints the scene", "A luz rebatida nas superfícies próximas tinge a"},
     {"with their colour (screen space, one bounce).", "cena com a cor delas (espaço de tela, um rebote)."}},
    {Item::LightGiIntensity, {"Strength of the indirect light.", "Intensidade da luz indireta."}, DEFAULT_100},
    {Item::LightContactShadows,
     {"Small shadows under characters, objects and", "Sombras pequenas sob personagens, objetos e"},
     {"ledges, where they meet the ground.", "beiradas, onde encostam no chão."}},
    {Item::LightSoftShadows,
     {"The game's shadows with a wider, smoother filter.", "As sombras do jogo com um filtro mais largo e suave."},
     {"SHADOW SOFTNESS (GRAPHICS) still sets the radius.", "A SUAVIDADE DAS SOMBRAS (GRÁFICOS) ajusta o raio."}},
    {Item::Player1,
     {"Controller of player 1 (with the keyboard and mouse).", "Controle do jogador 1 (junto com teclado e mouse)."},
     {"AUTO: the one that pressed START on the title screen.", "AUTO: o que apertou START na tela título."}},
    {Item::Player2,
     {"Controller of player 2: B joins the game, Y leaves", "Controle do jogador 2: B entra no jogo, Y desce"},
     {"the backpack. A single controller is always player 1.", "da mochila. Com um controle só, ele é o jogador 1."}},
    {Item::Prompts,
     {"Icons in menus and hints: the last device used,", "Ícones nos menus e dicas: o último aparelho usado,"},
     {"or always Xbox / PlayStation / keyboard.", "ou sempre Xbox / PlayStation / teclado."}},
    {Item::MouseCamera,
     {"The mouse turns the camera in gameplay", "O mouse gira a câmera na gameplay"},
     {"(the cursor is hidden and kept in the window).", "(o cursor fica escondido e preso na janela)."}},
    {Item::MouseSensitivity,
     {"Mouse movement -> camera speed.", "Movimento do mouse -> velocidade da câmera."}, DEFAULT_100},
    {Item::MouseInvertY,
     {"Mouse / camera keys: up looks down.", "Mouse / teclas da câmera: para cima olha para baixo."},
     {"", ""}},
    {Item::WalkSpeed,
     {"How far the stick goes while WALK is held", "Quanto o analógico vai com ANDAR DEVAGAR apertado"},
     {"(Velkor walks instead of running).", "(o Velkor anda em vez de correr)."}},
    {Item::MouseMenus,
     {"Pointing at an item selects it, click accepts,", "Apontar um item seleciona, clique confirma,"},
     {"right button goes back, the wheel scrolls.", "botão direito volta, a roda rola."}},
};

std::string OnOff(bool on, bool pt) {
    // A std::string copy, so callers can return it where Value and Help build strings.
    return Pick(on ? ON : OFF, pt);
}

// Picks the n-th text of a list; a value outside the list shows the first.
template <size_t N>
std::string Choice(const Text (&texts)[N], int index, bool pt) {
    // Any value outside the list, such as an overlay mode of 7 in a four-entry list, shows entry
    // 0. In most lists that entry is OFF or the default.
    if (index < 0 || index >= static_cast<int>(N)) index = 0;
    // The index is now within 0..N-1.
    return Pick(texts[index], pt);
}

std::string PlayerDevice(const std::string& device, bool pt) {
    // Only the exact id "auto" is matched. Its text is the same in both languages.
    if (device == "auto") return "AUTO";
    // compare(0, 4, ...) also works on ids shorter than four bytes; they simply do not match.
    // Everything after "xbox" is kept as it is, so "xbox1" becomes "CONTROLLER 1 (XINPUT)".
    if (device.compare(0, 4, "xbox") == 0)
        return std::string(pt ? "CONTROLE " : "CONTROLLER ") + device.substr(4) + " (XINPUT)";
    // "playstation2" -> "PLAYSTATION 2": the text from its 12th character on.
    return "PLAYSTATION " + (device.size() > 11 ? device.substr(11) : std::string());
}

// Joins the names of every key bound to the action, in slot order, with " / ". A key code of 0
// marks an empty slot and is skipped, so slots {a, 0, b} give "A / B" in KeyName's spelling.
std::string BoundKeys(const settings::Controls& controls, settings::Action action, bool pt) {
    std::string text;
    for (uint16_t key : controls.keys[static_cast<size_t>(action)]) {
        if (key == 0) continue;
        // The separator goes only between names, never before the first one.
        if (!text.empty()) text += " / ";
        text += settings::KeyName(key);
    }
    // When all slots are zero, the word for "none" is shown instead of an empty value.
    return text.empty() ? std::string(pt ? "NENHUMA" : "NONE") : text;
}

// The second help line of the upscaler item. It finishes the first line's sentence, which ends in
// "no" or "sem", and tells whether DLSS can run on this machine.
std::string UpscalerHelpSecond(bool dlss, bool pt) {
    if (pt) return dlss ? "frame generation. DLSS: só NVIDIA RTX." : "frame generation. DLSS (requer NVIDIA RTX): não aqui.";
    return dlss ? "frame generation. DLSS: NVIDIA RTX only." : "frame generation. DLSS (requires NVIDIA RTX): not here.";
}

} // namespace

// Labels come from LABELS for items below Bind0 and from the action's own label for key bindings.
// Any other item gets an empty string.
std::string Label(Item item, bool pt) {
    int index = Index(item);
    // The lower bound also guards against a negative number cast into Item.
    if (index >= 0 && index < Index(Item::Bind0)) return Pick(LABELS[index], pt);
    if (IsBinding(item)) return settings::ActionLabel(ActionOf(item), pt);
    return std::string();
}

// Builds the text shown beside an item's label. Percent items are answered first as "N%". The rest
// go through the switch; binding items and anything unmatched are handled under default.
std::string Value(Item item, const settings::Values& values, const Context& context) {
    const bool pt = context.pt;
    // Percent only hands out a pointer to the field; nothing is written through it.
    if (const int* field = Percent(item, const_cast<settings::Values&>(values), nullptr, nullptr, nullptr))
        return std::to_string(*field) + "%";
    // Reached only by items that Percent does not report as a percentage.
    switch (item) {
    case Item::Window: {
        static const Text texts[] = {{"WINDOWED", "JANELA"}, {"BORDERLESS", "SEM BORDAS"}, {"FULLSCREEN", "TELA CHEIA"}};
        // Goes through Choice, so an out-of-range window mode shows "WINDOWED".
        return Choice(texts, static_cast<int>(values.window), pt);
    }
    // The name of the resolution found for this aspect and height, taken as it is in every
    // language.
    case Item::Resolution: return settings::ResolutionOf(values.aspect, values.renderHeight).name;
    case Item::FpsLimit:
        // 0 means no cap. Every other value is shown as a number, and 30 gets the original tag: 30
        // shows "30 (ORIGINAL)", 60 shows "60".
        if (values.fpsLimit == 0) return pt ? "SEM LIMITE" : "UNLIMITED";
        return std::to_string(values.fpsLimit) + (values.fpsLimit == 30 ? " (ORIGINAL)" : "");
    case Item::VSync: return OnOff(values.vsync, pt);
    case Item::Hud16x9: return OnOff(values.hud16x9, pt);
    case Item::InvertAxis: return OnOff(values.invertAxis, pt);
    case Item::Autosave: return OnOff(values.autosave, pt);
    case Item::SkipCutscenes: return OnOff(values.skipCutscenes, pt);
    case Item::FreeCamera: return OnOff(values.freeCamera, pt);
    case Item::CameraInvertY: return OnOff(values.cameraInvertY, pt);
    case Item::LightGi: return OnOff(values.gi, pt);
    case Item::LightContactShadows: return OnOff(values.contactShadows, pt);
    case Item::LightSoftShadows: return OnOff(values.softShadows, pt);
    case Item::MouseCamera: return OnOff(values.controls.mouseCamera, pt);
    case Item::MouseInvertY: return OnOff(values.controls.invertY, pt);
    case Item::MouseMenus: return OnOff(values.controls.mouseMenus, pt);
    case Item::DevConsole: return OnOff(values.devConsole, pt);
    case Item::AntiAliasing: {
        static const Text texts[] = {OFF, {"FXAA", "FXAA"}, {"SMAA", "SMAA"}};
        return Choice(texts, static_cast<int>(values.antiAliasing), pt);
    }
    case Item::Overlay: {
        static const Text texts[] = {
            OFF, {"FPS ONLY", "SÓ FPS"}, {"FPS + FRAME TIME", "FPS + FRAME TIME"}, {"FULL", "COMPLETO"}};
        return Choice(texts, static_cast<int>(values.overlay), pt);
    }
    case Item::Aspect:
        // For AUTO, the aspect actually in use is shown in brackets, as found by EffectiveAspect
        // for Aspect::Auto.
        if (values.aspect == settings::Aspect::Auto)
            return std::string("AUTO (") + settings::AspectName(settings::EffectiveAspect(settings::Aspect::Auto)) + ")";
        // Only 16:9 is tagged as the original.
        return std::string(settings::AspectName(values.aspect)) +
               (values.aspect == settings::Aspect::R16_9 ? " (ORIGINAL)" : "");
    case Item::Upscaler:
        switch (values.upscaler) {
        case settings::Upscaler::Dlss:
            // The choice is still shown when this PC cannot run it, with the reason added. Help
            // then explains what the game uses instead.
            return std::string("DLSS") + (context.dlss ? "" : pt ? " (REQUER NVIDIA RTX)" : " (REQUIRES NVIDIA RTX)");
        case settings::Upscaler::Fsr:
            return std::string("FSR 3.1") + (context.fsr ? "" : pt ? " (PLACA SEM SUPORTE)" : " (UNSUPPORTED GPU)");
        // Any other upscaler value, including none, shows as OFF.
        default: return OnOff(false, pt);
        }
    case Item::UpscalerQuality: {
        static const Text texts[] = {{"NATIVE (DLAA)", "NATIVO (DLAA)"},
                                     {"QUALITY", "QUALIDADE"},
                                     {"BALANCED", "EQUILIBRADO"},
                                     {"PERFORMANCE", "DESEMPENHO"},
                                     {"ULTRA PERFORMANCE", "ULTRA DESEMPENHO"}};
        const int quality = static_cast<int>(values.upscalerQuality);
        // Out-of-range values count as native here because Choice would also show entry 0 for
        // them. This keeps the FSR wording the same for both.
        const bool native = quality == 0 || quality >= static_cast<int>(sizeof(texts) / sizeof(texts[0]));
        // FSR's native mode is not DLAA, so it gets its own wording. For example, quality 0 with
        // FSR shows "NATIVE (AA)", and with DLSS shows "NATIVE (DLAA)".
        if (native && values.upscaler == settings::Upscaler::Fsr) return pt ? "NATIVO (AA)" : "NATIVE (AA)";
        return Choice(texts, quality, pt);
    }
    case Item::Anisotropy:
        // Values 0 and 1 both mean no anisotropic filtering. Other values show as a multiplier,
        // for example 16 shows "16X".
        if (values.anisotropy < 2) return OnOff(false, pt);
        return std::to_string(values.anisotropy) + "X";
    case Item::ShaderCompilation: {
        static const Text texts[] = {
            {"ASYNCHRONOUS", "ASSÍNCRONA"}, {"SYNCHRONOUS", "SINCRONIZADA"}, {"AGGRESSIVE", "AGRESSIVA"}};
        return Choice(texts, static_cast<int>(values.shaderCompilation), pt);
    }
    case Item::HdRemaster:
        // Without the remaster files the on/off value means nothing, so the item shows that it is
        // unavailable.
        if (settings::HdRemasterAvailable()) return OnOff(values.hdRemaster, pt);
        return pt ? "INDISPONÍVEL" : "UNAVAILABLE";
    // The language's own name, not translated.
    case Item::Language: return settings::LanguageById(values.language).name;
    case Item::MojoColors: return values.ps2MojoColors ? "PS2" : "XBOX 360";
    case Item::CoopMode:
        return values.coopLeapfrog ? (pt ? "PULA-SELA" : "LEAPFROG") : (pt ? "CAVALINHO" : "PIGGYBACK");
    // One fixed text in every language.
    case Item::Storage: return "HARD DRIVE";
    case Item::Subtitles:
        // Subtitles are on, but no subtitle text is present for the current case. Help explains
        // the same case.
        if (values.subtitles && !context.haveSubtitles) return pt ? "LIGADO (SEM TEXTO)" : "ON (NO TEXT)";
        return OnOff(values.subtitles, pt);
    case Item::LightSsao: {
        static const Text texts[] = {OFF, {"LOW", "BAIXA"}, {"HIGH", "ALTA"}};
        return Choice(texts, static_cast<int>(values.ssao), pt);
    }
    case Item::Lighting: {
        static const Text texts[] = {{"ORIGINAL", "ORIGINAL"}, {"REMASTER", "REMASTER"}, {"CUSTOM", "PERSONALIZADO"}};
        // The preset comes from the lighting values taken together, so CUSTOM appears whenever
        // they match neither preset.
        return Choice(texts, static_cast<int>(LightingPresetOf(values)), pt);
    }
    case Item::Prompts: {
        static const Text texts[] = {
            {"AUTOMATIC", "AUTOMÁTICO"}, {"XBOX", "XBOX"}, {"PLAYSTATION", "PLAYSTATION"}, {"KEYBOARD", "TECLADO"}};
        return Choice(texts, static_cast<int>(values.controls.prompts), pt);
    }
    case Item::Player1: return PlayerDevice(values.controls.players[0], pt);
    case Item::Player2: return PlayerDevice(values.controls.players[1], pt);
    default:
        // Binding items show their keys. Folders and headings show no value.
        if (IsBinding(item)) return BoundKeys(values.controls, ActionOf(item), pt);
        return std::string();  // folders and headers
    }
}

// Returns the two help lines of an item. Items whose help depends on the values or on this machine
// are built in the switch. All others come from FIXED_HELP. An item found in neither gets two
// empty strings.
std::pair<std::string, std::string> Help(Item item, const settings::Values& values, const Context& context) {
    const bool pt = context.pt;
    switch (item) {
    case Item::Upscaler:
        // The checks for a missing device come before the general text. This way a choice the PC
        // cannot run explains what runs instead.
        if (values.upscaler == settings::Upscaler::Dlss && !context.dlss) {
            if (pt) return {"O DLSS precisa de uma placa NVIDIA RTX (com o DLSS instalado):", "este PC joga com FSR ou sem upscaler."};
            return {"DLSS needs an NVIDIA RTX card (with DLSS installed):", "this PC plays with FSR or without an upscaler."};
        }
        if (values.upscaler == settings::Upscaler::Fsr && !context.fsr) {
            if (pt) return {"Esta placa ou driver não roda o FSR 3.1:", "o jogo roda sem upscaler."};
            return {"This GPU or driver can't run FSR 3.1:", "the game plays without an upscaler."};
        }
        // This first line ends in "no"/"sem" and UpscalerHelpSecond begins with "frame
        // generation", so together the two lines read as one sentence.
        return {pt ? "AA temporal + upscaling da cena 3D, sem" : "Temporal AA + upscaling of the 3D scene, no",
                UpscalerHelpSecond(context.dlss, pt)};
    case Item::ShaderCompilation:
        switch (values.shaderCompilation) {
        case settings::ShaderCompilation::Sync:
            if (pt) return {"Compila cada efeito novo quando ele aparece", "(engasgos curtos). Use se a ASSÍNCRONA falhar."};
            return {"Compiles each new effect when it first shows up", "(short hitches). Use it if ASYNCHRONOUS fails."};
        case settings::ShaderCompilation::Aggressive:
            if (pt) return {"Em segundo plano, e pula por alguns quadros", "o que pode esperar (efeitos podem aparecer depois)."};
            return {"In the background, and skips for a few frames", "what can wait (effects may show up late)."};
        // The asynchronous mode, and any other value, falls here. Only this mode adds a timing
        // note, taken from Live.
        default:
            if (pt) return {"Compila shaders e efeitos novos em segundo plano:", std::string("sem engasgos. ") + Live(context)};
            return {"Compiles new shaders and effects in the background:", std::string("no hitches. ") + Live(context)};
        }
    case Item::HdRemaster:
        // The same check as in Value, so the help says which files are missing.
        if (!settings::HdRemasterAvailable()) {
            if (pt) return {"Os arquivos do remaster não estão neste PC", "(data\\remaster_full ao lado do jogo)."};
            return {"The remaster files are not on this PC", "(data\\remaster_full next to the game)."};
        }
        // Only the first line depends on whether the remaster covers the whole game or level 1.
        // Both take effect on restart.
        if (settings::HdRemasterWholeGame())
            return {pt ? "Texturas e modelos remasterizados por IA (jogo todo)."
                       : "AI-remastered textures and models (whole game).",
                    Restart(context)};
        return {pt ? "Texturas e modelos remasterizados por IA (fase 1)." : "AI-remastered textures and models (level 1).",
                Restart(context)};
    case Item::Language: {
        const settings::Language& language = settings::LanguageById(values.language);
        // help holds English at index 0 and Portuguese at index 1.
        const char* own = language.help[pt ? 1 : 0];
        // A null or empty help text from the language falls back to the generic line below.
        if (own != nullptr && *own != '\0') return {own, Restart(context)};
        return {pt ? "Idioma dos textos e das vozes." : "Language of the texts and the voices.", Restart(context)};
    }
    case Item::Subtitles:
        // The same condition Value marks with "(NO TEXT)".
        if (values.subtitles && !context.haveSubtitles) {
            if (pt) return {"Sem legendas para este idioma neste PC", "(data\\subtitles, README \"Legendas\")."};
            return {"No subtitles for this language on this PC", "(data\\subtitles, README \"Subtitles\")."};
        }
        if (pt) return {"Legendas nas cenas e falas (transcritas", "das vozes), no idioma dos textos."};
        return {"Subtitles in cutscenes and dialogue (transcribed", "from the voices), in the language of the texts."};
    case Item::Lighting:
        // Each preset's help describes what choosing it means. For ORIGINAL, the second line tells
        // what REMASTER would add.
        switch (LightingPresetOf(values)) {
        case LightingPreset::Original:
            if (pt) return {"A iluminação original do jogo.", "REMASTER: SSAO, luz indireta, sombras de contato e suaves."};
            return {"The game's original lighting.", "REMASTER: SSAO, indirect light, contact and soft shadows."};
        case LightingPreset::Remaster:
            if (pt) return {"Oclusão de ambiente, luz indireta, sombras de", "contato e suaves (cada uma no AVANÇADO). F8 alterna."};
            return {"Ambient occlusion, indirect light, contact and", "soft shadows (each one in ADVANCED). F8 toggles."};
        default:
            if (pt) return {"Uma mistura das opções de iluminação, ajustadas em", "AVANÇADO > LUMENFALL."};
            return {"A mix of the lighting options, set one by one in", "ADVANCED > LUMENFALL."};
        }
    default: break;
    }
    for (const FixedHelp& help : FIXED_HELP) {
        if (help.item != item) continue;
        // The null marker is replaced by the live timing note. An entry such as the one for
        // MouseInvertY, which has "" as its second line, stays empty.
        std::string second = help.second.en == nullptr ? Live(context) : Pick(help.second, pt);
        return {Pick(help.first, pt), second};
    }
    // An item found in neither the switch nor the table, such as a header or a binding, has no
    // help.
    return {};
}

} // namespace settings::options
