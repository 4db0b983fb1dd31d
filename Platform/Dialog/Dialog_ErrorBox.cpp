// The runtime error box (see Dialog_ErrorBox.h).
#include "Dialog/Dialog_ErrorBox.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "Timing/Timing.h"
#include "Window/Window_QuitSignal.h"

#if CORVID_HAVE_IMGUI
#include <imgui.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "Dialog/Dialog_Fonts.h"
#endif

namespace {

// The parts' places in dialog units of the box's font (7-pixel characters,
// 13-pixel lines: a unit is 7/4 pixels across and 13/8 down): the text field
// from 7,7 to 7 units from the right; the buttons 50 x 14 units, 7 units from
// the bottom edge, Abort and Ignore from the left, Copy and Clear to the right.
int UnitsAcross(int units) { return units * 7 / 4; }
int UnitsDown(int units) { return units * 13 / 8; }

}  // namespace

ErrorBoxLayout ErrorBox_PlaceParts(int width, int height, bool canIgnore) {
  ErrorBoxLayout l;
  l.clientWidth = width;
  l.clientHeight = height;
  const int margin = UnitsAcross(7), top = UnitsDown(7);
  const int buttonWidth = UnitsAcross(50), buttonHeight = UnitsDown(14);
  const int buttonY = height - UnitsDown(7) - buttonHeight;
  l.text = {margin, top, std::max(width - 2 * margin, 1), std::max(buttonY - UnitsDown(6) - top, 1)};
  l.buttons[static_cast<int>(ErrorBoxButton::Abort)] = {margin, buttonY, buttonWidth, buttonHeight};
  if (canIgnore) {
    l.buttons[static_cast<int>(ErrorBoxButton::Ignore)] = {margin + UnitsAcross(58), buttonY, buttonWidth, buttonHeight};
  }
  const int right = width - margin;
  l.buttons[static_cast<int>(ErrorBoxButton::Clear)] = {right - buttonWidth, buttonY, buttonWidth, buttonHeight};
  l.buttons[static_cast<int>(ErrorBoxButton::Copy)] = {right - buttonWidth - UnitsAcross(51), buttonY, buttonWidth,
                                                       buttonHeight};
  return l;
}

#if CORVID_HAVE_IMGUI

namespace {
const char* const kLabels[4] = {"Abort", "Ignore", "Copy", "Clear"};

constexpr uint32_t kReplacement = 0xFFFD;
// Dear ImGui keeps a character in 16 bits: a character past U+FFFF is drawn
// under a code of the Private Use Area the text does not use.
constexpr uint32_t kPrivateFirst = 0xE000, kPrivateLast = 0xF8FF;
// Glyphs taken from the system's fonts for one box, at most; the rest of a
// text's characters show the replacement glyph.
constexpr size_t kMaxExtraGlyphs = 4096;

void PutUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A hollow box the size of a capital, drawn where no font has the
// replacement character either.
DialogGlyph ReplacementBox(int baseline) {
  DialogGlyph g;
  g.codePoint = kReplacement;
  g.width = 6;
  g.height = std::max(baseline - 2, 5);
  g.left = 0;
  g.top = g.height;
  g.advance = 7;
  g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const bool edge = x == 0 || y == 0 || x == g.width - 1 || y == g.height - 1;
      g.coverage[static_cast<size_t>(y) * g.width + x] = edge ? 255 : 0;
    }
  }
  return g;
}

