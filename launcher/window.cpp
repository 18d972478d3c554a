// The installer window: set-up, frame loop and shutdown.
#include "launcher/window.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <link.h>

#include "imgui.h"
#include "imgui_impl_sdl3.h"
#include "imgui_impl_sdlrenderer3.h"
#include "launcher/gpu/dlss_probe.h"
#include "launcher/installer/installer.h"
#include "launcher/screen/screen.h"
#include "launcher/screen/screen_draw.h"
#include "launcher/screen_shots.h"
#include "launcher/screenshot.h"
#include "launcher/screen/ui_fonts.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/platform/platform.h"
#include "runtime/settings/menu_art/menu_art_fonts.h"

namespace ma = settings::menu_art;

SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
bool g_artLoaded = false;
bool g_haveFonts = false;
bool g_quit = false;
int g_backdropW = 0;
int g_backdropH = 0;
FrameCounters g_frameCounters;

namespace {

const char* const WINDOW_TITLE = "Velkor of the Ombrax: Lumenfall - Setup";
const char* const WINDOW_TITLE_PT = "Velkor of the Ombrax: Lumenfall - Instalação";
constexpr float DISPLAY_SHARE = 0.9f;  // of the usable area, at most
constexpr float DISPLAY_PROPORTION = 2.0f / 3.0f;  // of the usable area, at least (up to the content scale)
constexpr Uint32 MINIMISED_PAUSE_MS = 30;
// Behind the backdrop: an orange.
constexpr float CLEAR_COLOR[4] = {0.85f, 0.55f, 0.12f, 1.0f};
// Frames rendered before the single screenshot is taken.
constexpr int SCREENSHOT_FRAME = 4;

// Longest rest between two looks at the installer while nothing is drawn:
// worker results (script lines, copy progress, checks) and the unattended
// rules are seen at least this often.
constexpr Uint32 IDLE_WAIT_MS = 50;
// Turns built without resting after input, so that what the input changes
// is on screen at once even when it shows only a frame later.
constexpr int SETTLE_TURNS = 3;
// Frames are never built faster than the display refreshes, plus a margin so
// that a working vertical sync is never missed.
constexpr double FRAME_RATE_MARGIN = 1.05;
constexpr int FALLBACK_REFRESH_HZ = 60;
// Where the video driver cannot wait for input itself (SDL then looks every
// millisecond), the rest is taken in slices of this length with a look at the
// input between them.
constexpr Uint32 REST_SLICE_MS = 10;

bool g_minimisedForTests = false;

// The installer's own dialog shown over the window, null when none is; a
// close request met while it was shown; the window opened by start-up before
// the installer exists; the action to run after this frame.
WindowDialog* g_dialog = nullptr;
bool g_dialogClosed = false;
bool g_startupAllowed = false;
bool g_startupWindow = false;
void (*g_afterFrame)() = nullptr;
std::function<void()> g_dialogHook;
bool g_padInput = false;
// A stick counts as used past a third of its travel.
constexpr int STICK_USED = 11000;

// The frame loop's pace: when the last frame was built, the shortest time
// between two frames, what is on screen, and the turns still to run after
// input.
struct Pacing {
    Uint64 lastFrameNs = 0;
    Uint64 frameNs = 0;
    uint64_t shown = 0;
    bool anyShown = false;
    int settle = 0;
    bool driverWaits = false; // the video driver sleeps until input comes
};
Pacing g_pacing;

// The signal that asked the program to end (SIGINT, SIGTERM, SIGHUP), 0 while
// none has come. Set by the handler on whichever thread the signal reaches.
std::atomic<int> g_quitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

void OnQuitSignal(int signal) { g_quitSignal.store(signal, std::memory_order_relaxed); }

// One 64-bit summary of everything a frame draws: two frames with the same
// summary look the same.
struct FrameStamp {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    void Add(const void* data, size_t size) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (; size >= 8; bytes += 8, size -= 8) {
            uint64_t word;
            std::memcpy(&word, bytes, 8);
            Mix(word);
        }
        uint64_t tail = size;
        for (size_t i = 0; i < size; ++i) tail = (tail << 8) | bytes[i];
        Mix(tail);
    }
    template <class T> void AddValue(const T& value) { Add(&value, sizeof value); }
    void Mix(uint64_t word) {
        h ^= word * 0xC2B2AE3D27D4EB4Full;
        h = ((h << 31) | (h >> 33)) * 0x9E3779B97F4A7C15ull;
    }
};

