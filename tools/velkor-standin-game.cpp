// velkor-standin-game: the stand-in for the game in the demo payload. The demo's
// setup script installs it as the play folder's VelkorLauncher, so that PLAY
// on the installer's finished screen starts a program, as it does after a
// real installation: a window saying that it stands in for the game, closed
// by any key, mouse or gamepad button, the window's close button or a
// termination signal.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/installer/installer_state.h"
#include "runtime/platform/text.h"
#include "runtime/platform/text_canvas.h"
#include "tools/tool_usage.h"

namespace {

const char* const PROGRAM = "velkor-standin-game";

const char* const USAGE =
    "Usage: velkor-standin-game [--help]\n"
    "\n"
    "The stand-in for the game in the installer's demo payload: the demo's\n"
    "setup script installs it as VelkorLauncher in the play folder, so that\n"
    "PLAY on the installer's finished screen starts it. It opens a window that\n"
    "says it stands in for the game (in Portuguese when the installer speaks\n"
    "it: VELKOR_SETUP_LANGUAGE, LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and ends\n"
    "with status 0 on any key, mouse or gamepad button, the window's close\n"
    "button or SIGTERM / SIGINT; 1 when no window can be opened.\n";

struct Lines {
    const char* title;
    const char* body;
    const char* leave;
};

const Lines ENGLISH = {"Velkor of the Ombrax: Lumenfall",
                       "This program stands in for the game in the installer's demo: the installation has "
                       "finished and PLAY started the installed program. With a real payload the game itself "
                       "starts here.",
                       "Press any key or button to close this window."};
const Lines PORTUGUESE = {"Velkor of the Ombrax: Lumenfall",
                          "Este programa faz o papel do jogo na demonstração do instalador: a instalação terminou "
                          "e JOGAR abriu o programa instalado. Com um payload de verdade, o próprio jogo abre aqui.",
                          "Aperte qualquer tecla ou botão para fechar esta janela."};

constexpr Uint8 BACKGROUND[3] = {40, 18, 4};

// The lines drawn white on transparent into a texture of the output size;
// null without a system font (the caller then draws SDL's debug text).
SDL_Texture* RenderText(SDL_Renderer* renderer, const Lines& lines, int w, int h) {
    // Each failure below returns null, and the caller then draws the debug text instead; the main
    // loop calls this again on the next frame because its texture is still null.
    plat::TextCanvas canvas;
    if (w <= 0 || h <= 0 || !canvas.Resize(w, h)) return nullptr;
    // Sizes follow the output height with a floor. For example, at 960x540 the title is max(16,
    // 45) = 45, the body is max(12, 24) = 24 and the margin is 96, leaving a wrap width of 768.
    const int titleSize = std::max(16, h / 12);
    const int bodySize = std::max(12, h / 22);
    const int margin = w / 10;
    const std::wstring title = plat::WidenUtf8(lines.title);
    const std::wstring body = plat::WidenUtf8(lines.body);
    const std::wstring leave = plat::WidenUtf8(lines.leave);
    // Every block is measured before anything is drawn, so the three blocks can be centred
    // vertically as one unit.
    int tw = 0, th = 0, bw = 0, bh = 0, lw = 0, lh = 0;
    if (!canvas.SetFont(plat::FontFace::Ui, titleSize, true)) return nullptr;
    canvas.MeasureWrapped(title, w - 2 * margin, tw, th);
    if (!canvas.SetFont(plat::FontFace::Ui, bodySize, false)) return nullptr;
    canvas.MeasureWrapped(body, w - 2 * margin, bw, bh);
    canvas.MeasureWrapped(leave, w - 2 * margin, lw, lh);
    const int gap = bodySize;
    // The total height is title, gap, body, two gaps and the closing line. Half of what remains
    // goes above, so y can be negative when the text is taller than the output.
    int y = (h - (th + gap + bh + 2 * gap + lh)) / 2;
    // The title font must be selected again because measuring the body left the body font active.
    // The return value is not checked here since the same call succeeded above.
    canvas.SetFont(plat::FontFace::Ui, titleSize, true);
    canvas.DrawWrapped(title, margin, y, w - 2 * margin, th);
    y += th + gap;
    canvas.SetFont(plat::FontFace::Ui, bodySize, false);
    canvas.DrawWrapped(body, margin, y, w - 2 * margin, bh);
    y += bh + 2 * gap;
    canvas.DrawWrapped(leave, margin, y, w - 2 * margin, lh);

    const uint32_t* grey = canvas.Pixels();
    if (!grey) return nullptr;
    std::vector<uint32_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h));
    // The canvas's low byte becomes alpha, and the colour bytes are set to white. In SDL's
    // ABGR8888 layout, a coverage of 0x80 gives 0x80FFFFFF, a half-transparent white over the
    // background.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = ((grey[i] & 0xFFu) << 24) | 0x00FFFFFFu;
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!texture) return nullptr;
    // The pitch is w * 4 because each pixel is one packed 32-bit value.
    SDL_UpdateTexture(texture, nullptr, rgba.data(), w * 4);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    return texture;
}