// The box's font: Dear ImGui's own, with the glyphs it lacks for `shown`
// taken from the system's fonts, then the atlas as RGBA. `shown` is written
// again in the characters the atlas holds: one past U+FFFF under its
// private code, one no font has (or any byte that is no UTF-8) as U+FFFD,
// and a line in a right-to-left script laid out as it shows, left to right,
// its shaped glyphs under private codes.
void BuildFont(ImFontAtlas* atlas, std::string* shown, unsigned char** pixels, int* width, int* height) {
  ImFont* font = atlas->AddFontDefault();
  atlas->Build();
  const auto own = [font](uint32_t c) {
    // Control characters lay out the text; Dear ImGui draws none of them.
    return c < 0x20 || c == 0x7F || (c <= 0xFFFF && font->FindGlyphNoFallback(static_cast<ImWchar>(c)));
  };
  // The text's characters line by line, and the lines that read from the right.
  std::vector<std::vector<uint32_t>> lines(1);
  std::set<uint32_t> used;
  for (size_t at = 0; at < shown->size();) {
    uint32_t c = 0;
    at = Dialog_NextCodePoint(*shown, at, &c);
    used.insert(c);
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  std::vector<size_t> rightToLeft;
  std::vector<std::vector<uint32_t>> toShape;
  for (size_t n = 0; n < lines.size(); ++n) {
    if (!Dialog_HasRightToLeft(lines[n])) continue;
    rightToLeft.push_back(n);
    toShape.push_back(lines[n]);
  }
  DialogShaping shaping;
  if (!toShape.empty()) shaping = Dialog_ShapeLines(toShape, static_cast<int>(font->FontSize), own);
  // What is drawn, in order: a character, or a shaped glyph (`shaped` >= 0).
  struct Item {
    uint32_t c = 0;
    int shaped = -1;
  };
  std::vector<Item> text;
  for (size_t n = 0, next = 0; n < lines.size(); ++n) {
    if (n > 0) text.push_back({'\n'});
    if (next < rightToLeft.size() && rightToLeft[next] == n) {
      for (const DialogPiece& p : shaping.lines[next]) text.push_back({p.codePoint, p.glyph});
      ++next;
      continue;
    }
    for (const uint32_t c : lines[n]) text.push_back({c});
  }
  std::set<uint32_t> wanted;
  for (const Item& i : text) {
    if (i.shaped < 0 && !own(i.c)) wanted.insert(i.c);
  }
  if (wanted.empty() && shaping.glyphs.empty()) {
    atlas->GetTexDataAsRGBA32(pixels, width, height);
    return;
  }
  if (!font->FindGlyphNoFallback(static_cast<ImWchar>(kReplacement))) wanted.insert(kReplacement);
  const std::vector<uint32_t> missing(wanted.begin(), wanted.end());
  std::vector<DialogGlyph> glyphs = Dialog_RenderSystemGlyphs(missing, static_cast<int>(font->FontSize));
  // The baseline: the foot of a capital of the built-in font.
  const ImFontGlyph* h = font->FindGlyphNoFallback('H');
  const int baseline = h ? static_cast<int>(h->Y1) : static_cast<int>(font->Ascent);
  if (!font->FindGlyphNoFallback(static_cast<ImWchar>(kReplacement)) &&
      std::none_of(glyphs.begin(), glyphs.end(), [](const DialogGlyph& g) { return g.codePoint == kReplacement; })) {
    glyphs.push_back(ReplacementBox(baseline));
  }
  // Each glyph under its code in the atlas: a character's under its own
  // code where it fits in 16 bits, the others under private codes.
  std::map<uint32_t, uint32_t> codes;
  std::vector<uint32_t> shapedCodes(shaping.glyphs.size(), kReplacement);
  std::vector<std::pair<int, const DialogGlyph*>> rects;
  uint32_t nextPrivate = kPrivateFirst;
  size_t placed = 0;
  const auto place = [&](const DialogGlyph& g, uint32_t wantedCode, uint32_t* code) {
    if (placed >= kMaxExtraGlyphs && g.codePoint != kReplacement) return;
    if (wantedCode > 0xFFFF || wantedCode == 0) {
      while (nextPrivate <= kPrivateLast && used.count(nextPrivate)) ++nextPrivate;
      if (nextPrivate > kPrivateLast) return;
      wantedCode = nextPrivate++;
    }
    *code = wantedCode;
    ++placed;
    const int rect = atlas->AddCustomRectFontGlyph(
        font, static_cast<ImWchar>(wantedCode), std::max(g.width, 1), std::max(g.height, 1),
        static_cast<float>(g.advance), ImVec2(static_cast<float>(g.left), static_cast<float>(baseline - g.top)));
    rects.emplace_back(rect, &g);
  };
  for (const DialogGlyph& g : glyphs) {
    uint32_t code = 0;
    place(g, g.codePoint, &code);
    if (code != 0) codes[g.codePoint] = code;
  }
  for (size_t k = 0; k < shaping.glyphs.size(); ++k) place(shaping.glyphs[k], 0, &shapedCodes[k]);
  std::string rewritten;
  rewritten.reserve(shown->size());
  for (const Item& i : text) {
    if (i.shaped >= 0) {
      PutUtf8(shapedCodes[static_cast<size_t>(i.shaped)], &rewritten);
    } else if (own(i.c)) {
      PutUtf8(i.c, &rewritten);
    } else {
      const auto found = codes.find(i.c);
      PutUtf8(found != codes.end() ? found->second : kReplacement, &rewritten);
    }
  }
  *shown = std::move(rewritten);
  atlas->Build();
  atlas->GetTexDataAsRGBA32(pixels, width, height);
  for (const auto& [rect, g] : rects) {
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(rect);
    if (!r || !r->IsPacked()) continue;
    for (int y = 0; y < g->height; ++y) {
      for (int x = 0; x < g->width; ++x) {
        unsigned char* p = *pixels + (static_cast<size_t>(r->Y + y) * *width + r->X + x) * 4;
        p[0] = p[1] = p[2] = 255;
        p[3] = g->coverage[static_cast<size_t>(y) * g->width + x];
      }
    }
  }
}
}  // namespace

