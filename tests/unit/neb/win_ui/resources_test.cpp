// The resources every launcher program carries: the icon and the two dialog
// templates, read back from this test program, which links them as the
// launcher programs do.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource_ids.h"

namespace {

// atom is the control's class ordinal, or 0 when the class is given by name.
struct Item {
  WORD atom;  // 0x80 button, 0x81 edit, 0x82 static
  int id;
  std::string text;
  short x, y, cx, cy;
};

struct Dialog {
  DWORD style;
  short x, y, cx, cy;
  std::string caption;
  WORD pointSize;
  std::string font;
  std::vector<Item> items;
};

// Reads the classic (not extended) dialog template, the form the resource
// compiler writes for DIALOG.
class TemplateReader {
 public:
  // start_ stays at the template's first byte so that alignDword aligns relative to the template.
  explicit TemplateReader(const BYTE* p) : p_(p), start_(p) {}
  WORD word() {
    WORD w;
    memcpy(&w, p_, 2);
    p_ += 2;
    return w;
  }
  DWORD dword() {
    DWORD d;
    memcpy(&d, p_, 4);
    p_ += 4;
    return d;
  }
  short shortValue() { return static_cast<short>(word()); }
  // Reads UTF-16 units up to the 0 terminator and keeps the low byte of each, which holds for the
  // ASCII texts checked here.
  std::string text() {
    std::string s;
    for (WORD c; (c = word()) != 0;) s += static_cast<char>(c);
    return s;
  }
  // A name or an ordinal; returns the ordinal, or 0 after skipping a name.
  WORD ordinalOrName(std::string* name = nullptr) {
    WORD first;
    memcpy(&first, p_, 2);
    if (first == 0xffff) {
      word();
      return word();
    }
    std::string s = text();
    if (name) *name = s;
    return 0;
  }
  // Each control entry of the template starts on a 4-byte boundary.
  void alignDword() {
    while ((p_ - start_) % 4) ++p_;
  }

 private:
  const BYTE* p_;
  const BYTE* start_;
};

// Walks the header in template order: style, extended style, control count, position and size,
// menu, class, caption and, only with DS_SETFONT, point size and face name; then one entry per
// control.
Dialog loadDialog(int id) {
  HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_DIALOG));
  EXPECT_NE(nullptr, res);
  Dialog d{};
  if (!res) return d;
  TemplateReader r(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, res))));
  d.style = r.dword();
  r.dword();  // extended style
  WORD count = r.word();
  d.x = r.shortValue();
  d.y = r.shortValue();
  d.cx = r.shortValue();
  d.cy = r.shortValue();
  r.ordinalOrName();  // menu
  r.ordinalOrName();  // class
  d.caption = r.text();
  if (d.style & DS_SETFONT) {
    d.pointSize = r.word();
    d.font = r.text();
  }
  for (WORD i = 0; i < count; ++i) {
    r.alignDword();
    Item item{};
    r.dword();  // style
    r.dword();  // extended style
    item.x = r.shortValue();
    item.y = r.shortValue();
    item.cx = r.shortValue();
    item.cy = r.shortValue();
    // Read as a signed short, so the 0xffff id of the static labels compares equal to -1.
    item.id = r.shortValue();
    item.atom = r.ordinalOrName();
    r.ordinalOrName(&item.text);
    // The creation data length is in bytes and is skipped one word at a time.
    WORD extra = r.word();
    for (WORD b = 0; b < extra; b += 2) r.word();
    d.items.push_back(item);
  }
  return d;
}

// Compares control by control in template order; the sizes must match first.
void expectItems(const std::vector<Item>& want, const std::vector<Item>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_EQ(want[i].atom, got[i].atom);
    EXPECT_EQ(want[i].id, got[i].id);
    EXPECT_EQ(want[i].text, got[i].text);
    EXPECT_EQ(want[i].x, got[i].x);
    EXPECT_EQ(want[i].y, got[i].y);
    EXPECT_EQ(want[i].cx, got[i].cx);
    EXPECT_EQ(want[i].cy, got[i].cy);
  }
}

// The predefined class ordinals a template uses for button, edit and static controls.
constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82;

}  // namespace

// Expected values of the proxy dialog as the resource compiler stores them, in dialog units.
TEST(Resources, ProxyDialogTemplate) {
  Dialog d = loadDialog(IDD_PROXY);
  EXPECT_EQ(0x90ca0040u, d.style);
  EXPECT_EQ("Enter HTTP Proxy Host and Port", d.caption);
  EXPECT_EQ(120, d.x);
  EXPECT_EQ(120, d.y);
  EXPECT_EQ(240, d.cx);
  EXPECT_EQ(80, d.cy);
  EXPECT_EQ(8, d.pointSize);
  EXPECT_EQ("System", d.font);
  expectItems({{kStatic, -1, "HTTP Proxy Host:", 20, 4, 65, 12},
               {kEdit, 100, "", 90, 4, 76, 12},
               {kStatic, -1, "HTTP Proxy Port:", 20, 24, 65, 12},
               {kEdit, 102, "", 90, 24, 76, 12},
               {kButton, 101, "&Use these settings", 10, 40, 100, 14},
               {kButton, 103, "&No Proxy", 115, 40, 70, 14}},
              d.items);
}

TEST(Resources, InstallDirDialogTemplate) {
  Dialog d = loadDialog(IDD_INSTALL_DIR);
  EXPECT_EQ(0x90ca0040u, d.style);
  EXPECT_EQ("Select an installation directory", d.caption);
  EXPECT_EQ(120, d.x);
  EXPECT_EQ(120, d.y);
  EXPECT_EQ(350, d.cx);
  EXPECT_EQ(70, d.cy);
  EXPECT_EQ(8, d.pointSize);
  EXPECT_EQ("System", d.font);
  expectItems({{kStatic, -1, "Install Directory:", 20, 4, 90, 12},
               {kEdit, 200, "", 90, 4, 185, 12},
               {kButton, 201, "&OK", 10, 40, 100, 14}},
              d.items);
}

// The icon group is found by name and its one image by ordinal 1, and LoadIconA finds it through
// NEB_ICON_NAME.
TEST(Resources, IconGroupAndImage) {
  EXPECT_NE(nullptr, FindResourceA(nullptr, "NEBICO", reinterpret_cast<LPCSTR>(RT_GROUP_ICON)));
  EXPECT_NE(nullptr,
            FindResourceA(nullptr, MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_ICON)));
  EXPECT_NE(nullptr, LoadIconA(GetModuleHandleA(nullptr), NEB_ICON_NAME));
}
