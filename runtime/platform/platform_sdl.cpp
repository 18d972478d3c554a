// The desktop display mode and the folder dialog, asked of SDL.
#include "runtime/platform/platform.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace plat {

bool DesktopDisplayMode(int& width, int& height, int& refreshHz) {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return false;
    bool found = false;
    const SDL_DisplayMode* mode = SDL_GetDesktopDisplayMode(SDL_GetPrimaryDisplay());
    if (mode && mode->w > 0 && mode->h > 0) {
        const float density = mode->pixel_density > 0.0f ? mode->pixel_density : 1.0f;
        width = int(std::lround(double(mode->w) * density));
        height = int(std::lround(double(mode->h) * density));
        refreshHz = int(std::lround(double(mode->refresh_rate)));
        found = true;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return found;
}

namespace {

// The answer of SDL's folder dialog, which comes through a callback.
struct FolderAnswer {
    std::mutex mutex;
    bool done = false;
    bool failed = false;
    std::string folder;
    std::string error;
};

void SDLCALL TakeFolder(void* userdata, const char* const* files, int) {
    FolderAnswer& answer = *static_cast<FolderAnswer*>(userdata);
    std::lock_guard<std::mutex> lock(answer.mutex);
    if (!files) {
        answer.failed = true;
        const char* error = SDL_GetError();
        answer.error = error && *error ? error : "no file dialog";
    } else if (files[0]) {
        answer.folder = files[0];
    }
    answer.done = true;
}

// How often the wait for the dialog looks at SDL's events, which is where the
// portal's answer arrives.
constexpr Uint32 DIALOG_LOOK_MS = 10;

} // namespace

bool PickFolderWithSdl(const char* title, void* owner, std::filesystem::path& folder, std::string& problem) {
    folder.clear();
    problem.clear();
    // The dialog needs the video subsystem (it delivers the portal's answer
    // while SDL's events are pumped); it may not be up yet at start-up.
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        problem = SDL_GetError();
        return false;
    }
    // Only the desktop video drivers pump the desktop bus that brings the
    // portal's answer; on any other the wait would never end.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
        problem = std::string("the video driver ") + (driver ? driver : "(none)") + " shows no folder dialog";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    FolderAnswer answer;
    SDL_PropertiesID props = SDL_CreateProperties();
    SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title ? title : "");
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, owner);
    SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
    SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFOLDER, TakeFolder, &answer, props);
    SDL_DestroyProperties(props);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(answer.mutex);
            if (answer.done) break;
        }
        SDL_PumpEvents();
        SDL_Delay(DIALOG_LOOK_MS);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (answer.failed) {
        problem = answer.error;
        return false;
    }
    folder = answer.folder;
    return true;
}

} // namespace plat
