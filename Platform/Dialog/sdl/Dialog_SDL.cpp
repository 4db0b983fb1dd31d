// The SDL2 dialog back end. A modal message or question is an SDL message
// box. Every other dialog (text input, login, the pickers, and the non-modal
// message and question) is a small window of our own, drawn with Dear ImGui
// over SDL_Renderer at the request's layout.
//
// Events: the game window's pump takes every SDL event off the queue and
// ignores those of other windows, so this back end watches the queue
// (SDL_AddEventWatch) and keeps the events of its own window for the next
// frame of its dialog. A modal dialog runs its own loop, draining the queue
// (events of the game window are dropped: the game waits, and the engine
// clears its input after the dialog) and putting a quit request back for the
// game to see once the dialog is closed; a quit signal waiting ends it too,
// and stays for the game's pump.
//
// Built without Dear ImGui, the back end does not exist (its create function
// gives null) and the walk goes on to the null one.
#include "Dialog/Dialog.h"

#if CORVID_HAVE_IMGUI

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "Window/Window_QuitSignal.h"
#include "Window/sdl/Window_SDL.h"
#include "Window/sdl/Window_SDLMessageBox.h"

namespace {

namespace fs = std::filesystem;

// Room for 4096 typed characters of up to three UTF-8 bytes (a pair of
// UTF-16 surrogates is one four-byte character), and the terminator.
constexpr size_t kEditBytes = 4096 * 3 + 1;

bool HeadlessDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return !driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

// Draws ImGui's triangles with SDL_RenderGeometryRaw (the layout of ImDrawVert
// matches: positions and texture coordinates as float pairs, the colour as
// four bytes R, G, B, A).
void RenderDrawData(SDL_Renderer* renderer, ImDrawData* data) {
  SDL_Rect oldClip;
  SDL_RenderGetClipRect(renderer, &oldClip);
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vertices = list->VtxBuffer.Data;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      SDL_Rect clip{static_cast<int>(cmd.ClipRect.x), static_cast<int>(cmd.ClipRect.y),
                    static_cast<int>(cmd.ClipRect.z - cmd.ClipRect.x), static_cast<int>(cmd.ClipRect.w - cmd.ClipRect.y)};
      if (clip.w <= 0 || clip.h <= 0) continue;
      SDL_RenderSetClipRect(renderer, &clip);
      const ImDrawVert* base = vertices + cmd.VtxOffset;
      SDL_RenderGeometryRaw(renderer, static_cast<SDL_Texture*>(cmd.GetTexID()), &base->pos.x, sizeof(ImDrawVert),
                            reinterpret_cast<const SDL_Color*>(&base->col), sizeof(ImDrawVert), &base->uv.x,
                            sizeof(ImDrawVert), list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset),
                            list->IdxBuffer.Data + cmd.IdxOffset, static_cast<int>(cmd.ElemCount), sizeof(ImDrawIdx));
    }
  }
  SDL_RenderSetClipRect(renderer, oldClip.w > 0 ? &oldClip : nullptr);
}

bool IsTyping(const SDL_Event& ev) {
  return ev.type == SDL_TEXTINPUT || ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP;
}

