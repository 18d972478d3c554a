// The helper program's side of the portal's folder chooser, through SDL.
#include "runtime/platform/folder_picker.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace plat {
namespace {

struct PortalAnswer {
    std::mutex mutex;
    bool done = false;
    bool failed = false;
    std::string folder;
    std::string error;
};

void SDLCALL TakePortalAnswer(void* userdata, const char* const* files, int) {
    PortalAnswer& answer = *static_cast<PortalAnswer*>(userdata);
    std::lock_guard<std::mutex> lock(answer.mutex);
    if (!files) {
        answer.failed = true;
        const char* error = SDL_GetError();
        answer.error = error ? error : "";
    } else if (files[0]) {
        answer.folder = files[0];
    }
    answer.done = true;
}

// How often the wait looks at SDL's events, where the portal's answer arrives.
constexpr Uint32 LOOK_MS = 10;

int Answer(const char* word, const std::string& text, int code) {
    std::printf("%s%s%s\n", word, text.empty() ? "" : " ", text.c_str());
    std::fflush(stdout);
    return code;
}

} // namespace

int RunPortalFolderHelper(const std::string& title, const std::filesystem::path& start) {
    // Only the portal: zenity and kdialog were asked before this helper ran.
    SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "portal");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        return Answer("error", std::string("no desktop session to show the portal's chooser on (") + SDL_GetError() + ")",
                      2);
    }
    // Only the desktop video drivers pump the desktop bus that brings the
    // portal's answer.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
        const std::string name = driver ? driver : "(none)";
        SDL_Quit();
        return Answer("error", "the video driver " + name + " cannot show the desktop portal's chooser", 2);
    }
    PortalAnswer answer;
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title.c_str());
    SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
    if (!start.empty()) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, start.c_str());
    SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFOLDER, TakePortalAnswer, &answer, props);
    SDL_DestroyProperties(props);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(answer.mutex);
            if (answer.done) break;
        }
        SDL_PumpEvents();
        SDL_Delay(LOOK_MS);
    }
    SDL_Quit();
    if (answer.failed) return Answer("error", ReadablePortalProblem(answer.error), 2);
    if (answer.folder.empty()) return Answer("cancel", "", 0);
    return Answer("folder", answer.folder, 0);
}

} // namespace plat