static_assert(sizeof(ImDrawVert) == sizeof(WindowPaintVertex), "painted vertices are Dear ImGui's");
static_assert(offsetof(ImDrawVert, pos) == offsetof(WindowPaintVertex, x), "painted vertices are Dear ImGui's");
static_assert(offsetof(ImDrawVert, uv) == offsetof(WindowPaintVertex, u), "painted vertices are Dear ImGui's");
static_assert(offsetof(ImDrawVert, col) == offsetof(WindowPaintVertex, rgba), "painted vertices are Dear ImGui's");
static_assert(sizeof(ImDrawIdx) == sizeof(uint16_t), "painted indices are 16-bit");

struct ErrorBox::State {
  IWindowBackend* window = nullptr;
  ImGuiContext* context = nullptr;
  std::string text;   // what Copy copies; empty once cleared
  std::string shown;  // what the field shows
  bool cleared = false;
  bool canIgnore = false;
  std::function<void()> onClear;
  ErrorBoxLayout layout;
  std::deque<WindowEvent> held;  // events for the next frames
  int idleTurns = 0;
  bool drawOnly = false;  // the first frame
  float textWidth = -1;   // the widest line's, once measured
  // Keyboard scrolling asked for since the last frame (pixels), or a jump
  // to an end (-1 start, 1 end, 0 none).
  float scrollX = 0, scrollY = 0;
  int jumpY = 0;
};

ErrorBox::ErrorBox() = default;

ErrorBox::~ErrorBox() { Close(); }

bool ErrorBox::IsOpen() const { return m_state != nullptr; }
const ErrorBoxLayout& ErrorBox::Layout() const {
  static const ErrorBoxLayout kNone;
  return m_state ? m_state->layout : kNone;
}
int ErrorBox::IdleTurns() const { return m_state ? m_state->idleTurns : 0; }

