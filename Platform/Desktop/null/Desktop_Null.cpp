// No desktop to look at: the wallpaper is never covered, and the mouse is
// where a test put it.
#include "Desktop/Desktop.h"

namespace {

class DesktopNull final : public IDesktopBackend {
 public:
  const char* Name() const override { return "null"; }
  const char* LastError() const override { return ""; }
  bool IsCovered(const std::vector<DesktopRect>&) override { return false; }
  bool GetGlobalMouse(int* x, int* y, uint32_t* buttons) override {
    *x = m_x;
    *y = m_y;
    *buttons = m_buttons;
    return true;
  }
  void SetMouse(int x, int y, uint32_t buttons) {
    m_x = x;
    m_y = y;
    m_buttons = buttons;
  }

 private:
  int m_x = 0, m_y = 0;
  uint32_t m_buttons = 0;
};

}  // namespace

std::unique_ptr<IDesktopBackend> Desktop_CreateNull() { return std::make_unique<DesktopNull>(); }

void DesktopNull_SetMouse(IDesktopBackend* backend, int x, int y, uint32_t buttons) {
  if (auto* null = dynamic_cast<DesktopNull*>(backend)) null->SetMouse(x, y, buttons);
}