// One dialog window with its own ImGui context.
class DialogWindow {
 public:
  bool Create(const char* title, int width, int height, std::string* error) {
    m_window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SHOWN);
    // The id first: events for the window may come while its renderer is
    // being made (slowly, on a software renderer).
    if (m_window) m_id = SDL_GetWindowID(m_window);
    // The window's own framebuffer, drawn in software: an accelerated
    // renderer makes an OpenGL context of its own current on this thread,
    // under the game's device, which would go on drawing into it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (m_window) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_window || !m_renderer) {
      *error = std::string("the dialog window could not be made: ") + SDL_GetError();
      Destroy();
      return false;
    }
    m_frames = 0;
    m_held.clear();
    m_previous = ImGui::GetCurrentContext();
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui::StyleColorsLight();
    ImGui_ImplSDL2_InitForSDLRenderer(m_window);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    m_font = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
    if (m_font) {
      SDL_UpdateTexture(m_font, nullptr, pixels, w * 4);
      SDL_SetTextureBlendMode(m_font, SDL_BLENDMODE_BLEND);
    }
    io.Fonts->SetTexID(m_font);
    ImGui::SetCurrentContext(m_previous);
    return true;
  }

  void Destroy() {
    if (m_context) {
      ImGui::SetCurrentContext(m_context);
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext(m_context);
      ImGui::SetCurrentContext(m_previous == m_context ? nullptr : m_previous);
      m_context = nullptr;
    }
    if (m_font) SDL_DestroyTexture(m_font);
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_window) SDL_DestroyWindow(m_window);
    m_font = nullptr;
    m_renderer = nullptr;
    m_window = nullptr;
    m_id = 0;
  }

  bool IsOpen() const { return m_window != nullptr; }
  Uint32 Id() const { return m_id; }

  // One frame: the events, then `draw` inside a borderless ImGui window that
  // fills ours. False when the player closed the window.
  template <class Draw>
  bool Frame(std::vector<SDL_Event>& events, Draw&& draw) {
    ImGui::SetCurrentContext(m_context);
    bool closed = false;
    // Typing that arrives before the edit field has the focus (it takes it
    // on the first frame and holds it from the next) waits for it instead of
    // being dropped. A key let go in the frame it went down in waits for the
    // next frame, with what follows it: the frame sees the key pressed.
    std::vector<SDL_Event> all;
    all.swap(m_held);
    all.insert(all.end(), events.begin(), events.end());
    events.clear();
    std::vector<SDL_Scancode> down;
    for (size_t i = 0; i < all.size(); ++i) {
      const SDL_Event& ev = all[i];
      if (m_frames < 2 && IsTyping(ev)) {
        m_held.push_back(ev);
        continue;
      }
      if (ev.type == SDL_KEYUP && std::find(down.begin(), down.end(), ev.key.keysym.scancode) != down.end()) {
        m_held.insert(m_held.end(), all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
        break;
      }
      if (ev.type == SDL_KEYDOWN) down.push_back(ev.key.keysym.scancode);
      if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE) closed = true;
      ImGui_ImplSDL2_ProcessEvent(&ev);
    }
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    int w = 0, h = 0;
    SDL_GetWindowSize(m_window, &w, &h);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(w), static_cast<float>(h)));
    ImGui::Begin("dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
    SDL_SetRenderDrawColor(m_renderer, 240, 240, 240, 255);
    SDL_RenderClear(m_renderer);
    RenderDrawData(m_renderer, ImGui::GetDrawData());
    SDL_RenderPresent(m_renderer);
    ImGui::SetCurrentContext(m_previous);
    ++m_frames;
    return !closed;
  }

 private:
  SDL_Window* m_window = nullptr;
  SDL_Renderer* m_renderer = nullptr;
  SDL_Texture* m_font = nullptr;
  ImGuiContext* m_context = nullptr;
  ImGuiContext* m_previous = nullptr;
  Uint32 m_id = 0;
  int m_frames = 0;
  std::vector<SDL_Event> m_held;
};

void PlaceAt(const DialogRect& r) { ImGui::SetCursorPos(ImVec2(float(r.x), float(r.y))); }
bool ButtonAt(const char* label, const DialogRect& r) {
  PlaceAt(r);
  return ImGui::Button(label, ImVec2(float(r.width), float(r.height)));
}
void EditAt(const char* id, const DialogRect& r, std::vector<char>& buffer, ImGuiInputTextFlags flags = 0) {
  PlaceAt(r);
  ImGui::SetNextItemWidth(float(r.width));
  ImGui::InputText(id, buffer.data(), buffer.size(), flags);
}

void Fill(std::vector<char>& buffer, const std::string& text) {
  buffer.assign(kEditBytes, 0);
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), kEditBytes - 1));
}
void WipeBuffer(std::vector<char>& buffer) {
  volatile char* bytes = buffer.data();
  for (size_t i = 0; i < buffer.size(); ++i) bytes[i] = 0;
}

// A dialog of one of the four kinds in its window.
struct FormState {
  DialogRequest request;
  std::vector<char> text, password;
  bool focusSet = false;
  bool answered = false;
  DialogAnswer answer;