uint64_t StampOf(const ImDrawData* data) {
    FrameStamp stamp;
    stamp.AddValue(data->DisplaySize);
    stamp.AddValue(data->FramebufferScale);
    for (const ImDrawList* list : data->CmdLists) {
        stamp.Add(list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        stamp.Add(list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            stamp.AddValue(cmd.ClipRect);
            stamp.AddValue(cmd.GetTexID());
            stamp.AddValue(cmd.VtxOffset);
            stamp.AddValue(cmd.IdxOffset);
            stamp.AddValue(cmd.ElemCount);
            stamp.AddValue(cmd.UserCallback);
        }
    }
    return stamp.h;
}

// Some texture of the frame still waits to be created, updated or destroyed
// by the renderer.
bool TexturesPending(const ImDrawData* data) {
    if (!data->Textures) return false;
    for (const ImTextureData* texture : *data->Textures) {
        if (texture->Status != ImTextureStatus_OK) return true;
    }
    return false;
}

// A single screenshot or a picture of the series is still to be taken.
bool PicturesDue(const std::filesystem::path& screenshot) { return !screenshot.empty() || !InstallerShotsDone(); }

// Rests until the next frame may be built.
void AwaitFrameSlot() {
    const Uint64 now = SDL_GetTicksNS();
    if (g_pacing.lastFrameNs != 0 && now - g_pacing.lastFrameNs < g_pacing.frameNs) {
        SDL_DelayPrecise(g_pacing.frameNs - (now - g_pacing.lastFrameNs));
    }
    g_pacing.lastFrameNs = SDL_GetTicksNS();
}

// SDL closes the graphics drivers (EGL, GL) it opened when it shuts down,
// moments before the process ends; what they keep for the life of the process
// would then look lost to a leak checker. Every library loaded at this point
// stays loaded instead.
void KeepLoadedLibraries() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) -> int {
            if (info->dlpi_name && *info->dlpi_name) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// The renderer to ask for: SDL's choice, except on the offscreen video driver,
// where its OpenGL renderer keeps memory for every frame presented and only
// the software renderer stays within bounds. A driver named through SDL's
// own hint is used as named.
const char* RendererName() {
    const char* video = SDL_GetCurrentVideoDriver();
    const char* named = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (video && std::strcmp(video, "offscreen") == 0 && !(named && *named)) return SDL_SOFTWARE_RENDERER;
    return nullptr;
}

bool Minimised() {
    return g_minimisedForTests || (SDL_GetWindowFlags(g_window) & SDL_WINDOW_MINIMIZED) != 0;
}

// The backdrop follows the window's pixel size: composed again only when that
// size changed, and the scaled art it needed is dropped right after.
bool UpdateBackdrop() {
    int w = 0, h = 0;
    if (!SDL_GetWindowSizeInPixels(g_window, &w, &h) || w <= 0 || h <= 0) return false;
    if (w == g_backdropW && h == g_backdropH) return false;
    ReleaseTexture(g_backdrop.view);
    const float s = std::min(static_cast<float>(w) / BASE_WIDTH, static_cast<float>(h) / BASE_HEIGHT);
    const std::vector<uint32_t> picture = ComposeBackdrop(w, h, s);
    ma::ClearCache();
    g_backdrop.view = MakeTexture(picture.data(), w, h);
    g_backdrop.w = w;
    g_backdrop.h = h;
    g_backdropW = w;
    g_backdropH = h;
    ++g_frameCounters.backdrops;
    return true;
}

// The single screenshot: the fourth rendered frame, or the first one after a
// running prerequisite check or a pending unattended start.
void SingleScreenshot(const std::filesystem::path& screenshot, int& frames) {
    if (screenshot.empty()) return;
    const bool unattendedPending =
        g_inst.autoStart && (g_inst.phase == Phase::Setup || g_inst.phase == Phase::Running);
    const bool waitForShot = frames == SCREENSHOT_FRAME - 1 && (g_inst.checking || unattendedPending);
    if (waitForShot) return;
    ++frames;
    if (frames == SCREENSHOT_FRAME) {
        const bool ok = SaveScreenshot(screenshot);
        Log("[launcher] screenshot %s: %s", screenshot.string().c_str(), ok ? "ok" : "failed");
        g_quit = true;
    }
}

// The pending shot of a screenshot series, after the single screenshot.
void SeriesScreenshot() {
    if (g_inst.pendingShot.empty()) return;
    const bool ok = SaveScreenshot(g_inst.pendingShot);
    Log("[setup] screenshot %s: %s", g_inst.pendingShot.u8string().c_str(), ok ? "ok" : "failed");
    g_inst.pendingShot.clear();
}

// Notes whether the player's input comes from a gamepad or from the keyboard
// and the mouse.
void NoteInputDevice(const SDL_Event& event) {
    switch (event.type) {
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        g_padInput = true;
        break;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        if (event.gaxis.value > STICK_USED || event.gaxis.value < -STICK_USED) g_padInput = true;
        break;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_MOUSE_MOTION:
        g_padInput = false;
        break;
    default:
        break;
    }
}

// Before the installer exists only the backdrop lies beneath the dialog.
void DrawStartupContents() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    g_view = ViewFor(display.x, display.y);
    if (g_backdrop.view) {
        ImGui::GetBackgroundDrawList()->AddImage(g_backdrop.Id(), ImVec2(0.0f, 0.0f), display, ImVec2(0.0f, 0.0f),
                                                 ImVec2(1.0f, 1.0f), IM_COL32_WHITE);
    }
}

