// Questions with one or two buttons: in the installer's window as soon as it
// is open (or start-up may open it), else through SDL's message box, which
// SDL can show before (and without) initialising its video subsystem.
#include "launcher/dialogs.h"

#include <SDL3/SDL.h>

#include <vector>

#include "launcher/screen/dialog_view.h"
#include "launcher/window.h"
#include "runtime/log.h"

namespace {

AskButtonsFunction g_askButtonsOverride = nullptr;

// The question in the installer's window: its text wrapped to fit the box,
// its buttons along the bottom.
class QuestionDialog : public WindowDialog {
public:
    QuestionDialog(const std::string& text, std::vector<std::string> labels, int focused)
        : m_text(text), m_labels(std::move(labels)) {
        m_buttons.Reset(focused);
    }
    void Draw() override {
        const std::vector<DialogLine> lines = WrapDialogText(m_text, DIALOG_TEXT, DIALOG_TEXT_WIDTH);
        float height = 40.0f + 20.0f + 90.0f;
        for (const DialogLine& line : lines) height += line.gap ? DIALOG_LINE / 2.0f : DIALOG_LINE;
        const float top = DrawDialogBox(height);
        const float y = DrawDialogLines(lines, top + 40.0f);
        const int taken = m_buttons.Draw(m_labels, y + 30.0f, true);
        if (taken >= 0) m_answer = taken;
    }
    // Closed without a button: the answer of Escape, the last button.
    void Cancel() override { m_answer = static_cast<int>(m_labels.size()) - 1; }
    bool Done() const override { return m_answer >= 0; }
    int Answer() const { return m_answer; }

private:
    std::string m_text;
    std::vector<std::string> m_labels;
    DialogButtons m_buttons;
    int m_answer = -1;
};

int AskWithSdl(const char* title, const std::string& text, const char* const* labels, int count, bool warning,
               int focused) {
    SDL_MessageBoxButtonData data[2] = {};
    data[0].buttonID = 0;
    data[0].text = labels[0] ? labels[0] : "";
    if (count == 1) {
        data[0].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    } else {
        data[1].flags = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data[1].buttonID = 1;
        data[1].text = labels[1] ? labels[1] : "";
    }
    data[focused].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;

    SDL_MessageBoxData box = {};
    box.flags = (warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION) |
                SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = g_window; // null before the window exists
    box.title = title ? title : "";
    box.message = text.c_str();
    box.numbuttons = count;
    box.buttons = data;

    int pressed = -1;
    if (!SDL_ShowMessageBox(&box, &pressed)) {
        Log("[launcher] the question could not be shown: %s", SDL_GetError());
        return -1;
    }
    // A box closed without a button is answered as Escape answers it.
    return pressed >= 0 && pressed < count ? pressed : count - 1;
}

} // namespace

void SetAskButtonsForTesting(AskButtonsFunction function) { g_askButtonsOverride = function; }

int AskButtons(const char* title, const std::string& text, std::initializer_list<const char*> buttons,
               bool warning, int focused) {
    if (g_askButtonsOverride) return g_askButtonsOverride(title, text, buttons, warning);
    const int count = static_cast<int>(buttons.size());
    if (count != 1 && count != 2) return -1;
    if (focused < 0 || focused >= count) focused = 0;
    const char* const* labels = buttons.begin();

    Log("[launcher] question: %s", text.c_str());
    int answer = -1;
    if (WindowDialogsAvailable()) {
        std::vector<std::string> names;
        for (const char* label : buttons) names.push_back(label ? label : "");
        QuestionDialog question(text, names, focused);
        if (RunWindowDialog(question)) answer = question.Answer();
    }
    if (answer < 0) answer = AskWithSdl(title, text, labels, count, warning, focused);
    if (answer >= 0) Log("[launcher] answer: %s", labels[answer] ? labels[answer] : "");
    return answer;
}