  void Begin(const DialogRequest& r) {
    request = r;
    Dialog_Wipe(&request.password);
    Fill(text, r.text);
    Fill(password, r.password);
    focusSet = false;
    answered = false;
    answer = DialogAnswer{};
  }
  void End() {
    WipeBuffer(password);
    Dialog_Wipe(&answer.password);
  }
  void Answer(bool ok) {
    answered = true;
    answer.ok = ok;
    if (ok && (request.kind == DialogKind::TextInput || request.kind == DialogKind::Login)) answer.text = text.data();
    if (ok && request.kind == DialogKind::Login) answer.password = password.data();
  }
  void Draw() {
    const DialogLayout& l = request.layout;
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
    switch (request.kind) {
      case DialogKind::TextInput:
        PlaceAt(l.label);
        ImGui::PushTextWrapPos(float(l.label.x + l.label.width));
        ImGui::TextUnformatted(request.prompt.c_str());
        ImGui::PopTextWrapPos();
        if (!focusSet) ImGui::SetKeyboardFocusHere(), focusSet = true;
        EditAt("##text", l.edit, text);
        if (ButtonAt("OK", l.ok) || enter) Answer(true);
        if (ButtonAt("Cancel", l.cancel) || escape) Answer(false);
        break;
      case DialogKind::Question:
        PlaceAt(l.label);
        ImGui::PushTextWrapPos(float(l.label.x + l.label.width));
        ImGui::TextUnformatted(request.prompt.c_str());
        ImGui::PopTextWrapPos();
        if (ButtonAt("Yes", l.ok) || enter) Answer(true);
        if (ButtonAt("No", l.cancel) || escape) Answer(false);
        break;
      case DialogKind::Message:
        PlaceAt(l.label);
        ImGui::PushTextWrapPos(float(l.label.x + l.label.width));
        ImGui::TextUnformatted(request.prompt.c_str());
        ImGui::PopTextWrapPos();
        if (ButtonAt("OK", l.ok) || enter || escape) Answer(true);
        break;
      case DialogKind::Login:
        PlaceAt(DialogRect{l.label.x, l.edit.y, 0, 0});
        ImGui::TextUnformatted("Username");
        PlaceAt(DialogRect{l.label.x, l.password.y, 0, 0});
        ImGui::TextUnformatted("Password");
        if (!focusSet) ImGui::SetKeyboardFocusHere(), focusSet = true;
        EditAt("##user", l.edit, text);
        EditAt("##password", l.password, password, ImGuiInputTextFlags_Password);
        if (ButtonAt("OK", l.ok) || enter) Answer(true);
        if (ButtonAt("Cancel", l.cancel) || escape) Answer(false);
        break;
    }
  }
};

// The file picker: a folder, its entries (folders first), the name and the
// filter.
struct PickerState {
  FilePickRequest request;
  fs::path folder;
  std::vector<char> name;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  int filter = 0;
  bool answered = false, ok = false;
  std::string path;