// Opens the window for the questions of start-up: the system font only, no
// game art yet.
bool OpenStartupWindow() {
    if (OpenWindow(false) != 0) return false;
    g_haveFonts = false;
    BuildFonts();
    g_startupWindow = true;
    return true;
}

} // namespace

bool WindowDialogsAvailable() { return g_window != nullptr || g_startupAllowed; }

bool OpenWindowForDialogs() { return g_window || (g_startupAllowed && OpenStartupWindow()); }

void AllowStartupWindow(bool allow) { g_startupAllowed = allow; }

void RunAfterFrame(void (*action)()) { g_afterFrame = action; }

bool LastInputFromGamepad() { return g_padInput; }

void ResetWindowDialogsForTests() {
    g_dialog = nullptr;
    g_dialogClosed = false;
    g_startupAllowed = false;
    g_startupWindow = false;
    g_afterFrame = nullptr;
    g_padInput = false;
    g_dialogHook = nullptr;
}

void SetDialogHookForTests(std::function<void()> hook) { g_dialogHook = std::move(hook); }

const WindowDialog* ShownWindowDialog() { return g_dialog; }

bool RunWindowDialog(WindowDialog& dialog) {
    if (!OpenWindowForDialogs()) return false;
    WindowDialog* const outer = g_dialog;
    const Modal before = g_modal;
    g_dialog = &dialog;
    // The screen beneath takes no input while the dialog is shown.
    g_modal = Modal::Window;
    g_dialogClosed = false;
    int frames = 0;
    while (!dialog.Done()) {
        const FrameTurn turn = RunFrame({}, frames);
        if (turn == FrameTurn::Quit) {
            dialog.Cancel();
            break;
        }
        if (g_dialogHook && !dialog.Done()) {
            const std::function<void()> hook = std::move(g_dialogHook);
            g_dialogHook = nullptr;
            hook();
            continue;
        }
        if (turn == FrameTurn::Unchanged) {
            if (const Uint32 wait = IdleWaitMs({})) RestForInput(wait);
        }
    }
    g_dialog = outer;
    if (g_modal == Modal::Window) g_modal = outer ? Modal::Window : before;
    if (g_dialogClosed) {
        g_dialogClosed = false;
        SDL_Event quit{};
        quit.type = SDL_EVENT_QUIT;
        SDL_PushEvent(&quit);
    }
    return true;
}

float WindowScale(bool screenshot, int usableW, int usableH, float contentScale) {
    if (screenshot) return 1.0f;
    const float dpi = contentScale > 0.0f ? contentScale : 1.0f;
    const float fits = std::min(static_cast<float>(usableW) / BASE_WIDTH, static_cast<float>(usableH) / BASE_HEIGHT);
    // At least the content scale, and on a large display (4K at scale 1) a
    // window in proportion to it rather than a ninth of it; never more than
    // 0.9 of the usable area.
    return std::min(std::max(dpi, fits * DISPLAY_PROPORTION), fits * DISPLAY_SHARE);
}