// Without a system font: the English lines in SDL's own small letters.
void DebugText(SDL_Renderer* renderer, int w, int h) {
    // The body is split into two shorter rows because SDL's debug font does not wrap. These rows
    // are always English.
    const char* rows[] = {ENGLISH.title, "This program stands in for the game in the installer's demo.",
                          "PLAY started it: the installation's hand-over works.", ENGLISH.leave};
    // The scale grows with width beyond 640 but never drops below 1. At 960 wide it is 1.5, so the
    // logical width is 640.
    const float scale = std::max(1.0f, static_cast<float>(w) / 640.0f);
    SDL_SetRenderScale(renderer, scale, scale);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    // This starts 30 units above the logical middle, which roughly centres four 16-unit rows.
    float y = static_cast<float>(h) / scale / 2.0f - 30.0f;
    for (const char* row : rows) {
        // Each row is centred using SDL's 8-unit-wide debug glyphs.
        const float x = (static_cast<float>(w) / scale - static_cast<float>(std::strlen(row)) * 8.0f) / 2.0f;
        SDL_RenderDebugText(renderer, x, y, row);
        y += 16.0f;
    }
    // The scale is reset so the next frame's clear and texture draw use output pixels.
    SDL_SetRenderScale(renderer, 1.0f, 1.0f);
}

} // namespace

int main(int argc, char** argv) {
    // Only the first argument is examined: help prints usage and exits 0, and anything else is a
    // usage error.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        return tools::UsageError(PROGRAM, std::string("unknown argument ") + argv[i]);
    }
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        std::fprintf(stderr, "%s: SDL could not start: %s\n", PROGRAM, SDL_GetError());
        return 1;
    }
    // InstallerPt() chooses between the two text sets once, at start-up.
    const Lines& lines = InstallerPt() ? PORTUGUESE : ENGLISH;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (!SDL_CreateWindowAndRenderer("Velkor of the Ombrax: Lumenfall (stand-in)", 960, 540,
                                     SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY, &window, &renderer)) {
        std::fprintf(stderr, "%s: no window: %s\n", PROGRAM, SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // VSync limits how often frames are presented.
    SDL_SetRenderVSync(renderer, 1);
    // The flush makes the line appear at once even when stdout is a pipe.
    std::printf("%s: the window stands in for the game\n", PROGRAM);
    std::fflush(stdout);

    SDL_Texture* text = nullptr;
    int textW = 0, textH = 0;
    bool quit = false;
    while (!quit) {
        SDL_Event event;
        // Nothing moves on this screen: it waits for input.
        if (SDL_WaitEventTimeout(&event, 250)) {
            // The do/while drains every queued event before drawing, so one frame handles a whole
            // burst.
            do {
                switch (event.type) {
                case SDL_EVENT_QUIT:
                case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
                case SDL_EVENT_KEY_DOWN:
                case SDL_EVENT_MOUSE_BUTTON_DOWN:
                case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
                    quit = true;
                    break;
                case SDL_EVENT_GAMEPAD_ADDED:
                    // SDL delivers gamepad button events only for gamepads that have been opened,
                    // so each added gamepad is opened here.
                    SDL_OpenGamepad(event.gdevice.which);
                    break;
                default:
                    break;
                }
            } while (SDL_PollEvent(&event));
        }
        int w = 0, h = 0;
        // This is the output size in pixels, which with high pixel density can exceed the 960x540
        // window size.
        SDL_GetCurrentRenderOutputSize(renderer, &w, &h);
        // The texture is rebuilt when the output size changes, or on every frame while it is null.
        if (!text || w != textW || h != textH) {
            if (text) SDL_DestroyTexture(text);
            text = RenderText(renderer, lines, w, h);
            textW = w;
            textH = h;
        }
        SDL_SetRenderDrawColor(renderer, BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], 255);
        SDL_RenderClear(renderer);
        if (text) {
            // Passing null rectangles stretches the texture over the whole output, which matches
            // its size after the check above.
            SDL_RenderTexture(renderer, text, nullptr, nullptr);
        } else {
            DebugText(renderer, w, h);
        }
        SDL_RenderPresent(renderer);
    }
    // Resources are released in reverse order of creation before SDL shuts down.
    if (text) SDL_DestroyTexture(text);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