  void Begin(const FilePickRequest& r) {
    request = r;
    std::error_code ec;
    folder = r.folder.empty() ? fs::current_path(ec) : fs::path(r.folder);
    Fill(name, r.fileName);
    List();
  }
  void List() {
    entries.clear();
    const std::string patterns = Dialog_FilterPattern(request.filter, filter);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().filename().string();
      const bool isFolder = it->is_directory(ec);
      if (isFolder || Dialog_MatchesPattern(entry, patterns)) entries.emplace_back(entry, isFolder);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second : a.first < b.first;
    });
  }
  void Accept() {
    fs::path chosen = fs::path(name.data());
    if (chosen.empty()) return;
    if (chosen.is_relative()) chosen = folder / chosen;
    std::error_code ec;
    if (request.save) {
      if (!chosen.has_extension() && !request.defaultExtension.empty()) chosen += "." + request.defaultExtension;
      if (!fs::is_directory(chosen.parent_path(), ec)) return;
      if (fs::exists(chosen, ec) && !ConfirmOverwrite(chosen.string())) return;
    } else if (!fs::is_regular_file(chosen, ec)) {
      return;
    }
    answered = ok = true;
    path = chosen.string();
  }
  static bool ConfirmOverwrite(const std::string& file) {
    const SDL_MessageBoxButtonData buttons[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
                                                {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"}};
    const std::string text = file + " already exists.\nDo you want to replace it?";
    const SDL_MessageBoxData data{SDL_MESSAGEBOX_WARNING, nullptr, "Confirm Save As", text.c_str(), 2, buttons, nullptr};
    int pressed = 0;
    return Window_SDLShowMessageBox(&data, &pressed) == 0 && pressed == 1;
  }
  void Draw() {
    ImGui::TextUnformatted(folder.string().c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Up")) {
      folder = folder.parent_path();
      List();
    }
    if (ImGui::BeginListBox("##entries", ImVec2(-1, -3 * ImGui::GetFrameHeightWithSpacing()))) {
      for (const auto& [entry, isFolder] : entries) {
        const std::string label = isFolder ? entry + "/" : entry;
        if (ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick)) {
          if (!isFolder) Fill(name, entry);
          if (ImGui::IsMouseDoubleClicked(0)) {
            if (isFolder) {
              folder /= entry;
              List();
              break;
            }
            Accept();
          }
        }
      }
      ImGui::EndListBox();
    }
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##name", name.data(), name.size());
    // Filter descriptions are the even fields.
    std::vector<std::string> descriptions;
    for (int n = 0;; ++n) {
      if (Dialog_FilterPattern(request.filter, n).empty() && n > 0) break;
      std::string_view f = request.filter;
      for (int skip = 0; skip < 2 * n && !f.empty(); ++skip) {
        const size_t bar = f.find('|');
        f = bar == std::string_view::npos ? std::string_view() : f.substr(bar + 1);
      }
      descriptions.emplace_back(f.substr(0, f.find('|')));
      if (n > 32) break;
    }
    ImGui::SetNextItemWidth(200);
    if (!descriptions.empty() && ImGui::BeginCombo("##filter", descriptions[size_t(filter)].c_str())) {
      for (int n = 0; n < int(descriptions.size()); ++n) {
        if (ImGui::Selectable(descriptions[size_t(n)].c_str(), n == filter)) {
          filter = n;
          List();
        }
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button(request.save ? "Save" : "Open") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
      Accept();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) answered = true;
  }
};

class DialogSDL final : public IDialogBackend {
 public:
  ~DialogSDL() override {
    m_window.Destroy();
    if (m_watching) SDL_DelEventWatch(Watch, this);
    if (m_startedVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  const char* Name() const override { return "sdl"; }
  const char* LastError() const override { return m_lastError.c_str(); }

  bool Start() override {
    m_lastError.clear();
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      std::string problem;
      if (!Window_SDLStartVideo(&problem)) {
        m_lastError = "SDL video could not start: " + problem;
        return false;
      }
      m_startedVideo = true;
    }
    if (HeadlessDriver()) {
      m_lastError = "the video driver has no display";
      return false;
    }
    if (!m_watching) SDL_AddEventWatch(Watch, this);
    m_watching = true;
    return true;
  }

  int32_t LineHeight() const override { return kDialogFixedLineHeight; }
  int32_t TextWidth(std::string_view text) const override { return Dialog_FixedTextWidth(text); }

  DialogAnswer RunModal(const DialogRequest& request) override {
    if (request.kind == DialogKind::Message || request.kind == DialogKind::Question) return MessageBox(request);
    if (m_window.IsOpen()) m_window.Destroy();  // a modal dialog replaces an open one's window for its time
    FormState form;
    form.Begin(request);
    if (!OpenWindow(request.caption, request.layout.width, request.layout.height)) return DialogAnswer{};
    ModalLoop([&] { form.Draw(); }, [&] { return form.answered; });
    DialogAnswer answer = form.answer;
    form.End();
    m_window.Destroy();
    if (m_open) Reopen();
    return answer;
  }

  bool Open(const DialogRequest& request) override {
    if (m_open) return false;
    m_form.Begin(request);
    if (!OpenWindow(request.caption, request.layout.width, request.layout.height)) return false;
    m_open = true;
    return true;
  }
  bool IsOpen() const override { return m_open; }

  bool Poll(DialogAnswer* answer) override {
    if (!m_open) return false;
    std::vector<SDL_Event> events = TakeEvents();
    if (!m_window.IsOpen() || !m_window.Frame(events, [&] { m_form.Draw(); })) m_form.Answer(false);
    if (!m_form.answered) return false;
    if (answer) *answer = m_form.answer;
    Close();
    return true;
  }

  void Close() override {
    if (!m_open) return;
    m_form.End();
    m_window.Destroy();
    m_open = false;
  }

  bool PickFile(const FilePickRequest& request, std::string* path) override {
    if (m_window.IsOpen()) m_window.Destroy();
    PickerState picker;
    picker.Begin(request);
    const std::string title = request.title.empty() ? (request.save ? "Save As" : "Open") : request.title;
    if (!OpenWindow(title, 560, 380)) return false;
    ModalLoop([&] { picker.Draw(); }, [&] { return picker.answered; });
    m_window.Destroy();
    if (m_open) Reopen();
    if (picker.ok && path) *path = picker.path;
    return picker.ok;
  }

 private:
  static int SDLCALL Watch(void* self, SDL_Event* ev) {
    static_cast<DialogSDL*>(self)->Keep(*ev);
    return 0;
  }

  // The window an event belongs to, 0 for none.
  static Uint32 WindowOf(const SDL_Event& ev) {
    switch (ev.type) {
      case SDL_WINDOWEVENT: return ev.window.windowID;
      case SDL_KEYDOWN:
      case SDL_KEYUP: return ev.key.windowID;
      case SDL_TEXTINPUT: return ev.text.windowID;
      case SDL_TEXTEDITING: return ev.edit.windowID;
      case SDL_MOUSEMOTION: return ev.motion.windowID;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: return ev.button.windowID;
      case SDL_MOUSEWHEEL: return ev.wheel.windowID;
      default: return 0;
    }
  }

  void Keep(const SDL_Event& ev) {
    std::lock_guard<std::mutex> lock(m_eventsLock);
    if (m_window.IsOpen() && WindowOf(ev) == m_window.Id()) m_events.push_back(ev);
  }

  std::vector<SDL_Event> TakeEvents() {
    SDL_PumpEvents();
    std::lock_guard<std::mutex> lock(m_eventsLock);
    std::vector<SDL_Event> events;
    events.swap(m_events);
    return events;
  }

  bool OpenWindow(const std::string& title, int width, int height) {
    std::string error;
    if (m_window.Create(title.c_str(), std::max(width, 120), std::max(height, 60), &error)) return true;
    m_lastError = error;
    return false;
  }

  // The non-modal dialog's window again, after a modal one took its place.
  void Reopen() {
    if (!m_open) return;
    if (!OpenWindow(m_form.request.caption, m_form.request.layout.width, m_form.request.layout.height)) {
      m_form.Answer(false);
    }
  }

  template <class Draw, class Done>
  void ModalLoop(Draw&& draw, Done&& done) {
    bool quit = false;
    while (!done()) {
      SDL_Event ev;
      // Events of our window reach the watch; everything else waits for no one.
      if (SDL_WaitEventTimeout(&ev, 16)) {
        do {
          if (ev.type == SDL_QUIT) quit = true;
        } while (SDL_PollEvent(&ev));
      }
      std::vector<SDL_Event> events = TakeEvents();
      if (!m_window.Frame(events, draw)) break;
      // A quit signal (SIGTERM, SIGINT) cancels the dialog too; the game's
      // pump takes it once the dialog is closed.
      if (quit || Window_QuitSignalWaiting()) break;
    }
    if (quit) {
      SDL_Event ev{};
      ev.type = SDL_QUIT;
      SDL_PushEvent(&ev);
    }
  }

  DialogAnswer MessageBox(const DialogRequest& request) {
    const bool question = request.kind == DialogKind::Question;
    const SDL_MessageBoxButtonData ok{
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"};
    const SDL_MessageBoxButtonData yesNo[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
                                              {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"}};
    const SDL_MessageBoxData data{SDL_MESSAGEBOX_INFORMATION,
                                  nullptr,
                                  request.caption.c_str(),
                                  request.prompt.c_str(),
                                  question ? 2 : 1,
                                  question ? yesNo : &ok,
                                  nullptr};
    int pressed = 0;
    DialogAnswer answer;
    if (Window_SDLShowMessageBox(&data, &pressed) != 0) {
      m_lastError = std::string("the message box could not be shown: ") + SDL_GetError();
      answer.ok = !question;
      return answer;
    }
    answer.ok = pressed == 1;
    return answer;
  }

  std::string m_lastError;
  bool m_startedVideo = false;
  bool m_watching = false;
  DialogWindow m_window;
  std::mutex m_eventsLock;
  std::vector<SDL_Event> m_events;
  FormState m_form;  // the non-modal dialog
  bool m_open = false;
};

}  // namespace

std::unique_ptr<IDialogBackend> Dialog_CreateSDLBackend() { return std::make_unique<DialogSDL>(); }

#else

std::unique_ptr<IDialogBackend> Dialog_CreateSDLBackend() { return nullptr; }

#endif