int OpenWindow(bool screenshot) {
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        const std::string error = SDL_GetError();
        Log("[launcher] SDL_Init failed: %s", error.c_str());
        plat::ShowMessageBox("VelkorLauncher", error.c_str(), plat::MessageKind::Error, nullptr);
        return 1;
    }

    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    SDL_Rect usable = {0, 0, BASE_WIDTH, BASE_HEIGHT};
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(display, &bounds)) usable = bounds;
    const float dpi = SDL_GetDisplayContentScale(display);
    const float scale = WindowScale(screenshot, usable.w, usable.h, dpi);
    const int width = static_cast<int>(BASE_WIDTH * scale);
    const int height = static_cast<int>(BASE_HEIGHT * scale);

    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (screenshot) flags |= SDL_WINDOW_HIDDEN;
    g_window = SDL_CreateWindow(InstallerPt() ? WINDOW_TITLE_PT : WINDOW_TITLE, width, height, flags);
    if (g_window) g_renderer = SDL_CreateRenderer(g_window, RendererName());
    if (!g_window || !g_renderer) {
        Log("[launcher] no window: %s", SDL_GetError());
        plat::ShowMessageBox("VelkorLauncher", "Não foi possível abrir a janela (SDL).", plat::MessageKind::Error,
                             nullptr);
        return 1;
    }
    SDL_SetWindowMinimumSize(g_window, MIN_WIDTH, MIN_HEIGHT);
    SDL_SetRenderVSync(g_renderer, 1);
    // Vertical sync may be missing or without effect (software rendering,
    // virtual machines, the offscreen driver): the frame loop keeps its own
    // pace from the display's refresh rate.
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(g_window));
    const double refresh = mode && mode->refresh_rate > 0.0f ? mode->refresh_rate : FALLBACK_REFRESH_HZ;
    g_pacing = Pacing();
    g_pacing.frameNs = static_cast<Uint64>(1e9 / (refresh * FRAME_RATE_MARGIN));
    const char* driver = SDL_GetCurrentVideoDriver();
    g_pacing.driverWaits = driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    const char* renderer = SDL_GetRendererName(g_renderer);
    Log("[launcher] window %dx%d (scale %.2f), renderer %s", width, height, static_cast<double>(scale),
        renderer ? renderer : "?");

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    ImGuiStyle& style = ImGui::GetStyle();
    style.DisabledAlpha = 1.0f;
    style.WindowPadding = ImVec2(0, 0);
    style.ItemSpacing = ImVec2(0, 0);
    style.Colors[ImGuiCol_NavCursor] = ImVec4(0, 0, 0, 0);
    ImGui_ImplSDL3_InitForSDLRenderer(g_window, g_renderer);
    ImGui_ImplSDLRenderer3_Init(g_renderer);
    g_frameCounters = FrameCounters();
    return 0;
}

void LoadScreenArt() {
    g_artLoaded = !paths::Game().empty() && ma::Ready(ART_WAIT_MS);
    g_haveFonts = g_artLoaded;
    BuildFonts();
    if (g_artLoaded) {
        g_logo = ArtTexture(ma::Art::TitleLogo);
        g_star = ArtTexture(ma::Art::StarFull);
        g_frame = ArtTexture(ma::Art::MessageFrame);
        g_dividerL = ArtTexture(ma::Art::DividerLeft);
        g_dividerR = ArtTexture(ma::Art::DividerRight);
    } else {
        Log("[launcher] no game art (game folder %s)", paths::Game().empty() ? "not found" : "without the fonts");
    }
}

FrameTurn RunFrame(const std::filesystem::path& screenshot, int& frames) {
    if (void (*action)() = g_afterFrame) {
        g_afterFrame = nullptr;
        action();
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        ImGui_ImplSDL3_ProcessEvent(&event);
        g_pacing.settle = SETTLE_TURNS;
        NoteInputDevice(event);
        const bool close = event.type == SDL_EVENT_QUIT || event.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED;
        if (close && g_dialog) {
            // The dialog ends as cancelled; what runs after it sees the request.
            g_dialog->Cancel();
            g_dialogClosed = true;
            continue;
        }
        // Closing the window sends a close request and then a quit event: the
        // installer is asked to leave once (while an installation runs, the
        // player is asked first whether to stop it).
        if (close && !g_quit) CloseRequested();
    }
    if (g_dialog && g_quitSignal.load(std::memory_order_relaxed) != 0) {
        // The signal stays noted: the loop beneath ends the installer.
        g_dialog->Cancel();
    } else if (const int signal = g_quitSignal.load(std::memory_order_relaxed); signal != 0 && !g_quit) {
        Log("[launcher] signal %d (%s): quitting", signal, strsignal(signal));
        InstallerExit(g_quit);
        // An unattended run ended from outside did not end by itself.
        if (g_inst.autoFinish) g_inst.finalCode = 128 + signal;
    }
    if (g_quit) return FrameTurn::Quit;

    if (Minimised()) {
        SDL_Delay(MINIMISED_PAUSE_MS);
        ++g_frameCounters.idle;
        return FrameTurn::Idle;
    }

    // Pictures are taken a number of frames after their state began: while
    // one is due the frames come as fast as they can be made, as they would
    // with a working vertical sync on a fast display.
    if (PicturesDue(screenshot)) {
        g_pacing.lastFrameNs = SDL_GetTicksNS();
    } else {
        AwaitFrameSlot();
    }
    if (g_pacing.settle > 0) --g_pacing.settle;
    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    const bool newBackdrop = UpdateBackdrop();
    ImGui::NewFrame();
    if (g_startupWindow) {
        DrawStartupContents();
    } else {
        DrawInstallerContents();
    }
    if (g_dialog) {
        g_view = ViewFor(ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y);
        g_draw = ImGui::GetForegroundDrawList();
        g_dialog->Draw();
    }
    ImGui::Render();

    // A frame that would look like the one on screen is not drawn again,
    // unless a picture of it is due.
    const ImDrawData* data = ImGui::GetDrawData();
    const uint64_t stamp = StampOf(data);
    const bool pictureDue = !screenshot.empty() || !g_inst.pendingShot.empty();
    if (g_pacing.anyShown && stamp == g_pacing.shown && !newBackdrop && !pictureDue && !TexturesPending(data)) {
        ++g_frameCounters.unchanged;
        return FrameTurn::Unchanged;
    }
    g_pacing.shown = stamp;
    g_pacing.anyShown = true;

    const ImGuiIO& io = ImGui::GetIO();
    SDL_SetRenderScale(g_renderer, io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
    SDL_SetRenderDrawColorFloat(g_renderer, CLEAR_COLOR[0], CLEAR_COLOR[1], CLEAR_COLOR[2], CLEAR_COLOR[3]);
    SDL_RenderClear(g_renderer);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), g_renderer);

    SingleScreenshot(screenshot, frames);
    SeriesScreenshot();

    SDL_RenderPresent(g_renderer);
    ++g_frameCounters.drawn;
    return FrameTurn::Drawn;
}

