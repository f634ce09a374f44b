// Start-menu and desktop shortcuts, written into folders the test names in
// its own "Shell Folders" and read back through the shell link object.
#include "Shortcuts.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_doubles.h"
#include "launcher_platform.h"
#include "scratch_registry.h"

namespace {

// Read through HKEY_CURRENT_USER, which ScratchRegistry maps onto a key of the test's own; the
// fixture writes Programs and Desktop here so every link lands under root.
const char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// iconIndex starts at -1 so that an index never read back cannot pass for the expected 0.
struct LinkContents {
  std::string target;
  std::string icon;
  int iconIndex = -1;
  std::string description;
};

// Loads the .lnk through the shell link object's IPersistFile and copies target, icon and
// description through one MAX_PATH buffer; needs COM on this thread, which SetUp starts, and
// returns empty contents if the object cannot be made.
LinkContents readLink(const std::string& file) {
  LinkContents c;
  IShellLinkA* link = nullptr;
  IPersistFile* persist = nullptr;
  EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkA, reinterpret_cast<void**>(&link))));
  if (!link) return c;
  link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  std::wstring wide(file.begin(), file.end());
  char buf[MAX_PATH];
  if (persist && SUCCEEDED(persist->Load(wide.c_str(), STGM_READ))) {
    if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, 0))) c.target = buf;
    if (SUCCEEDED(link->GetIconLocation(buf, MAX_PATH, &c.iconIndex))) c.icon = buf;
    if (SUCCEEDED(link->GetDescription(buf, MAX_PATH))) c.description = buf;
  } else {
    ADD_FAILURE() << "cannot load " << file;
  }
  // Releases the IPersistFile from QueryInterface and the link from CoCreateInstance; persist
  // stays null if the query failed.
  if (persist) persist->Release();
  link->Release();
  return c;
}

class ShortcutsTest : public ::testing::Test {
 protected:
  // root holds the process id and the test name, so parallel runs and tests do not share files;
  // TearDown removes the whole tree.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    root = std::string(tmp) + "tw-shortcuts-" + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    programs = root + "\\Start Menu\\Programs";
    desktop = root + "\\Desktop";
    bin = root + "\\apps\\app\\bin";
    program = bin + "\\app.exe";
    // Only bin and desktop are made; the Programs folder is not, so the tests expect the shortcut
    // code to create the menu folders itself.
    ASSERT_EQ(0, sysMkdirs(bin.c_str(), 0777));
    ASSERT_EQ(0, sysMkdirs(desktop.c_str(), 0777));
    // The link's target must exist for the shell to resolve it.
    FILE* f = fopen(program.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fclose(f);
    registry.setString(false, kShellFolders, "Programs", programs.c_str());
    registry.setString(false, kShellFolders, "Desktop", desktop.c_str());
    // The default wish: a menu link in "Tarnwick Apps" named App plus a desktop link, with values
    // in mixed case.
    props.addProp("neb.menu.create", "True");
    props.addProp("neb.menu.dir", "Tarnwick Apps");
    props.addProp("neb.menu.name", "App");
    props.addProp("neb.menu.desktop", "TRUE");
    // extractCalls is one process-wide vector, so it is emptied before each test.
    extractCalls().clear();
  }
  // The error_code overload of remove_all reports through ignored instead of throwing, so a file
  // that is still open cannot fail TearDown.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    CoUninitialize();
  }

  // entries is the archive's entry count; with 3 the icon is extracted from index 2, with 2
  // nothing is extracted.
  void create(int entries) {
    sysCreateShortcuts(&props, program.c_str(), bin.c_str(), "C:\\dl\\setup.exe", entries);
  }
  // The link paths follow from neb.menu.dir and neb.menu.name, with the ".LNK" ending.
  std::string menuLink() const { return programs + "\\Tarnwick Apps\\App.LNK"; }
  std::string desktopLink() const { return desktop + "\\App.LNK"; }

  ScratchRegistry registry;
  Properties props;
  std::string root, programs, desktop, bin, program;
};

}  // namespace