bool ErrorBox::Open(IWindowBackend* window, const char* caption, const char* text, bool canIgnore,
                    std::function<void()> onClear) {
  Close();
  if (!window || window->IsCreated() || Window_BoxesHeldBack()) return false;
  int width = kErrorBoxWidth, height = kErrorBoxHeight;
  DisplayInfo display;
  if (window->GetDisplayInfo(window->GetPrimaryDisplay(), &display) && display.width > 0 && display.height > 0) {
    // Room for the frame the desktop puts around it.
    width = std::clamp(display.width - 16, 240, width);
    height = std::clamp(display.height - 64, 160, height);
  }
  WindowDesc desc;
  desc.clientWidth = width;
  desc.clientHeight = height;
  desc.caption = caption ? caption : "";
  if (!window->Create(desc)) return false;

  auto state = std::make_unique<State>();
  state->window = window;
  state->text = text ? text : "";
  state->shown = state->text.empty() ? " " : state->text;
  state->canIgnore = canIgnore;
  state->onClear = std::move(onClear);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  state->context = ImGui::CreateContext();
  ImGui::SetCurrentContext(state->context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsLight();
  unsigned char* pixels = nullptr;
  int fontWidth = 0, fontHeight = 0;
  BuildFont(io.Fonts, &state->shown, &pixels, &fontWidth, &fontHeight);
  const int font = window->CreatePaintTexture(pixels, fontWidth, fontHeight);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(font)));
  ImGui::SetCurrentContext(previous);
  m_state = std::move(state);
  if (font == 0) {
    Close();
    return false;
  }
  window->BringToFront();
  // A first frame that takes no events: Dear ImGui finds the window under
  // the mouse among the windows of the frame before.
  m_state->drawOnly = true;
  Step();
  m_state->drawOnly = false;
  return true;
}

void ErrorBox::Close() {
  if (!m_state) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(m_state->context);
  ImGui::SetCurrentContext(previous == m_state->context ? nullptr : previous);
  m_state->window->Destroy();
  m_state.reset();
}