Uint32 IdleWaitMs(const std::filesystem::path& screenshot) {
    // Pictures count frames: a screenshot or a series still being taken
    // keeps the loop turning (at the frame rate).
    if (PicturesDue(screenshot) || g_pacing.settle > 0) return 0;
    return IDLE_WAIT_MS;
}

void RestForInput(Uint32 ms) {
    if (g_pacing.driverWaits) {
        SDL_WaitEventTimeout(nullptr, static_cast<Sint32>(ms));
        return;
    }
    const Uint64 end = SDL_GetTicks() + ms;
    for (Uint64 now = SDL_GetTicks(); now < end; now = SDL_GetTicks()) {
        if (g_quitSignal.load(std::memory_order_relaxed) != 0) return;
        SDL_PumpEvents();
        if (SDL_HasEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST)) return;
        SDL_Delay(static_cast<Uint32>(std::min<Uint64>(REST_SLICE_MS, end - now)));
    }
}

int QuitSignal() { return g_quitSignal.load(std::memory_order_relaxed); }

void InstallQuitSignals() {
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // A second signal of the kind ends the program at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void CloseWindow() {
    ShutdownInstaller();
    ShutdownDlssProbe();
    if (ImGui::GetCurrentContext()) {
        ImGui_ImplSDLRenderer3_Shutdown();
        ImGui_ImplSDL3_Shutdown();
        ImGui::DestroyContext();
    }
    KeepLoadedLibraries();
    // Destroying the renderer frees every texture made with it.
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    SDL_Quit();
    g_renderer = nullptr;
    g_window = nullptr;
    g_logo = g_star = g_frame = g_dividerL = g_dividerR = g_backdrop = Texture();
    g_ui = g_fill[0] = g_fill[1] = g_outline[0] = g_outline[1] = nullptr;
    g_backdropW = g_backdropH = 0;
    g_startupWindow = false;
}

void SetMinimisedForTests(bool minimised) { g_minimisedForTests = minimised; }

int RunWindow(const std::filesystem::path& screenshot) {
    InstallQuitSignals();
    if (g_startupWindow) {
        // The window of the start-up questions goes on: the art found since
        // then makes the fonts and the backdrop anew.
        g_startupWindow = false;
        g_startupAllowed = false;
        g_backdropW = g_backdropH = 0;
    } else if (const int code = OpenWindow(!screenshot.empty())) {
        return code;
    }
    LoadScreenArt();
    InitInstaller();
    int frames = 0;
    while (!g_quit) {
        const FrameTurn turn = RunFrame(screenshot, frames);
        if (turn == FrameTurn::Quit) break;
        // Nothing changed on screen: rest until input comes or the installer
        // is due another look.
        if (turn == FrameTurn::Unchanged) {
            if (const Uint32 wait = IdleWaitMs(screenshot)) RestForInput(wait);
        }
    }
    CloseWindow();
    return g_inst.finalCode;
}