// The icon's file name comes from neb.ico.file, is extracted from entry 2 of the three-entry
// archive into bin, and the description comes from neb.program.name.
TEST_F(ShortcutsTest, StartMenuAndDesktopLinksToTheInstalledProgram) {
  props.addProp("neb.program.name", "app");
  props.addProp("neb.ico.file", "C:\\build\\app.ico");
  create(3);
  ASSERT_EQ(1u, extractCalls().size());
  EXPECT_EQ("C:\\dl\\setup.exe", extractCalls()[0].archive);
  EXPECT_EQ(2, extractCalls()[0].index);
  EXPECT_EQ(bin + "\\app.ico", extractCalls()[0].dest);
  for (const std::string& file : {menuLink(), desktopLink()}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(exists(file));
    LinkContents c = readLink(file);
    // The target is compared without regard to case.
    EXPECT_STRCASEEQ(program.c_str(), c.target.c_str());
    EXPECT_EQ(bin + "\\app.ico", c.icon);
    EXPECT_EQ(0, c.iconIndex);
    EXPECT_EQ("app", c.description);
  }
}

TEST_F(ShortcutsTest, TwoEntryArchiveWritesNoIconAndUsesBogusIco) {
  create(2);
  EXPECT_TRUE(extractCalls().empty());
  ASSERT_TRUE(exists(menuLink()));
  LinkContents c = readLink(menuLink());
  EXPECT_EQ(bin + "\\bogus.ico", c.icon);
  // Without neb.program.name the description is the program's file name.
  EXPECT_EQ("app.exe", c.description);
}

// Each case deletes both links first, so it sees only what it made itself; "no" turns the menu
// link off, and a menu without neb.menu.dir gives no menu link.
TEST_F(ShortcutsTest, WhichShortcutsAreWanted) {
  struct Case {
    const char* what;
    const char* create;
    const char* dir;
    const char* desktop;
    bool menuLink, desktopLink;
  } cases[] = {
      {"both", "true", "Tarnwick Apps", "true", true, true},
      {"menu only", "true", "Tarnwick Apps", "false", true, false},
      {"desktop only", "no", "Tarnwick Apps", "true", false, true},
      {"menu wanted without a folder", "true", nullptr, "false", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Properties instead of the fixture's, so neb.menu.dir can be left out.
    Properties p;
    p.addProp("neb.menu.create", c.create);
    if (c.dir) p.addProp("neb.menu.dir", c.dir);
    p.addProp("neb.menu.name", "App");
    p.addProp("neb.menu.desktop", c.desktop);
    DeleteFileA(menuLink().c_str());
    DeleteFileA(desktopLink().c_str());
    sysCreateShortcuts(&p, program.c_str(), bin.c_str(), "C:\\dl\\setup.exe", 2);
    EXPECT_EQ(c.menuLink, exists(menuLink()));
    EXPECT_EQ(c.desktopLink, exists(desktopLink()));
  }
}

// Each name is cut to its last part, x.ico, whether the separators are '\' or '/' or it starts
// with a drive, and both the extracted file and the link's icon are placed in bin.
TEST_F(ShortcutsTest, IconNameCannotLeaveTheProgramsFolder) {
  for (const char* name : {"..\\..\\evil\\x.ico", "../up/x.ico", "C:x.ico", "x.ico"}) {
    SCOPED_TRACE(name);
    props.addProp("neb.ico.file", name);
    extractCalls().clear();
    create(3);
    ASSERT_EQ(1u, extractCalls().size());
    EXPECT_EQ(bin + "\\x.ico", extractCalls()[0].dest);
    EXPECT_EQ(bin + "\\x.ico", readLink(desktopLink()).icon);
  }
}

TEST_F(ShortcutsTest, AShortcutThatCannotBeMadeIsSkipped) {
  // The Start menu folder is a file: its link is skipped, the desktop's is
  // still made.
  std::string notAFolder = root + "\\not-a-folder";
  FILE* f = fopen(notAFolder.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fclose(f);
  registry.setString(false, kShellFolders, "Programs", notAFolder.c_str());
  create(2);
  EXPECT_TRUE(exists(desktopLink()));
  EXPECT_FALSE(exists(notAFolder + "\\Tarnwick Apps\\App.LNK"));
}

// The second ScratchRegistry maps HKEY_CURRENT_USER onto its own empty key while it lives, hiding
// the fixture's Shell Folders values; without them no link is made.
TEST_F(ShortcutsTest, NoShellFoldersNoShortcuts) {
  ScratchRegistry empty;  // maps HKEY_CURRENT_USER onto a key without them
  create(2);
  EXPECT_FALSE(exists(menuLink()));
  EXPECT_FALSE(exists(desktopLink()));
}