ErrorBoxAnswer ErrorBox::Step() {
  if (!m_state) return ErrorBoxAnswer::NotShown;
  State& s = *m_state;
  ErrorBoxAnswer answer = ErrorBoxAnswer::Open;
  bool copy = false;
  if (!s.drawOnly && Window_TakeQuitSignal()) answer = ErrorBoxAnswer::Abort;
  const ErrorBoxAnswer dismissed = s.canIgnore ? ErrorBoxAnswer::Ignore : ErrorBoxAnswer::Abort;

  for (WindowEvent e; !s.drawOnly && s.window->PollEvent(&e);) s.held.push_back(e);
  s.idleTurns = s.held.empty() ? s.idleTurns + 1 : 0;

  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(s.context);
  ImGuiIO& io = ImGui::GetIO();
  io.MouseWheel = io.MouseWheelH = 0;
  // Dear ImGui reads the mouse as state: a press and its release in the same
  // frame would never be seen, nor a release where the mouse went after it.
  // A frame takes events until a button has changed; the mouse events after
  // that wait for the next frame.
  bool buttonChanged = false;
  const float line = ImGui::GetTextLineHeightWithSpacing();
  while (!s.drawOnly && !s.held.empty()) {
    const WindowEvent e = s.held.front();
    const bool button = e.kind == WindowEventKind::MouseButtonDown || e.kind == WindowEventKind::MouseButtonUp;
    if (buttonChanged && (button || e.kind == WindowEventKind::MouseMove || e.kind == WindowEventKind::MouseWheel)) {
      break;
    }
    if (button) {
      const int b = e.button - 1;
      if (b < 0 || b >= 5) {
        s.held.pop_front();
        continue;
      }
      buttonChanged = true;
      io.MouseDown[b] = e.kind == WindowEventKind::MouseButtonDown;
      io.MousePos = ImVec2(static_cast<float>(e.x), static_cast<float>(e.y));
    }
    s.held.pop_front();
    switch (e.kind) {
      case WindowEventKind::MouseMove: io.MousePos = ImVec2(static_cast<float>(e.x), static_cast<float>(e.y)); break;
      case WindowEventKind::MouseWheel:
        io.MouseWheel += static_cast<float>(e.wheelY) / WHEEL_DELTA;
        io.MouseWheelH += static_cast<float>(e.wheelX) / WHEEL_DELTA;
        break;
      case WindowEventKind::FocusLost:
        for (bool& down : io.MouseDown) down = false;
        break;
      case WindowEventKind::CloseRequested:
        if (answer == ErrorBoxAnswer::Open) answer = dismissed;
        break;
      case WindowEventKind::Quit: answer = ErrorBoxAnswer::Abort; break;
      case WindowEventKind::KeyDown: {
        const bool ctrl = (e.modifiers & WINDOW_MOD_CTRL) != 0;
        const float page = static_cast<float>(s.layout.text.height) - 2 * line;
        switch (e.key) {
          case VK_RETURN:
            if (!e.repeat && answer == ErrorBoxAnswer::Open) answer = ErrorBoxAnswer::Abort;
            break;
          case VK_ESCAPE:
            if (!e.repeat && answer == ErrorBoxAnswer::Open) answer = dismissed;
            break;
          case 'C':
          case VK_INSERT:
            if (ctrl && !e.repeat) copy = true;
            break;
          case VK_UP: s.scrollY -= line; break;
          case VK_DOWN: s.scrollY += line; break;
          case VK_PRIOR: s.scrollY -= page; break;
          case VK_NEXT: s.scrollY += page; break;
          case VK_LEFT: s.scrollX -= 4 * ImGui::GetFontSize(); break;
          case VK_RIGHT: s.scrollX += 4 * ImGui::GetFontSize(); break;
          case VK_HOME: s.jumpY = -1; break;
          case VK_END: s.jumpY = 1; break;
          default: break;
        }
        break;
      }
      default: break;
    }
  }
  io.KeyShift = s.window->IsKeyDown(VK_SHIFT);
  io.KeyCtrl = s.window->IsKeyDown(VK_CONTROL);
  io.KeyAlt = s.window->IsKeyDown(VK_MENU);

  int width = 0, height = 0;
  s.window->GetClientSize(&width, &height);
  s.layout = ErrorBox_PlaceParts(std::max(width, 1), std::max(height, 1), s.canIgnore);
  ErrorBoxLayout& l = s.layout;
  io.DisplaySize = ImVec2(static_cast<float>(l.clientWidth), static_cast<float>(l.clientHeight));
  io.DeltaTime = 1.0f / 60.0f;

  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##error", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::SetCursorPos(ImVec2(static_cast<float>(l.text.x), static_cast<float>(l.text.y)));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(255, 255, 255, 255));
  if (s.textWidth < 0) {
    // Dear ImGui measures only the visible lines of a long text: the widest
    // line sets the field's width so that the horizontal scroll bar knows
    // every line.
    s.textWidth = 0;
    for (size_t start = 0; start < s.shown.size();) {
      size_t end = s.shown.find('\n', start);
      if (end == std::string::npos) end = s.shown.size();
      s.textWidth = std::max(s.textWidth, ImGui::CalcTextSize(s.shown.data() + start, s.shown.data() + end).x);
      start = end + 1;
    }
  }
  ImGui::SetNextWindowContentSize(ImVec2(s.textWidth, 0));
  ImGui::BeginChild("##text", ImVec2(static_cast<float>(l.text.width), static_cast<float>(l.text.height)), true,
                    ImGuiWindowFlags_HorizontalScrollbar);
  if (s.scrollY != 0) ImGui::SetScrollY(ImGui::GetScrollY() + s.scrollY);
  if (s.scrollX != 0) ImGui::SetScrollX(ImGui::GetScrollX() + s.scrollX);
  if (s.jumpY < 0) ImGui::SetScrollY(0);
  if (s.jumpY > 0) ImGui::SetScrollY(ImGui::GetScrollMaxY());
  s.scrollX = s.scrollY = 0;
  s.jumpY = 0;
  ImGui::TextUnformatted(s.shown.data(), s.shown.data() + s.shown.size());
  l.scrollX = ImGui::GetScrollX();
  l.scrollY = ImGui::GetScrollY();
  l.scrollMaxX = ImGui::GetScrollMaxX();
  l.scrollMaxY = ImGui::GetScrollMaxY();
  ImGui::EndChild();
  ImGui::PopStyleColor();
  for (int b = 0; b < 4; ++b) {
    const ErrorBoxRect& r = l.buttons[b];
    if (r.width <= 0) continue;
    ImGui::SetCursorPos(ImVec2(static_cast<float>(r.x), static_cast<float>(r.y)));
    if (!ImGui::Button(kLabels[b], ImVec2(static_cast<float>(r.width), static_cast<float>(r.height)))) continue;
    if (answer != ErrorBoxAnswer::Open) continue;
    switch (static_cast<ErrorBoxButton>(b)) {
      case ErrorBoxButton::Abort: answer = ErrorBoxAnswer::Abort; break;
      case ErrorBoxButton::Ignore: answer = ErrorBoxAnswer::Ignore; break;
      case ErrorBoxButton::Copy: copy = true; break;
      case ErrorBoxButton::Clear:
        if (!s.cleared) {
          s.cleared = true;
          s.text.clear();
          s.shown = " ";
          s.textWidth = -1;
          if (s.onClear) s.onClear();
        }
        break;
    }
  }
  ImGui::End();
  ImGui::Render();

  std::vector<WindowPaintBatch> batches;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; data && n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback || cmd.VtxOffset >= static_cast<unsigned>(list->VtxBuffer.Size)) continue;
      WindowPaintBatch b;
      b.vertices = reinterpret_cast<const WindowPaintVertex*>(list->VtxBuffer.Data + cmd.VtxOffset);
      b.vertexCount = list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset);
      b.indices = list->IdxBuffer.Data + cmd.IdxOffset;
      b.indexCount = static_cast<int>(cmd.ElemCount);
      b.texture = static_cast<int>(reinterpret_cast<intptr_t>(cmd.TextureId));
      b.clipX = static_cast<int>(std::max(cmd.ClipRect.x, 0.0f));
      b.clipY = static_cast<int>(std::max(cmd.ClipRect.y, 0.0f));
      b.clipWidth = static_cast<int>(cmd.ClipRect.z) - b.clipX;
      b.clipHeight = static_cast<int>(cmd.ClipRect.w) - b.clipY;
      batches.push_back(b);
    }
  }
  s.window->Paint(batches.data(), static_cast<int>(batches.size()), 0xFFF0F0F0u);
  ImGui::SetCurrentContext(previous);

  if (copy && !s.cleared) s.window->SetClipboardText(s.text.c_str());
  return answer;
}

#else

struct ErrorBox::State {};

ErrorBox::ErrorBox() = default;
ErrorBox::~ErrorBox() = default;
bool ErrorBox::Open(IWindowBackend*, const char*, const char*, bool, std::function<void()>) { return false; }
ErrorBoxAnswer ErrorBox::Step() { return ErrorBoxAnswer::NotShown; }
void ErrorBox::Close() {}
bool ErrorBox::IsOpen() const { return false; }
const ErrorBoxLayout& ErrorBox::Layout() const {
  static const ErrorBoxLayout kNone;
  return kNone;
}
int ErrorBox::IdleTurns() const { return 0; }

#endif

ErrorBoxAnswer ErrorBox_Run(IWindowBackend* window, const char* caption, const char* text, bool canIgnore,
                            std::function<void()> onClear, int turnLimit) {
  ErrorBox box;
  if (!box.Open(window, caption, text, canIgnore, std::move(onClear))) return ErrorBoxAnswer::NotShown;
  ErrorBoxAnswer answer = ErrorBoxAnswer::Open;
  for (int turn = 1; answer == ErrorBoxAnswer::Open; ++turn) {
    answer = box.Step();
    if (answer != ErrorBoxAnswer::Open) break;
    if (turnLimit > 0 && turn >= turnLimit) {
      answer = ErrorBoxAnswer::Abort;
      break;
    }
    // Held events still want frames; otherwise wait for the desktop.
    if (box.IdleTurns() > 2) Clock_SleepMicroseconds(15000, false);
  }
  box.Close();
  return answer;
}
